// Scene holds of the power service against the recording module: who
// switches a scene on and off, repeats, deaths, names and the debug dump.
#include <string>
#include <vector>

#include "power_fixture.h"

namespace power_test {
namespace {

using Calls = std::vector<std::string>;

constexpr int kCamera = 0x1001;  // the simulated module's "camera" scene

class Scenes : public PowerService {
 protected:
  void SetUp() override {
    PowerService::SetUp();
    // A fatal failure inside the base SetUp() returns only from that function, so without this
    // check the setup would go on with a broken device.
    if (HasFatalFailure()) return;
    power = fetch();
    ASSERT_NE(power, nullptr);
    module.take_calls();  // init()
    // Creating the service logs lines of its own. They are dropped so that a test sees only what
    // its own calls caused.
    LogCapture::clear();
  }
  void TearDown() override {
    // Requests keep their client and the service alive: a test that ends
    // with holds ends them the way a client's exit would.
    ::android::hardware::details::declareDead(a);
    ::android::hardware::details::declareDead(b);
    // Comes last because it waits for the notifications the two deaths set off, and only then
    // unsets the device's root.
    PowerService::TearDown();
  }
  // The request map as the service's dump shows it.
  std::vector<std::string> dump() {
    // Throws away whatever was logged before, so a test that checks earlier lines must take them
    // before it calls dump().
    LogCapture::clear();
    power->showPowerHintRequestMap();
    return LogCapture::take();
  }
  sp<IPower> power;
  sp<IBase> a = new IBase;
  sp<IBase> b = new IBase;
};

// The module is told only of the first hold and of the last release. A pointer to 1 means on, NULL
// means off.
TEST_F(Scenes, TwoClientsOnOneSceneGiveOneOnAndOneOff) {
  power->acquirePowerHintBySceneId(a, "a", 5);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, &1)"}));
  power->acquirePowerHintBySceneId(b, "b", 5);
  EXPECT_EQ(module.take_calls(), Calls());
  EXPECT_EQ(dump(), std::vector<std::string>({">>>Print PowerHint request bgn", "Scene 5:",
                                              "\thandle:1, Tag:a", "\thandle:2, Tag:b",
                                              "<<<Print PowerHint request end"}));
  // b still holds scene 5, so the module hears nothing until b lets go too.
  power->releasePowerHintBySceneId(a, 5);
  EXPECT_EQ(module.take_calls(), Calls());
  power->releasePowerHintBySceneId(b, 5);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, NULL)"}));
  // The scene's empty map stays; a new holder switches it on again.
  EXPECT_EQ(dump(), std::vector<std::string>({">>>Print PowerHint request bgn", "Scene 5:",
                                              "<<<Print PowerHint request end"}));
  power->acquirePowerHintBySceneId(b, "b", 5);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, &1)"}));
}

// Holds are not counted per client: two acquires and one release leave the scene off.
TEST_F(Scenes, SameClientTwiceKeepsOneRequest) {
  power->acquirePowerHintBySceneId(a, "cam", 5);
  power->acquirePowerHintBySceneId(a, "cam again", 5);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, &1)"}));
  // Taken before the dump below, which clears the log.
  auto log = LogCapture::take();
  EXPECT_TRUE(contains(log, "cam again repeat request same scene:5, ignore the request"));
  // The entry keeps the tag of the first acquire; "cam again" shows up only in the log line.
  EXPECT_EQ(count_of(dump(), "\thandle:1, Tag:cam"), 1u);
  // One release ends the hold.
  power->releasePowerHintBySceneId(a, 5);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, NULL)"}));
}

TEST_F(Scenes, ReleasingWhatIsNotHeldDoesNothing) {
  power->releasePowerHintBySceneId(a, 5);  // unknown scene
  power->acquirePowerHintBySceneId(a, "a", 5);
  module.take_calls();
  // Neither this nor the two releases after it may end a's hold on scene 5: the client differs,
  // then the scene, then there is no client at all. The dump at the end shows the hold is still
  // there.
  power->releasePowerHintBySceneId(b, 5);  // known scene, other client
  power->releasePowerHintBySceneId(a, 7);
  power->releasePowerHintBySceneId(nullptr, 5);
  EXPECT_EQ(module.take_calls(), Calls());
  EXPECT_EQ(count_of(dump(), "\thandle:1, Tag:a"), 1u);
}

// Each held scene has its own death link, so a client's death is handled scene by scene.
TEST_F(Scenes, DeadClientReleasesEachSceneWhenItWasTheLastHolder) {
  power->acquirePowerHintBySceneId(a, "a5", 5);
  power->acquirePowerHintBySceneId(a, "a7", 7);
  power->acquirePowerHintBySceneId(b, "b7", 7);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, &1)", "power_hint(7, &1)"}));
  LogCapture::clear();
  kill(a);
  // One notification for each of a's two requests, scenes 5 and 7.
  EXPECT_EQ(count_of(LogCapture::take(), "Enter serviceDied: "), 2u);
  // Only scene 5 goes off. Scene 7 has b as a holder and stays on until b's own release below.
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, NULL)"}));
  EXPECT_EQ(dump(), std::vector<std::string>({">>>Print PowerHint request bgn", "Scene 5:",
                                              "Scene 7:", "\thandle:2, Tag:b7",
                                              "<<<Print PowerHint request end"}));
  power->releasePowerHintBySceneId(b, 7);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(7, NULL)"}));
}

