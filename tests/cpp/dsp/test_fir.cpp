/*
 * Checks the FIR helpers. lowpass_taps must return the same taps that a FirLowpassIq filter holds.
 * The lane dot product of real taps with complex samples must give identical bits from its
 * portable, FMA and dispatched builds, and must stay within 1e-6 of the tap-sample magnitude sum
 * away from a double-precision reference.
 */
#include "dsp/fir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace vatel::dsp {
namespace {

TEST(Fir, LowpassTapsAreThoseOfTheFilter) {
  for (const std::size_t n : {1u, 15u, 31u, 513u})
    EXPECT_EQ(lowpass_taps(n, 45.0f / 8000.0f, 80.0f), FirLowpassIq(n, 45.0f / 8000.0f, 80.0f).taps()) << n;
}

TEST(Fir, LaneDotIsTheSameInEveryBuildAndNearTheExactSum) {
  std::mt19937 gen(3);
  std::normal_distribution<float> g;
  // Lengths 7, 8, 9 and 16 sit just below, at and above multiples of eight, and 0 checks the empty
  // sum.
  for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 31u, 513u, 3073u}) {
    std::vector<float> taps(n);
    std::vector<cf32> d(n);
    for (std::size_t j = 0; j < n; ++j) {
      taps[j] = g(gen);
      d[j] = {g(gen), g(gen)};
    }
    const cf32 a = fir_dot_lanes_portable(taps.data(), d.data(), n);
    const cf32 b = fir_dot_lanes_fma(taps.data(), d.data(), n);
    EXPECT_EQ(a, b) << n;
    EXPECT_EQ(fir_dot_lanes(taps.data(), d.data(), n), a) << n;
    double re = 0.0, im = 0.0, scale = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      re += double(taps[j]) * d[j].real();
      im += double(taps[j]) * d[j].imag();
      scale += std::fabs(double(taps[j])) * std::abs(std::complex<double>(d[j]));
    }
    // The 1e-30 keeps the tolerance above zero when n = 0 leaves scale at zero.
    EXPECT_NEAR(a.real(), re, 1e-6 * scale + 1e-30) << n;
    EXPECT_NEAR(a.imag(), im, 1e-6 * scale + 1e-30) << n;
  }
}

}  // namespace
}  // namespace vatel::dsp
