// The functions behind the root menu rows: automatic sequences and their
// multi report and retest, single-item, proposed and information menus, the
// three reports, reboot and factory reset.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/effects.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/results.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/runner.h"
#include "screen/screen.h"

// Device services of later parts, absent until they are linked: the GNSS
// receiver, the Wi-Fi scan and the Bluetooth discovery.
extern "C" {
// An unresolved weak function has a null address, so the calls in this file test the name before
// using it.
int gpsOpen(void) __attribute__((weak));
int gpsClose(void) __attribute__((weak));
int eng_wifi_scan_start(void) __attribute__((weak));
int eng_bt_scan_start(void) __attribute__((weak));
}

// Two strings in one array, parted by an embedded zero. String functions would stop after the
// first 26 characters, so the writer goes by RECOVERY_COMMAND_BYTES instead.
const char RECOVERY_COMMAND[] =
    "--wipe_data\n--locale=en_US\0"
    "--reason=wipe_data_via_recovery\n";  // the literal's own zero ends the second part
// 12 + 14 + 1 for the first part and 32 + 1 for the second make 60. A changed option must change
// the constant too.
static_assert(sizeof(RECOVERY_COMMAND) == RECOVERY_COMMAND_BYTES, "27 + 33 bytes");

namespace {

// Monotonic, so setting the wall clock does not distort a duration. Fractions are dropped: a run
// from 10.9 s to 11.1 s is logged as 1 s.
long now_seconds() {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec;
}

// ---------------------------------------------------------------- starter

// The background starter of a sequence: one thread that opens the GNSS
// receiver and then runs the Wi-Fi scan and the Bluetooth discovery, one
// after another. A second sequence starts none while one still runs.
pthread_mutex_t starter_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t starter_done = PTHREAD_COND_INITIALIZER;
// Guarded by starter_mutex. It is the condition that starter_done announces.
bool starter_running = false;

// A failed open is only logged, and the Wi-Fi and Bluetooth scans still follow.
void test_gps_open() {
  if (!test_case_support(ITEM_GPS) || !gpsOpen) return;
  int ret = gpsOpen();
  if (ret < 0) LOGE("gps open error = %d\n", ret);
}

// The scans' return codes are dropped here. Their findings are judged later by the items of the
// multi report.
void eng_bt_wifi_start() {
  LOGD("==== eng_bt_wifi_start ====\n");
  if (test_case_support(ITEM_WIFI) && eng_wifi_scan_start) eng_wifi_scan_start();
  if (test_case_support(ITEM_BLUETOOTH) && eng_bt_scan_start) eng_bt_scan_start();
  LOGD("==== eng_bt_wifi_end ====\n");
}

// The flag is cleared under the mutex and then broadcast, so join_background cannot miss the
// change between its test and its wait.
void* background_starter(void*) {
  test_gps_open();
  eng_bt_wifi_start();
  pthread_mutex_lock(&starter_mutex);
  starter_running = false;
  pthread_cond_broadcast(&starter_done);
  pthread_mutex_unlock(&starter_mutex);
  return nullptr;
}

void start_background() {
  pthread_mutex_lock(&starter_mutex);
  if (starter_running) {
    pthread_mutex_unlock(&starter_mutex);
    LOGD("the last sequence's background start still runs: none started\n");
    return;
  }
  // Set before the thread exists. Set afterwards, it could overwrite the clearing done by a thread
  // that finished quickly and stay true for good.
  starter_running = true;
  pthread_mutex_unlock(&starter_mutex);
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No pthread_join follows. Waiting goes through starter_done, and a detached thread gives back
  // its resources by itself.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t, &attr, background_starter, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error and does not set errno, so the code is copied there before
    // logging.
    errno = rc;
    LOGE("mmitest background start thread failed.\n");
    pthread_mutex_lock(&starter_mutex);
    // No thread will clear the flag in this case. Left true, it would block later background
    // starts and make join_background wait out its limit.
    starter_running = false;
    pthread_mutex_unlock(&starter_mutex);
  }
}

