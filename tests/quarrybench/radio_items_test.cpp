// The Wi-Fi, Bluetooth and GPS items on the simulated radios: the fake
// supplicant that init starts, and the "bluetooth" and "gps" HAL modules
// reporting from their own threads. Items run from the board's single-item
// menu; the board sequence judges all three on its multi report from what
// its background scans found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/hal/hal_sim.h"
#include "sim/wifi/wifi_sim.h"
#include "tests/quarrybench/bench.h"

namespace {

using qbtest::Bench;
using qbtest::kPromptWaits;
using qbtest::kRootWaits;
using qbtest::result_byte;

const char kBoardMenuWaits[] = "show_pcba_test_menu: mmitest waite key";
const char kBoardFileWritten[] = "write_bin: /productinfo/PCBAtest.txt";

// Device time: the scan waits 2 s and 3 s, discovery up to 20 s, the GPS
// item 30 s.
constexpr int kClockScale = 20;

const std::string kHeader = std::string(sim::wifi::kScanHeader) + "\\n";
const std::string kCapsBoth =
    "GET_CAPABILITY channels => Mode[B] Channels: 1 6 11\\nMode[A] Channels: 36 40\n";
const std::string kCapsOnly2G = "GET_CAPABILITY channels => Mode[B] Channels: 1 6 11\n";

// A result line of the scan reply (escaped as the script writes it).
std::string ap(const std::string& bssid, int mhz, const std::string& ssid) {
  return bssid + "\\t" + std::to_string(mhz) + "\\t-45\\t[WPA2-PSK-CCMP][ESS]\\t" + ssid + "\\n";
}

std::string scan_results(const std::string& lines) {
  return "SCAN_RESULTS => " + kHeader + lines + "\n";
}

// Times a request of `what` reached the simulated radio.
int count_lines(const std::string& calls, const std::string& what) {
  int n = 0;
  for (size_t at = calls.find(what); at != std::string::npos; at = calls.find(what, at + 1)) n++;
  return n;
}

// Runs the only row of the board's single-item menu and leaves the menu.
std::vector<sim::OperatorStep> run_board_row(const Bench& b, int row = 0) {
  auto steps = b.choose_root_row(2);  // "> Board Single Test Item"
  for (int i = 0; i < row; i++) steps.push_back({kBoardMenuWaits, "volumedown"});
  steps.insert(steps.end(), {{kBoardMenuWaits, "volumeup"},
                             {kBoardMenuWaits, "power"},
                             {kBoardFileWritten, ""},
                             {kRootWaits, ""}});
  return steps;
}

// ------------------------------------------------------------------ Wi-Fi

struct WifiCase {
  const char* name;
  std::string script;
  const char* iface;   // "wifi.interface", nullptr: not set
  const char* uids;    // "ro.wifi.supplicant_uids", nullptr: not set
  const char* faults;  // "/dev/sim/results"
  int result;          // id 22 in the board file
  const char* logged;  // a line the scan or item logs
};
class WifiItem : public ::testing::TestWithParam<WifiCase> {};

TEST_P(WifiItem, ScansJudgesAndStopsTheSupplicant) {
  const WifiCase& c = GetParam();
  Bench b(qbtest::config_with({22}), kClockScale);
  ASSERT_EQ(sim::wifi::install(b.dev.root(), c.script), "");
  if (c.iface) b.dev.set_property("wifi.interface", c.iface);
  if (c.uids) b.dev.set_property("ro.wifi.supplicant_uids", c.uids);
  if (*c.faults) b.dev.write("/dev/sim/results", c.faults);
  b.start();
  ASSERT_TRUE(b.operate(run_board_row(b)));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 22), c.result) << b.log_tail();
  EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged << "\n" << b.log_tail();
  if (*c.faults) return;  // the driver never loaded: nothing to stop
  // Whatever the verdict, the supplicant is stopped and the driver removed.
  const std::string effects = b.dev.effects();
  EXPECT_NE(effects.find("ctl.stop wpa_supplicant"), std::string::npos) << effects;
  EXPECT_NE(effects.find("delete_module wdmkwl_ng"), std::string::npos) << effects;
  EXPECT_EQ(b.dev.property("init.svc.wpa_supplicant"), "stopped");
}

