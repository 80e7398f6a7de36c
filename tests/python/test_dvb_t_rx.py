"""DVB-T receivers: frame, super-frame and stream demodulators.

The channel in front of the receivers is an independent NumPy model (delay
with a noise lead-in, carrier offset off the carrier grid, a fixed phase,
multipath taps and white noise), so the receivers meet signals that their
transmitter did not shape for them.
"""
import functools
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vatel_sdr as v

import dvb_t_model as model
from channel_model import poly_resample, resample

GUARDS = ["1/32", "1/16", "1/8", "1/4"]
CP = {"1/32": 64, "1/16": 128, "1/8": 256, "1/4": 512}
RATES = ["1/2", "2/3", "3/4", "5/6", "7/8"]
CONSTELLATIONS = ["qpsk", "qam16", "qam64"]
GI_ERR = "guard-interval acquisition failed (buffer too short or no CP lock)"
SHORT_ERR = "too few samples for the expected frame"
TPS_ERR = "TPS word failed to decode (BCH uncorrectable)"
PAYLOAD_ERR = "payload FEC/CRC decode failed"


def payload_of(n, seed=1):
    return np.random.default_rng(seed).integers(0, 256, n, dtype=np.uint8)


def modulate(payload, guard="1/32", constellation="qpsk", rate="1/2", frame_number=0, cell_id=0):
    params = v.DvbTFrameParams(guard, constellation, rate, frame_number, cell_id)
    return v.DvbTFrameMod(params).modulate(payload)


def channel(iq, rng, delay=0, carriers=0.0, phase=0.0, taps=(1.0,), snr_db=None, tail=0,
            lead_noise=True, dc_db=None):
    """The NumPy channel: lead-in, multipath, carrier offset in carrier
    spacings (1/2048 of the sample rate), phase, a front end's DC dc_db
    below the signal's power, noise, and a tail."""
    x = np.asarray(iq, np.complex128)
    power = np.mean(np.abs(x) ** 2)
    x = np.convolve(x, np.asarray(taps, np.complex128))[:len(x)]
    x = np.concatenate([np.zeros(delay), x, np.zeros(tail)])
    n = np.arange(len(x))
    x = x * np.exp(1j * (2 * np.pi * carriers * n / 2048 + phase))
    if dc_db is not None:
        x = x + np.sqrt(power * 10 ** (dc_db / 10)) * np.exp(1j * rng.uniform(-np.pi, np.pi))
    if snr_db is not None:
        sigma = np.sqrt(power / 10 ** (snr_db / 10) / 2)
        x = x + sigma * (rng.standard_normal(len(x)) + 1j * rng.standard_normal(len(x)))
    elif lead_noise and delay:
        sigma = np.sqrt(power / 1e3 / 2)
        x[:delay] += sigma * (rng.standard_normal(delay) + 1j * rng.standard_normal(delay))
    return x.astype(np.complex64)


def demod(guard="1/32", constellation="qpsk", rate="1/2", **kw):
    d = v.DvbTFrameDemod(v.DvbTFrameParams(guard, constellation, rate))
    if kw.get("icfo"):
        d = d.with_integer_cfo_correction(True)
    if "backoff" in kw:
        d = d.with_rx_window_backoff(kw["backoff"])
    return d


# ---------------------------------------------------------------- frames


