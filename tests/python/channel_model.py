"""Channels a real receiver meets, modelled in NumPy, independent of the module.

`resample` models a receiver whose sample clock runs off the transmitter's:
with the receiver's clock `ppm` parts per million slower, its n-th sample is
taken at the transmitter's time start + n * (1 + ppm * 1e-6), so a burst
comes out shorter; a negative ppm is a faster clock and a longer burst.
`poly_resample` models the same clock by another method, SciPy's polyphase
resampler.
"""
from fractions import Fraction

import numpy as np
from scipy.signal import resample_poly

# Half-length of the interpolation kernel and its Kaiser window: an error
# near -100 dB for signals within 0.45 of the sample rate.  The kernel is
# tabulated at _PHASES fractional delays and interpolated linearly between
# them.
_HALF = 48
_BETA = 10.0
_CUTOFF = 0.48
_PHASES = 1024


def _kernel_table():
    frac = np.arange(_PHASES + 1)[:, None] / _PHASES
    d = frac - np.arange(-_HALF + 1, _HALF + 1)[None, :]  # distance from each tap to t
    w = np.i0(_BETA * np.sqrt(np.clip(1.0 - (d / _HALF) ** 2, 0.0, None))) / np.i0(_BETA)
    return 2 * _CUTOFF * np.sinc(2 * _CUTOFF * d) * w


_TABLE = _kernel_table()


def resample(x, ppm, start=0.0):
    """x sampled by a clock `ppm` slower than its own, from time `start`.

    Windowed-sinc interpolation; samples beyond the ends of x count as 0, and
    the output stops where the input's time runs out.  complex64 in,
    complex64 out.
    """
    x = np.asarray(x)
    ratio = 1.0 + ppm * 1e-6
    n_out = max(int(np.floor((x.size - 1 - start) / ratio)) + 1, 0)
    padded = np.concatenate([np.zeros(_HALF, np.complex128), x.astype(np.complex128),
                             np.zeros(_HALF + 1, np.complex128)])
    out = np.zeros(n_out, np.complex128)
    for lo in range(0, n_out, 1 << 16):
        t = start + ratio * np.arange(lo, min(lo + (1 << 16), n_out))
        base = np.floor(t).astype(np.int64)
        pos = (t - base) * _PHASES
        p0 = np.minimum(pos.astype(np.int64), _PHASES - 1)
        a = pos - p0
        acc = np.zeros(t.size, np.complex128)
        for j, k in enumerate(range(-_HALF + 1, _HALF + 1)):
            h = _TABLE[p0, j] * (1.0 - a) + _TABLE[p0 + 1, j] * a
            acc += h * padded[base + k + _HALF]
        out[lo:lo + t.size] = acc
    return out.astype(np.complex64)


def poly_resample(x, ppm):
    """x sampled by a receiver clock `ppm` slower than the transmitter's (a
    burst comes out shorter), faster when negative, by SciPy's polyphase
    resampler with a Kaiser window (the ratio to within 1 in 10^10);
    complex128 out."""
    x = np.asarray(x, np.complex128)
    if ppm == 0:
        return x.copy()
    ratio = Fraction(1e6 / (1e6 + ppm)).limit_denominator(100_000)
    return resample_poly(x, ratio.numerator, ratio.denominator, window=("kaiser", 8.0))
