// Command handlers of the keypad (1), camera (5, 6), memory card (8), SIM
// (9), lights, vibrator and board items (12), I2C register read (17),
// charger (18) and real-time clock (23). Data byte n is command data byte
// n; a byte the request did not carry reads as 0 (the receive buffer is
// cleared before each read). Multi-byte reply numbers are big-endian.
#define LOG_TAG "KESTRINO"
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrino/board.h"
#include "kestrino/checks.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/dynload.h"
#include "platform/files.h"
#include "platform/murel.h"

namespace {

// Size of the image buffer and the capacity passed to the camera read; the reply carries at most
// the first kCamReplySize bytes of that image.
constexpr int kCamBufSize = 614400;
constexpr int kCamReplySize = 768;
constexpr int kAtAnswerSize = 128;
constexpr int kSimSlots = 4;
// Text buffers given to rtc_read need one byte more than this, for the terminator.
constexpr int kRtcReadMax = 100;
// The seconds comparison in testRTC handles one minute rollover, so this must stay below 60.
constexpr int kRtcWaitS = 3;

// Set by sub-command 4, used by the next sub-command 1 and put back to 0 by sub-command 3, so a
// sensor has to be chosen before the camera is started.
int g_cam_sensor = 0;
// Kept after the first successful lookup. A failed load or lookup leaves it null, so the next SIM
// request tries again.
murel_send_at_cmd_fn g_send_at = nullptr;

void enter(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s ++ ]\n\n", name); }
void leave(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s -- ]\n\n", name); }

int byte_at(const uint8_t* data, int len, int i) { return i < len ? data[i] : 0; }

// Handler entry and exit lines around one handler call.
struct Scope {
  // Keeps the pointer, not a copy, so the name must outlive the scope; __func__ does. The
  // destructor logs the exit on every return path of a handler.
  explicit Scope(const char* n) : name(n) { enter(name); }
  ~Scope() { leave(name); }
  const char* name;
};

// ---- SIM ------------------------------------------------------------------

murel_send_at_cmd_fn send_at() {
  if (g_send_at) return g_send_at;
  void* lib = platform_dlopen(MUREL_LIBRARY_PATH, RTLD_NOW);
  if (!lib) {
    const char* err = dlerror();
    KLOGE("load %s fail: %s\n\n", MUREL_LIBRARY_PATH, err ? err : "unknow");
    return nullptr;
  }
  // The library is never closed, because the cached pointer is called by later requests.
  g_send_at = reinterpret_cast<murel_send_at_cmd_fn>(dlsym(lib, MUREL_SEND_AT_CMD));
  if (!g_send_at) KLOGE("%s not found in %s\n\n", MUREL_SEND_AT_CMD, MUREL_LIBRARY_PATH);
  return g_send_at;
}

// ---- Real-time clock --------------------------------------------------------

// Reads up to kRtcReadMax bytes from the start of `f` into `text`. False on
// a failed or empty read.
bool rtc_read(FILE* f, char* text) {
  // Goes back to the start and clears the end-of-file state, so the same stream can be read a
  // second time.
  rewind(f);
  size_t n = fread(text, 1, kRtcReadMax, f);
  text[n] = 0;
  return n > 0;
}

// Two characters at `p` as a two-digit number; false when the text ends
// first.
bool two_digits(const char* p, int* value) {
  // The second character is looked at only when the first is not the terminator. On false, *value
  // keeps what the caller put there, which is how an absent field stays 0.
  if (!p[0] || !p[1]) return false;
  *value = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

}  // namespace

// Returns 0 only when the first digit after the first "EUICC" is '0', otherwise -1. "+EUICC: 0"
// gives 0 and "+EUICC: 1" gives -1; an echoed "AT+EUICC?" in front does no harm, since the scan
// runs on to the first digit.
extern "C" int euicc_state(const char* answer) {
  const char* p = strstr(answer, "EUICC");
  if (!p) return -1;
  for (p += 5; *p; p++)
    if (*p >= '0' && *p <= '9') return *p == '0' ? 0 : -1;
  return -1;
}

// Minutes and seconds of an rtc text: the first ':' followed by something
// other than a space starts the minutes, the next ':' the seconds; a field
// that is absent reads as 0.
extern "C" void rtc_parse_time(const char* text, int* min, int* sec) {
  *min = 0;
  *sec = 0;
  // In "rtc_time : 12:34:56" the colon before the space is skipped, the one after 12 gives minutes
  // 34 and the next gives seconds 56. The hour is not extracted.
  const char* p = text;
  for (; (p = strchr(p, ':')) != nullptr; p++)
    if (p[1] != ' ') break;
  if (!p) return;
  two_digits(p + 1, min);
  const char* q = strchr(p + 1, ':');
  if (q) two_digits(q + 1, sec);
}

extern "C" int testKPD(const uint8_t* data, int len, uint8_t* rsp, int) {
  Scope s(__func__);
  int sub = byte_at(data, len, 0);
  KLOGD("data[0] = %d\n\n", sub);
  switch (sub) {
    case 1:
      inputOpen();
      return 0;
    case 2: {
      kpd_info info;
      int key = inputKPDGetKeyInfo(&info);
      // The reply is 6 bytes whether or not a key was read: FF FF, the key code high byte first,
      // then two zeros. Key 114 gives FF FF 00 72 00 00; a negative result leaves the key bytes 0.
      const uint8_t none[6] = {0xFF, 0xFF, 0, 0, 0, 0};
      memcpy(rsp, none, sizeof none);
      if (key >= 0) {
        rsp[2] = static_cast<uint8_t>(key >> 8);
        rsp[3] = static_cast<uint8_t>(key);
      }
      return 6;
    }
    case 3:
      inputClose();
      return 0;
    default:
      return 0;
  }
}

extern "C" int testmipiCamParal(const uint8_t* data, int len, uint8_t* rsp, int) {
  Scope s(__func__);
  int sub = byte_at(data, len, 0);
  KLOGD("data[0] = %d\n\n", sub);
  int result = 0;
  // Allocated before the sub-command is known, so the cases below must leave with break, not
  // return, to reach the free at the end.
  unsigned char* image = static_cast<unsigned char*>(malloc(kCamBufSize));
  if (!image) {
    KLOGE("no memory for the %d-byte image buffer\n\n", kCamBufSize);
    return -1;
  }
  switch (sub) {
    case 1:
      // The init entry is fetched only after the library has loaded; the order of the two
      // conditions matters.
      if (loadlibrary_camera_so() < 0 || camera_init_entry()(g_cam_sensor, 0, 0) < 0) result = -1;
      break;
    case 2: {
      camera_test_read_fn read = camera_read_entry();
      if (!read) {
        result = -1;
        break;
      }
      // The read gets the address of this pointer and may point it at other memory. The copy
      // therefore uses frame, while the free uses image.
      unsigned char* frame = image;
      int size = 0;
      if (read(&frame, kCamBufSize, &size) < 0 || !frame) {
        result = -1;
        break;
      }
      KLOGD("testmipiCamParal  rec_image_size = %d\n\n", size);
      // Only bytes of the image go out; a smaller image is padded with 0.
      int n = size < 0 ? 0 : (size < kCamReplySize ? size : kCamReplySize);
      memcpy(rsp, frame, static_cast<size_t>(n));
      memset(rsp + n, 0, static_cast<size_t>(kCamReplySize - n));
      result = kCamReplySize;
      break;
    }
    case 3: {
      camera_test_deinit_fn deinit = camera_deinit_entry();
      if (!deinit || deinit() < 0) result = -1;
      // The selection is reset even when the deinit entry is missing or fails.
      g_cam_sensor = 0;
      break;
    }
    case 4:
      g_cam_sensor = byte_at(data, len, 1);
      break;
    case kOperatorCheck:
      result = skd_testCamParal(byte_at(data, len, 1), rsp);
      break;
    default:
      break;
  }
  free(image);
  return result;
}

extern "C" int testTCard(const uint8_t*, int, uint8_t*, int) {
  Scope s(__func__);
  char path[256];
  // Only a result of exactly 1 counts as mounted; the path filled in is not used.
  return tcardIsMount(path) == 1 ? 0 : -1;
}

extern "C" int testSIM(const uint8_t* data, int len, uint8_t*, int) {
  Scope s(__func__);
  int slot = byte_at(data, len, 0);
  KLOGD("data[0] = %d\n\n", slot);
  // The slot comes from an unsigned byte, so only the upper bound needs checking; slots 0 to 3
  // pass.
  if (slot >= kSimSlots) {
    KLOGE("no SIM slot %d\n\n", slot);
    return -1;
  }
  murel_send_at_cmd_fn send = send_at();
  if (!send) return -1;
  char answer[kAtAnswerSize];
  memset(answer, 0, sizeof answer);
  int rc = send(slot, "AT+EUICC?", answer, kAtAnswerSize);
  if (rc < 0) {
    // Any negative result is a failed command; the reply says -1.
    KLOGE("send the command fail\n\n");
    return -1;
  }
  // Guarantees a terminator for the string search even if the answer filled the whole buffer.
  answer[kAtAnswerSize - 1] = 0;
  KLOGD("answer: %s\n\n", answer);
  return euicc_state(answer) == 0 ? 0 : -1;
}

extern "C" int testLKBV(const uint8_t* data, int len, uint8_t* rsp, int) {
  Scope s(__func__);
  int sub = byte_at(data, len, 0);
  int b1 = byte_at(data, len, 1);
  int b2 = byte_at(data, len, 2);
  KLOGD("data[0] = %d\n\n", sub);
  switch (sub) {
    case 0:
    case 2: {
      // Display and keypad light share one sequence: open, set the level, and close only after
      // level 0, so a lit lamp is left open until a later request turns it off.
      int (*set)(int) = sub == 0 ? lightSetLCD : lightSetKeypad;
      lightOpen();
      if (b1 != 0) {
        set(b1);
      } else {
        set(0);
        lightClose();
      }
      return 0;
    }
    case 3:
      if (b1 == 0) {
        vibTurnOff();
        return 0;
      }
      if (vibOpen() < 0) {
        KLOGE("the vib open fail !!!\n\n");
        return -1;
      }
      vibTurnOn(b1);
      return 0;
    case 4:
      // The level moves into the high four bits and wraps at 256: 3 gives 48, and so does 19. Zero
      // selects the fixed value 0x31 instead.
      return flashlightSetValue(b1 != 0 ? (b1 * 16) % 256 : 0x31) == 0 ? 0 : -1;
    case 5:
      switch (b1) {
        case 1:
          return otgDisable() == 0 ? 0 : -1;
        case 2: {
          int id = otgIdStatus();
          if (id < 0) return -1;
          // Any non-negative status other than 1 is reported as 0; a negative one fails the
          // command without a reply.
          rsp[0] = id == 1 ? 1 : 0;
          return 1;
        }
        case 3:
          // Only 1 opens; every other value, including a missing byte, closes.
          return (b2 == 1 ? otgVbusOpen() : otgVbusClose()) == 0 ? 0 : -1;
        default:
          return 0;
      }
    case 6:
      rsp[0] = static_cast<uint8_t>(headsetPlugState());
      return 1;
    case 7:
      return touch_panel_command(b1, rsp);
    case 9:
      lightSetRgb(b1, b2);
      return 0;
    case 10: {
      char text[5];
      if (batGetTempureValue(text) < 0) return -1;
      uint8_t bytes[4];
      // Encoded into a local array first, so the reply buffer is untouched when the value does not
      // fit.
      if (batEncodeTemperature(atoi(text), bytes) < 0) {
        KLOGE("battery temperature %s is outside what 4 bytes carry\n\n", text);
        return -1;
      }
      memcpy(rsp, bytes, sizeof bytes);
      return 4;
    }
    case kOperatorCheck:
      return lkbv_operator_check(b1, rsp);
    default:
      return 0;
  }
}

extern "C" int testIIC(const uint8_t* data, int len, uint8_t* rsp, int) {
  Scope s(__func__);
  int addr = byte_at(data, len, 0);
  int reg = byte_at(data, len, 1);
  int bus = byte_at(data, len, 2);
  // The fourth byte is only logged; it has no effect on the read.
  int ack = byte_at(data, len, 3);
  KLOGD("addr = %02X, reg = %02X, bus = %02X, ack = %d\n\n", addr, reg, bus, ack);
  if (drvOpen() < 0) return -1;
  uint8_t value = 0;
  int rc = drvI2CRead(static_cast<uint8_t>(bus), static_cast<uint16_t>(addr),
                      static_cast<uint16_t>(reg), &value);
  // Closed before the result is judged, so a failed read does not leave the driver open.
  drvClose();
  if (rc < 0) return -1;
  // The register value is sent as a 16-bit number whose high byte is 0: 0x5A goes out as 00 5A.
  rsp[0] = 0;
  rsp[1] = value;
  return 2;
}

extern "C" int testCharger(const uint8_t* data, int len, uint8_t*, int) {
  Scope s(__func__);
  int sub = byte_at(data, len, 0);
  KLOGD("data[0] = %d\n\n", sub);
  int rc = 0;
  switch (sub) {
    case 1:
      rc = batEnableCharger(1);
      break;
    case 3:
      rc = batEnableCharger(0);
      break;
    case 2:
      rc = batStatus();
      break;
    default:
      break;
  }
  // Only success or failure is returned; a non-negative battery status is not passed on to the PC.
  return rc < 0 ? -1 : 0;
}

extern "C" int testRTC(const uint8_t* data, int len, uint8_t* rsp, int) {
  Scope s(__func__);
  int sub = byte_at(data, len, 0);
  KLOGD("data[0] = %d\n\n", sub);
  FILE* f = dev_fopen("/proc/driver/rtc", "r");
  if (!f) {
    KLOGE("open /proc/driver/rtc fail\n\n");
    return -1;
  }
  // Unbuffered: a rewind within a buffered stream may keep the old buffer
  // and hand back the first reading again.
  setvbuf(f, nullptr, _IONBF, 0);
  char text[kRtcReadMax + 1];
  int result = -1;
  switch (sub) {
    case 1:
    case 4:
      if (rtc_read(f, text)) {
        KLOGD("time:%s\r\n\n", text);
        result = 0;
      } else {
        KLOGE("read failed\r\n\n");
      }
      break;
    case 3: {
      int min = 0, sec = 0;
      // A failed first read does not end the check: it still waits and, if the second read works,
      // replies 1. A failed second read gives -1 and no reply byte.
      bool first = rtc_read(f, text);
      if (first) {
        rtc_parse_time(text, &min, &sec);
        KLOGD("min_time:%d\n\n", min);
        KLOGD("sec_time:%d\n\n", sec);
      }
      board_sleep_ms(kRtcWaitS * 1000);
      if (!rtc_read(f, text)) {
        KLOGE("read failed\r\n\n");
        break;
      }
      int new_min = 0, new_sec = 0;
      rtc_parse_time(text, &new_min, &new_sec);
      KLOGD("new_min_time:%d\n\n", new_min);
      KLOGD("new_sec_time:%d\n\n", new_sec);
      // The seconds must have moved by exactly kRtcWaitS: 10 to 13 passes, 10 to 14 does not. From
      // 57 on the sum wraps, so 58 must become 61 % 60 = 1. Minutes are logged but not compared.
      bool advanced = first && (new_sec == sec + kRtcWaitS ||
                                (sec >= 60 - kRtcWaitS && new_sec == (sec + kRtcWaitS) % 60));
      rsp[0] = advanced ? 0 : 1;
      result = 1;
      break;
    }
    default:
      // Nothing was read: no reading to report.
      break;
  }
  fclose(f);
  return result;
}
