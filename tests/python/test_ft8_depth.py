"""How deep FT8 and FT4 read: the fine searches (ft8_sync_fine,
ft4_sync_fine) refine every candidate below a bin and a symbol and give soft
values from coherent sums over several symbols; decode_soft goes on with
ordered-statistics decoding where belief propagation gives up, bounded so
that noise gives nothing.  Bursts come from the NumPy models of ft8_model
(ft8sim's waveform; FT4's GFSK from ft4code's channel symbols), never from
this module's modulators alone."""
import numpy as np
import pytest

import ft8_model
import vatel_sdr as v
from conftest import load_example

FS = 12000.0
PAYLOAD = v.ft8_pack_standard("K1ABC", "W9XYZ", "EN37")
ft8_slot = load_example("ft8_slot")

# mode: search, codec, tones, samples a symbol, tone spacing, slot seconds
MODES = {"ft8": (v.ft8_sync_fine, v.Ft8Codec, 8, 1920, 6.25, 15.0),
         "ft4": (v.ft4_sync_fine, v.Ft4Codec, 4, 576, 12000 / 576, 7.5)}
GRAY = {8: [0, 1, 3, 2, 5, 6, 4, 7], 4: [0, 1, 3, 2]}


def codeword_bits(codec, tones, payload):
    """The 174 codeword bits of a payload, read back through the Gray map."""
    inverse = {t: value for value, t in enumerate(GRAY[tones])}
    b = tones.bit_length() - 1
    return np.array([(inverse[int(t)] >> (b - 1 - i)) & 1 for t in codec.encode(payload) for i in range(b)])


def burst(mode, f0, phase):
    message = ("K1ABC", "W9XYZ", "EN37")
    return ft8_model.ft8_gfsk(PAYLOAD, f0, phase) if mode == "ft8" else ft8_model.ft4_gfsk(message, f0, phase)


def slot_with(mode, bursts, snr_db, rng):
    """A slot of complex noise for unit-power bursts at snr_db in 2500 Hz,
    with each (f0, start sample) burst added where it fits."""
    n = int(MODES[mode][5] * FS)
    sigma = np.sqrt(10 ** (-snr_db / 10) * FS / 2500 / 2)
    x = rng.normal(0, sigma, (n, 2)) @ np.array([1, 1j])
    for f0, start in bursts:
        b = burst(mode, f0, rng.uniform(0, 2 * np.pi))
        first, end = max(start, 0), min(start + b.size, n)
        x[first:end] += b[first - start:end - start]
    return x.astype(np.complex64)


# A third of a bin and a third of a symbol off every grid point of the
# coarse search (eighths of a symbol, half bins): refined, the position comes
# back within a thirty-second of a symbol and a small part of a bin.
@pytest.mark.parametrize("mode, bins, snr_db, max_hz_err", [("ft8", 30, -16.0, 0.3), ("ft4", 20, -12.0, 1.0)])
def test_fine_search_refines_a_burst_off_every_grid(mode, bins, snr_db, max_hz_err, rng):
    search, codec, _, hop, spacing, _ = MODES[mode]
    f0, start = 900.0 + bins * spacing + spacing / 3, 4 * hop + hop // 3
    x = slot_with(mode, [(f0, start)], snr_db, rng)
    found = ft8_slot.decode_slot(x, FS, 900.0, 1900.0, mode=mode)
    assert set(found) == {PAYLOAD}
    assert abs(found[PAYLOAD]["tone0_hz"] - f0) <= max_hz_err
    assert abs(found[PAYLOAD]["start_sample"] - start) <= hop // 32
    # ft8_sync's whole cells are a third of a bin and a symbol away.
    best = (v.ft8_sync if mode == "ft8" else v.ft4_sync)(x, FS, 900.0, 1900.0, 0, 30, 1)[0]
    assert abs(900.0 + best["freq_bin"] * spacing - f0) >= spacing / 3 - 0.01


