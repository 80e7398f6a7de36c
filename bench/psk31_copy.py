"""PSK31 as an operator judges a receiver: how much of a weak station
Psk31Stream copies, what it prints where nothing was sent, whether each line
comes out from its first character, and how long after its last bit a
character is printed.

The recordings are made apart from the receiver, by the NumPy model of
tests/python/psk31_model.py: stations as they send (32 reversals, the text,
the QPSK31 encoder cleared, 32 symbols of steady carrier; raised-cosine
transitions taken at the middle of each sample), real audio, in real white
noise that starts a second before the transmission and goes on a second
after it, 16-bit; SNR is the transmission's mean power over the noise's
power in 3 kHz.

- Copy: three 200-character lines a transmission, 12 transmissions a point
  (7200 characters), -6 to -16 dB, at 8 and 48 kHz, the stream tuned on the
  carrier and 3 Hz off; % of the characters lost (the edit distance from
  the text to the stretch of the printed text that matches it best:
  characters missed, changed and added all count), and the characters
  printed outside that stretch over the noise around the transmissions.
  Below -12 dB the squelch opens late on QPSK31, or not at all.  Beside: the stream
  before its symbol detector and squelch (measured with this benchmark, same
  recordings, on the carrier) and fldigi 4.1.23 on its own transmissions
  of the same kind (12 recordings a point).  A line of our own modulator's
  transmissions at -10 and -12 dB, as a second source.  The bit error rate
  with the exact carrier and timing is bench_psk31_detector's.
- Noise alone: characters printed per minute, both modes, tuned on the
  carrier and 4.3 and 9.1 Hz off, noise at three levels 60 dB apart; and two
  transmissions with 20 s of noise before, between and after them, noise
  0 to 30 dB under the stations, tuned within 10 Hz: characters printed
  that were not sent.
- First character: a short line (32 reversals first) after a second of
  exact silence or of noise 20 dB under it, starting anywhere across a
  symbol (64 starts), tuned within 10 Hz: lines printed exactly, with
  nothing before or after them.
- Delay: fed a symbol a call, how many symbols after the symbol that closes
  a character (the second zero after it) the call that prints it ends; the
  first character of a transmission apart, which waits for the squelch to
  open.

With --quick each table runs a few recordings; its figures then mean little."""
import difflib
import sys
from pathlib import Path

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
from psk31_model import (copy_recording, in_noise, line_after, lost, outside, published, seeded,  # noqa: E402
                         two_lines_in_noise, varicode_bits)

CARRIER = 1011.7
MODS = {"bpsk": v.Bpsk31Mod, "qpsk": v.Qpsk31Mod}
FLDIGI = {"bpsk": {-6: 0.0, -8: 0.0, -10: 0.04, -12: 4.0}, "qpsk": {-6: 0.0, -8: 0.0, -10: 2.8, -12: 22.2}}
# The stream before its symbol detector and squelch, on the carrier (this
# benchmark, the same recordings): % lost at -6, -8, -10 and -12 dB.
BEFORE = {("bpsk", 8000.0): (0.0, 0.24, 6.06, 22.4), ("bpsk", 48000.0): (0.0, 0.24, 5.56, 23.1),
          ("qpsk", 8000.0): (0.03, 0.71, 7.71, 27.6), ("qpsk", 48000.0): (0.01, 0.67, 7.93, 28.6)}
BEFORE_SNRS = (-6, -8, -10, -12)
# ... and of the two lines with noise around them (printed exactly, characters
# not sent), and of the first-character cases (lines printed exactly at -10,
# -7, -3, 0, 3, 7 and 10 Hz off).
AROUND_BEFORE = {"bpsk": (0, 5290), "qpsk": (0, 1939)}
FIRST_BEFORE = {("bpsk", "silence"): (28, 31, 34, 18, 34, 32, 28), ("bpsk", "noise"): (0, 0, 0, 0, 0, 0, 0),
                ("qpsk", "silence"): (0, 0, 64, 64, 64, 3, 0), ("qpsk", "noise"): (0, 0, 4, 10, 3, 7, 0)}
FIRST_OFFS = (-10.0, -7.0, -3.0, 0.0, 3.0, 7.0, 10.0)


