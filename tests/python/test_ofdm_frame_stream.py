"""The COFDM stream receiver on a transmitter that sends frame after frame:
bursts back to back and as long as the format allows through a receiver
clock off the transmitter's, a burst that ends with the recording, a carrier
that drifts and an oscillator with phase noise, a frame cut short, and runs
of non-finite samples before the frames.  The receiver clock is made by
polyphase resampling (SciPy's resample_poly, Kaiser window; channel_model's
poly_resample), independent of the module and of channel_model's own
windowed-sinc resampler."""
import numpy as np
import pytest

import vatel_sdr as v
from channel_model import poly_resample
from test_ofdm_frame import PREAMBLE, cell_noise_power, config, noise, same

LADDER = v.McsTable.default_ladder()
MOD = v.OfdmFrameMod(config(), LADDER)
HEADER = 11 * 80  # the header symbols of the test plan


def on_air(rng, x, snr_db=None):
    """A whole-record frequency offset of up to 3.5 carriers, a random phase
    and, unless snr_db is None, noise of that Es/N0 per data cell."""
    n = np.arange(x.size)
    y = x * np.exp(1j * (2 * np.pi * rng.uniform(-3.5, 3.5) / 64 * n + rng.uniform(0, 2 * np.pi)))
    return y if snr_db is None else y + noise(rng, y.size, cell_noise_power(snr_db))


def random_packet(rng, nbytes, index, seq):
    return v.FramePacket(rng.integers(0, 256, nbytes, dtype=np.uint8), seq, index, 0)


def receive(x, piece=4096, stream=None):
    """Feeds x in pieces, then flushes; (frame, error) pairs and, per frame,
    how many samples had been fed when it came out."""
    s = stream or v.OfdmFrameStreamDemod(config(), LADDER)
    x = x.astype(np.complex64)
    pairs, fed = [], []
    for at in range(0, x.size, piece):
        got = s.feed_with_errors(x[at:at + piece])
        pairs += got
        fed += [min(at + piece, x.size)] * len(got)
    flushed = [(f, None) for f in s.flush()]
    return pairs + flushed, fed + [x.size] * len(flushed), s


def all_received(pairs, sent):
    return [e for _, e in pairs] == [None] * len(sent) and all(same(f, p) for (f, _), p in zip(pairs, sent))


# --- bursts back to back ------------------------------------------------------

# Every frame ends where the tracker measured its end, to a fraction of a
# sample; a burst right behind it must keep its first samples, or its start is
# found late, by more with each frame, until its windows take the next
# symbol's samples (a slow clock lost one burst in 20 so, in turn).
@pytest.mark.parametrize("index, ppm, snr_db", [
    (3, 50.0, None), (3, 100.0, 30.0), (2, 50.0, 30.0), (1, 20.0, None), (0, 100.0, 30.0),
    (3, -50.0, None), (2, -100.0, 30.0)])
def test_bursts_back_to_back_through_a_clock_offset(rng, index, ppm, snr_db):
    sent = [random_packet(rng, int(rng.integers(100, 601)), index, k) for k in range(60)]
    x = np.concatenate([np.zeros(300)] + [MOD.modulate_frame(p) for p in sent] + [np.zeros(500)])
    pairs, _, _ = receive(on_air(rng, poly_resample(x, ppm), snr_db))
    assert all_received(pairs, sent), [e for _, e in pairs if e]


# --- the longest bursts --------------------------------------------------------

# A 65535-byte 64-QAM burst drifts 94 samples at 300 ppm, a QPSK one 1340 at
# 1000 ppm: the windows follow, either way, and a frame whose windows move
# late waits for the samples they reach.  More lengths and clocks:
# bench/ofdm_frame_channels.py and the slow sweep below.
@pytest.mark.parametrize("index, nbytes, ppm", [
    (3, 65535, 300.0), (3, 65535, -300.0), (1, 65535, -1000.0), (2, 20000, 1000.0)])
def test_the_longest_bursts_through_either_sign_of_clock(rng, index, nbytes, ppm):
    sent = random_packet(rng, nbytes, index, 1)
    x = np.concatenate([np.zeros(500), MOD.modulate_frame(sent), np.zeros(800)])
    pairs, _, _ = receive(on_air(rng, poly_resample(x, ppm), 30.0))
    assert all_received(pairs, [sent])


@pytest.mark.slow
@pytest.mark.parametrize("index", range(4))
def test_bursts_of_every_length_from_minus_to_plus_1000_ppm(index):
    rng = np.random.default_rng(100 + index)
    for nbytes in (1000, 5000, 20000, 40000, 65535):
        for ppm in (-1000.0, -700.0, -300.0, -100.0, 100.0, 300.0, 700.0, 1000.0):
            sent = random_packet(rng, nbytes, index, 1)
            x = np.concatenate([np.zeros(500), MOD.modulate_frame(sent), np.zeros(800)])
            pairs, _, _ = receive(on_air(rng, poly_resample(x, ppm), 30.0))
            assert all_received(pairs, [sent]), (nbytes, ppm)


