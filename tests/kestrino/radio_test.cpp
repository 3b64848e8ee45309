// The radio commands of the kestrino program on a simulated board, driven
// through the simulated PC link: FM (13) on the simulated "/dev/fm" and
// audio pipe, Bluetooth (15) and GNSS (22) on the simulated "bluetooth" and
// "gps" modules, Wi-Fi (16) on the fake supplicant init starts.
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/audio/audio_sim.h"
#include "sim/fm/fm_sim.h"
#include "sim/hal/hal_sim.h"
#include "sim/harness.h"
#include "sim/pclink/pclink.h"
#include "sim/wifi/wifi_sim.h"
#include "tests/kestrino/request_bytes.h"

namespace {

constexpr int kStartMs = 15000;
// Device time: Bluetooth waits whole seconds for its adapter, Wi-Fi 2 s and
// 3 s around its scan, FM a second after each step.
constexpr int kClockScale = 20;
constexpr int kWaitMs = 10000;

using ktest::bytes;
using ktest::host_file;
using ktest::count;

// A board whose radios the test sets up before start().
struct Board {
  Board() {
    dev.set_clock_scale(kClockScale);
    dev.write("/vendor/lib/hw/lights.default.so", host_file(LIGHTS_MODULE_PATH), 0755);
    link = std::make_unique<sim::PcLink>(dev.root());
  }
  void start() {
    proc = std::make_unique<sim::Process>(dev, std::vector<std::string>{KESTRINO_PATH});
    std::string hello;
    ASSERT_TRUE(link->wait_agent(kStartMs, &hello)) << hello << "\n" << proc->output();
  }
  sim::PcReply request(uint8_t cmd, const std::string& data) {
    sim::PcReply r;
    EXPECT_TRUE(link->request(cmd, data, &r, kWaitMs)) << "cmd " << int(cmd);
    return r;
  }
  // The request's reply must be `length` and, when positive, `payload`.
  void expect(uint8_t cmd, const std::string& data, int length, const std::string& payload = "") {
    sim::PcReply r = request(cmd, data);
    EXPECT_EQ(r.length, length) << "cmd " << int(cmd) << " " << sim::hex_bytes(data) << "\n"
                                << log_tail();
    if (length > 0) {
      EXPECT_EQ(sim::hex_bytes(r.payload), sim::hex_bytes(payload));
    }
  }
  std::string log_tail() const {
    std::string log = dev.log();
    return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
  }

