// Item tables, the supported lists and the menu view.
#define LOG_TAG "FACTORY"

#include "quarrybench/core/registry.h"

#include <string.h>

#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/results.h"

// Holds the item tables and derives from them the lists and the menu view the screens work on.
// config_supported_item copies the rows marked in case_support into the supported lists, so the
// configuration has to be read before it runs. set_menu then points a menu at a fixed table or at
// one of the lists and works out its paging. Verdicts come back through save_result, which picks
// the record set by pcba_phone and is the one function here that takes the record lock.
const char ROOT_MENU_TITLE[] = "* Wendelmark Factory Test ";

// The item id field of the root and information rows is not used.
const menu_info menu_root[MENU_ROOT_ROWS] = {
    {0, "> Board Auto Test", PCBA_auto_all_test},
    {0, "> Phone Auto Test", auto_all_test},
    {0, TITLE_BOARD_SINGLE_TEST, show_pcba_test_menu},
    {0, TITLE_PHONE_SINGLE_TEST, show_phone_test_menu},
    {0, TITLE_PROPOSED_ITEMS, show_suggestion_test_menu},
    {0, TITLE_PHONE_INFORMATION, show_phone_info_menu},
    {0, TITLE_BOARD_REPORT, show_pcba_test_result},
    {0, TITLE_PHONE_REPORT, show_phone_test_result},
    {0, TITLE_PROPOSED_REPORT, show_suggestion_test_result},
    {0, "< Reboot", phone_reboot},
    {0, TITLE_FACTORY_RESET, phone_shutdown},
};

// Shown whole as PHONE_VERSION_MENU: these rows are not filtered by case_support, and set_menu
// takes their number from the constant.
const menu_info menu_phone_info_testmenu[MENU_PHONE_INFO_ROWS] = {
    {0, "> Cali Info", test_cali_info},
    {0, "> Version", test_version_show},
    {0, "> Phone Info Test", test_phone_info_show},
};

// Order of both automatic sequences.
const menu_info menu_auto_test[MENU_AUTO_TEST_ROWS] = {
    {ITEM_LCD, TITLE_LCD, test_lcd_start},
    {ITEM_TP, TITLE_TP, test_tp_start},
    {ITEM_MULTI_TP, TITLE_MULTI_TP, test_multi_touch_start},
    {ITEM_BACKLIGHT, TITLE_VIBRATOR_BACKLIGHT, test_vb_bl_start},
    {ITEM_LED, TITLE_LED, test_led_start},
    {ITEM_TORCH, TITLE_TORCH, test_torch_start},
    {ITEM_KEY, TITLE_KEY, test_key_start},
    {ITEM_FRONT_CAMERA, TITLE_FRONT_CAMERA, test_fcamera_start},
    {ITEM_FRONT_AUX_CAMERA, TITLE_FRONT_AUX_CAMERA, test_facamera_start},
    {ITEM_BACK_CAMERA, TITLE_BACK_CAMERA, test_bcamera_start},
    {ITEM_BACK_AUX_CAMERA, TITLE_BACK_AUX_CAMERA, test_acamera_start},
    {ITEM_MAIN_LOOPBACK, TITLE_MAIN_LOOPBACK, test_mainloopback_start},
    {ITEM_ASSIS_LOOPBACK, TITLE_ASSIS_LOOPBACK, test_assisloopback_start},
    {ITEM_RECEIVER, TITLE_RECEIVER, test_receiver_start},
    {ITEM_CHARGE, TITLE_CHARGE, test_charge_start},
    {ITEM_SDCARD, TITLE_SDCARD, test_sdcard_start},
    {ITEM_EMMC, TITLE_EMMC, test_emmc_start},
    {ITEM_SIM, TITLE_SIM, test_sim_start},
    {ITEM_RTC, TITLE_RTC, test_rtc_start},
    {ITEM_HEADSET, TITLE_HEADSET, test_headset_start},
    {ITEM_FM, TITLE_FM, test_fm_start},
    {ITEM_TEL, TITLE_TEL, test_tel_start},
    {ITEM_GYROSCOPE_CALI, TITLE_GYROSCOPE_CALI, cali_gsensor_start},
    {ITEM_ACCELER_CALI, TITLE_ACCELER_CALI, cali_asensor_start},
    {ITEM_PROXIMITY_CALI, TITLE_PROXIMITY_AUTO_CALI, cali_auto_prosensor_start},
    {ITEM_LIGHT_PROXIMITY, TITLE_LIGHT_PROXIMITY, test_lsensor_start},
    {ITEM_GYROSCOPE, TITLE_GYROSCOPE, test_gsensor_start},
    {ITEM_ACCELEROMETER, TITLE_ACCELEROMETER, test_asensor_start},
    {ITEM_MAGNETIC, TITLE_MAGNETIC, test_msensor_start},
    {ITEM_PRESSURE, TITLE_PRESSURE, test_psensor_start},
    {ITEM_BLUETOOTH, TITLE_BLUETOOTH, test_bt_start},
    {ITEM_WIFI, TITLE_WIFI, test_wifi_start},
    {ITEM_GPS, TITLE_GPS, test_gps_start},
    {ITEM_FLASHLIGHT, TITLE_FLASHLIGHT, test_flashlight_start},
};