# --- a burst that ends with the recording -----------------------------------------

# A slow clock takes 2 samples from a 300-byte burst at 100 ppm and 8 at
# 1000 ppm: flush decodes a frame that short of what its header announced;
# a fast one stretches it, and flush decodes with the windows that end with
# the samples.  Either way the burst comes out once, from feed or from flush.
@pytest.mark.parametrize("ppm", [100.0, 1000.0, 300.0, 0.0, -100.0, -1000.0])
def test_flush_returns_a_burst_that_ends_with_the_recording(rng, ppm):
    for after in range(4):
        sent = random_packet(rng, 300, 1, after)
        x = np.concatenate([np.zeros(500), MOD.modulate_frame(sent)])
        y = on_air(rng, poly_resample(np.concatenate([x, np.zeros(100)]), ppm), 30.0)
        end = int(np.floor((x.size - 1) / (1 + ppm * 1e-6))) + 1  # samples up to the burst's last
        s = v.OfdmFrameStreamDemod(config(), LADDER)
        got = s.feed(y[:end + after].astype(np.complex64)) + s.flush()
        assert len(got) == 1 and same(got[0], sent), after
        assert s.flush() == []


def test_flush_keeps_a_frame_a_symbol_short(rng):
    # Short by more than any clock within 1000 ppm explains: it stays, and
    # the rest of it completes it.
    sent = random_packet(rng, 300, 2, 7)
    x = on_air(rng, np.concatenate([np.zeros(500), MOD.modulate_frame(sent), np.zeros(300)]), 30.0)
    cut = x.size - 300 - 90
    s = v.OfdmFrameStreamDemod(config(), LADDER)
    assert s.feed(x[:cut].astype(np.complex64)) == [] and s.flush() == []
    held = s.buffered
    assert s.flush() == [] and s.buffered == held
    got = s.feed(x[cut:].astype(np.complex64))
    assert len(got) == 1 and same(got[0], sent)


# --- runs of non-finite samples -----------------------------------------------------

@pytest.mark.parametrize("run", [1, 5000, 60_000])
@pytest.mark.parametrize("value", [np.nan, complex(-np.inf, np.nan)])
def test_runs_of_non_finite_samples_cost_no_frame_they_do_not_touch(rng, run, value):
    sent = [random_packet(rng, 300, 2, k) for k in range(3)]
    pn = cell_noise_power(25.0)
    parts = [noise(rng, 3000, pn)]
    for p in sent:
        b = MOD.modulate_frame(p) * np.exp(1j * rng.uniform(0, 2 * np.pi))
        parts += [b + noise(rng, b.size, pn), noise(rng, 2000, pn)]
    # A run in the lead-in and one between the first two frames.
    for k in (0, 2):
        at = int(rng.integers(0, parts[k].size))
        parts[k] = np.concatenate([parts[k][:at], np.full(run, value, np.complex64), parts[k][at:]])
    pairs, _, s = receive(np.concatenate(parts))
    assert all_received(pairs, sent)
    assert s.buffered < PREAMBLE + 80 + 4096


# --- a carrier that drifts, an oscillator with phase noise ---------------------------------

# 100 Hz/s is 0.04 ppm/s at 2.4 GHz, a crystal warming up; over an 8000-byte
# QPSK burst (166 ms) the phase strays 1.4 rad from a straight line.  The
# tracker follows each symbol's own phase when the phases curve, and keeps
# the straight line where they only scatter (the working SNRs of
# bench/ofdm_frame_channels.py are those of the line).
@pytest.mark.parametrize("index, nbytes, hz_per_s, linewidth_hz", [
    (1, 8000, 100.0, 0.0), (1, 12000, 1000.0, 0.0), (3, 4000, 1000.0, 0.0), (3, 12000, 100.0, 0.0),
    (1, 8000, 0.0, 3.0), (3, 8000, 0.0, 1.0)])
def test_a_drifting_carrier_and_phase_noise(rng, index, nbytes, hz_per_s, linewidth_hz):
    sent = random_packet(rng, nbytes, index, 3)
    x = np.concatenate([np.zeros(500), MOD.modulate_frame(sent), np.zeros(800)])
    t = np.arange(x.size) / 1e6
    phase = 2 * np.pi * (rng.uniform(-3.5, 3.5) * 1e6 / 64 * t + 0.5 * hz_per_s * t ** 2)
    # Random-walk phase noise of a Lorentzian line `linewidth_hz` wide.
    phase += np.cumsum(rng.normal(0, np.sqrt(2 * np.pi * linewidth_hz / 1e6), x.size))
    y = x * np.exp(1j * phase) + noise(rng, x.size, cell_noise_power(30.0))
    pairs, _, _ = receive(y)
    assert all_received(pairs, [sent])


