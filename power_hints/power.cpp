#include "power_hints/power.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "platform/properties.h"
#include "power_hints/power_log.h"

namespace vendor::wdmk::hardware::power::V2_0::implementation {

using ::android::hardware::Void;
using ::android::hardware::power::V1_0::PowerStatePlatformSleepState;
using ::android::hardware::power::V1_0::PowerStateVoter;
using ::android::hardware::power::V1_0::Status;
using ::android::hardware::power::V1_1::PowerStateSubsystem;

namespace {

constexpr const char* kDebugFlagsProperty = "persist.sys.power.dbg_flags";
constexpr int kDefaultDebugFlags = 1;
constexpr int kDebugLogSceneLookup = 1 << 0;
constexpr int kDebugDumpRequests = 1 << 1;

// Mode counts the statistics accept: 1 .. 2^30 - 2, so that a count times a
// record pointer or a size_t cannot overflow on a 32-bit device.
constexpr ssize_t kMaxPlatformModes = 1073741822;

int readDebugFlags() {
  char value[PROPERTY_VALUE_MAX];
  property_get(kDebugFlagsProperty, value, "");
  if (value[0] == 0) return kDefaultDebugFlags;
  char* end = nullptr;
  errno = 0;
  long flags = strtol(value, &end, 0);
  if (errno != 0 || end == value || *end != 0 || flags < INT_MIN || flags > INT_MAX)
    return kDefaultDebugFlags;
  return static_cast<int>(flags);
}

// The tag as kept and logged: up to the first NUL, at most kMaxTagLength.
std::string capTag(const hidl_string& tag) {
  return std::string(tag.c_str(), strnlen(tag.c_str(), kMaxTagLength));
}

// A text field of the module's records, which need not be terminated.
hidl_string fieldText(const char* field, size_t size) {
  return hidl_string(field, strnlen(field, size));
}

// The module's platform sleep states, converted; empty on any failure.
hidl_vec<PowerStatePlatformSleepState> readPlatformStates(power_impl_t* m) {
  hidl_vec<PowerStatePlatformSleepState> out;
  if (m == nullptr || m->get_number_of_platform_modes == nullptr ||
      m->get_voter_list == nullptr || m->get_platform_low_power_stats == nullptr)
    return out;
  ssize_t modes = m->get_number_of_platform_modes(m);
  if (modes < 1 || modes > kMaxPlatformModes) return out;
  size_t n = static_cast<size_t>(modes);
  size_t* voters = static_cast<size_t*>(calloc(n, sizeof(size_t)));
  auto* states = static_cast<power_state_platform_sleep_state_t*>(
      calloc(n, sizeof(power_state_platform_sleep_state_t)));
  bool ok = voters != nullptr && states != nullptr && m->get_voter_list(m, voters) == 0;
  for (size_t i = 0; ok && i < n; i++) {
    states[i].number_of_voters = voters[i];
    if (voters[i] == 0) continue;
    states[i].voters = static_cast<power_state_voter_t*>(calloc(voters[i], sizeof(power_state_voter_t)));
    ok = states[i].voters != nullptr;
  }
  if (ok) ok = m->get_platform_low_power_stats(m, states) == 0;
  if (ok) {
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
      const power_state_platform_sleep_state_t& s = states[i];
      PowerStatePlatformSleepState& d = out[i];
      d.name = fieldText(s.name, sizeof s.name);
      d.residencyInMsecSinceBoot = s.residency_in_msec_since_boot;
      d.totalTransitions = s.total_transitions;
      d.supportedOnlyInSuspend = s.supported_only_in_suspend;
      // What was allocated, whatever the module wrote into number_of_voters.
      d.voters.resize(voters[i]);
      for (size_t j = 0; j < voters[i]; j++) {
        const power_state_voter_t& v = s.voters[j];
        d.voters[j].name = fieldText(v.name, sizeof v.name);
        d.voters[j].totalTimeInMsecVotedForSinceBoot = v.total_time_in_msec_voted_for_since_boot;
        d.voters[j].totalNumberOfTimesVotedSinceBoot = v.total_number_of_times_voted_since_boot;
      }
    }
  }
  // The voter arrays are ours: free them by what we allocated.
  if (states != nullptr && voters != nullptr)
    for (size_t i = 0; i < n; i++) free(states[i].voters);
  free(states);
  free(voters);
  return out;
}

}  // namespace

