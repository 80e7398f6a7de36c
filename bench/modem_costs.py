"""What the modems cost where their formats and operations are fixed: the
figures the README and the docstrings quote, measured here so that they can
be checked.

- Convolutional codes of the frame link (K=5 and K=7, every puncture rate),
  QPSK through OfdmFrameMod and OfdmFrameDemod with no CRC and no outer code,
  so the payload is the Viterbi output: its bit error rate at 6 dB Eb/N0 on
  blocks of 1000 and 30 000 bits.  With these puncturing rows (EN 300 744's
  Table 2 with X and Y exchanged) K=7 at 7/8 and K=5 at 2/3 are
  catastrophic: a few channel errors give long runs of decoded errors, so the
  rate grows with the block length.  Beside them, when Debian's libfec loads,
  its K=7 Viterbi decoder on the same code punctured with the exchanged rows
  and with the standard's rows (a peer, for reference).
- DVB-T frames (guard 1/8, payloads that fill 68 symbols) through white
  noise: the C/N in the occupied band (1705 of 2048 bins) from which every
  frame decodes, beside the C/N for quasi error-free reception that
  EN 300 744's Table A.1 gives for a Gaussian channel.
- AmEnvelopeDemod: the audio's SINAD on a clean AM signal (index 0.8), for
  tones of 1 to 2.5 kHz and audio bandwidths of 3 to 5 kHz, and with
  abs_approx on a carrier at 0 Hz and a carrier a little off it.
- SsbPhasingMod: where a tone lands and how far the other product is
  suppressed, at the settings the docstring names; SsbProductDemod's level
  for a tone above and below its beat frequency.
- The OFDM frame receivers against a symbol taper and a transmit low-pass:
  what tx_lowpass_fits_guard says and which back-offs receive noiseless
  uncoded 64-QAM frames.
- The frame receivers under header formats without a header: the error.
- The stream receiver through Rayleigh fading (four paths inside the prefix)
  with a Doppler spread: 1500-byte bursts received, static and at 2, 10 and
  50 Hz (1 MS/s).

The program exits non-zero when a figure misses what the README promises of
it.  With --quick every section runs on a few blocks and frames, and only the
round trips are judged."""
import ctypes
import sys
import time

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK, size
from dvb_t_rx import full_payload_len

FS = 1e6
PREAMBLE = 4 * 16 + 80
RATES = ["1/2", "2/3", "3/4", "5/6", "7/8"]
RATE_VALUES = {"1/2": 1 / 2, "2/3": 2 / 3, "3/4": 3 / 4, "5/6": 5 / 6, "7/8": 7 / 8}


def frame_config(n_fft=64, cp_len=16):
    pilots = [-21, -7, 7, 21] if n_fft == 64 else [-9, -3, 3, 9]
    return v.OfdmConfig(n_fft, cp_len, np.zeros(0, np.int32), np.array(pilots, np.int32),
                        np.array([1, 1, 1, -1], np.complex64), FS, 0.0, 1.0, "qpsk",
                        5 if n_fft == 64 else 2)


def complex_noise(rng, n, power):
    return np.sqrt(power / 2) * (rng.standard_normal(n) + 1j * rng.standard_normal(n))


# --- convolutional codes ------------------------------------------------------

def viterbi_ber(kind, rate, nbits, ebn0_db, blocks, rng):
    """Bit error rate of the payload of QPSK frames whose only code is the
    convolutional one, noise on every cell at ebn0_db per information bit."""
    cfg = frame_config().with_payload_crc("none")
    table = v.McsTable()
    table.add("qpsk", kind, rate)
    mod, demod = v.OfdmFrameMod(cfg, table), v.OfdmFrameDemod(cfg, table)
    esn0 = ebn0_db + 10 * np.log10(2 * RATE_VALUES[rate])
    noise_power = 1.0 / (64 * 10 ** (esn0 / 10))  # per sample, for that Es/N0 per cell
    errors = decoded = 0
    for _ in range(blocks):
        payload = rng.integers(0, 256, nbits // 8, dtype=np.uint8)
        body = mod.modulate_frame(v.FramePacket(payload))[PREAMBLE:]
        y = (body + complex_noise(rng, body.size, noise_power)).astype(np.complex64)
        try:
            got = demod.decode(y).payload
        except ValueError:
            continue  # the header failed: no payload to count
        errors += int(np.unpackbits(got ^ payload).sum())
        decoded += nbits
    expect(decoded > 0, f"{kind} {rate}: no frame's header decoded")
    return errors / max(decoded, 1)


def libfec():
    try:
        lib = ctypes.CDLL("libfec.so.0")
    except OSError:
        return None
    lib.create_viterbi27.restype = ctypes.c_void_p
    lib.create_viterbi27.argtypes = [ctypes.c_int]
    lib.init_viterbi27.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.update_viterbi27_blk.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.chainback_viterbi27.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint,
                                        ctypes.c_uint]
    lib.delete_viterbi27.argtypes = [ctypes.c_void_p]
    return lib


