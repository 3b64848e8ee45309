// The board commands of the kestrino program on a simulated board, driven
// through the simulated PC link: keypad, camera, memory card, SIM, lights
// and board items, I2C, charger and real-time clock. Each table row is one
// request with the device files it needs, the reply it must get and what it
// must leave on the device.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "sim/input/input.h"
#include "sim/kestrino/rtc_ticker.h"
#include "sim/pclink/pclink.h"
#include "tests/kestrino/request_bytes.h"

namespace {

// Board builds a device tree, opens the PC link and then starts the agent process on both; its
// tests send requests through that link and read the device's files and log to see what the agent
// did. Tables of Row are played in order by run_rows() on a single Board, so the agent state and
// files that one row leaves are the starting point of the next, and rows cannot be reordered
// freely. A reply length of -1 means the exchange worked but the command failed. The hang-up test
// at the end sets up its own device, link and process, because it breaks the connection itself.
constexpr int kStartMs = 15000;

using ktest::bytes;
using ktest::host_file;
using ktest::count;

// The simulated camera's frame of `sensor`, `size` bytes, padded with zeros
// to the 768 bytes of a reply.
std::string frame(int sensor, int size) {
  // Starting from 768 zeros supplies the padding, so a short `size` needs no second step.
  std::string s(768, '\0');
  // Byte i is the low byte of i * 3 + sensor: sensor 2 gives 2, 5, 8 and so on, and at i = 85 the
  // sum 257 becomes 1. Adding the sensor number makes a frame from the wrong sensor differ in each
  // byte.
  for (int i = 0; i < size && i < 768; i++) s[i] = static_cast<char>((i * 3 + sensor) & 0xFF);
  return s;
}

// A running agent on its own device. Construction cannot stop a test, since a constructor can only
// use the EXPECT macros, so a test asserts link->connected() right after making one.
struct Board {
  // Which of the board's libraries and nodes the tree gets.
  struct Parts {
    bool module_loads = true;  // the kernel test module inserts
    bool libraries = true;     // vibrator module, libmurel, camera library
    int clock_scale = 1;       // the device clock's speed (platform/clock.h)
  };
  // The order matters: the libraries, nodes and input devices are in place before the process
  // starts, because the agent already opens some of them while starting up.
  explicit Board(Parts parts) {
    dev.set_clock_scale(parts.clock_scale);
    // Installed whatever `parts` says, so the test without libraries can still drive the LCD,
    // keypad light and LEDs.
    dev.write("/vendor/lib/hw/lights.default.so", host_file(LIGHTS_MODULE_PATH), 0755);
    if (parts.libraries) {
      dev.write("/vendor/lib/hw/vibrator.default.so", host_file(VIBRATOR_MODULE_PATH), 0755);
      dev.write("/vendor/lib/libmurel.so", host_file(MUREL_PATH), 0755);
      dev.write("/system/lib/hw/camera.default.so", host_file(CAMERA_LIB_PATH), 0755);
    }
    // The literal is split because E is a hex digit: written as one string, the escape would take
    // it in and no longer be the single byte 0x7F.
    dev.write("/system/lib/modules/kestrno.ko", "\x7f" "ELF kestrno");
    // The node and the scripted failure exclude each other: either the insertion can succeed and
    // /dev/kestrno is there, or init_module fails and no node is made.
    if (parts.module_loads) {
      dev.write("/dev/kestrno", "");
    } else {
      // Already loaded by an earlier run: the insertion fails.
      dev.write("/dev/sim/results", "init_module=17\n");
    }
    EXPECT_EQ(sim::input::add_default_devices(dev.root()), "");
    // The link exists before the agent, which is the side that connects; wait_agent() below then
    // waits for that connection and its hello text.
    link = std::make_unique<sim::PcLink>(dev.root());
    proc = std::make_unique<sim::Process>(dev, std::vector<std::string>{KESTRINO_PATH});
    std::string hello;
    EXPECT_TRUE(link->wait_agent(kStartMs, &hello)) << hello << "\n" << proc->output();
  }
  // Fails the test when the exchange itself fails, but still returns `r`, so the caller's own
  // checks go on and report too. A reply of length -1 counts as a completed exchange.
  sim::PcReply request(uint8_t cmd, const std::string& data, int timeout_ms = 10000) {
    sim::PcReply r;
    EXPECT_TRUE(link->request(cmd, data, &r, timeout_ms)) << "cmd " << int(cmd);
    return r;
  }