// Waits up to STARTER_JOIN_LIMIT_MS for the starter; the pretests then judge
// what it found.
void join_background() {
  timespec deadline;
  platform_clock_gettime(CLOCK_MONOTONIC, &deadline);
  // An absolute deadline, 60 s ahead, so early wake-ups do not extend the total wait.
  deadline.tv_sec += STARTER_JOIN_LIMIT_MS / 1000;
  pthread_mutex_lock(&starter_mutex);
  int rc = 0;
  while (starter_running && rc != ETIMEDOUT)
    rc = platform_cond_clockwait(&starter_done, &starter_mutex, CLOCK_MONOTONIC, &deadline);
  // The flag decides, not rc: the starter may finish just as the wait times out.
  bool still = starter_running;
  pthread_mutex_unlock(&starter_mutex);
  if (still) LOGD("background start still runs after %d ms\n", (int)STARTER_JOIN_LIMIT_MS);
}

// ---------------------------------------------------------------- sequences

const record_set* current_set() { return pcba_phone ? &pcba_records : &phone_records; }

// True for items that auto_sequence passes over in its first run and leaves to
// show_multi_test_result.
bool is_multi_item(uint8_t id) {
  for (const menu_info& m : multi_test_item)
    if (m.id == id) return true;
  return false;
}

// Null when the id has no row in menu_auto_test; the multi report then uses the item's own title.
const char* auto_title(uint8_t id) {
  for (const menu_info& m : menu_auto_test)
    if (m.id == id) return m.title;
  return nullptr;
}

// Runs `fn` with the timing log line under `func`'s name; returns its code.
int run_timed(const char* func, const menu_info& item) {
  long start = now_seconds();
  int ret = item.func();
  PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "********* %s Test Time: %lds *********\n", item.title,
          now_seconds() - start);
  return ret;
}

// Collects the supported rows, runs the interactive ones in order, waits for the background
// starter, shows the multi report and offers a retest. Returns 0 whether it was completed or
// stopped.
int auto_sequence(int board, const char* func, const char* path) {
  start_background();
  // Static, so it is zeroed again for each run. The extra slot leaves a row without a function at
  // the end even when every table row is taken, and fail_retest stops there.
  static menu_info run_list[AUTO_RUN_LIST_SLOTS];
  memset(run_list, 0, sizeof run_list);
  // Chooses the record set that current_set returns, so it is set before an item runs.
  pcba_phone = (uint8_t)board;
  int n = 0;
  // The board sequence never runs the LCD row (row 0).
  for (int row = board ? 1 : 0; row < MENU_AUTO_TEST_ROWS; row++) {
    const menu_info& r = menu_auto_test[row];
    // Skipped rows leave no gap, so an index in run_list can differ from the row in
    // menu_auto_test.
    if (!r.func || !test_case_support(r.id)) continue;
    PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "mmitest pmenu[%d].title=%s\n", n, r.title);
    run_list[n++] = r;
  }
  for (int i = 0; i < n; i++) {
    const menu_info& item = run_list[i];
    // Passed over now but kept in run_list, so that fail_retest can still run the item's function
    // from menu_auto_test.
    if (is_multi_item(item.id)) {
      PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "mmitest break, id=%d\n", i);
      continue;
    }
    PLOG_FN(ANDROID_LOG_DEBUG, func, 0, board ? "mmitest Do id=%d\n" : "mmitest Do, id=%d\n", item.id);
    long start = now_seconds();
    int ret = item.func();
    gr_color(0, 0, 0, 255);
    gr_clear();
    PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "********* %s Test Time: %lds *********\n", item.title,
            now_seconds() - start);
    // A stop skips the wait, the multi report and the retest, but the results file is still
    // written.
    if (ret == RL_NEXT || ret == RL_NEXT_KEY) {
      PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "mmitest sequence stopped by id=%d, result %d\n", item.id,
              ret);
      write_bin(path);
      return 0;
    }
  }
  // Comes before the report, because the report judges what the starter has found. After a timeout
  // it judges whatever is there.
  join_background();
  show_multi_test_result();
  // The receiver opened by the starter stays open until the report has run.
  if (gpsClose) gpsClose();
  if (ui_handle_button(nullptr, "Retest Fail", "Back") == RL_NEXT) {
    PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "mmitest retest fail cases!\n");
    fail_retest(run_list);
  }
  // Written after the retest, so that new verdicts are included.
  write_bin(path);
  return 0;
}

