// Python classes and functions of PSK31.
#include <cmath>

#include "codec/psk31.hpp"
#include "codec/varicode.hpp"
#include "core/checked.hpp"
#include "demodulate/psk31.hpp"
#include "demodulate/psk31_stream.hpp"
#include "demodulate/psk31_sync.hpp"
#include "modulate/psk31.hpp"
#include "python/registry.hpp"

namespace vatel::python {
namespace psk31 {

// The Python Qpsk31Demod also keeps every soft pair since construction, the
// last flush or reset, for the batch Viterbi decoder.
struct BufferedQpsk31Demod {
  // The demodulator proper: mixing, symbol integration and phase detection all happen here, and
  // its state runs on across process calls; flush leaves it untouched, only reset clears it.
  vatel::demodulate::psk31::Qpsk31Demod demod;
  // Flat (re, im) floats, two per symbol, appended by every process call and emptied only by flush
  // or reset, so it grows without bound if neither is ever called.
  std::vector<float> soft_buffer;
};

}  // namespace psk31

// Each type that becomes a Python class is listed here; for Qpsk31Demod it is the wrapper
// BufferedQpsk31Demod that is listed, matching the ClassDef in qpsk31_demod below, so every Python
// object carries its own soft buffer.
VATEL_PY_CLASS(vatel::codec::varicode::VaricodeEncoder);
VATEL_PY_CLASS(vatel::codec::varicode::VaricodeDecoder);
VATEL_PY_CLASS(vatel::modulate::psk31::Bpsk31Mod);
VATEL_PY_CLASS(vatel::modulate::psk31::Qpsk31Mod);
VATEL_PY_CLASS(vatel::demodulate::psk31::Bpsk31Demod);
VATEL_PY_CLASS(vatel::demodulate::psk31::Bpsk31Decider);
VATEL_PY_CLASS(psk31::BufferedQpsk31Demod);
VATEL_PY_CLASS(vatel::demodulate::psk31::Psk31Stream);

namespace psk31 {
namespace {

using vatel::codec::varicode::VaricodeDecoder;
using vatel::codec::varicode::VaricodeEncoder;
using vatel::demodulate::psk31::Bpsk31Decider;
using vatel::demodulate::psk31::Bpsk31Demod;
using vatel::modulate::psk31::Bpsk31Mod;
using vatel::modulate::psk31::Qpsk31Mod;
using vatel::demodulate::psk31::Psk31Stream;

// Hands the bits to the decoder one at a time in array order; a character left incomplete at the
// end of the array stays inside the decoder and is finished by a later call.
void push_bits(VaricodeDecoder& d, std::span<const std::uint8_t> bits) {
  for (std::uint8_t b : bits) d.push_bit(b);
}
// Wraps whatever the decoder has completed into a Bytes for the Python side; an empty result gives
// empty bytes.
Bytes pop_bytes(VaricodeDecoder& d) { return Bytes{d.pop_bytes()}; }

// Shared by both modulators: the whole Varicode bit sequence (preamble, characters, separator,
// postamble) is built first by text_bits and then modulated in one modulate_bits call, so phase
// and carrier continue from earlier calls exactly as they would for bits passed directly.
template <class Mod>
core::Buffer<cf32> modulate_text(Mod& m, BytesArg text, std::uint64_t preamble_bits, std::uint64_t postamble_bits) {
  return m.modulate_bits(vatel::modulate::psk31::text_bits(text.data, preamble_bits, postamble_bits));
}

// One soft value is produced per completed symbol, so the input length bounds the output; the
// buffer is sized to that bound and truncated to the count process returns, e.g. 1000 samples at
// sps 256 give 3 values (a partial fourth symbol waits for the next call).
core::Buffer<float> bpsk31_process(Bpsk31Demod& d, std::span<const cf32> iq) {
  core::Buffer<float> out(iq.size());
  out.truncate(d.process(iq, out.span()));
  return out;
}

// The Python constructor for the wrapper: the demodulator gets the three arguments and the soft
// buffer starts empty.
BufferedQpsk31Demod make_qpsk31_demod(float fs, float rf_hz, float gain) {
  return {vatel::demodulate::psk31::Qpsk31Demod(fs, rf_hz, gain), {}};
}
// Returns the same pairs it buffers, so Python sees the soft values while flush later decodes them
// in one batch.
core::Buffer<float> qpsk31_process(BufferedQpsk31Demod& d, std::span<const cf32> iq) {
  // Two floats per symbol, at most one symbol per sample, so the bound is twice the input length;
  // the doubling goes through checked_mul with a label rather than a plain product so a huge
  // length cannot wrap to a small buffer.
  core::Buffer<float> out(core::checked_mul(iq.size(), 2, "Qpsk31Demod output"));
  out.truncate(d.demod.process(iq, out.span()));
  // Only the truncated, filled part is appended; e.g. 512 samples at sps 256 finish two symbols,
  // adding four floats to soft_buffer.
  d.soft_buffer.insert(d.soft_buffer.end(), out.begin(), out.end());
  return out;
}
// Decodes everything buffered since construction, the last flush or reset in a single Viterbi
// pass, then empties the buffer; the demodulator's timing and phase loop are not reset, so the
// next pairs continue the same signal.
std::vector<std::uint8_t> qpsk31_flush(BufferedQpsk31Demod& d) {
  std::vector<std::uint8_t> bits = codec::psk31::viterbi_decode(d.soft_buffer);
  // Cleared only after decoding, so pairs from before the flush never reach a later decode.
  d.soft_buffer.clear();
  return bits;
}
// Both halves are cleared together; resetting only the demodulator would leave old pairs to be
// decoded alongside symbols counted from the new boundary.
void qpsk31_reset(BufferedQpsk31Demod& d) {
  d.demod.reset();
  d.soft_buffer.clear();
}
// Affects only pairs produced later; pairs already in soft_buffer keep the gain they were made
// with and are decoded as they are.
void qpsk31_set_gain(BufferedQpsk31Demod& d, float g) { d.demod.set_gain(g); }

// The mode is lower-cased by the interpreter's own str.lower (full Unicode
// case mapping) before it is judged.
std::string lower(std::string_view s) {
  // The mode text is built into a Python str (UTF-8) so that the interpreter can apply the
  // lowering; Object::steal takes over the new reference.
  Object str = Object::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  // Calls str.lower on it with no arguments; the result is another owned reference.
  Object low = Object::steal(PyObject_CallMethod(str.get(), "lower", nullptr));
  // Copies the lowered text back into a std::string before the owning Objects release their
  // references.
  return std::string(to_str(low.get()));
}
core::Result<Psk31Stream> make_stream(std::string_view mode, float fs, float carrier_hz, float gain) {
  // parse_mode gets the lowered text to judge and the text as given for its error message; e.g.
  // "QPSK31" is judged as "qpsk31" and accepted, while "8psk" fails with a message quoting '8psk'.
  auto m = vatel::demodulate::psk31::parse_mode(lower(mode), mode);
  // A bad mode returns the parse error without building a stream, so no Psk31Stream object exists
  // for it.
  if (!m.ok()) return m.error();
  return Psk31Stream(m.value(), fs, carrier_hz, gain);
}

// A thin wrapper: it runs the library search and turns each candidate struct into a Python dict
// under the documented keys.
std::vector<DictObject> psk31_sync(std::span<const cf32> iq, float fs, float base_hz, float max_hz,
                                   std::uint64_t min_carrier_syms, float peak_margin_db,
                                   std::uint64_t n_bits, std::uint64_t max_cand) {
  auto r = vatel::demodulate::psk31_sync::psk31_sync(iq, fs, base_hz, max_hz, min_carrier_syms, peak_margin_db,
                                                     n_bits, max_cand);
  // A failing search is reported with the library's own message as ValueError; the dict building
  // below runs only on success.
  if (!r.ok()) raise_value_error(r.error().message);
  std::vector<DictObject> list;
  // Iterates by non-const reference so soft_bits can be moved out of each candidate; r is not read
  // again afterwards.
  for (auto& c : r.value()) {
    Dict d;
    // These key names are the ones best_psk31_sync reads back, so renaming one here breaks that
    // function's required lookups.
    d.set("time_sym", c.time_sym)
        .set("freq_bin", c.freq_bin)
        .set("carrier_hz", c.carrier_hz)
        .set("score", c.score)
        .set("soft_bits", std::move(c.soft_bits));
    // take hands the finished dict over to the list.
    list.push_back(d.take());
  }
  return list;
}

// One candidate dictionary's value under key; an absent key is a broken
// candidate list, not a user value to report as ValueError.
PyObject* required(PyObject* dict, const char* key) {
  // The returned pointer is read at once by the caller's convert while the caller's Object keeps
  // the dict alive.
  PyObject* v = DictArg{dict}.find(key);
  if (!v) core::panic(std::string("best_psk31_sync: a candidate has no value under \"") + key + "\"");
  return v;
}

// The list item i with a reference of its own (conversions may run Python
// code that changes the list).
Object item_dict(ListArg list, std::size_t i) {
  // borrow gives this function its own reference, so the dict survives even if a conversion
  // removes it from the list.
  Object o = Object::borrow(list[i]);
  // An empty object here means a Python error is already pending; throwing PyError passes it on
  // unchanged.
  if (!o) throw PyError{};
  // A non-dict item raises TypeError naming the expected type, before any key is looked up.
  if (!PyDict_Check(o.get())) raise_wrong_type(o.get(), "dict");
  return o;
}

// Runs two passes: the first finds the winning (time, carrier) pair among candidates near
// carrier_hz, keeping only values; the second scans again to return the dict object itself
// carrying that pair.
std::optional<DictObject> best_psk31_sync(ListArg candidates, float carrier_hz, float baud) {
  // The accepted window is two baud either side, e.g. baud 31.25 gives 62.5 Hz, so carriers from
  // 937.5 to 1062.5 Hz qualify around 1000 Hz.
  const float half_width = 2.0f * baud;
  bool found = false;
  std::uint64_t best_time = 0;
  float best_carrier = 0.0f, best_dist = 0.0f;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Object d = item_dict(candidates, i);
    const float c = convert<float>(required(d.get(), "carrier_hz"));
    const std::uint64_t t = convert<std::uint64_t>(required(d.get(), "time_sym"));
    (void)convert<std::uint64_t>(required(d.get(), "freq_bin"));
    (void)convert<float>(required(d.get(), "score"));
    const float dist = std::fabs(c - carrier_hz);
    // Written as a negated <= so that a NaN distance (a NaN carrier or NaN carrier_hz) fails the
    // test and the candidate is skipped, since every comparison with NaN is false.
    if (!(dist <= half_width)) continue;
    // Earliest time wins, then the smaller distance; on an exact tie the first one seen stays.
    // E.g. around 1000 Hz, (t 5, 1012 Hz), (t 3, 1040 Hz), (t 3, 995 Hz): t 3 beats t 5, and 995
    // Hz (distance 5) beats 1040 Hz (distance 40).
    if (!found || t < best_time || (t == best_time && dist < best_dist)) {
      found = true;
      best_time = t;
      best_carrier = c;
      best_dist = dist;
    }
  }
  if (found) {
    // Reads the list afresh, converting again, because conversions may have run Python code that
    // changed it; if no item still matches, the result is None.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Object d = item_dict(candidates, i);
      const std::uint64_t t = convert<std::uint64_t>(required(d.get(), "time_sym"));
      const float c = convert<float>(required(d.get(), "carrier_hz"));
      // Carriers are matched within 0.01 Hz rather than exactly; the first dict in list order with
      // the winning time and such a carrier is returned, which may be an earlier dict than the one
      // that won in the first pass if both match.
      if (t == best_time && std::fabs(c - best_carrier) < 0.01f) return d;
    }
  }
  // Reached for an empty list or when no candidate lies within the window.
  return std::nullopt;
}

}  // namespace