  // Members are destroyed in reverse order: the process goes first, then the link, and the device
  // tree both of them use goes last.
  sim::Device dev;
  std::unique_ptr<sim::PcLink> link;
  std::unique_ptr<sim::Process> proc;
};

// One request and its expected outcome. The last three members have defaults, so a row that checks
// only the reply stops after `payload`.
struct Row {
  const char* name;
  // Applied in the listed order; the content "<remove>" deletes the path instead of writing it.
  // Files outside kRowScripts stay as they are for the following rows.
  std::vector<std::pair<std::string, std::string>> files;  // written before the request
  uint8_t cmd;
  std::string data;
  // -1 for a failed command, otherwise the number of payload bytes; 0 and -1 both go with an empty
  // payload in these tables.
  int length;
  std::string payload;
  // Text the request adds to this device file ("/dev/effects", a calls
  // file, the log), or the whole content of a node after it; may be empty.
  std::string where = "";
  // Without `whole` this is searched for as a substring, and an empty text is found in anything,
  // so a row that sets `where` needs a text here to check something.
  std::string what = "";
  bool whole = false;  // `what` is the file's whole content
};

// Scenario files that a row sets only for itself.
const char* const kRowScripts[] = {"/dev/sim/results", "/dev/sim/camera", "/dev/sim/vibrator"};

// Plays each row as reset scripts, write files, send request, compare. Effects are read once,
// straight after the reply and without polling, so the agent has to finish them before it answers.
void run_rows(Board& b, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Deleted before the row's own files are written, so a scripted failure such as "read=-1"
    // cannot leak into the next row. /dev/sim/murel is not on the list, which is why the rows for
    // slots 1 to 3 can use the script written by the slot 0 row.
    for (const char* f : kRowScripts) b.dev.remove(f);
    for (const auto& f : row.files) {
      if (f.second == "<remove>") {
        b.dev.remove(f.first);
      } else {
        b.dev.write(f.first, f.second);
      }
    }
    // Taken after the row's files are written and before the request, so only what the request
    // appends counts. The file must not shrink in between, because substr() throws when its start
    // lies past the end.
    size_t before = row.where.empty() || row.whole ? 0 : b.dev.read(row.where).size();
    sim::PcReply r = b.request(row.cmd, row.data);
    EXPECT_EQ(r.length, row.length);
    // Compared as hex text so that a mismatch prints readable bytes instead of control characters.
    EXPECT_EQ(sim::hex_bytes(r.payload), sim::hex_bytes(row.payload));
    if (row.where.empty()) continue;
    if (row.whole) {
      EXPECT_EQ(b.dev.read(row.where), row.what) << row.where;
    } else {
      // Skipping the older text matters where neighbouring rows expect the same call: the failing
      // camera init and the successful one after it both look for "init 2 0 0", and the second
      // must not be satisfied by the first.
      std::string added = b.dev.read(row.where).substr(before);
      EXPECT_NE(added.find(row.what), std::string::npos) << row.where << ":\n" << added;
    }
  }
  // A row may expect a command to fail, but none of them may bring the agent down.
  EXPECT_TRUE(b.proc->running());
}

// The six-byte keypad reply with nothing queued. A queued key differs only in the fourth byte,
// which carries the key code.
const std::string kNoKey = bytes({0xFF, 0xFF, 0, 0, 0, 0});
// A /proc/mounts line for the card's mount point. The card rows need it for success: once it is
// replaced by a table with only rootfs, and mount is scripted to fail, the reply is -1.
const std::string kCardMounted =
    "/dev/block/vold/public:179,1 /mnt/media_rw/vrek_sd vfat rw,dirsync 0 0\n";
