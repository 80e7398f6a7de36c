#pragma once
// Ordered-statistics decoding of LDPC(174, 91) with the CRC-14 folded in:
// the 91 bits are 77 free message bits and a CRC that is linear in them (the
// register starts at 0 and ends without an XOR), so the codewords whose CRC
// checks form a linear (174, 77) code.  Its generator, brought to systematic
// form on the 77 most reliable independent positions of the received soft
// values, gives a first codeword from their hard decisions (order 0); the
// candidates that flip one of those positions (order 1), two of them
// (order 2), and three of the 20 least reliable among them, are the
// codewords nearest to the soft values that a belief-propagation decoder
// misses when a few strong values are wrong.  Every candidate is a codeword
// whose CRC checks.  Where the channel's order puts too many wrong decisions
// among those 77 positions, the order a belief-propagation decoder came to
// trust before it gave up often puts fewer (see codec/tone_code.cpp).
//
// The distance of a codeword from the soft values is the sum of |llr| over
// the bits where it differs from the hard decisions.  Noise has a nearest
// codeword too, so the result is trusted only when it is near the soft
// values and the next candidate is much further: (second - distance) -
// distance at least -kOsdBound of the soft values' whole size.  Measured on
// soft values of pure noise (Gaussian, and the fine search's on noise-only
// slots, 226,000 decodings), that difference never exceeded -0.0316 of it,
// and its tail falls by about three times every 0.005; at -0.015 a bound
// keeps most of the codewords that belief propagation missed on bursts at
// the threshold.  With order 3 and the second ordering added, 40,000
// decodings of Gaussian noise and the slots of 1000 noise-only FT8 and FT4
// recordings gave nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/ldpc.hpp"

namespace vatel::codec::ldpc {

inline constexpr float kOsdBound = 0.015f;
// Soft values whose reliability sits on few bits (a burst mostly outside the
// input, a candidate seeing only the edge of a strong station, a silent
// stretch whose values are rounding noise scaled up) leave the code with
// little to check: any 77 reliable bits make a codeword that fits them.
// Gaussian soft values spread over about 111 bits (174 times 2 / pi), those
// of noise-only slots and of bursts at the threshold over 95 and more, and
// those of such candidates over 25 to 77: the stage gives nothing below 90.
inline constexpr float kOsdSpread = 90.0f;

struct OsdResult {
  float distance = 0.0f;      // sum of |llr| where the codeword differs from the hard decisions
  float reliability = 0.0f;   // sum of |llr| over all 174 bits (non-finite values count 0)
  float spread = 0.0f;        // (sum |llr|)^2 / sum llr^2: how many bits carry the reliability
  float second = 0.0f;         // distance of the next nearest candidate
  bool found = false;         // false when the soft values carry nothing (all zero or non-finite)

  bool trusted() const {
    return found && spread >= kOsdSpread && second - 2.0f * distance >= -kOsdBound * reliability;
  }
};

// Writes the nearest codeword found (174 bits, one per byte) into `bits`.
OsdResult osd_decode(std::span<const float, kN> llr, std::span<std::uint8_t, kN> bits);
// The same with the most reliable positions (and their hard decisions)
// taken from `order` (a belief-propagation decoder's a-posteriori values)
// instead of llr; distances, and so the bound, are still measured against
// llr.
OsdResult osd_decode(std::span<const float, kN> llr, std::span<const float, kN> order,
                     std::span<std::uint8_t, kN> bits);

}  // namespace vatel::codec::ldpc
