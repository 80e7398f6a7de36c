#include "sync/tone_refine.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <cstdio>
#include <string>

#include "codec/ft4.hpp"
#include "codec/ft8.hpp"
#include "multicarrier/fft.hpp"
#include "sync/costas.hpp"
#include "sync/ft4_sync.hpp"
#include "dsp/lanes.hpp"
#include "waveform/gfsk.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vatel::sync::tone_refine {
namespace {

using cf = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kMaxTones = 8;
// The coarse search's grid: time steps a symbol (an eighth: a burst between
// two lies a sixteenth of a symbol from one, where its sync loses little of
// its power; a quarter lost weak FT4 bursts), bins a tone spacing.
constexpr std::size_t kSteps = 8, kOver = 2;
// Zeros on either side of a candidate's band signal: the refinement's
// starts reach a quarter symbol (8 samples) beyond the coarse ones.
constexpr std::size_t kPadZ = 64;
// Root mean square of the soft values handed to the decoder: belief
// propagation decodes most at about this size (the ordered-statistics stage
// does not depend on it).
constexpr float kLlrScale = 2.83f;
// Groups longer than this take an unknown neighbour as holding the group's
// own tone at its end: the neighbour turns only the first or last few
// samples of a long sum, and trying every tone for both costs 16 (FT4) or
// 64 (FT8) times the work.
constexpr std::size_t kHeldFrom = 4;

template <class M>
constexpr std::array<std::int8_t, M::kSymbols> known_tones() {
  std::array<std::int8_t, M::kSymbols> k{};  // FT4's ramp symbols send tone 0
  for (const auto p : M::kDataPositions) k[p] = -1;
  for (std::size_t b = 0; b < M::kSyncStarts.size(); ++b)
    for (std::size_t j = 0; j < M::kSync[b].size(); ++j)
      k[M::kSyncStarts[b] + j] = static_cast<std::int8_t>(M::kSync[b][j]);
  return k;
}
constexpr auto kFt8Known = known_tones<codec::ft8::Traits>();
constexpr auto kFt4Known = known_tones<codec::ft4::Traits>();

// Smallest n >= k whose only prime factors are 2, 3, 5 and 7 (a size FFTW
// transforms quickly).
std::size_t fast_size(std::size_t k) {
  for (std::size_t n = std::max<std::size_t>(k, 1);; ++n) {
    std::size_t r = n;
    for (std::size_t p : {2u, 3u, 5u, 7u})
      while (r % p == 0) r /= p;
    if (r == 1) return n;
  }
}

// The shape of one symbol on the narrow band: the phase its own tone b, the
// tone a before it and the tone c after it give sample m, relative to a tone
// held from the burst's start: a * prev[m] + b * own[m] + c * next[m].  The
// previous symbol's pulse matters only in the first `head` samples, the
// next one's only in the last `head`.
struct Shape {
  float prev[kSub], own[kSub], next[kSub];
  std::size_t head;
};

Shape make_shape(double bt) {
  Shape s{};
  for (std::size_t m = 0; m < kSub; ++m) {
    const double x = static_cast<double>(m) / kSub;
    s.prev[m] = static_cast<float>(2.0 * kPi * (waveform::gfsk_pulse_cycles(x + 1.0, bt) - 1.0));
    s.own[m] = static_cast<float>(2.0 * kPi * waveform::gfsk_pulse_cycles(x, bt));
    s.next[m] = static_cast<float>(2.0 * kPi * waveform::gfsk_pulse_cycles(x - 1.0, bt));
  }
  // The samples where a neighbour turns the phase by more than a thousandth
  // of a radian per tone of difference.
  std::size_t h = 0;
  while (h < kSub / 2 && (std::fabs(s.prev[h]) > 1e-3f || std::fabs(s.next[kSub - 1 - h]) > 1e-3f)) ++h;
  s.head = h;
  return s;
}

// Per channel symbol, the correlation with the shape of (a, b, c):
// head[a][b] + mid[b] + tail[b][c].
struct SymbolSums {
  cf head[kMaxTones][kMaxTones], mid[kMaxTones], tail[kMaxTones][kMaxTones];
  cf at(std::size_t a, std::size_t b, std::size_t c) const { return head[a][b] + mid[b] + tail[b][c]; }
};

struct Coarse {
  double start;  // samples of the padded buffer
  double hz;     // tone 0
  float score;
};

class Refiner {
 public:
  Refiner(const Mode& mode, float fs, std::size_t decimation, std::size_t band_len)
      : mode_(mode), fs_(fs), dec_(decimation), len_(band_len), ifft_(band_len), shape_(make_shape(mode.bt)) {
    band_.resize(len_);
    z_.resize(len_);
    zr_.assign(len_ + 2 * kPadZ, 0.0f);
    zi_.assign(len_ + 2 * kPadZ, 0.0f);
    symbol_turn_.resize(mode.symbols);
    for (std::size_t k = 0; k < kMaxTones; ++k)
      for (std::size_t m = 0; m < kSub; ++m) {
        const double a = -2.0 * kPi * static_cast<double>(k * m) / kSub;
        dft_[k][m] = cf(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
        rot_prev_[k][m] = std::polar(1.0f, -static_cast<float>(k) * shape_.prev[m]);
        rot_own_[k][m] = std::polar(1.0f, -static_cast<float>(k) * shape_.own[m]);
        rot_next_[k][m] = std::polar(1.0f, -static_cast<float>(k) * shape_.next[m]);
      }
  }

  // Refines a coarse position on the buffer's spectrum `x` (of len_ * dec_
  // bins) and computes its soft values.
  std::optional<FineCandidate> refine(std::span<const cf32> x, const Coarse& c) {
    const tone_sync::Mode& cm = *mode_.coarse;
    const double n_big = static_cast<double>(len_ * dec_);
    const double bin_hz = fs_ / n_big;
    const auto k0 = static_cast<std::int64_t>(std::llround(c.hz / bin_hz));
    const double spacing = cm.spacing;
    // The band: from 1.5 spacings below tone 0 to half a spacing above the
    // top tone, with a raised-cosine edge of half a spacing.
    const double lo_hz = -1.5 * spacing, hi_hz = (static_cast<double>(cm.tones) + 0.5) * spacing;
    const double edge_hz = 0.5 * spacing;
    std::fill(band_.begin(), band_.end(), cf32{});
    // At most the whole narrow band (an fs far from 12000 makes the bins
    // tiny against the tones).
    const double half = static_cast<double>(len_ / 2);
    const auto i_lo = static_cast<std::int64_t>(std::max(std::floor(lo_hz / bin_hz), -half));
    const auto i_hi = static_cast<std::int64_t>(std::min(std::ceil(hi_hz / bin_hz), half - 1.0));
    const auto n = static_cast<std::int64_t>(len_ * dec_), l = static_cast<std::int64_t>(len_);
    for (std::int64_t i = i_lo; i <= i_hi; ++i) {
      const double f = static_cast<double>(i) * bin_hz;
      double wgt = 1.0;
      if (f < lo_hz + edge_hz) wgt = 0.5 - 0.5 * std::cos(kPi * (f - lo_hz) / edge_hz);
      if (f > hi_hz - edge_hz) wgt = 0.5 - 0.5 * std::cos(kPi * (hi_hz - f) / edge_hz);
      const std::int64_t src = ((k0 + i) % n + n) % n;
      band_[static_cast<std::size_t>((i % l + l) % l)] = x[static_cast<std::size_t>(src)] * static_cast<float>(wgt);
    }
    ifft_.process(band_, z_);
    for (std::size_t i = 0; i < len_; ++i) zr_[kPadZ + i] = z_[i].real(), zi_[kPadZ + i] = z_[i].imag();
    delta0_ = c.hz - static_cast<double>(k0) * bin_hz;
    fs_d_ = fs_ / static_cast<double>(dec_);

    // Stage 1: every sixteenth of a symbol and eighth of a bin within three
    // sixteenths and three eighths (the coarse grid leaves a burst a
    // sixteenth and a quarter away, but in noise its best cell may lie
    // further), each symbol on its own.
    const auto n0 = static_cast<std::int64_t>(std::llround(c.start / static_cast<double>(dec_)));
    double best_df = 0.0;
    std::int64_t best_t = n0;
    float best = -1.0f;
    for (int fi = -3; fi <= 3; ++fi) {
      const double df = fi * spacing / 8.0;
      set_offset(df);
      for (int ti = -6; ti <= 6; ti += 2) {
        const float m = sync_metric(n0 + ti, false);
        if (m > best) best = m, best_df = df, best_t = n0 + ti;
      }
    }
    // Stage 2: the neighbourhood, each sync block summed coherently, four
    // thirty-seconds of a symbol either way (in noise, stage 1's pick of a
    // weak burst is often two or three off).
    const double df1 = best_df;
    const std::int64_t t1 = best_t;
    float grid[17][9];
    int best_fi = 0, best_ti = 0;
    best = -1.0f;
    for (int fi = -8; fi <= 8; ++fi) {
      set_offset(df1 + fi * spacing / 64.0);
      for (int ti = -4; ti <= 4; ++ti) {
        const float m = sync_metric(t1 + ti, true);
        grid[fi + 8][ti + 4] = m;
        if (m > best) best = m, best_fi = fi, best_ti = ti;
      }
    }
    best_t = t1 + best_ti;
    best_df = df1 + best_fi * spacing / 64.0;
    // Between the grid's frequencies: the vertex of the parabola through the
    // best one and its two neighbours (a 64th of a spacing is 0.33 Hz for
    // FT4, over which its longest coherent sums turn by a tenth of a cycle).
    if (best_fi > -8 && best_fi < 8) {
      const double lo = grid[best_fi + 7][best_ti + 4], mid = best, hi = grid[best_fi + 9][best_ti + 4];
      const double curve = lo - 2.0 * mid + hi;
      if (curve < 0.0) best_df += std::clamp(0.5 * (lo - hi) / curve, -0.5, 0.5) * spacing / 64.0;
    }
    // Noise refines to a coherent sync well below a burst's: below the
    // mode's floor nothing is left to decode, and the soft values (the
    // costly part) are not made.
    if (!(best >= mode_.min_sync)) return std::nullopt;
    FineCandidate out;
    out.tone0_hz = static_cast<float>(static_cast<double>(k0) * bin_hz + delta0_ + best_df);
    out.score = c.score;
    out.start_sample = best_t * static_cast<std::int64_t>(dec_);
    soft_values(best_t, best_df, out);
    return out;
  }

 private:
  // y[i] = z[t + i] turned down by delta0 + df, for the burst's samples
  // (zero outside the band signal).
  void derotate(std::int64_t t, double df) {
    const std::size_t len = mode_.symbols * kSub;
    y_.assign(len, cf{});
    const double w = -2.0 * kPi * (delta0_ + df) / fs_d_;
    // A phasor in double precision: its rounding stays far below the
    // samples' over a burst.
    const std::complex<double> step(std::cos(w), std::sin(w));
    std::complex<double> p(1.0, 0.0);
    for (std::size_t i = 0; i < len; ++i, p *= step) {
      const std::int64_t k = t + static_cast<std::int64_t>(i);
      if (k < 0 || k >= static_cast<std::int64_t>(len_)) continue;
      y_[i] = z_[static_cast<std::size_t>(k)] * cf(static_cast<float>(p.real()), static_cast<float>(p.imag()));
    }
  }

  // Power at the sync tones: each symbol's own (coherent = false), or each
  // block's coherent sum; divided by the power of the sync symbols.  The
  // tone and the offset df make one phasor per sample of a symbol and one
  // per symbol.
  float sync_metric(std::int64_t t, bool coherent) {
    float total = 0.0f, hit = 0.0f;
    cf block{};
    std::int64_t last = -2;
    const auto pad = static_cast<std::int64_t>(kPadZ);
    for (const auto& cell : mode_.coarse->sync) {
      const std::size_t j = cell.row;
      const auto k = static_cast<std::size_t>(cell.tone);
      // Samples beyond the band signal are zero: the padding holds them, and
      // a symbol beyond the padding counts as silence.
      const std::int64_t first = t + static_cast<std::int64_t>(j * kSub);
      if (first < -pad || first + static_cast<std::int64_t>(kSub) > static_cast<std::int64_t>(len_) + pad) continue;
      const float* xr = &zr_[static_cast<std::size_t>(first + pad)];
      const float* xi = &zi_[static_cast<std::size_t>(first + pad)];
      dsp::Lanes ar{}, ai{}, ae{};
      for (std::size_t m = 0; m < kSub; m += 8) {
        const dsp::Lanes a = dsp::load_lanes(xr + m), b = dsp::load_lanes(xi + m);
        const dsp::Lanes c = dsp::load_lanes(&twr_[k][m]), d = dsp::load_lanes(&twi_[k][m]);
        ar += a * c - b * d;
        ai += a * d + b * c;
        ae += a * a + b * b;
      }
      cf acc{};
      float e = 0.0f;
      for (std::size_t l = 0; l < 8; ++l) acc += cf(ar[l], ai[l]), e += ae[l];
      total += e * kSub;
      if (!coherent) {
        hit += std::norm(acc);
      } else {
        acc *= symbol_turn_[j];
        if (static_cast<std::int64_t>(j) != last + 1) {
          hit += std::norm(block);
          block = {};
        }
        block += acc;
        last = static_cast<std::int64_t>(j);
      }
    }
    if (coherent) hit += std::norm(block);
    return total > 0.0f ? hit / total : 0.0f;
  }

  // The per-sample phasors of each tone, and the phase of each symbol's
  // start, turned by delta0 + df.
  void set_offset(double df) {
    const double w = -2.0 * kPi * (delta0_ + df) / fs_d_;
    const std::complex<double> step(std::cos(w), std::sin(w));
    std::complex<double> p(1.0, 0.0);
    for (std::size_t m = 0; m < kSub; ++m, p *= step) {
      const cf turn(static_cast<float>(p.real()), static_cast<float>(p.imag()));
      for (std::size_t k = 0; k < kMaxTones; ++k) {
        const cf w = dft_[k][m] * turn;
        twr_[k][m] = w.real();
        twi_[k][m] = w.imag();
      }
    }
    // p is now the turn of one symbol.
    std::complex<double> q(1.0, 0.0);
    for (std::size_t j = 0; j < mode_.symbols; ++j, q *= p)
      symbol_turn_[j] = cf(static_cast<float>(q.real()), static_cast<float>(q.imag()));
  }

  bool is_sync(std::size_t j) const {
    for (const auto& cell : mode_.coarse->sync)
      if (cell.row == j) return true;
    return false;
  }

  void soft_values(std::int64_t t, double df, FineCandidate& out) {
    derotate(t, df);
    const std::size_t tones = mode_.coarse->tones, bpt = mode_.coarse->bits_per_tone;
    sums_.resize(mode_.symbols);
    const std::size_t h = shape_.head;
    float power = 0.0f;
    for (std::size_t j = 0; j < mode_.symbols; ++j) {
      SymbolSums& s = sums_[j];
      const cf* x = &y_[j * kSub];
      for (std::size_t b = 0; b < tones; ++b) {
        cf yb[kSub];
        for (std::size_t m = 0; m < kSub; ++m) yb[m] = x[m] * rot_own_[b][m];
        cf mid{};
        for (std::size_t m = h; m < kSub - h; ++m) mid += yb[m];
        s.mid[b] = mid;
        for (std::size_t a = 0; a < tones; ++a) {
          cf acc{};
          for (std::size_t m = 0; m < h; ++m) acc += yb[m] * rot_prev_[a][m];
          s.head[a][b] = acc;
        }
        for (std::size_t c = 0; c < tones; ++c) {
          cf acc{};
          for (std::size_t m = kSub - h; m < kSub; ++m) acc += yb[m] * rot_next_[c][m];
          s.tail[b][c] = acc;
        }
      }
      for (std::size_t m = 0; m < kSub; ++m) power += std::norm(x[m]);
    }
    out.sync = 0.0f;
    if (power > 0.0f) {
      float hit = 0.0f;
      for (std::size_t j = 0; j < mode_.symbols; ++j)
        if (is_sync(j)) {
          const auto k = static_cast<std::size_t>(mode_.known[j]);
          hit += std::norm(sums_[j].at(k, k, k));
        }
      out.sync = hit / (power * kSub);
    }
    for (std::size_t g = 0; g < mode_.groups.size(); ++g) group_llr(mode_.groups[g], tones, bpt, out.llr[g]);
  }

  // The magnitude of the coherent sum of every tone sequence of a group,
  // depth first: `inner` holds the terms of the symbols whose neighbours
  // are both chosen (all but the group's first and last).
  struct Group {
    std::size_t j0, len, tones, bpt;
    const std::uint8_t* gray;
  };
  void enumerate(std::size_t i, std::size_t idx, cf inner) {
    const Group& g = group_;
    for (std::size_t v = 0; v < g.tones; ++v) {
      seq_[i] = g.gray[v];
      const cf next = i >= 2 ? inner + sums_[g.j0 + i - 1].at(seq_[i - 2], seq_[i - 1], seq_[i]) : inner;
      if (i + 1 < g.len)
        enumerate(i + 1, (idx << g.bpt) | v, next);
      else
        metric_[(idx << g.bpt) | v] = leaf(next);
    }
  }

  // The squared magnitude of a whole sequence, its neighbours chosen best.
  float leaf(cf inner) const {
    const Group& g = group_;
    const std::size_t t0 = seq_[0], tl = seq_[g.len - 1];
    const std::uint8_t* ps = ps_[t0];
    const std::uint8_t* qs = qs_[tl];
    float a2 = 0.0f;
    if (g.len < 2) {  // a group of one symbol (never none)
      for (std::size_t pi = 0; pi < np_[t0]; ++pi)
        for (std::size_t qi = 0; qi < nq_[tl]; ++qi) a2 = std::max(a2, std::norm(sums_[g.j0].at(ps[pi], t0, qs[qi])));
      return a2;
    }
    const SymbolSums& first = sums_[g.j0];
    const SymbolSums& last = sums_[g.j0 + g.len - 1];
    const std::size_t t1 = seq_[1], tp = seq_[g.len - 2];
    const cf core = inner + first.mid[t0] + first.tail[t0][t1] + last.head[tp][tl] + last.mid[tl];
    for (std::size_t pi = 0; pi < np_[t0]; ++pi)
      for (std::size_t qi = 0; qi < nq_[tl]; ++qi)
        a2 = std::max(a2, std::norm(core + first.head[ps[pi]][t0] + last.tail[tl][qs[qi]]));
    return a2;
  }

  // Soft values from coherent sums over groups of n data symbols in a row.
  void group_llr(std::size_t n, std::size_t tones, std::size_t bpt, std::array<float, codec::ldpc::kN>& llr) {
    llr.fill(0.0f);
    const std::uint8_t* gray = mode_.coarse->gray;
    const auto& data = mode_.coarse->data_rows;
    std::size_t k = 0;  // data tone index
    while (k < data.size()) {
      // A group: up to n data symbols in consecutive channel symbols.
      std::size_t len = 1;
      while (len < n && k + len < data.size() && data[k + len] == data[k] + len) ++len;
      const std::size_t j0 = data[k], j1 = j0 + len - 1;
      // The neighbours' tones: known for sync symbols, held at the burst's
      // ends, any tone for data.
      const auto options = [&](std::int64_t j, std::size_t own, std::uint8_t* list) -> std::size_t {
        if (j < 0 || j >= static_cast<std::int64_t>(mode_.symbols)) {
          list[0] = static_cast<std::uint8_t>(own);
          return 1;
        }
        if (mode_.known[static_cast<std::size_t>(j)] >= 0) {
          list[0] = static_cast<std::uint8_t>(mode_.known[static_cast<std::size_t>(j)]);
          return 1;
        }
        if (len > kHeldFrom) {
          list[0] = static_cast<std::uint8_t>(own);
          return 1;
        }
        for (std::size_t i = 0; i < tones; ++i) list[i] = static_cast<std::uint8_t>(i);
        return tones;
      };
      const std::size_t nbits = len * bpt, n_seq = std::size_t{1} << nbits;
      float best0[16], best1[16];
      std::fill(best0, best0 + nbits, 0.0f);
      std::fill(best1, best1 + nbits, 0.0f);
      // The neighbours' choices depend only on the group's end tones.
      for (std::size_t t = 0; t < tones; ++t) {
        np_[t] = options(static_cast<std::int64_t>(j0) - 1, t, ps_[t]);
        nq_[t] = options(static_cast<std::int64_t>(j1) + 1, t, qs_[t]);
      }
      group_ = {j0, len, tones, bpt, gray};
      metric_.resize(n_seq);
      enumerate(0, 0, cf{});
      // Bit b of the group is bit nbits - 1 - b of the index.  From the
      // last bit up: the even and the odd entries hold it 0 and 1, and the
      // larger of each pair carries the maxima on to the bits above.
      std::size_t n_left = n_seq;
      for (std::size_t b = nbits; b-- > 0;) {
        float m0 = 0.0f, m1 = 0.0f;
        for (std::size_t i = 0; i < n_left; i += 2) {
          const float e = metric_[i], o = metric_[i + 1];
          m0 = std::max(m0, e);
          m1 = std::max(m1, o);
          metric_[i / 2] = std::max(e, o);
        }
        n_left /= 2;
        best0[b] = std::sqrt(m0);
        best1[b] = std::sqrt(m1);
      }
      for (std::size_t b = 0; b < nbits; ++b) llr[bpt * k + b] = best0[b] - best1[b];
      k += len;
    }
    float sum = 0.0f;
    for (float v : llr) sum += v * v;
    const float ms = sum / static_cast<float>(codec::ldpc::kN);
    if (ms > 1e-30f && std::isfinite(ms)) {
      const float scale = kLlrScale / std::sqrt(ms);
      for (float& v : llr) v *= scale;
    } else {
      llr.fill(0.0f);
    }
  }

 private:
  const Mode& mode_;
  double fs_;
  std::size_t dec_, len_;
  multicarrier::IfftBlock ifft_;
  Shape shape_;
  std::vector<cf32> band_, z_;
  std::vector<cf> y_;
  std::vector<SymbolSums> sums_;
  Group group_{};
  std::size_t seq_[8] = {};
  std::vector<float> metric_;
  std::uint8_t ps_[kMaxTones][kMaxTones] = {}, qs_[kMaxTones][kMaxTones] = {};
  std::size_t np_[kMaxTones] = {}, nq_[kMaxTones] = {};
  float twr_[kMaxTones][kSub], twi_[kMaxTones][kSub];  // the tones' phasors, real and imaginary parts
  std::vector<float> zr_, zi_;  // the band signal, padded by kPadZ zeros at both ends
  cf dft_[kMaxTones][kSub];  // e^(-j 2 pi k m / 32)
  // The shape of a symbol between its neighbours' tones: e^(-j k prev[m]),
  // e^(-j k own[m]), e^(-j k next[m]) for tone k.
  cf rot_prev_[kMaxTones][kSub], rot_own_[kMaxTones][kSub], rot_next_[kMaxTones][kSub];
  std::vector<cf> symbol_turn_;

  double delta0_ = 0.0, fs_d_ = 1.0;
};

// The coarse search: spectra of one symbol's samples every eighth of a symbol,
// zero-padded to bins of half a tone spacing; a position's score is the
// power of its sync cells over the noise floor of their rows, so that noise
// scores about 1 wherever it lies.  The best local
// maxima come back, at most max_cand.
std::vector<Coarse> coarse_candidates(const Mode& mode, std::span<const cf32> x, float fs, float base_hz,
                                      float span_hz, std::size_t max_cand) {
  const tone_sync::Mode& cm = *mode.coarse;
  const std::size_t n_fft = kOver * cm.hop, step = cm.hop / kSteps;
  const double bin_hz = static_cast<double>(fs) / static_cast<double>(n_fft);
  const std::size_t n_rows = x.size() >= cm.hop ? (x.size() - cm.hop) / step + 1 : 0;
  const std::size_t reach = kOver * (cm.tones - 1);  // bins from tone 0 to the top tone
  const auto first_bin = static_cast<std::int64_t>(std::ceil(base_hz / bin_hz));
  const auto n_pos_f = static_cast<std::size_t>(std::floor(span_hz / bin_hz)) + 1;
  const std::size_t n_cols = n_pos_f + reach;
  const std::size_t span_rows = kSteps * (mode.symbols - 1) + 1;
  if (n_rows < span_rows) return {};
  std::vector<float> power(n_rows * n_cols);
  multicarrier::FftBlock fft(n_fft);
  multicarrier::AlignedSamples in(n_fft), out(n_fft);
  const auto n = static_cast<std::int64_t>(n_fft);
  std::vector<std::size_t> bin(n_cols);
  for (std::size_t c = 0; c < n_cols; ++c)
    bin[c] = static_cast<std::size_t>(((first_bin + static_cast<std::int64_t>(c)) % n + n) % n);
  for (std::size_t r = 0; r < n_rows; ++r) {
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(r * step),
              x.begin() + static_cast<std::ptrdiff_t>(r * step + cm.hop), in.begin());
    fft.process(in, out);
    float* p = &power[r * n_cols];
    for (std::size_t c = 0; c < n_cols; ++c) p[c] = std::norm(out[bin[c]]);
  }
  // The noise floor of each row: its median power over the band (the
  // stations in it, however strong, are a minority of its bins), taken over
  // every other bin (a bin and the next, half a tone apart, hold much the
  // same power), which halves its cost.
  const std::size_t n_half = (n_cols + 1) / 2;
  std::vector<float> floor(n_rows), row(n_half);
  for (std::size_t r = 0; r < n_rows; ++r) {
    for (std::size_t c = 0; c < n_half; ++c) row[c] = power[r * n_cols + 2 * c];
    std::nth_element(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n_half / 2), row.end());
    floor[r] = row[n_half / 2];
  }
  // Each position's sync power, a row of positions at a time: the cells
  // added in the same order for every position, a slice of a row each.
  const std::size_t n_pos_t = n_rows - span_rows + 1;
  std::vector<float> score(n_pos_t * n_pos_f);
  for (std::size_t t = 0; t < n_pos_t; ++t) {
    float* hit = &score[t * n_pos_f];
    float base = 0.0f;
    for (const auto& cell : cm.sync) {
      const std::size_t r = t + kSteps * cell.row;
      const float* p = &power[r * n_cols + kOver * cell.tone];
      for (std::size_t f = 0; f < n_pos_f; ++f) hit[f] += p[f];
      base += floor[r];
    }
    if (base > 0.0f) {
      for (std::size_t f = 0; f < n_pos_f; ++f) hit[f] /= base;
    } else {
      std::fill(hit, hit + n_pos_f, 0.0f);
    }
  }
  struct Peak {
    float score;
    std::size_t at;  // t * n_pos_f + f: the scan order that breaks ties
  };
  std::vector<Peak> peaks;
  for (std::size_t t = 0; t < n_pos_t; ++t)
    for (std::size_t f = 0; f < n_pos_f; ++f) {
      const float s = score[t * n_pos_f + f];
      if (!(s > 0.0f)) continue;
      bool peak = true;
      for (std::int64_t dt = -1; dt <= 1 && peak; ++dt)
        for (std::int64_t dfb = -1; dfb <= 1 && peak; ++dfb) {
          const std::int64_t tt = static_cast<std::int64_t>(t) + dt, ff = static_cast<std::int64_t>(f) + dfb;
          if ((dt == 0 && dfb == 0) || tt < 0 || ff < 0 || tt >= static_cast<std::int64_t>(n_pos_t) ||
              ff >= static_cast<std::int64_t>(n_pos_f))
            continue;
          const float o = score[static_cast<std::size_t>(tt) * n_pos_f + static_cast<std::size_t>(ff)];
          // Equal neighbours: the first in scan order is the peak.
          peak = o < s || (o == s && (dt > 0 || (dt == 0 && dfb > 0)));
        }
      if (peak) peaks.push_back({s, t * n_pos_f + f});
    }
  const std::size_t kept = std::min(max_cand, peaks.size());
  std::partial_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(kept), peaks.end(),
                    [](const Peak& a, const Peak& b) { return a.score > b.score || (a.score == b.score && a.at < b.at); });
  std::vector<Coarse> found;
  for (std::size_t i = 0; i < kept; ++i) {
    const std::size_t t = peaks[i].at / n_pos_f, f = peaks[i].at % n_pos_f;
    found.push_back({static_cast<double>(t * step), static_cast<double>(first_bin + static_cast<std::int64_t>(f)) * bin_hz,
                     peaks[i].score});
  }
  return found;
}

}  // namespace

