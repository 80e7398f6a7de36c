"""What the COFDM stream receiver recovers from bursts it did not make the
channel for: each default-ladder entry (64-byte payloads, 64 carriers, cp 16)
through a NumPy channel of noise, a whole-burst frequency offset of up to 3.5
carriers, a random phase and start, and

- white noise alone: the Es/N0 per data cell of 1 % frame error rate;
- two paths, taps [1, 0, 0, 0.5]: the same, within 2 dB of the entry's AWGN figure;
- a deep notch, taps [1, 0, 0, 0.95]: frames of 30 at 15 dB for entries 0, 1 and 3;
- a 4-sample impulse of 4 x the burst's rms in a header symbol: frames of 30 at
  10 to 40 dB (entry 1), never fewer at a higher SNR;
- a carrier tone 10 dB above the noise at 10.37 carriers, bursts 30 dB above
  it with gaps of 3000 samples, pieces of 4096: frames received, false errors,
  and the receiver's CPU time per sample next to noise alone;
- a carrier inside the band as strong as the bursts: a tone 10 dB above the
  noise at DC, 7.0, 10.37 and -13.6 carriers, 20 bursts of entry 1 at 9 and
  12 dB (the tone runs through the record, 5000 samples of it before the
  first burst; gaps of 300 to 3000 samples, pieces of 100 to 9000): at least
  18 received at 9 dB, all at 12 dB, no more false errors than bursts; and
  entry 1's 1 % point under a tone 10 and 30 dB above the noise, within
  0.5 dB of its AWGN figure;
- a receiver sample clock 50 and 100 ppm off the transmitter's, either way
  (windowed-sinc resampling, tests/python/channel_model.py): long frames at
  25 dB, all received, and 1500-byte 64-QAM frames near their working SNR,
  received as often as with no clock offset;
- the same through SciPy's resample_poly (Kaiser window) at 30 dB: 200 bursts
  of 100 to 600 bytes of entries 2 and 3 sent back to back at +-50 ppm, and
  one 65535-byte burst of entry 3 at +-300 ppm, all received;
- a carrier that drifts by 100 and 1000 Hz/s, and random-walk phase noise of
  3 Hz (QPSK) and 1 Hz (64-QAM): 12 000-byte bursts at 30 dB, all received.

Each figure is printed beside its reference: the figure this receiver had
before it weighted cells by their channel and symbol noise, bounded the values
handed to the sum-product decoder and refused one-line preamble windows
(measured with this benchmark), or the requirement.  The program exits non-zero
when a figure misses its requirement.  With --quick a few frames at a high SNR
per channel must all decode."""
import sys
import time

import numpy as np

import vatel_sdr as v
from _timing import QUICK, size

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parent.parent / "tests" / "python"))
from channel_model import poly_resample, resample  # noqa: E402

FS = 1e6
PREAMBLE = 4 * 16 + 80
NAMES = ["BPSK", "QPSK", "16-QAM", "64-QAM"]
FRAMES = size(1000, 6)
# 1 % FER points measured with this benchmark before the mends, in dB; a
# figure may exceed its AWGN reference by the 0.2 dB that 1000 frames a
# point leave uncertain.
AWGN_BEFORE = [1.97, 3.01, 8.50, 13.72]
TWO_PATH_BEFORE = [8.47, 8.37, 10.19, 14.78]

CFG = v.OfdmConfig(64, 16, np.zeros(0, np.int32), np.array([-21, -7, 7, 21], np.int32),
                   np.array([1, 1, 1, -1], np.complex64), FS, 0.0, 1.0, "qpsk", 5)
TABLE = v.McsTable.default_ladder()
MOD = v.OfdmFrameMod(CFG, TABLE)


def noise(rng, n, power):
    return rng.normal(0, np.sqrt(power / 2), n) + 1j * rng.normal(0, np.sqrt(power / 2), n)


