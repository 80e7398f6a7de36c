"""Psk31Stream follows the station it is tuned to: its level, its symbol
clock and its carrier, on what a sound card records.  The recordings are
made apart from the receiver: our modulator at 48 kHz, brought to the
receiver's rate and clock by SciPy's polyphase resampler, put on its
carrier (offset and drift) by NumPy, real-valued, in real white noise
(psk31_model.recorded).  bench/psk31_tracking.py measures the same cases on
three-minute transmissions (at most 1 % of the characters lost, 2 % where
the stream starts late or samples are dropped); here the transmissions
last 30 s (about 90 characters), and a case may lose one character, or
four where the stream must find the timing again."""
import numpy as np
import pytest
from psk31_model import (MOD_FS, copy_recording, in_noise, line_after, lost, outside, published, real_noise,
                         recorded, text_for, two_lines_in_noise)

import vatel_sdr as v

SECONDS = 30.0
CARRIER = 1011.7
MODS = {"bpsk": v.Bpsk31Mod, "qpsk": v.Qpsk31Mod}


@pytest.fixture(scope="module")
def sent():
    """Per mode: the text and its transmission at 48 kHz from a gain-1
    modulator at baseband."""
    out = {}
    for i, mode in enumerate(MODS):
        text = text_for(SECONDS, np.random.default_rng(37 + i))
        out[mode] = text.decode(), MODS[mode](MOD_FS, 0.0, 1.0).modulate_text(text)
    return out


def recording(sig, fs, snr, rng, late=0):
    """sig after about a second of noise (a whole number of symbols, less
    `late` eighths of one), then a second of noise, at snr in 2500 Hz (None:
    silence around it)."""
    lead = int(round((32 - late / 8) * fs / 31.25))
    x = np.zeros(lead + sig.size + int(fs), np.complex128)
    x[lead:lead + sig.size] = sig
    if snr is not None:
        x += real_noise(x.size, fs, np.mean(sig.real ** 2), snr, rng)
    return x.astype(np.complex64)