# At these levels a burst's symbols alone decide too few bits; their
# coherent sums over three (FT8) or four and six (FT4) symbols decode most.
@pytest.mark.parametrize("mode, snr_db, at_least", [("ft8", -20.5, 5), ("ft4", -16.5, 5)])
def test_soft_values_over_several_symbols_decode_weak_bursts(mode, snr_db, at_least):
    search, codec, _, hop, spacing, _ = MODES[mode]
    rng = np.random.default_rng(2044)
    decoded = 0
    for i in range(6):
        f0, start = 1200.0 + 3.7 * i, 5 * hop + 100 * i
        x = slot_with(mode, [(f0, start)], snr_db, rng)
        found = ft8_slot.decode_slot(x, FS, 1100.0, 1400.0, mode=mode)
        assert set(found) <= {PAYLOAD}
        decoded += PAYLOAD in found
    assert decoded >= at_least


# Soft values a little too noisy for belief propagation (its 20 iterations
# end on unsatisfied checks) but near their codeword: the ordered-statistics
# stage finds it, and the CRC checks.  Some need two of the most reliable
# positions flipped (seeds 22, 38), some three of the least reliable among
# them (222, 2), and some the positions ordered by what belief propagation
# came to trust before it gave up (59, 45): in the channel's own order too
# many wrong decisions lie among the 77 most reliable.
@pytest.mark.parametrize("codec, tones, seed, sigma, wrong", [
    (v.Ft8Codec, 8, 22, 0.85, 25), (v.Ft4Codec, 4, 38, 0.85, 27),
    (v.Ft8Codec, 8, 222, 0.9, 21), (v.Ft4Codec, 4, 2, 0.9, 21),
    (v.Ft8Codec, 8, 59, 0.9, 17), (v.Ft4Codec, 4, 45, 0.9, 21)])
def test_ordered_statistics_decode_what_belief_propagation_misses(codec, tones, seed, sigma, wrong):
    bits = codeword_bits(codec, tones, PAYLOAD)
    llr = ((1 - 2 * bits) + np.random.default_rng(seed).normal(0, sigma, 174)).astype(np.float32)
    assert ((llr <= 0) != (bits == 1)).sum() == wrong
    assert codec.decode_soft(llr) == PAYLOAD
    # Scaled, the same soft values decode the same (the stage does not
    # depend on their size).
    assert codec.decode_soft(llr * np.float32(7.5)) == PAYLOAD


# Noise has a nearest codeword too; the stage returns it only when it lies
# clearly nearer than the next one, and never when the reliability sits on
# too few bits for the code to check (a burst mostly outside the input, a
# candidate beside a strong station, scaled rounding noise).
@pytest.mark.parametrize("codec", [v.Ft8Codec, v.Ft4Codec])
@pytest.mark.parametrize("case", ["noise", "noise on 60 bits, the rest erased", "tones of noise"])
def test_ordered_statistics_give_nothing_for_noise(codec, case):
    rng = np.random.default_rng(7)
    for _ in range(500):
        if case == "noise":
            llr = rng.normal(0, 1, 174).astype(np.float32)
        elif case == "tones of noise":
            n = 58 if codec is v.Ft8Codec else 87
            assert codec.decode_hard(rng.integers(0, 8, n).astype(np.uint8)) is None
            continue
        else:
            llr = np.zeros(174, np.float32)
            llr[rng.choice(174, 60, replace=False)] = rng.normal(0, 1, 60)
        assert codec.decode_soft(llr) is None


def test_fine_search_reads_past_lead_ins_of_non_finite_samples(rng):
    x = slot_with("ft8", [(1500.0, 3 * 1920 + 77)], -14.0, rng)
    x[:12000] = np.nan
    x[12000:12100] = np.inf
    found = ft8_slot.decode_slot(x, FS, 1400.0, 1600.0)
    assert set(found) == {PAYLOAD}


