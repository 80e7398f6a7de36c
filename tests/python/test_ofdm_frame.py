"""The COFDM frame link from Python: transmitter, one-frame receiver and
stream receiver, through a channel modelled here in NumPy (carrier offsets
off every grid, echoes, noise, lead-ins), not by the library itself."""
import functools

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vatel_sdr as v
from conftest import raises_panic

FS = 1e6
PREAMBLE = 4 * 16 + 80  # repeated segment and training symbol
LADDER_NAMES = ["bpsk", "qpsk", "qam16", "qam64"]


def config(constellation="qpsk"):
    """64-point FFT, 16-sample prefix, pilots at -21, -7, 7, 21 and 48 data carriers."""
    return v.OfdmConfig(64, 16, np.zeros(0, np.int32), np.array([-21, -7, 7, 21], np.int32),
                        np.array([1, 1, 1, -1], np.complex64), FS, 0.0, 1.0, constellation, 5)


def uncoded_table():
    t = v.McsTable()
    t.add("qpsk")
    return t


def packet(n, index=0, seq=0, flags=0, rng=None):
    payload = (np.arange(n) * 37 + seq).astype(np.uint8) if rng is None else \
        rng.integers(0, 256, n, dtype=np.uint8)
    return v.FramePacket(payload, seq, index, flags)


def same(a, b):
    return (np.array_equal(a.payload, b.payload) and a.sequence_num == b.sequence_num
            and a.mcs_index == b.mcs_index and a.flags == b.flags)


def noise(rng, n, power):
    return ((rng.normal(0, np.sqrt(power / 2), n) + 1j * rng.normal(0, np.sqrt(power / 2), n))
            .astype(np.complex64))


def channel(rng, x, offset_carriers=0.0, echoes=(), noise_power=0.0, phase=0.0):
    """Multipath (delay, gain) pairs, a frequency offset in carrier spacings
    and complex Gaussian noise, in double precision."""
    y = x.astype(np.complex128)
    if echoes:
        h = np.zeros(max(d for d, _ in echoes) + 1, np.complex128)
        h[0] = 1.0
        for d, g in echoes:
            h[d] += g
        y = np.convolve(y, h)
    y = y * np.exp(1j * (2 * np.pi * offset_carriers / 64 * np.arange(y.size) + phase))
    return (y + noise(rng, y.size, noise_power)).astype(np.complex64)


# --- transmitter -------------------------------------------------------------

def test_transmitter_refusals_in_their_order():
    cfg = config()
    with pytest.raises(ValueError, match="^McsTable must have at least one entry$"):
        v.OfdmFrameMod(cfg, v.McsTable())
    with pytest.raises(ValueError, match="^McsTable must have at least one entry$"):
        v.OfdmFrameMod(v.OfdmConfig(64, 16, np.zeros(0, np.int32), np.zeros(0, np.int32),
                                    np.zeros(0, np.complex64), FS, 1000.0, 1.0, "qpsk", 5),
                       v.McsTable())
    e = raises_panic(lambda: v.OfdmFrameMod(
        v.OfdmConfig(64, 16, np.zeros(0, np.int32), np.zeros(0, np.int32),
                     np.zeros(0, np.complex64), FS, 1000.0, 1.0, "qpsk", 5), uncoded_table()))
    assert "got rf_hz = 1000 Hz. Modulate at rf_hz = 0.0 and upconvert" in str(e)
    with pytest.raises(TypeError, match="^argument 'cache': 'int' object is not an instance of 'CodecCache'$"):
        v.OfdmFrameMod(cfg, uncoded_table(), cache=3)
    m = v.OfdmFrameMod(cfg, v.McsTable.default_ladder(), cache=v.CodecCache())
    e = raises_panic(lambda: m.modulate_frame(packet(4, index=4)))
    assert "mcs_index must be in the MCS table" in str(e)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        m.modulate_frame(packet(4), 2 ** 32)
    assert v.OfdmFrameMod.__text_signature__ == "(cfg, mcs_table, num_repeats=4, repeat_len=16, cache=None)"
    assert v.OfdmFrameMod.modulate_frame.__text_signature__ == "($self, frame, per_frame_seed=0)"