  sim::Device dev;
  std::unique_ptr<sim::PcLink> link;
  std::unique_ptr<sim::Process> proc;
};

// ------------------------------------------------------------------ FM

// The routing texts as the audio service reads them: each the whole
// 100-byte command buffer.
std::string command_buffer(const std::string& text) {
  std::string s = text;
  s.resize(100, '\0');
  return s;
}

struct FmPlayCase {
  const char* name;
  const char* driver;  // "-": no driver loaded
  std::string data;    // command 13 data
  int length;
  std::string payload;
  std::string calls;   // the driver's record
  const char* logged;
};
class FmPlay : public ::testing::TestWithParam<FmPlayCase> {};

TEST_P(FmPlay, OpensTunesAndRepliesTheStrength) {
  const FmPlayCase& c = GetParam();
  Board b;
  if (std::string(c.driver) != "-") {
    ASSERT_EQ(sim::fm::set_scenario(b.dev.root(), c.driver), "");
  }
  sim::audio::PipeRecorder pipe(b.dev.root());
  ASSERT_EQ(pipe.error(), "");
  b.start();
  b.expect(13, c.data, c.length, c.payload);
  EXPECT_EQ(b.dev.read(sim::fm::kCalls), c.calls);
  EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged << "\n" << b.log_tail();
  if (c.length < 0) return;
  // Playing, then closed again.
  b.expect(13, bytes({2}), 0);
  EXPECT_EQ(b.dev.read(sim::fm::kCalls), c.calls + "power_down\n");
  // Writers that follow one another closely may reach the recorder as one:
  // the bytes in order are what counts.
  const std::string want = command_buffer("test_stream_route=4") + command_buffer("handleFm=1") +
                           command_buffer("connect=16777216;FM_Volume=11;test_out_stream_route=4") +
                           command_buffer("handleFm=0");
  std::string got;
  for (size_t n = 1; got.size() < want.size() && pipe.wait_for(n, kWaitMs); n++) {
    got.clear();
    for (const std::string& cmd : pipe.commands()) got += cmd;
  }
  EXPECT_EQ(sim::hex_bytes(got), sim::hex_bytes(want));
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, FmPlay,
    ::testing::Values(
        FmPlayCase{"BandStart", "station 875 60\n", bytes({1, 0x00, 0x03, 0x6B}), 4,
                   bytes({0, 0, 0, 60}), "power_up 875\ntune 875\nrssi 875 = 60\n",
                   "[ testFM -- ]"},
        FmPlayCase{"BandEndOffStation", "station 875 60\n", bytes({1, 0x00, 0x04, 0x38}), 4,
                   bytes({0, 0, 0, 120}), "power_up 1080\ntune 1080\nrssi 1080 = 120\n",
                   "[ testFM -- ]"},
        // All three bytes count: 0x01 0x00 0x00 would be 6553.6 MHz.
        FmPlayCase{"HighByteOutsideTheBand", "station 875 60\n", bytes({1, 0x01, 0x03, 0x6B}), -1,
                   "", "", "invalid freq! freq = 66411"},
        FmPlayCase{"TenMegahertzIsOutside", "station 875 60\n", bytes({1, 0x00, 0x00, 0x64}), -1,
                   "", "", "invalid freq! freq = 100"},
        FmPlayCase{"JustAboveTheBand", "station 875 60\n", bytes({1, 0x00, 0x04, 0x39}), -1, "",
                   "", "invalid freq! freq = 1081"},
        FmPlayCase{"PowerUpFails", "station 968 60\nfail power_up\n", bytes({1, 0x00, 0x03, 0xC8}),
                   -1, "", "power_up 968 failed\n", "power up err! ret = -1"},
        // A radio powered up but not playing is powered down again.
        FmPlayCase{"TuneFails", "station 968 60\nfail tune\n", bytes({1, 0x00, 0x03, 0xC8}), -1,
                   "", "power_up 968\ntune 968 failed\npower_down\n",
                   "Radio_Open or Radio_Play the fm open failll!!!"},
        FmPlayCase{"NoDriver", "-", bytes({1, 0x00, 0x03, 0xC8}), -1, "", "", "open err! fd = -1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FmSeekCase {
  const char* name;
  const char* driver;
  int length;          // command 13, 0x20
  std::string cell;    // command 3, id 21
  std::string calls;
};
class FmSeekCheck : public ::testing::TestWithParam<FmSeekCase> {};

TEST_P(FmSeekCheck, SeeksFromTheBandStartAndStoresItsResult) {
  const FmSeekCase& c = GetParam();
  Board b;
  ASSERT_EQ(sim::fm::set_scenario(b.dev.root(), c.driver), "");
  sim::audio::PipeRecorder pipe(b.dev.root());
  b.start();
  // Before any check the cell says "not tested".
  b.expect(3, bytes({21}), 1, bytes({2}));
  b.expect(13, bytes({0x20}), c.length);
  b.expect(3, bytes({21}), static_cast<int>(c.cell.size()), c.cell);
  EXPECT_EQ(b.dev.read(sim::fm::kCalls), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, FmSeekCheck,
    ::testing::Values(
        FmSeekCase{"StationAt888", "station 888 60\n", 0, bytes({0, 0x03, 0x78, 0, 0, 0, 0x3C}),
                   "power_up 875\ntune 875\nseek 876 up -> 888\ntune 888\nstatus 888 = 60\n"
                   "tune 888\npower_down\n"},
        // 106 is not below the limit: the seek goes on to the next station.
        FmSeekCase{"WeakStationIsPassedOver", "station 900 106\nstation 968 105\n", 0,
                   bytes({0, 0x03, 0xC8, 0, 0, 0, 105}),
                   "power_up 875\ntune 875\nseek 876 up -> 900\ntune 900\nstatus 900 = 106\n"
                   "seek 901 up -> 968\ntune 968\nstatus 968 = 105\ntune 968\npower_down\n"},
        // The seek comes round the band to the station it passed: the end.
        FmSeekCase{"OnlyAWeakStation", "station 900 110\n", -1, bytes({1}),
                   "power_up 875\ntune 875\nseek 876 up -> 900\ntune 900\nstatus 900 = 110\n"
                   "seek 901 up -> 900\npower_down\n"},
        FmSeekCase{"EmptyBand", "", -1, bytes({1}),
                   "power_up 875\ntune 875\nseek 876 up -> none failed\npower_down\n"},
        FmSeekCase{"StatusFails", "station 888 60\nfail status\n", -1, bytes({1}),
                   "power_up 875\ntune 875\nseek 876 up -> 888\ntune 888\nstatus 888 failed\n"
                   "seek 889 up -> 888\npower_down\n"},
        // Found and played, but the radio would not power down: no pass.
        FmSeekCase{"CloseFails", "station 888 60\nfail power_down\n", -1, bytes({1}),
                   "power_up 875\ntune 875\nseek 876 up -> 888\ntune 888\nstatus 888 = 60\n"
                   "tune 888\npower_down failed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ Bluetooth

TEST(BtCommands, OpenTwiceDiscoverAndReplyTheFirstDevice) {
  Board b;
  ASSERT_EQ(sim::hal::install(b.dev.root(), "bluetooth",
                              "rssi=-61\n"
                              "device=AA:BB:CC:DD:EE:01 handset\n"
                              "device=AA:BB:CC:DD:EE:01 handset\n"
                              "rssi=7\n"
                              "device=11:22:33:44:55:66 other\n"),
            "");
  b.start();
  b.expect(15, bytes({1}), 0);
  // Open already: the second open fails and leaves the adapter on.
  b.expect(15, bytes({1}), -1);
  // No discovery yet: no device to give.
  b.expect(15, bytes({3}), -1);
  size_t cursor = b.dev.log().size();
  b.expect(15, bytes({2}), -1);  // starts the discovery
  ASSERT_TRUE(b.dev.wait_for_log("BT_DISCOVERY_STOPPED", kWaitMs, &cursor)) << b.log_tail();
  b.expect(15, bytes({2}), 0);
  EXPECT_NE(b.dev.log().find("BT found device num = 2"), std::string::npos) << b.log_tail();
  EXPECT_NE(b.dev.log().find("BT inquiry device was OLD:170:187:204:221:238:1"), std::string::npos);
  // The address last byte first; the strength little-endian.
  b.expect(15, bytes({3}), 6, bytes({0x01, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}));
  b.expect(15, bytes({5}), 10,
           bytes({0x01, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0xC3, 0xFF, 0xFF, 0xFF}));
  b.expect(15, bytes({4}), 0);
  EXPECT_NE(b.dev.log().find("BT disable OK"), std::string::npos);
  b.expect(15, bytes({3}), -1);  // the inquiry went idle with the close
  // Closed: it opens again.
  b.expect(15, bytes({1}), 0);
  const std::string size = std::to_string(sizeof(void*) == 4 ? 16 : 32);
  EXPECT_EQ(sim::hal::calls(b.dev.root(), "bluetooth"),
            "init\nset_os_callouts size=" + size + "\nenable\nset_wake_alarm 100\n" +
                "start_discovery\ndisable\n" + "init\nset_os_callouts size=" + size +
                "\nenable\nset_wake_alarm 100\n");
}

// An adapter that never reports on stays closed: each open tries the whole
// way again, and nothing is discovered meanwhile.
TEST(BtCommands, AdapterThatNeverTurnsOnIsNotOpen) {
  Board b;
  ASSERT_EQ(sim::hal::install(b.dev.root(), "bluetooth", "adapter=off\n"), "");
  b.start();
  b.expect(15, bytes({1}), -1);
  b.expect(15, bytes({1}), -1);
  EXPECT_EQ(count(sim::hal::calls(b.dev.root(), "bluetooth"), "enable\n"), 2u);
  b.expect(15, bytes({2}), -1);
  EXPECT_NE(b.dev.log().find("Device is not available"), std::string::npos) << b.log_tail();
  EXPECT_EQ(count(sim::hal::calls(b.dev.root(), "bluetooth"), "start_discovery"), 0u);
}

TEST(BtCommands, DiscoveryWithoutDevicesStartsAgainOnTheNextPoll) {
  Board b;
  ASSERT_EQ(sim::hal::install(b.dev.root(), "bluetooth", ""), "");
  b.start();
  b.expect(15, bytes({1}), 0);
  size_t cursor = b.dev.log().size();
  b.expect(15, bytes({2}), -1);
  ASSERT_TRUE(b.dev.wait_for_log("BT_DISCOVERY_STOPPED", kWaitMs, &cursor)) << b.log_tail();
  b.expect(15, bytes({2}), -1);
  EXPECT_NE(b.dev.log().find("BT_STATUS_INQUIRE_END with no device found!"), std::string::npos);
  b.expect(15, bytes({2}), -1);
  EXPECT_EQ(count(b.dev.log(), "BT IRQ:Begin to Search!"), 2u);
  EXPECT_EQ(count(sim::hal::calls(b.dev.root(), "bluetooth"), "start_discovery"), 2u);
  b.expect(15, bytes({5}), -1);
}

TEST(BtCommands, WithoutTheModuleEveryStepFails) {
  Board b;
  b.start();
  b.expect(15, bytes({1}), -1);
  EXPECT_NE(b.dev.log().find("BT load lib Fail"), std::string::npos) << b.log_tail();
  b.expect(15, bytes({2}), -1);
  b.expect(15, bytes({4}), 0);  // nothing to disable
}

// ------------------------------------------------------------------ Wi-Fi

std::string ap(const std::string& bssid, int mhz, int level, const std::string& ssid) {
  return bssid + "\\t" + std::to_string(mhz) + "\\t" + std::to_string(level) +
         "\\t[WPA2-PSK-CCMP][ESS]\\t" + ssid + "\\n";
}

std::string scan_results(const std::string& lines) {
  return "SCAN_RESULTS => " + std::string(sim::wifi::kScanHeader) + "\\n" + lines + "\n";
}

std::string aps(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += ap("00:11:22:33:44:" + std::to_string(10 + i), 2412, -40 - i, "ap" + std::to_string(i));
  return s;
}

// The reply of byte 3 (`level` false) or 5 for the first `n` of aps().
std::string aps_reply(int n, bool level) {
  std::string s;
  for (int i = 0; i < n; i++) {
    s += bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x10 + i});
    if (level) {
      int v = -40 - i;
      s += bytes({v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >> 24) & 0xFF});
    }
  }
  return s;
}

struct WifiCase {
  const char* name;
  std::string script;
  const char* faults;  // "/dev/sim/results"
  int open;            // byte 1
  int scan;            // byte 2
  int addr_len;        // byte 3
  std::string addrs;
  int level_len;       // byte 5, after byte 3
  std::string levels;
  const char* logged;
};
class WifiCommands : public ::testing::TestWithParam<WifiCase> {};

TEST_P(WifiCommands, ScanStoresLinesAndRepliesTheAccessPoints) {
  const WifiCase& c = GetParam();
  Board b;
  ASSERT_EQ(sim::wifi::install(b.dev.root(), c.script), "");
  if (*c.faults) b.dev.write("/dev/sim/results", c.faults);
  b.start();
  b.expect(16, bytes({1}), c.open);
  b.expect(16, bytes({2}), c.scan);
  b.expect(16, bytes({3}), c.addr_len, c.addrs);
  b.expect(16, bytes({5}), c.level_len, c.levels);
  b.expect(16, bytes({4}), 0);
  EXPECT_NE(b.dev.log().find(c.logged), std::string::npos) << c.logged << "\n" << b.log_tail();
  if (c.open < 0) return;
  EXPECT_EQ(sim::wifi::calls(b.dev.root()),
            "ATTACH\nIFNAME=wlan0 REMOVE_NETWORK all\nIFNAME=wlan0 SCAN\n"
            "IFNAME=wlan0 SCAN_RESULTS\n");
  const std::string effects = b.dev.effects();
  EXPECT_NE(effects.find("ctl.stop wpa_supplicant"), std::string::npos) << effects;
  EXPECT_NE(effects.find("delete_module wdmkwl_ng"), std::string::npos) << effects;
}

INSTANTIATE_TEST_SUITE_P(
    Scans, WifiCommands,
    ::testing::Values(
        // 21 lines counted, 14 stored, 10 in the table.
        WifiCase{"TwentyLinesGiveTenAccessPoints", scan_results(aps(20)), "", 0, 0, 60,
                 aps_reply(10, false), 100, aps_reply(10, true), "scan result lines: 21"},
        WifiCase{"ThreeLines", scan_results(aps(3)), "", 0, 0, 18, aps_reply(3, false), 30,
                 aps_reply(3, true), "scan result lines: 4"},
        WifiCase{"AddressWithEightPartsGivesSix",
                 scan_results(ap("01:02:03:04:05:06:07:08", 2437, 16909060, "x")), "", 0, 0, 6,
                 bytes({1, 2, 3, 4, 5, 6}), 10, bytes({1, 2, 3, 4, 5, 6, 4, 3, 2, 1}),
                 "scan result lines: 2"},
        WifiCase{"LongLineIsCutToItsSlot",
                 scan_results(ap("0a:0b:0c:0d:0e:0f", 2437, -50, std::string(300, 's'))), "", 0, 0,
                 6, bytes({10, 11, 12, 13, 14, 15}), 10,
                 bytes({10, 11, 12, 13, 14, 15, 0xCE, 0xFF, 0xFF, 0xFF}),
                 "scan line 1 cut to 199 bytes"},
        WifiCase{"HeaderOnly", scan_results(""), "", 0, 0, -1, "", -1, "",
                 "scan result lines: 1"},
        WifiCase{"ResultsFail", "SCAN_RESULTS => FAIL\\n\n", "", 0, -1, -1, "", -1, "",
                 "wifi_command failed ret= -1"},
        WifiCase{"DriverAlreadyLoaded", scan_results(aps(1)), "init_module=17\n", -1, -1, -1, "",
                 -1, "", "insmod /system/lib/modules/wdmkwl.ko. flag=256"}),
    [](const auto& info) { return std::string(info.param.name); });

// Byte 5 answers from the table as the last byte 3 left it: zeros before
// any parse, and the table survives a close and a new scan.
TEST(WifiCommandsTable, ByteFiveUsesTheLastParse) {
  Board b;
  ASSERT_EQ(sim::wifi::install(b.dev.root(), scan_results(aps(2))), "");
  b.start();
  b.expect(16, bytes({1}), 0);
  b.expect(16, bytes({2}), 0);
  b.expect(16, bytes({5}), 20, std::string(20, '\0'));
  b.expect(16, bytes({3}), 12, aps_reply(2, false));
  b.expect(16, bytes({4}), 0);
  b.expect(16, bytes({5}), 20, aps_reply(2, true));
}

// ------------------------------------------------------------------ GNSS

struct GnssCase {
  const char* name;
  const char* script;
  std::string count;  // byte 3 once a report came
  std::string list;   // byte 5
  const char* report_logged;
};
class GnssCommands : public ::testing::TestWithParam<GnssCase> {};

std::string sv_list(int n, int cn0) {
  std::string s(1, static_cast<char>(n));
  s.append(n, static_cast<char>(cn0));
  return s;
}

TEST_P(GnssCommands, StartsAtOnceAndRepliesTheSatellites) {
  const GnssCase& c = GetParam();
  Board b;
  ASSERT_EQ(sim::hal::install(b.dev.root(), "gps", c.script), "");
  b.start();
  b.expect(22, bytes({3}), 1, bytes({0}));
  b.expect(22, bytes({1}), 0);
  // Right after the open, perhaps before the worker's init: the start is
  // carried out once either way.
  b.expect(22, bytes({2}), 0);
  size_t cursor = 0;
  ASSERT_TRUE(b.dev.wait_for_log(c.report_logged, kWaitMs, &cursor)) << b.log_tail();
  b.expect(22, bytes({3}), 1, c.count);
  b.expect(22, bytes({5}), static_cast<int>(c.list.size()), c.list);
  b.expect(22, bytes({1}), 0);  // already open
  b.expect(22, bytes({4}), 0);
  const std::string calls = sim::hal::calls(b.dev.root(), "gps");
  EXPECT_EQ(count(calls, "start\n"), 1u) << calls;
  EXPECT_EQ(calls.substr(0, 5), "init\n") << calls;
  EXPECT_EQ(calls.substr(calls.size() - 13), "stop\ncleanup\n") << calls;
  EXPECT_NE(b.dev.log().find("testGps: num_gps ="), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, GnssCommands,
    ::testing::Values(
        // C/N0 values are cut to whole dB-Hz.
        GnssCase{"ThreeSatellites", "sv=34.9,20,45.5\n", bytes({3}), bytes({3, 34, 20, 45}),
                 "prn: 3"},
        GnssCase{"EightyAreStoredAsSixtyFour", "svs=80 33\n", bytes({64}), sv_list(64, 33),
                 "80 satellites reported, 64 kept"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GnssCommandsInit, FailedInitStartsNothingAndCloses) {
  Board b;
  ASSERT_EQ(sim::hal::install(b.dev.root(), "gps", "init=fail\n"), "");
  b.start();
  b.expect(22, bytes({1}), 0);
  size_t cursor = 0;
  ASSERT_TRUE(b.dev.wait_for_log("gps interface init error", kWaitMs, &cursor)) << b.log_tail();
  b.expect(22, bytes({2}), 0);  // remembered, never carried out
  b.expect(22, bytes({5}), 1, bytes({0}));
  b.expect(22, bytes({4}), 0);
  EXPECT_EQ(sim::hal::calls(b.dev.root(), "gps"), "init\ncleanup\n");
}

// A close while the worker is still in init waits for it: the module is
// cleaned up after init returned, never under it.
TEST(GnssCommandsInit, CloseDuringInitWaitsForTheWorker) {
  Board b;
  ASSERT_EQ(sim::hal::install(b.dev.root(), "gps", "init_after=/dev/sim/gps_ready\nsv=40\n"), "");
  b.start();
  b.expect(22, bytes({1}), 0);
  size_t cursor = 0;
  ASSERT_TRUE(b.dev.wait_for_log("gps interface do init.", kWaitMs, &cursor)) << b.log_tail();
  ASSERT_TRUE(b.link->send_bytes(sim::kestrino_frame(22, bytes({4}))));
  ASSERT_TRUE(b.dev.wait_for_log("gps thread is running...", kWaitMs, &cursor)) << b.log_tail();
  b.dev.write("/dev/sim/gps_ready", "");
  sim::PcReply r;
  ASSERT_TRUE(b.link->read_reply(&r, kWaitMs));
  EXPECT_EQ(r.length, 0);
  // Init returned before the cleanup; no start was asked for, so none ran.
  EXPECT_EQ(sim::hal::calls(b.dev.root(), "gps"), "init\ninit done\ncleanup\n");
  b.expect(22, bytes({3}), 1, bytes({0}));
}

TEST(GnssCommandsInit, WithoutTheModuleOpenFails) {
  Board b;
  b.start();
  b.expect(22, bytes({1}), -1);
  EXPECT_NE(b.dev.log().find("gpsOpen(): error: "), std::string::npos) << b.log_tail();
  b.expect(22, bytes({4}), 0);
}

// ------------------------------------------------------------------ sub-commands

TEST(RadioCommands, SubCommandsWithoutARow) {
  Board b;
  b.start();
  const struct {
    uint8_t cmd;
    int sub;
    int length;
  } rows[] = {{13, 0x7F, 0}, {13, 0, 0}, {15, 9, -1}, {15, 0, -1},
              {16, 9, 0},    {16, 0, 0}, {22, 9, -1}, {22, 0, -1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.cmd) + "/" + std::to_string(r.sub));
    b.expect(r.cmd, bytes({r.sub}), r.length);
  }
  EXPECT_NE(b.dev.log().find("[ testGps ++ ]"), std::string::npos);
}

}  // namespace
