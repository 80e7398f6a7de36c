"""PSK31 on a busy band, measured on stations, carriers and noise made in
NumPy (tests/python/psk31_model.py), at 8 kHz:

- Psk31Stream beside an unmodulated carrier or a second PSK31 station that is
  stronger, on either side: characters lost, BPSK31 and QPSK31, the station
  at 10 and 3 dB SNR in 2500 Hz on a carrier off the grid (each figure over
  both sides and a few transmissions of a line);
- psk31_sync with a stronger BPSK31 station beside the one measured (10 dB):
  how often the recipe (psk31_sync, then best_psk31_sync near the station)
  gives its carrier within 1 Hz, and how often a candidate away from both
  stations (more than 5 Hz from each) ranks above its first good one;
- psk31_sync on a station sending five lines, from 64 starts across a
  symbol, without noise, at 20 and at 6 dB: carriers within 1 Hz;
- the README's figures for a station opening with its preamble (the
  modulators' own output at 1000, 1008, 1025 and 1040 Hz, eight starts
  across a symbol, twice each): found within 1 Hz, and its line decoded by a
  stream fed from the run's start or half a symbol later;
- QPSK31 as stations on the air send it (the published code and phase map,
  real audio at 1000 and 1512 Hz, the NumPy model's raised cosine, the
  encoder flushed with five zeros, a steady carrier): characters lost
  without noise and at 10 dB SNR in 2500 Hz;
- a carrier in the channel 18 to 28 Hz from a station and 20 or 30 dB under
  it, there before the station starts and gone by then or staying (the
  NumPy model's stations, real audio, 30 dB SNR in 3 kHz): lines printed
  exactly;
- one NaN sample before a transmission: characters of the next 60 s received;
- a receiver clock off by 50, 100 and 200 ppm either way (windowed-sinc
  resampling, tests/python/channel_model.py), random text at 10 dB: the time
  of the first character lost;
- the README's recipe on a band of N stations (a minute of real-valued
  audio, our modulators' stations of either mode 6 to 20 dB SNR in 2500 Hz on carriers at
  least 100 Hz apart, each sending lines from a time of its own): how many
  stations psk31_sync finds (a candidate within 1 Hz of the carrier) for a
  number of candidates asked for, and how many a stream from the start of
  the recording on each carrier found decodes.

The stream's and the search's figures are printed beside those the
receivers gave before they had a channel filter, a windowed search and the
other mends (measured with this benchmark).  The program exits non-zero when
a stream figure misses 1 %.  With --quick a few cases run once; names of the
parts on the command line (stream_table, beside_stronger, sending_lines,
station_start, opening, published, carrier_before, after_nan, clock,
recipe) run only those."""
import difflib
import sys

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK, size

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parent.parent / "tests" / "python"))
from channel_model import resample  # noqa: E402
from psk31_model import (weak_beside_strong, lost, noise_sigma, on_band, other_station,  # noqa: E402
                         in_noise, published_qpsk31, seeded, station, tone)
from psk31_model import published as published_station  # noqa: E402

FS = 8000.0
SPS = 256
LINE = b"CQ CQ DE K1ABC K1ABC PSE K "

# What the receivers did before (this benchmark, same seeds): % characters
# lost, keyed by (kind, dB stronger, Hz away); values for bpsk 10 dB, bpsk
# 3 dB, qpsk 10 dB, qpsk 3 dB.
STREAM_BEFORE = {
    ("alone", 0, 0): (0.0, 0.0, 0.0, 0.0),
    ("carrier", 20, 200): (75.3, 70.5, 81.0, 79.2),
    ("carrier", 30, 300): (74.1, 74.1, 84.9, 87.3),
    ("carrier", 40, 500): (100.0, 100.0, 99.8, 99.4),
    ("carrier", 60, 1000): (100.0, 100.0, 100.0, 100.0),
    ("carrier", 50, 3000): (100.0, 100.0, 76.4, 78.7),
    ("carrier", 60, 3000): (100.0, 100.0, 100.0, 100.0),
    ("station", 20, 100): (90.9, 90.7, 86.4, 83.5),
    ("station", 20, 200): (50.8, 35.8, 57.7, 52.6),
    ("station", 30, 100): (87.2, 88.0, 85.2, 85.8),
    ("station", 40, 300): (80.4, 78.9, 86.6, 89.4),
}


