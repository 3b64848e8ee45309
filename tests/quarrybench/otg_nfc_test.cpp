// The OTG and NFC items from the proposed items menu, on a clock twenty
// times faster: OTG cable and disk nodes that change while the item runs,
// its countdowns and verdicts; the NFC driver check and the tag read
// through the fake NCI module against the simulated controller.
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/nfc/nfc_sim.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

constexpr const char* kProposedWaits = "show_suggestion_test_menu: mmitest waite key";
constexpr const char* kShown = "item_shown_line: ";
constexpr int kScale = 20;
// The NFC item gives the controller's driver one device second per answer;
// at 20 that is 50 host ms, which the controller's thread can miss on a
// loaded machine (seen under emulation). At 5 it has 200 ms.
constexpr int kNfcScale = 5;

std::string shown_since(const Bench& b, size_t from) {
  std::istringstream in(b.log_since(from));
  std::string out, line;
  while (std::getline(in, line)) {
    size_t at = line.find(kShown);
    if (at != std::string::npos) out += line.substr(at + strlen(kShown)) + "\n";
  }
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// One step of a scenario: once `wait` is logged, press `key`, or (with a
// path) write `content` to that node.
struct Step {
  const char* wait;
  const char* key;
  const char* path = nullptr;
  const char* content = nullptr;
};

// Runs the proposed menu's first row with `steps` while it runs, then
// leaves the menu (both record files are written).
::testing::AssertionResult run_proposed(Bench& b, const std::vector<Step>& steps) {
  b.start();
  auto root = b.choose_root_row(4);  // "> Proposed Items"
  root.push_back({kProposedWaits, "volumeup"});
  auto r = b.operate(root);
  if (!r) return r;
  for (const Step& s : steps) {
    r = b.operate({{s.wait, s.path ? "" : s.key}});
    if (!r) return r;
    if (s.path) b.dev.write(s.path, s.content);
  }
  return b.operate({{kProposedWaits, "power"},
                    {"write_bin: /productinfo/PCBAtest.txt", ""},
                    {kRootWaits, ""}});
}

// --- OTG ---

constexpr const char* kTypeASupport = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
constexpr const char* kTypeAStatus = "/sys/devices/20200000.usb/otg_status";
constexpr const char* kTypeAMode = "/sys/devices/20200000.usb/mode";
constexpr const char* kTypeCCtrl = "/sys/class/dual_role_usb/wdmk_dual_role_usb/device/vrek_typec_ctrl";
constexpr const char* kTypeCRole = "/sys/class/dual_role_usb/wdmk_dual_role_usb/data_role";
constexpr const char* kUsb3Enable = "/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/host_enable";
constexpr const char* kUsb3Status = "/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/otg_status";
constexpr const char* kUsbState = "/sys/class/android_usb/android0/state";
constexpr const char* kDiskSize = "/sys/block/sda/size";
constexpr const char* kPassAllowed = "mmitest udisk of 3932160 sectors, pass allowed";

struct OtgCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> nodes;  // before the run
  std::vector<Step> steps;
  int result;  // recorded byte
  std::vector<const char*> shown;     // lines the item must show
  std::vector<const char*> not_shown;
  int countdown_lines = -1;  // "Please Insert OTG" lines shown; -1 : any
};
class Otg : public ::testing::TestWithParam<OtgCase> {};

TEST_P(Otg, WatchesTheCableAndTheDisk) {
  const OtgCase& c = GetParam();
  Bench b(qbtest::config_with({25}), kScale);
  for (const auto& n : c.nodes) b.dev.write(n.first, n.second);
  // Keys count only once the item's prompt waits.
  std::vector<Step> steps = {{kPromptWaits, ""}};
  steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  ASSERT_TRUE(run_proposed(b, steps));
  const std::string shown = shown_since(b, 0);
  for (const char* s : c.shown) EXPECT_NE(shown.find(s), std::string::npos) << s << "\n" << shown;
  for (const char* s : c.not_shown) EXPECT_EQ(shown.find(s), std::string::npos) << s;
  if (c.countdown_lines >= 0) {
    EXPECT_EQ(count_of(shown, "Please Insert OTG in 30s!"), static_cast<size_t>(c.countdown_lines));
  }
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/wholephonetest.txt"), 25), c.result);
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 25), c.result);
}

const std::pair<const char*, const char*> kNoTypeA = {kTypeASupport, "0\n"};
const std::pair<const char*, const char*> kTypeC = {kTypeCCtrl, "enable\n"};

