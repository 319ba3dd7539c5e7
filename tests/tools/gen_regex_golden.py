#!/usr/bin/env python3
"""Prints the golden table for foundation::Regex from Python's own re module.

Run with Python 3.11 and save the output as foundation/tests/data/regex_golden.json:
    python3 tests/tools/gen_regex_golden.py > foundation/tests/data/regex_golden.json

Offsets are written as UTF-8 byte offsets, as foundation::Match reports them.
Flags: i m s x are re's IGNORECASE MULTILINE DOTALL VERBOSE; "$" is dollar_end_only and "F"
full_match, which Python has no flag for: a case with "$" gives the Python form of the pattern in
"python_pattern" (\\Z for $), and "F" runs Python's fullmatch where the case says search.
Where Python's syntax differs from PCRE2's (\\Z is \\z), "python_pattern" holds Python's form.
"""

import json
import re
import sys

FLAGS = {"i": re.I, "m": re.M, "s": re.S, "x": re.X}


def compile_py(case):
    flags = 0
    for f in case.get("flags", ""):
        flags |= FLAGS.get(f, 0)
    return re.compile(case.get("python_pattern", case["pattern"]), flags)


def byte_offset(text, index):
    return len(text[:index].encode("utf-8")) + max(0, index - len(text))


def spans(text, m):
    out = []
    for g in range(m.re.groups + 1):
        s, e = m.span(g)
        out.append(None if s < 0 else [byte_offset(text, s), byte_offset(text, e)])
    return out


# (op, pattern, flags, text, pos in code points[, python_pattern])
SEARCH = [
    ("search", r"\d+", "", "ab12cd345", 0),
    ("match", r"\d+", "", "ab12cd345", 0),
    ("match", r"\d+", "", "ab12cd345", 2),
    ("fullmatch", r"\d+", "", "ab12cd345", 6),
    ("fullmatch", r"\d+", "", "12a", 0),
    ("fullmatch", r"a|ab", "", "ab", 0),
    ("match", r"a|ab", "", "ab", 0),
    ("search", r"(a)|(b)()", "", "xb", 0),
    ("search", r"(a)?(b)", "", "b", 0),
    ("search", r"(?P<year>\d{4})-(?P<month>\d\d)(-(?P<day>\d\d))?", "", "on 2024-03 and", 0),
    ("search", r"(\w)\1", "", "hello", 0),
    # ^ and \A hold at the start of the text only, not at pos; lookbehind and \b see before pos
    ("search", r"^b", "", "ab", 1),
    ("search", r"\Ab", "", "ab", 1),
    ("match", r"b", "", "ab", 1),
    ("search", r"(?<=a)b", "", "ab", 1),
    ("search", r"\bb", "", "ab", 1),
    ("search", r"", "", "abc", 10),
    ("search", r"é", "", "éé", 1),
    # line ends
    ("search", r"a$", "", "a\n", 0),
    ("search", r"a$", "", "a\n\n", 0),
    ("search", r"a\z", "", "a\n", 0, r"a\Z"),
    ("search", r"a\z", "", "a", 0, r"a\Z"),
    ("search", r"a$", "$", "a\n", 0, r"a\Z"),
    ("search", r"a$", "$", "a", 0, r"a\Z"),
    ("search", r"^b$", "", "a\nb\n", 0),
    ("search", r"^b$", "m", "a\nb\nc", 0),
    ("search", r"a.b", "", "a\nb", 0),
    ("search", r"a.b", "s", "a\nb", 0),
    ("search", r"a.b", "", "a\rb", 0),
    ("search", r"a.b", "", "a\u2028b", 0),
    # full_match option: search behaves as fullmatch
    ("search", r"\w+", "F", "abc", 0),
    ("search", r"\w+", "F", "abc!", 0),
    ("search", r"a|ab", "F", "ab", 0),
    # verbose
    ("search", "\\d+ # the number\n [ ] (\\w+)", "x", "xx 12 ab", 0),
    ("search", r"a\ b\#c", "x", "a b#c", 0),
    # \w, \d, \b beyond ASCII
    ("search", r"\w+", "", "¡héllo!", 0),
    ("search", r"\w+", "", "Straße", 0),
    ("search", r"\w+", "", "  Привет мир", 0),
    ("search", r"\w+", "", "一二三〇 x", 0),
    ("search", r"\w+", "", "①②", 0),
    ("search", r"\w+", "", "e\u0301", 0),
    ("search", r"\d+", "", "一二三 ٣٤", 0),
    ("search", r"\d+", "", "x３４", 0),
    ("search", r"\bмир\b", "", "Привет мир", 0),
    ("search", r"\bмир\b", "", "Приветмир", 0),
    ("search", r"\bé", "", "café é", 0),
    ("search", r"\B\w", "", "éa", 0),
    ("search", r"[^\W\d]+", "", "12Ωmega3", 0),
    ("search", r"\s+", "", "a\u00a0\u3000b", 0),
    ("search", r"\s", "", "a\u200bb", 0),
    ("search", r".", "", "😀x", 0),
    ("search", r"[😀-😂]+", "", "a😁😂", 0),
    # caseless
    ("search", r"straße", "i", "STRASSE", 0),
    ("search", r"straße", "i", "STRAẞE", 0),
    ("search", r"k", "i", "\u212a", 0),
    ("search", "\u212a", "i", "K", 0),
    ("search", r"[a-z]+", "i", "\u212aELVIN", 0),
    ("search", r"σ+", "i", "ΣσςΣ", 0),
    ("search", r"é", "i", "CAFÉ", 0),
    ("search", r"ſ", "i", "S", 0),
    ("search", r"ǆ", "i", "ǅ", 0),
    ("search", r"ab(?i:c)d", "", "abCd", 0),
    ("search", r"ab(?i:c)d", "", "abCD", 0),
    # Python 3.11 has atomic groups and possessive quantifiers too
    ("search", r"(?>a+)ab", "", "aaab", 0),
    ("search", r"a++b", "", "aaab", 0),
]

