#pragma once
// What the PSK31 stream follows of the station it is tuned to: its level,
// its symbol clock and its carrier.  Each is measured on the channel's points
// of one symbol at a time (psk31_channel.hpp) and moves a little per symbol,
// so that one symbol's noise moves it little.  None of them reads the data:
// they hold for BPSK31 and QPSK31 alike, whatever the bits and however a
// QPSK31 code maps them to phase changes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"

namespace vatel::demodulate::psk31 {

// The station's level: the mean power of its symbols, to which the
// differential products are brought, so that the same text comes out at any
// level.  It rises quickly (at most fourfold a symbol, so that a burst of
// huge samples does not leave it far above the station for long) and falls
// slowly (a second or so), so that the noise after a transmission stays
// well below it for a while.
class Psk31Level {
 public:
  // Takes a symbol's power |z|^2; a value that is not finite is passed over.
  void update(float power);
  // The differential product d (a symbol times the conjugate of the one
  // before) brought to the level: 0 before any power.
  cf32 normalise(cf32 d) const;
  // From 0 to 1, how steady the symbols' power has been lately: a PSK31
  // station's symbols have about one magnitude (1 once it has stood a few
  // symbols at 10 dB SNR in 2500 Hz, and still at -3 dB), noise's scatter
  // (about 0).  The loops that would wander in noise move only by this
  // share.  A power more than twice the level (the level still rising to a
  // station that has just begun) is left out: its ratio says how far the
  // level lags, not how steady the station is.
  float presence() const;
  // z, or z brought down to kMostAbove times the level's amplitude when it
  // lies further above (0 when its power is not finite).
  cf32 bounded(cf32 z) const;
  float level() const { return level_; }

  static constexpr float kMostAbove = 4.0f;

 private:
  float level_ = 0.0f;
  float m2_ = 0.0f;  // mean of the symbols' power over the level
  float m4_ = 0.0f;  // mean of its square
};

// The symbol clock: where the station's next symbol starts, at a sample.
// The error is measured on the envelope: a symbol's transition dips toward
// the middle of the symbol (to 0 for a reversal, to 0.7 for a quarter turn),
// so the line at the symbol rate in |y|^2 over the symbol's points gives the
// station's timing against the stream's.  A steady carrier has no dip and
// moves nothing.  The period follows the station's clock (its sound card's
// error, a symbol of a fractional number of samples) within 0.4 % of the
// nominal sps, and falls slowly back toward it while no station moves it;
// below kMinFollowSps samples a symbol the symbols keep the input's timing.
class Psk31Clock {
 public:
  static constexpr std::size_t kMinFollowSps = 16;

  Psk31Clock(std::size_t sps, std::span<const std::size_t> offsets);
  std::int64_t start() const { return start_; }
  float period() const { return period_; }
  // The symbol at start() gave these points: moves to the next one.
  void next(std::span<const cf32> points, float presence);
  // Moves to the next symbol without a measurement.
  void next() { advance(0.0f, 0.0f); }

 private:
  void advance(float error, float presence);

  std::size_t sps_;
  bool follow_;
  std::vector<cf32> line_;      // weight times exp(-2 pi j (offset - middle) / sps), less its mean
  std::vector<float> weight_;   // trapezoid weights of the points
  float period_;
  std::int64_t start_ = 0;
  float frac_ = 0.0f;           // start_ + frac_ is where the symbol starts
};

// The carrier: how far the station's carrier lies from where the stream was
// tuned.  Two measurements of the same rotation: the phase of the M-th power
// of the signal (M = 2 for BPSK31, 4 for QPSK31, which takes the modulation
// off) from point to point of a symbol, which is coarse but holds to about
// 58 Hz, and that of the differential product from symbol to symbol, which
// is fine but repeats every 31.25 / M Hz; the fine one is taken on the
// repeat nearest the coarse one.
class Psk31Carrier {
 public:
  Psk31Carrier(float fs, std::span<const std::size_t> offsets, int power);
  float offset_hz() const { return offset_hz_; }
  // Samples between the points, on average.
  float spacing() const { return spacing_; }
  // The turn of the M-th power from point to point of one symbol's points,
  // each symbol brought to unit power, as a share of its weight: its phase
  // is M times what the carrier turned over spacing() samples against the
  // mixer, its magnitude 1 for a station and less for noise; 0 when there
  // is nothing to measure.
  cf32 turn_within(std::span<const cf32> points) const;
  // Takes a symbol's points and its differential product; `period` is the
  // symbol's length in samples.
  void update(std::span<const cf32> points, cf32 d, float period, float presence);

 private:
  float fs_;
  float spacing_;  // samples between points, on average
  int power_;
  cf32 coarse_{0.0f, 0.0f};
  float offset_hz_ = 0.0f;
};

}  // namespace vatel::demodulate::psk31
