#include "demodulate/psk31_squelch.hpp"

#include <algorithm>
#include <cmath>

namespace vatel::demodulate::psk31 {

Psk31Squelch::Psk31Squelch() {
  held_.reserve(kAhead);
  doubted_.reserve(kGrace);
  out_.reserve(kAhead + kGrace + 1);
}

void Psk31Squelch::judge_front() {
  float sum = 0.0f;
  for (const Held& h : held_) sum += h.steady;
  const float mean = sum / static_cast<float>(held_.size());
  const Psk31Detection det = held_.front().detection;
  const bool steady = det.turn.real() >= kSteadySymbol;
  bool steady_on = true;
  for (std::size_t i = 0; i < std::min(kSteadyRun, held_.size()); ++i)
    steady_on = steady_on && held_[i].detection.turn.real() >= kSteadySymbol;
  held_.erase(held_.begin());
  switch (state_) {
    case State::shut:
      if (mean >= kOpen && steady_on) state_ = State::open;
      out_.push_back({det, state_ == State::open});
      return;
    case State::open:
      if (mean > kClose || steady) {
        out_.push_back({det, true});
      } else {
        state_ = State::doubt;
        doubted_.push_back(det);
      }
      return;
    case State::doubt:
      if (mean >= kOpen) {
        for (const Psk31Detection& d : doubted_) out_.push_back({d, true});
        doubted_.clear();
        out_.push_back({det, true});
        state_ = State::open;
      } else if (doubted_.size() >= kGrace) {
        for (const Psk31Detection& d : doubted_) out_.push_back({d, false});
        doubted_.clear();
        out_.push_back({det, false});
        state_ = State::shut;
      } else {
        doubted_.push_back(det);
      }
      return;
  }
}

std::span<const Psk31Squelch::Released> Psk31Squelch::push(const Psk31Detection& det, float magnitude) {
  out_.clear();
  const float weight = std::isfinite(magnitude) ? std::clamp(magnitude, 0.0f, kMostWeight) : 0.0f;
  held_.push_back({det, det.turn.real() * weight});
  if (held_.size() >= kAhead) judge_front();
  return out_;
}

std::span<const Psk31Squelch::Released> Psk31Squelch::drain() {
  out_.clear();
  while (!held_.empty()) judge_front();
  if (state_ == State::doubt) {
    for (const Psk31Detection& d : doubted_) out_.push_back({d, false});
    doubted_.clear();
  }
  state_ = State::shut;
  return out_;
}

}  // namespace vatel::demodulate::psk31
