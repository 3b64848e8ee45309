// The camera test library on the simulated board. A frame of sensor S is
// the pattern byte[i] = (i * 3 + S) & 0xFF, `size` bytes long (614400 unless
// scripted). Scenario lines in "$DEVICE_ROOT/dev/sim/camera":
//   init=N  read=N  deinit=N     return values of the entry points (0)
//   size=N                       frame size in bytes (at most the buffer)
//   own=1                        the read hands out a buffer of its own
// Every call is appended to "$DEVICE_ROOT/dev/sim/camera.calls" ("init S A B",
// "read SIZE", "deinit"). It uses nothing but the C library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/camera_test.h"

namespace {

int g_sensor = -1;
unsigned char g_own[614400];

FILE* open_sim(const char* name, const char* mode) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root) return nullptr;
  char path[4096];
  snprintf(path, sizeof path, "%s/dev/sim/%s", root, name);
  return fopen(path, mode);
}

int scripted(const char* key, int fallback) {
  FILE* f = open_sim("camera", "r");
  if (!f) return fallback;
  char line[256];
  int value = fallback;
  size_t len = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, len) == 0 && line[len] == '=') value = atoi(line + len + 1);
  fclose(f);
  return value;
}

void record(const char* text) {
  if (FILE* f = open_sim("camera.calls", "a")) {
    fputs(text, f);
    fclose(f);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kestrino_camera_init(int sensor_id, int a, int b) {
  char text[64];
  snprintf(text, sizeof text, "init %d %d %d\n", sensor_id, a, b);
  record(text);
  int rc = scripted("init", 0);
  if (rc >= 0) g_sensor = sensor_id;
  return rc;
}

__attribute__((visibility("default"))) int kestrino_read_cam_buf(unsigned char** buf, int size,
                                                                 int* image_size) {
  char text[64];
  snprintf(text, sizeof text, "read %d\n", size);
  record(text);
  int rc = scripted("read", 0);
  if (rc < 0) return rc;
  int n = scripted("size", 614400);
  int limit = scripted("own", 0) ? static_cast<int>(sizeof g_own) : size;
  if (n > limit) n = limit;
  if (n < 0) n = 0;
  if (scripted("own", 0)) *buf = g_own;
  for (int i = 0; i < n; i++) (*buf)[i] = static_cast<unsigned char>((i * 3 + g_sensor) & 0xFF);
  *image_size = n;
  return rc;
}

__attribute__((visibility("default"))) int kestrino_camera_deinit(void) {
  record("deinit\n");
  g_sensor = -1;
  return scripted("deinit", 0);
}

}  // extern "C"