def test_burst_lengths_and_header_on_air():
    cfg = config()
    assert v.OfdmFrameMod(cfg, uncoded_table()).modulate_frame(packet(20)).size == 1184
    assert v.OfdmFrameMod(cfg.with_header_format("none"), uncoded_table()).modulate_frame(packet(20)).size == 304
    burst = v.OfdmFrameMod(cfg, v.McsTable.default_ladder()).modulate_frame(packet(20, 1, 0x01020304, 9), 258)
    assert burst.dtype == np.complex64 and burst.size == 1904
    # BPSK decisions of the header symbols on the data carriers; the LDPC code
    # is systematic, so the 14 header bytes lead the codeword.
    data = [k for k in range(-26, 27) if k not in (0, -21, -7, 7, 21)]
    bodies = burst[PREAMBLE:PREAMBLE + 11 * 80].reshape(11, 80)[:, 16:]
    bins = np.fft.fft(bodies, axis=1)[:, np.array(data) % 64]
    bits = (bins.real < 0).astype(np.uint8).ravel()[:112]
    header = np.packbits(bits)
    assert list(header) == [1, 0, 0, 0, 20, 1, 2, 3, 4, 9, 0, 0, 1, 2]


def test_bursts_do_not_depend_on_earlier_calls_or_the_cache():
    cfg, table = config(), v.McsTable.default_ladder()
    cache = v.CodecCache()
    a = v.OfdmFrameMod(cfg, table, cache=cache)
    b = v.OfdmFrameMod(cfg, table)
    first = a.modulate_frame(packet(50, 2), 7)
    a.modulate_frame(packet(10, 3), 1)
    assert np.array_equal(a.modulate_frame(packet(50, 2), 7), first)
    assert np.array_equal(b.modulate_frame(packet(50, 2), 7), first)


# --- one-frame receiver ------------------------------------------------------

def test_one_frame_receiver_round_trips_and_errors():
    cfg, table = config(), v.McsTable.default_ladder()
    d = v.OfdmFrameDemod(cfg, table, cache=v.CodecCache())
    m = v.OfdmFrameMod(cfg, table)
    for index in range(4):
        sent = packet(33 + index, index, 1000 + index, index)
        body = m.modulate_frame(sent, 5)[PREAMBLE:]
        assert same(d.decode(np.concatenate([body, np.zeros(30, np.complex64)])), sent)
    body = m.modulate_frame(packet(20, 1))[PREAMBLE:]
    for iq, text in [(body[:-1], "malformed frame header"), (np.zeros(0, np.complex64), "malformed frame header"),
                     (-body, "header CRC mismatch")]:
        with pytest.raises(ValueError, match=f"^{text}$"):
            d.decode(iq)
    with pytest.raises(ValueError, match="^McsTable must have at least one entry$"):
        v.OfdmFrameDemod(cfg, v.McsTable())
    with pytest.raises(TypeError, match="not contiguous"):
        d.decode(np.concatenate([body, body])[::2])
    assert v.OfdmFrameDemod.__text_signature__ == "(cfg, mcs_table, cache=None)"


@pytest.mark.parametrize("keyword, name", [("none", "none"), ("no_header", "none"), ("dvb_tps", "dvb_tps"),
                                           ("dvbtps", "dvb_tps")])
def test_headerless_formats_are_refused_saying_why(keyword, name):
    # The transmitter sends such bursts (no header after the training
    # symbol); neither receiver can read one, and the error says why.
    cfg, table = config().with_header_format(keyword), uncoded_table()
    burst = v.OfdmFrameMod(cfg, table).modulate_frame(packet(20))
    assert burst.size == PREAMBLE + 2 * 80
    text = f'malformed frame header: only the "vatel_sdr" header format is received, not "{name}"'
    with pytest.raises(ValueError) as e:
        v.OfdmFrameDemod(cfg, table).decode(burst[PREAMBLE:])
    assert str(e.value) == text
    stream = v.OfdmFrameStreamDemod(cfg, table)
    gap = np.zeros(300, np.complex64)
    assert stream.feed_with_errors(np.concatenate([gap, burst, gap, burst, gap])) == [(None, text)] * 2
    # A real malformed header under the default format keeps the bare text.
    with pytest.raises(ValueError, match="^malformed frame header$"):
        v.OfdmFrameDemod(config(), table).decode(burst[PREAMBLE:PREAMBLE + 100])


def test_one_frame_receiver_with_a_window_backoff():
    for backoff in (2, 9, 16):
        cfg, table = config().with_rx_window_backoff(backoff), v.McsTable.default_ladder()
        sent = packet(40, 3, 3)
        body = v.OfdmFrameMod(cfg, table).modulate_frame(sent)[PREAMBLE:]
        assert same(v.OfdmFrameDemod(cfg, table).decode(body), sent), backoff


