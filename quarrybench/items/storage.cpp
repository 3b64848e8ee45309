// The storage items: the SD card (the block device opens, its capacity
// reads, a 512-byte file on the external storage is written and read back
// unchanged), its quick pretest for the multi report, and the internal
// eMMC (present and its size readable). All judge themselves.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/text.h"
#include "platform/effects.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/items/phone_info.h"
#include "screen/screen.h"

namespace {

const char kSdBlock[] = "/dev/block/mmcblk1p1";
const char kSdSize[] = "/sys/block/mmcblk1/size";
const char kSdMountPoint[] = "/storage/sdcard0";
const char kEmmcNode[] = "/sys/block/mmcblk0";
const char kEmmcSize[] = "/sys/block/mmcblk0/size";

enum { SIZE_READ_MAX = 64, PATTERN_BYTES = 512, PATH_MAX_ = 256 };

// A node's number (sectors of 512 bytes, base as written). False when it
// cannot be opened or holds no number.
bool read_sectors(const char* path, long* sectors) {
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", path);
    return false;
  }
  char buf[SIZE_READ_MAX + 1];
  ssize_t n = dev_read(fd, buf, SIZE_READ_MAX);
  dev_close(fd);
  if (n <= 0) {
    LOGE("mmitest read %s failed.\n", path);
    return false;
  }
  buf[n] = 0;
  char* end = nullptr;
  errno = 0;
  long v = strtol(buf, &end, 0);
  if (end == buf || errno != 0 || v < 0) {
    LOGD("mmitest %s holds no size: \"%s\"\n", path, buf);
    return false;
  }
  *sectors = v;
  return true;
}

// The external storage directory the environment names: an absolute path
// without ".." that exists as a directory. A value that is none of these
// counts as unset, so the test file can only land where the platform put
// the card.
const char* storage_dir(void) {
  static const char* const kNames[] = {"SECONDARY_STORAGE", "EXTERNAL_STORAGE"};
  for (const char* name : kNames) {
    const char* v = getenv(name);
    if (!v || !*v) continue;
    struct stat st;
    if (v[0] != '/' || path_has_dotdot(v) || dev_stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) {
      LOGD("mmitest %s=\"%s\" is not an existing absolute directory: unset\n", name, v);
      continue;
    }
    return v;
  }
  errno = ENOENT;
  LOGE("mmitest Can't find the external storage environment\n");
  return nullptr;
}

// Writes the pattern to "<storage>/test.txt" and reads it back.
bool sd_read_write(void) {
  const char* dir = storage_dir();
  if (!dir) return false;
  char path[PATH_MAX_];
  if (text_format(path, sizeof path, "%s/test.txt", dir) < 0) {
    LOGD("mmitest test file path too long\n");
    return false;
  }
  unsigned char pattern[PATTERN_BYTES], back[PATTERN_BYTES];
  for (int i = 0; i < PATTERN_BYTES; i++) pattern[i] = (unsigned char)(i % 256);
  int fd = dev_open(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", path);
    return false;
  }
  ssize_t w = dev_write(fd, pattern, sizeof pattern);
  dev_close(fd);
  if (w != (ssize_t)sizeof pattern) {
    LOGE("mmitest write %s failed.\n", path);
    return false;
  }
  // Read back through a fresh descriptor from the start of the file.
  fd = dev_open(path, O_RDONLY);
  if (fd < 0) {
    LOGE("mmitest reopen %s failed.\n", path);
    return false;
  }
  size_t got = 0;
  while (got < sizeof back) {
    ssize_t n = dev_read(fd, back + got, sizeof back - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  dev_close(fd);
  if (got != sizeof back || memcmp(pattern, back, sizeof back) != 0) {
    LOGD("mmitest %s read back %zu bytes, not the pattern\n", path, got);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int test_sdcard_pretest(void) {
  platform_system("mount -t vfat /dev/block/mmcblk1p1  /sdcard");
  int fd = dev_open(kSdBlock, O_RDWR);
  int ret = fd >= 0 ? RL_PASS : RL_FAIL;
  if (fd >= 0) {
    dev_close(fd);
  } else {
    LOGE("mmitest open %s failed.\n", kSdBlock);
  }
  LOGD("mmitest sdcard pretest %s\n", ret == RL_PASS ? "PASS" : "FAIL");
  save_result(ITEM_SDCARD, (char)ret);
  return ret;
}

extern "C" int test_sdcard_start(void) {
  ui_fill_locked();
  ui_show_title(TITLE_SDCARD);
  int row = item_shown_line(2, CL_WHITE, "Start Testing SD:");
  gr_flip();
  int ret = RL_FAIL;
  int fd = dev_open(kSdBlock, O_RDWR);
  long sectors = 0;
  if (fd < 0) {
    LOGE("mmitest open %s failed.\n", kSdBlock);
    row = item_shown_line(row, CL_RED, "SD Open Failed!");
  } else {
    row = item_shown_line(row, CL_GREEN, "SD Open Success!");
    gr_flip();
    if (platform_mount(kSdBlock, kSdMountPoint, "vfat", 0, nullptr) != 0)
      LOGE("mmitest mount %s on %s failed.\n", kSdBlock, kSdMountPoint);
    if (!read_sectors(kSdSize, &sectors)) {
      row = item_shown_line(row, CL_RED, "Failed to Get SD Capacity!");
    } else {
      row = item_shown_line(row, CL_GREEN, "SD Capacity:");
      char size[32];
      text_format(size, sizeof size, "%ld MB", sectors >> 11);
      row = item_shown_line(row, CL_GREEN, size);
      gr_flip();
      if (sd_read_write()) {
        row = item_shown_line(row, CL_GREEN, "SD RW Testing Good!");
        row = item_shown_line(row, CL_GREEN, "Test Pass!");
        ret = RL_PASS;
      } else {
        row = item_shown_line(row, CL_RED, "SD RW Failed!");
      }
    }
  }
  if (ret != RL_PASS) item_shown_line(row, CL_RED, "Test Fail!");
  gr_flip();
  item_sleep_ms(1000);
  if (fd >= 0) dev_close(fd);
  save_result(ITEM_SDCARD, (char)ret);
  item_sleep_ms(500);
  return ret;
}

extern "C" int test_emmc_start(void) {
  ui_fill_locked();
  ui_show_title(TITLE_EMMC);
  gr_flip();
  int ret = RL_FAIL;
  int row = 2;
  char line[96];
  if (dev_access(kEmmcNode, F_OK) != 0) {
    text_format(line, sizeof line, "%s%s", "The State of EMMC:", "No EMMC on the Phone");
    row = item_shown_line(row, CL_RED, line);
  } else {
    text_format(line, sizeof line, "%s%s", "The State of EMMC:", "EMMC on the Phone");
    row = item_shown_line(row, CL_GREEN, line);
    long sectors = 0;
    if (read_sectors(kEmmcSize, &sectors)) {
      text_format(line, sizeof line, "%s %4.2f GB", "The Capacity of EMMC:",
                  (double)sectors * 0.5 / 1024 / 1024);
      row = item_shown_line(row, CL_GREEN, line);
      ret = RL_PASS;
    }
  }
  item_shown_line(row, ret == RL_PASS ? CL_GREEN : CL_RED, ret == RL_PASS ? "Test Pass!" : "Test Fail!");
  gr_flip();
  item_sleep_ms(1000);
  save_result(ITEM_EMMC, (char)ret);
  item_sleep_ms(500);
  return ret;
}
