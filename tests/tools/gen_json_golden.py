#!/usr/bin/env python3
"""Prints the golden table for foundation's json module from Python's own json, str, repr,
int and float.

Run with Python 3.11 and save the output as foundation/tests/data/json_golden.json:
    python3 tests/tools/gen_json_golden.py > foundation/tests/data/json_golden.json

Values are stored in a tagged form that the C++ test rebuilds with nlohmann directly, so that
building an input never goes through the reader or writer under test:
    ["null"], ["bool", b], ["int", "decimal"], ["float", "16 hex digits of the bits"],
    ["str", s], ["list", [tagged, ...]], ["dict", [[key, tagged], ...]]
Texts that are not UTF-8 are stored as "hex" instead of "text".
"""

import json
import math
import struct
import sys

INT64 = range(-(2**63), 2**63)
UINT64 = range(0, 2**64)


def bits(x: float) -> str:
    return struct.pack(">d", x).hex()


def tag(v):
    if v is None:
        return ["null"]
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, int):
        assert v in INT64 or v in UINT64, v
        return ["int", str(v)]
    if isinstance(v, float):
        return ["float", bits(v)]
    if isinstance(v, str):
        assert not any(0xD800 <= ord(c) <= 0xDFFF for c in v), "lone surrogate"
        return ["str", v]
    if isinstance(v, list):
        return ["list", [tag(x) for x in v]]
    if isinstance(v, dict):
        return ["dict", [[k, tag(x)] for k, x in v.items()]]
    raise TypeError(type(v))


def text_field(raw: bytes) -> dict:
    try:
        return {"text": raw.decode("utf-8")}
    except UnicodeDecodeError:
        return {"hex": raw.hex()}


NAN = float("nan")
INF = float("inf")

RECORD = {
    "timestamp": "2024-03-15T09:30:05",
    "type": "sample",
    "idle_seconds": 12.5,
    "app": "WINWORD.EXE",
    "title": "Übergabe – Vertrag Müller.docx – Word",
    "file_path": "C:\\Users\\anna\\Documents\\Vertrag Müller.docx",
}

DUMP_VALUES = [
    None, True, False, 0, -1, 1042, 2**63 - 1, -(2**63), 2**64 - 1,
    1e-05, 1e16, 1.5e16, 2.0, 0.1, 1 / 3, -0.0, 5e-324, 1.7976931348623157e308, 1042.0,
    1.5e-07, 123456789.125, 1e15, NAN, INF, -INF,
    "", "plain", 'quote " and \\ backslash /', "\n\r\t\b\f", "\x00\x01\x1f\x7f", "é", "日本語",
    "😀", "\u2028\u2029", "\ufeff\ufffd", "Ärger – Übung 😀 \u2028 end", "\U0010ffff",
    [], {}, [[]], [{}], {"a": []}, {"a": {}},
    [1, [2, [3, []]], {}],
    {"b": 1, "a": 2, "é": 3, "Z": 4, "": 5, "aa": {"y": [], "x": [None]}},
    [None, True, 1, 1.0, "s", [NAN, -INF], {"k": "v"}],
    {"日本": ["😀", {"\u2028": "\x7f"}]},
    RECORD,
    [RECORD, RECORD],
]

# (indent, ensure_ascii, separators, sort_keys): every combination of the usual forms, then a
# few that show how the options interact.
FORMS = [(indent, ascii_, seps, False)
         for indent in (None, 2) for ascii_ in (True, False) for seps in (None, (",", ":"))]
FORMS += [(None, True, None, True), (2, False, None, True), (0, True, None, False),
          (4, True, None, False), (2, True, (", ", ": "), False), (None, True, (";", "="), False)]

