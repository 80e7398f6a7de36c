#pragma once
// QPSK31's rate-1/2, constraint-length-5 convolutional code and phase map as
// stations on the air send them, and its 16-state Viterbi decoders, which
// work directly on the differential products of the demodulator with the
// squared distance to the four rotation points as branch metric.
//
// Each bit x[t] is coded into p1 = x[t] + x[t-1] + x[t-2] + x[t-4] and
// p2 = x[t] + x[t-3] + x[t-4] (the published generators 0x17 and 0x19, with
// the newest bit in the lowest place), and s = p1 + 2 p2 turns the phase of
// the upper-sideband signal by 180 degrees, -90, none or +90.  Zeros, which
// idle and the preamble send, give reversals as in BPSK31; ones, the
// postamble, a steady carrier.  A station heard on the other sideband
// arrives with +90 and -90 exchanged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/types.hpp"

namespace vatel::codec::psk31 {

// Phase rotation of a symbol, by s = p1 + 2 p2: reversal, -90 degrees, none,
// +90 degrees.
inline constexpr std::array<cf32, 4> QPSK31_ROTATIONS = {cf32{-1.0f, 0.0f}, cf32{0.0f, -1.0f},
                                                        cf32{1.0f, 0.0f}, cf32{0.0f, 1.0f}};

// Half the largest finite float: a state at or above it has not been reached.
inline constexpr float kUnreached = 1.7014117e38f;

inline constexpr std::size_t kStates = 16;

// The encoder step: the coded pair of input bit x (its lowest bit) from the
// register s, which holds the four bits before it with the newest in bit 3
// (x[t-1] in bit 3 down to x[t-4] in bit 0); s then takes x.
struct CodedPair {
  std::uint8_t p1, p2;
  // The index into QPSK31_ROTATIONS.
  constexpr unsigned symbol() const { return p1 + 2u * p2; }
};
constexpr CodedPair encode_step(std::uint8_t& s, std::uint8_t x) {
  const CodedPair p{static_cast<std::uint8_t>((x ^ (s >> 3) ^ (s >> 2) ^ s) & 1u),
                    static_cast<std::uint8_t>((x ^ (s >> 1) ^ s) & 1u)};
  s = static_cast<std::uint8_t>((s >> 1) | ((x & 1u) << 3));
  return p;
}

using Metrics = std::array<float, kStates>;
using SurvivorRow = std::array<std::uint8_t, kStates>;

// The trellis with state 0 at 0 and the others unreached.
Metrics initial_metrics();

// One add-compare-select step for the received pair r: new metrics, and the
// survivors of the states that received a candidate written into `row`.
// With `rest`, state 0 (the register cleared by four zeros) also keeps to
// itself on a steady carrier: the phase held, decided as a 0.
void add_compare_select(Metrics& metrics, float r_re, float r_im, SurvivorRow& row, bool rest = false);

// The lowest-numbered state with the smallest metric.
std::size_t best_state(const Metrics& metrics);

// Batch decoding of interleaved (re, im) pairs with a full traceback from the
// best final state; a trailing odd value is ignored.  One bit per pair.
std::vector<std::uint8_t> viterbi_decode(std::span<const float> soft);

// The streaming decoder: one pair in, one decided bit out after a fixed
// delay of 32 pairs, in constant work per pair.  With `rest`, a steady
// carrier after the register has been cleared is a path of the trellis
// (add_compare_select): stations end a transmission by clearing the encoder
// with zeros and holding the carrier, which the code alone does not
// produce, and the decoder would otherwise bend the text's last bits toward
// it.
class StreamingViterbi {
 public:
  static constexpr std::size_t kRingRows = 128;
  static constexpr std::size_t kDelay = 32;

  explicit StreamingViterbi(bool rest = false) : metrics_(initial_metrics()), rest_(rest) {}

  // The bit decided for the pair taken 32 pairs before this one, if any.
  std::optional<std::uint8_t> feed_symbol(float re, float im);

 private:
  std::array<SurvivorRow, kRingRows> ring_{};
  Metrics metrics_;
  std::size_t ring_pos_ = 0;
  std::uint64_t count_ = 0;
  bool rest_;
};

}  // namespace vatel::codec::psk31
