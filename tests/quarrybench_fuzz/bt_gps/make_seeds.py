#!/usr/bin/env python3
# Writes the Bluetooth and GPS report target's starting inputs into
# fuzz_corpus: device reports as the stack sends them (address and name,
# name first, a name without an address, the same device twice, eleven
# devices, a name longer than the field) and satellite reports as the GPS
# module sends them (a few densities, none, a claim past the list, a
# negative claim, densities that are not numbers or are huge).
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")
BDNAME, BDADDR, RSSI = 0x1, 0x2, 0xB


def prop(ptype, value, flags=0):
    return bytes([ptype | flags, len(value)]) + value


def device(addr, name, name_first=False, extra=b""):
    props = [prop(BDADDR, bytes(addr)), prop(BDNAME, name)]
    if name_first:
        props.reverse()
    body = b"".join(props) + extra
    return bytes([0, len(props) + (1 if extra else 0)]) + body


def sv(claim, densities):
    return b"\x01" + struct.pack("<i", claim) + b"".join(struct.pack("<f", d) for d in densities)


def main():
    os.makedirs(OUT, exist_ok=True)
    a = [0x00, 0x1a, 0x7d, 0xda, 0x71, 0x13]
    seeds = {
        "one_device": device(a, b"bench-headset"),
        "name_first_rssi": device(a, b"kb", True, prop(RSSI, b"\xc4")),
        "no_address": bytes([0, 1]) + prop(BDNAME, b"ghost"),
        "twice": device(a, b"one") + device(a, b"other"),
        "eleven": b"".join(device(a[:5] + [i], b"dev%d" % i) for i in range(11)),
        "long_name": bytes([0, 2]) + prop(BDADDR, bytes(a)) + bytes([BDNAME, 255]) + b"N" * 255,
        "null_and_negative": bytes([0, 3]) + prop(BDADDR, bytes(a), 0x10) + prop(BDNAME, b"x", 0x20) +
                             prop(BDADDR, bytes(a)),
        "sv_few": sv(3, [34.9, 20.0, 0.5]),
        "sv_none": sv(0, []),
        "sv_over": sv(80, [33.0] * 64),
        "sv_negative": sv(-5, [1.0]),
        "sv_odd_floats": b"\x01" + struct.pack("<i", 4) + struct.pack("<I", 0x7fc00000) +
                         struct.pack("<f", 3e9) + struct.pack("<f", -3e9) + struct.pack("<f", -0.9),
        "mixed": device(a, b"hs") + sv(5, [40.0] * 5) + sv(2, [12.5, 7.0]),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
