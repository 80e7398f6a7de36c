#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/panic.hpp"
#include "dsp/rotator.hpp"
#include "multicarrier/fft.hpp"
#include "sync/dvb_t_gi_sync.hpp"

namespace vatel::sync::dvb_t_gi_sync {
namespace {

// The 2K continual-pilot carriers of EN 300 744, as bins (k - 852) mod 2048.
std::vector<std::size_t> continual_bins() {
  const int carriers[] = {0,    48,   54,   87,   141,  156,  192,  201,  255,  279,  282,  333,
                          432,  450,  483,  525,  531,  618,  636,  714,  759,  765,  780,  804,
                          873,  888,  918,  939,  942,  969,  984,  1050, 1101, 1107, 1110, 1137,
                          1140, 1146, 1206, 1269, 1323, 1377, 1491, 1683, 1704};
  std::vector<std::size_t> bins;
  for (int k : carriers) bins.push_back(static_cast<std::size_t>((k - 852 + 2048) % 2048));
  return bins;
}

// `n` random 2K symbols with cyclic prefixes: QPSK on the 1705 active
// carriers, boosted continual pilots, and a tone offset of `carriers`
// carrier spacings applied over the whole signal.
std::vector<cf32> ofdm_symbols(std::size_t n, std::size_t cp, double carriers = 0.0,
                               unsigned seed = 1) {
  std::mt19937 rng(seed);
  multicarrier::IfftBlock ifft(2048);
  multicarrier::AlignedSamples bins(2048), time(2048);
  const auto pilots = continual_bins();
  std::vector<cf32> out;
  for (std::size_t s = 0; s < n; ++s) {
    std::fill(bins.begin(), bins.end(), cf32{});
    for (int k = 0; k <= 1704; ++k) {
      const float re = (rng() & 1) ? 0.70710677f : -0.70710677f;
      const float im = (rng() & 1) ? 0.70710677f : -0.70710677f;
      bins[static_cast<std::size_t>((k - 852 + 2048) % 2048)] = {re, im};
    }
    for (std::size_t b : pilots) bins[b] = {(rng() & 1) ? 1.3333334f : -1.3333334f, 0.0f};
    ifft.process(bins, time);
    out.insert(out.end(), time.end() - static_cast<std::ptrdiff_t>(cp), time.end());
    out.insert(out.end(), time.begin(), time.end());
  }
  if (carriers != 0.0)
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] *= std::polar(1.0, 2.0 * M_PI * carriers * static_cast<double>(i) / 2048.0);
  return out;
}

std::vector<cf32> delayed(const std::vector<cf32>& x, std::size_t d) {
  std::vector<cf32> out(d, cf32{});
  out.insert(out.end(), x.begin(), x.end());
  return out;
}

// The acquisition written out plainly, one candidate at a time.
GiSyncResult reference_gi_sync(const std::vector<cf32>& r, std::size_t cp) {
  const std::size_t period = 2048 + cp, len = r.size();
  std::vector<std::complex<float>> c(period);
  std::vector<float> half(period), metric(period);
  auto sums = [&](std::size_t x, std::size_t symbols, std::complex<float>& cx, float& ex) {
    cx = {};
    ex = 0.0f;
    for (std::size_t s = 0; s < symbols; ++s) {
      if (x + s * period + cp + 2048 > len) break;
      for (std::size_t i = 0; i < cp; ++i) {
        const std::size_t a = x + s * period + i;
        cx += r[a] * std::conj(r[a + 2048]);
        ex += std::norm(r[a]) + std::norm(r[a + 2048]);
      }
    }
  };
  std::size_t h = 0;
  for (std::size_t j = 0; j < period; ++j) {
    float e;
    sums(j, 4, c[j], e);
    half[j] = e / 2.0f;
    metric[j] = std::hypot(c[j].real(), c[j].imag()) - 0.95f * half[j];
    if (metric[j] >= metric[h]) h = j;
  }
  auto q = [](std::complex<float> cx, float hx) {
    return hx > 0.0f ? std::fmin(std::hypot(cx.real(), cx.imag()) / hx, 1.0f) : 0.0f;
  };
  std::size_t x = h;
  if (h % period != 0 && period - h % period <= cp - cp / 2) {
    std::complex<float> ca, ch;
    float ea, eh;
    sums(0, 1, ca, ea);
    sums(h, 1, ch, eh);
    if (q(ca, ea / 2.0f) >= 0.5f * q(ch, eh / 2.0f)) x = 0;
  }
  return {x, std::atan2(c[x].imag(), c[x].real()) * -1201173.0f / 12867.964f, q(c[x], half[x])};
}

// Every field of an acquisition equal to the reference's, to the bit.
void expect_bit_exact(const std::optional<GiSyncResult>& got, const GiSyncResult& want) {
  ASSERT_TRUE(got);
  EXPECT_EQ(got->offset, want.offset);
  EXPECT_EQ(got->cfo_hz, want.cfo_hz);
  EXPECT_EQ(got->quality, want.quality);
}

TEST(DvbTGiSync, BitExactAgainstAPlainReference) {
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 0.01f);
  for (std::size_t cp : {64u, 256u}) {
    for (std::size_t lead : {std::size_t{0}, std::size_t{900}, 2048 + cp - 7}) {
      auto sig = delayed(ofdm_symbols(4, cp, 0.31, static_cast<unsigned>(lead)), lead);
      for (cf32& v : sig) v += cf32{g(rng), g(rng)};
      expect_bit_exact(dvb_t_gi_sync(sig, cp, 2048 + cp), reference_gi_sync(sig, cp));
    }
  }
}

