#include "demodulate/ofdm_frame_stream.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/checked.hpp"
#include "core/panic.hpp"
#include "demodulate/ofdm_frame_section.hpp"
#include "dsp/level.hpp"
#include "waveform/ofdm_preamble.hpp"
#include "sync/cp_offset.hpp"

namespace vatel::demodulate::ofdm_frame {

core::Result<OfdmFrameStreamDemod> OfdmFrameStreamDemod::create(const OfdmConfig& cfg,
                                                                std::vector<Mcs> table,
                                                                std::size_t num_repeats,
                                                                std::size_t repeat_len,
                                                                std::shared_ptr<fec::CodecCache> cache) {
  auto link = waveform::ofdm_frame::FrameLink::create(cfg, std::move(table), std::move(cache));
  if (!link) return link.error();
  OfdmFrameStreamDemod d;
  d.link_ = std::move(link).value();
  d.segments_ = waveform::ofdm_frame::frame_preamble(cfg, num_repeats, repeat_len);
  // The search correlates adjacent repetitions: without two of them no
  // frame could ever be found.
  if (num_repeats < 2 || repeat_len == 0)
    return core::error("OfdmFrameStreamDemod: the preamble needs num_repeats >= 2 and "
                       "repeat_len >= 1 (got num_repeats = " + std::to_string(num_repeats) +
                       ", repeat_len = " + std::to_string(repeat_len) + ")");
  // The level the transmitter sends the preamble at, which every burst is
  // brought near before its channel is measured.
  d.preamble_power_ = dsp::mean_power(waveform::ofdm_preamble::generate_ofdm_preamble(d.segments_, cfg));
  d.segments_.with_training_symbol.reset();
  d.fs_ = cfg.fs;
  d.symbol_ = cfg.samples_per_ofdm_symbol();
  d.span_ = core::checked_add(core::checked_mul(num_repeats, repeat_len, "preamble length"),
                              d.symbol_, "preamble length");
  d.header_symbols_ = cfg.header_format == fec::HeaderFormat::VatelSdr
                          ? header_symbols(cfg, *d.link_.cache)
                          : 0;
  d.screen_ = sync::PreambleScreen(num_repeats, repeat_len);
  d.integer_cfo_.emplace(cfg.plan.n_fft, cfg.plan.cp_len);
  d.smoother_ = multicarrier::TrainingSmoother(cfg.plan);
  return d;
}

void OfdmFrameStreamDemod::clear() noexcept {
  buffer_.clear();
  pending_ = {};
  // What follows need not continue the samples cleared.
  lines_.reset();
}

std::vector<StreamResult> OfdmFrameStreamDemod::feed(std::span<const cf32> iq) {
  buffer_.append(iq);
  lines_.process(buffer_.last(iq.size()));
  return drain(false);
}

std::vector<StreamResult> OfdmFrameStreamDemod::flush() { return drain(true); }

std::size_t OfdmFrameStreamDemod::clock_allowance(std::uint64_t samples) const noexcept {
  const double drift = std::ceil(static_cast<double>(samples) * kMaxClockOffset);
  return static_cast<std::size_t>(drift) + section::kEqualisedBackoff;
}

std::optional<std::size_t> OfdmFrameStreamDemod::earliest_preamble(std::span<const cf32> buf,
                                                                   std::size_t from) {
  // Positions d with d + A <= length can be judged now, and their scores
  // will not change with more samples.
  if (buf.size() < span_) return std::nullopt;
  const std::size_t end = buf.size() - span_ + 1;
  for (std::size_t scan = from; scan < end;) {
    const auto hit = screen_.first(buf, scan, end, score_threshold);
    if (!hit) break;
    const auto exact = sync::ofdm_sync::ofdm_sync(buf, fs_, segments_, *hit, *hit + 1);
    if (!exact.empty() && exact.front().score >= score_threshold) return *hit;
    scan = *hit + 1;
  }
  return std::nullopt;
}

void OfdmFrameStreamDemod::derotate(std::span<const cf32> buf, std::size_t t, std::size_t upto) {
  // Only the samples the next decode step reads are turned; the rotator
  // runs on from the previous step of the same frame.
  const std::size_t have = tail_len_;
  if (upto <= have) return;
  reserve_tail(upto);
  // A gain of exactly 1 leaves each product as it is, and a power of two
  // moves only its exponent.
  dsp::mix_kernel(derotator_, buf.data() + t + have, tail_.data() + have, upto - have, gain_);
  tail_len_ = upto;
}

void OfdmFrameStreamDemod::reserve_tail(std::size_t n) {
  if (n <= tail_.size()) return;
  core::Buffer<cf32> larger(std::max(n, tail_.size() / 2 * 3));
  std::copy_n(tail_.data(), tail_len_, larger.data());
  tail_ = std::move(larger);
}

OfdmFrameStreamDemod::Acquired OfdmFrameStreamDemod::acquire(std::span<const cf32> buf,
                                                            std::size_t earliest) {
  const std::size_t A = span_;
  const std::size_t n = buf.size();
  // Among the starts on the earliest preamble, the best ranked one.
  const std::size_t last = std::min(earliest + A, n - A + 1);
  const auto ranked = sync::ofdm_sync::ofdm_sync(buf, fs_, segments_, earliest, last);
  const sync::ofdm_sync::OfdmSyncResult* chosen = nullptr;
  for (const auto& c : ranked)
    if (c.score >= score_threshold) {
      chosen = &c;
      break;
    }
  VATEL_ENSURE(chosen != nullptr, "the earliest preamble vanished from its own window");
  const std::size_t t = chosen->start_sample;
  // The integer offset of this very start (the full search estimates it
  // only for its best ranked few).
  const std::size_t segments = A - symbol_;
  const std::int32_t bins =
      integer_cfo_->estimate(buf.subspan(t + segments, symbol_), chosen->cfo_hz, fs_);
  float f = chosen->cfo_hz + static_cast<float>(bins) * (fs_ / static_cast<float>(link_.cfg.plan.n_fft));

  const std::size_t S = symbol_;
  const std::size_t header_end = std::min(n - t, A + header_symbols_ * S);
  // What the short repetitions leave of the offset turns the phase on
  // through every symbol.  The prefixes of the training symbol and the
  // header measure the offset far better, though only within a carrier
  // spacing: the correction is the part of their measure that differs from
  // the estimate so far, brought into half a spacing either side.
  const std::size_t known = (header_end - segments) / S;
  const float step = sync::cyclic_prefix_phase_step(buf.subspan(t + segments, known * S),
                                                    link_.cfg.plan.n_fft, link_.cfg.plan.cp_len, known);
  if (step != 0.0f) {
    const float spacing = fs_ / static_cast<float>(link_.cfg.plan.n_fft);
    const float measured = step * (fs_ / dsp::kTwoPi);
    const float residual = std::remainder(measured - f, spacing);
    if (std::isfinite(residual)) f = f + residual;
  }
  // The equaliser and the noise figures take the transmitter's scale for
  // granted (a channel below -60 dB of it counts as no channel): the burst
  // is brought near that scale by a power of two, which leaves the bits of
  // a burst already there as they are.
  gain_ = dsp::power_of_two_gain(dsp::mean_power(buf.subspan(t, A)), preamble_power_);
  tail_len_ = 0;
  derotator_ = dsp::Rotator(-f, fs_);
  derotate(buf, t, header_end);
  section::prepare(link_.cfg, scratch_.work);
  multicarrier::SymbolFft& fft = *scratch_.work.fft;
  fft.process(tail().subspan(segments, S));
  std::vector<cf32> spectrum(fft.spectrum().begin(), fft.spectrum().end());
  smoother_.smooth(spectrum);

  const std::span<const cf32> body = tail().subspan(A);
  return Acquired{t, f, chosen->score,
                  decode_frame_header(link_.cfg, link_.mcs_table, body, spectrum, *link_.cache, scratch_)};
}

OfdmFrameStreamDemod::Step OfdmFrameStreamDemod::decode_at(std::span<const cf32> buf,
                                                           std::size_t earliest, bool final) {
  const std::size_t A = span_;
  const std::size_t n = buf.size();
  const std::size_t S = symbol_;
  Acquired a = acquire(buf, earliest);
  const std::size_t t = a.t;
  if (auto* i = std::get_if<Incomplete>(&a.header)) return Step{std::nullopt, 0, t + A + i->samples_needed, 0};
  // A failed frame's preamble goes; its symbols are searched again.
  if (auto* e = std::get_if<fec::RxError>(&a.header)) return Step{*e, t + A, 0, 0};
  const HeaderStage& stage = std::get<HeaderStage>(a.header);
  const std::uint64_t frame = stage.samples(link_.cfg);
  // A header may announce a frame of up to 2^32 - 1 bytes, rightly or (a
  // header that passes its check by chance) wrongly: the stream holds no
  // more than kMaxFrameSamples of it.
  if (frame > kMaxFrameSamples) return Step{fec::RxError::MalformedHeader, t + A, 0, 0};
  const std::size_t body_from = t + A + stage.header_symbols * S;
  const std::size_t have = n - t - A;
  // A receiver clock slower than the transmitter's shortens the frame: once
  // no more samples are coming, a frame short by no more than that is
  // decoded, the samples beyond the buffer taken as zeros.
  const std::size_t allowance = clock_allowance(A + frame);
  if (frame > have + (final ? allowance : 0)) return Step{std::nullopt, 0, t + A + frame, body_from};
  // A receiver clock faster than the transmitter's stretches the frame: its
  // last windows move late, into what follows it, as far as there is.  When
  // they would move beyond the samples there are while more may come, the
  // frame waits for them.
  const std::size_t reach = A + frame + std::max(allowance, link_.cfg.plan.cp_len);
  reserve_tail(reach);
  derotate(buf, t, std::min(n - t, reach));
  const bool padded = tail_len_ < A + frame;
  if (padded) {
    std::fill(tail_.data() + tail_len_, tail_.data() + A + frame, cf32{});
    tail_len_ = A + frame;
  }
  const std::size_t more = final || n - t >= reach ? 0 : reach - (n - t);
  FrameOutcome r = decode_frame_payload(link_.cfg, stage, tail().subspan(A), true,
                                        *link_.cache, measure_pre_fec, scratch_, more);
  if (auto* i = std::get_if<Incomplete>(&r)) return Step{std::nullopt, 0, t + A + i->samples_needed, body_from};
  if (auto* e = std::get_if<fec::RxError>(&r)) {
    // A frame short of samples that fails may yet be completed.
    if (padded) return Step{std::nullopt, 0, t + A + frame, body_from};
    return Step{*e, t + A, 0, 0};
  }
  VATEL_ENSURE(std::holds_alternative<FrameBody>(r), "a complete frame decoded as incomplete");
  RxFrame out;
  static_cast<FrameBody&>(out) = std::move(std::get<FrameBody>(r));
  out.cfo_hz = a.f;
  out.timing_offset_samples = static_cast<std::int32_t>(t);
  out.sync_score = a.score;
  // The equaliser keeps the estimate it formed from the training symbol.
  if (estimate_channel) out.channel_estimate = scratch_.work.equalizer->channel;
  // The frame ends where the timing tracker found its end: a frame that a
  // slow receiver clock shortened leaves the samples after it, which may
  // hold the next preamble, in the buffer.
  const float drift = std::nearbyint(out.end_drift);
  const std::uint64_t used = out.samples_used;
  std::uint64_t end = t + A + used;
  if (drift < 0.0f && -drift < static_cast<float>(used)) end -= static_cast<std::uint64_t>(-drift);
  else if (drift > 0.0f && drift < static_cast<float>(n)) end += static_cast<std::uint64_t>(drift);
  // The end is known to a sample or two: the start found for this frame and
  // the drift measured through it each leave a fraction of a sample, and
  // what is consumed with the end of one frame would be missing from the
  // start of one right behind it, whose search would then find it late, by
  // more with each frame.  So a prefix's worth of the frame's end stays in
  // the buffer: those samples start no preamble.
  const std::uint64_t keep = std::max<std::size_t>(link_.cfg.plan.cp_len, section::kEqualisedBackoff);
  end = end > t + A + keep ? end - keep : t + A;
  return Step{std::move(out), static_cast<std::size_t>(std::min<std::uint64_t>(end, n)), 0, 0};
}

bool OfdmFrameStreamDemod::cut_short(std::span<const cf32> buf) {
  const std::size_t A = span_, S = symbol_;
  Pending& p = pending_;
  // A burst found behind the frame is judged once its header has arrived,
  // the next symbol once the starts it may have searched can be judged.
  if (buf.size() < p.scan_need) return false;
  p.scan_need = 0;
  for (;;) {
    // The starts of a stretch where the frame strayed from its level.
    while (p.scan < p.scan_to) {
      const auto hit = earliest_preamble(buf.first(p.scan_to + A - 1), p.scan);
      if (!hit) {
        p.scan = p.scan_to;
        break;
      }
      const Acquired a = acquire(buf, *hit);
      if (auto* i = std::get_if<Incomplete>(&a.header)) {
        p.scan = *hit;
        p.scan_need = a.t + A + i->samples_needed;
        return false;
      }
      // A header that does not read starts no burst: its preamble goes.
      if (std::holds_alternative<fec::RxError>(a.header)) {
        p.scan = a.t + A;
        continue;
      }
      // A header reads behind the frame's own: the frame was cut short, and
      // everything before the new burst goes.
      buffer_.consume(*hit);
      pending_ = {};
      return true;
    }
    // The next symbol of the frame's grid, judged once every start it may
    // have searched can be judged.
    const std::size_t g = p.body_from + p.judged * S;
    if (g + 2 * S + A - 1 > buf.size()) {
      p.scan_need = g + 2 * S + A - 1;
      return false;
    }
    ++p.judged;
    const float e = dsp::mean_power(buf.subspan(g, S));
    if (e >= kLevelLow * p.level && e <= kLevelHigh * p.level) continue;
    p.scan = std::max({p.scan, p.body_from, g >= A + S ? g - A - S : std::size_t{0}});
    p.scan_to = g + 2 * S;
  }
}

std::vector<StreamResult> OfdmFrameStreamDemod::drain(bool final) {
  std::vector<StreamResult> results;
  while (buffer_.size() >= span_ + symbol_) {
    const std::span<const cf32> buf = buffer_.view();
    if (pending_.need != 0 && buf.size() < pending_.need) {
      // A frame that is still incomplete is not searched for again before
      // the samples it needs have arrived, unless no more are coming; the
      // samples behind its header are searched for bursts as they arrive.
      if (pending_.body_from != 0 && buf.size() >= pending_.scan_need && cut_short(buf)) {
        results.emplace_back(fec::RxError::MalformedHeader);
        continue;
      }
      if (!final) break;
    }
    const auto earliest = earliest_preamble(buf, 0);
    if (!earliest) {
      // None of the starts judged can ever start a frame: those samples go.
      buffer_.consume(buf.size() - span_ + 1);
      pending_ = {};
      break;
    }
    Step step = decode_at(buf, *earliest, final);
    if (!step.result) {
      // Nothing before the earliest preamble can start a frame any more.
      // The search behind a frame that waited on goes on where it was.
      const Pending before = pending_;
      const std::size_t at = *earliest;
      buffer_.consume(at);
      pending_ = {};
      pending_.need = step.wait_for - at;
      if (step.body_from != 0) {
        if (at == 0 && before.body_from == step.body_from) {
          // The same frame waits on.
          pending_ = before;
        } else {
          pending_.body_from = step.body_from - at;
          // The mean power of its header symbols.
          const std::size_t header = header_symbols_ * symbol_;
          pending_.level = dsp::mean_power(buffer_.view().subspan(pending_.body_from - header, header));
        }
        pending_.need = step.wait_for - at;
      }
      break;
    }
    buffer_.consume(step.consumed);
    pending_ = {};
    results.push_back(std::move(*step.result));
  }
  return results;
}

}  // namespace vatel::demodulate::ofdm_frame
