/*
 * Checks the OFDM modulator on a 64-point plan with a 16-sample prefix and four pilots. Its output
 * is cut into 80-sample symbols, and each symbol's spectrum is read back with a forward FFT that
 * skips the prefix. Each bin is then compared with what the carrier grid says should be there:
 * pilot values, zero on inactive bins, and mapper points on data bins. The file also checks that
 * the portable and FMA mixing kernels give the same bytes, and that a prefix longer than the FFT
 * size panics once there is input to modulate.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "core/panic.hpp"
#include "modulate/ofdm.hpp"
#include "multicarrier/fft.hpp"

using namespace vatel;
using namespace vatel::multicarrier;

namespace {

// Builds a 64-bin plan with pilots at -21, -7, 7 and 21 and a sample rate of 1e6. The mapper
// order, RF frequency and prefix length can be changed per test.
OfdmConfig config(ConstellationOrder order, float rf_hz = 0.0f, std::size_t cp = 16) {
  const std::int32_t pilots[] = {-21, -7, 7, 21};
  const cf32 values[] = {1, 1, 1, -1};
  return OfdmConfig::create(64, cp, {}, pilots, values, 1e6f, rf_hz, 1.0f, order, 4).value();
}

}  // namespace

TEST(OfdmMod, SpectrumOfEverySymbolIsThePlacedCells) {
  for (ConstellationOrder order : {ConstellationOrder::Bpsk, ConstellationOrder::Qpsk,
                                   ConstellationOrder::Qam16, ConstellationOrder::Qam64,
                                   ConstellationOrder::Qam256}) {
    const OfdmConfig cfg = config(order);
    modulate::OfdmMod mod(cfg);
    std::mt19937 gen(static_cast<unsigned>(order) + 1u);
    // Two full symbols plus three bits, so the modulator must emit a third symbol padded with
    // zeros. That gives 3 × (64 + 16) = 240 samples.
    std::vector<std::uint8_t> bits(mod.bits_per_symbol() * 2 + 3);
    for (auto& b : bits) b = std::uint8_t(gen() & 1);
    const auto out = mod.modulate(bits);
    ASSERT_EQ(out.size(), 3u * 80u);
    const CarrierGrid grid = CarrierGrid::from_plan(cfg.plan);
    FftBlock fft(64);
    for (std::size_t s = 0; s < 3; ++s) {
      std::vector<cf32> X(64);
      // Skips each symbol's 16 prefix samples, so bin k of X is the cell placed on carrier k.
      fft.process(out.span().subspan(s * 80 + 16, 64), X);
      for (const PilotBin& p : grid.pilots) EXPECT_NEAR(std::abs(X[p.bin] - p.value), 0.0f, 1e-5);
      for (std::size_t k = 0; k < 64; ++k)
        if (grid.roles[k] == CarrierRole::Inactive) {
          EXPECT_NEAR(std::abs(X[k]), 0.0f, 1e-5);
        }
      // Data cells: the mapper's points of this symbol's bits, zero-padded.
      const std::size_t per = bits_per_point(order), b = mod.bits_per_symbol();
      std::vector<std::uint8_t> sb(b, 0);
      // Copies only the bits that exist. For s = 2 that is bits[2b], bits[2b+1] and bits[2b+2];
      // the rest stay zero, as the modulator pads them.
      for (std::size_t i = 0; i < b && s * b + i < bits.size(); ++i) sb[i] = bits[s * b + i];
      for (std::size_t k = 0; k < grid.data_bins.size(); ++k) {
        const std::uint8_t* q = sb.data() + k * per;
        cf32 point;
        // Groups of 1 or 2 bits use the BPSK or QPSK maps. Larger groups use the QAM table of
        // 2^per points, for example per = 6 gives a 64-point table.
        if (per == 1) point = dsp::bpsk_map(q[0]);
        else if (per == 2) point = dsp::qpsk_map(q[0], q[1]);
        else point = dsp::qam_map(*dsp::qam_table(1u << per), q);
        EXPECT_NEAR(std::abs(X[grid.data_bins[k]] - point), 0.0f, 1e-5) << s << " " << k;
      }
    }
  }
}

TEST(OfdmMod, MixKernelsAgreeBitForBit) {
  std::mt19937 gen(2);
  std::normal_distribution<float> d;
  std::vector<cf32> a(3000);
  for (auto& v : a) v = {d(gen), d(gen)};
  std::vector<cf32> b = a;
  dsp::Rotator ra(1234.5f, 1e5f), rb = ra;
  dsp::mix_kernel_portable(ra, a.data(), a.data(), a.size(), 0.7f);
  dsp::mix_kernel_fma(rb, b.data(), b.data(), b.size(), 0.7f);
  // Compares the raw bytes, so any rounding difference between the kernels fails. The rotators'
  // counters must also end equal.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(cf32)), 0);
  EXPECT_EQ(ra.counter, rb.counter);
}

TEST(OfdmMod, PrefixLongerThanTheSymbolPanics) {
  modulate::OfdmMod mod(config(ConstellationOrder::Qpsk, 0.0f, 65));
  // Empty input must return no samples without panicking. Only real input exposes the 65-sample
  // prefix on a 64-sample symbol.
  EXPECT_EQ(mod.modulate({}).size(), 0u);
  const std::uint8_t bit = 1;
  EXPECT_THROW(mod.modulate({&bit, 1}), core::Panic);
}
