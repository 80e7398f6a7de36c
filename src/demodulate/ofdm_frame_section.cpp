#include "demodulate/ofdm_frame_section.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/checked.hpp"
#include "demodulate/ofdm.hpp"
#include "dsp/constellation.hpp"
#include "fec/ldpc_codes.hpp"

namespace vatel::demodulate::ofdm_frame::section {
namespace {

using demodulate::ofdm::OfdmSoftDemod;

constexpr std::size_t kMinTrackedSymbols = 4;
// The largest noise figure relative to the channel's mean power that a
// section is credited with: -40 dB.
constexpr float kNoiseFloor = 1e-4f;
// The sum-product decoder's check messages never exceed
// kMaxSumProductMessage, so a soft value beyond what the checks of its bit
// can outweigh would be final, right or wrong; at a high SNR, where the
// noise figure leaves every value far beyond it, the decoder would correct
// nothing.  Values handed to it stay below what two checks (a parity bit's)
// overturn.  Measured on a clean channel with a few inverted bits per
// codeword, bounds from 7 up leave ten times as many codewords uncorrected
// as 6.5; in noise, bounds below 6 cost 16- and 64-QAM about 0.1 dB at their
// working SNR, 6.5 nothing measurable.
constexpr float kSoftBound = 6.5f;
static_assert(kSoftBound < 2.0f * fec::ldpc_codes::kMaxSumProductMessage);
// A carrier counts as hit when its mean noise stands this many standard
// deviations of such a mean (1 / sqrt(symbols) of its value, for complex
// Gaussian noise) above the typical carrier's: three leave a clean carrier
// of a 12-symbol frame a factor above 1 with a chance of 0.6 %, and that
// factor close to 1.
constexpr float kCarrierSpread = 3.0f;

// The median of the finite values; NaN when there is none.
float finite_median(std::span<const float> values, std::vector<float>& scratch) {
  scratch.assign(values.begin(), values.end());
  std::erase_if(scratch, [](float x) { return !std::isfinite(x); });
  if (scratch.empty()) return std::numeric_limits<float>::quiet_NaN();
  const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), mid, scratch.end());
  return *mid;
}

// Each carrier's weight, 1 / (the factor by which its noise over the frame
// so far stands above the typical carrier's): 1 up to the spread of the
// mean, and from there the excess beyond it, so that the factor grows
// without a step and a carrier under a strong interferer counts for close
// to nothing.
void carrier_weights(FrameScratch::Work& w, std::size_t D) {
  w.carrier_weight.assign(D, 1.0f);
  w.cell_weight.resize(D);
  const float typical = finite_median(w.carrier_noise, w.median_scratch);
  if (!(typical > 0.0f) || w.carrier_symbols == 0) return;
  const float clear = 1.0f + kCarrierSpread / std::sqrt(static_cast<float>(w.carrier_symbols));
  for (std::size_t i = 0; i < D; ++i) {
    const float level = w.carrier_noise[i] / typical;
    if (level > clear) w.carrier_weight[i] = 1.0f / (level - (clear - 1.0f));
  }
}

