#include "sync/line_canceller.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/cpu.hpp"

namespace vatel::sync {
namespace {

using cd = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kHalf = LineCanceller::kBlock / 2;
// Each block's measured amplitude against the prediction: the prediction
// moves halfway to it, and the frequency by kDriftGain of the phase between
// them over a block (a second-order loop, critically damped).  Only a block
// whose measurement lies within kSteady of the prediction (held by the line:
// a strong burst moves it further) corrects the frequency.
constexpr double kGain = 0.5;
constexpr double kDriftGain = kGain * kGain / 4.0;
constexpr double kSteady = 0.5;
// A block whose measured amplitude falls below this fraction of the
// prediction does not find the line; after kMaxMisses such blocks in a row
// it is dropped.
constexpr double kLostFraction = 0.25;
constexpr int kMaxMisses = 3;
// The phase (radians) that the measured frequency may turn against the
// table's over half a block before the table is made afresh: the line
// subtracted is then at most that far off, some 30 dB below it.
constexpr double kMaxHalfBlockTurn = 0.03;

double wrap(double omega) {
  const double w = std::remainder(omega, 2.0 * kPi);
  return w >= kPi ? w - 2.0 * kPi : w;
}

// sum x[m] e^(-j omega m) for m in [from, to), the phasor by a recurrence in
// double precision.
cd amplitude_sum(const cf32* x, std::size_t from, std::size_t to, double omega) {
  const cd step = std::polar(1.0, -omega);
  cd p = std::polar(1.0, -omega * static_cast<double>(from)), z = 0.0;
  for (std::size_t m = from; m < to; ++m) {
    z += cd(x[m].real(), x[m].imag()) * p;
    p *= step;
  }
  return z;
}

// The kernels' lanes run over the interleaved components of the samples:
// lane j of a group meets component k + j, and component k + (j ^ 1) is the
// other half of its sample.  The vector builds hold the lanes in registers
// and add in the same order, so that both builds give the same bits.  The
// watch's kernel has 16 lanes; the line pass, which every sample goes
// through while a line is followed, kLineLanes, so that its sums wait less
// on each other.
constexpr std::size_t kLanes = 16;

struct Lanes {
  float p[kLanes] = {}, q[kLanes] = {}, e[kLanes] = {};
};

// From component k on: the watch's products of a and b in lanes.
VATEL_INLINE void lag_lanes(const float* a, const float* b, std::size_t k, std::size_t floats,
                            Lanes& l) {
  for (; k + kLanes <= floats; k += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) {
      l.p[j] = l.p[j] + a[k + j] * b[k + j];
      l.q[j] = l.q[j] + a[k + j] * b[k + (j ^ 1)];
      l.e[j] = l.e[j] + a[k + j] * a[k + j];
    }
  for (std::size_t j = 0; k + j < floats; ++j) {
    l.p[j] = l.p[j] + a[k + j] * b[k + j];
    l.q[j] = l.q[j] + a[k + j] * b[k + (j ^ 1)];
    l.e[j] = l.e[j] + a[k + j] * a[k + j];
  }
}

// From component i on: the line a t taken from x, and the products of x
// with t and with t's other components added to lanes p and q, component i
// in lane `lane`; every multiply-add fused.
VATEL_INLINE void line_lanes(float* x, const float* t, std::size_t i, std::size_t floats,
                             std::size_t lane, float ar, float ai, float* p, float* q) {
  for (; i < floats; ++i, lane = (lane + 1) % LineCanceller::kLineLanes) {
    const float v = x[i], tv = t[i], tw = t[i ^ 1];
    p[lane] = std::fma(v, tv, p[lane]);
    q[lane] = std::fma(v, tw, q[lane]);
    // a t: real part ar tr - ai ti, imaginary part ar ti + ai tr.
    x[i] = std::fma((i & 1) ? -ai : ai, tw, std::fma(-ar, tv, v));
  }
}

// x conj(t) from the lanes of the line pass, which they empty: real part
// xr tr + xi ti, imaginary part xi tr - xr ti.
cf32 take_line_sum(float* p, float* q) {
  float re = 0.0f, im = 0.0f;
  for (std::size_t j = 0; j < LineCanceller::kLineLanes; ++j) {
    re = re + p[j];
    im = (j & 1) ? im + q[j] : im - q[j];
    p[j] = q[j] = 0.0f;
  }
  return {re, im};
}

// sums[0..3): the real part of the lanes' complex sum b conj(a) (p: ar br
// + ai bi), its imaginary part (q: ar bi - ai br), and the energy.
VATEL_INLINE void reduce(const Lanes& l, float* sums) {
  float re = 0.0f, im = 0.0f, energy = 0.0f;
  for (std::size_t j = 0; j < kLanes; ++j) {
    re = re + l.p[j];
    im = (j & 1) ? im - l.q[j] : im + l.q[j];
    energy = energy + l.e[j];
  }
  sums[0] = re;
  sums[1] = im;
  sums[2] = energy;
}

}  // namespace

void lag_correlation_kernel_portable(const cf32* a, const cf32* b, std::size_t n, float* sums) {
  Lanes l;
  lag_lanes(reinterpret_cast<const float*>(a), reinterpret_cast<const float*>(b), 0, 2 * n, l);
  reduce(l, sums);
}

VATEL_TARGET_AVX2 void lag_correlation_kernel_avx2(const cf32* a_in, const cf32* b_in, std::size_t n,
                                                   float* sums) {
  const float* a = reinterpret_cast<const float*>(a_in);
  const float* b = reinterpret_cast<const float*>(b_in);
  const std::size_t floats = 2 * n;
  __m256 p0 = _mm256_setzero_ps(), p1 = p0, q0 = p0, q1 = p0, e0 = p0, e1 = p0;
  std::size_t k = 0;
  for (; k + kLanes <= floats; k += kLanes) {
    const __m256 a0 = _mm256_loadu_ps(a + k), a1 = _mm256_loadu_ps(a + k + 8);
    const __m256 b0 = _mm256_loadu_ps(b + k), b1 = _mm256_loadu_ps(b + k + 8);
    p0 = _mm256_add_ps(p0, _mm256_mul_ps(a0, b0));
    p1 = _mm256_add_ps(p1, _mm256_mul_ps(a1, b1));
    q0 = _mm256_add_ps(q0, _mm256_mul_ps(a0, _mm256_permute_ps(b0, 0xb1)));
    q1 = _mm256_add_ps(q1, _mm256_mul_ps(a1, _mm256_permute_ps(b1, 0xb1)));
    e0 = _mm256_add_ps(e0, _mm256_mul_ps(a0, a0));
    e1 = _mm256_add_ps(e1, _mm256_mul_ps(a1, a1));
  }
  Lanes l;
  _mm256_storeu_ps(l.p, p0);
  _mm256_storeu_ps(l.p + 8, p1);
  _mm256_storeu_ps(l.q, q0);
  _mm256_storeu_ps(l.q + 8, q1);
  _mm256_storeu_ps(l.e, e0);
  _mm256_storeu_ps(l.e + 8, e1);
  lag_lanes(a, b, k, floats, l);
  reduce(l, sums);
}

void line_pass_kernel_portable(cf32* x, const cf32* t, std::size_t n, cf32 a, std::size_t lane,
                               float* p, float* q) {
  line_lanes(reinterpret_cast<float*>(x), reinterpret_cast<const float*>(t), 0, 2 * n, lane,
             a.real(), a.imag(), p, q);
}

VATEL_TARGET_FMA void line_pass_kernel_fma(cf32* x_io, const cf32* t_in, std::size_t n, cf32 a,
                                           std::size_t lane, float* p, float* q) {
  constexpr std::size_t kLineLanes = LineCanceller::kLineLanes;
  float* x = reinterpret_cast<float*>(x_io);
  const float* t = reinterpret_cast<const float*>(t_in);
  const std::size_t floats = 2 * n;
  // Up to the first component of lane 0, as the portable build.
  const std::size_t head = std::min(floats, (kLineLanes - lane) % kLineLanes);
  line_lanes(x, t, 0, head, lane, a.real(), a.imag(), p, q);
  std::size_t k = head;
  if (floats - k >= kLineLanes) {
    const __m256 nar = _mm256_set1_ps(-a.real());
    const __m256 nai = _mm256_setr_ps(a.imag(), -a.imag(), a.imag(), -a.imag(), a.imag(), -a.imag(),
                                      a.imag(), -a.imag());
    __m256 pr[4], qr[4];
    for (int r = 0; r < 4; ++r) {
      pr[r] = _mm256_loadu_ps(p + 8 * r);
      qr[r] = _mm256_loadu_ps(q + 8 * r);
    }
    for (; k + kLineLanes <= floats; k += kLineLanes)
      for (int r = 0; r < 4; ++r) {
        const __m256 v = _mm256_loadu_ps(x + k + 8 * r);
        const __m256 tv = _mm256_loadu_ps(t + k + 8 * r);
        const __m256 tw = _mm256_permute_ps(tv, 0xb1);
        pr[r] = _mm256_fmadd_ps(v, tv, pr[r]);
        qr[r] = _mm256_fmadd_ps(v, tw, qr[r]);
        _mm256_storeu_ps(x + k + 8 * r, _mm256_fmadd_ps(nai, tw, _mm256_fmadd_ps(nar, tv, v)));
      }
    for (int r = 0; r < 4; ++r) {
      _mm256_storeu_ps(p + 8 * r, pr[r]);
      _mm256_storeu_ps(q + 8 * r, qr[r]);
    }
  }
  line_lanes(x, t, k, floats, 0, a.real(), a.imag(), p, q);
}

void line_pass_kernel(cf32* x, const cf32* t, std::size_t n, cf32 a, std::size_t lane, float* p,
                      float* q) {
  static const bool hw = core::cpu_has_fma();
  return hw ? line_pass_kernel_fma(x, t, n, a, lane, p, q)
            : line_pass_kernel_portable(x, t, n, a, lane, p, q);
}

void lag_correlation_kernel(const cf32* a, const cf32* b, std::size_t n, float* sums) {
  static const bool hw = core::cpu_has_fma();
  return hw ? lag_correlation_kernel_avx2(a, b, n, sums) : lag_correlation_kernel_portable(a, b, n, sums);
}

LineCanceller::LineCanceller() : raw_(kBlock), spectrum_(kBlock), fft_(kBlock) {
  for (Track& t : tracks_) t.table.resize(kBlock);
}

void LineCanceller::reset() noexcept {
  for (Track& t : tracks_) t.active = false;
  pos_ = 0;
  block_ = 0;
  watches_ = 0;
  watching_ = true;
}

std::vector<LineCanceller::Line> LineCanceller::lines() const {
  std::vector<Line> out;
  for (const Track& t : tracks_)
    if (t.active) out.push_back({wrap(t.omega + t.drift), t.a});
  return out;
}

void LineCanceller::process(std::span<cf32> x) {
  std::size_t i = 0;
  while (i < x.size()) {
    // Segments end at the half and at the end of a block: each half of a
    // block is measured apart.
    const std::size_t h = pos_ < kHalf ? 0 : 1;
    const std::size_t n = std::min(x.size() - i, (h + 1) * kHalf - pos_);
    cf32* seg = x.data() + i;
    for (Track& t : tracks_)
      if (t.active)
        line_pass_kernel(seg, t.table.data() + pos_, n, t.subtract[h], (2 * pos_) % kLineLanes, t.p,
                         t.q);
    if (watching_) std::copy_n(seg, n, raw_.data() + pos_);
    pos_ += n;
    i += n;
    if (pos_ == (h + 1) * kHalf)
      for (Track& t : tracks_)
        if (t.active) t.half[h] = take_line_sum(t.p, t.q);
    if (pos_ == kBlock) {
      end_block();
      pos_ = 0;
    }
  }
}

void LineCanceller::end_block() {
  for (Track& t : tracks_)
    if (t.active) update(t);
  if (watching_) watch();
  ++block_;
  // A second line is looked for less often: the first one is what costs.
  const std::size_t followed = static_cast<std::size_t>(
      std::count_if(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.active; }));
  watching_ = followed < kMaxLines && block_ % (followed == 0 ? kWatchEvery : 4 * kWatchEvery) == 0;
}

