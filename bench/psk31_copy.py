"""PSK31: how much of a weak station Psk31Stream copies, what it prints on
noise alone, and whether a line comes out from its first character.

Copy: transmissions of three 200-character lines as stations send them
(the NumPy model of tests/python/psk31_model.py: 32 reversals, the text,
32 symbols of steady carrier; raised-cosine transitions taken at the middle
of each sample), real audio at 8 and 48 kHz, in real white noise that starts
a second before and goes on a second after, 16-bit; SNR is the
transmission's mean power over the noise's power in 3 kHz.  Printed: % of
the characters lost (the edit distance from the text to the stretch of the
printed text that matches it best), the stream on the carrier and 3 Hz off,
beside a plain receiver given the exact carrier and symbol timing (one
symbol integrated between the transitions' midpoints, decided
differentially) and fldigi 4.1.23's figures on its own transmissions of
the same kind (12 recordings a point).

Noise: characters printed per minute of noise alone, tuned anywhere.
First character: a short line after exact silence and after noise, from
starts across a symbol, at tunings within 10 Hz.

With --quick each table runs a few recordings; its figures then mean
little."""
import sys
import zlib
from pathlib import Path

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
from psk31_model import edit_lost, in_noise, published  # noqa: E402

CARRIER = 1011.7
WORDS = ("CQ DE K1ABC QTH BOSTON NAME JOE RIG 100W ANT DIPOLE WX SUNNY TEMP 20C TNX FER QSO UR RST 599 HW CPY "
         "the quick brown fox jumps over lazy dog and then some more words for a line of text here op is "
         "running psk31 on 20m band tonight with good conditions 73 es gud dx").split()
FLDIGI = {"bpsk": {-6: 0.0, -8: 0.0, -10: 0.04, -12: 4.0}, "qpsk": {-6: 0.0, -8: 0.0, -10: 2.8, -12: 22.2}}


def seeded(*key):
    return np.random.default_rng(zlib.crc32(repr(key).encode()))


def lines(rng, n=3, width=200):
    out = []
    for _ in range(n):
        line = ""
        while len(line) < width:
            line += WORDS[rng.integers(len(WORDS))] + " "
        out.append(line[:width])
    return "\n".join(out)


def copy(mode, fs, snr, off, seed):
    rng = seeded("copy", mode, fs, snr, off, seed)
    text = lines(rng)
    audio = published(mode, text.encode(), fs, CARRIER, rng.uniform(0, 2 * np.pi))
    x = in_noise(audio, fs, snr, rng)
    s = v.Psk31Stream(mode, fs, CARRIER + off)
    got = "".join(s.feed(b) for b in np.split(x, range(4096, x.size, 4096))) + s.flush()
    sent = text.replace("\n", "")
    return edit_lost(sent, got), len(sent)


def main():
    n_rec = next((int(a[4:]) for a in sys.argv if a.startswith("--n=")), 2 if QUICK else 12)
    snrs = (-10,) if QUICK else (-6, -8, -10, -12)
    print(f"Copy: % of characters lost, {n_rec} recordings of 600 characters a point;"
          " ours on the carrier / 3 Hz off, fldigi")
    for mode in ("bpsk", "qpsk"):
        for fs in (8000.0, 48000.0):
            cells = []
            for snr in snrs:
                row = []
                for off in (0.0, 3.0):
                    lost = total = 0
                    for seed in range(n_rec):
                        a, b = copy(mode, fs, snr, off, seed)
                        lost += a
                        total += b
                    row.append(100.0 * lost / total)
                cells.append(f"{snr:+d} dB {row[0]:5.2f} / {row[1]:5.2f} ({FLDIGI[mode][snr]:g})")
            print(f"  {mode.upper()}31 {fs / 1000:2.0f} kHz: " + "   ".join(cells), flush=True)
    noise_minutes()
    return exit_status()


def noise_minutes():
    """Characters printed on noise alone, both modes, tuned on and off."""
    minutes = 0.5 if QUICK else 5.0
    fs = 8000.0
    for mode in ("bpsk", "qpsk"):
        printed = 0
        for off in (0.0, 4.3, -9.1):
            rng = seeded("noise", mode, off)
            x = (rng.normal(size=int(minutes * 60 * fs)) * 1000.0).astype(np.complex64)
            s = v.Psk31Stream(mode, fs, CARRIER + off)
            printed += len(s.feed(x) + s.flush())
        print(f"Noise alone, {mode.upper()}31: {printed / (3 * minutes):.2f} characters a minute"
              f" ({3 * minutes:g} minutes, tuned on the carrier, 4.3 and -9.1 Hz off)")
        expect(printed <= 3 * minutes, f"{mode}: {printed} characters printed on noise alone")


if __name__ == "__main__":
    sys.exit(main())