// The demapper's soft values are distances in units of squared amplitude,
// whatever the noise; the decoders want log-likelihood ratios: the sum-product
// LDPC decoder loses several dB and most of its iterations on values far too
// small (a dense constellation at a high SNR), and every decoder gains from
// knowing which cells to trust.  An equalised cell k carries the noise power
// of its bin divided by |H_k|^2, so its value is weighted by |H_k|^2 / N0: a
// cell on a faded carrier counts for little.  N0, the noise per bin before
// equalisation, is measured against the decided points, cell by cell, and
// split into a figure per symbol and a level per carrier:
//
// - An interferer inside the band (a carrier, a narrow-band station) hits the
//   same one or few carriers in every symbol.  Their cells would count as
//   much as the others and, wrong with full confidence, defeat a codeword;
//   so each carrier's level is measured over every symbol of the frame so
//   far (the header's, then the payload's too), and a carrier that stands
//   clearly above the typical one (the median carrier) is trusted that many
//   times less.  "Clearly": beyond what the spread of a mean of that many
//   noise samples explains, so that a clean carrier keeps a factor of 1.
// - An impulse spoils one symbol on every carrier: each symbol's figure is
//   the mean of its cells' noise, each on its own carrier's scale (so that a
//   hit carrier does not raise it), and the section's median keeps a symbol
//   whose few cells happen to lie close to their points from being trusted
//   beyond it.
//
// A cell's noise is then its symbol's figure times its carrier's factor.  A
// positive weight changes no hard decision.
void weigh_soft_values(ConstellationOrder c, std::span<const cf32> cells,
                       std::span<const float> gains, std::size_t D, std::span<float> soft,
                       FrameScratch::Work& w) {
  if (cells.empty() || D == 0) return;
  const std::size_t count = cells.size() / D;
  const std::size_t b = bits_per_point(c);
  w.points.resize(cells.size());
  decided_points(c, soft.data(), cells.size(), w.points.data());
  if (gains.empty()) {
    w.unit_gains.assign(D, 1.0f);
    gains = w.unit_gains;
  }
  float mean_gain = 0.0f;
  for (std::size_t i = 0; i < D; ++i) mean_gain = mean_gain + gains[i];
  mean_gain = mean_gain / static_cast<float>(D);

  // The noise of every cell before equalisation, and each carrier's sum
  // over the frame so far (a non-finite cell adds nothing).
  w.cell_noise.resize(cells.size());
  if (w.carrier_noise.size() != D) {
    w.carrier_noise.assign(D, 0.0f);
    w.carrier_symbols = 0;
  }
  for (std::size_t s = 0; s < count; ++s) {
    const cf32* x = cells.data() + s * D;
    const cf32* p = w.points.data() + s * D;
    float* e = w.cell_noise.data() + s * D;
    for (std::size_t i = 0; i < D; ++i) {
      const float dr = x[i].real() - p[i].real(), di = x[i].imag() - p[i].imag();
      e[i] = gains[i] * (dr * dr + di * di);
      if (std::isfinite(e[i])) w.carrier_noise[i] = w.carrier_noise[i] + e[i];
    }
  }
  w.carrier_symbols += count;
  carrier_weights(w, D);

  w.symbol_noise.resize(count);
  for (std::size_t s = 0; s < count; ++s) {
    const float* e = w.cell_noise.data() + s * D;
    float sum = 0.0f;
    for (std::size_t i = 0; i < D; ++i) sum = sum + e[i] * w.carrier_weight[i];
    w.symbol_noise[s] = sum / static_cast<float>(D);
  }
  const float typical = finite_median(w.symbol_noise, w.median_scratch);
  if (!(typical >= 0.0f) || !(mean_gain > 0.0f)) return;
  // Below -40 dB of noise the decoders have long converged anyway.
  const float section = std::max(typical, kNoiseFloor * mean_gain);
  // Per unit noise: QPSK's values are twice the distance difference.
  const float unit = c == ConstellationOrder::Qpsk ? 0.5f : 1.0f;
  for (std::size_t i = 0; i < D; ++i) w.cell_weight[i] = gains[i] * w.carrier_weight[i];
  for (std::size_t s = 0; s < count; ++s) {
    const float own = w.symbol_noise[s];
    const float k = unit / (std::isfinite(own) ? std::max(own, section) : section);
    float* v = soft.data() + s * D * b;
    for (std::size_t i = 0; i < D; ++i) {
      const float g = k * w.cell_weight[i];
      for (std::size_t j = 0; j < b; ++j) v[i * b + j] = v[i * b + j] * g;
    }
  }
}

}  // namespace

