#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <complex>
#include <random>
#include <vector>

#include "demodulate/psk31.hpp"
#include "demodulate/psk31_channel.hpp"
#include "demodulate/psk31_detector.hpp"
#include "demodulate/psk31_squelch.hpp"
#include "psk31_bits_in_noise.hpp"

namespace vatel::demodulate::psk31 {
namespace {

constexpr float kFs = 8000.0f;
constexpr float kSamples = 256.0f;
constexpr float kSpacing = 17.0f;

TEST(Psk31Detector, ReadsWeakBpsk31NearDifferentialTheory) {
  // Random bits at -12 dB in 3 kHz (Eb/N0 7.8 dB), the exact carrier and
  // the sender's symbol timing: the filter matched to the two-symbol pulse,
  // the neighbours' leak taken away, and the phase change against the
  // decision-fed reference come near DBPSK theory (1.2e-3); the
  // demodulator block, each symbol weighted by the ramp after the previous
  // estimate's share is taken away, errs some 35 times as often.
  const std::size_t n = 20000;
  std::mt19937_64 rng(31);
  const auto sent = psk31_test::random_bits(n, kFs, rng);
  const auto& bits = sent.bits;
  const auto iq = psk31_test::in_noise(sent, kFs, -12.0, rng);

  Psk31Channel channel(kFs, 0.0f, 1.0f, "Bpsk31Demod");
  Psk31Detector detector(channel.ramp(), 2);
  std::size_t wrong = 0, counted = 0;
  std::span<const cf32> rest(iq);
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const auto start = static_cast<std::int64_t>(j * 256);
    rest = rest.subspan(channel.take(rest, start));
    const auto points = channel.symbol(start);
    ASSERT_FALSE(points.empty()) << j;
    // The detection given with symbol j is the change to the point at the
    // end of symbol j - 2.
    const auto det = detector.next(points);
    if (!det || j < 10) continue;
    ++counted;
    wrong += (det->d.real() >= 0.0f ? 1 : 0) != bits[j - 2];
  }
  EXPECT_LT(double(wrong) / double(counted), 2.5e-3);

