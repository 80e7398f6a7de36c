#pragma once
// The PSK31 stream's symbol detector.  A PSK31 transmitter moves from one
// point to the next along a half-Hann ramp over a whole symbol, so each
// point a_k is sent as a Hann pulse two symbols long, rising through symbol
// k and falling through symbol k + 1, and neighbouring pulses overlap by a
// symbol.  The detector is matched to that pulse: each point is the sum of
// the channel's points of both symbols (psk31_channel.hpp) weighted by the
// pulse.  The matched sums of neighbouring points leak r = C / E of each
// other into each other (C the overlap of two pulses, E one pulse's energy,
// about 1/6); the sum less r times both neighbours' sums holds the point
// with a residue of r^2 of the points two away, at a loss of about 0.25 dB
// of signal to noise.
//
// The phase change is then detected against a reference that averages the
// points before it, each turned by the changes decided since (decision
// feedback): r_k = y_k + a r_{k-1} D_k.  Its noise is (1 - a) / (1 + a) of a
// single point's, so the product with the new point is close to coherent
// detection (plain differential detection, a = 0, has the noise of both
// points); a short memory keeps a residual carrier offset from turning the
// reference far between symbols.
//
// Each output is the point two symbols before the symbol just given (what
// the squelch holds and detects again with the carrier it finds), its
// differential product against the reference, in the input's units (a
// station of amplitude A gives about A^2 times the change sent), the plain
// product of that point and the one before it (no reference, so no lag:
// what the carrier loop measures), and the turn of the phase change on the
// mode's grid, exp(j M theta): near 1 for a station on tune, steady but
// turned for a station off tune, uniform for noise (what gates the loops).
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/types.hpp"

namespace vatel::demodulate::psk31 {

// The phase change from one point to the next, detected against a
// reference that averages the points before, each turned by the changes
// decided since (decision feedback): each point carried on with `memory`
// of its weight.  `order` is 2 for BPSK31, 4 for QPSK31.
class Psk31Differential {
 public:
  // Share of the reference carried from one point to the next.
  static constexpr float kMemory = 0.5f;

  explicit Psk31Differential(int order, float memory = kMemory) : order_(order), memory_(memory) {}
  int order() const { return order_; }
  // The differential product of y against the reference (0 for the first
  // point, or after one that is not finite), in the points' units squared.
  cf32 next(cf32 y);
  void restart() { reference_ = {0.0f, 0.0f}; }

 private:
  int order_;
  float memory_;
  cf32 reference_{0.0f, 0.0f};
};

// z^n for n of 2 or 4.
inline cf32 power_of(cf32 z, int n) {
  const cf32 z2 = z * z;
  return n == 2 ? z2 : z2 * z2;
}

// The change nearest d on the mode's grid: +-1, or for QPSK31 (order 4)
// +-1, +-j.
cf32 nearest_change(cf32 d, int order);

// exp(j M theta) for the phase theta of d, M the order: near 1 for a change
// on the mode's grid; 0 when d is 0 or not finite.
cf32 grid_turn(cf32 d, int order);

struct Psk31Detection {
  cf32 point;  // the matched point (0 when not finite)
  cf32 d;      // the differential product against the reference
  cf32 plain;  // the point times the conjugate of the one before
  cf32 turn;   // grid_turn of d
};

class Psk31Detector {
 public:
  // Symbols between the symbol given and the point detected.
  static constexpr std::size_t kDelay = 2;

  // `weights`: the ramp's values at the channel's points of a symbol (rising
  // from about 0 to 1); `order`: 2 for BPSK31, 4 for QPSK31.
  Psk31Detector(std::span<const float> weights, int order);

  // One symbol's points (or none: silence); the point two symbols back.
  std::optional<Psk31Detection> next(std::span<const cf32> points);
  // The end of a transmission: the points still held come out with silence
  // after them; the next transmission starts without a reference.
  template <class F>
  void flush(F&& each) {
    for (std::size_t i = 0; i < kDelay; ++i)
      if (auto out = next({})) each(*out);
    restart();
  }
  void restart();

 private:
  Psk31Detection detect(cf32 y);

  std::vector<float> rise_;  // the pulse over the symbol it rises in
  std::vector<float> fall_;  // and over the symbol after
  Psk31Differential differential_;
  float leak_;               // r
  float unit_;               // 1 / (E (1 - 2 r^2)): a point of amplitude 1 gives 1
  cf32 rising_{0.0f, 0.0f};  // the rising half of the point now in its symbol
  std::array<cf32, 3> matched_{};  // matched sums of the last three points, oldest first
  std::size_t held_ = 0;           // how many of them are real
  cf32 last_{0.0f, 0.0f};
};

}  // namespace vatel::demodulate::psk31