def cell_noise_power(snr_db):
    """Noise per sample for an Es/N0 of snr_db on every data cell."""
    return 1.0 / (64 * 10 ** (snr_db / 10))


def same(a, b):
    return (np.array_equal(a.payload, b.payload) and a.sequence_num == b.sequence_num
            and a.mcs_index == b.mcs_index)


class Tone:
    """A carrier of a given power over the noise, continuous through every
    array it is added to in turn."""

    def __init__(self, rng, db, carriers=10.37):
        self.db, self.w, self.phase, self.at = db, 2 * np.pi * carriers / 64, rng.uniform(0, 2 * np.pi), 0

    def add(self, x, noise_power):
        n = np.arange(self.at, self.at + x.size)
        self.at += x.size
        return x + np.sqrt(10 ** (self.db / 10) * noise_power) * np.exp(1j * (self.w * n + self.phase))


def frames_received(rng, index, snr_db, frames, taps=None, impulse=False, tone_db=None):
    stream = v.OfdmFrameStreamDemod(CFG, TABLE)
    got = 0
    tone = None
    if tone_db is not None:
        # The tone is there before the first burst.
        tone = Tone(rng, tone_db)
        lead = np.zeros(5000)
        stream.feed((tone.add(lead, cell_noise_power(snr_db)) + noise(rng, lead.size, cell_noise_power(snr_db)))
                    .astype(np.complex64))
    for k in range(frames):
        sent = v.FramePacket(rng.integers(0, 256, 64, dtype=np.uint8), k, index, 0)
        burst = MOD.modulate_frame(sent).astype(np.complex128)
        if impulse:
            rms = np.sqrt(np.mean(np.abs(burst) ** 2))
            at = PREAMBLE + int(rng.integers(0, 11)) * 80 + int(rng.integers(16, 76))
            burst[at:at + 4] += 4 * rms * np.exp(1j * rng.uniform(0, 2 * np.pi))
        x = np.concatenate([np.zeros(int(rng.integers(150, 400))), burst, np.zeros(250)])
        if taps is not None:
            x = np.convolve(x, taps)[:x.size]
        offset = rng.uniform(-3.5, 3.5)
        x = x * np.exp(1j * (2 * np.pi * offset / 64 * np.arange(x.size) + rng.uniform(0, 2 * np.pi)))
        if tone is not None:
            x = tone.add(x, cell_noise_power(snr_db))
        x = (x + noise(rng, x.size, cell_noise_power(snr_db))).astype(np.complex64)
        got += any(same(f, sent) for f in stream.feed(x))
    return got


def clock_frames(rng, index, nbytes, ppm, snr_db, frames):
    """Frames of `nbytes` of entry `index` received through a receiver clock
    `ppm` off the transmitter's (slower when positive), the stream fed in
    pieces of 4096."""
    stream = v.OfdmFrameStreamDemod(CFG, TABLE)
    got = 0
    for k in range(frames):
        sent = v.FramePacket(rng.integers(0, 256, nbytes, dtype=np.uint8), k, index, 0)
        x = np.concatenate([np.zeros(int(rng.integers(150, 400))), MOD.modulate_frame(sent), np.zeros(250)])
        x = x * np.exp(1j * (2 * np.pi * rng.uniform(-3.5, 3.5) / 64 * np.arange(x.size) + rng.uniform(0, 2 * np.pi)))
        x = resample(x, ppm, rng.uniform(0, 1)).astype(np.complex128)
        x = (x + noise(rng, x.size, cell_noise_power(snr_db))).astype(np.complex64)
        for at in range(0, x.size, 4096):
            got += any(same(f, sent) for f in stream.feed(x[at:at + 4096]))
    return got