// Whole-phone single-test menu; rows 1 to 31 are the board one.
const menu_info menu_phone_test[MENU_PHONE_TEST_ROWS] = {
    {ITEM_LCD, TITLE_LCD, test_lcd_start},
    {ITEM_TP, TITLE_TP, test_tp_start},
    {ITEM_MULTI_TP, TITLE_MULTI_TP, test_multi_touch_start},
    {ITEM_VIBRATOR, TITLE_VIBRATOR_BACKLIGHT, test_vb_bl_start},
    {ITEM_LED, TITLE_LED, test_led_start},
    {ITEM_TORCH, TITLE_TORCH, test_torch_start},
    {ITEM_KEY, TITLE_KEY, test_key_start},
    {ITEM_FRONT_CAMERA, TITLE_FRONT_CAMERA, test_fcamera_start},
    {ITEM_FRONT_AUX_CAMERA, TITLE_FRONT_AUX_CAMERA, test_facamera_start},
    {ITEM_BACK_CAMERA, TITLE_BACK_CAMERA, test_bcamera_start},
    {ITEM_BACK_AUX_CAMERA, TITLE_BACK_AUX_CAMERA, test_acamera_start},
    {ITEM_MAIN_LOOPBACK, TITLE_MAIN_LOOPBACK, test_mainloopback_start},
    {ITEM_ASSIS_LOOPBACK, TITLE_ASSIS_LOOPBACK, test_assisloopback_start},
    {ITEM_RECEIVER, TITLE_RECEIVER, test_receiver_start},
    {ITEM_CHARGE, TITLE_CHARGE, test_charge_start},
    {ITEM_SDCARD, TITLE_SDCARD, test_sdcard_start},
    {ITEM_EMMC, TITLE_EMMC, test_emmc_start},
    {ITEM_SIM, TITLE_SIM, test_sim_start},
    {ITEM_RTC, TITLE_RTC, test_rtc_start},
    {ITEM_HEADSET, TITLE_HEADSET, test_headset_start},
    {ITEM_FM, TITLE_FM, test_fm_start},
    {ITEM_TEL, TITLE_TEL, test_tel_start},
    {ITEM_LIGHT_PROXIMITY, TITLE_LIGHT_PROXIMITY, test_lsensor_start},
    {ITEM_GYROSCOPE, TITLE_GYROSCOPE, test_gsensor_start},
    {ITEM_ACCELEROMETER, TITLE_ACCELEROMETER, test_asensor_start},
    {ITEM_MAGNETIC, TITLE_MAGNETIC, test_msensor_start},
    {ITEM_PRESSURE, TITLE_PRESSURE, test_psensor_start},
    {ITEM_BLUETOOTH, TITLE_BLUETOOTH, test_bt_start},
    {ITEM_WIFI, TITLE_WIFI, test_wifi_start},
    {ITEM_GPS, TITLE_GPS, test_gps_start},
    {ITEM_FLASHLIGHT, TITLE_FLASHLIGHT, test_flashlight_start},
    {ITEM_SOUNDTRIGGER, TITLE_SOUNDTRIGGER, test_soundtrigger_start},
};

