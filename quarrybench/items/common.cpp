// Shared helpers for the test items: sleeping, writing and reading device nodes, delivering a
// worker's verdict and drawing titles and results. Numbers are written as text through the string
// writer, which counts a short write as a failure. A worker's verdict waits for the operator's
// prompt and is dropped once the run flag clears.
#define LOG_TAG "FACTORY"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

void item_sleep_ms(int ms) {
  // 1500 ms becomes 1 s and 500000000 ns. The remaining time goes back into t, so an interrupted
  // sleep resumes instead of starting over.
  timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (platform_nanosleep(&t, &t) != 0) {
  }
}

int item_write_node(const char* path, const char* text) {
  // As a shell's "echo text > path": an attribute takes the whole new value.
  int fd = dev_open(path, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", path);
    return -1;
  }
  size_t len = strlen(text);
  ssize_t n = dev_write(fd, text, len);
  dev_close(fd);
  if (n != (ssize_t)len) {
    LOGE("mmitest write %s to %s failed.\n", text, path);
    return -1;
  }
  return 0;
}

int item_write_number(const char* path, long value) {
  char text[24];
  snprintf(text, sizeof text, "%ld", value);
  return item_write_node(path, text);
}

int item_read_number(const char* path) {
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", path);
    return -1;
  }
  char buf[9];
  memset(buf, 0, sizeof buf);
  // At most 8 bytes are read, so the ninth stays 0 and ends the string for atoi; "123456789" reads
  // as 12345678. An empty or failed read gives 0, an unopened node -1.
  ssize_t n = dev_read(fd, buf, 8);
  dev_close(fd);
  if (n <= 0) return 0;
  return atoi(buf);
}

void item_push_verdict(int verdict, const std::atomic<int>* run) {
  while (*run && !ui_prompt_waiting()) item_sleep_ms(10);
  if (*run) ui_push_result(verdict);
}

void item_show_title(const char* title) {
  ui_fill_locked();
  ui_show_title(title);
  gr_flip();
}

void item_show_verdict(int row, int result) {
  if (result == RL_PASS) {
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, "Test Pass!");
  } else {
    ui_set_color(CL_RED);
    ui_show_text(row, 0, "Test Fail!");
  }
  gr_flip();
}