# --- stream receiver ---------------------------------------------------------

class Air:
    """Bursts with noise gaps through a channel, as one long array."""

    def __init__(self, rng, cfg=None, table=None, **ch):
        self.cfg = cfg or config()
        self.table = table or v.McsTable.default_ladder()
        self.mod = v.OfdmFrameMod(self.cfg, self.table)
        self.rng, self.ch, self.parts, self.sent = rng, ch, [], []

    def burst(self, p, gap=300):
        self.parts.append(np.zeros(gap, np.complex64))
        self.parts.append(self.mod.modulate_frame(p, int(self.rng.integers(0, 2 ** 32))))
        self.sent.append(p)

    def iq(self, tail=400):
        x = np.concatenate(self.parts + [np.zeros(tail, np.complex64)])
        return channel(self.rng, x, **self.ch)

    def stream(self):
        return v.OfdmFrameStreamDemod(self.cfg, self.table)


def feed_in(stream, iq, sizes):
    """Feeds pieces of the given sizes in turn; returns the (frame, error) pairs."""
    out, at, i = [], 0, 0
    while at < iq.size:
        n = sizes[i % len(sizes)]
        out += stream.feed_with_errors(iq[at:at + n])
        at, i = at + n, i + 1
    return out


@pytest.mark.parametrize("sizes", [[1], [13], [1000], [10 ** 7], [1, 500, 3, 4096, 77]])
def test_every_packet_once_and_in_order_whatever_the_pieces(rng, sizes):
    air = Air(rng, offset_carriers=-2.37, echoes=[(4, 0.3 - 0.2j)], noise_power=1e-5)
    for k in range(5):
        air.burst(packet(int(rng.integers(1, 200)), k % 4, k, rng=rng), gap=int(rng.integers(150, 900)))
    pairs = feed_in(air.stream(), air.iq(), sizes)
    assert [e for _, e in pairs] == [None] * len(air.sent)
    assert all(same(f, s) for (f, _), s in zip(pairs, air.sent))


def test_feed_flush_clear_buffered():
    cfg, table = config(), v.McsTable.default_ladder()
    s = v.OfdmFrameStreamDemod(cfg, table, cache=v.CodecCache())
    burst = v.OfdmFrameMod(cfg, table).modulate_frame(packet(20, 1))
    assert s.feed(np.zeros(0, np.complex64)) == [] and s.buffered == 0
    assert s.flush() == []
    # A short buffer is not searched; a partial frame (a symbol and more
    # short) stays for later.
    assert s.feed(burst[:200]) == [] and s.buffered == 200
    assert s.feed(burst[200:-100]) == []
    held = s.buffered
    assert s.flush() == [] and s.buffered == held
    got = s.feed(np.concatenate([burst[-100:], np.zeros(300, np.complex64)]))
    assert len(got) == 1 and same(got[0], packet(20, 1))
    assert s.buffered < PREAMBLE
    s.clear()
    assert s.buffered == 0
    with pytest.raises(TypeError, match="not contiguous"):
        s.feed(np.zeros(10, np.complex64)[::2])
    assert s.buffered == 0
    with pytest.raises(ValueError, match=r"^OfdmFrameStreamDemod: the preamble needs num_repeats >= 2 "
                                         r"and repeat_len >= 1 \(got num_repeats = 1, repeat_len = 16\)$"):
        v.OfdmFrameStreamDemod(cfg, table, 1, 16)
    with pytest.raises(ValueError, match="repeat_len = 0"):
        v.OfdmFrameStreamDemod(cfg, table, 4, 0)
    assert v.OfdmFrameStreamDemod.__text_signature__ == "(cfg, mcs_table, num_repeats=4, repeat_len=16, cache=None)"


def test_errors_in_order_and_the_stream_recovers(rng):
    cfg, table = config(), v.McsTable.default_ladder()
    m = v.OfdmFrameMod(cfg, table)
    good, bad = packet(30, 1, 1), packet(90, 2, 2)
    broken = m.modulate_frame(bad).copy()
    broken[PREAMBLE + 11 * 80:] += noise(rng, broken.size - PREAMBLE - 11 * 80, 0.5)
    x = np.concatenate([np.zeros(200, np.complex64), broken, np.zeros(250, np.complex64),
                        m.modulate_frame(good), np.zeros(300, np.complex64)])
    pairs = v.OfdmFrameStreamDemod(cfg, table).feed_with_errors(channel(rng, x, noise_power=1e-5))
    assert [e for _, e in pairs] == ["payload CRC mismatch", None]
    assert pairs[0][0] is None and same(pairs[1][0], good)
    # feed drops the errors.
    got = v.OfdmFrameStreamDemod(cfg, table).feed(channel(rng, x, noise_power=1e-5))
    assert len(got) == 1 and same(got[0], good)


