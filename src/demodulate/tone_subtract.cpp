#include "demodulate/tone_subtract.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "codec/ft4.hpp"
#include "codec/ft8.hpp"
#include "dsp/lanes.hpp"
#include "waveform/gfsk.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vatel::demodulate {
namespace {

using cd = std::complex<double>;
constexpr double kTwoPi = 6.28318530717958647692;

// What the protocol sends besides the tones: the pulse's bandwidth-time
// product, the samples its amplitude ramps over at each end, and the half
// width in symbols of the window that averages the gain.
struct Sent {
  double bt;
  std::size_t ramp;
  std::size_t window_symbols;
};
// FT8 ramps over an eighth of a symbol, FT4 over its first and last
// symbols (which send tone 0).  The window: one symbol each side for FT8
// (a refined frequency 0.1 Hz off turns the phase by 0.1 rad over it), two
// for FT4, whose symbols are a third as long.
template <class M>
constexpr Sent sent() {
  if constexpr (M::kTones == 8) return {waveform::kFt8PulseBt, M::kSamplesPerSymbol / 8, 1};
  else return {waveform::kFt4PulseBt, M::kSamplesPerSymbol, 2};
}

// e^(j 2 pi t) for t in [-0.5, 0.5], by the Taylor series of cos and sin
// to the 16th and 15th power (error below 2e-7): plain arithmetic the
// compiler vectorises, where a library call per sample would cost more than
// all the rest of a subtraction.
inline void unit_phasor(float t, float& re, float& im) {
  const float y = 6.2831855f * t, y2 = y * y;
  float c = 1.0f / 20922789888000.0f;  // 1 / 16!
  for (const float k : {-1.0f / 87178291200.0f, 1.0f / 479001600.0f, -1.0f / 3628800.0f, 1.0f / 40320.0f,
                        -1.0f / 720.0f, 1.0f / 24.0f, -0.5f, 1.0f})
    c = c * y2 + k;
  float s = -1.0f / 1307674368000.0f;  // -1 / 15!
  for (const float k : {1.0f / 6227020800.0f, -1.0f / 39916800.0f, 1.0f / 362880.0f, -1.0f / 5040.0f,
                        1.0f / 120.0f, -1.0f / 6.0f, 1.0f})
    s = s * y2 + k;
  re = c;
  im = s * y;
}

// The sum of x times the conjugate of r over n samples (real and imaginary
// parts apart), eight lanes at a time.
void correlate(const float* xr, const float* xi, const float* rr, const float* ri, std::size_t n, float& sr,
               float& si) {
  dsp::Lanes ar{}, ai{};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const dsp::Lanes a = dsp::load_lanes(xr + i), b = dsp::load_lanes(xi + i);
    const dsp::Lanes c = dsp::load_lanes(rr + i), d = dsp::load_lanes(ri + i);
    ar += a * c + b * d;
    ai += b * c - a * d;
  }
  sr = 0.0f, si = 0.0f;
  for (std::size_t k = 0; k < 8; ++k) sr += ar[k], si += ai[k];
  for (; i < n; ++i) {
    sr += xr[i] * rr[i] + xi[i] * ri[i];
    si += xi[i] * rr[i] - xr[i] * ri[i];
  }
}

// Centred running sums of b values (b odd) of v, in place, zero beyond
// both ends; the sums in double keep their rounding far below the samples'.
void box_sum(std::vector<float>& v, std::size_t b, std::vector<double>& scratch) {
  const std::size_t n = v.size(), h = b / 2;
  scratch.resize(n + 1);
  scratch[0] = 0.0;
  for (std::size_t i = 0; i < n; ++i) scratch[i + 1] = scratch[i] + v[i];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= h ? i - h : 0, hi = std::min(n, i + h + 1);
    v[i] = static_cast<float>(scratch[hi] - scratch[lo]);
  }
}

}  // namespace