def received_in_pieces(x, sent, piece=4096):
    """How many of the packets sent come out of the stream, fed in pieces
    and flushed, and the errors it reports."""
    stream, pairs = v.OfdmFrameStreamDemod(CFG, TABLE), []
    x = x.astype(np.complex64)
    for at in range(0, x.size, piece):
        pairs += stream.feed_with_errors(x[at:at + piece])
    pairs += [(f, None) for f in stream.flush()]
    frames = [f for f, _ in pairs if f is not None]
    return sum(any(same(f, p) for f in frames) for p in sent), sum(1 for _, e in pairs if e is not None)


def with_offset(rng, x, snr_db):
    """A frequency offset of up to 3.5 carriers, a random phase and noise."""
    x = x * np.exp(1j * (2 * np.pi * rng.uniform(-3.5, 3.5) / 64 * np.arange(x.size) + rng.uniform(0, 2 * np.pi)))
    return x + noise(rng, x.size, cell_noise_power(snr_db))


def back_to_back(rng, index, ppm, bursts):
    """Bursts of 100 to 600 bytes with no gap between them, at 30 dB."""
    sent = [v.FramePacket(rng.integers(0, 256, int(rng.integers(100, 601)), dtype=np.uint8), k, index, 0)
            for k in range(bursts)]
    x = np.concatenate([np.zeros(300)] + [MOD.modulate_frame(p) for p in sent] + [np.zeros(500)])
    return received_in_pieces(with_offset(rng, poly_resample(x, ppm), 30.0), sent)


def one_long_burst(rng, index, nbytes, ppm):
    sent = v.FramePacket(rng.integers(0, 256, nbytes, dtype=np.uint8), 1, index, 0)
    x = np.concatenate([np.zeros(500), MOD.modulate_frame(sent), np.zeros(800)])
    return received_in_pieces(with_offset(rng, poly_resample(x, ppm), 30.0), [sent])


def drifting(rng, index, nbytes, hz_per_s, linewidth_hz):
    """One burst at 30 dB whose carrier drifts by hz_per_s, with random-walk
    phase noise of a line linewidth_hz wide."""
    sent = v.FramePacket(rng.integers(0, 256, nbytes, dtype=np.uint8), 1, index, 0)
    x = np.concatenate([np.zeros(500), MOD.modulate_frame(sent), np.zeros(800)])
    t = np.arange(x.size) / FS
    phase = 2 * np.pi * (rng.uniform(-3.5, 3.5) * FS / 64 * t + 0.5 * hz_per_s * t ** 2) + rng.uniform(0, 2 * np.pi)
    phase += np.cumsum(rng.normal(0, np.sqrt(2 * np.pi * linewidth_hz / FS), x.size))
    return received_in_pieces(x * np.exp(1j * phase) + noise(rng, x.size, cell_noise_power(30.0)), [sent])


def one_percent_point(index, taps, start, tone_db=None):
    """The SNR of 1 % FER, interpolated in log FER between 0.25 dB steps."""
    rng = np.random.default_rng(10 * index + (0 if taps is None else 5))
    snr, previous = start, None
    while snr < start + 12:
        fer = max(FRAMES - frames_received(rng, index, snr, FRAMES, taps, tone_db=tone_db), 0.5) / FRAMES
        if fer <= 0.01:
            if previous is None:
                return snr
            (s0, f0) = previous
            return s0 + (snr - s0) * (np.log(f0) - np.log(0.01)) / (np.log(f0) - np.log(fer))
        previous = (snr, fer)
        snr += 0.25
    return np.inf


