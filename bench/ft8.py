"""FT8: one 15-second slot at 12 kHz with 20 signals, synchronised and
decoded, and the speed of message packing.  All 20 signals must decode (at
-10 dB in 2500 Hz they are well above the threshold), and nothing else.

Then examples/ft8_slot.py's recipe on one burst across the slot's edges:
ft8sim's burst (the NumPy model of tests/python/ft8_model.py where wsjtx is
not installed) at DT from -3 to +4.5 s in steps of 0.1 s, each through several
draws of noise at -10 dB in 2500 Hz; every DT from -1.5 to +2.4 s must
decode in every draw, and nothing else may decode.

Then the recipe on one recording at the rates sound cards use (made from the
one at 12 kHz by SciPy's resample_poly): it must decode at each what it
decodes at 12 kHz, where the searches given the recording at its own rate
find nothing.

Then a crowded slot: a station with another 6 dB stronger 25 Hz above it
(four of their eight tones shared), 37.5 Hz above it (two shared) or 50 Hz
above it (none shared), at -10 dB in 2500 Hz, through the recipe and through
wsjtx's jt9 where it is installed; both subtract each burst they decode and
search again, and the station must decode in every draw."""
import fractions
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.signal import resample_poly

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import best, size
from _wav import write_wav

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))
import ft8_model  # noqa: E402

_spec = importlib.util.spec_from_file_location("ft8_slot", ROOT / "examples" / "ft8_slot.py")
ft8_slot = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ft8_slot)

FS = 12000.0


def main():
    rng = np.random.default_rng(8)
    n = int(15 * FS)
    slot = np.zeros(n, np.complex64)
    payloads = []
    for i in range(20):
        p = v.ft8_pack_standard("CQ", f"K{i % 10}A{chr(65 + i)}C", "FN42")
        payloads.append(p)
        burst = v.Ft8Mod(FS, 200.0 + 6.25 * (8 + 20 * i), 0.0, 1.0).modulate(v.Ft8Codec.encode(p))
        s = 2 + i % 8
        slot[s * 1920:s * 1920 + burst.size] += burst
    sigma2 = 10 ** (10 / 10) * FS / 2500.0  # -10 dB in 2500 Hz
    slot += (rng.normal(0, np.sqrt(sigma2 / 2), n) + 1j * rng.normal(0, np.sqrt(sigma2 / 2), n)).astype(np.complex64)

    def decode_slot():
        found = set()
        for cand in v.ft8_sync(slot, FS, 200.0, 3000.0, -10, 30, 40):
            p = v.Ft8Codec.decode_soft(cand["llr"])
            if p is not None:
                found.add(p)
        return found

    times = []
    for _ in range(size(5, 1)):
        t0 = time.perf_counter()
        found = decode_slot()
        times.append(time.perf_counter() - t0)
    ms = min(times) * 1e3
    print(f"{'benchmark':36} {'value':>10} unit")
    print(f"{'ft8_sync + decode_soft, 20 signals':36} {ms:10.1f} ms/slot  (target < 100; "
          f"{len(found & set(payloads))}/20 decoded)")
    expect(found & set(payloads) == set(payloads), f"{20 - len(found & set(payloads))} of the 20 signals not decoded")
    expect(found <= set(payloads), f"{len(found - set(payloads))} messages decoded that were not sent")
    k = size(20000, 200)
    t0 = time.perf_counter()
    for i in range(k):
        v.ft8_pack_standard("K1ABC", "W9XYZ", "-12")
    rate = k / (time.perf_counter() - t0)
    print(f"{'ft8_pack_standard':36} {rate:10.0f} messages/s")

    ms = best(lambda: ft8_slot.decode_slot(slot, FS, 200.0, 3000.0)) * 1e3
    found = set(ft8_slot.decode_slot(slot, FS, 200.0, 3000.0))
    print(f"{'ft8_slot.decode_slot, 200-3000 Hz':36} {ms:10.1f} ms/slot  ({len(found & set(payloads))}/20 decoded)")
    expect(found == set(payloads), "decode_slot: not the 20 signals sent")
    slot_edges(rng)
    rates(rng)
    crowded(rng)
    return exit_status()


def slot_edges(rng):
    message = ("CQ", "K1ABC", "FN42")
    payload = v.ft8_pack_standard(*message)
    draws = size(10, 1)
    dts = np.round(np.arange(-30, 46) / 10, 1) if draws > 1 else [-1.5, 2.4]
    source = "ft8sim" if ft8_model.shutil.which("ft8sim") else "NumPy GFSK model"
    print(f"decode_slot on one {source} burst at 1512.5 Hz, -10 dB, {draws} draws of noise per DT:")
    decoded = {}
    for dt in dts:
        audio = ft8_model.slot_audio(message, 1512.5, dt)
        hits = 0
        for _ in range(draws):
            slot = (audio + ft8_model.real_noise(audio, -10.0, rng)).astype(np.complex64)
            found = ft8_slot.decode_slot(slot, FS, 1401.3, 1700.0)
            expect(set(found) <= {payload}, f"DT {dt:+.1f}: decoded {len(set(found) - {payload})} messages not sent")
            hits += payload in found
        decoded[dt] = hits
        if -1.5 <= dt <= 2.4:
            expect(hits == draws, f"DT {dt:+.1f}: decoded {hits} of {draws}")
    items = list(decoded.items())
    for i in range(0, len(items), 10):
        print("  " + "  ".join(f"{dt:+4.1f}:{hits:2d}" for dt, hits in items[i:i + 10]))
    every = [dt for dt, hits in decoded.items() if hits == draws]
    print(f"  every draw decoded from DT {min(every):+.1f} to {max(every):+.1f} s" if every else "  none decoded")



