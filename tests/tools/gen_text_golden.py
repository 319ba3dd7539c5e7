#!/usr/bin/env python3
"""Prints the golden tables for foundation's text module from Python's own str and bytes methods.

Run with Python 3.11 and save the output:
    python3 tests/tools/gen_text_golden.py strings > foundation/tests/data/text_golden.json
    python3 tests/tools/gen_text_golden.py chars > foundation/tests/data/text_chars.json

"strings" holds hand-picked texts run through the string methods, plus byte strings (as hex)
decoded with the "replace" handler. "chars" holds every code point: its classes as run-length
ranges and its single-character case mappings where they change it. A code point unassigned in
Python's Unicode version has no class and no mapping, also where ICU's newer Unicode assigns it.
The few code points whose data the newer version changed are listed in VERSION_SKEW and left out.
"""

import json
import struct
import sys
import unicodedata

# Texts chosen to break naive ports: white space beyond ASCII (U+001C-U+001F, U+0085, U+00A0,
# U+2000-U+200A, U+3000) and look-alikes that are not white space (U+200B, U+FEFF); full case
# mappings that change length (U+0130, U+00DF, U+FB01, U+0149, U+0390); U+212A KELVIN SIGN;
# final sigma in its contexts; title's rule with apostrophes, digits and titlecase digraphs;
# digits of other scripts and numerics that are not digits.
STRINGS = [
    "",
    " ",
    "hello",
    "  Hello World  ",
    "\t\n\v\f\r x \r\n",
    "\x1c\x1d\x1e\x1fa\x1f",
    "\x85\xa0a b\u3000",
    "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200aword\u202f\u205f",
    "\u1680x\u2028y\u2029",
    "\u200bzero width\u200b",
    "\ufeffbom\ufeff",
    "a  b\t\tc\n\nd",
    "one\ntwo\r\nthree\rfour\vfive\fsix\x1cseven\x1deight\x1enine\x85ten\u2028eleven\u2029",
    "trailing\n",
    "\n",
    "\n\n",
    "\r\n\r",
    "unit\x1fsep",
    "\u0130stanbul",
    "\u0130",
    "stra\u00dfe",
    "\u00df",
    "\ufb01ne \ufb02ow",
    "\u0149",
    "\u0390",
    "\u212a\u212b",
    "\u03a3",
    "\u039f\u0394\u039f\u03a3",
    "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3.",
    "A\u03a3'B",
    "A\u03a3'",
    "\u03a3.",
    "A.\u03a3",
    "\u03a3\u03a3\u03a3",
    "\u1f88\u1ff3",
    "they're bill's friends from the UK",
    "hello world",
    "HELLO wORLD",
    "1st 2nd 3rd",
    "a1b2c3",
    "x_y-z.w",
    "\u01c6\u01c4\u01c5 dz",
    "o'neil mc-donald",
    "\u00e9cole \u00c9COLE",
    "\u0131\u0069",
    "\u0587",
    "caf\u00e9\u0301",
    "\u0660\u0661\u0662",
    "\u0966\u0967",
    "\uff11\uff12",
    "123",
    "\u00b2\u00b3",
    "\u2460\u2461",
    "\u00bd",
    "\u4e00\u4e8c\u4e09",
    "\u2167",
    "abc123",
    "abc 123",
    "-12",
    "\u00aa\u00ba",
    "\u02b0",
    "\x00",
    "\x7f",
    "a\x7fb",
    "\xad",
    "\u200e",
    "\ue000",
    "\U0001f600 smile \U0001f600",
    "\U00010400\U00010428",
    "\U0001d400",
    "ABC",
    "abc",
    "Abc",
    "ABC1",
    "\u01c5",
    "\u01c5A",
    "\u02b0a",
    "\u24b6\u24d0",
    "\u2160\u2170",
    "\u00c5ngstr\u00f6m",
    "\u0345",
    "a\u0345",
]

# strip(chars) cases: (text, chars).
STRIP_CHARS = [
    ("xxhixx", "x"),
    ("<<a>>", "<>"),
    ("abcba", "ab"),
    ("aaaa", "a"),
    ("  a  ", ""),
    ("\u00e9t\u00e9", "\u00e9"),
    ("\U0001f600hi\U0001f600", "\U0001f600"),
    ("www.example.com", "cmowz."),
    ("\u00a0x\u00a0", " "),
    ("", "ab"),
]

