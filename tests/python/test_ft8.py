"""FT8/FT4 through the Python surface."""
import shutil
import subprocess

import numpy as np
import pytest

import vatel_sdr as v

FS = 12000.0


def test_pack_unpack_standard_and_free_text():
    p = v.ft8_pack_standard("CQ", "K1ABC", "FN42")
    assert isinstance(p, bytes) and len(p) == 10
    assert v.ft8_unpack(p) == {"type": "standard", "call_to": "CQ", "call_de": "K1ABC", "extra": "FN42"}
    assert list(v.ft8_unpack(p)) == ["type", "call_to", "call_de", "extra"]
    q = v.ft8_pack_free_text("HELLO WORLD")
    assert v.ft8_unpack(q) == {"type": "free_text", "text": "HELLO WORLD"}
    assert list(v.ft8_unpack(q)) == ["type", "text"]


# Free text, its payload, and the text it reads back as.  A shorter text goes
# out right-justified, as ft8code sends it; the pad, in front or behind, is
# not part of the text read back.
FREE_TEXTS = [
    ("HI", "00000000000000060e00", "HI"),
    (" HI", "00000000000000060e00", "HI"),
    ("TNX 73 GL", "0000021ac87af8af0000", "TNX 73 GL"),
    ("CQ TEST", "0000000022df62591800", "CQ TEST"),
    ("TRAIL  ", "00000000000b60c48000", "TRAIL"),
    ("A  B", "00000000000018df0800", "A  B"),
    ("A B C D E F G", "23f48f9088bdbb418200", "A B C D E F G"),
    ("", "00000000000000000000", ""),
]


@pytest.mark.parametrize("text, payload, back", FREE_TEXTS)
def test_free_text_is_packed_right_justified_as_ft8code_packs_it(text, payload, back):
    p = v.ft8_pack_free_text(text)
    assert p == bytes.fromhex(payload)
    assert v.ft8_unpack(p) == {"type": "free_text", "text": back}
    # ft8code reads its argument as a message (it would take "A  B" as
    # "A B", an empty one as nothing); "TRAIL  " it sends as "TRAIL".
    if back and "  " not in back and shutil.which("ft8code"):
        assert ft8code_bits(back) == (back, p)


def test_free_text_sent_left_justified_reads_back_without_the_pad():
    # "HI" and 11 spaces, as earlier senders packed it.
    assert v.ft8_unpack(bytes.fromhex("3c470095449f25b00000")) == {"type": "free_text", "text": "HI"}


def test_pack_unpack_telemetry():
    # Data bytes shifted up by one bit, the top bit of the next below; n3 = 5.
    t = v.ft8_pack_telemetry(bytes(range(9)))
    assert t == bytes([0, 2, 4, 6, 8, 10, 12, 14, 0x11, 0x40])
    u = v.ft8_unpack(t)
    assert u == {"type": "telemetry", "data": bytes(range(9))}
    assert list(u) == ["type", "data"] and type(u["data"]) is bytes
    # Only the low 71 of the 72 bits travel.
    assert v.ft8_unpack(v.ft8_pack_telemetry(b"\xff" * 9)) == {
        "type": "telemetry", "data": b"\x7f" + b"\xff" * 8}


EXTRA_ERROR = ("ft8_pack_standard: cannot pack extra {} (expected a grid such as FN42, R and a grid, a signed "
               "report from -30 to +127, R and such a report, RRR, RR73, 73 or nothing)")

# The extra of K1ABC W9XYZ <extra>, its payload, the extra it reads back as,
# and whether ft8code sends the same 77 bits for K1ABC W9XYZ <read back>.
EXTRAS = [
    ("FN42", "09bde3506149dc0a1988", "FN42", True),
    ("AA00", "09bde3506149dc000008", "AA00", True),
    ("RR99", "09bde3506149dc1fa3c8", "RR99", True),
    ("R FN42", "09bde3506149dc2a1988", "R FN42", True),
    ("R AA00", "09bde3506149dc200008", "R AA00", True),
    ("", "09bde3506149dc1fa448", "", True),
    ("73", "09bde3506149dc1fa508", "73", True),
    ("RRR", "09bde3506149dc1fa488", "RRR", True),
    # ft8code sends the square RR73 (field 32373); the token (32403) sent
    # here reads back the same in both.
    ("RR73", "09bde3506149dc1fa4c8", "RR73", False),
    ("+07", "09bde3506149dc1fae88", "+07", True),
    ("+7", "09bde3506149dc1fae88", "+07", True),
    ("7", "09bde3506149dc1fae88", "+07", True),
    ("-0", "09bde3506149dc1facc8", "+00", True),
    ("-12", "09bde3506149dc1fa9c8", "-12", True),
    ("-30", "09bde3506149dc1fa548", "-30", True),
    ("+50", "09bde3506149dc1fb948", "+50", True),
    # ft8code takes reports up to +50 only (it reads these bits as +26).
    ("+127", "09bde3506149dc1fcc88", "+127", False),
    ("R+05", "09bde3506149dc3fae08", "R+05", True),
    ("R5", "09bde3506149dc3fae08", "R+05", True),
    ("R-30", "09bde3506149dc3fa548", "R-30", True),
    ("R+127", "09bde3506149dc3fcc88", "R+127", False),
]


