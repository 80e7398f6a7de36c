"""FT8 bursts made without this module's modulator: wsjtx's ft8sim where it
is installed, an independent NumPy model of the published waveform
otherwise.  Shared by the FT8 tests and bench/ft8.py."""
import glob
import shutil
import subprocess
import tempfile
import wave

import numpy as np
from scipy.special import erf

import vatel_sdr as v

FS = 12000.0

COSTAS = [3, 1, 4, 0, 6, 5, 2]


def gfsk(symbols, nsps, bt, f0, phase, ramp):
    """Channel symbols sent as GFSK in float64 at 12 kHz: tones 12000 / nsps
    Hz apart, a Gaussian frequency pulse of bandwidth-time product bt
    spanning three symbols, the first and last tones held before and after,
    and raised-cosine amplitude ramps over `ramp` samples at both ends."""
    t = (np.arange(3 * nsps) - 1.5 * nsps + 0.5) / nsps
    c = np.pi * np.sqrt(2 / np.log(2))
    pulse = 0.5 * (erf(bt * c * (t + 0.5)) - erf(bt * c * (t - 0.5)))
    held = np.concatenate([symbols[:1], symbols, symbols[-1:]])
    tone = np.zeros((held.size + 2) * nsps)
    for j, s in enumerate(held):
        tone[j * nsps:(j + 3) * nsps] += s * pulse
    tone = tone[2 * nsps:(symbols.size + 2) * nsps]
    x = np.exp(1j * (phase + 2 * np.pi * np.cumsum(f0 + FS / nsps * tone) / FS))
    r = np.arange(ramp)
    x[:ramp] *= 0.5 - 0.5 * np.cos(np.pi * r / ramp)
    x[-ramp:] *= (0.5 - 0.5 * np.cos(np.pi * r / ramp))[::-1]
    return x


def ft8_gfsk(payload, f0, phase):
    """An FT8 burst after the published protocol, in float64: the 79 channel
    symbols (Costas arrays around the 58 data tones) sent as GFSK with BT 2,
    with ramps over an eighth of a symbol at both ends.  (This model and
    wsjtx's ft8sim agree to a correlation of 0.99999.)"""
    data = list(v.Ft8Codec.encode(payload))
    symbols = np.array(COSTAS + data[:29] + COSTAS + data[29:] + COSTAS, float)
    return gfsk(symbols, 1920, 2.0, f0, phase, 1920 // 8)


def slot_audio(message, f0, dt):
    """A 15 s slot of real audio at 12 kHz, silent but for one FT8 burst that
    starts at 0.5 s + dt and is cut where it runs past either end: ft8sim's
    burst where wsjtx is installed, the GFSK model above otherwise."""
    if shutil.which("ft8sim"):
        with tempfile.TemporaryDirectory() as d:
            # An SNR of 99 dB writes the burst without noise.
            subprocess.run(["ft8sim", " ".join(message), str(f0), f"{dt:.2f}", "0", "0", "1", "99"],
                           cwd=d, check=True, capture_output=True)
            with wave.open(glob.glob(d + "/*.wav")[0]) as w:
                return np.frombuffer(w.readframes(w.getnframes()), np.int16) / 32768.0
    burst = ft8_gfsk(v.ft8_pack_standard(*message), f0, 0.3).real
    slot = np.zeros(int(15 * FS))
    start = round((0.5 + dt) * FS)
    first, end = max(start, 0), min(start + burst.size, slot.size)
    slot[first:end] = burst[first - start:end - start]
    return slot


def real_noise(audio, snr_db, rng):
    """Real noise for the burst in audio at snr_db in 2500 Hz (of the 6000 Hz
    that real audio at 12 kHz holds)."""
    power = np.mean(audio[audio != 0] ** 2)
    return rng.normal(0, np.sqrt(power / 10 ** (snr_db / 10) * 6000 / 2500), audio.size)


def ft4_symbols(message):
    """The 105 channel symbols of an FT4 message: wsjtx's ft4code's where it
    is installed, else this module's codec in the published layout."""
    if shutil.which("ft4code"):
        out = subprocess.run(["ft4code", " ".join(message)], check=True, capture_output=True, text=True).stdout
        lines = out.splitlines()
        i = next(k for k, line in enumerate(lines) if line.startswith("Channel symbols"))
        digits = "".join(ch for ch in lines[i + 2] if ch.isdigit())
        return np.array([int(ch) for ch in digits], float)
    data = list(v.Ft4Codec.encode(v.ft8_pack_standard(*message)))
    sync = [[0, 1, 3, 2], [1, 0, 2, 3], [2, 3, 1, 0], [3, 2, 0, 1]]
    return np.array([0] + sync[0] + data[:29] + sync[1] + data[29:58] + sync[2] + data[58:] + sync[3] + [0], float)


def ft4_gfsk(message, f0, phase):
    """An FT4 burst in float64 from its channel symbols: GFSK with BT 1, with
    ramps over the first and the last symbol (the ramp symbols, tone 0)."""
    return gfsk(ft4_symbols(message), 576, 1.0, f0, phase, 576)


def ft4_slot_audio(message, f0, dt, snr_db, rng):
    """A 7.5 s FT4 slot of real audio at 12 kHz: one burst from 0.5 s + dt,
    and noise for snr_db in 2500 Hz (against the burst's power while on)."""
    burst = ft4_gfsk(message, f0, rng.uniform(0, 2 * np.pi)).real
    slot = np.zeros(int(7.5 * FS))
    start = round((0.5 + dt) * FS)
    first, end = max(start, 0), min(start + burst.size, slot.size)
    slot[first:end] = burst[first - start:end - start]
    return slot + rng.normal(0, np.sqrt(np.mean(burst ** 2) / 10 ** (snr_db / 10) * 6000 / 2500), slot.size)
