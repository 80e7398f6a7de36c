#pragma once
// Random bits sent by Bpsk31Mod at baseband in complex white noise whose
// power in 3 kHz lies snr_db under the signal's mean power: what the PSK31
// detector tests and bench_psk31_detector measure bit error rates on.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/types.hpp"
#include "modulate/psk31.hpp"

namespace vatel::psk31_test {

struct BitsInNoise {
  std::vector<std::uint8_t> bits;
  std::vector<cf32> clean;
  double power = 0.0;  // the clean signal's mean power
};

inline BitsInNoise random_bits(std::size_t n, float fs, std::mt19937_64& rng) {
  BitsInNoise s;
  s.bits.resize(n);
  for (auto& b : s.bits) b = static_cast<std::uint8_t>(rng() & 1u);
  modulate::psk31::Bpsk31Mod mod(fs, 0.0f, 1.0f);
  const auto clean = mod.modulate_bits(s.bits);
  s.clean.assign(clean.span().begin(), clean.span().end());
  for (const cf32 x : s.clean) s.power += std::norm(x);
  s.power /= double(s.clean.size());
  return s;
}

inline std::vector<cf32> in_noise(const BitsInNoise& s, float fs, double snr_db, std::mt19937_64& rng) {
  std::normal_distribution<double> normal(0.0, std::sqrt(s.power * std::pow(10.0, -snr_db / 10.0) * (fs / 3000.0) / 2.0));
  std::vector<cf32> out(s.clean);
  for (cf32& x : out) x += cf32{float(normal(rng)), float(normal(rng))};
  return out;
}

}  // namespace vatel::psk31_test
