#!/usr/bin/env python3
"""An independent, plain implementation of the QOR DIREV signal path, used to
check `qor-direv render` sample by sample. Written from the algorithm, not from
the C++ code: double-precision sections with single-precision hand-over, a
single-precision channel-linked peak compressor with a 6 dB soft knee."""

import math
import struct
import sys

_f = struct.Struct("<f")


def f32(x):
    """Rounds a Python float to single precision."""
    try:
        return _f.unpack(_f.pack(x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


# ---------------------------------------------------------------- WAV files
def read_wav(path):
    with open(path, "rb") as fh:
        data = fh.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            frames = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        samples = [v for (v,) in struct.iter_unpack("<f", frames)]
    elif tag == 1 and bits == 16:
        samples = [v / 32768.0 for (v,) in struct.iter_unpack("<h", frames)]
    elif tag == 1 and bits == 24:
        samples = []
        for i in range(0, len(frames) - 2, 3):
            v = frames[i] | (frames[i + 1] << 8) | (frames[i + 2] << 16)
            samples.append((v - (1 << 24) if v & 0x800000 else v) / 8388608.0)
    else:
        raise ValueError("unsupported WAV format %r" % (fmt,))
    chans = [samples[c::channels] for c in range(channels)]
    return rate, chans


def write_wav_float(path, rate, chans):
    n, k = len(chans[0]), len(chans)
    payload = b"".join(struct.pack("<" + "f" * k, *(ch[i] for ch in chans)) for i in range(n))
    fmt = struct.pack("<HHIIHH", 3, k, rate, rate * 4 * k, 4 * k, 32)
    with open(path, "wb") as fh:
        fh.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(payload)) + b"WAVE")
        fh.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        fh.write(b"data" + struct.pack("<I", len(payload)) + payload)


# ---------------------------------------------------------------- signal path
def design(freq, fs):
    f = min(max(freq, 1.0), 0.49 * fs)
    w0 = f * 6.283185307179586 / fs
    cs, sn = math.cos(w0), math.sin(w0)
    alpha = sn / 1.4142
    a0 = 1.0 + alpha
    a1, a2 = (-2.0 * cs) / a0, (1.0 - alpha) / a0
    lp = (((1.0 - cs) * 0.5) / a0, (1.0 - cs) / a0, ((1.0 - cs) * 0.5) / a0, a1, a2)
    hp = (((1.0 + cs) * 0.5) / a0, -(1.0 + cs) / a0, ((1.0 + cs) * 0.5) / a0, a1, a2)
    return lp, hp


class Section:
    def __init__(self):
        self.c = (1.0, 0.0, 0.0, 0.0, 0.0)
        self.z1 = self.z2 = 0.0

    def run(self, x):
        b0, b1, b2, a1, a2 = self.c
        y = b0 * x + self.z1
        self.z1 = b1 * x - a1 * y + self.z2
        self.z2 = b2 * x - a2 * y
        return f32(y)


class Band:
    def __init__(self, fs):
        self.fs = fs
        self.env = 0.0
        self.att = f32(math.exp(f32(-1.0 / f32(0.015 * fs))))
        self.rel = f32(math.exp(f32(-1.0 / f32(0.15 * fs))))
        self.thr, self.ratio = -18.0, 3.0

    def set(self, thr, ratio):
        self.thr = thr
        self.ratio = ratio if ratio >= 1.0 else 1.0

    def process(self, chans, n):
        """Compresses the band in place; returns the largest reduction (dB)."""
        most = 0.0
        inv = f32(1.0 - f32(1.0 / self.ratio))
        for i in range(n):
            p = 0.0
            for ch in chans:
                p = max(p, abs(ch[i]))
            coeff = self.att if p > self.env else self.rel
            self.env = f32(p + f32(f32(self.env - p) * coeff))
            level = -100.0 if self.env <= 0.0 else max(f32(20.0 * f32(math.log10(self.env))), -100.0)
            d = f32(level - self.thr)
            if d <= -3.0:
                r = 0.0
            elif d >= 3.0:
                r = f32(d - f32(d / self.ratio))
            else:
                r = f32(inv * f32((d + 3.0) * (d + 3.0)) / 12.0)
            r = r if r > 0.0 else 0.0
            g = 1.0 if r == 0.0 else (0.0 if r >= 100.0 else f32(10.0 ** (-r / 20.0)))
            for ch in chans:
                ch[i] = f32(g * ch[i])
            most = max(most, r)
        return most


def render(rate, chans, params, block):
    k = len(chans)
    secs = [[Section() for _ in range(8)] for _ in range(k)]  # lp1a lp1b hp1a hp1b lp2a lp2b hp2a hp2b
    bands = [Band(rate) for _ in range(3)]
    out = [list(ch) for ch in chans]
    n_total = len(chans[0])
    reductions = []
    for start in range(0, n_total, block):
        n = min(block, n_total - start)
        lo, hi = design(params["xlo"], rate), design(params["xhi"], rate)
        for s in secs:
            s[0].c = s[1].c = lo[0]
            s[2].c = s[3].c = lo[1]
            s[4].c = s[5].c = hi[0]
            s[6].c = s[7].c = hi[1]
        for band, (t, r) in zip(bands, (("thrL", "ratL"), ("thrM", "ratM"), ("thrH", "ratH"))):
            band.set(params[t], params[r])
        split = [[[0.0] * n for _ in range(k)] for _ in range(3)]
        for c in range(k):
            s = secs[c]
            for i in range(n):
                x = out[c][start + i]
                split[0][c][i] = s[1].run(s[0].run(x))
                rest = s[3].run(s[2].run(x))
                split[1][c][i] = s[5].run(s[4].run(rest))
                split[2][c][i] = s[7].run(s[6].run(rest))
        reductions.append(max([0.0] + [band.process(split[b], n) for b, band in enumerate(bands)]))
        for c in range(k):
            for i in range(n):
                out[c][start + i] = f32(f32(split[0][c][i] + split[1][c][i]) + split[2][c][i])
    return out, reductions


DEFAULTS = {"xlo": 200.0, "xhi": 2500.0, "thrL": -18.0, "ratL": 3.0,
            "thrM": -18.0, "ratM": 3.0, "thrH": -18.0, "ratH": 3.0}


def main(argv):
    if len(argv) < 3:
        print("usage: reference_render.py IN OUT [--block N] [ID=VALUE ...]", file=sys.stderr)
        return 2
    params, block, rest = dict(DEFAULTS), 512, argv[3:]
    while rest:
        item = rest.pop(0)
        if item == "--block":
            block = int(rest.pop(0))
        else:
            key, value = item.split("=")
            params[key] = float(value)
    rate, chans = read_wav(argv[1])
    out, _ = render(rate, chans, params, block)
    write_wav_float(argv[2], rate, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
