#pragma once
// The DVB-T 2K frame demodulator: guard-interval acquisition, the carrier
// put right (a front end's DC, the fraction of a carrier from the cyclic
// prefixes, and optionally whole carriers), per-symbol FFT with a window
// back-off, TPS, pilot equalisation of every symbol from its own pilots,
// max-log soft values, and the fixed DVB-T decoding chain back to the
// payload.  The frame's symbol count and payload length travel outside the
// signal, so the caller gives them.
//
// What a real receiver meets is taken care of on the way.  A tuner is never
// exactly on frequency: a crystal 1 ppm off puts a carrier 500 Hz off at
// 500 MHz, a large part of a carrier spacing, and a fraction left in turns
// every carrier into its neighbours.  The frame is
// brought to the transmitter's level by a power of two before the
// equaliser, whose floor on |H|^2 would otherwise blank a weak frame.  The
// FFT windows start two samples inside the prefixes, beyond any back-off
// asked for: a symbol placed to the nearest sample may start up to half a
// sample earlier, and through a band-limited front end the samples next to
// its end carry some of the next symbol.  And the FFT windows follow a
// sample clock that runs off the transmitter's: over a frame the symbols
// drift by a fraction of a sample each, so the windows move by whole
// samples to stay where the first symbol's was (a fraction left over only
// turns each carrier, which the symbol's own pilots remove).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/types.hpp"
#include "fec/codec_cache.hpp"
#include "multicarrier/equalizer.hpp"
#include "multicarrier/fft.hpp"
#include "multicarrier/symbol_fft.hpp"
#include "sync/dvb_t_gi_sync.hpp"
#include "waveform/dvb_t.hpp"
#include "waveform/dvb_t_tps.hpp"

namespace vatel::demodulate::dvb_t_frame {

using waveform::dvb_t::DvbTFrameParams;
using waveform::dvb_t::DvbTGuard;
using waveform::dvb_t_tps::TpsWord;

enum class DvbTRxError : std::uint8_t { GiAcquisition, TooFewSamples, TpsDecode, PayloadDecode };

// The message a user reads.
std::string_view display_text(DvbTRxError error) noexcept;

struct DvbTRxFrame {
  std::vector<std::uint8_t> payload;
  TpsWord tps;
  std::size_t timing_offset = 0;     // acquired start in the samples demodulated
  float cfo_hz = 0.0f;               // the carriers it was off by, x 586.51025
  float quality = 0.0f;              // acquisition quality
  bool integer_cfo_applied = false;  // the integer search ran on an acquired buffer
  std::int32_t integer_shift = 0;
};

using DvbTRxOutcome = std::variant<DvbTRxFrame, DvbTRxError>;

using waveform::dvb_t_tps::TpsBins;

// The sample clocks a receiver follows: within this offset from the
// transmitter's either way (a drift of up to 250 samples per million).
inline constexpr float kMaxClockOffset = 250e-6f;

// The samples a receiver that expects a frame at some point (after the frame
// before it) looks back from there: what the expectation may be out by (a
// sample's rounding, the acquisition's jitter, a sample or two lost between
// frames).  Few enough that the acquisition keeps to the symbol grid the
// frames before were found on rather than wandering to an earlier echo.
inline constexpr std::size_t kFrameMargin = 4;

// Sample positions past the samples a receiver may ever hold: a sum or
// product that wraps is a position never reached.
inline constexpr std::uint64_t kNever = UINT64_MAX;

inline std::uint64_t add_or_never(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kNever : r;
}

inline std::uint64_t mul_or_never(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kNever : r;
}

// Position x moved by d samples, not below 0; kNever stays kNever.
inline std::uint64_t moved_by(std::uint64_t x, std::int64_t d) {
  if (x == kNever) return kNever;
  return d < 0 ? x - std::min(x, static_cast<std::uint64_t>(-(d + 1)) + 1)
               : add_or_never(x, static_cast<std::uint64_t>(d));
}

// The whole samples that a drift of `drift` samples per symbol gathers over
// n symbols; 0 for a drift that is not finite.
inline std::int64_t drifted_by(float drift, std::uint64_t n) {
  const float drifted = std::nearbyint(drift * static_cast<float>(n));
  return std::isfinite(drifted) && std::fabs(drifted) < 9.0e18f ? static_cast<std::int64_t>(drifted) : 0;
}

// A frame that the samples end a little short of, as it is decoded: the
// samples, then zeros up to `length` (the frame and a period beyond it for
// the decode's own acquisition), held in `scratch`.
inline std::span<const cf32> zero_padded(std::span<const cf32> samples, std::size_t length,
                                         std::vector<cf32>& scratch) {
  scratch.assign(samples.begin(), samples.end());
  scratch.resize(length, cf32{});
  return scratch;
}

// The scratch of decoding one guard's frames, kept by callers that decode
// many (the stream receiver); the buffers grow to the largest frame seen
// and are reused.  Also records where the last decode found its symbols,
// their TPS bins and the clock drift it measured, which the stream uses to
// place the next frame or to find frame starts again.
class DvbTFrameWorkspace {
 public:
  explicit DvbTFrameWorkspace(DvbTGuard guard);

