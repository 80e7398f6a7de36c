#include "demodulate/dvb_t_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <variant>

#include "waveform/dvb_t_tps.hpp"

namespace vatel::demodulate::dvb_t_stream {
namespace {

using dvb_t_frame::add_or_never;
using dvb_t_frame::TpsBins;
using dvb_t_frame::kNever;
using dvb_t_frame::moved_by;
using dvb_t_frame::mul_or_never;

// True when the differential TPS bits of symbols from+1 .. from+16 carry the
// synchronisation word or its complement, that is when symbol `from` starts
// a TPS block.
bool block_starts_at(std::span<const std::uint8_t> bits, std::size_t from) {
  waveform::dvb_t_tps::TpsBits word{};
  for (std::size_t i = 1; i <= 16; ++i) word[i] = bits[from + i];
  return waveform::dvb_t_tps::tps_has_sync_word(word);
}

}  // namespace

core::Result<DvbTFrameStreamDemod> DvbTFrameStreamDemod::create(
    const dvb_t_frame::DvbTFrameParams& params, std::uint64_t n_symbols,
    std::uint64_t payload_len, bool integer_cfo_correction, std::size_t rx_window_backoff) {
  if (n_symbols == 0) return core::error("n_symbols must be at least 1");
  const DvbTFrameDemod demod = DvbTFrameDemod(params)
                                   .with_integer_cfo_correction(integer_cfo_correction)
                                   .with_rx_window_backoff(rx_window_backoff);
  return DvbTFrameStreamDemod(demod, n_symbols, payload_len);
}

DvbTFrameStreamDemod::DvbTFrameStreamDemod(const DvbTFrameDemod& demod, std::uint64_t n_symbols,
                                           std::uint64_t payload_len)
    : demod_(demod),
      n_symbols_(n_symbols),
      payload_len_(payload_len),
      period_(waveform::dvb_t::samples_per_symbol(demod.params().guard)),
      workspace_(demod.params().guard) {}

std::vector<DvbTRxOutcome> DvbTFrameStreamDemod::feed(std::span<const cf32> iq) {
  buffer_.append(iq);
  return drain(false);
}

std::vector<DvbTRxOutcome> DvbTFrameStreamDemod::flush() { return drain(true); }

void DvbTFrameStreamDemod::clear() noexcept {
  buffer_.clear();
  lookback_ = 0;
  drift_ = 0.0f;
}

void DvbTFrameStreamDemod::advance_to(std::uint64_t to) {
  const std::size_t front = static_cast<std::size_t>(std::min<std::uint64_t>(to, buffer_.size()));
  const std::size_t keep = std::min(kMargin, front);
  buffer_.consume(front - keep);
  lookback_ = keep;
}

std::uint64_t DvbTFrameStreamDemod::next_frame(std::uint64_t first, float drift) const {
  // n_symbols x period fits: a whole frame was in the buffer.
  return moved_by(first + n_symbols_ * period_, dvb_t_frame::drifted_by(drift, n_symbols_));
}

std::vector<DvbTRxOutcome> DvbTFrameStreamDemod::drain(bool final) {
  const std::size_t cp = period_ - waveform::dvb_t::kFftSize;
  const std::uint64_t frame_len = mul_or_never(n_symbols_, period_);
  // A receiver clock that runs slow makes a frame shorter, by up to 1 in
  // 4000 of it, and the margin before it may be missing too: flush takes
  // the last frame of a recording that much short, its end read as zeros.
  const std::uint64_t short_by = frame_len / 4000 + 1 + kMargin;
  // feed waits for one period beyond a frame; flush only for the frame
  // itself (that much short) and what the acquisition needs to run.
  const std::uint64_t need =
      final ? std::max<std::uint64_t>(frame_len - std::min(frame_len, short_by),
                                      2 * period_ + cp - 1)
            : add_or_never(frame_len, period_);
  // Enough for the decode's own acquisition and integer search.
  const std::uint64_t window =
      mul_or_never(add_or_never(std::max<std::uint64_t>(n_symbols_, 8), 2), period_);
  std::vector<DvbTRxOutcome> out;
  while (need != kNever && buffered() >= need) {
    const std::span<const cf32> rest = buffer_.view();
    const auto acquired = search_.run(rest, cp, period_);
    if (!acquired) break;
    const std::uint64_t start = acquired->offset;
    const std::uint64_t end = add_or_never(start, frame_len);
    std::span<const cf32> slice;
    if (end <= rest.size()) {
      const std::uint64_t length = std::min<std::uint64_t>(rest.size() - start, window);
      slice = rest.subspan(start, static_cast<std::size_t>(length));
    } else if (final && end - rest.size() <= short_by) {
      // The last frame, a little short: zeros where its end would be, and
      // one period beyond for the decode's own acquisition.
      slice = dvb_t_frame::zero_padded(rest.subspan(static_cast<std::size_t>(start)),
                                       static_cast<std::size_t>(frame_len) + period_, padded_);
    } else {
      break;  // only under flush: the frame is cut off
    }
    DvbTRxOutcome outcome = demod_.decode(slice, n_symbols_, payload_len_, workspace_);
    std::uint64_t next = 0;
    if (std::holds_alternative<dvb_t_frame::DvbTRxFrame>(outcome)) {
      if (const auto d = workspace_.last_clock_drift()) drift_ = *d;
      next = next_frame(start + workspace_.last_offset(), drift_);
    } else {
      next = resync(slice, start, acquired->quality);
    }
    advance_to(next);
    out.push_back(std::move(outcome));
  }
  return out;
}

std::optional<std::size_t> DvbTFrameStreamDemod::moved_grid(std::span<const cf32> slice,
                                                            std::size_t cp, std::size_t own,
                                                            float drift) {
  // The grids of the frame's first and last symbols, found alike: an echo
  // that one fold takes for the symbols' start the other takes too.  What
  // follows the frame in the slice counts with its last symbols.
  if (n_symbols_ < 2 * kTailSymbols) return std::nullopt;
  const std::size_t span = kTailSymbols * period_;
  const std::size_t end = static_cast<std::size_t>(own + n_symbols_ * period_);
  const auto head = fold_.run(slice.subspan(own, kHeadSymbols * period_), cp);
  if (!head) return std::nullopt;
  const std::size_t head_at = own + head->offset;
  const std::size_t tail_from = end - span;
  const auto tail = fold_.run(slice.subspan(tail_from), cp);
  if (!tail) return std::nullopt;
  const std::size_t tail_at = tail_from + tail->offset;
  // How far the tail's grid lies from where the head's and the drift put
  // it, within half a period either way.
  const auto p = static_cast<std::int64_t>(period_);
  const std::int64_t expected = static_cast<std::int64_t>(head_at) +
                                dvb_t_frame::drifted_by(drift, n_symbols_);
  const std::int64_t apart = ((static_cast<std::int64_t>(tail_at) - expected) % p + p) % p;
  const std::int64_t off = apart > p / 2 ? apart - p : apart;
  if (std::abs(off) <= static_cast<std::int64_t>(kMargin)) return std::nullopt;
  return tail_at % period_;
}

std::uint64_t DvbTFrameStreamDemod::resync(std::span<const cf32> slice, std::uint64_t start,
                                           float quality) {
  const std::uint64_t first = start + workspace_.last_offset();
  // Only frames that hold a TPS block can be found by it.
  if (n_symbols_ < waveform::dvb_t_tps::kTpsBits) return next_frame(first, drift_);
  // The symbol grid of everything the attempt covered.  The attempt began
  // on it when its own acquisition, over its first symbols, correlated at
  // least half as well as the whole stretch does: then its own windows
  // serve, and so does the drift its symbols showed.  Otherwise it began in
  // noise before a transmission, off the grid, and the TPS bins are read
  // again on the grid found.
  const std::size_t frame_len = static_cast<std::size_t>(n_symbols_ * period_);
  const std::span<const cf32> covered = slice.first(std::min(slice.size(), frame_len));
  const std::size_t cp = period_ - waveform::dvb_t::kFftSize;
  const auto grid = fold_.run(covered, cp);
  if (!grid) return next_frame(first, drift_);
  const std::size_t own = static_cast<std::size_t>(first - start);
  bool same_grid =
      workspace_.last_tps_bins().size() == n_symbols_ && quality >= 0.5f * grid->quality;
  std::size_t at = same_grid ? own : grid->offset;  // symbol 0, in the slice
  auto read_afresh = [&] {
    return workspace_.read_tps_bins(covered, at, (covered.size() - at) / period_,
                                    demod_.rx_window_backoff(), demod_.integer_cfo_correction());
  };
  std::span<const TpsBins> bins = same_grid ? workspace_.last_tps_bins() : read_afresh();
  constexpr std::size_t kWordSpan = 16;
  std::vector<std::uint8_t>& bits = tps_bits_;
  auto differential_bits = [&] {
    bits.assign(bins.size(), 0);
    for (std::size_t l = 1; l < bins.size(); ++l)
      bits[l] = waveform::dvb_t_tps::tps_differential_bit(bins[l], bins[l - 1]);
  };
  differential_bits();
  if (same_grid && quality >= kSignalQuality) {
    // Samples lost or gained inside the frame (a front end that overflows
    // drops thousands) put the symbols after the gap, and the next frame, on
    // another grid, which the attempt's windows miss: when the attempt's last
    // symbols lie on another grid than its first, the TPS bins are read again
    // on theirs.  (Noise alone does not correlate enough to be looked at.)
    if (const auto moved =
            moved_grid(slice, cp, own, workspace_.last_clock_drift().value_or(drift_))) {
      same_grid = false;
      at = *moved;
      bins = read_afresh();
      differential_bits();
    }
  }
  // Where symbol j of the grid starts: by the drift the attempt's symbols
  // showed; on a grid read afresh the drift is unknown, so the position is
  // taken as early as the clock could have made it.  That grid is the one
  // of the strongest symbols, wherever they lie among the grid's n_grid, so
  // symbol j may lie up to max(j, n_grid - j) symbols' drift before where
  // the grid puts it.  Symbol 0 keeps the grid's own place: an earlier one
  // may lie before the front.  Less than half a period early, the
  // acquisition still finds the symbol's own start.
  const float drift = same_grid ? workspace_.last_clock_drift().value_or(drift_) : drift_;
  const float earliest = kMaxClockOffset * static_cast<float>(period_);
  const std::size_t n_grid = (covered.size() - at) / period_;
  auto symbol_start = [&](std::size_t j) {
    float moved = 0.0f;
    if (same_grid) {
      moved = std::nearbyint(drift * static_cast<float>(j));
    } else if (j != 0) {
      const float symbols = static_cast<float>(std::max(j, n_grid - std::min(j, n_grid)));
      moved = -std::min(std::ceil(earliest * symbols), static_cast<float>(period_ / 2));
    }
    return moved_by(start + at + j * period_, static_cast<std::int64_t>(moved));
  };
  const std::uint64_t whole_frame = next_frame(first, drift);
  if (bins.size() <= kWordSpan) return whole_frame;
  const std::size_t last = bins.size() - kWordSpan - 1;  // the last j whose word is in view
  for (std::size_t j = 0; j <= last; ++j) {
    if (!block_starts_at(bits, j)) continue;
    if (same_grid && j == 0) {
      // A frame that shows one TPS word only, at its start, was on the
      // frame grid: it was bad itself, and the next frame follows it.  A
      // longer frame repeats the word every 68 symbols, so the word at 0 may
      // open a later block; then the search moves on to the next word.
      if (n_symbols_ <= waveform::dvb_t_tps::kTpsBits + kWordSpan) return whole_frame;
      continue;
    }
    const std::uint64_t found = symbol_start(j);
    // A start at or before the front was open to the acquisition, which
    // passed over it: it cannot be decoded, so move a symbol on.
    return found > lookback_ ? found : found + period_;
  }
  // Keep the symbols whose word was not yet in view for the next attempt.
  return std::max<std::uint64_t>(symbol_start(last + 1), lookback_ + 1);
}

}  // namespace vatel::demodulate::dvb_t_stream
