#pragma once
// The recursive phasor oscillator: a unit phasor advanced by a fixed complex
// step per sample, renormalised to unit magnitude every 1024 samples.
// It is advanced before use, so sample m of a new Rotator is rotated by
// m + 1 steps.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"
#include "core/types.hpp"

namespace vatel::dsp {

// 2*pi as the nearest 32-bit float.
inline constexpr float kTwoPi = 6.2831855f;

struct Rotator {
  float re = 1.0f, im = 0.0f;            // phasor
  float step_re = 1.0f, step_im = 0.0f;  // rotation per sample
  std::uint32_t counter = 0;             // samples produced, modulo 2^32

  Rotator() = default;
  Rotator(float freq_hz, float fs) {
    const float theta = (freq_hz * kTwoPi) / fs;
    ::sincosf(theta, &step_im, &step_re);
  }

  cf32 phasor() const { return {re, im}; }

  // Back to the phasor 1 + 0j and counter 0, keeping the step.
  void restart() {
    re = 1.0f;
    im = 0.0f;
    counter = 0;
  }

  // Advances by one sample and returns the new phasor.
  VATEL_INLINE cf32 next() {
    advance();
    if ((++counter & 1023u) == 0) renormalise();
    return {re, im};
  }

  // The complex multiply of one step, without the renormalisation test.
  VATEL_INLINE void advance() {
    const float nre = std::fma(re, step_re, -(im * step_im));
    const float nim = std::fma(im, step_re, re * step_im);
    re = nre;
    im = nim;
  }

  VATEL_INLINE void renormalise() {
    const float q = std::sqrt(re * re + im * im);
    const float k = 1.0f / q;
    re = re * k;
    im = im * k;
  }

  // Calls fn(i, phasor) for i = 0 .. n-1, advancing first: the same phasors
  // as n calls of next(), with the renormalisation test out of the inner loop.
  template <class Fn>
  VATEL_INLINE void run(std::size_t n, Fn&& fn) {
    std::size_t i = 0;
    while (i < n) {
      const std::size_t to_renorm = 1024u - (counter & 1023u);
      const bool hits = (n - i) >= to_renorm;
      const std::size_t m = hits ? to_renorm : (n - i);
      const std::size_t plain = hits ? m - 1 : m;
      for (std::size_t k = 0; k < plain; ++k) {
        advance();
        fn(i + k, cf32{re, im});
      }
      if (hits) {
        advance();
        renormalise();
        fn(i + plain, cf32{re, im});
      }
      counter += static_cast<std::uint32_t>(m);
      i += m;
    }
  }
};

// Mixing of a sample onto the carrier: x * p, with the products fused as
// written.
VATEL_INLINE cf32 mix(cf32 x, cf32 p) {
  return {std::fma(x.real(), p.real(), -(x.imag() * p.imag())), std::fma(x.imag(), p.real(), x.real() * p.imag())};
}

// (x * p) * gain.
VATEL_INLINE cf32 mix(cf32 x, cf32 p, float gain) {
  const cf32 m = mix(x, p);
  return {m.real() * gain, m.imag() * gain};
}

// The mix of n samples by the oscillator: out[i] = (in[i] * p) * gain, the
// phasor p advanced before each sample, as mix() forms it.  `out` may be
// `in`.  A gain of exactly 1 leaves each product as it is.  The portable and
// FMA builds give the same bits.
void mix_kernel(Rotator& osc, const cf32* in, cf32* out, std::size_t n, float gain);
void mix_kernel_portable(Rotator& osc, const cf32* in, cf32* out, std::size_t n, float gain);
void mix_kernel_fma(Rotator& osc, const cf32* in, cf32* out, std::size_t n, float gain);

// A fixed turn of theta radians per sample, applied to stretches of a
// stream wherever they lie: sample i of the stream becomes
// (x[i] - dc) e^(j theta (i + 1)) g, what a Rotator stepping theta does to
// it (advanced before each sample, counted from the stream's start) with a
// gain g that is a power of two.  Without the Rotator's recursion the
// samples need not wait on each other, and a stretch is turned without the
// samples before it: each phasor is a tabulated one times that of its block
// of kBlock samples of the stream, both formed in double precision, so that
// a sample gets the same bits in whatever stretch it comes, within a few
// parts in 10^7 of the exact phasor over the first 10^9 samples.
class Turn {
 public:
  static constexpr std::size_t kBlock = 256;
  // The phasors of kRun blocks in a row are tabulated too; that of each run
  // is computed from its angle.
  static constexpr std::size_t kRun = 64;

  Turn() : Turn(0.0) {}
  explicit Turn(double theta);

  double theta() const noexcept { return theta_; }

  // out[k] = (in[k] - dc) e^(j theta (first + k + 1)) gain, k = 0 .. n-1,
  // with in[0] sample `first` of the stream and gain a power of two; `out`
  // may be `in`.  The portable and AVX2 builds give the same bits.
  void apply(const cf32* in, cf32* out, std::size_t n, std::uint64_t first, cf32 dc,
             float gain = 1.0f) const;

  // e^(j theta (k + 1)) for k < kBlock, laid out like interleaved samples
  // (float i belongs to sample i / 2): the real part at both floats of its
  // sample, the imaginary part negated at the real float; and
  // e^(j theta kBlock m) for m < kRun.
  struct Table {
    alignas(32) float re[2 * kBlock], im_signed[2 * kBlock];
    double block_re[kRun], block_im[kRun];
  };

 private:
  double theta_;
  Table table_;
};

void turn_kernel(const Turn::Table& t, double theta, const cf32* in, cf32* out, std::size_t n,
                 std::uint64_t first, cf32 dc, float gain);
void turn_kernel_portable(const Turn::Table& t, double theta, const cf32* in, cf32* out,
                          std::size_t n, std::uint64_t first, cf32 dc, float gain);
void turn_kernel_avx2(const Turn::Table& t, double theta, const cf32* in, cf32* out,
                      std::size_t n, std::uint64_t first, cf32 dc, float gain);

}  // namespace vatel::dsp