def received(mode, sent, fs=8000.0, ppm=0.0, level=1.0, snr=10.0, off=0.0, start=0.0, drift=0.0, late=0,
             drop=0, seed=0):
    """(text sent, text the stream gives): the stream tuned `off` Hz from the
    carrier, which starts `start` Hz from there and drifts `drift` Hz a
    minute; the sender's clock `ppm` fast; `drop` samples dropped halfway;
    the stream started `late` eighths of a symbol late."""
    text, x48 = sent[mode]
    rng = np.random.default_rng(seed)
    sig = recorded(x48, fs, CARRIER + start, ppm, drift / 60.0, rng.uniform(0, 2 * np.pi)) * level
    if drop:
        sig = np.concatenate([sig[:sig.size // 2], sig[sig.size // 2 + drop:]])
    stream = v.Psk31Stream(mode, fs, CARRIER + off)
    return text, stream.feed(recording(sig, fs, snr, rng, late)) + stream.flush()


# --- the level ----------------------------------------------------------------

@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("level, snr", [(1e-4, 10.0), (0.3, None), (300.0, 10.0)])
def test_the_text_does_not_depend_on_the_level(mode, level, snr, sent):
    text, got = received(mode, sent, level=level, snr=snr)
    assert lost(text, got) <= 1, got[:80]


@pytest.mark.parametrize("mode", list(MODS))
def test_a_level_a_power_of_two_away_gives_the_same_text(mode, sent):
    # Scaled by a power of two, every value the stream forms is scaled
    # exactly, and the level it follows takes the scale out exactly.
    text, x48 = sent[mode]
    rng = np.random.default_rng(5)
    x = recording(recorded(x48[:int(10 * MOD_FS)], 8000.0, CARRIER), 8000.0, 10.0, rng)
    got = []
    for k in (-13, 0, 8):
        s = v.Psk31Stream(mode, 8000.0, CARRIER)
        got.append(s.feed(x * np.float32(2.0 ** k)) + s.flush())
    assert got[0] == got[1] == got[2] and text[:20] in got[1]


@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("late", [1, 7])
def test_a_station_that_begins_after_silence_is_read_from_its_start(mode, late, sent):
    # Its first symbol barely reaches into one of the stream's (an eighth
    # of a symbol), so the level is still rising to it while the preamble
    # goes by, and its first pairs stand far above that level.
    text, got = received(mode, sent, snr=None, late=late)
    assert lost(text, got) <= 1, got[:80]


def steady_and_reversals(fs, n, hz, kind):
    """A steady carrier or reversals (a half-Hann dip through zero each
    symbol), made in NumPy, real-valued, at amplitude 1."""
    t = np.arange(n)
    if kind == "steady":
        a = np.ones(n)
    else:
        sps = fs / 31.25
        a = np.cos(np.pi * (t % sps) / sps) * np.where((t // sps) % 2 == 0, 1, -1)
    return (a * np.cos(2 * np.pi * hz * t / fs + 0.3)).astype(np.complex64)


# Idle reversals and a steady carrier are a station sending nothing: at any
# level and any tuning within the 10 Hz the stream follows, clean and in
# noise, nothing is printed (before the squelch on the steadiness of the
# phase changes, QPSK31 printed up to 8 characters 5 to 10 Hz off; a QPSK31
# station 7.8 Hz off turns each change by a quarter turn, a change of its
# own grid, so its carrier must be found before it is read).
QUIET = [(kind, level, off, snr) for kind in ("silence", "steady", "reversals") for level in (1e-4, 1.0, 300.0)
         for off, snr in ((3.0, None),)] + [
    (kind, 1.0, off, snr) for kind in ("steady", "reversals") for off in (-10.0, -8.0, -5.0, 5.0, 8.0, 10.0)
    for snr in (None, 20.0)]


@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("kind, level, off, snr", QUIET)
def test_silence_a_steady_carrier_and_reversals_print_nothing(mode, kind, level, off, snr):
    fs, n = 8000.0, 10 * 8000
    x = np.zeros(n, np.complex64) if kind == "silence" else steady_and_reversals(fs, n, CARRIER, kind) * np.float32(level)
    if snr is not None:
        x = x + real_noise(n, fs, 0.5 * level ** 2, snr, np.random.default_rng(7)).astype(np.complex64)
    s = v.Psk31Stream(mode, fs, CARRIER + off)
    assert s.feed(x) + s.flush() == ""
    # Silence after a transmission prints nothing either.
    assert s.feed(np.zeros(n, np.complex64)) + s.flush() == ""


# Noise alone before, between and after two transmissions, at any level
# and tuning: the stream prints the two lines and nothing else (before the
# squelch, BPSK31 printed 34 to 51 characters in 10 s of noise, and QPSK31 a
# few under a squelch that followed the level down into the noise).
@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("under_db, off", [(20.0, 0.0), (30.0, -7.0), (10.0, -4.0), (0.0, 9.0)])
def test_noise_around_transmissions_prints_nothing(mode, under_db, off):
    fs = 8000.0
    rng = np.random.default_rng(int(under_db) + 100 * int(abs(off)))
    text, x = two_lines_in_noise(mode, fs, CARRIER, under_db, rng)
    s = v.Psk31Stream(mode, fs, CARRIER + off)
    got = "".join(s.feed(b) for b in np.split(x, range(4096, x.size, 4096))) + s.flush()
    assert got == text


# A carrier held in the channel, 18 to 22 Hz from the station and 20 or 30
# dB under it, there before the station starts (and gone by then, or on
# with it): alone, it looks like a station idling, and the stream follows
# it.  A station is a run of phase changes, so the squelch does not open on
# the carrier, and it opens on the station with the carrier measured on the
# station's own symbols.  (Opened on the carrier, it read the station with
# that carrier, a repeat off, and printed junk for all of it.)
@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("away, under_db, stays", [(18.0, 20.0, True), (-18.0, 30.0, True), (-20.0, 30.0, False),
                                                   (-22.0, 20.0, False)])
def test_a_carrier_in_the_channel_before_the_station(mode, away, under_db, stays):
    fs, line = 8000.0, "CQ CQ DE K1ABC K1ABC PSE K"
    rng = np.random.default_rng(int(away) + 100)
    audio = published(mode, line.encode(), fs, CARRIER, rng.uniform(0, 6.3))
    x = in_noise(audio, fs, 30.0, rng).real
    carrier = np.sqrt(2 * np.mean(audio ** 2) * 10 ** (-under_db / 10)) * np.cos(
        2 * np.pi * (CARRIER + away) * np.arange(x.size) / fs + 1.0)
    if not stays:
        carrier[int(0.9 * fs):] = 0
    s = v.Psk31Stream(mode, fs, CARRIER)
    assert s.feed((x + carrier).astype(np.complex64)) + s.flush() == line


# Every line from its first character: a short line opening with 32
# reversals after a second of exact silence or of noise 20 dB under it,
# tuned anywhere within 10 Hz, starting anywhere across the stream's symbol.
# (Before: after silence BPSK31 printed a leading space in about half the
# starts, QPSK31 7 to 10 Hz off junk or no first C in nearly all; after
# noise QPSK31 lost the first C in most starts 10 Hz off.)
@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("lead", ["silence", "noise"])
@pytest.mark.parametrize("off", [-10.0, -7.0, 0.0, 7.0, 10.0])
def test_every_line_from_its_first_character(mode, lead, off):
    fs, sps = 8000.0, 256
    rng = np.random.default_rng(int(off) + 50)
    line = b"CQ CQ DE K1ABC"
    for start in range(0, sps, sps // 8):
        x = line_after(mode, line, fs, CARRIER, int(fs) + start, lead, rng)
        s = v.Psk31Stream(mode, fs, CARRIER + off)
        assert s.feed(x.astype(np.complex64)) + s.flush() == line.decode(), start


# --- the symbol clock -------------------------------------------------------------

# Rates whose symbol is not a whole number of samples, the sender's clock
# fast or slow, the stream started late in a symbol (BPSK31 at 6 dB, QPSK31
# at 12 dB), samples dropped from the recording.
CLOCK = [
    ("11025 Hz", dict(fs=11025.0), 1),
    ("44100 Hz", dict(fs=44100.0), 1),
    ("+1000 ppm", dict(ppm=1000.0), 1),
    ("-1000 ppm", dict(ppm=-1000.0), 1),
    ("48 kHz +500 ppm", dict(fs=48000.0, ppm=500.0), 1),
    ("48 kHz -500 ppm", dict(fs=48000.0, ppm=-500.0), 1),
    ("3/8 late", dict(late=3, snr="late"), 4),
    ("5/8 late", dict(late=5, snr="late"), 4),
    ("7/8 late", dict(late=7, snr="late"), 4),
    ("100 dropped", dict(drop=100), 4),
    ("2000 dropped", dict(drop=2000), 4),
]


@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("case, kwargs, most", CLOCK, ids=[c[0] for c in CLOCK])
def test_the_stream_follows_the_symbol_clock(mode, case, kwargs, most, sent):
    kwargs = dict(kwargs)
    if kwargs.get("snr") == "late":
        kwargs["snr"] = 6.0 if mode == "bpsk" else 12.0
    text, got = received(mode, sent, **kwargs)
    assert lost(text, got) <= most, got[:80]


# A station whose sound card runs 2000 ppm fast or slow holds its carrier
# for 8 s between two lines: the carrier says nothing of the timing, and the
# stream's symbols would slip half a symbol behind or ahead of the station's
# over it, but that they take the station's length, learnt from the first
# line (held at the nominal length, the first characters after the carrier
# were lost).
@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("ppm", [2000.0, -2000.0])
def test_the_symbol_length_carries_the_timing_through_a_held_carrier(mode, ppm):
    rng = np.random.default_rng(12)
    first, second = text_for(20.0, rng), b"K1ABC DE W9XYZ UR RST 599 BK"
    enc = v.VaricodeEncoder()
    enc.push_preamble(32)
    for b in first:
        enc.push_byte(b)
    enc.push_postamble(250)
    for b in second:
        enc.push_byte(b)
    enc.push_postamble(32)
    sig = recorded(MODS[mode](MOD_FS, 0.0, 1.0).modulate_bits(enc.drain_bits()), 8000.0, CARRIER, ppm=ppm,
                   phase=1.0)
    text = (first + second).decode()
    for seed in range(2):
        s = v.Psk31Stream(mode, 8000.0, CARRIER)
        got = s.feed(recording(sig, 8000.0, 10.0, np.random.default_rng(seed))) + s.flush()
        assert lost(text, got) == 0, got[-40:]


@pytest.mark.parametrize("mode", list(MODS))
def test_our_modulator_at_11025_hz_still_decodes(mode):
    # 353 samples a symbol, as the modulator makes it.
    text = b"CQ CQ DE K1ABC K1ABC PSE K " * 12
    s = v.Psk31Stream(mode, 11025.0, 1234.5)
    assert s.feed(MODS[mode](11025.0, 1234.5, 1.0).modulate_text(text)) + s.flush() == text.decode()


# --- the carrier -------------------------------------------------------------------

# The stream tuned off the carrier, the carrier drifting through where the
# stream is tuned, or away from it from where it was tuned.
CARRIER_CASES = [
    ("2 Hz off", dict(off=2.0)),
    ("-2 Hz off", dict(off=-2.0)),
    ("4 Hz off", dict(off=4.0)),
    ("-4 Hz off", dict(off=-4.0)),
    ("10 Hz off", dict(off=10.0)),
    ("-10 Hz off", dict(off=-10.0)),
    ("3 Hz off, drifting through", dict(start=-3.0, drift=12.0)),
    ("-3 Hz off, drifting through", dict(start=3.0, drift=-12.0)),
    ("drifting up 20 Hz a minute", dict(drift=20.0)),
    ("drifting down 20 Hz a minute", dict(drift=-20.0)),
]


@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("case, kwargs", CARRIER_CASES, ids=[c[0] for c in CARRIER_CASES])
def test_the_stream_follows_the_carrier(mode, case, kwargs, sent):
    text, got = received(mode, sent, **kwargs)
    assert lost(text, got) <= 1, got[:80]


@pytest.mark.parametrize("mode", list(MODS))
@pytest.mark.parametrize("off", [7.0, -7.0])
def test_a_stream_started_in_the_middle_of_the_text_finds_the_station(mode, off, sent):
    # No preamble to find the carrier and timing on: the text itself.
    text, x48 = sent[mode]
    rng = np.random.default_rng(int(off) + 20)
    sig = recorded(x48[int(10.3 * MOD_FS):], 8000.0, CARRIER, phase=rng.uniform(0, 2 * np.pi))
    x = sig + real_noise(sig.size, 8000.0, np.mean(sig.real ** 2), 10.0, rng)
    s = v.Psk31Stream(mode, 8000.0, CARRIER + off)
    assert lost(text[-40:], s.feed(x.astype(np.complex64)) + s.flush()) <= 1


# --- the demodulators' gain ----------------------------------------------------------

@pytest.mark.parametrize("cls", [v.Bpsk31Demod, v.Qpsk31Demod])
@pytest.mark.parametrize("gain", [0.5, 2.5, 3.0, 100.0, -2.0, 1e-3])
def test_the_demodulators_give_the_gain_1_output_times_the_gain(cls, gain):
    # A transmission of some 150 symbols in noise at 3 dB in 2500 Hz.
    rng = np.random.default_rng(11)
    sig = v.Qpsk31Mod(8000.0, 1000.0, 0.7).modulate_text(b"CQ CQ DE K1ABC K1ABC PSE K " * 3)
    x = (sig + real_noise(sig.size, 8000.0, 0.49, 3.0, rng) * (1 + 1j)).astype(np.complex64)
    one = cls(8000.0, 1000.0, 1.0).process(x)
    assert cls(8000.0, 1000.0, gain).process(x).tobytes() == (one * np.float32(gain)).tobytes()
    d = cls(8000.0, 1000.0, 1.0)
    d.set_gain(gain)
    assert d.process(x).tobytes() == (one * np.float32(gain)).tobytes()


# Copy at low SNR, with the squelch on: 600 characters as stations send
# them (the NumPy model), in real noise at -10 dB in 3 kHz, 16-bit, the
# stream on the carrier and 3 Hz off; the loss counts junk inside the text
# as well as characters missed.  (With the demodulator's own detector, each
# symbol weighted by a ramp after a share of the noisy previous estimate is
# taken away, the stream lost 5 to 8 % here.)
#
# At -12 dB the reference, which averages the points before each one (each
# turned by the changes decided since), is what holds QPSK31: with the plain
# product of each point and the one before, 5 % is lost over 12 such
# recordings, 14 % of this one (fldigi: 22 %).
@pytest.mark.parametrize("mode, snr, seed, most", [("bpsk", -10, 0, 1), ("qpsk", -10, 0, 15), ("qpsk", -12, 4, 18)])
@pytest.mark.parametrize("off", [0.0, 3.0])
def test_copy_at_low_snr(mode, snr, seed, most, off):
    text, x = copy_recording(mode, 8000.0, snr, seed, CARRIER)
    s = v.Psk31Stream(mode, 8000.0, CARRIER + off)
    got = "".join(s.feed(b) for b in np.split(x, range(4096, x.size, 4096))) + s.flush()
    assert lost(text.replace("\n", ""), got) <= most, got[:80]


# A weak QPSK31 transmission that ends in noise: what the decoder still
# holds when the squelch shuts is decided as if the station's carrier went
# on held, and only up to where the encoder was cleared (taken as they came,
# the last, noisiest symbols printed a character after the text).
@pytest.mark.parametrize("seed", [6, 8])
def test_nothing_printed_after_a_weak_transmission(seed):
    text, x = copy_recording("qpsk", 8000.0, -12, seed, CARRIER)
    s = v.Psk31Stream("qpsk", 8000.0, CARRIER)
    got = s.feed(x) + s.flush()
    assert outside(text.replace("\n", ""), got) == 0, got[-20:]


# Stations end a QPSK31 transmission by clearing the encoder with zeros and
# holding the carrier, which the code alone does not produce: the stream's
# Viterbi decoder takes a held carrier after a cleared register as a path,
# so the last character's bits are read as they were sent (without it, 9 of
# 200 such weak transmissions lost or changed it, 3 of these 16).
def test_the_last_character_of_weak_qpsk31_transmissions():
    for seed in range(55, 71):
        rng = np.random.default_rng(seed)
        text = "".join(chr(c) for c in rng.integers(65, 91, 8)) + " "
        audio = published("qpsk", text.encode(), 8000.0, CARRIER, rng.uniform(0, 6.3))
        x = in_noise(audio, 8000.0, -10.0, rng, lead=0.5, tail=0.5)
        s = v.Psk31Stream("qpsk", 8000.0, CARRIER)
        got = s.feed(x) + s.flush()
        assert got.endswith(text[-3:]), (seed, text, got)
