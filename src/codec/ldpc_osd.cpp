#include "codec/ldpc_osd.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "codec/tone_code.hpp"

namespace vatel::codec::ldpc {
namespace {

constexpr std::size_t kFree = 77;  // message bits; the CRC follows from them
constexpr std::size_t kWords = 3;  // 174 bits in three 64-bit words
constexpr std::size_t kOsdTail = 20;  // least reliable pivots searched to order 3

struct Row {
  std::uint64_t w[kWords];
  bool test(std::size_t v) const { return (w[v / 64] >> (v % 64)) & 1u; }
  void flip(std::size_t v) { w[v / 64] ^= std::uint64_t{1} << (v % 64); }
  Row& operator^=(const Row& o) {
    for (std::size_t i = 0; i < kWords; ++i) w[i] ^= o.w[i];
    return *this;
  }
};

// Row i: the codeword of the payload whose only set bit is message bit i.
std::array<Row, kFree> build_generator() {
  std::array<Row, kFree> g{};
  for (std::size_t i = 0; i < kFree; ++i) {
    Payload p{};
    p[i / 8] = static_cast<std::uint8_t>(0x80u >> (i % 8));
    const Codeword cw = ldpc_encode(tone_code::payload_block(p));
    for (std::size_t v = 0; v < kN; ++v)
      if ((cw[v / 8] >> (7 - v % 8)) & 1u) g[i].flip(v);
  }
  return g;
}

const std::array<Row, kFree>& generator() {
  static const std::array<Row, kFree> g = build_generator();
  return g;
}

// Sum of weight[v] over the set bits of r.
float weigh(const Row& r, const float* weight) {
  float s = 0.0f;
  for (std::size_t i = 0; i < kWords; ++i)
    for (std::uint64_t x = r.w[i]; x != 0; x &= x - 1) s += weight[64 * i + static_cast<std::size_t>(std::countr_zero(x))];
  return s;
}

}  // namespace

OsdResult osd_decode(std::span<const float, kN> llr, std::span<std::uint8_t, kN> bits) {
  return osd_decode(llr, llr, bits);
}

OsdResult osd_decode(std::span<const float, kN> llr, std::span<const float, kN> order,
                     std::span<std::uint8_t, kN> bits) {
  OsdResult out;
  float rel[kN], key[kN];
  Row hard{}, guess{};
  for (std::size_t v = 0; v < kN; ++v) {
    rel[v] = std::isfinite(llr[v]) ? std::fabs(llr[v]) : 0.0f;
    key[v] = std::isfinite(order[v]) ? std::fabs(order[v]) : 0.0f;
    if (llr[v] <= 0.0f) hard.flip(v);
    if (order[v] <= 0.0f) guess.flip(v);
    out.reliability += rel[v];
  }
  for (std::size_t v = 0; v < kN; ++v) bits[v] = hard.test(v) ? 1 : 0;
  if (!(out.reliability > 0.0f) || !std::isfinite(out.reliability)) return out;

  // Positions from the most reliable down (equal ones in index order).
  std::array<std::uint8_t, kN> rank;
  for (std::size_t v = 0; v < kN; ++v) rank[v] = static_cast<std::uint8_t>(v);
  std::stable_sort(rank.begin(), rank.end(), [&](std::uint8_t a, std::uint8_t b) { return key[a] > key[b]; });

  // Gauss-Jordan elimination over those positions in turn: pivot k is the
  // k-th most reliable position independent of the ones before it, and only
  // row k has a 1 there.  The code has rank 77, so 77 pivots are found.
  std::array<Row, kFree> g = generator();
  std::array<std::uint8_t, kFree> pivot{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < kN && k < kFree; ++i) {
    const std::size_t v = rank[i];
    std::size_t r = k;
    while (r < kFree && !g[r].test(v)) ++r;
    if (r == kFree) continue;
    std::swap(g[r], g[k]);
    for (std::size_t j = 0; j < kFree; ++j)
      if (j != k && g[j].test(v)) g[j] ^= g[k];
    pivot[k++] = static_cast<std::uint8_t>(v);
  }
  if (k < kFree) return out;  // not reached: the generator has full rank

  // Order 0: the codeword that agrees with the ordering's hard decisions on
  // every pivot.
  Row base{};
  for (std::size_t j = 0; j < kFree; ++j)
    if (guess.test(pivot[j])) base ^= g[j];
  Row err = base;
  err ^= hard;
  // Flipping the set bits of x changes the distance by the sum of w over
  // them: +|llr| where the base codeword agrees with the hard decision, -|llr|
  // where it does not.
  float w[kN];
  for (std::size_t v = 0; v < kN; ++v) w[v] = err.test(v) ? -rel[v] : rel[v];
  const float d0 = weigh(err, rel);
  float row_w[kFree];
  for (std::size_t j = 0; j < kFree; ++j) row_w[j] = weigh(g[j], w);

  float best = d0, second = 1e30f;
  std::size_t best_a = kFree, best_b = kFree, best_c = kFree;  // kFree: no flip
  // A candidate at distance d that flips rows a, b and c (kFree: none).
  const auto consider = [&](float d, std::size_t a, std::size_t b, std::size_t c) {
    if (d >= best && d < second) second = d;
    if (d < best) {
      second = best;
      best = d;
      best_a = a;
      best_b = b;
      best_c = c;
    }
  };
  for (std::size_t a = 0; a < kFree; ++a) {
    consider(d0 + row_w[a], a, kFree, kFree);
    for (std::size_t b = a + 1; b < kFree; ++b) {
      // Rows a and b share no pivot: both contribute whole, but where both
      // have a bit it is not flipped at all.
      Row both;
      for (std::size_t i = 0; i < kWords; ++i) both.w[i] = g[a].w[i] & g[b].w[i];
      consider(d0 + row_w[a] + row_w[b] - 2.0f * weigh(both, w), a, b, kFree);
    }
  }
  // Order 3 among the least reliable pivots, where a third wrong decision
  // among the 77 most likely lies.
  for (std::size_t a = kFree - kOsdTail; a < kFree; ++a)
    for (std::size_t b = a + 1; b < kFree; ++b) {
      Row ab = g[a];
      ab ^= g[b];
      for (std::size_t c = b + 1; c < kFree; ++c) {
        Row abc = ab;
        abc ^= g[c];
        consider(d0 + weigh(abc, w), a, b, c);
      }
    }
  Row cw = base;
  if (best_a < kFree) cw ^= g[best_a];
  if (best_b < kFree) cw ^= g[best_b];
  if (best_c < kFree) cw ^= g[best_c];
  for (std::size_t v = 0; v < kN; ++v) bits[v] = cw.test(v) ? 1 : 0;
  Row diff = cw;
  diff ^= hard;
  out.distance = weigh(diff, rel);  // afresh, free of the sums' rounding
  float all_power = 0.0f;
  for (std::size_t v = 0; v < kN; ++v) all_power += rel[v] * rel[v];
  out.spread = out.reliability * out.reliability / all_power;
  out.found = true;
  out.second = second;
  return out;
}

}  // namespace vatel::codec::ldpc
