/*
 * Implements the matched-pulse symbol detector and its decision-feedback differential. next()
 * weights a symbol's points by the rising and falling ramp. It completes the previous point's sum
 * with this symbol's falling half and keeps the last three sums, subtracting leak_ times the
 * neighbours from the middle one before scaling by unit_. detect() feeds that point through
 * Psk31Differential and adds the plain product and the grid turn. A non-finite point clears both
 * references.
 */
#include "demodulate/psk31_detector.hpp"

#include <cmath>

namespace vatel::demodulate::psk31 {

cf32 nearest_change(cf32 d, int order) {
  const float re = d.real(), im = d.imag();
  // For example, d = (0.2, -0.9) with order 4 gives -j, and with order 2 gives +1.
  if (order == 2 || std::fabs(re) >= std::fabs(im)) return {re < 0.0f ? -1.0f : 1.0f, 0.0f};
  return {0.0f, im < 0.0f ? -1.0f : 1.0f};
}

cf32 Psk31Differential::next(cf32 y) {
  // A point that is not finite (samples near the largest float) says
  // nothing of the symbol and leaves no reference behind.
  if (!is_finite(y)) {
    reference_ = {0.0f, 0.0f};
    return {0.0f, 0.0f};
  }
  // A steady y = 1 with no change builds the reference up to 1 / (1 - a) = 2, so the factor 0.5
  // brings d back to 1.
  const cf32 d = y * std::conj(reference_) * (1.0f - memory_);
  const cf32 change = nearest_change(d, order_);
  reference_ = y + memory_ * reference_ * change;
  // An overflowing carried reference restarts from y alone.
  if (!is_finite(reference_)) reference_ = y;
  return d;
}

cf32 grid_turn(cf32 d, int order) {
  const float mag = magnitude(d);
  // !(mag > 0) also rejects a NaN magnitude.
  if (!(mag > 0.0f) || !std::isfinite(mag)) return {0.0f, 0.0f};
  return power_of(d / mag, order);
}

Psk31Detector::Psk31Detector(std::span<const float> weights, int order)
    : rise_(weights.begin(), weights.end()), fall_(weights.size()), differential_(order) {
  double energy = 0.0, overlap = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double w = weights[i];
    fall_[i] = static_cast<float>(1.0 - w);
    // One pulse's energy over its rising (w) and falling (1 - w) halves; overlap is a falling half
    // against the next pulse's rising half.
    energy += w * w + (1.0 - w) * (1.0 - w);
    overlap += w * (1.0 - w);
  }
  const double r = energy > 0.0 ? overlap / energy : 0.0;
  leak_ = static_cast<float>(r);
  unit_ = energy > 0.0 ? static_cast<float>(1.0 / (energy * (1.0 - 2.0 * r * r))) : 0.0f;
}

void Psk31Detector::restart() {
  rising_ = {0.0f, 0.0f};
  matched_ = {};
  held_ = 0;
  differential_.restart();
  last_ = {0.0f, 0.0f};
}

std::optional<Psk31Detection> Psk31Detector::next(std::span<const cf32> points) {
  cf32 rise{0.0f, 0.0f}, fall{0.0f, 0.0f};
  if (!points.empty()) {
    float rr = 0.0f, ri = 0.0f, fr = 0.0f, fi = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i) {
      rr += rise_[i] * points[i].real();
      ri += rise_[i] * points[i].imag();
      fr += fall_[i] * points[i].real();
      fi += fall_[i] * points[i].imag();
    }
    rise = {rr, ri};
    fall = {fr, fi};
  }
  // The point at the end of the previous symbol is now whole.
  matched_[0] = matched_[1];
  matched_[1] = matched_[2];
  // A point's sum is the rising half from the previous symbol plus this symbol's falling half.
  matched_[2] = rising_ + fall;
  rising_ = rise;
  if (held_ < 2) ++held_;
  // held_ stops at 2, so only the first call after construction or restart returns nothing.
  if (held_ < 2) return std::nullopt;
  const cf32 y = (matched_[1] - leak_ * (matched_[0] + matched_[2])) * unit_;
  return detect(y);
}

Psk31Detection Psk31Detector::detect(cf32 y) {
  if (!is_finite(y)) {
    differential_.next(y);
    last_ = {0.0f, 0.0f};
    return {};
  }
  const cf32 d = differential_.next(y);
  // last_ is 0 at the start and after a non-finite point, so the plain product is then 0.
  const cf32 plain = y * std::conj(last_);
  last_ = y;
  return {y, d, plain, grid_turn(d, differential_.order())};
}

}  // namespace vatel::demodulate::psk31
