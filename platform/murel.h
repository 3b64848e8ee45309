// The maker's AT-command client library "libmurel": one call that sends an
// AT command to the modem of a SIM slot and waits for its answer. The library
// is closed; programs load it at run time from MUREL_LIBRARY_PATH and look
// the call up by MUREL_SEND_AT_CMD.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define MUREL_LIBRARY_PATH "/vendor/lib/libmurel.so"
#define MUREL_SEND_AT_CMD "sendATCmd"

// Sends `cmd` (without line end) to the modem of `slot` and stores its
// answer, terminated, in `answer` (at most `answer_size` bytes with the
// terminator). Returns 0 when an answer came, -1 when the command could not
// be sent; other values are the library's own.
typedef int (*murel_send_at_cmd_fn)(int slot, const char* cmd, char* answer, int answer_size);

#ifdef __cplusplus
}
#endif
