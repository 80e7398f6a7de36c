"""Our DVB-T 2K frames stage by stage against GNU Radio's gr-dtv.

gr-dtv (Debian's gnuradio package) is an independent EN 300 744
implementation; it runs as a black box through its Python blocks under
Debian's /usr/bin/python3 (bench/_gr_dtv_peer.py, one fresh flowgraph a
block), the two exchanging .npy files in a temporary folder.  Each stage of
our transmitter is given to gr-dtv's block for it with our input to that
stage, and its output is compared with ours.  Our stage values come from
the frames on air: the cells of each symbol's FFT, the coded bits decided
from them, and the earlier stages by undoing the later ones (the rate-1/2
mother code solved for its input bits, the outer interleaver's delays taken
back, the Reed-Solomon parity dropped).

Stages: energy dispersal, Reed-Solomon (204, 188), the 12 x 17 outer
interleaver, the K=7 mother code and its puncturing, the mapping and its
normalisation, the carriers (numbering, orientation, pilot and TPS places
and boost), the pilot reference sequence, the TPS word with its BCH parity
over a super-frame, and the guard interval; then gr-dtv's receiver on our
super-frames as they are and with the pilot and TPS signs that differ
turned back.  Each line says match or differ; a difference this system
makes by design is printed as such and is not a wrong result.  Also how
many packets a frame carries against the standard's continuous stream.

Without gnuradio (no /usr/bin/python3 with gnuradio.dtv) it says so and
exits 0.  --quick: QPSK 1/2 and guard 1/8 only (the other constellations,
rates and guards are the full run's), the super-frame and the receiver.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

import numpy as np

import vatel_sdr as v
from _checks import exit_status, expect
from _timing import QUICK

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import dvb_t_model as model  # noqa: E402  (its carrier tables and our w_k)

PEER_PYTHON = "/usr/bin/python3"
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_gr_dtv_peer.py")
CP = {"1/32": 64, "1/16": 128, "1/8": 256, "1/4": 512}
CELL_ID = 0x1234
FLUSH = 12 * 11 * 17  # the zero bytes that empty the 12 x 17 interleaver
# Debian's python3 with its own packages: none of our virtual environment's.
PEER_ENV = {k: x for k, x in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}


def peer_available():
    if not os.access(PEER_PYTHON, os.X_OK):
        return False
    probe = subprocess.run([PEER_PYTHON, "-c", "from gnuradio import dtv"], capture_output=True, env=PEER_ENV)
    return probe.returncode == 0


class Peer:
    """Calls collected into one job for one run of the gr-dtv side."""

    def __init__(self, folder):
        self.folder = folder
        self.calls = []

    def put(self, name, array):
        np.save(os.path.join(self.folder, name + ".npy"), array)
        return name

    def call(self, op, data, out, **kw):
        """Queues op on data (an array, or the name of an earlier output)."""
        name = data if isinstance(data, str) else self.put(out + ".in", data)
        self.calls.append({"op": op, "in": name, "out": out, **kw})
        return out

    def run(self):
        with open(os.path.join(self.folder, "job.json"), "w") as f:
            json.dump(self.calls, f)
        done = subprocess.run([PEER_PYTHON, PEER, self.folder], capture_output=True, text=True, env=PEER_ENV)
        if done.returncode != 0:
            raise RuntimeError(f"gr-dtv side failed:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
        self.calls = []

    def get(self, name):
        return np.load(os.path.join(self.folder, name + ".npy"))


# ---------------------------------------------------------------------------
# The standard's tables and sequences

def wk_standard():
    """EN 300 744's pilot reference sequence: its register x^11 + x^2 + 1
    from all ones, read so that w_k = w_(k-11) xor w_(k-9) (eleven ones,
    nine zeros, ...)."""
    w = np.ones(1705, np.uint8)
    for k in range(11, 1705):
        w[k] = w[k - 11] ^ w[k - 9]
    return w


def carriers_of_phase(l):
    """Data carriers, pilot carriers (continual and scattered) and TPS
    carriers of symbol phase l, each ascending."""
    k = np.arange(1705)
    pilot = np.zeros(1705, bool)
    pilot[model.CONTINUAL] = True
    pilot[k % 12 == 3 * l] = True
    tps = np.zeros(1705, bool)
    tps[model.TPS] = True
    return k[~pilot & ~tps], k[pilot], k[tps]


PHASES = [carriers_of_phase(l) for l in range(4)]


def bins(k):
    return (np.asarray(k) - 852) % 2048


# Rows gating X (171 octal) and Y (133 octal): EN 300 744's Table 2.
STANDARD_PUNCTURE = {"1/2": ([1], [1]), "2/3": ([1, 0], [1, 1]), "3/4": ([1, 0, 1], [1, 1, 0]),
                     "5/6": ([1, 0, 1, 0, 1], [1, 1, 0, 1, 0]),
                     "7/8": ([1, 0, 0, 0, 1, 0, 1], [1, 1, 1, 1, 0, 1, 0])}


def signs_turned_back(spectra):
    """Symbols' spectra (symbol 0 of phase 0) with every pilot and TPS
    carrier where our reference sequence and the standard's differ turned
    over: what the standard sends with the same cells."""
    differ = model.wk() != wk_standard()
    fixed = spectra.copy()
    for l in range(spectra.shape[0]):
        _, pilots, tps = PHASES[l % 4]
        known = np.concatenate([pilots, tps])
        flip = bins(known[differ[known]])
        fixed[l, flip] = -fixed[l, flip]
    return fixed


def tps_bits(values):
    """The differential bits of the TPS carriers' values (symbols, 17): bit
    j of each 68-symbol block is 1 where symbol j turned the signs over."""
    prod = np.real(np.sum(values[1:] * np.conj(values[:-1]), axis=1))
    bits = np.concatenate([[0], (prod < 0).astype(np.uint8)])
    bits[::68] = 0
    return bits.reshape(-1, 68)


# ---------------------------------------------------------------------------
# Our frames, stage by stage from the samples on air

class OurFrame:
    """One frame of ours taken apart: symbols, spectra, cells, coded bits."""

    def __init__(self, iq, n_symbols, guard, constellation):
        self.guard, self.constellation = guard, constellation
        self.cp = CP[guard]
        self.symbols = iq.reshape(n_symbols, 2048 + self.cp)
        self.bodies = self.symbols[:, self.cp:]
        self.spectra = np.fft.fft(self.bodies.astype(np.complex128), axis=1)
        self.cells = np.stack([self.spectra[l, bins(PHASES[l % 4][0])] for l in range(n_symbols)])
        b = model.BITS[constellation]
        scale = 1 / np.sqrt(2 * (2 ** b - 1) / 3)
        levels = np.array(model.LEVELS[constellation]) * scale
        flat = self.cells.ravel()
        i_idx = np.argmin(np.abs(flat.real[:, None] - levels), axis=1)
        q_idx = np.argmin(np.abs(flat.imag[:, None] - levels), axis=1)
        bits = np.zeros((flat.size, b), np.uint8)
        for j in range(b // 2):
            shift = b // 2 - 1 - j
            bits[:, 2 * j] = (i_idx >> shift) & 1
            bits[:, 2 * j + 1] = (q_idx >> shift) & 1
        self.coded = bits.ravel()


def solve_mother_code(coded):
    """The input bits u of the rate-1/2 K=7 code from its X outputs
    (171 octal: x_t = u_t ^ u_(t-1) ^ u_(t-2) ^ u_(t-3) ^ u_(t-6)), from the
    zero state; the Y outputs are left to the re-encoding to check."""
    x = coded[0::2].astype(np.uint8)
    u = np.zeros(x.size + 6, np.uint8)
    for t in range(x.size):
        u[t + 6] = x[t] ^ u[t + 5] ^ u[t + 4] ^ u[t + 3] ^ u[t]
    return u[6:]


def deinterleave(data):
    """Takes back the 12 x 17 interleaver (byte t left 17 x 12 x (t mod 12)
    bytes later) from a stream that ends with its flush: the bytes that went
    in, without the flush."""
    n = data.size - FLUSH
    t = np.arange(n)
    return data[t + 204 * (t % 12)]


def coded_len(packets, rate):
    """Coded bits of that many packets in one frame's chain (with the
    interleaver's flush and the code's tail)."""
    return model.coded_len(188 * packets, rate)


def packets_on_air(coded, rate):
    """The packets a frame of ours carries, measured: its coded bits run up
    to where the frame starts sending them again (the cyclic fill), and that
    length is the chain's for one packet count.  (count, length), or (0, 0)
    when no count fits."""
    m = 1
    while (p := coded_len(m, rate)) <= coded.size:
        if np.array_equal(coded[p:], coded[:coded.size - p]):
            return m, p
        m += 1
    return 0, 0


# ---------------------------------------------------------------------------
# The report

def stage(name, verdict, detail, ok):
    """One stage's line: match, or differ and why; ok False (the stage is
    not as the line says) makes it a wrong result."""
    print(f"  {name:<34} {verdict:<8} {detail}", flush=True)
    expect(ok, f"{name}: {verdict} ({detail})")


NAMES = {"qpsk": "QPSK", "qam16": "16-QAM", "qam64": "64-QAM"}


def mode_label(guard, constellation, rate):
    return f"{NAMES[constellation]} {rate}, guard {guard}"


def compare_coding(peer, rng):
    """Energy dispersal, Reed-Solomon, the outer interleaver and the mother
    code, frame by frame over a QPSK 1/2 super-frame: each stage of ours
    undone from the frames' coded bits and given to gr-dtv's block afresh;
    then the four frames' packets and code words through gr-dtv's blocks as
    one stream, as the standard runs them."""
    guard, constellation, rate = "1/8", "qpsk", "1/2"
    per_frame = 40 * 187
    payload = rng.integers(0, 256, 4 * per_frame, dtype=np.uint8)
    sf = v.DvbTSuperFrameMod(v.DvbTSuperFrameParams(guard, constellation, rate, CELL_ID)).modulate(payload)
    n = sf.symbols_per_frame
    frames = []
    for i, iq in enumerate(sf.iq.reshape(4, -1)):
        ours = OurFrame(iq, n, guard, constellation)
        m, used = packets_on_air(ours.coded, rate)
        coded = ours.coded[:used]
        inner_in = solve_mother_code(coded)  # 8 x (204 m + flush) bits, then the 6 tail bits
        interleaved = np.packbits(inner_in[:-6])
        words = deinterleave(interleaved).reshape(m, 204)
        ts = model.transport_stream(payload[i * per_frame:(i + 1) * per_frame], m)
        peer.call("energy_dispersal", ts, f"ed{i}")
        peer.call("reed_solomon", words[:, :188].ravel(), f"rs{i}")
        peer.call("interleave", np.concatenate([words.ravel(), np.zeros(FLUSH, np.uint8)]), f"il{i}")
        peer.call("inner_code", np.concatenate([interleaved, [0]]).astype(np.uint8), f"mc{i}",
                  constellation=constellation, rate=rate, bits=used)
        frames.append(dict(ours=ours, m=m, coded=coded, tail=inner_in[-6:], interleaved=interleaved,
                           words=words, ts=ts))
    peer.call("energy_dispersal", np.concatenate([f["ts"] for f in frames]), "ed_stream")
    peer.call("interleave", np.concatenate([f["words"].ravel() for f in frames]), "il_stream")
    n_bytes = standard_packets_call(peer, constellation, rate, "stream")
    peer.run()

    ms = [f["m"] for f in frames]
    print(f"Coding, a super-frame of {mode_label(guard, constellation, rate)}: {per_frame} payload "
          f"bytes (40 packets) a frame; ours undone from each frame's coded bits")
    for name, out, ours_of, what in [
            ("energy dispersal", "ed", lambda f: f["words"][:, :188].ravel(),
             "gr-dtv's dispersal of each frame's packets gives the bytes its code words carry"),
            ("Reed-Solomon (204, 188)", "rs", lambda f: f["words"].ravel(),
             "gr-dtv's parity of those bytes is the frame's"),
            ("outer interleaver (12 x 17)", "il", lambda f: f["interleaved"],
             f"gr-dtv's interleaver, given each frame's code words and {FLUSH} zero bytes, "
             "gives the bytes its code encodes"),
            ("mother code (K=7, 171/133 octal)", "mc", lambda f: f["coded"],
             "gr-dtv's coder, given those bytes and six zero bits, gives the frame's coded bits")]:
        wrong = [int(np.count_nonzero(peer.get(f"{out}{i}") != ours_of(f))) if
                 peer.get(f"{out}{i}").size == ours_of(f).size else -1 for i, f in enumerate(frames)]
        same = not any(wrong)
        stage(name, "match" if same else "differ",
              what + " (4 frames)" if same else f"items differing in frames 0 to 3: {wrong}", same)

    # Frame to frame: each frame's stages start afresh; a standard stream runs on.
    stream = peer.get("ed_stream").reshape(-1, 188)
    starts = np.cumsum([0] + ms)
    afresh = [np.array_equal(stream[a:b].ravel(), peer.get(f"ed{i}"))
              for i, (a, b) in enumerate(zip(starts, starts[1:]))]
    stage("energy dispersal, frame to frame", "differ",
          f"by design: each frame starts a group of eight (0xB8 at its first packet); "
          f"{sum(afresh)} of 4 frames match gr-dtv's dispersal of the four frames' packets as "
          f"one stream ({ms[0]} packets a frame is not a whole number of groups)",
          afresh == [True, False, False, False])
    stream = peer.get("il_stream")
    starts = np.cumsum([0] + [f["words"].size for f in frames])
    afresh = [np.array_equal(stream[a:b], f["interleaved"][:b - a])
              for a, b, f in zip(starts, starts[1:], frames)]
    stage("outer interleaver, frame to frame", "differ",
          f"by design: it starts each frame from zeros and ends it with {FLUSH} zero bytes; "
          f"{sum(afresh)} of 4 frames begin as gr-dtv's interleaver running over the four "
          "frames' code words", afresh == [True, False, False, False])
    fills = [f["ours"].coded[f["coded"].size:] for f in frames]
    cyclic = all(np.array_equal(fill, np.resize(f["coded"], fill.size)) for f, fill in zip(frames, fills))
    tails = all(not f["tail"].any() for f in frames)
    stage("mother code, frame to frame", "differ",
          "by design: it starts each frame in the zero state and ends it with six zero tail "
          f"bits; the frame's last {fills[0].size} bits send its coded bits again from the start",
          cyclic and tails)
    standard = standard_packets(peer, constellation, "stream", n_bytes)
    stage("packets a frame carries", "differ",
          f"by design: ours {ms[0]} in {n} symbols (up to where each frame's coded bits start "
          f"again); gr-dtv's continuous stream {float(standard):g} in as many",
          ms == [51] * 4 and standard == 63)


def standard_packets_call(peer, constellation, rate, tag):
    """Queues the measurement of the packets gr-dtv's continuous stream
    carries in 68 symbols: its coder given the bytes of one and of two
    super-frames (it holds some back; the difference is exact)."""
    per_super_frame = 272 * 1512 * model.BITS[constellation] * Fraction(rate) / 8
    for k in (1, 2):
        peer.call("inner_code", np.zeros(int(per_super_frame) * k, np.uint8), f"{tag}_len{k}",
                  constellation=constellation, rate=rate, bits=10**9)
    return int(per_super_frame)


def standard_packets(peer, constellation, tag, n_bytes):
    """The packets in 68 symbols that standard_packets_call measured."""
    cells = (peer.get(tag + "_len2").size - peer.get(tag + "_len1").size) // model.BITS[constellation]
    return Fraction(n_bytes, 204) / Fraction(cells, 68 * 1512)


def compare_puncturing_and_mapping(peer, rng, modes):
    """Each mode's coded bits against gr-dtv's coder at that rate and at 1/2,
    its cells against gr-dtv's mapper, and the packets its frames carry
    against gr-dtv's continuous stream."""
    frames = []
    for guard, constellation, rate in modes:
        payload = rng.integers(0, 256, 30 * 187, dtype=np.uint8)
        f = v.DvbTFrameMod(v.DvbTFrameParams(guard, constellation, rate)).modulate(payload)
        ours = OurFrame(f.iq, f.n_symbols, guard, constellation)
        m, used = packets_on_air(ours.coded, rate)
        tag = f"{constellation}_{rate.replace('/', '')}"
        # gr-dtv's outer chain (each stage matched above) gives the bytes
        # our code encodes.
        peer.call("energy_dispersal", model.transport_stream(payload, m), tag + "_ed")
        peer.call("reed_solomon", tag + "_ed", tag + "_rs")
        peer.call("interleave_flushed", tag + "_rs", tag + "_il")
        peer.call("inner_code", tag + "_il", tag + "_mother", constellation=constellation,
                  rate="1/2", bits=2 * (8 * (204 * m + FLUSH) + 6))
        peer.call("inner_code", tag + "_il", tag + "_gr", constellation=constellation, rate=rate,
                  bits=used)
        peer.call("map", ours.coded, tag + "_map", constellation=constellation)
        n_bytes = standard_packets_call(peer, constellation, rate, tag)
        frames.append((constellation, rate, ours, m, used, tag, n_bytes))
    peer.run()
    print(f"Puncturing and mapping, {len(modes)} mode{'s' * (len(modes) > 1)} (guard 1/8): each frame's coded bits and cells")
    punctured, mapped, packets = {}, {}, {}
    for constellation, rate, ours, m, used, tag, n_bytes in frames:
        mother = peer.get(tag + "_mother").reshape(-1, 2)
        theirs = peer.get(tag + "_gr")
        exchanged = model.puncture(mother, *model.PUNCTURE[rate])
        standard = model.puncture(mother, *STANDARD_PUNCTURE[rate])
        coded = ours.coded[:used]
        if rate == "1/2":
            ok = np.array_equal(theirs, coded)
        else:
            ok = (np.array_equal(exchanged, coded) and np.array_equal(standard, theirs)
                  and not np.array_equal(theirs, coded))
        punctured.setdefault(rate, []).append(ok)
        cells = peer.get(tag + "_map")[:ours.cells.size]
        mapped.setdefault(constellation, []).append(np.max(np.abs(cells - ours.cells.ravel())))
        packets[constellation, rate] = (m, standard_packets(peer, constellation, tag, n_bytes))
    for rate, oks in punctured.items():
        if rate == "1/2":
            stage("puncturing 1/2", "match" if all(oks) else "differ",
                  "none: every bit of the mother code is sent", all(oks))
        else:
            x, y = model.PUNCTURE[rate]
            stage(f"puncturing {rate}", "differ",
                  f"by design: ours punctures gr-dtv's mother code by the rows exchanged (X "
                  f"{''.join(map(str, x))}, Y {''.join(map(str, y))}); gr-dtv keeps "
                  "EN 300 744's Table 2" + ("" if all(oks) else " (NOT SO HERE)"), all(oks))
    for constellation, errs in mapped.items():
        err = max(errs)
        stage(f"mapping, normalisation ({constellation})", "match" if err < 1e-5 else "differ",
              f"gr-dtv's cells from our coded bits are ours within {err:.1e}", err < 1e-5)
    if len(packets) > 1:
        print("  packets a frame of 68 symbols carries: ours / gr-dtv's continuous stream (by design)")
        rates = list(dict.fromkeys(r for _, r in packets))
        print(f"  {'':8}" + "".join(f"{r:>14}" for r in rates))
        for constellation in dict.fromkeys(c for c, _ in packets):
            cells = [f"{packets[constellation, r][0]} / {float(packets[constellation, r][1]):g}"
                     for r in rates]
            print(f"  {constellation:8}" + "".join(f"{c:>14}" for c in cells))
        expect(all(m < s for m, s in packets.values()), "a frame of ours carries as many packets "
               "as the standard's stream")


