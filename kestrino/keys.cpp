// The key reader and key queue that the operator checks, the keypad command
// and the audio checks wait on. They are the screen layer's input thread and
// queue (one reader for every input device, at most 256 keys, oldest first,
// one mutex and condition variable), set up the way this agent needs them:
// the touch contact is never a key, every key event is logged, and the
// reader runs with SIGHUP and SIGABRT blocked so that those reach the link
// thread.
#define LOG_TAG "Kestrno"
#include <errno.h>
#include <limits.h>
#include <linux/input.h>
#include <signal.h>
#include <time.h>

#include <atomic>

#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/clock.h"
#include "screen/screen.h"

namespace {

constexpr int kTouchContact = 330;  // BTN_TOUCH: a touch, not a key
constexpr int kKeyStateMax = 0x2FF;

bool g_started = false;
std::atomic<bool> g_kpd_enabled{false};

void log_key(int, struct input_event* ev) {
  if (ev->type == EV_KEY && ev->code <= kKeyStateMax) KLOG_FN(ANDROID_LOG_DEBUG, "input_thread", 0, "%s: %d\n", "key", ev->code);
}

// Milliseconds from now until the whole second `deadline` of the device's
// wall clock; 0 when it has passed.
int ms_until(time_t deadline) {
  timespec now;
  platform_clock_gettime(CLOCK_REALTIME, &now);
  long long ms = (static_cast<long long>(deadline) - now.tv_sec) * 1000LL - now.tv_nsec / 1000000;
  if (ms <= 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

extern "C" int key_init(void) {
  if (g_started) return ev_count();
  g_started = true;
  ev_init();
  ui_set_unqueued_key(kTouchContact);
  ui_set_event_filter(log_key);
  int n = ev_count();
  KLOGD("%d input devices\n", n);
  if (n > 0) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    if (input_thread_start() != 0) KLOGE("can't start the key reader\n");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  return n;
}

int ui_wait_key(time_t deadline) {
  int key = ui_take_key(ms_until(deadline));
  KLOG_FN(ANDROID_LOG_DEBUG, "ui_wait_key", 0, "[%s]: key=%d,ret=%d\n", "ui_wait_key", key,
          key < 0 ? ETIMEDOUT : 0);
  return key;
}

extern "C" int ui_wait_key_simp(void) { return ui_wait_key(platform_time(nullptr) + 10); }

extern "C" int ui_read_key(void) { return ui_take_key(0); }

extern "C" int inputOpen(void) {
  drvOpen();
  ui_clear_key_queue();
  g_kpd_enabled = true;
  return 1;
}

extern "C" int inputClose(void) {
  g_kpd_enabled = false;
  return 1;
}

extern "C" int inputKPDWaitKeyPress(struct kpd_info* info, int seconds) {
  int key = -1;
  if (g_kpd_enabled) key = seconds > 0 ? ui_wait_key(platform_time(nullptr) + seconds) : ui_read_key();
  info->key = key;
  info->row = 0xFFFF;
  info->col = 0xFFFF;
  info->gio = 0;
  KLOGD("key=%d, row = %d, col = %d, gio = %d\n", key, info->row, info->col, info->gio);
  return key;
}

extern "C" int inputKPDGetKeyInfo(struct kpd_info* info) { return inputKPDWaitKeyPress(info, 0); }
