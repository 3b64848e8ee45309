#!/usr/bin/env python3
# Writes the radio reports target's starting inputs into fuzz_corpus: the
# module reports of the Bluetooth and GNSS scenarios (devices with name,
# address and strength, one address twice, thirteen devices, a 20-byte
# name, discovery started and stopped; satellite reports with real
# densities, one not a number, one past the int range, a claim of 100),
# each followed by the polls that read them back.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")

NAME, ADDR, RSSI = 1, 2, 11


def prop(kind, value):
    return bytes([kind, len(value)]) + value


def found(addr, name=b"", rssi=None, extra=b""):
    props = [prop(ADDR, bytes(addr))]
    if name:
        props.append(prop(NAME, name))
    if rssi is not None:
        props.append(prop(RSSI, struct.pack("b", rssi)))
    if extra:
        props.append(extra)
    return bytes([0, len(props)]) + b"".join(props)


def discovery(state):
    return bytes([1, state])


def bt_poll(sub):
    return bytes([3, {2: 0, 3: 1, 5: 2}[sub]])


def gnss_poll(sub):
    return bytes([4, 1 if sub == 5 else 0])


def sv(svid, cn0, elev=30.0, azim=120.0):
    # size_t size, int16 svid, uint8 constellation, float c_n0, elevation,
    # azimuth, uint8 flags; laid out as the x86_64 build has it.
    return struct.pack("<Qhbxfffb7x", 32, svid, 1, cn0, elev, azim, 0)


def report(claim, sats):
    return bytes([2]) + struct.pack("<i", claim) + b"".join(sats)


def polls():
    return bt_poll(2) + bt_poll(3) + bt_poll(5)


def main():
    os.makedirs(OUT, exist_ok=True)
    a = [0x00, 0x11, 0x22, 0x33, 0x44, 0x55]
    seeds = {
        "one_device": discovery(1) + found(a, b"phone", -60) + polls() + discovery(0) + polls(),
        "same_twice": discovery(1) + found(a, b"x", -40) + found(a, b"y", -41) + polls(),
        "thirteen": discovery(1) + b"".join(found([2, 0, 0, 0, 0, i], b"d%d" % i, -i) for i in range(13))
        + polls(),
        "long_name": discovery(1) + found([9, 8, 7, 6, 5, 4], b"N" * 20, 5) + polls(),
        "no_address": discovery(1) + bytes([0, 1]) + prop(NAME, b"nameonly") + polls(),
        "short_address": bytes([0, 1]) + prop(ADDR, b"\x01\x02\x03") + polls(),
        "end_without_devices": discovery(1) + discovery(0) + bt_poll(2) + bt_poll(2),
        "satellites": report(4, [sv(3, 41.5), sv(17, 38.0), sv(22, 12.9), sv(31, 0.4)])
        + gnss_poll(3) + gnss_poll(5),
        "odd_densities": report(3, [sv(1, float("nan")), sv(2, 3.0e9), sv(3, -3.0e9)]) + gnss_poll(5),
        "claim_100": report(100, [sv(i, 20.0 + i) for i in range(64)]) + gnss_poll(3) + gnss_poll(5),
        "claim_negative": report(-5, []) + gnss_poll(5),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