  Bpsk31Demod block(kFs, 0.0f, 1.0f);
  std::vector<float> soft(n);
  ASSERT_EQ(block.process(iq, soft), n);
  std::size_t block_wrong = 0;
  for (std::size_t k = 10; k < n; ++k) block_wrong += (soft[k] >= 0.0f ? 1 : 0) != bits[k];
  EXPECT_GT(block_wrong, 10 * wrong);
}

// What the squelch is fed: each symbol's matched point, and the turn within
// it (on the M-th power grid, so steady for a station, random for noise).
struct Feed {
  std::vector<Psk31Squelch::Step> steps;
  std::vector<cf32> changes;  // the change sent at each step (0 for noise)
};

// A station's points (`n` changes drawn from the mode's grid, amplitude 1,
// its carrier `hz` from the tuned one) in complex noise of deviation
// `sigma`; noise alone for `n` steps when `station` is false.
void add(Feed& f, std::size_t n, bool station, int order, float hz, float sigma, std::mt19937& rng, cf32& point) {
  std::normal_distribution<float> noise(0.0f, sigma);
  const float turn = 2.0f * float(M_PI) * hz * kSamples / kFs;
  const cf32 within = std::polar(1.0f, order * 2.0f * float(M_PI) * hz * kSpacing / kFs);
  for (std::size_t k = 0; k < n; ++k) {
    cf32 change{0.0f, 0.0f};
    if (station) {
      const unsigned c = rng() % unsigned(order);
      change = order == 2 ? cf32(c ? -1.0f : 1.0f, 0.0f) : std::polar(1.0f, float(c) * float(M_PI) / 2.0f);
      point *= change * std::polar(1.0f, turn);
    }
    const cf32 n_point{noise(rng), noise(rng)};
    const cf32 y = (station ? point : cf32{}) + n_point;
    f.steps.push_back({y, kSamples, 0.0f, station ? within : std::polar(1.0f, float(rng() % 628) / 100.0f)});
    f.changes.push_back(change);
  }
}

struct Result {
  std::vector<Psk31Squelch::Released> out;
};

Result run(Psk31Squelch& sq, const Feed& f, float level, bool drain = true) {
  Result r;
  for (const auto& s : f.steps)
    for (const auto& x : sq.push(s, 0.0f, level)) r.out.push_back(x);
  if (drain)
    for (const auto& x : sq.drain(0.0f, level)) r.out.push_back(x);
  return r;
}

TEST(Psk31Squelch, NoiseAloneNeverOpens) {
  // Ten minutes of noise at the level of the noise itself.
  for (const int order : {2, 4}) {
    std::mt19937 rng(order);
    Feed f;
    cf32 point{1.0f, 0.0f};
    add(f, 20000, false, order, 0.0f, 0.7f, rng, point);
    Psk31Squelch sq(order, kFs, kSpacing);
    const auto r = run(sq, f, 1.0f);
    ASSERT_EQ(r.out.size(), f.steps.size());
    std::size_t open = 0;
    for (const auto& x : r.out) open += x.open;
    EXPECT_EQ(open, 0u) << order;
  }
}

TEST(Psk31Squelch, OpensFromAStationsFirstSymbolWithItsCarrierAndShutsAtItsEnd) {
  // Noise, then a station 3 Hz from the tuned carrier (a QPSK31 change
  // turned by 70 degrees against a reference that lags as much again: every
  // change read wrong with the carrier the points were mixed with), then
  // noise 20 dB under it.
  for (const int order : {2, 4}) {
    for (const float sigma : {0.1f, 0.2f}) {
      std::mt19937 rng(10 + order);
      Feed f;
      cf32 point{1.0f, 0.0f};
      add(f, 100, false, order, 3.0f, sigma, rng, point);
      add(f, 300, true, order, 3.0f, sigma, rng, point);
      add(f, 100, false, order, 3.0f, 0.1f, rng, point);
      Psk31Squelch sq(order, kFs, kSpacing);
      const auto r = run(sq, f, 1.0f);
      ASSERT_EQ(r.out.size(), f.steps.size());
      std::size_t wrong = 0, open_noise = 0;
      for (std::size_t k = 0; k < r.out.size(); ++k) {
        const bool station = k >= 100 && k < 400;
        open_noise += r.out[k].open && !station;
        // Every change of the station after its first is released open and
        // read right (its first has no reference before it), but for the
        // noise's own errors at the lower SNR.
        if (station && k > 100)
          wrong += !r.out[k].open || std::abs(nearest_change(r.out[k].d, order) - f.changes[k]) > 1e-3f;
      }
      EXPECT_LE(wrong, sigma > 0.1f ? 3u : 0u) << order << " " << sigma;
      // The station's start within a symbol, its end within a few.
      EXPECT_LE(open_noise, 4u) << order << " " << sigma;
      EXPECT_FALSE(r.out[98].open) << order << " " << sigma;
      EXPECT_FALSE(r.out[410].open) << order << " " << sigma;
    }
  }
}

TEST(Psk31Squelch, ReleasesAStrongStationAtOnceAndLosesNothingThroughADip) {
  std::mt19937 rng(20);
  Feed f;
  cf32 point{1.0f, 0.0f};
  add(f, 250, true, 2, 0.0f, 0.05f, rng, point);
  Psk31Squelch sq(2, kFs, kSpacing);
  std::vector<Psk31Squelch::Released> out;
  for (std::size_t k = 0; k < f.steps.size(); ++k) {
    // A dip: 8 symbols at a tenth of the level, which shuts the squelch.
    auto s = f.steps[k];
    if (k >= 150 && k < 158) s.point *= 0.1f;
    for (const auto& r : sq.push(s, 0.0f, 1.0f)) out.push_back(r);
    // Open, a symbol standing clear of the noise is handed on with itself.
    if (k >= 50 && k < 150) {
      EXPECT_EQ(out.size(), k + 1) << k;
    }
  }
  for (const auto& r : sq.drain(0.0f, 1.0f)) out.push_back(r);
  ASSERT_EQ(out.size(), f.steps.size());
  // Opened on the first symbols, then all open: the dip's symbols, held
  // back, are judged again with those after them and handed on open.
  for (std::size_t k = 16; k < out.size(); ++k) EXPECT_TRUE(out[k].open) << k;
  EXPECT_TRUE(out[150].open && !out[150].first);
}

}  // namespace
}  // namespace vatel::demodulate::psk31