TEST_F(Scenes, ClientDeadBeforeAcquireNeverSwitchesTheSceneOn) {
  kill(a);
  // A client already dead can't be linked, so no notification would ever end its hold. Switching
  // the scene on here would leave it on for good.
  power->acquirePowerHintBySceneId(a, "late", 5);
  EXPECT_EQ(module.take_calls(), Calls());
  EXPECT_TRUE(contains(LogCapture::take(),
                       "acquirePowerHintBySceneId: the client is dead, late scene:5 not held"));
  // The refused acquire still leaves the scene's empty map behind, just as a last release does.
  EXPECT_EQ(dump(), std::vector<std::string>({">>>Print PowerHint request bgn", "Scene 5:",
                                              "<<<Print PowerHint request end"}));
  // The next live holder is the first one.
  power->acquirePowerHintBySceneId(b, "b", 5);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, &1)"}));
}

TEST_F(Scenes, ReleaseAfterDeathAndDeathAfterReleaseDoNothingMore) {
  power->acquirePowerHintBySceneId(a, "a", 5);
  power->releasePowerHintBySceneId(a, 5);
  kill(a);  // unlinked by the release: no notification
  power->acquirePowerHintBySceneId(b, "b", 5);
  kill(b);
  // The death already ended b's hold, so nothing is left to release and the module gets no second
  // off.
  power->releasePowerHintBySceneId(b, 5);
  EXPECT_EQ(module.take_calls(), Calls({"power_hint(5, &1)", "power_hint(5, NULL)",
                                        "power_hint(5, &1)", "power_hint(5, NULL)"}));
  // One line for b only: a had no link left when it died.
  EXPECT_EQ(count_of(LogCapture::take(), "Enter serviceDied: "), 1u);
}

// A client gets its number at its first acquire and keeps it in every scene. a stays 1 in scenes 5
// and 7, b is 2, and c, first seen in scene 7, is 3.
TEST_F(Scenes, ClientKeysAreDistinctAndStablePerClient) {
  sp<IBase> c = new IBase;
  power->acquirePowerHintBySceneId(a, "a", 5);
  power->acquirePowerHintBySceneId(b, "b", 5);
  power->acquirePowerHintBySceneId(a, "a7", 7);
  power->acquirePowerHintBySceneId(c, "c7", 7);
  EXPECT_EQ(dump(), std::vector<std::string>({">>>Print PowerHint request bgn", "Scene 5:",
                                              "\thandle:1, Tag:a", "\thandle:2, Tag:b",
                                              "Scene 7:", "\thandle:1, Tag:a7",
                                              "\thandle:3, Tag:c7",
                                              "<<<Print PowerHint request end"}));
  ::android::hardware::details::declareDead(c);
}

TEST_F(Scenes, NamesAreLookedUpInTheModule) {
  power->acquirePowerHintBySceneName(a, "cam", "camera");
  power->acquirePowerHintBySceneName(a, "x", "nosuch");
  power->releasePowerHintBySceneName(a, "nosuch");
  // A name the module doesn't know costs one lookup for the acquire and one for the release, and
  // no power_hint follows either.
  EXPECT_EQ(module.take_calls(),
            Calls({"get_scene_id_by_name(camera)", "power_hint(" + std::to_string(kCamera) + ", &1)",
                   "get_scene_id_by_name(nosuch)", "get_scene_id_by_name(nosuch)"}));
  auto log = LogCapture::take();
  EXPECT_TRUE(contains(log, "acquirePowerHintBySceneName: Don't support nosuch scene"));
  EXPECT_TRUE(contains(log, "releasePowerHintBySceneName: Don't support nosuch scene"));
  // The default debug flags (1) log each lookup.
  EXPECT_TRUE(contains(log, "Enter getSceneIdByName: sceneName:camera"));
  power->releasePowerHintBySceneName(a, "camera");
  EXPECT_EQ(module.take_calls(),
            Calls({"get_scene_id_by_name(camera)",
                   "power_hint(" + std::to_string(kCamera) + ", NULL)"}));
  EXPECT_EQ(power->getSceneIdByName("game"), 0x1003);
  // 0 is the answer for a name without a scene, so it can't serve as the id of a real one.
  EXPECT_EQ(power->getSceneIdByName(""), 0);
}

// The limits are 40 characters for a scene name and 128 for a tag. The module gets 40 of the 50
// n's, and the dump shows the tag without its last 8 characters.
TEST_F(Scenes, LongNamesAndTagsAreCut) {
  std::string name(50, 'n');
  power->getSceneIdByName(name);
  EXPECT_EQ(module.take_calls(), Calls({"get_scene_id_by_name(" + std::string(40, 'n') + ")"}));
  std::string tag = std::string(128, 't') + "overflow";
  power->acquirePowerHintBySceneId(a, tag, 5);
  // count_of() compares whole lines, so a tag cut one character early or late would count 0.
  EXPECT_EQ(count_of(dump(), "\thandle:1, Tag:" + std::string(128, 't')), 1u);
}

