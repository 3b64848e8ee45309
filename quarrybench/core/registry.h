// The test item registry of quarrybench: item ids, result codes, the static
// item tables behind every menu, the supported-item lists built from the
// configuration, and the one menu view the widgets draw.
//
// Item ids are 0 to 64 (ITEM_ID_COUNT entries). They index `case_support`
// (config.h) and both result record sets (results.h).
//
// Tables are arrays of `menu_info`; in every table and run-time list a row
// without a test function ends the list. The tables are constant and own
// nothing: titles are shared string literals.
//
// Test functions are declared weak here. Until an item's unit is linked
// into the program its function is absent (a null pointer) and every
// run-time list leaves its row out. Defining the function in an items
// library is all an item needs to join every menu, sequence and report it
// has a row in. A weak reference does not pull a member out of a static
// library, so the items library has to be linked whole (WHOLE_ARCHIVE).
//
// Threads: the tables are read-only; the supported lists are built once at
// start-up before any other thread reads them; `save_result` takes the
// record lock (results.h). Nothing here ends the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Result codes: a test function's return value and the result byte of a
// record entry. Any other byte value reads as RL_NA.
enum {
  RL_NA = 0,        // not tested, or left with the back key
  RL_PASS = 1,
  RL_FAIL = 2,
  RL_NS = 3,        // not supported; only ever read from a stored file
  RL_NEXT = 4,      // middle button of a prompt; stops an automatic sequence
  RL_NEXT_KEY = 5,  // volume-up while a middle button was shown; stops too
};

enum { ITEM_ID_COUNT = 65, ITEM_ID_MAX = 64 };

typedef int (*test_func)(void);

// One test item, the row type of every table.
struct menu_info {
  uint8_t id;
  const char* title;  // "> ..." for items and sub-screens, "< ..." for rows that leave
  test_func func;     // absent: ends a run-time list
};

// One report row; `text` holds "-<title without its first character>:<word>".
enum { RESULT_TEXT_SIZE = 64 };
struct result_item {
  uint8_t id;
  const char* title;
  test_func func;
  char text[RESULT_TEXT_SIZE];
};

// Menu types; `set_menu` knows these and logs their names.
enum menu_type {
  ROOT_MENU = 1,
  PCBA_TEST_MENU = 11,
  PHONE_TEST_MENU = 12,
  SUGGEST_TEST_MENU = 13,
  PHONE_VERSION_MENU = 14,
  PCBA_RESULT_MENU = 15,
  PHONE_RESULT_MENU = 16,
  SUGGEST_RESULT_MENU = 17,
};

// The current menu view. Row indexes count over all pages from 0; the
// current page shows rows page_first to page_end - 1.
struct menu {
  const char* title;
  uint8_t item_total;
  uint8_t highlight;
  uint8_t page_first;
  uint8_t page_end;
  uint8_t page_total;
  uint8_t page_num;  // 1-based
  const menu_info* items;
  uint8_t parent_type;
  uint8_t root_index;  // root row highlighted when the root menu comes back
  uint8_t type;
};

// Table sizes (rows).
enum {
  MENU_ROOT_ROWS = 11,
  MENU_PHONE_INFO_ROWS = 3,
  MENU_AUTO_TEST_ROWS = 34,
  MENU_PHONE_TEST_ROWS = 32,
  MENU_NOT_AUTO_TEST_ROWS = 8,
  MULTI_TEST_ITEM_ROWS = 5,
  MENU_RESULT_ITEM_ROWS = 42,
  RUN_LIST_SLOTS = 65,  // every run-time list, the ending row included
};

extern const char ROOT_MENU_TITLE[];  // "* Wendelmark Factory Test "

extern const menu_info menu_root[MENU_ROOT_ROWS];
extern const menu_info menu_phone_info_testmenu[MENU_PHONE_INFO_ROWS];
extern const menu_info menu_auto_test[MENU_AUTO_TEST_ROWS];
extern const menu_info menu_phone_test[MENU_PHONE_TEST_ROWS];
extern const menu_info menu_not_auto_test[MENU_NOT_AUTO_TEST_ROWS];
extern const menu_info multi_test_item[MULTI_TEST_ITEM_ROWS];
// Report rows; their text buffers are rebuilt by updata_test_result.
extern result_item menu_result_item[MENU_RESULT_ITEM_ROWS];

