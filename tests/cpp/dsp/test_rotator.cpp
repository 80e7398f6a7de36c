/*
 * Checks Turn, which subtracts a DC offset from complex samples, rotates each sample by its stream
 * position and can scale by a gain. Results are compared with a double-precision reference far
 * into a stream. They are also compared across arbitrary cuts of one stream, applied in place.
 * Finally, the portable and AVX2 kernels are fed a rotation table built here by hand, and all of
 * these must agree bit for bit with one whole-stream call.
 */
#include "dsp/rotator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "core/cpu.hpp"

namespace vatel::dsp {
namespace {

// The seed makes each test's input repeatable; real and imaginary parts are independent unit
// normals.
std::vector<cf32> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<cf32> x(n);
  for (cf32& v : x) v = {g(rng), g(rng)};
  return x;
}

// (x[i] - dc) e^(j theta (first + i + 1)) in double precision.
std::complex<double> exact(cf32 x, cf32 dc, double theta, double index) {
  const std::complex<double> v(x.real() - dc.real(), x.imag() - dc.imag());
  return v * std::polar(1.0, theta * (index + 1.0));
}

TEST(Turn, FollowsTheExactPhasorFarIntoAStream) {
  const cf32 dc{0.25f, -0.5f};
  // Zero, a tiny step, a negative fraction of a turn per 2048 samples and a large step just under
  // pi.
  for (double theta : {0.0, 1e-4, -0.7 * 2.0 * M_PI / 2048.0, 2.9}) {
    const Turn turn(theta);
    const auto x = noise(1000, 1);
    std::vector<cf32> y(x.size());
    // Starting indices up to 999,999,000 check that the phase is still right far from the start of
    // a stream, not only near index zero.
    for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{12345}, std::uint64_t{999'999'000}}) {
      turn.apply(x.data(), y.data(), x.size(), first, dc);
      for (std::size_t i = 0; i < x.size(); ++i) {
        const auto want = exact(x[i], dc, theta, static_cast<double>(first + i));
        // The bound is relative, 1e-6 of the exact value, with an absolute floor of 1e-6 for
        // outputs near zero.
        ASSERT_LT(std::abs(std::complex<double>(y[i]) - want), 1e-6 * (1.0 + std::abs(want)))
            << theta << " " << first << " " << i;
      }
    }
  }
}

TEST(Turn, StretchesTurnOnAsOneInPlaceAndBuildsAgreeToTheBit) {
  const Turn turn(0.0123);
  const auto x = noise(2 * Turn::kBlock + 77, 2);
  const cf32 dc{0.1f, 0.2f};
  std::vector<cf32> whole(x.size());
  turn.apply(x.data(), whole.data(), x.size(), 5, dc);
  // Cut anywhere, each stretch at its own place: the same bits, also in place.
  std::vector<cf32> parts = x;
  // Stretch lengths grow 1, 4, 13, 40, 121, ... so cuts fall both inside and across kBlock
  // boundaries; the last stretch is clipped to what remains.
  for (std::size_t from = 0, len = 1; from < x.size(); from += len, len = len * 3 + 1) {
    const std::size_t n = std::min(len, x.size() - from);
    // Each stretch gets its absolute index 5 + from and writes over its own input.
    turn.apply(parts.data() + from, parts.data() + from, n, 5 + from, dc);
  }
  EXPECT_EQ(parts, whole);
  // A gain that is a power of two scales each sample exactly.
  std::vector<cf32> scaled(x.size());
  turn.apply(x.data(), scaled.data(), x.size(), 5, dc, 0.25f);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(scaled[i], whole[i] * 0.25f) << i;
  // Builds the table by hand. Entry k holds the rotation by (k + 1) * 0.0123, with the cosine in
  // both lanes of re and the sine negated in the first lane and positive in the second of
  // im_signed. block_re and block_im hold the rotations by m * kBlock * 0.0123 for m below kRun.
  Turn::Table table;
  double re = 1.0, im = 0.0;
  for (std::size_t k = 0; k < Turn::kBlock; ++k) {
    const double next_re = re * std::cos(0.0123) - im * std::sin(0.0123);
    im = re * std::sin(0.0123) + im * std::cos(0.0123);
    re = next_re;
    const float c = static_cast<float>(re), s = static_cast<float>(im);
    table.re[2 * k] = table.re[2 * k + 1] = c;
    table.im_signed[2 * k] = -s;
    table.im_signed[2 * k + 1] = s;
  }
  re = 1.0;
  im = 0.0;
  for (std::size_t m = 0; m < Turn::kRun; ++m) {
    table.block_re[m] = re;
    table.block_im[m] = im;
    const double next_re = re * std::cos(0.0123 * Turn::kBlock) - im * std::sin(0.0123 * Turn::kBlock);
    im = re * std::sin(0.0123 * Turn::kBlock) + im * std::cos(0.0123 * Turn::kBlock);
    re = next_re;
  }
  std::vector<cf32> portable(x.size());
  // Fed this table, the portable kernel must reproduce apply exactly; the AVX2 kernel runs only
  // where the CPU reports FMA.
  turn_kernel_portable(table, 0.0123, x.data(), portable.data(), x.size(), 5, dc, 1.0f);
  EXPECT_EQ(portable, whole);
  if (core::cpu_has_fma()) {
    std::vector<cf32> wide(x.size());
    turn_kernel_avx2(table, 0.0123, x.data(), wide.data(), x.size(), 5, dc, 1.0f);
    EXPECT_EQ(wide, whole);
  }
}

}  // namespace
}  // namespace vatel::dsp
