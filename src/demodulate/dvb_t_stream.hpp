#pragma once
// The DVB-T stream receiver: IQ pushed in pieces of any length, frames of
// one fixed symbol count and payload length located by guard-interval
// acquisition and decoded as soon as enough samples are buffered.
//
// The samples live in one stream buffer, compacted once per call; each
// decode is given only the window it can read.
//
// A receiver's sample clock is never exactly the transmitter's, so frames
// arrive a little shorter or longer than n_symbols periods.  After a frame
// the receiver expects the next one where the drift its symbols showed puts
// it, and keeps a few samples from before that point: the next acquisition
// then finds a frame that starts a fraction of a sample early, where it
// would otherwise take the frame's second symbol for its start.
//
// After a failed frame the receiver locks to the symbol grid of all the
// samples the attempt covered (an attempt that started in noise, before a
// transmission, has the wrong grid) and looks on that grid for the TPS
// synchronisation word; it resumes at the next frame start it finds, and
// where it finds none, no further than the first symbol whose word it could
// not see.  So a stream that starts mid-frame, after a lead-in of noise, or
// slips by whole samples locks again within two frames.  A failed frame that
// began on the frames' grid may have lost samples inside it (a front end
// that overflows drops thousands): then its last symbols, and the next
// frame, lie on another grid than its first, and the TPS word is looked for
// on theirs, so that the next frame is found where it starts.  In frames longer
// than 68 symbols the TPS word repeats every 68 symbols, so such a frame
// start is ambiguous: the receiver takes the first word it finds and, if
// that was not the frame start, fails once more and moves on to the next
// word.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "core/stream_buffer.hpp"
#include "core/types.hpp"
#include "demodulate/dvb_t_frame.hpp"
#include "sync/dvb_t_gi_sync.hpp"

namespace vatel::demodulate::dvb_t_stream {

using dvb_t_frame::DvbTFrameDemod;
using dvb_t_frame::DvbTRxOutcome;
using dvb_t_frame::kMaxClockOffset;

// The samples kept before the next expected frame start.
inline constexpr std::size_t kMargin = dvb_t_frame::kFrameMargin;
// The first and last symbols of a failed frame whose grids are compared:
// enough for a firm grid, few enough that samples lost in most of the frame
// lie between them.
inline constexpr std::size_t kTailSymbols = 4;
inline constexpr std::size_t kHeadSymbols = 2;
// An attempt whose own acquisition correlated at least this well began on a
// signal: over four prefixes noise alone reaches a few hundredths.
inline constexpr float kSignalQuality = 0.5f;

class DvbTFrameStreamDemod {
 public:
  // A symbol count of 0 is refused: such frames consume nothing.
  static core::Result<DvbTFrameStreamDemod> create(const dvb_t_frame::DvbTFrameParams& params,
                                                   std::uint64_t n_symbols,
                                                   std::uint64_t payload_len,
                                                   bool integer_cfo_correction,
                                                   std::size_t rx_window_backoff);

  // Appends the samples and decodes every frame followed by at least one
  // more symbol period of samples; the outcomes in order.
  std::vector<DvbTRxOutcome> feed(std::span<const cf32> iq);
  // Decodes what the buffer still holds whole frames of, without waiting
  // for a further period; the rest stays buffered.
  std::vector<DvbTRxOutcome> flush();
  void clear() noexcept;

  // The samples from the next expected frame start on (the few kept before
  // it are not counted).
  std::size_t buffered() const noexcept { return buffer_.size() - lookback_; }
  std::size_t rx_window_backoff() const noexcept { return demod_.rx_window_backoff(); }
  bool integer_cfo_correction() const noexcept { return demod_.integer_cfo_correction(); }

 private:
  DvbTFrameStreamDemod(const DvbTFrameDemod& demod, std::uint64_t n_symbols,
                       std::uint64_t payload_len);
  std::vector<DvbTRxOutcome> drain(bool final);
  // Where the frame after one that starts at `first` starts, its symbols
  // drifting by `drift` samples each.
  std::uint64_t next_frame(std::uint64_t first, float drift) const;
  // Where to resume after a failed frame acquired at `start` of the stream
  // buffer's view with the given quality; `slice` is what the decode was
  // given.
  std::uint64_t resync(std::span<const cf32> slice, std::uint64_t start, float quality);
  // For a frame from `own` in the slice whose symbols drifted by `drift`
  // each: the first start in the slice of the symbol grid its last
  // kTailSymbols symbols (and what follows them) lie on, when that grid is
  // more than kMargin samples off the grid of its first kTailSymbols.
  std::optional<std::size_t> moved_grid(std::span<const cf32> slice, std::size_t cp,
                                        std::size_t own, float drift);
  // Moves the front to index `to` of the view, keeping up to kMargin
  // samples before it.
  void advance_to(std::uint64_t to);

  core::StreamBuffer<cf32> buffer_;
  std::size_t lookback_ = 0;  // samples kept before the front
  DvbTFrameDemod demod_;
  std::uint64_t n_symbols_;
  std::uint64_t payload_len_;
  std::size_t period_;
  float drift_ = 0.0f;  // samples per symbol, from the last frame decoded
  dvb_t_frame::DvbTFrameWorkspace workspace_;
  sync::dvb_t_gi_sync::GiSearch search_;
  sync::dvb_t_gi_sync::GiFold fold_;
  std::vector<cf32> padded_;            // flush: a last frame a little short
  std::vector<std::uint8_t> tps_bits_;  // scratch of resync
};

}  // namespace vatel::demodulate::dvb_t_stream