def compare_symbols(peer, rng, guards, constellation="qpsk", rate="1/2"):
    """Carriers, pilots, TPS and the guard interval over one super-frame a
    guard: gr-dtv's reference signals given our data cells, and its cyclic
    prefixer given our symbols."""
    runs = []
    for guard in guards:
        params = v.DvbTSuperFrameParams(guard, constellation, rate, CELL_ID)
        payload = rng.integers(0, 256, 4 * 20 * 187, dtype=np.uint8)
        sf = v.DvbTSuperFrameMod(params).modulate(payload)
        ours = OurFrame(sf.iq, sf.n_symbols, guard, constellation)
        tag = "g" + guard.replace("/", "_")
        peer.call("reference_signals", ours.cells.astype(np.complex64).ravel(), tag + "_ref",
                  constellation=constellation, rate=rate, guard=guard, cell_id=CELL_ID)
        peer.call("cyclic_prefix", ours.bodies.ravel(), tag + "_cp", guard=guard)
        runs.append((guard, sf, ours, tag))
    peer.run()
    w_ours, w_std = model.wk(), wk_standard()
    print(f"Symbols of a super-frame, {constellation.upper()} {rate}, cell id 0x{CELL_ID:04X}, guard "
          f"{', '.join(guards)}: gr-dtv's reference signals given our data cells")
    found = {key: [] for key in ("scale", "data", "places", "signs", "flipped", "words", "tps", "whole", "cp")}
    for guard, sf, ours, tag in runs:
        n = sf.n_symbols
        theirs = np.fft.fft(peer.get(tag + "_ref").reshape(-1, 2048).astype(np.complex128), axis=1)
        # gr-dtv's transform has a gain of its own: taken out on symbol 0's cells.
        data0 = bins(PHASES[0][0])
        scale = np.vdot(ours.spectra[0, data0], theirs[0, data0]) / np.vdot(ours.spectra[0, data0],
                                                                            ours.spectra[0, data0])
        theirs = theirs[:n] / scale
        found["scale"].append(abs(scale))
        ok_data = ok_places = ok_signs = True
        for l in range(n):
            data, pilots, tps = PHASES[l % 4]
            ok_data &= np.max(np.abs(theirs[l, bins(data)] - ours.spectra[l, bins(data)])) < 1e-4
            used = np.zeros(2048, bool)
            used[bins(np.concatenate([data, pilots, tps]))] = True
            for spectrum, w in ((theirs[l], w_std), (ours.spectra[l], w_ours)):
                ok_places &= np.max(np.abs(spectrum[~used])) < 1e-4
                ok_places &= np.allclose(np.abs(spectrum[bins(pilots)]), 4 / 3, atol=1e-4)
                ok_places &= np.allclose(np.abs(spectrum[bins(tps)]), 1, atol=1e-4)
                ok_signs &= np.allclose(spectrum[bins(pilots)], (1 - 2 * w[pilots].astype(float)) * 4 / 3,
                                        atol=1e-4)
            found["flipped"].append(np.count_nonzero(np.sign(theirs[l, bins(pilots)].real)
                                                     != np.sign(ours.spectra[l, bins(pilots)].real)))
        found["data"].append(ok_data)
        found["places"].append(ok_places)
        found["signs"].append(ok_signs)
        ours_tps, their_tps = ours.spectra[:, bins(model.TPS)], theirs[:, bins(model.TPS)]
        words, their_words = tps_bits(ours_tps), tps_bits(their_tps)
        parity = sum(np.count_nonzero(model.bch_parity(w[1:54]) != w[54:]) for w in words)
        found["words"].append((int(np.count_nonzero(words != their_words)) + parity, words))
        signs = np.sign(ours_tps.real) * np.sign(their_tps.real)
        found["tps"].append(np.all(signs == signs[0]) and
                            np.count_nonzero(signs[0] < 0) == np.count_nonzero(w_ours[model.TPS] != w_std[model.TPS]))
        found["whole"].append(np.max(np.abs(theirs - signs_turned_back(ours.spectra))))
        with_cp = peer.get(tag + "_cp")
        found["cp"].append(with_cp.size == sf.iq.size and np.max(np.abs(with_cp - sf.iq)) < 1e-7)

    ok = all(found["data"])
    stage("carrier numbering, orientation", "match" if ok else "differ",
          "gr-dtv puts each of our cells on the carrier and bin we do (its samples are "
          f"{' to '.join(sorted({f'{x:.4g}' for x in found['scale']}))} times ours)", ok)
    ok = all(found["places"])
    stage("pilot, TPS places and boost", "match" if ok else "differ",
          "continual and scattered pilots at 4/3, TPS at 1, on the same carriers; no other "
          "bin sent", ok)
    differ = np.count_nonzero(w_ours != w_std)
    stage("pilot reference sequence", "differ",
          f"by design: ours w_k = w_(k-11) xor w_(k-2), gr-dtv's w_(k-11) xor w_(k-9) (both "
          f"from eleven ones), {differ} of 1705 carriers apart: {min(found['flipped'])} to "
          f"{max(found['flipped'])} of each symbol's 176 pilots have the other sign",
          all(found["signs"]) and differ > 0)
    ok = all(bits == 0 for bits, _ in found["words"])
    words = found["words"][0][1]
    numbers = [int(w[23]) * 2 + int(w[24]) for w in words]
    cells = [f"{int(''.join(map(str, w[40:48])), 2):02X}" for w in words]
    stage("TPS words, BCH parity", "match" if ok else "differ",
          f"each frame's 68-bit word is gr-dtv's bit for bit (frame numbers {numbers}, cell-id "
          f"bytes {' '.join(cells)}; its parity is the code's)" if ok else
          f"bits that differ from gr-dtv's, or parity bits from the code's, a guard: "
          f"{[bits for bits, _ in found['words']]}", ok)
    flipped = np.count_nonzero(w_ours[model.TPS] != w_std[model.TPS])
    stage("TPS carriers' signs", "differ",
          f"by design, through the reference sequence: {flipped} of the 17 TPS carriers start "
          "each block with the other sign and keep it", all(found["tps"]))
    err = max(found["whole"])
    stage("whole symbols, signs turned back", "match" if err < 1e-4 else "differ",
          f"with those pilot and TPS signs turned over, every bin of every symbol is within "
          f"{err:.1e} of gr-dtv's (gr-dtv's gain taken out)", err < 1e-4)
    for guard, ok in zip(guards, found["cp"]):
        stage(f"guard interval {guard} ({CP[guard]} samples)", "match" if ok else "differ",
              "gr-dtv's cyclic prefixer, given our symbols' 2048 samples, gives our frame", ok)


