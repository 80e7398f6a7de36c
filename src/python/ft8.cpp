// Python classes and functions of FT8 and FT4.
#include "codec/ft4.hpp"
#include "codec/ft8.hpp"
#include "demodulate/ft4.hpp"
#include "demodulate/ft8.hpp"
#include "demodulate/tone_subtract.hpp"
#include "message/message.hpp"
#include "modulate/ft4.hpp"
#include "modulate/ft8.hpp"
#include "python/registry.hpp"
#include "sync/costas.hpp"
#include "sync/ft4_sync.hpp"
#include "sync/tone_refine.hpp"

namespace vatel::python {
namespace ft8 {

// The codecs are static methods only; their objects carry nothing.
struct Ft8CodecClass {};
// Empty tag type, like Ft8CodecClass, that exists only so Python has an Ft4Codec class to hold the
// static encode and decode functions bound in ft4_codec below; it is built with no arguments.
struct Ft4CodecClass {};

}  // namespace ft8

// The six types named here are exactly the six that get a ClassDef in the functions below: three
// FT8 and three FT4, in the same modulator, demodulator, codec order.
VATEL_PY_CLASS(vatel::modulate::Ft8Mod);
VATEL_PY_CLASS(vatel::demodulate::Ft8Demod);
VATEL_PY_CLASS(ft8::Ft8CodecClass);
VATEL_PY_CLASS(vatel::modulate::Ft4Mod);
VATEL_PY_CLASS(vatel::demodulate::Ft4Demod);
VATEL_PY_CLASS(ft8::Ft4CodecClass);

namespace ft8 {
namespace {

// Copies the 10 payload bytes into a new Bytes through its iterator range. Both codec::Payload (in
// payload_or_none) and message::Payload (in packed) are passed here, so both must convert to this
// 10-byte array.
Bytes to_bytes(const std::array<std::uint8_t, 10>& p) { return Bytes{{p.begin(), p.end()}}; }

// Turns a codec decode result into one of three outcomes: the codec's error, an empty optional
// when the codec found no payload, or the payload as Bytes. Both decode_hard and decode_soft pass
// through here.
core::Result<std::optional<Bytes>> payload_or_none(core::Result<std::optional<codec::Payload>> r) {
  // The error is passed on as it is, so its message (such as "expected 58 tones, got {n}") reaches
  // Python unchanged.
  if (!r.ok()) return r.error();
  // A decode that found no codeword is not an error: it becomes an empty optional rather than an
  // exception, so a failed decode is told apart from a wrong input length.
  if (!r.value()) return std::optional<Bytes>();
  return std::optional<Bytes>(to_bytes(*r.value()));
}

// The message packers either give a payload or fail, so the result has only two outcomes. An error
// keeps the packer's own message, and a payload becomes its 10 bytes.
core::Result<Bytes> packed(core::Result<message::Payload> r) {
  if (!r.ok()) return r.error();
  return to_bytes(r.value());
}

// One instantiation per codec class (codec::Ft8Codec or codec::Ft4Codec). The payload bytes go to
// the codec unchanged, and the codec itself checks that there are 10 of them.
template <class Codec>
core::Result<core::Buffer<std::uint8_t>> encode(BytesArg payload) {
  return Codec::encode(payload.data);
}
template <class Codec>
core::Result<std::optional<Bytes>> decode_hard(std::span<const std::uint8_t> tones) {
  return payload_or_none(Codec::decode_hard(tones));
}
template <class Codec>
core::Result<std::optional<Bytes>> decode_soft(std::span<const float> llr) {
  return payload_or_none(Codec::decode_soft(llr));
}

// Converts sync results into a list of dicts for Python. The return type holds no error, so a
// failed search is raised here as ValueError, carrying the search's message, rather than being
// returned.
std::vector<DictObject> candidates(core::Result<std::vector<sync::Ft4SyncResult>> r) {
  // This check must come before r.value() below, which is only read on success.
  if (!r.ok()) raise_value_error(r.error().message);
  std::vector<DictObject> list;
  for (const auto& c : r.value()) {
    Dict d;
    // The keys here are the ones the ft8_sync and ft4_sync docs promise. The llr is copied into a
    // vector<float> so that it reaches Python as its own array, apart from the result that is
    // released when this function returns.
    d.set("time_sym", c.time_sym)
        .set("freq_bin", c.freq_bin)
        .set("score", c.score)
        .set("llr", std::vector<float>(c.llr.begin(), c.llr.end()));
    // take() hands over the finished dict. Results are appended in the order the search returned
    // them, so "best first" is the sync routine's ordering, not a sort done here.
    list.push_back(d.take());
  }
  return list;
}

// Passes all seven arguments unchanged to the Costas-array search. It shares candidates with
// ft4_sync, so the FT8 search must return the same Ft4SyncResult type.
std::vector<DictObject> ft8_sync(std::span<const cf32> iq, float fs, float base_hz, float max_hz, std::int32_t t_min,
                std::int32_t t_max, std::uint64_t max_cand) {
  return candidates(sync::costas::ft8_sync(iq, fs, base_hz, max_hz, t_min, t_max, max_cand));
}
// Same shape as ft8_sync but a different search routine. time_sym counts 576-sample FT4 symbols,
// so time_sym 2 starts at sample 1152 rather than 3840 as in FT8.
std::vector<DictObject> ft4_sync(std::span<const cf32> iq, float fs, float base_hz, float max_hz, std::int32_t t_min,
                std::int32_t t_max, std::uint64_t max_cand) {
  return candidates(sync::ft4_sync::ft4_sync(iq, fs, base_hz, max_hz, t_min, t_max, max_cand));
}

// Like candidates, but for the fine search. Each result carries two LLR sets: llr[0] becomes "llr"
// and llr[1] becomes "llr_alt", the two coherent-sum lengths the docs describe.
std::vector<DictObject> fine_candidates(core::Result<std::vector<sync::FineCandidate>> r) {
  // Raised before reading r.value(), as in candidates.
  if (!r.ok()) raise_value_error(r.error().message);
  std::vector<DictObject> list;
  for (const auto& c : r.value()) {
    Dict d;
    d.set("start_sample", c.start_sample)
        .set("tone0_hz", c.tone0_hz)
        .set("score", c.score)
        .set("llr", std::vector<float>(c.llr[0].begin(), c.llr[0].end()))
        .set("llr_alt", std::vector<float>(c.llr[1].begin(), c.llr[1].end()));
    list.push_back(d.take());
  }
  return list;
}

// Both fine searches run the same tone_refine::search, and only the mode object chooses FT8 or
// FT4. There is no t_min or t_max because the search covers the whole buffer plus its overhang at
// both ends.
std::vector<DictObject> ft8_sync_fine(std::span<const cf32> iq, float fs, float base_hz, float max_hz,
                                      std::uint64_t max_cand) {
  return fine_candidates(sync::tone_refine::search(sync::tone_refine::ft8_mode(), iq, fs, base_hz, max_hz, max_cand));
}
std::vector<DictObject> ft4_sync_fine(std::span<const cf32> iq, float fs, float base_hz, float max_hz,
                                      std::uint64_t max_cand) {
  return fine_candidates(sync::tone_refine::search(sync::tone_refine::ft4_mode(), iq, fs, base_hz, max_hz, max_cand));
}

// The codec Traits pick the FT8 burst shape. The name string is handed on so that the routine's
// errors read "ft8_subtract: ...", as the doc below quotes.
core::Result<core::Buffer<cf32>> ft8_subtract(std::span<const cf32> iq, float fs, std::span<const std::uint8_t> tones,
                                              std::int64_t start_sample, float tone0_hz) {
  return vatel::demodulate::subtract_burst<codec::ft8::Traits>("ft8_subtract", iq, fs, tones, start_sample, tone0_hz);
}
// The same template with FT4 traits and the "ft4_subtract" prefix for its errors.
core::Result<core::Buffer<cf32>> ft4_subtract(std::span<const cf32> iq, float fs, std::span<const std::uint8_t> tones,
                                              std::int64_t start_sample, float tone0_hz) {
  return vatel::demodulate::subtract_burst<codec::ft4::Traits>("ft4_subtract", iq, fs, tones, start_sample, tone0_hz);
}

// The three strings go to the message packer as given. Validation and error text ("invalid
// callsign?", "cannot pack extra ...") belong to the packer.
core::Result<Bytes> pack_standard(std::string_view call_to, std::string_view call_de, std::string_view extra) {
  return packed(message::ft8_pack_standard(call_to, call_de, extra));
}
// Free text is packed through the same packed path, so a failure comes back as the packer's error,
// not as None.
core::Result<Bytes> pack_free_text(std::string_view text) { return packed(message::ft8_pack_free_text(text)); }
// The length check (9 bytes) happens in the packer, not here.
core::Result<Bytes> pack_telemetry(BytesArg data) { return packed(message::ft8_pack_telemetry(data.data)); }

// Builds a Python dict from the unpacked fields. Each value is either a string or message::Bytes,
// and the field set depends on the message "type" the unpacker reports.
DictObject unpack(BytesArg payload) {
  auto r = message::ft8_unpack(payload.data);
  // A payload of the wrong length raises here; the dict is never half built.
  if (!r.ok()) raise_value_error(r.error().message);
  Dict d;
  // Fields are set in the order the unpacker yields them. A string becomes a Python str, and any
  // other value is read as message::Bytes and becomes bytes.
  for (auto& [key, value] : r.value()) {
    if (auto* s = std::get_if<std::string>(&value))
      d.set(key.c_str(), *s);
    else
      d.set(key.c_str(), Bytes{std::get<message::Bytes>(value)});
  }
  return d.take();
}

// FT8 and FT4 keep their sample counts at every fs, which moves only the
// tones: a recording at 48 kHz passed as it is decodes nothing and raises
// nothing, so every receiving call says how to bring one to 12000.
std::string at_12000(std::string_view doc) {
  return std::string(doc) +
         " Bring a recording at another rate to 12000 samples a second first: "
         "scipy.signal.resample_poly(x, 12000 // g, fs // g) with g = math.gcd(12000, fs) for a "
         "whole-number fs, or examples/ft8_slot.py's to_12k for any (its decode_slot takes a "
         "slot at its own rate).";
}

}  // namespace

using vatel::demodulate::Ft4Demod;
using vatel::demodulate::Ft8Demod;
using vatel::modulate::Ft4Mod;
using vatel::modulate::Ft8Mod;

// The docs below are the user's reference: units, dtypes, lengths and the
// errors of each call (the conventions all calls share head the type stubs).

const ClassDefBase& ft8_mod() {
  // Built once, on the first call, as a function-local static whose initialisation C++ makes
  // thread-safe, and returned by reference after that. The constructor takes four floats in the
  // order the signature string gives: fs, base_hz, rf_hz, gain. The output length is 79 * 1920 =
  // 151680 samples.
  static const ClassDef<Ft8Mod> def =
      ClassDef<Ft8Mod>::make(
          "Ft8Mod(fs, base_hz, rf_hz, gain)",
          "FT8 modulator: 79 symbols of 1920 samples each (the 58 data tones between three "
          "Costas arrays), phase-continuous 8-FSK with tone k at base_hz + 6.25 * k Hz, "
          "magnitude gain, then shifted by rf_hz Hz unless it is 0. FT8 runs at 12000 samples "
          "a second: give fs 12000. At another fs the symbol stays 1920 samples and only the "
          "tones move, so the burst is not FT8 (at 48000 a symbol lasts 0.04 s, not 0.16 s); "
          "for a sound card at another rate, resample the burst made at 12000 "
          "(scipy.signal.resample_poly(x, fs // g, 12000 // g), g = math.gcd(12000, fs)). No "
          "phase carries between calls.")
          .init<&construct<Ft8Mod, float, float, float, float>>()
          .def<&Ft8Mod::modulate>("modulate($self, tones)",
                                  "The burst for 58 data tones (uint8 array, as Ft8Codec.encode "
                                  "gives them): a complex64 array of 151680 samples. Raises "
                                  "ValueError \"Ft8Mod.modulate: expected 58 tone indices, got "
                                  "{n}\" for another count.");
  // The reference stays valid for the whole program, because def is static.
  return def;
}
const ClassDefBase& ft8_demod() {
  // 151680 is 79 symbols of 1920 samples. The burst holds 79 - 58 = 21 sync symbols, three Costas
  // arrays of 7, which are not returned. The tone spacing of 6.25 Hz is 12000 / 1920.
  static const ClassDef<Ft8Demod> def =
      ClassDef<Ft8Demod>::make(
          "Ft8Demod(fs, base_hz)",
          at_12000("FT8 tone demodulator of a burst at 12000 samples a second (give fs "
                   "12000), already aligned in time and frequency (tone 0 at base_hz Hz): the "
                   "strongest of the eight tones in each symbol of 1920 samples, with no search "
                   "(ft8_sync finds bursts). At another fs the symbols stay 1920 samples, "
                   "which are not FT8's, and the tones come out wrong."))
          .init<&construct<Ft8Demod, float, float>>()
          .def<&Ft8Demod::demodulate>("demodulate($self, iq)",
                                      "The 58 data tones (uint8 array, 0..7) of the burst at the "
                                      "start of iq (complex64 array; samples after the first "
                                      "151680 are ignored). Raises ValueError \"Ft8Demod."
                                      "demodulate: input too short ({n} < 151680)\".");
  return def;
}
const ClassDefBase& ft8_codec() {
  // The numbers fit together: 91 = 77 message bits + 14 CRC bits, and 174 coded bits / 3 bits per
  // tone = 58 tones. Ten bytes hold 80 bits, so 80 - 77 = 3 low bits of byte 9 go unsent.
  static const ClassDef<Ft8CodecClass> def =
      ClassDef<Ft8CodecClass>::make(
          "Ft8Codec()",
          "FT8 codec, static methods only: a 10-byte payload (77 message bits, as the ft8_pack_ "
          "functions make it) with CRC-14 and LDPC(174, 91), Gray-mapped to 58 tones of 3 bits.")
          .init<&construct<Ft8CodecClass>>()
          .def_static<&encode<codec::Ft8Codec>>(
              "encode(payload)",
              "The 58 data tones (uint8 array, 0..7) of a 10-byte payload (bytes; the low three "
              "bits of byte 9 are not sent). Raises ValueError \"Ft8Codec.encode: expected "
              "10-byte payload, got {n}\".")
          .def_static<&decode_hard<codec::Ft8Codec>>(
              "decode_hard(tones)",
              "The 10-byte payload (bytes) of 58 received tones (uint8 array, taken modulo 8), or "
              "None when LDPC or CRC fails. Raises ValueError \"Ft8Codec.decode_hard: expected "
              "58 tones, got {n}\".")
          .def_static<&decode_soft<codec::Ft8Codec>>(
              "decode_soft(llr)",
              "The 10-byte payload (bytes) of 174 soft bits (float32 array, positive favours 0, "
              "as ft8_sync and ft8_sync_fine give them), or None when LDPC or CRC fails. Where "
              "belief propagation gives up, ordered-statistics decoding finds the nearest "
              "codeword whose CRC checks, returned only when it lies clearly nearer the soft "
              "values than any other (noise gives None). Raises ValueError \"Ft8Codec."
              "decode_soft: expected 174 LLRs, got {n}\".");
  return def;
}
const ClassDefBase& ft4_mod() {
  // 105 symbols * 576 samples = 60480 samples. 174 bits / 2 bits per tone = 87 data tones. That
  // leaves 105 - 87 = 18 other symbols: the two tone-0 end symbols and 16 in the four sync blocks.
  static const ClassDef<Ft4Mod> def =
      ClassDef<Ft4Mod>::make(
          "Ft4Mod(fs, base_hz, rf_hz, gain)",
          "FT4 modulator: 105 symbols of 576 samples each (the 87 data tones between four sync "
          "blocks, with one tone-0 symbol at each end), phase-continuous 4-FSK with tone k at "
          "base_hz + 20.833 * k Hz, magnitude gain, then shifted by rf_hz Hz unless it is 0. "
          "FT4 runs at 12000 samples a second: give fs 12000. At another fs the symbol stays "
          "576 samples and only the tones move, so the burst is not FT4; for a sound card at "
          "another rate, resample the burst made at 12000 (scipy.signal.resample_poly(x, "
          "fs // g, 12000 // g), g = math.gcd(12000, fs)).")
          .init<&construct<Ft4Mod, float, float, float, float>>()
          .def<&Ft4Mod::modulate>("modulate($self, tones)",
                                  "The burst for 87 data tones (uint8 array, as Ft4Codec.encode "
                                  "gives them): a complex64 array of 60480 samples. Raises "
                                  "ValueError \"Ft4Mod.modulate: expected 87 tone indices, got "
                                  "{n}\" for another count.");
  return def;
}
const ClassDefBase& ft4_demod() {
  // 576 samples at 12000 a second last 0.048 s, and the tone spacing of 20.833 Hz is 12000 / 576.
  // The demodulator reads the first 60480 samples and returns only the 87 data tones.
  static const ClassDef<Ft4Demod> def =
      ClassDef<Ft4Demod>::make(
          "Ft4Demod(fs, base_hz)",
          at_12000("FT4 tone demodulator of a burst at 12000 samples a second (give fs "
                   "12000), already aligned in time and frequency (tone 0 at base_hz Hz): the "
                   "strongest of the four tones in each symbol of 576 samples, with no search "
                   "(ft4_sync finds bursts). At another fs the symbols stay 576 samples, which "
                   "are not FT4's, and the tones come out wrong."))
          .init<&construct<Ft4Demod, float, float>>()
          .def<&Ft4Demod::demodulate>("demodulate($self, iq)",
                                      "The 87 data tones (uint8 array, 0..3) of the burst at the "
                                      "start of iq (complex64 array; samples after the first "
                                      "60480 are ignored). Raises ValueError \"Ft4Demod."
                                      "demodulate: input too short ({n} < 60480)\".");
  return def;
}
const ClassDefBase& ft4_codec() {
  // Uses the same LDPC(174, 91) as FT8, so both decode_soft functions expect 174 LLRs. Only the
  // tone mapping differs: 2 bits per tone instead of 3.
  static const ClassDef<Ft4CodecClass> def =
      ClassDef<Ft4CodecClass>::make(
          "Ft4Codec()",
          "FT4 codec, static methods only: a 10-byte payload whitened, with CRC-14 and "
          "LDPC(174, 91), Gray-mapped to 87 tones of 2 bits.")
          .init<&construct<Ft4CodecClass>>()
          .def_static<&encode<codec::Ft4Codec>>(
              "encode(payload)",
              "The 87 data tones (uint8 array, 0..3) of a 10-byte payload (bytes; the low three "
              "bits of byte 9 are not sent). Raises ValueError \"Ft4Codec.encode: expected "
              "10-byte payload, got {n}\".")
          .def_static<&decode_hard<codec::Ft4Codec>>(
              "decode_hard(tones)",
              "The 10-byte payload (bytes) of 87 received tones (uint8 array, taken modulo 4), or "
              "None when LDPC or CRC fails. Raises ValueError \"Ft4Codec.decode_hard: expected "
              "87 tones, got {n}\".")
          .def_static<&decode_soft<codec::Ft4Codec>>(
              "decode_soft(llr)",
              "The 10-byte payload (bytes) of 174 soft bits (float32 array, positive favours 0, "
              "as ft4_sync and ft4_sync_fine give them), or None when LDPC or CRC fails; "
              "ordered-statistics decoding goes on where belief propagation gives up, as in "
              "Ft8Codec.decode_soft. Raises ValueError \"Ft4Codec.decode_soft: expected 174 "
              "LLRs, got {n}\".");
  return def;
}

const FunctionDef& ft8_sync_function() {
  // make binds ft8_sync through a template argument, and the signature string lists its seven
  // parameters in the C++ order. A start in samples is 1920 * time_sym: time_sym 2 begins at
  // sample 3840.
  static const FunctionDef def = FunctionDef::make<&ft8_sync>(
      "ft8_sync(iq, fs, base_hz, max_hz, t_min, t_max, max_cand)",
      at_12000("Searches iq (complex64 array at 12000 samples a second: give fs 12000) for "
               "FT8 bursts with tone 0 between base_hz and max_hz Hz and a start between "
               "symbols t_min and t_max (ints, 1920-sample symbols from the buffer start). "
               "Returns at most max_cand dicts, best first: \"time_sym\" (int, start symbol), "
               "\"freq_bin\" (int, tone 0 at base_hz + 6.25 * freq_bin Hz), \"score\" (float) "
               "and \"llr\" (float32 array of 174 for Ft8Codec.decode_soft). max_cand 0 raises "
               "PanicException; a search span too large to hold raises ValueError. At another "
               "fs the symbols stay 1920 samples, which are not FT8's: nothing is found and "
               "nothing is raised."));
  return def;
}
const FunctionDef& ft4_sync_function() {
  // The same parameters as ft8_sync, counted in 576-sample symbols, and results in the same dict
  // shape, since both go through candidates.
  static const FunctionDef def = FunctionDef::make<&ft4_sync>(
      "ft4_sync(iq, fs, base_hz, max_hz, t_min, t_max, max_cand)",
      at_12000("Searches iq (complex64 array at 12000 samples a second: give fs 12000) for "
               "FT4 bursts with tone 0 between base_hz and max_hz Hz and a start between "
               "symbols t_min and t_max (ints, 576-sample symbols from the buffer start). "
               "Returns at most max_cand dicts, best first: \"time_sym\" (int), \"freq_bin\" "
               "(int, tone 0 at base_hz + 20.833 * freq_bin Hz), \"score\" (float) and "
               "\"llr\" (float32 array of 174 for Ft4Codec.decode_soft). max_cand 0 raises "
               "PanicException; a search span too large to hold raises ValueError. At another "
               "fs the symbols stay 576 samples, which are not FT4's: nothing is found and "
               "nothing is raised."));
  return def;
}
const FunctionDef& ft8_sync_fine_function() {
  // The worked numbers in the doc: a coarse step of an eighth of a symbol is 1920 / 8 = 240
  // samples, and a refined step of a thirty-second is 60 samples. A half bin is 3.125 Hz. The
  // overhang of 14 symbols is 26880 samples either side of iq.
  static const FunctionDef def = FunctionDef::make<&ft8_sync_fine>(
      "ft8_sync_fine(iq, fs, base_hz, max_hz, max_cand)",
      at_12000("Searches iq (complex64 array at 12000 samples a second: give fs 12000) for FT8 "
               "bursts with tone 0 between base_hz and max_hz Hz, at any start from 14 symbols "
               "before iq to 14 symbols past its end (a burst cut by either edge): every eighth of a "
               "symbol and half bin, then each of the best max_cand positions (int, at least 1) "
               "refined to a thirty-second of a symbol and a fraction of a bin on its own band. "
               "Returns a list of dicts, best refined sync first, one per burst position (a position "
               "whose refined sync lies within what noise gives is left out): "
               "\"start_sample\" (int, sample of iq where channel symbol 0 begins, negative "
               "before iq), \"tone0_hz\" (float), \"score\" (float, the coarse sync score, "
               "about 1 for noise), \"llr\" and \"llr_alt\" (float32 arrays of 174 for "
               "Ft8Codec.decode_soft: coherent sums over three and over two symbols). Raises "
               "ValueError \"ft8_sync_fine: max_cand must be at least 1\", or \"ft8_sync_fine: "
               "search span too large (...)\" for a span too large to hold."));
  return def;
}
const FunctionDef& ft4_sync_fine_function() {
  // For FT4 the overhang of 10 symbols is 5760 samples either side of iq. The dicts have the same
  // keys as FT8, because both searches go through fine_candidates.
  static const FunctionDef def = FunctionDef::make<&ft4_sync_fine>(
      "ft4_sync_fine(iq, fs, base_hz, max_hz, max_cand)",
      at_12000("As ft8_sync_fine, for FT4 bursts (symbols of 576 samples, tones 20.833 Hz "
               "apart, starts from 10 symbols before iq to 10 past its end): \"llr\" and "
               "\"llr_alt\" for Ft4Codec.decode_soft come from coherent sums over four and over "
               "six symbols against the GFSK tones FT4 sends. Raises ValueError \"ft4_sync_fine: "
               "max_cand must be at least 1\", or \"ft4_sync_fine: search span too large "
               "(...)\"."));
  return def;
}
const FunctionDef& ft8_subtract_function() {
  // Takes start_sample and tone0_hz as ft8_sync_fine reports them, and tones as Ft8Codec.encode
  // gives them once decode_soft has succeeded. The input iq is left as it is and a new array is
  // returned.
  static const FunctionDef def = FunctionDef::make<&ft8_subtract>(
      "ft8_subtract(iq, fs, tones, start_sample, tone0_hz)",
      "iq (complex64 array at 12000 samples a second: give fs 12000) less the FT8 burst of 58 "
      "data tones (uint8 array, as Ft8Codec.encode gives them; taken modulo 8) whose channel "
      "symbol 0 begins at start_sample (int, negative before iq; the burst may also end after "
      "it) with tone 0 at tone0_hz Hz, as ft8_sync_fine reports a decoded burst: a new "
      "complex64 array of iq's length. The burst is rebuilt as FT8 sends it (Gaussian-shaped "
      "tones, BT 2, ramps at both ends) and its amplitude and phase are estimated along it (a "
      "window of about two symbols, after the frequency error its symbols show), so that a "
      "small error of tone0_hz or a drift leaves little behind; a weaker station beside or "
      "under it keeps most of its power. Non-finite samples stay as they are. Raises "
      "ValueError \"ft8_subtract: expected 58 tone indices, got {n}\".");
  return def;
}
const FunctionDef& ft4_subtract_function() {
  // It differs from ft8_subtract only in the traits passed to subtract_burst, so the shared
  // behaviour described in the FT8 doc (a new array, non-finite samples left alone) holds here
  // too.
  static const FunctionDef def = FunctionDef::make<&ft4_subtract>(
      "ft4_subtract(iq, fs, tones, start_sample, tone0_hz)",
      "As ft8_subtract, for the FT4 burst of 87 data tones (uint8 array, as Ft4Codec.encode "
      "gives them; taken modulo 4) that ft4_sync_fine reports: rebuilt with GFSK BT 1 and a "
      "ramp over its first and last symbols, its amplitude and phase estimated over a window "
      "of about four symbols. Raises ValueError \"ft4_subtract: expected 87 tone indices, "
      "got {n}\".");
  return def;
}
const FunctionDef& ft8_pack_standard() {
  // The three arguments are passed through pack_standard to message::ft8_pack_standard unchanged.
  // Every form of extra listed here must survive the round trip through ft8_unpack, apart from the
  // report normalisation the doc names.
  static const FunctionDef def = FunctionDef::make<&pack_standard>(
      "ft8_pack_standard(call_to, call_de, extra)",
      "Packs a standard message into its 10-byte payload (bytes): two callsigns (str, e.g. "
      "'CQ' and 'K1ABC') and extra (str): a grid ('FN42'), 'R' and a grid ('R FN42'), a "
      "report from -30 to +127 ('+07', '-12'), 'R' and such a report ('R-12'), 'RRR', 'RR73', "
      "'73' or ''. ft8_unpack of the payload gives the extra back as given, a report in its "
      "two-digit signed form ('+7' and '7' read '+07', 'R5' reads 'R+05'). Raises ValueError "
      "\"ft8_pack_standard: failed to pack message (invalid callsign?)\" for a callsign the "
      "message cannot carry as typed: one it would send as a hash, which no receiver reads ('PJ4/"
      "K1ABC', 'K1ABC/QRP', 'YW18FIFA': a prefix, a suffix other than /R and /P, more than six "
      "characters), one it would send as another ('CQ A B' as 'CQ A', /R beside a /P as /P), "
      "or one in lower case; else \"ft8_pack_standard: cannot pack extra ...\" (the extra in "
      "double quotes, then the forms above) for any other extra, such as a report below -30 or a "
      "grid in lower case or of six characters: the message would carry another in its place.");
  return def;
}
const FunctionDef& ft8_pack_free_text() {
  // The allowed set has 42 characters: space, 10 digits, 26 letters and the 5 signs + - . / ?. Up
  // to 13 of them fit into one payload.
  static const FunctionDef def = FunctionDef::make<&pack_free_text>(
      "ft8_pack_free_text(text)",
      "Packs free text (str, at most 13 of the characters space, 0-9, A-Z, + - . / ?) into its "
      "10-byte payload (bytes), a shorter text right-justified as the protocol's reference "
      "encoder sends it (spaces at either end are pad: ' HI ' packs as 'HI'). Raises "
      "ValueError \"ft8_pack_free_text: failed to pack message (text too long or invalid "
      "chars?)\".");
  return def;
}
const FunctionDef& ft8_pack_telemetry() {
  // 9 bytes is 72 bits. With the top bit of the first byte unsent, 71 bits travel, and ft8_unpack
  // gives "data" back as 9 bytes.
  static const FunctionDef def = FunctionDef::make<&pack_telemetry>(
      "ft8_pack_telemetry(data)",
      "Packs 9 bytes of telemetry (bytes; the top bit of the first byte is not sent) into its "
      "10-byte payload (bytes). Raises ValueError \"ft8_pack_telemetry: expected 9 bytes, got "
      "{n}\".");
  return def;
}
const FunctionDef& ft8_unpack() {
  // The dict keys come from the unpacker's own field names, and unpack above only converts each
  // value to str or bytes. "unknown" carries the raw "payload" as bytes.
  static const FunctionDef def = FunctionDef::make<&unpack>(
      "ft8_unpack(payload)",
      "Unpacks a 10-byte payload (bytes) into a dict whose \"type\" is \"standard\" or "
      "\"nonstd\" (with \"call_to\", \"call_de\", \"extra\"), \"free_text\" (\"text\"), "
      "\"telemetry\" (\"data\", 9 bytes) or \"unknown\" (\"payload\"); hashed callsigns "
      "read \"<...>\"; free text comes without the spaces that pad it at either end. Raises "
      "ValueError \"ft8_unpack: expected 10 bytes, got {n}\".");
  return def;
}

}  // namespace ft8
}  // namespace vatel::python
