#!/bin/bash
# Writes the small text fixtures of the DSP tests (tests/platform/audio/dsp/fixtures/) from independent numpy
# evaluations of the formulas, in single precision where the code computes in single precision. Run by hand
# after a deliberate change of a formula and commit the result; the test build runs no Python.
# Needs Debian's python3-numpy (hence /usr/bin/python3, not a python3 earlier on the PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/platform/audio/dsp/fixtures
mkdir -p "$out"
/usr/bin/python3 - "$out" <<'PY'
import sys
import numpy as np

out = sys.argv[1]
f = np.float32

def sq(v):
    # v ** 2 would widen a float32 to float64.
    return v * v

def poly(s):
    return (f(57.341507) * s - f(19.564743)) * s + f(0.998806179)

K = f(1.00119519)

def sine(x):
    return poly(sq(x - f(0.25))) * K if x < f(0.5) else poly(sq(x - f(0.75))) * -K

def cosine(x, k=K):
    if x < f(0.25):
        return poly(x * x) * k
    if x < f(0.5):
        return poly(sq(f(0.5) - x)) * -k
    if x < f(0.75):
        return poly(sq(x - f(0.5))) * -k
    return poly(sq(f(1) - x)) * k

def steps(x, bounds, values):
    for b, v in zip(bounds, values):
        if x < f(b):
            return f(v)
    return f(values[-1])

def xorshift(word):
    word ^= (word << 13) & 0xFFFFFFFF
    word ^= word >> 17
    word ^= (word << 5) & 0xFFFFFFFF
    return word

class Generator:
    # The oscillator's own generator: xorshift32, rand()'s range taken as the upper 31 bits.
    def __init__(self, seed):
        self.word = seed
    def value(self):
        self.word = xorshift(self.word)
        return f(self.word >> 1) * f(4.65661287e-10) * f(2) - f(1)

s3 = ([0.333, 0.667], [1, 0, -1])
s4 = ([0.25, 0.5, 0.75], [1, 0.33, -0.33, -1])
s6 = ([0.167, 0.333, 0.5, 0.667, 0.833], [1, 0.6, 0.2, -0.2, -0.6, -1])
shapes = [
    ("Sine", sine),
    ("Cosine", cosine),
    ("CosineInv", lambda x: cosine(x, -K)),
    ("Square", lambda x: f(1) if x < f(0.5) else f(-1)),
    ("SquareInv", lambda x: f(-1) if x < f(0.5) else f(1)),
    ("Triangle90", lambda x: f(4) * (f(0.25) - x) if x < f(0.5) else f(4) * (x - f(0.75))),
    ("Triangle270", lambda x: f(4) * (x - f(0.25)) if x < f(0.5) else f(4) * (f(0.75) - x)),
    ("SawtoothUp", lambda x: f(2) * (x - f(0.5))),
    ("SawtoothDown", lambda x: f(2) * (f(0.5) - x)),
    ("Steps3Down", lambda x: steps(x, *s3)),
    ("Steps3Up", lambda x: f(0) - steps(x, *s3)),
    ("Steps4Down", lambda x: steps(x, *s4)),
    ("Steps4Up", lambda x: f(0) - steps(x, *s4)),
    ("Steps6Down", lambda x: steps(x, *s6)),
    ("Steps6Up", lambda x: f(0) - steps(x, *s6)),
]
phases = [f(0), f(0.25), f(0.333), f(0.5), f(0.75), f(0.999)]
with open(f"{out}/lfo_shapes.txt", "w") as fh:
    fh.write("# shape, then its value at the phases 0 0.25 0.333 0.5 0.75 0.999 (float32)\n")
    for name, fn in shapes:
        fh.write(name + " " + " ".join("%.9g" % fn(x) for x in phases) + "\n")
    # A fresh SampleNHold sees no wrap over rising phases and holds its start value 0.
    fh.write("SampleNHold " + " ".join("%.9g" % f(0) for x in phases) + "\n")
    # Random: six draws of an oscillator seeded with 1.
    g = Generator(1)
    fh.write("Random " + " ".join("%.9g" % g.value() for x in phases) + "\n")
PY
git status --short "$out"
