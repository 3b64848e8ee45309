// The HIDL runtime as this firmware uses it, for services and clients that
// live in one process: strings and vectors, call results, the base interface
// with death notifications, a process-wide service registry and passthrough
// loading of implementation libraries from the hw directories.
//
// Objects are reference counted with Android's RefBase, sp and wp. Every
// interface derives (once, non-virtually) from IBase; its header declares
// `descriptor` ("package@version::IName") and uses HIDL_INTERFACE_COMMON.
//
// Threads: every function here may be called from any thread. Death
// notifications run on one process-wide death thread, one after another, in
// the order the deaths were declared, with no lock of this layer held.
// Nothing in this layer ends the process.
//
// Passthrough loading: for "pkg@1.0::IName", the library
// "pkg@1.0-impl.so" is looked for in "/odm/lib/hw", "/vendor/lib/hw" and
// "/system/lib/hw" (device paths) and its entry
//   extern "C" ::android::hidl::base::V1_0::IBase* HIDL_FETCH_IName(const char* instance);
// returns a new object (the caller takes the first strong reference) or NULL.
// The library stays loaded for the life of the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {

namespace hidl::base::V1_0 {
struct IBase;
}

namespace hardware {

// An owned string; size() may count embedded NULs, c_str() stops at the first.
class hidl_string {
 public:
  hidl_string() = default;
  hidl_string(const char* s) : mBuffer(s ? s : "") {}  // NOLINT: implicit like std::string
  hidl_string(const char* s, size_t n) : mBuffer(s ? std::string(s, n) : std::string()) {}
  hidl_string(const std::string& s) : mBuffer(s) {}  // NOLINT
  hidl_string& operator=(const char* s) {
    mBuffer = s ? s : "";
    return *this;
  }
  hidl_string& operator=(const std::string& s) {
    mBuffer = s;
    return *this;
  }
  const char* c_str() const { return mBuffer.c_str(); }
  size_t size() const { return mBuffer.size(); }
  bool empty() const { return mBuffer.empty(); }
  void clear() { mBuffer.clear(); }
  operator std::string() const { return mBuffer; }  // NOLINT

  friend bool operator==(const hidl_string& a, const hidl_string& b) {
    return a.mBuffer == b.mBuffer;
  }
  friend bool operator!=(const hidl_string& a, const hidl_string& b) { return !(a == b); }
  friend bool operator==(const hidl_string& a, const char* b) { return a.mBuffer == (b ? b : ""); }
  friend bool operator<(const hidl_string& a, const hidl_string& b) {
    return a.mBuffer < b.mBuffer;
  }

 private:
  std::string mBuffer;
};

// An owned array of elements.
template <typename T>
class hidl_vec {
 public:
  hidl_vec() = default;
  explicit hidl_vec(size_t n) : mBuffer(n) {}
  hidl_vec(std::initializer_list<T> list) : mBuffer(list) {}
  hidl_vec(const std::vector<T>& v) : mBuffer(v) {}  // NOLINT
  hidl_vec(std::vector<T>&& v) : mBuffer(std::move(v)) {}  // NOLINT

  size_t size() const { return mBuffer.size(); }
  void resize(size_t n) { mBuffer.resize(n); }
  T& operator[](size_t i) { return mBuffer[i]; }
  const T& operator[](size_t i) const { return mBuffer[i]; }
  T* data() { return mBuffer.data(); }
  const T* data() const { return mBuffer.data(); }
  typename std::vector<T>::iterator begin() { return mBuffer.begin(); }
  typename std::vector<T>::iterator end() { return mBuffer.end(); }
  typename std::vector<T>::const_iterator begin() const { return mBuffer.begin(); }
  typename std::vector<T>::const_iterator end() const { return mBuffer.end(); }
  operator std::vector<T>() const { return mBuffer; }  // NOLINT

  friend bool operator==(const hidl_vec& a, const hidl_vec& b) { return a.mBuffer == b.mBuffer; }

