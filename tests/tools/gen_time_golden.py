#!/usr/bin/env python3
"""Prints the golden table for foundation's time module from Python's own datetime module.

Run with Python 3.11 and save the output as foundation/tests/data/time_golden.json:
    python3 tests/tools/gen_time_golden.py > foundation/tests/data/time_golden.json

Local-time rows are computed in Europe/Berlin, the zone the C++ test programs run in. Floats are
written as the 16 hex digits of their IEEE-754 bit pattern so the C++ test rebuilds them exactly.
"""

import json
import os
import struct
import sys
import time
from datetime import date, datetime, timedelta, timezone
from datetime import time as dtime

os.environ["TZ"] = "Europe/Berlin"
time.tzset()


def bits(x: float) -> str:
    return struct.pack(">d", x).hex()


def td(d: timedelta) -> list:
    return [d.days, d.seconds, d.microseconds]


def dt_fields(v: datetime) -> list:
    return [v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond]


def outcome(fn, convert) -> dict:
    """{"result": convert(fn())} or {"error": name, "message": text}."""
    try:
        return {"result": convert(fn())}
    except (ValueError, OverflowError, ZeroDivisionError) as e:
        return {"error": type(e).__name__, "message": str(e)}


def offset_of(v) -> object:
    off = v.utcoffset()
    return None if off is None else td(off)


# ---- fromisoformat ------------------------------------------------------------------------------

DATE_TEXTS = [
    # accepted forms
    "2024-03-15", "20240315", "2024-W11", "2024W11", "2024-W11-5", "2024W115", "0001-01-01",
    "9999-12-31", "2020-W53-7", "2020W537", "2021-W01-1", "2024-W01-1", "2024-02-29",
    # Python 3.11 reads only what it needs of a 10-character week date
    "2024W11555",
    # refused: shape
    "2024-3-15", "2024-03-1", "2024-0315", "202403-15", "2024/03/15", "2024-03-15T", "2024-03-15 ",
    " 2024-03-15", "2024-03-15x", "", "2024", "2024-03", "24-03-15", "2024-075", "2024075",
    "2024-W1", "2024-W1-5", "2024-W11-", "2024-W115", "2024W11-5", "2024-W11-8", "2024-W11-0",
    "2024-W00", "2024-W54", "２０２４-03-15", "2024-03-1５", "2024-03-15\x00",
    # refused: values
    "2024-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "0000-01-01",
    "2024-W53-1", "2020-W53", "2026-W53-1", "2015-W53-7", "9999-W52-7", "9999-W53-1",
    "0000-W01-1", "0000-W52-7",
]

TIME_TEXTS = [
    # accepted forms
    "09", "09:30", "0930", "09:30:15", "093015", "09:30:15.5", "09:30:15,5", "09:30:15.123456",
    "09:30:15.1234567", "09:30:15.123456789", "093015.25", "09:30:15.000001", "T09:30", "T0930",
    "00:00", "23:59:59.999999", "09.5", "0930,75",
    # zones
    "09:30Z", "09:30:15Z", "09:30+01:00", "09:30+0100", "09:30+01", "09:30-05:30:15",
    "09:30-053015", "09:30+01:00:00.5", "09:30-00:30:00.5", "09:30+00:00", "09:30-00:00",
    "09:30+01:99", "09:30:15.5+01:00", "09:30:15.123456789-02:00",
    # quirks of Python 3.11: a trailing separator before a zone is let through
    "09:30:15.+01:00", "0930x+01:00", "09:30:15\x00", "09:30:15:5", "0930151", "093015123",
    "09:30+00:00:00.5", "09:30-00:00:00.5",
    # refused
    "", "9", "9:30", "09:3", "09:30:1", "09:3015", "0930:15", "09:30:15.", "09:30:15.12a",
    "09:30Zx", "09:30z", "09:30+1", "09:30+01:0", "09:30+01:00x", "09:30 ", " 09:30", "T",
    "t09:30", "24:00", "23:60", "23:59:60", "25:00", "09:30+25:00", "09:30-24:00",
    "09:30+23:59:59.999999", "+00:00:00.5", "09:00\x00x", "０９:30",
]

