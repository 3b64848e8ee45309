// The legacy Bluetooth HAL: module id "bluetooth", device id "bluetooth",
// and the interface the device hands out. Only what the factory test uses
// is declared; the records keep the platform's layout up to the last field
// used. The stack calls the callbacks on threads of its own.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BT_HARDWARE_MODULE_ID "bluetooth"
#define BT_STACK_MODULE_ID "bluetooth"

// States and property types come from the stack as plain ints, and a stack
// may send values no enumerator here names (states of its own, property
// types of newer stacks). In C++ those enums take the whole int range, so
// such a value is one to compare and leave aside, not one outside its type.
#ifdef __cplusplus
#define BT_STACK_ENUM enum : int
#else
#define BT_STACK_ENUM enum
#endif

typedef enum {
  BT_STATUS_SUCCESS = 0,
  BT_STATUS_FAIL = 1,
  BT_STATUS_NOT_READY = 2,
  BT_STATUS_NOMEM = 3,
  BT_STATUS_BUSY = 4,
  BT_STATUS_DONE = 5,
  BT_STATUS_UNSUPPORTED = 6,
  BT_STATUS_PARM_INVALID = 7,
  BT_STATUS_UNHANDLED = 8,
  BT_STATUS_AUTH_FAILURE = 9,
  BT_STATUS_RMT_DEV_DOWN = 10,
  BT_STATUS_AUTH_REJECTED = 11,
} bt_status_t;

typedef BT_STACK_ENUM { BT_STATE_OFF = 0, BT_STATE_ON = 1 } bt_state_t;

typedef BT_STACK_ENUM { BT_DISCOVERY_STOPPED = 0, BT_DISCOVERY_STARTED = 1 } bt_discovery_state_t;

typedef enum { ASSOCIATE_JVM = 0, DISASSOCIATE_JVM = 1 } bt_cb_thread_evt;

typedef struct {
  uint8_t address[6];
} __attribute__((packed)) bt_bdaddr_t;

typedef BT_STACK_ENUM {
  BT_PROPERTY_BDNAME = 0x1,             // val: bytes of the name, len its length (no zero)
  BT_PROPERTY_BDADDR = 0x2,             // val: bt_bdaddr_t
  BT_PROPERTY_UUIDS = 0x3,
  BT_PROPERTY_CLASS_OF_DEVICE = 0x4,
  BT_PROPERTY_TYPE_OF_DEVICE = 0x5,
  BT_PROPERTY_SERVICE_RECORD = 0x6,
  BT_PROPERTY_ADAPTER_SCAN_MODE = 0x7,  // val: bt_scan_mode_t
  BT_PROPERTY_REMOTE_RSSI = 0xB,        // val: int8_t, dBm
} bt_property_type_t;

typedef enum {
  BT_SCAN_MODE_NONE = 0,
  BT_SCAN_MODE_CONNECTABLE = 1,
  BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE = 2,
} bt_scan_mode_t;

typedef struct {
  bt_property_type_t type;
  int len;
  void* val;
} bt_property_t;

typedef void (*adapter_state_changed_callback)(bt_state_t state);
typedef void (*adapter_properties_callback)(bt_status_t status, int num_properties,
                                            bt_property_t* properties);
typedef void (*remote_device_properties_callback)(bt_status_t status, bt_bdaddr_t* bd_addr,
                                                  int num_properties, bt_property_t* properties);
typedef void (*device_found_callback)(int num_properties, bt_property_t* properties);
typedef void (*discovery_state_changed_callback)(bt_discovery_state_t state);
typedef void (*callback_thread_event)(bt_cb_thread_evt evt);
typedef void (*bt_generic_callback)(void);

// The stack's callbacks; a NULL entry is never called. Entries after
// thread_evt_cb are left NULL by the factory test.
typedef struct {
  size_t size;  // sizeof(bt_callbacks_t)
  adapter_state_changed_callback adapter_state_changed_cb;
  adapter_properties_callback adapter_properties_cb;
  remote_device_properties_callback remote_device_properties_cb;
  device_found_callback device_found_cb;
  discovery_state_changed_callback discovery_state_changed_cb;
  bt_generic_callback pin_request_cb;
  bt_generic_callback ssp_request_cb;
  bt_generic_callback bond_state_changed_cb;
  bt_generic_callback acl_state_changed_cb;
  callback_thread_event thread_evt_cb;
  bt_generic_callback dut_mode_recv_cb;
  bt_generic_callback le_test_mode_cb;
  bt_generic_callback energy_info_cb;
} bt_callbacks_t;

typedef void (*alarm_cb)(void* data);
typedef bool (*set_wake_alarm_callout)(uint64_t delay_millis, bool should_wake, alarm_cb cb,
                                       void* data);
typedef int (*acquire_wake_lock_callout)(const char* lock_name);
typedef int (*release_wake_lock_callout)(const char* lock_name);

// What the stack asks of the system: a timer and wake locks.
typedef struct {
  size_t size;  // sizeof(bt_os_callouts_t): 16 on 32-bit targets
  set_wake_alarm_callout set_wake_alarm;
  acquire_wake_lock_callout acquire_wake_lock;
  release_wake_lock_callout release_wake_lock;
} bt_os_callouts_t;

// The Bluetooth interface. Every call returns a bt_status_t except cleanup;
// enable, disable and the discovery calls report their outcome later
// through the callbacks.
typedef struct {
  size_t size;
  int (*init)(bt_callbacks_t* callbacks);
  int (*enable)(bool guest_mode);
  int (*disable)(void);
  void (*cleanup)(void);
  int (*get_adapter_properties)(void);
  int (*get_adapter_property)(bt_property_type_t type);
  int (*set_adapter_property)(const bt_property_t* property);
  int (*get_remote_device_properties)(bt_bdaddr_t* remote_addr);
  int (*get_remote_device_property)(bt_bdaddr_t* remote_addr, bt_property_type_t type);
  int (*set_remote_device_property)(bt_bdaddr_t* remote_addr, const bt_property_t* property);
  int (*get_remote_service_record)(bt_bdaddr_t* remote_addr, const void* uuid);
  int (*get_remote_services)(bt_bdaddr_t* remote_addr);
  int (*start_discovery)(void);
  int (*cancel_discovery)(void);
  int (*create_bond)(const bt_bdaddr_t* bd_addr, int transport);
  int (*remove_bond)(const bt_bdaddr_t* bd_addr);
  int (*cancel_bond)(const bt_bdaddr_t* bd_addr);
  int (*get_connection_state)(const bt_bdaddr_t* bd_addr);
  int (*pin_reply)(const bt_bdaddr_t* bd_addr, uint8_t accept, uint8_t pin_len, void* pin_code);
  int (*ssp_reply)(const bt_bdaddr_t* bd_addr, int variant, uint8_t accept, uint32_t passkey);
  const void* (*get_profile_interface)(const char* profile_id);
  int (*dut_mode_configure)(uint8_t enable);
  int (*dut_mode_send)(uint16_t opcode, uint8_t* buf, uint8_t len);
  int (*le_test_mode)(uint16_t opcode, uint8_t* buf, uint8_t len);
  int (*config_hci_snoop_log)(uint8_t enable);
  int (*set_os_callouts)(bt_os_callouts_t* callouts);
} bt_interface_t;

// The device the module opens for BT_STACK_MODULE_ID.
typedef struct {
  struct hw_device_t common;
  const bt_interface_t* (*get_bluetooth_interface)(void);
} bluetooth_device_t;

typedef bluetooth_device_t bluetooth_module_t;

#ifdef __cplusplus
}
#endif
