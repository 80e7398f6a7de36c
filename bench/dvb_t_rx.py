"""DVB-T receive throughput in input Msps: DvbTFrameDemod.decode on one full
frame and DvbTFrameStreamDemod.feed on a run of frames in 100k-sample
pieces, with and without the integer frequency-offset correction; and the
stream fed noise alone, where every attempt fails and the stream looks for
the next frame start.

Times are the thread's CPU time (one core).  The standard 8 MHz channel
runs at 64/7 Msps; the frames are filled with
payload (no null packets), guard 1/4, a little noise on top.

Then what the receivers recover from signals of the independent NumPy model
(tests/python/dvb_t_model.py), 4000-byte payloads:

- super-frames given to DvbTSuperFrameDemod.decode from their first sample
  to their last, through a receiver sample clock off the transmitter's
  (SciPy's polyphase resampler with a Kaiser window from 20 ppm up, the
  windowed-sinc resampler of tests/python/channel_model.py below), without
  noise and at 20 dB, with and without samples gained and lost between
  frames (3 lost after frame 0, 2 gained after frame 1, 2 lost after frame
  2): the frames decoded, of four, per clock offset and constellation.
  Required: every frame of 16-QAM 2/3 (guard 1/8) from -100 to +100 ppm.
- the stream given three frames with noise before and between them, a run
  of 1 to 60 000 NaN or infinite samples placed at random in that noise, at
  a random clock offset of up to 100 ppm either way, at 20 dB: every frame
  required.

And what they recover from a tuner (16-QAM 2/3, guard 1/8, frames of our
transmitter at 2.402346 MS/s, 1173 Hz a carrier, impaired in NumPy at 25 dB):
frames received of those sent, per case; every one required.

- a carrier offset in Hz (a mixer), with the integer search on or off: three
  frames in the stream after a lead-in of noise, one frame, a super-frame;
- a crystal off by some ppm, which moves the carrier and the sample clock
  alike (SciPy's polyphase resampler for the clock);
- a front end's DC (a constant) 30 to 10 dB below the signal's power, tuned
  on a carrier or whole carriers off;
- samples dropped inside the third of six frames, as a front end's buffer
  overflow drops them: only that frame may be lost.
"""
import os
import sys

# One core: NumPy's BLAS threads would otherwise spin beside the receiver.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import vatel_sdr as v  # noqa: E402
from _checks import exit_status, expect  # noqa: E402
from _timing import QUICK, best_cpu as best, size  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import dvb_t_model as model  # noqa: E402
from channel_model import poly_resample, resample  # noqa: E402

REAL_TIME_MSPS = 64 / 7
CASES = [("qpsk", "1/2"), ("qam16", "3/4"), ("qam64", "7/8")]
GUARD = "1/4"
FRAMES = size(4, 2)


def full_payload_len(params):
    """The largest payload that still fits in 68 symbols (whole packets)."""
    mod = v.DvbTFrameMod(params)
    lo, hi = 1, 4000
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if mod.modulate(np.zeros(mid * 187, np.uint8)).n_symbols == 68:
            lo = mid
        else:
            hi = mid - 1
    return lo * 187


def main():
    rng = np.random.default_rng(1)
    print(f"real time: {REAL_TIME_MSPS:.2f} Msps")
    print(f"{'case':12} {'payload':>8} {'icfo':>5} {'decode Msps':>12} {'feed Msps':>10}")
    for constellation, rate in CASES:
        params = v.DvbTFrameParams(GUARD, constellation, rate)
        n_bytes = full_payload_len(params)
        mod = v.DvbTFrameMod(params)
        payloads = [rng.integers(0, 256, n_bytes, dtype=np.uint8) for _ in range(FRAMES)]
        frames = [mod.modulate(p) for p in payloads]
        iq = np.concatenate([f.iq for f in frames] + [np.zeros(2560, np.complex64)])
        iq = iq + (rng.standard_normal(len(iq)) + 1j * rng.standard_normal(len(iq))).astype(
            np.complex64) * np.float32(2e-4)
        iq = iq.astype(np.complex64)
        n = frames[0].n_symbols
        one = iq[:n * 2560 + 2560]
        for icfo in (False, True):
            demod = v.DvbTFrameDemod(params).with_integer_cfo_correction(icfo)
            assert demod.decode(one, n, n_bytes).payload == payloads[0].tobytes()
            t_decode = best(lambda: demod.decode(one, n, n_bytes), repeat=5)

            def run_stream():
                s = v.DvbTFrameStreamDemod(params, n, n_bytes, integer_cfo_correction=icfo)
                got = 0
                for i in range(0, len(iq), 100_000):
                    got += len(s.feed(iq[i:i + 100_000]))
                got += len(s.flush())
                assert got == FRAMES, got
            t_feed = best(run_stream, repeat=3)
            print(f"{constellation + ' ' + rate:12} {n_bytes:8d} {str(icfo):>5} "
                  f"{len(one) / t_decode / 1e6:12.2f} {len(iq) / t_feed / 1e6:10.2f}")

    # Noise only, as a receiver left on before a transmission: the time per
    # sample stays flat however long it runs.
    params = v.DvbTFrameParams(GUARD, "qpsk", "1/2")
    noise = ((rng.standard_normal(size(2_000_000, 400_000))
              + 1j * rng.standard_normal(size(2_000_000, 400_000))) * 0.02).astype(np.complex64)

    def run_noise():
        s = v.DvbTFrameStreamDemod(params, 68, 1000)
        for i in range(0, len(noise), 100_000):
            assert s.feed(noise[i:i + 100_000]) == []
    t_noise = best(run_noise, repeat=3)
    print(f"feed on noise alone: {len(noise) / t_noise / 1e6:.2f} Msps")

    super_frames_through_clocks()
    stream_through_non_finite_runs()
    tuner_cases()
    return exit_status()