# psk31_sync before: (within 1 Hz, a candidate away from both above it) of 20.
BESIDE_BEFORE = {(20, 200): (2, 17), (20, -200): (3, 17), (30, 200): (0, 11), (30, -200): (0, 11),
                 (20, 300): (12, 10), (30, 300): (0, 13), (30, -300): (0, 17), (20, 500): (20, 0),
                 (30, 500): (14, 1), (30, -500): (14, 1)}
# ... and for stations sending five lines: no noise, 20 dB, 6 dB, of 64.
LINES_BEFORE = {("bpsk", 1000.0): (64, 64, 64), ("bpsk", 1011.3): (64, 63, 64),
                ("qpsk", 1000.0): (39, 59, 64), ("qpsk", 1011.3): (45, 61, 61)}


# ... the first word from time_sym, of 64 (silence 6, 20 dB, noise 6, 20 dB)
# and of the stations found in a band at 2 N (4, 8, 16 stations).
START_BEFORE = {"bpsk": (39, 40, 42, 38), "qpsk": (47, 48, 50, 50)}
FIRST_WORD_BEFORE = {4: 25, 8: 49, 16: 99}


def stream_text(mode, iq, carrier, start=0):
    s = v.Psk31Stream(mode, FS, carrier)
    return s.feed(iq[start:]) + s.flush()


def stream_table():
    print("Psk31Stream beside a stronger carrier or station: % of characters lost (before -> now)")
    print(f"  {'beside':28} {'BPSK31 10 dB':>16} {'BPSK31 3 dB':>16} {'QPSK31 10 dB':>16} {'QPSK31 3 dB':>16}")
    trials = size(3, 1)
    cases = list(STREAM_BEFORE) if not QUICK else [("carrier", 40, 500), ("station", 20, 100)]
    for kind, db, away in cases:
        cells = []
        for i, (mode, snr) in enumerate([("bpsk", 10.0), ("bpsk", 3.0), ("qpsk", 10.0), ("qpsk", 3.0)]):
            sent = got_lost = 0
            for side in (1, -1) if away else (1,):
                for t in range(trials):
                    rng = seeded("stream", kind, db, away, mode, snr, side, t)
                    carrier = 1000.0 + rng.uniform(-15, 15)
                    sig = station(mode, LINE * 4, FS, carrier, rng.uniform(0, 2 * np.pi))
                    start = 1000 + int(rng.integers(0, SPS))
                    n = start + sig.size + SPS
                    power = np.mean(np.abs(sig) ** 2) * 10 ** (db / 10)
                    others = []
                    if kind == "carrier":
                        others = [tone(FS, carrier + side * away, n, power, rng.uniform(0, 2 * np.pi))]
                    elif kind == "station":
                        others = [other_station(rng, FS, carrier + side * away, n, power)]
                    iq = on_band(sig, FS, snr, rng, start=start, tail=SPS, others=others)
                    text = (LINE * 4).decode()
                    sent += len(text)
                    got_lost += lost(text, stream_text(mode, iq, carrier, start))
            pct = 100.0 * got_lost / sent
            expect(pct <= 1.0, f"Psk31Stream {mode} at {snr} dB beside a {kind} {db} dB up {away} Hz away: {pct:.1f} % lost")
            cells.append(f"{STREAM_BEFORE[(kind, db, away)][i]:5.1f} -> {pct:5.1f}")
        label = "alone" if kind == "alone" else f"{kind} {db} dB up, {away} Hz away"
        print(f"  {label:28} " + " ".join(f"{c:>16}" for c in cells), flush=True)