std::string many_aps(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += ap("00:11:22:33:44:" + std::to_string(10 + i), 2412, "ap" + std::to_string(i));
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Scans, WifiItem,
    ::testing::Values(
        WifiCase{"FiveGigChipSeesBothBands",
                 kCapsBoth + scan_results(ap("00:11:22:33:44:55", 2437, "lab") +
                                          ap("00:11:22:33:44:66", 5180, "lab5")),
                 nullptr, nullptr, "", 1, "sAPNum = 2;"},
        WifiCase{"FiveGigChipSeesOnlyTwoGig",
                 kCapsBoth + scan_results(ap("00:11:22:33:44:55", 2437, "lab")), nullptr, nullptr,
                 "", 2, "wifi5G test failed"},
        WifiCase{"FiveGigChipSeesOnlyFiveGig",
                 kCapsBoth + scan_results(ap("00:11:22:33:44:66", 5180, "lab5")), nullptr, nullptr,
                 "", 2, "wifi5G test failed"},
        WifiCase{"TwoGigChipPassesWithAnyNetwork",
                 kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, "lab")), nullptr, nullptr,
                 "", 1, "sAPNum = 1;"},
        // The header's final newline leaves an empty piece: no access point.
        WifiCase{"HeaderOnlyReply", kCapsOnly2G + scan_results(""), nullptr, nullptr, "", 2,
                 "sAPNum = 0;"},
        WifiCase{"OnlyFifteenLinesAreKept", kCapsOnly2G + scan_results(many_aps(20)), nullptr,
                 nullptr, "", 1, "sAPNum = 15;line-1  =15"},
        WifiCase{"LongLineIsCutToItsSlot",
                 kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, std::string(300, 's'))),
                 nullptr, nullptr, "", 1, "scan line 1 cut to 199 bytes"},
        WifiCase{"ScanResultsFail", kCapsOnly2G + "SCAN_RESULTS => FAIL\\n\n", nullptr, nullptr, "",
                 2, "'IFNAME=wlan0 SCAN_RESULTS' failed, ret = -1"},
        // insmod says the module is loaded already (EEXIST).
        WifiCase{"DriverAlreadyLoaded",
                 kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, "lab")), nullptr, nullptr,
                 "init_module=17\n", 2, "insmod /lib/modules/wdmkwl_ng.ko failed"},
        // The socket of another user is no supplicant to talk to.
        WifiCase{"SocketOfAnotherUser",
                 std::string("owner=2000\n") + kCapsOnly2G +
                     scan_results(ap("00:11:22:33:44:55", 2437, "lab")),
                 nullptr, nullptr, "", 2, "is not served by the supplicant (uid 2000)"},
        WifiCase{"SocketOfTheWifiUser",
                 std::string("owner=1010\n") + kCapsOnly2G +
                     scan_results(ap("00:11:22:33:44:55", 2437, "lab")),
                 nullptr, nullptr, "", 1, "sAPNum = 1;"},
        WifiCase{"OnlyTheListedUsersServe",
                 kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, "lab")), nullptr, "1000",
                 "", 2, "is not served by the supplicant (uid 0)"},
        // The interface name becomes part of a socket path.
        WifiCase{"InterfaceNameLeavesTheSocketFolder",
                 kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, "lab")), "../../data/x",
                 nullptr, "", 2, "is not one path component"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WifiSupplicant, HearsTheScanCommandsAndGetsItsFilesMade) {
  Bench b(qbtest::config_with({22}), kClockScale);
  ASSERT_EQ(sim::wifi::install(b.dev.root(),
                               kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, "lab"))),
            "");
  b.start();
  ASSERT_TRUE(b.operate(run_board_row(b)));
  // The monitor connection attaches; then the scan's four commands.
  EXPECT_EQ(sim::wifi::calls(b.dev.root()),
            "ATTACH\nIFNAME=wlan0 GET_CAPABILITY channels\nIFNAME=wlan0 REMOVE_NETWORK all\n"
            "IFNAME=wlan0 SCAN\nIFNAME=wlan0 SCAN_RESULTS\n");
  EXPECT_EQ(b.dev.read("/data/misc/wifi/wpa_supplicant.conf"),
            b.dev.read("/vendor/etc/wifi/wpa_supplicant.conf"));
  EXPECT_EQ(b.dev.read("/data/misc/wifi/entropy.bin").size(), 21u);
  EXPECT_NE(b.dev.effects().find("ctl.start wpa_supplicant"), std::string::npos);
}

// ------------------------------------------------------------------ Bluetooth

