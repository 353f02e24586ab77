#!/usr/bin/env python3
"""Renders test material with `qor-direv render --set ...` and with the plain
reference implementation, and checks that they agree to within 1e-6."""

import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_render as ref  # noqa: E402

TOLERANCE = 1e-6

#        rate    channels block  seconds  settings
CASES = [
    (44100, 2, 512, 0.30, {"thrL": -30.0, "ratL": 4.0, "thrM": -24.0, "ratM": 2.5, "thrH": -36.0, "ratH": 8.0}),
    (48000, 1, 64, 0.25, {"xlo": 120.0, "xhi": 5000.0, "thrL": -40.0, "ratL": 10.0, "thrM": -12.0, "ratM": 1.0}),
    (48000, 2, 1000, 0.25, {"xlo": 500.0, "xhi": 1000.0, "thrL": -20.0, "ratL": 2.0, "thrH": -50.0, "ratH": 3.3}),
    (96000, 2, 333, 0.15, {"xlo": 60.0, "xhi": 7900.0, "thrL": -6.0, "ratM": 6.0, "thrH": -28.0}),
    (22050, 1, 7, 0.25, {"xlo": 350.0, "xhi": 8000.0, "thrM": -45.0, "ratM": 9.9}),
]


def material(rate, channels, seconds):
    """Program-like test material: bursts of tones and noise, loud enough to compress."""
    n = int(rate * seconds)
    state = 12345
    chans = []
    for c in range(channels):
        ch = []
        for i in range(n):
            t = i / rate
            state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
            noise = (state / 2147483648.0) - 1.0
            burst = math.exp(-(t % 0.1) * 40.0)
            x = 0.5 * burst * math.sin(2 * math.pi * 70 * t) + 0.2 * math.sin(2 * math.pi * (800 + 300 * c) * t) \
                + 0.25 * burst * noise
            ch.append(ref.f32(x))
        chans.append(ch)
    return chans


def main():
    tool = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory(prefix="qor-reference-") as tmp:
        for number, (rate, channels, block, seconds, settings) in enumerate(CASES):
            src, ours, theirs = (os.path.join(tmp, "%d-%s.wav" % (number, s)) for s in ("in", "ours", "ref"))
            ref.write_wav_float(src, rate, material(rate, channels, seconds))

            args = [tool, "render", src, ours, "--block", str(block)]
            for key, value in settings.items():
                args += ["--set", "%s=%s" % (key, value)]
            subprocess.run(args, check=True, stdout=subprocess.DEVNULL)

            params = dict(ref.DEFAULTS, **settings)
            _, chans = ref.read_wav(src)
            expected, reductions = ref.render(rate, chans, params, block)
            _, actual = ref.read_wav(ours)

            worst = max(abs(a - e) for ca, ce in zip(actual, expected) for a, e in zip(ca, ce))
            ok = worst <= TOLERANCE and max(reductions) > 1.0
            failures += not ok
            print("%s rate %6d ch %d block %4d: max |difference| %.3g, max reduction %.2f dB"
                  % ("ok  " if ok else "FAIL", rate, channels, block, worst, max(reductions)))

    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
