#pragma once
// The fine search of FT8 and FT4 bursts: candidates scored every eighth of a
// symbol and every half bin against the noise floor, each refined to a
// thirty-second of a symbol and a small part of a bin on the burst's own
// narrow band, with soft values from coherent sums of the received symbols
// against the bursts' Gaussian-shaped tones over three and two (FT8) or
// four and six (FT4) symbols.
//
// The narrow band: one FFT of the whole buffer, then for each candidate the
// bins around its tones brought to 0 Hz and transformed back at 32 samples
// a symbol.  On it the tones of a symbol are a 32-point DFT, and a tone's
// phase runs on from symbol to symbol (FT8 and FT4 keep the phase
// continuous, and a whole number of cycles of the tone spacing fits a
// symbol), so the sum of several symbols' correlations is coherent once
// the frequency is right.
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

// One refined candidate.  start_sample counts samples of the input (negative
// for a burst that began before it); its first channel symbol begins there.
// llr[g] are the soft values from coherent sums over the g-th group size of
// the mode, each normalised to the scale the LDPC decoder expects.
struct FineCandidate {
  std::int64_t start_sample = 0;
  float tone0_hz = 0.0f;
  float score = 0.0f;  // the coarse search's: sync power over the noise floor, about 1 for noise
  float sync = 0.0f;   // the refined sync symbols' share of the band's power, 0..1
  std::array<std::array<float, codec::ldpc::kN>, 2> llr{};
};

namespace tone_refine {

inline constexpr std::size_t kSub = 32;  // samples a symbol on the narrow band

struct Mode {
  const char* name;                  // function name for error texts
  const tone_sync::Mode* coarse;     // geometry: symbol, spacing, tones, sync cells, data rows
  std::size_t symbols;
  std::span<const std::int8_t> known;  // tone of each channel symbol, -1 for data
  double bt;                         // bandwidth-time product of the Gaussian pulse
  std::array<std::uint8_t, 2> groups;  // symbols summed coherently, one soft-value set each
  std::size_t edge;                  // symbols a burst may lie outside the input
  // The refined coherent sync (the sync blocks' coherent power over the sync
  // symbols' power, times 32) below which a candidate is noise: noise-only
  // slots refine 99 % of their candidates below 0.85 (FT8) and 0.9 (FT4),
  // bursts that decode at the threshold above 1.35 and 1.05.
  float min_sync;
};

const Mode& ft8_mode();
const Mode& ft4_mode();

// The best max_cand coarse positions, refined, best refined sync first; two
// refined onto the same burst come back once, and one whose coherent sync
// stays below mode.min_sync not at all.  Bursts may start up to
// mode.edge symbols before iq and end as many after it.  Non-finite samples
// count as silence.  Error values: max_cand 0, and a span too large to hold;
// an fs below 1 Hz or a base_hz beyond 1e12 Hz finds nothing.
core::Result<std::vector<FineCandidate>> search(const Mode& mode, std::span<const cf32> iq, float fs, float base_hz,
                                                float max_hz, std::size_t max_cand);

}  // namespace tone_refine
}  // namespace vatel::sync
