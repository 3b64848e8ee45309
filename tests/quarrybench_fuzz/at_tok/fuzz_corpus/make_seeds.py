#!/usr/bin/env python3
# Writes the seeds of the tokenizer's fuzz target into this folder: four
# operation bytes (b % 5: 0 start, 1 next line, 2 field, 3 integer,
# 4 integer in a base), then a modem reply as the modem scenarios answer.
import os

here = os.path.dirname(os.path.abspath(__file__))
START, LINE, FIELD, INT = 0, 1, 2, 3
HEX_UNSIGNED = 4 + 5 + 20   # integer, base 16, unsigned
seeds = {
    "seed-euicc": (bytes([START, INT, INT, INT]), "\r\n+EUICC: 0,1,2\r\n"),
    "seed-capability": (bytes([START, INT, INT, INT]), "+SPCAPABILITY: 51,0,3"),
    "seed-creg": (bytes([START, INT, INT, FIELD]), "+CREG: 2,1,\"00C3\",\"0001\""),
    "seed-quoted": (bytes([START, FIELD, FIELD, INT]), "+X: \"a,b\" ,c,  7"),
    "seed-lines": (bytes([LINE, START, FIELD, LINE]), "AT+CGMR\nVER: one,two\nNEXT:3\n"),
    "seed-hex": (bytes([START, HEX_UNSIGNED, HEX_UNSIGNED, INT]), "+V: ffffffff,0x1f,-3"),
    "seed-open-quote": (bytes([START, FIELD, FIELD, FIELD]), "+Q: \"no end,1"),
}
for name, (ops, text) in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(ops + text.encode())