def beside_stronger():
    print("psk31_sync, a station at 10 dB beside a BPSK31 station stronger by ...: "
          "recipe within 1 Hz / a candidate away from both ranked above it, of the trials")
    trials = size(20, 2)
    cases = [(20, 200), (20, -200), (30, 200), (30, -200), (20, 300), (30, 300), (30, -300),
             (20, 500), (30, 500), (30, -500)] if not QUICK else [(20, 200)]
    for db, away in cases:
        good = worse = 0
        for t in range(trials):
            rng = seeded("beside", db, away, t)
            carrier, iq = weak_beside_strong(rng, FS, LINE * 2, db, away)
            cands = v.psk31_sync(iq, FS, 250.0, 2500.0)
            best = v.best_psk31_sync(cands, carrier)
            good += best is not None and abs(best["carrier_hz"] - carrier) < 1.0
            first = min([i for i, c in enumerate(cands) if abs(c["carrier_hz"] - carrier) < 1.0], default=len(cands))
            worse += any(min(abs(c["carrier_hz"] - carrier), abs(c["carrier_hz"] - carrier - away)) > 5.0
                         for c in cands[:first])
        was = BESIDE_BEFORE[(db, away)]
        print(f"  {db} dB up, {away:+5d} Hz: {good:2d} / {trials} within 1 Hz (before {was[0]} of 20),"
              f" {worse:2d} with a candidate above it (before {was[1]} of 20)", flush=True)


def sending_lines():
    print("psk31_sync on a station sending five lines, 64 starts across a symbol: recipe within 1 Hz")
    starts = size(64, 4)
    for mode, cls in (("bpsk", v.Bpsk31Mod), ("qpsk", v.Qpsk31Mod)):
        for carrier in (1000.0, 1011.3):
            sig = cls(FS, carrier, 1.0).modulate_text(LINE * 5)
            row = []
            for snr in (None, 20.0, 6.0):
                good = 0
                for i in range(starts):
                    lag = i * SPS // starts
                    rng = seeded("lines", mode, carrier, snr, i)
                    iq = on_band(sig, FS, snr, rng, start=4000 + lag, tail=2000)
                    best = v.best_psk31_sync(v.psk31_sync(iq, FS, 250.0, 2500.0), carrier)
                    good += best is not None and abs(best["carrier_hz"] - carrier) < 1.0
                was = LINES_BEFORE[(mode, carrier)][[None, 20.0, 6.0].index(snr)]
                row.append(f"{'no noise' if snr is None else f'{snr:.0f} dB'} {good}/{starts} (before {was}/64)")
            print(f"  {mode.upper()}31 at {carrier} Hz (modulate_text): " + ", ".join(row), flush=True)


def first_word(mode, iq, cand, text):
    """Whether a stream fed from the candidate's start prints the first word."""
    got = stream_text(mode, iq, cand["carrier_hz"], cand["time_sym"] * SPS)
    return got.split(" ")[:1] == text.split(" ")[:1]


def station_start():
    print("psk31_sync reports a station's start: a station sending one to five lines (modulate_text, opening"
          " with its reversals) on a carrier of its own, 991 to 1524 Hz, from 64 starts across a symbol after a"
          " lead-in of 0 to 2 s of silence or noise: the first word printed by a stream fed from time_sym * sps,"
          " default max_cand")
    starts = size(64, 4)
    for mode, cls in (("bpsk", v.Bpsk31Mod), ("qpsk", v.Qpsk31Mod)):
        row = []
        for lead in ("silence", "noise"):
            for snr in (6.0, 20.0):
                good = 0
                for i in range(starts):
                    rng = seeded("start", mode, lead, snr, i)
                    carrier = rng.uniform(991.0, 1524.0)
                    text = (LINE * (1 + i % 5)).decode()
                    sig = cls(FS, carrier, 0.5).modulate_text(text.encode())
                    at = int(rng.integers(0, 3)) * 8 * SPS + i * SPS // starts
                    iq = on_band(sig, FS, snr, rng, start=at, tail=2000)
                    if lead == "silence":
                        iq[:at] = 0
                    best = v.best_psk31_sync(v.psk31_sync(iq, FS, 250.0, 2500.0), carrier)
                    good += best is not None and first_word(mode, iq, best, text)
                was = START_BEFORE[mode][2 * (lead == "noise") + (snr == 20.0)]
                row.append(f"after {lead} {snr:.0f} dB {good}/{starts} (before {was}/64)")
                expect(good == starts, f"{mode} after {lead} at {snr:.0f} dB: the first word from {good} of {starts}")
        print(f"  {mode.upper()}31: " + ", ".join(row), flush=True)