// Proposed items. Id 54 stands twice: both calibrations store into entry 54.
const menu_info menu_not_auto_test[MENU_NOT_AUTO_TEST_ROWS] = {
    {ITEM_OTG, TITLE_OTG, test_otg_start},
    {ITEM_NFC, TITLE_NFC, test_nfc_start},
    {ITEM_ACCELER_CALI, TITLE_ACCELER_CALI, cali_asensor_start},
    {ITEM_GYROSCOPE_CALI, TITLE_GYROSCOPE_CALI, cali_gsensor_start},
    {ITEM_MAGNETIC_CALI, TITLE_MAGNETIC_CALI, cali_msensor_start},
    {ITEM_PROXIMITY_CALI, TITLE_PROXIMITY_MANUAL_CALI, cali_prosensor_start},
    {ITEM_PROXIMITY_CALI, TITLE_PROXIMITY_AUTO_CALI, cali_auto_prosensor_start},
    {ITEM_FINGERSOR, TITLE_FINGERSOR, test_fingersor_start},
};

// Quick checks an automatic sequence judges together at its end.
const menu_info multi_test_item[MULTI_TEST_ITEM_ROWS] = {
    {ITEM_SDCARD, TITLE_SDCARD, test_sdcard_pretest},
    {ITEM_SIM, TITLE_SIM, test_sim_pretest},
    {ITEM_WIFI, TITLE_WIFI, test_wifi_pretest},
    {ITEM_BLUETOOTH, TITLE_BLUETOOTH, test_bt_pretest},
    {ITEM_GPS, TITLE_GPS, test_gps_pretest},
};