// ---- client keys

int ClientKeys::find(const IBase* client) const {
  auto it = mEntries.find(client);
  return it == mEntries.end() ? 0 : it->second.key;
}

int ClientKeys::hold(const IBase* client) {
  auto it = mEntries.find(client);
  if (it != mEntries.end()) {
    it->second.holds++;
    return it->second.key;
  }
  // Fewer than INT32_MAX clients are ever live, so this finds a free key.
  while (mInUse.count(mNext) != 0) mNext = mNext == INT_MAX ? 1 : mNext + 1;
  int key = mNext;
  mNext = mNext == INT_MAX ? 1 : mNext + 1;
  mInUse.insert(key);
  mEntries.emplace(client, Entry{key, 1});
  return key;
}

void ClientKeys::drop(const IBase* client) {
  auto it = mEntries.find(client);
  if (it == mEntries.end()) return;
  if (--it->second.holds > 0) return;
  mInUse.erase(it->second.key);
  mEntries.erase(it);
}

// ---- requests and death recipients

PowerHintRequest::PowerHintRequest(const sp<IBase>& client, const hidl_string& tag,
                                   int32_t sceneId, const sp<Power>& service)
    : mClient(client), mSceneId(sceneId), mTag(capTag(tag)), mService(service) {}

void PowerHintRequest::serviceDied(uint64_t, const wp<IBase>&) {
  PLOGD("Enter %s: ", "serviceDied");
  // The release below drops the map's reference, which may be the last but
  // this one: this request must outlive its own call.
  sp<PowerHintRequest> self(this);
  mService->releasePowerHintBySceneId(mClient, mSceneId);
}

void PowerDeathRecipient::serviceDied(uint64_t, const wp<IBase>& who) {
  PLOGD("Enter %s: ", "serviceDied");
  sp<Power> service = mService.promote();
  if (service != nullptr) service->gnssServiceDied(who);
}

// ---- the service

Power::Power(power_impl_t* module) : mModule(module), mDebugFlags(readDebugFlags()) {
  PLOGD("Enter %s: mModule:%p, mDebugFlags:%x", "Power", static_cast<void*>(mModule),
        static_cast<unsigned>(mDebugFlags));
  if (mModule != nullptr && mModule->init != nullptr) {
    PLOGD("%s: mModule init()", "Power");
    mModule->init(mModule);
  }
}

Power::~Power() {
  PLOGD("%s Bgn: mModule %p", "~Power", static_cast<void*>(mModule));
  for (auto it = mSceneMap.begin(); it != mSceneMap.end();) {
    it = mSceneMap.erase(it);
    mCounterNewMap--;
  }
  PLOGD("%s End: mCounterNewMap:%d", "~Power", mCounterNewMap);
  if (mIGnssExt != nullptr && mGnssDeathRecipient != nullptr)
    mIGnssExt->unlinkToDeath(mGnssDeathRecipient);
  mIGnssExt.clear();
  mGnssDeathRecipient.clear();
}

sp<IGnssExt> Power::gnssService() {
  std::lock_guard<std::mutex> lock(mGnssLock);
  if (mIGnssExt == nullptr) {
    PLOGD("%s: Get IGnss service Bgn", "setInteractive");
    sp<IGnssExt> found = IGnssExt::getService("default");
    PLOGD("%s: Get IGnss service End", "setInteractive");
    if (found != nullptr) {
      if (mGnssDeathRecipient == nullptr) mGnssDeathRecipient = new PowerDeathRecipient(this);
      // A service that is already dead would never tell us: look again next time.
      if (found->linkToDeath(mGnssDeathRecipient, 0).withDefault(false)) {
        mIGnssExt = found;
      } else {
        PLOGE("%s: IGnssExt died before linkToDeath", "setInteractive");
      }
    }
  }
  return mIGnssExt;
}

