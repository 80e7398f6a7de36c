#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "demodulate/psk31_channel.hpp"
#include "demodulate/psk31_stream.hpp"
#include "demodulate/psk31_tracking.hpp"
#include "modulate/psk31.hpp"

namespace vatel::demodulate::psk31 {
namespace {

TEST(Psk31Level, RisesAtMostFourfoldAndFallsSlowly) {
  Psk31Level level;
  EXPECT_EQ(level.normalise({3.0f, -1.0f}), cf32(0.0f, 0.0f));  // no level yet
  level.update(0.0f);
  EXPECT_EQ(level.normalise({3.0f, -1.0f}), cf32(0.0f, 0.0f));  // silence
  level.update(2.0f);
  EXPECT_EQ(level.level(), 2.0f);
  EXPECT_EQ(level.normalise({3.0f, -1.0f}), cf32(1.5f, -0.5f));
  level.update(1e30f);
  EXPECT_EQ(level.level(), 8.0f);
  level.update(INFINITY);
  EXPECT_EQ(level.level(), 8.0f);
  level.update(0.0f);
  EXPECT_EQ(level.level(), 8.0f - 8.0f / 32.0f);
  // A symbol far above the level is brought down to four times its
  // amplitude, in its own direction; one of infinite power to nothing.
  const cf32 b = level.bounded({300.0f, 400.0f});
  EXPECT_NEAR(std::abs(b), 4.0f * std::sqrt(level.level()), 1e-4f);
  EXPECT_NEAR(std::arg(b), std::atan2(400.0f, 300.0f), 1e-6f);
  EXPECT_EQ(level.bounded({1.0f, 1.0f}), cf32(1.0f, 1.0f));
  EXPECT_EQ(level.bounded({3e38f, 3e38f}), cf32(0.0f, 0.0f));
}

TEST(Psk31Level, PresenceTellsASteadyStationFromNoise) {
  Psk31Level steady, noise;
  std::uint32_t r = 12345;
  for (int k = 0; k < 200; ++k) {
    steady.update(2.0f);
    // Powers of complex noise: exponentially distributed.
    r = r * 1664525u + 1013904223u;
    noise.update(-std::log((float(r >> 8) + 0.5f) / 16777216.0f));
  }
  EXPECT_EQ(steady.presence(), 1.0f);
  EXPECT_LT(noise.presence(), 0.1f);
}

// Runs the channel at a carrier of 0 Hz with the clock placing the symbols;
// the clock takes each symbol's points with full presence.
void follow(Psk31Clock& clock, std::span<const cf32> iq, Psk31Channel& ch) {
  while (!iq.empty()) {
    iq = iq.subspan(ch.take(iq, clock.start()));
    const auto points = ch.symbol(clock.start());
    if (!points.empty()) clock.next(points, 1.0f);
  }
}
void follow(Psk31Clock& clock, std::span<const cf32> iq, float fs) {
  Psk31Channel ch(fs, 0.0f, 1.0f, "Bpsk31Demod");
  follow(clock, iq, ch);
}

std::vector<cf32> delayed(const core::Buffer<cf32>& x, std::size_t lag) {
  std::vector<cf32> out(lag, cf32{});
  out.insert(out.end(), x.span().begin(), x.span().end());
  return out;
}

TEST(Psk31Clock, MovesToTheStationsSymbolsEitherWay) {
  // Reversals whose symbols begin a quarter symbol after the clock's, or a
  // quarter before (three quarters after): after 200 symbols the clock is
  // within two samples.  Beyond a quarter of a symbol (7/16 after or
  // before) the error stays at its largest, so the clock is there within
  // 16 symbols (the sine of the turn, falling toward 0 at half a symbol,
  // took some 30: past a station's 32 opening reversals at low SNR).
  struct Case {
    std::size_t lag, symbols;
    std::int64_t within;
  };
  for (const Case c : {Case{64, 200, 2}, Case{192, 200, 2}, Case{112, 16, 16}, Case{144, 16, 16}}) {
    modulate::psk31::Bpsk31Mod mod(8000.0f, 0.0f, 1.0f);
    const auto reversals = mod.modulate_bits(std::vector<std::uint8_t>(c.symbols, 0));
    Psk31Channel ch(8000.0f, 0.0f, 1.0f, "Bpsk31Demod");
    Psk31Clock clock(ch.sps(), ch.offsets());
    follow(clock, delayed(reversals, c.lag), 8000.0f);
    const std::int64_t off = (clock.start() - static_cast<std::int64_t>(c.lag)) % 256;
    EXPECT_TRUE(off <= c.within || off >= 256 - c.within) << c.lag << " " << clock.start();
  }
}

TEST(Psk31Clock, FollowsASymbolOfAnotherLength) {
  // A station whose symbol is 257 samples (its clock 3900 ppm off): the
  // period comes to it.
  modulate::psk31::Bpsk31Mod mod(8031.25f, 0.0f, 1.0f);
  const auto reversals = mod.modulate_bits(std::vector<std::uint8_t>(600, 0));
  Psk31Channel ch(8000.0f, 0.0f, 1.0f, "Bpsk31Demod");
  Psk31Clock clock(ch.sps(), ch.offsets());
  follow(clock, reversals.span(), 8000.0f);
  EXPECT_NEAR(clock.period(), 257.0f, 0.1f);
}

TEST(Psk31Clock, KeepsItsTimingOnASteadyCarrierAndBelowSixteenSamples) {
  // Once the carrier has stood for a while (its start is a step in the
  // envelope, which does move the clock), nothing moves.
  modulate::psk31::Bpsk31Mod mod(8000.0f, 0.0f, 1.0f);
  const auto steady = mod.modulate_bits(std::vector<std::uint8_t>(80, 1));
  Psk31Channel ch(8000.0f, 0.0f, 1.0f, "Bpsk31Demod");
  Psk31Clock clock(ch.sps(), ch.offsets());
  follow(clock, steady.span().first(20 * 256), ch);
  const std::int64_t start = clock.start();
  const float period = clock.period();
  follow(clock, steady.span().subspan(20 * 256), ch);
  EXPECT_NEAR(clock.period(), period, 0.01f);
  EXPECT_NEAR(double(clock.start() - start), 60.0 * double(period), 1.0);
  // 400 Hz: 13 samples a symbol, the input's timing kept through reversals
  // a third of a symbol off.
  modulate::psk31::Bpsk31Mod slow(400.0f, 0.0f, 1.0f);
  Psk31Channel few(400.0f, 0.0f, 1.0f, "Bpsk31Demod");
  Psk31Clock fixed(few.sps(), few.offsets());
  follow(fixed, delayed(slow.modulate_bits(std::vector<std::uint8_t>(40, 0)), 4), 400.0f);
  EXPECT_EQ(fixed.start() % 13, 0);
}

// The points and differential product of a steady carrier `hz` from where
// the channel is tuned.
struct Rotating {
  std::vector<cf32> points;
  cf32 d;
};
Rotating rotating(float hz, float fs, const std::vector<std::size_t>& offsets, float period) {
  Rotating r;
  for (std::size_t o : offsets) r.points.push_back(std::polar(1.0f, float(2.0 * M_PI * hz * double(o) / fs)));
  r.d = std::polar(1.0f, float(2.0 * M_PI * hz * double(period) / fs));
  return r;
}

TEST(Psk31Carrier, MovesTowardTheCarrierEvenPastTheFineRepeats) {
  // BPSK31 repeats every 15.6 Hz, QPSK31 every 7.8 Hz: 10 Hz lies past the
  // first repeat of both, and the coarse measurement puts it right.
  Psk31Channel ch(8000.0f, 1000.0f, 1.0f, "Bpsk31Demod");
  for (const int power : {2, 4}) {
    for (const float hz : {3.0f, -6.0f, 10.0f, -10.0f}) {
      Psk31Carrier carrier(8000.0f, ch.offsets(), power);
      const auto r = rotating(hz, 8000.0f, ch.offsets(), 256.0f);
      carrier.update(r.points, r.d, 256.0f, 1.0f);
      EXPECT_NEAR(carrier.offset_hz(), 0.05f * hz, 1e-3f) << power << " " << hz;
      // No presence, no move.
      Psk31Carrier absent(8000.0f, ch.offsets(), power);
      absent.update(r.points, r.d, 256.0f, 0.0f);
      EXPECT_EQ(absent.offset_hz(), 0.0f);
    }
  }
}

TEST(Psk31Stream, FollowsAStationsCarrierAndClock) {
  // A station 7 Hz above where the stream is tuned, its symbol a sample
  // longer (our modulator at 8031.25 Hz, read at 8000).
  modulate::psk31::Bpsk31Mod mod(8031.25f, 1007.0f * 8031.25f / 8000.0f, 1.0f);
  std::vector<std::uint8_t> bits(400);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = (i * 7 / 3) % 2;
  const auto iq = mod.modulate_bits(bits);
  for (const auto mode : {Psk31Mode::bpsk31, Psk31Mode::qpsk31}) {
    Psk31Stream s(mode, 8000.0f, 1000.0f, 1.0f);
    s.feed(iq.span());
    EXPECT_NEAR(s.carrier_offset_hz(), 7.0f, 0.05f);
    EXPECT_NEAR(s.symbol_period(), 257.0f, 0.1f);
  }
}

TEST(Psk31Stream, NoiseMovesNeitherTheCarrierNorTheClock) {
  // An hour of noise (at 2 kHz, 64 samples a symbol): the loops move only
  // when a station is there, so the carrier stays within a few hertz and
  // the symbol length near its nominal.
  const float fs = 2000.0f;
  std::vector<cf32> noise(std::size_t(3600 * fs));
  std::uint64_t r = 88172645463325252ull;
  auto uniform = [&r] {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    return (double(r >> 11) + 0.5) / 9007199254740992.0;
  };
  for (auto& x : noise) {
    const double a = std::sqrt(-2.0 * std::log(uniform())), b = 2.0 * M_PI * uniform();
    x = {float(0.1 * a * std::cos(b)), float(0.1 * a * std::sin(b))};
  }
  for (const auto mode : {Psk31Mode::bpsk31, Psk31Mode::qpsk31}) {
    Psk31Stream s(mode, fs, 500.0f, 1.0f);
    s.feed(noise);
    EXPECT_LT(std::fabs(s.carrier_offset_hz()), 5.0f);
    EXPECT_NEAR(s.symbol_period(), 64.0f, 0.15f);
  }
}

}  // namespace
}  // namespace vatel::demodulate::psk31