# split(sep, maxsplit) cases: (text, sep, maxsplit); sep None is white space.
SPLITS = [
    ("a,b,,c,", ",", -1),
    (",", ",", -1),
    ("", ",", -1),
    ("abc", ",", -1),
    ("a,b,c,d", ",", 2),
    ("a,b,c,d", ",", 0),
    ("a::b::c", "::", -1),
    ("aaa", "aa", -1),
    ("\u00e9-\u00e8-\u00ea", "-", 1),
    ("x\U0001f600y\U0001f600z", "\U0001f600", -1),
    ("  a  b  c  ", None, -1),
    ("  a  b  c  ", None, 1),
    ("  a  b  c  ", None, 0),
    ("  a  b  c  ", None, 2),
    ("   ", None, -1),
    ("   ", None, 0),
    ("", None, -1),
    ("a\u00a0b\u2003c\u200bd", None, -1),
    ("a\x1cb\x85c", None, -1),
    ("a b ", None, 1),
]

# replace(old, new, count) cases.
REPLACES = [
    ("a-b-c", "-", "+", -1),
    ("a-b-c", "-", "", -1),
    ("a-b-c", "-", "--", 1),
    ("aaaa", "aa", "b", -1),
    ("abc", "", "-", -1),
    ("abc", "", "-", 2),
    ("", "", "x", -1),
    ("\u00e9\u00e9", "", "|", -1),
    ("stra\u00dfe", "\u00df", "ss", -1),
    ("abc", "x", "y", -1),
    ("abc", "b", "X", 0),
]

# center cases: (text, width, fill).
PADS = [
    ("ab", 5, " "),
    ("ab", 6, "*"),
    ("abc", 6, "*"),
    ("abc", 5, "-"),
    ("a", 4, "-"),
    ("abcd", 2, " "),
    ("\u00e9", 4, "\u00b7"),
    ("", 3, "\U0001f600"),
]

# s[start:start + count] cases by code point.
SLICES = [
    ("h\u00e9llo w\u00f6rld", 0, 5),
    ("h\u00e9llo w\u00f6rld", 1, 3),
    ("h\u00e9llo w\u00f6rld", 6, 100),
    ("h\u00e9llo", 10, 2),
    ("\U0001f600\U0001f601\U0001f602", 1, 1),
    ("abc", 0, 0),
]

# Byte strings for bytes.decode("utf-8", "replace"): valid text, truncations, overlongs,
# surrogates, values above U+10FFFF, stray continuation bytes and bytes that never occur.
UTF8_BYTES = [
    "",
    "61",
    "c3a9",
    "e282ac",
    "f09f9880",
    "efbfbd",
    "f48fbfbf",
    "e282",
    "e28261",
    "e2",
    "f09f98",
    "f09f",
    "f0",
    "c3",
    "c361",
    "80",
    "bf80",
    "61808062",
    "c080",
    "c1bf",
    "e080af",
    "e09f80",
    "f08f8080",
    "eda080",
    "edbfbf",
    "ed9fbf",
    "eda0",
    "f4908080",
    "f5808080",
    "f8888080",
    "fe",
    "ff",
    "fffe",
    "e2e282ac",
    "f09f9861",
    "c3a9e282f09f9880",
    "e0a080",
    "ee8080",
]

# Byte strings for bytes.decode("utf-16-le", "replace").
UTF16LE_BYTES = [
    "",
    "4100",
    "41004200",
    "e900",
    "ac20",
    "3dd800de",
    "3dd800de4100",
    "00d8",
    "00d84100",
    "00dc4100",
    "00dc00d8",
    "00d800d8",
    "00d800d800dc",
    "00d841",
    "00d800",
    "41",
    "410042",
    "fffe",
    "fdff",
]

# Code points whose data differs between Python 3.11 (Unicode 14) and ICU 72 (Unicode 15),
# found by comparing the two over every assigned code point: modifier letters that Unicode 15
# made Lowercase (Other_Lowercase), so islower differs.
VERSION_SKEW = {0x10FC, 0xA7F2, 0xA7F3, 0xA7F4, 0xAB69}