void prepare(const OfdmConfig& cfg, FrameScratch::Work& w) {
  const multicarrier::CarrierPlan& plan = cfg.plan;
  if (!w.fft || !(w.plan == plan)) {
    w.plan = plan;
    w.fft.emplace(plan.n_fft, plan.cp_len);
    w.grid.emplace(multicarrier::GridExtract::from_grid(multicarrier::CarrierGrid::from_plan(plan)));
    w.equalizer.reset();
    w.spectrum.assign(plan.n_fft, cf32{});
    // The tracker's carrier tables: signed indices, and each carrier's
    // place in the span from the lowest one.
    std::int64_t lowest = 0, highest = 0;
    bool any = false;
    const auto span_of = [&](std::int64_t k) {
      lowest = any ? std::min(lowest, k) : k;
      highest = any ? std::max(highest, k) : k;
      any = true;
    };
    for (std::int32_t k : plan.data_carriers) span_of(k);
    for (const multicarrier::PilotCarrier& p : plan.pilot_carriers) span_of(p.index);
    w.data_index.clear();
    w.data_turn.clear();
    w.pilot_index.clear();
    w.pilot_turn.clear();
    w.pilot_values.clear();
    w.pilot_bins.clear();
    for (std::int32_t k : plan.data_carriers) {
      w.data_index.push_back(static_cast<float>(k));
      w.data_turn.push_back(static_cast<std::size_t>(k - lowest));
    }
    for (const multicarrier::PilotCarrier& p : plan.pilot_carriers) {
      w.pilot_index.push_back(static_cast<float>(p.index));
      w.pilot_turn.push_back(static_cast<std::size_t>(p.index - lowest));
      w.pilot_values.push_back(p.value);
      w.pilot_bins.push_back(plan.carrier_bin(p.index));
    }
    w.pilot_cells.resize(w.pilot_bins.size());
    w.lowest_carrier = static_cast<float>(lowest);
    w.turns.resize(any ? static_cast<std::size_t>(highest - lowest) + 1 : 0);
  }
  const std::size_t backoff = std::min(cfg.rx_window_backoff, plan.cp_len);
  if (w.fft->backoff() != backoff || w.backoff_ramp.size() != (backoff ? plan.n_fft : 0)) {
    w.fft->set_backoff(backoff);
    // A window that starts b samples early sees bin k turned by
    // e^(-j 2 pi k b / n); the ramp turns it back.
    w.backoff_ramp.clear();
    if (backoff != 0) {
      w.backoff_ramp.resize(plan.n_fft);
      const double n = static_cast<double>(plan.n_fft);
      for (std::size_t k = 0; k < plan.n_fft; ++k) {
        const double a = 2.0 * 3.14159265358979323846 * static_cast<double>((k * backoff) % plan.n_fft) / n;
        w.backoff_ramp[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
      }
    }
  }
}

void start_frame(FrameScratch::Work& w) {
  w.carrier_noise.clear();
  w.carrier_symbols = 0;
}

void decided_points(ConstellationOrder c, const float* llr, std::size_t n, cf32* out) {
  switch (c) {
    case ConstellationOrder::Bpsk:
      for (std::size_t i = 0; i < n; ++i) out[i] = dsp::bpsk_map(llr[i] <= 0.0f);
      return;
    case ConstellationOrder::Qpsk:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = dsp::qpsk_map(llr[2 * i] <= 0.0f, llr[2 * i + 1] <= 0.0f);
      return;
    default: {
      const dsp::QamTable* qam = dsp::qam_table(multicarrier::qam_order(c));
      const std::size_t b = bits_per_point(c);
      std::uint8_t bits[8];
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < b; ++k) bits[k] = llr[i * b + k] <= 0.0f;
        out[i] = dsp::qam_map(*qam, bits);
      }
    }
  }
}

void channel_power(const multicarrier::OfdmEqualizer& eq, const multicarrier::GridExtract& grid,
                   FrameScratch::Work& w) {
  const std::size_t D = grid.data_bins().size();
  w.gains.resize(D);
  for (std::size_t i = 0; i < D; ++i) {
    const float m = std::norm(eq.weights[grid.data_bins()[i]]);
    w.gains[i] = m > 0.0f ? 1.0f / m : 0.0f;
  }
}

