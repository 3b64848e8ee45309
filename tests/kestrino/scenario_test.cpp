// The kestrino program on a simulated device, driven through the simulated
// PC link: request bytes in, reply bytes, log lines and effects out.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/pclink/pclink.h"
#include "tests/kestrino/request_bytes.h"

namespace {

const std::string kVersionPrefix = "Kestrino Version: Kestrino for android ";
constexpr int kStartMs = 15000;  // start-up waits on service control and sleeps

void copy_file(const std::string& from, const std::string& to, mode_t mode = 0644) {
  std::ifstream in(from, std::ios::binary);
  ASSERT_TRUE(in) << from;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  chmod(to.c_str(), mode);
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) out.push_back(line);
  return out;
}

// Milliseconds of the day from a log line's "MM-DD HH:MM:SS.mmm" header.
long log_ms(const std::string& line) {
  int mon, day, h, m, s, ms;
  if (sscanf(line.c_str(), "%d-%d %d:%d:%d.%d", &mon, &day, &h, &m, &s, &ms) != 6) return -1;
  return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

using ktest::bytes;

// A device with the agent on it, optionally with the PC side served first
// and a clock running `clock_scale` times faster (0: the harness's default).
class Agent {
 public:
  explicit Agent(bool serve = true, bool lights = true, int clock_scale = 0) {
    if (clock_scale > 0) dev.set_clock_scale(clock_scale);
    if (lights) copy_file(LIGHTS_MODULE_PATH, dev.host_path("/vendor/lib/hw/lights.default.so"));
    if (serve) link = std::make_unique<sim::PcLink>(dev.root());
  }
  void start() { proc = std::make_unique<sim::Process>(dev, std::vector<std::string>{KESTRINO_PATH}); }
  // Starts the agent and takes its hello.
  void start_and_connect() {
    start();
    std::string hello;
    ASSERT_TRUE(link->wait_agent(kStartMs, &hello))
        << "hello: " << hello << "\n" << dev.log() << "\nagent output:\n" << proc->output();
    ASSERT_EQ(hello, "ImKestrino");
  }
  sim::PcReply request(uint8_t cmd, const std::string& data) {
    sim::PcReply r;
    EXPECT_TRUE(link->request(cmd, data, &r)) << "cmd " << int(cmd);
    return r;
  }
  sim::PcReply raw(const std::string& frame) {
    sim::PcReply r;
    EXPECT_TRUE(link->send_bytes(frame));
    EXPECT_TRUE(link->read_reply(&r, 10000)) << sim::hex_bytes(frame);
    return r;
  }

  sim::Device dev;
  std::unique_ptr<sim::PcLink> link;
  std::unique_ptr<sim::Process> proc;
};

TEST(KestrinoLink, HelloAndVersionLineFromTheReleaseProperty) {
  struct Case {
    const char* release;  // nullptr: property not set
    const char* shown;
  } cases[] = {{nullptr, "2.3"}, {"9", "9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Agent a;
    if (c.release) a.dev.set_property("ro.build.version.release", c.release);
    a.start_and_connect();
    // The request of the protocol's description: id 0, data byte 0.
    sim::PcReply r = a.raw(bytes({0, 0, 0, 0, 0x0A, 0, 0x38, 0, 0, 0}));
    std::string want = kVersionPrefix + c.shown + " v0.3.1";
    EXPECT_EQ(r.length, static_cast<int>(want.size()));
    EXPECT_EQ(r.payload, want);
  }
}

TEST(KestrinoLink, RequestTable) {
  Agent a;
  a.start_and_connect();
  const std::string version = kVersionPrefix + "2.3 v0.3.1";
  struct Case {
    const char* name;
    std::string frame;
    int length;
    std::string payload;
    const char* log;  // a line the request must log, or nullptr
  } cases[] = {
      {"id 4 has no handler", sim::kestrino_frame(4, ""), -1, "", nullptr},
      {"id 0x25 is past the table", sim::kestrino_frame(0x25, ""), -1, "",
       "invalid sub cmd: 0x25"},
      {"type 0x39 is dispatched all the same", sim::kestrino_frame(0, bytes({0}), 0x39),
       static_cast<int>(version.size()), version, "line: 568 Asserted"},
      {"frame length beyond the bytes read is dispatched",
       bytes({0, 0, 0, 0, 0x40, 0, 0x38, 0, 0}), static_cast<int>(version.size()), version,
       "line: 567 Asserted"},
      {"exactly 8 bytes: data length 0, byte 0 reads as 0", sim::kestrino_frame(0, ""),
       static_cast<int>(version.size()), version, "test_DoTest dh->len=8,req_len=8"},
      {"5 bytes are refused without dispatch", bytes({0, 0, 0, 0, 5}), -1, "",
       "request of 5 bytes is shorter than the 8-byte header"},
      {"command 0 with another byte replies 0", sim::kestrino_frame(0, bytes({3})), 0, "",
       nullptr},
      {"command 7 without plug-ins replies 0", sim::kestrino_frame(7, bytes({1})), 0, "",
       nullptr},
      {"command 21 without plug-ins checks the sensor: no service, 01",
       sim::kestrino_frame(21, bytes({1})), 1, bytes({1}), "Cannot connect to ISensors hidl service!"},
  };
  size_t cursor = a.dev.log().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PcReply r = a.raw(c.frame);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.payload, c.payload);
    if (c.log) {
      EXPECT_TRUE(a.dev.wait_for_log(c.log, 2000, &cursor)) << a.dev.log().substr(cursor);
    }
  }
  // Two requests that arrive in one read are one request: one reply, and
  // the next reply belongs to the next request.
  sim::PcReply r = a.raw(sim::kestrino_frame(0, bytes({0})) + sim::kestrino_frame(4, ""));
  EXPECT_EQ(r.payload, version);
  r = a.raw(sim::kestrino_frame(0, bytes({3})));
  EXPECT_EQ(r.length, 0);
  // A request longer than the receive buffer is read in pieces, each
  // dispatched as a request of its own.
  std::string first = sim::kestrino_frame(0, bytes({0}));
  first.resize(2048, '\0');
  ASSERT_TRUE(a.link->send_bytes(first + sim::kestrino_frame(4, "")));
  ASSERT_TRUE(a.link->read_reply(&r, 10000));
  EXPECT_EQ(r.payload, version);
  ASSERT_TRUE(a.link->read_reply(&r, 10000));
  EXPECT_EQ(r.length, -1);
  EXPECT_TRUE(a.proc->running());
}

