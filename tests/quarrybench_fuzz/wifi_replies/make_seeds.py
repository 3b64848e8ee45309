#!/usr/bin/env python3
# Writes the supplicant reply target's starting inputs into fuzz_corpus:
# capability replies of a 2.4 GHz-only and a dual-band chip, each followed
# (after a 0xFF byte) by scan result replies as the supplicant sends them:
# header only, a few access points on both bands, more lines than are
# stored, an over-long line and an SSID holding tabs of its own.
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")

HEADER = b"bssid / frequency / signal level / flags / ssid\n"
CAPS_2G = b"Mode[B] Channels: 1 2 3 4 5 6 7 8 9 10 11 12 13\n"
CAPS_BOTH = b"Mode[B] Channels: 1 6 11\nMode[A] Channels: 36 40 44 48\n"


def ap(bssid, mhz, level, ssid, flags=b"[WPA2-PSK-CCMP][ESS]"):
    return b"%s\t%d\t%d\t%s\t%s\n" % (bssid, mhz, level, flags, ssid)


def main():
    os.makedirs(OUT, exist_ok=True)
    few = ap(b"02:1a:11:f0:00:01", 2437, -45, b"bench-2g") + ap(b"02:1a:11:f0:00:02", 5180, -61, b"bench-5g")
    many = b"".join(ap(b"02:1a:11:f0:00:%02x" % i, 2412 + 5 * (i % 13), -30 - i, b"ap%d" % i) for i in range(18))
    seeds = {
        "header_only": CAPS_2G + b"\xff" + HEADER,
        "two_bands": CAPS_BOTH + b"\xff" + HEADER + few,
        "only_2g": CAPS_2G + b"\xff" + HEADER + ap(b"02:1a:11:f0:00:03", 2462, -70, b"lab"),
        "many_lines": CAPS_2G + b"\xff" + HEADER + many,
        "long_line": CAPS_BOTH + b"\xff" + HEADER + ap(b"02:1a:11:f0:00:04", 5745, -50, b"S" * 240),
        "ssid_tabs": CAPS_2G + b"\xff" + HEADER + ap(b"02:1a:11:f0:00:05", 2412, -40, b"a\tb\tc") +
                     b"02:1a:11:f0:00:06\t\t-52\t[ESS]\thidden-freq\n",
        "no_final_newline": CAPS_2G + b"\xff" + HEADER + b"02:1a:11:f0:00:07\t2417",
        "fail": b"FAIL\n\xffFAIL\n",
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