TEST(DvbTGiSync, FindsTheFirstSymbolAfterSilence) {
  for (std::size_t cp : {64u, 128u, 256u, 512u}) {
    const std::size_t period = 2048 + cp;
    const auto sig = ofdm_symbols(5, cp);
    for (std::size_t d : {std::size_t{0}, std::size_t{1}, std::size_t{37}, period / 2,
                          period - (cp + 1) / 2 - 1}) {
      const auto r = dvb_t_gi_sync(delayed(sig, d), cp, period);
      ASSERT_TRUE(r) << cp << " " << d;
      EXPECT_EQ(r->offset, d) << cp;
      EXPECT_GT(r->quality, 0.99f);
    }
  }
}

TEST(DvbTGiSync, LengthConditions) {
  const std::size_t cp = 64, period = 2048 + cp;
  const auto sig = ofdm_symbols(3, cp);
  const std::span<const cf32> all(sig);
  EXPECT_TRUE(dvb_t_gi_sync(all.first(cp + period + 2047), cp, period));
  EXPECT_FALSE(dvb_t_gi_sync(all.first(cp + period + 2046), cp, period));
  EXPECT_FALSE(dvb_t_gi_sync(all, 0, period));
  EXPECT_FALSE(dvb_t_gi_sync(all, cp, 0));
  EXPECT_FALSE(dvb_t_gi_sync(all, std::size_t(-1), period));  // no wrapped length test
  EXPECT_FALSE(dvb_t_gi_sync({}, cp, period));
}

TEST(DvbTGiSync, ZerosLockAtTheStartWithNoQuality) {
  const std::vector<cf32> zeros(3 * 2112, cf32{});
  const auto r = dvb_t_gi_sync(zeros, 64, 2112);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->offset, 0u);
  EXPECT_EQ(r->cfo_hz, 0.0f);
  EXPECT_EQ(r->quality, 0.0f);
}

TEST(DvbTGiSync, BoundaryRulePrefersThePeriodStartJustBeforeAPeak) {
  // The buffer starts a few samples after a symbol start of a continuous
  // signal: the best candidate is the next start, P - few, and the period
  // boundary at 0 still correlates, so 0 wins within the last half guard.
  const std::size_t cp = 128, period = 2048 + cp;
  const auto sig = ofdm_symbols(7, cp);
  for (std::size_t late : {std::size_t{3}, std::size_t{20}}) {
    const std::vector<cf32> buf(sig.begin() + static_cast<std::ptrdiff_t>(late), sig.end());
    EXPECT_EQ(dvb_t_gi_sync(buf, cp, period)->offset, 0u) << late;
  }
  // Beyond the half guard the true next start is kept.
  const std::vector<cf32> buf(sig.begin() + 100, sig.end());
  EXPECT_EQ(dvb_t_gi_sync(buf, cp, period)->offset, period - 100);
}

