"""Calling conventions shared by every class: binding, borrows, arrays, results."""
import gc
import sys

import numpy as np
import pytest

import vatel_sdr as v
from conftest import raises_text


@pytest.mark.parametrize("call, text", [
    (lambda: v.BpskMod(1.0, 2.0),
     "BpskMod.__new__() missing 1 required positional argument: 'gain'"),
    (lambda: v.BpskMod(1.0),
     "BpskMod.__new__() missing 2 required positional arguments: 'rf_hz' and 'gain'"),
    (lambda: v.BpskMod(),
     "BpskMod.__new__() missing 3 required positional arguments: 'fs', 'rf_hz', and 'gain'"),
    (lambda: v.BpskMod(1.0, 2.0, 3.0, 4.0),
     "BpskMod.__new__() takes 3 positional arguments but 4 were given"),
    (lambda: v.BpskMod(1.0, 2.0, 3.0, fs=1.0),
     "BpskMod.__new__() got multiple values for argument 'fs'"),
    (lambda: v.BpskMod(1.0, 2.0, gain=1.0, q=1),
     "BpskMod.__new__() got an unexpected keyword argument 'q'"),
    (lambda: v.BpskMod(1.0, 2.0, 3.0).process(),
     "BpskMod.process() missing 1 required positional argument: 'bits'"),
    (lambda: v.BpskMod(1.0, 2.0, 3.0).process(np.zeros(1, np.uint8), 1),
     "BpskMod.process() takes 1 positional arguments but 2 were given"),
    (lambda: v.BpskDemod(1.0).set_gain(1.0, g=2.0),
     "BpskDemod.set_gain() got multiple values for argument 'g'"),
    (lambda: v.BpskDemod(1.0).set_gain(h=2.0),
     "BpskDemod.set_gain() got an unexpected keyword argument 'h'"),
])
def test_binding_errors(call, text):
    raises_text(TypeError, text, call)


def test_keywords_and_ints_are_accepted():
    a = v.BpskMod(fs=8.0, rf_hz=1.0, gain=1.0).process(np.zeros(5, np.uint8))
    b = v.BpskMod(8, 1, 1).process(bits=np.zeros(5, np.uint8))
    assert np.array_equal(a, b)


class FloatLike:
    def __float__(self):
        return 8.0


class IndexLike:
    def __index__(self):
        return 3


def test_float_conversion_follows_the_interpreter():
    # fs 8 and rf_hz 3: the carrier turns 3 pi / 4 a sample.
    bits = np.array([1, 0, 1, 1, 0, 0, 1], np.uint8)
    got = v.BpskMod(FloatLike(), IndexLike(), IndexLike()).process(bits)
    assert np.array_equal(got, v.BpskMod(8.0, 3.0, 3.0).process(bits))
    assert not np.array_equal(got, v.BpskMod(8.0, 0.0, 3.0).process(bits))
    err = raises_text(TypeError, "argument 'fs': must be real number, not str",
                  lambda: v.BpskMod("8", 0.0, 1.0))
    assert isinstance(err.__cause__, TypeError)
    assert str(err.__cause__) == "must be real number, not str"
    raises_text(TypeError, "argument 'gain': must be real number, not NoneType",
            lambda: v.BpskMod(8.0, 0.0, None))


def test_huge_float_becomes_infinite():
    out = v.BpskMod(8.0, 0.0, 1e300).process(np.zeros(1, np.uint8))
    assert np.isinf(out[0].real)


@pytest.mark.parametrize("arg, given", [
    ([0j, 1j], "list"),
    (b"\0\0", "bytes"),
    (np.complex64(1), "complex64"),
    (memoryview(np.zeros(2, np.complex64)), "memoryview"),
])
def test_what_is_not_an_array_is_named_by_its_type(arg, given):
    raises_text(TypeError, f"argument 'iq': '{given}' object is not an instance of 'ndarray'",
            lambda: v.BpskDemod(1.0).process(arg))


def test_none_for_an_array():
    raises_text(TypeError, "argument 'iq': 'None' is not an instance of 'ndarray'",
            lambda: v.BpskDemod(1.0).process(None))


