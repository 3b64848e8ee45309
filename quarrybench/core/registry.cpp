// Item tables, the supported lists and the menu view.
#define LOG_TAG "FACTORY"

#include "quarrybench/core/registry.h"

#include <string.h>

#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/results.h"

const char ROOT_MENU_TITLE[] = "* Wendelmark Factory Test ";

// The item id field of the root and information rows is not used.
const menu_info menu_root[MENU_ROOT_ROWS] = {
    {0, "> Board Auto Test", PCBA_auto_all_test},
    {0, "> Phone Auto Test", auto_all_test},
    {0, "> Board Single Test Item", show_pcba_test_menu},
    {0, "> Phone Single Test Item", show_phone_test_menu},
    {0, "> Proposed Items", show_suggestion_test_menu},
    {0, "> Phone Information", show_phone_info_menu},
    {0, "> Board Test Report", show_pcba_test_result},
    {0, "> Phone Test Report", show_phone_test_result},
    {0, "> Proposed Test Report", show_suggestion_test_result},
    {0, "< Reboot", phone_reboot},
    {0, "< Factory Reset", phone_shutdown},
};

const menu_info menu_phone_info_testmenu[MENU_PHONE_INFO_ROWS] = {
    {0, "> Cali Info", test_cali_info},
    {0, "> Version", test_version_show},
    {0, "> Phone Info Test", test_phone_info_show},
};

// Order of both automatic sequences.
const menu_info menu_auto_test[MENU_AUTO_TEST_ROWS] = {
    {0, "> Test Lcd", test_lcd_start},
    {1, "> Test TP", test_tp_start},
    {2, "> Test Multi TP", test_multi_touch_start},
    {5, "> Test Vibrator & Backlight", test_vb_bl_start},
    {44, "> Test LED", test_led_start},
    {64, "> Test Torch", test_torch_start},
    {3, "> Test Key", test_key_start},
    {6, "> Test Front Camera", test_fcamera_start},
    {49, "> Test Front Aux Camera", test_facamera_start},
    {7, "> Test Back Camera", test_bcamera_start},
    {50, "> Test Back Aux Camera", test_acamera_start},
    {9, "> Test Main Loopback", test_mainloopback_start},
    {10, "> Test Assis Loopback", test_assisloopback_start},
    {12, "> Test Receiver", test_receiver_start},
    {16, "> Test Charge", test_charge_start},
    {14, "> Test Sdcard", test_sdcard_start},
    {45, "> Test EMMC", test_emmc_start},
    {15, "> Test SIM Card", test_sim_start},
    {24, "> Test RTC", test_rtc_start},
    {13, "> Test Headset", test_headset_start},
    {18, "> Test FM", test_fm_start},
    {26, "> Test Tel", test_tel_start},
    {52, "> Gyroscope Cali", cali_gsensor_start},
    {51, "> Acceler Cali", cali_asensor_start},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start},
    {35, "> Test Light&Proximity", test_lsensor_start},
    {34, "> Test Gyroscope", test_gsensor_start},
    {31, "> Test Accelerometer", test_asensor_start},
    {32, "> Test Magnetic", test_msensor_start},
    {36, "> Test Pressure", test_psensor_start},
    {21, "> Test Bluetooth", test_bt_start},
    {22, "> Test WiFi", test_wifi_start},
    {23, "> Test GPS", test_gps_start},
    {47, "> Test FlashLight", test_flashlight_start},
};

// Whole-phone single-test menu; rows 1 to 31 are the board one.
const menu_info menu_phone_test[MENU_PHONE_TEST_ROWS] = {
    {0, "> Test Lcd", test_lcd_start},
    {1, "> Test TP", test_tp_start},
    {2, "> Test Multi TP", test_multi_touch_start},
    {4, "> Test Vibrator & Backlight", test_vb_bl_start},
    {44, "> Test LED", test_led_start},
    {64, "> Test Torch", test_torch_start},
    {3, "> Test Key", test_key_start},
    {6, "> Test Front Camera", test_fcamera_start},
    {49, "> Test Front Aux Camera", test_facamera_start},
    {7, "> Test Back Camera", test_bcamera_start},
    {50, "> Test Back Aux Camera", test_acamera_start},
    {9, "> Test Main Loopback", test_mainloopback_start},
    {10, "> Test Assis Loopback", test_assisloopback_start},
    {12, "> Test Receiver", test_receiver_start},
    {16, "> Test Charge", test_charge_start},
    {14, "> Test Sdcard", test_sdcard_start},
    {45, "> Test EMMC", test_emmc_start},
    {15, "> Test SIM Card", test_sim_start},
    {24, "> Test RTC", test_rtc_start},
    {13, "> Test Headset", test_headset_start},
    {18, "> Test FM", test_fm_start},
    {26, "> Test Tel", test_tel_start},
    {35, "> Test Light&Proximity", test_lsensor_start},
    {34, "> Test Gyroscope", test_gsensor_start},
    {31, "> Test Accelerometer", test_asensor_start},
    {32, "> Test Magnetic", test_msensor_start},
    {36, "> Test Pressure", test_psensor_start},
    {21, "> Test Bluetooth", test_bt_start},
    {22, "> Test WiFi", test_wifi_start},
    {23, "> Test GPS", test_gps_start},
    {47, "> Test FlashLight", test_flashlight_start},
    {46, "> Test Soundtrigger", test_soundtrigger_start},
};