// Each line is a slot, the command, the result after the equals sign and then the answer text.
// Only slot 0 passes: slot 1 answers with state 1, slot 2 has a negative result and slot 3 has no
// EUICC in its answer.
const std::string kMurelScript =
    "0 AT+EUICC?=0 +EUICC: 0\n"
    "1 AT+EUICC?=0 +EUICC: 1\n"
    "2 AT+EUICC?=-1\n"
    "3 AT+EUICC?=0 OK\n";

// Walks through the commands on one agent, with groups of rows that build on each other. Sensor 2,
// once selected, stays through a failed init and a failed de-init, and only the successful de-init
// puts it back to 0, as the "init 0 0 0" after it shows. The charger row with fuel gauge 0 writes
// only that node and relies on the current of 50 left by the row before.
TEST(KestrinoBoard, RequestsAndRepliesOnAFullBoard) {
  Board b(Board::Parts{});
  ASSERT_TRUE(b.link->connected());
  std::vector<Row> rows = {
      // Keypad.
      {"keypad: no key before key input is open", {}, 1, bytes({2}), 6, kNoKey},
      {"keypad: open", {}, 1, bytes({1}), 0, ""},
      {"keypad: nothing pressed", {}, 1, bytes({2}), 6, kNoKey},
      {"keypad: other byte", {}, 1, bytes({9}), 0, ""},
      // Camera: sensor selection, load, frames, de-init.
      {"camera: read before any load fails", {}, 5, bytes({2}), -1, ""},
      {"camera: sensor 2", {}, 5, bytes({4, 2}), 0, ""},
      {"camera: init fails", {{"/dev/sim/camera", "init=-3\n"}}, 5, bytes({1}), -1, "",
       "/dev/sim/camera.calls", "init 2 0 0"},
      {"camera: load and init the selected sensor", {}, 5, bytes({1}), 0, "",
       "/dev/sim/camera.calls", "init 2 0 0"},
      {"camera: frame through id 6", {}, 6, bytes({2}), 768, frame(2, 768),
       "/dev/sim/camera.calls", "read 614400"},
      {"camera: a frame of 100 bytes is padded", {{"/dev/sim/camera", "size=100\n"}}, 5,
       bytes({2}), 768, frame(2, 100)},
      {"camera: the library's own buffer", {{"/dev/sim/camera", "own=1\nsize=5\n"}}, 5,
       bytes({2}), 768, frame(2, 5)},
      {"camera: read fails", {{"/dev/sim/camera", "read=-1\n"}}, 5, bytes({2}), -1, ""},
      {"camera: de-init fails", {{"/dev/sim/camera", "deinit=-1\n"}}, 5, bytes({3}), -1, ""},
      {"camera: de-init resets the sensor to 0", {}, 5, bytes({3}), 0, "",
       "/dev/sim/camera.calls", "deinit"},
      {"camera: next init is sensor 0", {}, 6, bytes({1}), 0, "", "/dev/sim/camera.calls",
       "init 0 0 0"},
      {"camera: other byte", {}, 5, bytes({0x30}), 0, ""},
      // Memory card.
      {"card: no device node", {}, 8, "", -1, "", "/dev/effects",
       "shell umount /mnt/media_rw/vrek_sd"},
      {"card: mount point made, mounted and found",
       {{"/dev/block/mmcblk1p1", ""}, {"/proc/mounts", kCardMounted}}, 8, "", 0, "",
       "/dev/effects", "shell mkdir /mnt/media_rw/vrek_sd"},
      {"card: mounted again", {}, 8, "", 0, "", "/dev/effects",
       "mount /dev/block/mmcblk1p1 /mnt/media_rw/vrek_sd vfat"},
      {"card: not vfat, no mount line",
       {{"/dev/sim/results", "mount=22\n"}, {"/proc/mounts", "rootfs / rootfs ro 0 0\n"}}, 8, "",
       -1, "", "/dev/effects", "shell umount /mnt/media_rw/vrek_sd"},
      // SIM through libmurel.
      {"sim: slot 0 present", {{"/dev/sim/murel", kMurelScript}}, 9, bytes({0}), 0, "",
       "/dev/sim/murel.calls", "0 AT+EUICC? 128"},
      {"sim: slot 1 state 1 is absent", {}, 9, bytes({1}), -1, "", "/dev/sim/murel.calls",
       "1 AT+EUICC? 128"},
      {"sim: slot 2 command fails", {}, 9, bytes({2}), -1, "", "/dev/log/main",
       "send the command fail"},
      {"sim: slot 3 answer without EUICC", {}, 9, bytes({3}), -1, ""},
      {"sim: another negative result is a failure",
       {{"/dev/sim/murel", "0 AT+EUICC?=-5 +EUICC: 0\n"}}, 9, bytes({0}), -1, "",
       "/dev/log/main", "send the command fail"},
      {"sim: slot 4 does not exist", {}, 9, bytes({4}), -1, "", "/dev/log/main", "no SIM slot 4"},
      {"sim: EUICC without a digit", {{"/dev/sim/murel", "0 AT+EUICC?=0 +EUICC: \n"}}, 9,
       bytes({0}), -1, ""},
      {"sim: a positive result is parsed too", {{"/dev/sim/murel", "0 AT+EUICC?=7 +EUICC: 0,1\n"}},
       9, bytes({0}), 0, ""},
      {"sim: a long answer is cut to the buffer",
       {{"/dev/sim/murel", "0 AT+EUICC?=0 " + std::string(200, 'x') + "+EUICC: 0\n"}}, 9,
       bytes({0}), -1, ""},
      // Lights and LEDs.
      {"lcd: level 0x80", {}, 12, bytes({0, 0x80}), 0, "",
       "/sys/class/backlight/wdmk_backlight/brightness", "128\n", true},
      {"lcd: off closes the lights", {}, 12, bytes({0, 0}), 0, "",
       "/sys/class/backlight/wdmk_backlight/brightness", "0\n", true},
      {"lcd: opens again", {}, 12, bytes({0, 0x40}), 0, "",
       "/sys/class/backlight/wdmk_backlight/brightness", "64\n", true},
      {"keypad light: level 0x20", {{"/sys/class/leds/button-backlight/brightness", "0\n"}}, 12, bytes({2, 0x20}), 0, "",
       "/sys/class/leds/button-backlight/brightness", "32\n", true},
      {"rgb: green on", {}, 12, bytes({9, 1, 1}), 0, "", "/sys/class/leds/green/brightness",
       "200", true},
      {"rgb: all off", {}, 12, bytes({9, 0, 0}), 0, "", "/sys/class/leds/green/brightness", "0",
       true},
      {"rgb: index 3 changes nothing", {}, 12, bytes({9, 3, 1}), 0, "",
       "/sys/class/leds/blue/brightness", "0", true},
      // Vibrator.
      {"vibrator: on for 3 s", {}, 12, bytes({3, 3}), 0, "", "/dev/sim/vibrator.calls",
       "on 3000\n"},
      {"vibrator: off", {}, 12, bytes({3, 0}), 0, "", "/dev/sim/vibrator.calls", "off\n"},
      {"vibrator: a failing on is not the reply", {{"/dev/sim/vibrator", "on=-5\n"}}, 12,
       bytes({3, 1}), 0, "", "/dev/log/main", "vibrator on error"},
      // Camera flash.
      {"flash: 0x10 wraps to 0", {}, 12, bytes({4, 0x10}), 0, "",
       "/sys/class/misc/wdmk_flash/test", "0x00\n", true},
      {"flash: 3 is 0x30", {}, 12, bytes({4, 3}), 0, "", "/sys/class/misc/wdmk_flash/test",
       "0x30\n", true},
      {"flash: 0 writes 0x31", {}, 12, bytes({4, 0}), 0, "", "/sys/class/misc/wdmk_flash/test",
       "0x31\n", true},
      // USB OTG.
      {"otg: id pin low", {}, 12, bytes({5, 2}), 1, bytes({0})},
      {"otg: id pin high", {{"/sys/devices/20200000.usb/otg_status", "high\n"}}, 12,
       bytes({5, 2}), 1, bytes({1})},
      {"otg: id pin without OTG support",
       {{"/sys/bus/platform/drivers/dwc_otg/is_support_otg", "0\n"}}, 12, bytes({5, 2}), -1, ""},
      {"otg: vbus without OTG support", {}, 12, bytes({5, 3, 1}), -1, ""},
      {"otg: host port without OTG support", {}, 12, bytes({5, 1}), -1, ""},
      {"otg: support node unreadable",
       {{"/sys/bus/platform/drivers/dwc_otg/is_support_otg", "<remove>"}}, 12, bytes({5, 2}), -1,
       ""},
      {"otg: supported again", {{"/sys/bus/platform/drivers/dwc_otg/is_support_otg", "1\n"}}, 12,
       bytes({5, 2}), 1, bytes({1})},
      {"otg: id status unreadable", {{"/sys/devices/20200000.usb/otg_status", "<remove>"}}, 12,
       bytes({5, 2}), -1, ""},
      {"otg: vbus on", {}, 12, bytes({5, 3, 1}), 0, "", "/sys/devices/20200000.usb/vbus_control",
       "on\n", true},
      {"otg: vbus off", {}, 12, bytes({5, 3, 2}), 0, "", "/sys/devices/20200000.usb/vbus_control",
       "off\n", true},
      {"otg: host port that does not read back disabled", {}, 12, bytes({5, 1}), -1, "",
       "/dev/effects", "shell echo disable > /sys/devices/20200000.usb/host_enable"},
      {"otg: other byte", {}, 12, bytes({5, 9}), 0, ""},
      // Headset.
      {"headset: plugged", {{"/sys/kernel/headset/state", "1\n"}}, 12, bytes({6}), 1, bytes({1})},
      {"headset: low byte of the state", {{"/sys/kernel/headset/state", "258\n"}}, 12, bytes({6}),
       1, bytes({2})},
      {"headset: no node", {{"/sys/kernel/headset/state", "<remove>"}}, 12, bytes({6}), 1,
       bytes({0xFF})},
      // Battery temperature.
      {"battery: 300", {{"/sys/class/power_supply/battery/temp", "300\n"}}, 12, bytes({10}), 4,
       bytes({0xFF, 0xFF, 0x28, 0})},
      {"battery: -20", {{"/sys/class/power_supply/battery/temp", "-20\n"}}, 12, bytes({10}), 4,
       bytes({0xE6, 0, 0, 0})},
      {"battery: -999 is below what the bytes carry",
       {{"/sys/class/power_supply/battery/temp", "-999"}}, 12, bytes({10}), -1, ""},
      {"battery: 769 fills three bytes", {{"/sys/class/power_supply/battery/temp", "769\n"}}, 12,
       bytes({10}), 4, bytes({0xFF, 0xFF, 0xFF, 0xFE})},
      {"battery: 770 is all four", {{"/sys/class/power_supply/battery/temp", "770\n"}}, 12,
       bytes({10}), 4, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"battery: 771 is above", {{"/sys/class/power_supply/battery/temp", "771\n"}}, 12,
       bytes({10}), -1, ""},
      {"battery: no node", {{"/sys/class/power_supply/battery/temp", "<remove>"}}, 12,
       bytes({10}), -1, ""},
      {"board items: other byte", {}, 12, bytes({0x55}), 0, ""},
      // I2C through the kernel test module.
      {"i2c: mapped register", {{"/dev/sim/kestrno", "1 38 0f=5a\n"}}, 17,
       bytes({0x38, 0x0F, 1, 1}), 2, bytes({0, 0x5A}), "/dev/sim/kestrno.calls", "i2c 1 38 f\n"},
      {"i2c: no acknowledge", {}, 17, bytes({0x38, 0x10, 1, 1}), -1, "", "/dev/log/main",
       "ioctl error"},
      {"i2c: another bus", {}, 17, bytes({0x38, 0x0F, 2, 0}), -1, ""},
      // Charger.
      {"charger: on", {}, 18, bytes({1}), 0, "", "/sys/class/power_supply/battery/stop_charge",
       bytes({'0', 0}), true},
      {"charger: off", {}, 18, bytes({3}), 0, "", "/sys/class/power_supply/battery/stop_charge",
       bytes({'1', 0}), true},
      {"charger: current 51 each passes",
       {{"/sys/class/power_supply/battery/real_time_current", "51\n"},
        {"/sys/class/power_supply/wdmkfgu/fgu_current", "0\n"}},
       18, bytes({2}), 0, ""},
      {"charger: current 50 each, fuel gauge 1",
       {{"/sys/class/power_supply/battery/real_time_current", "50\n"},
        {"/sys/class/power_supply/wdmkfgu/fgu_current", "1\n"}},
       18, bytes({2}), 0, ""},
      {"charger: current 50 each, fuel gauge 0",
       {{"/sys/class/power_supply/wdmkfgu/fgu_current", "0\n"}}, 18, bytes({2}), -1, "",
       "/dev/log/main", "curr = 50, min = 50"},
      // Twenty readings of 2^30 sum past what an int holds: a sum that
      // wrapped would read 0 and fail the check.
      {"charger: large readings do not wrap the sum",
       {{"/sys/class/power_supply/battery/real_time_current", "1073741824\n"},
        {"/sys/class/power_supply/wdmkfgu/fgu_current", "0\n"}},
       18, bytes({2}), 0, ""},
      {"charger: no switch node",
       {{"/sys/class/power_supply/battery/stop_charge", "<remove>"}}, 18, bytes({1}), -1, ""},
      {"charger: other byte", {}, 18, bytes({7}), 0, ""},
  };
  // In the large charger readings, 20 * 2^30 equals 5 * 2^32, whose low 32 bits are all zero, so a
  // 32-bit sum would end at exactly 0 and the average would look like no current. In the headset
  // row, 258 is 0x102, so the one-byte reply is 2.
  run_rows(b, rows);
}