def rates(rng):
    message = ("CQ", "K1ABC", "FN42")
    audio = ft8_model.slot_audio(message, 1512.5, 0.3)
    audio = audio + ft8_model.real_noise(audio, -10.0, rng)
    at_12k = ft8_slot.decode_slot(audio.astype(np.complex64), FS, 200.0, 3000.0)
    expect(set(at_12k) == {v.ft8_pack_standard(*message)}, "the recording at 12 kHz did not decode")
    print("One recording (a burst at -10 dB, 200-3000 Hz) at its own rate: messages decoded")
    print(f"  {'rate (Hz)':>10} {'ft8_sync':>9} {'decode_slot':>12}  start (s)")
    for fs in size([8000, 11025, 16000, 22050, 24000, 44100, 48000, 12345.6], [11025, 48000]):
        ratio = fractions.Fraction(str(fs)) / 12000
        x = resample_poly(audio, ratio.numerator, ratio.denominator).astype(np.complex64)
        one = {v.Ft8Codec.decode_soft(c["llr"]) for c in v.ft8_sync(x, fs, 200.0, 3000.0, 0, 14, 20)} - {None}
        found = ft8_slot.decode_slot(x, fs, 200.0, 3000.0)
        starts = " ".join(f"{w['start_sample'] / fs:.4f}" for w in found.values())
        print(f"  {fs:>10} {len(one):>9} {len(found):>12}  {starts}")
        expect(set(found) == set(at_12k), f"{fs} Hz: decoded {len(found)} messages, at 12 kHz {len(at_12k)}")
        for payload, where in found.items():
            expect(abs(where["start_sample"] / fs - at_12k[payload]["start_sample"] / FS) < 1 / fs,
                   f"{fs} Hz: a burst placed {where['start_sample'] / fs:.5f} s in, at 12 kHz "
                   f"{at_12k[payload]['start_sample'] / FS:.5f} s")


def crowded(rng):
    weak, strong = ("K1ABC", "W9XYZ", "EN37"), ("W9XYZ", "K1ABC", "-11")
    unit = [ft8_model.slot_audio(weak, 1500.0, 0.0)] + [ft8_model.slot_audio(strong, 1500.0 + df, 0.1)
                                                        for df in (25.0, 37.5, 50.0)]
    unit = [a / np.sqrt(np.mean(a[a != 0] ** 2)) for a in unit]  # unit power while on
    cases = {"alone": unit[0], "6 dB stronger 25 Hz above": unit[0] + 2 * unit[1],
             "6 dB stronger 37.5 Hz above": unit[0] + 2 * unit[2],
             "6 dB stronger 50 Hz above": unit[0] + 2 * unit[3]}
    draws = size(10, 1)
    jt9 = shutil.which("jt9") is not None
    ours = {case: 0 for case in cases}
    theirs = {case: 0 for case in cases}
    with tempfile.TemporaryDirectory() as d:
        files = {}
        for i in range(draws):
            noise = ft8_model.real_noise(unit[0], -10.0, rng)
            for j, (case, audio) in enumerate(cases.items()):
                x = audio + noise
                found = ft8_slot.decode_slot(x.astype(np.complex64), FS, 200.0, 3000.0)
                ours[case] += v.ft8_pack_standard(*weak) in found
                expect(set(found) <= {v.ft8_pack_standard(*weak), v.ft8_pack_standard(*strong)},
                       f"{case}: a message not sent")
                if case != "alone":
                    expect(v.ft8_pack_standard(*strong) in found, f"{case}: the stronger station not decoded")
                # jt9 names each decode by the file's number.
                files[f"{i * len(cases) + j + 1:06d}"] = case
                write_wav(os.path.join(d, f"000000_{i * len(cases) + j + 1:06d}.wav"), x / 8)
        if jt9:
            wavs = sorted(f for f in os.listdir(d) if f.endswith(".wav"))
            out = subprocess.run(["jt9", "-8", "-d", "3"] + wavs, cwd=d, capture_output=True, text=True,
                                 check=True).stdout
            for line in out.splitlines():
                if line[:6] in files and " ".join(weak) in line:
                    theirs[files[line[:6]]] += 1
    print(f"A station at -10 dB in a crowded slot, {draws} draws of noise: times decoded")
    print(f"  {'':28} {'decode_slot':>12} {'jt9 -8 -d 3' if jt9 else '(no jt9)':>12}")
    for case in cases:
        print(f"  {case:28} {ours[case]:>12} {theirs[case] if jt9 else '':>12}")
    for case in cases:
        expect(ours[case] == draws, f"{case}: the station decoded in {ours[case]} of {draws} draws")


if __name__ == "__main__":
    sys.exit(main())
