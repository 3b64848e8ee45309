// The in-process HIDL runtime: base interface, death thread, service
// registry and passthrough loading (see platform/hidl/hidl.h). It stands in
// for the platform's libhidlbase, libhidltransport and the hardware service
// manager for services that share the client's process.
#define LOG_TAG "HidlSupport"

#include "platform/hidl/hidl.h"

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "platform/device_root.h"
#include "platform/dynload.h"
#include "platform/log.h"

namespace android {
namespace hardware {

// An exception of EX_NONE gives a status that isOk() accepts, and description() then ignores the
// message. The transaction error stays OK, so isDeadObject() is false for every status built here.
Status Status::fromExceptionCode(int32_t exception, const char* message) {
  Status s;
  s.mException = exception;
  s.mMessage = message ? message : "";
  return s;
}

// OK maps to a plain success rather than to EX_TRANSACTION_FAILED carrying OK, so callers can pass
// a status_t through unchecked.
Status Status::fromStatusT(status_t status) {
  if (status == OK) return ok();
  Status s;
  s.mException = EX_TRANSACTION_FAILED;
  s.mTransactionError = status;
  s.mMessage = status == DEAD_OBJECT ? "dead object" : "transaction failed";
  return s;
}

std::string Status::description() const {
  if (isOk()) return "No error";
  char buf[64];
  // Only the two numbers go through the fixed buffer: "Status(", two integers of at most 11
  // characters and the punctuation need 34 of the 64 bytes. The message is appended as a string,
  // so its length does not matter.
  snprintf(buf, sizeof buf, "Status(%d, %d): ", static_cast<int>(mException),
           static_cast<int>(mTransactionError));
  return buf + mMessage;
}

}  // namespace hardware

namespace hidl::base::V1_0 {

IBase::IBase() = default;
// Destruction is not a death: the links go away with the object and nothing is posted. Recipients
// hear of it only through declareDead.
IBase::~IBase() = default;

// descriptorChain() is static, so this names IBase's own chain alone. A derived interface has to
// override it, as HIDL_INTERFACE_COMMON does, or casts to that interface yield null.
Return<void> IBase::interfaceChain(interfaceChain_cb cb) {
  cb(descriptorChain());
  return hardware::Void();
}

Return<void> IBase::interfaceDescriptor(interfaceDescriptor_cb cb) {
  cb(descriptor);
  return hardware::Void();
}

Return<bool> IBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) {
  if (recipient == nullptr) return false;
  std::lock_guard<std::mutex> lock(mDeathLock);
  // Tested under the same lock in which declareDead sets the flag and takes the links, so a link
  // is either part of that batch or refused here, never silently lost.
  if (mDead) return false;
  // Links of recipients that are gone would only pile up.
  for (size_t i = 0; i < mLinks.size();) {
    if (mLinks[i].recipient.promote() == nullptr) {
      mLinks.erase(mLinks.begin() + i);
    } else {
      i++;
    }
  }
  mLinks.push_back(Link{recipient, cookie});
  return true;
}

// All links of the recipient go, whatever their cookies. After an erase the next link slides into
// position i, so i moves on only when nothing was removed.
Return<bool> IBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
  if (recipient == nullptr) return false;
  std::lock_guard<std::mutex> lock(mDeathLock);
  bool found = false;
  for (size_t i = 0; i < mLinks.size();) {
    if (mLinks[i].recipient == recipient) {
      mLinks.erase(mLinks.begin() + i);
      found = true;
    } else {
      i++;
    }
  }
  return found;
}

Return<void> IBase::ping() {
  if (isDeclaredDead()) return hardware::Status::fromStatusT(DEAD_OBJECT);
  return hardware::Void();
}

// Takes mDeathLock, which is not recursive, so code already holding that lock must read mDead
// directly.
bool IBase::isDeclaredDead() const {
  std::lock_guard<std::mutex> lock(mDeathLock);
  return mDead;
}

}  // namespace hidl::base::V1_0

namespace hardware {
namespace details {
namespace {

using hidl::base::V1_0::IBase;

struct Notification {
  wp<hidl_death_recipient> recipient;
  uint64_t cookie;
  // Weak, so a queued notification does not keep the dead object alive; a recipient may find that
  // it can no longer be promoted.
  wp<IBase> who;
};

// The death thread and its queue. Allocated once and never freed: the
// thread is detached and may still wait on the queue while the process
// exits.
class DeathThread {
 public:
  // The whole batch is queued under one lock, so notifications of two deaths never interleave. The
  // thread starts with the first post and blocks on mLock until this call releases it.
  void post(std::vector<Notification> batch) {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mStarted) {
      std::thread(&DeathThread::run, this).detach();
      mStarted = true;
    }
    for (auto& n : batch) mQueue.push_back(std::move(n));
    mPosted += batch.size();
    mWake.notify_all();
  }

  bool waitIdle(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mLock);
    // A snapshot, so later deaths do not prolong the wait. With 5 posted and 3 delivered it waits
    // for 5, even if another batch raises mPosted to 7 meanwhile.
    uint64_t target = mPosted;
    return mIdle.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return mDelivered >= target; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
      mWake.wait(lock, [&] { return !mQueue.empty(); });
      Notification n = std::move(mQueue.front());
      mQueue.pop_front();
      // Unlocked for the call, so that serviceDied can itself declare deaths, which takes mLock in
      // post().
      lock.unlock();
      {
        // The strong reference keeps the recipient alive for its call,
        // even when the call drops the recipient's last other holder.
        sp<hidl_death_recipient> recipient = n.recipient.promote();
        if (recipient != nullptr) recipient->serviceDied(n.cookie, n.who);
      }
      lock.lock();
      // Counted after the call has returned, and also when the recipient was gone; otherwise a
      // skipped notification would leave waitIdle short of its target.
      mDelivered++;
      mIdle.notify_all();
    }
  }

  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mIdle;
  std::deque<Notification> mQueue;
  uint64_t mPosted = 0;
  uint64_t mDelivered = 0;
  bool mStarted = false;
};

