#!/usr/bin/env python3
# Writes the seed requests of the dispatcher's fuzz target into this folder.
# Each seed is one request as the agent reads it: 4 unused bytes, the frame
# length (little-endian), the type byte, the command id, then the data.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def frame(cmd, data=b"", ftype=0x38, length=None):
    total = 8 + len(data) if length is None else length
    return b"\0\0\0\0" + struct.pack("<H", total) + bytes([ftype, cmd]) + data


seeds = {
    "seed-version": frame(0, b"\0\0"),
    "seed-debug-on": frame(0, b"\x01"),
    "seed-debug-off": frame(0, b"\x02"),
    "seed-header-only": frame(0),
    "seed-short": b"\0\0\0\0\x05",
    "seed-empty": b"",
    "seed-no-handler": frame(4),
    "seed-past-table": frame(0x25),
    "seed-bad-type": frame(0, b"\0", ftype=0x39),
    "seed-long-length": frame(0, b"\0", length=0xFFFF),
    "seed-gpio": frame(7, b"\x01\x02"),
    "seed-sensor": frame(21, b"\x20\x01"),
    "seed-sensor-type": frame(21, b"\x08"),
    "seed-audio-loop": frame(10, b"\x10\x01\x02\x00"),
    "seed-audio-chunk": frame(10, b"\x00\x03\x04"),
    "seed-audio-play-short": frame(11, b"\x00\x02\x00"),
    "seed-audio-play": frame(11, b"\x00\x02\x01" + bytes(range(256)) * 7 + b"\x00"),
    "seed-full": frame(0, b"\0" + bytes(range(256)) * 7 + b"\0" * (2048 - 8 - 1 - 1792)),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