def compare_receiver(peer, rng):
    """gr-dtv's receiver on our super-frames, as sent and with the pilot and
    TPS signs where the sequences differ turned back."""
    guard, constellation, rate = "1/8", "qpsk", "1/2"
    params = v.DvbTSuperFrameParams(guard, constellation, rate, CELL_ID)
    payload = rng.integers(0, 256, 4 * 20 * 187, dtype=np.uint8)
    sf = v.DvbTSuperFrameMod(params).modulate(payload)
    ours = OurFrame(sf.iq, sf.n_symbols, guard, constellation)
    bodies = np.fft.ifft(signs_turned_back(ours.spectra), axis=1)
    turned = np.concatenate([bodies[:, -CP[guard]:], bodies], axis=1).ravel().astype(np.complex64)
    repeats = 3  # gr-dtv locks within the first super-frame or two
    for tag, iq in (("rx_as_sent", sf.iq), ("rx_turned", turned)):
        peer.call("receive", np.tile(iq, repeats), tag, constellation=constellation, rate=rate,
                  guard=guard, cell_id=CELL_ID)
    peer.run()
    print(f"gr-dtv's receiver ({repeats} super-frames back to back, "
          f"{mode_label(guard, constellation, rate)})")
    as_sent = peer.get("rx_as_sent").reshape(-1, 1512)
    turned_out = peer.get("rx_turned").reshape(-1, 1512)
    n = sf.n_symbols
    stage("on our super-frames", "differ",
          f"by design, through the pilot sequence: it gives {as_sent.shape[0]} equalised "
          f"symbols of {repeats * n}", as_sent.shape[0] == 0)
    # Align its symbols with ours: the first that matches a symbol of ours.
    ok = turned_out.shape[0] >= n
    if ok:
        first = int(np.argmin([np.sum(np.abs(turned_out[0] - ours.cells[l])) for l in range(n)]))
        index = (first + np.arange(turned_out.shape[0])) % n
        err = np.abs(turned_out - ours.cells[index])
        worst = float(np.max(err))
        ok = worst < 1e-4
        stage("with those signs turned back", "match" if ok else "differ",
              f"it locks and equalises {turned_out.shape[0]} symbols (from our symbol "
              f"{first}), every cell within {worst:.2g} of ours (rms "
              f"{np.sqrt(np.mean(err ** 2)):.1e})", ok)
    else:
        stage("with those signs turned back", "differ",
              f"it gives {turned_out.shape[0]} symbols of {repeats * n}", False)


def main():
    if not peer_available():
        print(f"skipped: no gnuradio (gr-dtv) for {PEER_PYTHON}; Debian's gnuradio package has it")
        return 0
    version = subprocess.run([PEER_PYTHON, "-c", "from gnuradio import gr; print(gr.version())"],
                             capture_output=True, text=True, env=PEER_ENV).stdout.strip()
    print(f"against gr-dtv of GNU Radio {version}")
    rng = np.random.default_rng(43)
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as folder:
        peer = Peer(folder)
        compare_coding(peer, rng)
        modes = [("1/8", "qpsk", "1/2")]
        if not QUICK:
            modes = [("1/8", c, r) for c in model.BITS for r in model.RATES]
        compare_puncturing_and_mapping(peer, rng, modes)
        compare_symbols(peer, rng, ["1/8"] if QUICK else model.GUARDS)
        compare_receiver(peer, rng)
    print(f"({time.perf_counter() - t0:.1f} s)")
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