const Mode& ft8_mode() {
  static const Mode m{"ft8_sync_fine", &costas::ft8_mode(), codec::ft8::kSymbols, kFt8Known, waveform::kFt8PulseBt, {3, 2}, 14, 1.0f};
  return m;
}
const Mode& ft4_mode() {
  static const Mode m{"ft4_sync_fine", &ft4_sync::ft4_mode(), codec::ft4::kSymbols, kFt4Known, waveform::kFt4PulseBt, {4, 6}, 10, 0.85f};
  return m;
}

core::Result<std::vector<FineCandidate>> search(const Mode& mode, std::span<const cf32> iq, float fs, float base_hz,
                                                float max_hz, std::size_t max_cand) {
  const tone_sync::Mode& cm = *mode.coarse;
  if (max_cand == 0) return core::error(std::string(mode.name) + ": max_cand must be at least 1");
  // The input between two stretches of silence, so that a burst may lie
  // `edge` symbols outside it at either end.
  const std::size_t pad = mode.edge * cm.hop;
  if (iq.size() > tone_sync::kMaxCells * cm.hop)
    return core::error(std::string(mode.name) + ": input too long (" + std::to_string(iq.size()) + " samples)");
  const std::size_t dec = cm.hop / kSub;
  const std::size_t band_len = fast_size((iq.size() + 2 * pad + dec - 1) / dec);
  multicarrier::AlignedSamples x(band_len * dec);
  // A non-finite sample (a dropout, a converter's overflow) would spread
  // through the whole spectrum: it counts as silence.
  std::transform(iq.begin(), iq.end(), x.begin() + static_cast<std::ptrdiff_t>(pad),
                 [](cf32 s) { return is_finite(s) ? s : cf32{}; });

  float span_hz = max_hz - base_hz;
  if (!(span_hz > 0.0f)) span_hz = 0.0f;  // also NaN; infinity is too large below
  // Frequencies beyond any sample rate, or none: nothing to find.
  if (!(std::fabs(base_hz) < 1e12f) || !(fs >= 1.0f) || !(fs < 1e12f)) return std::vector<FineCandidate>{};
  const std::size_t used = iq.size() + 2 * pad;
  const std::span<const cf32> padded(x.data(), used);
  const double rows = static_cast<double>(used) / static_cast<double>(cm.hop / kSteps);
  const double cols = std::floor(static_cast<double>(span_hz) / (static_cast<double>(fs) / (2.0 * cm.hop))) +
                      2.0 * static_cast<double>(cm.tones);
  if (rows * cols > static_cast<double>(tone_sync::kMaxCells)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.0f time steps x %.0f frequency bins", rows, cols);
    return core::error(std::string(mode.name) + ": search span too large (" + buf + ")");
  }
  const std::vector<Coarse> kept = coarse_candidates(mode, padded, fs, base_hz, span_hz, max_cand);

  multicarrier::FftBlock fft(x.size());
  multicarrier::AlignedSamples spectrum(x.size());
  fft.process(x, spectrum);
  Refiner refiner(mode, fs, dec, band_len);
  std::vector<FineCandidate> out;
  for (const Coarse& c : kept) {
    std::optional<FineCandidate> refined = refiner.refine(spectrum, c);
    if (!refined) continue;
    FineCandidate& f = *refined;
    f.start_sample -= static_cast<std::int64_t>(pad);
    out.push_back(f);
  }
  std::stable_sort(out.begin(), out.end(), [](const FineCandidate& a, const FineCandidate& b) { return a.sync > b.sync; });
  // Two candidates refined onto the same burst: the first stands for both.
  std::vector<FineCandidate> unique;
  for (const FineCandidate& f : out) {
    bool same = false;
    for (const FineCandidate& u : unique)
      same = same || (std::llabs(u.start_sample - f.start_sample) <= static_cast<std::int64_t>(cm.hop / 4) &&
                      std::fabs(u.tone0_hz - f.tone0_hz) <= cm.spacing / 4.0f);
    if (!same) unique.push_back(f);
  }
  return unique;
}

}  // namespace vatel::sync::tone_refine

#pragma GCC diagnostic pop
