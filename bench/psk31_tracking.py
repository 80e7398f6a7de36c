"""PSK31: Psk31Stream following the station it is tuned to, on what a sound
card records.  Each case is a three-minute transmission of random text from
our modulator at 48 kHz, brought to the receiver's rate and clock by SciPy's
polyphase resampler, put on its carrier (offset and drift applied by NumPy),
real-valued, in real white noise at 10 dB SNR in 2500 Hz unless the case
says otherwise, with a second of noise before and after (text printed there
is not counted).  Printed: % of the characters sent that the stream lost,
BPSK31 and QPSK31, beside what the stream gave before it followed the
station (measured with this benchmark, same seeds).  Limits: 1 %, and 2 %
for a stream started late in a symbol (BPSK31 at 6 dB, QPSK31 at 12 dB) and
for samples dropped from the recording; the program exits non-zero when a
case misses its limit.

The cases: the level (1e-4 to 300 times a gain-1 modulator's amplitude,
with and without noise), sample rates whose symbol is not a whole number of
samples, the sender's clock off the receiver's, the stream tuned off the
carrier, a carrier drifting through the tuning or away from it, the stream
started late in a symbol, and samples dropped in the middle.  With --quick
a few cases run on 20-second transmissions; words on the command line run
only the cases whose label holds one of them."""
import sys
from pathlib import Path

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
from psk31_model import MOD_FS, lost, real_noise, recorded, seeded, text_for  # noqa: E402

CARRIER = 1011.7
SECONDS = 20.0 if QUICK else 180.0
MODES = {"bpsk": v.Bpsk31Mod, "qpsk": v.Qpsk31Mod}


def case(label, fs=8000.0, ppm=0.0, level=1.0, snr=10.0, off=0.0, drift=0.0, start=0.0, late=0, drop=0,
         limit=1.0, qpsk_snr=None):
    """`off`: the stream tuned this many Hz from the carrier; `start`, `drift`:
    the carrier starts `start` Hz from the tuning and drifts `drift` Hz a
    minute; `late`: eighths of a symbol the stream starts late."""
    return dict(label=label, fs=fs, ppm=ppm, level=level, snr=snr, off=off, drift=drift, start=start, late=late,
                drop=drop, limit=limit, qpsk_snr=qpsk_snr)


CASES = (
    [case(f"level {lv:g}" + ("" if snr else ", no noise"), level=lv, snr=snr)
     for snr in (10.0, None) for lv in (1e-4, 1e-2, 0.3, 1.0, 30.0, 300.0)]
    + [case(f"{fs:.0f} Hz", fs=fs) for fs in (11025.0, 22050.0, 44100.0)]
    + [case(f"{fs:.0f} Hz, sender {ppm:+.0f} ppm", fs=fs, ppm=ppm)
       for fs, ppms in ((8000.0, (300, -300, 1000, -1000)), (48000.0, (500, -500)), (12000.0, (500, -500)))
       for ppm in ppms]
    + [case(f"tuned {off:+g} Hz off", off=off) for off in (1, -1, 2, -2, 4, -4, 7, -7, 10, -10)]
    + [case(f"3 Hz off, drift {d:+g} Hz/min through it", start=-3.0 * np.sign(d), drift=d) for d in (2.0, -2.0)]
    + [case(f"on the carrier, drift {d:+g} Hz/min", drift=d) for d in (20.0, -20.0)]
    + [case(f"started {k}/8 symbol late", snr=6.0, qpsk_snr=12.0, late=k, limit=2.0) for k in range(2, 8)]
    + [case(f"{n} samples dropped", drop=n, limit=2.0) for n in (100, 2000)]
)
QUICK_CASES = ("level 0.3", "level 300, no noise", "11025 Hz", "sender -1000 ppm", "tuned +7 Hz", "drift -20",
               "started 5/8", "2000 samples")