class Sub(np.ndarray):
    pass


def dvb_t_params():
    return v.DvbTFrameParams("1/8", "qpsk", "1/2")


def ofdm_config(data=np.zeros(0, np.int32), values=np.ones(4, np.complex64)):
    return v.OfdmConfig(64, 16, data, np.array([-21, -7, 7, 21], np.int32), values, 1e6, 0.0,
                        1.0, "qpsk", 4)


# Array parameters of every dtype, each called with valid other arguments:
# (call with the array, the parameter's name, its dtype).
ARRAY_PARAMETERS = {
    "Psk31Stream.feed": (lambda a: v.Psk31Stream("bpsk", 8000.0, 1000.0).feed(a), "iq", "complex64"),
    "Bpsk31Demod.process": (lambda a: v.Bpsk31Demod(8000.0, 1000.0, 1.0).process(a), "iq", "complex64"),
    "Qpsk31Mod.modulate_bits": (lambda a: v.Qpsk31Mod(8000.0, 1000.0, 1.0).modulate_bits(a), "bits", "uint8"),
    "ft8_sync": (lambda a: v.ft8_sync(a, 12000.0, 200.0, 3000.0, 0, 10, 5), "iq", "complex64"),
    "Ft8Codec.decode_soft": (lambda a: v.Ft8Codec.decode_soft(a), "llr", "float32"),
    "DvbTFrameMod.modulate": (lambda a: v.DvbTFrameMod(dvb_t_params()).modulate(a), "payload", "uint8"),
    "DvbTFrameStreamDemod.feed": (lambda a: v.DvbTFrameStreamDemod(dvb_t_params(), 68, 100).feed(a),
                                  "iq", "complex64"),
    "OfdmConfig pilot values": (lambda a: ofdm_config(values=a), "pilot_carrier_values", "complex64"),
    "OfdmConfig data carriers": (lambda a: ofdm_config(data=a), "data_carriers", "int32"),
}


def misaligned(dtype, n):
    raw = np.zeros(n * np.dtype(dtype).itemsize + 1, np.uint8)
    return raw[1:].view(dtype)


# Arrays that are not a one-dimensional array of the parameter's dtype:
# (the array for a dtype, the given type's name, what the message says was given).
WRONG_ARRAYS = {
    "float64": (lambda d: np.zeros(16, np.float64), "ndarray", "float64 of shape (16,)"),
    "int16": (lambda d: np.zeros(16, np.int16), "ndarray", "int16 of shape (16,)"),
    "complex128": (lambda d: np.zeros(16, np.complex128), "ndarray", "complex128 of shape (16,)"),
    "int64": (lambda d: np.zeros(16, np.int64), "ndarray", "int64 of shape (16,)"),
    "2-D": (lambda d: np.zeros((2, 8), d), "ndarray", "a 2-dimensional array of shape (2, 8)"),
    "column": (lambda d: np.zeros((16, 1), d), "ndarray", "a 2-dimensional array of shape (16, 1)"),
    "0-d": (lambda d: np.zeros((), d), "ndarray", "a 0-dimensional array of shape ()"),
    "2-D float64": (lambda d: np.zeros((2, 8), np.float64), "ndarray",
                    "a 2-dimensional float64 array of shape (2, 8)"),
    "empty 2-D": (lambda d: np.zeros((0, 3), d), "ndarray", "a 2-dimensional array of shape (0, 3)"),
    "structured": (lambda d: np.zeros(16, [("re", "<f4"), ("im", "<f4")]), "ndarray",
                   "structured dtype [('re', '<f4'), ('im', '<f4')] of shape (16,)"),
    "subclass": (lambda d: np.zeros(16, np.float64).view(Sub), "Sub", "float64 of shape (16,)"),
}
# A byte-swapped array of the parameter's dtype (a uint8 has no byte order).
BIG_ENDIAN = {"complex64": "big-endian complex64 ('>c8')", "float32": "big-endian float32 ('>f4')",
              "int32": "big-endian int32 ('>i4')"}
