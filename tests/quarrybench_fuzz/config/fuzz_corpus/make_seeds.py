#!/usr/bin/env python3
# Writes the small seeds of the configuration reader's fuzz target into this
# folder. seed-sample is the sample "PCBA.conf" of the simulated device tree
# (`devsim init DIR`, then DIR/vendor/etc/PCBA.conf).
import os

here = os.path.dirname(os.path.abspath(__file__))
seeds = {
    "seed-cases": "# comment\n5\t1\tLcd\n1\t0\tKey\n123456789\t2\tA\n7a\tb\tA\n",
    "seed-case-no-tab": "0\t1\tLcd\n1\t1\n2\t1\tKey\n",
    "seed-keys": "key\tPower\t116\nkey\t\tMenu\t\t139\nkey\tOdd\t9\nkey\tHome\t102",
    "seed-key-no-tab": "key Power 116\n",
    "seed-sensors": "sensor\tAcc\taccelerometer\nsensor\t\tLux\t\tlight\nsensor\tLux\tlast",
    "seed-other": "\n  blank\nsomething else\n",
    "seed-long-line": "0\t1\t" + "x" * 260 + "\n1\t1\tB\n",
    "seed-zero-byte": "0\t1\tA\0B\n1\t1\tC\n",
}
for name, text in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(text.encode())
