"""PSK31 stations on a band, modelled in NumPy, independent of the module's
modulators and receivers.

A station's points follow its bits: BPSK31 reverses the phase for a 0;
QPSK31 sends each bit as stations on the air do: the bit enters a shift
register (the newest bit in the lowest place), the coded pair is p1, the
parity of the register under 0x17 (x[t] + x[t-1] + x[t-2] + x[t-4]), and p2,
under 0x19 (x[t] + x[t-3] + x[t-4]), and s = p1 + 2 p2 turns the phase of the
upper-sideband signal by 180 degrees (s = 0), -90 (1), none (2) or +90 (3);
zeros (idle) give reversals, ones a steady carrier.  Each symbol moves from
the old point to the new one along the raised-cosine ramp
0.5 - 0.5 cos(pi s / (sps - 1)).  Only the Varicode bits come from the
module's encoder (whose table its own tests pin).
"""
import difflib
import zlib

import numpy as np

import vatel_sdr as v

# The phase change of QPSK31's coded pair s = p1 + 2 p2.
PHASE_CHANGE = (-1 + 0j, -1j, 1 + 0j, 1j)


def qpsk31_pair(register):
    """s = p1 + 2 p2 of a shift register holding x[t] in bit 0."""
    def parity(x):
        return bin(x).count("1") & 1
    return parity(register & 0x17) + 2 * parity(register & 0x19)


def qpsk31_pairs(bits):
    """The coded pair s of each bit, from a cleared register."""
    register, out = 0, []
    for x in bits:
        register = ((register << 1) | (x & 1)) & 0x1F
        out.append(qpsk31_pair(register))
    return out


def sps_of(fs):
    return int(np.floor(fs / 31.25 + 0.5))


def varicode_bits(text, preamble=32, postamble=32):
    enc = v.VaricodeEncoder()
    enc.push_preamble(preamble)
    for b in text:
        enc.push_byte(b)
    enc.push_postamble(postamble)
    return enc.drain_bits().tolist()


def points(mode, bits):
    """The station's point before the first bit and after each bit."""
    pts = [1 + 0j]
    if mode == "bpsk":
        for b in bits:
            pts.append(-pts[-1] if b == 0 else pts[-1])
        return np.array(pts)
    for s in qpsk31_pairs(bits):
        pts.append(PHASE_CHANGE[s] * pts[-1])
    return np.array(pts)


def published_qpsk31(text, fs, carrier, phase, sideband="upper"):
    """A QPSK31 transmission as stations on the air send it, in real audio:
    reversals (32 zeros through the encoder), the text's Varicode closed by
    its separator, the encoder flushed with five zeros, then 32 symbols of
    steady carrier.  Each symbol moves from the old point to the new one
    along a raised cosine taken at the middle of each sample (not the
    module's ramp).  On the lower sideband every phase change is mirrored."""
    enc = v.VaricodeEncoder()
    enc.push_preamble(32)
    for b in text:
        enc.push_byte(b)
    enc.push_postamble(0)
    bits = enc.drain_bits().tolist() + [0] * 5
    turns = np.array([PHASE_CHANGE[s] for s in qpsk31_pairs(bits)] + [1] * 32)
    pts = np.cumprod(np.concatenate([[1 + 0j], turns if sideband == "upper" else turns.conj()]))
    return on_air(pts, fs, carrier, phase)


def on_air(pts, fs, carrier, phase):
    """Real audio of a station's points on `carrier` Hz, as stations send
    them: each symbol moves from the old point to the new one along a raised
    cosine taken at the middle of each sample."""
    sps = sps_of(fs)
    w = 0.5 - 0.5 * np.cos(np.pi * (np.arange(sps) + 0.5) / sps)
    base = (pts[:-1, None] + w * (pts[1:] - pts[:-1])[:, None]).ravel()
    return np.real(base * np.exp(1j * (2 * np.pi * carrier * np.arange(base.size) / fs + phase)))


def published(mode, text, fs, carrier, phase=0.0):
    """A transmission as stations on the air send it, in real audio: QPSK31
    as `published_qpsk31` sends it, BPSK31 the same way (32 reversals, the
    text's Varicode closed by its separator, 32 symbols of steady carrier)."""
    if mode == "qpsk":
        return published_qpsk31(text, fs, carrier, phase)
    return on_air(points("bpsk", varicode_bits(text, 32, 32)), fs, carrier, phase)


# Two lines a station sends, one transmission each.
TWO_LINES = (b"CQ CQ DE K1ABC K1ABC PSE K", b"K1ABC DE W9XYZ UR RST 599 BK")


def two_lines_in_noise(mode, fs, carrier, under_db, rng):
    """(text, recording): the two transmissions of TWO_LINES as stations
    send them (`published`) on `carrier` Hz, with 20 s of real white noise
    before, between and after them, `under_db` under the first in 3 kHz, at
    a thousandth of full scale, as complex64 with zero imaginary part."""
    sigs = [published(mode, line, fs, carrier, rng.uniform(0, 6.3)) for line in TWO_LINES]
    gap = np.zeros(int(20 * fs))
    audio = np.concatenate([gap, sigs[0], gap, sigs[1], gap])
    noise = rng.normal(0, np.sqrt(np.mean(sigs[0] ** 2) * 10 ** (-under_db / 10) * (fs / 2) / 3000), audio.size)
    return b"".join(TWO_LINES).decode(), ((audio + noise) * 1e-3).astype(np.complex64)