// Rows 0-33: whole-phone report; 1-33: board report; 34-41: proposed report.
result_item menu_result_item[MENU_RESULT_ITEM_ROWS] = {
    {ITEM_LCD, TITLE_LCD, test_lcd_start, ""},
    {ITEM_TP, TITLE_TP, test_tp_start, ""},
    {ITEM_MULTI_TP, TITLE_MULTI_TP, test_multi_touch_start, ""},
    {ITEM_VIBRATOR, "> Test Vibrator", test_vb_bl_start, ""},
    {ITEM_BACKLIGHT, "> Test Backlight", test_vb_bl_start, ""},
    {ITEM_FLASHLIGHT, TITLE_FLASHLIGHT, test_flashlight_start, ""},
    {ITEM_LED, TITLE_LED, test_led_start, ""},
    {ITEM_TORCH, TITLE_TORCH, test_torch_start, ""},
    {ITEM_KEY, TITLE_KEY, test_key_start, ""},
    {ITEM_FRONT_CAMERA, TITLE_FRONT_CAMERA, test_fcamera_start, ""},
    {ITEM_FRONT_AUX_CAMERA, TITLE_FRONT_AUX_CAMERA, test_facamera_start, ""},
    {ITEM_BACK_CAMERA, TITLE_BACK_CAMERA, test_bcamera_start, ""},
    {ITEM_BACK_AUX_CAMERA, TITLE_BACK_AUX_CAMERA, test_acamera_start, ""},
    {ITEM_FLASH, "> Test Flash", test_bcamera_start, ""},
    {ITEM_MAIN_LOOPBACK, TITLE_MAIN_LOOPBACK, test_mainloopback_start, ""},
    {ITEM_ASSIS_LOOPBACK, TITLE_ASSIS_LOOPBACK, test_assisloopback_start, ""},
    {ITEM_RECEIVER, TITLE_RECEIVER, test_receiver_start, ""},
    {ITEM_CHARGE, TITLE_CHARGE, test_charge_start, ""},
    {ITEM_SDCARD, TITLE_SDCARD, test_sdcard_start, ""},
    {ITEM_EMMC, TITLE_EMMC, test_emmc_start, ""},
    {ITEM_SIM, TITLE_SIM, test_sim_start, ""},
    {ITEM_RTC, TITLE_RTC, test_rtc_start, ""},
    {ITEM_HEADSET, TITLE_HEADSET, test_headset_start, ""},
    {ITEM_FM, TITLE_FM, test_fm_start, ""},
    {ITEM_LIGHT_PROXIMITY, TITLE_LIGHT_PROXIMITY, test_lsensor_start, ""},
    {ITEM_GYROSCOPE, TITLE_GYROSCOPE, test_gsensor_start, ""},
    {ITEM_ACCELEROMETER, TITLE_ACCELEROMETER, test_asensor_start, ""},
    {ITEM_MAGNETIC, TITLE_MAGNETIC, test_msensor_start, ""},
    {ITEM_PRESSURE, TITLE_PRESSURE, test_psensor_start, ""},
    {ITEM_BLUETOOTH, TITLE_BLUETOOTH, test_bt_start, ""},
    {ITEM_WIFI, TITLE_WIFI, test_wifi_start, ""},
    {ITEM_GPS, TITLE_GPS, test_gps_start, ""},
    {ITEM_SOUNDTRIGGER, TITLE_SOUNDTRIGGER, test_soundtrigger_start, ""},
    {ITEM_TEL, TITLE_TEL, test_tel_start, ""},
    {ITEM_FINGERSOR, TITLE_FINGERSOR, test_fingersor_start, ""},
    {ITEM_OTG, TITLE_OTG, test_otg_start, ""},
    {ITEM_NFC, TITLE_NFC, test_nfc_start, ""},
    {ITEM_ACCELER_CALI, TITLE_ACCELER_CALI, cali_asensor_start, ""},
    {ITEM_GYROSCOPE_CALI, TITLE_GYROSCOPE_CALI, cali_gsensor_start, ""},
    {ITEM_MAGNETIC_CALI, TITLE_MAGNETIC_CALI, cali_msensor_start, ""},
    {ITEM_PROXIMITY_CALI, TITLE_PROXIMITY_MANUAL_CALI, cali_prosensor_start, ""},
    {ITEM_PROXIMITY_CALI, TITLE_PROXIMITY_AUTO_CALI, cali_auto_prosensor_start, ""},
};

// Run lists are packed from slot 0 and end at the first row without a function, or at
// RUN_LIST_SLOTS when full. config_supported_item rebuilds the three supported lists.
menu_info menu_phone_supported[RUN_LIST_SLOTS];
menu_info menu_pcba_supported[RUN_LIST_SLOTS];
menu_info menu_suggest_supported[RUN_LIST_SLOTS];
// The three result lists are not touched by config_supported_item. set_menu measures them at the
// moment it is called, so they have to be filled before a report menu is set; until then they are
// all zero and count as empty.
menu_info menu_pcba_result[RUN_LIST_SLOTS];
menu_info menu_phone_result[RUN_LIST_SLOTS];
menu_info menu_suggest_result[RUN_LIST_SLOTS];

// Chooses the record set in save_result: non-zero stores into pcba_records, zero into
// phone_records.
uint8_t pcba_phone;
// Rows per page for set_menu, which treats a value below 1 as 1.
int max_items = 1;

// Membership is decided by menu_not_auto_test alone, so adding a row there also changes where
// save_result stores that id.
bool is_proposed_item(uint8_t id) {
  for (const menu_info& row : menu_not_auto_test) {
    if (row.id == id) return true;
  }
  return false;
}

// Returns the case line's second number as it stands, so test it for non-zero rather than for 1.
// The bound keeps the index inside case_support; ids beyond it count as not supported.
int test_case_support(uint8_t id) {
  if (id > ITEM_ID_MAX) return 0;
  return case_support[id][1];
}