void LineCanceller::update(Track& t) {
  constexpr double B = static_cast<double>(kBlock);
  const cd z = cd(t.half[0]) + cd(t.half[1]);
  // A block with a non-finite sample measures nothing: the prediction
  // carries on.
  if (is_finite(z)) {
    // The mean over the block is the amplitude at its middle, where the
    // measured frequency has turned the line by half_turn since its start.
    const cd measured = z / B;
    const cd predicted = t.a * t.half_turn;
    const double power = std::norm(t.a);
    if (std::norm(measured - predicted) <= kSteady * kSteady * power && power > 0.0)
      t.drift += kDriftGain * std::arg(measured * std::conj(predicted)) / B;
    t.misses = std::norm(measured) < kLostFraction * kLostFraction * power ? t.misses + 1 : 0;
    t.a += kGain * (measured * std::conj(t.half_turn) - t.a);
  }
  if (t.misses >= kMaxMisses) {
    t.active = false;
    return;
  }
  if (std::abs(t.drift) * static_cast<double>(kHalf) > kMaxHalfBlockTurn) {
    t.omega = wrap(t.omega + t.drift);
    t.drift = 0.0;
    fill_table(t);
  }
  t.half_turn = std::polar(1.0, t.drift * static_cast<double>(kHalf));
  // On to the next block's first sample.
  t.a *= t.block_turn * t.half_turn * t.half_turn;
  set_subtract(t);
}

