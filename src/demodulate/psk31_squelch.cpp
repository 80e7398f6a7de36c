#include "demodulate/psk31_squelch.hpp"

#include "dsp/rotator.hpp"

namespace vatel::demodulate::psk31 {
namespace {

cf32 unit(float angle) {
  float s, c;
  ::sincosf(angle, &s, &c);
  return {c, s};
}

}  // namespace

float Psk31Squelch::weight(float magnitude, float level) {
  if (!(level > 0.0f)) return 0.0f;
  const float w = magnitude / level;
  return std::isfinite(w) ? std::min(w, kMostWeight) : 0.0f;
}

Psk31Squelch::Psk31Squelch(int order, float fs, float spacing)
    : fs_(fs), spacing_(spacing), order_(order), ring_(kHold + 1), differential_(order) {
  out_.reserve(kHold + 1);
}

float Psk31Squelch::carrier_of(cf32 changes, float samples, float near_hz) const {
  const float mag = std::abs(changes);
  if (!(mag > 0.0f) || !std::isfinite(mag) || !(samples > 0.0f)) return near_hz;
  const float m = static_cast<float>(order_);
  const float hz = std::arg(changes) / m * fs_ / (dsp::kTwoPi * samples);
  const float repeat = fs_ / (m * samples);
  return hz + repeat * std::nearbyint((near_hz - hz) / repeat);
}

float Psk31Squelch::carrier_within(cf32 within) const {
  if (!(spacing_ > 0.0f)) return 0.0f;
  return std::arg(within) / static_cast<float>(order_) * fs_ / (dsp::kTwoPi * spacing_);
}

float Psk31Squelch::refined(std::size_t from) const {
  float off = 0.0f, weights = 0.0f;
  for (std::size_t i = from; i < count_; ++i) {
    const float w = std::min(at(i).weight, 1.0f);
    off += w * at(i).off;
    weights += w;
  }
  if (!(weights > 0.0f) || count_ == 0) return detected_hz_;
  return detected_hz_ + turn_of(off / weights) * fs_ / (dsp::kTwoPi * at(count_ - 1).step.samples);
}

void Psk31Squelch::detect(Held& h, float offset_hz, float level) {
  // The step's correction: the carrier's turn over it, less what the mixer
  // took out.
  phasor_ *= unit(-(offset_hz * dsp::kTwoPi) * h.step.samples / fs_) * h.turned;
  const float norm = magnitude(phasor_);
  phasor_ = norm > 0.0f && std::isfinite(norm) ? phasor_ / norm : cf32{1.0f, 0.0f};
  h.d = differential_.next(h.step.point * phasor_);
  const float mag = magnitude(h.d);
  h.weight = weight(mag, level);
  h.steady = h.weight * (grid_turn(h.d, order_) - kNoiseSteadiness);
  h.off = 0.0f;
  h.moved = false;
  if (mag > 0.0f && std::isfinite(mag)) {
    const cf32 change = nearest_change(h.d, order_);
    h.off = (h.d * std::conj(change)).imag() / mag;
    h.moved = change != cf32{1.0f, 0.0f};
  }
}

void Psk31Squelch::redetect(float offset_hz, float level) {
  differential_ = Psk31Differential(order_);
  phasor_ = {1.0f, 0.0f};
  for (std::size_t i = 0; i < count_; ++i) detect(at(i), offset_hz, level);
  detected_hz_ = offset_hz;
  since_redetect_ = 0;
}

void Psk31Squelch::release(std::size_t n, bool open) {
  for (std::size_t i = 0; i < n; ++i) {
    const Held& h = at(i);
    out_.push_back({h.d, open, open && shut_released_});
    shut_released_ = !open;
    open_released_ = open;
  }
  head_ = (head_ + n) % ring_.size();
  count_ -= n;
}

void Psk31Squelch::try_open(float level) {
  // The held symbols from some symbol to the newest whose steadiness stands
  // furthest above what noise would give: |S| over sqrt(Q / 2).
  // (It also sums their changes, for the next symbol's carrier.)
  cf32 sum{0.0f, 0.0f}, best_sum{0.0f, 0.0f};
  float squares = 0.0f, best_squares = 1.0f;
  std::size_t from = count_;
  changes_ = {0.0f, 0.0f};
  std::size_t slot = (head_ + count_ + ring_.size() - 1) % ring_.size();
  for (std::size_t i = count_; i-- > 0; slot = slot == 0 ? ring_.size() - 1 : slot - 1) {
    const Held& h = ring_[slot];
    changes_ += h.change;
    sum += h.steady;
    squares += h.weight * h.weight;
    if (std::norm(sum) * best_squares > std::norm(best_sum) * squares) {
      best_sum = sum;
      best_squares = squares;
      from = i;
    }
  }
  z_ = 0.0f;
  if (from == count_) return;
  const float z = std::abs(best_sum) / std::sqrt(0.5f * best_squares);
  z_ = z;
  if (!(z >= kOpenZ)) return;
  // The station's first symbol: where the sum from it on of its steadiness
  // along the station's, over the station's mean, and of its weight, over
  // the station's mean, less 1 is largest.  The station's symbols stand
  // above the noise before it in both: each of them adds about 1, each noise
  // symbol before it takes away nearly as much.
  auto first_symbol = [&](std::size_t from_symbol) {
    cf32 station{0.0f, 0.0f};
    float weights = 0.0f;
    for (std::size_t i = from_symbol; i < count_; ++i) {
      station += at(i).steady;
      weights += at(i).weight;
    }
    const float n = static_cast<float>(count_ - from_symbol);
    const float steady_mean = std::abs(station) / n, weight_mean = weights / n;
    std::size_t start = count_;
    if (!(steady_mean > 0.0f) || !(weight_mean > 0.0f)) return start;
    const cf32 along = std::conj(station) / (std::abs(station) * steady_mean);
    float run = 0.0f, best = 0.0f;
    for (std::size_t i = count_; i-- > 0;) {
      run += (at(i).steady * along).real() + at(i).weight / weight_mean - 1.0f;
      if (run > best) {
        best = run;
        start = i;
      }
    }
    return start;
  };
  std::size_t start = first_symbol(from);
  if (start == count_) return;
  // The station's carrier, from its symbols alone: the phase changes'
  // repeat that its turns within the symbols point to.
  cf32 changes{0.0f, 0.0f}, within{0.0f, 0.0f};
  for (std::size_t i = start; i < count_; ++i) {
    changes += at(i).change;
    within += at(i).within;
  }
  redetect(carrier_of(changes, at(count_ - 1).step.samples, carrier_within(within)), level);
  for (int round = 0; round < kRefine; ++round) redetect(refined(start), level);
  // Its start again, on the symbols detected with its carrier; and the
  // symbols from there on must still stand as far above noise (noise that
  // happened to look steady for a while has no start: the symbols from the
  // one found on look like noise again).
  start = std::min(start, first_symbol(start));
  cf32 station{0.0f, 0.0f};
  float station_squares = 0.0f;
  std::size_t moved = 0;
  for (std::size_t i = start; i < count_; ++i) {
    station += at(i).steady;
    station_squares += at(i).weight * at(i).weight;
    moved += at(i).moved;
  }
  if (!(std::abs(station) >= kOpenZ * std::sqrt(0.5f * station_squares))) return;
  if (static_cast<float>(moved) < kLeastMoved * static_cast<float>(count_ - start)) return;
  // A station that dipped for a moment: what was held since its last symbol
  // released is the same transmission, handed on with the rest.
  if (open_released_ && start <= kBridge) start = 0;
  carrier_hz_ = detected_hz_;
  release(start, false);
  release(count_, true);
  state_ = State::open;
  shortfall_ = 0.0f;
}

void Psk31Squelch::push_open() {
  shortfall_ = std::max(0.0f, shortfall_ + kCloseBias - at(count_ - 1).weight);
  if (shortfall_ == 0.0f) {
    release(count_, true);
  } else if (shortfall_ >= kCloseAt || count_ >= kHold) {
    // The end of the transmission, or a dip: what follows the last symbol
    // that stood clear is held back and judged again.
    state_ = State::shut;
    changes_ = {0.0f, 0.0f};
    for (std::size_t i = 0; i < count_; ++i) changes_ += at(i).change;
    z_ = 0.0f;
    detected_hz_ = carrier_hz_;
    since_redetect_ = 0;
  }
}

std::span<const Psk31Squelch::Released> Psk31Squelch::push(const Step& step, float offset_hz, float level) {
  out_.clear();
  Held& h = ring_[(head_ + count_) % ring_.size()];
  ++count_;
  h.step = step;
  h.turned = unit(step.mixed);
  h.change = h.within = {0.0f, 0.0f};
  {
    const cf32 p = step.point * std::conj(last_point_) * h.turned;
    const float w = weight(magnitude(p), level);
    if (w > 0.0f) {
      h.change = w * grid_turn(p, order_);
      h.within = w * step.within;
    }
    last_point_ = is_finite(step.point) ? step.point : cf32{0.0f, 0.0f};
  }
  if (state_ == State::open) {
    detect(h, carrier_hz_, level);
    carrier_hz_ += kFollowShare * std::min(h.weight, 1.0f) * turn_of(h.off) * fs_ / (dsp::kTwoPi * h.step.samples);
    push_open();
    return out_;
  }
  // The carrier the held symbols' changes show, on the repeat nearest the
  // stream's (the steadiness does not depend on the repeat).
  const float carrier = carrier_of(changes_ + h.change, step.samples, offset_hz);
  if (++since_redetect_ >= kRedetectEvery && z_ >= kRedetectZ && std::fabs(carrier - detected_hz_) > kRedetectHz) {
    redetect(carrier, level);
  } else {
    detect(h, detected_hz_, level);
  }
  if (count_ > kHold) release(1, false);
  try_open(level);
  return out_;
}

std::span<const Psk31Squelch::Released> Psk31Squelch::drain(float offset_hz, float level) {
  out_.clear();
  if (state_ == State::shut && count_ > 0) {
    redetect(carrier_of(changes_, at(count_ - 1).step.samples, offset_hz), level);
    try_open(level);
  }
  release(count_, false);
  shut_released_ = open_released_ = false;
  state_ = State::shut;
  differential_ = Psk31Differential(order_);
  phasor_ = {1.0f, 0.0f};
  changes_ = {0.0f, 0.0f};
  shortfall_ = 0.0f;
  last_point_ = {0.0f, 0.0f};
  return out_;
}

}  // namespace vatel::demodulate::psk31
