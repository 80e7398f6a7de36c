/*
 * Sums late times conj(early) over every symbol's cyclic prefix and its copy n_fft samples on, in
 * double precision, and divides the summed phase by n_fft to give the turn per sample.
 */
#include "sync/cp_offset.hpp"

#include <cmath>

#include "core/panic.hpp"

namespace vatel::sync {

float cyclic_prefix_phase_step(std::span<const cf32> symbols, std::size_t n_fft,
                               std::size_t cp_len, std::size_t count, cf32 dc) {
  const std::size_t s = n_fft + cp_len;
  // Also guarantees that each copy b[i] read below lies inside the span.
  VATEL_ENSURE(n_fft != 0 && symbols.size() / s >= count, "cyclic prefix offset: too few samples");
  double re = 0.0, im = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const cf32* a = symbols.data() + k * s;
    const cf32* b = a + n_fft;
    for (std::size_t i = 0; i < cp_len; ++i) {
      const cf32 early = a[i] - dc, late = b[i] - dc;
      // late * conj(early)
      re += static_cast<double>(late.real()) * early.real() +
            static_cast<double>(late.imag()) * early.imag();
      im += static_cast<double>(late.imag()) * early.real() -
            static_cast<double>(late.real()) * early.imag();
    }
  }
  // A zero or non-finite sum has no meaningful angle, so 0 stands for it.
  if (!std::isfinite(re) || !std::isfinite(im) || (re == 0.0 && im == 0.0)) return 0.0f;
  // Example: a summed phase of pi/2 with n_fft 2048 gives about 0.000767 rad per sample.
  return static_cast<float>(std::atan2(im, re) / static_cast<double>(n_fft));
}

}  // namespace vatel::sync
