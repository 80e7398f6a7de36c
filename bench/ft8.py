"""FT8: one 15-second slot at 12 kHz with 20 signals, synchronised and
decoded, and the speed of message packing.  All 20 signals must decode (at
-10 dB in 2500 Hz they are well above the threshold), and nothing else.

Then examples/ft8_slot.py's recipe on one burst across the slot's edges:
ft8sim's burst (the NumPy model of tests/python/ft8_model.py where wsjtx is
not installed) at DT from -3 to +4.5 s in steps of 0.1 s, each through several
draws of noise at -10 dB in 2500 Hz; every DT from -1.5 to +2.4 s must
decode in every draw, and nothing else may decode."""
import importlib.util
import pathlib
import sys
import time

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import best, size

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
    print(f"{'ft8_slot.decode_slot, 200-3000 Hz':36} {ms:10.1f} ms/slot")
    slot_edges(rng)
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


if __name__ == "__main__":
    sys.exit(main())
