#pragma once
// Sample types shared by every layer.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace vatel {

// A complex sample: two 32-bit floats, real part first (NumPy complex64).
using cf32 = std::complex<float>;
static_assert(sizeof(cf32) == 8 && alignof(cf32) <= 8);

// Both parts finite: neither NaN nor infinite.
template <class T>
inline bool is_finite(std::complex<T> z) {
  return std::isfinite(z.real()) && std::isfinite(z.imag());
}

// |z| as sqrt(re^2 + im^2), which is much cheaper than std::abs (hypot); only
// where the squares overflow does it fall back to hypot.
inline float magnitude(std::complex<float> z) {
  const float m = std::sqrt(z.real() * z.real() + z.imag() * z.imag());
  return std::isfinite(m) ? m : std::hypot(z.real(), z.imag());
}

}  // namespace vatel