@pytest.mark.parametrize("offset", [0.21, -0.49, 3.4, -6.63, 11.08])
@pytest.mark.parametrize("echoes", [(), ((3, 0.5j),), ((2, -0.4), (9, 0.25 + 0.2j), (14, 0.1))])
def test_offsets_off_the_grid_and_multipath(rng, offset, echoes):
    air = Air(rng, offset_carriers=offset, echoes=list(echoes), noise_power=3e-5,
              phase=rng.uniform(0, 2 * np.pi))
    air.parts.append(noise(rng, int(rng.integers(0, 1000)), 3e-5))  # a lead-in of noise
    for k in range(3):
        air.burst(packet(60, k, k, rng=rng), gap=int(rng.integers(100, 700)))
    pairs = feed_in(air.stream(), air.iq(), [1500])
    assert [e for _, e in pairs] == [None] * 3
    assert all(same(f, s) for (f, _), s in zip(pairs, air.sent))


def test_tapered_and_lowpassed_bursts(rng):
    cfg = config().with_symbol_window(6).with_tx_lowpass(31, 60.0).with_rx_window_backoff(4)
    air = Air(rng, cfg=cfg, offset_carriers=0.8, echoes=[(2, 0.3)], noise_power=1e-5)
    for k in range(4):
        air.burst(packet(80, k, k, rng=rng))
    got = air.stream().feed(air.iq())
    assert len(got) == 4 and all(same(f, s) for f, s in zip(got, air.sent))


def test_non_finite_samples(rng):
    air = Air(rng, noise_power=1e-4)
    air.burst(packet(50, 1, 1), gap=500)
    air.burst(packet(50, 1, 2), gap=500)
    x = air.iq()
    # NaN and inf in the first gap and inside the first burst's payload: that
    # burst is lost, the second one is not.
    x[100:110] = np.nan
    x[2400] = np.inf
    x[2500:2503] = complex(-np.inf, np.nan)
    s = air.stream()
    frames = [f for f, _ in feed_in(s, x, [700]) if f is not None]
    assert len(frames) == 1 and same(frames[0], air.sent[1])
    assert s.buffered < PREAMBLE + 80 + 700
    assert s.feed(np.full(5000, np.nan, np.complex64)) == []
    assert s.buffered < PREAMBLE + 80 + 5000


def test_a_dc_offset_is_no_preamble(rng):
    # A constant is periodic with any period: on its own it must not start
    # frames, and bursts through it are still found.
    air = Air(rng, noise_power=2e-4)
    for k in range(4):
        air.burst(packet(40, 1, k), gap=3000)
    x = (air.iq(tail=3000) + np.complex64(0.07 - 0.07j)).astype(np.complex64)
    pairs = feed_in(air.stream(), x, [4096])
    assert [e for _, e in pairs] == [None] * 4
    assert all(same(f, s) for (f, _), s in zip(pairs, air.sent))


def test_two_bursts_in_one_feed_weak_then_strong(rng):
    # The weak one comes first; the strong one ranks first in the search.
    cfg, table = config(), v.McsTable.default_ladder()
    m = v.OfdmFrameMod(cfg, table)
    weak, strong = packet(40, 0, 1), packet(40, 1, 2)
    x = np.concatenate([np.zeros(300, np.complex64), 0.1 * m.modulate_frame(weak),
                        np.zeros(200, np.complex64), m.modulate_frame(strong), np.zeros(300, np.complex64)])
    got = v.OfdmFrameStreamDemod(cfg, table).feed(channel(rng, x, offset_carriers=4.3, noise_power=1e-6))
    assert len(got) == 2 and same(got[0], weak) and same(got[1], strong)


# --- working SNR ---------------------------------------------------------------

def cell_noise_power(snr_db):
    """Noise per sample for an Es/N0 of snr_db on every data cell (unit-power
    points; the unnormalised receive FFT gains n_fft on the noise)."""
    return 1.0 / (64 * 10 ** (snr_db / 10))


