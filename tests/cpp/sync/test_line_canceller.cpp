#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "core/cpu.hpp"
#include "sync/line_canceller.hpp"

namespace vatel::sync {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t B = LineCanceller::kBlock;

std::vector<cf32> noise(std::mt19937& rng, std::size_t n, float power) {
  std::normal_distribution<float> g(0.0f, std::sqrt(power / 2.0f));
  std::vector<cf32> x(n);
  for (cf32& v : x) v = {g(rng), g(rng)};
  return x;
}

// Adds a line of the given power, frequency (radians per sample) and phase
// to x[from, to), computed in double precision from the absolute index.
void add_line(std::vector<cf32>& x, double power, double omega, double phase, std::size_t from = 0,
              std::size_t to = SIZE_MAX) {
  const double a = std::sqrt(power);
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) {
    const double p = omega * static_cast<double>(i) + phase;
    x[i] += cf32(static_cast<float>(a * std::cos(p)), static_cast<float>(a * std::sin(p)));
  }
}

double mean_power(const std::vector<cf32>& x, std::size_t from, std::size_t to) {
  double e = 0.0;
  for (std::size_t i = from; i < to; ++i) e += std::norm(x[i]);
  return e / static_cast<double>(to - from);
}

void run(LineCanceller& c, std::vector<cf32>& x, std::size_t piece) {
  for (std::size_t i = 0; i < x.size(); i += piece)
    c.process(std::span<cf32>(x).subspan(i, std::min(piece, x.size() - i)));
}

// Lines 10 dB above the noise, on a bin of the watch's transform and between
// bins, at DC and near both band edges: each is found within a few blocks,
// its frequency and amplitude measured, and what is left of it lies some
// 30 dB under the line.
TEST(LineCanceller, MeasuresAndRemovesALine) {
  for (double omega : {0.0, 2.0 * kPi * 10.37 / 64.0, -2.0 * kPi * 13.6 / 64.0, 2.0 * kPi * 7.0 / 64.0,
                       3.1, -3.13, 2.0 * kPi * 37.0 / B}) {
    std::mt19937 rng(static_cast<unsigned>(100 + 1000 * std::abs(omega)));
    const float pn = 1e-3f;
    std::vector<cf32> x = noise(rng, 40 * B, pn);
    const std::vector<cf32> alone = x;
    add_line(x, 10.0 * pn, omega, 0.7);
    LineCanceller c;
    run(c, x, 4096);
    const auto lines = c.lines();
    ASSERT_EQ(lines.size(), 1u) << omega;
    EXPECT_NEAR(std::remainder(lines[0].omega - omega, 2.0 * kPi), 0.0, 5e-6) << omega;
    EXPECT_NEAR(std::abs(lines[0].amplitude), std::sqrt(10.0 * pn), 0.02 * std::sqrt(10.0 * pn)) << omega;
    // From the sixth block on what is left of the line lies 20 dB under the
    // noise.
    std::vector<cf32> left(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) left[i] = x[i] - alone[i];
    EXPECT_LT(mean_power(left, 6 * B, x.size()), pn * 0.01) << omega;
  }
}

// Noise, and OFDM-like bursts that spread their power over the band, hold no
// line: they pass unchanged, bit for bit.
TEST(LineCanceller, LeavesSignalsWithoutALineAlone) {
  std::mt19937 rng(3);
  std::vector<cf32> x = noise(rng, 60 * B, 1e-4f);
  // Bursts of random QPSK cells on 52 of 64 carriers, 20 dB above the noise.
  std::uniform_int_distribution<int> bit(0, 1);
  for (std::size_t at = 3000; at + 2000 < x.size(); at += 5000)
    for (std::size_t s = 0; s < 25; ++s) {
      std::vector<cf32> sym(64);
      for (int k = -26; k <= 26; ++k) {
        if (k == 0) continue;
        const cf32 cell((bit(rng) ? 1.0f : -1.0f) * 0.7071f, (bit(rng) ? 1.0f : -1.0f) * 0.7071f);
        for (std::size_t n = 0; n < 64; ++n)
          sym[n] += cell * std::polar(1.0f / 64.0f, 2.0f * static_cast<float>(kPi) * static_cast<float>(k) *
                                                        static_cast<float>(n) / 64.0f);
      }
      for (std::size_t n = 0; n < 80; ++n) x[at + s * 80 + n] += sym[(n + 48) % 64];
    }
  const std::vector<cf32> before = x;
  LineCanceller c;
  run(c, x, 1000);
  EXPECT_TRUE(c.lines().empty());
  EXPECT_EQ(x, before);
}

