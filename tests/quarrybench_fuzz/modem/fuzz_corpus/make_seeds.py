#!/usr/bin/env python3
# Writes the seeds of the modem answers' fuzz target into this folder, from
# the answers of the modem scenarios (each answer line ends with CR LF as the
# simulated modem sends it).
#   exchange: byte 0 even (bit 1: telephony channel), byte 1 the room index
#             (0, 1, 2, 63, 127, 127, 511, 1020, 1023), then one answer;
#   start-up: byte 0 odd (bit 1: LTE set, bit 2: the SIM pretest follows),
#             then the answers in command order separated by 0xFF bytes.
import os

here = os.path.dirname(os.path.abspath(__file__))


def answer(*lines):
    return b"".join(l.encode() + b"\r\n" for l in lines)


def exchange(room, data, tel=False):
    return bytes([2 if tel else 0, room]) + data


def start_up(lte, answers, pretest=False):
    return bytes([(3 if lte else 1) | (4 if pretest else 0)]) + b"\xff".join(answers)


ok = answer("OK")
seeds = {
    "seed-version": exchange(8, answer("+CGMR: V1", "", "OK")),
    "seed-joined": exchange(3, answer("+CGSN: 86", "0012", "OK")),
    "seed-exact": exchange(2, answer("+CGMR: V1", "OK")),
    "seed-cme": exchange(8, answer("+CGMR: V1", "+CME ERROR: 10")),
    "seed-error-blanks": exchange(8, answer("  ERROR \t"), tel=True),
    "seed-booked": exchange(8, answer("+CGMR: BOOKED", "OK")),
    "seed-stops": exchange(8, b"+CGMR: V1\r\n+CG"),
    "seed-prompt": exchange(8, b"\r\n> "),
    "seed-euicc": exchange(6, answer("+EUICC: 0", "OK")),
    "seed-creg": exchange(5, answer("+CREG: 2,1,\"00C3\",\"0001\"", "OK"), tel=True),
    "seed-w-start-up": start_up(False, [
        ok, ok, answer("+CGMR: V1.2", "OK"), answer("+SGMR: GSM cali", "OK"),
        answer("+SGMR: WCDMA cali", "OK"), answer("861111", "OK"), answer("862222", "OK"), ok, ok]),
    "seed-lte-start-up": start_up(True, [
        ok, answer("+CGMR: V1.2", "OK"), answer("+SGMR: GSM cali", "OK"),
        answer("+SGMR: WCDMA cali", "OK"), answer("+SGMR: LTE cali", "OK"),
        answer("861111", "OK"), answer("+SPCAPABILITY: 51,0,3", "OK")]),
    "seed-lte-not-ready": start_up(True, [ok, answer("ERROR")]),
    "seed-w-pretest": start_up(False, [
        ok, ok, answer("+CGMR: V1.2", "OK"), answer("+SGMR: GSM cali", "OK"),
        answer("+SGMR: WCDMA cali", "OK"), answer("861111", "OK"), answer("862222", "OK"), ok, ok,
        answer("+EUICC: 1", "OK"), answer("+EUICC: 0", "OK")], pretest=True),
    "seed-lte-pretest": start_up(True, [
        ok, answer("+CGMR: V1.2", "OK"), answer("+SGMR: GSM cali", "OK"),
        answer("+SGMR: WCDMA cali", "OK"), answer("+SGMR: LTE cali", "OK"),
        answer("861111", "OK"), answer("+SPCAPABILITY: 51,0,3", "OK"),
        answer("+EUICC: 0,\"89860\"", "OK")], pretest=True),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
