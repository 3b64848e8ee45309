// The device's clock at the host's pace and running faster: every kind of
// wait lasts its length on the device's clock, and a fraction of it in host
// time when the clock is scaled; processes of one device read one clock.
// Host time is measured only loosely: a wait must not end early, and on a
// fast clock it must end well before its length in host time.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "on_device.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host/host_access.h"
#include "platform/properties.h"

namespace {

using HostClock = std::chrono::steady_clock;

constexpr int64_t kNs = 1000000000;

int64_t device_ns(clockid_t clock) {
  timespec t;
  EXPECT_EQ(platform_clock_gettime(clock, &t), 0);
  return static_cast<int64_t>(t.tv_sec) * kNs + t.tv_nsec;
}

int64_t host_ns(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * kNs + t.tv_nsec;
}

timespec after_ms(clockid_t clock, int ms) {
  int64_t at = device_ns(clock) + static_cast<int64_t>(ms) * 1000000;
  return timespec{static_cast<time_t>(at / kNs), static_cast<long>(at % kNs)};
}

// A condition variable nobody signals, made for `made_with` but waited on
// with a deadline of `clock`; true when the wait ended by its time limit.
bool cond_times_out(clockid_t made_with, clockid_t clock, int ms) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, made_with);
  pthread_cond_t cond;
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  timespec deadline = after_ms(clock, ms);
  pthread_mutex_lock(&mu);
  int rc = 0;
  while (rc == 0) rc = platform_cond_clockwait(&cond, &mu, clock, &deadline);
  pthread_mutex_unlock(&mu);
  pthread_cond_destroy(&cond);
  return rc == ETIMEDOUT;
}

// A pipe that never becomes readable; true when the poll timed out.
bool poll_times_out(int (*poll_fn)(pollfd*, nfds_t, int), int ms) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pollfd p = {fds[0], POLLIN, 0};
  int r = poll_fn(&p, 1, ms);
  close(fds[0]);
  close(fds[1]);
  return r == 0;
}

struct WaitCase {
  const char* name;
  // Waits `ms` of device time; true when the wait ended as it should.
  std::function<bool(int ms)> wait;
};

const WaitCase kWaits[] = {
    {"nanosleep",
     [](int ms) {
       timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
       return platform_nanosleep(&t, nullptr) == 0;
     }},
    {"usleep", [](int ms) { return platform_usleep(static_cast<useconds_t>(ms) * 1000) == 0; }},
    {"sleep", [](int ms) { return platform_sleep(static_cast<unsigned>(ms / 1000)) == 0; }},
    {"poll", [](int ms) { return poll_times_out(platform_poll, ms); }},
    {"device_node_poll", [](int ms) { return poll_times_out(dev_poll, ms); }},
    {"cond_monotonic_deadline",
     [](int ms) { return cond_times_out(CLOCK_MONOTONIC, CLOCK_MONOTONIC, ms); }},
    {"cond_realtime_deadline",
     [](int ms) { return cond_times_out(CLOCK_REALTIME, CLOCK_REALTIME, ms); }},
    {"cond_made_for_the_other_clock",
     [](int ms) { return cond_times_out(CLOCK_REALTIME, CLOCK_MONOTONIC, ms); }},
    {"property_wait",
     [](int ms) {
       unsigned s = platform_property_serial("sys.clock.quiet");
       return platform_property_wait("sys.clock.quiet", s, ms) == s;
     }},
};

// The test process runs on a fresh device whose clock has the given scale.
class ScaledDevice : public OnDevice {
 protected:
  void start(int scale) {
    host_real_at_start = host_ns(CLOCK_REALTIME);
    dev.set_clock_scale(scale);
    platform_clock_reload();
  }
  void TearDown() override {
    OnDevice::TearDown();
    platform_clock_reload();
  }
  int64_t host_real_at_start = 0;
};

class Waits : public ScaledDevice,
              public ::testing::WithParamInterface<std::tuple<WaitCase, int>> {};

TEST_P(Waits, LastTheirLengthOnTheDeviceClockAndAFractionOfItWhenScaled) {
  const WaitCase& c = std::get<0>(GetParam());
  const int scale = std::get<1>(GetParam());
  start(scale);
  ASSERT_EQ(platform_clock_scale(), scale);
  const int ms = 1000;
  const int64_t mono0 = device_ns(CLOCK_MONOTONIC), real0 = device_ns(CLOCK_REALTIME);
  const auto host0 = HostClock::now();
  EXPECT_TRUE(c.wait(ms));
  const auto host_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(HostClock::now() - host0).count();
  const int64_t mono_ms = (device_ns(CLOCK_MONOTONIC) - mono0) / 1000000;
  const int64_t real_ms = (device_ns(CLOCK_REALTIME) - real0) / 1000000;
  EXPECT_GE(mono_ms, ms) << "ended early on the device's clock";
  // Both device clocks advance together (to within the two readings).
  EXPECT_GE(real_ms, ms - 1);
  EXPECT_LE(real_ms, mono_ms + 50);
  if (scale == 1)
    EXPECT_GE(host_ms, ms) << "ended early";
  else
    EXPECT_LT(host_ms, ms / 2) << "the wait did not run on the fast clock";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Waits, ::testing::Combine(::testing::ValuesIn(kWaits), ::testing::Values(1, 20)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_scale" +
             std::to_string(std::get<1>(info.param));
    });

// A clock file as a person or a tool may leave it: what scale it gives.
struct FileCase {
  const char* name;
  const char* content;  // nullptr: no file
  int scale;
};

