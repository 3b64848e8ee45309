// Bluetooth over the legacy module "bluetooth": open and enable, discovery
// with its found-device list, disable. The stack reports the adapter
// state, the discovery state and each found device from threads of its
// own; the list and the inquiry status are guarded by one lock, held while
// a callback writes them and while the link thread copies them.
#define LOG_TAG "Kestrno"
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <new>

#include "common/text.h"
#include "kestrino/board.h"
#include "kestrino/klog.h"
#include "kestrino/radio.h"
#include "platform/clock.h"

namespace {

// Checks happen before the first pause and after each one. An adapter that reports after 1.4 s is
// therefore noticed at the 2 s mark.
constexpr int kStateWaits = 3;  // 1-second pauses while enabling or disabling

const hw_module_t* g_module = nullptr;
hw_device_t* g_device = nullptr;
const bt_interface_t* g_interface = nullptr;
// Written by the stack's callback thread and polled by the link thread. It is atomic because it
// lies outside g_lock.
std::atomic<int> g_adapter_state{BT_STATE_OFF};

// Guards g_inq_status, g_found and g_found_num. It is not recursive, so code holding it must not
// call the helpers below that lock it themselves.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
int g_inq_status = BT_INQ_IDLE;
bt_found_device g_found[BT_INQ_MAX];
int g_found_num = 0;

// Takes g_lock itself, so the caller must not hold it. Records and count are cleared together, so
// a reader cannot see an old count over blank records.
void empty_found_list() {
  pthread_mutex_lock(&g_lock);
  memset(g_found, 0, sizeof g_found);
  g_found_num = 0;
  pthread_mutex_unlock(&g_lock);
}

// Filled by position: after the size come the slots in the order of bt_callbacks_t, so an entry
// must not be moved. The null slots are events this driver does not handle.
bt_callbacks_t g_callbacks = {
    sizeof(bt_callbacks_t),
    btAdapterStateChangedCallback,
    nullptr,
    nullptr,
    btDeviceFoundCallback,
    btDiscoveryStateChangedCallback,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- OS callouts --------------------------------------------------------
//
// The wake alarm is one one-shot timer on the monotonic device clock: a
// thread made on first use waits for the armed expiry, and each expiry
// runs the stack's function on a thread of its own. Arming again replaces
// the pending expiry.

struct alarm_state {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  // Set once the timer thread runs; it stays false after a failed start, so the next arming tries
  // again.
  bool started = false;
  bool armed = false;
  timespec deadline = {0, 0};
  alarm_cb cb = nullptr;
  void* data = nullptr;
};
alarm_state g_alarm;

// A heap copy of one expiry's function and argument, so that arming again cannot change what an
// expiry already due will run.
struct alarm_job {
  alarm_cb cb;
  void* data;
};

// Strictly earlier: equal times give false, so an alarm whose deadline is exactly now fires
// instead of waiting again.
bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Owns the job it is handed. It copies and frees the job before the call, and runs the function
// without g_alarm.lock, so that function may arm the alarm again.
void* alarm_fire(void* arg) {
  alarm_job job = *static_cast<alarm_job*>(arg);
  delete static_cast<alarm_job*>(arg);
  job.cb(job.data);
  return nullptr;
}

// Holds g_alarm.lock except while starting an expiry's thread. After each wait the loop reads the
// clock and deadline afresh, so a spurious wakeup or a moved deadline cannot fire the alarm early.
void* alarm_timer(void*) {
  pthread_mutex_lock(&g_alarm.lock);
  for (;;) {
    while (!g_alarm.armed) pthread_cond_wait(&g_alarm.cond, &g_alarm.lock);
    timespec now;
    platform_clock_gettime(CLOCK_MONOTONIC, &now);
    if (before(now, g_alarm.deadline)) {
      // Re-arming signals the condition; the loop then reads the new expiry.
      platform_cond_clockwait(&g_alarm.cond, &g_alarm.lock, CLOCK_MONOTONIC, &g_alarm.deadline);
      continue;
    }
    // Cleared before the lock is released: an arming that arrives while the thread below is being
    // started sets it again and is not lost.
    g_alarm.armed = false;
    alarm_job* job = new (std::nothrow) alarm_job{g_alarm.cb, g_alarm.data};
    pthread_mutex_unlock(&g_alarm.lock);
    if (job) {
      int rc = kestrino_start_thread(alarm_fire, job, 1);
      if (rc != 0) {
        KLOGE("BT wake alarm thread fail: %s\n", strerror(rc));
        // alarm_fire never ran, so the job still belongs to this thread.
        delete job;
      }
    }
    pthread_mutex_lock(&g_alarm.lock);
  }
  return nullptr;
}

// Only one alarm exists, so deadline, function and argument are overwritten as a set under the
// lock. The bool argument is ignored. False is returned only when the timer thread cannot be
// started.
bool set_wake_alarm(uint64_t delay_millis, bool, alarm_cb cb, void* data) {
  pthread_mutex_lock(&g_alarm.lock);
  // The new thread blocks on g_alarm.lock until this function releases it, so it first sees the
  // alarm fully armed.
  if (!g_alarm.started) {
    int rc = kestrino_start_thread(alarm_timer, nullptr, 1);
    if (rc != 0) {
      pthread_mutex_unlock(&g_alarm.lock);
      KLOGE("BT wake alarm timer fail: %s\n", strerror(rc));
      return false;
    }
    g_alarm.started = true;
  }
  timespec now;
  platform_clock_gettime(CLOCK_MONOTONIC, &now);
  g_alarm.deadline.tv_sec = now.tv_sec + static_cast<time_t>(delay_millis / 1000);
  g_alarm.deadline.tv_nsec = now.tv_nsec + static_cast<long>(delay_millis % 1000) * 1000000L;
  // Both parts are below one second, so a single carry is enough. With 0.7 s on the clock and a
  // delay of 2500 ms, the sum is 2 s and 1200000000 ns, which becomes 3 s and 200000000 ns.
  if (g_alarm.deadline.tv_nsec >= 1000000000L) {
    g_alarm.deadline.tv_sec++;
    g_alarm.deadline.tv_nsec -= 1000000000L;
  }
  g_alarm.cb = cb;
  g_alarm.data = data;
  // A null function disarms the alarm; the broadcast then wakes the timer, which goes back to
  // waiting for an arming.
  g_alarm.armed = cb != nullptr;
  pthread_cond_broadcast(&g_alarm.cond);
  pthread_mutex_unlock(&g_alarm.lock);
  return true;
}

// Serves as both the acquire and the release callout: it reports success and holds nothing.
int wake_lock_noop(const char*) { return BT_STATUS_SUCCESS; }

bt_os_callouts_t g_callouts = {sizeof(bt_os_callouts_t), set_wake_alarm, wake_lock_noop,
                               wake_lock_noop};

// DONE counts as success, so a repeated init on a stack that is already set up does not fail the
// open.
bool accepted(int status) { return status == BT_STATUS_SUCCESS || status == BT_STATUS_DONE; }

// Loads the module and takes the interface, keeping a device opened by an
// earlier open. 0 or -1.
int load_stack() {
  KLOGD("Loading HAL lib + extensions");
  int err = 0;
  if (!g_module) {
    err = hw_get_module(BT_HARDWARE_MODULE_ID, &g_module);
    KLOGD("HAL library loaded (%s)", strerror(err < 0 ? -err : err));
    if (err < 0) {
      g_module = nullptr;
      KLOGE("BT load lib Fail");
      return -1;
    }
  }
  if (!g_device) {
    err = g_module->methods->open(g_module, BT_STACK_MODULE_ID, &g_device);
    if (err != 0 || !g_device) {
      KLOGE("BT open device fail: %d", err);
      g_device = nullptr;
      return -1;
    }
  }
  // Fetched on each load, even when module and device were kept from an earlier open.
  g_interface = reinterpret_cast<bluetooth_device_t*>(g_device)->get_bluetooth_interface();
  if (!g_interface) {
    KLOGE("BT get interface fail");
    return -1;
  }
  return 0;
}

}  // namespace

// With the adapter off the stack is loaded first; otherwise the pointers of the earlier open must
// still be there. Init must precede the callouts and enable, since it registers the callback that
// reports the adapter state.
extern "C" int btOpen(void) {
  if (g_adapter_state == BT_STATE_OFF) {
    if (load_stack() != 0) return -1;
  } else if (!g_interface || !g_device) {
    KLOGE("sBtInterface=%s,sBtDevice=%s", g_interface ? "Not NULL" : "NULL",
          g_device ? "Not NULL" : "NULL");
    return -1;
  }
  int ret = g_interface->init(&g_callbacks);
  KLOGD("BT init: %d", ret);
  if (!accepted(ret)) return -1;
  ret = g_interface->set_os_callouts(&g_callouts);
  if (!accepted(ret)) {
    KLOGE("BT set os callouts: %d", ret);
    return -1;
  }
  ret = g_interface->enable(false);
  // A refused enable is only logged. The result rests on the adapter state polled below, so an
  // adapter that is already on still gives 0.
  if (ret != 0) {
    KLOGE("HAL REQUEST FAILED ");
    KLOGE("BT enable Fail(%d)!\n", ret);
  } else {
    KLOGD("HAL REQUEST SUCCESS");
  }
  bool on = g_adapter_state == BT_STATE_ON;
  for (int i = 0; i < kStateWaits && !on; i++) {
    board_sleep_ms(1000);
    on = g_adapter_state == BT_STATE_ON;
  }
  empty_found_list();
  // The state word says on only when the adapter said so: a stack that
  // never came up stays off, and the next open tries the whole way again.
  if (on) g_adapter_state = BT_STATE_ON;
  btSetInquireStatus(BT_INQ_IDLE);
  return on ? 0 : -1;
}

// The disable request goes out whenever an interface exists, but the wait is skipped if the state
// is already off. Module, device and interface pointers are kept for the next btOpen.
extern "C" int btClose(void) {
  btSetInquireStatus(BT_INQ_IDLE);
  if (g_interface) {
    int ret = g_interface->disable();
    if (ret != 0) KLOGE("BT disable request: %d\n", ret);
  }
  int ret = 0;
  if (g_adapter_state != BT_STATE_OFF) {
    for (int i = 0; i < kStateWaits && g_adapter_state != BT_STATE_OFF; i++) board_sleep_ms(1000);
    if (g_adapter_state != BT_STATE_OFF) {
      KLOGE("BT disable Fail(%d)!\n", g_adapter_state.load());
      ret = -1;
    }
  }
  if (ret == 0) KLOGD("BT disable OK\n");
  // Forced even after a timeout, so the next btOpen takes the path through load_stack.
  g_adapter_state = BT_STATE_OFF;
  return ret;
}

extern "C" int btIsOpened(void) { return g_interface ? g_adapter_state.load() : 0; }

extern "C" int btAsyncInquire(void) {
  if (!g_interface || g_adapter_state != BT_STATE_ON) {
    KLOGE("Device is not available\n");
    return -1;
  }
  // Must come before the discovery starts, or devices reported right away would be wiped. The
  // inquiry status is left to the discovery callback.
  empty_found_list();
  int ret = g_interface->start_discovery();
  if (ret != 0) KLOGE("BT start discovery: %d\n", ret);
  return 0;
}

extern "C" int btGetInquireStatus(void) {
  pthread_mutex_lock(&g_lock);
  int s = g_inq_status;
  pthread_mutex_unlock(&g_lock);
  return s;
}

extern "C" void btSetInquireStatus(int status) {
  pthread_mutex_lock(&g_lock);
  g_inq_status = status;
  pthread_mutex_unlock(&g_lock);
}

// Status check and copy share one hold of g_lock, so the records match the count even while the
// stack is adding devices. With 5 found and a max of 3, the first 3 are copied in the order found.
extern "C" int btGetInquireResult(bt_found_device* dst, int max) {
  pthread_mutex_lock(&g_lock);
  int status = g_inq_status;
  if (status != BT_INQ_RUNNING && status != BT_INQ_END) {
    pthread_mutex_unlock(&g_lock);
    KLOGE("BT get INQ result failed! sInqStatus = %d", status);
    return status;
  }
  int n = g_found_num < max ? g_found_num : max;
  if (n > 0) memcpy(dst, g_found, sizeof(bt_found_device) * static_cast<size_t>(n));
  pthread_mutex_unlock(&g_lock);
  KLOGD("BT found device num = %d\n", n);
  if (n > 0) {
    // Reads the caller's copy, because g_found may change once the lock is released.
    const uint8_t* a = dst[0].addr;
    KLOGD("BT first found dev = %x:%x:%x:%x:%x:%x", a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  return n;
}

// Only the two settled states are stored; another value is logged and leaves the state as it was.
extern "C" void btAdapterStateChangedCallback(bt_state_t state) {
  if (state == BT_STATE_OFF || state == BT_STATE_ON) {
    KLOGD("BT Adapter State Changed: %d", state);
    g_adapter_state = state;
  } else {
    KLOGE("err State Changed: %d", state);
  }
}

extern "C" void btDiscoveryStateChangedCallback(bt_discovery_state_t state) {
  if (state == BT_DISCOVERY_STARTED) {
    KLOGD("BT Discovery State Changed: BT_DISCOVERY_STARTED");
    btSetInquireStatus(BT_INQ_RUNNING);
  } else if (state == BT_DISCOVERY_STOPPED) {
    KLOGD("BT Discovery State Changed: BT_DISCOVERY_STOPPED");
    btSetInquireStatus(BT_INQ_END);
  }
}

// The record is built on the stack without the lock, since properties may come in any order, and
// is then added under it. Null or empty properties are skipped.
extern "C" void btDeviceFoundCallback(int num_properties, bt_property_t* properties) {
  bt_found_device dev;
  memset(&dev, 0, sizeof dev);
  bool have_addr = false;
  for (int i = 0; properties && i < num_properties; i++) {
    const bt_property_t& p = properties[i];
    if (!p.val || p.len <= 0) continue;
    if (p.type == BT_PROPERTY_REMOTE_RSSI) {
      // The strength is a single signed byte: 0xC4 is stored as -60.
      dev.rssi = *static_cast<const int8_t*>(p.val);
    } else if (p.type == BT_PROPERTY_BDADDR && p.len >= static_cast<int>(sizeof(bt_bdaddr_t))) {
      memcpy(dev.addr, p.val, sizeof dev.addr);
      have_addr = true;
    } else if (p.type == BT_PROPERTY_BDNAME) {
      // The stack's name bytes carry no terminator; the field keeps the
      // first 18 of them.
      size_t n = static_cast<size_t>(p.len) < sizeof dev.name ? static_cast<size_t>(p.len)
                                                               : sizeof dev.name;
      memcpy(dev.name, p.val, n);
    }
  }
  // The address is the key for spotting repeats, so a report without one is dropped.
  if (!have_addr) return;
  const uint8_t* a = dev.addr;
  // Six pairs of digits, five colons and the terminator fill the 18 bytes exactly.
  text_format(dev.addr_text, sizeof dev.addr_text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1],
              a[2], a[3], a[4], a[5]);

  pthread_mutex_lock(&g_lock);
  if (g_found_num >= BT_INQ_MAX) {
    pthread_mutex_unlock(&g_lock);
    KLOGD("BT inquiry device list was full!");
    return;
  }
  // A repeated address keeps its first record; a later name or strength does not update it.
  for (int i = 0; i < g_found_num; i++) {
    if (memcmp(g_found[i].addr, dev.addr, sizeof dev.addr) == 0) {
      pthread_mutex_unlock(&g_lock);
      KLOGD("BT inquiry device was OLD:%d:%d:%d:%d:%d:%d", a[0], a[1], a[2], a[3], a[4], a[5]);
      return;
    }
  }
  g_found[g_found_num++] = dev;
  int total = g_found_num;
  pthread_mutex_unlock(&g_lock);
  KLOGD("BT inquiry device was NEW:%d:%d:%d:%d:%d:%d, RSSI=%d", a[0], a[1], a[2], a[3], a[4], a[5],
        dev.rssi);
  KLOGD("BT totally found (%d) device(s).", total);
}

// 6 + 18 + 18 + 2 + 4 bytes: the two zero bytes put rssi at offset 44, so no padding is added.
// They also end a name that fills its field.
static_assert(sizeof(bt_found_device) == 48, "a found-device record is 48 bytes");
