// screen_probe: small programs on the simulated device for the scenario
// tests and the demo.
//   screen_probe demo [LIMIT_MS]  draws a title, coloured text rows and a
//                                 rectangle, waits for one key, shows it
//   screen_probe read NODE COUNT  prints COUNT events read from /dev/input/NODE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Defined ahead of the includes so that it is already set when platform/log.h is read.
#define LOG_TAG "FACTORY"
#include "platform/device_root.h"
#include "platform/files.h"
#include "platform/log.h"
#include "screen/screen.h"

namespace {

struct Row {
  const char* text;
  int r, g, b;
};
const Row kRows[] = {
    {"White row: 0123456789", 255, 255, 255},
    {"Red row: FAIL", 255, 0, 0},
    {"Green row: PASS", 0, 255, 0},
    {"Blue row", 0, 96, 255},
    {"Yellow row \xe4\xb8\xad\xe6\x96\x87", 255, 255, 0},
};

// Every position comes from the font unit f and the panel size, so the layout follows the panel.
// On 480 x 640 with f = 24 the title bar is 72 rows high and the title is drawn at y = (72 + 24) /
// 2 = 48.
int demo(int limit_ms) {
  if (gr_init() != 0) {
    fprintf(stderr, "screen_probe: no display\n");
    return 1;
  }
  const int w = gr_fb_width(), h = gr_fb_height();
  const int f = gr_font_unit();
  freetype_setsize(f);
  ev_init();
  input_thread_start();
  // A limit of 0 or less leaves the key wait as it is by default.
  if (limit_ms > 0) ui_set_wait_key_limit(limit_ms);

  const int title_h = f * 3;
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(32, 64, 160, 255);  // title bar
  gr_fill(0, 0, w, title_h);
  gr_color(255, 255, 255, 255);
  set_render_mode(1);
  gr_text(0, (title_h + f) / 2, "Screen demo");
  set_render_mode(0);
  int y = title_h + f * 2;
  for (const Row& row : kRows) {
    gr_color(row.r, row.g, row.b, 255);
    gr_text(f / 2, y, row.text);
    // The line pitch is one and a quarter units: 24 + 6 = 30 rows.
    y += f + f / 4;
  }
  gr_color(0, 200, 200, 255);  // the rectangle
  // The right and bottom edges are exclusive: on 480 x 640 this is (120, 384, 360, 480), and the
  // last filled pixel is (359, 479).
  gr_fill(w / 4, h * 3 / 5, w * 3 / 4, h * 3 / 4);
  gr_color(255, 255, 255, 255);
  gr_text(f / 2, h - f, "Press any key");
  gr_flip();
  // Logged after the flip, so whoever waits for this line finds the frame already shown.
  LOGD("screen demo: waiting for a key\n");
  printf("waiting for a key\n");
  fflush(stdout);

  int key = ui_wait_key();
  char line[64];
  snprintf(line, sizeof line, "key %d", key);
  gr_color(0, 0, 0, 255);
  // Covers the prompt, so that the key line isn't drawn on top of it.
  gr_fill(0, h - 2 * f, w, h);
  gr_color(255, 255, 0, 255);
  gr_text(f / 2, h - f, line);
  gr_flip();
  LOGD("screen demo: %s\n", line);
  printf("%s\n", line);
  input_thread_stop();
  ev_exit();
  gr_exit();
  return 0;
}

// Prints one "type code value" line per event. A failed or short read ends the program with status
// 1, so status 0 means all `count` events arrived.
int read_events(const char* node, int count) {
  std::string path = std::string("/dev/input/") + node;
  int fd = dev_open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    perror(path.c_str());
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  // Comes after the open, so a test that sees this line can send events without losing the first
  // ones.
  LOGD("screen_probe: reading %s\n", node);
  for (int i = 0; i < count; i++) {
    input_event ev;
    if (dev_read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) return 1;
    printf("%d %d %d\n", ev.type, ev.code, ev.value);
    fflush(stdout);
  }
  dev_close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform_start("screen_probe");
  // Without a limit argument demo gets 0, which sets no limit.
  if (argc >= 2 && strcmp(argv[1], "demo") == 0) return demo(argc > 2 ? atoi(argv[2]) : 0);
  if (argc == 4 && strcmp(argv[1], "read") == 0) return read_events(argv[2], atoi(argv[3]));
  fprintf(stderr, "usage: screen_probe demo [LIMIT_MS] | read NODE COUNT\n");
  return 2;
}
