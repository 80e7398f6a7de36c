"""Covering an FT8/FT4 slot off the whole-grid searches' grids: the recipe of
examples/ft8_slot.py (the fine searches, decode_soft), against bursts that the
module did not make."""
import functools
import glob
import shutil
import subprocess
import wave

import numpy as np
import pytest
from fractions import Fraction
from scipy.signal import resample_poly

import ft8_model
import vatel_sdr as v
from conftest import load_example

FS = 12000.0
ft8_slot = load_example("ft8_slot")


def noise(n, snr_db, rng):
    """Complex noise for unit-power bursts at snr_db in 2500 Hz."""
    sigma = np.sqrt(10 ** (-snr_db / 10) * FS / 2500 / 2)
    return rng.normal(0, sigma, (n, 2)) @ np.array([1, 1j])


# Tone 0 in bins above 200 Hz plus an offset in Hz; start in symbols plus an
# offset in samples.  Half a bin and half a symbol off ft8_sync's grid, both,
# a quarter of each, and somewhere.
FT8_BURSTS = [(("CQ", "K1ABC", "FN42"), 40, 0.0, 2, 0),
              (("K1ABC", "W9XYZ", "EN37"), 100, 3.125, 3, 0),
              (("W9XYZ", "K1ABC", "-11"), 160, 0.0, 2, 960),
              (("K1ABC", "W9XYZ", "R-09"), 220, 3.125, 4, 960),
              (("W9XYZ", "K1ABC", "RR73"), 280, 1.5625, 3, 480),
              (("CQ", "W9XYZ", "EN37"), 340, 4.41, 1, 1337)]


def test_recipe_decodes_ft8_bursts_anywhere_in_a_slot(rng):
    slot = noise(int(15 * FS), -10.0, rng)
    for message, k, df, s, ds in FT8_BURSTS:
        burst = ft8_model.ft8_gfsk(v.ft8_pack_standard(*message), 200.0 + 6.25 * k + df, rng.uniform(0, 2 * np.pi))
        slot[s * 1920 + ds:s * 1920 + ds + burst.size] += burst
    slot = slot.astype(np.complex64)

    found = ft8_slot.decode_slot(slot, FS, 200.0, 3000.0)
    assert sorted(v.ft8_unpack(p)["call_de"] + v.ft8_unpack(p)["extra"] for p in found) == sorted(
        m[1] + m[2] for m, *_ in FT8_BURSTS)
    for message, k, df, s, ds in FT8_BURSTS:
        where = found[v.ft8_pack_standard(*message)]
        # Refined below a bin and a symbol.
        assert abs(where["tone0_hz"] - (200.0 + 6.25 * k + df)) < 0.5
        assert abs(where["start_sample"] - (s * 1920 + ds)) <= 1920 // 32

    # One call on the grid alone misses every burst half a bin or half a symbol off it.
    one = {v.Ft8Codec.decode_soft(c["llr"]) for c in v.ft8_sync(slot, FS, 200.0, 3000.0, 0, 14, 20)}
    for message, k, df, s, ds in FT8_BURSTS[1:4]:
        assert v.ft8_pack_standard(*message) not in one


def test_recipe_decodes_ft4_bursts_off_the_grid(rng):
    spacing, hop = 20.833334, 576
    bursts = [(("CQ", "K1ABC", "FN42"), 10, 0.0, 2, 0),
              (("K1ABC", "W9XYZ", "EN37"), 30, spacing / 2, 3, 288),
              (("W9XYZ", "K1ABC", "-11"), 50, 3.7, 1, 401)]
    slot = noise(int(7.5 * FS), -6.0, rng)
    for message, k, df, s, ds in bursts:
        tones = v.Ft4Codec.encode(v.ft8_pack_standard(*message))
        burst = v.Ft4Mod(FS, 300.0 + spacing * k + df, 0.0, 1.0).modulate(tones)
        slot[s * hop + ds:s * hop + ds + burst.size] += burst
    found = ft8_slot.decode_slot(slot.astype(np.complex64), FS, 300.0, 2000.0, mode="ft4")
    assert set(found) == {v.ft8_pack_standard(*m) for m, *_ in bursts}


@pytest.mark.skipif(shutil.which("ft8sim") is None, reason="wsjtx's ft8sim is not installed")
def test_recipe_decodes_an_ft8sim_burst_off_the_grid(tmp_path):
    # ft8sim starts the burst at 0.5 s + DT: 6720 samples, three and a half
    # symbols; 1503.125 Hz is half a bin off a grid from 200 Hz.
    subprocess.run(["ft8sim", "K1ABC W9XYZ EN37", "1503.125", "0.06", "0", "0", "1", "-10"],
                   cwd=tmp_path, check=True, capture_output=True)
    with wave.open(glob.glob(str(tmp_path / "*.wav"))[0]) as w:
        audio = np.frombuffer(w.readframes(w.getnframes()), np.int16) / 32768.0
    found = ft8_slot.decode_slot(audio.astype(np.complex64), FS, 200.0, 3000.0)
    assert v.ft8_pack_standard("K1ABC", "W9XYZ", "EN37") in found


