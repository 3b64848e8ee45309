// The OTG item: a worker finds which kind of USB OTG port the board has,
// waits (with a countdown) for a cable, shows its role and, for a host
// cable, waits for a USB disk and shows its size. The operator judges; the
// pass button is locked while no cable or no disk is there.
#define LOG_TAG "FACTORY"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "common/text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/items/phone_info.h"
#include "screen/screen.h"

extern "C" int is_support_otg(void);

namespace {

// Port kinds, tried in the order A, USB3, C.
enum { OTG_NONE = -1, OTG_TYPE_A = 1, OTG_TYPE_C = 2, OTG_USB3 = 3 };
// Cable readings.
enum { CABLE_UNREADABLE = -2, CABLE_OUT = 0, CABLE_HOST = 1, CABLE_DEVICE = 2 };

const char kTypeASupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
const char kTypeAStatus[] = "sys/devices/20200000.usb/otg_status";
const char kTypeAMode[] = "sys/devices/20200000.usb/mode";
const char kUsb3Enable[] = "/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/host_enable";
const char kUsb3Status[] = "/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/otg_status";
const char kUsbState[] = "/sys/class/android_usb/android0/state";
const char kTypeCEnable[] =
    "/sys/class/dual_role_usb/wdmk_dual_role_usb/device/vrek_typec_ctrl";
const char kTypeCRole[] = "/sys/class/dual_role_usb/wdmk_dual_role_usb/data_role";
const char kDisk[] = "/sys/block/sda";
const char kDiskSize[] = "/sys/block/sda/size";

enum {
  STATUS_ATTEMPTS = 30,
  DISK_ATTEMPTS = 10,
  UNREADABLE_RETRY_MS = 50,
  ATTEMPT_MS = 1000,
  STATE_ROW = 3,
  DETAIL_ROW = 4,
  DISK_ROW = 5,
};

std::atomic<int> otg_run{0};
int otg_kind = OTG_NONE;
// The worker's own verdict once it gave up (-1: none yet); its loop ends.
int otg_verdict = -1;

bool watching(void) { return otg_run && otg_verdict < 0; }

// Up to `len` bytes of a node, terminated; -1 when it does not open.
int read_node(const char* path, char* buf, size_t len) {
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = dev_read(fd, buf, len);
  dev_close(fd);
  buf[n > 0 ? n : 0] = 0;
  return n > 0 ? (int)n : 0;
}

bool node_contains(const char* path, const char* word) {
  char buf[64];
  return read_node(path, buf, sizeof buf - 1) >= 0 && strstr(buf, word) != nullptr;
}

void show_fail_only(void) {
  ui_set_pass_lock(1);
  ui_show_button(nullptr, nullptr, "FAIL");
  gr_flip();
}

// One reading of the cable for the port kind.
int cable_once(int kind) {
  char buf[16];
  if (kind == OTG_TYPE_A) {
    if (read_node(kTypeAStatus, buf, 4) < 0) return CABLE_UNREADABLE;
    if (strncmp(buf, "high", 4) == 0) return CABLE_OUT;
    if (strncmp(buf, "low", 3) != 0) return CABLE_OUT;
    if (read_node(kTypeAMode, buf, 12) < 0) return CABLE_UNREADABLE;
    if (strstr(buf, "Mode = 0x1")) return CABLE_HOST;
    if (strstr(buf, "Mode = 0x0")) return CABLE_DEVICE;
    return CABLE_OUT;
  }
  if (kind == OTG_USB3) {
    if (read_node(kUsb3Status, buf, 4) < 0) return CABLE_UNREADABLE;
    if (strncmp(buf, "low", 3) == 0) return CABLE_HOST;
    if (read_node(kUsbState, buf, 12) < 0) return CABLE_UNREADABLE;
    return strncmp(buf, "CONFIGURED", 10) == 0 ? CABLE_DEVICE : CABLE_OUT;
  }
  if (read_node(kTypeCRole, buf, 10) < 0) return CABLE_UNREADABLE;
  if (strncmp(buf, "host", 4) == 0) return CABLE_HOST;
  if (strncmp(buf, "device", 6) == 0) return CABLE_DEVICE;
  return CABLE_OUT;
}

// Gives up on the cable or the disk: the verdict is FAIL and the worker's
// loop ends.
void give_up(void) {
  item_shown_line(DISK_ROW, CL_RED, "Does Not Test the Udisk!");
  gr_flip();
  item_sleep_ms(ATTEMPT_MS);
  otg_verdict = RL_FAIL;
}

// The cable's role, counting down 30 attempts while it is out. -1 when the
// attempts ran out (the verdict is pushed) or the run flag was cleared.
int cable_role(int kind) {
  int left = STATUS_ATTEMPTS;
  while (watching()) {
    int r = cable_once(kind);
    if (r == CABLE_UNREADABLE) {
      item_sleep_ms(UNREADABLE_RETRY_MS);
      continue;
    }
    if (r != CABLE_OUT) return r;
    if (left == 0) {
      give_up();
      return -1;
    }
    ui_clear_rows(STATE_ROW, 4);
    item_shown_line(STATE_ROW, CL_RED, "OTG Uninsert!");
    char line[64];
    text_format(line, sizeof line, "%s, %ds", "Please Insert OTG in 30s!", left);
    item_shown_line(DETAIL_ROW, CL_RED, line);
    gr_flip();
    item_sleep_ms(ATTEMPT_MS);
    show_fail_only();
    left--;
  }
  return -1;
}

// Waits up to 10 attempts for the USB disk and shows its size.
void get_udisk_size(void) {
  for (int left = DISK_ATTEMPTS; watching(); left--) {
    if (dev_access(kDisk, F_OK) == 0) {
      long sectors = 0;
      char buf[65];
      if (read_node(kDiskSize, buf, 64) > 0) sectors = strtol(buf, nullptr, 0);
      ui_clear_rows(DISK_ROW, 2);
      item_shown_line(DISK_ROW, CL_GREEN, "OTG Udisk Test Ok!");
      char line[64];
      text_format(line, sizeof line, "%s %ld MB", "OTG Capacity:", sectors >> 11);
      item_shown_line(DISK_ROW + 1, CL_GREEN, line);
      gr_flip();
      ui_set_pass_lock(0);
      ui_show_button("PASS", nullptr, "FAIL");
      gr_flip();
      LOGD("mmitest udisk of %ld sectors, pass allowed\n", sectors);
      return;
    }
    if (left == 0) {
      give_up();
      return;
    }
    if ((otg_kind == OTG_TYPE_A || otg_kind == OTG_TYPE_C) && cable_role(otg_kind) < 0) return;
    char line[64];
    text_format(line, sizeof line, "%s, %ds", "OTG Udisk Scaning...", left);
    ui_clear_rows(DISK_ROW, 2);
    item_shown_line(DISK_ROW, CL_RED, line);
    gr_flip();
    item_sleep_ms(ATTEMPT_MS);
    show_fail_only();
  }
}

void* otg_check_thread(void*) {
  otg_kind = is_support_otg();
  otg_verdict = -1;
  LOGD("mmitest otg kind %d\n", otg_kind);
  while (watching()) {
    if (otg_kind == OTG_NONE) {
      item_shown_line(STATE_ROW, CL_RED, "Does Not Support OTG!");
      gr_flip();
      item_sleep_ms(500);
      show_fail_only();
      otg_verdict = RL_NA;
      break;
    }
    int role = cable_role(otg_kind);
    if (role < 0) break;
    if (otg_kind != OTG_TYPE_A && role == CABLE_DEVICE) item_sleep_ms(ATTEMPT_MS);
    ui_clear_rows(STATE_ROW, 2);
    item_shown_line(STATE_ROW, CL_GREEN, "OTG Inserted!");
    if (role == CABLE_DEVICE) {
      item_shown_line(DETAIL_ROW, CL_GREEN, "OTG Device!");
      gr_flip();
    } else {
      item_shown_line(DETAIL_ROW, CL_GREEN, "OTG Host!");
      gr_flip();
      get_udisk_size();
    }
    // The cable is watched again each second: pulling it shows the
    // countdown again and locks the pass button.
    if (watching()) item_sleep_ms(ATTEMPT_MS);
  }
  if (otg_verdict >= 0) item_push_verdict(otg_verdict, &otg_run);
  return nullptr;
}

}  // namespace

extern "C" int is_support_otg(void) {
  char buf[4];
  if (read_node(kTypeASupport, buf, 1) > 0 && buf[0] == '1') return OTG_TYPE_A;
  if (node_contains(kUsb3Enable, "enable")) return OTG_USB3;
  if (node_contains(kTypeCEnable, "enable")) return OTG_TYPE_C;
  return OTG_NONE;
}

extern "C" int test_otg_start(void) {
  ui_fill_locked();
  ui_show_title(TITLE_OTG);
  item_shown_line(2, CL_WHITE, "OTG Testing Start:");
  gr_flip();
  // Locked before the worker starts, so that a disk it finds at once is
  // not locked again behind its back.
  ui_set_pass_lock(1);
  otg_run = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, otg_check_thread, nullptr) == 0;
  if (!started) LOGE("mmitest otg thread start failed.\n");
  item_sleep_ms(100);
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  otg_run = 0;
  if (started) pthread_join(worker, nullptr);
  save_result(ITEM_OTG, (char)ret);
  ui_set_pass_lock(0);
  item_sleep_ms(500);
  return ret;
}
