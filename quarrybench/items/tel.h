// How the telephony item reads the modem's "AT+CREG?" answer, apart from
// the exchange that fetched it.
//
// A pure function over the text given: no locks, no waits, no log lines;
// nothing here ends the process.
#pragma once

struct creg_answer {
  int fields;  // fields read: 0, 1 (the mode) or 2 (the mode and the state)
  int mode;    // when read, else 0
  int state;   // when read, else 0
};

// Reads `answer` (the exchange's stored text, terminated; the AT tokenizer
// cuts it in place): after "CREG", past the next ':', the first field is
// the registration mode and, only when that is 2, the next field the state.
// 1 when mode 2 reports a home, roaming or emergency state (1, 5, 8), else
// 0; `out` tells what was read.
int tel_creg_registered(char* answer, creg_answer* out);