struct BtCase {
  const char* name;
  std::string script;  // "-": no module at all
  int result;          // id 21
  const char* logged;
};
class BtItem : public ::testing::TestWithParam<BtCase> {};

TEST_P(BtItem, DiscoversAndShowsTheDevices) {
  const BtCase& c = GetParam();
  Bench b(qbtest::config_with({21}), kClockScale);
  if (c.script != "-") {
    ASSERT_EQ(sim::hal::install(b.dev.root(), "bluetooth", c.script), "");
  }
  b.dev.write("/data/misc/bluedroid/bt_config.xml", "<paired/>\n");
  b.start();
  ASSERT_TRUE(b.operate(run_board_row(b)));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 21), c.result) << b.log_tail();
  EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged << "\n" << b.log_tail();
  EXPECT_FALSE(b.dev.exists("/data/misc/bluedroid/bt_config.xml"));
  if (c.script == "-") return;
  // However the scan ended, the stack is left cleaned up.
  const std::string calls = sim::hal::calls(b.dev.root(), "bluetooth");
  EXPECT_EQ(calls.substr(calls.rfind('\n', calls.size() - 2) + 1), "cleanup\n") << calls;
}

std::string devices(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += "device=AA:BB:CC:DD:EE:" + std::to_string(10 + i) + " phone" + std::to_string(i) + "\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Discoveries, BtItem,
    ::testing::Values(
        // Both reports arrive before the cancel takes effect.
        BtCase{"OneDeviceReportedTwiceCountsOnce",
               "device=AA:BB:CC:DD:EE:01 handset\ndevice=AA:BB:CC:DD:EE:01 handset\n", 1,
               "mmi_bt: 1 device(s) found"},
        BtCase{"TwoDevicesBeforeTheCancelAreBothKept", devices(2), 1, "mmi_bt: 2 device(s) found"},
        BtCase{"AFullListKeepsTheFirstTen", devices(11), 1, "mmi_bt: 10 device(s) found"},
        BtCase{"NoDevice", "", 2, "mmi_bt: 0 device(s) found"},
        BtCase{"LongNameIsCutToItsField",
               "device=AA:BB:CC:DD:EE:01 " + std::string(300, 'n') + "\n", 1,
               "device name cut to 248 bytes"},
        BtCase{"AdapterNeverTurnsOn", "adapter=off\n", 2, "wait for sem eng_bt_open timout"},
        BtCase{"StackInitFails", "init=fail\n", 2,
               "HAL REQUEST FAILED status : 1 (BT_STATUS_FAIL)"},
        BtCase{"NoModule", "-", 2, "BT MMI:HAL failed to initialize, exit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BtStack, IsDrivenInOrderAndMadeDiscoverable) {
  Bench b(qbtest::config_with({21}), kClockScale);
  ASSERT_EQ(sim::hal::install(b.dev.root(), "bluetooth", "device=AA:BB:CC:DD:EE:01 handset\n"), "");
  b.start();
  ASSERT_TRUE(b.operate(run_board_row(b)));
  const std::string size = std::to_string(sizeof(void*) == 4 ? 16 : 32);
  EXPECT_EQ(sim::hal::calls(b.dev.root(), "bluetooth"),
            "init\nset_os_callouts size=" + size +
                "\nenable\nset_wake_alarm 100\n"
                "set_adapter_property type=7 value=2\n"
                "start_discovery\ncancel_discovery\ndisable\ncleanup\n");
  EXPECT_NE(b.dev.log().find("Insert the new bt mac : AA:BB:CC:DD:EE:01 name: handset"),
            std::string::npos);
}

// ------------------------------------------------------------------ GPS

struct GpsCase {
  const char* name;
  const char* script;
  int result;  // id 23
  const char* logged;
};
class GpsItem : public ::testing::TestWithParam<GpsCase> {};

TEST_P(GpsItem, JudgesTheSatellitesWithinItsWindow) {
  const GpsCase& c = GetParam();
  Bench b(qbtest::config_with({23}), kClockScale);
  ASSERT_EQ(sim::hal::install(b.dev.root(), "gps", c.script), "");
  b.start();
  // The worker judges by itself; no key is needed.
  ASSERT_TRUE(b.operate(run_board_row(b)));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 23), c.result) << b.log_tail();
  EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged << "\n" << b.log_tail();
  if (c.result == 0) return;  // never started
  // Navigation held the partial wake lock and let it go.
  const std::string effects = b.dev.effects();
  size_t held = effects.find("wake_lock 1 gps_native_test");
  ASSERT_NE(held, std::string::npos) << effects;
  EXPECT_NE(effects.find("wake_unlock gps_native_test", held), std::string::npos) << effects;
}

