#pragma once
// Subtraction of a decoded FT8 or FT4 burst from a recording, so that a
// weaker station beside or under it can be searched for again and the
// places where the burst's own tones line up in another order (a search
// shifted by whole symbols or tones) hold nothing left to decode.
//
// The burst is rebuilt from its channel symbols as the protocol sends it
// (Gaussian-shaped tones, amplitude ramps at both ends) at the given start
// and tone 0, and its complex gain is estimated along the burst: the
// recording times the rebuilt burst's conjugate, turned by the frequency
// error those products show from symbol to symbol, averaged over a sliding
// triangular window of a few symbols.  A small error of the given
// frequency, a drift, fading or the ramps of another transmitter thus leave
// little residue, while a window of several symbols keeps most of a weaker
// station's power on shared tones.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/buffer.hpp"
#include "core/result.hpp"
#include "core/types.hpp"

namespace vatel::demodulate {

// iq less the burst of mode M (codec::ft8::Traits or codec::ft4::Traits)
// whose M::kDataTones data tones (taken modulo M::kTones) begin their
// channel symbols at start_sample (negative before iq; the burst may also
// end after it) with tone 0 at tone0_hz.  Non-finite samples stay as they
// are and count as silence in the estimate.  Error value for another tone
// count ("{name}: expected N tone indices, got n").
template <class M>
core::Result<core::Buffer<cf32>> subtract_burst(const char* name, std::span<const cf32> iq, float fs,
                                                std::span<const std::uint8_t> tones, std::int64_t start_sample,
                                                float tone0_hz);

}  // namespace vatel::demodulate