TEST(KestrinoLink, DebugLogFileOnlyAfterCommandOneAndNotAfterTwo) {
  Agent a;
  a.start_and_connect();
  EXPECT_EQ(a.request(0, bytes({0})).payload.substr(0, 17), "Kestrino Version:");
  EXPECT_FALSE(a.dev.exists("/data/kestrno.log"));
  EXPECT_EQ(a.request(0, bytes({1})).length, 0);
  EXPECT_EQ(a.request(0, bytes({0})).payload.substr(0, 17), "Kestrino Version:");
  std::string file = a.dev.read("/data/kestrno.log");
  EXPECT_NE(file.find("D test_DoTest(): [ test_DoTest -- ]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("D kestrino_main(): rcv cnt = 9\n"), std::string::npos) << file;
  // Every message is one line with its level letter; messages that end in
  // two newlines leave an empty line.
  for (const std::string& line : lines_with(file, "")) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.size() > 2 && isupper(static_cast<unsigned char>(line[0])) && line[1] == ' ')
        << line;
  }
  EXPECT_EQ(a.request(0, bytes({2})).length, 0);
  size_t size = a.dev.read("/data/kestrno.log").size();
  EXPECT_EQ(a.request(0, bytes({0})).payload.substr(0, 17), "Kestrino Version:");
  EXPECT_EQ(a.dev.read("/data/kestrno.log").size(), size);
}

TEST(KestrinoLink, ReconnectsAtOnceAfterThePeerClosesAndSaysHelloAgain) {
  Agent a;
  a.start_and_connect();
  EXPECT_EQ(a.request(0, bytes({3})).length, 0);
  size_t cursor = a.dev.log().size();
  a.link->close_link();
  std::string hello;
  ASSERT_TRUE(a.link->wait_agent(5000, &hello)) << hello;
  EXPECT_EQ(hello, "ImKestrino");
  EXPECT_EQ(a.request(0, bytes({0})).payload.substr(0, 17), "Kestrino Version:");
  ASSERT_TRUE(a.dev.wait_for_log("kestrino_main(): aha, im connect to server.", 2000, &cursor));
  std::string log = a.dev.log();
  std::vector<std::string> broken = lines_with(log, "unexpected revents bitmask: 0x11");
  std::vector<std::string> connected = lines_with(log, "aha, im connect to server.");
  ASSERT_EQ(broken.size(), 1u) << log;
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_TRUE(lines_with(log, "error: sck").empty()) << "a connect failed in between";
  // No one-second pause between noticing the hang-up and connecting again.
  EXPECT_LT(log_ms(connected[1]) - log_ms(broken[0]), 1000) << broken[0] << "\n" << connected[1];
}

