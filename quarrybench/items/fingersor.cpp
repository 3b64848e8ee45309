// The fingerprint item, over the sensor's factory library: initialise,
// SPI, interrupt and dead-pixel checks, then a finger within 10 s.
#define LOG_TAG "FACTORY"

#include <dlfcn.h>

#include "platform/dynload.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {
// 100 tries with 100 ms between them make the 10 s promised on the screen, plus whatever time the
// detect calls take.
enum { DETECT_TRIES = 100, DETECT_INTERVAL_MS = 100 };
const char kLibrary[] = "/vendor/lib/libprobecell.so";
typedef int (*probe_fn)(void);

// Returns null when the library lacks the symbol, so callers must test the result before calling
// it.
probe_fn find(void* lib, const char* name) {
  probe_fn fn = reinterpret_cast<probe_fn>(dlsym(lib, name));
  if (!fn) LOGD("mmitest %s not found in %s\n", name, kLibrary);
  return fn;
}

// One check that fails the item on -1 (or when the library lacks it).
bool check(void* lib, const char* name) {
  probe_fn fn = find(lib, name);
  if (!fn) return false;
  int r = fn();
  LOGD("mmitest %s = %d\n", name, r);
  // Only -1 counts as failure; 0 or another negative value passes.
  return r != -1;
}

// Everything after the library is loaded; returns the result code.
int run_checks(void* lib, int* row) {
  // Without factory_init nothing has been started, so this return needs no factory_exit.
  probe_fn init = find(lib, "factory_init");
  if (!init) return RL_FAIL;
  int r = init();
  LOGD("mmitest factory_init = %d\n", r);
  if (r == -1) {
    ui_set_color(CL_RED);
    *row = ui_show_text(*row, 0, "initialization failed!");
  } else {
    ui_set_color(CL_GREEN);
    *row = ui_show_text(*row, 0, "initialization success");
  }
  gr_flip();
  // Stays a failure unless a finger is detected, so a check that fails or a missing symbol needs
  // no verdict of its own.
  int ret = RL_FAIL;
  if (check(lib, "spi_test") && check(lib, "interrupt_test")) {
    ui_set_color(CL_WHITE);
    *row = ui_show_text(*row, 0, "Please put finger on Fingersensor in 10s!");
    gr_flip();
    probe_fn detect = nullptr;
    // finger_detect is looked up only after the dead-pixel check passes, and the polling is
    // skipped if it is missing.
    if (check(lib, "deadpixel_test") && (detect = find(lib, "finger_detect"))) {
      for (int i = 0; i < DETECT_TRIES; i++) {
        // 0 or more is a finger and passes, -1 means none yet and polls again, and another
        // negative value ends the polling as a failure.
        int d = detect();
        if (d >= 0) {
          ret = RL_PASS;
          break;
        }
        if (d != -1) {
          LOGD("mmitest finger_detect = %d\n", d);
          break;
        }
        item_sleep_ms(DETECT_INTERVAL_MS);
      }
    }
  }
  // The library was initialised: it is closed on every path.
  if (probe_fn done = find(lib, "factory_exit")) {
    if (done() == -1) LOGD("mmitest factory_exit failed\n");
  }
  return ret;
}
}  // namespace

extern "C" int test_fingersor_start(void) {
  item_show_title(TITLE_FINGERSOR);
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "Please Do Not Touch The Fingersor, Press \"Start\" to Init");
  gr_flip();
  // Any other return from the wait asks again, so the sensor library is not loaded before Start is
  // pressed.
  while (ui_wait_button(nullptr, "Start", nullptr) != KEY_VIR_NEXT_PAGE) {
  }
  ui_clear_rows(2, max_rows);
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "Fingersor is initializing...");
  gr_flip();
  int ret = RL_FAIL;
  void* lib = platform_dlopen(kLibrary, RTLD_LAZY);
  if (!lib) {
    LOGD("mmitest dlopen %s failed: %s\n", kLibrary, dlerror());
    ui_set_color(CL_RED);
    row = ui_show_text(row, 0, "Fingersor Lib Open Failed!");
  } else {
    // run_checks moves row past the lines it prints, so the verdict lands below them.
    ret = run_checks(lib, &row);
    // Closed only after run_checks returns, because the function pointers it uses point into this
    // library.
    dlclose(lib);
  }
  item_show_verdict(row, ret);
  item_sleep_ms(1000);
  save_result(ITEM_FINGERSOR, (char)ret);
  item_sleep_ms(500);
  return ret;
}
