// Python classes of the single-carrier and analog demodulators.
#include "demodulate/am.hpp"
#include "demodulate/bpsk.hpp"
#include "demodulate/cw.hpp"
#include "demodulate/fm.hpp"
#include "demodulate/pm.hpp"
#include "demodulate/qam.hpp"
#include "demodulate/ssb.hpp"
#include "python/registry.hpp"

namespace vatel::python {

// Makes eight demodulator classes available to Python. The VATEL_PY_CLASS lines tie each C++ type
// to the binding registry. Each accessor below builds its ClassDef on its first call and returns
// that same object on every later call. A ClassDef names the Python signature, the constructor,
// the bound methods and their docstrings. The bindings add no state of their own: whatever a
// demodulator keeps from one process call to the next lives in the C++ object.
VATEL_PY_CLASS(vatel::demodulate::CwEnvelopeDemod);
VATEL_PY_CLASS(vatel::demodulate::AmEnvelopeDemod);
VATEL_PY_CLASS(vatel::demodulate::SsbProductDemod);
VATEL_PY_CLASS(vatel::demodulate::FmQuadratureDemod);
VATEL_PY_CLASS(vatel::demodulate::PmQuadratureDemod);
VATEL_PY_CLASS(vatel::demodulate::BpskDemod);
VATEL_PY_CLASS(vatel::demodulate::QpskDemod);
VATEL_PY_CLASS(vatel::demodulate::QamDemod);

namespace demodulate {

using namespace vatel::demodulate;

// The docs below are the user's reference: units, dtypes, lengths and the
// errors of each call (the conventions all calls share head the type stubs).

const ClassDefBase& cw_envelope_demod() {
  // A function-local static, so the definition is built on the first call only, and C++
  // initialises it once even when calls run concurrently. The returned reference stays valid for
  // the rest of the program. The template arguments of construct give the constructor's parameter
  // types in Python argument order: here sample_rate, tone_hz and env_bw_hz, all as float.
  static const ClassDef<CwEnvelopeDemod> def =
      ClassDef<CwEnvelopeDemod>::make(
          "CwEnvelopeDemod(sample_rate, tone_hz, env_bw_hz)",
          "CW envelope detector: the magnitude of each sample, smoothed by a one-pole filter of "
          "bandwidth env_bw_hz Hz (at least 1) at the sample rate sample_rate in Hz, times the "
          "gain (1 to start with). tone_hz must be a number but is not used. The smoother runs "
          "on across calls.")
          .init<&construct<CwEnvelopeDemod, float, float, float>>()
          .def<&CwEnvelopeDemod::process>("process($self, iq)",
                                          "Returns the envelope of iq (complex64 array) as a "
                                          "float32 array of the same length.")
          .def<&CwEnvelopeDemod::set_gain>("set_gain($self, g)",
                                           "Sets the output gain g (a factor) for later samples.");
  return def;
}

const ClassDefBase& am_envelope_demod() {
  // Same build-once pattern as cw_envelope_demod. The third constructor type is bool, and
  // abs_approx binds to it.
  static const ClassDef<AmEnvelopeDemod> def =
      ClassDef<AmEnvelopeDemod>::make(
          "AmEnvelopeDemod(fs, audio_bw_hz, abs_approx=False)",
          "AM envelope demodulator: the power of each sample low-passed to audio_bw_hz Hz, its "
          "square root, then a DC blocker (about 2 Hz), at the sample rate fs in Hz. With "
          "abs_approx True the magnitude estimate 0.9482 |I| + 0.392 |Q| is filtered instead "
          "of the power, with no square root. State runs on across calls. The square root of "
          "the low-passed power distorts: on a clean AM signal of index 0.8 the audio's SINAD "
          "is 19 dB for a 1 kHz tone at audio_bw_hz 3000, and 15 to 33 dB across 1 to 2.5 kHz "
          "tones and 3 to 5 kHz bandwidths. abs_approx is exact (SINAD over 110 dB) for a "
          "carrier at 0 Hz with a steady phase, and worse for one off it (10 dB at 0.5 Hz off, "
          "5 to 8 dB at 20 Hz).")
          .init<&construct<AmEnvelopeDemod, float, float, bool>>()
          .def<&AmEnvelopeDemod::process>("process($self, iq)",
                                          "Demodulates iq (complex64 array) into float32 audio of "
                                          "the same length.");
  return def;
}

const ClassDefBase& ssb_product_demod() {
  // Three float constructor arguments, fs, bfo_hz and audio_bw_hz in that order. Only process is
  // bound, so Python cannot change the BFO frequency after construction; a new object is needed.
  static const ClassDef<SsbProductDemod> def =
      ClassDef<SsbProductDemod>::make(
          "SsbProductDemod(fs, bfo_hz, audio_bw_hz)",
          "SSB product detector: the real part of the input mixed down by a beat-frequency "
          "oscillator at bfo_hz Hz, low-passed to audio_bw_hz Hz and DC-blocked, at the sample "
          "rate fs in Hz. State runs on across calls. Keeping the real part passes both "
          "sidebands alike: a tone f above bfo_hz and one f below give the same audio, so the "
          "unwanted sideband must be filtered out before.")
          .init<&construct<SsbProductDemod, float, float, float>>()
          .def<&SsbProductDemod::process>("process($self, iq)",
                                          "Demodulates iq (complex64 array) into float32 audio of "
                                          "the same length.");
  return def;
}

const ClassDefBase& fm_quadrature_demod() {
  // The docstring's worked figure follows from 2 pi x / fs. For x = 1 at fs = 48000, 6.2832 /
  // 48000 is about 1.31e-4, and multiplying that by 48000 / 6.2832 gives 1 back.
  static const ClassDef<FmQuadratureDemod> def =
      ClassDef<FmQuadratureDemod>::make(
          "FmQuadratureDemod(fs, dev_hz, audio_bw_hz)",
          "FM quadrature discriminator: the phase step between consecutive samples in radians, "
          "divided by max(dev_hz, 1), low-passed to audio_bw_hz Hz at the sample rate fs in Hz "
          "(fs enters only the low-pass). So a signal f Hz off its carrier gives "
          "2 pi f / (fs dev_hz), not f / dev_hz: the input x of an FmPhaseAccumMod of the same "
          "deviation comes back as x * 2 pi / fs (about 1.3e-4 for x = 1 at 48 kHz), and the "
          "output times fs / (2 pi) is x again. State runs on across calls.")
          .init<&construct<FmQuadratureDemod, float, float, float>>()
          .def<&FmQuadratureDemod::process>("process($self, iq)",
                                            "Demodulates iq (complex64 array) into float32 audio "
                                            "of the same length.");
  return def;
}

const ClassDefBase& pm_quadrature_demod() {
  // Three float arguments, fs, k and audio_bw_hz. Here k multiplies the phase step before the
  // low-pass, where the FM binding instead divides by dev_hz.
  static const ClassDef<PmQuadratureDemod> def =
      ClassDef<PmQuadratureDemod>::make(
          "PmQuadratureDemod(fs, k, audio_bw_hz)",
          "PM demodulator: k times the phase step between consecutive samples in radians (not the "
          "absolute phase), low-passed to audio_bw_hz Hz at the sample rate fs in Hz. State runs "
          "on across calls.")
          .init<&construct<PmQuadratureDemod, float, float, float>>()
          .def<&PmQuadratureDemod::process>("process($self, iq)",
                                            "Demodulates iq (complex64 array) into float32 audio "
                                            "of the same length.");
  return def;
}

const ClassDefBase& bpsk_demod() {
  // The only constructor argument is the gain. set_gain is bound too, so the decision sign can be
  // flipped between calls without making a new object. For example, gain -1 turns a sample with
  // real part 0.5 into bit 1, because -0.5 is negative.
  static const ClassDef<BpskDemod> def =
      ClassDef<BpskDemod>::make(
          "BpskDemod(gain)",
          "BPSK hard demodulator of baseband samples (carrier already removed, one sample per "
          "bit): bit 1 where gain * re(sample) < 0, else 0. Keeps no state but the gain.")
          .init<&construct<BpskDemod, float>>()
          .def<&BpskDemod::process>("process($self, iq)",
                                    "Decides iq (complex64 array) into a uint8 array of the same "
                                    "length, one bit (0 or 1) per sample.")
          .def<&BpskDemod::set_gain>("set_gain($self, g)",
                                     "Sets the input gain g (only its sign matters) for later "
                                     "calls.");
  return def;
}

const ClassDefBase& qpsk_demod() {
  // The output is twice as long as the input. Three samples give six bits, and each sample's
  // real-axis bit comes before its imaginary-axis bit.
  static const ClassDef<QpskDemod> def =
      ClassDef<QpskDemod>::make(
          "QpskDemod(gain)",
          "QPSK hard demodulator of baseband samples (carrier already removed, one sample per "
          "symbol): two bits per sample, the real then the imaginary axis, 1 where gain times "
          "the component is negative. Keeps no state but the gain.")
          .init<&construct<QpskDemod, float>>()
          .def<&QpskDemod::process>("process($self, iq)",
                                    "Decides iq (complex64 array) into a uint8 array of "
                                    "2 * len(iq) bits (0 or 1).")
          .def<&QpskDemod::set_gain>("set_gain($self, g)",
                                     "Sets the input gain g (only its sign matters) for later "
                                     "calls.");
  return def;
}

const ClassDefBase& qam_demod() {
  // Unlike the other classes, construction goes through QamDemod::create rather than construct; an
  // unsupported order is refused on that path. The order fixes the bits per sample as log2(order),
  // so order 64 turns 10 samples into 60 uint8 bits.
  static const ClassDef<QamDemod> def =
      ClassDef<QamDemod>::make(
          "QamDemod(order, gain)",
          "Square QAM hard demodulator of order 16, 64 or 256 for baseband samples scaled by gain "
          "to unit average power, Gray-decided per axis. Raises ValueError \"QamDemod: order "
          "must be 16, 64, or 256\" for another order and OverflowError for a negative one.")
          .init<&QamDemod::create>()
          .def<&QamDemod::process>("process($self, iq)",
                                   "Decides iq (complex64 array) into a uint8 array of "
                                   "log2(order) bits (0 or 1) per sample, real-axis bits first.")
          .def<&QamDemod::set_gain>("set_gain($self, g)",
                                    "Sets the input gain g (a factor) for later calls.");
  return def;
}

}  // namespace demodulate
}  // namespace vatel::python
