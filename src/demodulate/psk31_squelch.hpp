#pragma once
// The PSK31 stream's squelch: whether a station is there, and from which
// symbol to which.  It opens on how steady the phase changes are from
// symbol to symbol (psk31_detector.hpp), never on the level: a station's
// changes lie on the mode's grid (0 and 180 degrees, and for QPSK31 +-90
// too), so exp(j M theta) keeps one direction, while noise's changes are
// uniform and leave its mean near 0 however loud the noise is.  It shuts
// when the symbols fall well under the station's level: the end of a
// transmission.
//
// Shut, it holds the points back (up to kHold symbols) and detects each as
// it comes.  Each symbol's turn exp(j M theta) is weighted by its magnitude
// against the level (at most kMostWeight); it opens when the held symbols
// from some symbol to the newest add up to kOpenZ times what noise would
// give (the magnitude of the sum against the spread of noise's, sqrt(Q / 2)
// for Q the sum of the squared weights), and only where they turn the
// phase (a carrier held steady is steady too, with nothing to print).  The
// magnitude, not a projection, so that a carrier not yet followed exactly,
// which turns every change a little, costs no steadiness.  It opens from the station's first symbol,
// where steadiness and level step up together.  Then it measures the
// station's carrier on the station's own symbols (the changes' repeat that
// the turns within its symbols point to, then refined on the changes
// decided) and detects them again with it before releasing them: a station
// found off tune is read from its start with the carrier found, not with
// the one each point was mixed with.  The symbols from its first on must
// still stand kOpenZ above noise: noise that happened to look steady for a
// while has no such start.  What lies before the station is released as
// shut.
//
// Open, each symbol is detected as it comes, with a carrier that follows
// the changes decided, and released as soon as a symbol at or after it
// stands clear of the noise: kCloseBias or more of the level (a CUSUM of the
// shortfall, which stays at 0 while the station's symbols stand above it).
// A strong station's symbols are released at once; a weak one's wait a few
// symbols now and then.  The shortfall reaching kCloseAt ends the
// transmission at the last symbol that stood clear: the squelch shuts, and
// the symbols after it are held back and judged again as above (a station
// that dipped reopens on them within kBridge symbols, and they are handed
// on open: nothing is lost).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "demodulate/psk31_detector.hpp"

namespace vatel::demodulate::psk31 {

class Psk31Squelch {
 public:
  static constexpr std::size_t kHold = 384;
  static constexpr float kMostWeight = 2.0f;
  static constexpr float kOpenZ = 5.0f;
  // What noise leaves in the weighted steadiness: neighbouring points share
  // a little of the noise (the matched filter's reach), which leans their
  // phase changes toward 180 degrees.
  static constexpr float kNoiseSteadiness = 0.06f;
  static constexpr float kCloseBias = 0.3f;
  static constexpr float kCloseAt = 1.5f;
  // Shut, the held symbols are detected again when the carrier they show
  // has moved this far from the one they were detected with (a turn of
  // 1.2 degrees a symbol), at most once in kRedetectEvery symbols.
  // Noise alone, whose steadiness stays under kRedetectZ, is not detected
  // again at all: only the points that may be a station's.
  static constexpr float kRedetectHz = 0.1f;
  static constexpr std::size_t kRedetectEvery = 8;
  static constexpr float kRedetectZ = 3.0f;
  // Open, the carrier follows the decided changes: a share a symbol of the
  // turn they lie off the grid.
  static constexpr float kFollowShare = 1.0f / 32.0f;
  // Rounds of that measurement over the station's held symbols as it opens.
  static constexpr int kRefine = 3;
  // A station is a run of symbols that turns the phase: at least this
  // share of them from its first on (reversals turn it at every symbol,
  // text at about half).  A carrier held steady opens nothing: it has
  // nothing to print, and a stronger station that starts beside it on
  // another carrier is then found afresh, with its own.
  static constexpr float kLeastMoved = 0.125f;
  // Reopening on a station found within kBridge symbols of the last one
  // released open hands on the symbols between open too: a station that
  // dipped, not a new one.
  static constexpr std::size_t kBridge = 16;

