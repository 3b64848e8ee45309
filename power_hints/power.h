// The power hint service: vendor.wdmk.hardware.power@2.0::IPower over the
// legacy power module (power_hints/power_impl.h).
//
// Standard operations go straight to the module. Scene holds: each client
// (any IBase object, told apart by identity) holds a scene at most once; the
// scene is switched on in the module when its first holder arrives and off
// when its last holder releases it or dies. The module is called for a scene
// change with the scene lock held, so on and off calls of one scene never
// cross.
//
// Threads: every method may be called from any thread; death notifications
// arrive on the runtime's death thread. Logs go under the tag
// "android.hardware.power@2.0-impl". Nothing here ends the process.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/hidl/hidl.h"
#include "power_hints/interfaces/gnss_ext.h"
#include "power_hints/interfaces/power.h"
#include "power_hints/power_impl.h"

namespace vendor::wdmk::hardware::power::V2_0::implementation {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::power::V1_0::Feature;
using ::android::hardware::power::V1_0::PowerHint;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::wdmk::hardware::gnss::V1_0::IGnssExt;

// Longest tag kept and logged, in characters.
constexpr size_t kMaxTagLength = 128;

struct Power;

// One scene held by one client; linked to the client's death.
struct PowerHintRequest : public hidl_death_recipient {
  PowerHintRequest(const sp<IBase>& client, const hidl_string& tag, int32_t sceneId,
                   const sp<Power>& service);
  void serviceDied(uint64_t cookie, const wp<IBase>& who) override;

  const sp<IBase> mClient;
  const int32_t mSceneId;
  const std::string mTag;  // at most kMaxTagLength characters
  const sp<Power> mService;
};

// Linked to the GNSS extension service's death.
struct PowerDeathRecipient : public hidl_death_recipient {
  explicit PowerDeathRecipient(const wp<Power>& service) : mService(service) {}
  void serviceDied(uint64_t cookie, const wp<IBase>& who) override;

  const wp<Power> mService;
};

// Gives each client object with live requests a distinct key, the same for
// every call while it has any. Keys are 1..INT32_MAX; 0 means "none".
// The caller serialises access.
class ClientKeys {
 public:
  // The client's key, or 0 when it holds nothing.
  int find(const IBase* client) const;
  // The client's key, made when it has none; counts one more hold.
  int hold(const IBase* client);
  // Counts one hold less; the key goes with the last.
  void drop(const IBase* client);

 private:
  struct Entry {
    int key;
    int holds;
  };
  std::unordered_map<const IBase*, Entry> mEntries;
  std::unordered_set<int> mInUse;
  int mNext = 1;
};

struct Power : public IPower {
  // `module` (not owned) must outlive the service; NULL means no module.
  explicit Power(power_impl_t* module);
  ~Power() override;

  // android.hardware.power@1.0
  Return<void> setInteractive(bool interactive) override;
  Return<void> powerHint(PowerHint hint, int32_t data) override;
  Return<void> setFeature(Feature feature, bool activate) override;
  Return<void> getPlatformLowPowerStats(getPlatformLowPowerStats_cb cb) override;
  // android.hardware.power@1.1
  Return<void> getSubsystemLowPowerStats(getSubsystemLowPowerStats_cb cb) override;
  Return<void> powerHintAsync(PowerHint hint, int32_t data) override;
  // vendor.wdmk.hardware.power@2.0
  Return<void> acquirePowerHintBySceneId(const sp<IBase>& client, const hidl_string& tag,
                                         int32_t sceneId) override;
  Return<void> releasePowerHintBySceneId(const sp<IBase>& client, int32_t sceneId) override;
  Return<void> acquirePowerHintBySceneName(const sp<IBase>& client, const hidl_string& tag,
                                           const hidl_string& sceneName) override;
  Return<void> releasePowerHintBySceneName(const sp<IBase>& client,
                                           const hidl_string& sceneName) override;
  Return<int32_t> getSceneIdByName(const hidl_string& sceneName) override;
  Return<void> showPowerHintRequestMap() override;

  // The GNSS extension service `who` died: forget it if it is ours.
  void gnssServiceDied(const wp<IBase>& who);

 private:
  using RequestMap = std::unordered_map<int, sp<PowerHintRequest>>;

  void showPowerHintRequestMapLocked();
  // The GNSS extension service, looked up when not known yet; may be null.
  sp<IGnssExt> gnssService();

  power_impl_t* const mModule;
  std::unordered_map<int32_t, std::unique_ptr<RequestMap>> mSceneMap;
  std::mutex mLock;  // guards mSceneMap, every RequestMap and mClientKeys
  int mDebugFlags;
  int mCounterNewMap = 0;
  ClientKeys mClientKeys;

  std::mutex mGnssLock;  // guards mIGnssExt and mGnssDeathRecipient
  sp<IGnssExt> mIGnssExt;
  sp<PowerDeathRecipient> mGnssDeathRecipient;
};

}  // namespace vendor::wdmk::hardware::power::V2_0::implementation