# (pattern, flags, text): spans of group 0 of each finditer match
FINDITER = [
    (r"", "", "é日😀"),
    (r"x*", "", "abxd"),
    (r"x*", "", "xéx"),
    (r"\b", "", "héllo wörld"),
    (r"(?m)^", "", "a\nb\n"),
    (r"(?m)$", "", "a\nb\n"),
    (r"$", "", "a\n"),
    (r"a|", "", "bab"),
    (r"\w*", "", "ßé ж!"),
    (r"(?=日)", "", "日本日"),
    (r"", "", ""),
]

# (pattern, flags, text)
FINDALL = [
    (r"\d+", "", "a1b22c333"),
    (r"(\w+)=\d+", "", "a=1, bé=22, c="),
    (r"(\w+)=(\d*)", "", "a=1 b= c=3"),
    (r"(a)|(b)", "", "ab"),
    (r"x*", "", "abxd"),
    (r"(x)?y", "", "xyy"),
    (r"\w+", "i", "ÉCOLE école"),
    (r"", "", "日本"),
    (r"[^\s,]+", "", "a,b  c,,"),
]

# (pattern, flags, text, maxsplit)
SPLIT = [
    (r"\W+", "", "Words, words, words.", 0),
    (r"(\W+)", "", "Words, words, words.", 0),
    (r"\W+", "", "Words, words, words.", 1),
    (r"\W+", "", "Words, words, words.", 2),
    (r"x*", "", "axbc", 0),
    (r"\b", "", "a b", 0),
    (r"(a)|b", "", "xby", 0),
    (r"", "", "日本", 0),
    (r",", "", "", 0),
    (r",", "", ",", 0),
    (r"\s*", "", "é ß", 0),
    (r"(?m)^", "", "a\nb\n", 0),
    (r"[,;]\s*", "", "a, b;c", 0),
    (r"X", "i", "axbXc", 0),
]