TEST(DvbTGiSync, FractionalOffsetInReferenceHertz) {
  const std::size_t cp = 256;
  const auto sig = ofdm_symbols(5, cp, 0.1);
  const auto r = dvb_t_gi_sync(delayed(sig, 300), cp, 2048 + cp);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->offset, 300u);
  EXPECT_NEAR(r->cfo_hz, 58.65f, 0.05f);
  const auto neg = dvb_t_gi_sync(ofdm_symbols(5, cp, -0.23), cp, 2048 + cp);
  EXPECT_NEAR(neg->cfo_hz, -0.23f * kCarrierSpacingHz, 0.1f);
}

TEST(DvbTGiSync, NoisyFrameStillLocks) {
  const std::size_t cp = 64, period = 2048 + cp;
  auto sig = delayed(ofdm_symbols(5, cp), 1234);
  std::mt19937 rng(9);
  std::normal_distribution<float> g(0.0f, 0.02f);  // about 4 dB SNR per sample
  for (cf32& v : sig) v += cf32{g(rng), g(rng)};
  const auto r = dvb_t_gi_sync(sig, cp, period);
  ASSERT_TRUE(r);
  EXPECT_NEAR(static_cast<double>(r->offset), 1234.0, 2.0);
}

// The fold written out plainly: every position's products summed over the
// symbols in order, then each candidate's window of cp_len positions.
GiSyncResult reference_fold(const std::vector<cf32>& r, std::size_t cp) {
  const std::size_t period = 2048 + cp, n_prod = r.size() - 2048;
  std::vector<float> f_re(period + cp - 1), f_im(period + cp - 1), f_pw(period + cp - 1);
  for (std::size_t b = 0; b < period + cp - 1; ++b)
    for (std::size_t a = b; a < n_prod; a += period) {
      const float ar = r[a].real(), ai = r[a].imag();
      const float br = r[a + 2048].real(), bi = r[a + 2048].imag();
      f_re[b] += ar * br + ai * bi;
      f_im[b] += ai * br - ar * bi;
      f_pw[b] += (ar * ar + ai * ai) + (br * br + bi * bi);
    }
  std::size_t h = 0;
  float best = 0.0f;
  std::vector<float> c_re(period), c_im(period), half(period);
  for (std::size_t j = 0; j < period; ++j) {
    float e = 0.0f;
    for (std::size_t i = 0; i < cp; ++i) {
      c_re[j] += f_re[j + i];
      c_im[j] += f_im[j + i];
      e += f_pw[j + i];
    }
    half[j] = e / 2.0f;
    const float metric = std::hypot(c_re[j], c_im[j]) - 0.95f * half[j];
    if (j == 0 || metric >= best) best = metric, h = j;
  }
  const float q = half[h] > 0.0f ? std::fmin(std::hypot(c_re[h], c_im[h]) / half[h], 1.0f) : 0.0f;
  return {h, std::atan2(c_im[h], c_re[h]) * -1201173.0f / 12867.964f, q};
}

// Noise at the symbols' own power for `lead` samples, then `n` symbols.
std::vector<cf32> after_noise(std::size_t lead, std::size_t n, std::size_t cp, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.0147f);  // the symbols' rms per component
  std::vector<cf32> x(lead);
  for (cf32& v : x) v = {g(rng), g(rng)};
  const auto sig = ofdm_symbols(n, cp, 0.02, seed);
  x.insert(x.end(), sig.begin(), sig.end());
  for (std::size_t i = lead; i < x.size(); ++i) x[i] += cf32{0.1f * g(rng), 0.1f * g(rng)};
  return x;
}

TEST(DvbTGiFold, LocksToASignalAfterNoiseThatFourSymbolsFromTheStartMiss) {
  // Six symbol periods of noise and then the signal: a search over the
  // first four symbols sees noise only, the fold of the whole stretch finds
  // the signal's grid.
  GiFold fold;
  for (std::size_t cp : {64u, 256u}) {
    const std::size_t period = 2048 + cp, lead = 6 * period + 700;
    const auto x = after_noise(lead, 30, cp, 4);
    const auto r = fold.run(x, cp);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->offset, lead % period) << cp;
    EXPECT_GT(r->quality, 0.5f);
    EXPECT_GT(fold.magnitude(r->offset), 10.0f * fold.magnitude((r->offset + period / 2) % period));
    const auto four = dvb_t_gi_sync(x, cp, period);
    ASSERT_TRUE(four);
    EXPECT_LT(four->quality, 0.3f) << cp;
  }
}