def stream_text(mode, fs, carrier, x, block=4096):
    s = v.Psk31Stream(mode, fs, carrier)
    return "".join(s.feed(b) for b in np.split(x, range(block, x.size, block))) + s.flush()


def copy_table():
    n_rec = 1 if QUICK else 12
    snrs = (-10,) if QUICK else (-6, -8, -10, -12, -14, -16)
    print(f"Copy: % of characters lost, {n_rec} transmission(s) of 600 characters a point; the stream tuned on "
          "the carrier / 3 Hz off [characters printed around the transmissions]; before, on the carrier; fldigi")
    for mode in MODS:
        for fs in (8000.0, 48000.0):
            cells = []
            for snr in snrs:
                row, junk = [], 0
                for off in (0.0, 3.0):
                    n_lost = total = 0
                    for seed in range(n_rec):
                        text, x = copy_recording(mode, fs, snr, seed, CARRIER)
                        sent = text.replace("\n", "")
                        got = stream_text(mode, fs, CARRIER + off, x)
                        n_lost += lost(sent, got)
                        junk += outside(sent, got)
                        total += len(sent)
                    row.append(100.0 * n_lost / total)
                if snr >= -8:
                    expect(row == [0.0, 0.0], f"{mode} {fs:.0f} Hz {snr} dB: {row} % lost")
                beside = ""
                if snr in BEFORE_SNRS:
                    beside = f" ({BEFORE[mode, fs][BEFORE_SNRS.index(snr)]:g}; {FLDIGI[mode][snr]:g})"
                cells.append(f"{snr:+d} dB {row[0]:.2f} / {row[1]:.2f} [{junk}]{beside}")
            print(f"  {mode.upper()}31 {fs / 1000:2.0f} kHz: " + "   ".join(cells), flush=True)
    # Our own modulator's transmissions, real audio, as a second source.
    for mode, cls in MODS.items():
        cells = []
        for snr in ((-10,) if QUICK else (-10, -12)):
            n_lost = total = 0
            for seed in range(n_rec):
                rng = seeded("ours", mode, snr, seed)
                text, _ = copy_recording(mode, 8000.0, snr, seed, CARRIER)
                audio = cls(8000.0, CARRIER, 1.0).modulate_text(text.encode()).real.astype(np.float64)
                sent = text.replace("\n", "")
                n_lost += lost(sent, stream_text(mode, 8000.0, CARRIER, in_noise(audio, 8000.0, snr, rng)))
                total += len(sent)
            cells.append(f"{snr:+d} dB {100.0 * n_lost / total:.2f}")
        print(f"  {mode.upper()}31  8 kHz, our modulator, on the carrier: " + "   ".join(cells), flush=True)


def noise_alone():
    minutes = 0.5 if QUICK else 5.0
    fs = 8000.0
    for mode in MODS:
        printed = runs = 0
        for off in (0.0, 4.3, -9.1):
            for level in (1e-3, 1.0, 1e3):
                rng = seeded("noise", mode, off, level)
                s = v.Psk31Stream(mode, fs, CARRIER + off)
                for _ in range(int(minutes * 2)):
                    printed += len(s.feed((rng.normal(size=int(30 * fs)) * level).astype(np.complex64)))
                printed += len(s.flush())
                runs += 1
        print(f"Noise alone, {mode.upper()}31: {printed / (runs * minutes):.2f} characters a minute ({printed} in "
              f"{runs * minutes:g} minutes: tuned on the carrier, 4.3 and -9.1 Hz off, three levels 60 dB apart)",
              flush=True)
        expect(printed <= runs * minutes, f"{mode}: {printed} characters printed on noise alone")


