#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <variant>
#include <vector>

#include "demodulate/dvb_t_frame.hpp"
#include "demodulate/dvb_t_stream.hpp"
#include "modulate/dvb_t_frame.hpp"

namespace vatel::demodulate::dvb_t_frame {
namespace {

using waveform::dvb_t::ConstellationOrder;

DvbTFrameParams params(DvbTGuard g = DvbTGuard::G1_32,
                       ConstellationOrder c = ConstellationOrder::Qpsk,
                       fec::PunctureRate r = fec::PunctureRate::R1_2) {
  return {g, c, r, 0, 0};
}

std::vector<std::uint8_t> payload(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> p(n);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  return p;
}

// The frame after `lead` zeros, shifted by `carriers` carrier spacings.
std::vector<cf32> received(const modulate::DvbTFrame& f, std::size_t lead, double carriers = 0.0,
                           std::size_t tail = 0) {
  std::vector<cf32> x(lead, cf32{});
  x.insert(x.end(), f.iq.begin(), f.iq.end());
  x.resize(x.size() + tail);
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] *= std::polar(1.0, 2.0 * M_PI * carriers * static_cast<double>(n) / 2048.0);
  return x;
}

TEST(DvbTFrameDemod, ReportsTimingAndOffsetFigures) {
  const auto p = payload(300);
  const auto frame = modulate::DvbTFrameMod(params()).modulate(p);
  const auto rx = received(frame, 321, 3.1, 100);
  const DvbTFrameDemod plain(params());
  const auto on = plain.with_integer_cfo_correction(true);
  const DvbTRxOutcome r = on.decode(rx, frame.n_symbols, p.size());
  ASSERT_TRUE(std::holds_alternative<DvbTRxFrame>(r));
  const DvbTRxFrame& f = std::get<DvbTRxFrame>(r);
  EXPECT_EQ(f.payload, p);
  EXPECT_EQ(f.timing_offset, 321u);
  EXPECT_TRUE(f.integer_cfo_applied);
  EXPECT_EQ(f.integer_shift, 3);
  EXPECT_NEAR(f.cfo_hz, 3.1f * 586.51025f, 2.0f);
  EXPECT_GT(f.quality, 0.9f);
  // Without the correction nothing is searched and the shift is 0.
  const DvbTRxOutcome off = plain.decode(received(frame, 321), frame.n_symbols, p.size());
  ASSERT_TRUE(std::holds_alternative<DvbTRxFrame>(off));
  EXPECT_FALSE(std::get<DvbTRxFrame>(off).integer_cfo_applied);
  EXPECT_EQ(std::get<DvbTRxFrame>(off).integer_shift, 0);
  EXPECT_EQ(display_text(DvbTRxError::TooFewSamples), "too few samples for the expected frame");
}

TEST(DvbTFrameDemod, AWorkspaceCarriesNothingFromOneFrameToTheNext) {
  // Frames of different payloads and delays through one workspace each
  // decode as they would alone; a workspace of another guard is refused.
  DvbTFrameWorkspace ws(DvbTGuard::G1_8);
  const DvbTFrameDemod d(params(DvbTGuard::G1_8, ConstellationOrder::Qam16));
  for (unsigned seed : {1u, 2u, 3u}) {
    const auto p = payload(2000, seed);
    const auto frame =
        modulate::DvbTFrameMod(params(DvbTGuard::G1_8, ConstellationOrder::Qam16)).modulate(p);
    const auto rx = received(frame, 17 * seed, 0.0, 50);
    const auto a = d.decode(rx, frame.n_symbols, p.size(), ws);
    ASSERT_TRUE(std::holds_alternative<DvbTRxFrame>(a));
    EXPECT_EQ(std::get<DvbTRxFrame>(a).payload, p);
    EXPECT_EQ(ws.last_tps_bins().size(), frame.n_symbols);
  }
  DvbTFrameWorkspace other(DvbTGuard::G1_4);
  EXPECT_THROW((void)d.decode(std::vector<cf32>(10), 68, 0, other), core::Panic);
}

// The frame with a whole sample taken out of (step < 0) or put into
// (step > 0) the start of every second symbol's prefix: symbols that come
// half a sample earlier or later each, as a receiver clock 1/4224 off the
// transmitter's would make them in whole samples; and white noise of
// `sigma` per component.
std::vector<cf32> drifting(const modulate::DvbTFrame& f, int step, std::size_t lead,
                           float sigma) {
  std::vector<cf32> x(lead, cf32{});
  const std::size_t p = f.samples_per_symbol;
  for (std::size_t l = 0; l < f.n_symbols; ++l) {
    const cf32* symbol = f.iq.data() + l * p;
    std::size_t from = 0;
    if (l % 2 == 1 && step < 0) from = 1;
    if (l % 2 == 1 && step > 0) x.push_back(symbol[0]);
    x.insert(x.end(), symbol + from, symbol + p);
  }
  x.resize(x.size() + p, cf32{});
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, sigma);
  for (cf32& v : x) v += cf32{g(rng), g(rng)};
  return x;
}

