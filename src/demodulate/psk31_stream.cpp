#include "demodulate/psk31_stream.hpp"

#include <algorithm>
#include <cmath>

#include "core/panic.hpp"
#include "dsp/rotator.hpp"

namespace vatel::demodulate::psk31 {
namespace {

// Far beyond any pair brought to the level, and far below where 256 pairs'
// distances overflow the path metrics.
constexpr float kLargestPair = 1e30f;
// The squared magnitude a pair is brought down to when it lies further
// above the level: a station that has just begun stands far above a level
// still rising to it, and its pairs, fed whole, would leave the path metrics
// so large until their next renormalisation (256 symbols) that float
// precision loses the differences between the branches.
constexpr float kPairCeiling = 16.0f;
constexpr std::size_t kFlushSymbols = 32;

// Bits after the squelch opens on a station after noise whose gaps do not
// yet start the printing (the noise just before the station may be among
// them), unless they are idle: kIdleZeros zeros or more.
constexpr std::size_t kLeadBits = 4;
constexpr std::size_t kIdleZeros = 4;
// The zeros in a row after which a transmission that the squelch has shut
// is taken to have ended: its text comes before the encoder is cleared
// and the carrier held.
constexpr std::size_t kEndZeros = 8;
// The steadiness that gates the tracking loops beside the level's: the
// mean turn of the phase changes on the mode's grid, each weighted as the
// squelch weights it (psk31_squelch.hpp), taken with this share a symbol.
// Its magnitude does not depend on how far off tune the station is; noise
// leaves it under kSteadyFrom (0.1 in 999 of 1000 symbols), a QPSK31
// station at -12 dB in 3 kHz near 0.2.
constexpr float kSteadinessShare = 1.0f / 32.0f;
constexpr float kSteadyFrom = 0.1f;
constexpr float kSteadyWhole = 0.2f;
// How much faster the carrier moves while the phase changes turn steadily
// off the grid (a station found but not yet pulled in): a station tuned
// 10 Hz off is pulled in within its 32 opening reversals.
constexpr float kPullIn = 3.0f;

// The mode's grid: 2 phase changes for BPSK31, 4 for QPSK31.
int grid_order(Psk31Mode mode) { return mode == Psk31Mode::bpsk31 ? 2 : 4; }

const char* demod_name(Psk31Mode mode) { return mode == Psk31Mode::bpsk31 ? "Bpsk31Demod" : "Qpsk31Demod"; }

float inverse_energy(const std::vector<float>& ramp) {
  float energy = 0.0f;
  for (float w : ramp) energy += w * w;
  return energy > 0.0f ? 1.0f / energy : 0.0f;
}

}  // namespace

core::Result<Psk31Mode> parse_mode(std::string_view lowered, std::string_view as_given) {
  if (lowered == "bpsk" || lowered == "bpsk31") return Psk31Mode::bpsk31;
  if (lowered == "qpsk" || lowered == "qpsk31") return Psk31Mode::qpsk31;
  return core::error("mode must be 'bpsk' or 'qpsk', got '" + std::string(as_given) + "'");
}

Psk31Stream::Psk31Stream(Psk31Mode mode, float fs, float carrier_hz, float gain)
    : channel_(fs, carrier_hz, gain, demod_name(mode)),
      inv_energy_(inverse_energy(channel_.ramp())),
      clock_(channel_.sps(), channel_.offsets()),
      carrier_(fs, channel_.offsets(), grid_order(mode)),
      detector_(channel_.ramp(), grid_order(mode)),
      squelch_(grid_order(mode), fs, carrier_.spacing()),
      order_(grid_order(mode)),
      parts_(mode == Psk31Mode::bpsk31 ? std::variant<Bpsk, Qpsk>(Bpsk{}) : std::variant<Bpsk, Qpsk>(Qpsk{})) {}

void Psk31Stream::emit(std::uint8_t bit, std::string& text) {
  varicode_.push_bit(bit);
  // The decoder's own rule: two zeros make a gap, and the zero after a gap
  // starts afresh.
  const bool gap = bit == 0 && zero_before_;
  zero_before_ = bit == 0 && !gap;
  zeros_ = bit == 0 ? zeros_ + 1 : 0;
  if (at_gap_) {
    for (std::uint8_t b : varicode_.decoded())
      if (b >= 32 && b <= 126) text.push_back(static_cast<char>(b));
  }
  // Idle (four zeros or more) is always a gap between characters.
  if (gap && (lead_ == 0 || zeros_ >= kIdleZeros)) at_gap_ = true;
  if (lead_ > 0) --lead_;
  varicode_.clear_decoded();
}

void Psk31Stream::release_decisions(std::string& text, cf32 pair, bool to_idle) {
  if (auto* q = std::get_if<Qpsk>(&parts_)) {
    for (std::size_t i = 0; i < kFlushSymbols; ++i)
      if (auto bit = q->viterbi.feed_symbol(pair.real(), pair.imag()))
        if (!to_idle || zeros_ < kEndZeros) emit(*bit, text);
  }
}

void Psk31Stream::close(std::string& text) {
  release_decisions(text, {1.0f, 0.0f}, true);
  varicode_ = codec::varicode::VaricodeDecoder{};
  at_gap_ = false;
  zero_before_ = false;
  zeros_ = 0;
}

void Psk31Stream::pass(std::span<const Psk31Squelch::Released> released, std::string& text) {
  for (const auto& r : released) {
    if (!r.open) {
      if (open_) close(text);
      open_ = false;
      continue;
    }
    if (r.first) lead_ = kLeadBits;
    open_ = true;
    decide(level_.normalise(r.d), text);
  }
}

void Psk31Stream::judge(const Psk31Detection& det, const Psk31Squelch::Step& step, std::string& text) {
  const float level = level_.level();
  steadiness_ += kSteadinessShare * (det.turn * Psk31Squelch::weight(magnitude(det.d), level) - steadiness_);
  pass(squelch_.push(step, carrier_.offset_hz(), level), text);
}

float Psk31Stream::off_grid() const {
  const float mag = magnitude(steadiness_);
  if (!(mag > 0.0f)) return 0.0f;
  return 1.0f - std::max(steadiness_.real(), 0.0f) / mag;
}

float Psk31Stream::presence() const {
  const float steady = (magnitude(steadiness_) - kSteadyFrom) / (kSteadyWhole - kSteadyFrom);
  return std::max(level_.presence(), std::clamp(steady, 0.0f, 1.0f));
}

void Psk31Stream::decide(cf32 d, std::string& text) {
  // No reference yet, or silence: nothing to decide.
  if (d.real() == 0.0f && d.imag() == 0.0f) return;
  if (std::holds_alternative<Bpsk>(parts_)) {
    emit(d.real() >= 0.0f ? 1 : 0, text);
    return;
  }
  auto& q = std::get<Qpsk>(parts_);
  float re = d.real(), im = d.imag();
  const float power = re * re + im * im;
  // A pair that is not finite, or so large that its distances overflow,
  // would leave no state of the trellis reached, for good: it goes in as a
  // neutral pair.
  if (!(power <= kLargestPair)) {
    re = im = 0.0f;
  } else if (power > kPairCeiling) {
    const float k = std::sqrt(kPairCeiling / power);
    re *= k;
    im *= k;
  }
  if (auto bit = q.viterbi.feed_symbol(re, im)) emit(*bit, text);
}

// The symbol is integrated against the ramp after taking away the previous
// symbol's share of the transition (the modulator draws P + w (Q - P)), in
// the input's own units: the station's level.  Its points go to the
// detector, whose point two symbols back goes to the squelch.
void Psk31Stream::demodulate(std::span<const cf32> points, bool measure, std::string& text) {
  const auto& w = channel_.ramp();
  float ar = 0.0f, ai = 0.0f;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float keep = 1.0f - w[i];
    ar += w[i] * (points[i].real() - keep * prev_.real());
    ai += w[i] * (points[i].imag() - keep * prev_.imag());
  }
  const cf32 z{ar * inv_energy_, ai * inv_energy_};
  // A value that is not finite (samples near the largest float) says nothing
  // of the symbol: the loops do not take it, nor the next symbol as its
  // reference.  Nor does one far above the station's level: its share,
  // taken away from the next symbols, would fade by only a third a symbol.
  const bool finite = is_finite(z);
  if (measure && finite) level_.update(std::norm(z));
  prev_ = finite ? level_.bounded(z) : cf32{0.0f, 0.0f};
  // The detector's point lies at the start of the symbol before this one;
  // the point before it a symbol earlier.  Over that step the mixer took
  // out its offset's phase.
  const std::int64_t start = clock_.start();
  const auto det = detector_.next(points);
  if (det) {
    // The turn within this symbol, against the tuned carrier: the mixer
    // took out its offset's phase between the points too.
    const auto& offsets = channel_.offsets();
    const double within_mixed =
        (channel_.offset_phase(start + static_cast<std::int64_t>(offsets.back())) -
         channel_.offset_phase(start + static_cast<std::int64_t>(offsets.front()))) /
        double(offsets.size() > 1 ? offsets.size() - 1 : 1);
    const cf32 within = carrier_.turn_within(points) * std::polar(1.0f, float(within_mixed * order_));
    const Psk31Squelch::Step step{det->point, static_cast<float>(starts_[1] - starts_[0]),
                                  static_cast<float>(channel_.offset_phase(starts_[1]) -
                                                     channel_.offset_phase(starts_[0])),
                                  within};
    judge(*det, step, text);
  }
  starts_[0] = starts_[1];
  starts_[1] = start;
  if (measure && finite) {
    const float p = presence();
    // The carrier from the detector's plain product: its reference would
    // add its lag to the turn measured.
    // Only a station surely there is pulled in faster: noise, which now and
    // then gives a little presence, would walk the carrier away.
    const float pull = p >= 1.0f ? kPullIn * off_grid() : 0.0f;
    if (det) carrier_.update(points, det->plain, clock_.period(), p * (1.0f + pull));
    channel_.retune(carrier_.offset_hz());
    clock_.next(points, p);
  } else {
    clock_.next();
  }
}

