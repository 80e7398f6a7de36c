#include "demodulate/dvb_t_super_frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

namespace vatel::demodulate::dvb_t_super_frame {

core::Result<DvbTRxSuperFrame> DvbTSuperFrameDemod::decode(
    std::span<const cf32> samples, std::uint64_t symbols_per_frame,
    const std::array<std::uint64_t, 4>& frame_payload_lens) const {
  using dvb_t_frame::DvbTFrameDemod;
  using dvb_t_frame::DvbTRxFrame;
  const std::uint64_t period = waveform::dvb_t::samples_per_symbol(params_.guard);
  // Frame 0 decodes only when its n_symbols periods fit the samples, so
  // frame_len is only used once they did.
  std::uint64_t frame_len = 0;
  (void)__builtin_mul_overflow(symbols_per_frame, period, &frame_len);
  using dvb_t_frame::add_or_never;
  using dvb_t_frame::drifted_by;
  using dvb_t_frame::kFrameMargin;
  using dvb_t_frame::kNever;
  using dvb_t_frame::moved_by;
  const std::uint64_t size = samples.size();
  dvb_t_frame::DvbTFrameWorkspace ws(params_.guard);
  std::vector<cf32> padded;  // a last frame the recording ends a little short of

  DvbTRxSuperFrame out;
  std::array<std::uint8_t, 4> numbers{}, cells{};
  float drift = 0.0f;      // samples per symbol, as the frames so far showed it
  std::uint64_t last = 0;  // where frame i - 1 started
  for (std::uint64_t i = 0; i < 4; ++i) {
    std::span<const cf32> slice = samples;
    std::uint64_t from = 0;
    if (i >= 1) {
      // Frame i is expected where the drift its symbols showed puts it after
      // frame i - 1, as the stream expects its frames, and is looked for
      // from a few samples before that.  Its expected end, less as few, must
      // be in the samples: a frame that the recording ends with lacks some
      // of its n_symbols whole periods on a slow clock, and the frame
      // demodulator reads zeros in their place.  (frame_len fits the
      // samples: frame i - 1 did.)
      const std::int64_t drifted = drifted_by(drift, symbols_per_frame);
      const std::uint64_t expected = moved_by(last + frame_len, drifted);
      const std::uint64_t end = moved_by(add_or_never(expected, frame_len), drifted);
      if (end == kNever || add_or_never(size, kFrameMargin) < end)
        return core::error("super-frame: too few samples for four frames");
      from = expected - std::min<std::uint64_t>(expected, kFrameMargin);
      slice = samples.subspan(static_cast<std::size_t>(std::min(from, size)));
      // The acquisition may find the frame up to a period after `from`.
      const std::uint64_t whole = from + frame_len + period;
      if (size < whole)
        slice = dvb_t_frame::zero_padded(slice, static_cast<std::size_t>(whole - from), padded);
    }
    const DvbTFrameDemod frame_demod =
        DvbTFrameDemod(waveform::dvb_t::super_frame_part(params_, static_cast<std::size_t>(i)))
            .with_integer_cfo_correction(integer_cfo_correction_)
            .with_rx_window_backoff(rx_window_backoff_);
    const dvb_t_frame::DvbTRxOutcome r =
        frame_demod.decode(slice, symbols_per_frame, frame_payload_lens[i], ws);
    if (const auto* e = std::get_if<dvb_t_frame::DvbTRxError>(&r))
      return core::error("super-frame: frame " + std::to_string(i) +
                         " failed: " + std::string(dvb_t_frame::display_text(*e)));
    const DvbTRxFrame& frame = std::get<DvbTRxFrame>(r);
    out.payload.insert(out.payload.end(), frame.payload.begin(), frame.payload.end());
    numbers[i] = frame.tps.frame_number;
    cells[i] = frame.tps.cell_id;
    if (const auto d = ws.last_clock_drift()) drift = *d;
    last = from + ws.last_offset();
  }
  if (numbers != std::array<std::uint8_t, 4>{0, 1, 2, 3}) {
    std::string got = "[";
    for (std::size_t i = 0; i < 4; ++i) got += (i ? ", " : "") + std::to_string(numbers[i]);
    return core::error("super-frame: frame numbers out of sequence (got " + got +
                       "], expected 0..3)");
  }
  out.cell_id = static_cast<std::uint16_t>(cells[2] * 256 + cells[3]);
  return out;
}

}  // namespace vatel::demodulate::dvb_t_super_frame
