// The agent's board drivers in-process on a fresh simulated device: the
// battery temperature bytes, the rtc time fields, the kernel test module's
// I2C record, the touch device lookup and the camera library search.
#include <fcntl.h>
#include <linux/input.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrino/board.h"
#include "kestrino/kestrino.h"
#include "platform/files.h"
#include "platform/log.h"
#include "sim/harness.h"
#include "sim/input/input.h"

namespace {

// Runs the drivers inside the test process and checks their results against small tables of cases.
// The fixture gives each test its own simulated device and names its tree in DEVICE_ROOT, so the
// drivers' file access lands there and a test can script nodes and read back calls and log text.
// That variable is shared by the whole process: the camera test points it at another device for
// each case and must set it back. The battery and rtc tests call pure conversions and need no
// device.
class OnDevice : public ::testing::Test {
 protected:
  // The root is set before the log is installed and before a test body calls a driver; dev.log()
  // in the I2C test reads from this same tree.
  void SetUp() override {
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
  }
  void TearDown() override { unsetenv("DEVICE_ROOT"); }
  sim::Device dev;
};

// Pre-filled with 0xAA so that a byte the encoder leaves unwritten shows up as 170. The bytes are
// returned as ints so that failures print as numbers.
std::vector<int> encoded(int tenths, int* rc) {
  uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  *rc = batEncodeTemperature(tenths, out);
  return {out[0], out[1], out[2], out[3]};
}

// The reading plus 250 is spread over four bytes that hold up to 255 each. 300 gives 550 = 255 +
// 255 + 40, and 40 is 0x28; -20 gives 230, or 0xE6. The limits are -250, which is sum 0, and 770,
// which is 1020 = 4 * 255; one step beyond either must return -1 with all bytes zero.
TEST(BatteryTemperature, BytesForReadings) {
  struct Case {
    int tenths;
    int rc;
    std::vector<int> bytes;
  } cases[] = {
      {300, 0, {0xFF, 0xFF, 0x28, 0}},   {-20, 0, {0xE6, 0, 0, 0}},
      {-999, -1, {0, 0, 0, 0}},          {-250, 0, {0, 0, 0, 0}},
      {-251, -1, {0, 0, 0, 0}},          {4, 0, {0xFE, 0, 0, 0}},
      {5, 0, {0xFF, 0, 0, 0}},           {769, 0, {0xFF, 0xFF, 0xFF, 0xFE}},
      {770, 0, {0xFF, 0xFF, 0xFF, 0xFF}}, {771, -1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tenths);
    int rc = 0;
    EXPECT_EQ(encoded(c.tenths, &rc), c.bytes);
    EXPECT_EQ(rc, c.rc);
  }
}

// Sum and fill order together leave one possible encoding per reading, so these two checks cover
// all 1021 values without a table. For reading 6 the sum is 256, which has to be 255, 1, 0, 0.
TEST(BatteryTemperature, EveryEncodableReadingSumsToItsValue) {
  for (int t = -250; t <= 770; t++) {
    int rc = 0;
    std::vector<int> b = encoded(t, &rc);
    ASSERT_EQ(rc, 0) << t;
    ASSERT_EQ(b[0] + b[1] + b[2] + b[3], t + 250) << t;
    // 255s first, then the rest, then zeros.
    for (int i = 1; i < 4; i++) ASSERT_TRUE(b[i] == 0 || b[i - 1] == 255) << t << " byte " << i;
  }
}

// The minutes are expected after the first colon that has no space behind it. In "time:12:34:56"
// that is the very first colon, so the result is 12 and 34, although these are the hour and
// minutes of the text.
TEST(RtcText, MinutesAndSecondsFields) {
  struct Case {
    const char* name;
    const char* text;
    int min, sec;
  } cases[] = {
      {"kernel layout", "rtc_time\t: 10:15:58\nrtc_date\t: 2026-12-21\n", 15, 58},
      {"no space after the first colon", "time:12:34:56", 12, 34},
      {"no seconds field", "rtc_time\t: 10:15", 15, 0},
      {"text ends inside the minutes", "rtc_time\t: 10:1", 0, 0},
      {"no colon at all", "rtc_time 101558", 0, 0},
      {"only spaced colons", "a : b : c", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 tells a 0 stored by the parser apart from a value it never touched.
    int min = -1, sec = -1;
    rtc_parse_time(c.text, &min, &sec);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(sec, c.sec);
  }
}

using BoardDrivers = OnDevice;

TEST_F(BoardDrivers, I2cRecordReachesTheKernelTestModule) {
  uint8_t value = 0x77;
  // Must come before drvOpen(): it covers a read on a driver that is not open yet.
  EXPECT_EQ(drvI2CRead(1, 0x38, 0x0F, &value), -1);
  EXPECT_NE(dev.log().find("drvI2CRead(): uninialize!"), std::string::npos);
  dev.write("/system/lib/modules/kestrno.ko", "\x7f" "ELF..");
  dev.write("/dev/kestrno", "");
  // Bus, address, register and value, with the last three in hex. In 1234 and 102 the high and low
  // bytes differ, so a record that swapped or dropped one would not match.
  dev.write("/dev/sim/kestrno", "3 1234 102=c4\n1 38 0f=5a\n");
  ASSERT_EQ(drvOpen(), 0);
  struct Case {
    uint8_t bus;
    uint16_t addr, reg;
    int rc;
    int value;  // -1: left alone
    const char* call;
  } cases[] = {
      {3, 0x1234, 0x0102, 0, 0xC4, "i2c 3 1234 102\n"},
      {1, 0x38, 0x0F, 0, 0x5A, "i2c 1 38 f\n"},
      {1, 0x38, 0x10, -1, -1, "i2c 1 38 10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Removed for each case so that the exact comparison below sees this read's call and nothing
    // else.
    dev.remove("/dev/sim/kestrno.calls");
    // A marker value: after a failed read it must still be 0x77, which shows that the driver left
    // the output alone.
    value = 0x77;
    EXPECT_EQ(drvI2CRead(c.bus, c.addr, c.reg, &value), c.rc);
    EXPECT_EQ(value, c.value < 0 ? 0x77 : c.value);
    EXPECT_EQ(dev.read("/dev/sim/kestrno.calls"), c.call);
  }
}

// The name in sysfs selects the device among the default ones, with or without its trailing
// newline; an empty, unknown or missing name gives a negative result.
TEST_F(BoardDrivers, TouchDeviceIsFoundByTheNameInSysfs) {
  ASSERT_EQ(sim::input::add_default_devices(dev.root()), "");
  struct Case {
    const char* name;
    const char* input_name;  // nullptr: no file
    bool found;
  } cases[] = {
      {"name with newline", "wdmk_ts\n", true},
      {"name without newline", "wdmk_ts", true},
      {"empty file", "", false},
      {"another name", "other_ts\n", false},
      {"no name file", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so the case without a name file really runs without one.
    dev.remove("/sys/touchscreen/input_name");
    if (c.input_name) dev.write("/sys/touchscreen/input_name", c.input_name);
    int fd = find_input_dev();
    EXPECT_EQ(fd >= 0, c.found) << fd;
    if (fd < 0) continue;
    char name[128] = {};
    // Asking for one byte less than the buffer keeps the last zero, so the name is terminated for
    // the string comparison.
    ASSERT_GE(dev_ioctl(fd, EVIOCGNAME(sizeof name - 1), name), 0);
    EXPECT_STREQ(name, "wdmk_ts");
    // The descriptor belongs to the caller of find_input_dev(), so each successful case closes its
    // own.
    dev_close(fd);
  }
}

// A variant name from the properties wins over "default", and for the same name the vendor
// directory wins over the system one. In the slash case, camera.evil exists as a directory and
// /data/x.so as a file, so the joined path would resolve; the vendor default is expected only
// because the variant is skipped.
TEST_F(BoardDrivers, CameraLibraryFoundByVariantThenDefault) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> props;
    std::vector<std::string> files;
    const char* path;
  } cases[] = {
      // The default tree's "ro.hardware" is "wdmk".
      {"nothing there: the system default", {}, {}, "/system/lib/hw/camera.default.so"},
      {"vendor default before system default", {},
       {"/vendor/lib/hw/camera.default.so", "/system/lib/hw/camera.default.so"},
       "/vendor/lib/hw/camera.default.so"},
      {"variant in the system directory before any default", {},
       {"/vendor/lib/hw/camera.default.so", "/system/lib/hw/camera.wdmk.so"},
       "/system/lib/hw/camera.wdmk.so"},
      {"vendor variant first", {},
       {"/vendor/lib/hw/camera.wdmk.so", "/system/lib/hw/camera.wdmk.so"},
       "/vendor/lib/hw/camera.wdmk.so"},
      {"later key when the first has no file", {{"ro.board.platform", "sc98"}},
       {"/system/lib/hw/camera.sc98.so"}, "/system/lib/hw/camera.sc98.so"},
      {"a variant with a slash is passed over", {{"ro.product.board", "evil/../../../../data/x"}},
       {"/vendor/lib/hw/camera.evil/keep", "/data/x.so", "/vendor/lib/hw/camera.default.so"},
       "/vendor/lib/hw/camera.default.so"},
      {"a variant of dots is passed over", {{"ro.product.board", ".."}},
       {"/vendor/lib/hw/camera...so"}, "/system/lib/hw/camera.default.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read-only properties are set once: a fresh device per case.
    sim::Device d;
    setenv("DEVICE_ROOT", d.root().c_str(), 1);
    for (const auto& p : c.props) d.set_property(p.first, p.second);
    // Placeholder content is enough, because the search only looks for the path and does not load
    // the library.
    for (const std::string& f : c.files) d.write(f, "lib");
    char path[CAMERA_PATH_MAX];
    // Returns 0 even when no file exists; the path is then the system default, and a missing
    // library shows only when it is loaded.
    ASSERT_EQ(find_cam_lib_path(path, sizeof path), 0);
    EXPECT_STREQ(path, c.path);
  }
  // The last case's device is gone by now, so the variable goes back to the fixture's own.
  setenv("DEVICE_ROOT", dev.root().c_str(), 1);
}

}  // namespace