INSTANTIATE_TEST_SUITE_P(
    Satellites, GpsItem,
    ::testing::Values(
        GpsCase{"FourWithOneAt35Pass", "sv=34,34,34,35\n", 1, "GPS Test PASS Catch the Star"},
        GpsCase{"ThreeAt40DoNotPass", "sv=40,40,40\n", 2, "GPS Test FAIL"},
        GpsCase{"Density34Point9CountsAs34", "sv=34.9,34.9,34.9,34.9\n", 2, "GPS Test FAIL"},
        GpsCase{"ALaterReportPasses", "sv=20\nsv=20,20\nsv=36,20,20,20,20\n", 1,
                "GPS Test PASS Catch the Star"},
        GpsCase{"MoreSatellitesThanAReportHolds", "svs=200 40\n", 1,
                "200 satellites reported, 64 read"},
        GpsCase{"NoSatellites", "", 2, "GPS Test FAIL"},
        // The item ends at once and records nothing.
        GpsCase{"InitFails", "init=fail\n", 0, "sGpsIntrfc->init(&sGpsCallbacks) failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ sequence

struct BoardCase {
  const char* name;
  std::string wifi;
  const char* bt;
  const char* gps;
  int result;  // of all three
};
class BoardSequenceRadios : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardSequenceRadios, MultiReportJudgesWhatTheBackgroundScansFound) {
  const BoardCase& c = GetParam();
  Bench b(qbtest::config_with({21, 22, 23}), kClockScale);
  ASSERT_EQ(sim::wifi::install(b.dev.root(), c.wifi), "");
  ASSERT_EQ(sim::hal::install(b.dev.root(), "bluetooth", c.bt), "");
  ASSERT_EQ(sim::hal::install(b.dev.root(), "gps", c.gps), "");
  b.start();
  auto steps = b.choose_root_row(0);  // "> Board Auto Test"
  steps.insert(steps.end(), {{"show multi test report", ""},
                             {kPromptWaits, "back"},  // end prompt: no retest
                             {kBoardFileWritten, ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  const std::string file = b.dev.read("/productinfo/PCBAtest.txt");
  for (int id : {21, 22, 23})
    EXPECT_EQ(result_byte(file, id), c.result) << id << "\n" << b.log_tail();
  // None of the three ran as an item: each was judged after the scans ended.
  const std::string log = b.dev.log();
  size_t end = log.find("==== eng_bt_wifi_end ====");
  ASSERT_NE(end, std::string::npos) << b.log_tail();
  for (const char* pretest : {"test_wifi_pretest:", "test_bt_pretest:", "test_gps_pretest:"}) {
    size_t at = log.find(pretest);
    ASSERT_NE(at, std::string::npos) << pretest;
    EXPECT_GT(at, end) << pretest;
  }
  // Each radio was asked once: by the background start, not by an item.
  EXPECT_EQ(count_lines(sim::wifi::calls(b.dev.root()), "SCAN_RESULTS"), 1);
  EXPECT_EQ(count_lines(sim::hal::calls(b.dev.root(), "bluetooth"), "start_discovery"), 1);
  EXPECT_EQ(count_lines(sim::hal::calls(b.dev.root(), "gps"), "start"), 1);
  // The pretest closed the Wi-Fi client; the GNSS receiver closes after the
  // report.
  EXPECT_EQ(b.dev.property("init.svc.wpa_supplicant"), "stopped");
  EXPECT_NE(log.find("gpsClose: mmitest gps stop"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Radios, BoardSequenceRadios,
    ::testing::Values(
        // The GPS pretest needs one satellite only.
        BoardCase{"AllFound", kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, "lab")),
                  "device=AA:BB:CC:DD:EE:01 handset\n", "sv=20\n", 1},
        BoardCase{"NothingFound", kCapsOnly2G + scan_results(""), "", "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardSequenceRadiosStale, AFailedLaterScanDoesNotPassOnTheEarlierScansAccessPoints) {
  Bench b(qbtest::config_with({22}), kClockScale);
  ASSERT_EQ(sim::wifi::install(b.dev.root(),
                               kCapsOnly2G + scan_results(ap("00:11:22:33:44:55", 2437, "lab"))),
            "");
  b.start();
  auto steps = b.choose_root_row(0);
  steps.insert(steps.end(), {{kPromptWaits, "back"}, {kBoardFileWritten, ""}, {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 22), 1) << b.log_tail();
  // The second sequence's scan fails before it asks for results.
  b.dev.write("/dev/sim/results", "init_module=17\n");
  steps = b.choose_root_row(0, 0);
  steps.insert(steps.end(), {{"insmod /lib/modules/wdmkwl_ng.ko failed", ""},
                             {kPromptWaits, "back"},
                             {kBoardFileWritten, ""},
                             {kRootWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), 22), 2) << b.log_tail();
}

struct GuardCase {
  const char* name;
  int id;
  int row;            // in the board menu, after the stand-in touch item
  const char* busy;   // logged once the background scan is under way
  const char* guard;  // the item's line while it runs
  const char* done;   // the background scan's result
};
class ItemGuard : public ::testing::TestWithParam<GuardCase> {
 protected:
  // The radio of the case, held in the middle of its scan until
  // "/dev/sim/go" exists.
  void install(const Bench& b) {
    const std::string found = ap("00:11:22:33:44:55", 2437, "lab");
    if (GetParam().id == 22) {
      ASSERT_EQ(sim::wifi::install(b.dev.root(),
                                   "start_after=/dev/sim/go\n" + kCapsOnly2G + scan_results(found)),
                "");
    } else {
      ASSERT_EQ(
          sim::hal::install(b.dev.root(), "bluetooth",
                            "discovery_after=/dev/sim/go\ndevice=AA:BB:CC:DD:EE:01 handset\n"),
          "");
    }
  }
  int scans(const Bench& b) {
    return GetParam().id == 22
               ? count_lines(sim::wifi::calls(b.dev.root()), "SCAN_RESULTS")
               : count_lines(sim::hal::calls(b.dev.root(), "bluetooth"), "start_discovery");
  }
};

TEST_P(ItemGuard, WhileTheBackgroundScanRunsTheItemWaitsAndRecordsNothing) {
  const GuardCase& c = GetParam();
  // A stand-in touch item (id 1) stops the sequence by its middle button
  // while the radio's scan is held. The supplicant's start is waited for
  // 20 s of device time, a discovery 20 s: the host's pace leaves the
  // operator that long.
  Bench b(qbtest::config_with({1, c.id}));
  install(b);
  b.start(RADIO_STAND_IN_PATH);
  auto steps = b.choose_root_row(0);
  steps.push_back({kPromptWaits, ""});
  ASSERT_TRUE(b.operate(steps));
  // The prompt and the radio log in either order.
  ASSERT_TRUE(b.dev.wait_for_log(c.busy, qbtest::kStepMs)) << b.log_tail();
  steps = {{"", qbtest::tap_middle()}, {kBoardFileWritten, ""}};
  auto rows = b.choose_root_row(2, 0);
  steps.insert(steps.end(), rows.begin(), rows.end());
  for (int i = 0; i < c.row; i++) steps.push_back({kBoardMenuWaits, "volumedown"});
  steps.insert(steps.end(), {{kBoardMenuWaits, "volumeup"}, {c.guard, ""}, {kBoardMenuWaits, ""}});
  ASSERT_TRUE(b.operate(steps));
  b.dev.write("/dev/sim/go", "");
  // The menu still waits for its key.
  ASSERT_TRUE(b.operate({{"==== eng_bt_wifi_end ====", ""},
                         {"", "power"},
                         {kBoardFileWritten, ""},
                         {kRootWaits, ""}}));
  EXPECT_EQ(result_byte(b.dev.read("/productinfo/PCBAtest.txt"), c.id), 0) << b.log_tail();
  // The item started no scan of its own; the held one went on once let go.
  EXPECT_EQ(scans(b), 1);
  EXPECT_NE(b.dev.log().find(c.done), std::string::npos) << b.log_tail();
}

INSTANTIATE_TEST_SUITE_P(
    Items, ItemGuard,
    ::testing::Values(GuardCase{"Wifi", 22, 1, "serving /dev/socket/wpa_sta",
                                "wifi background scan still runs: not tested", "sAPNum = 1;"},
                      GuardCase{"Bluetooth", 21, 1,
                                "BT Discovery State Changed: BT_DISCOVERY_STARTED",
                                "bt background scan still runs: not tested",
                                "mmi_bt: Insert the new bt mac : AA:BB:CC:DD:EE:01"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