DATETIME_TEXTS = [
    # accepted forms
    "2024-03-15", "2024-03-15T09:30", "2024-03-15 09:30:15", "2024-03-15T09:30:15.5",
    "2024-03-15T09:30:15,123456", "20240315T093015", "20240315 0930", "2024-03-15T09",
    "2024-W11-5T09:30", "2024W115T0930", "2024-W11T09", "2024W11T09", "2024W11 09",
    "2024-03-15x09:30", "2024-03-15\x0009:30", "20240315009:30", "2024-03-15é09:30",
    "2024-03-15€09:30", "2024-03-15😀09:30", "2024W01011", "2024W0101123",
    "0001-01-01T00:00:00", "9999-12-31T23:59:59.999999", "2024-02-29T12:00",
    # zones
    "2024-03-15T09:30Z", "2024-03-15T09:30:15+01:00", "2024-03-15T09:30:15-05:30",
    "2024-03-15T09:30:15.5+0530", "2024-03-15T09:30-05:30:15", "2024-03-15T0930x+01:00",
    "2024-03-15T09:30+00:00",
    # refused
    "", "2024-03-15T", "2024-03-15 ", "2024-03-15T25:00", "2024-03-15 25:00",
    "2024-03-15T24:00", "2024-03-15T09:30:15 ", " 2024-03-15T09:30", "2024-03-15T09:30:",
    "2024-03-15T09:30x", "2024-03-15T9:30", "2024-3-15T09:30", "2024-02-30T09:30",
    "2024-03-15TT09:30", "2024-03-15éé09:30", "2024-03-15é", "2024-03-1é09:30",
    "2024-03-15T09é30", "2024-03-15T09:00+24:00", "2024-02-30T09:00+25:00", "2024-W11-",
    "2024W0101", "2024W010112", "2024-W53-1T09", "2024-03", "2024-031", "20240315T",
    "2024-03-15T09:30\x00x", "2024-03-15T09:30Z ",
]

# ---- formatting ---------------------------------------------------------------------------------

ISO_VALUES = [
    datetime(2024, 3, 15, 9, 30, 15), datetime(2024, 3, 15, 9, 30, 15, 500000),
    datetime(2024, 3, 15, 9, 30, 15, 123456), datetime(2024, 3, 15, 9, 30, 15, 999),
    datetime(2024, 3, 15, 9, 30, 15, 1), datetime(1, 1, 1), datetime(9999, 12, 31, 23, 59, 59, 999999),
    datetime(987, 6, 5, 4, 3, 2, 100000),
]
TIMESPECS = ["auto", "hours", "minutes", "seconds", "milliseconds", "microseconds"]
SEPARATORS = ["T", " ", "x"]

CALENDAR_DATES = [
    date(2020, 12, 31), date(2021, 1, 1), date(2021, 1, 3), date(2021, 1, 4), date(2024, 1, 1),
    date(2024, 12, 29), date(2024, 12, 30), date(2024, 12, 31), date(2025, 1, 1), date(2026, 1, 1),
    date(2026, 12, 31), date(2027, 1, 1), date(2027, 1, 3), date(2008, 12, 29), date(2010, 1, 3),
    date(2015, 12, 31), date(2016, 1, 3), date(1, 1, 1), date(1, 12, 31), date(400, 2, 29),
    date(1900, 2, 28), date(1900, 3, 1), date(2000, 2, 29), date(2000, 3, 1), date(9999, 12, 31),
    date(2024, 3, 15), date(1970, 1, 1),
]

