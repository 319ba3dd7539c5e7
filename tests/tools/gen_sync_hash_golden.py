#!/usr/bin/env python3
"""Change hashes of time entries, as the ledgers of earlier passes hold them.

The key of an entry is written by json.dumps with its defaults (ASCII only, ", " between
elements, floats as repr) and hashed with SHA-1, of which the first 16 hex digits are kept.
Prints one C++ table row per case for connectors/tests/test_sync_plan.cpp.
"""
import datetime as dt
import hashlib
import json

def collapse(note):
    return " ".join((note or "").split())

def entry_hash(start, end, number, phase, overhead, note, pid, tid, activity=""):
    hours = round((end - start).total_seconds() / 3600, 4)
    key = [start.isoformat(), end.isoformat(), hours, number, phase, overhead,
           collapse(note), str(pid), str(tid)]
    if activity:
        key.append(activity)
    text = json.dumps(key)
    return text, hashlib.sha1(text.encode("utf-8")).hexdigest()[:16]

D = dt.datetime
CASES = [
    ("the worked example", D(2025, 3, 5, 9), D(2025, 3, 5, 10, 30), "P-100", "Design", None,
     "  Caf\u00e9\nvisit ", "123", "", "Drafting"),
    ("a tie rounds to even", D(2025, 3, 5, 9), D(2025, 3, 5, 9, 1, 52, 500000), "P-100", None,
     None, "", "123", "7", ""),
    ("a third of an hour", D(2025, 3, 5, 9), D(2025, 3, 5, 9, 20), "P-100", None, None, "x",
     "123", "7", ""),
    ("whole hours keep a point", D(2025, 3, 5, 9), D(2025, 3, 5, 11), "P-100", None, None, "x",
     "123", "7", ""),
    ("no time at all", D(2025, 3, 5, 9), D(2025, 3, 5, 9), "P-100", None, None, "", "123", "",
     ""),
    ("end before start", D(2025, 3, 5, 9, 30), D(2025, 3, 5, 9), "P-100", None, None, "", "1",
     "", ""),
    ("five places round up", D(2025, 3, 5, 9), D(2025, 3, 5, 10, 14, 4, 416000), "P-100", None,
     None, "", "1", "", ""),
    ("overhead time unlinked", D(2025, 3, 6, 13), D(2025, 3, 6, 13, 45), None, None, "Admin",
     "Timesheets", "", "", ""),
    ("escapes in the note", D(2025, 3, 6, 8), D(2025, 3, 6, 8, 15), "24.017", "SD", None,
     "say \"hi\" \\ \x01\x7f \U0001F600\u00a0end\u200b", "55", "66", ""),
    ("across midnight", D(2025, 3, 6, 23, 30), D(2025, 3, 7, 0, 45), "P-100", "CA", None,
     "late", "123", "9", "Site visit"),
]

for name, start, end, number, phase, overhead, note, pid, tid, activity in CASES:
    text, digest = entry_hash(start, end, number, phase, overhead, note, pid, tid, activity)
    print("    // %s: %s" % (name, text))
    print("    {\"%s\", \"%s\"}," % (name, digest))
