#pragma once
// DVB-T symbol acquisition from the guard interval.  A DVB-T frame has no
// preamble: the last cp_len samples of each symbol's useful part repeat in
// front of it, so the correlation of a window with the samples 2048 later
// peaks where a symbol starts.  The search runs over one symbol period of
// candidate starts and sums up to four symbols per candidate.
//
// The same correlation can be folded over a long stretch instead, every
// symbol of it summed into one period of candidates: a stretch that begins
// in noise and holds a signal further on is then locked to the signal's
// grid, which a search over its first four symbols would miss.
//
// In the search and the fold alike, a sample that is not finite (NaN or
// infinite, as a front end may mark a dropout with) counts as zero.
//
// Also here: the whole-carrier frequency-offset search over the continual
// pilots, and the correction of the carrier a tuner delivers (its DC, and
// the fraction of a carrier and the whole carriers it is off by).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "dsp/rotator.hpp"
#include "multicarrier/fft.hpp"

namespace vatel::sync::dvb_t_gi_sync {

inline constexpr std::size_t kFftLen = 2048;
// The Hz figures are given at the "1mhz" narrow-band rate whatever the real
// rate: 1201173 S/s, one carrier = 1201173 / 2048 Hz.
inline constexpr float kReferenceFs = 1201173.0f;
inline constexpr float kCarrierSpacingHz = 586.51025f;
// The integer search looks this many carriers either way.
inline constexpr std::int32_t kMaxShift = 32;

struct GiSyncResult {
  std::size_t offset = 0;  // start of the first symbol's cyclic prefix
  float cfo_hz = 0.0f;     // fractional offset, at kReferenceFs
  float quality = 0.0f;    // normalised correlation in [0, 1]
};

// The search with its scratch buffers, for callers that acquire often.
class GiSearch {
 public:
  // Candidates 0 .. count-1; nothing when cp_len or count is 0 or the slice
  // is shorter than cp_len + count + 2047.
  std::optional<GiSyncResult> run(std::span<const cf32> samples, std::size_t cp_len,
                                  std::size_t count);

 private:
  // Per sample a: r[a] conj(r[a + 2048]) and |r[a]|^2 + |r[a + 2048]|^2.
  std::vector<float> prod_re_, prod_im_, power_;
  // Per candidate: correlation and half energy over up to four symbols.
  std::vector<float> c_re_, c_im_, half_energy_;
};

// The symbol grid of a whole stretch: for each candidate start j = 0 .. P-1
// (P = 2048 + cp_len) the cyclic-prefix correlation and energy summed over
// every symbol j + s P of the stretch whose prefix and its copy 2048 later
// lie in it, even partly; the best candidate by the acquisition's metric
// |C| - 0.95 E / 2 (ties: the last).  The result's offset is that candidate,
// a phase of the grid.  Work per sample is constant, however long the
// stretch.
class GiFold {
 public:
  // Nothing when cp_len is 0 or the stretch is shorter than cp_len + P +
  // 2047 (one whole symbol for every candidate).
  std::optional<GiSyncResult> run(std::span<const cf32> samples, std::size_t cp_len);

  // |C_j| of the last run that found something, for j below its P.
  float magnitude(std::size_t j) const;

 private:
  // Per sample position b = 0 .. P + cp_len - 2 of the fold: the products
  // r[a] conj(r[a + 2048]) and the powers summed over a = b + s P.
  std::vector<float> fold_re_, fold_im_, fold_power_;
  std::vector<float> c_re_, c_im_, half_energy_;
};

std::optional<GiSyncResult> dvb_t_gi_sync(std::span<const cf32> samples, std::size_t cp_len,
                                          std::size_t count);

// The whole-carrier shift t in -32 ..= 32 that puts the most power on the
// given pilot bins, from up to eight FFT windows of the symbols starting at
// `offset` (the acquired start).  Ties keep the lower shift.
class IntegerCfoSearch {
 public:
  static constexpr std::size_t kWindows = 8;

  explicit IntegerCfoSearch(std::span<const std::size_t> pilot_bins);

  std::int32_t find(std::span<const cf32> samples, std::size_t cp_len, std::size_t offset);

 private:
  std::vector<std::size_t> pilot_bins_;
  multicarrier::FftBlock fft_{kFftLen};
  multicarrier::AlignedSamples spectrum_;
  std::vector<float> power_;
};

// What a tuner does to the carrier of a run of symbols: a constant added by
// its front end, an offset of a fraction of a carrier spacing and one of
// whole carriers.
struct CarrierOffset {
  cf32 dc;                 // taken from every sample
  float fraction = 0.0f;   // carriers, within half a carrier either way
  std::int32_t shift = 0;  // whole carriers, found only when asked for
  float carriers() const noexcept { return static_cast<float>(shift) + fraction; }
};

// Measures the carrier offset of a few symbols and takes it from any
// stretch of the same samples.  The order of the measurements matters.  The
// DC goes first: the mean of the symbols, taken away only when it is
// stronger than any one carrier of the signal could make it (at DC, a
// carrier that holds a pilot all the time leaves its whole amplitude in the
// mean, one that holds a pilot every fourth symbol a quarter of it); left
// in, a DC correlates with itself in every cyclic prefix and, as the
// strongest line of the spectrum, decides the integer search below.  The
// fraction next, from the phase of the cyclic-prefix correlation over the
// symbols: each prefix repeats its symbol's end 2048 samples later, turned
// by 2 pi times the offset in carriers, which is unambiguous within half a
// carrier either way.  And the whole carriers last, when asked for: only
// with the fraction gone does each continual pilot fall on one bin.
class CarrierCorrection {
 public:
  explicit CarrierCorrection(std::span<const std::size_t> pilot_bins) : search_(pilot_bins) {}

  // The symbols a measurement needs: those the integer search reads.  Eight
  // symbols of prefixes put the fraction within a few thousandths of a
  // carrier at the sensitivity limit of QPSK 1/2 (guard 1/32).
  static constexpr std::size_t kSymbols = IntegerCfoSearch::kWindows;

  // Measures the offset of the `count` symbols of 2048 + cp_len samples from
  // samples[first] (whole in the samples); with `whole_carriers` the integer
  // search runs on up to kSymbols symbols from `first` too.
  const CarrierOffset& measure(std::span<const cf32> samples, std::size_t cp_len,
                               std::size_t first, std::size_t count, bool whole_carriers);

  // samples[from .. from + length) less the offset measured, times `gain`
  // (a power of two), the turn's phase counted from samples[0] (so that
  // stretches of the same samples turn on as one); the result lives here
  // until the next call.
  std::span<const cf32> corrected(std::span<const cf32> samples, std::size_t from,
                                  std::size_t length, float gain = 1.0f);

  // A mean whose power is at least this share of the symbols' is taken away:
  // twice the amplitude of a pilot that sits at DC all the time, which
  // holds 1/1036 of the power of a frame.
  static constexpr float kDcShare = 4.0f / 1036.0f;

 private:
  IntegerCfoSearch search_;
  dsp::Turn turn_;
  multicarrier::AlignedSamples out_;  // aligned as FFT plans read their input
  CarrierOffset offset_;
};

}  // namespace vatel::sync::dvb_t_gi_sync
