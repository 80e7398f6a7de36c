// PSK31 symbol detectors with the exact carrier and symbol timing: the bit
// error rate of BPSK31 on random bits in white noise, at SNRs in 3 kHz of
// -8, -10 and -12 dB (Eb/N0 11.8, 9.8 and 7.8 dB), for
//   - Bpsk31Demod, the demodulator block (each symbol weighted by the ramp
//     after the previous estimate's share is taken away), started with the
//     modulator: its timing is the sender's;
//   - a plain receiver: the samples from the middle of one transition to the
//     middle of the next summed (where the point stands alone), decided
//     differentially;
//   - the stream's detector: the channel filter's points at the sender's
//     symbols, the filter matched to the two-symbol pulse with the
//     neighbours' leak taken away (Psk31Detector), and the phase change
//     against the decision-fed reference (Psk31Differential);
// beside differential (DBPSK, 0.5 exp(-Eb/N0)) and coherent BPSK theory.
// The signal is our modulator's at baseband, 8000 samples a second; the
// noise complex white Gaussian, its power in 3 kHz the SNR under the
// signal's mean power.
//
// Then an hour of noise alone (complex, at 2000 samples a second) through
// Psk31Stream, both modes: how far it moved the carrier and the symbol
// length it follows, and the characters it printed; beside what the stream
// did before its squelch on the steadiness of the phase changes (this
// benchmark, the same noise).
//
// With --quick each point runs 2000 bits and the noise two minutes: it
// shows the benchmark still runs, and its figures mean little.  The results are checked, in --quick runs
// too: without noise every detector returns every bit; a wrong result is
// reported and makes the exit status 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demodulate/psk31.hpp"
#include "demodulate/psk31_channel.hpp"
#include "demodulate/psk31_detector.hpp"
#include "demodulate/psk31_stream.hpp"
#include "modulate/psk31.hpp"
// Shared with the detector's tests.
#include "../tests/cpp/demodulate/psk31_bits_in_noise.hpp"

using namespace vatel;
using namespace vatel::demodulate::psk31;