LOAD_TEXTS = [
    # accepted
    b'[1, 2.5, "x"]', b' {"a": {"b": [true, false, null]}} ', b"NaN", b"-Infinity", b"Infinity",
    b"[Infinity, -Infinity, NaN]", b"-0", b"-0.0", b"0", b"1E5", b"1e-5", b"1.5E+3", b"0.1",
    b"123.456e-2", b"9223372036854775807", b"-9223372036854775808", b"18446744073709551615",
    b"1e400", b"-1e400", b"1e-400", b"4.9e-324", b"2.2250738585072014e-308",
    b'"\\u00e9\\ud83d\\ude00"', b'"\\uD83D\\uDE00"', b'"\\/\\b\\f\\n\\r\\t\\"\\\\"',
    b'{"a": 1, "a": 2, "b": 3}', b'{"b": 1, "a": 2, "b": 3}', b'{"b":1,"a":2}', '"日本語 😀"'.encode(), '"\u2028"'.encode(),
    b'"\x7f"', b"\t\n\r [ ] \n", b'""', b"{}", b"[]", b"[[]]", b'[{"a": [{}]}]',
    b"\xef\xbb\xbf[1]",
    # refused (an encoded surrogate is too, though json.loads of bytes lets it through)
    b"", b" ", b"[", b"]", b"[1", b"[1,", b"[1,]", b"[1 2]", b'{"a" 1}', b'{"a":1,}', b"{a:1}",
    b"{'a':1}", b"{", b'{"a"', b'{"a":', b"nan", b"inf", b"Infinity1", b"NaNx", b"-Inf", b"+1",
    b"01", b"1.", b".5", b"1e", b"1e+", b"-", b"--1", b"- 1", b"0x10", b"tru", b"True", b"null null",
    b"1 2", b"[1]]", b'{"a":1}}', b'"abc', b'"\\', b'"\\x"', b'"\\u12"', b'"\\u12g4"',
    b'"\\ud800\\u12"', b'"a\x01b"', b'"\t"', b"[1]\x00", b"[1] x", b"-Infinityx",
    b"\xff", b'"\xff"', b'"\xc3"', b'"\xc3("', b'"\xc0\x80"',
    b'"\xf4\x90\x80\x80"', b'["ok", "\xe2\x82"]', b"[1]\xef\xbb\xbf", b" \xef\xbb\xbf[1]",
]

# Strings that are not UTF-8, written as Python writes them once decoded with "replace".
BAD_UTF8 = [
    b"a\xffb", b"\xc3", b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xf0\x9f\x98\x80\x80", b"\xc0\xaf",
    b"\xe2\x28\xa1", b"\xf8\x88\x80\x80\x80", b"ok \xe9t\xe9 \xe2\x80\xa8",
]

STR_VALUES = [
    None, True, False, 0, 1042, -5, 2**63 - 1, 2**64 - 1, 1042.0, 1e16, 1e-05, 0.1, -0.0, NAN,
    INF, -INF, "text", "", "é😀\n", [], {}, ["a", 1], {"a": None},
    [1.5, [True, None], {"k": "it's"}, 'say "hi"', 2**64 - 1], {"é": ["\n", "\x00", 1e22]},
]

REPR_TEXTS = [
    b"", b"abc", b"it's", b'say "hi"', b"both ' and \"", b"back\\slash", b"\t\n\r",
    b"\x00\x01\x1f\x7f", "\x80\x85\x9f".encode(), "\xa0\xad".encode(), "é ß".encode(),
    "\u200b\u200e\u2028\u2029\u3000".encode(), "\ue000".encode(), "\U000e0001".encode(),
    "\U0001f600".encode(), "\U00010000".encode(), "\ufeff\ufffd".encode(),
    "Ärger 日本語".encode(), "\u0378".encode(), "\U0010ffff".encode(), b"a\xffb", b"\xc3",
    b"\xed\xa0\x80",
]

