#!/usr/bin/env python3
"""Prints the golden table for foundation::winpath from Python's own ntpath and PureWindowsPath.

Run with Python 3.11 and save the output as foundation/tests/data/winpath_golden.json:
    python3 tests/tools/gen_winpath_golden.py > foundation/tests/data/winpath_golden.json
"""

import json
import ntpath
import sys
from pathlib import PureWindowsPath

PATHS = [
    # drive letters
    "C:\\a\\b.txt", "c:/a/b", "C:\\A\\B.TXT", "c:\\a\\b.txt", "C:/a/b/", "C:", "C:\\", "C:/",
    "C:relative\\x", "C:.", "C:..\\x", "C:\\..", "C:\\a\\..\\..\\b", "C:\\a:b", "C:\\a.b\\c",
    "1:\\x", "c:\\file.",
    # UNC shares
    "\\\\server\\share\\dir\\f.tar.gz", "//server/share/", "\\\\server\\share", "\\\\SERVER\\Share\\",
    "\\\\server", "\\\\server\\", "\\\\server\\\\share", "\\\\server\\share\\.hidden",
    "//server/share/dir/../x", "\\\\\\a", "///a/b",
    # device and long-path forms
    "\\\\?\\C:\\long\\path.txt", "\\\\?\\c:\\LONG\\path.txt", "\\\\.\\device", "\\\\.\\PhysicalDrive0",
    "\\\\?\\UNC\\srv\\share\\x", "\\\\?\\unc\\srv\\share\\x", "//?/UNC/srv/share/x",
    "\\\\?\\UNC\\srv", "\\\\?\\unc\\srv", "\\\\?\\", "\\\\?\\C:", "\\\\.\\C:\\x",
    # rooted without a drive, bare separators
    "\\rooted", "/rooted/x.txt", "\\", "/", "//", "\\\\\\",
    # relative
    "a/b/../c", "", ".", "..", "./a", "a/./b", "..\\..\\a", "a\\b\\", "a/b//", "a\\\\b//c",
    "C:/a\\b/c", "C:\\\\a//b", "x",
    # dots and suffixes
    "file.", ".hidden", "x.y.", "...", "..a", "a..b", "name.tar.gz", "C:\\dir.d\\.bashrc",
    "C:.bashrc", " spaced .txt ", "a.b/", "C:\\.", "C:\\x\\.",
    # non-ASCII
    "C:\\Ärger\\Übung.TXT", "c:/ärger/übung.txt", "\\\\Sërver\\Share\\ß.txt", "\\\\sërver\\share\\SS.txt",
    "D:\\日本語\\ファイル.tar.gz", "C:Σ", "c:σ", "C:\\ΟΔΟΣ", "c:\\οδος", "C:\\İ", "c:\\i\u0307",
    "é:foo", "Éx:\\y", "C:\\😀.png",
]

# Argument lists for ntpath.join.
JOINS = [
    ["C:\\a", "b"], ["C:\\a\\", "b"], ["C:\\a", "\\b"], ["C:\\a", "D:b"], ["C:\\a", "c:b"],
    ["C:\\a", "C:\\b"], ["C:", "b"], ["C:", "\\b"], ["c:", "C:b"], ["a", "b", "c"], ["a/", "b/"],
    ["", "b"], ["a", ""], ["", ""], [""], ["a"], ["\\\\srv\\share", "x"], ["\\\\srv\\share\\", "x"],
    ["\\\\srv\\share", "\\x"], ["\\\\srv\\share", "\\\\other\\s2\\y"], ["\\\\SRV\\Share", "\\\\srv\\share"],
    ["\\\\srv\\share", "\\\\SRV\\SHARE\\x"], ["\\x", "C:y"], ["C:\\x", "y", "D:\\z", "w"],
    ["a", "C:"], ["C:\\Ärger", "ärger.txt"], ["ä:x", "Ä:y"], ["\\\\?\\C:\\a", "b"],
    ["a", "b/", "/c", "d"], ["C:a", "..", "b"],
]

# (base, argument) pairs for PureWindowsPath.joinpath.
JOINPATHS = [
    ["C:\\a", "b"], ["C:\\a", "\\b"], ["C:\\a", "D:b"], ["C:\\a", "c:b"], ["C:\\a", "c:\\b"],
    ["C:a", "\\b"], ["\\a", "C:b"], ["a", "b/c/"], ["a", ""], ["", "b"], [".", "."],
    ["\\\\srv\\share\\a", "\\b"], ["\\\\srv\\share\\a", "\\\\SRV\\SHARE\\x"], ["C:\\Ä", "ä:x"],
    ["C:\\a", "../b"],
]

WITH_NAME = ["n.md", "", "a/b", "a\\", "C:x", "\\x", ".", "x/.", "./x", "ünï.txt"]
WITH_SUFFIX = [".bak", "", ".", "bak", ".a/b", ".a\\b", ".tar.gz", ".ü"]
WITH_BASES = ["C:\\a\\b.txt", "C:\\a\\b", "C:\\", "", "x.tar.gz", "\\\\srv\\share\\", ".hidden", "a."]


def attempt(fn):
    try:
        return str(fn())
    except ValueError:
        return None


def path_case(text, groups):
    p = PureWindowsPath(text)
    # Cases equal as PureWindowsPath share the index of the first such case.
    group = next(i for i, other in enumerate(groups) if other == p)
    drive, rest = ntpath.splitdrive(text)
    head, tail = ntpath.split(text)
    return {
        "path": text,
        "splitdrive": [drive, rest],
        "split": [head, tail],
        "basename": ntpath.basename(text),
        "dirname": ntpath.dirname(text),
        "normpath": ntpath.normpath(text),
        "normcase": ntpath.normcase(text),
        "isabs": ntpath.isabs(text),
        "drive": p.drive,
        "root": p.root,
        "anchor": p.anchor,
        "parts": list(p.parts),
        "name": p.name,
        "stem": p.stem,
        "suffix": p.suffix,
        "suffixes": p.suffixes,
        "parent": str(p.parent),
        "str": str(p),
        "as_posix": p.as_posix(),
        "is_absolute": p.is_absolute(),
        "group": group,
    }


def main():
    if sys.version_info[:2] != (3, 11):
        sys.exit("Python 3.11 is the reference")
    groups = [PureWindowsPath(t) for t in PATHS]
    table = {
        "paths": [path_case(t, groups) for t in PATHS],
        "join": [{"args": args, "result": ntpath.join(*args)} for args in JOINS],
        "joinpath": [{"base": b, "arg": a, "result": str(PureWindowsPath(b) / a)}
                     for b, a in JOINPATHS],
        "with_name": [{"base": b, "arg": n, "result": attempt(lambda: PureWindowsPath(b).with_name(n))}
                      for b in WITH_BASES for n in WITH_NAME],
        "with_suffix": [{"base": b, "arg": s,
                         "result": attempt(lambda: PureWindowsPath(b).with_suffix(s))}
                        for b in WITH_BASES for s in WITH_SUFFIX],
    }
    json.dump(table, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