template <class M>
core::Result<core::Buffer<cf32>> subtract_burst(const char* name, std::span<const cf32> iq, float fs,
                                                std::span<const std::uint8_t> tones, std::int64_t start_sample,
                                                float tone0_hz) {
  if (tones.size() != M::kDataTones)
    return core::error(std::string(name) + ": expected " + std::to_string(M::kDataTones) + " tone indices, got " +
                       std::to_string(tones.size()));
  core::Buffer<cf32> out(iq.size());
  std::copy(iq.begin(), iq.end(), out.begin());
  constexpr Sent kSent = sent<M>();
  constexpr std::size_t hop = M::kSamplesPerSymbol, len = M::kSymbols * hop;
  const auto n = static_cast<std::int64_t>(iq.size());
  if (start_sample <= -static_cast<std::int64_t>(len) || start_sample >= n || !(fs > 0.0f) || !std::isfinite(fs) ||
      !std::isfinite(tone0_hz))
    return out;

  std::array<std::uint8_t, M::kDataTones> data{};
  for (std::size_t k = 0; k < M::kDataTones; ++k) data[k] = static_cast<std::uint8_t>(tones[k] % M::kTones);
  const auto symbols = codec::tone_code::channel_symbols<M>(data);

  // The cycles each symbol's pulse builds over each of the three symbols it
  // spans, sample by sample: pulse[m] for m in [0, 3 hop), from the start of
  // the symbol before its own.
  static const std::vector<double> pulse = [] {
    std::vector<double> p(3 * hop);
    for (std::size_t m = 0; m < 3 * hop; ++m)
      p[m] = waveform::gfsk_pulse_cycles(static_cast<double>(m + 1) / hop - 1.0, sent<M>().bt) -
             waveform::gfsk_pulse_cycles(static_cast<double>(m) / hop - 1.0, sent<M>().bt);
    return p;
  }();

  // The rebuilt burst, unit amplitude but for the ramps: its phase in
  // turns (the tones' by their pulses, serially), then the phasors.
  std::vector<float> ref_re(len), ref_im(len), amp(len, 1.0f);
  {
    std::vector<float> turns(len);
    const double carrier = static_cast<double>(tone0_hz) / static_cast<double>(fs);  // cycles a sample
    const double tone_cycles = static_cast<double>(M::kSpacing) * hop / static_cast<double>(fs);
    // The first and last tones are held before and after the burst.
    const auto tone = [&](std::int64_t k) {
      return static_cast<double>(symbols[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, M::kSymbols - 1))]);
    };
    double cycles = 0.0;  // the tones' phase from the burst's start, in cycles
    for (std::size_t j = 0; j < M::kSymbols; ++j) {
      const auto jj = static_cast<std::int64_t>(j);
      const double a = tone(jj - 1), b = tone(jj), c = tone(jj + 1);
      for (std::size_t r = 0; r < hop; ++r) {
        const std::size_t m = j * hop + r;
        cycles += a * pulse[r + 2 * hop] + b * pulse[r + hop] + c * pulse[r];
        const double t = carrier * static_cast<double>(m) + cycles * tone_cycles;
        turns[m] = static_cast<float>(t - std::round(t));
      }
    }
    for (std::size_t m = 0; m < len; ++m) unit_phasor(turns[m], ref_re[m], ref_im[m]);
    for (std::size_t m = 0; m < kSent.ramp; ++m) {
      const auto w = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * 0.5 * static_cast<double>(m) / kSent.ramp));
      amp[m] = amp[len - 1 - m] = w;
    }
    for (std::size_t m = 0; m < len; ++m) ref_re[m] *= amp[m], ref_im[m] *= amp[m];
  }

  // The samples the burst may cover, the start moved by up to `reach`
  // either way; non-finite ones as silence.
  const auto reach = static_cast<std::int64_t>(hop / 32);
  const std::int64_t lo = std::max<std::int64_t>(start_sample - reach, 0);
  const std::int64_t hi = std::min<std::int64_t>(start_sample + reach + static_cast<std::int64_t>(len), n);
  if (lo >= hi) return out;
  std::vector<float> x_re(static_cast<std::size_t>(hi - lo)), x_im(x_re.size());
  for (std::size_t i = 0; i < x_re.size(); ++i) {
    const cf32 v = iq[static_cast<std::size_t>(lo) + i];
    const bool finite = is_finite(v);
    x_re[i] = finite ? v.real() : 0.0f;
    x_im[i] = finite ? v.imag() : 0.0f;
  }

  // The start: a search refines it to a fraction of a symbol (1/32), which
  // leaves a residue of a few percent at each tone change; here to the
  // sample, by the power of the burst's symbols summed coherently.
  const auto symbol_power = [&](std::int64_t s0) {
    double e = 0.0;
    for (std::size_t j = 0; j < M::kSymbols; ++j) {
      const std::int64_t a = std::max<std::int64_t>(s0 + static_cast<std::int64_t>(j * hop), lo);
      const std::int64_t b = std::min<std::int64_t>(s0 + static_cast<std::int64_t>((j + 1) * hop), hi);
      if (a >= b) continue;
      const float* xr = &x_re[static_cast<std::size_t>(a - lo)];
      const float* xi = &x_im[static_cast<std::size_t>(a - lo)];
      const float* rr = &ref_re[static_cast<std::size_t>(a - s0)];
      const float* ri = &ref_im[static_cast<std::size_t>(a - s0)];
      float sr, si;
      correlate(xr, xi, rr, ri, static_cast<std::size_t>(b - a), sr, si);
      e += static_cast<double>(sr) * sr + static_cast<double>(si) * si;
    }
    return e;
  };
  std::int64_t start = start_sample;
  double best = symbol_power(start);
  for (std::int64_t step = std::max<std::int64_t>(reach / 4, 1);; step = std::max<std::int64_t>(step / 4, 1)) {
    const std::int64_t centre = start, far = step == std::max<std::int64_t>(reach / 4, 1) ? reach : 3 * step;
    for (std::int64_t d = -far; d <= far; d += step) {
      // Within reach of the given start: the samples copied above.
      if (d == 0 || std::llabs(centre + d - start_sample) > reach) continue;
      const double e = symbol_power(centre + d);
      if (e > best) best = e, start = centre + d;
    }
    if (step == 1) break;
  }

  // The products of iq with the rebuilt burst's conjugate where it lies.
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::int64_t end = std::min(n, start + static_cast<std::int64_t>(len));
  if (first >= end) return out;
  const auto m0 = static_cast<std::size_t>(first - start), x0 = static_cast<std::size_t>(first - lo);
  const auto count = static_cast<std::size_t>(end - first);
  std::vector<float> p_re(count), p_im(count), power(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float xr = x_re[x0 + i], xi = x_im[x0 + i], rr = ref_re[m0 + i], ri = ref_im[m0 + i];
    p_re[i] = xr * rr + xi * ri;
    p_im[i] = xi * rr - xr * ri;
    power[i] = amp[m0 + i] * amp[m0 + i];
  }

  // The frequency error the products show: the mean turn from one symbol
  // to the next, weighted by their size.
  double turn_re = 0.0, turn_im = 0.0, last_re = 0.0, last_im = 0.0;
  for (std::size_t s0 = 0; s0 < count; s0 += hop) {
    double sr = 0.0, si = 0.0;
    for (std::size_t i = s0; i < std::min(count, s0 + hop); ++i) sr += p_re[i], si += p_im[i];
    if (s0 > 0) turn_re += sr * last_re + si * last_im, turn_im += si * last_re - sr * last_im;
    last_re = sr, last_im = si;
  }
  const double df = turn_re != 0.0 || turn_im != 0.0 ? std::atan2(turn_im, turn_re) / (kTwoPi * hop) : 0.0;
  // The products turned back by it, and the rebuilt burst turned on (a
  // phasor in double: its rounding stays far below the samples').
  const std::complex<double> step = std::polar(1.0, -kTwoPi * df);
  std::complex<double> rot(1.0, 0.0);
  std::vector<float> g_re(count), g_im(count);
  for (std::size_t i = 0; i < count; ++i, rot *= step) {
    const auto c = static_cast<float>(rot.real()), d = static_cast<float>(rot.imag());
    const float pr = p_re[i], pi = p_im[i];
    p_re[i] = pr * c - pi * d;
    p_im[i] = pr * d + pi * c;
    const float rr = ref_re[m0 + i], ri = ref_im[m0 + i];
    g_re[i] = rr * c + ri * d;  // ref times the conjugate of rot
    g_im[i] = ri * c - rr * d;
  }

  // The gain at each sample: the products over the triangular window (two
  // running sums of window + 1 samples each side), over the rebuilt burst's
  // own power there; the burst is the gain times its rebuilt samples.
  const std::size_t b = kSent.window_symbols * hop + 1;
  std::vector<double> scratch;
  for (auto* v : {&p_re, &p_im, &power}) {
    box_sum(*v, b, scratch);
    box_sum(*v, b, scratch);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!(power[i] > 0.0f)) continue;
    const float ar = p_re[i] / power[i], ai = p_im[i] / power[i];
    cf32& y = out[static_cast<std::size_t>(first) + i];
    y -= cf32(ar * g_re[i] - ai * g_im[i], ar * g_im[i] + ai * g_re[i]);
  }
  return out;
}

template core::Result<core::Buffer<cf32>> subtract_burst<codec::ft8::Traits>(const char*, std::span<const cf32>,
                                                                              float, std::span<const std::uint8_t>,
                                                                              std::int64_t, float);
template core::Result<core::Buffer<cf32>> subtract_burst<codec::ft4::Traits>(const char*, std::span<const cf32>,
                                                                              float, std::span<const std::uint8_t>,
                                                                              std::int64_t, float);

}  // namespace vatel::demodulate

#pragma GCC diagnostic pop
