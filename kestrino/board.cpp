// Board drivers of the kernel test module (open, I2C register read), the
// lights through the legacy lights module (LCD, keypad and buttons lights,
// RGB LED), the vibrator through the legacy vibrator module, and the screen
// state.
#define LOG_TAG "Kestrno"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "common/text.h"
#include "kestrino/board.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/clock.h"
#include "platform/effects.h"
#include "platform/files.h"
#include "platform/lights.h"
#include "platform/shell.h"
#include "platform/vibrator.h"

namespace {

// Gives the agent its hardware access: it loads a kernel module and keeps its device node open for
// I2C register reads, drives lights and a vibrator through HAL modules, and writes LED and power
// files directly. Handles live in globals without a lock, so calls must not overlap. drvI2CRead
// needs an earlier successful drvOpen, the LCD and buttons setters an earlier lightOpen, and the
// vibrator calls an earlier vibOpen; without it they return -1. LedSetValue, lightSetRgb and
// set_screen_state need no opening.
const char kModuleFile[] = "/system/lib/modules/kestrno.ko";
const char kModuleName[] = "kestrno";
const char kDeviceNode[] = "/dev/kestrno";
constexpr int kUnloadAttempts = 10;

int g_drv_fd = -1;
int g_drv_refs = 0;

// Lights: slots 0 backlight, 1 keyboard, 2 buttons; eight exist.
enum { kLightBacklight = 0, kLightKeyboard = 1, kLightButtons = 2, kLightSlots = 8 };
const hw_module_t* g_lights_module = nullptr;
light_device_t* g_lights[kLightSlots];

const char* const kRgbLeds[] = {"/sys/class/leds/red", "/sys/class/leds/green",
                                "/sys/class/leds/blue"};
const char* const kRgbBrightness[] = {"/sys/class/leds/red/brightness",
                                      "/sys/class/leds/green/brightness",
                                      "/sys/class/leds/blue/brightness"};
constexpr int kRgbOn = 200;

bool g_vib_loaded = false;
vibrator_device_t* g_vib = nullptr;

bool read_whole(const char* path, std::string* out) {
  FILE* f = dev_fopen(path, "rb");
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

void unload_module() {
  for (int attempt = 1; attempt <= kUnloadAttempts; attempt++) {
    // O_NONBLOCK makes the kernel refuse a module still in use with EAGAIN instead of waiting.
    // Only that error is retried: ten attempts with nine pauses of 500 ms, about 4.5 s at most.
    if (platform_delete_module(kModuleName, O_NONBLOCK | O_EXCL) == 0) return;
    if (errno != EAGAIN || attempt == kUnloadAttempts) {
      KLOGE("Unable to unload driver module \"%s\": %s\n", kModuleName, strerror(errno));
      return;
    }
    platform_usleep(500 * 1000);
  }
}

light_device_t* open_light(const char* name) {
  hw_device_t* dev = nullptr;
  if (!g_lights_module->methods || !g_lights_module->methods->open) return nullptr;
  if (g_lights_module->methods->open(g_lights_module, name, &dev) != 0) return nullptr;
  return reinterpret_cast<light_device_t*>(dev);
}

int set_light(int slot, int level) {
  if (!g_lights_module) {
    KLOGE("light not opened!\n");
    return -1;
  }
  if (slot == kLightButtons) KLOGD("####LIGHT_INDEX_BUTTONS off lcd");
  if (slot == kLightBacklight) {
    platform_system("echo 0  > sys/class/leds/keyboard-backlight/brightness");
    KLOGD("####LIGHT_INDEX_BACKLIGHT off led");
  }
  light_device_t* dev = g_lights[slot];
  if (!dev || !dev->set_light) return -1;
  unsigned v = static_cast<unsigned>(level) & 0xFF;
  light_state_t state;
  memset(&state, 0, sizeof state);
  // Only the low byte of level counts, and it goes to red, green and blue alike: 200 (0xC8) gives
  // 0xFFC8C8C8, while 256 gives black.
  state.color = 0xFF000000u | (v * 0x010101u);
  state.flashMode = LIGHT_FLASH_NONE;
  state.flashOnMS = 0;
  state.flashOffMS = 0;
  state.brightnessMode = BRIGHTNESS_MODE_USER;
  return dev->set_light(dev, &state);
}

}  // namespace

// Returns 0 when the node is open, -1 when the module could not be read or loaded, and -2 when it
// loaded but its node did not open. A repeated call only raises the count.
extern "C" int drvOpen(void) {
  if (g_drv_fd >= 0) {
    g_drv_refs++;
    KLOGD("already opened: cnt = %d\n", g_drv_refs);
    return 0;
  }
  std::string image;
  bool installed = false;
  if (!read_whole(kModuleFile, &image)) {
    KLOGE("load file '%s' fail: %s\n", kModuleFile, strerror(errno));
  } else if (platform_init_module(image.data(), image.size(), "") != 0) {
    KLOGE("init_module '%s' fail: %s\n", kModuleFile, strerror(errno));
  } else {
    installed = true;
  }
  if (!installed) {
    KLOGE("install driver '%s' error!\n", kModuleFile);
    return -1;
  }
  std::string().swap(image);
  // The node may appear a little after the module loads, and opening it is tried only once.
  platform_usleep(100 * 1000);
  g_drv_fd = dev_open(kDeviceNode, O_RDWR);
  if (g_drv_fd >= 0) {
    g_drv_refs = 1;
    return 0;
  }
  KLOGE("open '%s' error: %s\n", kDeviceNode, strerror(errno));
  // Takes the module out again so that a later drvOpen, which starts with loading, can begin anew.
  unload_module();
  return -2;
}

extern "C" int drvClose(void) {
  // The device stays open and the module loaded for the life of the agent.
  KLOGD("[ %s ++ ]\n", __func__);
  KLOGD("[ %s -- ]\n", __func__);
  return 0;
}

// Only wakes: 0 succeeds without touching the file, and any other value returns 0 only when both
// bytes of "on" were written.
extern "C" int set_screen_state(int on) {
  if (!on) return 0;
  int fd = dev_open("/sys/power/state", O_WRONLY | O_TRUNC);
  if (fd < 0) return -1;
  ssize_t n = dev_write(fd, "on", 2);
  dev_close(fd);
  return n == 2 ? 0 : -1;
}

extern "C" int lightOpen(void) {
  if (g_lights_module) {
    KLOGD("ligth alread opened!\n");
    return 0;
  }
  int rc = hw_get_module(LIGHTS_HARDWARE_MODULE_ID, &g_lights_module);
  if (rc != 0) {
    KLOGE("hw_get_module('%s') error: %d\n", LIGHTS_HARDWARE_MODULE_ID, rc);
    g_lights_module = nullptr;
    return -1;
  }
  // A light that does not open leaves a null slot and lightOpen still returns 0; the setter for
  // that light then returns -1.
  g_lights[kLightBacklight] = open_light(LIGHT_ID_BACKLIGHT);
  g_lights[kLightKeyboard] = open_light(LIGHT_ID_KEYBOARD);
  g_lights[kLightButtons] = open_light(LIGHT_ID_BUTTONS);
  set_screen_state(1);
  return 0;
}

extern "C" int lightSetLCD(int level) {
  if (!g_lights[kLightBacklight]) {
    KLOGE("No LCD light device\n");
    return -1;
  }
  int rc = set_light(kLightBacklight, level);
  if (rc != 0) {
    KLOGE("set LCD backlight( %d ) Fail(%d)!\n", level, rc);
    return rc;
  }
  KLOGD("set LCD backlight( %d ) OK.\n", level);
  return 0;
}

// Fills a fixed record, low byte first: address 0x1234 puts 0x34 in byte 2 and 0x12 in byte 3. The
// module answers in the same record, with the value in byte 10. The return is the ioctl result,
// not the value, and data may be null.
extern "C" int drvI2CRead(uint8_t bus, uint16_t addr, uint16_t reg, uint8_t* data) {
  if (g_drv_fd < 0) {
    KLOGE("uninialize!\n");
    return -1;
  }
  uint8_t rec[KESTRNO_I2C_RECORD_SIZE];
  memset(rec, 0, sizeof rec);
  rec[0] = bus;
  rec[2] = static_cast<uint8_t>(addr);
  rec[3] = static_cast<uint8_t>(addr >> 8);
  rec[4] = static_cast<uint8_t>(reg);
  rec[5] = static_cast<uint8_t>(reg >> 8);
  // Bytes 6 and 9 mean something to the module only; they are sent as is.
  rec[6] = 8;
  rec[9] = 4;
  int rc = dev_ioctl(g_drv_fd, KESTRNO_I2C_READ, rec);
  if (rc < 0) {
    KLOGE("ioctl error: %s\n", strerror(errno));
    return -1;
  }
  if (data) *data = rec[10];
  KLOGD("data = 0x%x, 0x%x\n", rec[10], rec[11]);
  return rc;
}

extern "C" int lightSetButtons(int level) {
  if (!g_lights[kLightButtons]) {
    KLOGE("No buttons light device\n");
    return -1;
  }
  int rc = set_light(kLightButtons, level);
  if (rc != 0) {
    KLOGE("set buttons backlight( %d ) Fail(%d)!\n", level, rc);
    return rc;
  }
  KLOGD("set buttons backlight( %d ) OK.\n", level);
  return 0;
}

extern "C" int lightSetKeypad(int level) {
  struct stat st;
  (void)dev_stat("/sys/class/leds/keyboard-backlight", &st);
  return lightSetButtons(level);
}

extern "C" int LedSetValue(const char* path, int value) {
  int fd = dev_open(path, O_RDWR | O_TRUNC);
  if (fd < 0) {
    KLOGE("open %s failed! %d IN", path, 279);
    return -1;
  }
  // Sixteen bytes hold any 32-bit int, at most 11 characters and the terminator, so the text is
  // not cut and n is a valid length.
  char text[16];
  int n = text_format(text, sizeof text, "%d", value);
  ssize_t w = dev_write(fd, text, static_cast<size_t>(n));
  dev_close(fd);
  return w == n ? 0 : -1;
}

// Needs all three LED directories, or returns -1 before any write. With on = 1 it lights one LED
// and leaves the others as they are; with on = 0 it clears all three whatever the index; other
// combinations change nothing and return 0.
extern "C" int lightSetRgb(int index, int on) {
  for (const char* led : kRgbLeds)
    if (dev_access(led, F_OK) != 0) return -1;
  KLOGD("lightSetRgb index =%d, brightness = %d\n", index, on);
  if (on == 1 && index >= 0 && index <= 2) {
    LedSetValue(kRgbBrightness[index], kRgbOn);
    board_sleep_ms(200);
  } else if (on == 0) {
    for (int i = 0; i < 3; i++) {
      LedSetValue(kRgbBrightness[i], 0);
      board_sleep_ms(1);
    }
  }
  return 0;
}

extern "C" void lightClose(void) {
  if (!g_lights_module) return;
  for (light_device_t*& dev : g_lights) {
    // Devices close before dlclose because their close code lives in that library; dev is a
    // reference, so the slot itself becomes null.
    if (dev && dev->common.close) dev->common.close(&dev->common);
    dev = nullptr;
  }
  if (g_lights_module->dso) dlclose(g_lights_module->dso);
  g_lights_module = nullptr;
}

// A missing module is looked for again on the next call, but once one is found the flag stays set:
// if its device did not open, later calls return -1 without another try.
extern "C" int vibOpen(void) {
  if (!g_vib_loaded) {
    KLOGD("Loading VIBRATOR HAL lib + extensions");
    const hw_module_t* module = nullptr;
    int rc = hw_get_module(VIBRATOR_HARDWARE_MODULE_ID, &module);
    KLOGD("VIBRATOR HAL library loaded (%s)", strerror(rc < 0 ? -rc : rc));
    if (rc < 0 || !module) {
      KLOGE("VIBRATOR load lib Fail");
      return -1;
    }
    hw_device_t* dev = nullptr;
    if (module->methods && module->methods->open &&
        module->methods->open(module, VIBRATOR_DEVICE_ID_MAIN, &dev) == 0)
      g_vib = reinterpret_cast<vibrator_device_t*>(dev);
    g_vib_loaded = true;
  }
  if (!g_vib) {
    KLOGE("sVibDevice=NULL");
    return -1;
  }
  return 0;
}

extern "C" int vibTurnOn(int seconds) {
  if (!g_vib || !g_vib->vibrator_on) return -1;
  // The driver takes milliseconds: 3 becomes 3000. A negative argument would turn into a huge
  // unsigned time, so callers must pass 0 or more.
  int rc = g_vib->vibrator_on(g_vib, static_cast<unsigned>(seconds) * 1000u);
  if (rc != 0) {
    KLOGE("vibrator on error: %s(%d)\n", strerror(rc < 0 ? -rc : rc), rc);
    return -1;
  }
  KLOGD("vibrator on %d s\n", seconds);
  return 0;
}

extern "C" int vibTurnOff(void) {
  if (!g_vib || !g_vib->vibrator_off) return -1;
  return g_vib->vibrator_off(g_vib) == 0 ? 0 : -1;
}
