"""What a user meets first with a real front end and the README's examples:
the figures the README quotes, measured here so that they can be checked
(and measured again after the receivers change).

- Peaks: the frame formats send runs of identical bits (the COFDM header's
  zero fill, the zero bits after a payload's last codeword; a DVB-T frame's
  first symbols, where the outer interleaver's zero fill meets the code,
  and its last, where the cyclic fill repeats them).  Such a symbol has
  every carrier in phase: its peak power stands far above the mean.  For
  each format, the symbols whose peak lies more than PEAK_DB above the mean
  power of the burst's (frame's) symbols, and how high they reach.
- Headroom: the same signals through an 8-bit converter (I and Q each
  rounded to 256 steps and clipped at full scale, as an RTL-SDR's or a
  HackRF's), with noise before it; the headroom is the full scale over the
  rms of the complex input while the burst or frame lasts, in dB.
  Frames received for each headroom, and the range that loses none: the low
  end set by clipping the peaks, the high end by the 8 bits' rounding.
- Echoes: DVB-T frames through two paths, the echo at a level and a delay
  (a random phase per frame), without noise and at 25 dB C/N: the delays at
  which every frame decodes, for each level.  Each symbol is equalised from
  its own pilots (12 carriers apart), so the channel must be smooth across
  12 carriers.
- OFDM at a non-zero rf_hz: the README's OFDM example (QPSK and 16-QAM, one
  data symbol, 1 MS/s) with OfdmMod at rf_hz, demodulated at baseband as the
  example does: the share of bits wrong over 20 draws of data, either sign.
- FM output scale: FmQuadratureDemod's output for FmPhaseAccumMod's input x,
  the same deviation at both ends: x times 2 pi / fs, whatever the deviation.

The program exits non-zero when a round trip fails or a figure misses what
the README says of it in kind.  With --quick each section runs on a few
frames and values, and only the round trips are judged."""
import math
import sys
import time

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK, size
from dvb_t_rx import full_payload_len

PEAK_DB = {"cofdm": 14.0, "dvb_t": 15.0}
HEADROOMS_DB = np.arange(0, 49) if not QUICK else np.array([3, 30])


def complex_noise(rng, n, power):
    return np.sqrt(power / 2) * (rng.standard_normal(n) + 1j * rng.standard_normal(n))


def converter(x, rms, headroom_db):
    """x through an 8-bit converter whose full scale, on I and on Q, lies
    headroom_db above rms: steps of full scale / 128, codes -128 .. 127."""
    step = rms * 10 ** (headroom_db / 20) / 128

    def adc(u):
        return np.clip(np.rint(u / step), -128, 127) * step

    return (adc(x.real) + 1j * adc(x.imag)).astype(np.complex64)


def loss_free_range(headrooms, received, total):
    """The longest run of headrooms in which every frame was received, as
    (low, high), or None."""
    best, start = None, None
    for i, got in enumerate(list(received) + [-1]):
        if got == total and start is None:
            start = i
        elif got != total and start is not None:
            if best is None or i - start > best[1] - best[0] + 1:
                best = (start, i - 1)
            start = None
    return None if best is None else (headrooms[best[0]], headrooms[best[1]])


def show_range(r):
    return "none" if r is None else f"{r[0]:g} to {r[1]:g} dB"


def symbol_peaks_db(iq, samples_per_symbol, mean_power):
    """Each whole symbol's peak power over mean_power, in dB."""
    n = iq.size // samples_per_symbol
    symbols = iq[:n * samples_per_symbol].reshape(n, samples_per_symbol)
    return 10 * np.log10(np.max(np.abs(symbols) ** 2, axis=1) / mean_power)


def runs(indices):
    """Sorted indices as runs: [0, 1, 2, 7] gives '0-2, 7'."""
    out, indices = [], sorted(indices)
    for i in indices:
        if out and i == out[-1][1] + 1:
            out[-1][1] = i
        else:
            out.append([i, i])
    return ", ".join(f"{a}" if a == b else f"{a}-{b}" for a, b in out) or "none"