# DT -1.5 starts the burst a second before the recording (all but the last
# three quarters of a symbol of its first Costas array lost), -2.5 two
# seconds before (that array and five and a half data symbols lost); +2.4
# ends it half a second after the recording (its last Costas array cut),
# +3.4 a second and a half after (that array and two and a half data symbols
# lost).  Only bursts that lie whole in the recording (DT -0.5 to +1.8 at
# 12 kHz) decoded before the recipe padded the slot with silence.
@pytest.mark.parametrize("dt", [-2.5, -1.5, 2.4, 3.4])
def test_recipe_decodes_ft8_bursts_cut_by_the_edges_of_the_slot(dt, rng):
    message = ("CQ", "K1ABC", "FN42")
    audio = ft8_model.slot_audio(message, 1512.5, dt)
    slot = (audio + ft8_model.real_noise(audio, -10.0, rng)).astype(np.complex64)
    # A search from 1401.3 Hz puts the burst's tones a sixth of a bin off
    # both of the recipe's frequency grids.
    found = ft8_slot.decode_slot(slot, FS, 1401.3, 1700.0)
    payload = v.ft8_pack_standard(*message)
    assert set(found) == {payload}
    assert abs(found[payload]["start_sample"] - (0.5 + dt) * FS) <= 1920 / 2


@pytest.mark.parametrize("start_sym", [-8.3, 56.2])
def test_recipe_decodes_ft4_bursts_cut_by_the_edges_of_the_slot(start_sym, rng):
    # -8.3 symbols: the burst's first sync block and three data symbols lie
    # before the 7.5 s recording; 56.2: its last sync block after it.
    payload = v.ft8_pack_standard("CQ", "K1ABC", "FN42")
    burst = v.Ft4Mod(FS, 1013.7, 0.0, 1.0).modulate(v.Ft4Codec.encode(payload))
    slot = noise(int(7.5 * FS), -6.0, rng)
    start = round(start_sym * 576)
    first, end = max(start, 0), min(start + burst.size, slot.size)
    slot[first:end] += burst[first - start:end - start]
    found = ft8_slot.decode_slot(slot.astype(np.complex64), FS, 900.0, 1300.0, mode="ft4")
    assert set(found) == {payload}
    assert abs(found[payload]["start_sample"] - start) <= 576 / 2


@pytest.mark.parametrize("mode, codec, mod", [("ft8", v.Ft8Codec, v.Ft8Mod), ("ft4", v.Ft4Codec, v.Ft4Mod)])
def test_recipe_reports_no_message_from_nothing(mode, codec, mod):
    # A clean burst at the start of a silent slot: candidates a few bins
    # above it see their own tone 0 strongest in every symbol, which is the
    # all-zero codeword (a valid CRC), read from nothing.
    payload = v.ft8_pack_standard("CQ", "K1ABC", "FN42")
    burst = mod(FS, 1012.5, 0.0, 1.0).modulate(codec.encode(payload))
    slot = np.zeros(int((15 if mode == "ft8" else 7.5) * FS), np.complex64)
    slot[:burst.size] = burst
    found = ft8_slot.decode_slot(slot, FS, 900.0, 1300.0, mode=mode)
    assert set(found) == {payload}


@functools.cache
def recording_at_12k(mode):
    """A slot of real audio at 12 kHz with noise and two bursts, and where
    they are: for FT8 ft8sim's (or the NumPy model's) burst cut by the start
    of the slot and one of Ft8Mod off the grid; for FT4 two of Ft4Mod."""
    rng = np.random.default_rng(37)
    if mode == "ft8":
        audio = ft8_model.slot_audio(("CQ", "K1ABC", "FN42"), 1512.5, -1.5)
        burst = v.Ft8Mod(FS, 2031.7, 0.0, 0.5).modulate(v.Ft8Codec.encode(v.ft8_pack_standard("K1ABC", "W9XYZ", "-11")))
        audio[10000:10000 + burst.size] += burst.real
        where = {v.ft8_pack_standard("CQ", "K1ABC", "FN42"): (-12000, 1512.5),
                 v.ft8_pack_standard("K1ABC", "W9XYZ", "-11"): (10000, 2031.7)}
    else:
        audio = np.zeros(int(7.5 * FS))
        where = {}
        for message, start, hz in [(("CQ", "K1ABC", "FN42"), 3001, 1211.3), (("K1ABC", "W9XYZ", "-11"), 17, 1800.0)]:
            payload = v.ft8_pack_standard(*message)
            audio[start:start + 60480] += v.Ft4Mod(FS, hz, 0.0, 0.5).modulate(v.Ft4Codec.encode(payload)).real
            where[payload] = (start, hz)
    return audio + ft8_model.real_noise(audio, -10.0 if mode == "ft8" else -6.0, rng), where