def clocked(x, ppm):
    """x through a receiver clock ppm slower (+) or faster (-), its first
    sample taken with the transmitter's first."""
    if abs(ppm) >= 20:
        return model.clocked(x, ppm)
    return resample(x, ppm, 0.0)


def awgn(x, snr_db, power, rng):
    sigma = np.sqrt(power / 10 ** (snr_db / 10) / 2)
    noise = sigma * (rng.standard_normal(len(x)) + 1j * rng.standard_normal(len(x)))
    return (x + noise).astype(np.complex64)


SUPER_MODES = [("qam16", "2/3"), ("qpsk", "1/2"), ("qam64", "2/3")]
SUPER_PPMS = [-150, -100, -50, -20, -5, -1, 1, 5, 20, 50, 100, 150]
SLIPS = (-3, 2, -2)  # samples gained (+) or lost (-) after frames 0, 1, 2


def frames_decoded(d, x, n, lens, payload):
    """How many of the four frames decode, in order, before the first that
    fails (the super-frame demodulator stops there)."""
    try:
        got = d.decode(x, n, lens)
    except ValueError as e:
        text = str(e)
        if text.startswith("super-frame: frame "):
            return int(text.split()[2])
        return 0 if "too few" in text else -1
    return 4 if got.payload == payload.tobytes() else -1


def super_frames_through_clocks():
    rng = np.random.default_rng(5)
    payload = rng.integers(0, 256, 4000, dtype=np.uint8)
    ppms = [-100, 100] if QUICK else SUPER_PPMS
    modes = SUPER_MODES[:1] if QUICK else SUPER_MODES
    print("super-frames (guard 1/8) through a receiver clock: frames decoded of 4,")
    print("  no noise / 20 dB / no noise with samples gained and lost / 20 dB with them")
    print(f"{'ppm':>12}" + "".join(f"{p:>6}" for p in ppms))
    for constellation, rate in modes:
        iq, n, lens = model.super_frame(payload, "1/8", constellation, rate, 0x1234)
        frame_len = n * 2304
        slipped = [iq[:frame_len]]
        for i, slip in enumerate(SLIPS, 1):
            slipped += [np.zeros(max(slip, 0)), iq[i * frame_len + max(-slip, 0):(i + 1) * frame_len]]
        slipped = np.concatenate(slipped)
        power = np.mean(np.abs(iq) ** 2)
        d = v.DvbTSuperFrameDemod(v.DvbTSuperFrameParams("1/8", constellation, rate))
        rows = [[], [], [], []]
        for ppm in ppms:
            for k, (x, snr) in enumerate([(iq, None), (iq, 20), (slipped, None), (slipped, 20)]):
                y = clocked(x, ppm)
                if snr is not None:
                    y = awgn(y, snr, power, rng)
                got = frames_decoded(d, y, n, lens, payload)
                rows[k].append(got)
                if (constellation, rate) == ("qam16", "2/3") and abs(ppm) <= 100:
                    expect(got == 4, f"super-frame {constellation} {rate} at {ppm} ppm, "
                                     f"{'no noise' if snr is None else f'{snr} dB'}"
                                     f"{' with slips' if k >= 2 else ''}: {got} of 4 frames")
        for k, row in enumerate(rows):
            label = f"{constellation} {rate}" if k == 0 else ""
            print(f"{label:>12}" + "".join(f"{g:>6}" for g in row))