 private:
  std::vector<T> mBuffer;
};

// Transport status of a call. An in-process call fails only when the
// callee says so, as a simulated service does once it has been killed.
class Status {
 public:
  enum Exception : int32_t {
    EX_NONE = 0,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_ILLEGAL_STATE = -5,
    EX_TRANSACTION_FAILED = -129,
  };
  static Status ok() { return Status(); }
  static Status fromExceptionCode(int32_t exception, const char* message = "");
  // EX_TRANSACTION_FAILED carrying `status` (DEAD_OBJECT for a dead peer).
  static Status fromStatusT(status_t status);

  bool isOk() const { return mException == EX_NONE; }
  int32_t exceptionCode() const { return mException; }
  status_t transactionError() const { return mTransactionError; }
  // "No error", or the exception and its message.
  std::string description() const;

 private:
  int32_t mException = EX_NONE;
  status_t mTransactionError = OK;
  std::string mMessage;
};

namespace details {
class return_status {
 public:
  return_status() = default;
  explicit return_status(const Status& s) : mStatus(s) {}
  bool isOk() const { return mStatus.isOk(); }
  bool isDeadObject() const {
    return mStatus.exceptionCode() == Status::EX_TRANSACTION_FAILED &&
           mStatus.transactionError() == DEAD_OBJECT;
  }
  const Status& getStatus() const { return mStatus; }
  std::string description() const { return mStatus.description(); }

 private:
  Status mStatus;
};
}  // namespace details

// Result of a call: the value on success. A failed call converts to a
// value-initialised T (it never ends the process); test isOk() first.
template <typename T>
class Return : public details::return_status {
 public:
  Return(T value) : mValue(std::move(value)) {}  // NOLINT: implicit like HIDL
  Return(const Status& s) : return_status(s), mValue() {}  // NOLINT
  operator T() const { return isOk() ? mValue : T(); }  // NOLINT
  T withDefault(T def) const { return isOk() ? mValue : def; }

 private:
  T mValue;
};

template <>
class Return<void> : public details::return_status {
 public:
  Return() = default;
  Return(const Status& s) : return_status(s) {}  // NOLINT
};

inline Return<void> Void() { return Return<void>(); }

// Told when an object it was linked to dies (IBase::linkToDeath).
struct hidl_death_recipient : virtual public RefBase {
  // `cookie` as given to linkToDeath; `who` the object that died.
  virtual void serviceDied(uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who) = 0;
};

}  // namespace hardware

namespace hardware::details {
bool declareDead(const sp<hidl::base::V1_0::IBase>& object);
}

namespace hidl::base::V1_0 {

using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

// Root of every interface; a plain IBase also serves as a client token
// (an object whose only use is its identity and its death).
struct IBase : virtual public RefBase {
  static constexpr const char* descriptor = "android.hidl.base@1.0::IBase";
  using interfaceChain_cb = std::function<void(const hidl_vec<hidl_string>& descriptors)>;
  using interfaceDescriptor_cb = std::function<void(const hidl_string& descriptor)>;

  IBase();
  ~IBase() override;
  IBase(const IBase&) = delete;
  IBase& operator=(const IBase&) = delete;

  // The descriptors of this interface and of each it extends, most derived
  // first, ending with IBase's.
  virtual Return<void> interfaceChain(interfaceChain_cb cb);
  virtual Return<void> interfaceDescriptor(interfaceDescriptor_cb cb);
  static hidl_vec<hidl_string> descriptorChain() { return {descriptor}; }

  // Asks for recipient->serviceDied(cookie, this) when this object dies.
  // The object keeps only a weak reference: the caller keeps the recipient
  // alive; one that is gone by then is skipped. Linking the same recipient
  // again adds a second notification. False (and nothing linked) when this
  // object is already dead or `recipient` is null.
  virtual Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie);
  // Removes every link of `recipient`; false when it had none (also after
  // the death, once the notifications have been taken for delivery).
  virtual Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient);
  // OK while alive; a dead object's transport error otherwise.
  virtual Return<void> ping();

  static sp<IBase> castFrom(const sp<IBase>& parent) { return parent; }

  // True once the object has been declared dead (details::declareDead). A
  // simulated service answers its calls with a dead-object status then.
  bool isDeclaredDead() const;

 private:
  friend bool ::android::hardware::details::declareDead(const sp<IBase>& object);
  struct Link {
    wp<hidl_death_recipient> recipient;
    uint64_t cookie;
  };
  mutable std::mutex mDeathLock;
  bool mDead = false;
  std::vector<Link> mLinks;
};

}  // namespace hidl::base::V1_0

