// The standard power HAL operations of the service: hints and features to
// the module, the interactive state to the module and the GNSS extension
// service, statistics, and the service host's loading of the library.
#include <stdio.h>

#include <string>
#include <vector>

#include "power_fixture.h"

namespace power_test {
namespace {

using Calls = std::vector<std::string>;
using ::android::hardware::power::V1_0::Feature;
using ::android::hardware::power::V1_0::PowerHint;
using ::android::hardware::power::V1_0::PowerStatePlatformSleepState;
using ::android::hardware::power::V1_0::Status;
using ::android::hardware::power::V1_1::PowerStateSubsystem;

// Starts each test with an empty record: the init() call and the log lines of the service's
// creation are dropped, so the expected lists hold only what the test causes.
class StandardOps : public PowerService {
 protected:
  void SetUp() override {
    PowerService::SetUp();
    if (HasFatalFailure()) return;
    power = fetch();
    ASSERT_NE(power, nullptr);
    module.take_calls();
    LogCapture::clear();
  }
  // Also checks that the status is SUCCESS, in the failure cases too. The counter is added to and
  // not set, so the caller must start it at 0; a result other than 1 means the service answered
  // twice or not at all.
  std::vector<PowerStatePlatformSleepState> stats(int* callbacks) {
    std::vector<PowerStatePlatformSleepState> out;
    power->getPlatformLowPowerStats(
        [&](const ::android::hardware::hidl_vec<PowerStatePlatformSleepState>& s, Status st) {
          EXPECT_EQ(st, Status::SUCCESS);
          out = s;
          ++*callbacks;
        });
    return out;
  }
  sp<IPower> power;
};

// One hint and the module call it must turn into. async picks which of the two entry points is
// used.
struct HintCase {
  const char* name;
  bool async;
  PowerHint hint;
  int32_t data;
  const char* call;
};

// Data of 0 means no data and reaches the module as NULL; anything else goes as a pointer to the
// value. -1 is therefore data like any other.
const HintCase kHintCases[] = {
    {"NoData", false, PowerHint::INTERACTION, 0, "power_hint(2, NULL)"},
    {"Data", false, PowerHint::LAUNCH, 7, "power_hint(8, &7)"},
    {"NegativeData", false, PowerHint::VSYNC, -1, "power_hint(1, &-1)"},
    {"AsyncNoData", true, PowerHint::LOW_POWER, 0, "power_hint(5, NULL)"},
    {"AsyncData", true, PowerHint::SUSTAINED_PERFORMANCE, 1, "power_hint(6, &1)"},
};

TEST_F(StandardOps, HintsGoToTheModuleWithAPointerOnlyForData) {
  for (const HintCase& c : kHintCases) {
    SCOPED_TRACE(c.name);
    if (c.async) {
      power->powerHintAsync(c.hint, c.data);
    } else {
      power->powerHint(c.hint, c.data);
    }
    // Taking the calls also empties the record, so each case is checked on its own.
    EXPECT_EQ(module.take_calls(), Calls({c.call}));
  }
}

TEST_F(StandardOps, FeaturesGoToTheModule) {
  power->setFeature(Feature::POWER_FEATURE_DOUBLE_TAP_TO_WAKE, true);
  power->setFeature(Feature::POWER_FEATURE_DOUBLE_TAP_TO_WAKE, false);
  EXPECT_EQ(module.take_calls(), Calls({"set_feature(1, 1)", "set_feature(1, 0)"}));
}

TEST_F(StandardOps, MissingOperationsAreSkipped) {
  // The value is a mask of the operations the module offers, so 0 leaves it with none. None of the
  // calls below may then go through a missing function.
  ASSERT_TRUE(module.set("ops", 0));
  sp<IBase> a = new IBase;
  power->powerHint(PowerHint::LAUNCH, 1);
  power->setFeature(Feature::POWER_FEATURE_DOUBLE_TAP_TO_WAKE, true);
  power->setInteractive(true);
  power->acquirePowerHintBySceneId(a, "a", 5);
  power->acquirePowerHintBySceneName(a, "a", "camera");
  // Without the lookup operation every name is unknown, which is why the acquire by name above
  // logs "Don't support".
  EXPECT_EQ(power->getSceneIdByName("camera"), 0);
  int callbacks = 0;
  EXPECT_TRUE(stats(&callbacks).empty());
  // Even with nothing to report the callback must run once, or the caller would get no answer.
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(module.take_calls(), Calls());
  EXPECT_TRUE(contains(LogCapture::take(), "acquirePowerHintBySceneName: Don't support camera scene"));
  // Ends whatever a still holds, since a request would keep the service alive past the test.
  kill(a);
}

TEST_F(StandardOps, InteractiveGoesToTheGnssExtensionAndTheModule) {
  // Must be registered before the first setInteractive(), which is when the service looks it up.
  sp<sim::power::GnssExt> gnss = sim::power::start_gnss_ext();
  power->setInteractive(true);
  power->setInteractive(false);
  EXPECT_EQ(gnss->states(), std::vector<bool>({true, false}));
  EXPECT_EQ(module.take_calls(), Calls({"set_interactive(1)", "set_interactive(0)"}));
  auto log = LogCapture::take();
  // Looked up once, then kept.
  EXPECT_EQ(count_of(log, "setInteractive: Get IGnss service Bgn"), 1u);
  EXPECT_EQ(count_of(log, "setInteractive: Get IGnss service End"), 1u);
  ::android::hardware::details::unregisterService(gnss);
}

TEST_F(StandardOps, GnssDeathMakesTheNextCallLookAgain) {
  sp<sim::power::GnssExt> gnss = sim::power::start_gnss_ext();
  power->setInteractive(true);
  LogCapture::clear();
  // Returns after the death was handled, so the service has already dropped its reference when the
  // next state is sent.
  ASSERT_TRUE(sim::power::kill_gnss_ext(gnss, 5000));
  EXPECT_TRUE(contains(LogCapture::take(), "Enter serviceDied: "));
  // Down: looked up on every call, the module still told.
  power->setInteractive(false);
  power->setInteractive(true);
  auto log = LogCapture::take();
  // With no extension to keep, both calls look again, and neither failure stops the module from
  // being told.
  EXPECT_EQ(count_of(log, "setInteractive: Get IGnss service Bgn"), 2u);
  EXPECT_EQ(count_of(log, "setInteractive: mIGnssExt is nullptr!!!"), 2u);
  EXPECT_EQ(module.take_calls(),
            Calls({"set_interactive(1)", "set_interactive(0)", "set_interactive(1)"}));
  // Back: the new instance gets the next state; the dead one got nothing more.
  sp<sim::power::GnssExt> again = sim::power::start_gnss_ext();
  power->setInteractive(false);
  // The new instance gets states only from the next call on. What was sent while none was up is
  // not repeated to it.
  EXPECT_EQ(again->states(), std::vector<bool>({false}));
  // Still the one state from before its death.
  EXPECT_EQ(gnss->states(), std::vector<bool>({true}));
  power->setInteractive(true);
  EXPECT_EQ(again->states(), std::vector<bool>({false, true}));
  ASSERT_TRUE(sim::power::kill_gnss_ext(again, 5000));
}

// A service that dies between lookup and link: its linkToDeath fails.
struct DyingGnss : public sim::power::GnssExt {
  ::android::hardware::Return<bool> linkToDeath(
      const sp<::android::hardware::hidl_death_recipient>&, uint64_t) override {
    // Refuses the link without leaving the registry, so each lookup finds the service again and
    // each link fails again.
    return false;
  }
};

// An extension whose death can't be reported would stay in use after it was gone, so the service
// drops it and treats the call as if none had been found.
TEST_F(StandardOps, GnssThatCannotBeLinkedIsNotKept) {
  sp<DyingGnss> gnss = new DyingGnss;
  ASSERT_EQ(gnss->registerAsService("default"), ::android::OK);
  power->setInteractive(true);
  power->setInteractive(false);
  auto log = LogCapture::take();
  // One for each call: nothing was kept after the first, so the second looks up and fails anew.
  EXPECT_EQ(count_of(log, "setInteractive: IGnssExt died before linkToDeath"), 2u);
  EXPECT_EQ(count_of(log, "setInteractive: mIGnssExt is nullptr!!!"), 2u);
  EXPECT_TRUE(gnss->states().empty());
  EXPECT_EQ(module.take_calls(), Calls({"set_interactive(1)", "set_interactive(0)"}));
  ::android::hardware::details::unregisterService(gnss);
}

TEST_F(StandardOps, PlatformStatisticsAreConvertedFromTheModule) {
  int callbacks = 0;
  auto states = stats(&callbacks);
  EXPECT_EQ(callbacks, 1);
  // The number of modes is asked first, because a number past the limit must stop the other two
  // calls.
  EXPECT_EQ(module.take_calls(), Calls({"get_number_of_platform_modes()", "get_voter_list()",
                                        "get_platform_low_power_stats()"}));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(std::string(states[0].name), "AOSD");
  EXPECT_EQ(states[0].residencyInMsecSinceBoot, 1500u);
  EXPECT_EQ(states[0].totalTransitions, 12u);
  EXPECT_FALSE(states[0].supportedOnlyInSuspend);
  // The two states have one and two voters, so a list of the wrong length or one given to the
  // wrong state would show.
  ASSERT_EQ(states[0].voters.size(), 1u);
  EXPECT_EQ(std::string(states[0].voters[0].name), "APSS");
  EXPECT_EQ(states[0].voters[0].totalTimeInMsecVotedForSinceBoot, 700u);
  EXPECT_EQ(states[0].voters[0].totalNumberOfTimesVotedSinceBoot, 5u);
  EXPECT_EQ(std::string(states[1].name), "CXSD");
  EXPECT_EQ(states[1].residencyInMsecSinceBoot, 9000u);
  EXPECT_EQ(states[1].totalTransitions, 3u);
  EXPECT_TRUE(states[1].supportedOnlyInSuspend);
  ASSERT_EQ(states[1].voters.size(), 2u);
  // Looks at the second voter, which a conversion that stops at or repeats the first would get
  // wrong.
  EXPECT_EQ(std::string(states[1].voters[1].name), "MPSS");
  EXPECT_EQ(states[1].voters[1].totalTimeInMsecVotedForSinceBoot, 8000u);
  EXPECT_EQ(states[1].voters[1].totalNumberOfTimesVotedSinceBoot, 3u);
}

// One setting of the simulated module, as key and value, and the number of states the service must
// then return.
struct StatsCase {
  const char* name;
  const char* key;
  long value;
  size_t states;
};

// 1073741823 is 2 to the 30th less 1, a count the service must refuse before it makes room for
// that many entries. The last mask has nine bits with bit 6 taken out, 0x1bf, so only the voter
// operation is missing.
const StatsCase kStatsCases[] = {
    {"NoModes", "modes", 0, 0},
    {"NegativeModes", "modes", -1, 0},
    {"ThreeModes", "modes", 3, 3},
    {"ModeCountPastTheLimit", "modes", 1073741823, 0},
    {"VoterListFails", "fail_voters", 1, 0},
    {"StatisticsFail", "fail_stats", 1, 0},
    {"NoVoterOperation", "ops", 0x1ff & ~(1 << 6), 0},
};

TEST_F(StandardOps, StatisticsFailuresGiveAnEmptyListAndSuccess) {
  for (const StatsCase& c : kStatsCases) {
    SCOPED_TRACE(c.name);
    // Clears the setting of the case before, such as a failing voter list, which would otherwise
    // spoil the next one.
    module.reset();
    ASSERT_TRUE(module.set(c.key, c.value));
    int callbacks = 0;
    auto states = stats(&callbacks);
    // A failure shows only as an empty list: the callback still runs once and the status is still
    // SUCCESS.
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(states.size(), c.states);
    if (c.states == 3) {
      EXPECT_EQ(std::string(states[2].name), "MODE2");
      // A mode without voters is still reported, with an empty list.
      EXPECT_EQ(states[2].voters.size(), 0u);
    }
  }
  // Past the limit the module is not asked for voters.
  module.reset();
  ASSERT_TRUE(module.set("modes", 1073741823));
  int callbacks = 0;
  stats(&callbacks);
  // Only the count was asked. The reset above also emptied the record, so calls of the loop's
  // cases don't show here.
  EXPECT_EQ(module.take_calls(), Calls({"get_number_of_platform_modes()"}));
}

TEST_F(StandardOps, SubsystemStatisticsAlwaysAnswer) {
  // First with all nine operations, then with bit 7 taken out, which gives 0x17f. The answer is
  // the same in both: one callback, SUCCESS and no subsystems.
  for (long ops : {0x1ffL, 0x1ffL & ~(1L << 7)}) {
    ASSERT_TRUE(module.set("ops", ops));
    int callbacks = 0;
    power->getSubsystemLowPowerStats(
        [&](const ::android::hardware::hidl_vec<PowerStateSubsystem>& s, Status st) {
          EXPECT_EQ(st, Status::SUCCESS);
          EXPECT_EQ(s.size(), 0u);
          callbacks++;
        });
    EXPECT_EQ(callbacks, 1) << std::hex << ops;
  }
}

// Uses the plain fixture, because the registration creates the service itself and a second one
// from a SetUp() would add its own init() call.
TEST_F(PowerService, ServiceHostRegistersThePassthroughImplementation) {
  using ::android::hardware::registerPassthroughServiceImplementation;
  ASSERT_EQ(registerPassthroughServiceImplementation<IPower>("default"), ::android::OK);
  sp<IPower> power = IPower::getService();
  ASSERT_NE(power, nullptr);
  // Registered under each interface it extends.
  EXPECT_EQ(::android::hardware::power::V1_0::IPower::getService().get(),
            static_cast<::android::hardware::power::V1_0::IPower*>(power.get()));
  EXPECT_EQ(::android::hardware::power::V1_1::IPower::getService().get(),
            static_cast<::android::hardware::power::V1_1::IPower*>(power.get()));
  sp<IBase> a = new IBase;
  power->acquirePowerHintBySceneId(a, "a", 9);
  // A single init() shows that one instance stands behind all the interfaces it is registered
  // under.
  EXPECT_EQ(module.take_calls(), Calls({"init()", "power_hint(9, &1)"}));
  // The registry belongs to the process and would hand the service to later tests, such as the one
  // below that expects to find none.
  EXPECT_TRUE(::android::hardware::details::unregisterService(power));
  // The service still works through the test's own reference. Without this release the request
  // would keep it alive.
  power->releasePowerHintBySceneId(a, 9);
}

TEST(PowerServiceLoading, NoServiceWithoutTheLibraryOrTheModule) {
  // A device of its own: nothing has loaded its libraries yet.
  sim::Device dev;
  setenv("DEVICE_ROOT", dev.root().c_str(), 1);
  ASSERT_EQ(sim::power::install(dev.root(), true), "");
  LogCapture::install();
  // The module goes first, while the service's library is still there: the library loads, fails to
  // get its module and logs why. Were the library removed first, that path would not be reached.
  dev.remove("/vendor/lib/hw/power.wdmk.so");
  EXPECT_EQ(IPower::getService("default", true), nullptr);
  EXPECT_TRUE(contains(LogCapture::take(),
                       "HIDL_FETCH_IPower: can't load the power module power.wdmk.so"));
  dev.remove("/vendor/lib/hw/vendor.wdmk.hardware.power@2.0-impl.so");
  // Now there is no library to load, so the lookup fails before any code of the service runs.
  EXPECT_EQ(IPower::getService("default", true), nullptr);
  // The failed attempts left nothing in the registry either.
  EXPECT_EQ(IPower::getService(), nullptr);
  unsetenv("DEVICE_ROOT");
}

}  // namespace
}  // namespace power_test
