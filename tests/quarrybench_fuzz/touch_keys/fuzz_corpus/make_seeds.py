#!/usr/bin/env python3
# Writes the seeds of the virtual key readers' fuzz target into this folder:
# virtual key files as a panel's driver publishes them, and the program's own
# line of a 720 x 1280 screen.
import os

here = os.path.dirname(os.path.abspath(__file__))
seeds = {
    "seed-file": "# home and menu in the gap above the buttons\n"
                 "0x01:102:180:1100:200:60:0x02:1:1:1:1:1:0x01:139:540:1100:200:60\n",
    "seed-program-line": "0x01:105:90:1208:180:144:0x01:106:630:1208:180:144:"
                         "0x01:107:360:1208:180:144:0x01:1:360:157:720:79:0x01:2:360:236:720:79",
    "seed-long-field": "0x01:1" + "5" * 15 + ":40:900:80:60:0x01:139:1:2:3:4\n",
    "seed-long-line": "0x01:1:2:3:4:5:" + "9" * 1300 + "\n0x01:7:8:9:10:11\n",
    "seed-many-lines": "".join("0x01:%d:1:2:3:4\n" % i for i in range(40)),
    "seed-zero-byte": "0x01:1:2:3:4:5\0:x\n0x01:6:7:8:9:10\n",
}
for name, text in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(text.encode())