TEST(DvbTFrameDemod, WindowsFollowSymbolsThatDriftThroughTheFrame) {
  // 64-QAM over guard 1/32: windows left where the first symbol put them
  // would end 34 samples inside the next symbols by the frame's end (or
  // start 34 samples early).  They follow the drift the pilots measure.
  const auto prm = params(DvbTGuard::G1_32, ConstellationOrder::Qam64, fec::PunctureRate::R2_3);
  const auto p = payload(6000);
  const auto frame = modulate::DvbTFrameMod(prm).modulate(p);
  ASSERT_EQ(frame.n_symbols, 68u);
  const DvbTFrameDemod d(prm);
  for (int step : {-1, 1}) {
    DvbTFrameWorkspace ws(DvbTGuard::G1_32);
    const auto x = drifting(frame, step, 300, 0.0012f);  // 23 dB below the frame
    const DvbTRxOutcome r = d.decode(x, frame.n_symbols, p.size(), ws);
    ASSERT_TRUE(std::holds_alternative<DvbTRxFrame>(r)) << step;
    EXPECT_EQ(std::get<DvbTRxFrame>(r).payload, p);
    ASSERT_TRUE(ws.last_clock_drift());
    EXPECT_NEAR(*ws.last_clock_drift(), 0.5f * static_cast<float>(step), 0.02f);
    EXPECT_NEAR(static_cast<double>(ws.last_window_moves().back()), 33.5 * step, 1.5);
    if (step < 0) continue;
    // Symbols that come later leave windows that stay put early in their
    // prefixes, clear of the symbols before: the TPS bins the decode keeps,
    // turned back from its moved windows, are what those windows see.  (The
    // two readings measure the carrier on other symbols, so each symbol's
    // bins may differ by a common turn; a window moved and not turned back
    // turns each bin by its own.)
    const std::vector<TpsBins> moved(ws.last_tps_bins().begin(), ws.last_tps_bins().end());
    const auto fixed = ws.read_tps_bins(x, ws.last_offset(), frame.n_symbols, 0, false);
    for (std::size_t l = 0; l < fixed.size(); ++l) {
      cf32 common{};
      for (std::size_t i = 0; i < fixed[l].size(); ++i) common += moved[l][i] * std::conj(fixed[l][i]);
      const cf32 turn = common / std::abs(common);
      for (std::size_t i = 0; i < fixed[l].size(); ++i)
        EXPECT_LT(std::abs(moved[l][i] - turn * fixed[l][i]), 0.2f * std::abs(fixed[l][i]))
            << l << " " << i;
    }
  }
}

}  // namespace
}  // namespace vatel::demodulate::dvb_t_frame

namespace vatel::demodulate::dvb_t_stream {
namespace {

TEST(DvbTFrameStreamDemod, NoiseForLongHoldsBoundedBufferAndFindsNothing) {
  const dvb_t_frame::DvbTFrameParams p{waveform::dvb_t::DvbTGuard::G1_32,
                                       waveform::dvb_t::ConstellationOrder::Qpsk,
                                       fec::PunctureRate::R1_2, 0, 0};
  auto s = DvbTFrameStreamDemod::create(p, 68, 100, true, 0).value();
  std::mt19937 rng(2);
  std::normal_distribution<float> g(0.0f, 0.01f);
  std::vector<cf32> chunk(65536);
  std::size_t highest = 0, attempts = 0;
  for (int i = 0; i < 40; ++i) {  // about 18 frames of noise
    for (cf32& v : chunk) v = {g(rng), g(rng)};
    for (const auto& o : s.feed(chunk)) {
      EXPECT_TRUE(std::holds_alternative<dvb_t_frame::DvbTRxError>(o));
      ++attempts;
    }
    highest = std::max(highest, s.buffered());
  }
  EXPECT_LT(highest, 2112u * 69);
  EXPECT_GE(attempts, 15u);
  EXPECT_FALSE(DvbTFrameStreamDemod::create(p, 0, 100, false, 0).ok());
}

}  // namespace
}  // namespace vatel::demodulate::dvb_t_stream
