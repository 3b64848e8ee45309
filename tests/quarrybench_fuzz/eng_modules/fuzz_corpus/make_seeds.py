#!/usr/bin/env python3
# Writes the seeds of the extension records' fuzz target into this folder:
# the records of the loader test's libraries (a module for the audio loop,
# an ext library with four records, one only asking for host services), in
# the target's input layout (see fuzz_eng_modules.cpp).
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
MODULE, EXT, FW = 1, 2, 4


def record(at_cmd, handler, data_cmd=0, rtype=0, subtype=0, zero=b"\0\0"):
    text = at_cmd.encode()[:32].ljust(32, b"\0")
    return struct.pack("<IBB", data_cmd, rtype, subtype) + text + zero + bytes([handler])


def fw(desc):
    return bytes([len(desc)]) + desc.encode()


def command(text, reply=b"", room=3):
    return bytes([room, len(reply)]) + reply + text.encode()


audio = bytes([MODULE]) + record("AT+AUDIONPILOOP", 1, 42, 7, 1)
ext = bytes([EXT]) + struct.pack("<i", 4) + bytes([4]) + record("AT+EXTA", 2) + record("", 3) + \
    record("AT+EXTB", 2) + record("AT+NOHANDLER", 0)
fw_only = bytes([FW]) + fw("send at command\r")
seeds = {
    "seed-audio": audio + b"\0" + b"\xff".join([
        command("AT+AUDIONPILOOP=1", b"+AUDIONPILOOP: 1"), command("AT+AUDIO")]),
    "seed-ext": ext + b"\0" + b"\xff".join([
        command("AT+EXTA", b"+EXTA: 1"), command("AT+NOHANDLER"), command("AT+EXTB", b"x" * 80, 5)]),
    "seed-fw": fw_only + b"\0" + command("send at command\r"),
    "seed-all": bytes([MODULE | EXT | FW]) + fw("AT+FWTEST") + record("AT+SENSORCALI", 1) +
    struct.pack("<i", 40) + bytes([2]) + record("AT+HEADSETTYPE\r", 3) + record("AT+X", 0) + b"\0" +
    b"\xff".join([command("AT+FWTEST=1"), command("AT+HEADSETTYPE\r", b"+HEADSETTYPE: 2"),
                  command("AT+SENSORCALI", bytes([250]) + b"y")]),
    "seed-unterminated": bytes([MODULE | EXT]) + record("A" * 32, 1, zero=b"ZZ") +
    struct.pack("<i", -3) + bytes([1]) + record("B" * 32, 2) + b"\0" + command("A" * 40, b"ok"),
    "seed-no-desc": bytes([FW]) + b"\0" + bytes([FW]) + fw("x" * 120) + b"\0" + command("x" * 130),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
