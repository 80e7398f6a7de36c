"""Covering a whole FT8 (or FT4) slot with ft8_sync_fine / ft4_sync_fine.

ft8_sync and ft4_sync score whole symbols and whole tone bins only: a burst
that begins half a symbol after their grid, or whose tones lie halfway
between two bins, falls between the cells.  ft8_sync_fine and ft4_sync_fine
search every eighth of a symbol and every half bin, then refine each candidate
on its own narrow band to a thirty-second of a symbol and a small fraction of
a bin, and give soft values from coherent sums over several symbols ("llr",
and "llr_alt" over another number of them); decode_soft goes on with
ordered-statistics decoding where belief propagation gives up.  A burst found
at several places is the same message: the decodes are merged by message,
keeping the best candidate's position.  Each decoded burst is subtracted
from the slot (ft8_subtract, ft4_subtract) and the band around it searched
again, so that a weaker station beside or under a stronger one decodes.

A slot's recording rarely holds every burst whole: a station whose clock runs
early starts before the recording, a late one ends after it.  The fine
searches therefore see the slot between two stretches of silence, each twice
as long as the sync block at the end of a burst (14 symbols, 2.24 s, for FT8;
10 symbols, 0.48 s, for FT4), and search every start whose burst fits in
between: a burst may lose its outer sync block, and as many data symbols again,
to either edge.  Silent symbols cost a burst nothing but what it lost: they
give soft values of zero (erasures), which the LDPC code fills in.

FT8 and FT4 run at 12000 samples a second: a symbol is 1920 (FT8) or 576
(FT4) samples whatever the fs given, which sets only the tone frequencies, so
a recording at 48 kHz passed as it is holds no burst the searches can see.
decode_slot therefore takes a recording at its own rate and brings it to
12000 samples a second first (see to_12k); its results count samples of the
recording as given.

    PYTHONPATH=build python examples/ft8_slot.py
"""
import math

import numpy as np

import vatel_sdr as v

# fine search, codec, subtraction, samples a symbol, tone spacing (Hz),
# tones, channel symbols
MODES = {
    "ft8": (v.ft8_sync_fine, v.Ft8Codec, v.ft8_subtract, 1920, 6.25, 8, 79),
    "ft4": (v.ft4_sync_fine, v.Ft4Codec, v.ft4_subtract, 576, 20.833334, 4, 105),
}
# Passes of search, decoding and subtraction, and the candidates of each
# band searched again.
PASSES = 4
NEAR_CAND = 8

# The all-zero codeword, whose data tones are all tone 0, carries a valid CRC.
# A candidate whose bins lie just above a station, or whose rows lie mostly in
# silence, sees its own tone 0 as the strongest in every symbol it has and so
# decodes to it, from nothing; no station sends it (for FT8 it is the
# all-zero payload, an empty free text; FT4 whitens the payload first, so
# there it is the payload equal to the whitening).  Reference decoders drop
# it too.
NOTHING = {mode: codec.decode_hard(np.zeros_like(codec.encode(bytes(10))))
           for mode, (_, codec, *_) in MODES.items()}


RATE = 12000.0  # samples a second of FT8 and FT4


