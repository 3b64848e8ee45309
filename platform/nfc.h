// The legacy "nfc_nci" hardware module interface: the one NCI controller
// device an NFC module opens and the calls the NFC stack makes on it. The
// module is found with hw_get_module("nfc_nci", ...) (platform/hardware.h).
//
// The device carries NCI packets both ways: `write` sends one command
// packet to the controller; every packet the controller sends (responses
// and notifications) comes back through the data callback, on the module's
// own thread. Events (open complete, post-init complete, ...) come through
// the event callback, also on the module's thread.
#pragma once

#include <stdint.h>

#include "platform/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NFC_NCI_HARDWARE_MODULE_ID "nfc_nci"
#define NFC_NCI_CONTROLLER "nci"

typedef uint8_t nfc_event_t;
typedef uint8_t nfc_status_t;

// Events of the event callback.
enum {
  HAL_NFC_OPEN_CPLT_EVT = 0,
  HAL_NFC_CLOSE_CPLT_EVT = 1,
  HAL_NFC_POST_INIT_CPLT_EVT = 2,
  HAL_NFC_PRE_DISCOVER_CPLT_EVT = 3,
  HAL_NFC_REQUEST_CONTROL_EVT = 4,
  HAL_NFC_RELEASE_CONTROL_EVT = 5,
  HAL_NFC_ERROR_EVT = 6,
};
// Status values: 0 is success.
enum { HAL_NFC_STATUS_OK = 0, HAL_NFC_STATUS_FAILED = 1 };

typedef void(nfc_stack_callback_t)(nfc_event_t event, nfc_status_t status);
typedef void(nfc_stack_data_callback_t)(uint16_t data_len, uint8_t* p_data);

struct nfc_nci_device_t {
  struct hw_device_t common;
  // Powers the controller up and starts the module's thread; completion
  // comes as HAL_NFC_OPEN_CPLT_EVT with its status. 0 or a negative errno.
  int (*open)(const struct nfc_nci_device_t* dev, nfc_stack_callback_t* p_cback,
              nfc_stack_data_callback_t* p_data_cback);
  // Sends one NCI packet of `data_len` bytes. The count sent, or a negative
  // errno.
  int (*write)(const struct nfc_nci_device_t* dev, uint16_t data_len, const uint8_t* p_data);
  // Hands the module the controller's CORE_INIT response; completion comes
  // as HAL_NFC_POST_INIT_CPLT_EVT. 0 or a negative errno.
  int (*core_initialized)(const struct nfc_nci_device_t* dev, uint8_t* p_core_init_rsp_params);
  // Stops the module's thread and powers the controller down. 0 or a
  // negative errno. No callback comes after it returns.
  int (*close)(const struct nfc_nci_device_t* dev);
};

#ifdef __cplusplus
}
#endif