# Arrays of the parameter's dtype whose data is not contiguous and aligned:
# (the array for a dtype, what the message says of it).
BAD_LAYOUTS = {
    "every second": (lambda d: np.zeros(32, d)[::2],
                     lambda d: f"a view with a stride of {2 * np.dtype(d).itemsize} bytes; "
                               "np.ascontiguousarray(...) gives a copy that is"),
    "reversed": (lambda d: np.zeros(16, d)[::-1],
                 lambda d: f"a view with a stride of -{np.dtype(d).itemsize} bytes; "
                           "np.ascontiguousarray(...) gives a copy that is"),
    "broadcast": (lambda d: np.broadcast_to(np.zeros(1, d), (16,)),
                  lambda d: "a view with a stride of 0 bytes; "
                            "np.ascontiguousarray(...) gives a copy that is"),
    "misaligned": (lambda d: misaligned(d, 16),
                   lambda d: f"its data starts at an address that is not a multiple of "
                             f"{np.dtype(d).alignment} bytes; np.array(...) gives a copy that is aligned"),
}


def cases(kinds):
    """Every callable with every kind; a uint8 has no byte order and is
    aligned at every address, so it meets neither of those kinds."""
    return [(c, k) for c in ARRAY_PARAMETERS for k in kinds
            if ARRAY_PARAMETERS[c][2] != "uint8" or k not in ("byte-swapped", "misaligned")]


@pytest.mark.parametrize("callable_name, kind", cases([*WRONG_ARRAYS, "byte-swapped"]))
def test_wrong_arrays_say_what_they_are(callable_name, kind):
    call, param, dtype = ARRAY_PARAMETERS[callable_name]
    if kind == "byte-swapped":
        arr = np.zeros(16, np.dtype(dtype).newbyteorder(">"))
        given, got = "ndarray", f"{BIG_ENDIAN[dtype]} of shape (16,)"
    else:
        make, given, got = WRONG_ARRAYS[kind]
        arr = make(dtype)
    err = raises_text(TypeError, f"argument '{param}': '{given}' object is not an instance of 'ndarray' "
                                 f"(expected a one-dimensional {dtype} array, got {got})",
                      lambda: call(arr))
    assert isinstance(err.__cause__, TypeError)


@pytest.mark.parametrize("callable_name, kind", cases(BAD_LAYOUTS))
def test_bad_layouts_name_the_argument(callable_name, kind):
    call, param, dtype = ARRAY_PARAMETERS[callable_name]
    make, why = BAD_LAYOUTS[kind]
    arr = make(dtype)
    assert arr.size > 1 and not (arr.flags.c_contiguous and arr.flags.aligned)
    raises_text(TypeError, f"The given array is not contiguous or is misaligned. (argument '{param}': "
                           f"{why(dtype)})",
                lambda: call(arr))


def test_the_sound_card_users_first_errors():
    stream = v.Psk31Stream("bpsk", 48000.0, 1000.0)
    raises_text(TypeError, "argument 'iq': 'ndarray' object is not an instance of 'ndarray' (expected a "
                           "one-dimensional complex64 array, got float32 of shape (4096,))",
                lambda: stream.feed(np.zeros(4096, np.float32)))
    raises_text(TypeError, "argument 'iq': 'ndarray' object is not an instance of 'ndarray' (expected a "
                           "one-dimensional complex64 array, got a 2-dimensional array of shape (2, 2048))",
                lambda: stream.feed(np.zeros((2, 2048), np.complex64)))
    raises_text(TypeError, "The given array is not contiguous or is misaligned. (argument 'iq': a view "
                           "with a stride of 16 bytes; np.ascontiguousarray(...) gives a copy that is)",
                lambda: stream.feed(np.zeros((2048, 2), np.complex64)[:, 0]))
    # The copies the messages suggest are taken.
    assert stream.feed(np.zeros(4096, np.float32).astype(np.complex64)) == ""
    assert stream.feed(np.ascontiguousarray(np.zeros((2048, 2), np.complex64)[:, 0])) == ""
    assert v.Bpsk31Demod(8000.0, 1000.0, 1.0).process(np.array(misaligned(np.complex64, 16))).size == 0


