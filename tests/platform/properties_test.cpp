/*
 * Checks the property store as programs see it: values and defaults, serials that count sets,
 * refused sets, and services started and stopped through ctl properties. Several tests pair this
 * process with the probe program, which shares the same device root, to show that a set in one
 * process reaches the other. Waiting follows one pattern: read the serial, let the change happen,
 * then wait for a serial that differs from the one read.
 */
#include <errno.h>

#include <string>
#include <thread>

#include "on_device.h"
#include "platform/properties.h"

namespace {

std::string get(const char* key, const char* def = "") {
  char v[PROPERTY_VALUE_MAX];
  property_get(key, v, def);
  return v;
}

TEST_F(OnDevice, PropertyGetSetAndDefaults) {
  EXPECT_EQ(get("persist.sys.absent", "not_find"), "not_find");
  // A null default reads as the empty string.
  EXPECT_EQ(get("persist.sys.absent", nullptr), "");
  EXPECT_EQ(platform_property_serial("persist.sys.absent"), 0u);
  ASSERT_EQ(property_set("persist.modem.l.enable", "0"), 0);
  EXPECT_EQ(get("persist.modem.l.enable", "x"), "0");
  ASSERT_EQ(property_set("persist.sys.power.dbg_flags", ""), 0);
  EXPECT_EQ(get("persist.sys.power.dbg_flags", "dflt"), "");  // set to empty is not unset
}

TEST_F(OnDevice, PropertySerialGrowsOnEverySet) {
  unsigned s0 = platform_property_serial("sys.test.counter");
  ASSERT_EQ(property_set("sys.test.counter", "a"), 0);
  unsigned s1 = platform_property_serial("sys.test.counter");
  ASSERT_EQ(property_set("sys.test.counter", "a"), 0);  // same value still counts
  unsigned s2 = platform_property_serial("sys.test.counter");
  EXPECT_LT(s0, s1);
  EXPECT_LT(s1, s2);
}

struct BadSet {
  const char* name;
  const char* key;
  std::string value;
  int err;
};

// The value limit counts the closing NUL: PROPERTY_VALUE_MAX characters are one too many, and one
// fewer is the longest that fits. A refused set returns -1 with the reason in errno.
TEST_F(OnDevice, PropertySetRefusals) {
  ASSERT_EQ(property_set("ro.test.once", "first"), 0);
  const BadSet cases[] = {
      {"read_only_twice", "ro.test.once", "second", EPERM},
      {"value_too_long", "sys.long", std::string(PROPERTY_VALUE_MAX, 'v'), EINVAL},
      {"slash_in_name", "../../etc/passwd", "x", EINVAL},
      {"empty_name", "", "x", EINVAL},
      {"space_in_name", "sys.a b", "x", EINVAL},
      {"ctl_start_bad_service", "ctl.start", "../x", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(property_set(c.key, c.value.c_str()), -1);
    EXPECT_EQ(errno, c.err);
  }
  // The refused second set must not have changed the value.
  EXPECT_EQ(get("ro.test.once"), "first");
  // The longest value that fits is kept whole.
  std::string longest(PROPERTY_VALUE_MAX - 1, 'w');
  ASSERT_EQ(property_set("sys.long", longest.c_str()), 0);
  EXPECT_EQ(get("sys.long"), longest);
}

TEST_F(OnDevice, PropertySetInOneProcessIsSeenAndAwaitedInAnother) {
  // Read before the writer starts. If the child sets the property before the wait begins, the
  // serial already differs and the wait still notices.
  unsigned before = platform_property_serial("sys.shared");
  // probe blocks until the child exits, so it runs on a thread while this one waits.
  std::thread writer([&] { EXPECT_EQ(probe({"setprop", "sys.shared", "from-child"}), 0); });
  unsigned after = platform_property_wait("sys.shared", before, 10000);
  writer.join();
  EXPECT_NE(after, before);
  EXPECT_EQ(get("sys.shared"), "from-child");
  std::string out;
  ASSERT_EQ(property_set("sys.shared", "from-parent"), 0);
  ASSERT_EQ(probe({"getprop", "sys.shared"}, &out), 0);
  EXPECT_EQ(out, "from-parent\n");
}

TEST_F(OnDevice, PropertyWaitTimesOutWithTheOldSerial) {
  unsigned s = platform_property_serial("sys.quiet");
  EXPECT_EQ(platform_property_wait("sys.quiet", s, 30), s);
}

TEST_F(OnDevice, SimulatedInitStartsAndStopsServicesFromAnyProcess) {
  ASSERT_EQ(probe({"setprop", "ctl.start", "wpa_supplicant"}), 0);
  EXPECT_EQ(get("init.svc.wpa_supplicant"), "running");
  ASSERT_EQ(property_set("ctl.stop", "wpa_supplicant"), 0);
  EXPECT_EQ(get("init.svc.wpa_supplicant"), "stopped");
  std::string fx = dev.effects();
  EXPECT_NE(fx.find("ctl.start wpa_supplicant"), std::string::npos) << fx;
  EXPECT_NE(fx.find("ctl.stop wpa_supplicant"), std::string::npos) << fx;
  // Finding both entries is not enough; the start must also be recorded ahead of the stop.
  EXPECT_LT(fx.find("ctl.start wpa_supplicant"), fx.find("ctl.stop wpa_supplicant"));
}

TEST_F(OnDevice, ScenarioOverridesWhatAServiceDoes) {
  // These files must be written before the requests that they are to influence.
  dev.write("/dev/init/zygote", "stop=none\n");
  dev.write("/dev/init/p2p_supplicant", "start=stopped\ndelay_ms=50\n");
  ASSERT_EQ(property_set("ctl.stop", "zygote"), 0);
  EXPECT_EQ(get("init.svc.zygote"), "running");  // ignored the request
  unsigned s = platform_property_serial("init.svc.p2p_supplicant");
  ASSERT_EQ(property_set("ctl.start", "p2p_supplicant"), 0);
  // Has to run within the 50 ms delay set above, while the service's state is still untouched.
  EXPECT_EQ(platform_property_serial("init.svc.p2p_supplicant"), s);  // not yet
  // An unchanged serial would mean that the 5 s ran out.
  EXPECT_NE(platform_property_wait("init.svc.p2p_supplicant", s, 5000), s);
  EXPECT_EQ(get("init.svc.p2p_supplicant"), "stopped");
}

}  // namespace