class ClockFile : public ScaledDevice, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ClockFile, GivesTheScaleOrTheHostsPace) {
  const FileCase& c = GetParam();
  if (c.content)
    dev.write("/dev/sim/clock", c.content);
  else
    dev.remove("/dev/sim/clock");
  platform_clock_reload();
  EXPECT_EQ(platform_clock_scale(), c.scale);
  EXPECT_EQ(platform::host::clock_scale_at(dev.root()), c.scale);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ClockFile,
    ::testing::Values(FileCase{"Missing", nullptr, 1}, FileCase{"Empty", "", 1},
                      FileCase{"One", "scale=1\n", 1}, FileCase{"ScaleLineOnly", "scale=20\n", 20},
                      FileCase{"Largest", "scale=1000\n", 1000},
                      FileCase{"TooLarge", "scale=1001\n", 1}, FileCase{"Zero", "scale=0\n", 1},
                      FileCase{"Negative", "scale=-20\n", 1},
                      FileCase{"TrailingJunk", "scale=20x\n", 1},
                      FileCase{"NotANumber", "scale=fast\n", 1},
                      FileCase{"WithOrigins",
                               "scale=4\norigin_monotonic=1000\norigin_realtime=2000\n", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// How a device gets its clock before the probe reads it.
struct ShareCase {
  const char* name;
  int scale;
  bool by_hand;  // only a "scale=N" line, no origins
};

class SharedClock : public ScaledDevice, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(SharedClock, AnotherProcessOfTheDeviceReadsTheSameClock) {
  const ShareCase& c = GetParam();
  if (c.by_hand) {
    host_real_at_start = host_ns(CLOCK_REALTIME);
    dev.write("/dev/sim/clock", "scale=" + std::to_string(c.scale) + "\n");
    platform_clock_reload();
  } else {
    start(c.scale);
  }
  const int64_t mono0 = device_ns(CLOCK_MONOTONIC), real0 = device_ns(CLOCK_REALTIME);
  std::string out;
  ASSERT_EQ(probe({"clock"}, &out), 0) << out;
  const int64_t mono1 = device_ns(CLOCK_MONOTONIC), real1 = device_ns(CLOCK_REALTIME);
  long long mono = 0, real = 0;
  int scale = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lld %lld %d", &mono, &real, &scale), 3) << out;
  EXPECT_EQ(scale, c.scale);
  EXPECT_LE(mono0, mono);
  EXPECT_LE(mono, mono1);
  // A file written by hand has its origin to the file time's precision.
  const int64_t slack = c.by_hand ? static_cast<int64_t>(c.scale) * 1000000 : 0;
  EXPECT_LE(real0 - slack, real);
  EXPECT_LE(real, real1 + slack);
  // The wall clock started at the host's wall time when the scale was set.
  EXPECT_GE(real0 + slack, host_real_at_start);
  const int64_t host_elapsed = host_ns(CLOCK_REALTIME) - host_real_at_start;
  EXPECT_LE(real1, host_real_at_start + host_elapsed * c.scale + kNs + slack);
}

INSTANTIATE_TEST_SUITE_P(Scales, SharedClock,
                         ::testing::Values(ShareCase{"HostPace", 1, false},
                                           ShareCase{"Twenty", 20, false},
                                           ShareCase{"TwentyByHand", 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

void on_signal(int) {}

TEST_F(ScaledDevice, InterruptedSleepLeavesDeviceTimeAndBadArgumentsFail) {
  start(20);
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  pthread_t self = pthread_self();
  std::thread poke([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(self, SIGUSR1);
  });
  // 100 s of device time are 5 s of host time: the signal comes first.
  timespec req{100, 0}, rem{0, 0};
  int r = platform_nanosleep(&req, &rem);
  int err = errno;
  poke.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_EQ(r, -1);
  EXPECT_EQ(err, EINTR);
  EXPECT_GT(rem.tv_sec, 50) << "the time left is device time";
  EXPECT_LT(rem.tv_sec, 100);

  timespec bad{0, 1000000000L};
  errno = 0;
  EXPECT_EQ(platform_nanosleep(&bad, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  timespec t;
  errno = 0;
  EXPECT_EQ(platform_clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t), -1);
  EXPECT_EQ(errno, EINVAL);
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&mu);
  EXPECT_EQ(platform_cond_clockwait(&cond, &mu, CLOCK_PROCESS_CPUTIME_ID, &t), EINVAL);
  EXPECT_EQ(platform_cond_clockwait(&cond, &mu, CLOCK_MONOTONIC, &bad), EINVAL);
  pthread_mutex_unlock(&mu);
}

TEST_F(ScaledDevice, SettingTheScaleRefusesWhatTheFileCannotHold) {
  dev.remove("/dev/sim/clock");
  const int bad[] = {0, -1, 1001};
  for (int scale : bad) {
    errno = 0;
    EXPECT_EQ(platform::host::clock_scale_set_at(dev.root(), scale), -1) << scale;
    EXPECT_EQ(errno, EINVAL) << scale;
  }
  EXPECT_FALSE(dev.exists("/dev/sim/clock"));
  EXPECT_EQ(platform::host::clock_host_ms_at(dev.root(), 2000), 2000);
  ASSERT_EQ(platform::host::clock_scale_set_at(dev.root(), 20), 0);
  EXPECT_EQ(platform::host::clock_host_ms_at(dev.root(), 2000), 100);
  EXPECT_EQ(platform::host::clock_host_ms_at(dev.root(), 2001), 101) << "rounded up";
}

}  // namespace
