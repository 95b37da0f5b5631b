#!/usr/bin/env python3
"""Checks the PE headers and resources of a built koru.dll, as an installer and the system
loader read them: ASLR and DEP (and, for 64 bits, high-entropy addresses), Windows 7 as
the oldest system in the headers, no debug information left in the module but a link to
the separate debug file, a module of shipping size, and a version resource with the
project's version, company, description and original file name.

Usage: check_pe.py <koru.dll> <32|64> <version, such as 1.2.0>
"""
import struct
import sys

DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
HIGH_ENTROPY_VA = 0x0020
SIZE_LIMIT = 1536 * 1024


def fail(text):
    print("check_pe: " + text)
    sys.exit(1)


def sections(data, pe):
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    symbols_at, symbol_count = struct.unpack_from("<II", data, pe + 12)
    strings_at = symbols_at + symbol_count * 18
    table = pe + 24 + optional_size
    found = []
    for i in range(count):
        raw = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("ascii", "replace")
        if raw.startswith("/") and symbols_at:
            offset = int(raw[1:])
            end = data.index(b"\0", strings_at + offset)
            raw = data[strings_at + offset:end].decode("ascii", "replace")
        size, virtual, raw_size, raw_at = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        found.append((raw, virtual, raw_size, raw_at))
    return found


def utf16_value(block, key):
    """The text stored after `key` in a version resource's string table."""
    needle = (key + "\0").encode("utf-16-le")
    at = block.find(needle)
    if at < 0:
        return None
    at += len(needle)
    while at + 1 < len(block) and block[at:at + 2] == b"\0\0":
        at += 2
    end = at
    while end + 1 < len(block) and block[end:end + 2] != b"\0\0":
        end += 2
    return block[at:end].decode("utf-16-le")


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    path, bits, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        fail("not a PE file")
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic != (0x20B if bits == 64 else 0x10B):
        fail("optional header magic %#x for %d bits" % (magic, bits))
    os_major, os_minor, _, _, sub_major, sub_minor = struct.unpack_from("<6H", data, optional + 40)
    characteristics, = struct.unpack_from("<H", data, optional + 70)
    problems = []
    wanted = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if bits == 64 else 0)
    if characteristics & wanted != wanted:
        problems.append("DllCharacteristics %#06x lacks %#06x" % (characteristics, wanted & ~characteristics))
    if (os_major, os_minor) != (6, 1) or (sub_major, sub_minor) != (6, 1):
        problems.append("system versions %d.%d / subsystem %d.%d, not 6.1" % (os_major, os_minor, sub_major, sub_minor))
    names = [s[0] for s in sections(data, pe)]
    if any(n.startswith(".debug") for n in names):
        problems.append("debug sections left in the module: %s" % names)
    if ".gnu_debuglink" not in names:
        problems.append("no link to the debug file (sections %s)" % names)
    if len(data) > SIZE_LIMIT:
        problems.append("%d bytes, more than %d" % (len(data), SIZE_LIMIT))

    signature = data.find(struct.pack("<I", 0xFEEF04BD))
    if signature < 0:
        problems.append("no version resource")
    else:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, signature + 8)
        parts = [int(p) for p in version.split(".")] + [0]
        expected_ms = parts[0] << 16 | parts[1]
        expected_ls = parts[2] << 16 | parts[3]
        if (file_ms, file_ls, product_ms, product_ls) != (expected_ms, expected_ls, expected_ms, expected_ls):
            problems.append("version numbers %#x.%#x / %#x.%#x, not %s" % (file_ms, file_ls, product_ms, product_ls, version))
        block = data[signature:signature + 4096]
        for key, value in [("CompanyName", "Koru"), ("FileDescription", "Koru payment terminal control"),
                           ("FileVersion", version), ("ProductVersion", version),
                           ("OriginalFilename", "koru.dll"), ("ProductName", "Koru")]:
            found = utf16_value(block, key)
            if found != value:
                problems.append("version resource %s is %r, not %r" % (key, found, value))
    if problems:
        fail("; ".join(problems))
    print("check_pe: %s: %d bytes, DllCharacteristics %#06x, Windows %d.%d, version %s" %
          (path, len(data), characteristics, os_major, os_minor, version))


main()