# The K=7 code's taps by delay: X from 171 and Y from 133 octal.
TAPS_X = np.array([1, 1, 1, 1, 0, 0, 1])
TAPS_Y = np.array([1, 0, 1, 1, 0, 1, 1])
# Puncturing rows (X, Y) at 7/8: EN 300 744's Table 2, and exchanged.
ROWS_STANDARD = ("1000101", "1111010")
ROWS_EXCHANGED = ("1111010", "1000101")


def libfec_ber(lib, rows, nbits, ebn0_db, blocks, rng):
    """The K=7 code at 7/8 with the given puncturing rows, encoded here and
    decoded by libfec's Viterbi decoder (soft symbols 0 .. 255, 128 for a
    punctured one; libfec takes each pair as 133 then 171)."""
    keep_x = np.array([c == "1" for c in rows[0]])
    keep_y = np.array([c == "1" for c in rows[1]])
    sigma = np.sqrt(1 / (2 * 7 / 8 * 10 ** (ebn0_db / 10)))
    vp = lib.create_viterbi27(nbits)
    errors = 0
    for _ in range(blocks):
        u = rng.integers(0, 2, nbits)
        ut = np.concatenate([u, np.zeros(6, np.int64)])
        pairs = ut.size
        symbols = np.full((pairs, 2), 128.0)
        for column, taps, keep in ((1, TAPS_X, keep_x), (0, TAPS_Y, keep_y)):
            sent = np.convolve(ut, taps)[:pairs] & 1
            kept = np.resize(keep, pairs)
            y = (1 - 2 * sent[kept]) + sigma * rng.standard_normal(kept.sum())
            symbols[kept, column] = np.clip(np.round(128 - 32 * y), 0, 255)
        lib.init_viterbi27(vp, 0)
        lib.update_viterbi27_blk(vp, symbols.astype(np.uint8).tobytes(), pairs)
        out = ctypes.create_string_buffer((nbits + 7) // 8)
        lib.chainback_viterbi27(vp, out, nbits, 0)
        errors += int(np.count_nonzero(np.unpackbits(np.frombuffer(out.raw, np.uint8))[:nbits] != u))
    lib.delete_viterbi27(vp)
    return errors / (nbits * blocks)


def conv_codes(rng):
    print("== convolutional codes: Viterbi output BER at 6 dB Eb/N0 (QPSK, frame link)")
    total = size(10_000_000, 60_000)
    lengths = (1000, 30000)
    print(f"{'code':10} {'rate':5} " + " ".join(f"{n:>7}-bit" for n in lengths))
    catastrophic = {("conv", "2/3"), ("conv_k7", "7/8")}
    for kind, name in (("conv", "K=5"), ("conv_k7", "K=7")):
        for rate in RATES:
            ber = [viterbi_ber(kind, rate, n, 6.0, max(total // n, 2), rng) for n in lengths]
            print(f"{name:10} {rate:5} " + " ".join(f"{b:11.2g}" for b in ber), flush=True)
            if QUICK:
                continue
            if (kind, rate) in catastrophic:
                expect(ber[1] > 0.01 and ber[1] > 20 * ber[0],
                       f"{name} {rate}: BER {ber} does not grow with the block length")
            else:
                expect(ber[1] < 1e-3, f"{name} {rate}: BER {ber[1]:.2g} on 30 000-bit blocks")
    # Noiseless blocks come back whole, at every rate.
    for kind in ("conv", "conv_k7"):
        for rate in RATES:
            expect(viterbi_ber(kind, rate, 8000, 60.0, 1, rng) == 0.0,
                   f"{kind} {rate}: bit errors without noise")
    lib = libfec()
    if lib is None:
        print("libfec not found: no peer figures")
        return
    print("K=7 at 7/8 decoded by libfec (a peer), same noise:")
    for label, rows in (("exchanged rows (as sent here)", ROWS_EXCHANGED),
                        ("EN 300 744's rows", ROWS_STANDARD)):
        ber = [libfec_ber(lib, rows, n, 6.0, max(total // n, 2), rng) for n in lengths]
        print(f"  {label:30} " + " ".join(f"{b:11.2g}" for b in ber), flush=True)
        if not QUICK and rows == ROWS_STANDARD:
            expect(ber[1] < 1e-3, f"libfec, standard rows: BER {ber[1]:.2g} on 30 000-bit blocks")


# --- DVB-T ----------------------------------------------------------------------

# EN 300 744 Table A.1, required C/N (dB) for quasi error-free reception
# after Viterbi and Reed-Solomon, Gaussian channel.
STANDARD_CN = {"qpsk": [3.1, 4.9, 5.9, 6.9, 7.7], "qam16": [8.8, 11.1, 12.5, 13.5, 13.9],
               "qam64": [14.4, 16.5, 18.0, 19.3, 20.1]}


def dvb_t_frames_decoded(params, nbytes, cn_db, frames, rng):
    mod, demod = v.DvbTFrameMod(params), v.DvbTFrameDemod(params)
    ok = 0
    for _ in range(frames):
        payload = rng.integers(0, 256, nbytes, dtype=np.uint8)
        frame = mod.modulate(payload)
        x = frame.iq.astype(np.complex128)
        # White noise whose power in the 1705 occupied bins is cn_db below
        # the frame's.
        noise_power = np.mean(np.abs(x) ** 2) / 10 ** (cn_db / 10) * 2048 / 1705
        y = (x + complex_noise(rng, x.size, noise_power)).astype(np.complex64)
        try:
            ok += demod.decode(y, frame.n_symbols, nbytes).payload == payload.tobytes()
        except ValueError:
            pass
    return ok


def dvb_t(rng):
    print("== DVB-T: C/N from which every frame decodes (guard 1/8, white noise)")
    frames = size(10, 1)
    print(f"{'case':12} {'payload':>8} {'C/N':>6} {'EN 300 744':>10}")
    for constellation, figures in STANDARD_CN.items():
        for rate, standard in zip(RATES, figures):
            if QUICK and (constellation, rate) not in {("qpsk", "1/2"), ("qpsk", "7/8")}:
                continue
            params = v.DvbTFrameParams("1/8", constellation, rate)
            nbytes = full_payload_len(params)
            if QUICK:
                ok = dvb_t_frames_decoded(params, nbytes, standard + 12, 1, rng)
                print(f"{constellation + ' ' + rate:12} {nbytes:8d} decoded {ok} of 1 at "
                      f"{standard + 12:.1f} dB")
                expect(ok == 1, f"DVB-T {constellation} {rate}: a frame 12 dB above its C/N did not decode")
                continue
            # Up in steps of 0.5 dB until two steps in a row decode every frame.
            cn, run, first = standard - 1.5, 0, None
            while run < 2 and cn < standard + 12:
                if dvb_t_frames_decoded(params, nbytes, cn, frames, rng) == frames:
                    first = cn if run == 0 else first
                    run += 1
                else:
                    run = 0
                cn += 0.5
            shown = "-" if first is None else f"{first:.1f}"
            print(f"{constellation + ' ' + rate:12} {nbytes:8d} {shown:>6} {standard:10.1f}", flush=True)
            if first is None:
                expect(False, f"DVB-T {constellation} {rate}: no C/N up to {standard + 12} dB decodes")
            elif rate == "7/8":
                expect(first >= standard + 3, f"DVB-T {constellation} 7/8 decodes at {first} dB")
            else:
                expect(first <= standard + 2, f"DVB-T {constellation} {rate} needs {first} dB")


# --- analog modems ----------------------------------------------------------------

AUDIO_FS = 48000.0


def sinad_db(y, tone_hz):
    """Everything but the tone (and DC) against the whole AC signal."""
    n = np.arange(y.size)
    basis = np.stack([np.ones(y.size), np.cos(2 * np.pi * tone_hz * n / AUDIO_FS),
                      np.sin(2 * np.pi * tone_hz * n / AUDIO_FS)], 1)
    c, *_ = np.linalg.lstsq(basis, y.astype(np.float64), rcond=None)
    residual = y - basis @ c
    return 10 * np.log10(np.sum((y - c[0]) ** 2) / np.sum(residual ** 2))


def am_sinad(tone_hz, bw_hz, abs_approx, carrier_hz=0.0):
    # Two seconds; the DC blocker settles in the first (measured from the second).
    t = np.arange(int(2 * AUDIO_FS)) / AUDIO_FS
    audio = np.sin(2 * np.pi * tone_hz * t).astype(np.float32)
    iq = v.AmDsbMod(AUDIO_FS, carrier_hz, 1.0, 0.8).process(audio)
    iq = (iq * np.complex64(np.exp(0.7j))).astype(np.complex64)  # any carrier phase
    y = v.AmEnvelopeDemod(AUDIO_FS, bw_hz, abs_approx).process(iq)
    return sinad_db(y[int(AUDIO_FS):], tone_hz)


def am():
    print("== AmEnvelopeDemod: audio SINAD (dB), AM index 0.8, no noise, fs 48 kHz")
    tones = (1000, 1500, 2000, 2500)
    print(f"{'':28}" + "".join(f"{f:>8} Hz" for f in tones))
    power = {}
    for bw in (3000, 4000, 5000):
        power[bw] = [am_sinad(f, bw, False) for f in tones]
        print(f"{f'audio_bw_hz {bw}':28}" + "".join(f"{s:11.1f}" for s in power[bw]))
    exact = [am_sinad(f, 3000, True) for f in tones]
    print(f"{'abs_approx, carrier at 0 Hz':28}" + "".join(f"{s:11.1f}" for s in exact))
    for off in (0.5, 20.0):
        row = [am_sinad(f, 3000, True, off) for f in tones]
        print(f"{f'abs_approx, {off:g} Hz off':28}" + "".join(f"{s:11.1f}" for s in row))
    expect(18.0 <= power[3000][0] <= 21.0, f"AM SINAD at 3 kHz, 1 kHz tone: {power[3000][0]:.1f} dB")
    every = [s for row in power.values() for s in row]
    expect(13.0 <= min(every) and max(every) <= 34.0, f"AM SINAD from {min(every):.1f} to {max(every):.1f} dB")
    expect(min(exact) > 100.0, f"AM SINAD with abs_approx: {min(exact):.1f} dB")


def level_db(x, f_hz):
    n = np.arange(x.size)
    return 20 * np.log10(abs(np.mean(x * np.exp(-2j * np.pi * f_hz * n / AUDIO_FS))))


def ssb_tone(tone_hz, bw_hz, if_hz, rf_hz=0.0, usb=True):
    t = np.arange(int(AUDIO_FS)) / AUDIO_FS
    audio = np.sin(2 * np.pi * tone_hz * t).astype(np.float32)
    y = v.SsbPhasingMod(AUDIO_FS, bw_hz, if_hz, rf_hz, usb).process(audio)[int(AUDIO_FS) // 2:]
    s = 1 if usb else -1
    return y, rf_hz + s * (if_hz - tone_hz), rf_hz + s * (if_hz + tone_hz)


def ssb():
    print("== SsbPhasingMod: wanted level and suppression of the other product (dB), fs 48 kHz")
    tones = (300, 1000, 1650, 2000, 3000)
    print(f"{'audio_bw_hz, audio_if_hz':26}" + "".join(f"{f:>10} Hz" for f in tones))
    found = {}
    for bw, if_hz in ((3000, 1500), (1333, 1500), (1350, 1650)):
        cells = []
        for f in tones:
            y, want, other = ssb_tone(f, bw, if_hz)
            cells.append((level_db(y, want), level_db(y, want) - level_db(y, other)))
        found[(bw, if_hz)] = cells
        print(f"{f'{bw}, {if_hz}':26}" + "".join(f"{w:6.1f} {s:6.1f}" for w, s in cells))
    expect(abs(found[(3000, 1500)][0][1] - 1.2) < 0.3, "SSB suppression at 3000/1500, 300 Hz")
    expect(abs(found[(1333, 1500)][0][1] - 9.7) < 0.3, "SSB suppression at 1333/1500, 300 Hz")
    expect(min(s for _, s in found[(1350, 1650)][1:4]) > 25.0, "SSB suppression mid-band at 1350/1650")
    # Where the tone lands: the strongest line of the spectrum, both sidebands,
    # a carrier off 0 Hz.
    for usb in (True, False):
        y, want, _ = ssb_tone(1000, 1350, 1650, rf_hz=10000.0, usb=usb)
        spectrum = np.abs(np.fft.fft(y[:24000]))
        peak = np.fft.fftfreq(24000, 1 / AUDIO_FS)[np.argmax(spectrum)]
        print(f"1 kHz tone, rf_hz 10000, usb {usb}: strongest line at {peak:.0f} Hz "
              f"(rf_hz + s (audio_if_hz - f) = {want:.0f} Hz)")
        expect(abs(peak - want) < 5, f"SSB usb={usb}: tone at {peak} Hz, expected {want} Hz")
    print("SsbProductDemod, bfo_hz 5000, audio_bw_hz 3000: audio power of a tone")
    n = np.arange(int(AUDIO_FS))
    levels = []
    for offset in (1000, -1000):
        x = np.exp(2j * np.pi * (5000 + offset) * n / AUDIO_FS).astype(np.complex64)
        y = v.SsbProductDemod(AUDIO_FS, 5000, 3000).process(x)[int(AUDIO_FS) // 2:]
        levels.append(10 * np.log10(np.mean(y.astype(np.float64) ** 2)))
        print(f"  {offset:+d} Hz from bfo_hz: {levels[-1]:.2f} dB")
    expect(abs(levels[0] - levels[1]) < 0.1, "SsbProductDemod: the two sidebands differ")


# --- OFDM windows ---------------------------------------------------------------

QAM64 = v.McsTable()
QAM64.add("qam64")


def stream_received(cfg, frames, rng):
    mod, rx = v.OfdmFrameMod(cfg, QAM64), v.OfdmFrameStreamDemod(cfg, QAM64)
    got = 0
    gap = np.zeros(300, np.complex64)
    for k in range(frames):
        sent = v.FramePacket(rng.integers(0, 256, 1500, dtype=np.uint8), k)
        got += sum(bytes(f.payload) == bytes(sent.payload)
                   for f in rx.feed(np.concatenate([gap, mod.modulate_frame(sent), gap])))
    return got


def one_frame_received(cfg, frames, rng):
    mod, rx = v.OfdmFrameMod(cfg, QAM64), v.OfdmFrameDemod(cfg, QAM64)
    got = 0
    for k in range(frames):
        sent = v.FramePacket(rng.integers(0, 256, 1500, dtype=np.uint8), k)
        try:
            got += bytes(rx.decode(mod.modulate_frame(sent)[64 + cfg.samples_per_ofdm_symbol:])
                         .payload) == bytes(sent.payload)
        except ValueError:
            pass
    return got


def ofdm_windows(rng):
    frames = size(10, 2)
    backoffs = range(0, 9)
    print(f"== OFDM frame receivers, noiseless uncoded 64-QAM, 1500-byte frames: received of "
          f"{frames} by with_rx_window_backoff " + " ".join(str(b) for b in backoffs))
    cfg = frame_config()
    for taps, roll_off in ((11, 2), (15, 2), (11, 0)):
        c = cfg.with_symbol_window(roll_off).with_tx_lowpass(taps)
        delay = cfg.tx_lowpass_group_delay(taps)
        got = [stream_received(c.with_rx_window_backoff(b), frames, rng) for b in backoffs]
        print(f"stream, n_fft 64, cp 16, window {roll_off}, low-pass {taps}: fits "
              f"{cfg.tx_lowpass_fits_guard(taps, roll_off)} (back-off 8), "
              f"{cfg.tx_lowpass_fits_guard(taps, roll_off, 2)} (back-off 2); received {got}")
        for b in backoffs:
            if roll_off + delay <= b <= cfg.samples_per_ofdm_symbol - 64 - roll_off - delay:
                expect(got[b] == frames, f"stream, window {roll_off}, {taps} taps, back-off {b}: {got[b]}")
    for n_fft, cp in ((64, 16), (32, 8)):
        c = frame_config(n_fft, cp)
        for roll_off in range(0, 5):
            w = c.with_symbol_window(roll_off)
            one = [one_frame_received(w.with_rx_window_backoff(b), frames, rng) for b in range(5)]
            stream = [stream_received(w.with_rx_window_backoff(b), frames, rng) for b in range(5)]
            print(f"n_fft {n_fft}, cp {cp}, with_symbol_window({roll_off}): fits(0, {roll_off}) "
                  f"{c.tx_lowpass_fits_guard(0, roll_off)}; back-off 0..4: one-frame {one}, stream {stream}")
            for b in range(roll_off, 5):
                expect(one[b] == frames and stream[b] == frames,
                       f"n_fft {n_fft}, window {roll_off}, back-off {b}: {one[b]}, {stream[b]}")


def header_formats():
    print("== Header formats without a header: what the receivers say")
    table = v.McsTable.default_ladder()
    for keyword in ("none", "dvb_tps"):
        cfg = frame_config().with_header_format(keyword)
        burst = v.OfdmFrameMod(cfg, table).modulate_frame(v.FramePacket(np.zeros(20, np.uint8)))
        try:
            v.OfdmFrameDemod(cfg, table).decode(burst[PREAMBLE:])
            text = None
        except ValueError as e:
            text = str(e)
        pairs = v.OfdmFrameStreamDemod(cfg, table).feed_with_errors(
            np.concatenate([np.zeros(300, np.complex64), burst, np.zeros(300, np.complex64)]))
        print(f"{keyword}: OfdmFrameDemod: {text}; OfdmFrameStreamDemod: {pairs}")
        expect(text is not None and text.startswith("malformed frame header: ")
               and pairs == [(None, text)], f"header format {keyword}")


# --- Doppler --------------------------------------------------------------------

DELAYS = [0, 3, 7, 12]
POWERS_DB = np.array([0.0, -2.0, -4.0, -6.0])


def rayleigh_taps(rng, n, doppler_hz, sinusoids=16):
    """One row of Rayleigh gains per path, each a sum of sinusoids of random
    arrival angles at doppler_hz; mean total power 1."""
    t = np.arange(n) / FS
    rows = []
    for power in 10 ** (POWERS_DB / 10):
        angle = rng.uniform(0, 2 * np.pi, sinusoids)[:, None]
        phase = rng.uniform(0, 2 * np.pi, sinusoids)[:, None]
        rows.append(np.sqrt(power / sinusoids)
                    * np.exp(1j * (2 * np.pi * doppler_hz * np.cos(angle) * t + phase)).sum(0))
    return np.array(rows) / np.sqrt(np.sum(10 ** (POWERS_DB / 10)))


def doppler_received(doppler_hz, snr_db, frames, rng):
    cfg, table = frame_config(), v.McsTable.default_ladder()
    mod, rx = v.OfdmFrameMod(cfg, table), v.OfdmFrameStreamDemod(cfg, table)
    got = 0
    for k in range(frames):
        sent = v.FramePacket(rng.integers(0, 256, 1500, dtype=np.uint8), k, 1)
        x = np.concatenate([np.zeros(int(rng.integers(200, 400))),
                            mod.modulate_frame(sent).astype(np.complex128), np.zeros(300)])
        g = rayleigh_taps(rng, x.size, doppler_hz)
        y = np.zeros(x.size, np.complex128)
        for path, d in enumerate(DELAYS):
            y[d:] += g[path, d:] * x[:x.size - d]
        y += complex_noise(rng, y.size, 1.0 / (64 * 10 ** (snr_db / 10)))
        got += any(bytes(f.payload) == bytes(sent.payload) for f in rx.feed(y.astype(np.complex64)))
    return got


def doppler(rng):
    frames = size(30, 2)
    dopplers = (0.0, 2.0, 10.0, 50.0) if not QUICK else (0.0,)
    burst = v.OfdmFrameMod(frame_config(), v.McsTable.default_ladder()).modulate_frame(
        v.FramePacket(np.zeros(1500, np.uint8), 0, 1))
    print(f"== Stream receiver through Rayleigh fading, paths at {DELAYS} samples "
          f"({', '.join(f'{p:g}' for p in POWERS_DB)} dB), 1500-byte bursts of entry 1 (QPSK), "
          f"{burst.size / FS * 1e3:.1f} ms at 1 MS/s: received of {frames} at Doppler "
          + ", ".join(f"{d:g}" for d in dopplers) + " Hz")
    for snr in (20, 30):
        got = [doppler_received(d, snr, frames, rng) for d in dopplers]
        print(f"Es/N0 {snr} dB per cell: {got}", flush=True)
        if not QUICK:
            expect(got[0] >= frames - 3, f"static Rayleigh channel at {snr} dB: {got[0]} of {frames}")


def main():
    rng = np.random.default_rng(34)
    for section in (conv_codes, dvb_t, am, ssb, ofdm_windows, header_formats, doppler):
        t0 = time.perf_counter()
        if section in (am, ssb, header_formats):
            section()
        else:
            section(rng)
        print(f"({time.perf_counter() - t0:.1f} s)\n", flush=True)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
