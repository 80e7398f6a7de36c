#pragma once
// The PSK31 text receiver: the channel filter (psk31_channel.hpp) at the
// station's carrier and symbol timing as the stream follows them
// (psk31_tracking.hpp; the level, from each symbol integrated against the
// modulator's ramp), each point detected by the filter matched to the
// pulse (psk31_detector.hpp) and passed through the squelch
// (psk31_squelch.hpp), which detects the phase changes of the station's
// symbols; each change brought to the station's level, then a sign decision
// (BPSK31) or the streaming Viterbi decoder (QPSK31), feeding the Varicode
// decoder; printable characters (32 to 126) come out, the rest is dropped.
//
// A point is detected once the filter's reach after its symbol has come
// and the matched filter's second half and the neighbour it takes away
// (three symbols, 96 ms), and handed on by an open squelch with the symbol
// that confirms it (at once for a strong station), so the text of a call's
// last symbols may come with the next call or with flush.  flush ends a
// transmission: it takes the input after the last sample as silence to
// release those symbols, and closes the character in progress; what is fed
// afterwards is a new transmission, received with the level, timing and
// carrier the stream has followed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "codec/psk31.hpp"
#include "codec/varicode.hpp"
#include "core/result.hpp"
#include "core/types.hpp"
#include "demodulate/psk31_channel.hpp"
#include "demodulate/psk31_detector.hpp"
#include "demodulate/psk31_squelch.hpp"
#include "demodulate/psk31_tracking.hpp"

namespace vatel::demodulate::psk31 {

enum class Psk31Mode { bpsk31, qpsk31 };

// "bpsk" / "bpsk31" or "qpsk" / "qpsk31", given already lower-cased; the
// error names the mode as the caller wrote it.
core::Result<Psk31Mode> parse_mode(std::string_view lowered, std::string_view as_given);

class Psk31Stream {
 public:
  // `gain` scales the input before the level control, which takes it out
  // again: only a gain of 0 (or one that is not finite) changes the text.
  Psk31Stream(Psk31Mode mode, float fs, float carrier_hz, float gain);

  // The text decoded from these samples.  Every sample is taken.
  std::string feed(std::span<const cf32> iq);
  // Ends the transmission: the symbol still held, then for QPSK31 the last
  // 32 decisions (by 32 neutral pairs), then two zero bits to close a
  // complete character; the next symbol has no reference.
  std::string flush();

  // What the stream has followed: the carrier's offset from carrier_hz, and
  // the station's symbol in samples.
  float carrier_offset_hz() const { return carrier_.offset_hz(); }
  float symbol_period() const { return clock_.period(); }

 private:
  struct Bpsk {};
  struct Qpsk {
    codec::psk31::StreamingViterbi viterbi{true};
  };
  // One symbol's points; `measure` lets the tracking loops learn from it.
  void demodulate(std::span<const cf32> points, bool measure, std::string& text);
  // A detection to the squelch, and what it hands on to the decisions.
  void judge(const Psk31Detection& det, const Psk31Squelch::Step& step, std::string& text);
  // From 0 to 1, how surely a station is there: what lets the carrier and
  // clock loops move.
  float presence() const;
  // From 0 (on the grid) to 1 (a quarter of the grid away): how far the
  // steady phase changes lie off the mode's grid.
  float off_grid() const;
  void pass(std::span<const Psk31Squelch::Released> released, std::string& text);
  // d brought to the level.
  void decide(cf32 d, std::string& text);
  // The squelch shuts: the decisions still in the Viterbi decoder come
  // out, and the character in progress is dropped.
  void close(std::string& text);
  // QPSK31: the decoder takes kFlushSymbols more pairs, releasing the
  // decisions it holds; `to_idle`: only those up to the first run of
  // kEndZeros zeros.
  void release_decisions(std::string& text, cf32 pair, bool to_idle);
  void emit(std::uint8_t bit, std::string& text);

  Psk31Channel channel_;
  float inv_energy_;  // 1 / the sum of the squared weights
  cf32 prev_{0.0f, 0.0f};
  Psk31Level level_;
  Psk31Clock clock_;
  Psk31Carrier carrier_;
  Psk31Detector detector_;
  Psk31Squelch squelch_;
  // The starts of the last two symbols before the one in hand: the point
  // the detector gives lies at the later one, the point before it at the
  // earlier.
  std::int64_t starts_[2] = {0, 0};
  int order_;  // 2 for BPSK31, 4 for QPSK31
  bool open_ = false;
  cf32 steadiness_{0.0f, 0.0f};
  std::variant<Bpsk, Qpsk> parts_;
  codec::varicode::VaricodeDecoder varicode_;
  // Text is printed from the first gap between characters (two zeros)
  // after the squelch opens, and after noise not before kLeadBits bits have
  // passed unless the gap is idle: what comes before may be the end of a
  // character whose start the squelch held back, or the noise just before
  // the station.
  bool at_gap_ = false;
  bool zero_before_ = false;
  std::size_t zeros_ = 0;  // zeros in a row
  std::size_t lead_ = 0;
};

}  // namespace vatel::demodulate::psk31