INT_TEXTS = [
    "0", "42", "-42", "+7", " 12 ", "\t-3\n", "\u00a012\u3000", "\x1c5\x1f", "\x0b5\x0c", "\x855", "007", "-0",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "99999999999999999999", "", " ", "+", "-", "12abc", "1.0", "1e3",
    "1 2", "- 1", "+-1", "0x10", "1_000", "1__000", "_1", "1_", "-_1", "1_0_0", "١٢", "١_٢",
    "１２", "𝟏𝟐", "²", "½", "\u200b1", "1\x00", "\ufeff1",
]

FLOAT_TEXTS = [
    "1.5", " -2.5e-3 ", "+.5", "5.", "1.e5", "1e5", "1E+05", "1e400", "-1e400", "1e-400", "inf",
    "-Infinity", "iNf", "+nan", "nan", "NaN", "infinite", "nan(1)", "in f", "", ".", "e5", ".e5",
    "1e", "1e+", "1.5.2", "- 1", "1_0", "1_000.000_1", "1._5", "1_.5", "1e1_0", "_1", "\x1c1.5", "\x0b1.5\x85", "١.٥",
    "0x10", "1,5", " 12 ", "\u00a01.25\u3000", "4.9e-324", "2.2250738585072011e-308",
    "1.7976931348623157e308", "1.7976931348623159e308", "0.1", "-0", "-0.0",
    "123456789012345678901234567890", "1e-5", "１.５",
]


def dump_cases():
    cases = []
    for v in DUMP_VALUES:
        forms = []
        for indent, ensure_ascii, separators, sort_keys in FORMS:
            out = json.dumps(v, indent=indent, ensure_ascii=ensure_ascii, separators=separators,
                             sort_keys=sort_keys)
            forms.append({"indent": indent, "ensure_ascii": ensure_ascii,
                          "separators": list(separators) if separators else None,
                          "sort_keys": sort_keys, "out": out})
        cases.append({"value": tag(v), "forms": forms})
    return cases


def bad_utf8_cases():
    cases = []
    for raw in BAD_UTF8:
        s = raw.decode("utf-8", "replace")
        value = [s, {s: 1}]
        cases.append({"hex": raw.hex(), "ascii": json.dumps(value),
                      "raw": json.dumps(value, ensure_ascii=False)})
    return cases


def load_cases():
    cases = []
    for raw in LOAD_TEXTS:
        case = text_field(raw)
        try:
            case["ok"] = tag(json.loads(raw))
        except json.JSONDecodeError as e:
            case["ok"] = None
            case["pos"] = e.pos if raw.isascii() else None
        except ValueError:  # bytes that are not UTF-8
            case["ok"] = None
            case["pos"] = None
        cases.append(case)
    return cases


def int_or_none(s):
    try:
        v = int(s)
    except ValueError:
        return None
    return str(v) if v in INT64 else None


def float_or_none(s):
    try:
        return bits(float(s))
    except ValueError:
        return None


def main():
    table = {
        "dumps": dump_cases(),
        "dumps_bad_utf8": bad_utf8_cases(),
        "loads": load_cases(),
        "str": [{"value": tag(v), "str": str(v)} for v in STR_VALUES],
        "repr": [dict(text_field(raw), repr=repr(raw.decode("utf-8", "replace")))
                 for raw in REPR_TEXTS],
        "int": [{"text": s, "underscores": int_or_none(s),
                 "plain": None if "_" in s else int_or_none(s)} for s in INT_TEXTS],
        "float": [{"text": s, "underscores": float_or_none(s),
                   "plain": None if "_" in s else float_or_none(s)} for s in FLOAT_TEXTS],
    }
    # One case a line, ASCII only: easy to read in a diff and safe for any reader.
    out = sys.stdout
    out.write("{\n")
    for i, (name, cases) in enumerate(table.items()):
        out.write(f' "{name}": [\n')
        out.write(",\n".join("  " + json.dumps(case) for case in cases))
        out.write("\n ]" + ("," if i + 1 < len(table) else "") + "\n")
    out.write("}\n")


if __name__ == "__main__":
    main()