@pytest.mark.parametrize("search, name", [(v.ft8_sync_fine, "ft8_sync_fine"), (v.ft4_sync_fine, "ft4_sync_fine")])
def test_fine_search_arguments(search, name):
    x = np.zeros(20000, np.complex64)
    with pytest.raises(ValueError, match=f"^{name}: max_cand must be at least 1$"):
        search(x, FS, 200.0, 3000.0, 0)
    with pytest.raises(ValueError, match=f"^{name}: search span too large "):
        search(x, FS, 0.0, 3e12, 10)
    assert search(np.zeros(0, np.complex64), FS, 200.0, 3000.0, 10) == []
    # Silence holds no burst, and max_hz below base_hz searches one bin.
    assert search(x, FS, 200.0, 3000.0, 10) == []
    assert isinstance(search(x + 1, FS, 500.0, 100.0, 10), list)
    with pytest.raises(TypeError):
        search(x.astype(np.complex128), FS, 200.0, 3000.0, 10)


# A decoded burst subtracted: rebuilt from its tones as the protocol sends
# them, at a start a little off (a search gives it to a thirty-second of a
# symbol) and a tone 0 a little off, its gain followed along the burst.
# What is left of it lies far below it (-35 dB); noise and a burst 10 dB
# weaker under it, half of whose tones it shares, keep nearly all their
# power (what the subtraction takes of them is within -13 dB of it).
@pytest.mark.parametrize("mode, start_err, hz_err", [("ft8", 0, 0.0), ("ft8", 37, 0.3), ("ft8", -50, -0.8),
                                                     ("ft4", 0, 0.0), ("ft4", 15, 1.2), ("ft4", -11, -0.6)])
def test_subtraction_leaves_little_of_a_decoded_burst(mode, start_err, hz_err, rng):
    codec, subtract = (v.Ft8Codec, v.ft8_subtract) if mode == "ft8" else (v.Ft4Codec, v.ft4_subtract)
    x = np.zeros(int(MODES[mode][5] * FS), complex)
    b = burst(mode, 1000.0, rng.uniform(0, 2 * np.pi))
    x[3000:3000 + b.size] = 3 * b
    # A drift: the burst's tone 0 runs 0.2 Hz up over its length.
    x[3000:3000 + b.size] *= np.exp(1j * np.pi * 0.2 * np.arange(b.size) ** 2 / b.size / FS)
    left = subtract(x.astype(np.complex64), FS, codec.encode(PAYLOAD), 3000 + start_err, 1000.0 + hz_err)
    assert np.sum(np.abs(left) ** 2) < 3e-4 * np.sum(np.abs(x) ** 2)
    # Under it, noise and a burst 10 dB weaker with other tones 25 Hz up.
    other = ft8_model.ft8_gfsk(v.ft8_pack_standard("W9XYZ", "K1ABC", "-11"), 1025.0, 0.3) if mode == "ft8" else \
        ft8_model.ft4_gfsk(("W9XYZ", "K1ABC", "-11"), 1041.7, 0.3)
    under = rng.normal(0, np.sqrt(0.5), (x.size, 2)) @ np.array([1, 1j])
    under[5000:5000 + other.size] += other * np.sqrt(0.9)
    left = subtract((x + under).astype(np.complex64), FS, codec.encode(PAYLOAD), 3000 + start_err, 1000.0 + hz_err)
    assert np.sum(np.abs(left - under) ** 2) < 0.05 * np.sum(np.abs(under) ** 2)


@pytest.mark.parametrize("subtract, name, n", [(v.ft8_subtract, "ft8_subtract", 58), (v.ft4_subtract, "ft4_subtract", 87)])
def test_subtraction_arguments(subtract, name, n):
    x = np.ones(20000, np.complex64)
    with pytest.raises(ValueError, match=f"^{name}: expected {n} tone indices, got {n - 1}$"):
        subtract(x, FS, np.zeros(n - 1, np.uint8), 0, 1000.0)
    # A burst wholly outside the input, or nothing to subtract from: the
    # input comes back as it was; non-finite samples stay where they are.
    tones = np.zeros(n, np.uint8)
    assert np.array_equal(subtract(x, FS, tones, -10 ** 6, 1000.0), x)
    assert np.array_equal(subtract(x, FS, tones, 10 ** 6, 1000.0), x)
    assert subtract(np.zeros(0, np.complex64), FS, tones, 0, 1000.0).size == 0
    x[100:110] = np.nan
    left = subtract(x, FS, tones, 0, 1000.0)
    assert np.isnan(left[100:110]).all() and np.isfinite(left[110:]).all()