void Power::gnssServiceDied(const wp<IBase>& who) {
  sp<IGnssExt> dead;  // released after the lock
  sp<PowerDeathRecipient> recipient;
  {
    std::lock_guard<std::mutex> lock(mGnssLock);
    // A service found again since that death stays.
    if (mIGnssExt == nullptr || static_cast<IBase*>(mIGnssExt.get()) != who.unsafe_get()) return;
    dead = mIGnssExt;
    mIGnssExt.clear();
    recipient = mGnssDeathRecipient;
  }
  dead->unlinkToDeath(recipient);
}

Return<void> Power::setInteractive(bool interactive) {
  sp<IGnssExt> gnss = gnssService();
  if (gnss != nullptr) {
    gnss->setInteractiveState(interactive);
  } else {
    PLOGE("%s: mIGnssExt is nullptr!!!", "setInteractive");
  }
  if (mModule != nullptr && mModule->set_interactive != nullptr)
    mModule->set_interactive(mModule, interactive ? 1 : 0);
  return Void();
}

Return<void> Power::powerHint(PowerHint hint, int32_t data) {
  if (mModule != nullptr && mModule->power_hint != nullptr) {
    int value = data;
    mModule->power_hint(mModule, static_cast<int>(hint), data != 0 ? &value : nullptr);
  }
  return Void();
}

Return<void> Power::powerHintAsync(PowerHint hint, int32_t data) { return powerHint(hint, data); }

Return<void> Power::setFeature(Feature feature, bool activate) {
  if (mModule != nullptr && mModule->set_feature != nullptr)
    mModule->set_feature(mModule, static_cast<int>(feature), activate ? 1 : 0);
  return Void();
}

Return<void> Power::getPlatformLowPowerStats(getPlatformLowPowerStats_cb cb) {
  cb(readPlatformStates(mModule), Status::SUCCESS);
  return Void();
}

Return<void> Power::getSubsystemLowPowerStats(getSubsystemLowPowerStats_cb cb) {
  // The module's subsystem operation has no agreed record layout: report
  // none, and always answer so that no caller waits for a callback.
  cb(hidl_vec<PowerStateSubsystem>(), Status::SUCCESS);
  return Void();
}

Return<void> Power::acquirePowerHintBySceneId(const sp<IBase>& client, const hidl_string& tag,
                                              int32_t sceneId) {
  if (client == nullptr) {
    PLOGE("%s: no client for scene:%x", "acquirePowerHintBySceneId", sceneId);
    return Void();
  }
  std::string capped = capTag(tag);
  sp<PowerHintRequest> dropped;  // a request given up is released after the lock
  std::lock_guard<std::mutex> lock(mLock);
  auto scene = mSceneMap.find(sceneId);
  int key = mClientKeys.find(client.get());
  if (scene != mSceneMap.end() && key != 0 && scene->second->count(key) != 0) {
    PLOGD("%s repeat request same scene:%x, ignore the request", capped.c_str(), sceneId);
    return Void();
  }
  sp<PowerHintRequest> request =
      new (std::nothrow) PowerHintRequest(client, hidl_string(capped), sceneId, this);
  if (request == nullptr) {
    PLOGE("Alloc PowerHintRequest failed");
    return Void();
  }
  if (scene == mSceneMap.end()) {
    scene = mSceneMap.emplace(sceneId, std::make_unique<RequestMap>()).first;
    mCounterNewMap++;
  }
  RequestMap& requests = *scene->second;
  key = mClientKeys.hold(client.get());
  requests[key] = request;
  if (!client->linkToDeath(request, 0).withDefault(false)) {
    // A dead client can never release: never switch the scene on for it.
    PLOGE("%s: the client is dead, %s scene:%x not held", "acquirePowerHintBySceneId",
          capped.c_str(), sceneId);
    requests.erase(key);
    mClientKeys.drop(client.get());
    dropped = request;
    return Void();
  }
  if (mDebugFlags & kDebugDumpRequests) showPowerHintRequestMapLocked();
  if (requests.size() == 1) powerHintAsync(static_cast<PowerHint>(sceneId), 1);
  return Void();
}

