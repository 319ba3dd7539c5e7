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


def path_case(text):
    p = PureWindowsPath(text)
    drive, rest = ntpath.splitdrive(text)
    head, tail = ntpath.split(text)
    return {
        "path": text,
        "splitdrive": [drive, rest],
        "split": [head, tail],
        "basename": ntpath.basename(text),
        "normpath": ntpath.normpath(text),
        "normcase": ntpath.normcase(text),
        "drive": p.drive,
        "root": p.root,
        "anchor": p.anchor,
        "parts": list(p.parts),
        "name": p.name,
        "stem": p.stem,
        "suffix": p.suffix,
        "str": str(p),
    }


def main():
    if sys.version_info[:2] != (3, 11):
        sys.exit("Python 3.11 is the reference")
    table = {"paths": [path_case(t) for t in PATHS]}
    json.dump(table, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