STRFTIME_VALUES = [
    datetime(2024, 3, 5, 7, 8, 9, 123456), datetime(2024, 12, 31, 23, 59, 59),
    datetime(2024, 1, 1, 0, 0, 0), datetime(2024, 6, 30, 12, 0, 0, 5), datetime(2021, 1, 3, 13, 1),
    datetime(1, 1, 1), datetime(987, 10, 20, 11, 59), datetime(2027, 1, 1, 12, 30),
]
STRFTIME_FORMATS = [
    "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S.%f", "%a %A %b %B %h", "%I:%M %p", "%P", "%j",
    "%y", "%C", "%e", "%k", "%l", "%U %W %w %u", "%G-W%V-%u %g", "%c", "%x", "%X", "%D", "%F",
    "%r", "%R", "%T", "%%", "%%f", "%n%t", "%z|%Z", "%-d.%-m. %-H:%-M %-I %-j %-y", "%_d|%_H|%_m",
    "%0e", "%5d|%3H", "%10A|%-10A|%_10b|%010B", "%^a %^B %^p", "%Q %", "100%", "%Y%", "%-Y %4Y %_Y %0Y",
    "Week %V of %G", "%d/%m/%Y", "plain text", "",
    # glibc's flags, widths and modifiers, which Python hands through
    "%5d|%_5d|%-5d|%05d|%^5d|%#5d|%1d|%_1d", "%3e|%-3e|%03e|%_e|%-e", "%4y|%_4y|%-4y|%5j|%_j",
    "%6Y|%_6Y|%-6Y|%06Y|%3C|%_C|%_3C", "%5G|%_5G|%5g|%5V|%5u|%5w|%5U|%5W",
    "%#A %#a %#b %#p %#P %^P %5p|%05p|%1A", "%5k|%_5k|%-5k|%05k|%5l|%-l|%10e",
    "%5Q|%05Q|%-5Q|%_5Q|%+5Y|%+d|%E5d|%:z", "%Ey %EY %EC %Ex %EX %Ec %Ou %Eu %Oy %OC",
    "%Ob %OB %Oh %Od %Oe %Og %OG %OH %OI %Oj %Ok %Ol %Om %OM %OS %OU %OV %Ow %OW",
    "%OY %Ea %EA %Oa %Ek %EG %ED %OD %EF %OF %Ox %OX %Oc %Ef %Of", "%10x|%012x|%12F|%_12F|%10D|%10T|%10R",
    "%^c|%^r|%#c|%^x", "%5n|%5t|%5%|%-5%", "%5z|%-z|%5Z|%#Z|%5f|%-f", "%E", "%O", "%5", "%-", "%^",
    "a\x00b%Y", "%\x00Y", "%é|%%é|é%Y", "%%%f|%%%%|%%%", "%i %J %q %v %N %L %K %o",
]

# ---- timedelta ----------------------------------------------------------------------------------

TIMEDELTA_PARTS = [
    {"days": 1}, {"seconds": -1}, {"microseconds": -1}, {"hours": 1.5}, {"minutes": 0.1},
    {"seconds": 1.5}, {"seconds": 0.0000005}, {"seconds": 0.0000015}, {"seconds": 0.0000025},
    {"seconds": -0.0000005}, {"milliseconds": 0.0005}, {"milliseconds": 1.0005},
    {"microseconds": 0.5}, {"microseconds": 1.5}, {"microseconds": 2.5}, {"microseconds": -0.5},
    {"microseconds": -1.5}, {"days": 0.1, "seconds": 0.1, "microseconds": 0.1},
    {"days": 1e-6}, {"weeks": 1.25, "days": -2, "hours": 3, "minutes": -4, "seconds": 5.5},
    {"days": -1.5}, {"hours": -0.0001}, {"minutes": 1 / 3}, {"seconds": 1 / 3}, {"days": 2 / 3},
    {"weeks": 142857142, "days": 5}, {"days": 999999999, "seconds": 86399, "microseconds": 999999},
    {"days": -999999999}, {"days": 999999999, "seconds": 86400}, {"days": -999999999, "seconds": -1},
    {"days": 1e9}, {"weeks": 1.5e8}, {"seconds": 1e17}, {"microseconds": 1e30},
    {"seconds": float("nan")}, {"hours": float("inf")}, {"days": float("-inf")},
    {"milliseconds": -1.25}, {"seconds": 123456789.123456789}, {"microseconds": 999999.5},
    {"hours": 1.0000000001}, {"days": 3.999999999999},
]

