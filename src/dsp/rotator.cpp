#include "dsp/rotator.hpp"

#include <algorithm>
#include <cstdint>
#include <numbers>

#include "dsp/lanes.hpp"

namespace vatel::dsp {
namespace {

VATEL_INLINE void mix_kernel_body(Rotator& osc, const cf32* in, cf32* out, std::size_t n,
                                  float gain) {
  osc.run(n, [&](std::size_t i, cf32 p) { out[i] = mix(in[i], p, gain); });
}

}  // namespace

VATEL_FMA_KERNEL(void, mix_kernel,
                 (Rotator & osc, const cf32* in, cf32* out, std::size_t n, float gain),
                 (osc, in, out, n, gain))

namespace {

// Eight floats, four interleaved samples, in lanes (dsp/lanes.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// A complex product in the layout of interleaved samples: float i of
// a b, with b given as its real part at both floats (b_re) and its
// imaginary part negated at the real float (b_im_signed), is
// a[i] b_re[i] + a[i ^ 1] b_im_signed[i], that is (a.re b.re - a.im b.im)
// and (a.im b.re + a.re b.im).  The scalar form of one sample, for the
// floats the lanes leave over, rounds as the lanes do.
VATEL_INLINE void product(const float* a, float b_re, float b_im, float* out) {
  const float re = a[0] * b_re + a[1] * -b_im;
  const float im = a[1] * b_re + a[0] * b_im;
  out[0] = re;
  out[1] = im;
}

VATEL_INLINE void turn_kernel_body(const Turn::Table& t, double theta, const cf32* in, cf32* out,
                                   std::size_t n, std::uint64_t first, cf32 dc, float gain) {
  constexpr std::size_t kBlock = Turn::kBlock;
  const float dc_re = dc.real(), dc_im = dc.imag();
  const Lanes dc_lanes = {dc_re, dc_im, dc_re, dc_im, dc_re, dc_im, dc_re, dc_im};
  const LaneIndex swap = {1, 0, 3, 2, 5, 4, 7, 6};
  const float* x = reinterpret_cast<const float*>(in);
  float* y = reinterpret_cast<float*>(out);
  std::uint64_t run = UINT64_MAX;
  double run_re = 1.0, run_im = 0.0;  // e^(j theta kBlock kRun run)
  // Blocks of the stream, not of the call: sample first + k is turned by the
  // phasor of its place in its block, then by that of the block, whatever
  // stretch it comes in.
  for (std::size_t k = 0; k < n;) {
    const std::uint64_t index = first + k;
    const std::uint64_t block = index / kBlock;
    const std::size_t place = static_cast<std::size_t>(index % kBlock);
    const std::size_t len = std::min(kBlock - place, n - k);
    // The block's own phasor e^(j theta kBlock block): that of its run, from
    // the angle reduced in double precision, times its place in the run; the
    // gain, a power of two, scales it exactly.
    if (block / Turn::kRun != run) {
      run = block / Turn::kRun;
      const double a = std::remainder(theta * static_cast<double>(run * Turn::kRun * kBlock),
                                      2.0 * std::numbers::pi);
      run_re = std::cos(a);
      run_im = std::sin(a);
    }
    const std::size_t m = static_cast<std::size_t>(block % Turn::kRun);
    const float c_re = static_cast<float>(run_re * t.block_re[m] - run_im * t.block_im[m]) * gain;
    const float c_im = static_cast<float>(run_re * t.block_im[m] + run_im * t.block_re[m]) * gain;
    const Lanes c_re_lanes = {c_re, c_re, c_re, c_re, c_re, c_re, c_re, c_re};
    const Lanes c_im_signed = {-c_im, c_im, -c_im, c_im, -c_im, c_im, -c_im, c_im};
    const float* xb = x + 2 * k;
    float* yb = y + 2 * k;
    const std::size_t floats = 2 * len, at = 2 * place;  // float i of xb is float at + i of the table
    std::size_t i = 0;
    for (; i + 8 <= floats; i += 8) {
      const Lanes v = load_lanes(xb + i) - dc_lanes;
      const Lanes w = v * load_lanes(t.re + at + i) + __builtin_shuffle(v, swap) * load_lanes(t.im_signed + at + i);
      store_lanes(yb + i, w * c_re_lanes + __builtin_shuffle(w, swap) * c_im_signed);
    }
    // Both floats of a sample are read before either is written, so that
    // `out` may be `in`.
    for (; i < floats; i += 2) {
      const float v[2] = {xb[i] - dc_re, xb[i + 1] - dc_im};
      float w[2];
      product(v, t.re[at + i], t.im_signed[at + i + 1], w);
      product(w, c_re, c_im, yb + i);
    }
    k += len;
  }
}

}  // namespace

// Products and sums only, no fused multiply-add: the AVX2 build gives the
// portable one's bits.
VATEL_AVX2_KERNEL(void, turn_kernel,
                  (const Turn::Table& t, double theta, const cf32* in, cf32* out, std::size_t n,
                   std::uint64_t first, cf32 dc, float gain),
                  (t, theta, in, out, n, first, dc, gain))
#pragma GCC diagnostic pop

Turn::Turn(double theta) : theta_(theta) {
  // Powers of e^(j theta) and of e^(j theta kBlock) by products in double
  // precision: a few parts in 10^16 each, far below a float's.
  const double w_re = std::cos(theta), w_im = std::sin(theta);
  double re = 1.0, im = 0.0;
  for (std::size_t k = 0; k < kBlock; ++k) {
    const double next_re = re * w_re - im * w_im;
    im = re * w_im + im * w_re;
    re = next_re;
    const float c = static_cast<float>(re), s = static_cast<float>(im);
    table_.re[2 * k] = table_.re[2 * k + 1] = c;
    table_.im_signed[2 * k] = -s;
    table_.im_signed[2 * k + 1] = s;
  }
  const double b_re = std::cos(theta * kBlock), b_im = std::sin(theta * kBlock);
  re = 1.0;
  im = 0.0;
  for (std::size_t m = 0; m < kRun; ++m) {
    table_.block_re[m] = re;
    table_.block_im[m] = im;
    const double next_re = re * b_re - im * b_im;
    im = re * b_im + im * b_re;
    re = next_re;
  }
}

void Turn::apply(const cf32* in, cf32* out, std::size_t n, std::uint64_t first, cf32 dc,
                 float gain) const {
  turn_kernel(table_, theta_, in, out, n, first, dc, gain);
}

}  // namespace vatel::dsp
