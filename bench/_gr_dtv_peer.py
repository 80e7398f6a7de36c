"""GNU Radio's gr-dtv blocks run one at a time, for bench/dvb_t_gr_dtv.py.

Runs under Debian's /usr/bin/python3, whose gnuradio bindings these are:
    /usr/bin/python3 _gr_dtv_peer.py DIR
reads DIR/job.json, a list of calls {"op": ..., "in": NAME, "out": NAME,
...}, takes each input from DIR/NAME.npy and writes each output to
DIR/NAME.npy.  Every call is one fresh flowgraph of one gr-dtv block (or of
the receiver's three) between a vector source and a vector sink, so each
block starts from its initial state.  The blocks work on whole groups and
hold some items back, so inputs are padded here and the outputs cut to the
length asked for.
"""
import json
import os
import sys

import numpy as np
from gnuradio import blocks, digital, dtv, fft, gr
from gnuradio.fft import window

CONSTELLATIONS = {"qpsk": dtv.MOD_QPSK, "qam16": dtv.MOD_16QAM, "qam64": dtv.MOD_64QAM}
BITS = {"qpsk": 2, "qam16": 4, "qam64": 6}
RATES = {"1/2": dtv.C1_2, "2/3": dtv.C2_3, "3/4": dtv.C3_4, "5/6": dtv.C5_6, "7/8": dtv.C7_8}
GUARDS = {"1/32": dtv.GI_1_32, "1/16": dtv.GI_1_16, "1/8": dtv.GI_1_8, "1/4": dtv.GI_1_4}
CP = {"1/32": 64, "1/16": 128, "1/8": 256, "1/4": 512}


def run(chain, data, kind, in_vlen, out_kind, out_vlen):
    tb = gr.top_block()
    if kind == "b":
        src = blocks.vector_source_b(np.asarray(data, np.uint8).tolist(), False, in_vlen)
    else:
        src = blocks.vector_source_c(np.asarray(data, np.complex64).tolist(), False, in_vlen)
    sink = blocks.vector_sink_b(out_vlen) if out_kind == "b" else blocks.vector_sink_c(out_vlen)
    tb.connect(src, *chain, sink)
    tb.run()
    return np.array(sink.data(), np.uint8 if out_kind == "b" else np.complex64)


def sync_packets(count):
    packets = np.zeros((count, 188), np.uint8)
    packets[:, 0] = 0x47
    return packets.ravel()


def energy_dispersal(ts, call):
    # Output comes in groups of eight packets once the next sync byte is
    # seen: a whole group more of packets pushes the last one out.
    n = ts.size // 188
    padded = np.concatenate([ts, sync_packets((-n) % 8 + 8)])
    return run([dtv.dvbt_energy_dispersal(1)], padded, "b", 1, "b", 1504)[:ts.size]


def reed_solomon(packets, call):
    n = packets.size // 188
    padded = np.concatenate([packets, np.zeros(188 * ((-n) % 8 + 8), np.uint8)])
    rs = dtv.dvbt_reed_solomon_enc(2, 8, 0x11D, 255, 239, 8, 51, 8)
    return run([rs], padded, "b", 8 * 188, "b", 8 * 204)[:n * 204]


def interleave(data, call):
    padded = np.concatenate([data, np.zeros((-data.size) % 1632 + 1632, np.uint8)])
    return run([dtv.dvbt_convolutional_interleaver(136, 12, 17)], padded, "b", 1632, "b", 1)[:data.size]


def interleave_flushed(data, call):
    """The interleaver on data followed by the 2244 zero bytes that empty it."""
    return interleave(np.concatenate([data, np.zeros(12 * 11 * 17, np.uint8)]), call)


def inner_code(data, call):
    """Packed bytes in, the coded bits out (one per byte), call["bits"] of them."""
    c = call["constellation"]
    coder = dtv.dvbt_inner_coder(1, 1512, CONSTELLATIONS[c], dtv.NH, RATES[call["rate"]])
    padded = np.concatenate([data, np.zeros(20000, np.uint8)])
    symbols = run([coder], padded, "b", 1, "b", 1512)
    b = BITS[c]
    bits = (symbols[:, None] >> np.arange(b - 1, -1, -1)) & 1
    return bits.ravel()[:call["bits"]].astype(np.uint8)


def map_cells(bits, call):
    """Coded bits in (one per byte), cells out."""
    c = call["constellation"]
    b = BITS[c]
    values = bits.reshape(-1, b) @ (1 << np.arange(b - 1, -1, -1))
    return run([dtv.dvbt_map(1512, CONSTELLATIONS[c], dtv.NH, dtv.T2k, 1.0)], values, "b", 1512, "c", 1512)


def params(call):
    rate = RATES[call["rate"]]
    return (CONSTELLATIONS[call["constellation"]], dtv.NH, rate, rate, GUARDS[call["guard"]], dtv.T2k,
            1, call["cell_id"])


def reference_signals(cells, call):
    """1512 cells a symbol in, each symbol's 2048 time samples out: gr-dtv
    places the cells and pilots and transforms them."""
    n = cells.size // 1512
    padded = np.concatenate([cells, np.zeros(1512 * 8, np.complex64)])
    block = dtv.dvbt_reference_signals(gr.sizeof_gr_complex, 1512, 2048, *params(call))
    return run([block], padded, "c", 1512, "c", 2048)[:n * 2048]


def cyclic_prefix(symbols, call):
    cp = CP[call["guard"]]
    return run([digital.ofdm_cyclic_prefixer(2048, 2048 + cp, 0, "")], symbols, "c", 2048, "c", 1)


def receive(iq, call):
    """gr-dtv's receiver front: symbol acquisition, FFT, and the reference
    signals' demodulator (TPS synchronisation and equalisation); the
    equalised data cells out, 1512 a symbol."""
    cp = CP[call["guard"]]
    chain = [dtv.dvbt_ofdm_sym_acquisition(1, 2048, 1705, cp, 30.0),
             fft.fft_vcc(2048, True, window.rectangular(2048), True, 1),
             dtv.dvbt_demod_reference_signals(gr.sizeof_gr_complex, 2048, 1512, *params(call))]
    return run(chain, iq, "c", 1, "c", 1512)


OPS = {"energy_dispersal": energy_dispersal, "reed_solomon": reed_solomon, "interleave": interleave,
       "interleave_flushed": interleave_flushed,
       "inner_code": inner_code, "map": map_cells, "reference_signals": reference_signals,
       "cyclic_prefix": cyclic_prefix, "receive": receive}


def main(folder):
    with open(os.path.join(folder, "job.json")) as f:
        calls = json.load(f)
    for call in calls:
        data = np.load(os.path.join(folder, call["in"] + ".npy"))
        out = OPS[call["op"]](data, call)
        np.save(os.path.join(folder, call["out"] + ".npy"), out)


if __name__ == "__main__":
    main(sys.argv[1])
