#pragma once
// The PSK31 stream's squelch: whether a station is there, judged on how
// steady the phase changes are from symbol to symbol (psk31_detector.hpp),
// not on the level.  A station's changes lie on the mode's grid (0 and 180
// degrees, and for QPSK31 +-90 too), so cos(M theta) stays near 1; noise's
// changes are uniform and leave its mean near 0 however loud the noise is.
// Each symbol's cos(M theta) is weighted by its magnitude against the
// station's level (at most kMostWeight), so that the symbols that stand
// clear of the noise count most: a weak QPSK31 station, whose phase the
// noise scatters widely, still stands well clear of noise alone.  A carrier
// the stream has not yet pulled in turns every change off the grid and
// keeps the squelch shut, so a station tuned off prints nothing while its
// carrier is being found.
//
// Each symbol is judged on the mean over the kAhead symbols from it on:
// the symbols are handed on kAhead symbols late, so that a transmission
// opens the squelch on its own first symbols (the noise before it has no
// say), and closes it near its end (the noise after it has none either).
// It opens at kOpen, with the symbol itself and the kSteadyRun - 1 after it
// steady (cos(M theta) at least kSteadySymbol): the mean reaches kOpen while
// dozens of noise symbols lie before a strong station in the window, and
// the squelch should open on the station's first symbol, not on them.  Open, it stays open while the
// mean is above kClose or the symbol is steady; when neither holds it
// doubts: the symbols from there on are held back until the mean reaches
// kOpen again (a weak station's steadiness dipping for a while: they are
// handed on as open) or kGrace symbols have passed (the transmission has
// ended: they are handed on as shut).
#include <cstddef>
#include <span>
#include <vector>

#include "demodulate/psk31_detector.hpp"

namespace vatel::demodulate::psk31 {

class Psk31Squelch {
 public:
  static constexpr std::size_t kAhead = 64;
  static constexpr std::size_t kGrace = 192;
  static constexpr float kOpen = 0.10f;
  static constexpr float kClose = 0.0f;
  static constexpr float kSteadySymbol = 0.5f;
  static constexpr std::size_t kSteadyRun = 4;
  static constexpr float kMostWeight = 2.0f;

  struct Released {
    Psk31Detection detection;
    bool open;
  };

  Psk31Squelch();
  // Takes a symbol's detection and its magnitude over the station's level;
  // returns the detections it hands on, oldest first (valid until the next
  // call).
  std::span<const Released> push(const Psk31Detection& det, float magnitude);
  // The end of a transmission: every detection held, each judged on those
  // that follow it, and those still in doubt as shut; then it shuts.
  std::span<const Released> drain();

 private:
  struct Held {
    Psk31Detection detection;
    float steady;  // cos(M theta) times the weight
  };
  enum class State { shut, open, doubt };
  void judge_front();

  std::vector<Held> held_;  // oldest first
  std::vector<Psk31Detection> doubted_;
  std::vector<Released> out_;
  State state_ = State::shut;
};

}  // namespace vatel::demodulate::psk31
