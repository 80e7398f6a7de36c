#include "demodulate/psk31_channel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fir.hpp"
#include "waveform/psk31.hpp"

namespace vatel::demodulate::psk31 {

Psk31Channel::Psk31Channel(float fs, float carrier_hz, const char* who)
    : sps_(waveform::psk31::checked_sps(fs, who)) {
  if (carrier_hz != 0.0f) mixer_.emplace(-carrier_hz, fs);
  if (sps_ == 0) return;
  // Point i of n lies at i (sps - 1) / (n - 1), rounded to a sample: there
  // the modulator's ramp, 0.5 - 0.5 cos(pi s / (sps - 1)), is within half a
  // sample of 0.5 - 0.5 cos(pi i / (n - 1)), and its exact value there is the
  // weight.  A symbol of fewer samples than points uses every sample.
  const std::size_t n = std::min(kPoints, sps_);
  const std::vector<float> full = waveform::psk31::make_hann(sps_);
  points_.resize(n);
  ramp_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double at = n == 1 ? 0.0 : double(i) * double(sps_ - 1) / double(n - 1);
    points_[i] = std::min(static_cast<std::size_t>(std::lround(at)), sps_ - 1);
    ramp_[i] = full[points_[i]];
  }
  // One symbol either side: the longest span that keeps the delay at one
  // symbol, and enough for a transition band of about 55 Hz at any rate.
  taps_ = dsp::lowpass_taps(2 * sps_ + 1, kCutoffHz / fs, kStopbandDb);
  window_.assign(3 * sps_, cf32{});
  fill_ = sps_;  // silence before the first sample
  out_.resize(n);
}

std::size_t Psk31Channel::take(std::span<const cf32> iq) {
  const std::size_t n = std::min(iq.size(), window_.size() - fill_);
  cf32* to = window_.data() + fill_;
  if (mixer_)
    dsp::mix_kernel(*mixer_, iq.data(), to, n, 1.0f);
  else
    std::copy_n(iq.data(), n, to);
  // Tested after mixing, which keeps a non-finite sample non-finite (the
  // phasor has unit magnitude) and a finite one finite.
  for (std::size_t i = 0; i < n; ++i)
    if (!is_finite(to[i])) to[i] = {0.0f, 0.0f};
  fill_ += n;
  return n;
}

void Psk31Channel::filter_points() {
  const std::size_t span = taps_.size();
  for (std::size_t i = 0; i < points_.size(); ++i)
    // The point's sample is window_[sps + offset]; the taps reach sps either side.
    out_[i] = dsp::fir_dot_lanes(taps_.data(), window_.data() + points_[i], span);
}

std::span<const cf32> Psk31Channel::next_symbol() {
  if (sps_ == 0 || fill_ < window_.size()) return {};
  const bool due = !handed_on_;
  if (due) filter_points();
  handed_on_ = false;
  std::memmove(window_.data(), window_.data() + sps_, 2 * sps_ * sizeof(cf32));
  fill_ = 2 * sps_;
  if (!due) return {};
  return out_;
}

std::span<const cf32> Psk31Channel::flush_symbol() {
  if (sps_ == 0 || fill_ < 2 * sps_ || handed_on_) return {};
  // The places not yet written hold older samples; silence stands in for
  // what has not arrived, and take() overwrites it as it does.
  std::fill(window_.begin() + static_cast<std::ptrdiff_t>(fill_), window_.end(), cf32{});
  filter_points();
  handed_on_ = true;
  return out_;
}

}  // namespace vatel::demodulate::psk31
