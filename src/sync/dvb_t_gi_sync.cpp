#include "sync/dvb_t_gi_sync.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/cpu.hpp"
#include "core/panic.hpp"
#include "dsp/lanes.hpp"
#include "dsp/level.hpp"
#include "dsp/rotator.hpp"
#include "sync/cp_offset.hpp"

namespace vatel::sync::dvb_t_gi_sync {
namespace {

constexpr std::size_t kSymbolsSummed = 4;
// 2 pi 2048 as a 32-bit float.
constexpr float kTwoPiFft = 12867.964f;

// The IEEE total order of 32-bit floats as a signed integer key.
inline std::int32_t total_order_key(float x) {
  auto bits = std::bit_cast<std::int32_t>(x);
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

// Adds p[j + i] for i = 0 .. len-1, in that order, to acc[j] for
// j = 0 .. fit-1, for the three arrays at once.  Blocks of candidates stay
// in registers over the whole window; the order of the additions per
// candidate, and so every rounding, is that of the plain double loop.
struct Sums {
  float* re;
  float* im;
  float* power;
};
struct Products {
  const float* re;
  const float* im;
  const float* power;
};

// Eight lanes; the additions are lane-wise, so the order per candidate is
// unchanged by the vector width.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using dsp::Lanes;
using dsp::load_lanes;
using dsp::store_lanes;

// Sixteen candidates from j0 on.
VATEL_INLINE void add_block(const Products& p, const Sums& acc, std::size_t j0, std::size_t len) {
  Lanes re0 = load_lanes(acc.re + j0), re1 = load_lanes(acc.re + j0 + 8);
  Lanes im0 = load_lanes(acc.im + j0), im1 = load_lanes(acc.im + j0 + 8);
  Lanes pw0 = load_lanes(acc.power + j0), pw1 = load_lanes(acc.power + j0 + 8);
  const float* a = p.re + j0;
  const float* b = p.im + j0;
  const float* c = p.power + j0;
  for (std::size_t i = 0; i < len; ++i) {
    re0 += load_lanes(a + i);
    re1 += load_lanes(a + i + 8);
    im0 += load_lanes(b + i);
    im1 += load_lanes(b + i + 8);
    pw0 += load_lanes(c + i);
    pw1 += load_lanes(c + i + 8);
  }
  store_lanes(acc.re + j0, re0);
  store_lanes(acc.re + j0 + 8, re1);
  store_lanes(acc.im + j0, im0);
  store_lanes(acc.im + j0 + 8, im1);
  store_lanes(acc.power + j0, pw0);
  store_lanes(acc.power + j0 + 8, pw1);
}

VATEL_INLINE void window_sums_body(Products p, Sums acc, std::size_t fit, std::size_t len) {
  constexpr std::size_t kBlock = 16;
  std::size_t j0 = 0;
  for (; j0 + kBlock <= fit; j0 += kBlock) add_block(p, acc, j0, len);
  for (; j0 < fit; ++j0)
    for (std::size_t i = 0; i < len; ++i) {
      acc.re[j0] += p.re[j0 + i];
      acc.im[j0] += p.im[j0 + i];
      acc.power[j0] += p.power[j0 + i];
    }
}

VATEL_FMA_KERNEL(void, window_sums, (Products p, Sums acc, std::size_t fit, std::size_t len),
                 (p, acc, fit, len))
#pragma GCC diagnostic pop

inline float quality_of(float c_re, float c_im, float half_energy) {
  if (!(half_energy > 0.0f)) return 0.0f;
  return std::fmin(std::hypot(c_re, c_im) / half_energy, 1.0f);
}

// The product r[a] conj(r[a + 2048]) and the power of both samples.  A
// sample whose power is not finite (NaN or infinite, as a front end may
// mark a dropout) counts as 0: kept, a single one would turn every
// candidate whose window holds it into NaN, which outranks every real
// metric, and the search would lock onto the dropout.
struct Product {
  float re, im, power;
};

VATEL_INLINE cf32 finite_or_zero(cf32 x) {
  const float re = x.real(), im = x.imag();
  const bool finite = re * re + im * im <= std::numeric_limits<float>::max();
  return {finite ? re : 0.0f, finite ? im : 0.0f};
}

VATEL_INLINE Product product(cf32 early, cf32 late) {
  const cf32 a = finite_or_zero(early), b = finite_or_zero(late);
  const float ar = a.real(), ai = a.imag();
  const float br = b.real(), bi = b.imag();
  return {ar * br + ai * bi, ai * br - ar * bi, (ar * ar + ai * ai) + (br * br + bi * bi)};
}

// acc[b] += r[a] conj(r[a + 2048]) (and the power of both) for
// a = from + b, b = 0 .. n-1.
VATEL_INLINE void fold_products_body(const cf32* r, std::size_t from, std::size_t n, Sums acc) {
  for (std::size_t b = 0; b < n; ++b) {
    const std::size_t a = from + b;
    const Product p = product(r[a], r[a + kFftLen]);
    acc.re[b] += p.re;
    acc.im[b] += p.im;
    acc.power[b] += p.power;
  }
}

VATEL_AVX2_KERNEL(void, fold_products,
                  (const cf32* r, std::size_t from, std::size_t n, Sums acc), (r, from, n, acc))

// The candidate of largest |C| - 0.95 E / 2 under the total order of
// floats, the last of equals; the half energies are formed in place.
std::size_t best_candidate(const float* cre, const float* cim, float* en, std::size_t count) {
  std::size_t best = 0;
  std::int32_t best_key = std::numeric_limits<std::int32_t>::min();
  for (std::size_t j = 0; j < count; ++j) {
    en[j] = en[j] / 2.0f;
    const float metric = std::hypot(cre[j], cim[j]) - 0.95f * en[j];
    const std::int32_t key = total_order_key(metric);
    if (key >= best_key) {
      best_key = key;
      best = j;
    }
  }
  return best;
}

GiSyncResult result_at(std::size_t x, const float* cre, const float* cim, const float* en) {
  GiSyncResult result;
  result.offset = x;
  result.cfo_hz = std::atan2(cim[x], cre[x]) * -kReferenceFs / kTwoPiFft;
  result.quality = quality_of(cre[x], cim[x], en[x]);
  return result;
}

}  // namespace

std::optional<GiSyncResult> GiSearch::run(std::span<const cf32> samples, std::size_t cp_len,
                                          std::size_t count) {
  const std::size_t len = samples.size();
  std::size_t need = 0;
  if (cp_len == 0 || count == 0 || __builtin_add_overflow(cp_len, count, &need) ||
      __builtin_add_overflow(need, kFftLen - 1, &need) || len < need)
    return std::nullopt;
  const std::size_t period = kFftLen + cp_len;
  // Every candidate symbol that fits reads products below len - 2048.
  const std::size_t late = len - kFftLen;
  // (No overflow: count + cp_len and the period are at most len + 1.)
  const std::size_t n_prod = std::min(late, count - 1 + cp_len + (kSymbolsSummed - 1) * period);

  prod_re_.resize(n_prod);
  prod_im_.resize(n_prod);
  power_.resize(n_prod);
  const cf32* r = samples.data();
  for (std::size_t a = 0; a < n_prod; ++a) {
    const Product p = product(r[a], r[a + kFftLen]);
    prod_re_[a] = p.re;
    prod_im_[a] = p.im;
    power_[a] = p.power;
  }

  c_re_.assign(count, 0.0f);
  c_im_.assign(count, 0.0f);
  half_energy_.assign(count, 0.0f);
  float* cre = c_re_.data();
  float* cim = c_im_.data();
  float* en = half_energy_.data();
  // Symbol s of candidate j counts when j + s P + cp_len <= len - 2048; the
  // candidates are contiguous, so each pass over i adds to a run of them.
  for (std::size_t s = 0; s < kSymbolsSummed; ++s) {
    const std::size_t base = s * period;
    if (base + cp_len > late) break;
    const std::size_t fit = std::min(count, late - cp_len - base + 1);
    window_sums({prod_re_.data() + base, prod_im_.data() + base, power_.data() + base},
                {cre, cim, en}, fit, cp_len);
  }

  const std::size_t best = best_candidate(cre, cim, en, count);

  // A peak within the last half guard of a period is usually the next
  // symbol's start seen through a channel echo; prefer the period boundary
  // below it when that boundary still correlates at least half as well.
  std::size_t chosen = best;
  const std::size_t o = best % period;
  if (o != 0 && period - o <= cp_len - cp_len / 2) {
    auto rho = [&](std::size_t x) {
      if (x + cp_len > late) return 0.0f;
      float c_re = 0.0f, c_im = 0.0f, e = 0.0f;
      for (std::size_t i = 0; i < cp_len; ++i) {
        c_re += prod_re_[x + i];
        c_im += prod_im_[x + i];
        e += power_[x + i];
      }
      return quality_of(c_re, c_im, e / 2.0f);
    };
    const std::size_t boundary = best - o;
    if (rho(boundary) >= 0.5f * rho(best)) chosen = boundary;
  }

  return result_at(chosen, cre, cim, en);
}

std::optional<GiSyncResult> GiFold::run(std::span<const cf32> samples, std::size_t cp_len) {
  const std::size_t len = samples.size();
  std::size_t period = 0, need = 0;
  if (cp_len == 0 || __builtin_add_overflow(kFftLen, cp_len, &period) ||
      __builtin_add_overflow(period, cp_len + kFftLen - 1, &need) || len < need)
    return std::nullopt;
  // Products exist for a < len - 2048; position b of the fold gathers
  // a = b + s P for every s, over b < P + cp_len - 1 so that each
  // candidate's window of cp_len positions lies in it.
  const std::size_t n_prod = len - kFftLen;
  const std::size_t width = period + cp_len - 1;
  fold_re_.assign(width, 0.0f);
  fold_im_.assign(width, 0.0f);
  fold_power_.assign(width, 0.0f);
  const Sums fold{fold_re_.data(), fold_im_.data(), fold_power_.data()};
  for (std::size_t from = 0; from < n_prod; from += period)
    fold_products(samples.data(), from, std::min(width, n_prod - from), fold);

  c_re_.assign(period, 0.0f);
  c_im_.assign(period, 0.0f);
  half_energy_.assign(period, 0.0f);
  window_sums({fold_re_.data(), fold_im_.data(), fold_power_.data()},
              {c_re_.data(), c_im_.data(), half_energy_.data()}, period, cp_len);
  const std::size_t best =
      best_candidate(c_re_.data(), c_im_.data(), half_energy_.data(), period);
  return result_at(best, c_re_.data(), c_im_.data(), half_energy_.data());
}

float GiFold::magnitude(std::size_t j) const {
  VATEL_ENSURE(j < c_re_.size(), "GiFold: candidate outside the last fold");
  return std::hypot(c_re_[j], c_im_[j]);
}

std::optional<GiSyncResult> dvb_t_gi_sync(std::span<const cf32> samples, std::size_t cp_len,
                                          std::size_t count) {
  GiSearch search;
  return search.run(samples, cp_len, count);
}

IntegerCfoSearch::IntegerCfoSearch(std::span<const std::size_t> pilot_bins)
    : pilot_bins_(pilot_bins.begin(), pilot_bins.end()), spectrum_(kFftLen), power_(kFftLen) {
  for (std::size_t b : pilot_bins_) VATEL_ENSURE(b < kFftLen, "pilot bin must be below 2048");
}

std::int32_t IntegerCfoSearch::find(std::span<const cf32> samples, std::size_t cp_len,
                                    std::size_t offset) {
  const std::size_t len = samples.size();
  const std::size_t period = kFftLen + cp_len;
  std::fill(power_.begin(), power_.end(), 0.0f);
  std::size_t start = offset;  // start of symbol p
  for (std::size_t p = 0; p < kWindows; ++p) {
    if (start > len || len - start < cp_len + kFftLen) break;
    fft_.process(samples.subspan(start + cp_len, kFftLen), spectrum_);
    for (std::size_t k = 0; k < kFftLen; ++k) {
      const float re = spectrum_[k].real(), im = spectrum_[k].imag();
      power_[k] += re * re + im * im;
    }
    if (len - start < period) break;
    start += period;
  }
  std::int32_t best = 0;
  float best_sum = -std::numeric_limits<float>::infinity();
  for (std::int32_t t = -kMaxShift; t <= kMaxShift; ++t) {
    float sum = 0.0f;
    for (std::size_t b : pilot_bins_) {
      const auto bin = static_cast<std::size_t>(static_cast<std::int64_t>(b + kFftLen) + t);
      sum += power_[bin % kFftLen];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = t;
    }
  }
  return best;
}

namespace {

// The turn per sample that moves the spectrum down by `carriers`.
double turn_of(float carriers) {
  return -2.0 * std::numbers::pi * static_cast<double>(carriers) / static_cast<double>(kFftLen);
}

}  // namespace

const CarrierOffset& CarrierCorrection::measure(std::span<const cf32> samples, std::size_t cp_len,
                                                std::size_t first, std::size_t count,
                                                bool whole_carriers) {
  const std::size_t period = kFftLen + cp_len;
  VATEL_ENSURE(first <= samples.size() && count <= (samples.size() - first) / period,
               "DVB-T carrier measured beyond the samples");
  const std::span<const cf32> symbols = samples.subspan(first, count * period);
  offset_ = CarrierOffset{};
  const cf32 mean = dsp::mean(symbols);
  if (std::isfinite(std::norm(mean)) && std::norm(mean) >= kDcShare * dsp::mean_power(symbols))
    offset_.dc = mean;
  const float step = cyclic_prefix_phase_step(symbols, kFftLen, cp_len, count, offset_.dc);
  offset_.fraction = step * (static_cast<float>(kFftLen) / dsp::kTwoPi);
  turn_ = dsp::Turn(turn_of(offset_.fraction));
  if (whole_carriers) {
    const std::size_t length =
        std::min(samples.size() - first, IntegerCfoSearch::kWindows * period);
    offset_.shift = search_.find(corrected(samples, first, length), cp_len, 0);
    if (offset_.shift != 0) turn_ = dsp::Turn(turn_of(offset_.carriers()));
  }
  return offset_;
}

std::span<const cf32> CarrierCorrection::corrected(std::span<const cf32> samples, std::size_t from,
                                                   std::size_t length, float gain) {
  VATEL_ENSURE(from <= samples.size() && length <= samples.size() - from,
               "DVB-T carrier correction beyond the samples");
  out_.resize(length);
  turn_.apply(samples.data() + from, out_.data(), length, from, offset_.dc, gain);
  return out_;
}

}  // namespace vatel::sync::dvb_t_gi_sync
