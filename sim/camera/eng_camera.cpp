// quarrybench's camera test library on the simulated board
// (platform/eng_camera.h), built as "eng_camera.so"; tests and the demo
// place it as "/vendor/lib/hw/camera.<ro.board.platform>.so".
//
// The preview is a test picture: red rises from left to right, green from
// top to bottom, blue tells the camera (40 + 60 x id), and the camera id is
// drawn as a white digit near the top-left corner. The library hands it out
// the way a sensor mounted across the phone would: frames are landscape
// (preview height x preview width) and turned so that the program's
// rotation for that camera (270 degrees for 0 and 2, 90 for 3, 90 and a
// mirror for 1) shows the picture upright.
//
// Scenario lines in "$DEVICE_ROOT/dev/sim/eng_camera" (all optional):
//   init=R1 R2 ...   results of the successive init calls (the last one
//                    repeats; default 0)
//   interval_ms=N    host milliseconds between frames (default 40)
//   frame=WxH        frames of that size instead (a plain gradient)
// Calls are appended to "$DEVICE_ROOT/dev/sim/eng_camera.calls":
// "init ID W H BPP", "deinit FRAMES" (frames delivered since init), "close".
// It uses nothing but the C and C++ libraries.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/eng_camera.h"

namespace {

std::string sim_path(const char* name) {
  const char* root = getenv("DEVICE_ROOT");
  return std::string(root ? root : ".") + "/dev/sim/" + name;
}

// The value of `key=` in the scenario, "" when absent.
std::string scenario(const char* key) {
  FILE* f = fopen(sim_path("eng_camera").c_str(), "r");
  if (!f) return std::string();
  char line[256];
  std::string value;
  size_t len = strlen(key);
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, len) != 0 || line[len] != '=') continue;
    value = line + len + 1;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  }
  fclose(f);
  return value;
}

void record(const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0) {
  FILE* f = fopen(sim_path("eng_camera.calls").c_str(), "a");
  if (!f) return;
  fprintf(f, fmt, a, b, c, d);
  fclose(f);
}

// 5 x 7 digits, one byte per row, bit 4 the leftmost column.
const unsigned char kDigits[10][7] = {
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},
};

struct Rgb {
  unsigned char r, g, b;
};

// The upright picture of camera `id`, `w` x `h`, at (x, y).
Rgb picture(int id, int w, int h, int x, int y) {
  int cell = w / 40 > 0 ? w / 40 : 1;
  int dx = x / cell - 1, dy = y / cell - 1;
  int digit = id >= 0 && id <= 9 ? id : 0;
  if (dx >= 0 && dx < 5 && dy >= 0 && dy < 7 && (kDigits[digit][dy] & (0x10 >> dx)))
    return {255, 255, 255};
  Rgb p;
  p.r = static_cast<unsigned char>(w > 1 ? x * 255 / (w - 1) : 0);
  p.g = static_cast<unsigned char>(h > 1 ? y * 255 / (h - 1) : 0);
  p.b = static_cast<unsigned char>(40 + 60 * (id & 3));
  return p;
}

void put(unsigned char* at, int bpp, Rgb c) {
  if (bpp == 2) {
    unsigned v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
    at[0] = static_cast<unsigned char>(v & 0xff);
    at[1] = static_cast<unsigned char>(v >> 8);
  } else {
    at[0] = c.r;
    at[1] = c.g;
    at[2] = c.b;
    for (int k = 3; k < bpp; k++) at[k] = 0;
  }
}

// A sensor frame for a preview of `w` x `h`: `h` pixels per row, `w` rows.
// Sensor pixel (row i, column j) holds the picture's pixel that the
// program's turn for this camera moves it to.
std::vector<unsigned char> sensor_frame(int id, int w, int h, int bpp, int* fw, int* fh) {
  int sw = h, sh = w;
  std::vector<unsigned char> f(static_cast<size_t>(sw) * sh * bpp);
  for (int i = 0; i < sh; i++) {
    for (int j = 0; j < sw; j++) {
      int r, c;
      if (id == 1) {
        r = sw - 1 - j, c = sh - 1 - i;
      } else if (id == 3) {
        r = sw - 1 - j, c = i;
      } else {
        r = j, c = sh - 1 - i;
      }
      put(&f[(static_cast<size_t>(i) * sw + j) * bpp], bpp, picture(id, w, h, c, r));
    }
  }
  *fw = sw;
  *fh = sh;
  return f;
}

std::vector<unsigned char> plain_frame(int fw, int fh, int bpp) {
  std::vector<unsigned char> f(static_cast<size_t>(fw) * fh * bpp);
  for (int y = 0; y < fh; y++)
    for (int x = 0; x < fw; x++)
      put(&f[(static_cast<size_t>(y) * fw + x) * bpp], bpp, picture(0, fw, fh, x, y));
  return f;
}

std::atomic<bool> g_running{false};
std::atomic<int> g_frames{0};
std::thread g_thread;
int g_inits = 0;

void deliver(std::vector<unsigned char> frame, int fw, int fh, int interval_ms,
             eng_camera_frame_fn cb) {
  timespec pause = {interval_ms / 1000, (interval_ms % 1000) * 1000000L};
  while (g_running) {
    cb(fw, fh, frame.data());
    g_frames++;
    nanosleep(&pause, nullptr);
  }
}

void stop() {
  g_running = false;
  if (g_thread.joinable()) g_thread.join();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int eng_tst_camera_init(int camera_id, int width,
                                                                int height, int bpp,
                                                                eng_camera_frame_fn cb) {
  record("init %d %d %d %d\n", camera_id, width, height, bpp);
  stop();
  // The n-th init takes the n-th result; the last one stands for the rest.
  std::string results = scenario("init");
  int rc = 0;
  const char* p = results.c_str();
  for (int n = 0; n <= g_inits; n++) {
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p) break;
    rc = static_cast<int>(v);
    p = end;
  }
  g_inits++;
  if (rc != 0 || !cb || width < 1 || height < 1 || (bpp != 2 && bpp != 4)) return rc ? rc : -1;
  int interval = 40;
  std::string iv = scenario("interval_ms");
  if (!iv.empty()) interval = atoi(iv.c_str());
  int fw = 0, fh = 0;
  std::vector<unsigned char> frame;
  std::string size = scenario("frame");
  if (sscanf(size.c_str(), "%dx%d", &fw, &fh) == 2 && fw > 0 && fh > 0) {
    frame = plain_frame(fw, fh, bpp);
  } else {
    frame = sensor_frame(camera_id, width, height, bpp, &fw, &fh);
  }
  g_frames = 0;
  g_running = true;
  g_thread = std::thread(deliver, std::move(frame), fw, fh, interval < 1 ? 1 : interval, cb);
  return 0;
}

__attribute__((visibility("default"))) int eng_tst_camera_deinit(void) {
  stop();
  record("deinit %d\n", g_frames.load());
  return 0;
}

__attribute__((visibility("default"))) int eng_test_camera_close(void) {
  stop();
  record("close\n");
  return 0;
}

}  // extern "C"