def to_12k(iq, fs):
    """iq (a recording at fs samples a second, any rate) at 12000 samples a
    second: its spectrum up to the lower of the two Nyquist frequencies,
    moved onto the new number of samples.  This works for any fs, whole or
    not, at the cost of one FFT of the recording; for a whole-number rate
    scipy.signal.resample_poly(iq, 12000 // g, fs // g), g = gcd(12000, fs),
    does as well.  The output's length is rounded to a whole sample, a rate
    error below one sample over the recording."""
    if not (math.isfinite(fs) and fs > 0):
        raise ValueError(f"fs must be a positive sample rate, got {fs}")
    if fs == RATE or iq.size == 0:
        return iq
    n = iq.size
    m = max(round(n * RATE / fs), 1)
    # Bins strictly below both Nyquist frequencies: none is folded over, and
    # every kept bin has a place in both spectra.
    k = min(math.ceil(n * min(fs, RATE) / 2 / fs) - 1, (min(n, m) - 1) // 2)
    spectrum = np.fft.fft(iq)
    moved = np.zeros(m, complex)
    moved[:k + 1] = spectrum[:k + 1]
    if k > 0:
        moved[-k:] = spectrum[-k:]
    return (np.fft.ifft(moved) * (m / n)).astype(np.complex64)


def decode_slot(iq, fs, base_hz, max_hz, mode="ft8", max_cand=40):
    """Every message decoded in iq (complex64, a recording at fs samples a
    second, any rate) with tone 0 from base_hz to max_hz:
    {payload: {"start_sample", "tone0_hz", "score"}}, the refined position of
    the best candidate that decoded it.  "start_sample" counts samples of iq
    at fs; it is negative for a burst that began before the recording, and a
    burst may also end after it.  max_cand bounds the candidates refined and
    decoded in the first pass, best first.

    Each decoded burst is subtracted from the slot (ft8_subtract /
    ft4_subtract), and the band around it searched again: a weaker station
    beside or under a stronger one decodes once the stronger one is gone.
    A candidate that overlaps a burst subtracted in the same pass saw that
    burst's tones (a strong burst seen from a place shifted by whole symbols
    or tones gives soft values of its own tones in another order, which can
    read as another message), so it is not decoded there: the next pass
    searches its band on the slot without that burst, where an echo has
    nothing left and a station has all it had."""
    search, codec, subtract, hop, spacing, tones, n_sym = MODES[mode]
    x = to_12k(iq, fs)
    decoded = {}  # payload: (start at 12000 samples a second, tone 0, score)
    bands, n_cand = [(base_hz, max_hz)], max_cand
    for _ in range(PASSES):
        removed = []  # (start, tone 0) of the bursts subtracted in this pass
        for lo, hi in bands:
            for cand in search(x, RATE, lo, hi, n_cand):
                start, hz = cand["start_sample"], cand["tone0_hz"]
                if any(abs(start - s) < n_sym * hop and abs(hz - f) < (tones + 1) * spacing for s, f in removed):
                    continue
                # Each set of soft values alone, then both together: where
                # neither decodes, their noise differs enough that the sum
                # sometimes does (each comes at an rms of 2.83; the sum
                # divided by 2.83 has an rms near 2).
                a, b = cand["llr"], cand["llr_alt"]
                for llr in (a, b, (a + b) / 2.83):
                    payload = codec.decode_soft(llr)
                    if payload is not None:
                        break
                if payload is None or payload == NOTHING[mode] or payload in decoded:
                    continue
                decoded[payload] = (start, hz, cand["score"])
                x = subtract(x, RATE, codec.encode(payload), start, hz)
                removed.append((start, hz))
        if not removed:
            break
        # The next pass: the bands of the bursts just subtracted, wide
        # enough for a station whose tones overlap theirs from either side.
        reach = (2 * tones + 1) * spacing
        spans = sorted((max(f - reach, base_hz), min(f + reach, max_hz)) for _, f in removed)
        bands = [list(spans[0])]
        for lo, hi in spans[1:]:
            if lo <= bands[-1][1]:
                bands[-1][1] = max(bands[-1][1], hi)
            else:
                bands.append([lo, hi])
        n_cand = NEAR_CAND
    return {payload: {"start_sample": start if fs == RATE else round(start * fs / RATE), "tone0_hz": hz,
                      "score": score} for payload, (start, hz, score) in decoded.items()}


def text(payload):
    m = v.ft8_unpack(payload)
    return " ".join(m[key] for key in ("call_to", "call_de", "extra") if key in m)


def main():
    fs, snr_db = 12000.0, -12.0
    rng = np.random.default_rng(15)
    slot = np.zeros(int(15 * fs), np.complex64)
    # (message, tone 0 in Hz, first sample): on the grid of a search from
    # 200 Hz, half a bin off, half a symbol late, and both; then one that
    # began a second before the recording and one that ends half a second
    # after it.
    bursts = [(("CQ", "K1ABC", "FN42"), 200.0 + 6.25 * 80, 3 * 1920),
              (("K1ABC", "W9XYZ", "EN37"), 200.0 + 6.25 * 160 + 3.125, 4 * 1920),
              (("W9XYZ", "K1ABC", "-11"), 200.0 + 6.25 * 240, 5 * 1920 + 960),
              (("K1ABC", "W9XYZ", "R-09"), 200.0 + 6.25 * 320 + 3.125, 6 * 1920 + 960),
              (("CQ", "W9XYZ", "EN37"), 2437.0, -12000),
              (("W9XYZ", "K1ABC", "RR73"), 2711.0, slot.size + 6000 - 151680)]
    for message, hz, start in bursts:
        tones = v.Ft8Codec.encode(v.ft8_pack_standard(*message))
        burst = v.Ft8Mod(fs, hz, 0.0, 1.0).modulate(tones)
        first, end = max(start, 0), min(start + burst.size, slot.size)
        slot[first:end] += burst[first - start:end - start]
    # Unit-power bursts: the noise in 2500 Hz sets the SNR.
    sigma = math.sqrt(10 ** (-snr_db / 10) * fs / 2500.0 / 2)
    slot += (sigma * (rng.normal(size=slot.size) + 1j * rng.normal(size=slot.size))).astype(np.complex64)

    one = {v.Ft8Codec.decode_soft(c["llr"]) for c in v.ft8_sync(slot, fs, 200.0, 3000.0, 0, 14, 20)}
    print(f"FT8 slot at {snr_db:.0f} dB SNR in 2500 Hz, {len(bursts)} bursts on and off the search's grid "
          "and across the slot's edges")
    print(f"  one call decodes {len(one - {None})} of {len(bursts)}")
    found = decode_slot(slot, fs, 200.0, 3000.0)
    print(f"  decode_slot decodes {len(found)}:")
    for payload, where in sorted(found.items(), key=lambda item: item[1]["tone0_hz"]):
        print(f"    t={where['start_sample'] / fs:5.2f} s  f={where['tone0_hz']:8.3f} Hz  {text(payload)}")


if __name__ == "__main__":
    main()