# % of the characters lost before the stream followed the station (this
# benchmark, same seeds): BPSK31, QPSK31.
BEFORE = {
    'level 0.0001': (0.0, 99.8),
    'level 0.01': (0.0, 99.8),
    'level 0.3': (0.0, 99.8),
    'level 1': (0.0, 0.0),
    'level 30': (0.0, 0.0),
    'level 300': (0.0, 0.0),
    'level 0.0001, no noise': (0.0, 99.8),
    'level 0.01, no noise': (0.0, 99.8),
    'level 0.3, no noise': (0.0, 99.8),
    'level 1, no noise': (0.0, 0.0),
    'level 30, no noise': (0.0, 0.0),
    'level 300, no noise': (0.0, 0.0),
    '11025 Hz': (10.5, 27.4),
    '22050 Hz': (10.5, 29.1),
    '44100 Hz': (13.1, 36.1),
    '8000 Hz, sender +300 ppm': (9.2, 21.8),
    '8000 Hz, sender -300 ppm': (13.3, 33.6),
    '8000 Hz, sender +1000 ppm': (9.6, 26.6),
    '8000 Hz, sender -1000 ppm': (11.7, 30.4),
    '48000 Hz, sender +500 ppm': (12.1, 29.1),
    '48000 Hz, sender -500 ppm': (12.1, 30.0),
    '12000 Hz, sender +500 ppm': (12.4, 28.6),
    '12000 Hz, sender -500 ppm': (12.3, 30.4),
    'tuned +1 Hz off': (0.0, 2.3),
    'tuned -1 Hz off': (0.4, 0.5),
    'tuned +2 Hz off': (5.9, 26.6),
    'tuned -2 Hz off': (6.0, 11.2),
    'tuned +4 Hz off': (88.1, 94.1),
    'tuned -4 Hz off': (88.3, 94.3),
    'tuned +7 Hz off': (97.3, 96.1),
    'tuned -7 Hz off': (96.4, 94.8),
    'tuned +10 Hz off': (95.9, 93.8),
    'tuned -10 Hz off': (97.2, 96.8),
    '3 Hz off, drift +2 Hz/min through it': (8.2, 26.8),
    '3 Hz off, drift -2 Hz/min through it': (7.1, 20.2),
    'on the carrier, drift +20 Hz/min': (80.5, 95.0),
    'on the carrier, drift -20 Hz/min': (80.6, 93.1),
    'started 2/8 symbol late': (0.0, 0.0),
    'started 3/8 symbol late': (0.0, 0.0),
    'started 4/8 symbol late': (0.0, 6.9),
    'started 5/8 symbol late': (35.3, 90.9),
    'started 6/8 symbol late': (67.1, 96.8),
    'started 7/8 symbol late': (0.0, 39.1),
    '100 samples dropped': (0.2, 0.0),
    '2000 samples dropped': (0.4, 45.6),
}


_baseband = {}


def transmission(mode):
    """(text, baseband at 48 kHz from a gain-1 modulator) of the mode."""
    if mode not in _baseband:
        text = text_for(SECONDS, seeded("text", mode, SECONDS))
        _baseband[mode] = text, MODES[mode](MOD_FS, 0.0, 1.0).modulate_text(text)
    return _baseband[mode]


def run(mode, c):
    text, x48 = transmission(mode)
    fs = c["fs"]
    rng = seeded(c["label"], mode)
    snr = c["qpsk_snr"] if mode == "qpsk" and c["qpsk_snr"] is not None else c["snr"]
    sig = recorded(x48, fs, CARRIER + c["start"], c["ppm"], c["drift"] / 60.0, rng.uniform(0, 2 * np.pi)) * c["level"]
    if c["drop"]:
        mid = sig.size // 2
        sig = np.concatenate([sig[:mid], sig[mid + c["drop"]:]])
    sps = fs / 31.25
    lead = int(round((32 - c["late"] / 8) * sps))
    tail = int(fs)
    x = np.zeros(lead + sig.size + tail, np.complex128)
    x[lead:lead + sig.size] = sig
    if snr is not None:
        power = np.mean(sig.real ** 2)
        x += real_noise(x.size, fs, power, snr, rng)
    stream = v.Psk31Stream(mode, fs, CARRIER + c["off"])
    got = stream.feed(x.astype(np.complex64)) + stream.flush()
    sent = text.decode()
    return lost(sent, got), len(sent)


def main():
    words = [a for a in sys.argv[1:] if not a.startswith("-")]
    cases = [c for c in CASES if (not words and (not QUICK or any(q in c["label"] for q in QUICK_CASES)))
             or any(w in c["label"] for w in words)]
    print(f"Psk31Stream on a sound card's recording, {SECONDS:.0f} s transmissions: % of the characters lost"
          " (before -> now)")
    print(f"  {'case':40} {'BPSK31':>16} {'QPSK31':>16}   limit")
    for c in cases:
        cells = []
        for i, mode in enumerate(MODES):
            missed, n = run(mode, c)
            pct = 100.0 * missed / n
            # A quick run's transmissions hold a few dozen characters: the
            # one or two that a dropped stretch costs are allowed there.
            expect(pct <= c["limit"] or (QUICK and missed <= 2),
                   f"Psk31Stream {mode} {c['label']}: {missed} of {n} characters lost")
            was = BEFORE.get(c["label"])
            cells.append((f"{was[i]:5.1f} -> " if was and not QUICK else "") + f"{pct:5.1f}")
        print(f"  {c['label']:40} {cells[0]:>16} {cells[1]:>16}   {c['limit']:.0f} %", flush=True)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