def stream_through_non_finite_runs():
    """Three frames, noise before and between them, one run of non-finite
    samples in that noise; frames received of those sent."""
    rng = np.random.default_rng(9)
    payloads = [rng.integers(0, 256, 4000, dtype=np.uint8) for _ in range(3)]
    frames = [model.frame(p, "1/8", "qam16", "2/3") for p in payloads]
    n = frames[0][1]
    power = np.mean(np.abs(frames[0][0]) ** 2)
    trials = size(60, 4)
    received = 0
    for trial in range(trials):
        gaps = [int(rng.integers(0, 100000)) for _ in range(3)]
        length = int(rng.choice([1, 30, 2304, 5000, 20000, 60000]))
        k = int(rng.integers(0, 3))
        gaps[k] = max(gaps[k], length + int(rng.integers(0, 5000)))
        # gaps[0] before frame 0, gaps[1] and gaps[2] after frames 0 and 1.
        parts, spans, at = [], [], 0
        for i in range(3):
            parts += [np.zeros(gaps[i]), frames[i][0]]
            spans.append((at, at + gaps[i]))
            at += gaps[i] + len(frames[i][0])
        parts.append(np.zeros(5000))
        ppm = int(rng.integers(-100, 101))
        x = awgn(clocked(np.concatenate(parts), ppm), 20, power, rng)
        scale = 1 / (1 + ppm * 1e-6)
        fits = [(a, b) for a, b in spans if (b - a) * scale - 2 > length]
        if not fits:
            continue
        a, b = fits[int(rng.integers(0, len(fits)))]
        first = int(rng.integers(int(a * scale) + 1, int(b * scale) - length))
        x[first:first + length] = [np.nan, np.inf, -np.inf, complex(np.nan, np.inf)][trial % 4]
        s = v.DvbTFrameStreamDemod(v.DvbTFrameParams("1/8", "qam16", "2/3"), n, 4000)
        got = []
        for i in range(0, len(x), 65536):
            got += s.feed(x[i:i + 65536])
        got += s.flush()
        ok = [f.payload for f in got] == [p.tobytes() for p in payloads]
        received += ok
        expect(ok, f"stream: run of {length} non-finite samples at {first} ({ppm} ppm, gaps {gaps})"
                   f" gave {len(got)} frames")
    print(f"stream with a run of 1 to 60000 non-finite samples in the noise: "
          f"{received} of {trials} recordings with every frame")


TUNER_FS = 2402346.0  # nb_bandwidth_fs("2mhz")
TUNER = ("1/8", "qam16", "2/3")
TUNER_BYTES = 2000
TUNER_SNR_DB = 25
# (receiver, carrier offset in Hz, integer search, clock in ppm, DC in dB
# below the signal or None, samples dropped inside the third of six frames).
TUNER_CASES = (
    [("stream", hz, True, 0, None, 0)
     for hz in (150, -150, 300, -450, 1000, -2500, 5000, -12000, 30000, -30000)]
    + [("stream", hz, False, 0, None, 0)
       for hz in (150, -300, 500, -550, 0.49 * TUNER_FS / 2048, -0.49 * TUNER_FS / 2048)]
    + [("stream", hz * TUNER_FS / 2048, True, 0, None, 0) for hz in (32.4, -32.4)]
    + [("frame", 400, False, 0, None, 0), ("frame", 400, True, 0, None, 0),
       ("frame", -3000, True, 0, None, 0), ("super", 2200, True, 0, None, 0),
       ("super", -550, False, 0, None, 0)]
    + [("stream", hz, True, ppm, None, 0) for hz, ppm in ((6800, 20), (-6800, -20), (700, 20))]
    + [("stream", hz, icfo, 0, dc, 0)
       for dc in (-30, -20, -14, -10)
       for hz, icfo in ((0, False), (0, True), (3 * TUNER_FS / 2048, True),
                        (-3 * TUNER_FS / 2048, True))]
    + [("stream", hz, icfo, 0, dc, 0)
       for dc in (-10, -5) for hz, icfo in ((150, False), (-450, True), (4000, True))]
    + [("stream", hz, icfo, 0, None, drop)
       for drop in (1000, 30000) for hz, icfo in ((0, False), (-2500, True))]
)