Return<void> Power::releasePowerHintBySceneId(const sp<IBase>& client, int32_t sceneId) {
  if (client == nullptr) return Void();
  sp<PowerHintRequest> dropped;  // the last holder of a request may be the map: free it unlocked
  std::lock_guard<std::mutex> lock(mLock);
  int key = mClientKeys.find(client.get());
  auto scene = mSceneMap.find(sceneId);
  if (key == 0 || scene == mSceneMap.end()) return Void();
  RequestMap& requests = *scene->second;
  auto entry = requests.find(key);
  if (entry == requests.end()) return Void();
  if (entry->second == nullptr) {
    PLOGD("%s: The PowerHintRequest is null in value_map", "releasePowerHintBySceneId");
    return Void();
  }
  dropped = entry->second;
  client->unlinkToDeath(dropped);
  requests.erase(entry);
  mClientKeys.drop(client.get());
  if (mDebugFlags & kDebugDumpRequests) showPowerHintRequestMapLocked();
  if (requests.empty()) powerHintAsync(static_cast<PowerHint>(sceneId), 0);
  return Void();
}

Return<void> Power::acquirePowerHintBySceneName(const sp<IBase>& client, const hidl_string& tag,
                                                const hidl_string& sceneName) {
  int32_t id = getSceneIdByName(sceneName);
  if (id != 0) {
    acquirePowerHintBySceneId(client, tag, id);
  } else {
    PLOGD("%s: Don't support %s scene", "acquirePowerHintBySceneName", sceneName.c_str());
  }
  return Void();
}

Return<void> Power::releasePowerHintBySceneName(const sp<IBase>& client,
                                                const hidl_string& sceneName) {
  int32_t id = getSceneIdByName(sceneName);
  if (id != 0) {
    releasePowerHintBySceneId(client, id);
  } else {
    PLOGD("%s: Don't support %s scene", "releasePowerHintBySceneName", sceneName.c_str());
  }
  return Void();
}

Return<int32_t> Power::getSceneIdByName(const hidl_string& sceneName) {
  if (mDebugFlags & kDebugLogSceneLookup)
    PLOGD("Enter %s: sceneName:%s", "getSceneIdByName", sceneName.c_str());
  if (mModule == nullptr || mModule->get_scene_id_by_name == nullptr) return 0;
  char name[POWER_SCENE_NAME_MAX + 4] = {};
  memcpy(name, sceneName.c_str(), strnlen(sceneName.c_str(), POWER_SCENE_NAME_MAX));
  return mModule->get_scene_id_by_name(mModule, name);
}

Return<void> Power::showPowerHintRequestMap() {
  std::lock_guard<std::mutex> lock(mLock);
  showPowerHintRequestMapLocked();
  return Void();
}

void Power::showPowerHintRequestMapLocked() {
  // In id and key order, so that two dumps of the same state read the same.
  std::vector<int32_t> scenes;
  for (const auto& s : mSceneMap) scenes.push_back(s.first);
  std::sort(scenes.begin(), scenes.end());
  PLOGD(">>>Print PowerHint request bgn");
  for (int32_t id : scenes) {
    PLOGD("Scene %x:", static_cast<unsigned>(id));
    std::vector<std::pair<int, const PowerHintRequest*>> held;
    for (const auto& r : *mSceneMap[id]) held.emplace_back(r.first, r.second.get());
    std::sort(held.begin(), held.end());
    for (const auto& h : held)
      PLOGD("\thandle:%x, Tag:%s", static_cast<unsigned>(h.first),
            h.second != nullptr ? h.second->mTag.c_str() : "");
  }
  PLOGD("<<<Print PowerHint request end");
}

}  // namespace vendor::wdmk::hardware::power::V2_0::implementation