def line_after(mode, line, fs, carrier, at, lead, rng):
    """Real audio: `line` as stations send it (`published`) on `carrier` Hz
    from sample `at` on, a second of silence after it, and before it exact
    silence (lead "silence") or real white noise 20 dB under it in 3 kHz
    throughout (lead "noise")."""
    sig = published(mode, line, fs, carrier, rng.uniform(0, 6.3))
    x = np.zeros(at + sig.size + int(fs))
    x[at:at + sig.size] = sig
    if lead == "noise":
        x += rng.normal(0, np.sqrt(np.mean(sig ** 2) * 0.01 * (fs / 2) / 3000), x.size)
    return x


def in_noise(audio, fs, snr_db, rng, lead=1.0, tail=1.0, peak=0.5):
    """A recording of real audio in real white noise that starts `lead`
    seconds before it and goes on `tail` seconds after it, the audio's mean
    power `snr_db` over the noise's power in 3 kHz (None: no noise), as a
    16-bit sound card gives it (scaled so that the recording peaks at `peak`
    of full scale), returned as complex64 with zero imaginary part."""
    a, b = int(round(lead * fs)), int(round(tail * fs))
    x = np.zeros(a + audio.size + b)
    x[a:a + audio.size] = audio
    if snr_db is not None:
        power = np.mean(audio ** 2)
        x += rng.normal(0, np.sqrt(power * 10 ** (-snr_db / 10) * (fs / 2) / 3000.0), x.size)
    q = np.round(x * (peak * 32767 / np.max(np.abs(x))))
    return (np.clip(q, -32768, 32767) / 32768.0).astype(np.complex64)


def lost(sent, got):
    """Characters of `sent` (str) that `got` lost: the edit distance from
    `sent` to the stretch of `got` that matches it best, so characters
    missed, changed and added inside the stretch all count; what lies
    outside it (printed before or after the text) does not."""
    a = np.frombuffer(sent.encode("latin-1"), np.uint8)
    b = np.frombuffer(got.encode("latin-1", "replace"), np.uint8)
    # row[j]: the best distance from the sent characters so far to a stretch
    # of got ending at j; a stretch may start anywhere (row 0 is all 0).
    row = np.zeros(b.size + 1, np.int64)
    idx = np.arange(b.size + 1)
    for i, ch in enumerate(a, 1):
        diag = row[:-1] + (b != ch)
        up = row + 1
        t = np.empty_like(row)
        t[0] = i
        t[1:] = np.minimum(diag, up[1:])
        # An added character: t[j] = min over k <= j of t[k] + (j - k).
        row = np.minimum.accumulate(t - idx) + idx
    return int(row.min())


def outside(sent, got):
    """Characters of `got` printed before or after the stretch that matches
    `sent` best: what came from the noise around a transmission."""
    blocks = [b for b in difflib.SequenceMatcher(None, sent, got, autojunk=False).get_matching_blocks() if b.size]
    if not blocks:
        return len(got)
    return blocks[0].b + len(got) - (blocks[-1].b + blocks[-1].size)


# Words for lines of text as operators send them.
WORDS = ("CQ DE K1ABC QTH BOSTON NAME JOE RIG 100W ANT DIPOLE WX SUNNY TEMP 20C TNX FER QSO UR RST 599 HW CPY "
         "the quick brown fox jumps over lazy dog and then some more words for a line of text here op is "
         "running psk31 on 20m band tonight with good conditions 73 es gud dx").split()


def lines(rng, n=3, width=200):
    """n lines of `width` characters of WORDS, joined by line feeds."""
    out = []
    for _ in range(n):
        line = ""
        while len(line) < width:
            line += WORDS[rng.integers(len(WORDS))] + " "
        out.append(line[:width])
    return "\n".join(out)


def seeded(*key):
    """A generator seeded from `key` (any repr-able values)."""
    return np.random.default_rng(zlib.crc32(repr(key).encode()))


def copy_recording(mode, fs, snr_db, seed, carrier):
    """(text, recording): three 200-character lines as stations send them
    (`published`) on `carrier` Hz, in noise at snr_db in 3 kHz from a second
    before to a second after (`in_noise`)."""
    rng = seeded("copy", mode, fs, snr_db, seed)
    text = lines(rng)
    audio = published(mode, text.encode(), fs, carrier, rng.uniform(0, 2 * np.pi))
    return text, in_noise(audio, fs, snr_db, rng)


def shaped(pts, sps):
    """Baseband: one symbol of sps samples from each point to the next."""
    w = 0.5 - 0.5 * np.cos(np.pi * np.arange(sps) / (sps - 1))
    return (pts[:-1, None] + w * (pts[1:] - pts[:-1])[:, None]).ravel()


