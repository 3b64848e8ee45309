#!/usr/bin/env python3
"""Writes the starting inputs of the archive fuzz target into this folder.

Each file is one mode byte and its payload (see fuzz_archive.cpp):
  0 qfd archive, 1 zstd-wrapped, 2 xz-wrapped (CRC32 check), 3 member list.
Inputs named crash-* or found-* were saved from fuzzing runs as they came.
"""
import lzma
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def archive(members, records, version=6):
    out = struct.pack("<IIII", 0x50C00100, 0x05ABAF01, version, len(members))
    for name, ext, size in members:
        out += name.encode().ljust(64, b"\0") + ext.encode().ljust(8, b"\0")
        out += struct.pack("<I", size)
    for index, data in records:
        out += struct.pack("<II", index, len(data)) + data
    return out


def member_list(items):
    out = b""
    for selector, data in items:
        out += bytes([selector]) + struct.pack("<H", len(data)) + data
    return out


def save(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


plain = archive([("a.tst", "tst", 5), ("b.tst", "tst", 3)], [(2049, b"hello" + b"abc")])
save("seed-plain", b"\0" + plain)
save("seed-plain-v1", b"\0" + archive([("m.leb", "leb", 9)],
                                     [(0, b"\x05"), (1, b"\x7f"), (2051, b"\xee")], 1))
save("seed-ins", b"\0" + archive([("p.ins", "ins", 4)],
                                 [(2048, b"\x60\x01\x6e\x00"), (2051, b"\x2c\x01"),
                                  (2052, b"\x00")]))
save("seed-xz", b"\2" + lzma.compress(plain, check=lzma.CHECK_CRC32))
zst = subprocess.run(["zstd", "-q", "-c"], input=plain, stdout=subprocess.PIPE, check=True)
save("seed-zstd", b"\1" + zst.stdout)
save("seed-members", b"\3" + member_list([
    (0, b"raw bytes"), (1, bytes(range(40))), (2, b"\x01" + bytes(15) + b"\x60\x01\x2c\x01"),
    (2, b"\x6e\x02\x11\x11\x22\x22\x52\x01\x02\xf4\x01"), (3, b"lossy"), (6, b"fails")]))