// The output depends on the samples before it only: any pieces give the
// same bits.
TEST(LineCanceller, TheSameBitsWhateverThePieces) {
  std::mt19937 rng(4);
  std::vector<cf32> x = noise(rng, 30 * B + 123, 1e-3f);
  add_line(x, 1e-2, 0.4321, 0.0);
  add_line(x, 3e-3, -1.234, 1.0, 5000, 20000);
  std::vector<cf32> want = x;
  LineCanceller whole;
  whole.process(want);
  for (std::size_t piece : {1u, 7u, 512u, 1024u, 4099u}) {
    std::vector<cf32> got = x;
    LineCanceller c;
    run(c, got, piece);
    EXPECT_EQ(got, want) << piece;
  }
  // reset() starts afresh.
  std::vector<cf32> again = x;
  whole.reset();
  whole.process(again);
  EXPECT_EQ(again, want);
}

// DC (which every front end leaves) and a carrier together: both go.
TEST(LineCanceller, TwoLines) {
  std::mt19937 rng(5);
  const float pn = 1e-3f;
  std::vector<cf32> x = noise(rng, 40 * B, pn);
  const std::vector<cf32> alone = x;
  add_line(x, 20.0 * pn, 0.0, 0.3);
  add_line(x, 5.0 * pn, 2.0 * kPi * -9.2 / 64.0, 2.0);
  LineCanceller c;
  run(c, x, 4096);
  EXPECT_EQ(c.lines().size(), 2u);
  std::vector<cf32> left(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) left[i] = x[i] - alone[i];
  EXPECT_LT(mean_power(left, 20 * B, x.size()), pn * 0.01);
}

// A line that ends is dropped a few blocks later; from then on the samples
// pass unchanged.
TEST(LineCanceller, DropsALineThatEnds) {
  std::mt19937 rng(6);
  std::vector<cf32> x = noise(rng, 40 * B, 1e-3f);
  add_line(x, 1e-2, 1.1, 0.0, 0, 15 * B + 100);
  const std::vector<cf32> before = x;
  LineCanceller c;
  run(c, x, 333);
  EXPECT_TRUE(c.lines().empty());
  for (std::size_t i = 20 * B; i < x.size(); ++i) ASSERT_EQ(x[i], before[i]) << i;
}

// A non-finite sample spoils itself, not the line's measure: the line is
// still followed and the samples after it are finite and clean.
TEST(LineCanceller, NonFiniteSamples) {
  std::mt19937 rng(7);
  const float pn = 1e-3f;
  std::vector<cf32> x = noise(rng, 30 * B, pn);
  const std::vector<cf32> alone = x;
  add_line(x, 10.0 * pn, -0.77, 0.0);
  x[10 * B + 17] = {NAN, 0.0f};
  x[10 * B + 900] = {0.0f, INFINITY};
  x[12 * B] = {NAN, NAN};
  LineCanceller c;
  run(c, x, 4096);
  ASSERT_EQ(c.lines().size(), 1u);
  for (std::size_t i = 12 * B + 1; i < x.size(); ++i) ASSERT_TRUE(std::isfinite(std::norm(x[i]))) << i;
  std::vector<cf32> left(x.size());
  for (std::size_t i = 13 * B; i < x.size(); ++i) left[i] = x[i] - alone[i];
  EXPECT_LT(mean_power(left, 13 * B, x.size()), pn * 0.02);
}

