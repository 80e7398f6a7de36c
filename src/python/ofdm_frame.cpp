// Python classes of the COFDM frame link.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "demodulate/ofdm_frame.hpp"
#include "demodulate/ofdm_frame_stream.hpp"
#include "fec/codec_cache.hpp"
#include "modulate/ofdm_frame.hpp"
#include "multicarrier/config.hpp"
#include "waveform/frame_packet.hpp"
#include "waveform/mcs.hpp"
#include "python/registry.hpp"

namespace vatel::python {
namespace ofdm_frame {

// The native frame-link values (`modulate` alone names the binding family).
namespace native = vatel::waveform::ofdm_frame;
using native::FramePacket;
using native::Mcs;

// The Python CodecCache holds one shared handle; frame objects given it as
// their `cache` take handles of their own.
struct SharedCodecCache {
  // The default member initialiser gives every value-initialised SharedCodecCache its own fresh
  // cache, so each CodecCache() call in Python starts empty.
  std::shared_ptr<fec::CodecCache> cache = std::make_shared<fec::CodecCache>();
};

// The Python McsTable: its entries, the position of each being its mcs_index.
struct PyMcsTable {
  // Appended only by add or filled whole by default_table. An entry's position is the mcs_index a
  // packet selects it by.
  std::vector<Mcs> entries;
};

// The cache argument of the frame objects: None for a private cache, or a
// CodecCache whose handle they share.
struct OptionalCache {
  // An empty pointer stands for None, and that empty handle is what the create calls receive.
  std::shared_ptr<fec::CodecCache> cache;
};

}  // namespace ofdm_frame

// OfdmConfig is marked here as well as in ofdm.cpp, because this file takes it as a constructor
// argument.
VATEL_PY_CLASS(ofdm_frame::SharedCodecCache);
VATEL_PY_CLASS(ofdm_frame::FramePacket);
VATEL_PY_CLASS(ofdm_frame::PyMcsTable);
VATEL_PY_CLASS(vatel::multicarrier::OfdmConfig);
VATEL_PY_CLASS(vatel::modulate::ofdm_frame::OfdmFrameMod);
VATEL_PY_CLASS(vatel::demodulate::ofdm_frame::OfdmFrameDemod);
VATEL_PY_CLASS(vatel::demodulate::ofdm_frame::OfdmFrameStreamDemod);

// Converts the cache argument from Python, turning either None or a CodecCache instance into an
// OptionalCache.
template <>
struct Arg<ofdm_frame::OptionalCache> {
  ofdm_frame::OptionalCache v;
  explicit Arg(PyObject* o) {
    // For None the handle stays empty.
    if (o == Py_None) return;
    // The SharedCodecCache held by the Python object o.
    Instance<ofdm_frame::SharedCodecCache>* inst = instance_of<ofdm_frame::SharedCodecCache>(o);
    // A shared borrow of the instance is held until the constructor returns, covering the copy of
    // the handle on the next line.
    SharedBorrow borrow(&inst->borrow);
    // Copying the shared_ptr adds an owner. The frame object then keeps the cache alive even after
    // the Python CodecCache is released.
    v.cache = inst->value().cache;
  }
  // Used when the argument is omitted, and leaves the cache as None.
  explicit Arg(const std::string&) {}  // the default, None
  const ofdm_frame::OptionalCache& get() const { return v; }
};
template <>
struct Annotation<ofdm_frame::OptionalCache> {
  // The cache's own annotation with " | None" appended. If that annotation were "CodecCache", the
  // result would be "CodecCache | None".
  static std::string text() { return annotation_of<ofdm_frame::SharedCodecCache>() + " | None"; }
};

namespace ofdm_frame {
namespace {

// Value-initialisation runs the default member initialiser, giving a new cache.
SharedCodecCache new_cache() { return {}; }

// The array is only read once every argument has converted.
FramePacket new_packet(std::span<const std::uint8_t> payload, std::uint32_t sequence_num,
                       std::uint8_t mcs_index, std::uint8_t flags) {
  // The payload is copied into the packet's vector. The remaining fields follow in aggregate
  // order: sequence number, MCS index, flags.
  return {{payload.begin(), payload.end()}, sequence_num, mcs_index, flags};
}

// A copy at every read, so that changing it changes nothing in the packet.
std::vector<std::uint8_t> payload(const FramePacket& p) { return p.payload; }
// Plain getters for read-only properties.
std::uint32_t sequence_num(const FramePacket& p) { return p.sequence_num; }
std::uint8_t mcs_index(const FramePacket& p) { return p.mcs_index; }
std::uint8_t flags(const FramePacket& p) { return p.flags; }

// Starts empty. Frame constructors refuse an empty table, per the OfdmFrameMod doc.
PyMcsTable new_table() { return {}; }
// The native ladder becomes the entries, in its order, so their indices 0 .. 3 are the mcs_index
// values.
PyMcsTable default_table() { return {native::default_ladder()}; }
// The entry count, which is also the first mcs_index that is out of range.
std::size_t table_len(const PyMcsTable& t) { return t.entries.size(); }

// The table is unchanged unless every keyword matches.
core::Result<void> add(PyMcsTable& table, std::string_view constellation,
                       std::string_view inner_kind, std::string_view inner_code,
                       std::string_view outer_kind, std::uint64_t outer_a,
                       std::uint64_t outer_b) {
  // All keywords are checked and combined here, before the table is touched.
  auto mcs = native::mcs_from_keywords(constellation, inner_kind, inner_code, outer_kind, outer_a,
                                       outer_b);
  if (!mcs) return mcs.error();
  // Appended only on success, so the new entry's mcs_index is the previous size. For example, the
  // third successful add gets index 2.
  table.entries.push_back(mcs.value());
  // An empty Result means success, which Python sees as None.
  return {};
}

using vatel::demodulate::ofdm_frame::OfdmFrameDemod;
using vatel::demodulate::ofdm_frame::OfdmFrameStreamDemod;
using vatel::demodulate::ofdm_frame::RxFrame;
using vatel::demodulate::ofdm_frame::StreamResult;
using vatel::modulate::ofdm_frame::OfdmFrameMod;
using vatel::multicarrier::OfdmConfig;

// Passes the entries rather than the wrapper, together with the cache handle, which is empty for
// None.
core::Result<OfdmFrameMod> new_frame_mod(const OfdmConfig& cfg, const PyMcsTable& table,
                                         std::uint64_t num_repeats, std::uint64_t repeat_len,
                                         const OptionalCache& cache) {
  return OfdmFrameMod::create(cfg, table.entries, num_repeats, repeat_len, cache.cache);
}

// Same table and cache handling as the modulator, without preamble parameters.
core::Result<OfdmFrameDemod> new_frame_demod(const OfdmConfig& cfg, const PyMcsTable& table,
                                             const OptionalCache& cache) {
  return OfdmFrameDemod::create(cfg, table.entries, cache.cache);
}

// Takes the same preamble parameters as the modulator, so it can find that modulator's bursts.
core::Result<OfdmFrameStreamDemod> new_stream(const OfdmConfig& cfg, const PyMcsTable& table,
                                              std::uint64_t num_repeats, std::uint64_t repeat_len,
                                              const OptionalCache& cache) {
  return OfdmFrameStreamDemod::create(cfg, table.entries, num_repeats, repeat_len, cache.cache);
}

// Takes the frame as an rvalue so its payload vector is moved out, not copied. The scalar fields
// are copied.
FramePacket packet_of(RxFrame&& f) {
  return {std::move(f.payload), f.sequence_num, f.mcs_index, f.flags};
}

// Decoded frames only; receive errors are dropped.
std::vector<FramePacket> packets(std::vector<StreamResult>&& results) {
  // Results that are not frames add nothing, so the list can be shorter than the number of bursts
  // found, or empty.
  std::vector<FramePacket> out;
  for (StreamResult& r : results)
    if (auto* f = std::get_if<RxFrame>(&r)) out.push_back(packet_of(std::move(*f)));
  return out;
}

using Pair = std::tuple<std::optional<FramePacket>, std::optional<std::string>>;

// Produces exactly one pair per result, in order, with exactly one side set.
std::vector<Pair> pairs(std::vector<StreamResult>&& results, fec::HeaderFormat format) {
  std::vector<Pair> out;
  for (StreamResult& r : results) {
    if (auto* f = std::get_if<RxFrame>(&r))
      out.emplace_back(packet_of(std::move(*f)), std::nullopt);
    else
      out.emplace_back(std::nullopt, fec::frame::rx_error_message(std::get<fec::RxError>(r), format));
  }
  return out;
}

// per_frame_seed defaults to 0 in the binding.
core::Buffer<cf32> modulate_frame(const OfdmFrameMod& m, const FramePacket& frame,
                                  std::uint32_t per_frame_seed) {
  return m.modulate_frame(frame, per_frame_seed);
}
std::vector<FramePacket> feed(OfdmFrameStreamDemod& s, std::span<const cf32> iq) {
  // Returns only decoded packets. Errors from the same feed are lost here; feed_with_errors keeps
  // them.
  return packets(s.feed(iq));
}
std::vector<Pair> feed_with_errors(OfdmFrameStreamDemod& s, std::span<const cf32> iq) {
  // The header format is read from the stream's own configuration on each call.
  return pairs(s.feed(iq), s.config().header_format);
}
// Drains what the stream can decode now. Failed frames are dropped, as in feed.
std::vector<FramePacket> flush(OfdmFrameStreamDemod& s) { return packets(s.flush()); }
void clear(OfdmFrameStreamDemod& s) { s.clear(); }
// The count of samples the stream still holds.
std::size_t buffered(const OfdmFrameStreamDemod& s) { return s.buffered(); }

}  // namespace

// The docs below are the user's reference: units, dtypes, lengths and the
// errors of each call (the conventions all calls share head the type stubs).

const ClassDefBase& codec_cache() {
  // Built once. CodecCache has only a constructor: its cache is used only when passed to the frame
  // objects.
  static const ClassDef<SharedCodecCache> def =
      ClassDef<SharedCodecCache>::make(
          "CodecCache()",
          "A cache of built Reed-Solomon, BCH and LDPC codes, shared by the frame modulators and "
          "demodulators it is passed to as cache, so that each code is built once. After a code "
          "of unusable parameters has raised PanicException, that kind of code cannot be had "
          "from this cache any more (PanicException again).")
          .init<&new_cache>();
  // Returns the static definition.
  return def;
}

const ClassDefBase& frame_packet() {
  // The typed constructor parameters are the source of the OverflowError ranges stated below.
  static const ClassDef<FramePacket> def =
      ClassDef<FramePacket>::make(
          "FramePacket(payload, sequence_num=0, mcs_index=0, flags=0)",
          "One frame's content: payload, a uint8 array (copied; bytes are refused with "
          "TypeError), and the header fields sequence_num (0 .. 2**32 - 1), mcs_index (the "
          "McsTable entry, 0 .. 255) and flags (0 .. 255); OverflowError outside those ranges.")
          .init<&new_packet>()
          .prop<&payload>("payload", "A new uint8 array holding a copy of the payload.")
          .prop<&sequence_num>("sequence_num", "The sequence number the header carries (int).")
          .prop<&mcs_index>("mcs_index",
                            "The index of the McsTable entry that codes the payload (int).")
          .prop<&flags>("flags", "The flags byte the header carries (int).");
  // Built once.
  return def;
}

const ClassDefBase& mcs_table() {
  // Mutable only through add, and its only property is len.
  static const ClassDef<PyMcsTable> def =
      ClassDef<PyMcsTable>::make(
          "McsTable()",
          "The modulation-and-coding schemes a frame's mcs_index selects, in order; sender and "
          "receiver must hold equal tables (frame objects copy the entries when built). A new "
          "table is empty.")
          .init<&new_table>()
          .def<&add>(
              "add($self, constellation, inner_kind='none', inner_code='', outer_kind='none', "
              "outer_a=0, outer_b=0)",
              "Appends a scheme: constellation 'bpsk', 'qpsk', 'qam16', 'qam64' or 'qam256'; "
              "inner_kind 'none', 'ldpc' (inner_code 'n512r12', 'n576r23', 'n512r34'), 'conv' "
              "(K=5) or 'conv_k7' (K=7) with inner_code a rate '1/2' .. '7/8'; outer_kind 'none', "
              "'bch' (t = outer_a) or 'rs' (n = outer_a, n_parity = outer_b). Raises ValueError "
              "for an unknown keyword, leaving the table unchanged. Avoid 'conv' at '2/3' and "
              "'conv_k7' at '7/8': with this system's puncturing rows they are catastrophic (see "
              "OfdmConfig.with_inner_fec).")
          .def_static<&default_table>("default_ladder()",
                                      "A new McsTable of four schemes: BPSK, QPSK, 16-QAM and "
                                      "64-QAM, each LDPC n512r12 inside BCH t = 8.")
          .prop<&table_len>("len", "The number of entries (int).");
  // Built once.
  return def;
}

const ClassDefBase& ofdm_frame_mod() {
  // Construction goes through create's Result, so an empty table raises ValueError.
  static const ClassDef<OfdmFrameMod> def =
      ClassDef<OfdmFrameMod>::make(
          "OfdmFrameMod(cfg, mcs_table, num_repeats=4, repeat_len=16, cache=None)",
          "COFDM frame transmitter for the OfdmConfig cfg and McsTable mcs_table (both copied): "
          "a preamble of num_repeats repeats of repeat_len samples and a training symbol, the "
          "14-byte header (with cfg's default header format 'vatel_sdr' only), then the payload "
          "coded by the packet's MCS entry and cfg's frame settings. cache: a CodecCache to "
          "share, or None for a private one. Raises ValueError \"McsTable must have at least one "
          "entry\"; a cfg.rf_hz other than 0 raises PanicException (bursts are baseband).")
          .init<&new_frame_mod>()
          .def<&modulate_frame>(
              "modulate_frame($self, frame, per_frame_seed=0)",
              "One burst (complex64 array) for the FramePacket frame; per_frame_seed (0 .. "
              "2**32 - 1) travels in the header and seeds a per-frame scrambler. An mcs_index "
              "beyond the table, or code parameters that give no code, raise PanicException.");
  // Built once.
  return def;
}

const ClassDefBase& ofdm_frame_stream_demod() {
  // Its methods are thin wrappers over the native stream, which keeps the buffered samples between
  // calls.
  static const ClassDef<OfdmFrameStreamDemod> def =
      ClassDef<OfdmFrameStreamDemod>::make(
          "OfdmFrameStreamDemod(cfg, mcs_table, num_repeats=4, repeat_len=16, cache=None)",
          "COFDM stream receiver for the bursts of an OfdmFrameMod built with the same "
          "arguments: finds preambles in baseband IQ fed in pieces of any size, removes the "
          "frequency offset, equalises on the training symbol and decodes. Each burst is "
          "brought near the transmitter's level by a power of two, so the input's scale does "
          "not matter, and a receiver sample clock off the transmitter's is followed symbol by "
          "symbol (the phase slope it turns across the carriers, and whole-sample moves of the "
          "FFT windows), as is a carrier that drifts or an oscillator's phase noise. A frame is "
          "decoded once the samples its header announces have arrived, allowing for a clock up "
          "to 1000 ppm off either way; the stream holds at most 2**24 samples of header and "
          "payload (16.8 s at 1 MS/s): a header that announces more is reported as \"malformed "
          "frame header\". While a frame waits, the samples behind its header are watched: a "
          "burst whose header reads there shows that the frame was cut short (a transmitter cut "
          "off, or a header that passed its check by chance); the frame is reported as "
          "\"malformed frame header\" and the bursts behind it come out as they end. Raises the "
          "transmitter's errors, and ValueError when num_repeats < 2 or repeat_len < 1. "
          "Only cfg's default header format 'vatel_sdr' is received: under 'none' or 'dvb_tps' "
          "every burst gives 'malformed frame header: only the \"vatel_sdr\" header format is "
          "received, not \"none\"' (or \"dvb_tps\"). "
          "The channel is measured once per burst, on the training symbol, and held: a channel "
          "that changes within a burst is not followed. Through Rayleigh fading on four paths "
          "inside the prefix, 1500-byte QPSK bursts (32 ms at 1 MS/s) are received 29 of 30 on "
          "a static channel, 0 to 3 of 30 at 10 Hz Doppler and none at 50 Hz.")
          .init<&new_stream>()
          .def<&feed>("feed($self, iq)",
                      "Appends iq (complex64 array) and returns the FramePackets of the frames "
                      "it completes, in order (a list, often empty); failed frames are dropped.")
          .def<&feed_with_errors>(
              "feed_with_errors($self, iq)",
              "As feed, with one pair per frame found: (packet, None), or (None, text) with "
              "\"malformed frame header\" (also for a frame cut short or longer than the stream "
              "holds; with its reason after a colon under a header format without a header), "
              "\"header CRC mismatch\" or \"payload CRC mismatch\".")
          .def<&flush>("flush($self)",
                       "Decodes what the buffer holds now, adding nothing, and returns the "
                       "FramePackets as feed does: call it when a recording ends. A frame that "
                       "lacks no more samples than a receiver clock 1000 ppm slow takes from it, "
                       "or whose last windows a fast clock moves beyond the samples, is decoded "
                       "from what there is and returned when it decodes; an incomplete frame "
                       "otherwise stays buffered.")
          .def<&clear>("clear($self)", "Forgets every buffered sample.")
          .prop<&buffered>("buffered",
                           "The number of samples held (int); samples that can no longer start "
                           "a frame are not kept.");
  // Built once.
  return def;
}

const ClassDefBase& ofdm_frame_demod() {
  // decode is bound directly to the native member, with no wrapper.
  static const ClassDef<OfdmFrameDemod> def =
      ClassDef<OfdmFrameDemod>::make(
          "OfdmFrameDemod(cfg, mcs_table, cache=None)",
          "One-frame receiver for bursts of an OfdmFrameMod of the same cfg and mcs_table, given "
          "samples that start at the first header sample (after the training symbol); no "
          "equaliser and no phase or timing correction: BPSK and QPSK cells are decided by "
          "their signs, QAM cells by their levels at the scale OfdmFrameMod sends at, so the "
          "samples must keep the transmitter's scale, phase and frequency. A received signal "
          "goes to OfdmFrameStreamDemod. Construction fails as for OfdmFrameMod. "
          "Only cfg's default header format 'vatel_sdr' is received: under 'none' or 'dvb_tps' "
          "decode raises ValueError 'malformed frame header: only the \"vatel_sdr\" header "
          "format is received, not \"none\"' (or \"dvb_tps\"). "
          "Its FFT windows start cfg's with_rx_window_backoff samples into the prefix (0 by "
          "default): bursts tapered by with_symbol_window(r) need a back-off of at least r.")
          .init<&new_frame_demod>()
          .def<&OfdmFrameDemod::decode>(
              "decode($self, iq)",
              "The FramePacket decoded from iq (complex64 array; samples after the frame are "
              "ignored). Raises ValueError \"malformed frame header\" (also for samples that "
              "end early; with its reason after a colon under a header format without a "
              "header), \"header CRC mismatch\" or \"payload CRC mismatch\".");
  // Built once.
  return def;
}

// Short-circuits at the first failed addition. The order fixes where these six classes appear
// among the module's names.
bool register_module(PyObject* module) {
  return add_class(module, codec_cache()) && add_class(module, frame_packet()) &&
         add_class(module, mcs_table()) && add_class(module, ofdm_frame_mod()) &&
         add_class(module, ofdm_frame_stream_demod()) && add_class(module, ofdm_frame_demod());
}

}  // namespace ofdm_frame
}  // namespace vatel::python