@pytest.mark.parametrize("guard", GUARDS)
@pytest.mark.parametrize("constellation", CONSTELLATIONS)
def test_frame_round_trip_every_rate_through_delay_phase_and_noise(guard, constellation, rng):
    # Any fraction of a carrier, which the receiver measures on the cyclic
    # prefixes and takes away.
    snr = {"qpsk": 14, "qam16": 22, "qam64": 28}[constellation]
    for i, rate in enumerate(RATES):
        payload = payload_of(300 + 97 * i, seed=i)
        frame = modulate(payload, guard, constellation, rate)
        rx = channel(frame.iq, rng, delay=int(rng.integers(1, 2048 + CP[guard] - CP[guard] // 2)),
                     carriers=float(rng.uniform(-0.45, 0.45)), phase=float(rng.uniform(-np.pi, np.pi)),
                     snr_db=snr + 2 * i, tail=2048)
        got = demod(guard, constellation, rate).decode(rx, frame.n_symbols, len(payload))
        assert got.payload == payload.tobytes(), (guard, constellation, rate)


# C/N over the 1705 active carriers at which every one of 100 frames (guard
# 1/4, 1000 bytes, delay, phase and an offset of up to 0.005 carriers)
# decodes, measured in 0.25 dB steps.  Half of them decode 0.5 to 0.75 dB
# lower, none 1.5 to 1.75 dB lower.
THRESHOLD_CN_DB = {("qpsk", "1/2"): 4.5, ("qam16", "3/4"): 13.75, ("qam64", "2/3"): 17.0}


def frames_at(rng, constellation, rate, cn_db, count, nbytes=1000):
    """How many of count frames decode through the channel at a C/N of
    cn_db over the active carriers (the noise over all 2048 bins is
    2048/1705 of that in band)."""
    decoded = 0
    d = demod("1/4", constellation, rate)
    for _ in range(count):
        payload = rng.integers(0, 256, nbytes, dtype=np.uint8)
        frame = modulate(payload, "1/4", constellation, rate)
        rx = channel(frame.iq, rng, delay=int(rng.integers(1, 2048)),
                     carriers=float(rng.uniform(-0.005, 0.005)), phase=float(rng.uniform(-np.pi, np.pi)),
                     snr_db=cn_db - 10 * np.log10(2048 / 1705), tail=2560)
        try:
            decoded += d.decode(rx, frame.n_symbols, nbytes).payload == payload.tobytes()
        except ValueError as e:
            assert str(e) in (TPS_ERR, PAYLOAD_ERR)
    return decoded


@pytest.mark.parametrize("mode", sorted(THRESHOLD_CN_DB), ids="-".join)
def test_sensitivity_near_the_threshold(mode):
    # 1.5 dB above the threshold (about 2 dB above where half the frames
    # decode) every frame decodes, so a loss of 2 dB fails; 3 dB below it
    # none does, so the noise really is where the test says.
    rng = np.random.default_rng(700 + sorted(THRESHOLD_CN_DB).index(mode))
    threshold = THRESHOLD_CN_DB[mode]
    assert frames_at(rng, *mode, threshold + 1.5, 10) == 10
    assert frames_at(rng, *mode, threshold - 3.0, 5) == 0


def test_frame_through_two_path_channel_with_backoff():
    rng = np.random.default_rng(5)
    payload = payload_of(1000)
    frame = modulate(payload, "1/8", "qam16", "1/2")
    taps = np.zeros(12, complex)
    taps[0], taps[11] = 1.0, 0.4j
    rx = channel(frame.iq, rng, delay=700, carriers=0.013, phase=1.0, taps=taps, snr_db=26,
                 tail=100)
    for backoff in (0, 8):
        got = demod("1/8", "qam16", "1/2", backoff=backoff).decode(rx, frame.n_symbols, 1000)
        assert got.payload == payload.tobytes()


# An echo 16 samples ahead of the main path, at 0.8 of its amplitude.
PRE_ECHO = np.zeros(17, complex)
PRE_ECHO[0], PRE_ECHO[16] = 0.8, 1.0


def test_frame_start_found_late_decodes_with_a_backoff():
    # The buffer begins with the main path's frame, the first 16 samples of
    # the echo ahead of it left out: the frame is acquired on the main path,
    # and the window at the end of the prefix reaches 16 samples into the
    # echo's next symbol.  Backed off by 16 samples it holds whole symbols of
    # both paths.
    payload = payload_of(1000)
    frame = modulate(payload, "1/8")
    for seed in (1, 2):
        rng = np.random.default_rng(seed)
        rx = channel(frame.iq, rng, carriers=0.01, phase=float(rng.uniform(-np.pi, np.pi)),
                     taps=PRE_ECHO, snr_db=20, tail=3000)[16:]
        with pytest.raises(ValueError, match=f"^{PAYLOAD_ERR}$"):
            demod("1/8").decode(rx, frame.n_symbols, 1000)
        got = demod("1/8", backoff=16).decode(rx, frame.n_symbols, 1000)
        assert got.payload == payload.tobytes(), seed


@pytest.mark.parametrize("guard, rate, fraction", [
    ("1/32", "7/8", 0.15), ("1/32", "7/8", 0.25), ("1/32", "7/8", 0.75), ("1/8", "5/6", 0.25)])
def test_frame_whose_start_falls_between_two_samples(guard, rate, fraction):
    # A 64-QAM frame of the NumPy model, delayed by 5 - fraction samples
    # through a windowed-sinc interpolator, no noise: the acquisition places
    # it to a whole sample, up to half a sample late, and the samples next to
    # each symbol boundary carry some of the next symbol.  Windows at the end
    # of the prefixes lose these frames, windows one sample inside lose some
    # (7/8 at 0.25); two samples inside they decode.
    payload = payload_of(1000, 9 if guard == "1/8" else 1)
    x, n = model.frame(payload, guard, "qam64", rate)
    rx = resample(np.concatenate([np.zeros(10), x, np.zeros(3000)]), 0.0, 5 + fraction)
    got = demod(guard, "qam64", rate).decode(rx, n, 1000)
    assert got.payload == payload.tobytes()


def test_tps_reports_the_transmitters_frame_number_and_cell_id():
    frame = modulate(payload_of(10), "1/16", "qam64", "5/6", frame_number=7, cell_id=0xA5)
    d = v.DvbTFrameDemod(v.DvbTFrameParams("1/16", "qam64", "5/6", 2, 9))
    got = d.decode(frame.iq, frame.n_symbols, 10)
    assert (got.tps.frame_number, got.tps.cell_id) == (3, 0xA5)
    assert (got.tps.guard, got.tps.constellation, got.tps.code_rate) == ("1/16", "qam64", "5/6")
    assert got.tps is not got.tps and got.payload is not got.payload
    assert repr(got.tps) == ('TpsWord(frame_number=3, constellation="qam64", code_rate="5/6", '
                             'guard="1/16", cell_id=165)')


@pytest.mark.parametrize("shift", [3, -7, 32])
def test_integer_offset_found_with_the_correction(shift, rng):
    payload = payload_of(500)
    frame = modulate(payload, "1/32", "qpsk", "2/3")
    rx = channel(frame.iq, rng, delay=333, carriers=shift + 0.03, phase=0.4, snr_db=20, tail=50)
    got = demod("1/32", "qpsk", "2/3", icfo=True).decode(rx, frame.n_symbols, 500)
    assert got.payload == payload.tobytes()


def test_integer_offset_out_of_range_or_without_the_correction_fails(rng):
    payload = payload_of(500)
    frame = modulate(payload, "1/32", "qpsk", "2/3")
    for shift, icfo in ((33, True), (3, False)):
        rx = channel(frame.iq, rng, delay=333, carriers=shift, snr_db=30, tail=50)
        with pytest.raises(ValueError) as e:
            demod("1/32", "qpsk", "2/3", icfo=icfo).decode(rx, frame.n_symbols, 500)
        assert str(e.value) in (TPS_ERR, PAYLOAD_ERR)


def test_builders_and_attributes():
    d = demod("1/4", "qam16", "3/4")
    assert (d.integer_cfo_correction, d.rx_window_backoff) == (False, 0)
    e = d.with_integer_cfo_correction(True).with_rx_window_backoff(10**12)
    assert (e.integer_cfo_correction, e.rx_window_backoff) == (True, 10**12)
    assert (d.integer_cfo_correction, d.rx_window_backoff) == (False, 0)
    with pytest.raises(OverflowError):
        d.with_rx_window_backoff(-1)


def test_huge_backoff_acts_as_the_cyclic_prefix():
    payload = payload_of(200)
    frame = modulate(payload, "1/32", "qpsk", "1/2")
    rx = np.concatenate([np.zeros(100, np.complex64), frame.iq, np.zeros(10, np.complex64)])
    for backoff in (64, 10**15):
        assert demod(backoff=backoff).decode(rx, frame.n_symbols, 200).payload == payload.tobytes()


def test_errors_in_the_order_of_the_algorithm():
    frame = modulate(payload_of(100))
    iq, n = frame.iq, frame.n_symbols
    d = demod()
    cases = [
        (iq[:64 + 2112 + 2046], n, 100, GI_ERR),
        (iq[:n * 2112 - 1], n, 100, SHORT_ERR),
        (iq, 0, 100, TPS_ERR),
        (iq, 67, 100, TPS_ERR),
        (np.zeros(n * 2112, np.complex64), n, 100, TPS_ERR),
        (iq, n, 10**7, PAYLOAD_ERR),
        (iq, n, 2**64 - 1, PAYLOAD_ERR),
    ]
    for samples, n_symbols, length, text in cases:
        with pytest.raises(ValueError) as e:
            d.decode(samples, n_symbols, length)
        assert str(e.value) == text, (len(samples), n_symbols, length)
    # Exactly long enough decodes; an absurd symbol count is too few samples.
    assert d.decode(iq, n, 100).payload == payload_of(100).tobytes()
    with pytest.raises(ValueError, match="too few samples"):
        d.decode(iq, 2**62, 100)


def test_too_few_samples_exactly_one_short_after_a_delay():
    frame = modulate(payload_of(100))
    rx = np.concatenate([np.zeros(77, np.complex64), frame.iq])
    d = demod()
    assert d.decode(rx, frame.n_symbols, 100).payload == payload_of(100).tobytes()
    with pytest.raises(ValueError, match="^too few samples for the expected frame$"):
        d.decode(rx[:-1], frame.n_symbols, 100)


def test_payload_len_larger_zero_and_smaller():
    payload = payload_of(200)
    frame = modulate(payload)
    d = demod()
    more = d.decode(frame.iq, frame.n_symbols, 400).payload
    assert more[:200] == payload.tobytes() and len(more) == 400
    # The second packet's zero fill, then a null packet's bytes.
    assert more[200:374] == bytes(174)
    assert more[374:377] == b"\x1f\xff\x10" and more[377:] == b"\xff" * 23
    assert d.decode(frame.iq, frame.n_symbols, 0).payload == b""
    assert d.decode(frame.iq, frame.n_symbols, 150).payload == payload[:150].tobytes()


def test_signal_free_buffers_are_not_frames():
    n = 68
    d = demod()
    for fill in (0.0, 0.3 + 0.1j, np.nan, np.inf, complex(np.nan, np.inf)):
        x = np.full(n * 2112 + 4000, fill, np.complex64)
        with pytest.raises(ValueError) as e:
            d.with_integer_cfo_correction(True).decode(x, n, 100)
        assert str(e.value) == TPS_ERR, fill


def test_argument_conventions():
    d = demod()
    with pytest.raises(TypeError):
        d.decode(np.zeros(10, np.complex128), 68, 0)
    with pytest.raises(TypeError):
        d.decode(np.zeros(20, np.complex64)[::2], 68, 0)
    with pytest.raises(OverflowError):
        d.decode(np.zeros(10, np.complex64), -1, 0)
    with pytest.raises(TypeError):
        v.DvbTRxFrame()


# ---------------------------------------------------------- super-frames


def super_frame(payload, cell_id=0x1234, guard="1/32", constellation="qpsk", rate="1/2"):
    return v.DvbTSuperFrameMod(
        v.DvbTSuperFrameParams(guard, constellation, rate, cell_id)).modulate(payload)


def super_demod(guard="1/32", constellation="qpsk", rate="1/2", cell_id=0):
    return v.DvbTSuperFrameDemod(v.DvbTSuperFrameParams(guard, constellation, rate, cell_id))


def test_super_frame_round_trip_through_the_channel(rng):
    payload = payload_of(1001)
    sf = super_frame(payload, 0xBEEF, "1/16", "qam16", "2/3")
    rx = channel(sf.iq, rng, delay=0, carriers=3.01, phase=2.0, snr_db=24, tail=3000)
    d = super_demod("1/16", "qam16", "2/3").with_integer_cfo_correction(True)
    assert d.integer_cfo_correction and d.rx_window_backoff == 0
    got = d.decode(rx, sf.symbols_per_frame, sf.frame_payload_lens)
    assert got.payload == payload.tobytes() and got.cell_id == 0xBEEF
    empty = super_frame(np.zeros(0, np.uint8), 7)
    got = super_demod().decode(empty.iq, empty.symbols_per_frame, [0, 0, 0, 0])
    assert (got.payload, got.cell_id) == (b"", 7)


def test_super_frame_errors():
    sf = super_frame(payload_of(40))
    s, lens, iq = sf.symbols_per_frame, sf.frame_payload_lens, sf.iq
    d = super_demod()
    frame_len = s * 2112
    # Frames 1 to 3 are looked for from 4 samples before where they are
    # expected, and the samples must reach as close to where each is
    # expected to end.
    cases = [
        (iq[:frame_len], "super-frame: too few samples for four frames"),
        (iq[:frame_len - 1], "super-frame: frame 0 failed: " + SHORT_ERR),
        (iq[:3 * frame_len - 5], "super-frame: too few samples for four frames"),
        (iq[:4 * frame_len - 5], "super-frame: too few samples for four frames"),
    ]
    for samples, text in cases:
        with pytest.raises(ValueError) as e:
            d.decode(samples, s, lens)
        assert str(e.value) == text
    # A recording that ends up to 4 samples before the last frame is expected
    # to is decoded, the missing samples read as 0.
    assert d.decode(iq[:4 * frame_len - 4], s, lens).payload == payload_of(40).tobytes()
    with pytest.raises(ValueError, match=r"^expected a sequence of length 4 \(got 3\)$"):
        d.decode(iq, s, [1, 2, 3])
    with pytest.raises(TypeError):
        d.decode(iq, s, 4)
    with pytest.raises(OverflowError):
        d.decode(iq, s, [1, 2, 3, -4])
    with pytest.raises(ValueError) as e:
        d.decode(iq, 2**62, lens)
    assert str(e.value) == "super-frame: frame 0 failed: " + SHORT_ERR
    # A frame that decodes wrongly names its index and the frame error.
    bad = iq.copy()
    bad[2 * frame_len:3 * frame_len] = 0
    with pytest.raises(ValueError) as e:
        d.decode(bad, s, lens)
    assert str(e.value) == "super-frame: frame 2 failed: " + TPS_ERR


def test_super_frame_numbers_and_cell_id_from_frames_two_and_three():
    def frames(numbers, cells):
        return np.concatenate([modulate(payload_of(5, i), frame_number=f, cell_id=c).iq
                               for i, (f, c) in enumerate(zip(numbers, cells))])
    d = super_demod()
    with pytest.raises(ValueError) as e:
        d.decode(frames([0, 1, 2, 2], [1, 2, 3, 4]), 68, [5] * 4)
    assert str(e.value) == "super-frame: frame numbers out of sequence (got [0, 1, 2, 2], expected 0..3)"
    got = d.decode(frames([4, 5, 6, 7], [0x11, 0x22, 0xAB, 0xCD]), 68, [5] * 4)
    assert got.cell_id == 0xABCD
    assert got.payload == b"".join(payload_of(5, i).tobytes() for i in range(4))


# --------------------------------------------------------------- streams


def stream(n_symbols=68, payload_len=100, guard="1/32", **kw):
    return v.DvbTFrameStreamDemod(v.DvbTFrameParams(guard, "qpsk", "1/2"), n_symbols,
                                  payload_len, **kw)


def frames_signal(count, payload_len=100, guard="1/32", seed=0):
    payloads = [payload_of(payload_len, seed + i) for i in range(count)]
    frames = [modulate(p, guard) for p in payloads]
    return payloads, np.concatenate([f.iq for f in frames]), frames[0].n_symbols


def chunked(x, sizes):
    i, k = 0, 0
    while i < len(x):
        n = sizes[k % len(sizes)]
        yield x[i:i + n]
        i += n
        k += 1


@pytest.mark.parametrize("shift", [0, 3])
@pytest.mark.parametrize("sizes", [[10**9], [50000, 0, 123457], [2112 * 68], [7919, 0, 0, 31]])
def test_stream_every_payload_once_in_order_for_any_chunking(shift, sizes):
    rng = np.random.default_rng(11)
    payloads, iq, n = frames_signal(3)
    rx = channel(iq, rng, delay=1500, carriers=shift + 0.02, phase=0.3, snr_db=22, tail=2112)
    s = stream(n, 100, integer_cfo_correction=bool(shift))
    got = []
    for chunk in chunked(rx, sizes):
        got += s.feed(chunk)
    got += s.flush()
    assert [f.payload for f in got] == [p.tobytes() for p in payloads]
    assert s.flush() == []


@settings(max_examples=8, deadline=None)
@given(st.lists(st.integers(0, 90000), min_size=1, max_size=6))
def test_stream_any_split_gives_the_same_frames(sizes):
    if not any(sizes):
        sizes = sizes + [1]
    payloads, iq, n = split_signal()
    s = stream(n)
    got = []
    for chunk in chunked(iq, sizes):
        got += s.feed(chunk)
    got += s.flush()
    assert [f.payload for f in got] == [p.tobytes() for p in payloads]


@functools.cache
def split_signal():
    payloads, iq, n = frames_signal(2, seed=40)
    return payloads, np.concatenate([np.zeros(999, np.complex64), iq]), n


def test_stream_buffered_exact_after_each_frame():
    payloads, iq, n = frames_signal(2)
    period = 2112
    s = stream(n)
    lead = 500
    x = np.concatenate([np.zeros(lead, np.complex64), iq, np.zeros(period, np.complex64)])
    # Up to one period beyond the first frame nothing is decoded.
    assert s.feed(x[:period * (n + 1) - 1]) == [] and s.buffered == period * (n + 1) - 1
    first = s.feed(x[period * (n + 1) - 1:period * (n + 1)])
    assert [f.payload for f in first] == [payloads[0].tobytes()]
    assert s.buffered == period * (n + 1) - (lead + n * period)
    rest = s.feed(x[period * (n + 1):])
    assert [f.payload for f in rest] == [payloads[1].tobytes()]
    assert s.buffered == len(x) - (lead + 2 * n * period)
    s.clear()
    assert s.buffered == 0 and s.flush() == []


def test_stream_flush_decodes_the_last_frame():
    payloads, iq, n = frames_signal(2)
    s = stream(n)
    # Two frames and one more period at once: both in one call.
    both = s.feed(np.concatenate([iq, np.zeros(2112, np.complex64)]))
    assert [f.payload for f in both] == [p.tobytes() for p in payloads]
    s.clear()
    assert [f.payload for f in s.feed(iq)] == [payloads[0].tobytes()]
    assert s.buffered == n * 2112
    assert [f.payload for f in s.flush()] == [payloads[1].tobytes()]
    assert s.buffered == 0
    # One frame alone, exactly N P samples: the feed keeps it, flush finds it.
    s.feed(iq[:n * 2112])
    assert [f.payload for f in s.flush()] == [payloads[0].tobytes()]


def test_stream_feed_with_errors_reports_failures_in_order():
    rng = np.random.default_rng(2)
    payloads, iq, n = frames_signal(1)
    noise = (rng.standard_normal(n * 2112) + 1j * rng.standard_normal(n * 2112)) * 0.02
    x = np.concatenate([noise.astype(np.complex64), iq, np.zeros(2112, np.complex64)])
    s = stream(n)
    out = s.feed_with_errors(x)
    frames = [f for f, e in out if f is not None]
    errors = [e for f, e in out if e is not None]
    assert [f.payload for f in frames] == [payloads[0].tobytes()]
    assert errors and all(e in (TPS_ERR, PAYLOAD_ERR) for e in errors)
    assert all((f is None) != (e is None) for f, e in out)


def test_stream_recovers_after_a_lead_in_that_is_not_a_frame_boundary():
    payloads, iq, n = frames_signal(4)
    period = 2112
    # Start 17 symbols and 1000 samples into the first frame.
    x = np.concatenate([iq[17 * period + 1000:], np.zeros(period, np.complex64)])
    s = stream(n)
    got = s.feed(x) + s.flush()
    assert [f.payload for f in got][-3:] == [p.tobytes() for p in payloads[1:]]
    assert len(got) == 3


def test_stream_frame_starts_found_late_decode_with_a_backoff():
    # A stream that begins inside a frame finds the next frame start from its
    # TPS word on the symbol grid of the main path, 16 samples after the echo
    # ahead of it, and keeps that grid: with the window near the end of the
    # prefix the frames fail, backed off by 16 samples every whole frame
    # decodes.
    rng = np.random.default_rng(6)
    payloads, iq, n = frames_signal(4, guard="1/8")
    rx = channel(iq, rng, carriers=0.01, phase=2.5, taps=PRE_ECHO, snr_db=20, tail=2304)
    rx = rx[17 * 2304 + 1000:]
    s = stream(n, 100, "1/8")
    assert [e for f, e in s.feed_with_errors(rx)] == [TPS_ERR, PAYLOAD_ERR, PAYLOAD_ERR]
    s = stream(n, 100, "1/8", rx_window_backoff=16)
    got = [f.payload for f in s.feed(rx) + s.flush()]
    assert got == [p.tobytes() for p in payloads[1:]]


@pytest.mark.parametrize("slip", [-1500, 700, 2112 * 3 + 5])
def test_stream_recovers_after_a_slip(slip):
    payloads, iq, n = frames_signal(4)
    period = 2112
    cut = n * period + 5 * period  # inside the second frame
    if slip < 0:
        x = np.concatenate([iq[:cut], iq[cut - slip:]])
    else:
        x = np.concatenate([iq[:cut], np.zeros(slip, np.complex64), iq[cut:]])
    x = np.concatenate([x, np.zeros(period, np.complex64)])
    s = stream(n)
    got = [f.payload for f in s.feed(x) + s.flush()]
    # The frame with the slip is lost, no other, and nothing else appears.
    assert got == [payloads[i].tobytes() for i in (0, 2, 3)]


def test_stream_reports_no_frame_from_signal_free_input():
    n = 68
    for fill in (0.0, 1.0 + 0.5j, np.nan, np.inf):
        s = stream(n, integer_cfo_correction=True)
        x = np.full(3 * n * 2112, fill, np.complex64)
        assert s.feed(x) == [] and s.flush() == []
        assert s.buffered < 2112 * (n + 1)


def test_stream_idle_on_noise_holds_bounded_memory():
    rng = np.random.default_rng(4)
    s = stream(68)
    chunk = ((rng.standard_normal(100000) + 1j * rng.standard_normal(100000)) * 0.01)
    chunk = chunk.astype(np.complex64)
    highest = 0
    for _ in range(30):
        assert s.feed(chunk) == []
        highest = max(highest, s.buffered)
    assert highest < 2112 * 69


def test_stream_constructor_and_attributes():
    s = stream(68, 10, integer_cfo_correction=True, rx_window_backoff=12)
    assert (s.integer_cfo_correction, s.rx_window_backoff, s.buffered) == (True, 12, 0)
    with pytest.raises(ValueError):
        stream(0)
    with pytest.raises(OverflowError):
        stream(-1)
    assert s.feed(np.zeros(0, np.complex64)) == []
    assert s.feed_with_errors(np.zeros(0, np.complex64)) == []


SIZE_SCRIPT = textwrap.dedent("""
    import numpy as np, vatel_sdr as v
    p = v.DvbTFrameParams("1/32", "qpsk", "1/2")
    x = np.zeros(5 * 2112, np.complex64)
    for n, length in [(2**64 - 1, 10), (2**63, 10), (68, 2**64 - 1), (68, 10**7), (2**62, 2**64 - 1)]:
        s = v.DvbTFrameStreamDemod(p, n, length)
        assert s.feed(x) == [] and s.flush() == [] and s.buffered == len(x), (n, length)
    frame = v.DvbTFrameMod(p).modulate(np.zeros(10, np.uint8))
    s = v.DvbTFrameStreamDemod(p, frame.n_symbols, 10**7)
    out = s.feed_with_errors(np.concatenate([frame.iq, frame.iq]))
    assert out and all(f is None and e == "payload FEC/CRC decode failed" for f, e in out), out
    print("ok")
""")


def test_stream_sizes_never_wrap_or_exhaust_memory():
    r = subprocess.run([sys.executable, "-c", SIZE_SCRIPT], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr


def test_stream_of_long_frames_recovers_from_a_later_tps_block():
    # 15000 bytes take about 107 symbols: the TPS word repeats at symbol 68.
    payloads, iq, n = frames_signal(3, payload_len=15000)
    assert n > 68 + 16
    period = 2112
    s = stream(n, 15000)
    x = np.concatenate([iq[68 * period:], np.zeros(period, np.complex64)])
    got = [f.payload for f in s.feed(x) + s.flush()]
    assert got == [p.tobytes() for p in payloads[1:]]
    # A frame spoiled on the frame grid costs only itself.
    spoiled = iq.copy()
    spoiled[10 * period:12 * period] = 0
    s = stream(n, 15000)
    x = np.concatenate([spoiled, np.zeros(period, np.complex64)])
    got = [f.payload for f in s.feed(x) + s.flush()]
    assert got == [p.tobytes() for p in payloads[1:]]


# ------------------------------------------- real clocks, levels, lead-ins
#
# Frames from the independent NumPy model, received as a radio receives
# them: a sample clock off the transmitter's (resampled by a windowed sinc),
# at levels far from the transmitter's own, after noise.

REAL = ("1/8", "qam16", "2/3")  # guard, constellation, code rate


@functools.cache
def model_frames(count, nbytes, guard="1/8", constellation="qam16", rate="2/3", seed=70):
    """count back-to-back frames of the NumPy model, their payloads and
    symbol count."""
    payloads = [payload_of(nbytes, seed + i) for i in range(count)]
    frames = [model.frame(p, guard, constellation, rate) for p in payloads]
    return payloads, np.concatenate([x for x, _ in frames]), frames[0][1]


def through(x, rng, carriers=0.004):
    """The channel at 20 dB, with a small carrier offset and a random phase."""
    return channel(x, rng, carriers=carriers, phase=float(rng.uniform(-np.pi, np.pi)), snr_db=20)


def feed_all(s, x, sizes, errors=None):
    """Feeds x in pieces of the given sizes, then flushes; the frames, and
    the failure texts appended to `errors`."""
    frames = []
    for chunk in chunked(x, sizes):
        for f, e in s.feed_with_errors(chunk):
            if f is not None:
                frames.append(f)
            elif errors is not None:
                errors.append(e)
    return frames + s.flush()


@functools.cache
def clocked(ppm):
    """Three frames after a 1000-sample lead-in, through a receiver clock
    ppm slower (+) or faster (-) than the transmitter's, at 20 dB; the
    recording ends with the last frame."""
    payloads, iq, n = model_frames(3, 4000)
    rng = np.random.default_rng(3000 + ppm)
    lead = np.zeros(1000)
    x = resample(np.concatenate([lead, iq]), ppm, float(rng.uniform(0, 1)))
    return payloads, through(x, rng), n


@pytest.mark.parametrize("ppm", [-100, -20, -5, -1, 1, 5, 20, 100])
def test_stream_keeps_every_frame_through_a_receiver_clock_offset(ppm):
    # A frame is n_symbols periods long only on the transmitter's clock: on a
    # receiver's it is a fraction of a sample (1 ppm) to 16 samples (100 ppm)
    # shorter or longer, so the stream follows the drift from frame to frame
    # and looks for each frame a few samples before it is expected.  At
    # +100 ppm the last frame ends 16 samples before n_symbols periods do.
    payloads, rx, n = clocked(ppm)
    for sizes in ([10**9], [50000, 1, 77777, 8192]):
        s = v.DvbTFrameStreamDemod(v.DvbTFrameParams(*REAL), n, 4000)
        errors = []
        got = feed_all(s, rx, sizes, errors)
        assert [f.payload for f in got] == [p.tobytes() for p in payloads], (ppm, sizes)
        assert errors == [], (ppm, sizes)


@pytest.mark.parametrize("ppm", [100, -100])
def test_stream_expects_each_frame_where_the_clock_puts_it(ppm):
    # Through SciPy's polyphase resampler a frame is 16 samples shorter
    # (slow clock) or longer (fast) than n_symbols periods.  Expected where
    # a period-exact clock would put it, the next frame would start before
    # the few samples kept ahead of it (slow: its start then lies behind the
    # front and its second symbol is taken for it) or after (fast: found,
    # but `buffered` would count from the wrong place).  Sample m of the
    # recording is the transmitter's sample m (1 + ppm 1e-6).
    payloads, iq, n = model_frames(3, 4000)
    lead = 1000
    rng = np.random.default_rng(ppm + 400)
    rx = through(model.clocked(np.concatenate([np.zeros(lead), iq, np.zeros(5000)]), ppm), rng)
    s = v.DvbTFrameStreamDemod(v.DvbTFrameParams(*REAL), n, 4000)
    got = s.feed_with_errors(rx)
    assert [(f.payload if f else e) for f, e in got] == [p.tobytes() for p in payloads]
    # Where frame 3 would start, had the transmitter sent one more: within
    # the few samples that the acquisition (which leans a sample early) and
    # the rounding leave.
    next_start = (lead + 3 * n * 2304) / (1 + ppm * 1e-6)
    assert abs(s.buffered - (len(rx) - next_start)) <= 3, s.buffered - (len(rx) - next_start)


@pytest.mark.parametrize("seed", [1, 2])
def test_stream_finds_a_frame_that_starts_a_few_samples_early(seed):
    # A recording that lost 2 samples between frames 1 and 2: frame 2 starts
    # where the stream does not expect it, a little early, and through a
    # band-limited channel an acquisition that starts even a sample after a
    # frame's start takes its second symbol for it.  The few samples kept
    # before the expected start hold it.
    payloads, iq, n = model_frames(3, 4000)
    frame_len = n * 2304
    rng = np.random.default_rng(seed)
    x = np.concatenate([np.zeros(1000), iq[:2 * frame_len - 2], iq[2 * frame_len:]])
    rx = through(resample(x, 0.0, float(rng.uniform(0, 1))), rng)
    s = v.DvbTFrameStreamDemod(v.DvbTFrameParams(*REAL), n, 4000)
    errors = []
    assert [f.payload for f in feed_all(s, rx, [10**9], errors)] == [p.tobytes() for p in payloads]
    assert errors == []


@pytest.mark.parametrize("scale", [1.0, 1e-6, 1e18])
@pytest.mark.parametrize("ppm, backoff", [(100, 0), (-100, 44)])
def test_frame_windows_hold_their_place_through_a_long_frame(ppm, backoff, scale):
    # 92 symbols drift by 21 samples at 100 ppm (SciPy's polyphase
    # resampler).  A slow clock brings each symbol earlier: windows left at
    # the end of the prefix would read up to 21 samples into the next
    # symbols.  A fast clock brings them later: windows backed off 44 samples
    # into the guard would end up 21 samples further into it, where the
    # pilots 12 carriers apart no longer follow the turn that puts on the
    # carriers.
    # The windows follow the drift the pilots show, at any level: the frame
    # is brought to the transmitter's first (a weak one's cells would fall
    # under the equaliser's floor, a strong one's pilot powers overflow).
    payloads, iq, n = model_frames(1, 40000)
    assert n == 92
    rng = np.random.default_rng(ppm + 500)
    x = model.clocked(np.concatenate([np.zeros(700), iq, np.zeros(300)]), ppm)
    rx = (through(x, rng) * np.float32(scale)).astype(np.complex64)
    d = v.DvbTFrameDemod(v.DvbTFrameParams(*REAL)).with_rx_window_backoff(backoff)
    assert d.decode(rx, n, 40000).payload == payloads[0].tobytes()


@functools.cache
def model_super_frame():
    payload = payload_of(4000, 33)
    return (payload,) + model.super_frame(payload, *REAL, cell_id=0xBEEF)


# (receiver clock in ppm, SNR in dB or None for no noise, samples gained (+)
# or lost (-) after frames 0, 1 and 2).
SUPER_FRAME_CLOCKS = [
    (100, None, (0, 0, 0)),
    (100, 20, (0, 0, 0)),
    (-100, 20, (0, 0, 0)),
    (20, None, (0, 0, 0)),
    (-20, 20, (0, 0, 0)),
    (0, 20, (-3, 2, -2)),
    (100, 20, (7, -3, 40)),
]


@pytest.mark.parametrize("ppm, snr, slips", SUPER_FRAME_CLOCKS)
def test_super_frame_through_a_clock_offset_and_slips(ppm, snr, slips):
    # The recording starts with frame 0's first sample and ends with frame
    # 3's last.  On a slow clock frame i starts 16 i samples (at 100 ppm)
    # before i x n_symbols periods, where a frame cut from there would be
    # taken from its second symbol; and frame 3 ends before n_symbols
    # periods from its start.  Each frame is looked for from a few samples
    # before where the one before it and the drift its symbols showed put
    # it, so that a few samples lost between frames cost nothing, nor do any
    # gained; a last frame a little short is read with zeros for its end.
    payload, iq, n, lens = model_super_frame()
    frame_len = n * 2304
    rng = np.random.default_rng(abs(ppm) + 10 * len(slips))
    parts = [iq[:frame_len]]
    for i, slip in enumerate(slips, 1):
        # Lost samples are the first of the next frame's prefix.
        parts += [np.zeros(max(slip, 0)), iq[i * frame_len + max(-slip, 0):(i + 1) * frame_len]]
    x = model.clocked(np.concatenate(parts), ppm)
    rx = through(x, rng) if snr is not None else x
    d = v.DvbTSuperFrameDemod(v.DvbTSuperFrameParams(*REAL))
    got = d.decode(rx, n, lens)
    assert (got.payload, got.cell_id) == (payload.tobytes(), 0xBEEF)


LEVELS = [1e-6, 1e-4, 1e-3, 1.0, 1e3, 1e6]


@functools.cache
def level_signal():
    """Three QPSK 1/2 frames (guard 1/8) after a lead-in of noise, at 20 dB."""
    payloads, iq, n = model_frames(3, 1000, "1/8", "qpsk", "1/2", seed=90)
    rng = np.random.default_rng(91)
    x = np.concatenate([np.zeros(700), iq, np.zeros(2304)])
    return payloads, through(x, rng, carriers=0.013), n


@pytest.mark.parametrize("scale", LEVELS)
def test_frames_at_any_level_decode_as_at_the_transmitters(scale):
    # A capture normalised to full scale holds a weak station 60 dB or more
    # below the transmitter's own level; the equaliser's floor on |H|^2
    # would blank every cell of it.
    payloads, x, n = level_signal()
    rx = (x * np.float32(scale)).astype(np.complex64)
    params = v.DvbTFrameParams("1/8", "qpsk", "1/2")
    got = v.DvbTFrameDemod(params).decode(rx[:n * 2304 + 3000], n, 1000)
    assert got.payload == payloads[0].tobytes()
    s = v.DvbTFrameStreamDemod(params, n, 1000)
    assert [f.payload for f in s.feed(rx) + s.flush()] == [p.tobytes() for p in payloads]


@pytest.mark.parametrize("scale", [1e-6, 1e6])
def test_super_frame_at_any_level(scale):
    payload = payload_of(1001)
    sf = super_frame(payload, 0xBEEF, "1/16", "qam16", "2/3")
    rng = np.random.default_rng(8)
    rx = channel(sf.iq, rng, delay=0, carriers=0.01, phase=2.0, snr_db=24, tail=3000)
    rx = (rx * np.float32(scale)).astype(np.complex64)
    got = super_demod("1/16", "qam16", "2/3").decode(rx, sf.symbols_per_frame, sf.frame_payload_lens)
    assert got.payload == payload.tobytes() and got.cell_id == 0xBEEF


# Lengths of noise before the first frame, none a whole number of symbol
# periods (2304); 11620 ends 100 samples into a symbol.
LEAD_INS = [0, 5000, 11620, 12000, 20000, 50000, 100000]


@pytest.mark.parametrize("lead", LEAD_INS)
def test_stream_loses_no_frame_after_a_lead_in_of_noise(lead):
    # An attempt that starts in the noise fails (and is reported so); the
    # stream then locks to the symbol grid of all it covered and resumes at
    # the frame start that grid's TPS word shows, never past it.
    payloads, iq, n = model_frames(3, 4000)
    rng = np.random.default_rng(lead + 1)
    rx = channel(iq, rng, delay=lead, carriers=0.004, phase=float(rng.uniform(-np.pi, np.pi)),
                 snr_db=20)
    s = v.DvbTFrameStreamDemod(v.DvbTFrameParams(*REAL), n, 4000)
    errors = []
    got = feed_all(s, rx, [8192], errors)
    assert [f.payload for f in got] == [p.tobytes() for p in payloads], lead
    assert all(e in (TPS_ERR, PAYLOAD_ERR) for e in errors)
    assert bool(errors) == (lead > 2304), (lead, errors)


# (noise before frame 0, noise between frames, first sample of the run, its
# length, its value).  Frames are 68 x 2304 = 156672 samples long.
NON_FINITE_RUNS = [
    (20000, 0, 1000, 5000, np.nan),
    (20000, 0, 1000, 5000, np.inf),
    (60000, 0, 10000, 1, np.nan),
    (70000, 0, 5000, 60000, complex(np.nan, np.inf)),
    (20000, 30000, 20000 + 156672 + 7000, 5000, -np.inf),
]


@pytest.mark.parametrize("lead, gap, at, length, value", NON_FINITE_RUNS)
def test_stream_loses_no_frame_to_non_finite_samples_around_it(lead, gap, at, length, value):
    # A front end may mark a dropout with NaN or infinite samples.  One of
    # them in the guard correlation made every candidate whose window held
    # it NaN, which outranked every real one: the stream locked to the
    # dropout, and after the attempt failed its grid of the whole stretch was
    # as spoiled, so it resumed past the frame start.  Such samples count as
    # silence, and cost nothing to the frames they do not touch.
    payloads, iq, n = model_frames(3, 4000)
    frame_len = n * 2304
    gaps = [np.zeros(gap)] * 2 + [np.zeros(2304)]
    x = np.concatenate([np.zeros(lead)] + [part for i in range(3) for part in
                                           (iq[i * frame_len:(i + 1) * frame_len], gaps[i])])
    rx = through(x, np.random.default_rng(at))
    rx[at:at + length] = value
    s = v.DvbTFrameStreamDemod(v.DvbTFrameParams(*REAL), n, 4000)
    errors = []
    got = feed_all(s, rx, [8192], errors)
    assert [f.payload for f in got] == [p.tobytes() for p in payloads]
    assert all(e in (TPS_ERR, PAYLOAD_ERR, SHORT_ERR) for e in errors)


def faded_after_noise(ppm, lead, seed):
    """After `lead` samples of noise, through a receiver clock ppm off:
    slow (+), the last 43 symbols of a frame and the two after it, faded by
    16.5 dB from 10 symbols in to frame 2's 25th symbol; fast (-), three
    frames whose first 25 symbols are faded by 10.5 dB.  The expected
    payloads and the symbol count."""
    payloads, iq, n = model_frames(3, 4000)
    x = np.array(iq, np.complex128)
    if ppm > 0:
        x = x[25 * 2304:]
        x[10 * 2304:(43 + 25) * 2304] *= 0.15
        payloads, snr = payloads[1:], 32
    else:
        x[:25 * 2304] *= 0.3
        snr = 26
    rng = np.random.default_rng(seed)
    rx = channel(resample(np.concatenate([np.zeros(lead), x]), ppm, float(rng.uniform(0, 1))),
                 rng, carriers=0.004, phase=float(rng.uniform(-np.pi, np.pi)), snr_db=snr)
    return payloads, rx, n


@pytest.mark.parametrize("ppm, lead", [(100, 12000), (-100, 12000), (-100, 20000)])
def test_stream_places_a_frame_found_after_noise_as_early_as_the_clock_allows(ppm, lead):
    # The attempt over the lead-in fails, and the grid of all it covered is
    # the one of its strongest symbols: before the frame start that grid
    # shows (a slow clock moves the symbols after them 0.23 samples earlier
    # each) or after it (a fast clock moved the symbols before them
    # earlier).  Either way the start lies up to 8 samples before where the
    # grid puts it, past the samples kept before it; placed as early as the
    # clock could have moved it, over the whole grid, it is found.
    for seed in range(3):
        payloads, rx, n = faded_after_noise(ppm, lead, seed)
        for sizes in ([10**9], [8192]):
            s = v.DvbTFrameStreamDemod(v.DvbTFrameParams(*REAL), n, 4000)
            errors = []
            got = feed_all(s, rx, sizes, errors)
            assert [f.payload for f in got] == [p.tobytes() for p in payloads], (seed, sizes)
            assert errors and all(e in (TPS_ERR, PAYLOAD_ERR) for e in errors), errors


FADE_SCRIPT = textwrap.dedent("""
    import sys, numpy as np, vatel_sdr as v
    rx = np.load(sys.argv[1])
    s = v.DvbTFrameStreamDemod(v.DvbTFrameParams("1/8", "qam16", "2/3"), int(sys.argv[2]), 4000)
    for f, e in s.feed_with_errors(rx) + [(f, None) for f in s.flush()]:
        print(f.payload.hex() if f is not None else "error: " + e)
""")


def test_stream_moves_on_from_a_frame_start_at_its_front_that_it_failed(tmp_path):
    # Frame 2 opens with five symbols faded 23 dB (3 dB under the noise):
    # the stream, placed exactly at its start, acquires it with a quality far
    # below its grid's and fails it.  On the grid of all the attempt covered
    # the TPS word shows at symbol 0, at the very front the attempt began
    # from, so the stream must move on a symbol rather than fail the same
    # attempt for ever (in a child process, so that a stream that never
    # returns fails the test).  Frames 1 and 3 decode.
    payloads, iq, n = model_frames(3, 4000)
    frame_len = n * 2304
    x = np.array(iq, np.complex128)
    x[frame_len:frame_len + 5 * 2304] *= 0.07
    rx = through(np.concatenate([x, np.zeros(2304)]), np.random.default_rng(3))
    path = tmp_path / "rx.npy"
    np.save(path, rx)
    r = subprocess.run([sys.executable, "-c", FADE_SCRIPT, str(path), str(n)],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    frames = [line for line in lines if not line.startswith("error: ")]
    errors = [line[len("error: "):] for line in lines if line.startswith("error: ")]
    assert frames == [payloads[0].tobytes().hex(), payloads[2].tobytes().hex()]
    assert errors and all(e in (TPS_ERR, PAYLOAD_ERR) for e in errors), errors


# ---------------------------------------------------------- a real tuner
#
# A tuner is never on frequency (a crystal 1 ppm off puts a carrier 500 Hz
# off at 500 MHz, 0.43 of a carrier at 2.4 MS/s), its front end leaves a DC,
# and a front end that overflows drops samples.  Frames of our transmitter
# (16-QAM 2/3, guard 1/8) through the NumPy channel at 25 dB; the longer
# sweep is bench/dvb_t_rx.py's.

TUNER = ("1/8", "qam16", "2/3")


@functools.cache
def tuner_frames(count):
    """count back-to-back frames of 2000 bytes, their payloads and symbol
    count."""
    payloads = [payload_of(2000, 60 + i) for i in range(count)]
    mod = v.DvbTFrameMod(v.DvbTFrameParams(*TUNER))
    frames = [mod.modulate(p) for p in payloads]
    return payloads, np.concatenate([f.iq for f in frames]), frames[0].n_symbols


def tuner_stream(icfo):
    return v.DvbTFrameStreamDemod(v.DvbTFrameParams(*TUNER), tuner_frames(1)[2], 2000,
                                  integer_cfo_correction=icfo)


# (receiver, offset in carrier spacings, integer search, noise before the
# first frame).  Carriers of 1173 Hz at 2.4 MS/s: 400 Hz, -3000 Hz, 2200 Hz,
# -550 Hz, 150 Hz, -260 Hz, 30000 Hz.  The stream's first attempt fails on
# the lead-in; past four symbols of it, that attempt is off the frames' grid
# and the grid of all it covered is read afresh, its carrier measured again
# (the TPS word, read without, shows at a quarter turn a symbol or at whole
# carriers off).
FRACTIONS = [
    ("frame", 0.341, False, 1000),
    ("frame", -2.557, True, 1000),
    ("super", 1.876, True, 0),
    ("super", -0.469, False, 0),
    ("stream", 0.128, True, 3000),
    ("stream", -0.469, False, 3000),
    ("stream", -0.222, False, 12000),
    ("stream", 25.575, True, 12000),
]


@pytest.mark.parametrize("receiver, carriers, icfo, lead", FRACTIONS)
def test_every_receiver_takes_away_a_fraction_of_a_carrier(receiver, carriers, icfo, lead):
    # Left in, a fraction turns each carrier into its neighbours and every
    # symbol's phase on by 2 pi fraction (2048 + cp) / 2048, past what the TPS
    # differences and the pilots follow: nothing decodes from about 0.1.
    rng = np.random.default_rng(int(abs(carriers) * 1000) + lead)
    phase = float(rng.uniform(-np.pi, np.pi))
    if receiver == "super":
        payload = payload_of(4000, 61)
        sf = v.DvbTSuperFrameMod(v.DvbTSuperFrameParams(*TUNER, 0xBEEF)).modulate(payload)
        rx = channel(sf.iq, rng, carriers=carriers, phase=phase, snr_db=25, tail=3000)
        d = v.DvbTSuperFrameDemod(v.DvbTSuperFrameParams(*TUNER)).with_integer_cfo_correction(icfo)
        got = d.decode(rx, sf.symbols_per_frame, sf.frame_payload_lens)
        assert (got.payload, got.cell_id) == (payload.tobytes(), 0xBEEF)
        return
    payloads, iq, n = tuner_frames(1 if receiver == "frame" else 3)
    rx = channel(iq, rng, delay=lead, carriers=carriers, phase=phase, snr_db=25, tail=2304)
    if receiver == "frame":
        d = v.DvbTFrameDemod(v.DvbTFrameParams(*TUNER)).with_integer_cfo_correction(icfo)
        assert d.decode(rx[lead - 1000:], n, 2000).payload == payloads[0].tobytes()
        return
    s = tuner_stream(icfo)
    assert [f.payload for f in feed_all(s, rx, [65536])] == [p.tobytes() for p in payloads]


@pytest.mark.parametrize("hz, ppm", [(6800, 20), (-6800, -20), (700, 20)])
def test_stream_through_a_tuner_whose_crystal_is_off(hz, ppm):
    # One crystal clocks the mixer and the converter: at 340 MHz, 20 ppm is
    # 6800 Hz of carrier (5.8 carriers) and 20 ppm of sample clock (SciPy's
    # polyphase resampler).
    payloads, iq, n = tuner_frames(3)
    rng = np.random.default_rng(abs(hz + ppm))
    x = channel(iq, rng, delay=3000, carriers=hz / (2402346 / 2048),
                phase=float(rng.uniform(-np.pi, np.pi)), tail=2304)
    rx = channel(poly_resample(x, ppm), rng, snr_db=25)
    assert [f.payload for f in feed_all(tuner_stream(True), rx, [65536])] == [p.tobytes() for p in payloads]


# (DC in dB below the signal's power, offset in carrier spacings).
DC_CASES = [(-10, 3.0), (-14, -2.0), (-20, 0.0), (-30, -5.0)]


@pytest.mark.parametrize("dc_db, carriers", DC_CASES)
def test_front_end_dc_costs_no_frame_with_the_integer_search(dc_db, carriers):
    # A DC is the strongest line of the spectrum: the integer search, which
    # puts the continual pilots where the most power is, locked on it.  The
    # receiver takes it away first (the mean of the frame's first symbols).
    payloads, iq, n = tuner_frames(3)
    rng = np.random.default_rng(-dc_db)
    rx = channel(iq, rng, delay=3000, carriers=carriers, phase=float(rng.uniform(-np.pi, np.pi)),
                 snr_db=25, tail=2304, dc_db=dc_db)
    got = feed_all(tuner_stream(True), rx, [65536])
    assert [f.payload for f in got] == [p.tobytes() for p in payloads]


# (samples dropped, where in frame 1 in symbols, offset in carrier spacings,
# integer search).
DROPOUTS = [(1000, 30.4, 0.3, False), (30000, 20.7, -2.3, True), (1000, 60.3, -0.2, False)]


@pytest.mark.parametrize("dropped, at, carriers, icfo", DROPOUTS)
def test_stream_loses_only_the_frame_samples_were_dropped_from(dropped, at, carriers, icfo):
    # After the gap frame 1's symbols, and frame 2, lie on another grid than
    # frame 1 began on: the frame after it, whole, is found where it starts
    # (it was expected a whole frame after frame 1's start, inside itself).
    payloads, iq, n = tuner_frames(4)
    cut = n * 2304 + int(at * 2304)
    x = np.concatenate([iq[:cut], iq[cut + dropped:]])
    rng = np.random.default_rng(dropped)
    rx = channel(x, rng, delay=2000, carriers=carriers, phase=float(rng.uniform(-np.pi, np.pi)),
                 snr_db=25, tail=2304)
    errors = []
    got = feed_all(tuner_stream(icfo), rx, [65536], errors)
    assert [f.payload for f in got] == [payloads[i].tobytes() for i in (0, 2, 3)]
    assert errors and all(e in (TPS_ERR, PAYLOAD_ERR) for e in errors)
