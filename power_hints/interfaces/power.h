// The power HAL interfaces the service implements: the standard
// android.hardware.power@1.0 and @1.1 IPower and their types, and the scene
// extension vendor.wdmk.hardware.power@2.0::IPower. Written for the
// in-process HIDL runtime (platform/hidl/hidl.h).
#pragma once

#include <stdint.h>

#include "platform/hidl/hidl.h"

namespace android::hardware::power::V1_0 {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;

enum class PowerHint : uint32_t {
  VSYNC = 1,
  INTERACTION = 2,
  VIDEO_ENCODE = 3,
  VIDEO_DECODE = 4,
  LOW_POWER = 5,
  SUSTAINED_PERFORMANCE = 6,
  VR_MODE = 7,
  LAUNCH = 8,
};

enum class Feature : uint32_t {
  POWER_FEATURE_DOUBLE_TAP_TO_WAKE = 1,
};

enum class Status : uint32_t {
  SUCCESS = 0,
  FILESYSTEM_ERROR = 1,
};

struct PowerStateVoter {
  hidl_string name;
  uint64_t totalTimeInMsecVotedForSinceBoot = 0;
  uint64_t totalNumberOfTimesVotedSinceBoot = 0;
};

struct PowerStatePlatformSleepState {
  hidl_string name;
  uint64_t residencyInMsecSinceBoot = 0;
  uint64_t totalTransitions = 0;
  bool supportedOnlyInSuspend = false;
  hidl_vec<PowerStateVoter> voters;
};

struct IPower : public IBase {
  static constexpr const char* descriptor = "android.hardware.power@1.0::IPower";
  HIDL_INTERFACE_COMMON(IPower, IBase)

  using getPlatformLowPowerStats_cb =
      std::function<void(const hidl_vec<PowerStatePlatformSleepState>& states, Status status)>;

  virtual Return<void> setInteractive(bool interactive) = 0;
  virtual Return<void> powerHint(PowerHint hint, int32_t data) = 0;
  virtual Return<void> setFeature(Feature feature, bool activate) = 0;
  virtual Return<void> getPlatformLowPowerStats(getPlatformLowPowerStats_cb cb) = 0;
};

}  // namespace android::hardware::power::V1_0

namespace android::hardware::power::V1_1 {

using ::android::hardware::power::V1_0::PowerHint;
using ::android::hardware::power::V1_0::Status;

struct PowerStateSubsystemSleepState {
  hidl_string name;
  uint64_t residencyInMsecSinceBoot = 0;
  uint64_t totalTransitions = 0;
  uint64_t lastEntryTimestampMs = 0;
  bool supportedOnlyInSuspend = false;
};

struct PowerStateSubsystem {
  hidl_string name;
  hidl_vec<PowerStateSubsystemSleepState> states;
};

struct IPower : public ::android::hardware::power::V1_0::IPower {
  static constexpr const char* descriptor = "android.hardware.power@1.1::IPower";
  HIDL_INTERFACE_COMMON(IPower, ::android::hardware::power::V1_0::IPower)

  using getSubsystemLowPowerStats_cb =
      std::function<void(const hidl_vec<PowerStateSubsystem>& subsystems, Status status)>;

  virtual Return<void> getSubsystemLowPowerStats(getSubsystemLowPowerStats_cb cb) = 0;
  // One-way: the caller does not wait for the module.
  virtual Return<void> powerHintAsync(PowerHint hint, int32_t data) = 0;
};

}  // namespace android::hardware::power::V1_1

namespace vendor::wdmk::hardware::power::V2_0 {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;

// Scene hints: a client holds a scene (by id or by name) with a free-text
// tag; the scene is on in the power module while anyone holds it.
struct IPower : public ::android::hardware::power::V1_1::IPower {
  static constexpr const char* descriptor = "vendor.wdmk.hardware.power@2.0::IPower";
  HIDL_INTERFACE_COMMON(IPower, ::android::hardware::power::V1_1::IPower)

  virtual Return<void> acquirePowerHintBySceneId(const sp<IBase>& client, const hidl_string& tag,
                                                 int32_t sceneId) = 0;
  virtual Return<void> releasePowerHintBySceneId(const sp<IBase>& client, int32_t sceneId) = 0;
  virtual Return<void> acquirePowerHintBySceneName(const sp<IBase>& client,
                                                   const hidl_string& tag,
                                                   const hidl_string& sceneName) = 0;
  virtual Return<void> releasePowerHintBySceneName(const sp<IBase>& client,
                                                   const hidl_string& sceneName) = 0;
  // 0 when the power module does not know the name.
  virtual Return<int32_t> getSceneIdByName(const hidl_string& sceneName) = 0;
  // Writes every held request to the log.
  virtual Return<void> showPowerHintRequestMap() = 0;
};

}  // namespace vendor::wdmk::hardware::power::V2_0