// Follows one key from the input device to the reply, then checks that it is handed out once and
// that closing key input hides a later one.
TEST(KestrinoBoard, KeypadReportsTheQueuedKey) {
  Board b(Board::Parts{});
  ASSERT_TRUE(b.link->connected());
  EXPECT_EQ(b.request(1, bytes({1})).length, 0);
  // Sent only after key input was opened by data byte 1; before that, the keypad reply is the
  // no-key one.
  ASSERT_EQ(sim::input::click(b.dev.root(), 114), "");
  // The key travels through the reader thread; ask until it is queued.
  sim::PcReply r;
  // Gives up after 100 tries, at least 2 s of sleeping. `r` then still holds kNoKey, and the
  // comparison below reports the failure.
  for (int i = 0; i < 100; i++) {
    // Leaving the loop on the first reply that differs keeps the key's bytes in `r`, since another
    // request would no longer return them.
    r = b.request(1, bytes({2}));
    if (r.payload != kNoKey) break;
    usleep(20 * 1000);
  }
  EXPECT_EQ(sim::hex_bytes(r.payload), sim::hex_bytes(bytes({0xFF, 0xFF, 0, 114, 0, 0})));
  // One click yields one key: the reply that reported it also took it off the queue.
  EXPECT_EQ(b.request(1, bytes({2})).payload, kNoKey);
  // Closed key input reports no key even when one is queued.
  ASSERT_EQ(sim::input::click(b.dev.root(), 115), "");
  // The test does not wait for key 115 to arrive, so it may reach the agent before or after this
  // close. The next reply must be the no-key one in both cases.
  EXPECT_EQ(b.request(1, bytes({3})).length, 0);
  EXPECT_EQ(b.request(1, bytes({2})).payload, kNoKey);
}