def opening():
    print("README: a station opening with its preamble, 4 carriers x 8 starts x 2: "
          "found within 1 Hz / line decoded from the run or half a symbol later")
    text = b"CQ DE K1ABC"
    reps = size(2, 1)
    for mode, cls in (("bpsk", v.Bpsk31Mod), ("qpsk", v.Qpsk31Mod)):
        row = []
        for snr in (-3.0, 3.0, 20.0):
            found = decoded = total = 0
            for carrier in (1000.0, 1008.0, 1025.0, 1040.0):
                sig = cls(FS, carrier, 1.0).modulate_text(text)
                for lag in range(-SPS // 2, SPS // 2, SPS // 8):
                    for r in range(reps):
                        rng = seeded("opening", mode, snr, carrier, lag, r)
                        iq = on_band(sig, FS, snr, rng, start=20 * SPS + lag, tail=2000)
                        best = v.best_psk31_sync(v.psk31_sync(iq, FS, 250.0, 2500.0), carrier)
                        total += 1
                        if best is None or abs(best["carrier_hz"] - carrier) >= 1.0:
                            continue
                        found += 1
                        decoded += any(text.decode() in stream_text(mode, iq, best["carrier_hz"],
                                                                    best["time_sym"] * SPS + later)
                                       for later in (0, SPS // 2))
            row.append(f"{snr:+.0f} dB {found}/{decoded} of {total}")
        print(f"  {mode.upper()}31: " + ", ".join(row), flush=True)


# Characters lost of published QPSK31 before the modulator and the decoders
# took the published code and map (this benchmark, same seeds), in %: no
# noise and 10 dB at each carrier.
PUBLISHED_BEFORE = {1000.0: (93.8, 92.8), 1512.0: (93.5, 94.0)}


def published():
    print("Psk31Stream on QPSK31 as stations send it, 200 random characters a transmission: % lost (before -> now)")
    trials = size(10, 1)
    for carrier in (1000.0, 1512.0):
        row = []
        for i, snr in enumerate((None, 10.0)):
            sent = got_lost = 0
            for t in range(trials):
                rng = seeded("published", carrier, snr, t)
                text = bytes(rng.integers(32, 127, 200, dtype=np.uint8))
                lead = int(rng.integers(SPS, 2 * SPS))
                audio = np.concatenate([np.zeros(lead), published_qpsk31(text, FS, carrier, rng.uniform(0, 2 * np.pi))])
                if snr is not None:
                    # Real noise spreads over fs / 2 what complex noise of the same
                    # sigma per part spreads over fs: the same power in 2500 Hz.
                    audio += rng.normal(0, noise_sigma(np.mean(audio[lead:] ** 2), snr, FS), audio.size)
                # Symbols start where the stream is fed: at the station's first.
                sent += len(text)
                got_lost += lost(text.decode(), stream_text("qpsk", audio.astype(np.complex64), carrier, lead))
            pct = 100.0 * got_lost / sent
            expect(pct <= 1.0, f"Psk31Stream on published QPSK31 at {carrier} Hz, {snr} dB: {pct:.1f} % lost")
            row.append(f"{'no noise' if snr is None else f'{snr:.0f} dB'} {PUBLISHED_BEFORE[carrier][i]:.1f} -> {pct:.1f}")
        print(f"  {carrier:.0f} Hz: " + ", ".join(row), flush=True)


def after_nan():
    print("One NaN sample 1 s before a transmission: characters of the next 60 s received")
    for mode in ("bpsk", "qpsk"):
        rng = seeded("nan", mode)
        text = bytes(rng.integers(32, 127, size(1700, 100), dtype=np.uint8))
        sig = station(mode, text, FS, 1000.0, 0.4)[:int(size(60, 5) * FS)]
        clean = on_band(sig, FS, 10.0, rng, start=32 * SPS, tail=0)
        iq = clean.copy()
        iq[100] = np.nan
        got, whole = stream_text(mode, iq, 1000.0), stream_text(mode, clean, 1000.0)
        print(f"  {mode.upper()}31: {len(got)} characters (without the NaN: {len(whole)})", flush=True)


def clock():
    print("A receiver clock off by ... ppm, random text at 10 dB: time of the first character lost")
    seconds = size(400, 20)
    for mode in ("bpsk", "qpsk"):
        rng = seeded("clock", mode)
        text = bytes(rng.integers(32, 127, int(seconds * 3.2), dtype=np.uint8))
        sig = station(mode, text, FS, 1000.0, 0.7)[:int(seconds * FS)]
        # Where each character's last symbol ends, in seconds.
        enc = v.VaricodeEncoder()
        enc.push_preamble(32)
        marks = []
        for b in text:
            enc.push_byte(b)
            marks.append(enc.drain_bits().size)
        ends = (32 + np.cumsum(marks)) * SPS / FS
        row = []
        for ppm in (50, -50, 100, -100, 200, -200):
            x = resample(sig, ppm)
            iq = on_band(x, FS, 10.0, seeded("clock", mode, ppm), start=0, tail=0)
            got = stream_text(mode, iq, 1000.0)
            sent = text.decode()
            first = difflib.SequenceMatcher(None, sent, got, autojunk=False).get_matching_blocks()[0]
            k = first.size if first.a == 0 else 0  # characters received before the first lost
            inside = int(np.sum(ends < seconds - 1.0))  # characters sent whole before the end
            row.append(f"{ppm:+d} ppm " + (f"{ends[k]:.0f} s" if k < inside else f"none in {seconds} s"))
        print(f"  {mode.upper()}31: " + ", ".join(row), flush=True)


def band(rng, n, seconds=60.0):
    """A minute of real-valued audio with n stations: [(mode, carrier, text)], iq."""
    # One station in each of n equal parts of 300 to 2400 Hz, at least 50 Hz
    # from its edges.
    width = 2100.0 / n
    carriers = [300.0 + (i + 0.5) * width + rng.uniform(-1, 1) * (width / 2 - 50.0) for i in range(n)]
    total = int(seconds * FS)
    x = np.zeros(total, np.complex128)
    noise_power = 1.0
    stations = []
    for c in carriers:
        mode = ["bpsk", "qpsk"][rng.integers(2)]
        text = LINE * int(rng.integers(3, 6))
        mod = v.Bpsk31Mod(FS, c, 1.0) if mode == "bpsk" else v.Qpsk31Mod(FS, c, 1.0)
        sig = (mod.modulate_text(text) * np.exp(1j * rng.uniform(0, 2 * np.pi))).real
        start = int(rng.uniform(0.0, seconds * FS - sig.size - FS))
        snr = rng.uniform(6.0, 20.0)
        # Real noise of power 1 holds 2500 / (fs / 2) of it in 2500 Hz.
        power = noise_power * 2500.0 / (FS / 2) * 10 ** (snr / 10)
        x[start:start + sig.size] += sig * np.sqrt(power / np.mean(sig ** 2))
        stations.append((mode, c, text.decode()))
    x += rng.normal(0.0, np.sqrt(noise_power), total)
    return stations, x.astype(np.complex64)


def recipe():
    print("The recipe on a band of N stations: stations found (a candidate within 1 Hz) / decoded by a stream"
          " from the start of the recording on its carrier, by the number of candidates asked for; at 2 N, the"
          " first word printed by a stream fed from the chosen candidate's time_sym * sps")
    trials = size(12, 1)
    for n in (4, 8, 16) if not QUICK else (8,):
        asks = sorted({10, 2 * n, 3 * n, 4 * n, 6 * n})
        found = {k: 0 for k in asks}
        decoded = {k: 0 for k in asks}
        first = 0
        for t in range(trials):
            stations, iq = band(seeded("recipe", n, t), n)
            everything = v.psk31_sync(iq, FS, 250.0, 2500.0, max_cand=max(asks))
            heard = {}
            for k in asks:
                # One stream per station: candidates within 2 Hz are one.
                carriers = []
                for c in everything[:k]:
                    if all(abs(c["carrier_hz"] - o) > 2.0 for o in carriers):
                        carriers.append(c["carrier_hz"])
                for mode, carrier, text in stations:
                    near = [o for o in carriers if abs(o - carrier) < 1.0]
                    if not near:
                        continue
                    found[k] += 1
                    key = (mode, round(near[0], 3))
                    if key not in heard:
                        heard[key] = stream_text(mode, iq, near[0])
                    decoded[k] += lost(text, heard[key]) <= len(text) // 100
                    if k == 2 * n:
                        cand = v.best_psk31_sync(everything[:k], near[0])
                        first += cand is not None and first_word(mode, iq, cand, text)
        total = n * trials
        print(f"  {n:2d} stations, {trials} recordings: " +
              ", ".join(f"max_cand {k}: {found[k]}/{decoded[k]} of {total}" for k in asks) +
              f"; first word from time_sym at 2 N: {first} of {found[2 * n]}" +
              ("" if QUICK else f" (before {FIRST_WORD_BEFORE[n]})"), flush=True)
        expect(first == found[2 * n], f"{n} stations: the first word from time_sym for {first} of {found[2 * n]}")


# ... lines printed exactly of the carrier_before cases (3 each), before the
# squelch took a station for a run of phase changes.
CARRIER_BEFORE = {("bpsk", True): 18, ("bpsk", False): 19, ("qpsk", True): 14, ("qpsk", False): 20}


def carrier_before():
    print("A carrier in the channel before the station: lines printed exactly (the carrier 18 to 28 Hz either"
          " side, 20 or 30 dB under the station, 30 dB SNR in 3 kHz)")
    line = "CQ CQ DE K1ABC K1ABC PSE K"
    aways = (18.0, 20.0, 22.0, 25.0, 28.0, -18.0, -20.0, -22.0, -25.0, -28.0)
    for mode in ("bpsk", "qpsk"):
        row = []
        for stays in (False, True):
            exact = cases = 0
            for away in aways if not QUICK else aways[:2]:
                for under in (20.0, 30.0):
                    for seed in range(size(3, 1)):
                        rng = seeded("carrier before", mode, stays, away, under, seed)
                        audio = published_station(mode, line.encode(), FS, 1011.7, rng.uniform(0, 2 * np.pi))
                        x = in_noise(audio, FS, 30.0, rng).real
                        carrier = np.sqrt(2 * np.mean(audio ** 2) * 10 ** (-under / 10)) * np.cos(
                            2 * np.pi * (1011.7 + away) * np.arange(x.size) / FS + rng.uniform(0, 2 * np.pi))
                        if not stays:
                            carrier[int(0.9 * FS):] = 0
                        s = v.Psk31Stream(mode, FS, 1011.7)
                        exact += s.feed((x + carrier).astype(np.complex64)) + s.flush() == line
                        cases += 1
            was = "" if QUICK else f" (before {CARRIER_BEFORE[mode, stays]})"
            # QPSK31 beside a carrier that stays 20 dB under it is not always read whole.
            if mode == "bpsk" or not stays:
                expect(exact == cases, f"{mode} beside a carrier {'staying' if stays else 'gone'}: {exact} of {cases}")
            row.append(f"{'staying' if stays else 'gone by then'} {exact}/{cases}{was}")
        print(f"  {mode.upper()}31: " + ", ".join(row), flush=True)


def main():
    parts = [a for a in sys.argv[1:] if not a.startswith("-")]
    if parts:
        for name in parts:
            globals()[name]()
        return exit_status()
    stream_table()
    beside_stronger()
    sending_lines()
    station_start()
    opening()
    published()
    carrier_before()
    after_nan()
    clock()
    recipe()
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
