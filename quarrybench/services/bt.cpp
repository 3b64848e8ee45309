// Bluetooth discovery over the legacy HAL module.
#define LOG_TAG "FACTORY"

#include "quarrybench/services/bt.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "quarrybench/services/modem.h"

namespace {

// A counting semaphore whose waits run on the device's clock.
struct clock_sem {
  // The default initializers make a global clock_sem usable without a set-up call.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  // Guarded by mutex. It drops only when above zero, so it does not go negative.
  int count = 0;
};

// Discards posts left from an earlier scan, which would otherwise end the next wait at once.
void sem_reset(clock_sem* s) {
  pthread_mutex_lock(&s->mutex);
  s->count = 0;
  pthread_mutex_unlock(&s->mutex);
}

// The count remembers a post made before anyone waits, so an early callback is not lost. The
// broadcast may wake several waiters, but each post lets only one through.
void sem_post_one(clock_sem* s) {
  pthread_mutex_lock(&s->mutex);
  s->count++;
  pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

// 0, or -1 with errno ETIMEDOUT after `seconds`.
int sem_wait_for(clock_sem* s, int seconds) {
  timespec deadline;
  platform_clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Absolute, so repeated wake-ups do not lengthen the wait.
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&s->mutex);
  int rc = 0;
  while (s->count == 0 && rc != ETIMEDOUT)
    rc = platform_cond_clockwait(&s->cond, &s->mutex, CLOCK_MONOTONIC, &deadline);
  // The count decides, not rc: a post that arrives together with the timeout still succeeds.
  bool got = s->count > 0;
  if (got) s->count--;
  pthread_mutex_unlock(&s->mutex);
  if (got) return 0;
  errno = ETIMEDOUT;
  return -1;
}

// Read by the stack's callback threads, cleared by the scanning thread.
std::atomic<const bt_interface_t*> sBtInterface{nullptr};
// Follows the adapter's reported state, not the requests made to it.
std::atomic<int> bt_enabled{0};
// Result of the latest HAL request. Success means the request was accepted; the effect is reported
// later by a callback.
std::atomic<int> bt_status{BT_STATUS_SUCCESS};
std::atomic<int> bt_scanning{0};
// Posted for each adapter state change, on or off alike, so a waiter must look at bt_enabled to
// tell which it was.
clock_sem sem_state;
clock_sem sem_discovery;

// Guards bt_list and bt_count. The first bt_count entries are filled, and their addresses differ.
pthread_mutex_t list_lock = PTHREAD_MUTEX_INITIALIZER;
bt_device bt_list[BT_DEVICE_SLOTS];
int bt_count;

// Static storage, because the property below holds a pointer to it.
bt_scan_mode_t scan_enable = BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE;
const bt_property_t scan_enable_property = {BT_PROPERTY_ADAPTER_SCAN_MODE, 1, &scan_enable};

const char* status_name(bt_status_t status) {
  switch (status) {
    case BT_STATUS_FAIL: return "BT_STATUS_FAIL";
    case BT_STATUS_NOT_READY: return "BT_STATUS_NOT_READY";
    case BT_STATUS_NOMEM: return "BT_STATUS_NOMEM";
    case BT_STATUS_BUSY: return "BT_STATUS_BUSY";
    case BT_STATUS_DONE: return "BT_STATUS_DONE";
    case BT_STATUS_UNSUPPORTED: return "BT_STATUS_UNSUPPORTED";
    default: return "unknown status code";
  }
}

// ---------------------------------------------------------------- callbacks

void adapter_state_changed(bt_state_t state) {
  LOGD("mmitest BT Adapter State Changed: %d\n", (int)state);
  if (state == BT_STATE_ON) {
    if (const bt_interface_t* bt = sBtInterface.load())
      bt->set_adapter_property(&scan_enable_property);
    bt_enabled = 1;
  } else {
    bt_enabled = 0;
  }
  // Posted after bt_enabled is set, so the woken thread reads the new state.
  sem_post_one(&sem_state);
}

}  // namespace