def ft8code_bits(message):
    """The text ft8code reads back for message, and its 77 bits as a payload."""
    lines = subprocess.run(["ft8code", message], capture_output=True, text=True, check=True).stdout.splitlines()
    bits = lines[lines.index("Source-encoded message, 77 bits: ") + 1].strip()
    return lines[2][40:78].strip(), int(bits + "000", 2).to_bytes(10, "big")


@pytest.mark.parametrize("extra, payload, back, same_as_ft8code", EXTRAS)
def test_pack_standard_sends_the_extra_it_was_given(extra, payload, back, same_as_ft8code):
    p = v.ft8_pack_standard("K1ABC", "W9XYZ", extra)
    assert p == bytes.fromhex(payload)
    assert v.ft8_unpack(p) == {"type": "standard", "call_to": "K1ABC", "call_de": "W9XYZ", "extra": back}
    if same_as_ft8code and shutil.which("ft8code"):
        message = f"K1ABC W9XYZ {back}".strip()
        assert ft8code_bits(message) == (message, p)


# Each of these went out as another message: -31 as 73, -35 as the grid
# AA00, R-40 as the grid R RR95, 200 as -56, a text that is neither grid,
# token nor report as +00; "R FN42" with another space, or lower case, too.
@pytest.mark.parametrize("extra, shown", [(e, f'"{e}"') for e in [
    "-31", "-35", "-50", "-128", "R-31", "R-40", "R200", "200", "+128",
    "JO22DB", "fn42", "FN4", "XYZ", "SS99", "+07dB", "+07 ", " FN42", "R  FN42", "R fn42", "RFN42", "R 73", "R", "+",
]] + [
    # Shown in double quotes with escapes, as other errors show a text.
    ("FN42\n", r'"FN42\n"'), ('A"B\\', r'"A\"B\\"'), ("\t\x01", r'"\t\u{1}"'), ("café", '"café"'),
])
def test_pack_standard_refuses_an_extra_it_cannot_send(extra, shown):
    with pytest.raises(ValueError) as info:
        v.ft8_pack_standard("K1ABC", "W9XYZ", extra)
    assert str(info.value) == EXTRA_ERROR.format(shown)


CALL_ERROR = "ft8_pack_standard: failed to pack message (invalid callsign?)"


# Calls a standard message carries as typed keep their bits (ft8code sends
# the same 77 bits where it takes the message; it refuses a report after CQ
# and reads the 3DA0 and 3X forms otherwise).
@pytest.mark.parametrize("message, payload, same_as_ft8code", [
    (("CQ", "K1ABC", "FN42"), "000000204def1a8a1988", True),
    (("CQ", "K1ABC/R", "FN42"), "000000204def1aca1988", True),
    (("K1ABC/R", "W9XYZ", "R-12"), "09bde3586149dc3fa9c8", True),
    (("K1ABC/P", "W9XYZ/P", "R-12"), "09bde3586149dc7fa9d0", True),
    (("CQ DX", "K1ABC", "FN42"), "000046f04def1a8a1988", True),
    (("CQ TEST", "K1ABC", "FN42"), "00615f904def1a8a1988", True),
    (("CQ 123", "K1ABC", "FN42"), "000007e04def1a8a1988", True),
    (("QRZ", "KH7Z", ""), "00000014b9bfbe9fa448", False),
    (("DE", "K1A", ""), "000000004deefe1fa448", False),
    (("KA1ABC", "3DA0XYZ", "RR73"), "95c652111ba6119fa4c8", False),
    (("CQ", "3XA1BC", "FN42"), "00000025f291b10a1988", False),
])
def test_pack_standard_keeps_the_bits_of_calls_that_read_back(message, payload, same_as_ft8code):
    p = v.ft8_pack_standard(*message)
    assert p == bytes.fromhex(payload)
    assert v.ft8_unpack(p) == dict(zip(["type", "call_to", "call_de", "extra"], ("standard",) + message))
    if same_as_ft8code and shutil.which("ft8code"):
        text = " ".join(message).strip()
        assert ft8code_bits(text) == (text, p)


