#!/usr/bin/env python3
# Writes the access-point table target's starting inputs into fuzz_corpus:
# SCAN_RESULTS replies as the supplicant sends them (header only, a few
# access points, more lines than are stored and than the table holds, an
# over-long name, a name with tabs, odd addresses and empty fields).
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")

HEADER = b"bssid / frequency / signal level / flags / ssid\n"


def ap(bssid, mhz, level, ssid, flags=b"[WPA2-PSK-CCMP][ESS]"):
    return b"%s\t%d\t%d\t%s\t%s\n" % (bssid, mhz, level, flags, ssid)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "header_only": HEADER,
        "three": HEADER + b"".join(ap(b"00:11:22:33:44:%02x" % i, 2412 + 25 * i, -40 - i, b"ap%d" % i)
                                   for i in range(3)),
        "sixteen": HEADER + b"".join(ap(b"02:1a:11:f0:00:%02x" % i, 5180, -60, b"n%d" % i) for i in range(16)),
        "long_name": HEADER + ap(b"aa:bb:cc:dd:ee:ff", 2437, -33, b"N" * 90),
        "name_tabs": HEADER + ap(b"0:1:2:3:4:5:6:7", 2462, -71, b"x\ty\tz"),
        "empty_fields": HEADER + b"aa:bb:cc:dd:ee:ff\t\t-52\t\t\n" + b"zz:0x1f:-1\t2412\n" + b"\n",
        "no_final_newline": HEADER + b"00:11:22:33:44:55\t2417\t-20",
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
