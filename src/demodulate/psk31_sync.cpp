#include "demodulate/psk31_sync.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/checked.hpp"
#include "demodulate/psk31.hpp"
#include "dsp/fir.hpp"
#include "dsp/level.hpp"
#include "dsp/rotator.hpp"
#include "sync/waterfall.hpp"
#include "waveform/psk31.hpp"

namespace vatel::demodulate::psk31_sync {
namespace {

using sync::Waterfall;
namespace waterfall = sync::waterfall;

constexpr float kBinHz = waveform::psk31::kSymbolRate;
constexpr float kPi = 3.1415927f;

// ceil(max(max_hz - base_hz, 0) / 31.25) + 1 with the ceiling saturated:
// a quotient beyond the 64-bit range (an infinite span) leaves no bins.
std::size_t bin_count(float base_hz, float max_hz) {
  float span = max_hz - base_hz;
  if (!(span > 0.0f)) span = 0.0f;  // also NaN
  const std::uint64_t q = core::saturating_u64(std::ceil(span / kBinHz));
  return q == std::numeric_limits<std::uint64_t>::max() ? 0 : q + 1;
}

// The best of `lanes` equally spaced angles from `first` by `spacing` (at most
// `last`): the angle whose phasor, stepped backwards, gathers the most power
// from z, with that log power.  The kernel's extra lanes are padding and are
// never chosen.
struct Line {
  float angle = 0.0f;
  float log_power = 0.0f;
};

Line best_angle(const std::vector<cf32>& z, float first, float spacing, std::size_t lanes, float last,
                std::vector<float>& step_re, std::vector<float>& step_im, std::vector<float>& power) {
  const std::size_t padded = (lanes + waterfall::kKernelLanes - 1) / waterfall::kKernelLanes * waterfall::kKernelLanes;
  step_re.resize(padded);
  step_im.resize(padded);
  power.resize(padded);
  for (std::size_t g = 0; g < padded; ++g) {
    const float a = std::min(first + static_cast<float>(g) * spacing, last);
    ::sincosf(-a, &step_im[g], &step_re[g]);
  }
  waterfall::log_power_kernel(z.data(), z.size(), step_re.data(), step_im.data(), padded, power.data());
  std::size_t best = 0;
  for (std::size_t g = 1; g < lanes; ++g)
    if (power[g] > power[best]) best = g;
  return {std::min(first + static_cast<float>(best) * spacing, last), power[best]};
}

// The strongest line of z within +-limit radians per sum: a grid at half the
// resolution of the sums finds the main lobe; each further pass spreads the
// kernel's 16 lanes over one spacing either side of the best angle so far,
// 7.5 times finer.
Line strongest_line(const std::vector<cf32>& z, float limit, std::vector<float>& step_re,
                    std::vector<float>& step_im, std::vector<float>& power) {
  const float rayleigh = 6.2831855f / static_cast<float>(z.size());
  const std::size_t lanes = static_cast<std::size_t>(std::ceil(2.0f * limit / (0.5f * rayleigh))) + 1;
  float spacing = 2.0f * limit / static_cast<float>(lanes - 1);
  Line line = best_angle(z, -limit, spacing, lanes, limit, step_re, step_im, power);
  for (int pass = 0; pass < 3; ++pass) {
    const float first = std::max(line.angle - spacing, -limit);
    const float last = std::min(line.angle + spacing, limit);
    spacing = (last - first) / static_cast<float>(waterfall::kKernelLanes - 1);
    line = best_angle(z, first, spacing, waterfall::kKernelLanes, last, step_re, step_im, power);
  }
  return line;
}

}  // namespace

float refine_carrier(std::span<const cf32> iq, float fs, float centre_hz) {
  const std::size_t sps = waveform::psk31::samples_per_symbol(fs);
  // Sums over half a symbol, one every eighth of a symbol.  Half a symbol is
  // short enough that both lines of an idle station (steady reversals,
  // 15.625 Hz either side of its carrier) pass nearly alike when it sits in
  // the sums' own bin (whole-symbol sums weaken the far line until the near
  // one's square looks like the carrier), and the line measured, at most
  // 31.25 Hz from the sums' centre, turns by at most a quarter of a turn per
  // sum squared and half a turn to the fourth: no ambiguity.
  const std::size_t hop = sps / 8;
  if (hop == 0) return centre_hz;
  constexpr std::size_t kHopsPerSum = 4;
  const std::size_t blocks = std::min(iq.size() / hop, 8 * kRefineSymbols);
  if (blocks < 2 * 8) return centre_hz;  // less than two symbols
  const std::size_t n = blocks - (kHopsPerSum - 1);

  // Each eighth is summed after a low-pass around the bin: the squares and
  // fourth powers would otherwise carry the products of a strong station a
  // few bins away into the lines measured, and move them tens of hertz.  The
  // filter passes the three bins measured with a station's sidebands (78 Hz
  // either side of centre_hz) and stops from about 140 Hz; spanning a symbol
  // either side of its centre, it takes the time before iq as silence.
  // Filter and sum are one set of taps: the low-pass run over the eighth.
  const std::size_t half = sps;
  const std::vector<float> lowpass = dsp::lowpass_taps(2 * half + 1, kRefineCutoffHz / fs, kRefineStopbandDb);
  std::vector<float> taps(2 * half + hop);
  double running = 0.0;
  for (std::size_t k = 0; k < taps.size(); ++k) {
    if (k < lowpass.size()) running += lowpass[k];
    if (k >= hop) running -= lowpass[k - hop];
    taps[k] = static_cast<float>(running);
  }
  // mixed[m] is sample m - half turned down by centre_hz, 0 outside iq.
  const std::size_t reach = std::min(iq.size(), blocks * hop + half);
  std::vector<cf32> mixed(blocks * hop + 2 * half, cf32{});
  dsp::Rotator mixer(-centre_hz, fs);
  dsp::mix_kernel(mixer, iq.data(), mixed.data() + half, reach, 1.0f);
  std::vector<cf32> block(blocks);
  for (std::size_t b = 0; b < blocks; ++b)
    block[b] = dsp::fir_dot_lanes(taps.data(), mixed.data() + b * hop, taps.size());

  // A station is measured from its own bin and from either bin beside it:
  // idle reversals whose power falls into a neighbouring bin make the run
  // there, and seen from that bin's centre the half-symbol sums pass the
  // near line far better than the far one, so that the near line's square
  // outweighs the carrier's.  Sums centred on each of the three bins in
  // turn, the station's own gives the strongest line: it passes both of the
  // reversals' lines alike, and their product is the carrier's line, twice
  // as strong as either square.
  constexpr float kCentres[3] = {0.0f, -kBinHz, kBinHz};
  std::array<std::vector<cf32>, 3> z;
  std::vector<cf32> turned(blocks);
  float energy = 0.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    const float per_block = (6.2831855f * kCentres[c] * static_cast<float>(hop)) / fs;
    for (std::size_t b = 0; b < blocks; ++b) {
      float sn, cs;
      ::sincosf(-per_block * static_cast<float>(b), &sn, &cs);
      turned[b] = block[b] * cf32{cs, sn};
    }
    z[c].resize(n);
    for (std::size_t m = 0; m < n; ++m) {
      float re = 0.0f, im = 0.0f;
      for (std::size_t j = 0; j < kHopsPerSum; ++j) {
        re += turned[m + j].real();
        im += turned[m + j].imag();
      }
      z[c][m] = {re, im};
      if (c == 0) energy += re * re + im * im;
    }
  }
  // Squared and scaled to a mean magnitude of 1 in the station's own bin,
  // the same scale for all three, so that the correlations stay far from
  // overflow whatever the input level and their powers compare.
  const float scale = static_cast<float>(n) / energy;
  if (!std::isfinite(energy) || !(energy > 0.0f) || !std::isfinite(scale)) return centre_hz;
  std::array<std::vector<cf32>, 3> fourth;
  for (std::size_t c = 0; c < 3; ++c) {
    fourth[c].resize(n);
    for (std::size_t m = 0; m < n; ++m) {
      const float re = z[c][m].real(), im = z[c][m].imag();
      const cf32 sq = {(re * re - im * im) * scale, (2.0f * re * im) * scale};
      z[c][m] = sq;
      fourth[c][m] = sq * sq;
    }
  }