def tuner_signal(case, rng):
    """The case's recording: the payloads sent and the samples received."""
    kind, hz, icfo, ppm, dc_db, drop = case
    count = {"stream": 6 if drop else 3, "frame": 1, "super": 4}[kind]
    payloads = [rng.integers(0, 256, TUNER_BYTES, dtype=np.uint8) for _ in range(count)]
    if kind == "super":
        sf = v.DvbTSuperFrameMod(v.DvbTSuperFrameParams(*TUNER, 0x1234)).modulate(
            np.concatenate(payloads))
        iq, n, lens = sf.iq, sf.symbols_per_frame, sf.frame_payload_lens
    else:
        mod = v.DvbTFrameMod(v.DvbTFrameParams(*TUNER))
        frames = [mod.modulate(p) for p in payloads]
        iq, n, lens = np.concatenate([f.iq for f in frames]), frames[0].n_symbols, None
    x = np.asarray(iq, np.complex128)
    if drop:
        # Half way through the third frame.
        cut = 2 * n * 2304 + n * 2304 // 2 + 700
        x = np.concatenate([x[:cut], x[cut + drop:]])
    power = np.mean(np.abs(x) ** 2)
    lead = 0 if kind != "stream" else 5000
    x = np.concatenate([np.zeros(lead), x, np.zeros(3 * 2304)])
    t = np.arange(len(x))
    x = x * np.exp(1j * (2 * np.pi * hz / TUNER_FS * t + rng.uniform(-np.pi, np.pi)))
    if ppm:
        x = poly_resample(x, ppm)
    if dc_db is not None:
        x = x + np.sqrt(power * 10 ** (dc_db / 10)) * np.exp(1j * rng.uniform(-np.pi, np.pi))
    sigma = np.sqrt(power / 10 ** (TUNER_SNR_DB / 10) / 2)
    x = x + sigma * (rng.standard_normal(len(x)) + 1j * rng.standard_normal(len(x)))
    return payloads, x.astype(np.complex64), n, lens


def tuner_received(case, payloads, x, n, lens):
    """Frames received of those sent."""
    kind, _, icfo, _, _, _ = case
    if kind == "stream":
        s = v.DvbTFrameStreamDemod(v.DvbTFrameParams(*TUNER), n, TUNER_BYTES,
                                   integer_cfo_correction=icfo)
        got = []
        for i in range(0, len(x), 65536):
            got += s.feed(x[i:i + 65536])
        got = [f.payload for f in got + s.flush()]
        sent = [p.tobytes() for p in payloads]
        # In order, each at most once: the longest run of sent frames found.
        received, k = 0, 0
        for g in got:
            while k < len(sent) and sent[k] != g:
                k += 1
            if k < len(sent):
                received, k = received + 1, k + 1
        return received
    if kind == "frame":
        d = v.DvbTFrameDemod(v.DvbTFrameParams(*TUNER)).with_integer_cfo_correction(icfo)
        try:
            return int(d.decode(x, n, TUNER_BYTES).payload == payloads[0].tobytes())
        except ValueError:
            return 0
    d = v.DvbTSuperFrameDemod(v.DvbTSuperFrameParams(*TUNER, 0x1234)).with_integer_cfo_correction(icfo)
    return frames_decoded(d, x, n, lens, np.concatenate(payloads))


def tuner_cases():
    """Frames received through a tuner's carrier offset, clock, DC and
    dropped samples, per case."""
    rng = np.random.default_rng(38)
    print(f"tuner (16-QAM 2/3, guard 1/8, {TUNER_SNR_DB} dB, {TUNER_FS / 2048:.0f} Hz a carrier): "
          "frames received of those sent")
    print(f"{'receiver':>8} {'offset Hz':>10} {'search':>6} {'ppm':>4} {'DC dB':>6} {'dropped':>7}"
          f" {'received':>9}")
    for i, case in enumerate(TUNER_CASES):
        if QUICK and i % 6:
            continue
        payloads, x, n, lens = tuner_signal(case, rng)
        got = tuner_received(case, payloads, x, n, lens)
        kind, hz, icfo, ppm, dc_db, drop = case
        # Only the frame that samples were dropped from may be lost.
        want = len(payloads) - (1 if drop else 0)
        print(f"{kind:>8} {hz:10.0f} {'on' if icfo else 'off':>6} {ppm:4d} "
              f"{'' if dc_db is None else dc_db:>6} {drop or '':>7} {got:>5} of {len(payloads)}",
              flush=True)
        expect(got >= want, f"tuner case {case}: {got} of {len(payloads)} frames")


if __name__ == "__main__":
    sys.exit(main())
