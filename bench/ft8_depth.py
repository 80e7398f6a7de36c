"""How deep the FT8/FT4 slot recipe (examples/ft8_slot.py's decode_slot)
reads, beside wsjtx's jt9 on the same files.

FT8: ft8sim's slots (one burst, SNR in 2500 Hz, tone 0 from 300 to 2700 Hz,
DT from -0.5 to +1.5 s; the NumPy model of tests/python/ft8_model.py where
wsjtx is not installed).  FT4: slots of 7.5 s made in NumPy from ft4code's
channel symbols (GFSK with BT 1, ramps over the end symbols), DT from -0.2 to
+1.0 s.  jt9 runs as `jt9 -8 -d 3` / `jt9 -5 -d 3`; its decodes that used
a-priori knowledge of the message (tagged a1..a7) are counted apart.  Each
table row is the share of files decoded; then the 50 % points (linear
between the SNRs), the error of the decoded positions, five FT8 bursts at
-16 dB in one slot, messages decoded from noise alone, and the time a slot
takes on one core, ours (decode_slot, 200-3000 Hz) and jt9's (its whole run
over the files, divided by their number).

A message that was not sent is a wrong result; so is any message from noise,
a burst of the five not decoded, and (in the full run) a 50 % point above
jt9's without a-priori knowledge on the same files (-20.7 dB for FT8 and
-17.7 dB for FT4 where jt9 is not installed), a tone 0 error above 0.5 Hz
(FT8) or 1 Hz (FT4) rms, or a start more than 50 ms off."""
import glob
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK, size
from _wav import read_wav, write_wav

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))
sys.path.insert(0, str(ROOT / "examples"))
import ft8_model  # noqa: E402
import ft8_slot  # noqa: E402

FS = 12000.0
MESSAGE = ("K1ABC", "W9XYZ", "EN37")
PAYLOAD = v.ft8_pack_standard(*MESSAGE)
JT9 = shutil.which("jt9") is not None
SNRS = {"ft8": size([-16, -18, -19, -20, -21, -22], [-20]), "ft4": size([-12, -14, -15, -16, -17, -18], [-16])}
FILES = size(30, 2)
TARGET_50 = {"ft8": -20.7, "ft4": -17.7}
TARGET_FREQ_RMS = {"ft8": 0.5, "ft4": 1.0}


def make_files(mode, d, rng):
    """{file name: (snr, tone 0 Hz, start s)}; jt9 reads the names' digits."""
    files = {}
    for snr in SNRS[mode]:
        for i in range(FILES):
            f0 = round(rng.uniform(300, 2700), 1)
            name = f"{100 + snr:03d}{i:03d}"
            if mode == "ft8":
                dt = round(rng.uniform(-0.5, 1.5), 2)
                if shutil.which("ft8sim"):
                    sub = os.path.join(d, name)
                    os.mkdir(sub)
                    subprocess.run(["ft8sim", " ".join(MESSAGE), str(f0), f"{dt:.2f}", "0", "0", "1", str(snr)],
                                   cwd=sub, check=True, capture_output=True)
                    audio = read_wav(glob.glob(sub + "/*.wav")[0])
                else:
                    audio = ft8_model.slot_audio(MESSAGE, f0, dt)
                    audio = audio + ft8_model.real_noise(audio, snr, rng)
            else:
                dt = round(rng.uniform(-0.2, 1.0), 3)
                audio = ft8_model.ft4_slot_audio(MESSAGE, f0, dt, snr, rng)
            write_wav(os.path.join(d, f"000000_{name}.wav"), audio / np.abs(audio).max(), 20000)
            files[name] = (snr, f0, 0.5 + dt)
    return files


def run_jt9(mode, d, files):
    """{name: (decoded without a-priori, decoded at all, tone 0 Hz)} and the
    seconds a slot took."""
    wavs = sorted(f for f in os.listdir(d) if f.endswith(".wav"))
    # Its CPU time, as ours is measured: what one core spends, however busy
    # the machine.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(["jt9", "-8" if mode == "ft8" else "-5", "-d", "3"] + wavs, cwd=d, capture_output=True,
                         text=True, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    per_slot = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) / len(wavs)
    got = {}
    for line in out.splitlines():
        name = line[:6]
        if name in files and " ".join(MESSAGE) in line:
            apriori = line.rstrip().split()[-1].startswith("a") and line.rstrip()[-2:-1] == "a"
            got[name] = (not apriori, True, float(line.split()[3]))
    return got, per_slot


def fifty(rates):
    """The SNR where the share decoded falls through 0.5, linear between the
    measured SNRs (None when it never does within them)."""
    pts = sorted(rates.items(), reverse=True)
    for (s0, r0), (s1, r1) in zip(pts, pts[1:]):
        if r0 >= 0.5 > r1:
            return s0 + (r0 - 0.5) / (r0 - r1) * (s1 - s0)
    return None