# --- COFDM bursts --------------------------------------------------------------

FS = 1e6
PREAMBLE = 4 * 16 + 80
SYMBOL = 80
# Es/N0 per data cell for 1 % frame errors of the default ladder's entries
# (the README's table, noise alone).
CELL_SNR_1PC = (1.9, 2.7, 8.3, 13.4)


def cofdm_config():
    return v.OfdmConfig(64, 16, np.zeros(0, np.int32), np.array([-21, -7, 7, 21], np.int32),
                        np.array([1, 1, 1, -1], np.complex64), FS, 0.0, 1.0, "qpsk", 5)


def cofdm_bursts(rng, entry, count):
    mod = v.OfdmFrameMod(cofdm_config(), v.McsTable.default_ladder())
    bursts = []
    for k in range(count):
        packet = v.FramePacket(rng.integers(0, 256, int(rng.integers(1, 1500)), dtype=np.uint8),
                               k, entry, 0)
        bursts.append((bytes(packet.payload), mod.modulate_frame(packet, int(rng.integers(0, 2**32)))))
    return bursts


def cofdm_peaks(rng):
    cfg = cofdm_config()
    data = cfg.bits_per_ofdm_symbol // 2
    header = math.ceil(512 / data)
    print(f"== COFDM bursts (64 bins, 52 carriers, {data} for data; header {header} BPSK symbols): "
          f"symbols whose peak lies more than {PEAK_DB['cofdm']:g} dB above the mean power of "
          "header and payload symbols")
    count = size(20, 2)
    for entry in range(4):
        in_header, from_end, with_tail, top, typical = {}, [], 0, [], []
        # The last two LDPC codewords' symbols and the fill after them.
        tail = 2 * math.ceil(512 / (data * (1, 2, 4, 6)[entry])) + 1
        for _, burst in cofdm_bursts(rng, entry, count):
            body = burst[PREAMBLE:]
            peaks = symbol_peaks_db(body, SYMBOL, np.mean(np.abs(body) ** 2))
            typical.append(np.median(peaks))
            n = peaks.size
            high = np.nonzero(peaks > PEAK_DB["cofdm"])[0]
            top.append(peaks.max())
            for i in high[high < header]:
                in_header[int(i)] = max(in_header.get(int(i), 0.0), peaks[i])
            from_end += [int(n - 1 - i) for i in high if i >= header]
            with_tail += any(header <= i and n - 1 - i < tail for i in high)
        near = [d for d in from_end if d < tail]
        header_peaks = ", ".join(f"{i}: {in_header[i]:.1f}" for i in sorted(in_header)) or "none"
        print(f"entry {entry}: {count} bursts of 1 to 1500 bytes; header symbols {header_peaks} dB;"
              f" payload symbols: {len(near)} among the last {tail} (in {with_tail} bursts;"
              f" {runs(set(near))} before the last), {len(from_end) - len(near)} before them;"
              f" highest {max(top):.1f} dB (a symbol's median peak {np.median(typical):.1f} dB)",
              flush=True)
        expect(max(top) > 15.0, f"COFDM entry {entry}: no symbol peaks above 15 dB")


def cofdm_received(bursts, snr_db, headroom_db, rng):
    cfg, table = cofdm_config(), v.McsTable.default_ladder()
    got = 0
    for payload, burst in bursts:
        x = np.concatenate([np.zeros(700), burst, np.zeros(700)])
        y = x + complex_noise(rng, x.size, 1 / (64 * 10 ** (snr_db / 10)))
        # The level the converter sees while the burst lasts, noise and all.
        rms = np.sqrt(np.mean(np.abs(y[700:700 + burst.size]) ** 2))
        rx = v.OfdmFrameStreamDemod(cfg, table)
        frames = rx.feed(converter(y, rms, headroom_db)) + rx.flush()
        got += any(bytes(f.payload) == payload for f in frames)
    return got


