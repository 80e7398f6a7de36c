#include "dsp/level.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vatel::dsp {
namespace {

TEST(Level, MeanPower) {
  EXPECT_EQ(mean_power({}), 0.0f);
  const std::vector<cf32> x = {{3.0f, 4.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {2.0f, 0.0f}};
  EXPECT_FLOAT_EQ(mean_power(x), (25.0f + 1.0f + 1.0f + 0.0f + 4.0f) / 5.0f);
}

TEST(Level, Mean) {
  EXPECT_EQ(mean({}), cf32{});
  // Eleven samples: the eight partial sums and the three left over.
  std::vector<cf32> x;
  for (int i = 0; i < 11; ++i) x.push_back({static_cast<float>(i), -2.0f * static_cast<float>(i)});
  EXPECT_EQ(mean(x), cf32(5.0f, -10.0f));
  // A DC 40 dB under a long signal is found to half a per cent of itself.
  std::vector<cf32> y(200000);
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = cf32{std::cos(0.37f * static_cast<float>(i)), std::sin(0.37f * static_cast<float>(i))} +
           cf32{0.01f, 0.005f};
  EXPECT_NEAR(mean(y).real(), 0.01f, 5e-5f);
  EXPECT_NEAR(mean(y).imag(), 0.005f, 5e-5f);
  x[3] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
  EXPECT_FALSE(std::isfinite(mean(x).real()));
}

TEST(Level, GainIsThePowerOfTwoNearestTheTarget) {
  struct Case {
    float power, target, gain;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f},
      {1.9f, 1.0f, 1.0f},      // within a factor of 2: left alone
      {0.51f, 1.0f, 1.0f},
      {4.0f, 1.0f, 0.5f},      // power 4 x the target: amplitude halved
      {1e-12f, 1.0f, std::ldexp(1.0f, 20)},  // 2^-39.9 of power: 2^20 of amplitude
      {1e12f, 1.0f, std::ldexp(1.0f, -20)},
      {1e-14f * 0.0147f, 0.0147f, std::ldexp(1.0f, 23)},  // 140 dB down
  };
  for (const Case& c : cases) EXPECT_EQ(power_of_two_gain(c.power, c.target), c.gain) << c.power;
}

TEST(Level, GainOfNoSignalOrBadFiguresIsOne) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float p : {0.0f, -1.0f, inf, nan}) EXPECT_EQ(power_of_two_gain(p, 1.0f), 1.0f) << p;
  for (float t : {0.0f, -1.0f, inf, nan}) EXPECT_EQ(power_of_two_gain(1.0f, t), 1.0f) << t;
  // The tiniest and largest powers get a bounded gain that leaves them finite.
  const float tiny = power_of_two_gain(std::numeric_limits<float>::denorm_min(), 1.0f);
  EXPECT_EQ(tiny, std::ldexp(1.0f, 60));
  EXPECT_EQ(power_of_two_gain(std::numeric_limits<float>::max(), 1.0f), std::ldexp(1.0f, -60));
}

}  // namespace
}  // namespace vatel::dsp