// Three stages on one agent: single reads of a fixed rtc text, the advance check on a clock that
// stands still, which must fail, and the same check on a running clock, which must pass.
TEST(KestrinoBoard, RealTimeClockOverThreeSecondsOfTheDeviceClock) {
  // Twice as fast: a tick is still long enough (500 ms) for a request to
  // reach the agent well within half a tick of the ticker's start.
  Board::Parts parts;
  // At scale 2 the 3 s wait of the advance check takes about 1.5 s of real time, far below
  // kWaitMs.
  parts.clock_scale = 2;
  Board b(parts);
  ASSERT_TRUE(b.link->connected());
  constexpr int kWaitMs = 20000;  // the advance check waits 3 s of the device clock
  // rtc_text() takes seconds since midnight: 3600 + 60 + 7 is 01:01:07, the time looked for in the
  // log. Unlike the keypad, camera and charger commands, this one answers an unknown byte with -1
  // instead of 0.
  std::vector<Row> stopped = {
      {"rtc: missing node", {}, 23, bytes({1}), -1, ""},
      {"rtc: read", {{"/proc/driver/rtc", sim::kestrino::rtc_text(3600 + 60 + 7)}}, 23, bytes({1}),
       0, "", "/dev/log/main", "time:rtc_time\t: 01:01:07"},
      {"rtc: read again", {}, 23, bytes({4}), 0, ""},
      {"rtc: empty node fails", {{"/proc/driver/rtc", ""}}, 23, bytes({1}), -1, "",
       "/dev/log/main", "read failed"},
      {"rtc: other byte", {{"/proc/driver/rtc", sim::kestrino::rtc_text(0)}}, 23, bytes({2}), -1,
       ""},
  };
  // The last of these rows leaves the text for 00:00:00 in /proc/driver/rtc, and the
  // standing-clock check below depends on it.
  run_rows(b, stopped);
  // A clock that stands still does not pass.
  sim::PcReply r;
  // Uses the link directly so that a failed exchange ends the test here; Board::request() would
  // only record it and go on.
  ASSERT_TRUE(b.link->request(23, bytes({3}), &r, kWaitMs));
  EXPECT_EQ(sim::hex_bytes(r.payload), "01");
  // The seconds are still 0 after the wait, which shows that the verdict came from comparing the
  // clock and not from a failed read.
  EXPECT_NE(b.dev.log().find("new_sec_time:0"), std::string::npos);
  struct Tick {
    const char* name;
    // In seconds: 36920 is 10:15:20, which stays inside its minute for the 3 s. 86398 is 23:59:58,
    // and 3 s later a 24-hour clock shows 00:00:01, so the seconds fall from 58 to 1 and a plain
    // comparison of seconds would not do.
    long start;  // time of day the clock starts from
  } ticks[] = {{"within a minute", 10 * 3600 + 15 * 60 + 20},
               {"across a minute", 23 * 3600 + 59 * 60 + 58}};
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.name);
    // Lives for one pass of the loop, so each case gets a clock started at its own time. The
    // request follows at once because the margin is only half a tick.
    sim::kestrino::RtcTicker rtc(b.dev.root(), t.start);
    ASSERT_TRUE(b.link->request(23, bytes({3}), &r, kWaitMs));
    EXPECT_EQ(r.length, 1);
    std::string log = b.dev.log();
    // The log also holds the earlier checks, so the last occurrence belongs to this request. It is
    // used only for the failure message.
    size_t at = log.rfind("min_time:");
    EXPECT_EQ(sim::hex_bytes(r.payload), "00") << log.substr(at == std::string::npos ? 0 : at - 400);
  }
}