namespace hardware {

using ::android::hidl::base::V1_0::IBase;

namespace details {

// True when `object`'s interface chain holds `descriptor`.
bool interfaceChainHas(const sp<IBase>& object, const char* descriptor);

// `object` as interface I, or null when it does not implement I.
template <typename I>
sp<I> castInterface(const sp<IBase>& object) {
  if (object == nullptr || !interfaceChainHas(object, I::descriptor)) return nullptr;
  return sp<I>(static_cast<I*>(object.get()));
}

// Registers `service` as `instance` under every descriptor of its chain but
// IBase's, replacing what was there. OK, or BAD_VALUE for a null or dead
// service or an empty instance name.
status_t registerService(const sp<IBase>& service, const std::string& instance);
// Removes every registration of `service`. True when there was one.
bool unregisterService(const sp<IBase>& service);
// The registered object, or null.
sp<IBase> getRegisteredService(const std::string& descriptor, const std::string& instance);
// A new object from the passthrough library of `descriptor` (see the top of
// this file), or null (logged) when there is none.
sp<IBase> getPassthroughService(const std::string& descriptor, const std::string& instance);

// The registered service, or, when there is none or `passthrough` is set,
// one loaded through passthrough.
template <typename I>
sp<I> getServiceAs(const std::string& instance, bool passthrough) {
  sp<IBase> found;
  if (!passthrough) found = getRegisteredService(I::descriptor, instance);
  if (found == nullptr) found = getPassthroughService(I::descriptor, instance);
  return castInterface<I>(found);
}

// Death, as the end of the object's process would bring it: `object`
// leaves the registry, later linkToDeath calls on it fail, and each
// recipient linked to it is told on the death thread, in link order.
// Returns at once; false when it was already dead or null.
bool declareDead(const sp<IBase>& object);
// Waits until every notification of deaths declared so far has been
// delivered, or `timeout_ms` passes; true in the first case.
bool waitForDeathNotifications(int timeout_ms);

}  // namespace details

// What a service host does for a passthrough implementation: loads it and
// registers it as `instance`. OK, NAME_NOT_FOUND when it cannot be loaded.
template <typename I>
status_t registerPassthroughServiceImplementation(const std::string& instance = "default") {
  sp<I> service = details::getServiceAs<I>(instance, true);
  if (service == nullptr) return NAME_NOT_FOUND;
  return details::registerService(service, instance);
}

}  // namespace hardware
}  // namespace android

// The members every interface declares, inside its struct after
// `descriptor`: its chain, casting, lookup and registration.
#define HIDL_INTERFACE_COMMON(Self, Parent)                                                    \
  static ::android::hardware::hidl_vec<::android::hardware::hidl_string> descriptorChain() {   \
    std::vector<::android::hardware::hidl_string> chain{descriptor};                           \
    for (const auto& d : Parent::descriptorChain()) chain.push_back(d);                        \
    return chain;                                                                              \
  }                                                                                            \
  ::android::hardware::Return<void> interfaceChain(interfaceChain_cb cb) override {            \
    cb(descriptorChain());                                                                     \
    return ::android::hardware::Void();                                                        \
  }                                                                                            \
  ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override {  \
    cb(descriptor);                                                                            \
    return ::android::hardware::Void();                                                        \
  }                                                                                            \
  static ::android::sp<Self> castFrom(const ::android::sp<::android::hidl::base::V1_0::IBase>& \
                                          parent) {                                            \
    return ::android::hardware::details::castInterface<Self>(parent);                          \
  }                                                                                            \
  static ::android::sp<Self> getService(const std::string& instance = "default",               \
                                        bool getStub = false) {                                \
    return ::android::hardware::details::getServiceAs<Self>(instance, getStub);                \
  }                                                                                            \
  ::android::status_t registerAsService(const std::string& instance = "default") {             \
    return ::android::hardware::details::registerService(this, instance);                     \
  }