  // The strongest line of each power over the three centres, each power
  // within half a bin of a centre: angle per sum 2 pi (p offset) hop / fs.
  const float per_hz = (6.2831855f * static_cast<float>(hop)) / fs;
  std::vector<float> step_re, step_im, power;
  struct Pick {
    Line line;
    std::size_t centre = 0;
    float share = 0.0f;  // log of the line's power over n times the sequence's energy
  };
  const auto measure = [&](const std::array<std::vector<cf32>, 3>& seq, float order) {
    Pick pick;
    for (std::size_t c = 0; c < 3; ++c) {
      const Line l = strongest_line(seq[c], 0.5f * order * kBinHz * per_hz, step_re, step_im, power);
      if (c == 0 || l.log_power > pick.line.log_power) {
        pick.line = l;
        pick.centre = c;
      }
    }
    const float e = static_cast<float>(n) * dsp::mean_power(seq[pick.centre]);
    pick.share = pick.line.log_power - std::log(static_cast<float>(n) * e);
    return pick;
  };
  // Squaring removes reversals (BPSK31's, a QPSK31 preamble's), the fourth
  // power QPSK31's quarter turns as well; the square's line loses less to
  // noise, so it stands unless the fourth power's line holds the larger
  // share of its sequence, as only QPSK31 text (whose square has no line)
  // makes it.
  const Pick second = measure(z, 2.0f);
  const Pick fourth_pick = measure(fourth, 4.0f);
  const bool quarter_turns = fourth_pick.share > second.share;
  const Pick& pick = quarter_turns ? fourth_pick : second;
  const float order = quarter_turns ? 4.0f : 2.0f;
  const float offset = std::clamp(pick.line.angle / (order * per_hz), -0.5f * kBinHz, 0.5f * kBinHz);
  return centre_hz + kCentres[pick.centre] + offset;
}