void save_result(uint8_t id, char result) {
  // Any other result value is dropped without a log line, and the entry keeps its earlier verdict.
  if ((result != RL_PASS && result != RL_FAIL) || id > ITEM_ID_MAX) return;
  // Item worker threads write the files while another thread stores a
  // verdict: the record lock keeps a file write from catching a half-done
  // store into both sets.
  record_lock();
  record_set* current = pcba_phone ? &pcba_records : &phone_records;
  current->entry[id].result = (uint8_t)result;
  // Proposed items go into the board set whatever the mode. With pcba_phone 0, a verdict for id 25
  // (OTG) lands in both sets, while one for id 0 (LCD) lands in phone_records only. With
  // pcba_phone set, this repeats the store above.
  if (is_proposed_item(id)) pcba_records.entry[id].result = (uint8_t)result;
  record_unlock();
}

// Counts rows up to the first one without a function. Rows behind such a gap are not counted, so
// lists must be packed; `slots` ends the count for a list that is completely full.
int menu_list_length(const menu_info* list, int slots) {
  int n = 0;
  while (n < slots && list[n].func) n++;
  return n;
}

namespace {

// Copies the supported rows of table[first, end) into `list`. A row whose
// test function is not linked in is left out, since an absent function
// would end the list there and hide every later row.
void fill_supported(menu_info* list, const menu_info* table, int first, int end,
                    const char* what) {
  // Clearing all slots removes rows of an earlier run and leaves a NULL function behind the last
  // copied row, which is where menu_list_length stops. `list` must therefore have RUN_LIST_SLOTS
  // entries, and the table range must not supply more rows than that.
  memset(list, 0, sizeof(menu_info) * RUN_LIST_SLOTS);
  int slot = 0;
  for (int i = first; i < end; i++) {
    // Checked before the function, so the "left out" message appears only for items the
    // configuration asks for.
    if (!test_case_support(table[i].id)) continue;
    if (!table[i].func) {
      LOGD("%s has no test function, left out\n", table[i].title);
      continue;
    }
    list[slot] = table[i];
    // Logged under the name of the public entry point.
    PLOG_FN(ANDROID_LOG_DEBUG, "config_supported_item", 0, "%s test supported: [%d]:%s\n", what,
            slot, table[i].title);
    // Advances only for copied rows, which keeps the list packed. If table rows 1 and 3 are
    // supported and row 2 is not, they take slots 0 and 1.
    slot++;
  }
}

// Ties a menu type to what set_menu needs to show it. `name` serves the log and `title` the
// screen; `slots` is the upper limit for counting `rows`, not the number of rows in use.
struct menu_kind {
  int type;
  const char* name;
  const char* title;
  const menu_info* rows;
  int slots;
};

// The entries hold the addresses of the run lists, not copies, so rows filled in later are seen
// without changing this table. A new menu type needs an entry here, or set_menu rejects it.
const menu_kind menu_kinds[] = {
    {ROOT_MENU, "ROOT_MENU", ROOT_MENU_TITLE, menu_root, MENU_ROOT_ROWS},
    {PCBA_TEST_MENU, "PCBA_TEST_MENU", TITLE_BOARD_SINGLE_TEST, menu_pcba_supported,
     RUN_LIST_SLOTS},
    {PHONE_TEST_MENU, "PHONE_TEST_MENU", TITLE_PHONE_SINGLE_TEST, menu_phone_supported,
     RUN_LIST_SLOTS},
    {SUGGEST_TEST_MENU, "SUGGEST_TEST_MENU", TITLE_PROPOSED_ITEMS, menu_suggest_supported,
     RUN_LIST_SLOTS},
    {PHONE_VERSION_MENU, "PHONE_VERSION_MENU", TITLE_PHONE_INFORMATION, menu_phone_info_testmenu,
     MENU_PHONE_INFO_ROWS},
    {PCBA_RESULT_MENU, "PCBA_RESULT_MENU", TITLE_BOARD_REPORT, menu_pcba_result,
     RUN_LIST_SLOTS},
    {PHONE_RESULT_MENU, "PHONE_RESULT_MENU", TITLE_PHONE_REPORT, menu_phone_result,
     RUN_LIST_SLOTS},
    {SUGGEST_RESULT_MENU, "SUGGEST_RESULT_MENU", TITLE_PROPOSED_REPORT, menu_suggest_result,
     RUN_LIST_SLOTS},
};

// Gives nullptr for a type without an entry; set_menu relies on that to leave the menu unchanged.
const menu_kind* find_menu_kind(int type) {
  for (const menu_kind& k : menu_kinds) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

}  // namespace

// Rebuilds the three supported lists from case_support and can be run again, as each list is
// cleared first. A menu set earlier keeps its old item_total and page counts until set_menu is
// called for it again.
void config_supported_item(void) {
  LOGD("config supported test items\n");
  fill_supported(menu_phone_supported, menu_phone_test, 0, MENU_PHONE_TEST_ROWS, "phone");
  // Row 0 (the LCD) is never part of the board menu.
  fill_supported(menu_pcba_supported, menu_phone_test, 1, MENU_PHONE_TEST_ROWS, "PCBA");
  // Taken from a table of its own, so the calibrations, OTG, NFC and the ITEM_FINGERSOR row appear
  // here and not in the phone or board list.
  fill_supported(menu_suggest_supported, menu_not_auto_test, 0, MENU_NOT_AUTO_TEST_ROWS,
                 "suggest");
}

// Switches `m` to another menu and places it on its first page, or for the root menu on the page
// of the row last run. The result is 0 for an unknown type too; in that case `m` keeps all its
// fields.
int set_menu(menu* m, int type) {
  LOGD("set menu function\n");
  const menu_kind* k = find_menu_kind(type);
  if (!k) {
    LOGD("unknow MENU\n");
    return 0;
  }
  // Used as a divisor below, so it must be at least 1.
  int per_page = max_items < 1 ? 1 : max_items;
  // Has to come before the next line, which overwrites the type being left.
  m->parent_type = m->type;
  m->type = (uint8_t)type;
  m->title = k->title;
  m->items = k->rows;
  // page_num counts from 1, while page_first and highlight are row indexes from 0.
  m->page_num = 1;
  m->page_first = 0;
  m->highlight = 0;
  if (type == ROOT_MENU) {
    m->item_total = MENU_ROOT_ROWS;
    // The root row that was run comes back highlighted on its own page.
    int hl = m->root_index < MENU_ROOT_ROWS ? m->root_index : 0;
    // This is the index in the whole list, not within the page.
    m->highlight = (uint8_t)hl;
    // Integer division rounds down to the first row of the page. With 4 rows per page and
    // root_index 7, page_first is 7 / 4 * 4 = 4 and page_num is 2. A root_index outside the table
    // falls back to row 0.
    m->page_first = (uint8_t)(hl / per_page * per_page);
    m->page_num = (uint8_t)(hl / per_page + 1);
  } else if (type == PHONE_VERSION_MENU) {
    m->item_total = MENU_PHONE_INFO_ROWS;
  } else {
    // Run lists differ in length with the configuration, so they are counted at each call.
    m->item_total = (uint8_t)menu_list_length(k->rows, k->slots);
  }
  int total = m->item_total;
  // Rounds up so that a partly filled last page counts: 11 items at 4 per page give 14 / 4 = 3
  // pages. An empty list gives 0 pages, although page_num stays 1.
  m->page_total = (uint8_t)((total + per_page - 1) / per_page);
  int end = m->page_first + per_page;
  // page_end is exclusive and capped at the item count. For 11 items at 4 per page, a page
  // starting at row 8 ends at 11 rather than 12; an empty list gets 0, so its page holds no rows.
  m->page_end = (uint8_t)(end < total ? end : total);
  LOGD("%s: item_total = %d, page_total = %d\n", k->name, m->item_total, m->page_total);
  return 0;
}