def station(mode, text, fs, carrier, phase=0.0, preamble=32, postamble=32, lead_bits=()):
    """A station sending text (bytes) on `carrier` Hz, its first sample at
    phase `phase`; `lead_bits` go before the Varicode (ones: a steady tune-up
    carrier)."""
    bits = list(lead_bits) + varicode_bits(text, preamble, postamble)
    x = shaped(points(mode, bits), sps_of(fs))
    return x * np.exp(1j * (2 * np.pi * carrier * np.arange(x.size) / fs + phase))


def noise_sigma(signal_power, snr_db, fs, bandwidth=2500.0):
    """Per-component sigma of complex noise at snr_db in `bandwidth` Hz."""
    return np.sqrt(signal_power * 10 ** (-snr_db / 10) * fs / bandwidth / 2)


def on_band(sig, fs, snr_db, rng, start=0, tail=0, others=()):
    """sig from sample `start` of a recording of complex noise at snr_db in
    2500 Hz (against sig's mean power; silence for None), `tail` samples
    after it, with each of `others` (arrays from sample 0, cut to the
    recording) added."""
    n = start + sig.size + tail
    if snr_db is None:
        x = np.zeros(n, complex)
    else:
        x = rng.normal(0, noise_sigma(np.mean(np.abs(sig) ** 2), snr_db, fs), (n, 2)) @ np.array([1, 1j])
    x[start:start + sig.size] += sig
    for o in others:
        x[:min(n, o.size)] += o[:n]
    return x.astype(np.complex64)


def tone(fs, hz, n, power, phase=0.0):
    """An unmodulated carrier of the given mean power."""
    return np.sqrt(power) * np.exp(1j * (2 * np.pi * hz * np.arange(n) / fs + phase))


def scaled(x, power):
    """x brought to the given mean power."""
    return x * np.sqrt(power / np.mean(np.abs(x) ** 2))


def other_station(rng, fs, hz, n, power, mode=None):
    """A station sending random text on `hz` through the whole recording of
    n samples, its symbols on a timing of their own, in `mode` or either."""
    mode = mode or ["bpsk", "qpsk"][rng.integers(2)]
    sps = sps_of(fs)
    chars = max(80, n // sps // 6)
    x = station(mode, bytes(rng.integers(32, 127, chars, dtype=np.uint8)), fs, hz, rng.uniform(0, 2 * np.pi))
    skip = int(rng.integers(0, 20 * sps))
    assert x.size >= skip + n
    return scaled(x[skip:skip + n], power)


def weak_beside_strong(rng, fs, text, stronger_db, away_hz):
    """A BPSK31 station sending `text` at 10 dB SNR on a carrier off the
    grid near 1 kHz, with a BPSK31 station `stronger_db` stronger `away_hz`
    from it: (its carrier, the recording)."""
    carrier = 1000.0 + rng.uniform(-15, 15)
    sig = station("bpsk", text, fs, carrier, rng.uniform(0, 2 * np.pi))
    start = int(rng.integers(2000, 6000))
    n = start + sig.size + 2000
    strong = other_station(rng, fs, carrier + away_hz, n, np.mean(np.abs(sig) ** 2) * 10 ** (stronger_db / 10), "bpsk")
    return carrier, on_band(sig, fs, 10.0, rng, start=start, tail=2000, others=[strong])


# --- a sound card's recording ------------------------------------------------

MOD_FS = 48000.0


def text_for(seconds, rng):
    """Random printable text whose Varicode (default preamble and postamble)
    lasts about `seconds` at 31.25 symbols a second."""
    room = int(seconds * 31.25) - 66
    enc = v.VaricodeEncoder()
    chars = bytearray()
    used = 0
    while True:
        b = int(rng.integers(32, 127))
        enc.push_byte(b)
        n = enc.drain_bits().size
        if used + n > room:
            return bytes(chars)
        used += n
        chars.append(b)


def recorded(x48, fs, carrier, ppm=0.0, drift=0.0, phase=0.0):
    """A baseband transmission made at 48 kHz (our modulator at rf 0) as a
    sound card at `fs` records it: brought to fs, with the receiver's clock
    `ppm` slower than the sender's, by SciPy's polyphase resampler; put on
    `carrier` Hz drifting by `drift` Hz a second from there; the real part,
    as a complex array with zero imaginary part (complex128)."""
    from fractions import Fraction

    from channel_model import poly_resample
    from scipy.signal import resample_poly

    r = Fraction(fs / MOD_FS).limit_denominator(10_000)
    x = np.asarray(x48, np.complex128)
    if r != 1:
        x = resample_poly(x, r.numerator, r.denominator, window=("kaiser", 8.0))
    x = poly_resample(x, ppm)
    t = np.arange(x.size) / fs
    return (x * np.exp(1j * (2 * np.pi * (carrier * t + 0.5 * drift * t * t) + phase))).real.astype(np.complex128)


def real_noise(n, fs, power, snr_db, rng):
    """Real white noise (as complex128 with zero imaginary part) at snr_db in
    2500 Hz against a real signal of mean power `power`."""
    sigma = np.sqrt(power * 10 ** (-snr_db / 10) * (fs / 2) / 2500)
    return rng.normal(0, sigma, n).astype(np.complex128)
