// The simulated surroundings of the power hint service: the legacy module
// "power.wdmk.so" (its controls in power_sim_controls.h), the GNSS extension service, and the
// installation of both libraries into a device tree.
#pragma once

#include "sim/power/power_sim_controls.h"

#ifdef __cplusplus

#include <mutex>
#include <string>
#include <vector>

#include "platform/hidl/hidl.h"
#include "power_hints/interfaces/gnss_ext.h"

namespace sim::power {

// Copies the service library and the simulated module into the device
// tree at `root` ("/vendor/lib/hw"); with `replace` false a library already
// there stays. "" or an error text.
std::string install(const std::string& root, bool replace);

// The simulated module as the service of the current device (DEVICE_ROOT)
// loads it: the same library object, so the same record.
class Module {
 public:
  // False when "/vendor/lib/hw/power.wdmk.so" is missing or is not the
  // simulated module.
  bool open();
  std::vector<std::string> calls() const;
  // The calls made since the previous take_calls (or open).
  std::vector<std::string> take_calls();
  void reset();
  bool set(const char* key, long value);

 private:
  char* (*calls_)(void) = nullptr;
  void (*reset_)(void) = nullptr;
  int (*set_)(const char*, long) = nullptr;
  size_t taken_ = 0;
};

// The GNSS extension service: records each interactive state it is given
// while alive; once declared dead it answers with a dead-object status.
class GnssExt : public ::vendor::wdmk::hardware::gnss::V1_0::IGnssExt {
 public:
  ::android::hardware::Return<void> setInteractiveState(bool interactive) override;
  std::vector<bool> states() const;

 private:
  mutable std::mutex lock_;
  std::vector<bool> states_;
};

// A fresh GnssExt registered as "default" (replacing any other).
::android::sp<GnssExt> start_gnss_ext();
// Declares `service` dead and waits (up to `timeout_ms`) until its death
// recipients have been told. False on timeout.
bool kill_gnss_ext(const ::android::sp<GnssExt>& service, int timeout_ms);

}  // namespace sim::power
#endif
