#!/usr/bin/env python3
# Writes the NFC answers target's starting inputs into fuzz_corpus: the
# packets a controller sends in the driver check and the module session
# (bootloader answer, CORE_RESET_RSP, CORE_INIT_RSP with its firmware
# version, the discovery answers, an activation notification per tag type
# and one of no known type), whole exchanges and ones that break at each
# step with the wrong status byte or a packet one byte short.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")

DRIVER, MODULE = 1, 0

BOOTLOADER = bytes.fromhex("81000e00810102000010000000000000000000")[:18]
RESET = bytes.fromhex("400003001001")
INIT = bytes.fromhex("40011400031e030008000102038082838402 5c 01 04 09 00".replace(" ", ""))
DISCOVER_MAP = bytes.fromhex("41000100")
DISCOVER = bytes.fromhex("41030100")


def activation(intf, proto):
    return bytes([0x61, 0x05, 0x0C, 0x01, intf, proto, 0x00, 0xFF, 0x01, 0x09, 0x04, 0x00,
                  0x04, 0x11, 0x22, 0x33])


def bad(packet, at):
    b = bytearray(packet)
    b[at] = 0x03
    return bytes(b)


def session(kind, *packets):
    return bytes([kind]) + b"".join(struct.pack("<H", len(p)) + p for p in packets)


def main():
    os.makedirs(OUT, exist_ok=True)
    module = [RESET, INIT, DISCOVER_MAP, DISCOVER]
    seeds = {
        "driver_ok": session(DRIVER, BOOTLOADER, RESET, INIT),
        "driver_bad_bootloader": session(DRIVER, bad(BOOTLOADER, 4), RESET, INIT),
        "driver_bad_reset": session(DRIVER, BOOTLOADER, bad(RESET, 3), INIT),
        "driver_bad_init": session(DRIVER, BOOTLOADER, RESET, bad(INIT, 3)),
        "module_type4": session(MODULE, *module, activation(2, 4)),
        "module_type1": session(MODULE, *module, activation(1, 1)),
        "module_type2": session(MODULE, *module, activation(1, 2)),
        "module_other_tag": session(MODULE, *module, activation(3, 0x80)),
        "module_short_ntf": session(MODULE, *module, activation(2, 4)[:9]),
        "module_reset_short": session(MODULE, RESET[:5], INIT),
        "module_init_short": session(MODULE, RESET, INIT[:22], DISCOVER_MAP),
        "module_bad_map": session(MODULE, RESET, INIT, bad(DISCOVER_MAP, 3), DISCOVER),
        "module_after_done": session(MODULE, *module, activation(2, 4), RESET, b""),
        "module_empty_packet": session(MODULE, b""),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
