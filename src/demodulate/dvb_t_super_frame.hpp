#pragma once
// The DVB-T super-frame demodulator: four consecutive frames, each acquired
// afresh in its own slice and decoded by the frame demodulator, checked for
// the TPS frame numbers 0, 1, 2, 3, with the 16-bit cell id put back
// together from the cell-id bytes of frames 2 and 3.
//
// A receiver's sample clock is never exactly the transmitter's, so frame i
// does not start at exactly i frame lengths: each frame after the first is
// expected where the one before it started plus its length and the drift
// its symbols showed, as the stream receiver expects its frames, and its
// slice starts a few samples before that.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"
#include "demodulate/dvb_t_frame.hpp"
#include "waveform/dvb_t.hpp"

namespace vatel::demodulate::dvb_t_super_frame {

using waveform::dvb_t::DvbTSuperFrameParams;

struct DvbTRxSuperFrame {
  std::vector<std::uint8_t> payload;  // the four payloads in frame order
  std::uint16_t cell_id = 0;
};

class DvbTSuperFrameDemod : public dvb_t_frame::RxOptions<DvbTSuperFrameDemod> {
 public:
  explicit DvbTSuperFrameDemod(const DvbTSuperFrameParams& params) : params_(params) {}

  const DvbTSuperFrameParams& params() const noexcept { return params_; }

  // Frames of symbols_per_frame symbols each, carrying the given payload
  // lengths, every one decoded with this demodulator's options.  Frame 0 is
  // read from the first sample on; frame i >= 1 from a few samples before
  // where frame i - 1 and the drift put it, and the samples must reach to
  // within as few of where it is then expected to end (a recording that
  // ends with the frame may fall a little short on a slow clock: the rest
  // is read as zeros).
  core::Result<DvbTRxSuperFrame> decode(std::span<const cf32> samples,
                                        std::uint64_t symbols_per_frame,
                                        const std::array<std::uint64_t, 4>& frame_payload_lens) const;

 private:
  DvbTSuperFrameParams params_;
};

}  // namespace vatel::demodulate::dvb_t_super_frame