DeathThread& deathThread() {
  static DeathThread* thread = new DeathThread;
  return *thread;
}

// (descriptor, instance) -> service. Never freed, for the same reason.
struct Registry {
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, sp<IBase>> services;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Relies on interfaceChain running the callback before it returns, since the lambda writes to a
// local. If the callback is not run, the chain is empty and no descriptor matches.
hidl_vec<hidl_string> chainOf(const sp<IBase>& object) {
  hidl_vec<hidl_string> chain;
  object->interfaceChain([&](const hidl_vec<hidl_string>& c) { chain = c; });
  return chain;
}

const char* const kHwDirs[] = {"/odm/lib/hw", "/vendor/lib/hw", "/system/lib/hw"};

using FetchFn = IBase* (*)(const char* instance);

}  // namespace

// Compares descriptor text, not pointers. castInterface does an unchecked static_cast on the
// strength of this answer, so a chain must list only interfaces the object really derives from.
bool interfaceChainHas(const sp<IBase>& object, const char* descriptor) {
  if (object == nullptr || descriptor == nullptr) return false;
  for (const auto& d : chainOf(object))
    if (d == descriptor) return true;
  return false;
}

status_t registerService(const sp<IBase>& service, const std::string& instance) {
  if (service == nullptr || instance.empty() || service->isDeclaredDead()) return BAD_VALUE;
  // Fetched before the registry lock is taken, because interfaceChain is virtual and may run the
  // service's own code.
  hidl_vec<hidl_string> chain = chainOf(service);
  Registry& r = registry();
  // Declared before the lock guard and so destroyed after it: a replaced service's destructor may
  // use the registry without deadlocking.
  std::vector<sp<IBase>> replaced;  // released after the lock
  std::lock_guard<std::mutex> lock(r.lock);
  for (const auto& d : chain) {
    if (d == IBase::descriptor) continue;
    sp<IBase>& slot = r.services[{std::string(d), instance}];
    replaced.push_back(slot);
    slot = service;
  }
  return OK;
}

bool unregisterService(const sp<IBase>& service) {
  if (service == nullptr) return false;
  Registry& r = registry();
  std::vector<sp<IBase>> removed;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(r.lock);
    for (auto it = r.services.begin(); it != r.services.end();) {
      // Matches by object identity and scans the whole map, since one service holds an entry for
      // each descriptor and instance name.
      if (it->second == service) {
        removed.push_back(it->second);
        it = r.services.erase(it);
      } else {
        ++it;
      }
    }
  }
  return !removed.empty();
}

sp<IBase> getRegisteredService(const std::string& descriptor, const std::string& instance) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  auto it = r.services.find({descriptor, instance});
  return it == r.services.end() ? nullptr : it->second;
}

sp<IBase> getPassthroughService(const std::string& descriptor, const std::string& instance) {
  // "pkg@1.0::IName" -> "pkg@1.0-impl.so", "HIDL_FETCH_IName".
  size_t sep = descriptor.find("::");
  if (sep == std::string::npos || sep == 0 || sep + 2 >= descriptor.size() ||
      descriptor.find('@') > sep) {
    LOGE("bad interface descriptor \"%s\"", descriptor.c_str());
    return nullptr;
  }
  std::string library = descriptor.substr(0, sep) + "-impl.so";
  std::string entry = "HIDL_FETCH_" + descriptor.substr(sep + 2);
  for (const char* dir : kHwDirs) {
    std::string path = std::string(dir) + "/" + library;
    // access() needs the resolved host path, while platform_dlopen takes the device path and gets
    // it unresolved.
    if (access(platform::path(path).c_str(), F_OK) != 0) continue;
    void* handle = platform_dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
      LOGD("can't load %s: %s", path.c_str(), dlerror());
      continue;
    }
    auto fetch = reinterpret_cast<FetchFn>(dlsym(handle, entry.c_str()));
    if (fetch == nullptr) {
      LOGD("%s has no %s", path.c_str(), entry.c_str());
      continue;
    }
    // Takes the first strong reference, so an object refused below is destroyed on return. From
    // here on a failure ends the search; a library that fails to load or lacks the entry only
    // moves it to the next directory.
    sp<IBase> object = fetch(instance.c_str());
    if (object == nullptr) {
      LOGD("%s gave no %s instance %s", path.c_str(), descriptor.c_str(), instance.c_str());
      return nullptr;
    }
    if (!interfaceChainHas(object, descriptor.c_str())) {
      LOGD("%s gave an object that is no %s", path.c_str(), descriptor.c_str());
      return nullptr;
    }
    return object;
  }
  return nullptr;
}

bool declareDead(const sp<IBase>& object) {
  if (object == nullptr) return false;
  std::vector<Notification> batch;
  {
    std::lock_guard<std::mutex> lock(object->mDeathLock);
    if (object->mDead) return false;
    object->mDead = true;
    for (const auto& link : object->mLinks)
      batch.push_back(Notification{link.recipient, link.cookie, wp<IBase>(object)});
    object->mLinks.clear();
  }
  // Done after mDeathLock is released and before the batch is posted, so the registry entries are
  // removed by the time these recipients run.
  unregisterService(object);
  deathThread().post(std::move(batch));
  return true;
}

bool waitForDeathNotifications(int timeout_ms) { return deathThread().waitIdle(timeout_ms); }

}  // namespace details
}  // namespace hardware
}  // namespace android
