// The simulated board's Bluetooth stack: module "bluetooth", device
// "bluetooth". Enable and disable report the adapter's state, and a
// discovery reports the scripted devices, from threads of the stack's own.
//
// Script "/dev/sim/bluetooth", one statement per line:
//   device=AA:BB:CC:DD:EE:FF NAME   a device the discovery reports, in
//                                   order; a line twice is reported twice
//   adapter=off                     the adapter never turns on
//   init=fail                       init fails (BT_STATUS_FAIL)
//   discovery_after=PATH            a discovery reports its devices only once
//                                   the device file PATH exists
//   rssi=N                          the devices listed after it also report
//                                   their strength N (the remote-RSSI
//                                   property, a signed byte)
// Enable arms the client's wake alarm and turns the adapter on when it
// fires. A discovery reports all its devices at once and then stops: a cancel
// asked for meanwhile takes effect after the last report. Every call is
// appended to "/dev/sim/bluetooth.calls".
#include "platform/bluetooth.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/hal/hal_script.h"

namespace {

constexpr char kScript[] = "/dev/sim/bluetooth";
constexpr char kCalls[] = "/dev/sim/bluetooth.calls";

bt_callbacks_t* callbacks;
std::mutex threads_lock;
std::vector<std::thread> threads;
std::atomic<bool> cancelled{false};

void call(const std::string& what) { sim::hal::record_call(kCalls, what); }

// The stack's events come from a thread of its own, a moment later.
void later(void (*fn)()) {
  std::lock_guard<std::mutex> hold(threads_lock);
  threads.emplace_back([fn] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (callbacks && callbacks->thread_evt_cb) callbacks->thread_evt_cb(ASSOCIATE_JVM);
    fn();
    if (callbacks && callbacks->thread_evt_cb) callbacks->thread_evt_cb(DISASSOCIATE_JVM);
  });
}

bool parse_addr(const std::string& text, bt_bdaddr_t* out) {
  unsigned b[6];
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
      6)
    return false;
  for (int i = 0; i < 6; i++) out->address[i] = (uint8_t)b[i];
  return true;
}