def around():
    fs = 8000.0
    cases = [(u, off) for u in (0.0, 10.0, 20.0, 30.0) for off in (-9.0, -4.0, 0.0, 6.0, 10.0)]
    if QUICK:
        cases = cases[:2]
    for mode in MODS:
        extra = exact = 0
        for under, off in cases:
            want, x = two_lines_in_noise(mode, fs, CARRIER, under, seeded("around", mode, under, off))
            got = stream_text(mode, fs, CARRIER + off, x)
            exact += got == want
            matched = difflib.SequenceMatcher(None, want, got, autojunk=False).get_matching_blocks()
            extra += len(got) - sum(b.size for b in matched)
        was = f" (before: {AROUND_BEFORE[mode][0]}, {AROUND_BEFORE[mode][1]})" if not QUICK else ""
        print(f"Two lines with 20 s of noise before, between and after, {mode.upper()}31: {exact} of {len(cases)} "
              f"printed exactly, {extra} characters printed that were not sent{was} (noise 0 to 30 dB under, "
              "tuned 0 to 10 Hz off either way)", flush=True)
        expect(exact == len(cases), f"{mode}: {len(cases) - exact} of the two-line recordings not printed exactly")


def first_character():
    fs, sps = 8000.0, 256
    line = b"CQ CQ DE K1ABC"
    starts = range(0, 64, 16) if QUICK else range(64)
    offs = (-10.0, 0.0, 10.0) if QUICK else FIRST_OFFS
    for mode in MODS:
        for lead in ("silence", "noise"):
            cells = []
            for off in offs:
                exact = 0
                for start in starts:
                    x = line_after(mode, line, fs, CARRIER, int(fs) + start * sps // 64, lead,
                                   seeded("first", mode, lead, off, start))
                    exact += stream_text(mode, fs, CARRIER + off, (0.3 * x / np.max(np.abs(x))).astype(np.complex64),
                                         x.size) == line.decode()
                cells.append(f"{off:+g} Hz {exact}" +
                             ("" if QUICK else f" (before {FIRST_BEFORE[mode, lead][FIRST_OFFS.index(off)]})"))
                expect(exact == len(starts), f"{mode} after {lead}, {off:+g} Hz: {exact} of {len(starts)}")
            print(f"First character, {mode.upper()}31 after {lead}: lines printed exactly of {len(starts)} starts "
                  "across a symbol: " + ", ".join(cells), flush=True)


def delays(mode, snr, seed):
    """(delay of the first character, delays of the others), in symbols."""
    fs, sps = 8000.0, 256
    rng = seeded("delay", mode, snr, seed)
    text = "CQ CQ DE K1ABC K1ABC PSE K " * 3
    bits = varicode_bits(text.encode(), 32, 32)
    # The symbol that closes each character: the second zero after it.
    closes, d = [], v.VaricodeDecoder()
    for i, b in enumerate(bits):
        d.push_bits(np.array([b], np.uint8))
        if d.pop_bytes():
            closes.append(i)
    audio = published(mode, text.encode(), fs, CARRIER, rng.uniform(0, 6.3))
    x = in_noise(audio, fs, snr, rng)
    lead = int(fs)
    s = v.Psk31Stream(mode, fs, CARRIER)
    printed = []  # (character, the symbol count at the end of the call)
    for k in range(x.size // sps):
        printed += [(c, (k + 1) * sps) for c in s.feed(x[k * sps:(k + 1) * sps])]
    got = "".join(c for c, _ in printed)
    m = difflib.SequenceMatcher(None, text, got, autojunk=False)
    out = []
    for b in m.get_matching_blocks():
        for j in range(b.size):
            end_of_close = lead + (closes[b.a + j] + 1) * sps
            out.append((b.a + j, (printed[b.b + j][1] - end_of_close) / sps))
    out.sort()
    return out[0][1] if out and out[0][0] == 0 else None, [dl for i, dl in out if i > 0]


def delay_table():
    print("Delay from the symbol that closes a character to the end of the call that prints it, fed a symbol a "
          "call, in symbols (32 ms each): the first character of a transmission / the others, median and largest")
    for mode in MODS:
        cells = []
        for snr in ((20.0,) if QUICK else (20.0, -6.0, -10.0, -12.0)):
            firsts, rest = [], []
            for seed in range(1 if QUICK else 4):
                f, r = delays(mode, snr, seed)
                if f is not None:
                    firsts.append(f)
                rest += r
            first = f"{np.median(firsts):.1f}" if firsts else "-"
            cells.append(f"{snr:+.0f} dB {first} / {np.median(rest):.1f}, {np.max(rest):.1f}")
        print(f"  {mode.upper()}31: " + "   ".join(cells), flush=True)


def main():
    copy_table()
    noise_alone()
    around()
    first_character()
    delay_table()
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
