#include "demodulate/psk31_stream.hpp"

#include <cmath>

namespace vatel::demodulate::psk31 {
namespace {

constexpr float kSquelch = 0.01f;  // on the squared magnitude of a QPSK31 pair
// Far beyond any real level (a pair grows as the square of the amplitude)
// and far below where 256 pairs' distances overflow the path metrics.
constexpr float kLargestPair = 1e30f;
constexpr std::size_t kFlushSymbols = 32;

const char* demod_name(Psk31Mode mode) { return mode == Psk31Mode::bpsk31 ? "Bpsk31Demod" : "Qpsk31Demod"; }

}  // namespace

core::Result<Psk31Mode> parse_mode(std::string_view lowered, std::string_view as_given) {
  if (lowered == "bpsk" || lowered == "bpsk31") return Psk31Mode::bpsk31;
  if (lowered == "qpsk" || lowered == "qpsk31") return Psk31Mode::qpsk31;
  return core::error("mode must be 'bpsk' or 'qpsk', got '" + std::string(as_given) + "'");
}

// The demodulator sees the filter's points at baseband: its symbol is their
// count, its weights the ramp at them.
Psk31Stream::Psk31Stream(Psk31Mode mode, float fs, float carrier_hz, float gain)
    : channel_(fs, carrier_hz, demod_name(mode)),
      parts_(mode == Psk31Mode::bpsk31 ? std::variant<Bpsk, Qpsk>(Bpsk{Bpsk31Demod(channel_.ramp(), gain)})
                                       : std::variant<Bpsk, Qpsk>(Qpsk{Qpsk31Demod(channel_.ramp(), gain), {}})) {}

void Psk31Stream::emit(std::uint8_t bit, std::string& text) {
  varicode_.push_bit(bit);
  for (std::uint8_t b : varicode_.decoded())
    if (b >= 32 && b <= 126) text.push_back(static_cast<char>(b));
  varicode_.clear_decoded();
}

// One symbol's points: exactly one value (or pair) comes out.
void Psk31Stream::demodulate(std::span<const cf32> points, std::string& text) {
  float soft[2];
  if (auto* b = std::get_if<Bpsk>(&parts_)) {
    if (b->demod.process(points, std::span<float>(soft, 1)) == 1) emit(soft[0] >= 0.0f ? 1 : 0, text);
    return;
  }
  auto& q = std::get<Qpsk>(parts_);
  if (q.demod.process(points, std::span<float>(soft, 2)) != 2) return;
  float re = soft[0], im = soft[1];
  const float power = re * re + im * im;
  // A pair that is not finite (a symbol whose sums overflowed), or so large
  // that its distances overflow, would leave no state of the trellis
  // reached, for good: it goes in as a neutral pair.
  if (!(power <= kLargestPair)) re = im = 0.0f;
  else if (power < kSquelch) return;
  if (auto bit = q.viterbi.feed_symbol(re, im)) emit(*bit, text);
}

std::string Psk31Stream::feed(std::span<const cf32> iq) {
  std::string text;
  if (channel_.sps() == 0 && !iq.empty()) {
    // No sample fits a symbol: the demodulator refuses the first one.
    float unused[2];
    std::visit([&](auto& p) { p.demod.process(iq.first(1), std::span<float>(unused, 2)); }, parts_);
  }
  while (!iq.empty()) {
    iq = iq.subspan(channel_.take(iq));
    const auto points = channel_.next_symbol();
    if (!points.empty()) demodulate(points, text);
  }
  return text;
}

std::string Psk31Stream::flush() {
  std::string text;
  const auto points = channel_.flush_symbol();
  if (!points.empty()) demodulate(points, text);
  if (auto* q = std::get_if<Qpsk>(&parts_)) {
    for (std::size_t i = 0; i < kFlushSymbols; ++i)
      if (auto bit = q->viterbi.feed_symbol(0.0f, 0.0f)) emit(*bit, text);
  }
  emit(0, text);
  emit(0, text);
  return text;
}

}  // namespace vatel::demodulate::psk31
