"""PSK31 on a busy band: the stream beside carriers and stronger stations,
the carrier search beside a stronger station and for stations sending
lines, and samples that are not finite.  Stations, carriers and noise come
from the NumPy model in psk31_model.py."""
import ctypes
import ctypes.util

import numpy as np
import pytest
from conftest import RefRotator
from psk31_model import weak_beside_strong, lost, on_band, other_station, station, tone, varicode_bits

import vatel_sdr as v

FS = 8000.0
SPS = 256
TEXT = b"CQ CQ DE K1ABC K1ABC PSE K"
F = np.float32

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.cosf.argtypes, _libm.cosf.restype = [ctypes.c_float], ctypes.c_float
_libm.sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)]
_libm.sincosf.restype = None


def received(mode, iq, carrier, start=0):
    s = v.Psk31Stream(mode, FS, carrier)
    return s.feed(iq[start:]) + s.flush()


# --- the stream's channel filter ---------------------------------------------

# What lies beside the station, how much stronger and how far away; each on
# both sides, the station at 3 dB SNR in 2500 Hz on a carrier off the grid,
# its first symbol where the stream starts.
BESIDE = [("carrier", 20, 200), ("carrier", 30, 300), ("carrier", 40, 500), ("carrier", 60, 1000),
          ("carrier", 60, 3000), ("station", 20, 100), ("station", 30, 100), ("station", 40, 300)]


@pytest.mark.parametrize("mode", ["bpsk", "qpsk"])
@pytest.mark.parametrize("kind, stronger_db, away_hz", BESIDE)
def test_the_stream_hears_only_its_station(mode, kind, stronger_db, away_hz, rng):
    for side in (1, -1):
        carrier = 1000.0 + rng.uniform(-15, 15)
        sig = station(mode, TEXT, FS, carrier, rng.uniform(0, 2 * np.pi))
        start = 3000 + int(rng.integers(0, SPS))
        n = start + sig.size + SPS
        power = np.mean(np.abs(sig) ** 2) * 10 ** (stronger_db / 10)
        hz = carrier + side * away_hz
        other = (tone(FS, hz, n, power, rng.uniform(0, 2 * np.pi)) if kind == "carrier"
                 else other_station(rng, FS, hz, n, power))
        iq = on_band(sig, FS, 3.0, rng, start=start, tail=SPS, others=[other])
        # (The first symbol is judged against no reference, and may add a
        # character before the text.)
        assert TEXT.decode() in received(mode, iq, carrier, start), side


def test_a_character_comes_three_symbols_after_its_last_bit():
    # A symbol waits for the filter's reach after it (one symbol), its point
    # for the matched filter's second half and its neighbour's (two more);
    # the squelch, open on a clean station, hands each symbol on at once. A
    # clean station whose symbols start where the stream does keeps the
    # stream's timing there: fed a symbol a call, the stream gives a
    # character three symbols after the zero that closes it.
    bits = varicode_bits(b"CQ DE", postamble=12)
    closes, d = [], v.VaricodeDecoder()
    for i, b in enumerate(bits):
        d.push_bits(np.array([b], np.uint8))
        if d.pop_bytes():
            closes.append(i)
    iq = station("bpsk", b"CQ DE", FS, 1234.5, postamble=12).astype(np.complex64)
    s = v.Psk31Stream("bpsk", FS, 1234.5)
    out = [s.feed(iq[k * SPS:(k + 1) * SPS]) for k in range(len(bits))]
    assert [k for k, t in enumerate(out) if t] == [i + 3 for i in closes]
    assert "".join(out) + s.flush() == "CQ DE"


def test_flush_ends_a_transmission():
    # Cut in the middle of the D: flush closes what was whole and the rest of
    # the D starts a new transmission, so it is not joined to its start.
    bits = varicode_bits(TEXT)
    cut = (32 + len(varicode_bits(b"CQ CQ ", 0, 0)) + 3) * SPS
    iq = station("bpsk", TEXT, FS, 1000.0).astype(np.complex64)
    s = v.Psk31Stream("bpsk", FS, 1000.0)
    first = s.feed(iq[:cut]) + s.flush()
    second = s.feed(iq[cut:]) + s.flush()
    assert first.startswith("CQ CQ ") and second.endswith("E K1ABC K1ABC PSE K") and "DE" not in first + second
    assert len(bits) * SPS == iq.size


# --- the carrier search ----------------------------------------------------------