# (pattern, flags, text, template, count)
SUB = [
    (r"x*", "", "abxd", "-", 0),
    (r"", "", "日本", "|", 0),
    (r"(\w+) (\w+)", "", "héllo wörld", r"\2 \1", 0),
    (r"(?P<first>\w+) (?P<last>\w+)", "", "Ada Lovelace", r"\g<last>, \g<first>", 0),
    (r"\d+", "", "a1b22", r"<\g<0>>", 0),
    (r"\d+", "", "a1b22c3", "#", 1),
    (r"\d+", "", "a1b22c3", "#", 2),
    (r"(a)|(b)", "", "ab", r"[\1\2]", 0),
    (r"(\w)", "", "ab", r"\1\n\t\\\&", 0),
    (r"(\w)", "", "a", r"\101\0\01\1", 0),
    (r"(\w)", "", "a", r"\g<1>0", 0),
    (r"(\w)", "", "a", r"\10", 0),
    (r"((((((((((a))))))))))", "", "a", r"\10", 0),
    (r"((((((((((a))))))))))", "", "a", r"\10\11", 0),
    (r"é", "i", "É é", "e", 0),
    (r"(\w)", "", "a", "\\\u00e9", 0),
    # bad templates: Python raises re.error or IndexError
    (r"(\w)", "", "a", r"\q", 0),
    (r"(\w)", "", "a", "x\\", 0),
    (r"(\w)", "", "a", r"\g<1", 0),
    (r"(\w)", "", "a", r"\g1", 0),
    (r"(\w)", "", "a", r"\g<>", 0),
    (r"(\w)", "", "a", r"\g<nope>", 0),
    (r"(\w)", "", "a", r"\g<1a>", 0),
    (r"(\w)", "", "a", r"\2", 0),
    (r"(\w)", "", "a", r"\g<2>", 0),
    (r"(\w)", "", "a", r"\400", 0),
    (r"(\w)", "", "zzz", r"\9", 0),
]

ESCAPE = [chr(c) for c in range(128)] + [
    "é", "日本", "😀", "\u00a0", "\u0085", "\u200e", "\u200f", "\u2028", "\u2029", "\u3000",
    "a.b*c", "1+1=2?", "C:\\dir\\file (1).txt", "[x]{2}", "ß", "",
]


def case_fields(pattern, flags, text, extra=None):
    case = {"pattern": pattern, "flags": flags, "text": text}
    if extra:
        case["python_pattern"] = extra
    return case


def main():
    out = {"search": [], "finditer": [], "findall": [], "split": [], "sub": [], "escape": []}

    for row in SEARCH:
        op, pattern, flags, text, pos = row[:5]
        case = case_fields(pattern, flags, text, row[5] if len(row) > 5 else None)
        case["op"] = op
        case["pos"] = byte_offset(text, pos)
        rx = compile_py(case)
        py_op = "fullmatch" if "F" in flags and op == "search" else op
        m = getattr(rx, py_op)(text, pos)
        if m is None:
            case["result"] = None
        else:
            case["result"] = {
                "spans": spans(text, m),
                "groups": [m.group(g) for g in range(rx.groups + 1)],
                "named": m.groupdict(),
            }
        out["search"].append(case)

    for pattern, flags, text in FINDITER:
        case = case_fields(pattern, flags, text)
        rx = compile_py(case)
        case["spans"] = [[byte_offset(text, m.start()), byte_offset(text, m.end())]
                         for m in rx.finditer(text)]
        out["finditer"].append(case)

    for pattern, flags, text in FINDALL:
        case = case_fields(pattern, flags, text)
        rx = compile_py(case)
        found = rx.findall(text)
        case["result"] = [list(x) if isinstance(x, tuple) else x for x in found]
        out["findall"].append(case)

    for pattern, flags, text, maxsplit in SPLIT:
        case = case_fields(pattern, flags, text)
        case["maxsplit"] = maxsplit
        case["result"] = compile_py(case).split(text, maxsplit)
        out["split"].append(case)

    for pattern, flags, text, template, count in SUB:
        case = case_fields(pattern, flags, text)
        case["template"] = template
        case["count"] = count
        try:
            case["result"] = compile_py(case).sub(template, text, count)
        except (re.error, IndexError):
            case["result"] = None
        out["sub"].append(case)

    for text in ESCAPE:
        out["escape"].append({"text": text, "escaped": re.escape(text)})

    json.dump(out, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