void run_discovery() {
  if (callbacks->discovery_state_changed_cb)
    callbacks->discovery_state_changed_cb(BT_DISCOVERY_STARTED);
  const std::vector<std::string> script = sim::hal::script_lines(kScript);
  for (const std::string& line : script) {
    if (line.rfind("discovery_after=", 0) != 0) continue;
    const std::string gate = sim::hal::device_file(line.substr(16).c_str());
    while (access(gate.c_str(), F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool with_rssi = false;
  int8_t rssi = 0;
  for (const std::string& line : script) {
    if (line.rfind("rssi=", 0) == 0) {
      with_rssi = true;
      rssi = static_cast<int8_t>(atoi(line.c_str() + 5));
      continue;
    }
    if (line.rfind("device=", 0) != 0) continue;
    std::string rest = line.substr(7);
    size_t sp = rest.find(' ');
    std::string addr_text = rest.substr(0, sp);
    std::string name = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
    bt_bdaddr_t addr;
    if (!parse_addr(addr_text, &addr)) continue;
    // The name as the stack gives it: its bytes and their count, no zero.
    std::vector<char> name_bytes(name.begin(), name.end());
    bt_property_t props[3] = {{BT_PROPERTY_BDADDR, (int)sizeof addr, &addr},
                              {BT_PROPERTY_BDNAME, (int)name_bytes.size(), name_bytes.data()},
                              {BT_PROPERTY_REMOTE_RSSI, (int)sizeof rssi, &rssi}};
    if (callbacks->device_found_cb) callbacks->device_found_cb(with_rssi ? 3 : 2, props);
  }
  if (callbacks->discovery_state_changed_cb)
    callbacks->discovery_state_changed_cb(BT_DISCOVERY_STOPPED);
}

int bt_init(bt_callbacks_t* cb) {
  call("init");
  if (sim::hal::has_line(sim::hal::script_lines(kScript), "init=fail")) return BT_STATUS_FAIL;
  callbacks = cb;
  return BT_STATUS_SUCCESS;
}

bt_os_callouts_t* os_callouts;

int bt_set_os_callouts(bt_os_callouts_t* callouts) {
  call("set_os_callouts size=" + std::to_string(callouts ? callouts->size : 0));
  os_callouts = callouts;
  return BT_STATUS_SUCCESS;
}

void adapter_on(void*) { callbacks->adapter_state_changed_cb(BT_STATE_ON); }

// The controller's power-up is timed by the system's wake alarm; the
// adapter reports "on" from the alarm's thread.
constexpr uint64_t kPowerUpMs = 100;

int bt_enable(bool) {
  call("enable");
  if (!callbacks) return BT_STATUS_NOT_READY;
  if (sim::hal::has_line(sim::hal::script_lines(kScript), "adapter=off")) return BT_STATUS_SUCCESS;
  if (os_callouts && os_callouts->set_wake_alarm) {
    call("set_wake_alarm " + std::to_string(kPowerUpMs));
    if (!os_callouts->set_wake_alarm(kPowerUpMs, true, adapter_on, nullptr)) return BT_STATUS_FAIL;
    return BT_STATUS_SUCCESS;
  }
  later([] { adapter_on(nullptr); });
  return BT_STATUS_SUCCESS;
}

int bt_disable() {
  call("disable");
  if (!callbacks) return BT_STATUS_NOT_READY;
  later([] { callbacks->adapter_state_changed_cb(BT_STATE_OFF); });
  return BT_STATUS_SUCCESS;
}

void bt_cleanup() {
  call("cleanup");
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> hold(threads_lock);
    done.swap(threads);
  }
  for (auto& t : done) t.join();
  callbacks = nullptr;
}

int bt_set_adapter_property(const bt_property_t* p) {
  int value = p && p->val && p->len >= 1 ? *static_cast<const int*>(p->val) : -1;
  call("set_adapter_property type=" + std::to_string(p ? (int)p->type : -1) +
       " value=" + std::to_string(value));
  return BT_STATUS_SUCCESS;
}

int bt_start_discovery() {
  call("start_discovery");
  if (!callbacks) return BT_STATUS_NOT_READY;
  cancelled = false;
  later(run_discovery);
  return BT_STATUS_SUCCESS;
}

int bt_cancel_discovery() {
  call("cancel_discovery");
  cancelled = true;
  return BT_STATUS_SUCCESS;
}

bt_interface_t make_interface() {
  bt_interface_t bt{};
  bt.size = sizeof bt;
  bt.init = bt_init;
  bt.enable = bt_enable;
  bt.disable = bt_disable;
  bt.cleanup = bt_cleanup;
  bt.set_adapter_property = bt_set_adapter_property;
  bt.start_discovery = bt_start_discovery;
  bt.cancel_discovery = bt_cancel_discovery;
  bt.set_os_callouts = bt_set_os_callouts;
  return bt;
}

const bt_interface_t kInterface = make_interface();

const bt_interface_t* get_bluetooth_interface() { return &kInterface; }

int close_device(hw_device_t* d) {
  free(d);
  return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (strcmp(id, BT_STACK_MODULE_ID) != 0) return -EINVAL;
  auto* d = static_cast<bluetooth_device_t*>(calloc(1, sizeof(bluetooth_device_t)));
  if (!d) return -ENOMEM;
  d->common.tag = HARDWARE_DEVICE_TAG;
  d->common.module = const_cast<hw_module_t*>(module);
  d->common.close = close_device;
  d->get_bluetooth_interface = get_bluetooth_interface;
  *device = &d->common;
  return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
extern __attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM;
hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1,       0, BT_HARDWARE_MODULE_ID, "simulated board Bluetooth", "sim",
    &g_methods,          nullptr, {}};
}