// Proposed items. Id 54 stands twice: both calibrations store into entry 54.
const menu_info menu_not_auto_test[MENU_NOT_AUTO_TEST_ROWS] = {
    {25, "> Test OTG", test_otg_start},
    {27, "> Test NFC", test_nfc_start},
    {51, "> Acceler Cali", cali_asensor_start},
    {52, "> Gyroscope Cali", cali_gsensor_start},
    {53, "> Magnetic Cali", cali_msensor_start},
    {54, "> Proximity Manual Cali", cali_prosensor_start},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start},
    {41, "> Test Fingersor", test_fingersor_start},
};

// Quick checks an automatic sequence judges together at its end.
const menu_info multi_test_item[MULTI_TEST_ITEM_ROWS] = {
    {14, "> Test Sdcard", test_sdcard_pretest},
    {15, "> Test SIM Card", test_sim_pretest},
    {22, "> Test WiFi", test_wifi_pretest},
    {21, "> Test Bluetooth", test_bt_pretest},
    {23, "> Test GPS", test_gps_pretest},
};

// Rows 0-33: whole-phone report; 1-33: board report; 34-41: proposed report.
result_item menu_result_item[MENU_RESULT_ITEM_ROWS] = {
    {0, "> Test Lcd", test_lcd_start, ""},
    {1, "> Test TP", test_tp_start, ""},
    {2, "> Test Multi TP", test_multi_touch_start, ""},
    {4, "> Test Vibrator", test_vb_bl_start, ""},
    {5, "> Test Backlight", test_vb_bl_start, ""},
    {47, "> Test FlashLight", test_flashlight_start, ""},
    {44, "> Test LED", test_led_start, ""},
    {64, "> Test Torch", test_torch_start, ""},
    {3, "> Test Key", test_key_start, ""},
    {6, "> Test Front Camera", test_fcamera_start, ""},
    {49, "> Test Front Aux Camera", test_facamera_start, ""},
    {7, "> Test Back Camera", test_bcamera_start, ""},
    {50, "> Test Back Aux Camera", test_acamera_start, ""},
    {8, "> Test Flash", test_bcamera_start, ""},
    {9, "> Test Main Loopback", test_mainloopback_start, ""},
    {10, "> Test Assis Loopback", test_assisloopback_start, ""},
    {12, "> Test Receiver", test_receiver_start, ""},
    {16, "> Test Charge", test_charge_start, ""},
    {14, "> Test Sdcard", test_sdcard_start, ""},
    {45, "> Test EMMC", test_emmc_start, ""},
    {15, "> Test SIM Card", test_sim_start, ""},
    {24, "> Test RTC", test_rtc_start, ""},
    {13, "> Test Headset", test_headset_start, ""},
    {18, "> Test FM", test_fm_start, ""},
    {35, "> Test Light&Proximity", test_lsensor_start, ""},
    {34, "> Test Gyroscope", test_gsensor_start, ""},
    {31, "> Test Accelerometer", test_asensor_start, ""},
    {32, "> Test Magnetic", test_msensor_start, ""},
    {36, "> Test Pressure", test_psensor_start, ""},
    {21, "> Test Bluetooth", test_bt_start, ""},
    {22, "> Test WiFi", test_wifi_start, ""},
    {23, "> Test GPS", test_gps_start, ""},
    {46, "> Test Soundtrigger", test_soundtrigger_start, ""},
    {26, "> Test Tel", test_tel_start, ""},
    {41, "> Test Fingersor", test_fingersor_start, ""},
    {25, "> Test OTG", test_otg_start, ""},
    {27, "> Test NFC", test_nfc_start, ""},
    {51, "> Acceler Cali", cali_asensor_start, ""},
    {52, "> Gyroscope Cali", cali_gsensor_start, ""},
    {53, "> Magnetic Cali", cali_msensor_start, ""},
    {54, "> Proximity Manual Cali", cali_prosensor_start, ""},
    {54, "> Proximity Auto Cali", cali_auto_prosensor_start, ""},
};

menu_info menu_phone_supported[RUN_LIST_SLOTS];
menu_info menu_pcba_supported[RUN_LIST_SLOTS];
menu_info menu_suggest_supported[RUN_LIST_SLOTS];
menu_info menu_pcba_result[RUN_LIST_SLOTS];
menu_info menu_phone_result[RUN_LIST_SLOTS];
menu_info menu_suggest_result[RUN_LIST_SLOTS];

uint8_t pcba_phone;
int max_items = 1;