// The loop shared by every sub-menu. `timed` runs a row with the timing
// log line, `clear_keys` empties the key queue after it, `report` rebuilds
// and writes that report after it.
void menu_loop(const char* func, bool timed, bool clear_keys, int report) {
  // The same view serves the root menu and the sub-menus, which is why leaving must set the parent
  // menu again.
  menu* m = &root_menu_view;
  for (;;) {
    draw_menu(m);
    PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "mmitest waite key\n");
    int key = ui_wait_key();
    PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "the pressed key = %d\n", key);
    int row = menu_change(m, device_handle_key(key));
    // -2 leaves the menu. Other negative values mean that no row was chosen, and zero or more is
    // the row to run.
    if (row == -2) break;
    if (row < 0) continue;
    draw_menu(m);
    const menu_info& item = m->items[row];
    if (item.func) {
      PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "enter function:%s\n", item.title);
      if (timed) {
        run_timed(func, item);
      } else {
        item.func();
      }
    }
    // Keys pressed while the item ran would otherwise be taken as menu input.
    if (clear_keys) ui_clear_key_queue();
    if (report) updata_test_result(report, 1);
  }
  PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "back to father Menu\n");
  set_menu(m, m->parent_type);
}

// The results file is written once, when the operator leaves the menu, not after each item.
int single_test_menu(int board, int type, const char* func, const char* path) {
  pcba_phone = (uint8_t)board;
  set_menu(&root_menu_view, type);
  PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "show phone test menu\n");
  menu_loop(func, true, true, 0);
  write_bin(path);
  return 0;
}

// The stored results are read before the report is built from them. `type` names both the menu to
// show and the report that menu_loop rebuilds after each key that selects a row.
int report_screen(int board, int type, const char* func, const char* what) {
  PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "show %s test result\n", what);
  pcba_phone = (uint8_t)board;
  read_bin();
  updata_test_result(type, 0);
  set_menu(&root_menu_view, type);
  menu_loop(func, false, true, type);
  return 0;
}

}  // namespace

// Calls the function of each supported multi item and prints its verdict at once. Only RL_PASS
// counts as a pass: RL_NA, for example, is shown as FAIL.
void show_multi_test_result(void) {
  LOGD("mmitest show multi test report\n");
  ui_fill_locked();
  ui_show_title("> Multi Test Report");
  gr_flip();
  static menu_info multi_list[MULTI_LIST_SLOTS];
  memset(multi_list, 0, sizeof multi_list);
  int n = 0;
  for (const menu_info& m : multi_test_item) {
    if (!m.func || !test_case_support(m.id)) continue;
    LOGD("mmitest pmenu[%d].title=%s\n", n, m.title);
    multi_list[n++] = m;
  }
  int row = 3;
  for (int i = 0; i < n; i++) {
    int ret = multi_list[i].func();
    ui_set_color(ret == RL_PASS ? CL_GREEN : CL_RED);
    // The title from menu_auto_test is preferred, so an item has the same name here as in the
    // sequence.
    const char* title = auto_title(multi_list[i].id);
    if (!title) title = multi_list[i].title;
    char line[128];
    // Drops the title's first character: "*GPS" would be shown as "GPS". An empty title is used as
    // it is, because title + 1 would point past its end.
    snprintf(line, sizeof line, "%s: %s", title[0] ? title + 1 : title,
             ret == RL_PASS ? "PASS" : "FAIL");
    row = ui_show_text(row, 0, line);
    gr_flip();
  }
  // Holds the finished report for a second before the caller offers its buttons.
  platform_sleep(1);
}

void fail_retest(const menu_info* list) {
  for (int i = 0; list[i].func; i++) {
    uint8_t id = list[i].id;
    // The id is checked first because it indexes the record array. With results FAIL, PASS, FAIL,
    // the first and third items run, once each.
    if (id > ITEM_ID_MAX || current_set()->entry[id].result != RL_FAIL) continue;
    LOGD("mmitest retest id=%d\n", id);
    int ret = list[i].func();
    if (ret == RL_NEXT || ret == RL_NEXT_KEY) break;
  }
}

