#!/usr/bin/env python3
# Writes the "AT+CREG?" target's starting inputs into fuzz_corpus: the
# stored texts of the registration answers the modem scenarios give (each
# answer's lines one after the other, the final "OK" left out): mode 0 and
# 2 with the home, roaming, emergency and unregistered states, the long form
# with location and cell, quoted and blank-padded fields, an answer with an
# unsolicited line before it, and broken ones (no colon, no number, a lone
# mode).
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")

SEEDS = {
    "mode0_home": "+CREG: 0,1",
    "mode2_searching": "+CREG: 2,2",
    "mode2_roaming": "+CREG: 2,5",
    "mode2_home": "+CREG: 2,1",
    "mode2_emergency": "+CREG: 2,8",
    "mode2_denied": "+CREG: 2,3",
    "long_form": '+CREG: 2,1,"00C3","0000001A",7',
    "quoted_padded": '+CREG:  "2" , 5',
    "unsolicited_first": "+CSQ: 20,99+CREG: 2,1",
    "no_colon": "+CREG 2,1",
    "no_number": "+CREG: ,1",
    "lone_mode": "+CREG: 2",
    "far_colon": "CREG" + " " * 300 + ": 2,1",
    "past_int": "+CREG: 4294967298,1",
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(text.encode())


if __name__ == "__main__":
    main()