# The same recording at other rates, made from the one at 12 kHz by SciPy's
# polyphase resampler (the recipe brings it back with an FFT): rates below
# and above 12000, whole and not.
@pytest.mark.parametrize("mode, fs", [("ft8", fs) for fs in (8000, 11025, 16000, 22050, 24000, 44100, 48000, 12345.6)]
                         + [("ft4", 11025), ("ft4", 48000)])
def test_recipe_decodes_a_recording_at_its_own_rate(mode, fs):
    audio, where = recording_at_12k(mode)
    rate = Fraction(str(fs)) / 12000
    x = resample_poly(audio, rate.numerator, rate.denominator).astype(np.complex64)
    found = ft8_slot.decode_slot(x, float(fs), 1000.0, 2400.0, mode=mode)
    assert set(found) == set(where) == set(ft8_slot.decode_slot(audio.astype(np.complex64), FS, 1000.0, 2400.0,
                                                                 mode=mode))
    hop, spacing = ft8_slot.MODES[mode][3:5]
    for payload, (start, hz) in where.items():
        assert abs(found[payload]["start_sample"] / fs * FS - start) <= hop / 2
        assert abs(found[payload]["tone0_hz"] - hz) <= spacing / 2


def unit_power(audio):
    """Real audio scaled to unit power while its burst is on."""
    return audio / np.sqrt(np.mean(audio[audio != 0] ** 2))


# Two stations close together, the weaker at -10 dB in 2500 Hz: 25 Hz apart
# four of their eight tones are shared, 37.5 Hz apart two; 45 Hz apart the
# stronger one's lowest tone lies under the weaker one's top tone.  On the
# slot as recorded the stronger one's tones fill the weaker one's soft
# values (none of these weaker ones decodes there); once the stronger one
# is decoded and subtracted, the weaker one is searched for again alone.
@pytest.mark.parametrize("df, stronger_db, dt", [(25.0, 6.0, 0.1), (37.5, 6.0, 0.3), (45.0, 9.0, 0.4)])
def test_recipe_decodes_both_stations_of_a_close_pair(df, stronger_db, dt, rng):
    weak, strong = ("K1ABC", "W9XYZ", "EN37"), ("W9XYZ", "K1ABC", "-11")
    a = unit_power(ft8_model.slot_audio(weak, 1500.0, 0.0))
    b = unit_power(ft8_model.slot_audio(strong, 1500.0 + df, dt))
    x = a + 10 ** (stronger_db / 20) * b + ft8_model.real_noise(a, -10.0, rng)
    found = ft8_slot.decode_slot(x.astype(np.complex64), FS, 200.0, 3000.0)
    assert set(found) == {v.ft8_pack_standard(*weak), v.ft8_pack_standard(*strong)}
    assert abs(found[v.ft8_pack_standard(*weak)]["tone0_hz"] - 1500.0) < 0.5


def test_recipe_decodes_both_ft4_stations_of_a_close_pair(rng):
    # Two tones (41.7 Hz) apart, the stronger 6 dB up: half their tones shared.
    weak, strong = ("K1ABC", "W9XYZ", "EN37"), ("W9XYZ", "K1ABC", "-11")
    slot = np.zeros(int(7.5 * FS), complex)
    for message, hz, start, gain in ((weak, 1200.0, 6000, 1.0), (strong, 1241.7, 7000, 2.0)):
        burst = ft8_model.ft4_gfsk(message, hz, rng.uniform(0, 2 * np.pi))
        slot[start:start + burst.size] += gain * burst
    slot += noise(slot.size, -12.0, rng)
    found = ft8_slot.decode_slot(slot.astype(np.complex64), FS, 900.0, 1500.0, mode="ft4")
    assert set(found) == {v.ft8_pack_standard(*weak), v.ft8_pack_standard(*strong)}


# Two slots of bench/ft8.py's run (their noise drawn from the generator's
# state there) where a burst at -10 dB, cut by the slot's end, was also read
# from a place shifted by whole symbols and tones as another message: its
# own tones in another order, which the ordered-statistics stage took for a
# codeword.  Such a place overlaps the decoded burst, so it is searched again
# once the burst is subtracted, and nothing is left there; its refined sync
# also lies below a burst's.
@pytest.mark.parametrize("dt, state", [(3.6, 272266550593151869518371550676217324900),
                                       (4.1, 194711579337621607474293250497293809488)])
def test_recipe_reads_no_message_from_a_shifted_copy_of_a_burst(dt, state):
    rng = np.random.default_rng()
    rng.bit_generator.state = {"bit_generator": "PCG64", "has_uint32": 0, "uinteger": 0,
                               "state": {"state": state, "inc": 60804517828637344299932890193562703917}}
    message = ("CQ", "K1ABC", "FN42")
    audio = ft8_model.slot_audio(message, 1512.5, dt)
    slot = (audio + ft8_model.real_noise(audio, -10.0, rng)).astype(np.complex64)
    assert set(ft8_slot.decode_slot(slot, FS, 1401.3, 1700.0)) == {v.ft8_pack_standard(*message)}