INSTANTIATE_TEST_SUITE_P(
    Cables, Otg,
    ::testing::Values(
        // Nothing ends the item but the worker: verdict 0, nothing stored.
        OtgCase{"NotSupported", {kNoTypeA}, {}, 0, {"red: Does Not Support OTG!"}, {}},
        // The countdown runs from 30 to 1, then the item fails by itself.
        OtgCase{"TypeCNeverInserted",
                {kNoTypeA, kTypeC, {kTypeCRole, "none\n"}},
                {},
                2,
                {"red: Please Insert OTG in 30s!, 30s", "red: Please Insert OTG in 30s!, 1s",
                 "red: Does Not Test the Udisk!"},
                {"Please Insert OTG in 30s!, 0s", "OTG Inserted!"},
                30},
        // A host cable; the disk appears 3 s into its countdown.
        OtgCase{"TypeCHostDiskAppears",
                {kNoTypeA, kTypeC, {kTypeCRole, "host\n"}},
                {{"red: OTG Udisk Scaning..., 8s", "", kDiskSize, "0x3c0000\n"},
                 {kPassAllowed, "volumedown"}},
                1,
                {"green: OTG Inserted!", "green: OTG Host!", "red: OTG Udisk Scaning..., 10s",
                 "green: OTG Udisk Test Ok!", "green: OTG Capacity: 1920 MB"},
                {"Does Not Test"}},
        // The cable comes in during the countdown, with a disk on it.
        OtgCase{"TypeAInsertedLate",
                {{kTypeAStatus, "high\n"}, {kTypeAMode, "Mode = 0x1\n"}, {kDiskSize, "3932160\n"}},
                {{"red: Please Insert OTG in 30s!, 28s", "", kTypeAStatus, "low\n"},
                 {kPassAllowed, "volumedown"}},
                1,
                {"red: OTG Uninsert!", "green: OTG Host!", "green: OTG Capacity: 1920 MB"},
                {"Please Insert OTG in 30s!, 20s"}},
        // A device-role cable never unlocks the pass button: volume-down is
        // ignored and only FAIL ends the item.
        OtgCase{"TypeADeviceOnlyFails",
                {{kTypeAStatus, "low\n"}, {kTypeAMode, "Mode = 0x0\n"}},
                {{"green: OTG Device!", "volumedown"}, {"mmitest key=114", "power"}},
                2,
                {"green: OTG Inserted!", "green: OTG Device!"},
                {"OTG Host!"}},
        OtgCase{"Usb3HostWithDisk",
                {kNoTypeA, {kUsb3Enable, "enable\n"}, {kUsb3Status, "low\n"}, {kDiskSize, "3932160\n"}},
                {{kPassAllowed, "volumedown"}},
                1,
                {"green: OTG Host!", "green: OTG Udisk Test Ok!"},
                {}},
        OtgCase{"Usb3ConfiguredIsDevice",
                {kNoTypeA, {kUsb3Enable, "enable\n"}, {kUsb3Status, "high\n"}, {kUsbState, "CONFIGURED\n"}},
                {{"green: OTG Device!", "power"}},
                2,
                {"green: OTG Device!"},
                {"OTG Uninsert!"}},
        // No disk within its ten attempts.
        OtgCase{"HostWithoutDisk",
                {{kTypeAStatus, "low\n"}, {kTypeAMode, "Mode = 0x1\n"}},
                {},
                2,
                {"red: OTG Udisk Scaning..., 10s", "red: OTG Udisk Scaning..., 1s",
                 "red: Does Not Test the Udisk!"},
                {"OTG Udisk Test Ok!"}},
        // The operator fails during the countdown; the worker stops.
        OtgCase{"OperatorFailsWhileWaiting",
                {kNoTypeA, kTypeC, {kTypeCRole, "none\n"}},
                {{"red: Please Insert OTG in 30s!, 29s", "power"}},
                2,
                {"red: OTG Uninsert!"},
                {"Please Insert OTG in 30s!, 20s", "Does Not Test"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- NFC ---

constexpr const char* kDriverOk =
    "white: Checking NFC driver...\n"
    "green: PASS\n"
    "white: Please keep TAG close to the antenna in 30s\n"
    "white: TAG scaning...\n";

struct NfcCase {
  const char* name;
  const char* scenario;
  bool module;            // the fake module installed
  std::vector<Step> steps;
  int result;
  std::string lines;      // everything the item shows
  const char* logged;     // a line the run must log; "" : none
};
class Nfc : public ::testing::TestWithParam<NfcCase> {};

TEST_P(Nfc, ChecksTheDriverAndReadsATag) {
  const NfcCase& c = GetParam();
  Bench b(qbtest::config_with({27}), kNfcScale);
  if (c.module) {
    ASSERT_EQ(sim::nfc::set_scenario(b.dev.root(), c.scenario), "");
  } else {
    b.dev.write(sim::nfc::kScenario, c.scenario);
  }
  std::vector<Step> steps;
  if (!c.steps.empty()) steps.push_back({kPromptWaits, ""});
  steps.insert(steps.end(), c.steps.begin(), c.steps.end());
  ASSERT_TRUE(run_proposed(b, steps));
  EXPECT_EQ(shown_since(b, 0), c.lines) << b.log_tail();
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/wholephonetest.txt"), 27), c.result);
  if (*c.logged) {
    EXPECT_TRUE(b.logged_since(0, c.logged)) << c.logged;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Nfc,
    ::testing::Values(
        NfcCase{"Type4Tag", "tag=4\ntag_after_ms=2000\n", true, {}, 1,
                kDriverOk + std::string("green: Type 4 Tag.\ngreen: Test Pass!\n"),
                "check_nfc_hal: F/W version: 1.4.9"},
        NfcCase{"Type1Tag", "tag=1\nfirmware=2.0.17\n", true, {}, 1,
                kDriverOk + std::string("green: Type 1 Tag.\ngreen: Test Pass!\n"),
                "check_nfc_on: mmitest nfc firmware version 2.0.17"},
        NfcCase{"Type2Tag", "tag=2\n", true, {}, 1,
                kDriverOk + std::string("green: Type 2 Tag.\ngreen: Test Pass!\n"),
                ""},
        // Any other activation is a tag too, of no known type.
        NfcCase{"OtherTag", "tag=other\n", true, {}, 1,
                kDriverOk + std::string("green: Unknow tag\ngreen: Test Pass!\n"),
                ""},
        // The module resets the controller while it opens.
        NfcCase{"ModuleResetsDuringOpen", "open=reset\ntag=4\n", true, {}, 1,
                kDriverOk + std::string("green: Type 4 Tag.\ngreen: Test Pass!\n"),
                "check_nfc_hal: HAL reset nfc device during open."},
        // 300 polls of 100 ms without a tag.
        NfcCase{"NoTagTimesOut", "tag=none\n", true, {}, 2,
                kDriverOk + std::string("red: timeout\nred: Test Fail!\n"),
                "check_nfc_hal: nfc is polling, please put a type 1/2/4 tag to the antenna..."},
        NfcCase{"OperatorFailsWhilePolling", "tag=none\n", true,
                {{"nfc is polling", "power"}}, 2,
                kDriverOk + std::string("red: manual exist\nred: Test Fail!\n"),
                ""},
        NfcCase{"ModuleOpenFails", "open=fail\ntag=4\n", true, {}, 2,
                kDriverOk + std::string("red: Test Fail!\n"),
                "check_nfc_hal: open device failed"},
        NfcCase{"NoModule", "tag=4\n", false, {}, 2,
                kDriverOk + std::string("red: Test Fail!\n"),
                "module nfc_nci did not open"},
        NfcCase{"BadBootloaderAnswer", "bootloader=bad\ntag=4\n", true, {}, 2,
                "white: Checking NFC driver...\nred: FAIL\n", "nfc bootloader answer missing or wrong"},
        NfcCase{"SilentInit", "init=silent\ntag=4\n", true, {}, 2,
                "white: Checking NFC driver...\nred: FAIL\n", "nfc CORE_INIT_RSP missing or wrong"},
        NfcCase{"BadReset", "reset=bad\ntag=4\n", true, {}, 2,
                "white: Checking NFC driver...\nred: FAIL\n", "nfc CORE_RESET_RSP missing or wrong"}),
    [](const auto& info) { return std::string(info.param.name); });

// The packets the controller heard, in order: the driver check in
// bootloader then NCI mode, then the module's session.
TEST(NfcExchange, DriverCheckThenModuleSessionToTheTag) {
  Bench b(qbtest::config_with({27}), kNfcScale);
  ASSERT_EQ(sim::nfc::set_scenario(b.dev.root(), "tag=4\n"), "");
  ASSERT_TRUE(run_proposed(b, {}));
  std::istringstream in(b.dev.read(sim::nfc::kCalls));
  std::string line, heard;
  while (std::getline(in, line))
    if (line[0] == '>' || line.rfind("ioctl", 0) == 0) heard += line + "\n";
  EXPECT_EQ(heard,
            "ioctl 0x40045301 2\n"
            "> 00 01 00 00\n"
            "ioctl 0x40045301 1\n"
            "ioctl 0x40045302 0\n"
            "ioctl 0x40045303 0\n"
            "> 20 00 01 01\n"
            "> 20 01 00\n"
            "ioctl 0x40045301 1\n"
            "> 20 00 01 01\n"
            "> 20 01 00\n"
            "> 21 00 07 02 04 03 02 05 03 03\n"
            "> 21 03 1b 0d 00 01 01 01 02 01 03 01 05 01 80 01 81 01 82 01 83 01 85 01 06 01 74 "
            "01 70 01\n");
  EXPECT_NE(b.dev.read(sim::nfc::kCalls).find("< 61 05 0c 01 02 04"), std::string::npos);
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 27), 1);
}

}  // namespace