namespace {

int g_wrong = 0;

void wrong(const std::string& what) {
  std::printf("WRONG RESULT: %s\n", what.c_str());
  ++g_wrong;
}

constexpr float kFs = 8000.0f;
constexpr std::size_t kSps = 256;

struct Errors {
  std::size_t demod = 0, plain = 0, stream = 0, bits = 0;
};

// The bits of `bits` after the first `skip`, as each detector decides them
// from `iq` (which holds one symbol per bit, the first at sample 0).
Errors count(const std::vector<std::uint8_t>& bits, const std::vector<cf32>& iq, std::size_t skip) {
  Errors e;
  const std::size_t n = bits.size();
  // Bpsk31Demod: soft value k is bit k.
  Bpsk31Demod demod(kFs, 0.0f, 1.0f);
  std::vector<float> soft(n + 2);
  const std::size_t got = demod.process(iq, soft);
  // The plain receiver: point k from the middle of symbol k to the middle of
  // symbol k + 1; bit k + 1 from points k and k + 1.
  std::vector<cf32> point(n, cf32{});
  for (std::size_t k = 0; k + 1 < n; ++k) {
    cf32 s{0.0f, 0.0f};
    for (std::size_t i = k * kSps + kSps / 2; i < (k + 1) * kSps + kSps / 2; ++i) s += iq[i];
    point[k] = s;
  }
  // The stream's detector at the sender's symbols: the detection given with
  // symbol j is the change to the point at the end of symbol j - 2, bit j - 2.
  Psk31Channel channel(kFs, 0.0f, 1.0f, "Bpsk31Demod");
  Psk31Detector detector(channel.ramp(), 2);
  std::vector<cf32> change(n, cf32{});
  std::span<const cf32> rest(iq);
  std::size_t j = 0;
  while (!rest.empty() || j < n) {
    const auto start = static_cast<std::int64_t>(j * kSps);
    if (!rest.empty()) rest = rest.subspan(channel.take(rest, start));
    auto points = rest.empty() ? channel.flush_symbol(start) : channel.symbol(start);
    if (points.empty()) {
      if (rest.empty()) break;
      continue;
    }
    if (const auto det = detector.next(points); det && j >= 2) change[j - 2] = det->d;
    ++j;
  }
  for (std::size_t k = skip; k + 2 < n; ++k) {
    const std::uint8_t b = bits[k];
    ++e.bits;
    e.demod += k < got && (soft[k] >= 0.0f ? 1 : 0) != b;
    const cf32 d = point[k] * std::conj(point[k - 1]);
    e.plain += (d.real() >= 0.0f ? 1 : 0) != b;
    e.stream += (change[k].real() >= 0.0f ? 1 : 0) != b;
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick = quick || std::strcmp(argv[i], "--quick") == 0;
  const std::size_t n_bits = quick ? 2000 : 200000;
  std::mt19937_64 gen(31);
  const auto sent = psk31_test::random_bits(n_bits, kFs, gen);
  const auto& bits = sent.bits;
  // The first symbols settle the references and the filter.
  const std::size_t skip = 8;

  const Errors none = count(bits, sent.clean, skip);
  if (none.demod || none.plain || none.stream)
    wrong("without noise: " + std::to_string(none.demod) + " / " + std::to_string(none.plain) + " / " +
          std::to_string(none.stream) + " bits wrong");

  std::printf("BPSK31 bit error rate with the exact carrier and symbol timing, %zu random bits a point\n",
              n_bits);
  std::printf("  %-22s %12s %12s %12s %12s %12s\n", "SNR in 3 kHz (Eb/N0)", "Bpsk31Demod", "plain",
              "stream", "DBPSK theory", "BPSK theory");
  for (const double snr_db : {-8.0, -10.0, -12.0}) {
    const Errors e = count(bits, psk31_test::in_noise(sent, kFs, snr_db, gen), skip);
    const double ebn0 = std::pow(10.0, snr_db / 10.0) * 3000.0 / 31.25;
    const double bits_n = double(e.bits);
    std::printf("  %+5.0f dB (%4.1f dB)       %12.2e %12.2e %12.2e %12.2e %12.2e\n", snr_db, 10.0 * std::log10(ebn0),
                e.demod / bits_n, e.plain / bits_n, e.stream / bits_n, 0.5 * std::exp(-ebn0),
                0.5 * std::erfc(std::sqrt(ebn0)));
  }

  const float fs = 2000.0f;
  const double minutes = quick ? 2.0 : 60.0;
  std::vector<cf32> noise(static_cast<std::size_t>(minutes * 60.0 * fs));
  std::normal_distribution<float> unit(0.0f, 0.1f);
  for (cf32& x : noise) x = {unit(gen), unit(gen)};
  std::printf("%.0f minutes of noise alone at 2 kHz (64 samples a symbol):\n", minutes);
  for (const auto mode : {Psk31Mode::bpsk31, Psk31Mode::qpsk31}) {
    Psk31Stream s(mode, fs, 500.0f, 1.0f);
    std::size_t printed = 0;
    for (std::size_t at = 0; at < noise.size(); at += 1 << 16)
      printed += s.feed(std::span<const cf32>(noise).subspan(at, std::min<std::size_t>(1 << 16, noise.size() - at))).size();
    printed += s.flush().size();
    const bool bpsk = mode == Psk31Mode::bpsk31;
    std::printf("  %s: the carrier moved %.2f Hz, the symbol length %.3f %%; %zu characters printed (before: %s)\n",
                bpsk ? "BPSK31" : "QPSK31", s.carrier_offset_hz(), 100.0 * (s.symbol_period() / 64.0 - 1.0), printed,
                quick ? "-" : bpsk ? "1.66 Hz, -0.034 %, 15719 characters" : "-2.68 Hz, -0.038 %, 7359 characters");
    if (printed > minutes) wrong("noise alone: " + std::to_string(printed) + " characters printed");
  }
  return g_wrong ? 1 : 0;
}