// Builds one entry from the reported properties, drops it if it has no address or is already
// listed, stores it, then cancels discovery. As an entry of bt_callbacks it runs on the stack's
// thread.
extern "C" void eng_bt_device_found(int num_properties, bt_property_t* properties) {
  bt_device found;
  memset(&found, 0, sizeof found);
  bool have_addr = false;
  for (int i = 0; properties && i < num_properties; i++) {
    const bt_property_t& p = properties[i];
    if (!p.val || p.len < 0) continue;
    // The length is checked first, since six bytes are copied whatever the property claims to
    // hold.
    if (p.type == BT_PROPERTY_BDADDR && p.len >= (int)sizeof(bt_bdaddr_t)) {
      memcpy(found.addr, p.val, 6);
      const uint8_t* a = found.addr;
      text_format(found.addr_text, sizeof found.addr_text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0],
                  a[1], a[2], a[3], a[4], a[5]);
      have_addr = true;
    } else if (p.type == BT_PROPERTY_BDNAME) {
      // The name comes with its length and no zero; a longer one is cut to
      // the field.
      if (text_copy_n(found.name, sizeof found.name, (const char*)p.val, (size_t)p.len) < 0)
        LOGD("mmi_bt: device name cut to %d bytes\n", BT_NAME_SIZE - 1);
    }
  }
  // The address is the key for finding duplicates, so a name alone is not enough.
  if (!have_addr) {
    LOGD("mmi_bt: a device without an address, ignored\n");
    return;
  }
  pthread_mutex_lock(&list_lock);
  for (int i = 0; i < bt_count; i++) {
    // The first report of an address is kept; a later one does not update its name and does not
    // cancel discovery.
    if (memcmp(bt_list[i].addr, found.addr, 6) == 0) {
      pthread_mutex_unlock(&list_lock);
      return;
    }
  }
  if (bt_count >= BT_DEVICE_SLOTS) {
    pthread_mutex_unlock(&list_lock);
    LOGD("mmi_bt: list full, %s not kept\n", found.addr_text);
    return;
  }
  bt_list[bt_count++] = found;
  // Released before the cancel request, so list_lock is not held during a call into the stack.
  pthread_mutex_unlock(&list_lock);
  LOGD("mmi_bt: Insert the new bt mac : %s name: %s\n", found.addr_text, found.name);
  // The first new device ends the scan.
  eng_bt_cancel_discovery();
}

namespace {

// Only a stop wakes the scanning thread. The cancel that follows the first new device ends the
// wait in this way too.
void discovery_state_changed_cb(bt_discovery_state_t state) {
  if (state == BT_DISCOVERY_STARTED) {
    LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_STARTED\n");
  } else if (state == BT_DISCOVERY_STOPPED) {
    LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_STOPPED\n");
    sem_post_one(&sem_discovery);
  } else {
    LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_ERROR\n");
  }
}

void thread_event_cb(bt_cb_thread_evt evt) {
  LOGD("mmitest BT thread event: %s\n",
       evt == ASSOCIATE_JVM ? "ASSOCIATE_JVM" : "DISASSOCIATE_JVM");
}

// The entries are positional and must keep the struct's order; null marks events that are not
// handled. The table is global because the stack uses it long after init returns.
bt_callbacks_t bt_callbacks = {sizeof(bt_callbacks_t),
                               adapter_state_changed,
                               nullptr,
                               nullptr,
                               eng_bt_device_found,
                               discovery_state_changed_cb,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               thread_event_cb,
                               nullptr,
                               nullptr,
                               nullptr};

// ---------------------------------------------------------------- OS callouts

// One alarm for the whole process: arming it again replaces the pending
// expiry, as re-arming a timer would.
pthread_mutex_t alarm_lock = PTHREAD_MUTEX_INITIALIZER;
// Guarded by alarm_lock. Each arming takes the next number, and a job with an older number has
// been replaced.
unsigned alarm_generation;

// Allocated by set_wake_alarm and handed to alarm_thread, which copies and frees it.
struct alarm_job {
  uint64_t delay_ms;
  unsigned generation;
  alarm_cb cb;
  void* data;
};

void* alarm_thread(void* arg) {
  alarm_job job = *static_cast<alarm_job*>(arg);
  delete static_cast<alarm_job*>(arg);
  // Splits the delay into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  timespec t = {(time_t)(job.delay_ms / 1000), (long)(job.delay_ms % 1000) * 1000000L};
  platform_nanosleep(&t, nullptr);
  pthread_mutex_lock(&alarm_lock);
  bool current = job.generation == alarm_generation;
  pthread_mutex_unlock(&alarm_lock);
  // Called with alarm_lock released, because the callback may arm the next alarm and would
  // otherwise deadlock on it.
  if (current) job.cb(job.data);
  return nullptr;
}

// Starts one sleeping thread per arming and cancels none. If a 5 s alarm has number 1 and a 1 s
// alarm then takes number 2, the second fires, while the first wakes later, sees 1 against 2 and
// ends quietly. The unnamed flag is ignored.
bool set_wake_alarm(uint64_t delay_millis, bool, alarm_cb cb, void* data) {
  // Refused before the number is raised, so a pending alarm stays in force.
  if (!cb) return false;
  pthread_mutex_lock(&alarm_lock);
  unsigned generation = ++alarm_generation;
  pthread_mutex_unlock(&alarm_lock);
  alarm_job* job = new alarm_job{delay_millis, generation, cb, data};
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t, &attr, alarm_thread, job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took over the job, so it is freed here.
    delete job;
    return false;
  }
  return true;
}

