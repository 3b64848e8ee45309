// quarrybench's process: start-up, the root menu loop, and the functions
// behind the root menu rows (automatic sequences, single-item and proposed
// menus, phone information, the three reports, reboot and factory reset).
// The row functions are the ones registry.h declares; defining them here is
// what puts them into menu_root.
//
// Threads: everything here runs on the main thread except the threads it
// starts: the log capture thread, the modem set-up thread, the two readback
// drain threads and a sequence's background starter. None of them is
// joined but the starter (with a limit, before the multi report).
//
// Ends the process: quarrybench_run never returns; phone_reboot and a
// successful phone_shutdown restart the device (on the host: record the
// restart and exit). Nothing else does.
#pragma once

#include "quarrybench/core/registry.h"

#define RECOVERY_DIR_PATH "/cache/recovery/"
#define RECOVERY_COMMAND_PATH "/cache/recovery/command"

enum {
  RECOVERY_DIR_MODE = 0770,
  RECOVERY_COMMAND_MODE = 0600,
  // The background starter of a sequence (GPS open, Wi-Fi scan, Bluetooth
  // discovery) is waited for this long before the multi report judges.
  STARTER_JOIN_LIMIT_MS = 60000,
  // Every row of menu_auto_test and the ending row.
  AUTO_RUN_LIST_SLOTS = MENU_AUTO_TEST_ROWS + 1,
  MULTI_LIST_SLOTS = MULTI_TEST_ITEM_ROWS + 1,
};

// The one menu view, created at start-up with root index 0 and type 0.
extern menu root_menu_view;

// Start-up, then the root loop for the life of the process.
[[noreturn]] void quarrybench_run(void);

// The recovery command of a factory reset: "--wipe_data\n--locale=en_US"
// and "--reason=wipe_data_via_recovery\n", each with its terminating zero
// byte (27 + 33 bytes).
extern const char RECOVERY_COMMAND[];
enum { RECOVERY_COMMAND_BYTES = 60 };

// The sequences' helpers.
void show_multi_test_result(void);
// Runs again every item of `list` (ended by a row without a function)
// whose stored result in the current set is FAIL, in list order; stops at
// a result of RL_NEXT or RL_NEXT_KEY.
void fail_retest(const menu_info* list);