bool is_proposed_item(uint8_t id) {
  for (const menu_info& row : menu_not_auto_test) {
    if (row.id == id) return true;
  }
  return false;
}

int test_case_support(uint8_t id) {
  if (id > ITEM_ID_MAX) return 0;
  return case_support[id][1];
}

void save_result(uint8_t id, char result) {
  if ((result != RL_PASS && result != RL_FAIL) || id > ITEM_ID_MAX) return;
  // Item worker threads write the files while another thread stores a
  // verdict: the record lock keeps a file write from catching a half-done
  // store into both sets.
  record_lock();
  record_set* current = pcba_phone ? &pcba_records : &phone_records;
  current->entry[id].result = (uint8_t)result;
  if (is_proposed_item(id)) pcba_records.entry[id].result = (uint8_t)result;
  record_unlock();
}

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
  memset(list, 0, sizeof(menu_info) * RUN_LIST_SLOTS);
  int slot = 0;
  for (int i = first; i < end; i++) {
    if (!test_case_support(table[i].id)) continue;
    if (!table[i].func) {
      LOGD("%s has no test function, left out\n", table[i].title);
      continue;
    }
    list[slot] = table[i];
    // Logged under the name of the public entry point.
    PLOG_FN(ANDROID_LOG_DEBUG, "config_supported_item", 0, "%s test supported: [%d]:%s\n", what,
            slot, table[i].title);
    slot++;
  }
}

struct menu_kind {
  int type;
  const char* name;
  const char* title;
  const menu_info* rows;
  int slots;
};

const menu_kind menu_kinds[] = {
    {ROOT_MENU, "ROOT_MENU", ROOT_MENU_TITLE, menu_root, MENU_ROOT_ROWS},
    {PCBA_TEST_MENU, "PCBA_TEST_MENU", "> Board Single Test Item", menu_pcba_supported,
     RUN_LIST_SLOTS},
    {PHONE_TEST_MENU, "PHONE_TEST_MENU", "> Phone Single Test Item", menu_phone_supported,
     RUN_LIST_SLOTS},
    {SUGGEST_TEST_MENU, "SUGGEST_TEST_MENU", "> Proposed Items", menu_suggest_supported,
     RUN_LIST_SLOTS},
    {PHONE_VERSION_MENU, "PHONE_VERSION_MENU", "> Phone Information", menu_phone_info_testmenu,
     MENU_PHONE_INFO_ROWS},
    {PCBA_RESULT_MENU, "PCBA_RESULT_MENU", "> Board Test Report", menu_pcba_result,
     RUN_LIST_SLOTS},
    {PHONE_RESULT_MENU, "PHONE_RESULT_MENU", "> Phone Test Report", menu_phone_result,
     RUN_LIST_SLOTS},
    {SUGGEST_RESULT_MENU, "SUGGEST_RESULT_MENU", "> Proposed Test Report", menu_suggest_result,
     RUN_LIST_SLOTS},
};

const menu_kind* find_menu_kind(int type) {
  for (const menu_kind& k : menu_kinds) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

}  // namespace

void config_supported_item(void) {
  LOGD("config supported test items\n");
  fill_supported(menu_phone_supported, menu_phone_test, 0, MENU_PHONE_TEST_ROWS, "phone");
  // Row 0 (the LCD) is never part of the board menu.
  fill_supported(menu_pcba_supported, menu_phone_test, 1, MENU_PHONE_TEST_ROWS, "PCBA");
  fill_supported(menu_suggest_supported, menu_not_auto_test, 0, MENU_NOT_AUTO_TEST_ROWS,
                 "suggest");
}

int set_menu(menu* m, int type) {
  LOGD("set menu function\n");
  const menu_kind* k = find_menu_kind(type);
  if (!k) {
    LOGD("unknow MENU\n");
    return 0;
  }
  int per_page = max_items < 1 ? 1 : max_items;
  m->parent_type = m->type;
  m->type = (uint8_t)type;
  m->title = k->title;
  m->items = k->rows;
  m->page_num = 1;
  m->page_first = 0;
  m->highlight = 0;
  if (type == ROOT_MENU) {
    m->item_total = MENU_ROOT_ROWS;
    // The root row that was run comes back highlighted on its own page.
    int hl = m->root_index < MENU_ROOT_ROWS ? m->root_index : 0;
    m->highlight = (uint8_t)hl;
    m->page_first = (uint8_t)(hl / per_page * per_page);
    m->page_num = (uint8_t)(hl / per_page + 1);
  } else if (type == PHONE_VERSION_MENU) {
    m->item_total = MENU_PHONE_INFO_ROWS;
  } else {
    m->item_total = (uint8_t)menu_list_length(k->rows, k->slots);
  }
  int total = m->item_total;
  m->page_total = (uint8_t)((total + per_page - 1) / per_page);
  int end = m->page_first + per_page;
  m->page_end = (uint8_t)(end < total ? end : total);
  LOGD("%s: item_total = %d, page_total = %d\n", k->name, m->item_total, m->page_total);
  return 0;
}
