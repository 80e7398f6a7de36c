// Python classes and functions of the OFDM physical layer.
#include <optional>
#include <tuple>

#include "core/checked.hpp"
#include "demodulate/ofdm.hpp"
#include "modulate/ofdm.hpp"
#include "multicarrier/config.hpp"
#include "python/registry.hpp"
#include "sync/ofdm_sync.hpp"
#include "waveform/ofdm_preamble.hpp"

namespace vatel::python {
namespace ofdm {

// The diagnostics of a demodulated block of symbols.
struct OfdmRxFrame {
  // Filled by build_rx_frame with a copy of the given bits, one value per byte as the caller
  // passed them.
  std::vector<std::uint8_t> bits;
  // Set by build_rx_frame from the EVM routine; it stays empty when that routine cannot measure
  // the cells.
  std::optional<float> evm_db;
  // build_rx_frame leaves this empty, and so do the other two diagnostics below.
  std::optional<float> cfo_hz;
  std::optional<std::int32_t> timing_offset_samples;
  std::optional<float> channel_mse;
  // A count of whole symbols only: build_rx_frame leaves it 0 when the configuration has no data
  // carriers, rather than dividing by zero.
  std::size_t num_symbols = 0;
};

}  // namespace ofdm

// Each of the four types this file binds is marked here, outside the ofdm namespace, so every name
// is fully qualified, including this file's own OfdmRxFrame.
VATEL_PY_CLASS(vatel::multicarrier::OfdmConfig);
VATEL_PY_CLASS(vatel::modulate::OfdmMod);
VATEL_PY_CLASS(vatel::demodulate::ofdm::OfdmDemod);
VATEL_PY_CLASS(vatel::python::ofdm::OfdmRxFrame);

namespace ofdm {
namespace {

using vatel::modulate::OfdmMod;
using vatel::multicarrier::OfdmConfig;

// The steps run in a fixed order, so the first failure decides which ValueError is raised. With 4
// pilot indices and 3 pilot values, the length check fails and the constellation string is never
// parsed. The data carriers are taken last, once both checks have passed.
core::Result<OfdmConfig> new_config(std::size_t n_fft, std::size_t cp_len,
                                    const LaterArray<std::int32_t>& data_carriers,
                                    const LaterArray<std::int32_t>& pilot_carrier_indices,
                                    const LaterArray<cf32>& pilot_carrier_values, float fs,
                                    float rf_hz, float gain, std::string_view constellation,
                                    std::optional<std::size_t> edge_guard) {
  // Indices and values are taken together so that their lengths can be compared before anything
  // else is looked at.
  const auto indices = pilot_carrier_indices.take();
  const auto values = pilot_carrier_values.take();
  if (auto r = OfdmConfig::check_pilot_lengths(indices.size(), values.size()); !r)
    return r.error();
  // An unknown keyword comes back as an error and returns at once, before any carrier plan is
  // built.
  auto order = multicarrier::parse_constellation(constellation);
  if (!order) return order.error();
  // An empty data array is legal here: with edge_guard set, create derives the carriers. For
  // example, n_fft 64 with edge_guard 4 gives h = 32 - 1 - 4 = 27, so carriers -27 .. 27 are used
  // except DC and the pilots.
  const auto data = data_carriers.take();
  return OfdmConfig::create(n_fft, cp_len, data, indices, values, fs, rf_hz, gain, order.value(),
                            edge_guard);
}

// The configuration is unused. It is a parameter only so that the call binds as a method, and the
// delay depends on the tap count alone. For example, 11 taps give a delay of 5 and 3 taps give 1.
std::size_t group_delay(const OfdmConfig&, std::size_t num_taps) {
  return OfdmConfig::tx_lowpass_group_delay(num_taps);
}

// Construction cannot fail, so this returns the modulator directly rather than a Result.
OfdmMod new_mod(const OfdmConfig& cfg) { return OfdmMod(cfg); }

// Shared by preamble and ofdm_sync, so that the generator and the detector build identical
// parameters from the same four arguments.
sync::ofdm_sync::OfdmPreambleParams preamble_params(std::size_t num_repeats,
                                                    std::size_t repeat_len,
                                                    std::optional<std::size_t> training_n_fft,
                                                    std::optional<std::size_t> training_cp_len) {
  // Starts from the default parameters, so with_training_symbol stays empty unless the check below
  // fills it.
  sync::ofdm_sync::OfdmPreambleParams params;
  params.num_repeats = num_repeats;
  params.repeat_len = repeat_len;
  // A training symbol needs both sizes; one alone is ignored.
  if (training_n_fft && training_cp_len)
    params.with_training_symbol.emplace(*training_n_fft, *training_cp_len);
  // Returned by value. Each caller builds its own copy for a single call.
  return params;
}

// The configuration supplies the rest of the waveform, including the gain the preamble is scaled
// by.
core::Buffer<cf32> preamble(const OfdmConfig& cfg, std::size_t num_repeats,
                            std::size_t repeat_len, std::optional<std::size_t> training_n_fft,
                            std::optional<std::size_t> training_cp_len) {
  return waveform::ofdm_preamble::generate_ofdm_preamble(
      preamble_params(num_repeats, repeat_len, training_n_fft, training_cp_len), cfg);
}

// Converts each native detection into a dict with four keys, keeping the order in which the sync
// routine returned them.
std::vector<DictObject> ofdm_sync(std::span<const cf32> iq, float fs, std::size_t num_repeats,
                              std::size_t repeat_len, std::size_t search_start,
                              std::size_t search_end, std::optional<std::size_t> training_n_fft,
                              std::optional<std::size_t> training_cp_len) {
  // search_start and search_end pass through unchanged. An empty result gives an empty list.
  const auto found = sync::ofdm_sync::ofdm_sync(
      iq, fs, preamble_params(num_repeats, repeat_len, training_n_fft, training_cp_len),
      search_start, search_end);
  std::vector<DictObject> list;
  // The list is reserved to exactly the number of detections, so the loop never reallocates.
  list.reserve(found.size());
  for (const auto& r : found) {
    Dict d;
    // The setters chain on the same Dict, so all four keys land in one object.
    d.set("start_sample", r.start_sample)
        .set("cfo_hz", r.cfo_hz)
        .set("integer_cfo_bins", r.integer_cfo_bins)
        .set("score", r.score);
    // take hands the built dict over to the list, leaving d to go out of scope.
    list.push_back(d.take());
  }
  return list;
}

using vatel::demodulate::ofdm::OfdmDemod;

// The equaliser keyword is checked by create. An unknown keyword comes back as an error and is
// raised as ValueError.
core::Result<OfdmDemod> new_demod(const OfdmConfig& cfg, std::string_view equalizer) {
  return OfdmDemod::create(cfg, equalizer);
}

using SoftAndBits = std::tuple<core::Buffer<cf32>, core::Buffer<std::uint8_t>>;

// Both output buffers are sized from the demodulator: one soft cell per data carrier, and
// bits_per_symbol bits. demodulate then fills them in place.
core::Result<SoftAndBits> demodulate_soft(OfdmDemod& d, std::span<const cf32> iq) {
  core::Buffer<cf32> soft(d.data_carriers());
  core::Buffer<std::uint8_t> bits(d.bits_per_symbol());
  // On failure both buffers are dropped, so no partly filled output ever reaches Python.
  if (auto r = d.demodulate(iq, soft.span(), bits.span()); !r) return r.error();
  // The buffers are moved into the tuple. Python receives them as (soft, bits) in that order.
  return SoftAndBits{std::move(soft), std::move(bits)};
}

// Runs the full soft path and keeps only the bits, so this call has the same cost and the same
// short-input error as demodulate_soft.
core::Result<core::Buffer<std::uint8_t>> demodulate(OfdmDemod& d, std::span<const cf32> iq) {
  auto r = demodulate_soft(d, iq);
  if (!r) return r.error();
  // Element 1 of the tuple is the bit buffer. It is moved out of the result, which is discarded
  // afterwards anyway.
  return std::move(std::get<1>(r.value()));
}

// A pure forward. Any effect depends on the equaliser mode chosen at construction.
core::Result<void> estimate_channel(OfdmDemod& d, std::span<const cf32> training_iq) {
  return d.estimate_channel(training_iq);
}

// The carrier count comes from cfg's plan, not from the demodulator. The caller must pass cells
// laid out for that plan.
OfdmRxFrame build_rx_frame(const OfdmConfig& cfg, std::span<const cf32> soft_symbols,
                           std::span<const std::uint8_t> bits) {
  const std::size_t carriers = cfg.plan.data_carriers.size();
  OfdmRxFrame f;
  // Integer division drops a partial symbol. For example, 100 cells over 48 carriers gives 2
  // symbols, and the 4 leftover cells are not counted.
  f.num_symbols = carriers == 0 ? 0 : soft_symbols.size() / carriers;
  // EVM is computed against cfg's constellation, using the computed number of symbols.
  f.evm_db = vatel::demodulate::ofdm::evm_db(cfg.constellation, soft_symbols, bits, f.num_symbols);
  // The bits are copied into the frame, so later changes to the caller's array do not reach it.
  f.bits.assign(bits.begin(), bits.end());
  return f;
}

// Returns a copy, which is why each read of the property gives a new array.
std::vector<std::uint8_t> frame_bits(const OfdmRxFrame& f) { return f.bits; }
// These getters back read-only properties. Each returns the stored optional unchanged, so an empty
// one reaches Python as None.
std::optional<float> frame_evm_db(const OfdmRxFrame& f) { return f.evm_db; }
std::optional<float> frame_cfo_hz(const OfdmRxFrame& f) { return f.cfo_hz; }
std::optional<std::int32_t> frame_timing_offset(const OfdmRxFrame& f) {
  return f.timing_offset_samples;
}
std::optional<float> frame_channel_mse(const OfdmRxFrame& f) { return f.channel_mse; }
std::size_t frame_num_symbols(const OfdmRxFrame& f) { return f.num_symbols; }

// Backs ==. No hash function is registered, in line with the class doc's "not hashable".
bool equal(const OfdmConfig& a, const OfdmConfig& b) { return a == b; }

// The binding layer shapes a method from its parameter list, so callables
// without arguments are bound as free functions of the receiver.
OfdmConfig with_dvb_t_scrambler(const OfdmConfig& c) { return c.with_dvb_t_scrambler(); }
// A Result with no value: success returns None to Python, and an error is raised as ValueError
// naming the first fault found.
core::Result<void> validate_frame(const OfdmConfig& c) { return c.validate_frame(); }
// Data carriers times bits per point. For example, 48 carriers at QPSK give 48 × 2 = 96.
std::size_t bits_per_ofdm_symbol(const OfdmConfig& c) { return c.bits_per_ofdm_symbol(); }
// n_fft + cp_len. For example, 64 + 16 gives 80 samples.
std::size_t samples_per_ofdm_symbol(const OfdmConfig& c) { return c.samples_per_ofdm_symbol(); }
// The largest absolute carrier index among the data and pilot carriers.
std::size_t occupied_half_carriers(const OfdmConfig& c) { return c.occupied_half_carriers(); }

}  // namespace

// The docs below are the user's reference: units, dtypes, lengths and the
// errors of each call (the conventions all calls share head the type stubs).

const ClassDefBase& ofdm_config() {
  // A function-local static, so the class definition is built once on the first call and the same
  // object is returned afterwards. The builder chain sets the signature and docs, then the
  // constructor, methods, properties and equality, in that order.
  static const ClassDef<OfdmConfig> def =
      ClassDef<OfdmConfig>::make(
          "OfdmConfig(n_fft, cp_len, data_carriers, pilot_carrier_indices, "
          "pilot_carrier_values, fs, rf_hz, gain, constellation, edge_guard=None)",
          "An OFDM link: n_fft FFT bins and cp_len prefix samples (ints), data_carriers (int32 "
          "array of carrier indices, negative below DC), pilots at pilot_carrier_indices (int32 "
          "array) with pilot_carrier_values (complex64 array of the same length), the sample rate "
          "fs and carrier rf_hz in Hz, the output gain, and constellation 'bpsk', 'qpsk', "
          "'qam16', 'qam64' or 'qam256'; then the frame-layer settings, which the with_ "
          "builders change, each returning a new configuration. With an empty data_carriers "
          "array and edge_guard (an int) set, the data carriers are -h .. h but DC and the "
          "pilots, with h = n_fft // 2 - 1 - edge_guard. Raises ValueError for pilot "
          "arrays of unequal length, an unknown constellation, data_carriers given with "
          "edge_guard, or an invalid carrier plan (for example \"no data carriers "
          "specified\"). Configurations compare with == and are not hashable.")
          .init<&new_config>()
          .def<&OfdmConfig::with_inner_fec>(
              "with_inner_fec($self, kind, code='')",
              "Sets the inner code: kind 'none', 'ldpc' with code 'n512r12', 'n576r23' or "
              "'n512r34', or 'convolutional' (K=5) or 'convolutional_k7' (K=7) with code a "
              "puncture rate '1/2', '2/3', '3/4', '5/6' or '7/8'. Raises ValueError for another "
              "kind or code. Frames take their payload's inner code from their McsTable entry, "
              "not from here. Two choices are catastrophic with this system's puncturing rows "
              "(EN 300 744's with X and Y exchanged): K=7 at '7/8' and K=5 at '2/3', where a few "
              "channel errors start long runs of decoded errors, the more the longer the block "
              "(Viterbi output BER at 6 dB Eb/N0: 2e-4 and 3e-4 on 1000-bit blocks, 0.09 and 0.11 "
              "on 30 000-bit blocks; the other rates' does not grow): avoid them.")
          .def<&OfdmConfig::with_outer_fec>(
              "with_outer_fec($self, kind, a=0, b=0)",
              "Sets the outer code: kind 'none', 'bch' with t = a correctable bits, or 'rs' "
              "(Reed-Solomon) with n = a and n_parity = b bytes; the numbers are checked by "
              "validate_frame. Raises ValueError for another kind.")
          .def<&OfdmConfig::with_scrambler>(
              "with_scrambler($self, poly, width, seed=1, per_frame_random=False, "
              "position='before_outer')",
              "Sets an LFSR scrambler of width bits with taps poly (ints; poly 0: no scrambler), "
              "started at seed or, with per_frame_random True, at the seed each frame's header "
              "carries; position 'before_outer' or 'after_inner' (ValueError otherwise).")
          .def<&with_dvb_t_scrambler>("with_dvb_t_scrambler($self)",
                                      "Sets the DVB-T energy dispersal as the scrambler, before "
                                      "the outer code.")
          .def<&OfdmConfig::with_header_crc>("with_header_crc($self, kind)",
                                             "Sets the header CRC: 'none', 'crc16' (the default) "
                                             "or 'crc32' (ValueError otherwise).")
          .def<&OfdmConfig::with_payload_crc>("with_payload_crc($self, kind)",
                                              "Sets the payload CRC: 'none', 'crc16' or 'crc32' "
                                              "(the default; ValueError otherwise).")
          .def<&OfdmConfig::with_header_format>(
              "with_header_format($self, kind)",
              "Sets the frame header: 'vatel_sdr' (the default 14-byte header), 'none' or "
              "'dvb_tps' (neither sends a header); ValueError otherwise. Only 'vatel_sdr' frames "
              "are received: OfdmFrameMod sends the others and validate_frame passes them, but "
              "OfdmFrameDemod and OfdmFrameStreamDemod refuse every such burst with 'malformed "
              "frame header: only the \"vatel_sdr\" header format is received, not \"none\"' "
              "(or \"dvb_tps\").")
          .def<&OfdmConfig::with_interleaver>(
              "with_interleaver($self, stage, rows, cols)",
              "Sets a rows x cols block interleaver (ints; a zero dimension: none) at stage "
              "'inner' or 'outer' (ValueError otherwise).")
          .def<&OfdmConfig::with_conv_interleaver>(
              "with_conv_interleaver($self, stage, branches=12, depth=17)",
              "Sets a convolutional interleaver of branches x depth (ints; a zero: none) at "
              "stage 'inner' or 'outer' (ValueError otherwise).")
          .def<&OfdmConfig::with_ldpc_decode_rule>(
              "with_ldpc_decode_rule($self, kind, scale=0.75)",
              "Sets the LDPC check-node rule: 'sum_product' (the default), 'min_sum' or "
              "'scaled_min_sum' with the factor scale; ValueError otherwise.")
          .def<&OfdmConfig::with_symbol_window>(
              "with_symbol_window($self, roll_off)",
              "Sets the symbol taper to roll_off samples at each symbol edge (int; 0: off): the "
              "first roll_off samples of the prefix and the last roll_off of the symbol's body. "
              "A receiver whose FFT window is not backed off by at least roll_off reads tapered "
              "samples: OfdmFrameDemod, whose back-off is cfg's with_rx_window_backoff (0 by "
              "default), decodes no noiseless 64-QAM frame from roll_off 2 without a back-off "
              "(n_fft 64, cp_len 16, and n_fft 32, cp_len 8), and every one backed off by "
              "roll_off; the stream's windows keep two samples of the prefix by themselves, "
              "short of roll_off 4 at n_fft 32, cp_len 8. With a transmit low-pass the back-off must cover both (see "
              "tx_lowpass_fits_guard).")
          .def<&OfdmConfig::with_rx_window_backoff>(
              "with_rx_window_backoff($self, backoff)",
              "Sets how many samples (int) the frame receivers start their FFT window early, "
              "inside the cyclic prefix. A symbol taper of roll_off samples and a transmit "
              "low-pass of delay d leave clean samples only to windows backed off by b with "
              "roll_off + d <= b <= cp_len - roll_off - d: set that b here on the receiving cfg, "
              "and pass the same b to tx_lowpass_fits_guard.")
          .def<&OfdmConfig::with_tx_lowpass>(
              "with_tx_lowpass($self, num_taps, stopband_db=60.0)",
              "Sets a transmit FIR low-pass of num_taps taps (int; made odd, at least 3) with "
              "stopband_db dB of stop band, its cutoff just outside the occupied band.")
          .def<&group_delay>("tx_lowpass_group_delay($self, num_taps)",
                             "The delay in samples (int) of a transmit low-pass of num_taps "
                             "taps: 1 below 4 taps, else num_taps // 2.")
          .def<&OfdmConfig::tx_lowpass_fits_guard>(
              "tx_lowpass_fits_guard($self, num_taps, roll_off=0, backoff=None)",
              "True when roll_off plus the low-pass delay fit on both sides of a receive window "
              "backed off by backoff samples (None: cp_len // 2) into the cyclic prefix. The "
              "answer holds only for a receiver that uses that back-off: pass the value given to "
              "with_rx_window_backoff on the receiving cfg (OfdmFrameDemod uses exactly it, 0 by "
              "default). At n_fft 64 and cp_len 16, with_symbol_window(2).with_tx_lowpass(11) "
              "fits at the default 8, but the stream receives no noiseless uncoded 64-QAM frame "
              "with no back-off set, and every one with 1 or more.")
          .def<&OfdmConfig::tx_lowpass_suggested_taps>(
              "tx_lowpass_suggested_taps($self, stopband_db=60.0)",
              "A Kaiser estimate (odd int) of the taps a transmit low-pass needs for stopband_db "
              "dB between the occupied band and half the sample rate.")
          .def<&validate_frame>(
              "validate_frame($self)",
              "Checks the frame-layer settings: returns None, or raises ValueError naming the "
              "first fault (a per-frame seed without the vatel_sdr header, a zero interleaver "
              "dimension, BCH with t = 0, Reed-Solomon outside 0 < n_parity < n <= 255 with "
              "n_parity even).")
          .prop<&bits_per_ofdm_symbol>("bits_per_ofdm_symbol",
                                       "Bits one OFDM symbol carries (int): data carriers x bits "
                                       "per point.")
          .prop<&samples_per_ofdm_symbol>("samples_per_ofdm_symbol",
                                          "Samples of one OFDM symbol (int): n_fft + cp_len.")
          .prop<&occupied_half_carriers>("occupied_half_carriers",
                                         "The largest absolute index (int) among the data and "
                                         "pilot carriers.")
          .eq<&equal>();
  // Returns a reference to the static, which stays valid for the life of the program as
  // registration needs.
  return def;
}

const ClassDefBase& ofdm_mod() {
  // Exposes only a constructor and modulate. The carrier phase is kept inside OfdmMod between
  // calls.
  static const ClassDef<OfdmMod> def =
      ClassDef<OfdmMod>::make(
          "OfdmMod(cfg)",
          "OFDM symbol modulator for the OfdmConfig cfg (copied): bits mapped to the data "
          "carriers with the pilots, inverse FFT, cyclic prefix, mixed to cfg.rf_hz (unless 0) "
          "and scaled by cfg.gain. The carrier phase runs on across calls.")
          .init<&new_mod>()
          .def<&OfdmMod::modulate>("modulate($self, bits)",
                                   "Modulates bits (uint8 array, one bit per byte, lowest bit "
                                   "read) into whole symbols, the last completed with zero bits: "
                                   "a complex64 array of ceil(len(bits) / bits_per_ofdm_symbol) "
                                   "* samples_per_ofdm_symbol samples.");
  // Built once, like ofdm_config.
  return def;
}

const ClassDefBase& ofdm_demod() {
  // Its constructor goes through new_demod, which returns a Result, so an unknown equaliser raises
  // instead of yielding an object.
  static const ClassDef<OfdmDemod> def =
      ClassDef<OfdmDemod>::make(
          "OfdmDemod(cfg, equalizer='training_symbol')",
          "Demodulates one synchronised OFDM symbol of the OfdmConfig cfg (copied) per call: "
          "prefix removal, FFT, equaliser 'training_symbol' (weights from estimate_channel, "
          "unit weights before it) or 'pilot_interp' (from the pilots of each symbol), hard "
          "decisions. 'pilot_interp' draws the channel in carrier order: linearly between the "
          "two pilots either side of each data carrier, DC included, and a carrier beyond the "
          "outermost pilot takes that pilot's estimate. The equaliser takes a channel gain below 10^-3 of the transmitter's scale "
          "(|H|^2 < 10^-6) for no channel and gives 0 on that carrier, so symbols must arrive "
          "within about 50 dB of the scale OfdmMod sends at: scale a weak capture up first. "
          "Raises ValueError \"OfdmDemod: unknown equalizer ...\" for another keyword.")
          .init<&new_demod>()
          .def<&demodulate>("demodulate($self, iq)",
                            "The bits (uint8 array of bits_per_ofdm_symbol, 0 or 1) of the "
                            "symbol at the start of iq (complex64 array; later samples are "
                            "ignored). Raises ValueError \"OfdmDemod.demodulate: input too short "
                            "({n} < {samples_per_ofdm_symbol})\".")
          .def<&demodulate_soft>("demodulate_soft($self, iq)",
                                 "(soft, bits): the equalised data cells (complex64 array, one "
                                 "per data carrier in order) and the bits demodulate returns; "
                                 "the same ValueError for a short iq.")
          .def<&estimate_channel>(
              "estimate_channel($self, training_iq)",
              "Takes the training-mode weights from a received training symbol with its prefix "
              "(complex64 array, as generate_ofdm_preamble makes it); does nothing in pilot "
              "mode. Raises ValueError \"OfdmDemod.estimate_channel: input too short ...\".");
  // Built once and reused on every registration call.
  return def;
}

const ClassDefBase& ofdm_rx_frame() {
  // No init is given, so Python cannot construct it. Only build_rx_frame produces instances, and
  // every member is a read-only property.
  static const ClassDef<OfdmRxFrame> def =
      ClassDef<OfdmRxFrame>::make("OfdmRxFrame",
                                  "Diagnostics of demodulated OFDM symbols; only "
                                  "build_ofdm_rx_frame makes one (the class cannot be "
                                  "instantiated).")
          .prop<&frame_bits>("bits", "The bits (a new uint8 array at every read).")
          .prop<&frame_evm_db>("evm_db", "The EVM of the cells in dB (float), or None.")
          .prop<&frame_cfo_hz>("cfo_hz", "A carrier offset in Hz (float), or None.")
          .prop<&frame_timing_offset>("timing_offset_samples",
                                      "A timing offset in samples (int), or None.")
          .prop<&frame_channel_mse>("channel_mse", "A channel-estimate error (float), or None.")
          .prop<&frame_num_symbols>("num_symbols",
                                    "Whole symbols among the soft cells (int).");
  // Built once, like the other class definitions.
  return def;
}

const FunctionDef& build_ofdm_rx_frame() {
  // The binding is generated from build_rx_frame's parameter list: cfg, soft_symbols, bits.
  static const FunctionDef def = FunctionDef::make<&build_rx_frame>(
      "build_ofdm_rx_frame(cfg, soft_symbols, bits)",
      "An OfdmRxFrame of the cells soft_symbols (complex64 array) and their bits (uint8 array) "
      "under the OfdmConfig cfg: num_symbols = len(soft_symbols) // data carriers, evm_db "
      "measured (None when it cannot be), cfo_hz, timing_offset_samples and channel_mse None.");
  // Static, so the same definition object backs every call.
  return def;
}

const FunctionDef& ofdm_sync_function() {
  // Binds ofdm_sync. The two trailing optionals default to None, which leaves the training symbol
  // out.
  static const FunctionDef def = FunctionDef::make<&ofdm_sync>(
      "ofdm_sync(iq, fs, num_repeats, repeat_len, search_start, search_end, "
      "training_n_fft=None, training_cp_len=None)",
      "Scores every start in [search_start, search_end) of iq (complex64 array at fs Hz) for "
      "num_repeats repeats of repeat_len samples (ints), followed by a training symbol when "
      "both training sizes are given. Returns dicts \"start_sample\" (int), \"cfo_hz\" "
      "(float), \"integer_cfo_bins\" (int; set for the first five with a training symbol) "
      "and \"score\" (float, at most 1), best first; empty when nothing can be scored.");
  // Built once.
  return def;
}

const FunctionDef& generate_ofdm_preamble() {
  // Binds preamble, which shares preamble_params with ofdm_sync, so a preamble made here is the
  // one ofdm_sync searches for with the same arguments.
  static const FunctionDef def = FunctionDef::make<&preamble>(
      "generate_ofdm_preamble(cfg, num_repeats, repeat_len, training_n_fft=None, "
      "training_cp_len=None)",
      "The burst preamble at baseband, times cfg.gain, as a complex64 array: num_repeats "
      "copies of a repeat_len-sample segment (ints), then, when both training sizes are given, "
      "a training symbol with its prefix. A training_cp_len above training_n_fft raises "
      "PanicException.");
  // Built once.
  return def;
}

// The && chain stops at the first failed addition and returns false, which exec_module turns into
// -1. The order of the calls fixes the order in which these seven names are added.
bool register_module(PyObject* module) {
  return add_class(module, ofdm_config()) && add_class(module, ofdm_mod()) &&
         add_class(module, ofdm_demod()) && add_class(module, ofdm_rx_frame()) &&
         add_function(module, build_ofdm_rx_frame()) &&
         add_function(module, ofdm_sync_function()) &&
         add_function(module, generate_ofdm_preamble());
}

}  // namespace ofdm
}  // namespace vatel::python
