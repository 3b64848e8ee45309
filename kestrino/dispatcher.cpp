// The command table and dispatcher, start-up of the device for unattended
// testing (wake lock, UI stack stopped, signal handlers, table, kernel test
// module, key reader, plug-ins) and command 0.
#define LOG_TAG "KESTRINO"
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "common/text.h"
#include "kestrino/audio.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "kestrino/sensors.h"
#include "platform/clock.h"
#include "platform/effects.h"
#include "platform/files.h"
#include "platform/properties.h"

namespace {

const char kVersion[] = "v0.3.1";
const char kWakeLockName[] = "wl_kestrino";
char g_descriptor[128];

kestrino_handler g_table[KESTRINO_CMD_MAX];
kestrino_module g_modules = {&g_modules, &g_modules, 0, nullptr};

// Wake lock state shared with the signal handler: the release descriptor is
// opened at start-up so that the handler needs only one write.
volatile sig_atomic_t g_wake_held = 0;
int g_wake_unlock_fd = -1;
volatile sig_atomic_t g_pending_signal = 0;

// Registration order is part of the start-up log; ids of the handler areas
// join this table as they are built.
const kestrino_command kCommands[] = {
    {0, testReserved, "testReserved"},
    {1, testKPD, "testKPD"},
    {2, testLCD, "testLCD"},
    {3, skd_test_result, "skd_test_result"},
    {5, testmipiCamParal, "testmipiCamParal"},
    {6, testmipiCamParal, "testmipiCamParal"},
    {7, testGpio, "testGpio"},
    {8, testTCard, "testTCard"},
    {9, testSIM, "testSIM"},
    {10, testAudioIN, "testAudioIN"},
    {11, testAudioOUT, "testAudioOUT"},
    {12, testLKBV, "testLKBV"},
    {13, testFM, "testFM"},
    {15, testBT, "testBT"},
    {16, testWIFI, "testWIFI"},
    {17, testIIC, "testIIC"},
    {18, testCharger, "testCharger"},
    {21, testSensor, "testSensor"},
    {22, testGps, "testGps"},
    {23, testRTC, "testRTC"},
};

void enter(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s ++ ]\n\n", name); }
void leave(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s -- ]\n\n", name); }

void install_signal_handlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = signalProcess;
  sigemptyset(&sa.sa_mask);
  // A second signal of the same kind takes the default action.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGABRT, &sa, nullptr);
}

}  // namespace

extern "C" const char* verGetVer(void) { return kVersion; }

extern "C" const char* verGetDescripter(void) {
  char release[PROPERTY_VALUE_MAX];
  if (property_get("ro.build.version.release", release, nullptr) <= 0)
    text_copy(release, sizeof release, "2.3");
  // A release text too long for the descriptor is kept cut, and said so.
  if (text_format(g_descriptor, sizeof g_descriptor, "Kestrino for android %s", release) < 0)
    KLOGW("release '%s' cut in the %zu-byte descriptor\n", release, sizeof g_descriptor);
  return g_descriptor;
}

extern "C" const kestrino_command* kestrino_command_rows(size_t* count) {
  *count = sizeof kCommands / sizeof kCommands[0];
  return kCommands;
}

extern "C" void testRegisterFun(uint8_t cmd, kestrino_handler handler) {
  if (cmd >= KESTRINO_CMD_MAX) {
    KASSERT_LOG();
    KLOGE("Invalid: cmd = %d, max = %d\n\n", cmd, KESTRINO_CMD_MAX);
    return;
  }
  if (g_table[cmd]) KLOGD("cmd(%d) already register!\n\n", cmd);
  g_table[cmd] = handler;
}

extern "C" void kestrino_register_handlers(void) {
  memset(g_table, 0, sizeof g_table);
  for (const kestrino_command& c : kCommands) testRegisterFun(c.id, c.handler);
}

extern "C" kestrino_handler kestrino_handler_for(unsigned cmd) {
  return cmd < KESTRINO_CMD_MAX ? g_table[cmd] : nullptr;
}

extern "C" kestrino_module* kestrino_module_list(void) { return &g_modules; }

extern "C" int test_Init(void) {
  acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLockName);
  g_wake_held = 1;
  if (g_wake_unlock_fd < 0) g_wake_unlock_fd = dev_open("/sys/power/wake_unlock", O_WRONLY);
  enter(__func__);
  char line[256];
  text_format(line, sizeof line, "Kestrino Version: %s %s", verGetDescripter(), verGetVer());
  KLOGD("%s\n", line);

  utilEnableService("media");
  utilDisableService("bootanim");
  utilDisableService("netd");
  utilDisableService("surfaceflinger");
  platform_usleep(100 * 1000);
  if (utilDisableService("zygote") == 0) {
    int pid = utilGetPidByName("system_server");
    KLOGD("system_service pid = %d\n\n", pid);
    if (pid > 0) platform_kill(pid, SIGTERM);
  }
  platform_usleep(200 * 1000);
  utilDisableService("netd");
  utilDisableService("surfaceflinger");
  utilDisableService("zygote");
  platform_usleep(200 * 1000);

  install_signal_handlers();
  kestrino_register_handlers();
  drvOpen();
  key_init();
  kestrino_modules_load(&g_modules);
  leave(__func__);
  return 0;
}