extern "C" {

// __func__ is passed down so that the log lines carry the row function's name and not the shared
// helper's.
int PCBA_auto_all_test(void) { return auto_sequence(1, __func__, PCBA_RESULT_PATH); }

int auto_all_test(void) { return auto_sequence(0, __func__, PHONE_RESULT_PATH); }

int show_pcba_test_menu(void) {
  return single_test_menu(1, PCBA_TEST_MENU, __func__, PCBA_RESULT_PATH);
}

int show_phone_test_menu(void) {
  return single_test_menu(0, PHONE_TEST_MENU, __func__, PHONE_RESULT_PATH);
}

// Runs its items with pcba_phone at 0, then writes both results files, switching pcba_phone to
// match each one. The earlier value is put back at the end.
int show_suggestion_test_menu(void) {
  uint8_t before = pcba_phone;
  pcba_phone = 0;
  set_menu(&root_menu_view, SUGGEST_TEST_MENU);
  LOGD("show phone test menu\n");
  menu_loop(__func__, true, false, 0);
  pcba_phone = 0;
  write_bin(PHONE_RESULT_PATH);
  pcba_phone = 1;
  write_bin(PCBA_RESULT_PATH);
  pcba_phone = before;
  return 0;
}

// Leaves pcba_phone as it is and writes no results.
int show_phone_info_menu(void) {
  set_menu(&root_menu_view, PHONE_VERSION_MENU);
  LOGD("show phone test menu\n");
  menu_loop(__func__, false, true, 0);
  return 0;
}

int show_pcba_test_result(void) { return report_screen(1, PCBA_RESULT_MENU, __func__, "PCBA"); }

int show_phone_test_result(void) { return report_screen(0, PHONE_RESULT_MENU, __func__, "phone"); }

// The suggestion report is built with the phone set selected, not the board set.
int show_suggestion_test_result(void) {
  return report_screen(0, SUGGEST_RESULT_MENU, __func__, "suggestion");
}

int phone_reboot(void) {
  LOGD("==== phone_reboot enter ====\n\n");
  // Flushes pending writes, such as the results files, before the restart.
  platform_sync();
  platform_reboot(ANDROID_RB_RESTART2, 0, "normal");
  return 0;
}

// Does not power off: it leaves a wipe command for recovery and restarts into it. If the command
// cannot be opened or fully written, it returns -1 without restarting.
int phone_shutdown(void) {
  long start = now_seconds();
  if (dev_mkdir(RECOVERY_DIR_PATH, RECOVERY_DIR_MODE) == 0) {
    dev_chmod(RECOVERY_DIR_PATH, RECOVERY_DIR_MODE);  // the umask took bits away
  } else if (errno != EEXIST) {
    LOGE("mkdir %s failed.\n", RECOVERY_DIR_PATH);
  } else {
    // Only the system may queue a recovery command.
    struct stat st;
    // An existing directory is changed only if others may write to it: 0777 becomes 0770, while
    // 0750 stays.
    if (dev_stat(RECOVERY_DIR_PATH, &st) == 0 && (st.st_mode & S_IWOTH))
      dev_chmod(RECOVERY_DIR_PATH, RECOVERY_DIR_MODE);
  }
  // Truncated: a longer older command leaves nothing behind.
  int fd = dev_open(RECOVERY_COMMAND_PATH, O_WRONLY | O_CREAT | O_TRUNC, RECOVERY_COMMAND_MODE);
  if (fd < 0) {
    LOGE("open %s failed.\n", RECOVERY_COMMAND_PATH);
    return -1;
  }
  // The mode given to open applies only to a newly created file; an older file would keep its own.
  dev_chmod(RECOVERY_COMMAND_PATH, RECOVERY_COMMAND_MODE);
  ssize_t n = dev_write(fd, RECOVERY_COMMAND, RECOVERY_COMMAND_BYTES);
  if (n != RECOVERY_COMMAND_BYTES) {
    // A partial command would send recovery off with half its orders.
    LOGE("write %s failed, len = %zd\n", RECOVERY_COMMAND_PATH, n);
    dev_close(fd);
    return -1;
  }
  // The command must reach storage before the restart, or recovery would start without it.
  platform_sync();
  dev_close(fd);
  LOGD("mmitest select menu = %s consume time = %ld\n", TITLE_FACTORY_RESET, now_seconds() - start);
  platform_usleep(200 * 1000);
  platform_reboot(ANDROID_RB_RESTART2, 0, "recovery");
  return 0;
}

}  // extern "C"