TEST(KestrinoLink, WithoutDaemonRetriesOncePerSecondThenConnects) {
  // A device second is a tenth of the host's: the log's host times show
  // the pause between tries divided by the scale.
  Agent a(/*serve=*/false, /*lights=*/false, /*clock_scale=*/10);
  const int scale = a.dev.clock_scale();
  a.start();
  size_t cursor = 0;
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(a.dev.wait_for_log("kestrino_main(): error: sck = -1, errno = 111", kStartMs, &cursor))
        << a.dev.log();
  std::vector<std::string> errors = lines_with(a.dev.log(), "error: sck = -1");
  ASSERT_GE(errors.size(), 3u);
  for (size_t i = 1; i < errors.size(); i++)
    EXPECT_GE(log_ms(errors[i]) - log_ms(errors[i - 1]), 900 / scale)
        << errors[i - 1] << "\n" << errors[i];
  // Without a lights module the backlight is reported and start-up goes on.
  std::string log = a.dev.log();
  EXPECT_NE(log.find("lightOpen(): hw_get_module('lights') error: -2"), std::string::npos);
  EXPECT_NE(log.find("lightSetLCD(): No LCD light device"), std::string::npos);
  a.link = std::make_unique<sim::PcLink>(a.dev.root());
  std::string hello;
  EXPECT_TRUE(a.link->wait_agent(5000, &hello)) << hello;
}

TEST(KestrinoLink, RefusesAPeerWhoseUidIsNotAllowed) {
  Agent a;
  a.dev.set_property("ro.kestrino.peer_uids", "1000");  // the test serves as root
  a.start();
  std::string hello;
  // The agent connects, finds uid 0 and closes without a hello; a second
  // attempt follows a second later.
  EXPECT_FALSE(a.link->wait_agent(kStartMs, &hello));
  EXPECT_EQ(hello, "");
  size_t cursor = 0;
  ASSERT_TRUE(a.dev.wait_for_log("peer of 'eng_kestrno_sck' (uid 0) is not allowed", 3000, &cursor));
  EXPECT_FALSE(a.link->wait_agent(3000, &hello));
  EXPECT_EQ(hello, "");
  EXPECT_TRUE(a.dev.wait_for_log("is not allowed", 3000, &cursor));
  EXPECT_TRUE(lines_with(a.dev.log(), "aha, im connect").empty());
}

TEST(KestrinoLink, SighupReleasesTheWakeLockAndServingGoesOn) {
  Agent a;
  a.start_and_connect();
  EXPECT_EQ(a.dev.read("/sys/power/wake_lock"), "wl_kestrino");
  ASSERT_EQ(kill(a.proc->pid(), SIGHUP), 0);
  size_t cursor = 0;
  ASSERT_TRUE(a.dev.wait_for_log("signalProcess(): On signal: 1", 5000, &cursor)) << a.dev.log();
  EXPECT_TRUE(a.dev.wait_for_log("[ test_Deinit -- ]", 2000, &cursor));
  EXPECT_EQ(a.dev.read("/sys/power/wake_unlock"), "wl_kestrino");
  // The handler released the lock; test_Deinit does not release it again.
  EXPECT_EQ(a.dev.effects().find("wake_unlock"), std::string::npos);
  EXPECT_EQ(a.request(0, bytes({0})).payload.substr(0, 17), "Kestrino Version:");
  EXPECT_TRUE(a.proc->running());
}