  // A point as the detector gives it, with what the stream's mixer did over
  // the step from the point before: its length in samples, and the phase
  // its offset from the tuned carrier took out; and the symbol's turn within
  // (Psk31Carrier::turn_within), against the tuned carrier.
  struct Step {
    cf32 point;
    float samples;
    float mixed;
    cf32 within;
  };
  struct Released {
    cf32 d;      // the differential product
    bool open;
    bool first;  // the first symbol released open after shut ones: the
                 // noise just before the station may be in what follows
  };

  // `spacing`: the samples between the points that `within` turns over.
  Psk31Squelch(int order, float fs, float spacing);

  // A symbol's weight: the magnitude of its change against the level
  // (power), at most kMostWeight; 0 without a level.
  static float weight(float magnitude, float level);

  // Takes the next point; `offset_hz` is the carrier's offset as the stream
  // now follows it, `level` the station's level (power).  Returns the
  // symbols released, oldest first (valid until the next call).
  std::span<const Released> push(const Step& step, float offset_hz, float level);
  // The end of a transmission: every symbol held is released, open up to
  // the last that stood clear.  Then it shuts.
  std::span<const Released> drain(float offset_hz, float level);

 private:
  struct Held {
    Step step;
    cf32 turned;  // exp(j mixed): the mixer's share of the step's phase
    // The plain change from the point before, against the tuned carrier,
    // on the mode's grid and weighted as the steadiness is: what the
    // carrier is measured from; and Step::within weighted alike.
    cf32 change;
    cf32 within;
    cf32 d;
    cf32 steady;   // the weighted turn of d, less what noise leaves
    float weight;  // the weight of d
    float off;     // the sine of d's angle from the nearest change
    bool moved;    // d's nearest change turns the phase (not a held carrier)
  };
  enum class State { shut, open };

  Held& at(std::size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  const Held& at(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

  void detect(Held& h, float offset_hz, float level);
  void redetect(float offset_hz, float level);
  // Releases the first n held symbols.
  void release(std::size_t n, bool open);
  // Looks for a station among the held symbols; opens at its start.
  void try_open(float level);
  void push_open();
  // The carrier, in hertz from the tuned one, whose turn from symbol to
  // symbol a sum of changes shows, on the repeat nearest `near_hz`.
  float carrier_of(cf32 changes, float samples, float near_hz) const;
  // The carrier a sum of turns within the symbols shows.
  float carrier_within(cf32 within) const;
  // The carrier the held symbols from `from` on were detected with, moved
  // by how far their changes lie off the grid.
  float refined(std::size_t from) const;
  // The turn (radians a step) that a mean sine `off` of d off the grid
  // shows: the reference lags the point by as much again as its turn.
  static float turn_of(float off) { return 0.5f * std::asin(std::clamp(off, -1.0f, 1.0f)); }

  float fs_;
  float spacing_;
  int order_;
  cf32 last_point_{0.0f, 0.0f};
  // The held symbols, oldest first: `count_` of them from `head_` on.
  std::vector<Held> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::vector<Released> out_;
  State state_ = State::shut;
  // The last symbol released was shut (none has been since the start or
  // the last drain: a transmission that is there from the first symbol has
  // no noise before it).
  bool shut_released_ = false;
  bool open_released_ = false;  // the last symbol released was open
  // Detection of the held symbols: the reference after the last, in the
  // frame of `phasor_`, and the carrier it was made with.
  Psk31Differential differential_;
  cf32 phasor_{1.0f, 0.0f};
  float detected_hz_ = 0.0f;
  std::size_t since_redetect_ = 0;
  float z_ = 0.0f;  // shut: the held symbols' steadiness, as try_open found it
  cf32 changes_{0.0f, 0.0f};  // shut: the held symbols' changes, summed by try_open
  float carrier_hz_ = 0.0f;   // open: the carrier the symbols are detected with
  float shortfall_ = 0.0f;    // open: the CUSUM of the symbols' shortfall
};

}  // namespace vatel::demodulate::psk31