// The docs below are the user's reference: units, dtypes, lengths and the
// errors of each call (the conventions all calls share head the type stubs).
// PSK31 runs at 31.25 symbols per second: sps = round(fs / 31.25) samples per
// symbol (256 at 8000 Hz).

const ClassDefBase& varicode_encoder() {
  // A function-local static: the definition is built on the first call and the same object is
  // returned by every later call; the other accessors below follow the same pattern.
  static const ClassDef<VaricodeEncoder> def =
      ClassDef<VaricodeEncoder>::make(
          "VaricodeEncoder()",
          "PSK31 Varicode encoder: bytes to a queue of bits (one per uint8), characters "
          "separated by two zeros; bytes 128..255 are sent as the NUL code.")
          .init<&construct<VaricodeEncoder>>()
          .def<&VaricodeEncoder::push_byte>("push_byte($self, b)",
                                            "Queues the code of byte b (int 0..255; OverflowError "
                                            "outside), after the two-zero separator unless it "
                                            "starts the queue or follows a preamble.")
          .def<&VaricodeEncoder::push_preamble>("push_preamble($self, n)",
                                                "Queues n zeros (int >= 0); the next character "
                                                "follows them without a separator.")
          .def<&VaricodeEncoder::push_postamble>("push_postamble($self, n)",
                                                 "Queues the separator (after a character) and n "
                                                 "ones (int >= 0).")
          .def<&VaricodeEncoder::drain_bits>("drain_bits($self)",
                                             "Returns every queued bit, oldest first, as a uint8 "
                                             "array (0 or 1) and empties the queue.")
          .def<&VaricodeEncoder::is_empty>("is_empty($self)", "True when no bit is queued.");
  return def;
}
const ClassDefBase& varicode_decoder() {
  static const ClassDef<VaricodeDecoder> def =
      ClassDef<VaricodeDecoder>::make(
          "VaricodeDecoder()",
          "PSK31 Varicode decoder: bits to bytes (0..127), a character ending at two zeros; a "
          "character may be split over calls. Unknown codes are dropped.")
          .init<&construct<VaricodeDecoder>>()
          .def<&push_bits>("push_bits($self, bits)",
                           "Takes bits (uint8 array, one bit per byte) in order; decoded bytes "
                           "wait for pop_bytes.")
          .def<&pop_bytes>("pop_bytes($self)",
                           "Returns the bytes decoded so far (bytes, oldest first) and forgets "
                           "them.");
  return def;
}
const ClassDefBase& bpsk31_mod() {
  static const ClassDef<Bpsk31Mod> def =
      ClassDef<Bpsk31Mod>::make(
          "Bpsk31Mod(fs, rf_hz, gain)",
          "BPSK31 modulator at the sample rate fs in Hz: one symbol of sps samples per bit, bit 0 "
          "reversing the phase and bit 1 keeping it, with half-Hann transitions, amplitude gain, "
          "mixed to rf_hz Hz unless it is 0. The phase level and the carrier's phase run on "
          "across calls: a message modulated in pieces is the same signal as in one call, "
          "continuous at every joint. An fs below 15.625 Hz gives empty results.")
          .init<&construct<Bpsk31Mod, float, float, float>>()
          .def<&Bpsk31Mod::reset>("reset($self)",
                                  "Returns the phase level to +1 and the carrier to its start.")
          .def<&Bpsk31Mod::set_gain>("set_gain($self, g)",
                                     "Sets the output gain g (a factor) for later calls.")
          .def<&Bpsk31Mod::modulate_bits>("modulate_bits($self, bits)",
                                          "Modulates bits (uint8 array; 0 reverses the phase, "
                                          "any other value keeps it) into a complex64 array of "
                                          "len(bits) * sps samples.")
          .def<&modulate_text<Bpsk31Mod>>(
              "modulate_text($self, text, preamble_bits=...32, postamble_bits=...32)",
              "Modulates the Varicode bits of text (bytes): preamble_bits zeros (reversals), the "
              "characters, the separator and postamble_bits ones (a steady carrier; ints >= 0, 32 "
              "by default), as modulate_bits; returns complex64.");
  return def;
}
const ClassDefBase& qpsk31_mod() {
  static const ClassDef<Qpsk31Mod> def =
      ClassDef<Qpsk31Mod>::make(
          "Qpsk31Mod(fs, rf_hz, gain)",
          "QPSK31 modulator at the sample rate fs in Hz, as stations on the air send it: each bit "
          "coded by the rate-1/2 K=5 convolutional code with the generators 0x17 and 0x19 "
          "(newest bit in the lowest place) into p1 and p2, and s = p1 + 2 p2 turning the phase "
          "by 180 degrees (s = 0), -90 (1), none (2) or +90 (3) over one symbol of sps samples, "
          "with half-Hann transitions, amplitude gain, mixed to rf_hz Hz unless it is 0. Zeros "
          "(idle, the preamble) give reversals, ones (the postamble) a steady carrier. The output "
          "is the analytic signal of upper-sideband audio (its real part is that audio); a "
          "station heard on the other sideband arrives with +90 and -90 exchanged. Phase, "
          "encoder state and the carrier's phase run on across calls: a message modulated in "
          "pieces is the same signal as in one call, continuous at every joint.")
          .init<&construct<Qpsk31Mod, float, float, float>>()
          .def<&Qpsk31Mod::reset>("reset($self)",
                                  "Returns the phase to 1, clears the encoder and returns the "
                                  "carrier to its start.")
          .def<&Qpsk31Mod::set_gain>("set_gain($self, g)",
                                     "Sets the output gain g (a factor) for later calls.")
          .def<&Qpsk31Mod::modulate_bits>("modulate_bits($self, bits)",
                                          "Modulates bits (uint8 array, lowest bit read) into a "
                                          "complex64 array of len(bits) * sps samples.")
          .def<&modulate_text<Qpsk31Mod>>(
              "modulate_text($self, text, preamble_bits=...32, postamble_bits=...32)",
              "Modulates the Varicode bits of text (bytes): preamble_bits zeros (reversals), the "
              "characters, the separator and postamble_bits ones (a steady carrier; ints >= 0, 32 "
              "by default), as modulate_bits; returns complex64.");
  return def;
}
const ClassDefBase& bpsk31_demod() {
  static const ClassDef<Bpsk31Demod> def =
      ClassDef<Bpsk31Demod>::make(
          "Bpsk31Demod(fs, rf_hz, gain)",
          "BPSK31 demodulator at the sample rate fs in Hz: mixes rf_hz Hz down (unless 0), "
          "integrates each symbol of sps samples and detects it differentially, with a slow "
          "phase loop; no timing recovery (symbols count from construction or reset) and no "
          "level control (Psk31Stream has both). gain scales the output only: the output is the "
          "gain-1 output times gain. State carries over calls. A sample that is not finite (NaN "
          "or infinite, in either part) counts as 0; a symbol whose value still comes out not "
          "finite (samples near the largest float) gives that value and 0 for the next symbol, "
          "and leaves the phase loop as it was. An fs below 15.625 Hz makes the first sample "
          "raise PanicException.")
          .init<&construct<Bpsk31Demod, float, float, float>>()
          .def<&Bpsk31Demod::reset>("reset($self)",
                                    "Returns to a symbol boundary and clears the phase loop and "
                                    "the mixer phase; the gain stays.")
          .def<&Bpsk31Demod::set_gain>("set_gain($self, g)",
                                       "Sets the output gain g (a factor) for later calls.")
          .def<&bpsk31_process>("process($self, iq)",
                                "Takes iq (complex64 array) and returns one soft value per "
                                "symbol completed (float32 array): about +1 for bit 1 (no "
                                "reversal), -1 for bit 0, times gain.");
  return def;
}
const ClassDefBase& bpsk31_decider() {
  static const ClassDef<Bpsk31Decider> def =
      ClassDef<Bpsk31Decider>::make("Bpsk31Decider()",
                                    "Hard decisions of BPSK31 soft values; keeps no state.")
          .init<&construct<Bpsk31Decider>>()
          .def<&Bpsk31Decider::process>("process($self, soft)",
                                        "A uint8 array as long as soft (float32 array): 1 where "
                                        "the value is >= 0, 0 where it is negative or NaN.");
  return def;
}
const ClassDefBase& qpsk31_demod() {
  static const ClassDef<BufferedQpsk31Demod> def =
      ClassDef<BufferedQpsk31Demod>::make(
          "Qpsk31Demod(fs, rf_hz, gain)",
          "QPSK31 demodulator at the sample rate fs in Hz, as Bpsk31Demod but giving one soft "
          "pair per symbol: its phase change, from a gain-1 Qpsk31Mod about (-1, 0) for a "
          "reversal, (0, -1) for -90 degrees, (1, 0) for none and (0, 1) for +90 (upper "
          "sideband), times gain. It also keeps every pair since construction, reset or flush "
          "for the Viterbi decoding of flush. Samples that are not finite are taken as "
          "Bpsk31Demod takes them. An fs below 15.625 Hz makes the first sample raise "
          "PanicException.")
          .init<&make_qpsk31_demod>()
          .def<&qpsk31_process>("process($self, iq)",
                                "Takes iq (complex64 array) and returns the (re, im) pair of each "
                                "symbol completed, flat in a float32 array of two values per "
                                "symbol.")
          .def<&qpsk31_flush>("flush($self)",
                              "Viterbi-decodes the kept pairs over Qpsk31Mod's code into bits "
                              "(uint8 array, one per symbol) and empties the buffer.")
          .def<&qpsk31_reset>("reset($self)",
                              "Returns to a symbol boundary, clears the phase loop and the mixer "
                              "phase and empties the buffer.")
          .def<&qpsk31_set_gain>("set_gain($self, g)",
                                 "Sets the output gain g (a factor) for later calls.");
  return def;
}
const ClassDefBase& psk31_stream() {
  static const ClassDef<Psk31Stream> def =
      ClassDef<Psk31Stream>::make(
          "Psk31Stream(mode, fs, carrier_hz, gain=1.0)",
          "PSK31 text receiver: mode 'bpsk' or 'qpsk' (also 'bpsk31', 'qpsk31', any case), the "
          "sample rate fs and the carrier carrier_hz in Hz. It mixes the carrier down and keeps "
          "about 45 Hz either side (a linear-phase low-pass reaching one symbol either way), so "
          "that carriers and stations beside it do not reach the demodulator. It follows the "
          "station it is tuned to: its level (the text does not depend on the input level), its "
          "symbol clock (wherever feeding starts, a symbol of a fractional number of samples, a "
          "sender's clock off by 1000 ppm, samples dropped; the symbol length within 0.4 % of "
          "round(fs / 31.25), and below 16 samples a symbol the input's own timing) and its "
          "carrier (up to 10 Hz from carrier_hz, and drifting 20 Hz a minute); none of these reads "
          "the data, and they move only while a station is there. Each symbol is detected with a "
          "filter matched to the PSK31 pulse and against a reference averaging the symbols before "
          "it. A squelch on how steady the phase changes are from symbol to symbol, not on the "
          "level, prints nothing for noise at any level, nor for silence, a steady carrier or idle "
          "reversals: shut, it holds the symbols back and opens on a station from its first "
          "symbol, read with the carrier found for it; open, it hands each symbol on as soon as "
          "one at or after it stands clear of the noise, and shuts when the station's level goes. "
          "So a BPSK31 character is printed about 4 symbols (0.13 s) after its last bit and a "
          "QPSK31 one about 36 (1.15 s, most of it the Viterbi decoder's 32), a weak station's "
          "now and then later; the first text of a transmission waits for the squelch to open: "
          "within its opening reversals for a strong station, a few seconds for QPSK31 at -12 dB "
          "in 3 kHz, then all of it at once (below about -13 dB QPSK31 opens late or not at all). "
          "gain scales the input before the level is taken, so it changes nothing but that 0 "
          "silences the stream. A sample that is not finite counts as 0. Raises ValueError "
          "\"mode must be 'bpsk' or 'qpsk', got '{mode}'\"; an fs below 15.625 Hz makes the first "
          "sample fed raise PanicException.")
          .init<&make_stream>()
          .def<&Psk31Stream::feed>("feed($self, iq)",
                                   "Demodulates iq (complex64 array) and returns the text "
                                   "decoded by this call (str of printable ASCII; other bytes are "
                                   "dropped), possibly empty. The last symbols wait for the "
                                   "filters' reach after them and for the squelch, so a character "
                                   "may come a call or more later.")
          .def<&Psk31Stream::flush>("flush($self)",
                                    "Ends the transmission and returns the text still held: the "
                                    "symbols held back (the input after the last sample taken as "
                                    "silence), those the squelch holds if it finds a station in "
                                    "them, the QPSK31 decoder's last 32 decisions, and the "
                                    "character in progress if its bits are complete. feed then "
                                    "flush returns all the text. Samples fed after flush are a new "
                                    "transmission, received with the level, timing and carrier "
                                    "followed so far: a character cut by the flush is not joined "
                                    "to its rest.");
  return def;
}

