#!/usr/bin/env python3
"""Writes the shortcut fixtures of the gap finder's tests into ../data.

shortcut-to-a-file.lnk is the worked example of the published shell link format (a shortcut to
C:\\test\\a.txt), up to the end of its string data; the others are built here with the same
layout: a header, an item id list, and a LinkInfo structure. Each was checked with lnkinfo.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")

WORKED_EXAMPLE = """
4C 00 00 00 01 14 02 00 00 00 00 00 C0 00 00 00 00 00 00 46 9B 00 08 00 20 00 00 00 D0 E9 EE F2
15 15 C9 01 D0 E9 EE F2 15 15 C9 01 D0 E9 EE F2 15 15 C9 01 00 00 00 00 00 00 00 00 01 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 BD 00 14 00 1F 50 E0 4F D0 20 EA 3A 69 10 A2 D8 08 00 2B 30
30 9D 19 00 2F 43 3A 5C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 46 00 31 00 00
00 00 00 2C 39 69 A3 10 00 74 65 73 74 00 00 32 00 07 00 04 00 EF BE 2C 39 65 A3 2C 39 69 A3 26
00 00 00 03 1E 00 00 00 00 F5 1E 00 00 00 00 00 00 00 00 00 00 74 00 65 00 73 00 74 00 00 00 14
00 48 00 32 00 00 00 00 00 2C 39 69 A3 20 00 61 2E 74 78 74 00 34 00 07 00 04 00 EF BE 2C 39 69
A3 2C 39 69 A3 26 00 00 00 2D 6E 00 00 00 00 96 01 00 00 00 00 00 00 00 00 00 00 61 00 2E 00 74
00 78 00 74 00 00 00 14 00 00 00 3C 00 00 00 1C 00 00 00 01 00 00 00 1C 00 00 00 2D 00 00 00 00
00 00 00 3B 00 00 00 11 00 00 00 03 00 00 00 81 8A 7A 30 10 00 00 00 00 43 3A 5C 74 65 73 74 5C
61 2E 74 78 74 00 00 07 00 2E 00 5C 00 61 00 2E 00 74 00 78 00 74 00 07 00 43 00 3A 00 5C 00 74
00 65 00 73 00 74 00 00 00 00 00
"""

CLSID = bytes.fromhex("0114020000000000C000000000000046")


def header(flags):
    return (struct.pack("<I", 0x4C) + CLSID + struct.pack("<II", flags, 0x20) + bytes(24)
            + struct.pack("<IIII", 0, 1, 0, 0) + bytes(8))


def id_list():
    # One item: the "My Computer" root of the worked example.
    item = bytes.fromhex("1F50E04FD020EA3A6910A2D808002B30309D")
    items = struct.pack("<H", len(item) + 2) + item + b"\0\0"
    return struct.pack("<H", len(items)) + items


def volume_id():
    return struct.pack("<IIII", 0x11, 3, 0x307A8A81, 0x10) + b"\0"


def cstr(text, code="cp1252"):
    return text.encode(code) + b"\0"


def wstr(text):
    return text.encode("utf-16-le") + b"\0\0"


def link_info_local(base, suffix, unicode_base=None, unicode_suffix=None):
    head = 0x24 if unicode_base is not None else 0x1C
    vol = volume_id()
    parts = [vol, cstr(base), cstr(suffix)]
    offsets = []
    at = head
    for part in parts:
        offsets.append(at)
        at += len(part)
    if unicode_base is not None:
        for part in (wstr(unicode_base), wstr(unicode_suffix)):
            parts.append(part)
            offsets.append(at)
            at += len(part)
    fields = [at, head, 0x1, offsets[0], offsets[1], 0, offsets[2]]
    if unicode_base is not None:
        fields += [offsets[3], offsets[4]]
    return struct.pack("<" + "I" * len(fields), *fields) + b"".join(parts)


def link_info_network(net_name, suffix):
    head = 0x1C
    net_name_bytes = cstr(net_name)
    cnrl = struct.pack("<IIIII", 0x14 + len(net_name_bytes), 0x2, 0x14, 0, 0x00020000)
    cnrl += net_name_bytes
    suffix_bytes = cstr(suffix)
    size = head + len(cnrl) + len(suffix_bytes)
    fields = [size, head, 0x2, 0, 0, head, head + len(cnrl)]
    return struct.pack("<IIIIIII", *fields) + cnrl + suffix_bytes


def write(name, data):
    with open(os.path.join(DATA, name), "wb") as out:
        out.write(data)


def main():
    write("shortcut-to-a-file.lnk", bytes.fromhex(" ".join(WORKED_EXAMPLE.split())))
    flags = 0x1 | 0x2 | 0x80  # HasLinkTargetIDList, HasLinkInfo, IsUnicode
    base = "C:\\Projekte\\B\u00fcro 2024\\Plan \u2013 \u00c4nderung.dwg"
    write("local-unicode.lnk", header(flags) + id_list() + link_info_local(
        base.replace("\u2013", "-"), "", base, ""))
    write("network.lnk", header(flags) + id_list() + link_info_network(
        "\\\\fileserver\\jobs", "2417 Riverside\\Budget.xlsx"))


if __name__ == "__main__":
    main()
