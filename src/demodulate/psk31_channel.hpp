#pragma once
// The PSK31 stream's channel filter: the input mixed down from the carrier,
// a linear-phase low-pass of about 45 Hz (Kaiser-windowed sinc) spanning one
// symbol either side of each output, and the result taken at a few points of
// every symbol for the demodulator.  The points sit where the modulator's
// half-Hann ramp takes the values of a ramp of that many points, so that the
// demodulator integrates them as it would the whole symbol.
//
// A symbol's values are due once the symbol after it is complete: the filter
// holds the input back by exactly one symbol, and the symbols keep the
// timing of the input (symbol k is input samples k * sps to k * sps + sps - 1;
// the filter takes the time before the first sample as silence).
//
// A sample that is not finite (either part NaN or infinite) enters the filter
// as 0: it would otherwise spoil every output that reaches it.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "dsp/rotator.hpp"

namespace vatel::demodulate::psk31 {

class Psk31Channel {
 public:
  // Points taken per symbol at most; fewer when a symbol has fewer samples.
  static constexpr std::size_t kPoints = 16;
  // The low-pass: half-amplitude point and stopband attenuation.
  static constexpr float kCutoffHz = 45.0f;
  static constexpr float kStopbandDb = 80.0f;

  // A sample rate whose symbol is too long panics naming `who`, as the
  // demodulator of that name would.
  Psk31Channel(float fs, float carrier_hz, const char* who);

  std::size_t sps() const { return sps_; }
  // The ramp values at the points: the demodulator's integration weights.
  const std::vector<float>& ramp() const { return ramp_; }

  // Mixes down and stores samples from the front of iq, up to where the next
  // symbol's values are due; returns how many it took.
  std::size_t take(std::span<const cf32> iq);
  // The next symbol's values once they are due (one per point), else an
  // empty span; the values stay valid until the next call.  A symbol that
  // flush_symbol already handed on is passed over.
  std::span<const cf32> next_symbol();
  // The end of a transmission: the values of the last whole symbol not yet
  // handed on, with the input after the last sample taken as silence, or an
  // empty span.  A symbol in progress stays pending.
  std::span<const cf32> flush_symbol();

 private:
  void filter_points();

  std::size_t sps_;
  std::vector<std::size_t> points_;  // offsets of the points in a symbol
  std::vector<float> ramp_;
  std::vector<float> taps_;          // 2 sps + 1 taps, centred on tap sps
  std::optional<dsp::Rotator> mixer_;
  // Mixed samples of the symbol before the one whose values come next, that
  // symbol and the one after it: 3 sps places, `fill_` of them written.
  std::vector<cf32> window_;
  std::size_t fill_ = 0;
  bool handed_on_ = false;           // flush_symbol handed on the middle symbol
  std::vector<cf32> out_;
};

}  // namespace vatel::demodulate::psk31