def cofdm_headroom(rng):
    count = size(20, 2)
    print(f"== COFDM bursts through an 8-bit converter: received of {count} (1 to 1500 bytes each)"
          " for each headroom, and the headroom range that loses none")
    for entry in range(4) if not QUICK else (1,):
        bursts = cofdm_bursts(rng, entry, count)
        for snr in (CELL_SNR_1PC[entry] + 3, 25.0):
            got = [cofdm_received(bursts, snr, h, rng) for h in HEADROOMS_DB]
            print(f"entry {entry} at {snr:4.1f} dB per cell: none lost "
                  f"{show_range(loss_free_range(HEADROOMS_DB, got, count))}; "
                  + " ".join(f"{h:g}:{g}" for h, g in zip(HEADROOMS_DB, got) if g < count),
                  flush=True)
            if QUICK:
                expect(got[-1] == count, f"COFDM entry {entry}: bursts lost at 30 dB headroom")


# --- DVB-T frames ----------------------------------------------------------------

DVB_T_CASES = [("qpsk", "1/2"), ("qam16", "2/3"), ("qam64", "2/3")]
# C/N for quasi error-free reception in EN 300 744's Table A.1 (Gaussian).
DVB_T_CN = {("qpsk", "1/2"): 3.1, ("qam16", "2/3"): 11.1, ("qam64", "2/3"): 16.5}
DVB_T_PAYLOAD = 3000


def dvb_t_frames(rng, constellation, rate, count, nbytes=DVB_T_PAYLOAD):
    params = v.DvbTFrameParams("1/8", constellation, rate)
    mod = v.DvbTFrameMod(params)
    frames = []
    for _ in range(count):
        payload = rng.integers(0, 256, nbytes, dtype=np.uint8)
        frames.append((payload.tobytes(), mod.modulate(payload)))
    return params, frames


def dvb_t_decoded(params, frame, payload, y):
    try:
        return v.DvbTFrameDemod(params).decode(y, frame.n_symbols, len(payload)).payload == payload
    except ValueError:
        return False


def with_noise(rng, x, cn_db, power):
    """x with white noise cn_db below power in the 1705 occupied bins."""
    return x + complex_noise(rng, x.size, power / 10 ** (cn_db / 10) * 2048 / 1705)


