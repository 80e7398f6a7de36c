// Python classes and functions of DVB-T 2K: the parameter classes, the
// numerology functions, the frame and super-frame modulators and the
// receivers.
#include <algorithm>
#include <string>
#include <vector>

#include "demodulate/dvb_t_frame.hpp"
#include "demodulate/dvb_t_stream.hpp"
#include "demodulate/dvb_t_super_frame.hpp"
#include "modulate/dvb_t_frame.hpp"
#include "modulate/dvb_t_super_frame.hpp"
#include "multicarrier/config.hpp"
#include "python/registry.hpp"
#include "waveform/dvb_t.hpp"
#include "waveform/dvb_t_tps.hpp"

namespace vatel::python {

// Binds DVB-T 2K to Python. Keyword strings are parsed into guard, constellation and code-rate
// enums, the parameter structs configure modulators that produce frames or four-frame
// super-frames, and receivers turn IQ back into payloads. Each receiver's C++ result, an outcome
// variant or a Result, is converted into the small PyDvbTRx structs declared here, with decode
// errors reduced to their display text. Thin free functions adapt members and derived values into
// properties, such as copied iq and 4 * symbols_per_frame. register_module then adds every class
// and after them the module functions, stopping at the first failure.
VATEL_PY_CLASS(vatel::waveform::dvb_t::DvbTFrameParams);
VATEL_PY_CLASS(vatel::waveform::dvb_t::DvbTSuperFrameParams);
VATEL_PY_CLASS(vatel::waveform::dvb_t_tps::TpsWord);
VATEL_PY_CLASS(vatel::modulate::DvbTFrame);
VATEL_PY_CLASS(vatel::modulate::DvbTFrameMod);
VATEL_PY_CLASS(vatel::modulate::DvbTSuperFrame);
VATEL_PY_CLASS(vatel::modulate::DvbTSuperFrameMod);

namespace dvb_t_frame {
// What Python sees of a received frame: its payload and TPS word.
struct PyDvbTRxFrame {
  // Filled by moving the payload out of the decoded frame in python_frame, so no copy is made
  // there.
  std::vector<std::uint8_t> payload;
  // Held by value. The tps property hands out another copy on each read.
  waveform::dvb_t_tps::TpsWord tps;
};
// The super-frame receiver's result for Python: the joined payload and the 16-bit cell id. cell_id
// stays 0 until super_frame_decode fills it.
struct PyDvbTRxSuperFrame {
  std::vector<std::uint8_t> payload;
  std::uint16_t cell_id = 0;
};
}  // namespace dvb_t_frame

// The wrapper structs are registered like the library types, so the decode and feed helpers below
// can return them to Python.
VATEL_PY_CLASS(dvb_t_frame::PyDvbTRxFrame);
VATEL_PY_CLASS(dvb_t_frame::PyDvbTRxSuperFrame);
VATEL_PY_CLASS(vatel::demodulate::dvb_t_frame::DvbTFrameDemod);
VATEL_PY_CLASS(vatel::demodulate::dvb_t_super_frame::DvbTSuperFrameDemod);
VATEL_PY_CLASS(vatel::demodulate::dvb_t_stream::DvbTFrameStreamDemod);

namespace dvb_t_frame {

using vatel::modulate::DvbTFrame;
using vatel::modulate::DvbTFrameMod;
using vatel::modulate::DvbTSuperFrame;
using vatel::modulate::DvbTSuperFrameMod;
using multicarrier::ConstellationOrder;
using multicarrier::quoted;
using waveform::dvb_t::DvbTFrameParams;
using waveform::dvb_t::DvbTGuard;
using waveform::dvb_t::DvbTSuperFrameParams;
using waveform::dvb_t::NbBandwidth;
using waveform::dvb_t_tps::TpsWord;
namespace dvb_t = waveform::dvb_t;

// Looks the text up in kGuards. On a miss, the error quotes the input and lists every accepted
// name joined by ", ", so a caller who passes an unknown guard sees the valid ones in the message
// itself.
core::Result<DvbTGuard> parse_guard(std::string_view s) {
  if (auto g = dvb_t::kGuards.parse(s)) return *g;
  return core::error("unknown guard interval " + quoted(s) + " (expected " + dvb_t::kGuards.listed(", ") +
                     ")");
}

// Same lookup-or-error shape as parse_guard, checked against kDvbTConstellations.
core::Result<ConstellationOrder> parse_dvb_t_constellation(std::string_view s) {
  if (auto c = dvb_t::kDvbTConstellations.parse(s)) return *c;
  return core::error("unknown DVB-T constellation " + quoted(s) + " (expected " +
                     dvb_t::kDvbTConstellations.listed(", ") + ")");
}

// Code-rate names come from the FEC layer's kPunctureRates table, not from a DVB-T table, so every
// rate that table accepts is accepted here.
core::Result<fec::PunctureRate> parse_rate(std::string_view s) {
  if (auto r = fec::frame::kPunctureRates.parse(s)) return *r;
  return core::error("unknown code rate " + quoted(s) + " (expected " + fec::frame::kPunctureRates.listed(", ") +
                     ")");
}

// Shared by fs_function and occupied_function, so both module functions accept exactly the same
// mode strings and fail with the same message.
core::Result<NbBandwidth> parse_nb_bandwidth(std::string_view s) {
  if (auto m = dvb_t::kNbBandwidths.parse(s)) return *m;
  return core::error("unknown NB bandwidth " + quoted(s) + " (expected " + dvb_t::kNbBandwidths.listed(", ") +
                     ")");
}

namespace {

// The three keywords every parameter class takes, parsed in this order.
struct Keywords {
  DvbTGuard guard;
  ConstellationOrder constellation;
  fec::PunctureRate code_rate;
};
// Parses guard, then constellation, then code rate, and returns at the first failure. If both the
// guard and the code rate are bad, only the guard error reaches the caller.
core::Result<Keywords> parse_keywords(std::string_view guard, std::string_view constellation,
                                      std::string_view code_rate) {
  auto g = parse_guard(guard);
  if (!g) return g.error();
  auto c = parse_dvb_t_constellation(constellation);
  if (!c) return c.error();
  auto r = parse_rate(code_rate);
  if (!r) return r.error();
  return Keywords{g.value(), c.value(), r.value()};
}

// frame_number and cell_id are uint8 here, which is where the documented 0 .. 255 range comes
// from. The brace initialiser follows DvbTFrameParams's member order, with guard first and cell_id
// last.
core::Result<DvbTFrameParams> new_frame_params(std::string_view guard,
                                               std::string_view constellation,
                                               std::string_view code_rate,
                                               std::uint8_t frame_number, std::uint8_t cell_id) {
  auto k = parse_keywords(guard, constellation, code_rate);
  if (!k) return k.error();
  const Keywords& v = k.value();
  return DvbTFrameParams{v.guard, v.constellation, v.code_rate, frame_number, cell_id};
}

// Same parsing as new_frame_params. cell_id is uint16 here, which gives the documented 0 .. 65535
// range.
core::Result<DvbTSuperFrameParams> new_super_frame_params(std::string_view guard,
                                                          std::string_view constellation,
                                                          std::string_view code_rate,
                                                          std::uint16_t cell_id) {
  auto k = parse_keywords(guard, constellation, code_rate);
  if (!k) return k.error();
  const Keywords& v = k.value();
  // DvbTSuperFrameParams puts cell_id first, so this brace list is ordered differently from the
  // frame one. It must follow that struct's own member order.
  return DvbTSuperFrameParams{cell_id, v.guard, v.constellation, v.code_rate};
}

// One place for the rate-to-name conversion, used by both the parameter classes and the TPS word.
std::string_view rate_name(fec::PunctureRate r) { return fec::frame::puncture_rate_name(r); }

// These accessors are templates, so one function serves every type with fields of these names:
// both parameter structs, and TpsWord for constellation, frame number and cell id. The numeric
// ones widen to uint64 for Python.
template <class P>
std::string_view guard_of(const P& p) { return dvb_t::guard_name(p.guard); }
template <class P>
std::string_view constellation_of(const P& p) {
  return dvb_t::dvb_t_constellation_name(p.constellation);
}
template <class P>
std::string_view code_rate_of(const P& p) { return rate_name(p.code_rate); }
template <class P>
std::uint64_t frame_number_of(const P& p) { return p.frame_number; }
template <class P>
std::uint64_t cell_id_of(const P& p) { return p.cell_id; }

// std::to_string has no uint8_t overload, so frame_number and cell_id are promoted to int. They
// therefore print as decimal digits (cell_id 7 gives "7"), not as characters.
std::string frame_params_repr(const DvbTFrameParams& p) {
  return "DvbTFrameParams(guard=" + quoted(guard_of(p)) +
         ", constellation=" + quoted(constellation_of(p)) + ", code_rate=" +
         quoted(code_rate_of(p)) + ", frame_number=" + std::to_string(p.frame_number) +
         ", cell_id=" + std::to_string(p.cell_id) + ")";
}

// A decoded word carries indices; they are in range by decoding.
std::string_view tps_guard(const TpsWord& w) {
  // The mask keeps the low two bits, so the cast can only yield one of four enum values. A guard
  // field of 5 would be read as 1.
  return dvb_t::guard_name(static_cast<DvbTGuard>(w.guard & 3u));
}
std::string_view tps_code_rate(const TpsWord& w) {
  // Unlike the guard, the code rate is cast without masking, so the name lookup depends entirely
  // on the decoded index being in range.
  return rate_name(static_cast<fec::PunctureRate>(w.code_rate));
}

// Puts frame_number first and guard after code_rate, unlike the parameter repr. The constellation
// is read through constellation_of because TpsWord has a field of the same name.
std::string tps_repr(const TpsWord& w) {
  return "TpsWord(frame_number=" + std::to_string(w.frame_number) +
         ", constellation=" + quoted(constellation_of(w)) + ", code_rate=" +
         quoted(tps_code_rate(w)) + ", guard=" + quoted(tps_guard(w)) +
         ", cell_id=" + std::to_string(w.cell_id) + ")";
}

// Modulators and their frames.

DvbTFrameMod new_frame_mod(const DvbTFrameParams& params) { return DvbTFrameMod(params); }
// m is taken by const reference and with_tx_lowpass is called on it, returning a new modulator
// inside a Result; this wrapper leaves m as it was. The Result's error branch carries the num_taps
// limit failure that the docs list as a ValueError.
core::Result<DvbTFrameMod> frame_with_tx_lowpass(const DvbTFrameMod& m, std::uint64_t num_taps,
                                                 float stopband_db) {
  return m.with_tx_lowpass(num_taps, stopband_db);
}
// Returns a plain modulator rather than a Result, so any roll_off is passed straight through with
// no error path.
DvbTFrameMod frame_with_symbol_window(const DvbTFrameMod& m, std::uint64_t roll_off) {
  return m.with_symbol_window(roll_off);
}

// The three super-frame wrappers mirror the frame ones above, one for one.
DvbTSuperFrameMod new_super_frame_mod(const DvbTSuperFrameParams& params) {
  return DvbTSuperFrameMod(params);
}
core::Result<DvbTSuperFrameMod> super_with_tx_lowpass(const DvbTSuperFrameMod& m,
                                                      std::uint64_t num_taps, float stopband_db) {
  return m.with_tx_lowpass(num_taps, stopband_db);
}
DvbTSuperFrameMod super_with_symbol_window(const DvbTSuperFrameMod& m, std::uint64_t roll_off) {
  return m.with_symbol_window(roll_off);
}

// Every read of iq is a new array of its own.
template <class F>
core::Buffer<cf32> iq_of(const F& f) {
  // A fresh buffer sized to the frame's iq and filled by copy_n. Each property read therefore
  // allocates and copies the whole frame, and edits to the returned array never reach the frame.
  // At guard 1/4 a 68-symbol frame is 68 x 2560 = 174,080 samples copied per read.
  core::Buffer<cf32> copy(f.iq.size());
  std::copy_n(f.iq.data(), f.iq.size(), copy.data());
  return copy;
}
// Exposed as n_symbols because the frame receiver's decode takes it as an argument.
std::uint64_t frame_symbols(const DvbTFrame& f) { return f.n_symbols; }
template <class F>
std::uint64_t samples_per_symbol_of(const F& f) { return f.samples_per_symbol; }
std::uint64_t super_symbols_per_frame(const DvbTSuperFrame& f) { return f.symbols_per_frame; }
// Derived rather than stored, since the four frames have equal symbol counts. For example, 68
// symbols per frame gives 272.
std::uint64_t super_symbols(const DvbTSuperFrame& f) { return 4 * f.symbols_per_frame; }
// Copies the four stored lengths into a vector, which Python receives as a list. The super-frame
// receiver takes these four values back as frame_payload_lens.
std::vector<std::uint64_t> super_payload_lens(const DvbTSuperFrame& f) {
  return {f.frame_payload_lens.begin(), f.frame_payload_lens.end()};
}

// Module functions.

core::Result<std::uint64_t> cp_len_function(std::string_view guard) {
  // Parses the guard and returns its cyclic-prefix length. An unknown guard therefore reaches
  // Python as the parse error rather than as a number.
  auto g = parse_guard(guard);
  if (!g) return g.error();
  return dvb_t::cp_len(g.value());
}

core::Result<float> fs_function(std::string_view mode) {
  // Returns the narrow-band sample rate of the parsed mode. An unknown mode returns
  // parse_nb_bandwidth's error unchanged.
  auto m = parse_nb_bandwidth(mode);
  if (!m) return m.error();
  return dvb_t::nb_bandwidth_fs(m.value());
}

core::Result<double> occupied_function(std::string_view mode) {
  auto m = parse_nb_bandwidth(mode);
  if (!m) return m.error();
  return dvb_t::nb_bandwidth_occupied_hz(m.value());
}

// A constant of the waveform layer, returned unchanged.
std::uint64_t max_backoff_function() { return dvb_t::kMaxRxWindowBackoff; }

// Takes no strings and returns no Result, so any stopband figure yields a tap count.
std::uint64_t suggested_taps_function(float stopband_db) {
  return dvb_t::tx_lowpass_suggested_taps(stopband_db);
}

// Takes num_taps as given. For example, 45 taps gives num_taps // 2 = 22 samples of delay.
std::uint64_t group_delay_function(std::uint64_t num_taps) {
  return dvb_t::tx_lowpass_group_delay(num_taps);
}

// Only the guard is parsed; the three counts go to tx_lowpass_fits_guard unchanged. A false answer
// is therefore a normal result, while only an unknown guard is an error.
core::Result<bool> fits_guard_function(std::string_view guard, std::uint64_t num_taps,
                                       std::uint64_t roll_off, std::uint64_t backoff) {
  auto g = parse_guard(guard);
  if (!g) return g.error();
  return dvb_t::tx_lowpass_fits_guard(g.value(), num_taps, roll_off, backoff);
}

}  // namespace

// The docs below are the user's reference: units, dtypes, lengths and the
// errors of each call (the conventions all calls share head the type stubs).
// DVB-T here is 2K: 2048-point FFT, 1705 active carriers, at any sample rate
// (nb_bandwidth_fs gives the narrow-band ones).

const ClassDefBase& dvb_t_frame_params() {
  // Properties go through the name helpers, so Python reads guard, constellation and code rate as
  // strings such as '1/4' rather than enum numbers. repr builds a constructor-like call from the
  // same strings.
  static const ClassDef<DvbTFrameParams> def =
      ClassDef<DvbTFrameParams>::make(
          "DvbTFrameParams(guard, constellation, code_rate, frame_number=0, cell_id=0)",
          "The parameters of one DVB-T 2K frame: guard '1/32', '1/16', '1/8' or '1/4', "
          "constellation 'qpsk', 'qam16' or 'qam64', code_rate '1/2', '2/3', '3/4', '5/6' or "
          "'7/8' (all matched exactly), frame_number and cell_id (ints 0 .. 255; TPS sends the "
          "frame number modulo 4). Raises ValueError \"unknown guard interval ...\" (or "
          "constellation, code rate) and OverflowError for a number out of range. Avoid code "
          "rate '7/8': with this system's puncturing rows (EN 300 744's with X and Y "
          "exchanged) the K=7 code at 7/8 is catastrophic, and 7/8 frames need about 12 dB "
          "C/N with QPSK, 20 dB with 16-QAM and 26 dB with 64-QAM, where the standard gives "
          "7.7, 13.9 and 20.1 dB; rates 1/2 to 5/6 decode within 1.5 dB of the standard's "
          "figures, and 5/6 carries 95 % of what 7/8 does.")
          .init<&new_frame_params>()
          .prop<&guard_of<DvbTFrameParams>>("guard", "The guard interval (str, e.g. '1/4').")
          .prop<&constellation_of<DvbTFrameParams>>("constellation",
                                                    "The constellation (str, e.g. 'qam16').")
          .prop<&code_rate_of<DvbTFrameParams>>("code_rate", "The code rate (str, e.g. '2/3').")
          .prop<&frame_number_of<DvbTFrameParams>>("frame_number", "The frame number (int).")
          .prop<&cell_id_of<DvbTFrameParams>>("cell_id", "The cell-id byte (int).")
          .repr<&frame_params_repr>();
  return def;
}

const ClassDefBase& tps_word() {
  // No init is registered. Python gets TpsWord objects only from a received frame's tps property.
  // guard and code_rate go through the TPS-specific helpers because the decoded fields hold raw
  // indices.
  static const ClassDef<TpsWord> def =
      ClassDef<TpsWord>::make("TpsWord",
                              "The parameters decoded from a received frame's TPS carriers "
                              "(DvbTRxFrame.tps); the class cannot be instantiated.")
          .prop<&tps_guard>("guard", "The guard interval (str, e.g. '1/4').")
          .prop<&constellation_of<TpsWord>>("constellation", "The constellation (str).")
          .prop<&tps_code_rate>("code_rate", "The code rate (str).")
          .prop<&frame_number_of<TpsWord>>("frame_number",
                                           "The frame number within its super-frame (int 0 .. 3).")
          .prop<&cell_id_of<TpsWord>>("cell_id", "The cell-id byte (int).")
          .repr<&tps_repr>();
  return def;
}

const ClassDefBase& dvb_t_frame() {
  // Also built without init. iq is backed by iq_of, so each read copies. n_symbols is exposed
  // because decode needs it back.
  static const ClassDef<DvbTFrame> def =
      ClassDef<DvbTFrame>::make("DvbTFrame",
                                "One modulated DVB-T frame without preamble, made by "
                                "DvbTFrameMod.modulate; the class cannot be instantiated.")
          .prop<&iq_of<DvbTFrame>>("iq",
                                   "The frame's n_symbols * samples_per_symbol samples (a new "
                                   "complex64 array at every read).")
          .prop<&frame_symbols>("n_symbols",
                                "OFDM symbols in the frame (int, at least 68); the receiver "
                                "needs it.")
          .prop<&samples_per_symbol_of<DvbTFrame>>("samples_per_symbol",
                                                   "Samples per symbol (int): 2048 + cp_len.");
  return def;
}

const ClassDefBase& dvb_t_frame_mod() {
  // modulate is bound directly to the member. The two with_ methods go through the free wrappers
  // above, and each returns a new modulator.
  static const ClassDef<DvbTFrameMod> def =
      ClassDef<DvbTFrameMod>::make(
          "DvbTFrameMod(params)",
          "DVB-T 2K frame modulator for the DvbTFrameParams params (copied): the payload in "
          "188-byte transport-stream packets, energy dispersal, Reed-Solomon (204, 188), the "
          "12 x 17 convolutional interleaver and the punctured K=7 code, pilots and TPS, in "
          "at least 68 symbols at complex baseband.")
          .init<&new_frame_mod>()
          .def<&DvbTFrameMod::modulate>("modulate($self, payload)",
                                        "Modulates payload (uint8 array of any length) into one "
                                        "DvbTFrame; the receiver needs its n_symbols and "
                                        "len(payload).")
          .def<&frame_with_tx_lowpass>(
              "with_tx_lowpass($self, num_taps, stopband_db=60.0)",
              "A new modulator with a transmit low-pass of num_taps taps (int) and stopband_db "
              "dB run over each frame. Raises ValueError \"DvbTFrameMod.with_tx_lowpass: "
              "num_taps must be at most 4097 ...\".")
          .def<&frame_with_symbol_window>("with_symbol_window($self, roll_off)",
                                          "A new modulator that tapers every symbol's edges "
                                          "over roll_off samples (int; 0: off).");
  return def;
}

const ClassDefBase& dvb_t_super_frame() {
  // samples_per_symbol reuses the same template as DvbTFrame. n_symbols is the derived 4 *
  // symbols_per_frame, while symbols_per_frame is the value the receiver takes.
  static const ClassDef<DvbTSuperFrame> def =
      ClassDef<DvbTSuperFrame>::make("DvbTSuperFrame",
                                     "Four modulated DVB-T frames without preamble, made by "
                                     "DvbTSuperFrameMod.modulate; the class cannot be "
                                     "instantiated.")
          .prop<&iq_of<DvbTSuperFrame>>("iq",
                                        "Frames 0 to 3 back to back (a new complex64 array at "
                                        "every read).")
          .prop<&super_symbols_per_frame>("symbols_per_frame",
                                          "OFDM symbols in each frame (int); the receiver needs "
                                          "it.")
          .prop<&samples_per_symbol_of<DvbTSuperFrame>>("samples_per_symbol",
                                                        "Samples per symbol (int): 2048 + "
                                                        "cp_len.")
          .prop<&super_symbols>("n_symbols", "OFDM symbols in all (int): 4 * symbols_per_frame.")
          .prop<&super_payload_lens>("frame_payload_lens",
                                     "The payload bytes that frames 0 to 3 carry, before zero "
                                     "fill (a list of four ints); the receiver needs it.");
  return def;
}

const ClassDefBase& dvb_t_super_frame_mod() {
  // Same shape as dvb_t_frame_mod, using the super-frame wrappers. Splitting one payload over four
  // frames happens inside DvbTSuperFrameMod::modulate.
  static const ClassDef<DvbTSuperFrameMod> def =
      ClassDef<DvbTSuperFrameMod>::make(
          "DvbTSuperFrameMod(params)",
          "DVB-T super-frame modulator for the DvbTSuperFrameParams params (copied): one payload "
          "split over frames 0 to 3 of equal symbol count, the cell id's high byte in the TPS of "
          "frames 0 and 2, its low byte in frames 1 and 3.")
          .init<&new_super_frame_mod>()
          .def<&DvbTSuperFrameMod::modulate>("modulate($self, payload)",
                                             "Modulates payload (uint8 array of any length) into "
                                             "one DvbTSuperFrame of four frames.")
          .def<&super_with_tx_lowpass>(
              "with_tx_lowpass($self, num_taps, stopband_db=60.0)",
              "A new modulator with a transmit low-pass of num_taps taps (int) run once over the "
              "four frames. Raises ValueError \"DvbTSuperFrameMod.with_tx_lowpass: num_taps "
              "must be at most 4097 ...\".")
          .def<&super_with_symbol_window>("with_symbol_window($self, roll_off)",
                                          "A new modulator that tapers every symbol of every "
                                          "frame over roll_off samples (int; 0: off).");
  return def;
}

const ClassDefBase& dvb_t_super_frame_params() {
  // Unlike DvbTFrameParams, this class has no frame_number property and no repr. cell_id uses the
  // same template but returns up to 16 bits.
  static const ClassDef<DvbTSuperFrameParams> def =
      ClassDef<DvbTSuperFrameParams>::make(
          "DvbTSuperFrameParams(guard, constellation, code_rate, cell_id=0)",
          "The parameters of a DVB-T super-frame of four frames: guard, constellation and "
          "code_rate as for DvbTFrameParams, and a 16-bit cell_id (int 0 .. 65535) split over "
          "the frames' TPS. Raises ValueError for an unknown keyword and OverflowError for a "
          "cell_id out of range.")
          .init<&new_super_frame_params>()
          .prop<&guard_of<DvbTSuperFrameParams>>("guard", "The guard interval (str).")
          .prop<&constellation_of<DvbTSuperFrameParams>>("constellation",
                                                         "The constellation (str).")
          .prop<&code_rate_of<DvbTSuperFrameParams>>("code_rate", "The code rate (str).")
          .prop<&cell_id_of<DvbTSuperFrameParams>>("cell_id", "The 16-bit cell id (int).");
  return def;
}

// Receivers.

namespace {

using ::vatel::demodulate::dvb_t_frame::DvbTFrameDemod;
using ::vatel::demodulate::dvb_t_frame::DvbTRxError;
using ::vatel::demodulate::dvb_t_frame::DvbTRxFrame;
using ::vatel::demodulate::dvb_t_frame::DvbTRxOutcome;
using ::vatel::demodulate::dvb_t_stream::DvbTFrameStreamDemod;
using ::vatel::demodulate::dvb_t_super_frame::DvbTSuperFrameDemod;

// Takes the outcome's frame as an rvalue and moves its payload into the wrapper, leaving f's
// payload moved-from. The TPS word is copied.
PyDvbTRxFrame python_frame(DvbTRxFrame&& f) { return {std::move(f.payload), f.tps}; }

// Each read builds a Bytes from the stored vector; the wrapper keeps its own payload.
Bytes rx_frame_payload(const PyDvbTRxFrame& f) { return {f.payload}; }
TpsWord rx_frame_tps(const PyDvbTRxFrame& f) { return f.tps; }
Bytes rx_super_frame_payload(const PyDvbTRxSuperFrame& f) { return {f.payload}; }
std::uint64_t rx_super_frame_cell_id(const PyDvbTRxSuperFrame& f) { return f.cell_id; }

DvbTFrameDemod new_frame_demod(const DvbTFrameParams& params) { return DvbTFrameDemod(params); }

// decode returns a variant of frame or error. An error becomes its display text inside
// core::error, which Python sees as the documented ValueError. Any other outcome is taken as the
// frame, moved out of the variant and wrapped.
core::Result<PyDvbTRxFrame> frame_decode(const DvbTFrameDemod& d, std::span<const cf32> iq,
                                         std::uint64_t n_symbols, std::uint64_t payload_len) {
  DvbTRxOutcome r = d.decode(iq, n_symbols, payload_len);
  if (auto* e = std::get_if<DvbTRxError>(&r))
    return core::error(std::string(::vatel::demodulate::dvb_t_frame::display_text(*e)));
  return python_frame(std::get<DvbTRxFrame>(std::move(r)));
}

// These four templates serve all three receivers, since each has members of these names. The with_
// ones return a new receiver and leave d as it was.
template <class D>
D with_integer_cfo_correction(const D& d, bool on) { return d.with_integer_cfo_correction(on); }
template <class D>
D with_rx_window_backoff(const D& d, std::uint64_t backoff) {
  return d.with_rx_window_backoff(backoff);
}
template <class D>
bool integer_cfo_correction_of(const D& d) { return d.integer_cfo_correction(); }
template <class D>
std::uint64_t rx_window_backoff_of(const D& d) { return d.rx_window_backoff(); }

DvbTSuperFrameDemod new_super_frame_demod(const DvbTSuperFrameParams& params) {
  return DvbTSuperFrameDemod(params);
}

// lens is a fixed array of four, so a Python sequence of any other length is refused on
// conversion, which gives the documented length error. On success the payload is moved out of the
// result and the cell id copied, in PyDvbTRxSuperFrame's member order.
core::Result<PyDvbTRxSuperFrame> super_frame_decode(const DvbTSuperFrameDemod& d,
                                                    std::span<const cf32> iq,
                                                    std::uint64_t symbols_per_frame,
                                                    const std::array<std::uint64_t, 4>& lens) {
  auto r = d.decode(iq, symbols_per_frame, lens);
  if (!r) return r.error();
  return PyDvbTRxSuperFrame{std::move(r.value().payload), r.value().cell_id};
}

// Construction goes through create, which returns a Result, so an invalid argument such as
// n_symbols 0 reaches Python as an error rather than as an object.
core::Result<DvbTFrameStreamDemod> new_stream(const DvbTFrameParams& params,
                                              std::uint64_t n_symbols, std::uint64_t payload_len,
                                              bool integer_cfo_correction,
                                              std::uint64_t rx_window_backoff) {
  return DvbTFrameStreamDemod::create(params, n_symbols, payload_len, integer_cfo_correction,
                                      rx_window_backoff);
}

// Keeps decoded frames in the order feed or flush produced them and drops every error outcome.
// This is why plain feed and flush never report a failed frame.
std::vector<PyDvbTRxFrame> frames_only(std::vector<DvbTRxOutcome>&& outcomes) {
  std::vector<PyDvbTRxFrame> frames;
  for (DvbTRxOutcome& o : outcomes)
    if (auto* f = std::get_if<DvbTRxFrame>(&o)) frames.push_back(python_frame(std::move(*f)));
  return frames;
}

using Attempt = std::pair<std::optional<PyDvbTRxFrame>, std::optional<std::string>>;

// s is taken by non-const reference because feed appends iq to the stream's buffer, which keeps
// the unconsumed samples between calls.
std::vector<PyDvbTRxFrame> stream_feed(DvbTFrameStreamDemod& s, std::span<const cf32> iq) {
  return frames_only(s.feed(iq));
}

// One Attempt per outcome, in the same order, with exactly one side of the pair set: the frame on
// success, otherwise the error's display text. The reference from emplace_back is used only before
// the next emplace, so vector growth does not invalidate it.
std::vector<Attempt> stream_feed_with_errors(DvbTFrameStreamDemod& s, std::span<const cf32> iq) {
  std::vector<Attempt> attempts;
  for (DvbTRxOutcome& o : s.feed(iq)) {
    Attempt& a = attempts.emplace_back();
    if (auto* f = std::get_if<DvbTRxFrame>(&o))
      a.first = python_frame(std::move(*f));
    else
      a.second = std::string(::vatel::demodulate::dvb_t_frame::display_text(std::get<DvbTRxError>(o)));
  }
  return attempts;
}

// flush decodes what is already buffered without appending, and filters outcomes the same way as
// feed.
std::vector<PyDvbTRxFrame> stream_flush(DvbTFrameStreamDemod& s) { return frames_only(s.flush()); }
void stream_clear(DvbTFrameStreamDemod& s) { s.clear(); }
std::uint64_t stream_buffered(const DvbTFrameStreamDemod& s) { return s.buffered(); }

}  // namespace

// payload and tps are read through the helpers above, each read making a new Bytes or TpsWord.
// With no init, these objects come only from the receivers.
const ClassDefBase& dvb_t_rx_frame() {
  static const ClassDef<PyDvbTRxFrame> def =
      ClassDef<PyDvbTRxFrame>::make("DvbTRxFrame",
                                    "A received DVB-T frame, made by the DVB-T receivers; the "
                                    "class cannot be instantiated.")
          .prop<&rx_frame_payload>("payload", "The decoded payload (bytes).")
          .prop<&rx_frame_tps>("tps", "The TPS word decoded from the frame (a new TpsWord).");
  return def;
}

// with_integer_cfo_correction and with_rx_window_backoff are the shared templates instantiated for
// DvbTFrameDemod. The two properties read back the settings those calls made.
const ClassDefBase& dvb_t_frame_demod() {
  static const ClassDef<DvbTFrameDemod> def =
      ClassDef<DvbTFrameDemod>::make(
          "DvbTFrameDemod(params)",
          "DVB-T 2K frame demodulator for the DvbTFrameParams params (only guard, constellation "
          "and code rate are used): guard-interval acquisition, per-symbol pilot equalisation, "
          "TPS decoding and the fixed DVB-T decoding chain. A carrier offset of up to half a "
          "carrier spacing (fs / 4096) either way is measured on the cyclic prefixes of the "
          "frame's first eight symbols and taken away, and a front end's DC (their mean, when "
          "stronger than a carrier could make it) before that; with_integer_cfo_correction "
          "adds whole carriers, so that any offset within 32.5 spacings is corrected. A frame at "
          "any level is brought to the transmitter's by a power of two, "
          "every FFT window starts two samples inside its cyclic prefix (a frame whose start "
          "falls between two samples is not read late), and the windows follow a receiver "
          "sample clock up to 250 ppm off the transmitter's; the offset such a clock gives the "
          "carriers is not corrected, so 16-QAM 2/3 frames hold 100 ppm and QPSK 1/2 frames "
          "250 ppm (measured at 20 dB). NaN and infinite samples count as silence in the "
          "guard-interval search.")
          .init<&new_frame_demod>()
          .def<&frame_decode>(
              "decode($self, iq, n_symbols, payload_len)",
              "The DvbTRxFrame of the frame in iq (complex64 array) of n_symbols symbols carrying "
              "payload_len payload bytes (ints, known from the sender). The frame must start "
              "within one symbol period (2048 + cp_len samples) of the start of iq: the "
              "acquisition looks no further, so after a longer lead-in (3000 samples at guard "
              "1/8, say) decoding fails. For a recording whose frames may start anywhere use "
              "DvbTFrameStreamDemod. Raises ValueError "
              "\"guard-interval acquisition failed (buffer too short or no CP lock)\", \"too "
              "few samples for the expected frame\", \"TPS word failed to decode (BCH "
              "uncorrectable)\" or \"payload FEC/CRC decode failed\".")
          .def<&with_integer_cfo_correction<DvbTFrameDemod>>(
              "with_integer_cfo_correction($self, on)",
              "A new demodulator that, with on True, also finds and removes a whole-carrier "
              "frequency offset of -32 .. 32 carriers (after the fraction of a carrier, which is "
              "always removed).")
          .def<&with_rx_window_backoff<DvbTFrameDemod>>(
              "with_rx_window_backoff($self, backoff)",
              "A new demodulator whose FFT windows start backoff samples earlier (int) than the "
              "two samples inside each cyclic prefix where they start anyway; at most at the "
              "prefix's start (backoff cp_len - 2 or more).")
          .prop<&integer_cfo_correction_of<DvbTFrameDemod>>("integer_cfo_correction",
                                                            "Whether the whole-carrier offset "
                                                            "search runs (bool).")
          .prop<&rx_window_backoff_of<DvbTFrameDemod>>("rx_window_backoff",
                                                       "The FFT-window back-off in samples "
                                                       "(int).");
  return def;
}

// cell_id is widened to a Python int through rx_super_frame_cell_id; there is no init.
const ClassDefBase& dvb_t_rx_super_frame() {
  static const ClassDef<PyDvbTRxSuperFrame> def =
      ClassDef<PyDvbTRxSuperFrame>::make("DvbTRxSuperFrame",
                                         "A received DVB-T super-frame, made by "
                                         "DvbTSuperFrameDemod.decode; the class cannot be "
                                         "instantiated.")
          .prop<&rx_super_frame_payload>("payload",
                                         "The four frames' payloads concatenated (bytes).")
          .prop<&rx_super_frame_cell_id>("cell_id",
                                         "The 16-bit cell id (int), from the TPS of frames 2 and "
                                         "3.");
  return def;
}

// decode binds super_frame_decode, whose four-element array parameter is what enforces the
// frame_payload_lens length.
const ClassDefBase& dvb_t_super_frame_demod() {
  static const ClassDef<DvbTSuperFrameDemod> def =
      ClassDef<DvbTSuperFrameDemod>::make(
          "DvbTSuperFrameDemod(params)",
          "DVB-T super-frame demodulator for the DvbTSuperFrameParams params: decodes frames 0 "
          "to 3 with the frame demodulator, checks their frame numbers and joins their "
          "payloads. Frame 0 is read from the first sample on; each later frame from a few "
          "samples before where the frame before it and the clock drift its symbols showed "
          "put it, as DvbTFrameStreamDemod expects its frames: so a receiver sample clock off "
          "the transmitter's (16-QAM 2/3 holds 100 ppm either way) and up to 3 samples lost or "
          "any number gained between frames cost no frame. Each frame's carrier is put right as "
          "DvbTFrameDemod puts it: a fraction of a carrier (up to half a spacing either way) and "
          "a front end's DC always, whole carriers (within 32) with "
          "with_integer_cfo_correction.")
          .init<&new_super_frame_demod>()
          .def<&super_frame_decode>(
              "decode($self, iq, symbols_per_frame, frame_payload_lens)",
              "The DvbTRxSuperFrame in iq (complex64 array), given symbols_per_frame (int) and "
              "frame_payload_lens (a sequence of four ints) as the DvbTSuperFrame reports them. "
              "iq must reach to within 4 samples of where frame 3 is expected to end (the "
              "samples missing are read as zeros), else ValueError \"super-frame: too few "
              "samples for four frames\"; also raises ValueError \"super-frame: frame {i} "
              "failed: {reason}\" or \"super-frame: frame numbers out of sequence ...\", and "
              "ValueError \"expected a sequence of length 4 (got {n})\".")
          .def<&with_integer_cfo_correction<DvbTSuperFrameDemod>>(
              "with_integer_cfo_correction($self, on)",
              "A new demodulator that, with on True, also removes a whole-carrier offset of "
              "-32 .. 32 carriers in every frame.")
          .def<&with_rx_window_backoff<DvbTSuperFrameDemod>>(
              "with_rx_window_backoff($self, backoff)",
              "A new demodulator whose FFT windows start backoff samples earlier (int), as "
              "DvbTFrameDemod.with_rx_window_backoff.")
          .prop<&integer_cfo_correction_of<DvbTSuperFrameDemod>>("integer_cfo_correction",
                                                                 "Whether the whole-carrier "
                                                                 "offset search runs (bool).")
          .prop<&rx_window_backoff_of<DvbTSuperFrameDemod>>("rx_window_backoff",
                                                            "The FFT-window back-off in "
                                                            "samples (int).");
  return def;
}

// Unlike the other receivers, integer CFO correction and window back-off are constructor arguments
// passed to create. They are only read back as properties here; no with_ methods are bound.
const ClassDefBase& dvb_t_frame_stream_demod() {
  static const ClassDef<DvbTFrameStreamDemod> def =
      ClassDef<DvbTFrameStreamDemod>::make(
          "DvbTFrameStreamDemod(params, n_symbols, payload_len, integer_cfo_correction=False, "
          "rx_window_backoff=0)",
          "DVB-T stream receiver for back-to-back frames of the DvbTFrameParams params, each of "
          "n_symbols symbols carrying payload_len bytes (ints), fed IQ in pieces of any size; a "
          "frame is decoded once a further symbol period has arrived. As in DvbTFrameDemod, a "
          "fraction of a carrier (up to half a spacing either way) and a front end's DC are "
          "measured and taken away in every frame and wherever the stream looks for a frame "
          "start, integer_cfo_correction (bool) also finds and removes a whole-carrier offset "
          "of -32 .. 32 carriers, and every FFT window starts rx_window_backoff samples earlier "
          "(int) than the two samples inside its prefix where it starts anyway. Frames are "
          "found wherever they start, at any level, and followed through a receiver sample "
          "clock off the transmitter's. Noise, and a lead-in before the first frame, give "
          "failure outcomes: feed and flush drop them, feed_with_errors reports them. Samples "
          "dropped inside a frame cost that frame only: the next one is found where it starts. "
          "NaN and infinite samples count as silence: a run of them before or between frames "
          "costs no frame it does not touch. Raises ValueError \"n_symbols must be at least "
          "1\".")
          .init<&new_stream>()
          .def<&stream_feed>("feed($self, iq)",
                             "Appends iq (complex64 array) and returns the DvbTRxFrames decoded "
                             "(a list, often empty); failed frames are dropped, their samples "
                             "consumed.")
          .def<&stream_feed_with_errors>(
              "feed_with_errors($self, iq)",
              "As feed, with one pair per decode attempt: (frame, None), or (None, text) with "
              "the DvbTFrameDemod.decode error text.")
          .def<&stream_flush>("flush($self)",
                              "Decodes what the buffer holds now, adding nothing, and returns the "
                              "DvbTRxFrames as feed does.")
          .def<&stream_clear>("clear($self)", "Forgets every buffered sample.")
          .prop<&stream_buffered>("buffered",
                                  "The number of samples held from where the next frame is "
                                  "expected on (int); a few before it are kept besides.")
          .prop<&rx_window_backoff_of<DvbTFrameStreamDemod>>("rx_window_backoff",
                                                             "The FFT-window back-off in samples "
                                                             "(int).")
          .prop<&integer_cfo_correction_of<DvbTFrameStreamDemod>>("integer_cfo_correction",
                                                                  "Whether the whole-carrier "
                                                                  "offset search runs (bool).");
  return def;
}

namespace {

// Module functions use the same build-once static pattern as the classes, with FunctionDef in
// place of ClassDef.
const FunctionDef& nb_bandwidth_fs_def() {
  static const FunctionDef def = FunctionDef::make<&fs_function>(
      "nb_bandwidth_fs(mode)",
      "The sample rate (float, samples per second) of the narrow-band mode '333khz', '1mhz' or "
      "'2mhz' (also '333k', '1m', '2m'): the occupied bandwidth x 2048 / 1705. Raises "
      "ValueError \"unknown NB bandwidth ...\".");
  return def;
}
const FunctionDef& nb_bandwidth_occupied_hz_def() {
  static const FunctionDef def = FunctionDef::make<&occupied_function>(
      "nb_bandwidth_occupied_hz(mode)",
      "The occupied bandwidth in Hz (float) of the narrow-band mode '333khz', '1mhz' or '2mhz' "
      "(also '333k', '1m', '2m'). Raises ValueError \"unknown NB bandwidth ...\".");
  return def;
}
// Worked values for the 2048-point FFT: guard 1/4 gives 512, so samples_per_symbol is 2560. Guard
// 1/32 gives 64 and 2112.
const FunctionDef& dvb_t_cp_len_def() {
  static const FunctionDef def = FunctionDef::make<&cp_len_function>(
      "dvb_t_cp_len(guard)",
      "The cyclic-prefix length in samples (int: 64, 128, 256 or 512) of the guard '1/32', "
      "'1/16', '1/8' or '1/4'. Raises ValueError \"unknown guard interval ...\".");
  return def;
}
const FunctionDef& dvb_t_max_rx_window_backoff_def() {
  static const FunctionDef def = FunctionDef::make<&max_backoff_function>(
      "dvb_t_max_rx_window_backoff()",
      "The largest recommended receive-window back-off in samples (int, 85); the receivers "
      "themselves only limit a back-off to cp_len.");
  return def;
}
const FunctionDef& dvb_t_tx_lowpass_suggested_taps_def() {
  static const FunctionDef def = FunctionDef::make<&suggested_taps_function>(
      "dvb_t_tx_lowpass_suggested_taps(stopband_db=60.0)",
      "A Kaiser estimate (odd int, at least 11) of the taps a DVB-T transmit low-pass needs for "
      "stopband_db dB between the last active carrier and half the sample rate: 45 for 60 "
      "dB.");
  return def;
}
const FunctionDef& dvb_t_tx_lowpass_group_delay_def() {
  static const FunctionDef def = FunctionDef::make<&group_delay_function>(
      "dvb_t_tx_lowpass_group_delay(num_taps)",
      "The delay in samples (int) of a transmit low-pass of num_taps taps: 1 below 4 taps, else "
      "num_taps // 2.");
  return def;
}
const FunctionDef& dvb_t_tx_lowpass_fits_guard_def() {
  static const FunctionDef def = FunctionDef::make<&fits_guard_function>(
      "dvb_t_tx_lowpass_fits_guard(guard, num_taps, roll_off, backoff)",
      "True when roll_off (the taper, samples) plus the low-pass delay of num_taps taps fit on "
      "both sides of a receive window backed off by backoff samples into the prefix of the "
      "guard ('1/32' .. '1/4'). Raises ValueError for an unknown guard.");
  return def;
}

}  // namespace

// Each add is chained with &&, so the first failure stops registration and returns false, leaving
// whatever was added before it in the module. DvbTRxFrame and TpsWord come right after DvbTFrame
// because the frame receivers return them.
bool register_module(PyObject* module) {
  // The registration order: frame classes, then super-frame classes, then
  // the stream receiver, then the functions.
  return add_class(module, dvb_t_frame_params()) && add_class(module, dvb_t_frame()) &&
         add_class(module, dvb_t_rx_frame()) && add_class(module, tps_word()) &&
         add_class(module, dvb_t_frame_mod()) && add_class(module, dvb_t_frame_demod()) &&
         add_class(module, dvb_t_super_frame_params()) && add_class(module, dvb_t_super_frame()) &&
         add_class(module, dvb_t_rx_super_frame()) && add_class(module, dvb_t_super_frame_mod()) &&
         add_class(module, dvb_t_super_frame_demod()) &&
         add_class(module, dvb_t_frame_stream_demod()) &&
         add_function(module, nb_bandwidth_fs_def()) &&
         add_function(module, nb_bandwidth_occupied_hz_def()) &&
         add_function(module, dvb_t_cp_len_def()) &&
         add_function(module, dvb_t_max_rx_window_backoff_def()) &&
         add_function(module, dvb_t_tx_lowpass_suggested_taps_def()) &&
         add_function(module, dvb_t_tx_lowpass_group_delay_def()) &&
         add_function(module, dvb_t_tx_lowpass_fits_guard_def());
}

}  // namespace dvb_t_frame
}  // namespace vatel::python
