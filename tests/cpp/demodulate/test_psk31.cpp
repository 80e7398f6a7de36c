#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "core/panic.hpp"
#include "demodulate/psk31.hpp"
#include "demodulate/psk31_channel.hpp"
#include "modulate/psk31.hpp"
#include "waveform/psk31.hpp"

namespace vatel::demodulate::psk31 {
namespace {

using waveform::psk31::make_hann;
using waveform::psk31::samples_per_symbol;

TEST(Psk31Ramp, SmallLengthsAndEnds) {
  EXPECT_TRUE(make_hann(0).empty());
  EXPECT_EQ(make_hann(1), std::vector<float>{1.0f});
  EXPECT_EQ(make_hann(2), (std::vector<float>{0.0f, 1.0f}));
  const auto w3 = make_hann(3);
  ASSERT_EQ(w3.size(), 3u);
  EXPECT_EQ(w3[0], 0.0f);
  EXPECT_NEAR(w3[1], 0.5f, 1e-7f);
  EXPECT_EQ(w3[2], 1.0f);
  const auto w = make_hann(256);
  for (std::size_t i = 1; i < w.size(); ++i) EXPECT_GE(w[i], w[i - 1]);
}

TEST(Psk31Timing, SamplesPerSymbol) {
  struct Case {
    float fs;
    std::size_t sps;
  };
  const Case cases[] = {{8000.0f, 256},   {48000.0f, 1536}, {44100.0f, 1411}, {11025.0f, 353},
                        {15.625f, 1},     {15.62f, 0},      {-8000.0f, 0},    {NAN, 0},
                        {INFINITY, std::numeric_limits<std::size_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(samples_per_symbol(c.fs), c.sps) << c.fs;
  EXPECT_THROW(Bpsk31Demod(1e12f, 0.0f, 1.0f), core::Panic);
  EXPECT_THROW(modulate::psk31::Qpsk31Mod(INFINITY, 0.0f, 1.0f), core::Panic);
}

TEST(Psk31Demod, StopsWhenTheOutputIsFull) {
  modulate::psk31::Bpsk31Mod mod(1000.0f, 0.0f, 1.0f);
  const std::vector<std::uint8_t> bits(10, 1);
  const auto iq = mod.modulate_bits(bits);
  Bpsk31Demod demod(1000.0f, 0.0f, 1.0f);
  float out[3];
  EXPECT_EQ(demod.process(iq.span(), std::span<float>(out, 3)), 3u);
  // The samples after the third symbol were not taken: the next call
  // starts on them at a symbol boundary.
  float more[8];
  EXPECT_EQ(demod.process(iq.span().subspan(3 * 32), std::span<float>(more, 8)), 7u);
  Qpsk31Demod q(1000.0f, 0.0f, 1.0f);
  float one[1];
  EXPECT_EQ(q.process(iq.span(), std::span<float>(one, 1)), 0u);
}

// The channel's values for a whole input, symbol by symbol as they fall due,
// the symbols sps apart from sample 0.
std::vector<cf32> channel_values(Psk31Channel& ch, std::span<const cf32> iq, std::int64_t& start) {
  std::vector<cf32> out;
  while (!iq.empty()) {
    iq = iq.subspan(ch.take(iq, start));
    const auto v = ch.symbol(start);
    if (v.empty()) continue;
    out.insert(out.end(), v.begin(), v.end());
    start += static_cast<std::int64_t>(ch.sps());
  }
  return out;
}
std::vector<cf32> channel_values(Psk31Channel& ch, std::span<const cf32> iq) {
  std::int64_t start = 0;
  return channel_values(ch, iq, start);
}

std::vector<cf32> tone(double fs, double hz, std::size_t n) {
  std::vector<cf32> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = std::polar(1.0, 2.0 * M_PI * hz * double(i) / fs);
    x[i] = {float(v.real()), float(v.imag())};
  }
  return x;
}

TEST(Psk31Channel, PointsFollowTheRampAboutTheMiddle) {
  for (const float fs : {8000.0f, 11025.0f, 48000.0f, 500.0f, 100.0f, 20.0f}) {
    Psk31Channel ch(fs, 0.0f, 1.0f, "Bpsk31Demod");
    const std::size_t sps = ch.sps();
    const auto full = make_hann(sps);
    const auto& ramp = ch.ramp();
    const auto& at = ch.offsets();
    ASSERT_EQ(ramp.size(), std::min<std::size_t>(sps, Psk31Channel::kPoints)) << fs;
    EXPECT_EQ(at.front(), 0u);
    EXPECT_EQ(at.back(), sps - 1);
    for (std::size_t i = 0; i < at.size(); ++i) {
      EXPECT_EQ(at[i] + at[at.size() - 1 - i], sps - 1) << fs;
      EXPECT_EQ(ramp[i], full[at[i]]);
    }
    for (std::size_t i = 1; i < ramp.size(); ++i) EXPECT_GT(ramp[i], ramp[i - 1]) << fs;
  }
}

TEST(Psk31Channel, ASymbolIsDueOnceTheFilterReachAfterItHasCome) {
  Psk31Channel ch(8000.0f, 1000.0f, 1.0f, "Bpsk31Demod");
  const auto x = tone(8000.0, 1000.0, 4 * 256);
  std::span<const cf32> in(x);
  // A symbol starting at sample 3 is due with sample 3 + 2 * 256, not a
  // sample before; take() stops there.
  in = in.subspan(ch.take(in.first(2 * 256 + 2), 3));
  EXPECT_TRUE(ch.symbol(3).empty());
  EXPECT_EQ(ch.take(in, 3), 1u);
  in = in.subspan(1);
  EXPECT_EQ(ch.symbol(3).size(), Psk31Channel::kPoints);
  EXPECT_EQ(ch.take(in, 3), 0u);
  // flush_symbol gives the next symbol with silence after the last sample
  // once its own samples have all come; the samples taken later replace the
  // silence.
  EXPECT_TRUE(ch.flush_symbol(259 + 256).empty());
  const auto padded = ch.flush_symbol(259);
  ASSERT_EQ(padded.size(), Psk31Channel::kPoints);
  const std::vector<cf32> flushed(padded.begin(), padded.end());
  std::int64_t start = 259;
  const auto later = channel_values(ch, in, start);
  ASSERT_GE(later.size(), Psk31Channel::kPoints);
  EXPECT_NEAR(std::abs(later.front() - flushed.front()), 0.0, 1e-3);
  EXPECT_GT(std::abs(later.back() - flushed.back()), 0.1);
}

TEST(Psk31Channel, PassesTheStationAndStopsWhatLiesBeside) {
  // A carrier at the station's frequency comes out at baseband with unit
  // gain; one 100 Hz away is 60 dB down, and from 150 Hz on 80 dB.
  const double fs = 8000.0;
  struct Case {
    double away, most;
  };
  for (const Case c : {Case{0.0, 1.0}, Case{100.0, 1e-3}, Case{-150.0, 1e-4}, Case{300.0, 1e-4},
                       Case{-1000.0, 1e-4}, Case{3000.0, 1e-4}}) {
    Psk31Channel ch(float(fs), 1000.0f, 1.0f, "Qpsk31Demod");
    const auto v = channel_values(ch, tone(fs, 1000.0 + c.away, 40 * 256));
    ASSERT_EQ(v.size(), 39 * Psk31Channel::kPoints);
    double peak = 0.0;
    for (std::size_t i = 2 * Psk31Channel::kPoints; i < v.size(); ++i) peak = std::max(peak, double(std::abs(v[i])));
    if (c.away == 0.0)
      EXPECT_NEAR(peak, 1.0, 1e-3);
    else
      EXPECT_LT(peak, c.most) << c.away;
  }
}

TEST(Psk31Channel, RetuningMovesTheCarrierForLaterSamples) {
  // Tuned 7 Hz below a carrier, the channel turns 7 Hz; retuned, it holds
  // one phase, at the gain given.
  Psk31Channel ch(8000.0f, 993.0f, 0.5f, "Bpsk31Demod");
  ch.retune(7.0f);
  const auto v = channel_values(ch, tone(8000.0, 1000.0, 30 * 256));
  for (std::size_t i = 2 * Psk31Channel::kPoints + 1; i < v.size(); ++i) {
    EXPECT_NEAR(std::abs(v[i]), 0.5, 1e-3);
    EXPECT_NEAR(std::arg(v[i] / v[i - 1]), 0.0, 1e-3);
  }
}

TEST(Psk31Channel, TakesASampleThatIsNotFiniteAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const auto x = tone(8000.0, 1020.0, 6 * 256);
  for (const cf32 bad : {cf32{nan, 0.0f}, cf32{inf, 0.0f}, cf32{0.0f, -inf}, cf32{nan, nan}}) {
    auto broken = x, zeroed = x;
    broken[700] = bad;
    zeroed[700] = {0.0f, 0.0f};
    Psk31Channel a(8000.0f, 1000.0f, 1.0f, "Bpsk31Demod"), b(8000.0f, 1000.0f, 1.0f, "Bpsk31Demod");
    EXPECT_EQ(channel_values(a, broken), channel_values(b, zeroed));
  }
}

}  // namespace
}  // namespace vatel::demodulate::psk31
