#pragma once
// The COFDM frame stream receiver: bursts found by their preamble in
// samples delivered in pieces of any size, each decoded as soon as the
// samples its header announces have arrived.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/buffer.hpp"
#include "core/result.hpp"
#include "core/stream_buffer.hpp"
#include "core/types.hpp"
#include "demodulate/ofdm_frame.hpp"
#include "dsp/rotator.hpp"
#include "multicarrier/training_smoother.hpp"
#include "sync/line_canceller.hpp"
#include "sync/ofdm_sync.hpp"
#include "sync/preamble_screen.hpp"

namespace vatel::demodulate::ofdm_frame {

using StreamResult = std::variant<RxFrame, fec::RxError>;

class OfdmFrameStreamDemod {
 public:
  // As the transmitter's checks, and a preamble that the search can find:
  // at least two repeats of at least one sample.
  static core::Result<OfdmFrameStreamDemod> create(const OfdmConfig& cfg, std::vector<Mcs> table,
                                                   std::size_t num_repeats, std::size_t repeat_len,
                                                   std::shared_ptr<fec::CodecCache> cache);

  // Appends the samples, then decodes every frame the buffer completes.
  std::vector<StreamResult> feed(std::span<const cf32> iq);
  // Decodes what the buffer holds now; no samples are added.  A frame the
  // buffer holds all but the few samples that a receiver clock up to
  // kMaxClockOffset slow takes from it is decoded as well (the samples
  // beyond the buffer count as zeros), and returned when it decodes; it
  // stays buffered otherwise.
  std::vector<StreamResult> flush();
  // Forgets every buffered sample (the capacity stays).
  void clear() noexcept;
  std::size_t buffered() const noexcept { return buffer_.size(); }
  const OfdmConfig& config() const noexcept { return link_.cfg; }

  float score_threshold = 0.5f;
  bool estimate_channel = false;
  bool measure_pre_fec = false;

  // The longest frame (header and payload symbols) the stream holds while
  // its samples arrive: 2^24 samples, 16.8 s at 1 MS/s, 128 MiB.  A header
  // that announces a longer frame is reported as a malformed header.
  static constexpr std::uint64_t kMaxFrameSamples = std::uint64_t{1} << 24;
  // The largest offset of the receiver's sample clock from the
  // transmitter's that the stream allows for when it judges whether a frame
  // is complete: 1000 ppm.
  static constexpr double kMaxClockOffset = 1e-3;

 private:
  OfdmFrameStreamDemod() = default;
  // Decodes every frame the buffer completes; `final`: no more samples are
  // coming for now (flush).
  std::vector<StreamResult> drain(bool final);
  // The earliest start at or after `from` whose exact score is kept, among
  // those that can be judged now (d + A <= buf.size()); none when there is
  // none.
  std::optional<std::size_t> earliest_preamble(std::span<const cf32> buf, std::size_t from);
  // A preamble located on the earliest start and its header decoded.
  struct Acquired {
    std::size_t t = 0;  // the chosen start
    float f = 0.0f;     // the total frequency offset removed
    float score = 0.0f;
    HeaderOutcome header;
  };
  Acquired acquire(std::span<const cf32> buf, std::size_t earliest);
  // What one preamble gave: a result and the samples it consumes, or none
  // and the buffer length the frame needs (positions relative to `buf`).
  struct Step {
    std::optional<StreamResult> result;
    std::size_t consumed = 0;
    std::size_t wait_for = 0;
    // Where the frame's payload starts: bursts found from there on while it
    // waits show that it was cut short (0: the header is not read yet).
    std::size_t body_from = 0;
  };
  Step decode_at(std::span<const cf32> buf, std::size_t earliest, bool final);
  // While a frame waits: whether a burst whose header reads has started
  // behind its header, so that the frame was cut short.  The samples before
  // that burst are then consumed.
  bool cut_short(std::span<const cf32> buf);
  void derotate(std::span<const cf32> buf, std::size_t t, std::size_t upto);
  // The samples a receiver clock kMaxClockOffset off moves the end of
  // `samples` by, rounded up, with the windows' reach into the prefix.
  std::size_t clock_allowance(std::uint64_t samples) const noexcept;

  waveform::ofdm_frame::FrameLink link_;
  // The frame preamble without its training symbol: what the search looks for.
  sync::ofdm_sync::OfdmPreambleParams segments_;
  core::StreamBuffer<cf32> buffer_;
  // A frame that waits for its samples, at buffer position 0 on: the
  // buffer length it needs before it is tried again (0: none waits) and
  // where its payload starts (0: its header is not read yet).
  //
  // Behind its header the stream watches for a burst that shows the frame
  // was cut short.  A search of every sample would cost a long frame a tenth
  // of its time, so only where the frame strays from its own level is
  // searched: each symbol of its grid whose mean power lies outside
  // [kLevelLow, kLevelHigh] times that of its header symbols (a gap, a burst
  // at another level, or a preamble, whose repetitions carry about four
  // times the power of its own data symbols) has the starts from a preamble
  // and a symbol before it to two symbols after it searched.  Fields: the
  // header symbols' mean power, the symbols judged so far, the next start
  // to search and the end of the starts to search, and the buffer length
  // the next step of that search needs (a burst found there, for its
  // header to be read; the next symbol, for the starts it may search).
  struct Pending {
    std::size_t need = 0;
    std::size_t body_from = 0;
    float level = 0.0f;
    std::size_t judged = 0;
    std::size_t scan = 0;
    std::size_t scan_to = 0;
    std::size_t scan_need = 0;
  } pending_;
  static constexpr float kLevelLow = 0.6f;
  static constexpr float kLevelHigh = 1.5f;
  FrameScratch scratch_;
  float fs_ = 0.0f;
  std::size_t span_ = 0;  // A: repeats and training symbol
  std::size_t symbol_ = 0;  // S
  std::size_t header_symbols_ = 0;
  // Lines in the band, taken from the samples as they arrive.
  sync::LineCanceller lines_;
  sync::PreambleScreen screen_;
  // The de-rotated frame: tail_[i] = buffer[t + i] turned by i + 1 steps,
  // for i below tail_len_; every sample is written before it is read, so the
  // storage is left uninitialised, and it grows to the length a frame needs
  // once that is known.
  core::Buffer<cf32> tail_;
  std::size_t tail_len_ = 0;
  std::span<const cf32> tail() const noexcept { return {tail_.data(), tail_len_}; }
  void reserve_tail(std::size_t n);
  dsp::Rotator derotator_;
  // The mean power of the transmitter's preamble, and the gain that brings
  // the burst being decoded near it.
  float preamble_power_ = 0.0f;
  float gain_ = 1.0f;
  std::optional<sync::ofdm_sync::IntegerCfoSearch> integer_cfo_;
  multicarrier::TrainingSmoother smoother_;
};

}  // namespace vatel::demodulate::ofdm_frame
