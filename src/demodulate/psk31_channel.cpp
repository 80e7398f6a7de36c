#include "demodulate/psk31_channel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/panic.hpp"
#include "dsp/fir.hpp"
#include "waveform/psk31.hpp"

namespace vatel::demodulate::psk31 {

Psk31Channel::Psk31Channel(float fs, float carrier_hz, float gain, const char* who)
    : fs_(fs), carrier_hz_(carrier_hz), gain_(gain), sps_(waveform::psk31::checked_sps(fs, who)), mixer_(-carrier_hz, fs) {
  if (sps_ == 0) return;
  // Point i of n lies at i (sps - 1) / (n - 1), rounded to a sample, and the
  // second half mirrors the first about the symbol's middle: there the
  // modulator's ramp, 0.5 - 0.5 cos(pi s / (sps - 1)), is within half a
  // sample of 0.5 - 0.5 cos(pi i / (n - 1)), and its exact value there is
  // the weight.  A symbol of fewer samples than points uses every sample.
  const std::size_t n = std::min(kPoints, sps_);
  const std::vector<float> full = waveform::psk31::make_hann(sps_);
  offsets_.resize(n);
  ramp_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = std::min(i, n - 1 - i);
    const double at = n == 1 ? 0.0 : double(j) * double(sps_ - 1) / double(n - 1);
    const std::size_t from_start = std::min(static_cast<std::size_t>(std::lround(at)), sps_ - 1);
    offsets_[i] = j == i ? from_start : sps_ - 1 - from_start;
    ramp_[i] = full[offsets_[i]];
  }
  // One symbol either side: the longest span that keeps the delay at one
  // symbol, and enough for a transition band of about 55 Hz at any rate.
  taps_ = dsp::lowpass_taps(2 * sps_ + 1, kCutoffHz / fs, kStopbandDb);
  // A symbol's values reach from a symbol before its start to a symbol
  // after its end; one more symbol of room moves the window once a symbol.
  window_.assign(4 * sps_, cf32{});
  base_ = -static_cast<std::int64_t>(sps_);
  fill_ = sps_;  // silence before the first sample
  tunes_[0] = {base_, 0.0, 0.0f};
  out_.resize(n);
}

void Psk31Channel::retune(float offset_hz) {
  const Tune& now = tunes_[n_tunes_ - 1];
  if (offset_hz == now.offset_hz) return;
  // The phasor runs on: only the step changes.
  const dsp::Rotator step(-(carrier_hz_ + offset_hz), fs_);
  mixer_.step_re = step.step_re;
  mixer_.step_im = step.step_im;
  const Tune next{taken(), offset_phase(taken()), offset_hz};
  if (n_tunes_ == kTunes) {
    std::move(tunes_.begin() + 1, tunes_.end(), tunes_.begin());
    --n_tunes_;
  }
  tunes_[n_tunes_++] = next;
}

double Psk31Channel::offset_phase(std::int64_t n) const {
  std::size_t i = n_tunes_ - 1;
  while (i > 0 && tunes_[i].from > n) --i;
  const Tune& t = tunes_[i];
  return t.phase + 2.0 * M_PI * double(t.offset_hz) * double(n - t.from) / double(fs_);
}

void Psk31Channel::make_room(std::int64_t start, std::int64_t end) {
  const auto reach = static_cast<std::int64_t>(sps_);
  if (end - base_ <= static_cast<std::int64_t>(window_.size())) return;
  const std::int64_t from = start - reach;
  VATEL_ENSURE(from >= base_ && from <= taken() && end - from <= static_cast<std::int64_t>(window_.size()),
               "Psk31Channel: a symbol start outside the window");
  const auto drop = static_cast<std::size_t>(from - base_);
  std::memmove(window_.data(), window_.data() + drop, (fill_ - drop) * sizeof(cf32));
  fill_ -= drop;
  base_ = from;
}

std::size_t Psk31Channel::take(std::span<const cf32> iq, std::int64_t start) {
  if (sps_ == 0) return 0;
  const std::int64_t end = start + 2 * static_cast<std::int64_t>(sps_);
  if (taken() >= end || iq.empty()) return 0;
  make_room(start, end);
  const std::size_t n = std::min(iq.size(), static_cast<std::size_t>(end - taken()));
  cf32* to = window_.data() + fill_;
  dsp::mix_kernel(mixer_, iq.data(), to, n, gain_);
  // Tested after mixing, which keeps a non-finite sample non-finite (the
  // phasor has unit magnitude).
  for (std::size_t i = 0; i < n; ++i)
    if (!is_finite(to[i])) to[i] = {0.0f, 0.0f};
  fill_ += n;
  return n;
}

void Psk31Channel::filter_points(std::int64_t start) {
  const std::size_t span = taps_.size();
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    // The point's sample is start + offset; the taps reach sps either side.
    const auto at = static_cast<std::size_t>(start + static_cast<std::int64_t>(offsets_[i]) - base_) - sps_;
    out_[i] = dsp::fir_dot_lanes(taps_.data(), window_.data() + at, span);
  }
}

std::span<const cf32> Psk31Channel::symbol(std::int64_t start) {
  if (sps_ == 0 || taken() < start + 2 * static_cast<std::int64_t>(sps_)) return {};
  filter_points(start);
  return out_;
}

std::span<const cf32> Psk31Channel::flush_symbol(std::int64_t start) {
  const auto s = static_cast<std::int64_t>(sps_);
  if (sps_ == 0 || taken() < start + s) return {};
  make_room(start, start + 2 * s);
  // Silence stands in for what has not arrived; take() writes over it.
  const auto due = static_cast<std::size_t>(start + 2 * s - base_);
  if (due > fill_) std::fill(window_.begin() + static_cast<std::ptrdiff_t>(fill_), window_.begin() + static_cast<std::ptrdiff_t>(due), cf32{});
  filter_points(start);
  return out_;
}

}  // namespace vatel::demodulate::psk31