std::string Psk31Stream::feed(std::span<const cf32> iq) {
  std::string text;
  if (channel_.sps() == 0 && !iq.empty()) core::panic("index out of bounds: the len is 0 but the index is 0");
  while (!iq.empty()) {
    iq = iq.subspan(channel_.take(iq, clock_.start()));
    const auto points = channel_.symbol(clock_.start());
    if (!points.empty()) demodulate(points, true, text);
  }
  return text;
}

std::string Psk31Stream::flush() {
  std::string text;
  // The symbols whose samples have all come, with silence after the last;
  // what the silence made of them does not move the loops.
  for (auto points = channel_.flush_symbol(clock_.start()); !points.empty();
       points = channel_.flush_symbol(clock_.start()))
    demodulate(points, false, text);
  // The points the detector holds, with silence after the last (each a
  // symbol after the one before, the mixer running on as it is), then
  // every symbol the squelch holds.
  const float period = clock_.period();
  const float mixed = carrier_.offset_hz() * dsp::kTwoPi * period / channel_.fs();
  detector_.flush([&](Psk31Detection det) { judge(det, {det.point, period, mixed, {0.0f, 0.0f}}, text); });
  pass(squelch_.drain(carrier_.offset_hz(), level_.level()), text);
  // What comes next is a new transmission: its first symbol has no
  // reference, and it opens the squelch afresh.
  prev_ = {0.0f, 0.0f};
  if (open_) {
    release_decisions(text, {0.0f, 0.0f}, false);
    // Two zeros close a character whose bits are all there.
    emit(0, text);
    emit(0, text);
  }
  varicode_ = codec::varicode::VaricodeDecoder{};
  at_gap_ = zero_before_ = open_ = false;
  zeros_ = 0;
  return text;
}

}  // namespace vatel::demodulate::psk31
