// A plug-in for the agent's tests, built several times with different
// PLUGIN_NAME and PLUGIN_CMD. Its handler appends one line per call to
// "/dev/sim/plugin_calls" in the device tree ("NAME cmd=N len=N data=HEX"),
// and replies with its name; data byte 0 = 0xEE makes it claim one byte more
// than the reply buffer, 0xFF in data byte 0 or 1 makes it fail. Built with PLUGIN_NO_ENTRY it
// lacks register_this_module.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrino/kestrino.h"

namespace {

void record_call(const uint8_t* data, int len) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/dev/sim/plugin_calls", root);
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s cmd=%d len=%d data=", PLUGIN_NAME, PLUGIN_CMD, len);
  for (int i = 0; i < len; i++) fprintf(f, "%02x", data[i]);
  fprintf(f, "\n");
  fclose(f);
}

int handle(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  record_call(data, len);
  if (len > 0 && data[0] == 0xEE) return rsp_size + 1;
  if ((len > 0 && data[0] == 0xFF) || (len > 1 && data[1] == 0xFF)) return -1;
  int n = static_cast<int>(strlen(PLUGIN_NAME));
  if (n > rsp_size) return -1;
  memcpy(rsp, PLUGIN_NAME, static_cast<size_t>(n));
  return n;
}

}  // namespace

#ifndef PLUGIN_NO_ENTRY
extern "C" __attribute__((visibility("default"))) void register_this_module(
    struct kestrino_callback* cb) {
  cb->cmd = PLUGIN_CMD;
  cb->handler = handle;
}
#else
// Keeps the handler referenced so that the library still has code.
extern "C" __attribute__((visibility("default"))) kestrino_handler not_the_entry(void) {
  return handle;
}
#endif
