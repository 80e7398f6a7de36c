"""The README's examples run as written, each on its own: a reader copies one
block, not the blocks before it."""
import pathlib
import re
import sys
import wave

import numpy as np
import pytest
from scipy.signal import resample_poly

import ft8_model
import psk31_model
import vatel_sdr as v

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
TEXT = README.read_text()
BLOCKS = list(re.finditer(r"```python\n(.*?)```", TEXT, re.S))
# The sound card's recipe reads WAV files that its test writes.
WAV_BLOCKS = [b for b in BLOCKS if "wave.open" in b.group(1)]


def line_of(block):
    return TEXT.count("\n", 0, block.start(1))


def run(block):
    # Padded to its own lines, so that a failure names the README's line.
    code = compile("\n" * line_of(block) + block.group(1), str(README), "exec")
    namespace = {"__name__": "__readme__"}
    exec(code, namespace)
    return namespace


def test_the_readme_has_examples():
    assert BLOCKS and len(WAV_BLOCKS) == 1


@pytest.mark.parametrize("block", [b for b in BLOCKS if b not in WAV_BLOCKS],
                         ids=lambda b: f"line {line_of(b) + 1}")
def test_readme_example_runs_in_a_fresh_namespace(block):
    run(block)


def write_wav(path, channels, fs):
    """Real audio (one array a channel, full scale 1.0) as a 16-bit WAV file."""
    pcm = np.clip(np.round(np.stack(channels, axis=1) * 32767), -32767, 32767).astype("<i2")
    with wave.open(str(path), "wb") as f:
        f.setnchannels(len(channels))
        f.setsampwidth(2)
        f.setframerate(fs)
        f.writeframes(pcm.tobytes())


def psk31_audio(line, fs, level, rng):
    """A BPSK31 station (the NumPy model's) on 1000 Hz sending line, after half
    a second of noise, at 10 dB SNR in 2500 Hz, peaking at level."""
    station = psk31_model.station("bpsk", line, fs, 1000.0, phase=0.7).real
    x = np.concatenate([np.zeros(fs // 2), station, np.zeros(fs // 2)])
    sigma = np.sqrt(np.mean(station ** 2) / 10 * (fs / 2) / 2500)
    x += rng.normal(0, sigma, x.size)
    return level * x / np.abs(x).max()


def ft8_audio(message, hz, fs, level, rng):
    """A 15 s FT8 slot (ft8sim's burst, or the NumPy model's) at -10 dB SNR in
    2500 Hz, brought from 12 kHz to fs, peaking at level."""
    slot = ft8_model.slot_audio(message, hz, 0.3)
    slot = slot + ft8_model.real_noise(slot, -10, rng)
    g = np.gcd(12000, fs)
    x = resample_poly(slot, fs // g, 12000 // g)
    return level * x / np.abs(x).max()


LINE = b"CQ CQ DE K1ABC K1ABC PSE K"
MESSAGE = ("CQ", "K1ABC", "FN42")


@pytest.mark.parametrize("fs, stereo, level", [(44100, False, 0.5), (48000, True, 0.003)])
def test_sound_card_recipe_decodes_the_files_it_reads(tmp_path, monkeypatch, fs, stereo, level):
    rng = np.random.default_rng(fs)
    psk31 = [psk31_audio(LINE, fs, level, rng)]
    ft8 = [ft8_audio(MESSAGE, 1234.0, fs, level, rng)]
    if stereo:
        # The other channel holds other stations, on the same frequencies.
        other = psk31_audio(b"QRZ? DE W9XYZ", fs, level, rng)
        psk31.append(np.pad(other, (0, max(psk31[0].size - other.size, 0)))[:psk31[0].size])
        ft8.append(ft8_audio(("CQ", "W9XYZ", "EN37"), 1234.0, fs, level, rng))
    write_wav(tmp_path / "psk31.wav", psk31, fs)
    write_wav(tmp_path / "ft8.wav", ft8, fs)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "path", [str(ROOT / "examples"), *sys.path])
    ns = run(WAV_BLOCKS[0])
    assert LINE.decode() in ns["received"]
    assert list(ns["decodes"]) == [v.ft8_pack_standard(*MESSAGE)]