TD = [
    timedelta(0), timedelta(microseconds=1), timedelta(microseconds=-1), timedelta(seconds=1),
    timedelta(hours=1, minutes=30), timedelta(days=1, seconds=1, microseconds=500000),
    timedelta(days=-1), timedelta(days=-1, seconds=86399), timedelta(days=-3, hours=5),
    timedelta(days=2, hours=23, microseconds=7), timedelta(minutes=-90), timedelta(days=365 * 300),
    timedelta.max, timedelta.min, timedelta(days=-1, microseconds=1),
    timedelta(seconds=7, microseconds=333333),
]
INTS = [0, 1, -1, 2, 3, -7, 1000, 86400, 10**6, 999999999, 2**40, -(2**40)]
FLOATS = [0.0, -0.0, 0.5, 1.5, -1.5, 2.5, 1 / 3, 0.1, 1e-6, 1e-7, 3.7, -2.25, 1e6, 1e20, 1e-300,
          123456.789, float("nan"), float("inf"), float("-inf")]

TIMEDELTA_OPS = []


def add_op(op, a, b, fn, convert):
    row = {"op": op, "a": td(a)}
    if isinstance(b, timedelta):
        row["b"] = td(b)
    elif isinstance(b, float):
        row["b"] = bits(b)
    elif b is not None:
        row["b"] = b
    row.update(outcome(fn, convert))
    TIMEDELTA_OPS.append(row)


