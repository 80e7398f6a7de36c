#pragma once
// The COFDM frame receivers: the frame body decoder shared by both (header
// symbols, then the payload symbols the header announces) and the one-frame
// receiver of an aligned burst.  The stream receiver, which finds bursts in
// samples delivered in pieces of any size, is in ofdm_frame_stream.hpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"
#include "demodulate/ofdm.hpp"
#include "fec/chain.hpp"
#include "fec/codec_cache.hpp"
#include "multicarrier/config.hpp"
#include "multicarrier/equalizer.hpp"
#include "multicarrier/grid.hpp"
#include "multicarrier/symbol_fft.hpp"
#include "waveform/ofdm_frame.hpp"

namespace vatel::demodulate::ofdm_frame {

using waveform::ofdm_frame::FrameHeader;
using waveform::ofdm_frame::FramePacket;
using waveform::ofdm_frame::Mcs;
using multicarrier::ConstellationOrder;
using multicarrier::OfdmConfig;

// The straight line v(s) = slope * s + intercept fitted to a section's
// per-symbol estimates: of the common phase (radians), or of the timing
// drift (samples).
struct PhaseLine {
  float slope = 0.0f;
  float intercept = 0.0f;
};

// Buffers the caller owns and passes to every decode, so that their
// capacity (and the transforms they hold) persist between frames.
struct FrameScratch {
  // The payload's data cells as demapped, D per symbol.
  std::vector<cf32> cells;
  // One hard decision per payload soft value (1 for a value <= 0).
  std::vector<std::uint8_t> bits;

  // Working storage of the section demodulation.
  struct Work {
    multicarrier::CarrierPlan plan;  // the plan the pieces below were made for
    std::optional<multicarrier::SymbolFft> fft;
    std::optional<multicarrier::GridExtract> grid;
    std::optional<multicarrier::OfdmEqualizer> equalizer;
    std::vector<cf32> spectrum;  // one equalised or phase-corrected spectrum
    std::vector<cf32> backoff_ramp;  // undoes an early window's phase ramp
    std::vector<cf32> section;   // a whole equalised section, for the tracker
    std::vector<cf32> rotated;   // one symbol's cells as the tracker turns them
    std::vector<cf32> points;    // the points decided for cells
    std::vector<float> symbol_llrs;
    std::vector<float> phases;
    std::vector<float> pilot_phases;  // the same from the pilots alone
    // The tracker's timing drift per symbol (samples, measured) and the
    // whole-sample shift of each symbol's FFT window.
    std::vector<float> drifts;
    std::vector<std::int64_t> shifts;
    // The signed carrier index of each data cell and of each pilot, the
    // pilots' values, and e^(j a k) for the carriers of the plan's span.
    std::vector<float> data_index;
    std::vector<std::size_t> data_turn;  // k - lowest k, per data cell
    std::vector<float> pilot_index;
    std::vector<std::size_t> pilot_turn;
    std::vector<cf32> pilot_values;
    std::vector<std::size_t> pilot_bins;
    std::vector<cf32> pilot_cells;
    std::vector<cf32> turns;
    float lowest_carrier = 0.0f;
    std::vector<float> gains;         // |H|^2 of each data cell
    std::vector<float> unit_gains;    // the same without a channel estimate
    std::vector<float> symbol_noise;  // per symbol of a section
    std::vector<float> cell_noise;    // per cell of a section, before equalisation
    std::vector<float> carrier_noise;  // per carrier, summed over the frame so far
    std::size_t carrier_symbols = 0;   // the symbols in those sums
    std::vector<float> carrier_weight;  // 1 / each carrier's factor over the typical noise
    std::vector<float> cell_weight;     // |H|^2 times that, per carrier
    std::vector<float> median_scratch;
    std::vector<float> header_soft;
    std::vector<float> payload_soft;
  } work;
};

struct FrameBody {
  std::vector<std::uint8_t> payload;
  std::uint32_t sequence_num = 0;
  std::uint8_t mcs_index = 0;
  std::uint8_t flags = 0;
  std::optional<float> evm_db;
  std::optional<float> pre_fec_ber;
  std::optional<float> outer_stage_ber;
  std::uint64_t samples_used = 0;  // header and payload symbols
  // How far the end of the payload lies from samples_used, in samples, as
  // the timing tracker measured it: negative when the receiver's sample
  // clock runs slow and the frame arrived shorter than it was sent.
  float end_drift = 0.0f;
  bool inner_ok = false;
  bool outer_ok = false;
};

// One frame as the stream receiver reports it: the body and how it was
// acquired.
struct RxFrame : FrameBody {
  std::optional<float> cfo_hz;                       // total offset removed
  std::optional<std::int32_t> timing_offset_samples;  // preamble start in the buffer
  std::optional<float> sync_score;
  std::optional<std::vector<cf32>> channel_estimate;  // per FFT bin
};

// The samples end before the symbols the header announces (or before the
// header): not an error, more samples may complete the frame.
struct Incomplete {
  std::uint64_t samples_needed = 0;  // from the first header sample
};

using FrameOutcome = std::variant<FrameBody, fec::RxError, Incomplete>;

// What the header of a frame announced.
struct HeaderStage {
  FrameHeader header;
  const Mcs* mcs = nullptr;
  fec::BlockPlan payload_plan;
  std::size_t header_symbols = 0;
  std::size_t payload_symbols = 0;
  std::optional<PhaseLine> header_phase;   // the header's tracked phase line
  std::optional<PhaseLine> header_timing;  // and its timing drift line

