/*
 * Encodes and decodes the LDPC(174, 91) code from the published tables. ldpc_encode appends 83
 * parity bits, each the parity of one generator row ANDed with the 91-bit block. ldpc_decode_soft
 * tries the hard decisions first. Only if a check fails does it run sum-product over an edge list
 * built once from NM, NRW and MN. Check messages come from tanh products, bit messages leave out
 * their own edge, and the decisions that leave the fewest unsatisfied checks are kept.
 */
#include "codec/ldpc.hpp"

#include <bit>

namespace vatel::codec::ldpc {
namespace {

// The Tanner graph by edges: the edges of check c are check_start[c] ..
// check_start[c] + NRW[c] - 1 in the order of NM, and bit_edge[v] holds the
// edges of bit v in the order of its checks in MN.
struct Graph {
  // Offsets into edge_bit, with check_start[kM] holding the total, so check c has check_start[c +
  // 1] - check_start[c] edges.
  std::uint16_t check_start[kM + 1];
  std::uint8_t edge_bit[kEdges];
  std::uint16_t bit_edge[kN][3];
};

Graph build_graph() {
  Graph g{};
  std::size_t e = 0;
  for (std::size_t c = 0; c < kM; ++c) {
    g.check_start[c] = static_cast<std::uint16_t>(e);
    // NM holds 1-based bit numbers; the -1 makes them 0-based indices.
    for (std::size_t i = 0; i < NRW[c]; ++i) g.edge_bit[e++] = static_cast<std::uint8_t>(NM[c][i] - 1);
  }
  g.check_start[kM] = static_cast<std::uint16_t>(e);
  for (std::size_t v = 0; v < kN; ++v)
    for (std::size_t j = 0; j < 3; ++j) {
      const std::size_t c = MN[v][j] - 1u;
      // Finds which of check c's edges belongs to bit v, so the decoder reaches a bit's three
      // edges without searching.
      for (std::size_t k = g.check_start[c]; k < g.check_start[c + 1]; ++k)
        if (g.edge_bit[k] == v) g.bit_edge[v][j] = static_cast<std::uint16_t>(k);
    }
  return g;
}

const Graph& graph() {
  // Built on the first call only, and shared by every later decode.
  static const Graph g = build_graph();
  return g;
}

void hard_decide(const float* llr, std::uint8_t* bits) {
  // A zero LLR counts as a 1.
  for (std::size_t v = 0; v < kN; ++v) bits[v] = llr[v] <= 0.0f ? 1 : 0;
}

}  // namespace

// A rational fit, clamped to -1 and +1 beyond 4.97 in size; for x = 1 it gives 1051 / 1380, about
// 0.7616.
float tanh_approx(float x) {
  if (x < -4.97f) return -1.0f;
  if (x > 4.97f) return 1.0f;
  const float x2 = x * x;
  const float x4 = x2 * x2;
  return x * (945.0f + 105.0f * x2 + x4) / (945.0f + 420.0f * x2 + 15.0f * x4);
}

// For y = 0.5 this gives 0.5 × 765.25 / 696.56, about 0.549.
float atanh_approx(float y) {
  const float y2 = y * y;
  const float y4 = y2 * y2;
  return y * (945.0f - 735.0f * y2 + 64.0f * y4) / (945.0f - 1050.0f * y2 + 225.0f * y4);
}

Codeword ldpc_encode(const Block& block) {
  Codeword cw{};
  // The 12 bytes carry 91 bits with zero padding in bits 91..95, which the parity bits below then
  // fill by OR.
  for (std::size_t i = 0; i < block.size(); ++i) cw[i] = block[i];
  for (std::size_t r = 0; r < kM; ++r) {
    unsigned ones = 0;
    for (std::size_t i = 0; i < 12; ++i) ones += std::popcount(static_cast<unsigned>(GENERATOR[r][i] & block[i]));
    if (ones & 1u) {
      const std::size_t k = kK + r;
      // Parity bit r goes to codeword bit 91 + r, most significant first, so r = 0 lands in byte
      // 11 as 0x10.
      cw[k / 8] |= static_cast<std::uint8_t>(0x80u >> (k % 8));
    }
  }
  return cw;
}

unsigned ldpc_count_errors(std::span<const std::uint8_t, kN> bits) {
  unsigned errors = 0;
  for (std::size_t c = 0; c < kM; ++c) {
    unsigned x = 0;
    // Whole bytes are XORed, and only the lowest bit of the result counts.
    for (std::size_t i = 0; i < NRW[c]; ++i) x ^= bits[NM[c][i] - 1u];
    errors += x & 1u;
  }
  return errors;
}

unsigned ldpc_decode_soft(std::span<const float, kN> llr, std::span<std::uint8_t, kN> bits) {
  float posterior[kN];
  return ldpc_decode_soft(llr, bits, std::span<float, kN>(posterior, kN));
}

unsigned ldpc_decode_soft(std::span<const float, kN> llr, std::span<std::uint8_t, kN> bits,
                          std::span<float, kN> posterior) {
  // Cleared first, so the early return leaves posterior all zero.
  std::fill(posterior.begin(), posterior.end(), 0.0f);
  std::uint8_t best[kN];
  hard_decide(llr.data(), best);
  unsigned best_count = ldpc_count_errors(std::span<const std::uint8_t, kN>(best, kN));
  if (best_count == 0) {
    for (std::size_t v = 0; v < kN; ++v) bits[v] = best[v];
    return 0;
  }

  const Graph& g = graph();
  float q[kEdges], t[kEdges];
  for (std::size_t e = 0; e < kEdges; ++e) {
    // Each edge starts with its bit's channel LLR; t stays zero until the first check pass.
    q[e] = llr[g.edge_bit[e]];
    t[e] = 0.0f;
  }
  std::uint8_t dec[kN];
  for (unsigned it = 0; it < kMaxIterations; ++it) {
    // Check update: every outgoing message is the product over the other
    // incoming messages, formed afresh (no division by the own term, which
    // may be zero).
    for (std::size_t c = 0; c < kM; ++c) {
      const std::size_t b = g.check_start[c], n = g.check_start[c + 1] - b;
      // Seven slots, because a check covers at most seven bits.
      float th[7] = {};
      for (std::size_t i = 0; i < n; ++i) th[i] = tanh_approx(q[b + i] / 2.0f);
      for (std::size_t i = 0; i < n; ++i) {
        float prod = 1.0f;
        for (std::size_t j = 0; j < n; ++j)
          if (j != i) prod *= th[j];
        t[b + i] = 2.0f * atanh_approx(prod);
      }
    }
    for (std::size_t v = 0; v < kN; ++v) {
      const auto* e = g.bit_edge[v];
      // The full belief for bit v is its channel value plus all three check messages.
      const float z = llr[v] + t[e[0]] + t[e[1]] + t[e[2]];
      dec[v] = z <= 0.0f ? 1 : 0;
      posterior[v] += z;
    }
    const unsigned n = ldpc_count_errors(std::span<const std::uint8_t, kN>(dec, kN));
    // The comparison is strict, so on ties the earliest decisions stay, and an iteration that only
    // equals the hard decisions does not replace them.
    if (n < best_count) {
      for (std::size_t v = 0; v < kN; ++v) best[v] = dec[v];
      best_count = n;
      if (n == 0) break;
    }
    for (std::size_t v = 0; v < kN; ++v) {
      const auto* e = g.bit_edge[v];
      // Each outgoing bit message leaves out the check message on its own edge.
      q[e[0]] = llr[v] + t[e[1]] + t[e[2]];
      q[e[1]] = llr[v] + t[e[0]] + t[e[2]];
      q[e[2]] = llr[v] + t[e[0]] + t[e[1]];
    }
  }
  for (std::size_t v = 0; v < kN; ++v) bits[v] = best[v];
  return best_count;
}

}  // namespace vatel::codec::ldpc
