#include "dsp/level.hpp"

#include <cmath>

namespace vatel::dsp {

float mean_power(std::span<const cf32> x) noexcept {
  if (x.empty()) return 0.0f;
  // Four partial sums keep the rounding of long sums small and let the
  // loop vectorise.
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::size_t n = x.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t j = 0; j < 4; ++j) {
      const float re = x[i + j].real(), im = x[i + j].imag();
      acc[j] = acc[j] + (re * re + im * im);
    }
  for (; i < n; ++i) {
    const float re = x[i].real(), im = x[i].imag();
    acc[0] = acc[0] + (re * re + im * im);
  }
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) / static_cast<float>(n);
}

cf32 mean(std::span<const cf32> x) noexcept {
  if (x.empty()) return {};
  // The sum of a signal about its mean grows as the square root of the
  // count, so each partial sum rounds little; eight of them let the loop
  // vectorise.
  constexpr std::size_t kLanes = 8;
  float re[kLanes] = {}, im[kLanes] = {};
  const std::size_t n = x.size();
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) {
      re[j] = re[j] + x[i + j].real();
      im[j] = im[j] + x[i + j].imag();
    }
  for (; i < n; ++i) {
    re[0] = re[0] + x[i].real();
    im[0] = im[0] + x[i].imag();
  }
  auto total = [](const float* v) {
    return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
  };
  const float count = static_cast<float>(n);
  return {total(re) / count, total(im) / count};
}

float power_of_two_gain(float power, float target_power) noexcept {
  if (!(power > 0.0f) || !(target_power > 0.0f) || !std::isfinite(power) || !std::isfinite(target_power))
    return 1.0f;
  // log2 of the power ratio, from the exponents and the mantissas' logs.
  const float ratio_log2 = std::log2(target_power) - std::log2(power);
  if (!(std::fabs(ratio_log2) > 1.0f)) return 1.0f;
  // Half of it, for an amplitude gain; within +-60 binary orders a sample
  // of any finite power scaled by g stays finite.
  float e = std::nearbyint(0.5f * ratio_log2);
  if (e > 60.0f) e = 60.0f;
  if (e < -60.0f) e = -60.0f;
  return std::ldexp(1.0f, static_cast<int>(e));
}

}  // namespace vatel::dsp
