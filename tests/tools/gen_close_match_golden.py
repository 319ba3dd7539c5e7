#!/usr/bin/env python3
"""Prints the golden table of the connectors' close-match rule from Python's own difflib.

Run with Python 3.11 and save the output as connectors/tests/data/close_match_golden.json:
    python3 tests/tools/gen_close_match_golden.py > connectors/tests/data/close_match_golden.json

"ratios": for each pair, the characters of the matching blocks (M) and the ratio of
difflib.SequenceMatcher(None, candidate, sought), the candidate being the first sequence, as
get_close_matches uses them; the ratio's 16 hex digits of its bits as well, so that the C++
test compares it exactly. "picks": difflib.get_close_matches(sought, candidates, 1, cutoff)
(its one result, or null).
"""

import difflib
import json
import struct


def bits(x: float) -> str:
    return struct.pack(">d", x).hex()


PAIRS = [
    ("", ""),
    ("", "abc"),
    ("abc", ""),
    ("abc", "abc"),
    ("abc", "xyz"),
    ("design development", "desgin development"),
    ("construction documents", "construction docs"),
    ("schematic design", "schematic-design"),
    ("abxcd", "abcd"),
    ("abcd", "abxcd"),
    ("qabxcd", "abycdf"),
    ("private volume", "private  volume"),
    ("smith residence", "smith house"),
    ("harbour design", "harbor design"),
    ("façade study", "facade study"),
    ("straße 12", "strasse 12"),
    ("café ☕ meeting", "cafe meeting"),
    ("project 𝟙𝟚 emoji 🏗️", "project 12 emoji"),
    ("aaaa", "aa"),
    ("ab" * 20, "ba" * 20),
    ("the quick brown fox", "quick brown the fox"),
    ("24-017 smith house", "24017 smith house"),
    # Sought texts of 200 characters and more: difflib's automatic junk applies to the sought
    # text (the second sequence), whose characters met more than 1 + n // 100 times start no
    # block.
    ("a" * 100 + "b" * 100, "a" * 150 + "b" * 60),
    ("the " * 60, "the " * 55 + "then"),
    ("x" + "e" * 199 + "y", "xe" + "e" * 197 + "y" + "z"),
    ("abc" * 70, "abc" * 69 + "abd"),
    ("lorem ipsum dolor sit amet " * 8, "lorem ipsum dolor sit amet, " * 8),
    ("short", "s" * 210 + "short"),
]

# Ties go to the candidate that sorts last by code point.
PICKS = [
    ("desgin development", ["design development", "cd", "construction documents"], 0.75),
    ("smith", ["smyth", "smithe", "smit"], 0.6),  # 0.8, 0.909... and 0.888...
    ("abcd", ["abce", "xbcd", "abcf"], 0.7),  # three at 0.75: "xbcd" sorts last
    ("ab", ["ac", "ad", "ae"], 0.5),  # three ties at 0.5: the last sorting wins
    ("ab", ["ae", "ac", "ad"], 0.5),
    ("abc", ["xyz", "uvw"], 0.1),  # nothing qualifies
    ("", ["", "a"], 0.72),  # empty with empty is 1.0
    ("", [], 0.72),
    ("harbour design", ["harbor design", "harbour designs", "harbour-design"], 0.72),
    ("design", ["Design", "désign", "design "], 0.8),  # case counts; the accent is a character
    ("zz", ["zz", "zz"], 1.0),
    ("b", ["a", "b", "c"], 0.0),  # cutoff 0: every candidate qualifies; the best wins
    ("a" * 150 + "b" * 60, ["a" * 100 + "b" * 100, "a" * 210], 0.3),
]


def main() -> None:
    ratios = []
    for candidate, sought in PAIRS:
        s = difflib.SequenceMatcher(None, candidate, sought)
        m = sum(block.size for block in s.get_matching_blocks())
        r = s.ratio()
        ratios.append({"candidate": candidate, "sought": sought, "matches": m,
                       "ratio": r, "ratio_bits": bits(r)})
    picks = []
    for sought, candidates, cutoff in PICKS:
        found = difflib.get_close_matches(sought, candidates, 1, cutoff)
        picks.append({"sought": sought, "candidates": candidates, "cutoff": cutoff,
                      "pick": found[0] if found else None})
    print(json.dumps({"ratios": ratios, "picks": picks}, indent=2, ensure_ascii=True))


if __name__ == "__main__":
    main()
