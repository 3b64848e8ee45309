#!/usr/bin/env python3
# Writes the phase-check target's starting inputs into fuzz_corpus: records
# of both layouts as the production stations leave them (serials, station
# names, masks), with counts at and past what each layout holds, a record
# one byte short and one of an unknown magic.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")

A = dict(size=256, sn=24, sn1=4, sn2=28, count=52, names=56, name_len=10, tested=252, failed=254, mask="<H")
B = dict(size=492, sn=64, sn1=4, sn2=68, count=132, names=136, name_len=15, tested=484, failed=488, mask="<I")


def record(lay, magic, count, names, tested, failed, sn1=b"WDMK0123456789", sn2=b"BN7731A0042"):
    r = bytearray(lay["size"])
    struct.pack_into("<I", r, 0, magic)
    r[lay["sn1"]:lay["sn1"] + len(sn1)] = sn1[:lay["sn"]]
    r[lay["sn2"]:lay["sn2"] + len(sn2)] = sn2[:lay["sn"]]
    struct.pack_into("<i", r, lay["count"], count)
    for k, n in enumerate(names):
        at = lay["names"] + k * lay["name_len"]
        if at + lay["name_len"] > lay["tested"]:
            break
        r[at:at + min(len(n), lay["name_len"])] = n[:lay["name_len"]]
    struct.pack_into(lay["mask"], r, lay["tested"], tested)
    struct.pack_into(lay["mask"], r, lay["failed"], failed)
    return bytes(r)


STATIONS = [b"BBAT", b"FT", b"ANTENNA", b"MMI", b"CALIBRATION", b"FINALTEST"]


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "layout_a": record(A, 0x53503035, 4, STATIONS, 0b1000, 0b0100),
        "layout_a_9": record(A, 0x53503039, 17, STATIONS * 4, 0xfff0, 0x0001),
        "layout_a_full_fields": record(A, 0x53503035, 3, [b"X" * 10] * 3, 0, 0, b"S" * 24, b"T" * 24),
        "layout_b": record(B, 0x53503135, 6, STATIONS, 0, 0b10),
        "layout_b_over": record(B, 0x53503135, 24, STATIONS * 4, 0x80000000, 0x7fffffff),
        "layout_b_negative": record(B, 0x53503135, -1, STATIONS, 0, 0, b"-bad", b""),
        "layout_b_short": record(B, 0x53503135, 2, STATIONS, 0, 0)[:491],
        "unknown_magic": record(B, 0x53503136, 2, STATIONS, 0, 0),
        "magic_only": struct.pack("<I", 0x53503035),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