def depth(mode, rng):
    with tempfile.TemporaryDirectory() as d:
        files = make_files(mode, d, rng)
        ours, ferr, terr, times = {}, [], [], []
        for name, (snr, f0, start) in files.items():
            audio = read_wav(os.path.join(d, f"000000_{name}.wav")).astype(np.complex64)
            t0 = time.thread_time()
            found = ft8_slot.decode_slot(audio, FS, 200.0, 3000.0, mode=mode)
            times.append(time.thread_time() - t0)
            expect(set(found) <= {PAYLOAD}, f"{mode} {name}: {len(set(found) - {PAYLOAD})} messages not sent")
            ours[name] = PAYLOAD in found
            if PAYLOAD in found:
                ferr.append(found[PAYLOAD]["tone0_hz"] - f0)
                terr.append(found[PAYLOAD]["start_sample"] / FS - start)
        theirs, jt9_slot = run_jt9(mode, d, files) if JT9 else ({}, None)
    rows = {"ours": {}, "jt9 without a-priori": {}, "jt9": {}}
    for snr in SNRS[mode]:
        names = [n for n, f in files.items() if f[0] == snr]
        rows["ours"][snr] = sum(ours[n] for n in names) / len(names)
        rows["jt9 without a-priori"][snr] = sum(theirs.get(n, (False,))[0] for n in names) / len(names)
        rows["jt9"][snr] = sum(n in theirs for n in names) / len(names)
    print(f"{mode.upper()}: share of {FILES} files decoded")
    print("  " + f"{'SNR (dB)':22}" + "".join(f"{s:>7}" for s in SNRS[mode]) + "   50 % point")
    for who, r in rows.items():
        if who != "ours" and not JT9:
            continue
        p = fifty(r)
        print("  " + f"{who:22}" + "".join(f"{r[s]:7.2f}" for s in SNRS[mode]) + (f"   {p:.1f} dB" if p else "   -"))
    ferr, terr = np.array(ferr), np.array(terr)
    if ferr.size:
        print(f"  ours: tone 0 error rms {np.sqrt(np.mean(ferr ** 2)):.2f} Hz, max {np.abs(ferr).max():.2f} Hz; "
              f"start error rms {np.sqrt(np.mean(terr ** 2)) * 1e3:.1f} ms, max {np.abs(terr).max() * 1e3:.1f} ms")
    if JT9 and theirs:
        je = np.array([t[2] - files[n][1] for n, t in theirs.items()])
        print(f"  jt9: tone 0 error rms {np.sqrt(np.mean(je ** 2)):.2f} Hz, max {np.abs(je).max():.2f} Hz "
              "(it prints whole hertz)")
    print(f"  CPU time a slot: ours {np.mean(times):.3f} s" +
          (f", jt9 -{'8' if mode == 'ft8' else '5'} -d 3 {jt9_slot:.3f} s" if JT9 else ""))
    if not QUICK:
        # The target is jt9's own point without a-priori knowledge, on these
        # files where it runs (the fixed figure, measured on other files,
        # where it does not).
        p, theirs_p = fifty(rows["ours"]), fifty(rows["jt9 without a-priori"]) if JT9 else None
        target = theirs_p if theirs_p is not None else TARGET_50[mode]
        expect(p is not None and p <= target, f"{mode}: 50 % point {p} dB above {target}")
        expect(ferr.size and np.sqrt(np.mean(ferr ** 2)) <= TARGET_FREQ_RMS[mode], f"{mode}: tone 0 error too large")
        expect(terr.size and np.abs(terr).max() <= 0.05, f"{mode}: start error above 50 ms")


def five_bursts(rng):
    messages = [("CQ", "K1ABC", "FN42"), ("K1ABC", "W9XYZ", "EN37"), ("W9XYZ", "K1ABC", "-11"),
                ("CQ", "W9XYZ", "EN37"), ("W9XYZ", "K1ABC", "R-09")]
    slots = size(10, 1)
    decoded = 0
    for _ in range(slots):
        audio = 0
        for k, m in enumerate(messages):
            one = ft8_model.slot_audio(m, 400.0 + 450.0 * k + rng.uniform(0, 50), round(rng.uniform(-0.5, 1.5), 2))
            audio = audio + one / np.sqrt(np.mean(one[one != 0] ** 2))
        audio = audio + ft8_model.real_noise(one / np.sqrt(np.mean(one[one != 0] ** 2)), -16.0, rng)
        found = ft8_slot.decode_slot(audio.astype(np.complex64), FS, 200.0, 3000.0)
        sent = {v.ft8_pack_standard(*m) for m in messages}
        expect(set(found) <= sent, "five bursts: a message not sent")
        decoded += len(set(found) & sent)
    print(f"Five FT8 bursts at -16 dB in a slot: {decoded} of {5 * slots} decoded")
    expect(decoded == 5 * slots, f"five bursts: {5 * slots - decoded} not decoded")


def noise_only(rng):
    slots = size(1000, 3)
    print(f"Messages decoded from noise alone ({slots} slots of each mode, 200-3000 Hz):")
    for mode, seconds in (("ft8", 15.0), ("ft4", 7.5)):
        n = 0
        for _ in range(slots):
            x = rng.normal(0, 0.1, int(seconds * FS)).astype(np.complex64)
            n += len(ft8_slot.decode_slot(x, FS, 200.0, 3000.0, mode=mode))
        print(f"  {mode.upper()}: {n}")
        expect(n == 0, f"{mode}: {n} messages from noise")


def main():
    rng = np.random.default_rng(44)
    for mode in ("ft8", "ft4"):
        depth(mode, rng)
    five_bursts(rng)
    noise_only(rng)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
