#!/usr/bin/env python3
# Writes the charger target's starting inputs into fuzz_corpus: the texts
# the power-supply nodes hold in the charger scenarios (sysfs values end in
# a line feed): sampled currents around the 200 mA limit with outliers at
# both ends, a full battery, the external charger IC mode with fuel-gauge
# readings around -40 mA and swings around 300 mA, "discharging", readings
# near and past the int limits, and texts with blanks, signs and trailing
# words.
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")


def measurement(fgu_count, battery, current, samples=(), fgu=()):
    texts = [battery, current] + list(samples) + [""] * (50 - len(samples)) + list(fgu)
    return bytes([fgu_count]) + b"\0".join(t.encode() for t in texts)


def spread(middle, low="0\n", high="5000\n"):
    return [low] * 10 + [middle] * 30 + [high] * 10


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "sampled_200": measurement(0, "3900\n", "200\n", spread("200\n")),
        "sampled_199": measurement(0, "3900\n", "199\n", spread("199\n")),
        "sampled_full": measurement(0, "4150\n", "80\n", ["80\n"] * 50),
        "sampled_mixed": measurement(0, " 4149", "+230", [" -12\n", "+900", "230 mA", "x"] * 12 + ["7", "8"]),
        "sampled_large": measurement(0, "3900\n", "2000000000\n", ["2000000000\n"] * 50),
        "sampled_past_int": measurement(0, "3900\n", "-4294967096\n", ["-4294967096\n"] * 50),
        "discharging": measurement(0, "3800\n", "discharging\n"),
        "ext_first_passes": measurement(1, "3900\n", "ext charge ic\n", fgu=["-40\n"]),
        "ext_first_low": measurement(1, "3900\n", "ext charge ic\n", fgu=["-41\n"]),
        "ext_swing": measurement(3, "3900\n", "ext charge ic\n", fgu=["-100\n", "-500\n", "-100\n"]),
        "ext_no_swing": measurement(3, "3900\n", "ext charge ic\n", fgu=["-41\n", "-300\n", "-41\n"]),
        "ext_third_at_limit": measurement(3, "3900\n", "ext charge ic\n", fgu=["-400\n", "-450\n", "-40\n"]),
        "ext_wide": measurement(3, "3900\n", "ext charge ic\n",
                                fgu=["-2000000000\n", "2000000000\n", "-2000000000\n"]),
        "ext_past_int": measurement(1, "3900\n", "ext charge ic\n", fgu=["-4294967336\n"]),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
