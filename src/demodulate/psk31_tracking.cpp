#include "demodulate/psk31_tracking.hpp"

#include <algorithm>
#include <cmath>

#include "demodulate/psk31_detector.hpp"
#include "dsp/rotator.hpp"

namespace vatel::demodulate::psk31 {
namespace {

// Level: share of the way to a symbol's power taken per symbol, up and down,
// and the most it may rise in one symbol.
constexpr float kRise = 0.25f;
constexpr float kFall = 1.0f / 32.0f;
constexpr float kMostRise = 4.0f;
// Presence: share taken per symbol by the means of the power, the largest
// power over the level they take, the steadiness (mean squared over the
// mean of the square: 1 for one magnitude, 0.5 for noise) from which it
// counts and at which it is whole, and how far above the level a power is
// left out.
constexpr float kSteadyShare = 0.125f;
constexpr float kLargestRatio = 16.0f;
constexpr float kSteadyFrom = 0.8f;
constexpr float kSteadyWhole = 0.9f;
constexpr float kJump = 2.0f;

// Clock: the symbol start moves by kClockStep times the error (in symbols)
// at once, and the period by kClockRate times it; the period stays within
// kClockRange of the nominal sps, and falls back toward it by kPeriodFall a
// symbol (a time constant of some five minutes: against a station 1000 ppm
// off it costs a lag of 10^-4 of a symbol, and whatever an hour of noise
// slips through the presence cannot walk it away).
constexpr float kClockStep = 0.07f;
constexpr float kClockRate = 0.0007f;
constexpr float kClockRange = 0.004f;
constexpr float kPeriodFall = 1e-4f;

// Carrier: share taken per symbol by the coarse mean and by the offset; the
// fine measurement is moved to another repeat only when the coarse one lies
// kOtherRepeat repeats or more from it (so that the coarse one's noise, or a
// strong station just outside the channel, does not throw a locked carrier
// onto another repeat).
constexpr float kCoarseShare = 0.25f;
constexpr float kCarrierShare = 0.05f;
constexpr float kOtherRepeat = 0.75f;

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

}  // namespace

void Psk31Level::update(float power) {
  if (!std::isfinite(power)) return;
  const bool jump = power > kJump * level_;
  if (level_ == 0.0f) {
    level_ = power;
  } else if (power > level_) {
    level_ = std::min(level_ + kRise * (power - level_), level_ * kMostRise);
  } else {
    level_ += kFall * (power - level_);
  }
  if (jump) return;
  const float u = level_ > 0.0f ? std::min(power / level_, kLargestRatio) : 0.0f;
  m2_ += kSteadyShare * (u - m2_);
  m4_ += kSteadyShare * (u * u - m4_);
}

cf32 Psk31Level::normalise(cf32 d) const {
  if (!(level_ > 0.0f)) return {0.0f, 0.0f};
  return {d.real() / level_, d.imag() / level_};
}

cf32 Psk31Level::bounded(cf32 z) const {
  const float most = kMostAbove * kMostAbove * level_;
  const float power = std::norm(z);
  if (!(level_ > 0.0f) || power <= most) return z;
  const float k = std::sqrt(most / power);  // 0 for an infinite power
  return {z.real() * k, z.imag() * k};
}

float Psk31Level::presence() const {
  if (!(m4_ > 0.0f)) return 0.0f;
  const float steady = m2_ * m2_ / m4_;
  return clamp01((steady - kSteadyFrom) / (kSteadyWhole - kSteadyFrom));
}

Psk31Clock::Psk31Clock(std::size_t sps, std::span<const std::size_t> offsets)
    : sps_(sps), follow_(sps >= kMinFollowSps), period_(static_cast<float>(sps)) {
  const std::size_t n = offsets.size();
  const double middle = (double(sps) - 1.0) / 2.0;
  line_.resize(n);
  weight_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The trapezoid rule over the symbol: the end points count half.
    const double w = (i == 0 || i + 1 == n) ? 0.5 : 1.0;
    const double angle = -2.0 * M_PI * (double(offsets[i]) - middle) / double(sps);
    weight_[i] = float(w);
    line_[i] = {float(w * std::cos(angle)), float(w * std::sin(angle))};
  }
  // The points are not spread evenly over the symbol, so these weights would
  // take a line from a steady envelope: each takes away its share of their
  // sum, and a steady envelope gives none.
  cf32 sum{0.0f, 0.0f};
  float weights = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    sum += line_[i];
    weights += weight_[i];
  }
  for (std::size_t i = 0; i < n; ++i) line_[i] -= weight_[i] * sum / weights;
}

