"""What the FT8, FT4 and PSK31 transmitters send, at gain 1.

- Spread: an Ft8Mod burst beside ft8sim's (the NumPy GFSK model of
  tests/python/ft8_model.py where wsjtx is not installed), both real audio
  at 12 kHz in a 15 s slot of silence with tone 0 at 1500 Hz, and an Ft4Mod
  burst: the power density at 50, 100 and 200 Hz below tone 0 and above the
  top tone (each averaged over one tone spacing), against the mean density
  over the burst's tones, from one FFT of the slot.  Ft8Mod and Ft4Mod send
  plain phase-continuous FSK that starts and stops at full amplitude; the
  protocol's transmitters shape each tone change (GFSK) and ramp both ends.
- The ends of a PSK31 transmission: the magnitude of its first and last
  samples (it starts and ends at full amplitude, a click each time).
- Peaks: the largest magnitude and real part of each modulator's output over
  random messages, texts, rates and tones, and what rounding the real part
  times 32767 to 16-bit samples does without a clip (a sample over full
  scale wraps to -32768)."""
import sys

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import size

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parent.parent / "tests" / "python"))
import ft8_model  # noqa: E402

FS = 12000.0


def spread():
    message = ("CQ", "K1ABC", "FN42")
    payload = v.ft8_pack_standard(*message)
    n = int(15 * FS)

    def in_slot(burst):
        slot = np.zeros(n)
        slot[6000:6000 + burst.size] = burst.real
        return slot

    bursts = [("Ft8Mod", in_slot(v.Ft8Mod(FS, 1500.0, 0.0, 1.0).modulate(v.Ft8Codec.encode(payload))), 6.25, 8),
              ("ft8sim" if ft8_model.shutil.which("ft8sim") else "GFSK model",
               ft8_model.slot_audio(message, 1500.0, 0.0), 6.25, 8),
              ("Ft4Mod", in_slot(v.Ft4Mod(FS, 1500.0, 0.0, 1.0).modulate(v.Ft4Codec.encode(payload))), 20.833334, 4)]
    f = np.fft.rfftfreq(n, 1 / FS)
    offsets = (50, 100, 200)
    print("Spread of one burst (tone 0 at 1500 Hz): density against the mean over its tones, dB")
    print(f"  {'':12}" + "".join(f"{f'{o} Hz below':>13}{f'{o} Hz above':>13}" for o in offsets))
    levels = {}
    for name, audio, spacing, tones in bursts:
        power = np.abs(np.fft.rfft(audio)) ** 2
        top = 1500.0 + spacing * (tones - 1)

        def mean(lo, hi):
            return np.mean(power[(f >= lo) & (f < hi)])

        ref = mean(1500.0 - spacing / 2, top + spacing / 2)
        row = []
        for o in offsets:
            for centre in (1500.0 - o, top + o):
                row.append(10 * np.log10(mean(centre - spacing / 2, centre + spacing / 2) / ref))
        levels[name] = row
        print(f"  {name:12}" + "".join(f"{x:13.1f}" for x in row))
    # The shaped burst lies far below the plain FSK beside its band.
    ours, theirs = levels["Ft8Mod"], levels[bursts[1][0]]
    expect(all(a > b + 20 for a, b in zip(ours, theirs)), "Ft8Mod's burst no wider than the shaped one")


def ends():
    print("A PSK31 transmission at gain 1: magnitude of its first and last samples")
    for mod in (v.Bpsk31Mod, v.Qpsk31Mod):
        x = mod(8000.0, 1000.0, 1.0).modulate_text(b"CQ CQ DE K1ABC K1ABC K")
        print(f"  {mod.__name__:10} {abs(x[0]):8.5f} {abs(x[-1]):8.5f}")
        expect(abs(x[0]) > 0.99 and abs(x[-1]) > 0.99, f"{mod.__name__}: the ends are not at full amplitude")


def peaks(rng):
    print("Peaks at gain 1 over random messages, texts, rates and tones, and rounding x.real * 32767 to int16:")
    print(f"  {'':10} {'max |x|':>10} {'max |x.real|':>13} {'wrapped samples (most in one output)':>37}")
    worst = {}
    for _ in range(size(30, 2)):
        payload = bytes(rng.integers(0, 256, 10, dtype=np.uint8))
        text = bytes(rng.integers(32, 127, 200, dtype=np.uint8))
        fs = float(rng.choice([8000, 11025, 12000, 44100, 48000]))
        hz = float(rng.uniform(200, 3000))
        outputs = {"Ft8Mod": v.Ft8Mod(FS, hz, 0.0, 1.0).modulate(v.Ft8Codec.encode(payload)),
                   "Ft4Mod": v.Ft4Mod(FS, hz, 0.0, 1.0).modulate(v.Ft4Codec.encode(payload)),
                   "Bpsk31Mod": v.Bpsk31Mod(fs, hz, 1.0).modulate_text(text),
                   "Qpsk31Mod": v.Qpsk31Mod(fs, hz, 1.0).modulate_text(text)}
        for name, x in outputs.items():
            re = x.real.astype(np.float64)
            rounded = np.round(re * 32767)
            wrapped = int(np.sum(rounded.astype(np.int16) != np.clip(rounded, -32767, 32767)))
            m, r, w = worst.get(name, (0.0, 0.0, 0))
            worst[name] = (max(m, float(np.abs(x).max())), max(r, float(np.abs(re).max())), max(w, wrapped))
    for name, (m, r, w) in worst.items():
        print(f"  {name:10} {m:10.6f} {r:13.6f} {w:37}")
        expect(m < 1.0001, f"{name}: a sample of magnitude {m} at gain 1")


def main():
    spread()
    ends()
    peaks(np.random.default_rng(37))
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