# The stronger station, how much stronger and how far away; the station
# measured sends two lines at 10 dB SNR on a carrier off the grid.
@pytest.mark.parametrize("stronger_db, away_hz", [(20, 200), (20, -200), (30, 200), (30, -200), (30, 300), (30, -500)])
def test_the_search_measures_a_station_beside_a_stronger_one(stronger_db, away_hz, rng):
    for _ in range(2):
        carrier, iq = weak_beside_strong(rng, FS, TEXT + b" " + TEXT, stronger_db, away_hz)
        cands = v.psk31_sync(iq, FS, 250.0, 2500.0)
        best = v.best_psk31_sync(cands, carrier)
        assert best is not None and abs(best["carrier_hz"] - carrier) < 1.0, [c["carrier_hz"] for c in cands]
        # No candidate away from both stations ranks above the weaker one's.
        first = min(i for i, c in enumerate(cands) if abs(c["carrier_hz"] - carrier) < 1.0)
        assert all(min(abs(c["carrier_hz"] - carrier), abs(c["carrier_hz"] - carrier - away_hz)) <= 5.0
                   for c in cands[:first])


# A station between two bins: its reversals' lines fall on both, so its
# peak moves from bin to bin, and the leakage of a station 30 dB stronger
# tips the balance at random; its runs go on through the steps its peak
# spends in the other bin.
@pytest.mark.parametrize("away_hz", [200, -200])
def test_the_search_finds_a_station_between_two_bins_beside_a_stronger_one(away_hz, rng):
    for _ in range(12):
        carrier = 1015.625 + rng.uniform(-1, 1)
        sig = station("bpsk", TEXT + b" " + TEXT, FS, carrier, rng.uniform(0, 2 * np.pi))
        start = int(rng.integers(2000, 6000))
        n = start + sig.size + 2000
        strong = other_station(rng, FS, carrier + away_hz, n, np.mean(np.abs(sig) ** 2) * 1000, "bpsk")
        iq = on_band(sig, FS, 10.0, rng, start=start, tail=2000, others=[strong])
        best = v.best_psk31_sync(v.psk31_sync(iq, FS, 250.0, 2500.0), carrier)
        assert best is not None and abs(best["carrier_hz"] - carrier) < 1.0