  DvbTGuard guard() const noexcept { return guard_; }

  // After a decode that reached its symbols: the acquired start in the
  // samples given, the TPS bins of each symbol demodulated (turned back to
  // the first window's position where a window moved), and the drift of
  // the symbols in samples per symbol (positive: later and later, a
  // receiver clock that runs fast) when enough symbols measured it.
  std::size_t last_offset() const noexcept { return last_offset_; }
  std::span<const TpsBins> last_tps_bins() const noexcept { return tps_bins_; }
  std::optional<float> last_clock_drift() const noexcept { return last_drift_; }
  // The samples each symbol's window was moved by to follow the drift.
  std::span<const std::int64_t> last_window_moves() const noexcept { return moves_; }

  // The TPS bins of `count` symbols starting at samples[first] (each symbol
  // period whole in the samples), the carrier put right as a decode puts it
  // (measured on the last of these symbols; whole carriers with
  // `whole_carriers`), the window backed off as a decode with this back-off
  // backs it off and not moved: what last_tps_bins() then returns.
  std::span<const TpsBins> read_tps_bins(std::span<const cf32> samples, std::size_t first,
                                         std::size_t count, std::size_t backoff,
                                         bool whole_carriers);

  // The scattered pilots of one phase, 12 carriers apart, in carrier order:
  // their bins and their (real) values.
  struct ScatteredPilots {
    std::vector<std::size_t> bins;
    std::vector<float> values;
  };

 private:
  friend class DvbTFrameDemod;
  DvbTGuard guard_;
  sync::dvb_t_gi_sync::GiSearch gi_;
  sync::dvb_t_gi_sync::CarrierCorrection carrier_;
  waveform::dvb_t::ScatteredGridCycle cycle_;
  std::array<ScatteredPilots, 4> scattered_;  // per scattered-pilot phase
  std::vector<cf32> channel_;                 // their channel estimates, one symbol's
  float nominal_power_ = 0.0f;  // mean |x|^2 of a frame as the transmitter sends it
  multicarrier::SymbolFft fft_;
  multicarrier::OfdmEqualizer equalizer_;
  multicarrier::AlignedSamples equalised_;
  std::vector<cf32> cells_;
  std::vector<float> soft_;
  std::vector<TpsBins> tps_bins_;
  std::vector<std::int64_t> moves_;
  std::unique_ptr<fec::CodecCache> cache_ = std::make_unique<fec::CodecCache>();  // movable
  std::size_t last_offset_ = 0;
  std::optional<float> last_drift_;
};

// The receive options every DVB-T demodulator takes, with their builders:
// the whole-carrier offset search (off after construction) and the FFT
// window back-off (0; no upper limit here: decoding starts every window
// min(back-off + 2, cp_len) samples before the end of its prefix).
template <class Demod>
class RxOptions {
 public:
  Demod with_integer_cfo_correction(bool on) const {
    Demod d = static_cast<const Demod&>(*this);
    d.integer_cfo_correction_ = on;
    return d;
  }
  Demod with_rx_window_backoff(std::size_t backoff) const {
    Demod d = static_cast<const Demod&>(*this);
    d.rx_window_backoff_ = backoff;
    return d;
  }
  bool integer_cfo_correction() const noexcept { return integer_cfo_correction_; }
  std::size_t rx_window_backoff() const noexcept { return rx_window_backoff_; }

 protected:
  std::size_t rx_window_backoff_ = 0;
  bool integer_cfo_correction_ = false;
};

class DvbTFrameDemod : public RxOptions<DvbTFrameDemod> {
 public:
  explicit DvbTFrameDemod(const DvbTFrameParams& params) : params_(params) {}

  const DvbTFrameParams& params() const noexcept { return params_; }

  // One frame of n_symbols symbols carrying payload_len bytes, starting
  // within one symbol period of the samples' start (the acquisition looks no
  // further).  Every failure is one of the four errors, in the order of the
  // steps: no acquisition, too few samples after the acquired start, no TPS
  // word with a synchronisation word, and a payload that does not decode or
  // does not fit the frame.
  DvbTRxOutcome decode(std::span<const cf32> samples, std::uint64_t n_symbols,
                       std::uint64_t payload_len) const;
  // The same with the caller's scratch (made for this demodulator's guard).
  DvbTRxOutcome decode(std::span<const cf32> samples, std::uint64_t n_symbols,
                       std::uint64_t payload_len, DvbTFrameWorkspace& ws) const;

 private:
  DvbTFrameParams params_;
};

}  // namespace vatel::demodulate::dvb_t_frame
