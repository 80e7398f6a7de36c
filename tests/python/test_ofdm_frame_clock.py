"""The COFDM stream receiver on what a real front end delivers beside noise:
a sample clock tens of ppm off the transmitter's (modelled by windowed-sinc
resampling in NumPy, independent of the module), and bursts far below or far
above the transmitter's own scale."""
import numpy as np
import pytest

import vatel_sdr as v
from channel_model import resample
from test_ofdm_frame import cell_noise_power, channel, config, feed_in, noise, packet, same

LADDER = v.McsTable.default_ladder()


def clock_air(rng, index, nbytes, ppm, snr_db=25.0, bursts=3):
    """Bursts of ladder entry `index` (the second right behind the first)
    with an offset of up to 3.5 carriers and a random phase, sampled by a
    receiver clock `ppm` slower than the transmitter's (faster when
    negative), in noise of `snr_db` Es/N0 per data cell."""
    m = v.OfdmFrameMod(config(), LADDER)
    parts, sent = [], []
    for k in range(bursts):
        p = packet(nbytes, index, k, rng=rng)
        parts += [np.zeros(0 if k == 1 else int(rng.integers(150, 400)), np.complex64), m.modulate_frame(p)]
        sent.append(p)
    x = channel(rng, np.concatenate(parts + [np.zeros(300, np.complex64)]),
                offset_carriers=rng.uniform(-3.5, 3.5), phase=rng.uniform(0, 2 * np.pi))
    x = resample(x, ppm, rng.uniform(0, 1))
    return (x + noise(rng, x.size, cell_noise_power(snr_db))).astype(np.complex64), sent


def received(x, sizes):
    pairs = feed_in(v.OfdmFrameStreamDemod(config(), LADDER), x, sizes)
    return [e for _, e in pairs], [f for f, _ in pairs]


# A drift of tau samples turns carrier k by 2 pi k tau / 64: a 1000-byte
# QPSK frame (21 984 samples) drifts 2.2 samples at 100 ppm, 1.1 rad at the
# band edge by its end.  The receiver follows the phase slope across the
# carriers, moves its FFT windows as the drift grows, and ends each frame
# where the drift put its end, so a burst right behind it keeps its preamble.
@pytest.mark.parametrize("ppm", [50.0, 100.0, -50.0, -100.0])
@pytest.mark.parametrize("index, nbytes", [(1, 1000), (2, 1500), (3, 1500)])
def test_long_frames_through_a_receiver_clock_off_the_transmitters(rng, index, nbytes, ppm):
    x, sent = clock_air(rng, index, nbytes, ppm)
    errors, frames = received(x, list(rng.integers(100, 9000, 16)))
    assert errors == [None] * len(sent), (index, ppm)
    assert all(same(f, s) for f, s in zip(frames, sent))


@pytest.mark.parametrize("ppm", [300.0, -300.0])
def test_the_windows_follow_a_drift_of_several_samples(rng, ppm):
    # 64-QAM frames of 8000 bytes (60 000 samples) at 300 ppm: 18 samples of
    # drift, early (a slow clock) or late, by the end of each frame, more
    # than the 14 of the prefix that a window kept two samples into it can
    # take either way; the second burst starts right where the first one
    # ends, anywhere between two samples.
    for _ in range(2):
        x, sent = clock_air(rng, 3, 8000, ppm, bursts=2)
        errors, frames = received(x, [8192])
        assert errors == [None, None], ppm
        assert all(same(f, s) for f, s in zip(frames, sent))


def test_a_burst_right_behind_a_shortened_one_keeps_its_whole_preamble(rng):
    # A clock 300 ppm slow shortens a 1000-byte frame by 6.6 samples.  The
    # stream ends the frame where the drift put its end, and keeps what
    # follows from before the next burst's first sample, wherever between two
    # samples that burst starts.  The FFT windows keep a little of the prefix,
    # so a start found a fraction of a sample late takes nothing of the next
    # symbol; with the drift that would spoil the timing estimates of a short
    # 16-QAM frame.
    m = v.OfdmFrameMod(config(), LADDER)
    ppm, gap = 300.0, 200
    for k in range(8):
        sent = [packet(1000, 1, 0, rng=rng), packet(40, 2, 1, rng=rng)]
        bursts = [m.modulate_frame(p) for p in sent]
        x = channel(rng, np.concatenate([np.zeros(gap, np.complex64)] + bursts + [np.zeros(300, np.complex64)]),
                    offset_carriers=rng.uniform(-3.5, 3.5), phase=rng.uniform(0, 2 * np.pi))
        start = k / 8
        x = resample(x, ppm, start)
        x = (x + noise(rng, x.size, cell_noise_power(25.0))).astype(np.complex64)
        second = (gap + bursts[0].size - start) / (1 + ppm * 1e-6)  # where it starts, in samples
        fed = int(second) + 100
        s = v.OfdmFrameStreamDemod(config(), LADDER)
        got = s.feed(x[:fed])
        assert len(got) == 1 and same(got[0], sent[0]), k
        assert fed - s.buffered <= np.floor(second), (k, fed - s.buffered, second)
        got = s.feed(x[fed:])
        assert len(got) == 1 and same(got[0], sent[1]), k


def level_air(rng):
    """Ten bursts at 20 dB (ladder entries 1 to 3, 100-byte payloads, every
    other one right behind the one before), 0.37 carriers off."""
    m = v.OfdmFrameMod(config(), LADDER)
    parts, sent = [], []
    for k in range(10):
        p = packet(100, 1 + k % 3, k, rng=rng)
        parts += [np.zeros(0 if k % 2 else int(rng.integers(150, 400)), np.complex64), m.modulate_frame(p)]
        sent.append(p)
    x = channel(rng, np.concatenate(parts + [np.zeros(300, np.complex64)]), offset_carriers=0.37,
                noise_power=cell_noise_power(20.0), phase=1.3)
    return x.astype(np.complex128), sent


# A capture normalised to full scale holds weak stations at -80 dBFS and
# below; the equaliser takes a channel below -60 dB of the transmitter's
# scale for none.  Each burst is brought near that scale by a power of two.
def test_bursts_at_any_level_give_what_scale_one_gives(rng):
    x, sent = level_air(rng)
    errors, frames = received(x.astype(np.complex64), [4096])
    assert errors == [None] * len(sent)
    assert all(same(f, s) for f, s in zip(frames, sent))
    for scale in (1e-6, 3e-5, 1e-3, 0.2, 7.0, 1e3, 1e6):
        e, f = received((x * scale).astype(np.complex64), [4096])
        assert e == errors and all(same(a, b) for a, b in zip(f, frames)), scale
    # A power of two moves only the exponents: the receiver's own gain
    # brings such a stream back to the very same samples.
    e, f = received((x * 2.0 ** -30).astype(np.complex64), [4096])
    assert e == errors and all(same(a, b) for a, b in zip(f, frames))
