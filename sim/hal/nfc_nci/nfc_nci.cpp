// The simulated board's NFC module: id "nfc_nci", device "nci". It relays
// the stack's NCI packets to the controller's driver "/dev/sec-nfc" (the
// tree's device model, reached through the platform seam as the board's
// module reaches the kernel driver) and hands back every packet the
// controller sends, and its events, on a thread of its own.
//
// Open sets the driver's full-power NCI mode and completes as the tree's
// scenario says (sim/nfc/nfc_sim.h, key "open"): with the open-complete
// event and status 0 ("ok") or 1 ("fail"), or by resetting the controller
// itself so that the reset answer arrives first ("reset").
// core_initialized completes with the post-init event, status 0.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/files.h"
#include "platform/nfc.h"
#include "sim/nfc/nfc_sim.h"

namespace {

const unsigned long kSetMode = 0x40045301;
const uint8_t kCoreReset[] = {0x20, 0x00, 0x01, 0x01};

struct Device {
  nfc_nci_device_t dev;  // first: the loader's handle points here
  int driver = -1;
  int events[2] = {-1, -1};  // queued events: pairs of bytes (event, status)
  bool running = false;
  pthread_t thread;
  nfc_stack_callback_t* cback = nullptr;
  nfc_stack_data_callback_t* data_cback = nullptr;
};

Device* of(const nfc_nci_device_t* d) {
  return reinterpret_cast<Device*>(const_cast<nfc_nci_device_t*>(d));
}

void post_event(Device* d, nfc_event_t event, nfc_status_t status) {
  uint8_t e[2] = {event, status};
  ssize_t n = write(d->events[1], e, sizeof e);
  (void)n;
}

// The module's thread: controller packets to the data callback, queued
// events to the event callback, until the event pipe closes.
void* relay(void* arg) {
  Device* d = static_cast<Device*>(arg);
  uint8_t buf[512];
  for (;;) {
    pollfd p[2] = {{d->driver, POLLIN, 0}, {d->events[0], POLLIN, 0}};
    int r = platform_poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (p[0].revents & POLLIN) {
      ssize_t n = dev_read(d->driver, buf, sizeof buf);
      if (n > 0) d->data_cback(static_cast<uint16_t>(n), buf);
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      uint8_t e[2];
      ssize_t n = read(d->events[0], e, sizeof e);
      if (n != static_cast<ssize_t>(sizeof e)) break;  // closed: stop
      d->cback(e[0], e[1]);
    }
  }
  return nullptr;
}

int nci_open(const nfc_nci_device_t* dev, nfc_stack_callback_t* cback,
             nfc_stack_data_callback_t* data_cback) {
  Device* d = of(dev);
  if (d->running) return -EBUSY;
  d->driver = dev_open("/dev/sec-nfc", O_RDWR | O_NOCTTY);
  if (d->driver < 0) return -errno;
  if (dev_ioctl(d->driver, kSetMode, 1UL) != 0 || pipe2(d->events, O_CLOEXEC) != 0) {
    int err = errno;
    dev_close(d->driver);
    d->driver = -1;
    return -err;
  }
  d->cback = cback;
  d->data_cback = data_cback;
  if (pthread_create(&d->thread, nullptr, relay, d) != 0) {
    close(d->events[0]);
    close(d->events[1]);
    dev_close(d->driver);
    d->driver = -1;
    return -EAGAIN;
  }
  d->running = true;
  const char* root = platform_device_root();
  std::string how = root ? sim::nfc::setting(root, "open", "ok") : "ok";
  if (how == "reset") {
    dev_write(d->driver, kCoreReset, sizeof kCoreReset);
  } else {
    post_event(d, HAL_NFC_OPEN_CPLT_EVT, how == "fail" ? HAL_NFC_STATUS_FAILED : HAL_NFC_STATUS_OK);
  }
  return 0;
}

int nci_write(const nfc_nci_device_t* dev, uint16_t len, const uint8_t* data) {
  Device* d = of(dev);
  if (!d->running) return -EBADF;
  ssize_t n = dev_write(d->driver, data, len);
  return n < 0 ? -errno : static_cast<int>(n);
}

int nci_core_initialized(const nfc_nci_device_t* dev, uint8_t*) {
  Device* d = of(dev);
  if (!d->running) return -EBADF;
  post_event(d, HAL_NFC_POST_INIT_CPLT_EVT, HAL_NFC_STATUS_OK);
  return 0;
}

int nci_close(const nfc_nci_device_t* dev) {
  Device* d = of(dev);
  if (!d->running) return 0;
  close(d->events[1]);  // the thread reads the end and stops
  pthread_join(d->thread, nullptr);
  close(d->events[0]);
  dev_close(d->driver);
  d->driver = -1;
  d->running = false;
  return 0;
}

int close_device(hw_device_t* common) {
  Device* d = reinterpret_cast<Device*>(common);
  nci_close(&d->dev);
  delete d;
  return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (strcmp(id, NFC_NCI_CONTROLLER) != 0) return -EINVAL;
  Device* d = new Device;
  memset(&d->dev, 0, sizeof d->dev);
  d->dev.common.tag = HARDWARE_DEVICE_TAG;
  d->dev.common.module = const_cast<hw_module_t*>(module);
  d->dev.common.close = close_device;
  d->dev.open = nci_open;
  d->dev.write = nci_write;
  d->dev.core_initialized = nci_core_initialized;
  d->dev.close = nci_close;
  *device = &d->dev.common;
  return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
extern __attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM;
hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1, 0, NFC_NCI_HARDWARE_MODULE_ID, "simulated board NFC", "sim",
    &g_methods, nullptr, {}};
}
