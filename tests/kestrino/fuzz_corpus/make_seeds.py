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
    # One request per handler and sub-command, as the line tool sends them.
    "seed-kpd-open": frame(1, b"\x01"),
    "seed-kpd-key": frame(1, b"\x02"),
    "seed-kpd-close": frame(1, b"\x03"),
    "seed-lcd": frame(2, b"\x01\x02"),
    "seed-result-cells": frame(3, b"\x01"),
    "seed-cam-init": frame(5, b"\x01"),
    "seed-cam-read": frame(5, b"\x02"),
    "seed-cam-close": frame(6, b"\x03"),
    "seed-cam-sensor": frame(6, b"\x04\x01"),
    "seed-cam-check": frame(5, b"\x20\x03"),
    "seed-tcard": frame(8),
    "seed-sim": frame(9, b"\x00"),
    "seed-sim-bad-slot": frame(9, b"\x04"),
    "seed-lkbv-lcd": frame(12, b"\x00\x80"),
    "seed-lkbv-keypad-off": frame(12, b"\x02\x00"),
    "seed-lkbv-vib": frame(12, b"\x03\x05"),
    "seed-lkbv-flash": frame(12, b"\x04\x10"),
    "seed-lkbv-otg-id": frame(12, b"\x05\x02"),
    "seed-lkbv-otg-vbus": frame(12, b"\x05\x03\x01"),
    "seed-lkbv-headset": frame(12, b"\x06"),
    "seed-lkbv-tp-id": frame(12, b"\x07\x01"),
    "seed-lkbv-rgb": frame(12, b"\x09\x01\x80"),
    "seed-lkbv-temperature": frame(12, b"\x0a"),
    "seed-iic": frame(17, b"\x48\x01\x02\x01"),
    "seed-charger-on": frame(18, b"\x01"),
    "seed-charger-status": frame(18, b"\x02"),
    "seed-rtc-read": frame(23, b"\x01"),
    "seed-rtc-runs": frame(23, b"\x03"),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