// Reports success without taking a lock; it serves as both the acquire and the release callout.
int wake_lock_noop(const char*) { return BT_STATUS_SUCCESS; }

bt_os_callouts_t callouts = {sizeof(bt_os_callouts_t), set_wake_alarm, wake_lock_noop,
                             wake_lock_noop};

}  // namespace

// Returns the status unchanged, so a caller can log and store it in one statement.
extern "C" int check_return_status(bt_status_t status) {
  if (status == BT_STATUS_SUCCESS) {
    LOGD("mmitest HAL REQUEST SUCCESS\n");
  } else {
    LOGD("mmitest HAL REQUEST FAILED status : %d (%s)\n", (int)status, status_name(status));
  }
  return status;
}

// Needs sBtInterface to be set already. The callouts are handed over only after a successful init,
// and bt_status keeps the last result.
extern "C" void eng_bt_init(void) {
  bt_status = check_return_status((bt_status_t)sBtInterface.load()->init(&bt_callbacks));
  if (bt_status == BT_STATUS_SUCCESS)
    bt_status = check_return_status((bt_status_t)sBtInterface.load()->set_os_callouts(&callouts));
}

// Only requests the change: adapter_state_changed reports when the adapter is really on.
extern "C" void eng_bt_enable(void) {
  if (bt_enabled) {
    LOGD("Bluetooth is already enabled\n");
    return;
  }
  bt_status = check_return_status((bt_status_t)sBtInterface.load()->enable(false));
}

extern "C" void eng_bt_disable(void) {
  if (!bt_enabled) {
    LOGD("Bluetooth is already disabled\n");
    return;
  }
  bt_status = check_return_status((bt_status_t)sBtInterface.load()->disable());
}

// Accepts a missing interface, because eng_bt_scan_start also comes here after a failed open.
extern "C" void eng_bt_cleanup(void) {
  if (const bt_interface_t* bt = sBtInterface.load()) bt->cleanup();
}

// With the adapter off, nothing is requested and bt_status keeps its old value.
extern "C" void eng_bt_start_discovery(void) {
  if (!bt_enabled) {
    LOGD("mmitest Bluetooth must be enabled for bt scan to work.\n");
    return;
  }
  bt_status = check_return_status((bt_status_t)sBtInterface.load()->start_discovery());
}

extern "C" void eng_bt_cancel_discovery(void) {
  // Loaded once, so the pointer tested is the one used even if the scanning thread clears
  // sBtInterface in between.
  const bt_interface_t* bt = sBtInterface.load();
  if (!bt) return;
  bt_status = check_return_status((bt_status_t)bt->cancel_discovery());
}

