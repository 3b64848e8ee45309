// Short names of the item ids.
#include "quarrybench/core/item_ids.h"

// Turns an item id into its short name through a switch over the enumerators, and gives nullptr
// for an id without one. The names are string literals, so callers may keep the pointer and must
// not free it.
const char* item_id_name(unsigned id) {
  // Tested on the full unsigned value before the cast. The enum is 8 bits wide, so without this
  // check id 256 would become 0 and be reported as "LCD". ITEM_TORCH (64) is the highest id; a
  // higher enumerator would need this bound moved too.
  if (id > ITEM_TORCH) return nullptr;
  // No default: the compiler names any enumerator this switch misses.
  switch (static_cast<item_id>(id)) {
    case ITEM_LCD: return "LCD";
    case ITEM_TP: return "TP";
    case ITEM_MULTI_TP: return "MULTI_TP";
    case ITEM_KEY: return "KEY";
    case ITEM_VIBRATOR: return "VIBRATOR";
    case ITEM_BACKLIGHT: return "BACKLIGHT";
    case ITEM_FRONT_CAMERA: return "FRONT_CAMERA";
    case ITEM_BACK_CAMERA: return "BACK_CAMERA";
    case ITEM_FLASH: return "FLASH";
    case ITEM_MAIN_LOOPBACK: return "MAIN_LOOPBACK";
    case ITEM_ASSIS_LOOPBACK: return "ASSIS_LOOPBACK";
    case ITEM_RECEIVER: return "RECEIVER";
    case ITEM_HEADSET: return "HEADSET";
    case ITEM_SDCARD: return "SDCARD";
    case ITEM_SIM: return "SIM";
    case ITEM_CHARGE: return "CHARGE";
    case ITEM_FM: return "FM";
    case ITEM_BLUETOOTH: return "BLUETOOTH";
    case ITEM_WIFI: return "WIFI";
    case ITEM_GPS: return "GPS";
    case ITEM_RTC: return "RTC";
    case ITEM_OTG: return "OTG";
    case ITEM_TEL: return "TEL";
    case ITEM_NFC: return "NFC";
    case ITEM_ACCELEROMETER: return "ACCELEROMETER";
    case ITEM_MAGNETIC: return "MAGNETIC";
    case ITEM_GYROSCOPE: return "GYROSCOPE";
    case ITEM_LIGHT_PROXIMITY: return "LIGHT_PROXIMITY";
    case ITEM_PRESSURE: return "PRESSURE";
    case ITEM_FINGERSOR: return "FINGERSOR";
    case ITEM_LED: return "LED";
    case ITEM_EMMC: return "EMMC";
    case ITEM_SOUNDTRIGGER: return "SOUNDTRIGGER";
    case ITEM_FLASHLIGHT: return "FLASHLIGHT";
    case ITEM_FRONT_AUX_CAMERA: return "FRONT_AUX_CAMERA";
    case ITEM_BACK_AUX_CAMERA: return "BACK_AUX_CAMERA";
    case ITEM_ACCELER_CALI: return "ACCELER_CALI";
    case ITEM_GYROSCOPE_CALI: return "GYROSCOPE_CALI";
    case ITEM_MAGNETIC_CALI: return "MAGNETIC_CALI";
    case ITEM_PROXIMITY_CALI: return "PROXIMITY_CALI";
    case ITEM_TORCH: return "TORCH";
  }
  // Reached by the gaps in the numbering, such as 11 or 63, which pass the bound but match no
  // case.
  return nullptr;
}