def test_strided_view_is_refused_but_contiguous_views_work():
    base = np.arange(8, dtype=np.complex64) - 4
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned. "):
        v.BpskDemod(1.0).process(base[::2])
    assert np.array_equal(v.BpskDemod(1.0).process(base[2:6]), [1, 1, 0, 0])
    # A view of one element is contiguous whatever its stride.
    assert np.array_equal(v.BpskDemod(1.0).process(base[::5][1:]), [0])


def test_empty_arrays():
    out = v.BpskDemod(1.0).process(np.zeros(0, np.complex64))
    assert out.dtype == np.uint8 and out.shape == (0,)
    # An empty strided view holds no data and is accepted.
    assert v.BpskDemod(1.0).process(np.zeros(4, np.complex64)[::2][:0]).shape == (0,)
    out = v.QpskMod(1.0, 0.0, 1.0).process(np.zeros(1, np.uint8))
    assert out.dtype == np.complex64 and out.shape == (0,)


def test_input_array_subclass_and_readonly_are_accepted():
    arr = np.array([1 + 0j, -1 + 0j], np.complex64).view(Sub)
    arr.flags.writeable = False
    assert list(v.BpskDemod(1.0).process(arr)) == [0, 1]
    assert arr.flags.writeable is False


@pytest.mark.parametrize("dtype", ["<c8", "=c8", np.csingle])
def test_native_byte_order_spelled_any_way_is_accepted(dtype):
    assert list(v.BpskDemod(1.0).process(np.array([1, -1], dtype))) == [0, 1]


def test_uint8_has_no_byte_order_to_refuse():
    bits = np.array([0, 1, 1], np.dtype(">u1"))
    assert np.array_equal(v.BpskMod(8.0, 1.0, 1.0).process(bits),
                          v.BpskMod(8.0, 1.0, 1.0).process(bits.astype(np.uint8)))


def test_result_arrays_own_their_buffer():
    mod = v.BpskMod(8.0, 1.0, 1.0)
    out = mod.process(np.array([0, 1, 1], np.uint8))
    assert out.flags.writeable and out.flags.c_contiguous
    assert out.strides == (8,)
    assert out.base is not None and not isinstance(out.base, np.ndarray)
    out[0] = 5
    keep = out.copy()
    del mod
    gc.collect()
    assert np.array_equal(out, keep)
    other = v.BpskMod(8.0, 1.0, 1.0).process(np.array([0, 1, 1], np.uint8))
    assert not np.shares_memory(out, other)


def test_reentry_through_float_conversion_is_refused():
    demod = v.BpskDemod(1.0)

    class Reenter:
        def __float__(self):
            demod.set_gain(2.0)
            return 1.0

    raises_text(RuntimeError, "Already borrowed", lambda: demod.set_gain(Reenter()))
    # The borrow was released on the failing path.
    demod.set_gain(1.0)


def test_reentry_error_is_not_renamed():
    mod = v.BpskMod(8.0, 0.0, 1.0)

    class Reenter:
        def __float__(self):
            mod.process(np.zeros(1, np.uint8))
            return 1.0

    err = raises_text(RuntimeError, "Already borrowed", lambda: mod.set_gain(Reenter()))
    assert err.__cause__ is None


def test_method_called_with_foreign_receiver():
    with pytest.raises(TypeError):
        v.BpskMod.process(v.BpskDemod(1.0), np.zeros(1, np.uint8))


def test_huge_arrays_do_not_crash():
    big = np.zeros(1 << 22, np.uint8)
    out = v.BpskMod(8.0, 1.0, 1.0).process(big)
    assert out.shape == big.shape


def test_refcounts_stay_balanced():
    bits = np.zeros(16, np.uint8)
    mod = v.BpskMod(8.0, 1.0, 1.0)
    before = sys.getrefcount(bits)
    for _ in range(100):
        mod.process(bits)
        with pytest.raises(TypeError):
            mod.process(bits, 1)
    assert sys.getrefcount(bits) == before