def stream_frame_errors(rng, index, snr_db, frames, nbytes=64):
    cfg, table = config(), v.McsTable.default_ladder()
    m, s = v.OfdmFrameMod(cfg, table), v.OfdmFrameStreamDemod(cfg, table)
    failures = 0
    for k in range(frames):
        sent = packet(nbytes, index, k, rng=rng)
        x = np.concatenate([np.zeros(int(rng.integers(150, 400)), np.complex64), m.modulate_frame(sent),
                            np.zeros(250, np.complex64)])
        offset = rng.uniform(-0.5, 0.5) + rng.integers(-3, 4)
        rx = channel(rng, x, offset_carriers=offset, noise_power=cell_noise_power(snr_db),
                     phase=rng.uniform(0, 2 * np.pi))
        failures += not any(same(f, sent) for f in s.feed(rx))
    return failures


def ideal_frame_errors(rng, index, snr_db, frames, nbytes=64):
    """The same frames on an ideally synchronised channel: exact timing, no
    offset, no channel to estimate, noise on the header and payload only."""
    cfg, table = config(), v.McsTable.default_ladder()
    m, d = v.OfdmFrameMod(cfg, table), v.OfdmFrameDemod(cfg, table)
    failures = 0
    for k in range(frames):
        sent = packet(nbytes, index, k, rng=rng)
        body = m.modulate_frame(sent)[PREAMBLE:]
        try:
            failures += not same(d.decode(body + noise(rng, body.size, cell_noise_power(snr_db))), sent)
        except ValueError:
            failures += 1
    return failures


# Es/N0 per data cell at which the stream receiver, searching, estimating
# offsets of up to 3.5 carriers and the channel, loses fewer than 1 % of
# 64-byte frames.  Measured over 500 frames a point in 0.5 dB steps, the
# entries reach 1 % at 2.0, 3.0, 8.5 and 13.5 dB on an ideally synchronised
# channel and at 2.5, 3.5, 9.0 and 14.0 dB through the stream receiver.
WORKING_SNR_DB = {0: 3.0, 1: 4.0, 2: 9.5, 3: 14.5}


@pytest.mark.parametrize("index", range(4))
def test_working_snr_of_the_default_ladder(index):
    rng = np.random.default_rng(1000 + index)
    assert stream_frame_errors(rng, index, WORKING_SNR_DB[index], 200) <= 1


@pytest.mark.slow
@pytest.mark.parametrize("index", range(4))
def test_working_snr_is_within_3_db_of_the_ideal_channel(index):
    """FER against SNR in 0.5 dB steps for both receivers, 500 frames a point;
    the stream's 1 % point lies within 3 dB of the ideal one."""
    rng = np.random.default_rng(2000 + index)
    start = {0: -1.0, 1: 0.5, 2: 6.0, 3: 10.5}[index]
    snrs = start + 0.5 * np.arange(12)
    frames = 500

    def one_percent(errors):
        for snr in snrs:
            if errors(rng, index, snr, frames) < frames // 100:
                return snr
        return np.inf

    ideal, stream = one_percent(ideal_frame_errors), one_percent(stream_frame_errors)
    print(f"{LADDER_NAMES[index]}: 1 % FER at {ideal:.1f} dB ideal, {stream:.1f} dB stream")
    assert stream - ideal <= 3.0
    assert stream <= WORKING_SNR_DB[index]


@functools.cache
def split_air():
    """Three bursts through an offset and an echo, made once."""
    rng = np.random.default_rng(77)
    air = Air(rng, offset_carriers=1.61, echoes=[(3, 0.25j)], noise_power=1e-5)
    for k in range(3):
        air.burst(packet(30 + 40 * k, k, k, rng=rng), gap=200 + 150 * k)
    return air.iq(), air.sent


@settings(max_examples=25, deadline=None)
@given(st.lists(st.integers(1, 3000), min_size=1, max_size=40))
def test_any_split_of_the_stream_gives_the_same_packets(sizes):
    x, sent = split_air()
    pairs = feed_in(v.OfdmFrameStreamDemod(config(), v.McsTable.default_ladder()), x, sizes)
    assert [e for _, e in pairs] == [None] * len(sent)
    assert all(same(f, s) for (f, _), s in zip(pairs, sent))


# --- impaired channels -----------------------------------------------------------

DATA_BINS = np.array([k for k in range(-26, 27) if k not in (0, -21, -7, 7, 21)]) % 64


