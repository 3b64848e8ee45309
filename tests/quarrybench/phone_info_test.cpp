// The three phone information screens on the simulated device: what the
// calibration, version and identity screens show (the lines each logs as it
// draws them, with their colours) for scripted modem answers, phase-check
// records of both layouts and MAC address files, and what the identity
// screen leaves in the MAC files.
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/modem/modem.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kRootWaits;

constexpr const char* kInfoMenuWaits = "show_phone_info_menu: mmitest waite key";
constexpr const char* kPageWaits = "ui_wait_button: mmitest waite key";
constexpr const char* kShown = "item_shown_line: ";

// Every line a screen drew since `from`, as "colour: text".
std::vector<std::string> shown_since(const Bench& b, size_t from) {
  std::istringstream in(b.log_since(from));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(kShown);
    if (at != std::string::npos) out.push_back(line.substr(at + strlen(kShown)));
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

const char kModemScript[] =
    "AT+CGMR => +CGMR: WDMK_MODEM_W21.08|OK\n"
    "AT+SGMR=1,0,3,0 => BIT0:GSM850 calibratedBIT1:DCS1800 Not calibrated|OK\n"
    "AT+SGMR=1,0,3,1 => BIT0:BAND8 Not calibrated|OK\n"
    "AT+SGMR=1,0,3,3 => BIT0:BAND1 calibrated|OK\n"
    "/dev/stty_lte4 AT+CGSN => 869876543210987|OK\n"
    "AT+CGSN => 861234567890123|OK\n"
    "AT+SPCAPABILITY=51,0 => +SPCAPABILITY: 51,0,1|OK\n";

// A device with two LTE stacks (run_screen gives it kModemScript).
void prepare_modem(Bench& b) {
  b.dev.set_property("persist.modem.l.enable", "1");
  b.dev.set_property("ro.modem.l.count", "2");
}

// Starts the program, waits for the modem texts and opens row `row` of the
// information menu; `keys` are pressed at the screen's waits (each wait
// the text `wait`), then the menu is left.
std::vector<std::string> run_screen(Bench& b, int row, const char* wait,
                                    const std::vector<std::string>& keys) {
  sim::modem::set_at_script(b.dev.root(), kModemScript);
  b.start();
  std::vector<sim::OperatorStep> steps = {{"modem start-up done", ""}};
  auto root = b.choose_root_row(5);  // "> Phone Information"
  steps.insert(steps.end(), root.begin(), root.end());
  for (int i = 0; i < row; i++) steps.push_back({kInfoMenuWaits, "volumedown"});
  steps.push_back({kInfoMenuWaits, "volumeup"});
  for (const std::string& k : keys) steps.push_back({wait, k});
  steps.push_back({kInfoMenuWaits, "power"});
  steps.push_back({kRootWaits, ""});
  size_t from = b.dev.log().size();
  EXPECT_TRUE(b.operate(steps));
  return shown_since(b, from);
}

TEST(CaliInfo, SplitsEachSectionShortensAndColoursItsEntries) {
  Bench b(qbtest::config_with({}), 10);
  prepare_modem(b);
  // Three pages (one per section), then back to the first, then leave.
  auto shown = run_screen(b, 0, kPageWaits, {"volumedown", "volumedown", "volumedown", "power"});
  EXPECT_EQ(joined(shown),
            "green: GSM850 cali\n"
            "red: DCS1800 Not cali\n"
            "green: WCDMA BAND1 cali\n"
            "red: WCDMA BAND8 Not cali\n"
            "green: GSM850 cali\n"
            "red: DCS1800 Not cali\n")
      << b.log_tail();
  EXPECT_TRUE(b.logged_since(0, "test_cali_info: mmitest cali info: 4 lines on 3 pages"));
  EXPECT_TRUE(b.logged_since(0, "test_cali_info: exist"));
}

TEST(CaliInfo, ConfigurationFourLeavesTheThirdAnswerOut) {
  Bench b(qbtest::config_with({}), 10);
  prepare_modem(b);
  std::string script = kModemScript;
  script.replace(script.find("51,0,1|"), 7, "51,0,4|");
  sim::modem::set_at_script(b.dev.root(), script);
  b.start();
  std::vector<sim::OperatorStep> steps = {{"modem start-up done", ""}};
  auto root = b.choose_root_row(5);
  steps.insert(steps.end(), root.begin(), root.end());
  steps.insert(steps.end(), {{kInfoMenuWaits, "volumeup"},
                             {kPageWaits, "volumedown"},
                             {kPageWaits, "back"},
                             {kInfoMenuWaits, "power"},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  const std::string all = joined(shown_since(b, 0));
  EXPECT_EQ(all.find("WCDMA BAND1"), std::string::npos) << all;
  EXPECT_NE(all.find("red: WCDMA BAND8 Not cali"), std::string::npos) << all;
}

// Widening "BAND" makes this entry longer than a line buffer: it is cut at
// 63 characters, and still red for the modem's "Not".
TEST(CaliInfo, LongEntryIsCutToItsBuffer) {
  Bench b(qbtest::config_with({}), 10);
  prepare_modem(b);
  std::string script = kModemScript;
  const std::string old_entry = "BIT0:BAND8 Not calibrated";
  script.replace(script.find(old_entry), old_entry.size(),
                 "BIT0:BAND1 BAND2 BAND3 BAND4 BAND5 BAND6 BAND7 Not calibrated");
  sim::modem::set_at_script(b.dev.root(), script);
  b.start();
  std::vector<sim::OperatorStep> steps = {{"modem start-up done", ""}};
  auto root = b.choose_root_row(5);
  steps.insert(steps.end(), root.begin(), root.end());
  steps.insert(steps.end(), {{kInfoMenuWaits, "volumeup"},
                             {kPageWaits, "volumedown"},
                             {kPageWaits, "volumedown"},
                             {kPageWaits, "power"},
                             {kInfoMenuWaits, "power"},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  std::string widened =
      "WCDMA BAND1 WCDMA BAND2 WCDMA BAND3 WCDMA BAND4 WCDMA BAND5 WCDMA BAND6 WCDMA BAND7 Not cali";
  const std::string all = joined(shown_since(b, 0));
  EXPECT_NE(all.find("red: " + widened.substr(0, 63) + "\n"), std::string::npos) << all;
  EXPECT_TRUE(b.logged_since(0, "add_cali_section: mmitest cali entry cut to 63 characters"));
}

TEST(VersionScreen, ShowsTheVersionsAndLeavesOnlyByPowerOrBack) {
  Bench b(qbtest::config_with({}), 10);
  prepare_modem(b);
  b.dev.set_property("ro.build.version.release", "9");
  b.dev.write("/proc/version", "Linux version 4.14.193 (builder@wdmk) #1 SMP PREEMPT\n");
  // Volume-down (a pass key) and the back key leave the prompt but not the
  // screen: it waits again until power.
  auto shown = run_screen(b, 1, qbtest::kPromptWaits, {"volumedown", "back", "power"});
  EXPECT_EQ(joined(shown),
            "white: BB Chip: WDMK-SIM\n"
            "white: Android Version:9\n"
            "white: Linux version 4.14.193 (builder@wdmk) #1 SMP PREEMPT\n"
            "white: +CGMR: WDMK_MODEM_W21.08\n")
      << b.log_tail();
}

// --- The identity screen ---

// A phase-check record: magic, two serials, the station count, names and
// both masks, at the offsets of the layout.
struct Layout {
  uint32_t magic;
  size_t size, sn_len, sn1, sn2, count, names, name_len, tested, failed, mask_bytes;
};
const Layout kA = {0x53503035, 256, 24, 4, 28, 52, 56, 10, 252, 254, 2};
const Layout kA9 = {0x53503039, 256, 24, 4, 28, 52, 56, 10, 252, 254, 2};
const Layout kB = {0x53503135, 492, 64, 4, 68, 132, 136, 15, 484, 488, 4};

void put_le(std::string& b, size_t at, uint32_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; i++) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string phase_record(const Layout& l, const std::string& sn1, const std::string& sn2,
                         int32_t count, uint32_t tested, uint32_t failed, int names = 3) {
  std::string b(l.size, '\0');
  put_le(b, 0, l.magic, 4);
  b.replace(l.sn1, sn1.size(), sn1);
  b.replace(l.sn2, sn2.size(), sn2);
  put_le(b, l.count, static_cast<uint32_t>(count), 4);
  // Names fill their whole field: nothing terminates them in the record.
  const size_t fit = (l.tested - l.names) / l.name_len;
  for (size_t k = 0; k < fit && k < static_cast<size_t>(names); k++) {
    std::string name = "STATION" + std::to_string(k);
    name.resize(l.name_len, 'X');
    b.replace(l.names + k * l.name_len, l.name_len, name);
  }
  put_le(b, l.tested, tested, l.mask_bytes);
  put_le(b, l.failed, failed, l.mask_bytes);
  return b;
}

std::string fill(char c, size_t n) { return std::string(n, c); }

struct IdentityCase {
  const char* name;
  const char* partition_path;  // "ro.product.partitionpath"; "" : unset
  std::string record;          // at "/dev/block/by-name/miscdata"; "" : none
  std::vector<std::string> expected;  // the lines between "Phasecheck Result:" and "UID:"
  const char* sn1;
  const char* sn2;
};
class IdentityScreen : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityScreen, ShowsSerialsStationsImeisAndUid) {
  const IdentityCase& c = GetParam();
  Bench b(qbtest::config_with({}), 10);
  prepare_modem(b);
  if (*c.partition_path) b.dev.set_property("ro.product.partitionpath", c.partition_path);
  if (!c.record.empty()) b.dev.write("/dev/block/by-name/miscdata", c.record);
  b.dev.write("/productinfo/btmac.txt", "aa:bb:cc:dd:ee:f0");
  b.dev.write("/productinfo/wifimac.txt", "aa:bb:cc:dd:ee:f1");
  b.dev.write("/sys/class/misc/wdmk_efuse_otp/uid", "uid: 4A3F0B22C17E\n");
  // Two pages when the stations do not fit on one: turn once, then leave.
  const bool two_pages = c.expected.size() + 13 > 22;
  std::vector<std::string> keys = two_pages ? std::vector<std::string>{"volumedown", "power"}
                                            : std::vector<std::string>{"power"};
  auto shown = run_screen(b, 2, kPageWaits, keys);
  std::vector<std::string> want = {"white: SN:", c.sn1, c.sn2, "white: IMEI:",
                                   "green: 861234567890123", "green: 869876543210987",
                                   "white: Bluetooth Mac:", "green: aa:bb:cc:dd:ee:f0",
                                   "white: WIFI Mac:", "green: aa:bb:cc:dd:ee:f1",
                                   "white: Phasecheck Result:"};
  want.insert(want.end(), c.expected.begin(), c.expected.end());
  want.insert(want.end(), {"white: UID:", "green: 4A3F0B22C17E"});
  EXPECT_EQ(joined(shown), joined(want)) << b.log_tail();
  EXPECT_TRUE(b.logged_since(0, "test_phone_info_show: exist"));
}

// "green: STATIONk... PASS" for stations 0 to count - 1, names filled to
// `width` as phase_record writes them.
std::vector<std::string> passes(int count, size_t width) {
  std::vector<std::string> v;
  for (int k = 0; k < count; k++) {
    std::string name = "STATION" + std::to_string(k);
    name.resize(width, 'X');
    v.push_back("green: " + name + " PASS");
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Records, IdentityScreen,
    ::testing::Values(
        // Station 1 not tested, station 2 failed; names are their full
        // 15-byte field.
        IdentityCase{"LayoutBMasks", "/dev/block/by-name",
                     phase_record(kB, "SN0001B", "SN0002B", 3, 0x2, 0x4),
                     {"green: STATION0XXXXXXX PASS", "white: STATION1XXXXXXX NOT TEST",
                      "red: STATION2XXXXXXX FAILED"},
                     "green: SN0001B", "green: SN0002B"},
        // A serial filling its whole 24-byte field is shown whole and no
        // further; the path property ends in "/".
        IdentityCase{"LayoutAFullSerial", "/dev/block/by-name/",
                     phase_record(kA9, fill('7', 24), "-not-alnum", 1, 0, 1),
                     {"red: STATION0XX FAILED"}, "green: 777777777777777777777777",
                     "red: Invalid sn2"},
        // A count of 200 shows the 16 stations the 16-bit masks cover and
        // reads nothing past the record.
        IdentityCase{"LayoutACountCapped", "/dev/block/by-name",
                     phase_record(kA, "A1", "A2", 200, 0, 0, 19), passes(16, 10), "green: A1",
                     "green: A2"},
        // Layout B holds 23 names; its 32-bit masks would cover more.
        IdentityCase{"LayoutBCountCapped", "/dev/block/by-name",
                     phase_record(kB, "B1", "B2", 40, 0, 0, 23), passes(23, 15), "green: B1",
                     "green: B2"},
        IdentityCase{"NegativeCount", "/dev/block/by-name",
                     phase_record(kB, "B1", "B2", -5, 0, 0), {"red: NOT TEST"}, "green: B1",
                     "green: B2"},
        IdentityCase{"FirstNameNotAlnum", "/dev/block/by-name",
                     phase_record(kB, "B1", "B2", 2, 0, 0, 0), {"red: NOT TEST"}, "green: B1",
                     "green: B2"},
        IdentityCase{"UnknownMagic", "/dev/block/by-name",
                     std::string("XXXX") + phase_record(kB, "B1", "B2", 2, 0, 0).substr(4),
                     {"red: NOT TEST"}, "red: Invalid sn1", "red: Invalid sn2"},
        IdentityCase{"ShortRecord", "/dev/block/by-name",
                     phase_record(kB, "B1", "B2", 2, 0, 0).substr(0, 300), {"red: NOT TEST"},
                     "red: Invalid sn1", "red: Invalid sn2"},
        IdentityCase{"NoPartition", "/dev/block/by-name", "", {"red: NOT TEST"},
                     "red: Invalid sn1", "red: Invalid sn2"},
        IdentityCase{"PathPropertyUnset", "", phase_record(kB, "B1", "B2", 1, 0, 0),
                     {"red: NOT TEST"}, "red: Invalid sn1", "red: Invalid sn2"},
        // The record is there, but a path that climbs is refused.
        IdentityCase{"PathWithDotDot", "/dev/block/x/../by-name",
                     phase_record(kB, "B1", "B2", 1, 0, 0), {"red: NOT TEST"},
                     "red: Invalid sn1", "red: Invalid sn2"},
        IdentityCase{"RelativePath", "dev/block/by-name", phase_record(kB, "B1", "B2", 1, 0, 0),
                     {"red: NOT TEST"}, "red: Invalid sn1", "red: Invalid sn2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The UID line: after the first ":" and one more character, up to the line
// end, from the first efuse node that opens.
struct UidCase {
  const char* name;
  const char* primary;    // "/sys/class/misc/wdmk_efuse_otp/uid"; nullptr : none
  const char* alternate;  // "/sys/class/misc/wdmk_otp_ap_efuse/uid"
  const char* shown;
};
class Uid : public ::testing::TestWithParam<UidCase> {};

TEST_P(Uid, ReadFromTheEfuseNode) {
  const UidCase& c = GetParam();
  Bench b(qbtest::config_with({}), 10);
  prepare_modem(b);
  if (c.primary) b.dev.write("/sys/class/misc/wdmk_efuse_otp/uid", c.primary);
  if (c.alternate) b.dev.write("/sys/class/misc/wdmk_otp_ap_efuse/uid", c.alternate);
  auto shown = run_screen(b, 2, kPageWaits, {"power"});
  ASSERT_FALSE(shown.empty()) << b.log_tail();
  EXPECT_EQ(shown.back(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, Uid,
    ::testing::Values(UidCase{"Primary", "uid: 4A3F\nmore: 1\n", "uid: 0000\n", "green: 4A3F"},
                      UidCase{"AlternateWhenPrimaryMissing", nullptr, "uid: 77AB\n", "green: 77AB"},
                      UidCase{"NoLineEnd", "uid: 4A3F", nullptr, "green: Invalid"},
                      UidCase{"NoColon", "uid 4A3F\n", nullptr, "green: Invalid"},
                      UidCase{"NotAlnum", "uid: -4A3F\n", nullptr, "green: Invalid"},
                      UidCase{"NoNode", nullptr, nullptr, "green: Invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- MAC address files ---

constexpr const char* kBtRuntime = "/data/misc/bluedroid/btmac.txt";
constexpr const char* kBtFactory = "/productinfo/btmac.txt";
constexpr const char* kWifiRuntime = "/data/misc/wifi/wifimac.txt";
constexpr const char* kWifiFactory = "/productinfo/wifimac.txt";

struct MacCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // before the run
  bool remove_dirs;         // both runtime folders missing
  const char* bt_shown;     // the line under "Bluetooth Mac:"
  const char* wifi_shown;   // the line under "WIFI Mac:"
  const char* bt_after;     // the runtime files afterwards
  const char* wifi_after;
};
class MacFiles : public ::testing::TestWithParam<MacCase> {};

int mode_of(const Bench& b, const std::string& device_path) {
  struct stat st;
  if (stat(b.dev.host_path(device_path).c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST_P(MacFiles, FindOrMakeBothAddresses) {
  const MacCase& c = GetParam();
  Bench b(qbtest::config_with({}), 10);
  prepare_modem(b);
  // The kernel's random source, scripted: the last three bytes show.
  b.dev.write("/dev/sim/urandom", std::string("\x01\x02\x03\x5c\x6d\x7e", 6));
  for (const auto& f : c.files) b.dev.write(f.first, f.second);
  if (c.remove_dirs) {
    std::filesystem::remove_all(b.dev.host_path("/data/misc/bluedroid"));
    std::filesystem::remove_all(b.dev.host_path("/data/misc/wifi"));
  }
  auto shown = run_screen(b, 2, kPageWaits, {"power"});
  ASSERT_GE(shown.size(), 10u) << b.log_tail();
  EXPECT_EQ(shown[7], c.bt_shown);
  EXPECT_EQ(shown[9], c.wifi_shown);
  EXPECT_EQ(b.dev.read(kBtRuntime), c.bt_after);
  EXPECT_EQ(b.dev.read(kWifiRuntime), c.wifi_after);
  // Files written here are 0644 and their folders searchable.
  for (const char* f : {kBtRuntime, kWifiRuntime}) {
    if (b.dev.effects().find(std::string("shell chmod 644 ") + f) == std::string::npos) continue;
    EXPECT_EQ(mode_of(b, f), 0644) << f;
  }
  if (c.remove_dirs) {
    EXPECT_EQ(mode_of(b, "/data/misc/bluedroid"), 0775);
    EXPECT_EQ(mode_of(b, "/data/misc/wifi"), 0775);
  }
  EXPECT_EQ(b.dev.effects().find("chmod 666"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MacFiles,
    ::testing::Values(
        // An empty runtime file: the factory copy is shown and its line
        // copied over.
        MacCase{"EmptyRuntimeTakesFactoryCopy",
                {{kBtRuntime, ""}, {kBtFactory, "aa:bb:cc:dd:ee:ff\n"},
                 {kWifiRuntime, "00:11:22:33:44:55"}},
                false, "green: aa:bb:cc:dd:ee:ff", "green: 00:11:22:33:44:55",
                "aa:bb:cc:dd:ee:ff\n", "00:11:22:33:44:55"},
        // Nothing anywhere: random addresses with the fixed prefix, written
        // to the runtime files in folders made for them.
        MacCase{"NoFilesAtAllMakesRandomOnes", {}, true, "green: 40:45:da:5c:6d:7e",
                "green: 40:45:da:5c:6d:7e", "40:45:da:5c:6d:7e", "40:45:da:5c:6d:7e"},
        // Wi-Fi prefers its factory copy over the runtime file.
        MacCase{"WifiFactoryCopyFirst",
                {{kBtRuntime, "02:00:00:00:00:01"}, {kWifiRuntime, "02:00:00:00:00:02"},
                 {kWifiFactory, "0a:1b:2c:3d:4e:5f"}},
                false, "green: 02:00:00:00:00:01", "green: 0a:1b:2c:3d:4e:5f",
                "02:00:00:00:00:01", "0a:1b:2c:3d:4e:5f"},
        // A group address (first byte odd) is no unit's address.
        MacCase{"OddFirstByteIsInvalid",
                {{kBtRuntime, "02:00:00:00:00:01"}, {kWifiFactory, "41:22:33:44:55:66"}},
                false, "green: 02:00:00:00:00:01", "red: Invalid WIFI Mac", "02:00:00:00:00:01",
                "41:22:33:44:55:66"},
        // Text that does not parse counts as no address.
        MacCase{"GarbageRuntimeFallsThrough",
                {{kBtRuntime, "not an address"}, {kWifiRuntime, "zz:zz"}}, false,
                "green: 40:45:da:5c:6d:7e", "green: 40:45:da:5c:6d:7e", "40:45:da:5c:6d:7e",
                "40:45:da:5c:6d:7e"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
