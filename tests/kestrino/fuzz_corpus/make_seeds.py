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
    # The audio, radio, sensor and GNSS sub-commands, the colour sequence and
    # the timed board checks, as the audio, radio and sensor scenarios send them.
    "seed-audio-in-loopback-start": frame(10, b"\x10\x01\x00\x00"),
    "seed-audio-in-loopback-stop": frame(10, b"\x10\x01"),
    "seed-audio-in-operator-loop": frame(10, b"\x20\x01\x01\x00"),
    "seed-audio-in-record-start": frame(10, b"\x00\x01\x00"),
    "seed-audio-in-record-open": frame(10, b"\x00\x02\x00"),
    "seed-audio-in-record-chunk0": frame(10, b"\x00\x03\x00"),
    "seed-audio-in-record-chunk3": frame(10, b"\x00\x03\x03"),
    "seed-audio-in-record-stop": frame(10, b"\x00\x04\x00"),
    "seed-audio-in-step9": frame(10, b"\x00\x09\x00"),
    "seed-audio-out-play-samples": frame(11, b"\x00\x02\x01\xab\xcd\x00"),
    "seed-audio-out-play-builtin": frame(11, b"\x00\x01\x00"),
    "seed-audio-out-stop": frame(11, b"\x01\x03"),
    "seed-audio-out-operator": frame(11, b"\x20\x00"),
    "seed-audio-out-step0": frame(11, b"\x00\x00"),
    "seed-fm-play-875": frame(13, b"\x01\x00\x03\x6b"),
    "seed-fm-play-1017": frame(13, b"\x01\x00\x03\xf9"),
    "seed-fm-play-100": frame(13, b"\x01\x00\x00\x64"),
    "seed-fm-play-1081": frame(13, b"\x01\x00\x04\x39"),
    "seed-fm-close": frame(13, b"\x02"),
    "seed-fm-seek-check": frame(13, b"\x20"),
    "seed-fm-other": frame(13, b"\x05"),
    "seed-bt-open": frame(15, b"\x01"),
    "seed-bt-inquire": frame(15, b"\x02"),
    "seed-bt-first": frame(15, b"\x03"),
    "seed-bt-close": frame(15, b"\x04"),
    "seed-bt-first-rssi": frame(15, b"\x05"),
    "seed-bt-other": frame(15, b"\x06"),
    "seed-wifi-open": frame(16, b"\x01"),
    "seed-wifi-scan": frame(16, b"\x02"),
    "seed-wifi-table": frame(16, b"\x03"),
    "seed-wifi-close": frame(16, b"\x04"),
    "seed-wifi-table-levels": frame(16, b"\x05"),
    "seed-wifi-other": frame(16, b"\x00"),
    "seed-sensor-check-accel": frame(21, b"\x20\x01\x01"),
    "seed-sensor-check-light": frame(21, b"\x20\x02\x01"),
    "seed-sensor-check-pressure": frame(21, b"\x20\x05\x01"),
    "seed-sensor-switch-accel": frame(21, b"\x01"),
    "seed-sensor-switch-proximity": frame(21, b"\x08"),
    "seed-sensor-switch-orientation": frame(21, b"\x03"),
    "seed-gnss-open": frame(22, b"\x01"),
    "seed-gnss-start": frame(22, b"\x02"),
    "seed-gnss-count": frame(22, b"\x03"),
    "seed-gnss-close": frame(22, b"\x04"),
    "seed-gnss-signals": frame(22, b"\x05"),
    "seed-gnss-other": frame(22, b"\x06"),
    "seed-lcd-colour-sequence": frame(2, b"\x11"),
    "seed-lkbv-check-key-light": frame(12, b"\x20\x01"),
    "seed-lkbv-check-vibrator": frame(12, b"\x20\x03"),
    "seed-lkbv-check-touch-grid": frame(12, b"\x20\x07"),
    "seed-lkbv-check-rgb": frame(12, b"\x20\x09"),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