def invert_bits(burst, start, bits_per_cell, positions):
    """The burst with coded bits of the section that begins at sample `start`
    inverted on air.  A NumPy model of the mapping: cells fill the data
    carriers in ascending carrier order, symbol after symbol; a BPSK or QPSK
    cell carries its first bit on the real axis, its second on the
    imaginary one.  Each bit's axis is negated in the symbol's spectrum."""
    x = burst.astype(np.complex128)
    symbols = {}
    for p in positions:
        cell, axis = divmod(int(p), bits_per_cell)
        sym, i = divmod(cell, DATA_BINS.size)
        symbols.setdefault(sym, []).append((DATA_BINS[i], axis))
    for sym, flips in symbols.items():
        at = start + sym * 80
        spectrum = np.fft.fft(x[at + 16:at + 80])
        for b, axis in flips:
            spectrum[b] = -np.conj(spectrum[b]) if axis == 0 else np.conj(spectrum[b])
        body = np.fft.ifft(spectrum)
        x[at:at + 80] = np.concatenate([body[-16:], body])
    return x.astype(np.complex64)


def test_every_single_inverted_header_bit_is_corrected(rng):
    # The 14 header bytes and their CRC-16 lead the header's LDPC codeword.
    cfg, table = config(), v.McsTable.default_ladder()
    m = v.OfdmFrameMod(cfg, table)
    sent = packet(30, 1, 77, 3)
    burst = m.modulate_frame(sent, 5)
    one = v.OfdmFrameDemod(cfg, table)
    air = []
    for p in range(128):
        flipped = invert_bits(burst, PREAMBLE, 1, [p])
        assert same(one.decode(flipped[PREAMBLE:]), sent), p
        air += [np.zeros(int(rng.integers(100, 400)), np.complex64), flipped]
    x = channel(rng, np.concatenate(air + [np.zeros(300, np.complex64)]), offset_carriers=1.37,
                noise_power=cell_noise_power(30.0), phase=1.0)
    pairs = feed_in(v.OfdmFrameStreamDemod(cfg, table), x, [4096])
    assert [e for _, e in pairs] == [None] * 128
    assert all(same(f, sent) for f, _ in pairs)


