// The AT-command client library on the simulated board, loaded by kestrino
// as "/vendor/lib/libmurel.so". Its one call answers from the scenario file
// "$DEVICE_ROOT/dev/sim/murel", one line per slot and command:
//
//   SLOT COMMAND=RESULT ANSWER        for example "0 AT+EUICC?=0 +EUICC: 0"
//
// RESULT is the call's return value; ANSWER (the rest of the line) is
// copied into the caller's buffer, cut to its size and terminated. A slot
// and command without a line answer -1 and leave the buffer alone. Every
// call is appended to "$DEVICE_ROOT/dev/sim/murel.calls" as
// "SLOT COMMAND SIZE". It uses nothing but the C library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

FILE* open_sim(const char* name, const char* mode) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root) return nullptr;
  char path[4096];
  snprintf(path, sizeof path, "%s/dev/sim/%s", root, name);
  return fopen(path, mode);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sendATCmd(int slot, const char* cmd,
                                                                char* answer, int answer_size) {
  if (FILE* log = open_sim("murel.calls", "a")) {
    fprintf(log, "%d %s %d\n", slot, cmd ? cmd : "(null)", answer_size);
    fclose(log);
  }
  FILE* f = open_sim("murel", "r");
  if (!f || !cmd) {
    if (f) fclose(f);
    return -1;
  }
  char line[1024];
  int result = -1;
  size_t len = strlen(cmd);
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    char* end;
    long s = strtol(line, &end, 10);
    if (end == line || s != slot || *end != ' ') continue;
    const char* c = end + 1;
    if (strncmp(c, cmd, len) != 0 || c[len] != '=') continue;
    result = static_cast<int>(strtol(c + len + 1, &end, 10));
    if (*end == ' ') end++;
    if (answer && answer_size > 0) {
      snprintf(answer, static_cast<size_t>(answer_size), "%s", end);
    }
    break;
  }
  fclose(f);
  return result;
}
