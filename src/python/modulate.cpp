// Python classes of the single-carrier and analog modulators.
#include "modulate/am.hpp"
#include "modulate/bpsk.hpp"
#include "modulate/cw.hpp"
#include "modulate/fm.hpp"
#include "modulate/pm.hpp"
#include "modulate/qam.hpp"
#include "modulate/ssb.hpp"
#include "python/registry.hpp"

namespace vatel::python {

// VATEL_PY_CLASS is applied once to each of the eight modulator types whose definitions are built
// below. Keep this list and the set of definition functions in step when a modulator is added or
// removed.
VATEL_PY_CLASS(vatel::modulate::AmDsbMod);
VATEL_PY_CLASS(vatel::modulate::CwKeyedMod);
VATEL_PY_CLASS(vatel::modulate::FmPhaseAccumMod);
VATEL_PY_CLASS(vatel::modulate::PmDirectPhaseMod);
VATEL_PY_CLASS(vatel::modulate::SsbPhasingMod);
VATEL_PY_CLASS(vatel::modulate::BpskMod);
VATEL_PY_CLASS(vatel::modulate::QpskMod);
VATEL_PY_CLASS(vatel::modulate::QamMod);

namespace modulate {

using namespace vatel::modulate;

// The docs below are the user's reference: units, dtypes, lengths and the
// errors of each call (the conventions all calls share head the type stubs).

const ClassDefBase& am_dsb_mod() {
  // The definition is a function-local static. It is built on the first call only, and later calls
  // get the same object, which lives until the program ends. The four float type arguments of
  // construct line up, in order, with fs, rf_hz, carrier_level and modulation_index in the
  // signature string. For example, with carrier_level 1 and modulation_index 0.5, audio 1 gives an
  // envelope of 1.5 and audio -1 gives 0.5. With the clamp on, the 1.5 is limited to 1 before the
  // gain is applied.
  static const ClassDef<AmDsbMod> def =
      ClassDef<AmDsbMod>::make(
          "AmDsbMod(fs, rf_hz, carrier_level, modulation_index)",
          "AM double-sideband modulator with carrier: each output sample is (carrier_level + "
          "modulation_index * audio) * gain on a carrier at rf_hz Hz (0: real baseband) for the "
          "sample rate fs in Hz. The gain starts at 1 and the clamp off; the carrier phase runs "
          "on across calls. No value is validated.")
          .init<&construct<AmDsbMod, float, float, float, float>>()
          .def<&AmDsbMod::process>("process($self, audio)",
                                   "Modulates audio (float32 array) into a complex64 array of the "
                                   "same length.")
          .def<&AmDsbMod::set_gain>("set_gain($self, g)",
                                    "Sets the output gain g (a factor) for later samples.")
          .def<&AmDsbMod::set_clamp>("set_clamp($self, on)",
                                     "When on (a bool) is True, limits the envelope to -1..1 "
                                     "before the gain; False lets it through (a negative "
                                     "envelope reverses the carrier).");
  // Returns a reference to the static rather than a copy, so every caller shares one definition.
  return def;
}

const ClassDefBase& cw_keyed_mod() {
  // The constructor takes four floats in the order sample_rate, tone_hz, rise_ms, fall_ms. Because
  // keying is limited to 0..1 before it drives the envelope, an input of 2 keys the tone the same
  // way as 1, and -1 the same way as 0.
  static const ClassDef<CwKeyedMod> def =
      ClassDef<CwKeyedMod>::make(
          "CwKeyedMod(sample_rate, tone_hz, rise_ms, fall_ms)",
          "CW modulator: a keying signal, limited to 0..1, drives an envelope that rises with the "
          "time constant rise_ms and falls with fall_ms (milliseconds, at least 0.1), on a tone at "
          "tone_hz Hz for the sample rate sample_rate in Hz. The gain starts at 1; tone phase and "
          "envelope run on across calls.")
          .init<&construct<CwKeyedMod, float, float, float, float>>()
          .def<&CwKeyedMod::process>("process($self, audio)",
                                     "Modulates the keying envelope (float32 array, nominally 0 "
                                     "or 1) into a complex64 array of the same length.")
          .def<&CwKeyedMod::set_gain>("set_gain($self, g)",
                                      "Sets the output gain g (a factor) for later samples.");
  // Same pattern as the other definitions: one lazily built object per type, returned by
  // reference.
  return def;
}

const ClassDefBase& fm_phase_accum_mod() {
  // Worked example: with deviation_hz 5000, an audio value of 0.2 shifts the frequency by 1000 Hz.
  // At a sample_rate of 48000, the phasor then turns about 2π·1000/48000 ≈ 0.131 rad per sample
  // beyond the carrier. Since set_deviation keeps the phase, changing it between calls gives no
  // phase jump.
  static const ClassDef<FmPhaseAccumMod> def =
      ClassDef<FmPhaseAccumMod>::make(
          "FmPhaseAccumMod(sample_rate, deviation_hz, rf_hz)",
          "FM modulator: an audio value x moves the frequency by x * deviation_hz Hz (a unit "
          "amplitude phasor advanced per sample), on a carrier at rf_hz Hz (0: baseband) for the "
          "sample rate sample_rate in Hz. The gain starts at 1; the phase runs on across calls. "
          "No value is validated.")
          .init<&construct<FmPhaseAccumMod, float, float, float>>()
          .def<&FmPhaseAccumMod::process>("process($self, audio)",
                                          "Modulates audio (float32 array) into a complex64 array "
                                          "of the same length, of magnitude gain.")
          .def<&FmPhaseAccumMod::set_gain>("set_gain($self, g)",
                                           "Sets the output gain g (a factor) for later calls.")
          .def<&FmPhaseAccumMod::set_deviation>("set_deviation($self, hz)",
                                                "Sets the peak deviation in Hz per unit of audio, "
                                                "from the next call on; the phase is kept.");
  return def;
}

const ClassDefBase& pm_direct_phase_mod() {
  // Unlike the FM type, the input sets a phase offset and does not add up over samples. With
  // kp_rad_per_unit 2, a constant audio value of 0.5 holds the output 1 rad ahead of the running
  // carrier phase rather than shifting its frequency.
  static const ClassDef<PmDirectPhaseMod> def =
      ClassDef<PmDirectPhaseMod>::make(
          "PmDirectPhaseMod(sample_rate, kp_rad_per_unit, rf_hz)",
          "Phase modulator: an audio value x sets the phase to x * kp_rad_per_unit radians "
          "directly (nothing accumulates), on a carrier at rf_hz Hz (0: baseband) for the sample "
          "rate sample_rate in Hz. The gain starts at 1; the carrier phase runs on across calls.")
          .init<&construct<PmDirectPhaseMod, float, float, float>>()
          .def<&PmDirectPhaseMod::process>("process($self, audio)",
                                           "Modulates audio (float32 array) into a complex64 "
                                           "array of the same length, of magnitude gain.")
          .def<&PmDirectPhaseMod::set_gain>("set_gain($self, g)",
                                            "Sets the output gain g (a factor) for later calls.")
          .def<&PmDirectPhaseMod::set_sensitivity>("set_sensitivity($self, kp)",
                                                   "Sets the phase sensitivity in radians per "
                                                   "unit of audio, from the next call on.");
  return def;
}

const ClassDefBase& ssb_phasing_mod() {
  // The constructor takes four floats and then a bool, matching fs, audio_bw_hz, audio_if_hz,
  // rf_hz and usb. A trace of the placement rule with audio_if_hz 1650 and a 1000 Hz tone: with
  // usb True and rf_hz = c - 1650, the tone lands at c - 1650 + (1650 - 1000) = c - 1000, the
  // lower sideband. With usb False and rf_hz = c + 1650, it lands at c + 1000. The suggested 1650
  // and 1350 come from (300 + 3000) / 2 and (3000 - 300) / 2.
  static const ClassDef<SsbPhasingMod> def =
      ClassDef<SsbPhasingMod>::make(
          "SsbPhasingMod(fs, audio_bw_hz, audio_if_hz, rf_hz, usb)",
          "Single-sideband modulator after Weaver: the audio is multiplied by a quadrature "
          "oscillator at audio_if_hz Hz, each branch low-passed to audio_bw_hz Hz, and the pair "
          "mixed onto rf_hz Hz; fs is the sample rate in Hz. State runs on across calls. A tone "
          "at f Hz lands at rf_hz + s (audio_if_hz - f), s = +1 when usb (a bool) is True and -1 "
          "when False, so the audio is inverted about rf_hz + s audio_if_hz: the upper sideband "
          "of a carrier c (c + f) comes from rf_hz = c + audio_if_hz with usb False, the lower "
          "(c - f) from rf_hz = c - audio_if_hz with usb True. The other product, at rf_hz + s "
          "(audio_if_hz + f), is suppressed by the audio low-pass alone: set audio_if_hz to the "
          "middle of the audio band and audio_bw_hz to half its width (1650 and 1350 for 300 to "
          "3000 Hz: 27 dB at 1 kHz, 35 to 40 dB from 1.65 to 3 kHz, 9.7 dB at 300 Hz; tones at "
          "the band's edges come out 8 dB down). With audio_bw_hz 3000 and audio_if_hz 1500 a 300 Hz "
          "tone's other product is 1.2 dB below it, with audio_bw_hz 1333 9.7 dB.")
          .init<&construct<SsbPhasingMod, float, float, float, float, bool>>()
          .def<&SsbPhasingMod::process>("process($self, audio)",
                                        "Modulates audio (float32 array) into a complex64 array "
                                        "of the same length.");
  // The type exposes no gain setter, so process is its only method besides the constructor.
  return def;
}

const ClassDefBase& bpsk_mod() {
  // Only the lowest bit of each byte is read, so a byte of 3 sends -gain like 1 and a byte of 2
  // sends +gain like 0. With one sample per bit and no shaping, the bit rate equals fs.
  static const ClassDef<BpskMod> def =
      ClassDef<BpskMod>::make(
          "BpskMod(fs, rf_hz, gain)",
          "BPSK modulator: one sample per bit, bit 0 as +1 and bit 1 as -1, times gain, on a "
          "carrier at rf_hz Hz (0: baseband) for the sample rate fs in Hz; no pulse shaping. The "
          "carrier phase runs on across calls. No value is validated.")
          .init<&construct<BpskMod, float, float, float>>()
          .def<&BpskMod::process>("process($self, bits)",
                                  "Modulates bits (uint8 array, one bit per byte, lowest bit "
                                  "read) into a complex64 array of the same length.")
          .def<&BpskMod::set_gain>("set_gain($self, g)",
                                   "Sets the output gain g (a factor) for later calls.");
  return def;
}

const ClassDefBase& qpsk_mod() {
  // Bits 0 then 1 give (+0.7071, -0.7071) times gain. Its magnitude is gain, since 2·0.7071² ≈ 1.
  // Five bits give two samples and the fifth is lost. A caller that streams in chunks must carry
  // an odd trailing bit into the next call itself.
  static const ClassDef<QpskMod> def =
      ClassDef<QpskMod>::make(
          "QpskMod(fs, rf_hz, gain)",
          "QPSK modulator: one sample per pair of bits, the first bit on the real axis and the "
          "second on the imaginary axis (0 as +0.7071, 1 as -0.7071), times gain, on a carrier "
          "at rf_hz Hz (0: baseband) for the sample rate fs in Hz. The carrier phase runs on "
          "across calls.")
          .init<&construct<QpskMod, float, float, float>>()
          .def<&QpskMod::process>("process($self, bits)",
                                  "Modulates bits (uint8 array, one bit per byte, lowest bit "
                                  "read) into a complex64 array of len(bits) // 2 samples; an "
                                  "odd last bit is dropped, not kept for the next call.")
          .def<&QpskMod::set_gain>("set_gain($self, g)",
                                   "Sets the output gain g (a factor) for later calls.");
  return def;
}

const ClassDefBase& qam_mod() {
  // This is the only definition here not built from construct. Its constructor arguments come from
  // QamMod::create itself instead of being spelled out as template types. Bits per symbol are
  // log2(order): 4, 6 or 8. With order 64, 20 bits give 3 samples and the last 2 bits are dropped,
  // again not kept for the next call.
  static const ClassDef<QamMod> def =
      ClassDef<QamMod>::make(
          "QamMod(order, fs, rf_hz, gain)",
          "Square QAM modulator of order 16, 64 or 256: Gray-coded per axis, unit average power, "
          "times gain, on a carrier at rf_hz Hz (0: baseband) for the sample rate fs in Hz. "
          "Raises ValueError \"QamMod: order must be 16, 64, or 256\" for another order and "
          "OverflowError for a negative one.")
          .init<&QamMod::create>()
          .def<&QamMod::process>("process($self, bits)",
                                 "Modulates bits (uint8 array, one bit per byte, lowest bit "
                                 "read; log2(order) per symbol, real-axis bits first) into a "
                                 "complex64 array of len(bits) // log2(order) samples; leftover "
                                 "bits are dropped.")
          .def<&QamMod::set_gain>("set_gain($self, g)",
                                  "Sets the output gain g (a factor) for later calls.");
  // Hands back the shared static definition, as every other definition function here does.
  return def;
}

}  // namespace modulate
}  // namespace vatel::python