# Calls that a standard message would carry as a hash (a prefix, a suffix
# other than /R and /P, more than six characters: "<...>" to every reader),
# or as another call (CQ A, 3XA1ABC, K1ABC/P beside a /P).
@pytest.mark.parametrize("message", [
    ("CQ", "PJ4/K1ABC", ""), ("CQ", "VE3/K1ABC", ""), ("CQ", "KH1/KH7Z", ""), ("CQ", "YW18FIFA", ""),
    ("CQ", "K1ABC/QRP", ""), ("W9XYZ", "PJ4/K1ABC", "-11"), ("PJ4/K1ABC", "W9XYZ", "RR73"),
    ("CQ", "AB/CD12", "FN42"), ("CQ A B", "K1ABC", ""), ("QA1ABC", "K1ABC", ""), ("K1ABC/R", "W9XYZ/P", "R-12"),
])
def test_pack_standard_refuses_a_call_that_would_not_read_back(message):
    with pytest.raises(ValueError) as info:
        v.ft8_pack_standard(*message)
    assert str(info.value) == CALL_ERROR


@pytest.mark.parametrize("call, text", [
    (lambda: v.ft8_pack_telemetry(b"\0" * 8), "ft8_pack_telemetry: expected 9 bytes, got 8"),
    (lambda: v.ft8_unpack(b"\0" * 11), "ft8_unpack: expected 10 bytes, got 11"),
    (lambda: v.ft8_pack_standard("CQ", "??", "FN42"),
     "ft8_pack_standard: failed to pack message (invalid callsign?)"),
    # A bad callsign is reported before a bad extra.
    (lambda: v.ft8_pack_standard("CQ", "??", "-31"),
     "ft8_pack_standard: failed to pack message (invalid callsign?)"),
    (lambda: v.ft8_pack_free_text("THIS TEXT IS TOO LONG"),
     "ft8_pack_free_text: failed to pack message (text too long or invalid chars?)"),
    (lambda: v.Ft8Mod(FS, 1000.0, 0.0, 1.0).modulate(np.zeros(57, np.uint8)),
     "Ft8Mod.modulate: expected 58 tone indices, got 57"),
    (lambda: v.Ft4Mod(FS, 1000.0, 0.0, 1.0).modulate(np.zeros(0, np.uint8)),
     "Ft4Mod.modulate: expected 87 tone indices, got 0"),
    (lambda: v.Ft8Demod(FS, 1000.0).demodulate(np.zeros(10, np.complex64)),
     "Ft8Demod.demodulate: input too short (10 < 151680)"),
])
def test_error_texts(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_codec_is_static_and_takes_bytes():
    assert v.Ft8Codec.encode.__text_signature__ == "(payload)"
    with pytest.raises(TypeError, match="argument 'payload': 'bytearray' object is not an instance of 'bytes'"):
        v.Ft8Codec.encode(bytearray(10))
    assert v.Ft8Codec().encode(b"\0" * 10).size == 58


@pytest.mark.parametrize("codec, mod, demod, tones, samples", [
    (v.Ft8Codec, v.Ft8Mod, v.Ft8Demod, 58, 151680),
    (v.Ft4Codec, v.Ft4Mod, v.Ft4Demod, 87, 60480),
])
def test_encode_modulate_demodulate_decode(codec, mod, demod, tones, samples):
    payload = v.ft8_pack_standard("K1ABC", "W9XYZ", "-12")
    t = codec.encode(payload)
    assert t.dtype == np.uint8 and t.size == tones
    assert codec.decode_hard(t) == payload
    iq = mod(FS, 1000.0, 0.0, 1.0).modulate(t)
    assert iq.dtype == np.complex64 and iq.size == samples
    assert np.array_equal(demod(FS, 1000.0).demodulate(iq), t)


@pytest.mark.parametrize("sync, codec, mod, spacing, hop", [
    (v.ft8_sync, v.Ft8Codec, v.Ft8Mod, 6.25, 1920),
    (v.ft4_sync, v.Ft4Codec, v.Ft4Mod, 20.833334, 576),
])
def test_sync_finds_a_burst_and_its_soft_bits_decode(sync, codec, mod, spacing, hop, rng):
    payload = v.ft8_pack_standard("CQ", "K1ABC", "FN42")
    k, s = 7, 4
    iq = mod(FS, 1000.0 + spacing * k, 0.0, 1.0).modulate(codec.encode(payload))
    buf = (rng.normal(0, 0.1, 15 * 12000) + 1j * rng.normal(0, 0.1, 15 * 12000)).astype(np.complex64)
    buf[s * hop:s * hop + iq.size] += iq
    cands = sync(buf, FS, 1000.0, 1300.0, 0, 20, 4)
    assert isinstance(cands, list) and 1 <= len(cands) <= 4
    best = cands[0]
    assert list(best) == ["time_sym", "freq_bin", "score", "llr"]
    assert (best["time_sym"], best["freq_bin"]) == (s, k)
    assert best["llr"].dtype == np.float32 and best["llr"].size == 174
    assert codec.decode_soft(best["llr"]) == payload


def test_sync_argument_ranges():
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        v.ft8_sync(np.zeros(10, np.complex64), FS, 1000.0, 1100.0, 2**31, 0, 1)
    with pytest.raises(OverflowError):
        v.ft8_sync(np.zeros(10, np.complex64), FS, 1000.0, 1100.0, 0, 1, -1)
