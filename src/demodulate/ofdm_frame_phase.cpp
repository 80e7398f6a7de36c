// The tracker of the COFDM frame receivers: a decision-directed loop through
// an equalised section that follows its common phase and its timing drift,
// and the straight lines fitted to what it measured.
#include <algorithm>
#include <cmath>

#include "demodulate/ofdm.hpp"
#include "demodulate/ofdm_frame.hpp"
#include "demodulate/ofdm_frame_section.hpp"
#include "dsp/fast_atan2.hpp"
#include "dsp/rotator.hpp"

namespace vatel::demodulate::ofdm_frame::section {
namespace {

// The timing loop's gains.  A symbol's timing estimate is far noisier than
// its phase estimate (the slope across the carriers rests on the outer
// carriers), and the drift of a sample clock is steady, so the loop is
// slower than the phase loop; the line fitted at the end does the fine
// work, the loop only keeps the decisions right.
constexpr float kTimingGain = 0.25f;
constexpr float kRateGain = 0.02f;

// Whole-sample window shifts are kept within what an int64 and a float
// hold exactly.
constexpr float kMaxShift = 1.0e9f;

inline cf32 times(cf32 x, cf32 t) {
  return {x.real() * t.real() - x.imag() * t.imag(), x.real() * t.imag() + x.imag() * t.real()};
}

// e^(j (a k - phase)) for every carrier k of the plan's span, k from its
// lowest.  One product per cell then turns it by both the common phase and
// the timing drift.  The table is e^(j (a (lowest + 8 b) - phase)) times
// e^(j a i) for j = 8 b + i: two short recurrences, and independent
// products that vectorise.
void fill_turns(float a, float phase, FrameScratch::Work& w) {
  constexpr std::size_t kFine = 8;
  float sn, cs;
  cf32 fine[kFine];
  fine[0] = {1.0f, 0.0f};
  ::sincosf(a, &sn, &cs);
  fine[1] = {cs, sn};
  for (std::size_t i = 2; i < kFine; ++i) fine[i] = times(fine[i - 1], fine[1]);
  const cf32 stride = times(fine[kFine - 1], fine[1]);
  ::sincosf(a * w.lowest_carrier - phase, &sn, &cs);
  cf32 coarse{cs, sn};
  const std::size_t n = w.turns.size();
  cf32* t = w.turns.data();
  for (std::size_t j0 = 0; j0 < n; j0 += kFine) {
    const std::size_t m = std::min(kFine, n - j0);
    for (std::size_t i = 0; i < m; ++i) t[j0 + i] = times(coarse, fine[i]);
    coarse = times(coarse, stride);
  }
}

// The phase a drift of `samples` turns carrier 1 by: 2 pi tau / n_fft.
float turn_per_carrier(float samples, std::size_t n_fft) {
  return dsp::kTwoPi * samples / static_cast<float>(n_fft);
}

// How one symbol's cells are turned by e^(-j phase) and back by a timing
// drift of `residual` samples: by the common phase alone when the residual
// is exactly 0, as the phase tracker always did, else by the table of
// fill_turns.
struct SymbolTurn {
  bool table = false;
  float cs = 1.0f, sn = 0.0f;
};

SymbolTurn symbol_turn(float phase, float residual, std::size_t n_fft, FrameScratch::Work& w) {
  SymbolTurn t;
  t.table = residual != 0.0f;
  if (t.table)
    fill_turns(turn_per_carrier(residual, n_fft), phase, w);
  else
    ::sincosf(phase, &t.sn, &t.cs);
  return t;
}

// One cell turned, its carrier at place `at` of the table.
inline cf32 turned(const SymbolTurn& t, cf32 x, std::size_t at, const FrameScratch::Work& w) {
  return t.table ? times(x, w.turns[at]) : rotate(x, t.cs, t.sn);
}

// out[i] = in[i] turned, cell i's carrier at place at[i] of the table.
void turn_cells(const SymbolTurn& t, const cf32* in, cf32* out, const std::size_t* at, std::size_t n,
                const FrameScratch::Work& w) {
  if (t.table) {
    const cf32* table = w.turns.data();
    for (std::size_t i = 0; i < n; ++i) out[i] = times(in[i], table[at[i]]);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = rotate(in[i], t.cs, t.sn);
  }
}

}  // namespace

bool phase_curves(std::span<const float> phases, const PhaseLine& line) {
  const std::size_t n = phases.size();
  if (n < 2) return false;
  float squares = 0.0f, steps = 0.0f, before = 0.0f;
  for (std::size_t s = 0; s < n; ++s) {
    const float r = phases[s] - (line.slope * static_cast<float>(s) + line.intercept);
    squares = squares + r * r;
    if (s != 0) steps = steps + (r - before) * (r - before);
    before = r;
  }
  const float m = static_cast<float>(n);
  // NaN compares false: a section whose estimates are not all finite keeps
  // its line.
  return squares > m * kMinPhaseResidual &&
         steps < squares * (2.0f - kCurveDeviations * 2.0f / std::sqrt(m));
}

std::optional<PhaseLine> fit_line(std::span<const float> v) {
  const std::size_t count = v.size();
  if (count < 2) return std::nullopt;
  const float n = static_cast<float>(count);
  const float s1 = n * (n - 1.0f) / 2.0f;
  const float s2 = (2.0f * n - 1.0f) * (n - 1.0f) * n / 6.0f;
  float sum = 0.0f, weighted = 0.0f;
  for (std::size_t s = 0; s < count; ++s) {
    sum = sum + v[s];
    weighted = weighted + static_cast<float>(s) * v[s];
  }
  const float q = n * s2 - s1 * s1;
  if (!(std::fabs(q) > 1.1920929e-7f)) return std::nullopt;
  PhaseLine line;
  line.slope = (n * weighted - s1 * sum) / q;
  line.intercept = (sum - s1 * line.slope) / n;
  return line;
}

void correct_symbol(std::span<cf32> cells, float phase, float residual, std::size_t n_fft,
                    FrameScratch::Work& w) {
  turn_cells(symbol_turn(phase, residual, n_fft, w), cells.data(), cells.data(), w.data_turn.data(),
             cells.size(), w);
}

SectionTracker::SectionTracker(ConstellationOrder c, std::size_t n_fft, const PhasePlan& start,
                               FrameScratch::Work& w)
    : c_(c),
      n_fft_(n_fft),
      w_(w),
      demod_(demodulate::ofdm::OfdmSoftDemod::for_cells(c, w.data_index.size())),
      theta_(start.theta),
      omega_(start.omega),
      tau_(start.tau),
      rate_(start.rate),
      origin_(start.origin),
      prior_xt_(start.prior_xt),
      prior_xx_(start.prior_xx),
      advance_(start.advance) {
  const std::size_t D = w.data_index.size();
  w.rotated.resize(D);
  w.points.resize(D);
  w.symbol_llrs.resize(D * bits_per_point(c));
  w.phases.clear();
  w.pilot_phases.clear();
  w.drifts.clear();
  w.shifts.clear();
}

std::int64_t window_shift(float drift, std::size_t advance) noexcept {
  // At most a tenth of a sample late.
  const float r = std::floor(drift + 0.1f);
  const std::int64_t back = static_cast<std::int64_t>(advance);
  if (!(std::fabs(r) < kMaxShift)) return -back;
  return static_cast<std::int64_t>(r) - back;
}

std::size_t window_advance(const OfdmConfig& cfg) noexcept {
  const std::size_t cp = cfg.plan.cp_len;
  const std::size_t configured = std::min(cfg.rx_window_backoff, cp);
  const std::size_t wanted = std::min(kEqualisedBackoff, cp / 4);
  return wanted > configured ? wanted - configured : 0;
}

std::int64_t SectionTracker::window() const noexcept { return window_shift(tau_, advance_); }

float SectionTracker::drift_ahead(std::size_t ahead) const noexcept {
  return tau_ + rate_ * static_cast<float>(ahead);
}

void SectionTracker::step(std::span<const cf32> cells, std::span<const cf32> pilots, std::int64_t m) {
  FrameScratch::Work& w = w_;
  const std::size_t D = cells.size();
  // Turned by the predicted phase and what the window shift leaves of the
  // predicted drift.
  const SymbolTurn turn = symbol_turn(theta_, tau_ - static_cast<float>(m), n_fft_, w);
  turn_cells(turn, cells.data(), w.rotated.data(), w.data_turn.data(), D, w);
  demod_.process(w.rotated, w.symbol_llrs);
  decided_points(c_, w.symbol_llrs.data(), D, w.points.data());
  // The common phase e: the angle of A = sum y conj(r).  The slope across
  // the carriers: sum k Im(y conj(r) e^(-je)) / sum k^2 |r|^2 (for a small
  // slope b, y conj(r) e^(-je) = |r|^2 e^(j b k)), where e^(-je) is
  // conj(A) / |A|; the pilots are counted with their known values.
  float are = 0.0f, aim = 0.0f, kre = 0.0f, kim = 0.0f, den = 0.0f;
  const float* k = w.data_index.data();
  for (std::size_t i = 0; i < D; ++i) {
    const cf32 r = w.points[i];
    const cf32 y = w.rotated[i];
    const float pr = y.real() * r.real() + y.imag() * r.imag();
    const float pi = y.imag() * r.real() - y.real() * r.imag();
    are = are + pr;
    aim = aim + pi;
    kre = kre + k[i] * pr;
    kim = kim + k[i] * pi;
    den = den + k[i] * k[i] * (r.real() * r.real() + r.imag() * r.imag());
  }
  // The pilots' own common phase, against their known values: noisier than
  // the data cells', but free of the pull that decided points exert
  // towards the predicted phase.
  float pre = 0.0f, pim = 0.0f;
  for (std::size_t i = 0; i < pilots.size() && i < w.pilot_values.size(); ++i) {
    const cf32 y = turned(turn, pilots[i], w.pilot_turn[i], w);
    const cf32 r = w.pilot_values[i];
    const float kp = w.pilot_index[i];
    const float pr = y.real() * r.real() + y.imag() * r.imag();
    const float pi = y.imag() * r.real() - y.real() * r.imag();
    pre = pre + pr;
    pim = pim + pi;
    kre = kre + kp * pr;
    kim = kim + kp * pi;
    den = den + kp * kp * (r.real() * r.real() + r.imag() * r.imag());
  }
  const float e = (are == 0.0f && aim == 0.0f) ? 0.0f : ::atan2f(aim, are);
  const float magnitude = std::hypot(are, aim);
  const float slope = den > 0.0f && magnitude > 0.0f ? (kim * are - kre * aim) / (magnitude * den) : 0.0f;
  // A residual drift d turns carrier k by -2 pi k d / n_fft.
  float d = -slope * static_cast<float>(n_fft_) / dsp::kTwoPi;
  if (!std::isfinite(d)) d = 0.0f;
  w.phases.push_back(theta_ + e);
  // Within 1.5e-3 rad: enough to tell a curve from scatter.
  if (pre != 0.0f || pim != 0.0f) w.pilot_phases.push_back(theta_ + dsp::fast_atan2(pim, pre));
  w.drifts.push_back(tau_ + d);
  w.shifts.push_back(m);
  theta_ = theta_ + 0.5f * e + omega_;
  omega_ = omega_ + 0.05f * e;
  tau_ = tau_ + kTimingGain * d + rate_;
  rate_ = rate_ + kRateGain * d;
  if (!std::isfinite(tau_) || !std::isfinite(rate_)) tau_ = rate_ = 0.0f;
  ++count_;
}

SectionLines SectionTracker::finish(std::span<cf32> cells) {
  FrameScratch::Work& w = w_;
  SectionLines lines;
  lines.phase = fit_line(w.phases);
  // Whether the phase curves is judged on the pilots' estimates, whose
  // noise is white; the data cells' estimates, decided against the loop's
  // prediction, carry a little of the loop's own slow wander at a low SNR.
  // Once it curves, each symbol is turned back by the data cells' estimate,
  // the finer one.  (A plan without pilots keeps the line.)
  bool follow = false;
  if (lines.phase && w.pilot_phases.size() == count_) {
    const std::optional<PhaseLine> pilots = fit_line(w.pilot_phases);
    follow = pilots && phase_curves(w.pilot_phases, *pilots);
  }
  // The drift of a sample clock grows in proportion to the time since the
  // training symbol: one slope, fitted through 0 there, which the header's
  // estimates (for the payload) make firmer.
  float xt = prior_xt_, xx = prior_xx_;
  for (std::size_t s = 0; s < count_; ++s) {
    const float x = origin_ + static_cast<float>(s);
    xt = xt + x * w.drifts[s];
    xx = xx + x * x;
  }
  float slope = xx > 0.0f ? xt / xx : 0.0f;
  if (!std::isfinite(slope)) slope = 0.0f;
  // A drift lost in the noise of its estimates is better left alone than
  // turned by that noise: the slope is shrunk by 1 - 9 v / slope^2 (v its
  // variance, from how far the section's own estimates scatter about the
  // line), to nothing within three standard deviations of 0.  A sample
  // clock tens of ppm off, measured over a long section, keeps its slope; a
  // short frame, over which no clock drifts measurably, is left as it is.
  if (count_ >= 2 && xx > 0.0f) {
    float scatter = 0.0f;
    for (std::size_t s = 0; s < count_; ++s) {
      const float e = w.drifts[s] - slope * (origin_ + static_cast<float>(s));
      scatter = scatter + e * e;
    }
    const float variance = scatter / static_cast<float>(count_ - 1) / xx;
    const float power = slope * slope;
    slope = power > 9.0f * variance ? slope * (1.0f - 9.0f * variance / power) : 0.0f;
  }
  lines.timing = PhaseLine{slope, slope * origin_};
  const std::size_t D = w.data_index.size();
  for (std::size_t s = 0; s < count_; ++s) {
    const float at = static_cast<float>(s);
    // A degenerate phase fit leaves the phase alone; the windows' shifts are
    // turned back whatever it gave.
    const float phase = follow ? w.phases[s]
                        : lines.phase ? lines.phase->slope * at + lines.phase->intercept
                                      : 0.0f;
    const float drift = lines.timing->slope * at + lines.timing->intercept;
    correct_symbol(cells.subspan(s * D, D), phase, drift - static_cast<float>(w.shifts[s]), n_fft_, w);
  }
  return lines;
}

}  // namespace vatel::demodulate::ofdm_frame::section