# A station sending several lines, from anywhere across a symbol: its runs
# inside the text can outrank its preamble's, and a QPSK31 station's text
# leaves no line in the squared signal.  Every run of it is measured at its
# carrier, also in a recording that begins in the middle of its text.
@pytest.mark.parametrize("mode", ["bpsk", "qpsk"])
@pytest.mark.parametrize("snr_db", [None, 6.0])
def test_the_search_measures_a_station_sending_lines(mode, snr_db, rng):
    text = b"CQ CQ DE K1ABC K1ABC PSE K " * 4
    for lag in range(int(rng.integers(0, SPS // 4)), SPS, SPS // 4):
        carrier = 1000.0 + rng.uniform(-15, 15)
        sig = station(mode, text, FS, carrier, rng.uniform(0, 2 * np.pi))
        if lag > SPS // 2:
            sig = sig[60 * SPS:]
        iq = on_band(sig, FS, snr_db, rng, start=4000 + lag, tail=2000)
        cands = v.psk31_sync(iq, FS, 250.0, 2500.0)
        best = v.best_psk31_sync(cands, carrier)
        assert best is not None and abs(best["carrier_hz"] - carrier) < 1.0, (lag, best and best["carrier_hz"])
        near = [c["carrier_hz"] for c in cands if abs(c["carrier_hz"] - carrier) < 62.5]
        assert all(abs(c - carrier) < 1.0 for c in near), (lag, carrier, near)


def test_the_noise_before_a_loud_station_makes_no_run_beside_it():
    # Three bins above a station at 20 dB its leakage lifts the bin's median
    # over the floor; the noise before the station, below the floor, made a
    # run there, earlier than the station's own, which was measured 49 Hz
    # from the station, and the recipe chose it.
    sig = v.Qpsk31Mod(FS, 1000.0, 1.0).modulate_text(b"CQ CQ DE K1ABC K1ABC PSE K " * 5)
    iq = on_band(sig, FS, 20.0, np.random.default_rng(1633814787), start=4004, tail=2000)[:60 * SPS]
    cands = v.psk31_sync(iq, FS, 250.0, 2500.0)
    assert [round(c["carrier_hz"], 1) for c in cands] == [1000.0]


# --- the level --------------------------------------------------------------

# The differential products are brought to the station's level: far beyond
# the levels a sound card gives, both modes still give the text.
@pytest.mark.parametrize("mode", ["bpsk", "qpsk"])
@pytest.mark.parametrize("scale", [1e-6, 1e6])
def test_the_stream_takes_any_level(mode, scale):
    sig = v.Qpsk31Mod(FS, 1000.0, 1.0) if mode == "qpsk" else v.Bpsk31Mod(FS, 1000.0, 1.0)
    iq = (sig.modulate_text(TEXT) * scale).astype(np.complex64)
    assert received(mode, iq, 1000.0) == TEXT.decode()


# --- samples that are not finite -----------------------------------------------

NAN, INF = float("nan"), float("inf")
BAD = {"nan": complex(NAN, NAN), "+inf": complex(INF, 0.0), "-inf": complex(0.0, -INF),
       "half nan": complex(NAN, 0.5)}


@pytest.mark.parametrize("mode", ["bpsk", "qpsk"])
@pytest.mark.parametrize("bad", list(BAD))
def test_a_sample_that_is_not_finite_costs_the_stream_nothing(mode, bad, rng):
    carrier = 1000.0 + rng.uniform(-15, 15)
    sig = station(mode, TEXT, FS, carrier, rng.uniform(0, 2 * np.pi))
    start = 12 * SPS + 10  # the stream reads from sample 0
    iq = on_band(sig, FS, 10.0, rng, start=start, tail=SPS)
    # In the lead-in, in the preamble, in the text, in the postamble.
    for where in (500, start + 20 * SPS + 3, start + 80 * SPS + 130, iq.size - 300):
        x = iq.copy()
        x[where] = BAD[bad]
        assert TEXT.decode() in received(mode, x, carrier), where


@pytest.mark.parametrize("mode", ["bpsk", "qpsk"])
def test_a_symbol_of_nan_costs_the_stream_only_its_characters(mode, rng):
    carrier = 1000.0 + rng.uniform(-15, 15)
    sig = station(mode, TEXT, FS, carrier, rng.uniform(0, 2 * np.pi))
    iq = on_band(sig, FS, 10.0, rng, start=3000, tail=SPS)
    iq[3000 + 70 * SPS + 40:3000 + 71 * SPS + 40] = NAN
    got = received(mode, iq, carrier, 3000)
    assert lost(TEXT.decode(), got) <= 2 and got.endswith(TEXT.decode()[-12:]), got


@pytest.mark.parametrize("mode", ["bpsk", "qpsk"])
def test_the_stream_recovers_from_samples_whose_sums_overflow(mode, rng):
    # A symbol of samples near the largest float: the demodulator's sums
    # overflow, and its reference for the next symbols is huge and fades by
    # about a third a symbol.  The stream holds on and decodes again.
    carrier = 1000.0 + rng.uniform(-15, 15)
    text = b" ".join([TEXT] * 3)
    sig = station(mode, text, FS, carrier, rng.uniform(0, 2 * np.pi))
    iq = on_band(sig, FS, 10.0, rng, start=3000, tail=SPS)
    iq[3000 + 70 * SPS + 40:3000 + 71 * SPS + 40] = 3e38
    assert received(mode, iq, carrier, 3000).endswith(TEXT.decode())


def reference_demod(x, fs, rf_hz, gain, pairs):
    """The demodulator's float32 arithmetic, step by step as the
    demodulators define it at gain 1, for finite input, with each value
    then multiplied by the gain."""
    sps = int(np.floor(F(fs) / F(31.25) + F(0.5)))
    w = np.array([F(0.5) - F(0.5) * F(_libm.cosf(float(F(i) * F(3.1415927) / F(sps - 1)))) for i in range(sps)], F)
    energy = F(0)
    for wi in w:
        energy = F(energy + wi * wi)
    scale = F(1) / energy
    rot = RefRotator(-rf_hz, fs)
    acc_r = acc_i = F(0)
    prev_r, prev_i, phase, pos = F(1), F(0), F(0), 0
    out = []
    for s in x:
        p_r, p_i = rot.next()
        xr, xi = F(s.real), F(s.imag)
        yr, yi = F(p_r * xr) - F(p_i * xi), F(p_r * xi) + F(p_i * xr)
        wk = w[pos]
        keep = F(1) - wk
        acc_r = F(acc_r + wk * F(yr - keep * prev_r))
        acc_i = F(acc_i + wk * F(yi - keep * prev_i))
        pos += 1
        if pos < sps:
            continue
        a_r, a_i = acc_r * scale, acc_i * scale
        sn, cs = ctypes.c_float(), ctypes.c_float()
        _libm.sincosf(float(phase), ctypes.byref(sn), ctypes.byref(cs))
        sn, cs = F(sn.value), F(cs.value)
        z_r, z_i = F(cs * a_r) + F(sn * a_i), F(cs * a_i) - F(sn * a_r)
        d_r, d_i = F(z_r * prev_r) + F(z_i * prev_i), F(z_i * prev_r) - F(z_r * prev_i)
        out += [d_r * F(gain), d_i * F(gain)] if pairs else [d_r * F(gain)]
        if not pairs:
            dec = (F(-1), F(0)) if d_r < 0 else (F(1), F(0))
        elif abs(d_r) >= abs(d_i):
            dec = (F(-1), F(0)) if d_r < 0 else (F(1), F(0))
        else:
            dec = (F(0), F(-1)) if d_i < 0 else (F(0), F(1))
        mag2 = F(d_r * d_r) + F(d_i * d_i)
        e = F(F(d_i * dec[0]) - F(d_r * dec[1])) / np.sqrt(mag2) if mag2 > F(1e-6) else F(0)
        phase = F(phase + F(0.05) * e)
        if phase > F(3.1415927):
            phase = F(phase - F(6.2831855))
        if phase < F(-3.1415927):
            phase = F(phase + F(6.2831855))
        prev_r, prev_i, acc_r, acc_i, pos = z_r, z_i, F(0), F(0), 0
    return np.array(out, F)


@pytest.mark.parametrize("cls, pairs", [(v.Bpsk31Demod, False), (v.Qpsk31Demod, True)])
def test_demodulators_on_finite_input_are_as_specified(cls, pairs, rng):
    # Noise and a station, past a renormalisation of the mixer.
    x = station("qpsk", b"e", 1000.0, 230.0, 0.4)[:1300] + rng.normal(0, 0.3, (1300, 2)) @ [1, 1j]
    x = x.astype(np.complex64)
    assert cls(1000.0, 230.0, 0.7).process(x).tobytes() == reference_demod(x, 1000.0, 230.0, 0.7, pairs).tobytes()


@pytest.mark.parametrize("cls", [v.Bpsk31Demod, v.Qpsk31Demod])
@pytest.mark.parametrize("bad", list(BAD))
def test_demodulators_take_a_sample_that_is_not_finite_as_zero(cls, bad, rng):
    x = (station("qpsk", b"CQ", 1000.0, 230.0, 1.1) + rng.normal(0, 0.2, (1, 2)) @ [1, 1j]).astype(np.complex64)
    for where in (0, 5, 31, 7 * 32 + 3, x.size - 1):
        broken, zeroed = x.copy(), x.copy()
        broken[where], zeroed[where] = BAD[bad], 0
        assert cls(1000.0, 230.0, 1.0).process(broken).tobytes() == cls(1000.0, 230.0, 1.0).process(zeroed).tobytes()


@pytest.mark.parametrize("cls, mode", [(v.Bpsk31Demod, "bpsk"), (v.Qpsk31Demod, "qpsk")])
def test_demodulators_recover_after_a_symbol_that_overflows(cls, mode, rng):
    # Sums past the largest float make the symbol's value infinite or NaN;
    # after it the values stay finite and return to those of the clean
    # signal as the first symbol's missing reference fades.
    x = station(mode, TEXT, 1000.0, 230.0, 0.9).astype(np.complex64)
    clean = cls(1000.0, 230.0, 1.0).process(x)
    k = 40 * (2 if mode == "qpsk" else 1)
    x[40 * 32:41 * 32] *= F(3e38)
    got = cls(1000.0, 230.0, 1.0).process(x)
    assert not np.isfinite(got[k:k + (2 if mode == "qpsk" else 1)]).all()
    after = slice(k + (2 if mode == "qpsk" else 1), None)
    assert np.isfinite(got[after]).all()
    later = slice(k + 6 * (2 if mode == "qpsk" else 1), None)
    assert np.allclose(got[later], clean[later], atol=0.05)


# --- the carrier followed beside a stronger station ------------------------------

@pytest.mark.parametrize("side", [1, -1])
def test_a_stronger_station_beside_does_not_pull_the_carrier_away(side):
    # QPSK31 at 3 dB in 2500 Hz, a station 30 dB stronger 100 Hz away: what
    # of it the channel leaves shifts the coarse measure of the carrier, which
    # must not move the stream onto the fine measure's next repeat, 7.8 Hz off.
    text = b"CQ CQ DE K1ABC K1ABC PSE K " * 4
    for seed in range(3):
        rng = np.random.default_rng(seed)
        carrier = 1000.0 + rng.uniform(-15, 15)
        sig = v.Qpsk31Mod(FS, carrier, 1.0).modulate_text(text) * np.exp(1j * rng.uniform(0, 2 * np.pi))
        n = 1000 + sig.size + SPS
        other = other_station(rng, FS, carrier + side * 100.0, n, np.mean(np.abs(sig) ** 2) * 1000.0)
        iq = on_band(sig, FS, 3.0, rng, start=1000, tail=SPS, others=[other])
        assert lost(text.decode(), received("qpsk", iq, carrier, 1000)) <= 1, seed