float median_f32(std::vector<float> v) {
  if (v.empty()) return 0.0f;
  // NaN sorts as if equal to everything; a total order keeps the sort
  // defined: NaNs go last, which the median of finite data never meets.
  std::sort(v.begin(), v.end(), [](float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) * 0.5f;
}

void record_candidate(std::vector<Psk31SyncResult>& out, std::size_t time_sym, std::size_t freq_bin,
                      std::span<const cf32> iq, std::size_t n_bits, float base_hz, float score, float fs) {
  const std::size_t sps = waveform::psk31::checked_sps(fs, "Bpsk31Demod");
  if (sps == 0 || iq.empty() || time_sym > (iq.size() - 1) / sps) return;  // starts beyond the samples
  const std::size_t s0 = time_sym * sps;
  const float centre_hz = base_hz + static_cast<float>(freq_bin) * kBinHz;
  const float carrier_hz = refine_carrier(iq.subspan(s0), fs, centre_hz);
  psk31::Bpsk31Demod demod(fs, carrier_hz, 1.0f);
  // The values the samples can give, capped at n_bits, and two places more:
  // the same values as room for n_bits + 2, without sizing by n_bits alone.
  const std::size_t whole = (iq.size() - s0) / sps;
  const std::size_t keep = std::min(n_bits, whole);
  std::vector<float> soft(keep + 2);
  const std::size_t got = demod.process(iq.subspan(s0), soft);
  soft.resize(std::min(keep, got));
  Psk31SyncResult r;
  r.soft_bits = std::move(soft);
  r.time_sym = time_sym;
  r.freq_bin = freq_bin;
  r.carrier_hz = carrier_hz;
  r.score = score;
  out.push_back(std::move(r));
}

core::Result<std::vector<Psk31SyncResult>> psk31_sync(std::span<const cf32> iq, float fs, float base_hz,
                                                      float max_hz, std::size_t min_carrier_syms,
                                                      float peak_margin_db, std::size_t n_bits,
                                                      std::size_t max_cand) {
  std::vector<Psk31SyncResult> out;
  const std::size_t sps = waveform::psk31::samples_per_symbol(fs);
  const std::size_t n = iq.size();
  if (sps == 0 || n == 0 || n < sps) return out;
  const std::size_t n_steps = n / sps;
  const std::size_t n_bins = bin_count(base_hz, max_hz);
  if (n_bins == 0) return out;
  if (n_bins > kMaxCells / n_steps)
    return core::error("psk31_sync: search span too large (" + std::to_string(n_steps) + " time steps x " +
                       std::to_string(n_bins) + " frequency bins)");

  // Each step's symbol is weighted by a sine window before the correlation:
  // a plain sum leaks a station into bins far from its own, falling only as
  // 1/f (a station 20 dB up reaches a bin 200 Hz away as strongly as one at
  // 10 dB SNR in its own bin); the window's leakage falls as 1/f^2 (about
  // -43 dB 6 bins away), at a loss of under 1 dB for a station in its bin.
  // (A Hann window leaks less still, but its deeper edges lose the runs of
  // weak stations that open with reversals.)  The steps are the window's
  // period, so the waterfall of the weighted samples is the windowed one.
  std::vector<float> window(sps);
  for (std::size_t i = 0; i < sps; ++i)
    window[i] = std::sin(kPi * (static_cast<float>(i) + 0.5f) / static_cast<float>(sps));
  std::vector<cf32> weighted(n_steps * sps);
  for (std::size_t t = 0; t < n_steps; ++t)
    for (std::size_t i = 0; i < sps; ++i) weighted[t * sps + i] = iq[t * sps + i] * window[i];
  const Waterfall w = waterfall::compute_waterfall(weighted, sps, n_steps, n_bins, fs, base_hz, kBinHz, 0);
  const float margin = peak_margin_db * 0.6931472f / 3.0f;
  const std::size_t min_run = std::max<std::size_t>(min_carrier_syms, 1);

  std::vector<float> med(n_bins);
  std::vector<float> column(n_steps);
  for (std::size_t k = 0; k < n_bins; ++k) {
    for (std::size_t t = 0; t < n_steps; ++t) column[t] = w.at(t, k);
    med[k] = median_f32(column);
  }
  const float floor = median_f32(med);

  const auto stands_out = [&](std::size_t t, std::size_t k) {
    const float v = w.at(t, k);
    // A bin that stands out as a whole (a station through most of the
    // buffer, or the skirt of a loud one) takes its cells above the floor:
    // below it lie the silence and the noise before and after the station,
    // which would otherwise make runs of their own, starting before the
    // station in bins it does not reach.
    return v > med[k] + margin || (med[k] > floor + margin && v > floor + margin);
  };
  const auto peak = [&](std::size_t t, std::size_t k) {
    const float v = w.at(t, k);
    return (k == 0 || v >= w.at(t, k - 1)) && (k + 1 == n_bins || v >= w.at(t, k + 1));
  };
  // A cell is active when it stands out and is a peak across frequency;
  // one that stands out next to an active neighbour lies beside a peak.
  enum class Cell { Quiet, Beside, Active };
  const auto cell = [&](std::size_t t, std::size_t k) {
    if (!stands_out(t, k)) return Cell::Quiet;
    if (peak(t, k)) return Cell::Active;
    const auto active = [&](std::size_t j) { return stands_out(t, j) && peak(t, j); };
    if ((k > 0 && active(k - 1)) || (k + 1 < n_bins && active(k + 1))) return Cell::Beside;
    return Cell::Quiet;
  };

  struct Run {
    std::size_t start, bin;
    float score;
    std::size_t end;  // one past the run's last step
  };
  std::vector<Run> runs;
  // A station between two bins (its reversals' lines fall on both) puts
  // its peak now in one bin, now in the other, and a stronger station's
  // leakage tips the balance at random: a run goes on through up to
  // kMaxBeside steps in which its bin stands out beside a neighbour's peak.
  // They count in the run's length but not in its score.
  constexpr std::size_t kMaxBeside = 2;
  for (std::size_t k = 0; k < n_bins; ++k) {
    std::size_t start = 0, length = 0, peaks = 0, beside = 0;
    float sum = 0.0f;
    const auto close = [&] {
      if (length >= min_run) runs.push_back({start, k, sum / static_cast<float>(peaks), start + length});
      length = peaks = beside = 0;
      sum = 0.0f;
    };
    for (std::size_t t = 0; t < n_steps; ++t) {
      const Cell c = cell(t, k);
      if (c == Cell::Active) {
        if (length == 0) start = t;
        length += beside + 1;
        beside = 0;
        ++peaks;
        sum += w.at(t, k);
      } else if (c == Cell::Beside && length > 0 && beside < kMaxBeside) {
        ++beside;
      } else {
        close();
      }
    }
    close();
  }

  // Highest score first; NaN scores (which finite input cannot give) last.
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    if (std::isnan(a.score)) return false;
    if (std::isnan(b.score)) return true;
    return a.score > b.score;
  });
  // The best run of each bin before a second run of any bin: a strong
  // station sending text makes dozens of runs in its bin (its reversals
  // break them), which would otherwise fill the list before a weaker
  // station's first.
  std::vector<bool> seen(n_bins, false);
  std::vector<Run> ordered;
  ordered.reserve(runs.size());
  for (const Run& r : runs)
    if (!seen[r.bin]) {
      seen[r.bin] = true;
      ordered.push_back(r);
    }
  std::fill(seen.begin(), seen.end(), false);
  for (const Run& r : runs) {
    if (seen[r.bin]) ordered.push_back(r);
    seen[r.bin] = true;
  }
  // Only the runs kept are demodulated.
  if (ordered.size() > max_cand) ordered.resize(max_cand);
  // Each is reported from its station's start: a station sending text makes
  // many runs in its bin and the bins beside it (reversals break them and
  // put its power 15.625 Hz either side), and the best of them is seldom
  // its first.  The runs in the bins within one of a kept run's, each
  // beginning at most kJoin steps after the one before it ends, are one
  // station's; the first of them is where it starts.  Walked from the
  // latest start back, one walk finds it: a run passed over never joins
  // later, since the start then moves only to runs beginning no later.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start > b.start; });
  for (Run& r : ordered) {
    for (const Run& q : runs) {
      const bool near = q.bin + 1 >= r.bin && q.bin <= r.bin + 1;
      if (near && q.start < r.start && q.end + kJoin >= r.start) r.start = q.start;
    }
  }
  out.reserve(ordered.size());
  for (const Run& r : ordered) record_candidate(out, r.start, r.bin, iq, n_bits, base_hz, r.score, fs);
  return out;
}

}  // namespace vatel::demodulate::psk31_sync