void LineCanceller::fill_table(Track& t) {
  const cd step = std::polar(1.0, t.omega);
  cd p = 1.0;
  for (cf32& v : t.table) {
    v = cf32(static_cast<float>(p.real()), static_cast<float>(p.imag()));
    p *= step;
  }
  t.block_turn = std::polar(1.0, t.omega * static_cast<double>(kBlock));
}

void LineCanceller::set_subtract(Track& t) {
  // The second half is subtracted with the measured frequency's turn since
  // the first, so that the table may lag it a little.
  const cd second = t.a * t.half_turn;
  t.subtract[0] = cf32(static_cast<float>(t.a.real()), static_cast<float>(t.a.imag()));
  t.subtract[1] = cf32(static_cast<float>(second.real()), static_cast<float>(second.imag()));
}

void LineCanceller::start(Track& t, double omega, cd a) {
  t.active = true;
  t.omega = omega;
  t.drift = 0.0;
  t.a = a;
  t.half[0] = t.half[1] = 0.0f;
  std::fill(std::begin(t.p), std::end(t.p), 0.0f);
  std::fill(std::begin(t.q), std::end(t.q), 0.0f);
  t.misses = 0;
  t.half_turn = 1.0;
  fill_table(t);
  set_subtract(t);
}

void LineCanceller::watch() {
  constexpr double B = static_cast<double>(kBlock);
  const std::size_t lag = kLags[watches_++ % 2];
  float sums[3];
  lag_correlation_kernel(raw_.data(), raw_.data() + lag, kBlock - lag, sums);
  const double energy = sums[2];
  const cd corr(sums[0], sums[1]);
  if (!(energy > 0.0) || !std::isfinite(energy) || !is_finite(corr) ||
      std::abs(corr) < kWatchShare * energy)
    return;
  fft_.process(raw_, spectrum_);
  std::size_t k = 0;
  float peak = -1.0f;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const float p = std::norm(spectrum_[i]);
    if (p > peak) {
      peak = p;
      k = i;
    }
  }
  // A line midway between two bins leaves (2/pi)^2 of its power in each.
  if (!(static_cast<double>(peak) >= (4.0 / (kPi * kPi)) * kMinShare * B * energy)) return;
  // Between the bins: the ratio of the neighbours' difference to the
  // peak's curvature, with the correction for a rectangular window.
  const cd lo(spectrum_[(k + kBlock - 1) % kBlock]), mid(spectrum_[k]), hi(spectrum_[(k + 1) % kBlock]);
  const cd den = 2.0 * mid - lo - hi;
  double frac = std::norm(den) > 0.0 ? ((lo - hi) / den).real() : 0.0;
  frac = std::clamp(frac * (std::tan(kPi / B) / (kPi / B)), -0.5, 0.5);
  double omega = wrap(2.0 * kPi * (static_cast<double>(k) + frac) / B);
  // The phase between the halves measures what is left.
  const cd first = amplitude_sum(raw_.data(), 0, kHalf, omega);
  const cd second = amplitude_sum(raw_.data(), kHalf, kBlock, omega);
  if (std::norm(first) > 0.0 && std::norm(second) > 0.0)
    omega = wrap(omega + std::arg(second * std::conj(first)) / static_cast<double>(kHalf));
  const cd a = amplitude_sum(raw_.data(), 0, kBlock, omega) / B;
  if (!is_finite(a) || std::norm(a) * B < kMinShare * energy) return;
  // What is left of a line already followed is that line's to measure.
  for (const Track& t : tracks_)
    if (t.active && std::abs(wrap(omega - (t.omega + t.drift))) < 4.0 * kPi / B) return;
  for (Track& t : tracks_)
    if (!t.active) {
      // The amplitude at the first sample of the next block.
      start(t, omega, a * std::polar(1.0, omega * B));
      return;
    }
}

}  // namespace vatel::sync
