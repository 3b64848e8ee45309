// Bluetooth discovery through the legacy "bluetooth" HAL module: load it,
// start the stack, enable the adapter, discover until the first new device
// is found, then disable and clean up.
//
// Returns: 0 on success, -1 on failure (logged).
//
// Threads: one thread runs a scan at a time (a sequence's background
// starter or the runner thread; eng_bt_scan_running tells the runner the
// starter is still at it). The stack's callbacks run on its own threads and
// write the device list under a lock. Nothing here ends the process.
#pragma once

#include <stdint.h>

#include "platform/bluetooth.h"

enum {
  BT_DEVICE_SLOTS = 10,
  BT_ADDR_TEXT_SIZE = 40,
  BT_NAME_SIZE = 249,  // the name and its zero
  BT_OPEN_WAIT_S = 3,
  BT_DISCOVERY_WAIT_S = 20,
};

struct bt_device {
  uint8_t addr[6];
  char addr_text[BT_ADDR_TEXT_SIZE];  // "%02X:%02X:%02X:%02X:%02X:%02X"
  char name[BT_NAME_SIZE];
};

#ifdef __cplusplus
extern "C" {
#endif

int eng_bt_open(void);
void eng_bt_init(void);
void eng_bt_enable(void);
void eng_bt_disable(void);
void eng_bt_cleanup(void);
void eng_bt_start_discovery(void);
void eng_bt_cancel_discovery(void);
// The whole scan (see above); the device list is cleared first. 0, or -1
// when the stack did not come up.
int eng_bt_scan_start(void);
// 1 while eng_bt_scan_start runs.
int eng_bt_scan_running(void);
// Logs the list; returns the device count.
int eng_bt_get_discovery_result(int print);
// The devices found: a copy of entry `i` into `out`; 0, or -1 outside the
// list.
int eng_bt_device(int i, struct bt_device* out);
int eng_bt_device_count(void);
void eng_bt_clear_devices(void);
// The stack's device-found callback: a report's address (BT_PROPERTY_BDADDR)
// and name (BT_PROPERTY_BDNAME, its length given, no zero) join the list
// when the address is new and a slot is free; the first new device ends the
// discovery. A report without an address is ignored.
void eng_bt_device_found(int num_properties, bt_property_t* properties);
// Logs a HAL call's status; returns it.
int check_return_status(bt_status_t status);

#ifdef __cplusplus
}
#endif
