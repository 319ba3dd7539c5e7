#!/usr/bin/env python3
"""Prints the golden table for foundation's numbers module from Python's own round, //, % and repr.

Run with Python 3.11 and save the output as foundation/tests/data/numbers_golden.json:
    python3 tests/tools/gen_numbers_golden.py > foundation/tests/data/numbers_golden.json

Floats are written as the 16 hex digits of their IEEE-754 bit pattern, so the C++ test rebuilds
each value exactly without parsing decimal text.
"""

import json
import math
import random
import struct
import sys


def bits(x: float) -> str:
    return struct.pack(">d", x).hex()


NAN = float("nan")
INF = float("inf")

# Ties on the exact binary value, values just off a tie, and the extremes.
ROUND_VALUES = [
    2.675, 0.125, 0.375, 0.625, 2.5, 3.5, -2.5, -0.5, 0.5, 1.5, -1.5, 0.0, -0.0,
    1250.0, 1350.0, -1250.0, 1249.999999, 1250.000001, 99.5, 49.99999, 50.0, 150.0, 250.0, 5.0,
    15.0, 25.0, -40.0, 4.35, 1.005, 0.0005, 5e-05, 0.045, 1234.5678, 123456.789, 0.1 + 0.2, 1 / 3,
    -2 / 3, 1e15 + 0.5, 2.0**52 + 0.5, 2.0**53 + 2, 1e22, 1e-320, 5e-324, 2.2250738585072014e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 8.5e307, 4.5e307, 5e307,
]
NDIGITS = [0, 1, 2, 3, 5, 10, 16, 17, 20, 300, 322, 323, 324, -1, -2, -3, -5, -20, -307, -308,
           -309, -400]
COMMON_NDIGITS = [0, 1, 2, 3, 6, 17, -1, -2, -3, -20]

REPR_VALUES = [
    0.0, -0.0, 1.0, -1.0, 2.0, 0.1, 0.2, 0.1 + 0.2, 1 / 3, 2 / 3, 1.5, -1.5, 100.0, 1042.0,
    12345.6789, 0.001, 0.0001, 0.00012345, 1e-05, 1.5e-05, 1e-07, 9.999999999999999e-05,
    1e15, 1e16, 1.5e16, 9999999999999998.0, 123456789012345678.0, 1e22, 1e23, 1e100, -1e-100,
    5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 2.0**53, 2.0**63, 1234567.0,
    NAN, INF, -INF,
]

INTS = [0, 1, -1, 2, -2, 3, -3, 5, -5, 7, -7, 10**18, -(10**18) + 1, 2**63 - 1, -(2**63)]

FLOATS_A = [7.5, -7.5, 0.0, -0.0, 1.0, -1.0, 3.0, 0.1, 1e308, -1e308, 5e-324, INF, -INF, NAN]
FLOATS_B = [2.0, -2.0, 0.1, -0.1, 1.0, 3.0, -3.0, 5e-324, 1e308, INF, -INF, NAN]


def round_cases(rng):
    values = [(x, NDIGITS) for x in ROUND_VALUES]
    for _ in range(100):
        values.append((rng.uniform(-1, 1) * 10.0 ** rng.randint(-8, 20), COMMON_NDIGITS))
    for _ in range(50):
        # Exact binary ties: multiples of 1/8 sit on decimal ties at one and two places.
        values.append((rng.randint(-10**6, 10**6) / 8, COMMON_NDIGITS))
    cases = []
    for x, ndigits in values:
        cases.append({"x": bits(x), "n": None, "out": bits(float(round(x)))})
        for n in ndigits:
            try:
                out = bits(round(x, n))
            except OverflowError:
                out = "overflow"
            cases.append({"x": bits(x), "n": n, "out": out})
    for _ in range(100):
        x = rng.uniform(-1, 1) * 10.0 ** rng.randint(-10, 25)
        n = rng.randint(-25, 25)
        cases.append({"x": bits(x), "n": n, "out": bits(round(x, n))})
    return cases


def repr_cases(rng):
    values = list(REPR_VALUES)
    while len(values) < len(REPR_VALUES) + 300:
        x = struct.unpack(">d", rng.getrandbits(64).to_bytes(8, "big"))[0]
        if math.isfinite(x):
            values.append(x)
    for _ in range(100):
        values.append(rng.uniform(-1, 1) * 10.0 ** rng.randint(-6, 18))
    return [{"x": bits(x), "repr": repr(x)} for x in values]


def int_cases():
    cases = []
    for a in INTS:
        for b in INTS:
            if b == 0 or (a == -(2**63) and b == -1):
                continue
            cases.append({"a": a, "b": b, "div": a // b, "mod": a % b})
    return cases


def float_cases():
    cases = []
    for a in FLOATS_A:
        for b in FLOATS_B:
            cases.append({"a": bits(a), "b": bits(b), "div": bits(a // b), "mod": bits(a % b)})
    return cases


def main():
    rng = random.Random(20240315)
    table = {
        "round": round_cases(rng),
        "repr": repr_cases(rng),
        "int_divmod": int_cases(),
        "float_divmod": float_cases(),
    }
    # One case a line: small enough to commit, easy to read in a diff.
    out = sys.stdout
    out.write("{\n")
    for i, (name, cases) in enumerate(table.items()):
        out.write(f' "{name}": [\n')
        out.write(",\n".join("  " + json.dumps(case) for case in cases))
        out.write("\n ]" + ("," if i + 1 < len(table) else "") + "\n")
    out.write("}\n")


if __name__ == "__main__":
    main()
