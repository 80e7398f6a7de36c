/*
 * Computes the pulse's phase in closed form from an erf antiderivative, cut off at three symbols.
 */
#include "waveform/gfsk.hpp"

#include <algorithm>
#include <cmath>

namespace vatel::waveform {

double gfsk_pulse_cycles(double x, double bt) {
  constexpr double kPi = 3.14159265358979323846;
  const double a = kPi * std::sqrt(2.0 / std::log(2.0)) * bt;
  // The antiderivative of erf(a u).
  const auto e = [a](double u) { return u * std::erf(a * u) + std::exp(-a * a * u * u) / (a * std::sqrt(kPi)); };
  const auto f = [&](double y) { return 0.5 * (e(y) - e(y - 1.0)); };
  const double lo = f(-1.0), hi = f(2.0);
  // Clamping and rescaling by f(2) - f(-1) pin the two ends at exactly 0 and 1.
  return (f(std::clamp(x, -1.0, 2.0)) - lo) / (hi - lo);
}

}  // namespace vatel::waveform