for a in TD:
    add_op("neg", a, None, lambda a=a: -a, td)
    add_op("abs", a, None, lambda a=a: abs(a), td)
    for n in INTS:
        add_op("mul_int", a, n, lambda a=a, n=n: a * n, td)
        add_op("div_int", a, n, lambda a=a, n=n: a / n, td)
        add_op("floordiv_int", a, n, lambda a=a, n=n: a // n, td)
    for x in FLOATS:
        add_op("mul_float", a, x, lambda a=a, x=x: a * x, td)
        add_op("div_float", a, x, lambda a=a, x=x: a / x, td)
    for b in TD:
        add_op("add", a, b, lambda a=a, b=b: a + b, td)
        add_op("sub", a, b, lambda a=a, b=b: a - b, td)
        add_op("div_td", a, b, lambda a=a, b=b: a / b, bits)
        add_op("floordiv_td", a, b, lambda a=a, b=b: a // b, lambda q: q if abs(q) < 2**63 else "big")
        add_op("mod_td", a, b, lambda a=a, b=b: a % b, td)

# Python's int // for values past int64 is not an error; the C++ side says overflow_error.
for row in TIMEDELTA_OPS:
    if row.get("result") == "big":
        del row["result"]
        row["error"] = "OverflowError"
        row["message"] = ""

TIMEDELTA_STR = TD + [timedelta(days=1), timedelta(days=2), timedelta(days=-2, seconds=5),
                      timedelta(seconds=59.5), timedelta(hours=10), timedelta(hours=100)]

# ---- date and datetime arithmetic -------------------------------------------------------------

ARITH_DATETIMES = [
    datetime(2024, 3, 15, 9, 30), datetime(2024, 2, 28, 23, 59, 59, 999999), datetime(2024, 12, 31, 12),
    datetime(1, 1, 1), datetime(9999, 12, 31, 23, 59, 59, 999999), datetime(2023, 3, 1, 0, 0, 0, 1),
]
ARITH_DELTAS = [
    timedelta(0), timedelta(microseconds=1), timedelta(microseconds=-1), timedelta(hours=1),
    timedelta(hours=-1), timedelta(days=1), timedelta(days=-1), timedelta(days=366, seconds=5),
    timedelta(hours=23, minutes=59), timedelta(days=-400, microseconds=3), timedelta(days=3652058),
    timedelta(days=-3652058), timedelta.max, timedelta.min,
]


def build_arith():
    rows = []
    for a in ARITH_DATETIMES:
        for d in ARITH_DELTAS:
            for op, fn in (("dt_add", lambda: a + d), ("dt_sub", lambda: a - d)):
                rows.append({"op": op, "a": dt_fields(a), "b": td(d), **outcome(fn, dt_fields)})
            da = a.date()
            for op, fn in (("date_add", lambda: da + d), ("date_sub", lambda: da - d)):
                rows.append({"op": op, "a": dt_fields(a), "b": td(d),
                             **outcome(fn, lambda v: [v.year, v.month, v.day])})
        for b in ARITH_DATETIMES:
            rows.append({"op": "dt_diff", "a": dt_fields(a), "b": dt_fields(b), "result": td(a - b)})
            rows.append({"op": "date_diff", "a": dt_fields(a), "b": dt_fields(b),
                         "result": td(a.date() - b.date())})
    return rows


# ---- local time and UTC (Europe/Berlin) -------------------------------------------------------

TIMESTAMPS = [
    0.0, 1710495015.0, 1710495015.5, 1710495015.0000005, 1710495015.0000015, 1710495015.0000025,
    1710495015.9999996, -1.5, -0.0000005, -86400.25, 1711846800.0, 1711846799.999999,
    1729990800.0, 1729987200.0, 1729994400.0, 1719788400.123456, 253402300799.0, -62135596800.0,
    951782400.0, 4102444800.75,
]
LOCAL_WALL_TIMES = [
    datetime(2024, 3, 15, 10, 30, 15, 250000), datetime(2024, 3, 31, 1, 59, 59),
    datetime(2024, 3, 31, 2, 0), datetime(2024, 3, 31, 2, 30), datetime(2024, 3, 31, 2, 59, 59, 999999),
    datetime(2024, 3, 31, 3, 0), datetime(2024, 10, 27, 1, 59), datetime(2024, 10, 27, 2, 0),
    datetime(2024, 10, 27, 2, 30), datetime(2024, 10, 27, 3, 0), datetime(2024, 7, 1, 0, 0),
    datetime(1970, 1, 1, 1, 0), datetime(1970, 1, 1, 0, 59, 59, 500000), datetime(1900, 1, 1),
    datetime(2100, 6, 15, 12, 0),
]


def build_local():
    rows = []
    for t in TIMESTAMPS:
        row = {"timestamp": bits(t)}
        row["local"] = outcome(lambda: datetime.fromtimestamp(t), dt_fields)
        row["utc"] = outcome(lambda: datetime.utcfromtimestamp(t), dt_fields)
        rows.append(row)
    walls = []
    for w in LOCAL_WALL_TIMES:
        walls.append({
            "local": dt_fields(w),
            "timestamp": bits(w.timestamp()),
            "utc": dt_fields(w.astimezone(timezone.utc).replace(tzinfo=None)),
            "as_utc_timestamp": bits(w.replace(tzinfo=timezone.utc).timestamp()),
            "utc_to_local": dt_fields(w.replace(tzinfo=timezone.utc).astimezone().replace(tzinfo=None)),
        })
    return rows, walls


# ---- strptime ---------------------------------------------------------------------------------

STRPTIME_CASES = [
    ("2024-03-15 09:30:15", "%Y-%m-%d %H:%M:%S"), ("2024-3-5 9:5:7", "%Y-%m-%d %H:%M:%S"),
    ("20240315", "%Y%m%d"), ("2024315", "%Y%m%d"), ("2024115", "%Y%m%d"), ("202412", "%Y%m%d"),
    ("2024-03-15T09:30:15.5", "%Y-%m-%dT%H:%M:%S.%f"), ("09:30:15.1234567", "%H:%M:%S.%f"),
    ("15.03.24", "%d.%m.%y"), ("15.03.69", "%d.%m.%y"), ("15.03.68", "%d.%m.%y"),
    ("2024 075", "%Y %j"), ("2023 366", "%Y %j"), ("2024 366", "%Y %j"), ("075", "%j"),
    ("12:00 AM", "%I:%M %p"), ("12:00 pm", "%I:%M %p"), ("1:05 Pm", "%I:%M %p"), ("11", "%I"),
    ("Friday, 15 March 2024", "%A, %d %B %Y"), ("fri 15 mar 2024", "%a %d %b %Y"),
    ("SEPTEMBER 2024", "%B %Y"), ("Sept 2024", "%b %Y"), ("Mayday", "%B%d"),
    ("2024-03-15   09:30", "%Y-%m-%d %H:%M"), ("2024-03-15\t09:30", "%Y-%m-%d %H:%M"),
    ("2024-03-1509:30", "%Y-%m-%d %H:%M"), ("2024-03-15", "%Y-%m-%d %H:%M"),
    ("2024-03-15 09:30:15x", "%Y-%m-%d %H:%M:%S"), ("2024-03-15 09:30:15 ", "%Y-%m-%d %H:%M:%S"),
    ("2024-02-30", "%Y-%m-%d"), ("2024-13-01", "%Y-%m-%d"), ("2024-03-15 24:00", "%Y-%m-%d %H:%M"),
    ("2024-03-15 23:59:60", "%Y-%m-%d %H:%M:%S"), ("02-29", "%m-%d"), ("03-01", "%m-%d"),
    ("100% 2024", "100%% %Y"), ("2024T09", "%YT%H"), ("2024t09", "%YT%H"), ("", ""), ("x", ""),
    ("", "%Y"), ("24", "%Y"), (" 5/03/2024", "%d/%m/%Y"), ("5/03/2024", "%d/%m/%Y"),
    ("2024-03-15", "%Y-%m-%d%"), ("2024-03-15", "%Y-%m-%Q"), ("2024 03", "%Y % m"),
    ("1231", "%m%d"), ("1212", "%H%M"), ("999", "%H%M%S"),
]


def build_strptime():
    rows = []
    for text, fmt in STRPTIME_CASES:
        rows.append({"text": text, "format": fmt,
                     **outcome(lambda: datetime.strptime(text, fmt), dt_fields)})
    return rows


def main() -> None:
    local_rows, wall_rows = build_local()
    table = {
        "date_fromisoformat": [
            {"text": s, **outcome(lambda: date.fromisoformat(s), lambda v: [v.year, v.month, v.day])}
            for s in DATE_TEXTS
        ],
        "time_fromisoformat": [
            {"text": s, **outcome(lambda: time_with_offset(s), lambda v: v)} for s in TIME_TEXTS
        ],
        "datetime_fromisoformat": [
            {"text": s, **outcome(lambda: datetime_with_offset(s), lambda v: v)}
            for s in DATETIME_TEXTS
        ],
        "isoformat": [
            {"value": dt_fields(v), "sep": sep, "timespec": spec,
             "datetime": v.isoformat(sep, spec), "time": v.time().isoformat(spec)}
            for v in ISO_VALUES for spec in TIMESPECS for sep in SEPARATORS
        ],
        "calendar": [
            {"date": [d.year, d.month, d.day], "ordinal": d.toordinal(), "weekday": d.weekday(),
             "isoweekday": d.isoweekday(), "isocalendar": list(d.isocalendar()),
             "isoformat": d.isoformat()}
            for d in CALENDAR_DATES
        ],
        "timedelta_parts": [
            {"parts": {k: bits(float(v)) for k, v in p.items()},
             **outcome(lambda: timedelta(**{k: float(v) for k, v in p.items()}), td)}
            for p in TIMEDELTA_PARTS
        ],
        "timedelta_ops": TIMEDELTA_OPS,
        "timedelta_str": [
            {"value": td(d), "str": str(d), "total_seconds": bits(d.total_seconds())}
            for d in TIMEDELTA_STR
        ],
        "arithmetic": build_arith(),
        "strftime": [
            {"value": dt_fields(v), "format": f, "datetime": v.strftime(f),
             "date": v.date().strftime(f), "time": v.time().strftime(f)}
            for v in STRFTIME_VALUES for f in STRFTIME_FORMATS
        ],
        "from_timestamp": local_rows,
        "local_wall_times": wall_rows,
        "strptime": build_strptime(),
    }
    # One row per line: the table stays readable and diffs stay small.
    out = ["{"]
    for i, (name, rows) in enumerate(table.items()):
        out.append(f' "{name}": [')
        out.append(",\n".join("  " + json.dumps(row, ensure_ascii=True) for row in rows))
        out.append(" ]" + ("," if i + 1 < len(table) else ""))
    out.append("}")
    sys.stdout.write("\n".join(out) + "\n")


def time_with_offset(s):
    v = dtime.fromisoformat(s)
    return {"fields": [v.hour, v.minute, v.second, v.microsecond], "offset": offset_of(v)}


def datetime_with_offset(s):
    v = datetime.fromisoformat(s)
    return {"fields": dt_fields(v), "offset": offset_of(v)}


if __name__ == "__main__":
    main()