def flags(c: str) -> int:
    tests = (c.isspace(), c.isalpha(), c.isdecimal(), c.isdigit(), c.isnumeric(), c.isalnum(),
             c.isprintable(), c.isupper(), c.islower())
    return sum(1 << i for i, t in enumerate(tests) if t)


def utf16_units(s: str) -> list:
    data = s.encode("utf-16-le")
    return list(struct.unpack(f"<{len(data) // 2}H", data))


def per_string(s: str) -> dict:
    return {
        "s": s,
        "len": len(s),
        "strip": s.strip(),
        "rstrip": s.rstrip(),
        "split": s.split(),
        "splitlines": s.splitlines(),
        "splitlines_keepends": s.splitlines(True),
        "collapse": " ".join(s.split()),
        "lower": s.lower(),
        "upper": s.upper(),
        "casefold": s.casefold(),
        "title": s.title(),
        "isalnum": s.isalnum(),
        "isalpha": s.isalpha(),
        "isdecimal": s.isdecimal(),
        "isdigit": s.isdigit(),
        "isnumeric": s.isnumeric(),
        "isprintable": s.isprintable(),
        "isspace": s.isspace(),
        "isupper": s.isupper(),
        "islower": s.islower(),
        "utf16": utf16_units(s),
    }


def strings_table() -> dict:
    return {
        "python": sys.version.split()[0],
        "unicode": unicodedata.unidata_version,
        "strings": [per_string(s) for s in STRINGS],
        "strip_chars": [
            {"s": s, "chars": c, "strip": s.strip(c), "rstrip": s.rstrip(c)}
            for s, c in STRIP_CHARS
        ],
        "splits": [
            {"s": s, "sep": sep, "maxsplit": m, "split": s.split(sep, m)}
            for s, sep, m in SPLITS
        ],
        "replaces": [
            {"s": s, "old": o, "new": n, "count": c, "result": s.replace(o, n, c)}
            for s, o, n, c in REPLACES
        ],
        "pads": [
            {"s": s, "width": w, "fill": f, "center": s.center(w, f)}
            for s, w, f in PADS
        ],
        "slices": [
            {"s": s, "start": a, "count": n, "result": s[a:a + n]} for s, a, n in SLICES
        ],
        "utf8": [
            {"hex": h, "text": bytes.fromhex(h).decode("utf-8", "replace")} for h in UTF8_BYTES
        ],
        "utf16le": [
            {"hex": h, "text": bytes.fromhex(h).decode("utf-16-le", "replace")}
            for h in UTF16LE_BYTES
        ],
    }


def chars_table() -> dict:
    # Runs of [first code point, flag bits]; -1 marks a run in VERSION_SKEW, which the test
    # skips. Code points unassigned in Python's Unicode version are kept: what a newer Unicode
    # added must have no class and no mapping either.
    runs = []
    mappings = []
    previous = None
    for cp in range(0x110000):
        c = chr(cp)
        skip = cp in VERSION_SKEW
        value = -1 if skip else flags(c)
        if value != previous:
            runs.append([cp, value])
            previous = value
        if skip:
            continue
        mapped = (c.lower(), c.upper(), c.casefold(), c.title())
        if any(m != c for m in mapped):
            mappings.append([cp, *mapped])
    return {
        "python": sys.version.split()[0],
        "unicode": unicodedata.unidata_version,
        "flags": ["isspace", "isalpha", "isdecimal", "isdigit", "isnumeric", "isalnum",
                  "isprintable", "isupper", "islower"],
        "runs": runs,
        "mappings": mappings,
    }


def dump_chars(table: dict) -> str:
    # One run or mapping per line: the table is long and diffs should stay readable.
    def rows(items):
        return ",\n".join("  " + json.dumps(item, ensure_ascii=True) for item in items)

    head = {k: v for k, v in table.items() if k not in ("runs", "mappings")}
    text = json.dumps(head, ensure_ascii=True)[:-1]
    return f'{text},\n "runs": [\n{rows(table["runs"])}\n ],\n "mappings": [\n{rows(table["mappings"])}\n ]\n}}'


def main() -> None:
    which = sys.argv[1] if len(sys.argv) > 1 else "strings"
    if which == "chars":
        print(dump_chars(chars_table()))
    else:
        print(json.dumps(strings_table(), ensure_ascii=True, indent=1))


if __name__ == "__main__":
    main()