// Starts the agent without the kernel module, vibrator module, libmurel and camera library.
// Commands that need one of them must fail and log why, while the lights keep working.
TEST(KestrinoBoard, MissingPartsFailTheirCommands) {
  Board::Parts parts;
  parts.module_loads = false;
  parts.libraries = false;
  Board b(parts);
  ASSERT_TRUE(b.link->connected());
  // Checked before the first request: the agent tries the driver at start-up, and the failed
  // insertion does not keep it from connecting.
  EXPECT_NE(b.dev.log().find("install driver '/system/lib/modules/kestrno.ko' error!"),
            std::string::npos);
  // The I2C row scripts init_module=17 again because run_rows() deletes /dev/sim/results before
  // each row. The last row expects reply 0 and a written red LED even though the blue one is gone:
  // a missing LED does not stop the others.
  std::vector<Row> rows = {
      {"i2c: module not installed", {{"/dev/sim/results", "init_module=17\n"}}, 17,
       bytes({0x38, 0x0F, 1, 0}), -1, "", "/dev/log/main", "install driver"},
      {"vibrator: no module", {}, 12, bytes({3, 2}), -1, "", "/dev/log/main",
       "the vib open fail !!!"},
      {"vibrator: off without a module still replies 0", {}, 12, bytes({3, 0}), 0, ""},
      {"sim: no libmurel", {}, 9, bytes({0}), -1, "", "/dev/log/main", "libmurel.so"},
      {"camera: no library", {}, 5, bytes({1}), -1, "", "/dev/log/main",
       "load:module=/system/lib/hw/camera.default.so"},
      {"camera: read without a load", {}, 5, bytes({2}), -1, ""},
      {"camera: de-init without a load", {}, 5, bytes({3}), -1, ""},
      {"lcd: no backlight device", {{"/dev/sim/lights", "missing=buttons\n"}}, 12,
       bytes({2, 0x10}), 0, "", "/dev/log/main", "No buttons light device"},
      {"rgb: an LED missing",
       {{"/sys/class/leds/blue/brightness", "<remove>"}, {"/sys/class/leds/blue", "<remove>"}}, 12,
       bytes({9, 0, 1}), 0, "", "/sys/class/leds/red/brightness", "0\n", true},
  };
  // The lights were opened at start-up with every device; closing them lets
  // the next open see the scripted missing one.
  EXPECT_EQ(b.request(12, bytes({2, 0})).length, 0);
  run_rows(b, rows);
}