TEST_F(Scenes, NullClientIsRefused) {
  power->acquirePowerHintBySceneId(nullptr, "nobody", 5);
  EXPECT_EQ(module.take_calls(), Calls());
}

// Bit 1 of the value turns on the lookup lines and bit 2 the dumps; the two bools say which are
// expected.
struct DebugFlagsCase {
  // Also becomes the end of the test's name, so it may hold only letters and digits and must be
  // unique.
  const char* name;
  const char* value;  // nullptr: unset
  bool logs_lookup;
  bool dumps;
};

// Built on PowerService and not on Scenes, because the property has to be set before fetch()
// creates the service, and Scenes fetches in its SetUp().
class DebugFlags : public PowerService, public ::testing::WithParamInterface<DebugFlagsCase> {};

TEST_P(DebugFlags, ChooseLookupLinesAndDumps) {
  const DebugFlagsCase& c = GetParam();
  if (c.value) dev.set_property("persist.sys.power.dbg_flags", c.value);
  sp<IPower> power = fetch();
  ASSERT_NE(power, nullptr);
  sp<IBase> a = new IBase;
  power->acquirePowerHintBySceneName(a, "cam", "camera");
  power->acquirePowerHintBySceneId(a, "five", 5);
  power->releasePowerHintBySceneId(a, 5);
  power->releasePowerHintBySceneName(a, "camera");
  auto log = LogCapture::take();
  // Two of the four calls go by name, the acquire and the release of "camera", and only those look
  // a name up.
  EXPECT_EQ(count_of(log, "Enter getSceneIdByName: sceneName:camera"), c.logs_lookup ? 2u : 0u);
  // Each of the four acquires and releases is followed by one dump.
  EXPECT_EQ(count_of(log, ">>>Print PowerHint request bgn"), c.dumps ? 4u : 0u);
  if (c.dumps) {
    EXPECT_EQ(count_of(log, "\thandle:1, Tag:five"), 1u);  // only the dump after its acquire
    // "cam" is held after the first, second and third call and gone after the fourth, so three
    // dumps show it.
    EXPECT_EQ(count_of(log, "\thandle:1, Tag:cam"), 3u);
  }
}

// Unset, empty and unreadable values fall back to the default of 1. "3x" is refused as a whole and
// not read as 3, while "0x3" is taken as hexadecimal.
const DebugFlagsCase kDebugFlagsCases[] = {
    {"Unset", nullptr, true, false},  {"Empty", "", true, false},
    {"Zero", "0", false, false},      {"One", "1", true, false},
    {"Two", "2", false, true},        {"Three", "3", true, true},
    {"Hex", "0x3", true, true},       {"Garbage", "3x", true, false},
};

INSTANTIATE_TEST_SUITE_P(Values, DebugFlags, ::testing::ValuesIn(kDebugFlagsCases),
                         [](const ::testing::TestParamInfo<DebugFlagsCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(PowerService, ConstructionLogsAndInitialisesTheModule) {
  dev.set_property("persist.sys.power.dbg_flags", "3");
  sp<IPower> power = fetch();
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(module.take_calls(), Calls({"init()"}));
  auto log = LogCapture::take();
  ASSERT_GE(log.size(), 2u);
  // Only the start of the line is compared, since the address after 0x changes from run to run.
  EXPECT_EQ(log[0].rfind("Enter Power: mModule:0x", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(", mDebugFlags:3"), std::string::npos) << log[0];
  EXPECT_EQ(log[1], "Power: mModule init()");
  // Drops the last reference, so the destructor runs here and its two lines are already in the log
  // when it is taken.
  power.clear();
  log = LogCapture::take();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("~Power Bgn: mModule 0x", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "~Power End: mCounterNewMap:0");
}

TEST_F(PowerService, ServiceLivesWhileARequestHoldsIt) {
  sp<IPower> power = fetch();
  ASSERT_NE(power, nullptr);
  sp<IBase> a = new IBase;
  power->acquirePowerHintBySceneId(a, "a", 5);
  power->acquirePowerHintBySceneId(a, "a", 6);
  // The test's own reference goes, but the two requests still hold the service. The log is cleared
  // next: were the service freed here already, its last line would be lost and the check below
  // would fail.
  power.clear();
  LogCapture::clear();
  // The requests keep the service; the client's death frees it last.
  kill(a);
  auto log = LogCapture::take();
  EXPECT_TRUE(contains(log, "~Power End: mCounterNewMap:0"));
  // The client's death switches off both scenes, in the order they were acquired, before the
  // service itself goes.
  EXPECT_EQ(module.take_calls(), Calls({"init()", "power_hint(5, &1)", "power_hint(6, &1)",
                                        "power_hint(5, NULL)", "power_hint(6, NULL)"}));
}

}  // namespace
}  // namespace power_test