def dvb_t_peaks(rng):
    print(f"== DVB-T frames (guard 1/8, 68 symbols): symbols whose peak lies more than "
          f"{PEAK_DB['dvb_t']:g} dB above the frame's mean power")
    for constellation, rate in DVB_T_CASES:
        for label, nbytes in ((f"{DVB_T_PAYLOAD}-byte", DVB_T_PAYLOAD), ("full", None)):
            params = v.DvbTFrameParams("1/8", constellation, rate)
            if nbytes is None:
                nbytes = full_payload_len(params)
            _, frames = dvb_t_frames(rng, constellation, rate, size(3, 1), nbytes)
            high, top, typical = set(), [], []
            for _, frame in frames:
                x = frame.iq
                peaks = symbol_peaks_db(x, frame.samples_per_symbol, np.mean(np.abs(x) ** 2))
                typical.append(np.median(peaks))
                hit = np.nonzero(peaks > PEAK_DB["dvb_t"])[0]
                high |= {int(i) if i < frame.n_symbols // 2 else int(i) - frame.n_symbols for i in hit}
                top.append(peaks.max())
            first = sum(1 for i in high if i >= 0)
            last = sum(1 for i in high if i < 0)
            print(f"{constellation} {rate}, {label} payloads: the first {first} and last {last} symbols "
                  f"({runs(i for i in high if i >= 0)}; {runs(-i for i in high if i < 0)} from the end)"
                  f"; highest {max(top):.1f} dB (a symbol's median peak {np.median(typical):.1f} dB)",
                  flush=True)
            expect(max(top) > 25.0, f"DVB-T {constellation} {rate}: no symbol peaks above 25 dB")


def dvb_t_headroom(rng):
    count = size(10, 1)
    print(f"== DVB-T frames ({DVB_T_PAYLOAD} bytes, guard 1/8) through an 8-bit converter: decoded "
          f"of {count} for each headroom, and the headroom range that loses none")
    for constellation, rate in DVB_T_CASES if not QUICK else DVB_T_CASES[1:2]:
        params, frames = dvb_t_frames(rng, constellation, rate, count)
        for cn in (DVB_T_CN[(constellation, rate)] + 4, 25.0):
            got = []
            for h in HEADROOMS_DB:
                ok = 0
                for payload, frame in frames:
                    x = frame.iq
                    power = np.mean(np.abs(x) ** 2)
                    y = with_noise(rng, x, cn, power)
                    y = converter(y, np.sqrt(np.mean(np.abs(y) ** 2)), h)
                    ok += dvb_t_decoded(params, frame, payload, y)
                got.append(ok)
            lost = " ".join(f"{h:g}:{g}" for h, g in zip(HEADROOMS_DB, got) if g < count)
            print(f"{constellation} {rate} at C/N {cn:4.1f} dB: none lost "
                  f"{show_range(loss_free_range(HEADROOMS_DB, got, count))}; {lost}", flush=True)
            if QUICK:
                expect(got[-1] == count, f"DVB-T {constellation} {rate}: lost at 30 dB headroom")


ECHO_LEVELS_DB = (-20, -10, -6, -3, 0)


def echo_ranges(ok):
    """The delays at which every frame decoded, as runs ('8-116, 200'), from
    {delay: every frame decoded}; 'all' or 'none'."""
    if all(ok.values()):
        return "all"
    spans, before = [], False
    for d, fine in ok.items():
        if fine and before:
            spans[-1][1] = d
        elif fine:
            spans.append([d, d])
        before = fine
    return ", ".join(f"{a}" if a == b else f"{a}-{b}" for a, b in spans) or "none"


def dvb_t_echoes(rng):
    count = size(4, 1)
    step = 4
    cp = v.dvb_t_cp_len("1/8")
    delays = range(step, cp + 1, step) if not QUICK else (40,)
    print(f"== DVB-T frames ({DVB_T_PAYLOAD} bytes, guard 1/8: {cp}-sample prefix) through an echo "
          f"of each level: the delays (multiples of {step} samples up to the prefix) at which every "
          f"frame of {count} decodes, a random echo phase per frame")
    for cn in (None, 25.0):
        print("without noise:" if cn is None else f"at C/N {cn:g} dB:")
        for constellation, rate in DVB_T_CASES:
            params, frames = dvb_t_frames(rng, constellation, rate, count)
            row = []
            for level in ECHO_LEVELS_DB if not QUICK else (-10,):
                ok = {}
                for d in delays:
                    ok[d] = True
                    for payload, frame in frames:
                        x = frame.iq.astype(np.complex128)
                        y = np.concatenate([x, np.zeros(d)])
                        y[d:] += 10 ** (level / 20) * np.exp(2j * np.pi * rng.random()) * x
                        if cn is not None:
                            y = with_noise(rng, y, cn, np.mean(np.abs(y) ** 2))
                        if not dvb_t_decoded(params, frame, payload, y.astype(np.complex64)):
                            ok[d] = False
                            break
                row.append(f"{level:g} dB: {echo_ranges(ok)}")
                if QUICK:
                    expect(ok[40], f"DVB-T {constellation} {rate}: a -10 dB echo of 40 samples")
            print(f"  {constellation} {rate}: " + "; ".join(row), flush=True)


# --- OFDM at a non-zero rf_hz ------------------------------------------------------

def readme_ofdm_bits_wrong(constellation, rf_hz, seed):
    """The README's OFDM example with OfdmMod at rf_hz: the share of the data
    symbol's bits that come out wrong."""
    def config(rf):
        return v.OfdmConfig(64, 16, np.zeros(0, np.int32), np.array([-21, -7, 7, 21], np.int32),
                            np.ones(4, np.complex64), 1e6, rf, 1.0, constellation, 4)

    cfg = config(0.0)
    data = np.random.default_rng(seed).integers(0, 2, cfg.bits_per_ofdm_symbol, dtype=np.uint8)
    burst = np.concatenate([np.zeros(100, np.complex64),
                            v.generate_ofdm_preamble(cfg, 4, 16, 64, 16),
                            v.OfdmMod(config(float(rf_hz))).modulate(data)])
    start = v.ofdm_sync(burst, 1e6, 4, 16, 0, burst.size, 64, 16)[0]["start_sample"]
    demod = v.OfdmDemod(cfg, "training_symbol")
    demod.estimate_channel(burst[start + 64:])
    return float(np.mean(demod.demodulate(burst[start + 144:]) != data))


def ofdm_rf_hz(rng):
    draws = size(20, 2)
    offsets = (0, 500, 1000, 2000, 3000, 5000, 10000, 20000) if not QUICK else (0, 5000)
    print(f"== The README's OFDM example with OfdmMod at rf_hz (1 MS/s, 15.6 kHz carrier spacing), "
          f"demodulated at baseband: bits wrong, lowest to highest of {draws} draws of data at "
          "+rf_hz and as many at -rf_hz")
    print(f"{'rf_hz':>8} " + " ".join(f"{c:>12}" for c in ("qpsk", "qam16")))
    for f in offsets:
        cells = []
        for constellation in ("qpsk", "qam16"):
            wrong = [readme_ofdm_bits_wrong(constellation, s * f, seed)
                     for s in (1, -1) for seed in range(draws)]
            cells.append(f"{100 * min(wrong):.0f} to {100 * max(wrong):.0f} %")
            if f == 0:
                expect(max(wrong) == 0.0, f"{constellation} at rf_hz 0: bits wrong")
            if f >= 5000:
                expect(min(wrong) > 0.3, f"{constellation} at rf_hz {f}: {min(wrong):.2f} wrong")
        print(f"{f:8d} " + " ".join(f"{c:>12}" for c in cells), flush=True)


# --- FM output scale ----------------------------------------------------------------

def fm_scale(rng):
    print("== FmQuadratureDemod's output for FmPhaseAccumMod's input x (a 1 kHz tone of amplitude "
          "0.8, audio_bw_hz 4000, both ends at deviation dev_hz)")
    tone, amplitude = 1000.0, 0.8
    for fs in (48000.0, 240000.0) if not QUICK else (48000.0,):
        for dev in (2500.0, 5000.0):
            n = np.arange(int(fs))
            audio = (amplitude * np.cos(2 * np.pi * tone * n / fs)).astype(np.float32)
            iq = v.FmPhaseAccumMod(fs, dev, 0.0).process(audio)
            out = v.FmQuadratureDemod(fs, dev, 4000.0).process(iq)[int(fs) // 2:].astype(np.float64)
            t = n[int(fs) // 2:]
            basis = np.stack([np.cos(2 * np.pi * tone * t / fs), np.sin(2 * np.pi * tone * t / fs)], 1)
            c, *_ = np.linalg.lstsq(basis, out, rcond=None)
            level = float(np.hypot(*c))
            expected = amplitude * 2 * np.pi / fs
            print(f"fs {fs:8.0f} Hz, dev_hz {dev:6.0f}: output amplitude {level:.4g} "
                  f"(0.8 x 2 pi / fs = {expected:.4g}); times fs / (2 pi): {level * fs / (2 * np.pi):.3f}",
                  flush=True)
            expect(abs(level / expected - 1) < 0.03, f"FM output at fs {fs}: {level:.4g}")


def main():
    rng = np.random.default_rng(38)
    for section in (cofdm_peaks, dvb_t_peaks, cofdm_headroom, dvb_t_headroom, dvb_t_echoes,
                    ofdm_rf_hz, fm_scale):
        t0 = time.perf_counter()
        section(rng)
        print(f"({time.perf_counter() - t0:.1f} s)\n", flush=True)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