  // Samples of header and payload symbols together.
  std::uint64_t samples(const OfdmConfig& cfg) const;
};

using HeaderOutcome = std::variant<HeaderStage, fec::RxError, Incomplete>;

// The number of header symbols of a configuration.
std::size_t header_symbols(const OfdmConfig& cfg, fec::CodecCache& cache);

// Decodes the header; `samples` start at the first header sample, already
// frequency-corrected.  With a training spectrum (the n_fft bins of the
// received training symbol) the cells are equalised and phase-tracked.
HeaderOutcome decode_frame_header(const OfdmConfig& cfg, std::span<const Mcs> table,
                                  std::span<const cf32> samples,
                                  std::optional<std::span<const cf32>> training_spectrum,
                                  fec::CodecCache& cache, FrameScratch& scratch);

// Decodes the payload the header announced, from the same samples; the
// equaliser of the header stage is reused.  Up to `more_to_come` samples may
// still follow `samples`: a section whose tracked timing drift moves its
// windows beyond them, by no more than that, is incomplete (the samples a
// receiver clock faster than the transmitter's adds to the frame have not
// all arrived).
FrameOutcome decode_frame_payload(const OfdmConfig& cfg, const HeaderStage& stage,
                                  std::span<const cf32> samples, bool with_equalizer,
                                  fec::CodecCache& cache, bool measure_pre_fec,
                                  FrameScratch& scratch, std::size_t more_to_come = 0);

// Header, then payload.
FrameOutcome decode_frame_body(const OfdmConfig& cfg, std::span<const Mcs> table,
                               std::span<const cf32> samples,
                               std::optional<std::span<const cf32>> training_spectrum,
                               fec::CodecCache& cache, bool measure_pre_fec,
                               FrameScratch& scratch);

// The one-frame receiver: samples start at the first header sample; no
// equaliser.
class OfdmFrameDemod {
 public:
  static core::Result<OfdmFrameDemod> create(const OfdmConfig& cfg, std::vector<Mcs> table,
                                             std::shared_ptr<fec::CodecCache> cache);
  // The packet, or the receive error's text ("malformed frame header" also
  // for samples that end early).
  core::Result<FramePacket> decode(std::span<const cf32> iq) const;

 private:
  OfdmFrameDemod() = default;
  waveform::ofdm_frame::FrameLink link_;
};

}  // namespace vatel::demodulate::ofdm_frame
