#pragma once
// The fine search of FT8 and FT4 bursts: the whole-symbol, whole-bin
// candidates of four waterfalls (the input as it is and half a symbol on,
// bins as given and half a bin up) refined to a fraction of a bin and of a
// symbol on the burst's own narrow band, and soft values from coherent
// sums of the received symbols against the bursts' Gaussian-shaped tones
// over one, two and three (FT8) or one, two and four (FT4) symbols.
//
// The narrow band: one FFT of the whole buffer, then for each candidate the
// bins around its tones brought to 0 Hz and transformed back at 32 samples
// a symbol.  On it the tones of a symbol are a 32-point DFT, and a tone's
// phase runs on from symbol to symbol, so the sum of several symbols'
// correlations is coherent once the frequency is right.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/ldpc.hpp"
#include "core/result.hpp"
#include "core/types.hpp"
#include "sync/tone_sync.hpp"

namespace vatel::sync {

// One refined candidate.  start_sample counts samples of the input at the
// caller's fs (negative for a burst that began before it); its first
// channel symbol begins there.  llr[g] are the soft values from coherent
// sums over the g-th group size of the mode, each normalised to the scale
// the LDPC decoder expects.
struct FineCandidate {
  std::int64_t start_sample = 0;
  float tone0_hz = 0.0f;
  float score = 0.0f;  // the whole-grid search's score
  float sync = 0.0f;   // the refined sync symbols' share of the band's power, 0..1
  std::array<std::array<float, codec::ldpc::kN>, 2> llr{};
};

namespace tone_refine {

inline constexpr std::size_t kSub = 32;  // samples a symbol on the narrow band

struct Mode {
  const char* name;                  // function name for error texts
  const tone_sync::Mode* coarse;     // the whole-grid search
  std::size_t symbols;
  std::span<const std::int8_t> known;  // tone of each channel symbol, -1 for data
  double bt;                         // bandwidth-time product of the Gaussian pulse
  std::array<std::uint8_t, 2> groups;  // symbols summed coherently, one soft-value set each
  std::size_t edge;                  // symbols a burst may lie outside the input
};

const Mode& ft8_mode();
const Mode& ft4_mode();

// Candidates of at most max_cand positions, best first by the refined sync.
core::Result<std::vector<FineCandidate>> search(const Mode& mode, std::span<const cf32> iq, float fs, float base_hz,
                                                float max_hz, std::size_t max_cand);

}  // namespace tone_refine
}  // namespace vatel::sync