TEST(DvbTGiFold, BitExactAgainstAPlainReference) {
  GiFold fold;
  for (std::size_t cp : {64u, 128u}) {
    for (std::size_t lead : {std::size_t{0}, std::size_t{3001}}) {
      const auto x = after_noise(lead, 9, cp, 11);
      expect_bit_exact(fold.run(x, cp), reference_fold(x, cp));
    }
  }
}

TEST(DvbTGiFold, LengthConditions) {
  const std::size_t cp = 64, period = 2048 + cp;
  const auto sig = ofdm_symbols(3, cp);
  const std::span<const cf32> all(sig);
  GiFold fold;
  EXPECT_FALSE(fold.run(all.first(cp + period + 2046), cp));
  EXPECT_FALSE(fold.run(all, 0));
  EXPECT_FALSE(fold.run(all, std::size_t(-1)));
  const auto r = fold.run(all.first(cp + period + 2047), cp);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->offset, 0u);
  EXPECT_THROW((void)fold.magnitude(period), core::Panic);
}

TEST(DvbTGiSyncAndFold, NonFiniteSamplesCountAsZeros) {
  // A run of NaN and lone infinities in the noise before the signal: both
  // searches give, to the bit, what they give with zeros in those places,
  // and the search still finds the signal.  (Kept, one NaN would make every
  // candidate whose window holds it NaN, which outranks every real one.)
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (std::size_t cp : {64u, 256u}) {
    const std::size_t period = 2048 + cp, lead = 1500;
    auto x = after_noise(lead, 12, cp, 21);
    auto zeros = x;
    const std::pair<std::size_t, cf32> marks[] = {
        {100, {nan, 0.0f}}, {101, {nan, nan}}, {700, {inf, 1.0f}}, {1200, {0.5f, -inf}},
        {lead - 1, {nan, inf}}};
    for (const auto& [at, value] : marks) {
      x[at] = value;
      zeros[at] = cf32{};
    }
    for (std::size_t i = 300; i < 600; ++i) {
      x[i] = {nan, nan};
      zeros[i] = cf32{};
    }
    const auto want = dvb_t_gi_sync(zeros, cp, period);
    ASSERT_TRUE(want);
    EXPECT_EQ(want->offset, lead) << cp;
    expect_bit_exact(dvb_t_gi_sync(x, cp, period), *want);
    GiFold fold;
    const auto want_fold = fold.run(zeros, cp);
    ASSERT_TRUE(want_fold);
    EXPECT_EQ(want_fold->offset, lead % period) << cp;
    expect_bit_exact(fold.run(x, cp), *want_fold);
  }
}

TEST(DvbTIntegerCfo, FindsWholeCarrierShiftsWithinRange) {
  const auto bins = continual_bins();
  IntegerCfoSearch search(bins);
  const std::size_t cp = 64, period = 2048 + cp;
  for (int t : {0, 3, -7, 32, -32}) {
    const auto sig = delayed(ofdm_symbols(9, cp, t, 5), 77);
    const auto g = dvb_t_gi_sync(sig, cp, period);
    ASSERT_TRUE(g);
    EXPECT_EQ(search.find(sig, cp, g->offset), t);
  }
  const auto far = ofdm_symbols(9, cp, 33, 5);
  const std::int32_t found = search.find(far, cp, dvb_t_gi_sync(far, cp, period)->offset);
  EXPECT_NE(found, 33);
  EXPECT_LE(found, kMaxShift);
  // Too short for even one window: no power, the first of the tied shifts.
  EXPECT_EQ(search.find(std::vector<cf32>(100), cp, 0), -kMaxShift);
}

// (offset in carriers, DC power as a share of the signal's, whether the DC
// stands above what a carrier could leave in the mean).
struct CarrierCase {
  double carriers;
  float dc_share;
  bool dc_taken;
};