const FunctionDef& psk31_sync_function() {
  // Registers the free psk31_sync wrapper with the defaults shown in its signature string.
  static const FunctionDef def = FunctionDef::make<&psk31_sync>(
      "psk31_sync(iq, fs, base_hz, max_hz, min_carrier_syms=8, peak_margin_db=6.0, n_bits=1024, "
      "max_cand=10)",
      "Finds PSK31 carriers in iq (complex64 array at fs Hz) between base_hz and max_hz Hz, in "
      "31.25 Hz bins and one-symbol steps: runs of at least min_carrier_syms symbols standing "
      "peak_margin_db dB above the median floor. Returns at most max_cand dicts, each bin's best "
      "run first (best score first), then further runs of the same bins (best first): "
      "\"time_sym\", \"freq_bin\" (ints), \"carrier_hz\", \"score\" (floats) and "
      "\"soft_bits\" (float32 array of at most n_bits BPSK31 soft values from the run's "
      "start). Each step is weighted by a sine window, so that a strong station leaks little "
      "into bins far from its own; a run goes on through up to two steps in which its peak "
      "lies in a bin beside (a station between two bins). \"carrier_hz\" is the station's carrier, measured from the "
      "run's first 32 symbols, low-passed around its bin and the bins beside it (within "
      "46.875 Hz of base_hz + freq_bin * 31.25; a station idling with reversals makes its runs "
      "beside its own bin): for BPSK31 and the reversals that open a QPSK31 transmission from "
      "the line that squaring leaves at twice the carrier, for QPSK31 text (whose square has "
      "none) from the fourth power's line at four times the carrier; whichever line holds the "
      "larger share of its power is taken. A search too large to hold raises ValueError.");
  return def;
}
const FunctionDef& best_psk31_sync_function() {
  // Registers best_psk31_sync; its candidates are meant to be the dicts psk31_sync returns, read
  // back by the same key names.
  static const FunctionDef def = FunctionDef::make<&best_psk31_sync>(
      "best_psk31_sync(candidates, carrier_hz, baud=...31.25)",
      "Of candidates (a list of psk31_sync's dicts), the one whose \"carrier_hz\" lies within "
      "2 * baud Hz of carrier_hz with the earliest \"time_sym\" (then the nearest carrier), "
      "returned as the same dict, or None. A non-dict item raises TypeError; a dict lacking a "
      "key raises PanicException.");
  return def;
}

}  // namespace psk31
}  // namespace vatel::python