@pytest.mark.parametrize("code", ["n512r12", "n576r23", "n512r34"])
def test_a_few_inverted_bits_per_ldpc_codeword_are_corrected(rng, code):
    # Three inverted bits in every codeword of a 100-byte payload (CRC-32, no
    # outer code), on a clean channel where every soft value is as large as
    # the receiver makes them.  An unlucky pattern (two inverted bits in one
    # check) may stay uncorrected.
    cfg = config().with_payload_crc("crc32")
    table = v.McsTable()
    table.add("qpsk", "ldpc", code, "none")
    n, k = {"n512r12": (512, 256), "n576r23": (576, 384), "n512r34": (512, 384)}[code]
    blocks = -(-832 // k)
    m, d = v.OfdmFrameMod(cfg, table), v.OfdmFrameDemod(cfg, table)
    received = 0
    for trial in range(20):
        sent = packet(100, 0, trial, rng=rng)
        burst = m.modulate_frame(sent)
        positions = np.concatenate([b * n + rng.choice(n, 3, replace=False) for b in range(blocks)])
        try:
            received += same(d.decode(invert_bits(burst, PREAMBLE + 11 * 80, 2, positions)[PREAMBLE:]), sent)
        except ValueError:
            pass
    assert received >= 18


def impulse_frames(rng, snr_db, frames=30, index=1, payload=False):
    """Frames received when a 4-sample impulse of 4 x the burst's rms hits one
    header symbol of each (or one payload symbol)."""
    cfg, table = config(), v.McsTable.default_ladder()
    m, s = v.OfdmFrameMod(cfg, table), v.OfdmFrameStreamDemod(cfg, table)
    got = 0
    for k in range(frames):
        sent = packet(64, index, k, rng=rng)
        burst = m.modulate_frame(sent).astype(np.complex128)
        rms = np.sqrt(np.mean(np.abs(burst) ** 2))
        symbols = (burst.size - PREAMBLE) // 80
        first, end = (11, symbols) if payload else (0, 11)
        at = PREAMBLE + int(rng.integers(first, end)) * 80 + int(rng.integers(16, 76))
        burst[at:at + 4] += 4 * rms * np.exp(1j * rng.uniform(0, 2 * np.pi))
        x = np.concatenate([np.zeros(int(rng.integers(150, 400))), burst, np.zeros(250)])
        rx = channel(rng, x, offset_carriers=rng.uniform(-3.5, 3.5), noise_power=cell_noise_power(snr_db),
                     phase=rng.uniform(0, 2 * np.pi))
        got += any(same(f, sent) for f in s.feed(rx))
    return got


def test_an_impulse_costs_no_more_frames_at_a_higher_snr():
    # The symbol an impulse hits is trusted less than its neighbours, and no
    # soft value is beyond what the decoder can overturn.
    counts = {snr: impulse_frames(np.random.default_rng(300 + snr), snr) for snr in (10, 20, 30, 40)}
    assert all(counts[snr] >= max(29, counts[10]) for snr in (20, 30, 40)), counts


def test_an_impulse_in_a_16qam_payload_symbol():
    # A header symbol's impulse is absorbed by the header's low-rate code; in
    # a 16-QAM payload symbol only the noise measured on that symbol keeps
    # its cells from counting as much as the others (48 of 60 without).
    for snr in (15, 25):
        got = impulse_frames(np.random.default_rng(600 + snr), snr, frames=60, index=2, payload=True)
        assert got >= 58, (snr, got)


def test_cells_count_for_their_channel_power():
    # Three paths fade some carriers by several dB, too little for their
    # measured noise to mark them; only their channel power |H|^2 makes
    # their cells count less (20 to 29 of 60 frames without it).
    rng = np.random.default_rng(45)
    cfg, table = config(), v.McsTable.default_ladder()
    m, s = v.OfdmFrameMod(cfg, table), v.OfdmFrameStreamDemod(cfg, table)
    got = 0
    for k in range(60):
        sent = packet(64, 3, k, rng=rng)
        x = np.concatenate([np.zeros(int(rng.integers(150, 400)), np.complex64), m.modulate_frame(sent),
                            np.zeros(250, np.complex64)])
        rx = channel(rng, x, offset_carriers=rng.uniform(-3.5, 3.5), echoes=[(1, 0.6j), (5, -0.4)],
                     noise_power=cell_noise_power(13.0), phase=rng.uniform(0, 2 * np.pi))
        got += any(same(f, sent) for f in s.feed(rx))
    assert got >= 40


def tone(n, power, carriers=10.37, phase=0.4):
    return np.sqrt(power) * np.exp(1j * (2 * np.pi * carriers / 64 * np.arange(n) + phase))


def test_a_carrier_tone_is_no_preamble(rng):
    # A tone 10 dB above the noise, bursts 30 dB above it: every burst is
    # received and the gaps give no error; the tone alone gives nothing.
    cfg, table = config(), v.McsTable.default_ladder()
    air = Air(rng, cfg, table)
    for k in range(12):
        air.burst(packet(64, 1, k, rng=rng), gap=3000)
    x = np.concatenate(air.parts + [np.zeros(3000, np.complex64)])
    pn = cell_noise_power(30.0)
    for carriers in (10.37, -17.8, 16.0):
        rx = (x + noise(rng, x.size, pn) + tone(x.size, 10 * pn, carriers)).astype(np.complex64)
        pairs = feed_in(v.OfdmFrameStreamDemod(cfg, table), rx, [4096])
        assert [e for _, e in pairs] == [None] * 12, carriers
        assert all(same(f, s) for (f, _), s in zip(pairs, air.sent))
        alone = (noise(rng, 200_000, pn) + tone(200_000, 10 * pn, carriers)).astype(np.complex64)
        s = v.OfdmFrameStreamDemod(cfg, table)
        assert feed_in(s, alone, [4096]) == []
        assert s.buffered < PREAMBLE + 80 + 4096


@pytest.mark.parametrize("index", [0, 1, 3])
def test_a_deep_notch(index):
    # Taps [1, 0, 0, 0.95]: carriers near the notch are all but lost, and the
    # cells on them count for little.
    rng = np.random.default_rng(40 + index)
    cfg, table = config(), v.McsTable.default_ladder()
    m, s = v.OfdmFrameMod(cfg, table), v.OfdmFrameStreamDemod(cfg, table)
    got = 0
    for k in range(30):
        sent = packet(64, index, k, rng=rng)
        x = np.concatenate([np.zeros(int(rng.integers(150, 400)), np.complex64), m.modulate_frame(sent),
                            np.zeros(250, np.complex64)])
        rx = channel(rng, x, offset_carriers=rng.uniform(-3.5, 3.5), echoes=[(3, 0.95)],
                     noise_power=cell_noise_power(15.0), phase=rng.uniform(0, 2 * np.pi))
        got += any(same(f, sent) for f in s.feed(rx))
    assert got >= 28


# --- a carrier inside the band ---------------------------------------------------

def narrow_band(rng, n, power, carriers, width=0.3):
    """Complex Gaussian noise in a band `width` carriers wide around `carriers`."""
    w = rng.normal(size=n) + 1j * rng.normal(size=n)
    f = np.fft.fftfreq(n) * 64
    y = np.fft.ifft(np.fft.fft(w) * (np.abs(f - carriers) < width / 2))
    return y * np.sqrt(power / np.mean(np.abs(y) ** 2))


@pytest.mark.parametrize("interferer", ["tone", "band"])
def test_the_cells_of_a_carrier_under_an_interferer_count_for_little(interferer):
    # Aligned bursts to the one-frame receiver (no search to disturb), 9 dB
    # per cell, with a tone 10 dB above the noise, or noise 10 dB above it in
    # a band of 0.3 carriers: the interferer stands some 19 dB above the
    # cells of its one or two carriers.  Their measured noise makes them count
    # for close to nothing (without it, 1 to 3 frames of 40 are received).
    rng = np.random.default_rng(70 if interferer == "tone" else 71)
    cfg, table = config(), v.McsTable.default_ladder()
    m, d = v.OfdmFrameMod(cfg, table), v.OfdmFrameDemod(cfg, table)
    pn = cell_noise_power(9.0)
    for carriers in (10.37, -13.6):
        got = 0
        for k in range(40):
            sent = packet(64, 1, k, rng=rng)
            body = m.modulate_frame(sent)[PREAMBLE:]
            hit = (tone(body.size, 10 * pn, carriers, rng.uniform(0, 2 * np.pi)) if interferer == "tone"
                   else narrow_band(rng, body.size, 10 * pn, carriers))
            try:
                got += same(d.decode((body + noise(rng, body.size, pn) + hit).astype(np.complex64)), sent)
            except ValueError:
                pass
        assert got >= 36, (carriers, got)


def bursts_under_a_tone(rng, carriers, snr_db, bursts=20):
    """Ladder entry 1 (QPSK, LDPC + BCH), 64-byte payloads, each burst with
    its own phase and an offset of up to 3.5 carriers, gaps of 300 to 3000
    samples, under a tone 10 dB above the noise that runs through the whole
    record (5000 samples of it before the first burst), fed in pieces of 100
    to 9000 samples.  Returns the frames received and the errors reported."""
    cfg, table = config(), v.McsTable.default_ladder()
    m = v.OfdmFrameMod(cfg, table)
    parts, sent = [np.zeros(5000, np.complex128)], []
    for k in range(bursts):
        p = packet(64, 1, k, rng=rng)
        b = m.modulate_frame(p).astype(np.complex128)
        b *= np.exp(1j * (2 * np.pi * rng.uniform(-3.5, 3.5) / 64 * np.arange(b.size) + rng.uniform(0, 2 * np.pi)))
        parts += [b, np.zeros(int(rng.integers(300, 3000)), np.complex128)]
        sent.append(p)
    x = np.concatenate(parts)
    pn = cell_noise_power(snr_db)
    rx = (x + noise(rng, x.size, pn) + tone(x.size, 10 * pn, carriers, rng.uniform(0, 2 * np.pi))).astype(np.complex64)
    pairs = feed_in(v.OfdmFrameStreamDemod(cfg, table), rx, list(rng.integers(100, 9001, 50)))
    got = sum(1 for f, _ in pairs if f is not None and any(same(f, p) for p in sent))
    return got, sum(1 for _, e in pairs if e is not None)


@pytest.mark.parametrize("carriers", [0.0, 7.0, 10.37, -13.6])
def test_bursts_under_a_tone_as_strong_as_they_are(carriers):
    # At 9 dB per cell the tone is 2 dB above the burst's whole power and 7 dB
    # above each line of its preamble; at 12 dB 1 dB below the burst.  It is
    # measured and taken from the stream before the search: at least 18 of 20
    # bursts at 9 dB, all at 12 dB, and no more errors than bursts.
    rng = np.random.default_rng(int(1000 + 10 * carriers))
    for snr, least in ((9.0, 18), (12.0, 20)):
        got, errors = bursts_under_a_tone(rng, carriers, snr)
        assert got >= least and errors <= 20, (snr, got, errors)