TEST(KestrinoStartup, PreparesTheDeviceInOrder) {
  struct Case {
    const char* name;
    const char* zygote_script;  // "/dev/init/zygote", or nullptr
    int zygote_stops;           // ctl.stop zygote requests expected
    bool kills_system_server;
  } cases[] = {
      {"zygote stops", nullptr, 1, true},
      {"zygote never stops", "stop=running\n", 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start-up's service requests and pauses take seconds of device time.
    Agent a(/*serve=*/true, /*lights=*/true, /*clock_scale=*/10);
    a.dev.set_property("init.svc.media", "stopped");
    for (const char* svc : {"bootanim", "netd", "surfaceflinger"})
      a.dev.set_property(std::string("init.svc.") + svc, "running");
    if (c.zygote_script) a.dev.write("/dev/init/zygote", c.zygote_script);
    a.dev.write("/sys/power/state", "mem\n");
    a.start_and_connect();
    std::string effects = a.dev.effects();
    size_t at = 0;
    for (const char* step : {"wake_lock 1 wl_kestrino", "ctl.start media", "ctl.stop bootanim",
                             "ctl.stop netd", "ctl.stop surfaceflinger", "ctl.stop zygote"}) {
      size_t found = effects.find(step, at);
      ASSERT_NE(found, std::string::npos) << step << " after " << at << " in\n" << effects;
      at = found;
    }
    EXPECT_EQ(lines_with(effects, "ctl.stop zygote").size(), static_cast<size_t>(c.zygote_stops));
    EXPECT_EQ(lines_with(effects, "ctl.stop netd").size(), 1u);
    EXPECT_EQ(effects.find("kill 612 15") != std::string::npos, c.kills_system_server) << effects;
    EXPECT_EQ(a.dev.exists("/proc/612/status"), !c.kills_system_server);
    // The backlight at level 50 after the keyboard light was switched off.
    EXPECT_NE(effects.find("shell echo 0  > sys/class/leds/keyboard-backlight/brightness"),
              std::string::npos);
    EXPECT_EQ(a.dev.read("/sys/class/backlight/wdmk_backlight/brightness"), "50\n");
    EXPECT_EQ(a.dev.read("/sys/power/state"), "on");
    // The system-log capture starts beside the agent.
    EXPECT_NE(effects.find("shell rm /data/logcat.log"), std::string::npos);
    EXPECT_NE(effects.find("shell logcat -v time -f /data/logcat.log"), std::string::npos);
    EXPECT_TRUE(a.dev.wait_for_log("kestrino_main enter", 100));
    const char* copied = "[ test_Init -- ]";
    for (int i = 0; i < 100 && a.dev.read("/data/logcat.log").find(copied) == std::string::npos; i++)
      usleep(20 * 1000);
    EXPECT_NE(a.dev.read("/data/logcat.log").find(copied), std::string::npos)
        << a.dev.read("/data/logcat.log");
  }
}

// Names of `dir` in readdir order that are in `wanted`.
std::vector<std::string> directory_order(const std::string& dir,
                                         const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (d) {
    dirent* e = readdir(d);
    if (!e) break;
    for (const std::string& w : wanted)
      if (w == e->d_name) out.push_back(w);
  }
  if (d) closedir(d);
  return out;
}

TEST(KestrinoPlugins, LoadsTrustedLibrariesAndPassesRequestsToThem) {
  Agent a;
  const std::string dir = a.dev.host_path("/vendor/lib/kestrino");
  const std::string built = PLUGIN_BUILD_DIR;
  for (const char* name : {"gpio_a", "gpio_b", "s21", "cmd3", "nosym"})
    copy_file(built + "/" + name + ".so", dir + "/" + name + ".so");
  copy_file(built + "/gpio_a.so", dir + "/writable.so", 0664);
  copy_file(built + "/gpio_a.so", dir + "/a_plugin_with_a_name_far_too_long.so");
  a.dev.write("/vendor/lib/kestrino/notalib.so", "not a shared object\n");
  mkdir((dir + "/subdir").c_str(), 0755);
  ASSERT_EQ(symlink("gpio_b.so", (dir + "/link.so").c_str()), 0);
  a.start_and_connect();

  std::string log = a.dev.log();
  struct Expect {
    const char* text;
    bool present;
  } expects[] = {
      {"find lib path: /vendor/lib/kestrino/gpio_a.so", true},
      {"/vendor/lib/kestrino/notalib.so dlopen fail!", true},
      {"/vendor/lib/kestrino/nosym.so dlsym fail!", true},
      {"/vendor/lib/kestrino/writable.so is owned by uid 0 with mode 664", true},
      {"path of 'a_plugin_with_a_name_far_too_long.so' does not fit 50 bytes; skipped", true},
      {"subdir", false},
      {"link.so", false},
      {"file num: 8", true},
  };
  for (const Expect& e : expects)
    EXPECT_EQ(log.find(e.text) != std::string::npos, e.present) << e.text;

  // Both GPIO plug-ins see the same data in directory order; the last one's
  // result is the reply.
  std::vector<std::string> order = directory_order(dir, {"gpio_a.so", "gpio_b.so"});
  ASSERT_EQ(order.size(), 2u);
  std::string last = order[1].substr(0, 6);
  sim::PcReply r = a.request(7, bytes({1, 2}));
  EXPECT_EQ(r.payload, last);
  EXPECT_EQ(a.dev.read("/dev/sim/plugin_calls"),
            order[0].substr(0, 6) + " cmd=7 len=2 data=0102\n" + last + " cmd=7 len=2 data=0102\n");
  a.dev.remove("/dev/sim/plugin_calls");

  struct Case {
    const char* name;
    uint8_t cmd;
    std::string data;
    int length;
    std::string payload;
  } cases[] = {
      {"sensor plug-in answers", 21, bytes({5}), 3, "s21"},
      {"sensor plug-in fails, the built-in check fails type 0xFF too", 21, bytes({0xFF}), -1,
       ""},
      {"sensor plug-in fails, the built-in check answers type 3", 21, bytes({3, 0xFF}), 1,
       bytes({1})},
      {"plug-ins claiming more than the reply buffer", 7, bytes({0xEE}), -1, ""},
      {"a plug-in of id 3 is never called: the result cells answer", 3, bytes({0}), 1,
       bytes({2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PcReply got = a.request(c.cmd, c.data);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.payload, c.payload);
  }
  EXPECT_EQ(a.dev.read("/dev/sim/plugin_calls").find("cmd3"), std::string::npos);
  EXPECT_TRUE(a.proc->running());
}

}  // namespace