# --- a frame cut short ------------------------------------------------------------------

def cut_frame(nbytes=200_000, keep=0):
    """The first samples of a burst whose header announces `nbytes` bytes of
    ladder entry 0 (BPSK, 8.2 million samples for 200 000 bytes): its
    preamble, header and `keep` samples of payload.  Sent as an uncoded
    256-QAM payload, so that it is quick to make: only the header matters."""
    table = v.McsTable()
    table.add("qam256")
    burst = v.OfdmFrameMod(config(), table).modulate_frame(v.FramePacket(np.zeros(nbytes, np.uint8), 999))
    return burst[:PREAMBLE + HEADER + keep]


def behind_a_cut_frame(rng, keep, gaps, level=1.0, bursts=8, snr_db=25.0):
    """A frame cut short, then short bursts of every entry with the given
    gaps between them, each `level` times the cut frame's amplitude; returns
    the record, the packets and where each burst ends."""
    parts, sent, ends, lengths = [np.zeros(400), cut_frame(keep=keep)], [], [], []
    for k in range(bursts):
        p = random_packet(rng, int(rng.integers(20, 200)), int(rng.integers(0, 4)), k)
        burst = level * MOD.modulate_frame(p)
        parts += [np.zeros(gaps[k % len(gaps)]), burst]
        sent.append(p)
        ends.append(sum(q.size for q in parts))
        lengths.append(burst.size)
    parts.append(np.zeros(1000))
    x = np.concatenate(parts) * np.exp(1j * 2 * np.pi * 0.37 / 64 * np.arange(sum(q.size for q in parts)))
    return x + noise(rng, x.size, cell_noise_power(snr_db)), sent, np.array(ends), np.array(lengths)


# A transmitter cut off after its header (or a header that passes its check
# by chance) announced 8.2 million samples; the bursts behind it come out as
# soon as they end, not once that many samples have been fed, and the frame
# is reported as a failure.  Only where the cut frame strays from its own
# level is searched: a gap, a burst at another level, or the preamble of one
# at the same level right behind it on the frame's own symbol grid.
@pytest.mark.parametrize("keep, gaps, level", [
    (0, [300, 1200, 50], 1.0),   # cut after the header, gaps
    (2341, [0], 1.0),            # cut mid-symbol, bursts back to back
    (16, [0], 1.0),              # the first burst's symbols on the cut frame's grid
    (16, [0], 0.5),              # the same, 6 dB weaker: its preamble at the cut frame's level
    (800, [0, 500], 4.0)])       # stronger ones
def test_the_bursts_behind_a_frame_cut_short_come_out_at_their_end(rng, keep, gaps, level):
    x, sent, ends, lengths = behind_a_cut_frame(rng, keep, gaps, level)
    pairs, fed, s = receive(x, piece=512)
    assert [e for _, e in pairs] == ["malformed frame header"] + [None] * len(sent)
    assert all(same(f, p) for (f, _), p in zip(pairs[1:], sent))
    # Each within one burst length (and the piece that completes it) of its end.
    late = np.array(fed[1:]) - ends
    assert np.all(late <= lengths + 512), late
    assert s.buffered < PREAMBLE + 80 + 512 + 1000


def test_a_header_that_announces_more_than_the_stream_holds(rng):
    # 10^6 bytes of BPSK: 41 million samples, beyond the 2^24 a frame may take
    # (128 MiB): reported as soon as the header is read; nothing is held.
    x = np.concatenate([np.zeros(300), cut_frame(nbytes=1_000_000, keep=4000), np.zeros(20_000)])
    pairs, _, s = receive(on_air(rng, x, 25.0))
    assert [e for _, e in pairs] == ["malformed frame header"]
    assert s.buffered < PREAMBLE + 80 + 4096


def test_a_stretched_frame_waits_for_the_samples_its_windows_reach(rng):
    # A clock 300 ppm fast stretches a 65535-byte 64-QAM burst by 94 samples.
    # Fed up to where it would end unstretched, the stream waits for the
    # samples its last windows move into, rather than decode from windows
    # held back (which fails); then the rest completes it.
    sent = random_packet(rng, 65535, 3, 1)
    burst = MOD.modulate_frame(sent)
    x = on_air(rng, poly_resample(np.concatenate([np.zeros(500), burst, np.zeros(800)]), -300.0), 30.0)
    x = x.astype(np.complex64)
    s = v.OfdmFrameStreamDemod(config(), LADDER)
    nominal = 501 + burst.size
    assert s.feed_with_errors(x[:nominal]) == []
    got = s.feed_with_errors(x[nominal:])
    assert len(got) == 1 and got[0][1] is None and same(got[0][0], sent)