def tone_case(with_bursts, with_tone=True, bursts=20, seeds=3, index=1):
    """Frames received, false errors and CPU seconds per second of signal."""
    got = errors = 0
    seconds = cpu = 0.0
    for seed in range(seeds):
        rng = np.random.default_rng(seed)
        parts, sent = [], []
        for k in range(bursts):
            parts.append(np.zeros(3000, np.complex64))
            if with_bursts:
                p = v.FramePacket(rng.integers(0, 256, 64, dtype=np.uint8), k, index, 0)
                parts.append(MOD.modulate_frame(p))
                sent.append(p)
        parts.append(np.zeros(3000, np.complex64))
        x = np.concatenate(parts).astype(np.complex128)
        pn = cell_noise_power(30.0)
        x = x + noise(rng, x.size, pn)
        if with_tone:
            x = x + np.sqrt(10 * pn) * np.exp(1j * (2 * np.pi * 10.37 / 64 * np.arange(x.size) + 1.0))
        x = x.astype(np.complex64)
        stream = v.OfdmFrameStreamDemod(CFG, TABLE)
        pairs = []
        t0 = time.thread_time()
        for at in range(0, x.size, 4096):
            pairs += stream.feed_with_errors(x[at:at + 4096])
        cpu += time.thread_time() - t0
        seconds += x.size / FS
        got += sum(1 for f, _ in pairs if f is not None and any(same(f, s) for s in sent))
        errors += sum(1 for _, e in pairs if e is not None)
    return got, errors, cpu / seconds


def bursts_under_a_tone(rng, carriers, snr_db, bursts=20, index=1):
    """Frames received and false errors: bursts with their own phase and an
    offset of up to 3.5 carriers under a tone 10 dB above the noise that runs
    through the record, fed in pieces of 100 to 9000 samples."""
    parts, sent = [np.zeros(5000)], []
    for k in range(bursts):
        p = v.FramePacket(rng.integers(0, 256, 64, dtype=np.uint8), k, index, 0)
        b = MOD.modulate_frame(p).astype(np.complex128)
        b *= np.exp(1j * (2 * np.pi * rng.uniform(-3.5, 3.5) / 64 * np.arange(b.size) + rng.uniform(0, 2 * np.pi)))
        parts += [b, np.zeros(int(rng.integers(300, 3000)))]
        sent.append(p)
    x = np.concatenate(parts)
    pn = cell_noise_power(snr_db)
    x = (Tone(rng, 10.0, carriers).add(x, pn) + noise(rng, x.size, pn)).astype(np.complex64)
    stream, pairs, at = v.OfdmFrameStreamDemod(CFG, TABLE), [], 0
    while at < x.size:
        n = int(rng.integers(100, 9001))
        pairs += stream.feed_with_errors(x[at:at + n])
        at += n
    got = sum(1 for f, _ in pairs if f is not None and any(same(f, p) for p in sent))
    return got, sum(1 for _, e in pairs if e is not None)