extern "C" int test_Deinit(void) {
  enter(__func__);
  drvClose();
  if (g_wake_held) {
    release_wake_lock(kWakeLockName);
    g_wake_held = 0;
  }
  leave(__func__);
  return 0;
}

extern "C" void signalProcess(int sig) {
  // Only async-signal-safe work here; the link loop does the rest.
  int saved = errno;
  if (g_wake_held && g_wake_unlock_fd >= 0) {
    ssize_t n = write(g_wake_unlock_fd, kWakeLockName, sizeof kWakeLockName - 1);
    if (n == static_cast<ssize_t>(sizeof kWakeLockName - 1)) g_wake_held = 0;
  }
  g_pending_signal = sig;
  errno = saved;
}

extern "C" int kestrino_handle_signal(void) {
  int sig = g_pending_signal;
  if (sig == 0) return 0;
  g_pending_signal = 0;
  KLOG_FN(ANDROID_LOG_WARN, "signalProcess", 0, "On signal: %d\n\n", sig);
  test_Deinit();
  return sig;
}

extern "C" int test_DoTest(const uint8_t* req, int count, uint8_t* rsp, int rsp_size) {
  enter(__func__);
  if (count < KESTRINO_HEADER_SIZE) {
    KLOGE("request of %d bytes is shorter than the %d-byte header\n\n", count,
          KESTRINO_HEADER_SIZE);
    leave(__func__);
    return -1;
  }
  // The header: [4..5] frame length (LE), [6] type, [7] command id.
  int frame_len = req[4] | (req[5] << 8);
  int type = req[6];
  int id = req[7];
  KLOGD("test_DoTest dh->len=%d,req_len=%d\n\n", frame_len, count);
  if (frame_len > count) KASSERT_AT(567);
  if (type != KESTRINO_FRAME_TYPE) KASSERT_AT(568);
  if (id >= KESTRINO_CMD_MAX) {
    KLOGE("invalid sub cmd: 0x%x\n\n", id);
    return -1;
  }
  KLOGD("test_DoTest cmd is %d,su_cmd=%d\n", type, id);
  int result = -1;
  if (kestrino_handler h = g_table[id])
    result = h(req + KESTRINO_HEADER_SIZE, count - KESTRINO_HEADER_SIZE, rsp, rsp_size);
  if (result > rsp_size) {
    // Never send bytes past the reply buffer.
    KLOGE("cmd %d returned %d bytes for a %d-byte reply buffer\n\n", id, result, rsp_size);
    result = -1;
  }
  leave(__func__);
  return result;
}

extern "C" int testReserved(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  enter(__func__);
  // The receive buffer is cleared before each read, so a missing byte is 0.
  int sub = len > 0 ? data[0] : 0;
  KLOGD("data[0] = %d\n\n", sub);
  int result = 0;
  switch (sub) {
    case 0: {
      char line[256];
      text_format(line, sizeof line, "Kestrino Version: %s %s", verGetDescripter(), verGetVer());
      int n = static_cast<int>(strlen(line));
      if (n > rsp_size) n = rsp_size > 0 ? rsp_size : 0;
      memcpy(rsp, line, static_cast<size_t>(n));
      result = n;
      // The PC's first request: the sensor service is opened here so that
      // command 21 finds it connected.
      sensorOpen();
      break;
    }
    case 1:
      dbgMsg2FileEnable(1);
      break;
    case 2:
      dbgMsg2FileEnable(0);
      break;
    default:
      break;
  }
  leave(__func__);
  return result;
}

extern "C" int testGpio(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  enter(__func__);
  int result = 0;
  if (kestrino_modules_call(7, data, len, rsp, rsp_size, &result) == 0) result = 0;
  leave(__func__);
  return result;
}

extern "C" int testSensor(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  enter(__func__);
  KLOGD("start new plan\n\n");
  int result = -1;
  int called = kestrino_modules_call(21, data, len, rsp, rsp_size, &result);
  KLOGD("end new plan\n\n");
  if (called == 0 || result < 0) result = sensor_builtin(data, len, rsp, rsp_size);
  KLOGD("Return Value:%d\n", result);
  leave(__func__);
  return result;
}
