#pragma once
// The section demodulation of the COFDM frame receivers: a run of symbols
// of one constellation from samples to weighted soft values, with the
// equaliser and the common-phase tracker as the phase plan says.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "demodulate/ofdm.hpp"
#include "demodulate/ofdm_frame.hpp"
#include "multicarrier/config.hpp"
#include "multicarrier/equalizer.hpp"
#include "multicarrier/grid.hpp"

namespace vatel::demodulate::ofdm_frame::section {

// How a section's phase and timing are treated after equalisation.
struct PhasePlan {
  bool equalise = false;
  // Start of the tracking loop (carried from the header for the payload):
  // phase and its drift per symbol, timing drift in samples and its rate
  // per symbol.
  float theta = 0.0f;
  float omega = 0.0f;
  float tau = 0.0f;
  float rate = 0.0f;
  // The timing drift is 0 at the training symbol, whose channel the
  // equaliser took: the section's first symbol lies `origin` symbols after
  // it.  The payload's fit also counts the header's estimates, as the sums
  // sum x tau and sum x^2 over their distances x from the training symbol.
  float origin = 1.0f;
  float prior_xt = 0.0f;
  float prior_xx = 0.0f;
  // Samples the windows start before the training symbol's (equalised
  // sections only).
  std::size_t advance = 0;
  // A section too short to track: the header's lines extended over it,
  // from symbol index `offset` of the header's count.
  std::optional<PhaseLine> extend;
  std::optional<PhaseLine> extend_timing;
  float offset = 0.0f;
  // How many more samples may still follow those given: a tracked section
  // whose windows would move beyond them, by no more than that, stops there
  // (and reports how many more it wants) rather than take its windows early.
  std::size_t more_samples = 0;
};

// What the tracker of a section measured: its phase line and its timing
// drift line over the symbol index (none where a fit is degenerate).  The
// timing line passes through 0 at the training symbol.
struct SectionLines {
  std::optional<PhaseLine> phase;
  std::optional<PhaseLine> timing;
  // With PhasePlan::more_samples, the samples beyond those given that the
  // windows are predicted to reach, when they reach beyond (0 otherwise).
  std::size_t late_by = 0;
};

// The decision-directed tracker of an equalised section.  Symbol by
// symbol it measures the common phase of the cells against their decided
// points and, from the slope of that phase across the carriers, the timing
// drift: a receiver whose sample clock runs off the transmitter's sees
// symbol s arrive tau(s) samples early or late, which turns carrier k by
// 2 pi k tau / n_fft.  Two loops follow both, so that the decisions stay
// right over a long section; the FFT window of the next symbol is moved by
// whole samples as the timing drifts (`window`).  At the end a
// least-squares line through the timing estimates is removed from the cells,
// and so is the line through the phase estimates, unless those curve away
// from it (a carrier that drifts, phase noise): then each symbol is turned
// back by its own estimate (`finish`).
class SectionTracker {
 public:
  // The carrier tables in `w` are those of `prepare`.
  SectionTracker(ConstellationOrder c, std::size_t n_fft, const PhasePlan& start,
                 FrameScratch::Work& w);
  // The window shift of the next symbol: its predicted drift, rounded.
  std::int64_t window() const noexcept;
  // The drift predicted `ahead` symbols after the next one, in samples.
  float drift_ahead(std::size_t ahead) const noexcept;
  // One symbol's equalised data cells and pilot cells (pilots may be
  // empty), taken with its FFT window shifted by m samples.
  void step(std::span<const cf32> cells, std::span<const cf32> pilots, std::int64_t m);
  // Removes the fitted lines from the `count` symbols of cells stepped
  // through, each symbol as its window was shifted.
  SectionLines finish(std::span<cf32> cells);