bool demodulate_section(const OfdmConfig& cfg, ConstellationOrder c, std::span<const cf32> samples,
                        std::size_t first, std::size_t count, const PhasePlan& phase,
                        std::vector<float>& soft, std::vector<cf32>* cells_out,
                        SectionLines* lines, FrameScratch::Work& w) {
  const std::size_t S = cfg.samples_per_ofdm_symbol();
  const std::size_t D = cfg.plan.data_carriers.size();
  const std::size_t b = bits_per_point(c);
  const std::size_t n_fft = cfg.plan.n_fft;
  if (first > samples.size() || (samples.size() - first) / std::max<std::size_t>(S, 1) < count) return false;
  const std::size_t per_symbol = core::checked_mul(D, b, "soft values per symbol");
  // Every value is written below.
  soft.resize(core::checked_mul(count, per_symbol, "section soft values"));
  OfdmSoftDemod demod = OfdmSoftDemod::for_cells(c, D);
  if (lines) *lines = SectionLines{};

  // The window of symbol s starts at first + s S + shift: the shift follows
  // the timing drift by whole samples, within the samples there are.
  const auto window_at = [&](std::size_t s, std::int64_t shift) {
    const std::int64_t at = static_cast<std::int64_t>(first + s * S);
    const std::int64_t lo = -at;
    const std::int64_t hi = static_cast<std::int64_t>(samples.size()) - at - static_cast<std::int64_t>(S);
    shift = std::clamp(shift, lo, hi);
    return std::pair{samples.subspan(static_cast<std::size_t>(at + shift), S), shift};
  };
  // One symbol's equalised spectrum and its data cells.
  const auto take = [&](std::span<const cf32> window, std::size_t s) {
    w.fft->process(window);
    std::span<const cf32> spectrum = w.fft->spectrum();
    if (phase.equalise) {
      if (w.equalizer->process(spectrum, w.spectrum) != n_fft) return false;
      spectrum = w.spectrum;
    } else if (!w.backoff_ramp.empty()) {
      for (std::size_t k = 0; k < n_fft; ++k) w.spectrum[k] = spectrum[k] * w.backoff_ramp[k];
      spectrum = w.spectrum;
    }
    w.grid->extract(spectrum, std::span<cf32>(w.section).subspan(s * D, D));
    for (std::size_t i = 0; i < w.pilot_bins.size(); ++i) w.pilot_cells[i] = spectrum[w.pilot_bins[i]];
    return true;
  };

  w.section.resize(core::checked_mul(count, D, "section cells"));
  // Only equalised cells have a common phase and a timing to follow.
  if (phase.equalise && count >= kMinTrackedSymbols) {
    SectionTracker tracker(c, n_fft, phase, w);
    for (std::size_t s = 0; s < count; ++s) {
      const std::int64_t want = tracker.window();
      if (phase.more_samples != 0) {
        // The samples the window wants beyond those given, and what the
        // drift predicted for the last symbol adds to them; a window that
        // wants more than can still come is taken early instead.
        const std::int64_t at = static_cast<std::int64_t>(first + s * S);
        const std::int64_t beyond = at + want + static_cast<std::int64_t>(S) -
                                    static_cast<std::int64_t>(samples.size());
        if (beyond > 0 && static_cast<std::uint64_t>(beyond) <= phase.more_samples) {
          const float further = tracker.drift_ahead(count - 1 - s) - tracker.drift_ahead(0);
          const float wanted = static_cast<float>(beyond) + std::ceil(std::max(further, 0.0f)) + 1.0f;
          if (lines)
            lines->late_by = wanted < static_cast<float>(phase.more_samples)
                                 ? static_cast<std::size_t>(wanted)
                                 : phase.more_samples;
          return false;
        }
      }
      const auto [window, shift] = window_at(s, want);
      if (!take(window, s)) return false;
      tracker.step(std::span<const cf32>(w.section).subspan(s * D, D), w.pilot_cells, shift);
    }
    const SectionLines fitted = tracker.finish(w.section);
    if (lines) *lines = fitted;
  } else {
    const auto line_at = [&](const std::optional<PhaseLine>& l, std::size_t s) {
      return l->slope * (phase.offset + static_cast<float>(s)) + l->intercept;
    };
    const bool extend = phase.equalise && phase.extend;
    const bool timing = extend && phase.extend_timing;
    for (std::size_t s = 0; s < count; ++s) {
      const float drift = timing ? line_at(phase.extend_timing, s) : 0.0f;
      const std::int64_t want = phase.equalise ? window_shift(drift, phase.advance) : 0;
      const auto [window, shift] = window_at(s, want);
      if (!take(window, s)) return false;
      // What the window's move leaves of the drift is turned back, with the
      // header's phase line when there is one.
      if (phase.equalise && (extend || shift != 0))
        correct_symbol(std::span<cf32>(w.section).subspan(s * D, D),
                       extend ? line_at(phase.extend, s) : 0.0f, drift - static_cast<float>(shift),
                       n_fft, w);
    }
  }
  for (std::size_t s = 0; s < count; ++s) {
    const std::span<const cf32> cells = std::span<const cf32>(w.section).subspan(s * D, D);
    if (cells_out) cells_out->insert(cells_out->end(), cells.begin(), cells.end());
    if (demod.process(cells, std::span<float>(soft).subspan(s * per_symbol, per_symbol)) !=
        per_symbol)
      return false;
  }
  weigh_soft_values(c, w.section, phase.equalise ? std::span<const float>(w.gains) : std::span<const float>(),
                    D, soft, w);
  return true;
}

void bound_for_sum_product(std::span<float> soft) {
  // min(max(v, -b), b): a NaN stays NaN, and the loop vectorises.
  for (float& v : soft) v = std::min(std::max(v, -kSoftBound), kSoftBound);
}

}  // namespace vatel::demodulate::ofdm_frame::section
