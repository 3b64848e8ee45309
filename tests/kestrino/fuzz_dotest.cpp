// Fuzz target for the dispatcher: any request bytes, as the link hands them
// over (one read of at most 2048 bytes into a cleared receive buffer).
// Oracle: no crash and no read past the bytes (the sanitizers), and a reply
// length that is -1 or fits the reply buffer. The input is copied into a
// buffer of exactly its size so that a read past the request is caught.
// Every handler of the command table is reached (the seeds hold one request
// per handler and sub-command); without a device root the handlers meet no
// device, so what they read from the board is fuzzed by the board values
// target (tests/kestrino_fuzz/board_values).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <android/log.h>

#include "kestrino/kestrino.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // Nothing of the fuzz input reaches the log; keep the runs quiet.
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    kestrino_register_handlers();
    return true;
  }();
  (void)ready;
  if (size > KESTRINO_BUF_SIZE) size = KESTRINO_BUF_SIZE;
  // The operator checks (sub-command 0x20 of commands 2, 10, 11 and 12)
  // wait for a person's key, the display and backlight ones without end,
  // and the display's colour sequence (command 2, 0x11) shows each colour
  // for a fixed time, seconds per request: left out.
  if (size > KESTRINO_HEADER_SIZE &&
      (data[7] == 2 || data[7] == 10 || data[7] == 11 || data[7] == 12) &&
      data[KESTRINO_HEADER_SIZE] == 0x20)
    return 0;
  if (size > KESTRINO_HEADER_SIZE && data[7] == 2 && data[KESTRINO_HEADER_SIZE] == 0x11) return 0;
  std::vector<uint8_t> req(data, data + size);
  static uint8_t rsp[KESTRINO_BUF_SIZE];
  int n = test_DoTest(req.data(), static_cast<int>(req.size()), rsp, sizeof rsp);
  if (n > KESTRINO_BUF_SIZE || (n < 0 && n != -1)) abort();
  // Command 0 with data byte 1 switches the debug copy on; keep runs alike.
  dbgMsg2FileEnable(0);
  return 0;
}