TEST(DvbTCarrierCorrection, MeasuresTheDcTheFractionAndTheWholeCarriers) {
  const std::size_t cp = 256, period = 2048 + cp, count = 12;
  const CarrierCase cases[] = {{3.3, 0.1f, true},     {-7.45, 0.01f, true}, {0.2, 0.0f, false},
                               {-0.49, 0.03f, true},  {12.0, 0.0f, false},  {-1.1, 1e-4f, false},
                               {0.0, 0.1f, true}};
  CarrierCorrection correction(continual_bins());
  for (const CarrierCase& c : cases) {
    auto sig = delayed(ofdm_symbols(count + 1, cp, c.carriers, 4), 100);
    float power = 0.0f;
    for (std::size_t i = 100; i < sig.size(); ++i) power += std::norm(sig[i]);
    power /= static_cast<float>(sig.size() - 100);
    const cf32 dc = std::polar(std::sqrt(c.dc_share * power), 0.7f);
    for (cf32& v : sig) v += dc;
    const CarrierOffset& got = correction.measure(sig, cp, 100, count, true);
    const double whole = std::round(c.carriers);
    EXPECT_EQ(got.shift, static_cast<std::int32_t>(whole)) << c.carriers;
    EXPECT_NEAR(got.fraction, c.carriers - whole, 2e-3) << c.carriers;
    if (c.dc_taken) {
      EXPECT_LT(std::abs(got.dc - dc), 0.05f * std::abs(dc)) << c.carriers;
    } else {
      EXPECT_EQ(got.dc, cf32{}) << c.carriers;
    }
    // Corrected, the symbols' prefixes turn no more, and the continual
    // pilots sit on their own bins.
    const auto fixed = correction.corrected(sig, 0, sig.size());
    const std::vector<cf32> kept(fixed.begin(), fixed.end());
    const CarrierOffset& again = correction.measure(kept, cp, 100, count, true);
    EXPECT_EQ(again.shift, 0) << c.carriers;
    EXPECT_NEAR(again.fraction, 0.0, 2e-3) << c.carriers;
    EXPECT_EQ(again.dc, cf32{}) << c.carriers;
    // Without the search the whole carriers stay, and only the fraction
    // goes.
    EXPECT_EQ(correction.measure(sig, cp, 100, count, false).shift, 0);
  }
  // The corrected stretches of one measurement turn on as one.
  const auto sig = ofdm_symbols(4, cp, 2.6, 9);
  correction.measure(sig, cp, 0, 4, true);
  const auto all = correction.corrected(sig, 0, sig.size());
  const std::vector<cf32> whole(all.begin(), all.end());
  for (std::size_t from : {std::size_t{0}, std::size_t{1}, period + 17}) {
    const auto part = correction.corrected(sig, from, period);
    for (std::size_t i = 0; i < period; ++i) ASSERT_EQ(part[i], whole[from + i]) << from;
  }
  EXPECT_THROW((void)correction.corrected(sig, sig.size() - 3, 4), core::Panic);
  EXPECT_THROW((void)correction.measure(sig, cp, 1, 4, false), core::Panic);
}

TEST(DvbTCarrierCorrection, SignalFreeAndNonFiniteSymbolsMeasureNothing) {
  const std::size_t cp = 64, period = 2048 + cp;
  CarrierCorrection correction(continual_bins());
  std::vector<cf32> x(3 * period);
  const CarrierOffset& zeros = correction.measure(x, cp, 0, 3, false);
  EXPECT_EQ(zeros.fraction, 0.0f);
  EXPECT_EQ(zeros.dc, cf32{});
  x = ofdm_symbols(3, cp, 0.25, 2);
  x[2048 + 10] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};  // in a prefix's copy
  const CarrierOffset& nan = correction.measure(x, cp, 0, 3, false);
  EXPECT_EQ(nan.fraction, 0.0f);
  EXPECT_EQ(nan.dc, cf32{});
  EXPECT_EQ(correction.measure(x, cp, 0, 0, false).fraction, 0.0f);
}

}  // namespace
}  // namespace vatel::sync::dvb_t_gi_sync
