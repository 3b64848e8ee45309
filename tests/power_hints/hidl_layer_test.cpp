// The in-process HIDL runtime: death notifications, the registry, casting
// and passthrough lookup failures.
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hidl/hidl.h"
#include "sim/harness.h"

namespace {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;
namespace details = ::android::hardware::details;

// The interface that the registry tests look up. It shares only IBase with IBar, so finding a Foo
// as IFoo but not as IBar shows that the descriptor counts and not the common base.
struct IFoo : public IBase {
  static constexpr const char* descriptor = "test.foo@1.0::IFoo";
  HIDL_INTERFACE_COMMON(IFoo, IBase)
  virtual Return<int32_t> value() = 0;
};

// Nothing implements it here: it stands for the wrong interface in a lookup and in a cast.
struct IBar : public IBase {
  static constexpr const char* descriptor = "test.bar@1.0::IBar";
  HIDL_INTERFACE_COMMON(IBar, IBase)
};

struct Foo : public IFoo {
  explicit Foo(int32_t v) : v_(v) {}
  Return<int32_t> value() override { return v_; }
  int32_t v_;
};

// One notification as it arrived, with the thread it ran on, so that a test can check order,
// cookie and thread afterwards.
struct Died {
  uint64_t cookie;
  // Only compared with the client's address. It holds no reference, so it must not be used to
  // reach the object.
  IBase* who;
  std::thread::id thread;
  std::string name;
};

// Records every notification it gets (shared log, to see the order).
struct Recorder : public hidl_death_recipient {
  Recorder(std::string name, std::vector<Died>* log, std::mutex* mu)
      : name_(std::move(name)), log_(log), mu_(mu) {}
  // Runs on the death thread while the test runs on its own, hence the lock around the shared log.
  void serviceDied(uint64_t cookie, const wp<IBase>& who) override {
    std::lock_guard<std::mutex> lock(*mu_);
    log_->push_back(Died{cookie, who.unsafe_get(), std::this_thread::get_id(), name_});
  }
  std::string name_;
  // Log and mutex belong to the fixture and are only borrowed, so a notification must not come
  // after the fixture is gone.
  std::vector<Died>* log_;
  std::mutex* mu_;
};

class Hidl : public ::testing::Test {
 protected:
  // Recorders made here all append to one vector under one mutex, which is what makes the order
  // between recipients visible.
  sp<Recorder> recorder(const char* name) { return new Recorder(name, &died_, &mu_); }
  std::vector<Died> died() {
    // The wait comes before the lock: serviceDied() takes the same mutex, so waiting with it held
    // would block the very notifications waited for.
    EXPECT_TRUE(details::waitForDeathNotifications(5000));
    std::lock_guard<std::mutex> lock(mu_);
    return died_;
  }
  std::mutex mu_;
  std::vector<Died> died_;
};

TEST_F(Hidl, DeathTellsEveryLinkedRecipientOnTheDeathThreadInLinkOrder) {
  sp<IBase> client = new IBase;
  sp<Recorder> r1 = recorder("r1"), r2 = recorder("r2"), r3 = recorder("r3");
  // The default is the opposite of what is expected, here and below, so a call that failed in
  // transport can't pass for the right answer.
  EXPECT_TRUE(client->linkToDeath(r1, 11).withDefault(false));
  EXPECT_TRUE(client->linkToDeath(r2, 22).withDefault(false));
  EXPECT_TRUE(client->linkToDeath(r3, 33).withDefault(false));
  EXPECT_TRUE(client->unlinkToDeath(r2).withDefault(false));
  // The first unlink took r2 out, so the second finds no link and says false.
  EXPECT_FALSE(client->unlinkToDeath(r2).withDefault(true));
  EXPECT_TRUE(client->ping().isOk());
  ASSERT_TRUE(details::declareDead(client));
  auto log = died();
  // Three were linked and one unlinked. The two left come in link order, each with the cookie of
  // its own link.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "r1");
  EXPECT_EQ(log[0].cookie, 11u);
  EXPECT_EQ(log[1].name, "r3");
  EXPECT_EQ(log[1].cookie, 33u);
  for (const auto& d : log) {
    EXPECT_EQ(d.who, client.get());
    EXPECT_NE(d.thread, std::this_thread::get_id());
  }
  // Dead stays dead: no new links, no second death, a dead ping.
  EXPECT_FALSE(client->linkToDeath(r1, 1).withDefault(true));
  // Only the first declaration counts. The log size checked below stays at 2, so r1 and r3 are not
  // told again.
  EXPECT_FALSE(details::declareDead(client));
  EXPECT_TRUE(client->isDeclaredDead());
  EXPECT_TRUE(client->ping().isDeadObject());
  EXPECT_EQ(died().size(), 2u);
  EXPECT_FALSE(details::declareDead(nullptr));
  EXPECT_FALSE(client->linkToDeath(nullptr, 0).withDefault(true));
}

TEST_F(Hidl, RecipientGoneBeforeTheDeathIsSkipped) {
  sp<IBase> client = new IBase;
  sp<Recorder> kept = recorder("kept");
  {
    // The inner scope drops the only strong reference before the death. A link does not keep its
    // recipient alive, so whoever links must hold the recipient for as long as it wants to be
    // told.
    sp<Recorder> gone = recorder("gone");
    ASSERT_TRUE(client->linkToDeath(gone, 1).withDefault(false));
  }
  ASSERT_TRUE(client->linkToDeath(kept, 2).withDefault(false));
  details::declareDead(client);
  auto log = died();
  // One entry, though two recipients were linked: the one that is gone is passed over and does not
  // stop the one linked after it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, "kept");
}

// A recipient whose notification drops the last other reference to it.
struct SelfDropping : public hidl_death_recipient {
  void serviceDied(uint64_t, const wp<IBase>&) override {
    // Clears the test's own reference in the middle of the call. The count stays above zero only
    // if the notifier holds a strong reference until serviceDied() returns; without it the next
    // line would run on a destroyed object.
    holder->clear();
    alive_after = getStrongCount() > 0;
  }
  sp<hidl_death_recipient>* holder = nullptr;
  // Static, because the recipient may be destroyed as soon as its notification is over and the
  // test could not read a member of it.
  static bool alive_after;
};
bool SelfDropping::alive_after = false;

TEST_F(Hidl, RecipientOutlivesItsOwnNotification) {
  sp<IBase> client = new IBase;
  sp<hidl_death_recipient> holder;
  // Kept as a raw pointer, so that holder has the only strong reference on the test's side.
  auto* r = new SelfDropping;
  holder = r;
  r->holder = &holder;
  ASSERT_TRUE(client->linkToDeath(holder, 0).withDefault(false));
  details::declareDead(client);
  ASSERT_TRUE(details::waitForDeathNotifications(5000));
  EXPECT_TRUE(SelfDropping::alive_after);
  EXPECT_EQ(holder, nullptr);
}

TEST_F(Hidl, RegistryFindsServicesByInterfaceAndInstance) {
  sp<Foo> foo = new Foo(42);
  ASSERT_EQ(foo->registerAsService("default"), ::android::OK);
  sp<IFoo> got = IFoo::getService("default");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(static_cast<int32_t>(got->value()), 42);
  // Both parts of the key must match: here the instance is wrong, on the next line the interface
  // is, and each finds nothing.
  EXPECT_EQ(IFoo::getService("other"), nullptr);
  EXPECT_EQ(IBar::getService("default"), nullptr);
  EXPECT_EQ(IBar::castFrom(foo), nullptr);
  // Handed over as a plain IBase, so the cast has to go by what the object really is and not by
  // the pointer's type.
  EXPECT_NE(IFoo::castFrom(sp<IBase>(foo)), nullptr);
  EXPECT_EQ(IFoo::castFrom(nullptr), nullptr);
  std::vector<std::string> chain;
  foo->interfaceChain([&](const hidl_vec<hidl_string>& c) {
    for (const auto& d : c) chain.push_back(d);
  });
  // The chain runs from the most derived interface down to the base.
  EXPECT_EQ(chain, std::vector<std::string>({"test.foo@1.0::IFoo", "android.hidl.base@1.0::IBase"}));

  // A second registration replaces the first.
  sp<Foo> foo2 = new Foo(7);
  ASSERT_EQ(foo2->registerAsService("default"), ::android::OK);
  // Without a name the lookup is for "default", and 7 rather than 42 shows that foo2 took the
  // place of foo.
  EXPECT_EQ(static_cast<int32_t>(IFoo::getService()->value()), 7);
  // A death takes the service out of the registry; a dead one can't join.
  details::declareDead(foo2);
  EXPECT_EQ(IFoo::getService(), nullptr);
  // The same error stands for a dead service and, on the next line, for an empty instance name.
  EXPECT_EQ(foo2->registerAsService("default"), ::android::BAD_VALUE);
  EXPECT_EQ(foo->registerAsService(""), ::android::BAD_VALUE);
  // foo was replaced by foo2 earlier, so there is no entry of its own left to remove.
  EXPECT_FALSE(details::unregisterService(foo));
  EXPECT_TRUE(details::waitForDeathNotifications(5000));
}

TEST_F(Hidl, PassthroughWithoutALibraryFindsNothing) {
  sim::Device dev;
  setenv("DEVICE_ROOT", dev.root().c_str(), 1);
  // With true as the second argument the service is looked for in a library under the device's
  // root, not in the registry. The fresh device has no such library.
  EXPECT_EQ(IFoo::getService("default", true), nullptr);
  EXPECT_EQ(details::getPassthroughService("no-separator", "default"), nullptr);
  // A file that is no library is skipped.
  dev.write("/vendor/lib/hw/test.foo@1.0-impl.so", "not an ELF file");
  EXPECT_EQ(IFoo::getService("default", true), nullptr);
  // The variable belongs to the whole process; left set, it would point later tests at a device
  // that ended with this one.
  unsetenv("DEVICE_ROOT");
}

TEST(HidlTypes, StringsAndVectors) {
  hidl_string s("abc");
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(std::string(s), "abc");
  EXPECT_TRUE(s == "abc");
  // A null pointer gives an empty string, where std::string's constructor would be undefined.
  hidl_string z(nullptr);
  EXPECT_TRUE(z.empty());
  // The length is given, so the zero byte is kept as data: size() says 3 while a reader of c_str()
  // stops after "a".
  hidl_string nul("a\0b", 3);
  EXPECT_EQ(nul.size(), 3u);
  EXPECT_STREQ(nul.c_str(), "a");
  hidl_vec<int> v{1, 2, 3};
  v.resize(4);
  EXPECT_EQ(v.size(), 4u);
  // Growing from 3 to 4 keeps the old elements and sets the new one to zero.
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(std::vector<int>(v), std::vector<int>({1, 2, 3, 0}));
  Return<int> failed(::android::hardware::Status::fromStatusT(::android::DEAD_OBJECT));
  EXPECT_FALSE(failed.isOk());
  EXPECT_TRUE(failed.isDeadObject());
  // Converting a failed result gives a plain 0, which looks like a real value. A caller has to ask
  // isOk() or pick its own default, as the next line does with -1.
  EXPECT_EQ(static_cast<int>(failed), 0);
  EXPECT_EQ(failed.withDefault(-1), -1);
  EXPECT_NE(failed.description().find("dead object"), std::string::npos);
}

}  // namespace