extern "C" int eng_bt_open(void) {
  const hw_module_t* module = nullptr;
  hw_device_t* device = nullptr;
  const bt_interface_t* bt = nullptr;
  // Each step needs the one before it, and the first failure leaves bt null.
  if (hw_get_module(BT_HARDWARE_MODULE_ID, &module) == 0 && module->methods &&
      module->methods->open(module, BT_STACK_MODULE_ID, &device) == 0 && device) {
    // The legacy HAL puts the common device header first in bluetooth_device_t, which is what
    // makes this cast work.
    bt = reinterpret_cast<bluetooth_device_t*>(device)->get_bluetooth_interface();
  }
  if (!bt) {
    LOGD("mmitest BT MMI:HAL failed to initialize, exit\n");
    return -1;
  }
  // Stored before init, because eng_bt_init and the callbacks read it.
  sBtInterface = bt;
  eng_bt_init();
  if (bt_status == BT_STATUS_SUCCESS) eng_bt_enable();
  // 0 means that enabling was accepted, not that the adapter is on; the caller waits on sem_state
  // for that.
  return bt_status == BT_STATUS_SUCCESS ? 0 : -1;
}

extern "C" void eng_bt_clear_devices(void) {
  pthread_mutex_lock(&list_lock);
  memset(bt_list, 0, sizeof bt_list);
  bt_count = 0;
  pthread_mutex_unlock(&list_lock);
}

extern "C" int eng_bt_device_count(void) {
  pthread_mutex_lock(&list_lock);
  int n = bt_count;
  pthread_mutex_unlock(&list_lock);
  return n;
}

// Copies the entry out under the lock, so the caller's data survives a later clear. An index out
// of range returns -1 and leaves *out untouched.
extern "C" int eng_bt_device(int i, struct bt_device* out) {
  pthread_mutex_lock(&list_lock);
  bool ok = i >= 0 && i < bt_count;
  if (ok) *out = bt_list[i];
  pthread_mutex_unlock(&list_lock);
  return ok ? 0 : -1;
}

// The count is taken once, so a device added during the printing is not included.
extern "C" int eng_bt_get_discovery_result(int print) {
  int n = eng_bt_device_count();
  for (int i = 0; print && i < n; i++) {
    bt_device d;
    if (eng_bt_device(i, &d) == 0) LOGD("mmi_bt: device[%d] %s %s\n", i, d.addr_text, d.name);
  }
  LOGD("mmi_bt: %d device(s) found\n", n);
  return n;
}

extern "C" int eng_bt_scan_running(void) { return bt_scanning; }

// One whole cycle: clear old state, open and enable, discover, disable, clean up. It blocks the
// calling thread through each wait and returns 0 once the adapter has reported a state, even if no
// device is found.
extern "C" int eng_bt_scan_start(void) {
  eng_bt_clear_devices();
  // The stack's stored configuration is removed before the stack is loaded, so it does not start
  // from an earlier run's file.
  platform_system("rm -f /data/misc/bluedroid/bt_config.xml");
  platform_system("rm -f /data/misc/bluedroid/bt_config.new");
  platform_system("rm -f /data/misc/bluedroid/bt_config.old");
  // Both are reset before the stack is opened; a later reset could wipe out a post from this run.
  sem_reset(&sem_state);
  sem_reset(&sem_discovery);
  bt_scanning = 1;
  int ret = -1;
  if (eng_bt_open() == 0) {
    if (sem_wait_for(&sem_state, BT_OPEN_WAIT_S) != 0) {
      LOGE("wait for sem eng_bt_open timout.\n");
    } else {
      ret = 0;
      platform_sleep(1);
      eng_bt_start_discovery();
      // With the adapter off no discovery was requested, so there is no stop to wait for.
      if (bt_enabled && sem_wait_for(&sem_discovery, BT_DISCOVERY_WAIT_S) != 0)
        LOGE("wait for sem discovery timout.\n");
    }
  }
  flush_wcn_log();
  if (bt_enabled && sBtInterface) {
    eng_bt_disable();
    // The earlier wait used up the post for switching on; this one waits for the report that
    // follows disable, before cleanup.
    if (sem_wait_for(&sem_state, BT_OPEN_WAIT_S) != 0) LOGE("wait for sem disable timout.\n");
  }
  eng_bt_cleanup();
  // Cleared after cleanup, which still needs the pointer. A later eng_bt_cancel_discovery then
  // finds null and returns.
  sBtInterface = nullptr;
  LOGD("HAL library unloaded\n");
  // Cleared last, so eng_bt_scan_running stays true until the teardown is over.
  bt_scanning = 0;
  return ret;
}