 private:
  ConstellationOrder c_;
  std::size_t n_fft_;
  FrameScratch::Work& w_;
  demodulate::ofdm::OfdmSoftDemod demod_;
  float theta_, omega_, tau_, rate_;
  float origin_, prior_xt_, prior_xx_;
  std::size_t advance_;
  std::size_t count_ = 0;
};

// The whole-sample shift of the FFT window of a symbol that lies `drift`
// samples late (negative: early), against the training symbol's window,
// for windows kept `advance` samples further into the prefix.  A window
// that starts early takes the end of the cyclic prefix, which repeats the
// symbol's own end; one that starts late takes the start of the next
// symbol.  So the window moves early as soon as the symbol does, and late
// only once the symbol has moved nearly a whole sample late.
std::int64_t window_shift(float drift, std::size_t advance) noexcept;

// How many samples further into the prefix than the configured back-off
// the windows of an equalised section start: at least kEqualisedBackoff
// samples of the prefix, and no more than a quarter of it.  The preamble
// search finds a burst's start to within a sample or two either way; a
// window that starts late takes the first samples of the next symbol, while
// one that starts early only turns the cells by a known phase ramp, which
// the tracker turns back.  Late by half a sample costs a dense
// constellation little, but together with the drift of a sample clock it
// spoils the timing estimates themselves.
inline constexpr std::size_t kEqualisedBackoff = 2;
std::size_t window_advance(const OfdmConfig& cfg) noexcept;

// Turns the cells of one symbol by e^(-j phase) and back by a timing drift
// of `residual` samples (what the window shift left of it).
void correct_symbol(std::span<cf32> cells, float phase, float residual, std::size_t n_fft,
                    FrameScratch::Work& w);

// Whether a section's per-symbol phase estimates curve away from their
// fitted line (a carrier that drifts, an oscillator's phase noise) rather
// than scatter about it.  The noise of the estimates is white: the mean
// square of the steps between neighbouring residuals is twice their mean
// square (the von Neumann ratio 2, within 2 / sqrt(n) for n symbols).  A
// curve moves little from one symbol to the next however far it strays,
// and brings the ratio towards 0.  The section curves when the ratio lies
// kCurveDeviations of those spreads below 2, and its residuals exceed
// kMinPhaseResidual (a thousandth of a radian, squared) on average: below
// that no constellation notices the line's error.  A section too short for
// the test (16 symbols or fewer) keeps its line.
inline constexpr float kCurveDeviations = 4.0f;
inline constexpr float kMinPhaseResidual = 1e-6f;
bool phase_curves(std::span<const float> phases, const PhaseLine& line);

// The least-squares line through v[0 .. n); none when n < 2 or the fit is
// degenerate.
std::optional<PhaseLine> fit_line(std::span<const float> v);

// The pieces that demodulate a section of the configuration's plan, made
// once and kept while the plan stays the same.
void prepare(const OfdmConfig& cfg, FrameScratch::Work& w);

// A new frame: no carrier's noise has been measured yet.
void start_frame(FrameScratch::Work& w);

// The points of the hard decisions (1 for a value <= 0) of `n` cells' soft
// values, by the constellation's mapper.
void decided_points(ConstellationOrder c, const float* llr, std::size_t n, cf32* out);

// |H_k|^2 of each data cell, from the training weights W_k = 1 / H_k (0
// where the equaliser found no channel).
void channel_power(const multicarrier::OfdmEqualizer& eq, const multicarrier::GridExtract& grid,
                   FrameScratch::Work& w);

// Demodulates `count` symbols of constellation c from samples[first ..]
// into soft values; the samples before `first` are there for FFT windows
// that the timing drift moves early.  The cells as demapped are appended to
// `cells_out` when given.  False when the samples end early.  Returns the
// tracked lines in `lines`.
bool demodulate_section(const OfdmConfig& cfg, ConstellationOrder c, std::span<const cf32> samples,
                        std::size_t first, std::size_t count, const PhasePlan& phase,
                        std::vector<float>& soft, std::vector<cf32>* cells_out,
                        SectionLines* lines, FrameScratch::Work& w);

// Bounds soft values for the sum-product LDPC decoder, so that its checks
// can still overturn every one.
void bound_for_sum_product(std::span<float> soft);

// x * e^(-j a) with c = cos a, s = sin a.
inline cf32 rotate(cf32 x, float c, float s) {
  return {x.real() * c + x.imag() * s, x.imag() * c - x.real() * s};
}

}  // namespace vatel::demodulate::ofdm_frame::section
