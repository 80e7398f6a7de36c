"""Mono 16-bit wave files at 12 kHz, as wsjtx's jt9 reads them, for the
FT8/FT4 benchmarks."""
import wave

import numpy as np

RATE = 12000


def write_wav(path, audio, scale=32767):
    """Real audio times `scale` as a 16-bit wave file, rounded and clipped:
    a sample a little over full scale would otherwise wrap to the other end."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(audio * scale), -32767, 32767).astype(np.int16).tobytes())


def read_wav(path):
    """A 16-bit mono wave file's samples, full scale 1."""
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), np.int16) / 32768.0
