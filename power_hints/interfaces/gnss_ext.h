// vendor.wdmk.hardware.gnss@1.0::IGnssExt, the part of the GNSS extension
// service that the power service calls: the screen's interactive state.
#pragma once

#include "platform/hidl/hidl.h"

namespace vendor::wdmk::hardware::gnss::V1_0 {

using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;

struct IGnssExt : public IBase {
  static constexpr const char* descriptor = "vendor.wdmk.hardware.gnss@1.0::IGnssExt";
  HIDL_INTERFACE_COMMON(IGnssExt, IBase)

  // The screen went on (true) or off (false).
  virtual Return<void> setInteractiveState(bool interactive) = 0;
};

}  // namespace vendor::wdmk::hardware::gnss::V1_0