// Run-time lists: filled by config_supported_item (the supported ones) and
// updata_test_result (the reports).
extern menu_info menu_phone_supported[RUN_LIST_SLOTS];
extern menu_info menu_pcba_supported[RUN_LIST_SLOTS];
extern menu_info menu_suggest_supported[RUN_LIST_SLOTS];
extern menu_info menu_pcba_result[RUN_LIST_SLOTS];
extern menu_info menu_phone_result[RUN_LIST_SLOTS];
extern menu_info menu_suggest_result[RUN_LIST_SLOTS];

// 1 while the board record set is current, 0 for the whole-phone set.
extern uint8_t pcba_phone;
// Menu rows per page, set by the widgets at start-up. Below 1 it counts as 1.
extern int max_items;

// Stores RL_PASS or RL_FAIL as item id's result in the current record set
// and, for a proposed item (a row of menu_not_auto_test), also in the board
// set. Any other result, or an id above 64, changes nothing. Takes the
// record lock.
void save_result(uint8_t id, char result);
// Non-zero when the configuration marks item `id` supported; 0 for an id
// above 64.
int test_case_support(uint8_t id);
// Builds menu_phone_supported, menu_pcba_supported and
// menu_suggest_supported from the tables and case_support. Lists are
// cleared first, so it may run again.
void config_supported_item(void);
// Loads the view for a menu type. Returns 0; an unknown type is logged and
// changes nothing.
int set_menu(menu* m, int type);
// True when `id` has a row in menu_not_auto_test (proposed items).
bool is_proposed_item(uint8_t id);
// Number of rows before the first row without a test function, at most
// `slots`.
int menu_list_length(const menu_info* list, int slots);

// Test functions of the tables (absent until their units are linked).
#define QB_ITEM_FUNCTIONS(X)                                                               \
  X(PCBA_auto_all_test) X(auto_all_test) X(show_pcba_test_menu) X(show_phone_test_menu)  \
  X(show_suggestion_test_menu) X(show_phone_info_menu) X(show_pcba_test_result)          \
  X(show_phone_test_result) X(show_suggestion_test_result) X(phone_reboot)               \
  X(phone_shutdown) X(test_cali_info) X(test_version_show) X(test_phone_info_show)       \
  X(test_lcd_start) X(test_tp_start) X(test_multi_touch_start) X(test_key_start)         \
  X(test_vb_bl_start) X(test_fcamera_start) X(test_bcamera_start)                        \
  X(test_mainloopback_start) X(test_assisloopback_start) X(test_receiver_start)          \
  X(test_headset_start) X(test_sdcard_start) X(test_sdcard_pretest) X(test_sim_start)    \
  X(test_sim_pretest) X(test_charge_start) X(test_fm_start) X(test_bt_start)             \
  X(test_bt_pretest) X(test_wifi_start) X(test_wifi_pretest) X(test_gps_start)           \
  X(test_gps_pretest) X(test_rtc_start) X(test_otg_start) X(test_tel_start)              \
  X(test_nfc_start) X(test_asensor_start) X(test_msensor_start) X(test_gsensor_start)    \
  X(test_lsensor_start) X(test_psensor_start) X(test_fingersor_start) X(test_led_start)  \
  X(test_emmc_start) X(test_soundtrigger_start) X(test_flashlight_start)                 \
  X(test_facamera_start) X(test_acamera_start) X(cali_asensor_start)                     \
  X(cali_gsensor_start) X(cali_msensor_start) X(cali_auto_prosensor_start)               \
  X(cali_prosensor_start) X(test_torch_start)

#define QB_DECLARE_ITEM(name) int name(void) __attribute__((weak));
extern "C" {
QB_ITEM_FUNCTIONS(QB_DECLARE_ITEM)
}
#undef QB_DECLARE_ITEM
