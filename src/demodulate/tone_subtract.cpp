#include "demodulate/tone_subtract.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "codec/ft4.hpp"
#include "codec/ft8.hpp"
#include "waveform/gfsk.hpp"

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

// Centred running sum of b values (b odd) of v, in place, zero beyond both
// ends; the sums in double keep their rounding below the samples' own.
void box_sum(std::vector<cd>& v, std::size_t b, std::vector<cd>& scratch) {
  const std::size_t n = v.size(), h = b / 2;
  scratch.assign(n + 1, cd{});
  for (std::size_t i = 0; i < n; ++i) scratch[i + 1] = scratch[i] + v[i];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= h ? i - h : 0, hi = std::min(n, i + h + 1);
    v[i] = scratch[hi] - scratch[lo];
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

  // The rebuilt burst, unit amplitude but for the ramps.
  std::vector<cd> ref(len);
  const double carrier = static_cast<double>(tone0_hz) / static_cast<double>(fs);  // cycles a sample
  const double tone_cycles = static_cast<double>(M::kSpacing) * hop / static_cast<double>(fs);
  const auto tone = [&](std::int64_t k) {
    // The first and last tones are held before and after the burst.
    return static_cast<double>(symbols[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, M::kSymbols - 1))]);
  };
  double cycles = 0.0;  // the tones' phase from the burst's start, in cycles
  for (std::size_t m = 0; m < len; ++m) {
    const auto j = static_cast<std::int64_t>(m / hop);
    const std::size_t r = m % hop;
    cycles += tone(j - 1) * pulse[r + 2 * hop] + tone(j) * pulse[r + hop] + tone(j + 1) * pulse[r];
    double amp = 1.0;
    if (m < kSent.ramp) amp = 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * static_cast<double>(m) / kSent.ramp);
    if (len - 1 - m < kSent.ramp)
      amp = 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * static_cast<double>(len - 1 - m) / kSent.ramp);
    const double turns = carrier * static_cast<double>(m) + cycles * tone_cycles;
    ref[m] = std::polar(amp, kTwoPi * (turns - std::floor(turns)));
  }
  const auto sample = [&](std::int64_t i) {
    const cf32 x = iq[static_cast<std::size_t>(i)];
    return std::isfinite(x.real()) && std::isfinite(x.imag()) ? cd(x.real(), x.imag()) : cd{};
  };

  // The start: a search refines it to a fraction of a symbol (1/32), which
  // leaves a residue of a few percent at each tone change; here to the
  // sample, by the power of the burst's symbols summed coherently.
  const auto symbol_power = [&](std::int64_t s0) {
    double e = 0.0;
    for (std::size_t j = 0; j < M::kSymbols; ++j) {
      const std::int64_t a = std::max<std::int64_t>(s0 + static_cast<std::int64_t>(j * hop), 0);
      const std::int64_t b = std::min<std::int64_t>(s0 + static_cast<std::int64_t>((j + 1) * hop), n);
      cd sum{};
      for (std::int64_t i = a; i < b; ++i) sum += sample(i) * std::conj(ref[static_cast<std::size_t>(i - s0)]);
      e += std::norm(sum);
    }
    return e;
  };
  const auto reach = static_cast<std::int64_t>(hop / 32);
  std::int64_t start = start_sample;
  double best = symbol_power(start);
  for (const std::int64_t step : {std::max<std::int64_t>(reach / 4, 1), std::int64_t{1}}) {
    const std::int64_t centre = start, far = step == 1 ? reach / 4 : reach;
    for (std::int64_t d = -far; d <= far; d += step) {
      if (d == 0) continue;
      const double e = symbol_power(centre + d);
      if (e > best) best = e, start = centre + d;
    }
  }

  // The products of iq with the rebuilt burst's conjugate where it lies.
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::int64_t end = std::min(n, start + static_cast<std::int64_t>(len));
  if (first >= end) return out;
  const auto m0 = static_cast<std::size_t>(first - start);
  const std::size_t count = static_cast<std::size_t>(end - first);
  std::vector<cd> prod(count), power(count), scratch;
  for (std::size_t i = 0; i < count; ++i) {
    const cd r = ref[m0 + i];
    prod[i] = sample(first + static_cast<std::int64_t>(i)) * std::conj(r);
    power[i] = std::norm(r);
  }
  ref.erase(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(m0));

  // The frequency error the products show: the mean turn from one symbol
  // to the next, weighted by their size.
  cd turn{};
  cd last{};
  for (std::size_t s = 0; s * hop < count; ++s) {
    cd sum{};
    for (std::size_t i = s * hop; i < std::min(count, (s + 1) * hop); ++i) sum += prod[i];
    if (s > 0) turn += sum * std::conj(last);
    last = sum;
  }
  const double df = std::abs(turn) > 0.0 ? std::arg(turn) / (kTwoPi * hop) : 0.0;  // cycles a sample
  const cd step = std::polar(1.0, -kTwoPi * df);
  cd rot(1.0, 0.0);
  for (std::size_t i = 0; i < count; ++i, rot *= step) {
    prod[i] *= rot;
    ref[i] *= std::conj(rot);
  }

  // The gain at each sample: the products over the triangular window (two
  // running sums of window + 1 samples each side), over the rebuilt burst's
  // own power there.
  const std::size_t b = kSent.window_symbols * hop + 1;
  box_sum(prod, b, scratch);
  box_sum(prod, b, scratch);
  box_sum(power, b, scratch);
  box_sum(power, b, scratch);
  for (std::size_t i = 0; i < count; ++i) {
    if (!(power[i].real() > 0.0)) continue;
    const cd g = prod[i] / power[i].real() * ref[i];
    cf32& y = out[static_cast<std::size_t>(first) + i];
    y -= cf32(static_cast<float>(g.real()), static_cast<float>(g.imag()));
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