// Checks that the agent treats the end of the stream as a hang-up, connects again each time and
// does not spin on the dead connection.
TEST(KestrinoLinkHangUp, HalfClosedDaemonMakesTheAgentReconnect) {
  sim::Device dev;
  sim::PcLink link(dev.root());
  sim::Process proc(dev, {KESTRINO_PATH});
  std::string hello;
  ASSERT_TRUE(link.wait_agent(kStartMs, &hello)) << hello << proc.output();
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    // The daemon stops sending but keeps the connection: the agent reads
    // the end of the stream and connects again with a new hello.
    link.half_close();
    // The same link object accepts the new connection, and `hello` is filled again, so the
    // comparison below sees the text of this round.
    ASSERT_TRUE(link.wait_agent(5000, &hello)) << hello;
    EXPECT_EQ(hello, "ImKestrino");
    sim::PcReply r;
    // The hello alone proves only one direction; a round trip shows that the daemon's side can
    // send again on the new connection.
    ASSERT_TRUE(link.request(0, bytes({3}), &r));
    EXPECT_EQ(r.length, 0);
  }
  std::string log = dev.log();
  // One end-of-stream read per hang-up, not a read per turn of a spinning
  // loop.
  EXPECT_EQ(count(log, "kestrino_main(): read 0 bytes"), 3u) << log.substr(0, 4000);
  // Three hang-ups give three closes but four connects, because the first connect came before the
  // loop. Exact counts also catch a reconnect that needed more than one attempt.
  EXPECT_EQ(count(log, "the server closed the link"), 3u);
  EXPECT_EQ(count(log, "aha, im connect to server."), 4u);
  EXPECT_TRUE(proc.running());
}

}  // namespace