def main():
    failures = []

    def judge(ok, what):
        if not ok:
            failures.append(what)
        return "ok" if ok else "MISSED"

    if QUICK:
        rng = np.random.default_rng(1)
        for index in range(4):
            for taps in (None, np.array([1, 0, 0, 0.5]), np.array([1, 0, 0, 0.95])):
                got = frames_received(rng, index, 25.0, FRAMES, taps)
                print(f"{NAMES[index]:7} taps {taps}: {got}/{FRAMES} at 25 dB  {judge(got == FRAMES, 'quick')}")
        got = frames_received(rng, 1, 30.0, FRAMES, impulse=True)
        print(f"QPSK with an impulse: {got}/{FRAMES} at 30 dB  {judge(got == FRAMES, 'impulse')}")
        got, errors, _ = tone_case(True, bursts=3, seeds=1)
        print(f"under a tone: {got}/3 frames, {errors} errors  {judge(got == 3 and errors == 0, 'tone')}")
        got, errors = bursts_under_a_tone(rng, 10.37, 12.0, bursts=3)
        print(f"under a tone as strong as the bursts: {got}/3 frames at 12 dB, {errors} errors  "
              f"{judge(got == 3 and errors == 0, 'strong tone')}")
        got = clock_frames(rng, 3, 1500, 100.0, 25.0, 2)
        print(f"64-QAM, 1500 bytes, clock 100 ppm off: {got}/2 at 25 dB  {judge(got == 2, 'clock')}")
        got, errors = back_to_back(rng, 3, 50.0, 10)
        print(f"64-QAM back to back, clock 50 ppm slow: {got}/10, {errors} errors  "
              f"{judge(got == 10 and errors == 0, 'back to back')}")
        got, errors = one_long_burst(rng, 3, 5000, -300.0)
        print(f"64-QAM, 5000 bytes, clock 300 ppm fast: {got}/1  {judge(got == 1 and errors == 0, 'long')}")
        got, errors = drifting(rng, 1, 2000, 1000.0, 0.0)
        print(f"QPSK, 2000 bytes, drifting 1000 Hz/s: {got}/1  {judge(got == 1 and errors == 0, 'drift')}")
        return 1 if failures else 0

    print(f"1 % FER of 64-byte frames, Es/N0 per data cell, {FRAMES} frames a point")
    awgn = []
    for index in range(4):
        snr = one_percent_point(index, None, AWGN_BEFORE[index] - 1.5)
        awgn.append(snr)
        print(f"  AWGN      {NAMES[index]:7} {snr:5.2f} dB  (before: {AWGN_BEFORE[index]:.2f} dB)  "
              f"{judge(snr <= AWGN_BEFORE[index] + 0.2, f'AWGN {index}')}")
    for index in range(4):
        snr = one_percent_point(index, np.array([1, 0, 0, 0.5]), awgn[index] - 0.5)
        print(f"  two paths {NAMES[index]:7} {snr:5.2f} dB  (before: {TWO_PATH_BEFORE[index]:.2f} dB; within 2 dB of "
              f"{awgn[index]:.2f}: {judge(snr <= awgn[index] + 2.0, f'two paths {index}')})")
    print("Deep notch, taps [1, 0, 0, 0.95], 15 dB")
    for index in (0, 1, 3):
        got = frames_received(np.random.default_rng(40 + index), index, 15.0, 30, np.array([1, 0, 0, 0.95]))
        print(f"  {NAMES[index]:7} {got}/30  (at least 28: {judge(got >= 28, f'notch {index}')})")
    print("4-sample impulse of 4 x rms in a header symbol, QPSK")
    counts = {snr: frames_received(np.random.default_rng(300 + snr), 1, snr, 30, impulse=True)
              for snr in (10, 20, 30, 40)}
    print("  " + ", ".join(f"{snr} dB: {n}/30" for snr, n in counts.items()) + "  (at least 29 from 20 dB on, "
          f"never below 10 dB's: {judge(all(counts[s] >= max(29, counts[10]) for s in (20, 30, 40)), 'impulse')})")
    print("Carrier tone 10 dB above the noise, QPSK bursts 30 dB above it (3 x 20 bursts)")
    got, errors, tone_cpu = tone_case(True)
    print(f"  {got}/60 frames, {errors} false errors  "
          f"({judge(got == 60 and errors == 0, 'tone with bursts')})")
    _, errors, tone_cpu = tone_case(False)
    _, _, noise_cpu = tone_case(False, with_tone=False)
    print(f"  tone alone: {errors} false errors ({judge(errors == 0, 'tone alone')}), "
          f"{tone_cpu * 1e3:.1f} ms of CPU per second of signal; noise alone {noise_cpu * 1e3:.1f} ms "
          "(Python calls included; printed, not judged)")
    print("A carrier inside the band as strong as the bursts: a tone 10 dB above the noise, entry 1, 20 bursts")
    for carriers in (0.0, 7.0, 10.37, -13.6):
        row = []
        for snr, least in ((9.0, 18), (12.0, 20)):
            got, errors = bursts_under_a_tone(np.random.default_rng(int(500 + 10 * carriers + snr)), carriers, snr)
            row.append(f"{snr:.0f} dB: {got}/20, {errors} false errors "
                       f"({judge(got >= least and errors <= 20, f'tone at {carriers} carriers, {snr} dB')})")
        print(f"  at {carriers:6.2f} carriers  " + "; ".join(row))
    print("  (before the lines were subtracted: 0 to 4 of 20 at 9 dB with 34 to 55 false errors, 7 to 9 at 12 dB "
          "with 19 to 25)")
    for tone_db in (10.0, 30.0):
        snr = one_percent_point(1, None, awgn[1] - 1.0, tone_db=tone_db)
        print(f"  1 % FER of entry 1 under a tone {tone_db:.0f} dB above the noise: {snr:5.2f} dB "
              f"(within 0.5 dB of {awgn[1]:.2f}: {judge(snr <= awgn[1] + 0.5, f'tone {tone_db} dB FER')})")
    print("Receiver sample clock off the transmitter's (positive: slower), 25 dB, 10 frames a point")
    for index, nbytes in ((1, 1000), (2, 1500), (3, 1500)):
        counts = {ppm: clock_frames(np.random.default_rng(500 + index), index, nbytes, ppm, 25.0, 10)
                  for ppm in (50.0, 100.0, -50.0, -100.0)}
        print(f"  {NAMES[index]:7} {nbytes} bytes: " + ", ".join(f"{p:+.0f} ppm {n}/10" for p, n in counts.items())
              + f"  (all: {judge(all(n == 10 for n in counts.values()), f'clock {index}')})")
    print("64-QAM, 1500 bytes, 16 dB, 100 frames a point")
    counts = {ppm: clock_frames(np.random.default_rng(600), 3, 1500, ppm, 16.0, 100) for ppm in (0.0, 100.0, -100.0)}
    print("  " + ", ".join(f"{p:+.0f} ppm {n}/100" for p, n in counts.items())
          + f"  (within 3 of no offset: {judge(min(counts[100.0], counts[-100.0]) >= counts[0.0] - 3, 'clock 16 dB')})")
    print("Through SciPy's resample_poly, 30 dB: bursts back to back (200 of 100 to 600 bytes) and the longest")
    for index in (2, 3):
        for ppm in (50.0, -50.0):
            got, errors = back_to_back(np.random.default_rng(700 + index), index, ppm, 200)
            print(f"  {NAMES[index]:7} back to back, {ppm:+.0f} ppm: {got}/200, {errors} errors  "
                  f"(all: {judge(got == 200 and errors == 0, f'back to back {index} {ppm}')})")
    for ppm in (300.0, -300.0):
        got, errors = one_long_burst(np.random.default_rng(710), 3, 65535, ppm)
        print(f"  64-QAM, one 65535-byte burst, {ppm:+.0f} ppm: {got}/1  "
              f"(received: {judge(got == 1 and errors == 0, f'65535 bytes {ppm}')})")
    print("  (before the frame ends kept a prefix in the buffer and long frames waited for their late windows: "
          "190 and 189 of 200 at +50 ppm, 10 and 11 errors; the 65535-byte burst lost at -300 ppm)")
    print("A carrier that drifts, an oscillator with phase noise: 12 000-byte bursts at 30 dB, 5 a case")
    for index, hz_per_s, linewidth in ((1, 100.0, 0.0), (1, 1000.0, 0.0), (3, 100.0, 0.0), (3, 1000.0, 0.0),
                                       (1, 0.0, 3.0), (3, 0.0, 1.0)):
        rng = np.random.default_rng(720 + index)
        got = sum(drifting(rng, index, 12000, hz_per_s, linewidth)[0] for _ in range(5))
        what = f"{hz_per_s:.0f} Hz/s" if hz_per_s else f"{linewidth:.0f} Hz of phase noise"
        print(f"  {NAMES[index]:7} {what}: {got}/5  (all: {judge(got == 5, f'{NAMES[index]} {what}')})")
    print("  (before the tracker followed each symbol's phase where the phases curve: none of these received)")
    if failures:
        print("MISSED:", ", ".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
