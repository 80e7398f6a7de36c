#pragma once
// The PSK31 stream's channel filter: the input scaled by a gain and mixed
// down by an oscillator that the stream may retune (it follows the station's
// carrier), a linear-phase low-pass of about 45 Hz (Kaiser-windowed sinc)
// spanning one symbol either side of each output, and the result taken at a
// few points of a symbol that starts wherever the stream asks (it follows
// the station's symbol timing).  The points sit where the modulator's
// half-Hann ramp takes the values of a ramp of that many points, so that the
// demodulator integrates them as it would the whole symbol, and lie
// symmetrically about the symbol's middle.
//
// A symbol's values are due once the filter's reach beyond its last point
// has been taken, about one symbol after the symbol itself; the time before
// the first sample counts as silence.  A sample that is not finite (either
// part NaN or infinite) enters the filter as 0: it would otherwise spoil
// every output that reaches it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "dsp/rotator.hpp"

namespace vatel::demodulate::psk31 {

class Psk31Channel {
 public:
  // Points taken per symbol at most; a symbol of fewer samples uses each.
  static constexpr std::size_t kPoints = 16;
  // The low-pass: half-amplitude point and stopband attenuation.
  static constexpr float kCutoffHz = 45.0f;
  static constexpr float kStopbandDb = 80.0f;

  // A sample rate whose symbol is too long panics naming `who`, as the
  // demodulator of that name would.
  Psk31Channel(float fs, float carrier_hz, float gain, const char* who);

  std::size_t sps() const { return sps_; }
  float fs() const { return fs_; }
  // The points' offsets from a symbol's first sample, and the ramp's values
  // there: the demodulator's integration weights.
  const std::vector<std::size_t>& offsets() const { return offsets_; }
  const std::vector<float>& ramp() const { return ramp_; }
  // Samples taken since construction.
  std::int64_t taken() const { return base_ + static_cast<std::int64_t>(fill_); }

  // Mixes from carrier_hz + offset_hz from the next sample taken on.
  void retune(float offset_hz);
  // The phase (radians) the mixer's offsets from carrier_hz have taken out
  // of the samples before sample n: what a station on carrier_hz turned by
  // against the stream's points.  Held for the last kTunes retunings, which
  // reach back further than any symbol the stream still needs.
  double offset_phase(std::int64_t n) const;
  // Mixes down and stores samples from the front of iq, up to the last one
  // the values of the symbol starting at sample `start` need; returns how
  // many it took.  Starts never go back by more than a symbol.
  std::size_t take(std::span<const cf32> iq, std::int64_t start);
  // The values of the symbol starting at `start` (one per point) once they
  // are due, else an empty span; valid until the next call.
  std::span<const cf32> symbol(std::int64_t start);
  // The end of a transmission: the symbol's values with the input after the
  // last sample taken as silence, once its own samples have all been taken,
  // else an empty span.  Later samples are taken as if this had not been.
  std::span<const cf32> flush_symbol(std::int64_t start);

 private:
  void filter_points(std::int64_t start);
  void make_room(std::int64_t start, std::int64_t end);

  float fs_;
  float carrier_hz_;
  float gain_;
  std::size_t sps_;
  std::vector<std::size_t> offsets_;
  std::vector<float> ramp_;
  std::vector<float> taps_;  // 2 sps + 1 taps, centred on tap sps
  dsp::Rotator mixer_;
  // The latest retunings, oldest first: from sample `from` on the mixer
  // ran `offset_hz` from carrier_hz, having taken out `phase` before it.
  struct Tune {
    std::int64_t from;
    double phase;
    float offset_hz;
  };
  static constexpr std::size_t kTunes = 8;
  std::array<Tune, kTunes> tunes_{};
  std::size_t n_tunes_ = 1;
  // Mixed samples from sample `base_` on, `fill_` of them written.
  std::vector<cf32> window_;
  std::int64_t base_ = 0;
  std::size_t fill_ = 0;
  std::vector<cf32> out_;
};

}  // namespace vatel::demodulate::psk31
