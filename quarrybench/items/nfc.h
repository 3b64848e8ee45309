// How the NFC item judges the NCI packets the controller sends back, apart
// from sending and waiting: the driver check ("/dev/sec-nfc") and the
// worker's session through the "nfc_nci" module each expect one answer
// after the other, and every packet that arrives is handed to
// nfc_session_answer, which says whether it answers the step it came for
// and what it carries (the firmware version, the tag).
//
// Pure functions over the bytes given: no locks, no waits, no log lines;
// nothing here ends the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Tag outcome codes.
enum { NFC_TAG_NONE = -1, NFC_TAG_UNKNOWN = 0, NFC_TAG_TYPE1 = 1, NFC_TAG_TYPE2 = 2, NFC_TAG_TYPE4 = 4 };

// Which exchange a session follows.
enum {
  NFC_SESSION_DRIVER = 1,  // bootloader query, CORE_RESET, CORE_INIT
  NFC_SESSION_MODULE = 2,  // CORE_RESET, CORE_INIT, RF_DISCOVER_MAP, RF_DISCOVER, the tag
};

// The answer a session waits for next.
enum {
  NFC_STEP_BOOTLOADER = 1,    // 81 00 0E 00 81, 18 bytes
  NFC_STEP_RESET = 2,         // CORE_RESET_RSP: 40 00 03 00 xx 01, exactly 6 bytes
  NFC_STEP_INIT = 3,          // CORE_INIT_RSP: 40 01 14 00, 23 bytes or more
  NFC_STEP_DISCOVER_MAP = 4,  // RF_DISCOVER_MAP_RSP: 41 00 01 00
  NFC_STEP_DISCOVER = 5,      // RF_DISCOVER_RSP: 41 03 01 00
  NFC_STEP_TAG = 6,           // whatever comes while polling
  NFC_STEP_DONE = 7,          // the session has concluded
};

// What nfc_session_answer makes of one packet.
enum {
  NFC_ANSWER_WRONG = -1,  // not the answer of the step: the session ends, the tag stays NONE
  NFC_ANSWER_NEXT = 0,    // the step's answer; the session moved on to its next step
  NFC_ANSWER_DONE = 1,    // the last answer: the session concluded
};

enum {
  NFC_BOOTLOADER_ANSWER_LEN = 18,
  NFC_RESET_RSP_LEN = 6,
  NFC_INIT_RSP_LEN = 23,
};

struct nfc_session {
  int kind;   // NFC_SESSION_DRIVER or NFC_SESSION_MODULE
  int step;   // NFC_STEP_*: the answer awaited
  int failed_step;  // the step whose answer was wrong, 0 while none was
  // From the CORE_INIT answer's manufacturer bytes, -1 before it came.
  int fw_major, fw_minor, fw_build;
  // The module session's outcome once done: the tag code and its text
  // ("Type 4 Tag.", "Type 1 Tag.", "Type 2 Tag.", "Unknow tag"); NONE and ""
  // before, and for the driver session.
  int tag;
  const char* tag_text;
};

// Starts a session of `kind` at its first step.
void nfc_session_start(nfc_session* s, int kind);
// Judges `packet` (`len` bytes; NULL only with len 0) as the answer to the
// session's current step and moves the session on. A session already done
// or failed stays as it is and gives NFC_ANSWER_WRONG.
int nfc_session_answer(nfc_session* s, const uint8_t* packet, size_t len);
