/*
 * Designs a linear-phase FIR low-pass and runs it over complex samples. lowpass_taps builds
 * Kaiser-windowed sinc taps from kaiser_beta and bessel_i0 and scales them to unit DC gain.
 * FirLowpassIq keeps a doubled delay line, and push produces each output with fir_dot over the N
 * newest samples. filter_zero_phase drives push a delay ahead of the output index, so each output
 * lines up with its input.
 */
#include "dsp/fir.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cpu.hpp"
#include "core/checked.hpp"
#include "core/panic.hpp"

namespace vatel::dsp {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPiF = 6.2831855f;

// Taps are accumulated strictly in order with one fused multiply-add per part, so the rounding is
// fixed; n of 0 gives 0.
VATEL_INLINE cf32 fir_dot_body(const float* taps, const cf32* d, std::size_t n) noexcept {
  float re = 0.0f, im = 0.0f;
  for (std::size_t j = 0; j < n; ++j) {
    re = std::fma(taps[j], d[j].real(), re);
    im = std::fma(taps[j], d[j].imag(), im);
  }
  return {re, im};
}

VATEL_INLINE cf32 fir_dot_lanes_body(const float* taps, const cf32* d, std::size_t n) noexcept {
  float re[kFirLanes] = {}, im[kFirLanes] = {};
  const std::size_t whole = n - n % kFirLanes;
  for (std::size_t j = 0; j < whole; j += kFirLanes)
    for (std::size_t l = 0; l < kFirLanes; ++l) {
      re[l] = std::fma(taps[j + l], d[j + l].real(), re[l]);
      im[l] = std::fma(taps[j + l], d[j + l].imag(), im[l]);
    }
  // The leftover taps (fewer than kFirLanes) go to lanes 0 and up, so tap j still lands in lane j
  // mod kFirLanes.
  for (std::size_t j = whole; j < n; ++j) {
    re[j - whole] = std::fma(taps[j], d[j].real(), re[j - whole]);
    im[j - whole] = std::fma(taps[j], d[j].imag(), im[j - whole]);
  }
  float sr = re[0], si = im[0];
  for (std::size_t l = 1; l < kFirLanes; ++l) {
    sr = sr + re[l];
    si = si + im[l];
  }
  return {sr, si};
}

}  // namespace

VATEL_FMA_KERNEL(cf32, fir_dot, (const float* taps, const cf32* d, std::size_t n) noexcept,
                 (taps, d, n))
VATEL_FMA_KERNEL(cf32, fir_dot_lanes, (const float* taps, const cf32* d, std::size_t n) noexcept,
                 (taps, d, n))

float kaiser_beta(float a) noexcept {
  // Kaiser's empirical fit: for 60 dB, beta = 0.1102 * 51.3, about 5.65; below 21 dB it is 0, a
  // rectangular window.
  if (a > 50.0f) return 0.1102f * (a - 8.7f);
  if (a >= 21.0f) return 0.5842f * std::pow(a - 21.0f, 0.4f) + 0.07886f * (a - 21.0f);
  return 0.0f;
}

float bessel_i0(float x) noexcept {
  float sum = 1.0f, term = 1.0f;
  const float half = x / 2.0f;
  for (int k = 1; k <= 40; ++k) {
    // term is (x/2)^k / k!, and its square is the k-th series term; for x = 0 the loop stops at k
    // = 1 with the sum 1.
    term = term * half / static_cast<float>(k);
    const float sq = term * term;
    sum = sum + sq;
    if (sq < sum * 1e-12f) break;
  }
  return sum;
}

std::vector<float> lowpass_taps(std::size_t num_taps, float cutoff, float stopband_db) {
  VATEL_ENSURE(num_taps % 2 == 1, "FirLowpassIq: the tap count must be odd");
  const std::size_t n = num_taps;
  const std::size_t m = n / 2;
  const float beta = kaiser_beta(stopband_db);
  const float i0_beta = bessel_i0(beta);
  const float fc = std::min(std::max(cutoff, 0.0001f), 0.4999f);
  const float mf = static_cast<float>(m);
  std::vector<float> taps(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float c = static_cast<float>(static_cast<double>(i) - static_cast<double>(m));
    // The ideal low-pass impulse response, sin(2 pi fc c) / (pi c), takes its limit 2 fc at the
    // centre tap.
    const float h = (c == 0.0f) ? 2.0f * fc : std::sin(kTwoPiF * fc * c) / (kPi * c);
    // With a single tap M is 0 and the window is the centre value alone.
    const float r = m == 0 ? 0.0f : c / mf;
    const float w = bessel_i0(beta * std::sqrt(std::max(0.0f, 1.0f - r * r))) / i0_beta;
    taps[i] = h * w;
  }
  float s = 0.0f;
  for (float t : taps) s = s + t;
  // Dividing by the sum makes the DC gain 1; a sum near zero is left unscaled rather than blown
  // up.
  if (std::fabs(s) > std::numeric_limits<float>::epsilon())
    for (float& t : taps) t = t / s;
  return taps;
}

FirLowpassIq::FirLowpassIq(std::size_t num_taps, float cutoff, float stopband_db) {
  VATEL_ENSURE(num_taps % 2 == 1, "FirLowpassIq: the tap count must be odd");
  // Two copies of the delay line; the product cannot wrap for any tap
  // vector that fits in memory.
  if (num_taps > std::numeric_limits<std::size_t>::max() / (2 * sizeof(cf32)))
    core::size_too_large("FirLowpassIq: too many taps");
  taps_ = lowpass_taps(num_taps, cutoff, stopband_db);
  line_.assign(2 * num_taps, cf32{});
}

cf32 FirLowpassIq::push(cf32 x) noexcept {
  const std::size_t n = taps_.size();
  // pos_ walks backwards, and writing both copies keeps line_[pos_ .. pos_ + n) whole: with n = 3,
  // pos_ goes 0 to 2 and writes line_[2] and line_[5].
  pos_ = pos_ == 0 ? n - 1 : pos_ - 1;
  line_[pos_] = x;
  line_[pos_ + n] = x;
  return fir_dot(taps_.data(), line_.data() + pos_, n);
}

void FirLowpassIq::filter_zero_phase(std::span<cf32> buffer) {
  const std::size_t len = buffer.size();
  const std::size_t m = delay();
  cf32* x = buffer.data();
  // Prime with the first M samples; their outputs belong before the start.
  for (std::size_t k = 0; k < m; ++k) push(k < len ? x[k] : cf32{});
  // Output m needs input m + M, which is read before buffer[m] is written
  // (m + M >= m), so filtering in place never reads a written sample.
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t ahead = i + m;
    // Past the end, zeros are pushed, so the last M outputs see the signal as zero beyond it.
    x[i] = push(ahead < len ? x[ahead] : cf32{});
  }
}

}  // namespace vatel::dsp