void Psk31Clock::next(std::span<const cf32> points, float presence) {
  if (!follow_) return advance(0.0f, 0.0f);
  // The dip at the middle makes the line's phase pi; a station later than
  // the stream's symbols turns it by 2 pi times the lag, which the
  // imaginary part shows as the sine of that turn, times the depth of the
  // dips over the mean power.  Beyond a quarter of a symbol either way the
  // error stays at its largest (the sine would fall back toward 0 at half
  // a symbol, and a station found half a symbol off would be followed only
  // slowly).
  float total = 0.0f, line_re = 0.0f, line_im = 0.0f;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float p = std::norm(points[i]);
    total += weight_[i] * p;
    line_re += line_[i].real() * p;
    line_im += line_[i].imag() * p;
  }
  float error = 0.0f;
  if (total > 0.0f && std::isfinite(total)) {
    const float re = line_re / total, im = line_im / total;
    error = line_re > 0.0f ? std::copysign(std::sqrt(re * re + im * im), im) : im;
  }
  advance(std::isfinite(error) ? error : 0.0f, presence);
}

void Psk31Clock::advance(float error, float presence) {
  const float sps = static_cast<float>(sps_);
  if (follow_) {
    period_ += kClockRate * presence * error * sps + kPeriodFall * (sps - period_);
    period_ = std::min(std::max(period_, sps * (1.0f - kClockRange)), sps * (1.0f + kClockRange));
  }
  const float at = frac_ + period_ + kClockStep * error * sps;
  const float whole = std::floor(at + 0.5f);
  start_ += static_cast<std::int64_t>(whole);
  frac_ = at - whole;
}

Psk31Carrier::Psk31Carrier(float fs, std::span<const std::size_t> offsets, int power)
    : fs_(fs), spacing_(0.0f), power_(power) {
  if (offsets.size() >= 2)
    spacing_ = float(double(offsets.back() - offsets.front()) / double(offsets.size() - 1));
}

cf32 Psk31Carrier::turn_within(std::span<const cf32> points) const {
  if (!(spacing_ > 0.0f)) return {0.0f, 0.0f};
  // The points brought to unit power first, so that no level overflows the
  // fourth power.
  float mean = 0.0f;
  for (const cf32 y : points) mean += std::norm(y);
  mean /= static_cast<float>(points.size());
  if (!(mean > 0.0f) || !std::isfinite(mean)) return {0.0f, 0.0f};
  const float k = 1.0f / std::sqrt(mean);
  cf32 sum{0.0f, 0.0f};
  float weight = 0.0f;
  cf32 before = power_of(points[0] * k, power_);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const cf32 now = power_of(points[i] * k, power_);
    sum += now * std::conj(before);
    weight += magnitude(now) * magnitude(before);
    before = now;
  }
  if (!(weight > 0.0f) || !std::isfinite(weight)) return {0.0f, 0.0f};
  return sum / weight;
}

void Psk31Carrier::update(std::span<const cf32> points, cf32 d, float period, float presence) {
  const float d_mag = magnitude(d);
  if (!(d_mag > 0.0f) || !std::isfinite(d_mag)) return;
  const auto m = static_cast<float>(power_);
  // Fine: the rotation from symbol to symbol, on the repeat nearest zero.
  const float fine = std::arg(power_of(d / d_mag, power_)) / m * fs_ / (dsp::kTwoPi * period);
  float estimate = fine;
  if (spacing_ > 0.0f) {
    // Coarse: the rotation from point to point of the M-th power, each
    // symbol's share brought to unit weight.
    const cf32 within = turn_within(points);
    if (within == cf32{0.0f, 0.0f}) return;
    coarse_ += kCoarseShare * (within - coarse_);
    const float coarse = std::arg(coarse_) / m * fs_ / (dsp::kTwoPi * spacing_);
    const float repeat = fs_ / (period * m);
    const float repeats = (coarse - fine) / repeat;
    if (std::fabs(repeats) >= kOtherRepeat) estimate = fine + repeat * std::nearbyint(repeats);
  }
  if (std::isfinite(estimate)) offset_hz_ += kCarrierShare * presence * estimate;
}

}  // namespace vatel::demodulate::psk31