// Only the shares of power matter, not the scale.
TEST(LineCanceller, AnyScale) {
  for (float scale : {1e-6f, 1.0f, 1e6f}) {
    std::mt19937 rng(8);
    std::vector<cf32> x = noise(rng, 20 * B, 1e-3f * scale * scale);
    add_line(x, 1e-2 * scale * scale, 0.9, 0.0);
    LineCanceller c;
    run(c, x, 4096);
    const auto lines = c.lines();
    ASSERT_EQ(lines.size(), 1u) << scale;
    EXPECT_NEAR(lines[0].omega, 0.9, 1e-5) << scale;
    EXPECT_NEAR(std::abs(lines[0].amplitude) / scale, 0.1, 0.003) << scale;
  }
}

TEST(LineCanceller, KernelBuildsGiveTheSameBits) {
  if (!core::cpu_has_fma()) GTEST_SKIP() << "no AVX2 and FMA on this CPU";
  constexpr std::size_t kLanes = LineCanceller::kLineLanes;
  std::mt19937 rng(9);
  for (std::size_t n : {0u, 1u, 7u, 16u, 17u, 63u, 512u, 1000u})
    for (std::size_t lane : {0u, 2u, 30u}) {
      const std::vector<cf32> x = noise(rng, n + 7, 1.0f), t = noise(rng, n, 1.0f);
      std::vector<cf32> a(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n)), b = a;
      const std::vector<cf32> start = noise(rng, kLanes, 1.0f);
      std::vector<float> pa(kLanes), qa(kLanes);
      for (std::size_t j = 0; j < kLanes; ++j) pa[j] = start[j].real(), qa[j] = start[j].imag();
      std::vector<float> pb = pa, qb = qa;
      const cf32 amp(0.3f, -0.8f);
      line_pass_kernel_portable(a.data(), t.data(), n, amp, lane, pa.data(), qa.data());
      line_pass_kernel_fma(b.data(), t.data(), n, amp, lane, pb.data(), qb.data());
      EXPECT_EQ(a, b) << n;
      EXPECT_EQ(pa, pb) << n;
      EXPECT_EQ(qa, qb) << n;
      float s1[3], s2[3];
      lag_correlation_kernel_portable(x.data(), x.data() + 7, n, s1);
      lag_correlation_kernel_avx2(x.data(), x.data() + 7, n, s2);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(s1[i], s2[i]) << n;
    }
  // The sums are those of their definitions.
  std::vector<cf32> x = noise(rng, 100, 1.0f);
  const std::vector<cf32> t = noise(rng, 93, 1.0f);
  std::complex<double> corr = 0.0, z = 0.0;
  double e = 0.0;
  for (std::size_t i = 0; i < 93; ++i) {
    corr += std::complex<double>(x[i + 7]) * std::conj(std::complex<double>(x[i]));
    e += std::norm(std::complex<double>(x[i]));
    z += std::complex<double>(x[i]) * std::conj(std::complex<double>(t[i]));
  }
  float s[3];
  lag_correlation_kernel(x.data(), x.data() + 7, 93, s);
  EXPECT_NEAR(s[0], corr.real(), 1e-3);
  EXPECT_NEAR(s[1], corr.imag(), 1e-3);
  EXPECT_NEAR(s[2], e, 1e-3);
  const std::vector<cf32> before = x;
  std::vector<float> p(kLanes), q(kLanes);
  line_pass_kernel(x.data(), t.data(), 93, cf32(0.5f, 0.25f), 4, p.data(), q.data());
  // x conj(t): the lanes of real components hold xr tr and xr ti, those of
  // imaginary ones xi ti and xi tr.
  double re = 0.0, im = 0.0;
  for (std::size_t j = 0; j < kLanes; ++j) {
    re += p[j];
    im += (j & 1) ? q[j] : -q[j];
  }
  EXPECT_NEAR(re, z.real(), 1e-3);
  EXPECT_NEAR(im, z.imag(), 1e-3);
  for (std::size_t i = 0; i < 93; ++i)
    EXPECT_LT(std::abs(x[i] - (before[i] - cf32(0.5f, 0.25f) * t[i])), 1e-6f) << i;
  EXPECT_EQ(x[93], before[93]);
}

}  // namespace
}  // namespace vatel::sync
