// One name for every test item: the item ids the item tables use, the
// titles that more than one place writes, and the short name of each id
// for people reading result files.
//
// Ids are u8 0 to 64: they index `case_support` and both result record
// sets. Ids that no table names (11, 17, 19, 20, 28 to 30, 33, 37 to 40,
// 42, 43, 48, 55 to 63) have no name here; their record entries still
// exist. Several ids share a test function (4 and 5; 7 and 8) and id 54
// stands for two calibrations.
//
// Nothing here allocates, locks or ends the process.
#pragma once

#include <stdint.h>

enum item_id : uint8_t {
  ITEM_LCD = 0,
  ITEM_TP = 1,
  ITEM_MULTI_TP = 2,
  ITEM_KEY = 3,
  ITEM_VIBRATOR = 4,   // the whole-phone id of the vibrator and backlight item
  ITEM_BACKLIGHT = 5,  // its board id
  ITEM_FRONT_CAMERA = 6,
  ITEM_BACK_CAMERA = 7,
  ITEM_FLASH = 8,  // flash of the back camera; no menu row of its own
  ITEM_MAIN_LOOPBACK = 9,
  ITEM_ASSIS_LOOPBACK = 10,
  ITEM_RECEIVER = 12,
  ITEM_HEADSET = 13,
  ITEM_SDCARD = 14,
  ITEM_SIM = 15,
  ITEM_CHARGE = 16,
  ITEM_FM = 18,
  ITEM_BLUETOOTH = 21,
  ITEM_WIFI = 22,
  ITEM_GPS = 23,
  ITEM_RTC = 24,
  ITEM_OTG = 25,
  ITEM_TEL = 26,
  ITEM_NFC = 27,
  ITEM_ACCELEROMETER = 31,
  ITEM_MAGNETIC = 32,
  ITEM_GYROSCOPE = 34,
  ITEM_LIGHT_PROXIMITY = 35,
  ITEM_PRESSURE = 36,
  ITEM_FINGERSOR = 41,
  ITEM_LED = 44,
  ITEM_EMMC = 45,
  ITEM_SOUNDTRIGGER = 46,
  ITEM_FLASHLIGHT = 47,
  ITEM_FRONT_AUX_CAMERA = 49,
  ITEM_BACK_AUX_CAMERA = 50,
  ITEM_ACCELER_CALI = 51,
  ITEM_GYROSCOPE_CALI = 52,
  ITEM_MAGNETIC_CALI = 53,
  ITEM_PROXIMITY_CALI = 54,  // manual and automatic calibration
  ITEM_TORCH = 64,           // its result byte is the record files' verdict byte
};

// The enumerator's name without "ITEM_" ("LED" for 44), or NULL for an id
// that has none.
const char* item_id_name(unsigned id);

// Titles of items, screens and rows. Every place that writes one of these
// uses the constant, so a menu row, a report row and the item's own screen
// cannot drift apart.
inline constexpr char TITLE_LCD[] = "> Test Lcd";
inline constexpr char TITLE_TP[] = "> Test TP";
inline constexpr char TITLE_MULTI_TP[] = "> Test Multi TP";
inline constexpr char TITLE_KEY[] = "> Test Key";
inline constexpr char TITLE_VIBRATOR_BACKLIGHT[] = "> Test Vibrator & Backlight";
inline constexpr char TITLE_FRONT_CAMERA[] = "> Test Front Camera";
inline constexpr char TITLE_BACK_CAMERA[] = "> Test Back Camera";
inline constexpr char TITLE_MAIN_LOOPBACK[] = "> Test Main Loopback";
inline constexpr char TITLE_ASSIS_LOOPBACK[] = "> Test Assis Loopback";
inline constexpr char TITLE_RECEIVER[] = "> Test Receiver";
inline constexpr char TITLE_HEADSET[] = "> Test Headset";
inline constexpr char TITLE_SDCARD[] = "> Test Sdcard";
inline constexpr char TITLE_SIM[] = "> Test SIM Card";
inline constexpr char TITLE_CHARGE[] = "> Test Charge";
inline constexpr char TITLE_FM[] = "> Test FM";
inline constexpr char TITLE_BLUETOOTH[] = "> Test Bluetooth";
inline constexpr char TITLE_WIFI[] = "> Test WiFi";
inline constexpr char TITLE_GPS[] = "> Test GPS";
inline constexpr char TITLE_RTC[] = "> Test RTC";
inline constexpr char TITLE_OTG[] = "> Test OTG";
inline constexpr char TITLE_TEL[] = "> Test Tel";
inline constexpr char TITLE_NFC[] = "> Test NFC";
inline constexpr char TITLE_ACCELEROMETER[] = "> Test Accelerometer";
inline constexpr char TITLE_MAGNETIC[] = "> Test Magnetic";
inline constexpr char TITLE_GYROSCOPE[] = "> Test Gyroscope";
inline constexpr char TITLE_LIGHT_PROXIMITY[] = "> Test Light&Proximity";
inline constexpr char TITLE_PRESSURE[] = "> Test Pressure";
inline constexpr char TITLE_FINGERSOR[] = "> Test Fingersor";
inline constexpr char TITLE_LED[] = "> Test LED";
inline constexpr char TITLE_EMMC[] = "> Test EMMC";
inline constexpr char TITLE_SOUNDTRIGGER[] = "> Test Soundtrigger";
inline constexpr char TITLE_FLASHLIGHT[] = "> Test FlashLight";
inline constexpr char TITLE_FRONT_AUX_CAMERA[] = "> Test Front Aux Camera";
inline constexpr char TITLE_BACK_AUX_CAMERA[] = "> Test Back Aux Camera";
inline constexpr char TITLE_ACCELER_CALI[] = "> Acceler Cali";
inline constexpr char TITLE_GYROSCOPE_CALI[] = "> Gyroscope Cali";
inline constexpr char TITLE_MAGNETIC_CALI[] = "> Magnetic Cali";
inline constexpr char TITLE_PROXIMITY_MANUAL_CALI[] = "> Proximity Manual Cali";
inline constexpr char TITLE_PROXIMITY_AUTO_CALI[] = "> Proximity Auto Cali";
inline constexpr char TITLE_TORCH[] = "> Test Torch";

// Root rows that also title the screens they open, and the row whose name
// the factory-reset log line repeats.
inline constexpr char TITLE_BOARD_SINGLE_TEST[] = "> Board Single Test Item";
inline constexpr char TITLE_PHONE_SINGLE_TEST[] = "> Phone Single Test Item";
inline constexpr char TITLE_PROPOSED_ITEMS[] = "> Proposed Items";
inline constexpr char TITLE_PHONE_INFORMATION[] = "> Phone Information";
inline constexpr char TITLE_BOARD_REPORT[] = "> Board Test Report";
inline constexpr char TITLE_PHONE_REPORT[] = "> Phone Test Report";
inline constexpr char TITLE_PROPOSED_REPORT[] = "> Proposed Test Report";
inline constexpr char TITLE_FACTORY_RESET[] = "< Factory Reset";
