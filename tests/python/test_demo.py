"""What examples/demo.py (make demo) prints reads truly: the DVB-T stream's
frames carry the numbers they were sent with, the FT8 slots list what was
sent in the order of frequency, and the OFDM offset's parts add up with
their signs."""
import re
import sys

import pytest
from conftest import EXAMPLES, load_example


@pytest.fixture(scope="module")
def demo():
    # The demo imports examples/ft8_slot.py as a neighbour.
    sys.path.insert(0, str(EXAMPLES))
    try:
        yield load_example("demo")
    finally:
        sys.path.remove(str(EXAMPLES))


def test_dvb_t_stream_frames_are_numbered_as_sent(demo, capsys):
    demo.dvb_t_receive()
    out = capsys.readouterr().out
    frames = re.findall(r"frame (\d): 4000 bytes, TpsWord\(frame_number=(\d),.*payload matches: (\w+)", out)
    assert frames == [("0", "0", "True"), ("1", "1", "True"), ("2", "2", "True")], out
    assert "errors after the first frame: none" in out


def test_ft8_is_a_cq_and_its_answers_in_the_next_slot_by_frequency(demo, capsys, monkeypatch):
    # decode_slot lists its messages in the order its searches found them;
    # turned round here, the demo still prints them by frequency.
    found_by = demo.decode_slot
    monkeypatch.setattr(demo, "decode_slot",
                        lambda *args, **kw: dict(reversed(list(found_by(*args, **kw).items()))))
    demo.ft8()
    out = capsys.readouterr().out
    assert "K1ABC calls CQ in one 15 s slot, and two stations answer in the next" in out
    slots = out.split("  slot ")[1:]
    decodes = [re.findall(r"f=\s*([\d.]+) Hz  (.+)", slot) for slot in slots]
    assert [[text for _, text in d] for d in decodes] == [
        ["CQ K1ABC FN42"], ["K1ABC G4ABC IO91", "K1ABC W9XYZ EN37"]], out
    for d in decodes:
        hz = [float(f) for f, _ in d]
        assert hz == sorted(hz)


def test_ofdm_offset_parts_add_up_with_their_signs(demo, capsys, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # no plot: the demo goes without
    demo.ofdm_receive(tmp_path / "constellation.png")
    out = capsys.readouterr().out
    assert "+ -" not in out and "- -" not in out
    found = re.search(r"offset (-?[\d.]+) kHz \((-?\d+) carriers ([+-]) ([\d.]+) kHz\)", out)
    assert found, out
    total, carriers, sign, rest = found.groups()
    spacing_khz = 1e6 / 64 / 1e3
    parts = int(carriers) * spacing_khz + (1 if sign == "+" else -1) * float(rest)
    assert abs(parts - float(total)) < 0.002
