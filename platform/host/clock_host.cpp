// Host half of time: stands in for the device's kernel clocks, sleeps and
// timed waits, running them N times faster when the device root's
// "/dev/sim/clock" says so (see platform/clock.h for the file and the
// formulas).
#include "platform/clock.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/device_root.h"
#include "platform/host/host_access.h"
#include "platform/host/host_files.h"

namespace {

constexpr int64_t kNsPerSec = 1000000000;
// A larger scale would make a device day pass in under two minutes of host
// time; nothing needs that, and it keeps every product below in range for
// about a hundred days of host time after the origin.
constexpr int64_t kMaxScale = 1000;

// What one device root's clock file says. scale 1: the host's clocks.
struct ClockConfig {
  int64_t scale = 1;
  int64_t origin_monotonic = 0;  // host CLOCK_MONOTONIC, ns
  int64_t origin_realtime = 0;   // host CLOCK_REALTIME, ns
};

int64_t to_ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNsPerSec + t.tv_nsec; }

timespec from_ns(int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / kNsPerSec);
  t.tv_nsec = static_cast<long>(ns % kNsPerSec);
  if (t.tv_nsec < 0) {
    t.tv_sec--;
    t.tv_nsec += kNsPerSec;
  }
  return t;
}

int64_t host_now(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return to_ns(t);
}

// A whole decimal number that fills `text`; false otherwise.
bool parse_int(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

ClockConfig read_config(const std::string& file) {
  ClockConfig c;
  int64_t scale = 0;
  if (!parse_int(platform::host::config_value(file, "scale"), &scale) || scale <= 1 ||
      scale > kMaxScale)
    return c;
  c.scale = scale;
  if (parse_int(platform::host::config_value(file, "origin_monotonic"), &c.origin_monotonic) &&
      parse_int(platform::host::config_value(file, "origin_realtime"), &c.origin_realtime))
    return c;
  // A file with only "scale=N" (written by hand): the moment it was written
  // is the origin. Every process derives the same instant from its
  // modification time, since the host's wall and monotonic clocks keep
  // their distance.
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return ClockConfig();
  c.origin_realtime = to_ns(st.st_mtim);
  c.origin_monotonic = host_now(CLOCK_MONOTONIC) - (host_now(CLOCK_REALTIME) - c.origin_realtime);
  return c;
}

std::mutex g_load_mu;
std::atomic<bool> g_loaded{false};
ClockConfig g_config;  // written under g_load_mu before g_loaded turns true

const ClockConfig& config() {
  if (!g_loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_load_mu);
    if (!g_loaded.load(std::memory_order_relaxed)) {
      // No device root (a tool, or a test before it names one): host time.
      std::string file = platform::path("/dev/sim/clock");
      g_config = file.empty() ? ClockConfig() : read_config(file);
      g_loaded.store(true, std::memory_order_release);
    }
  }
  return g_config;
}

// Device time of a host monotonic instant, on the device's monotonic clock
// or its wall clock.
int64_t device_monotonic(const ClockConfig& c, int64_t host) {
  return c.origin_monotonic + (host - c.origin_monotonic) * c.scale;
}
int64_t device_realtime(const ClockConfig& c, int64_t host) {
  return c.origin_realtime + (host - c.origin_monotonic) * c.scale;
}

// Host monotonic instant at which the device clock reaches `device`,
// rounded up so that a wait never ends before its deadline.
int64_t host_instant(const ClockConfig& c, int64_t origin, int64_t device) {
  int64_t d = device - origin;
  int64_t q = d / c.scale;
  if (d % c.scale > 0) q++;
  return c.origin_monotonic + q;
}

// Host length of a device duration, rounded up; no overflow for any
// timespec.
timespec host_length(const ClockConfig& c, const timespec& device) {
  int64_t sec = static_cast<int64_t>(device.tv_sec);
  int64_t ns = ((sec % c.scale) * kNsPerSec + device.tv_nsec + c.scale - 1) / c.scale;
  timespec t;
  t.tv_sec = static_cast<time_t>(sec / c.scale + ns / kNsPerSec);
  t.tv_nsec = static_cast<long>(ns % kNsPerSec);
  return t;
}

// Device length of a host duration, saturating.
timespec device_length(const ClockConfig& c, const timespec& host) {
  int64_t sec = static_cast<int64_t>(host.tv_sec);
  if (sec > INT32_MAX / c.scale) return timespec{static_cast<time_t>(INT32_MAX), 0};
  return from_ns(to_ns(host) * c.scale);
}

bool valid(const timespec* t) { return t && t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < kNsPerSec; }

}  // namespace

extern "C" int platform_clock_gettime(clockid_t clock, struct timespec* ts) {
  const ClockConfig& c = config();
  if (c.scale == 1) return clock_gettime(clock, ts);
  if (!ts) {
    errno = EFAULT;
    return -1;
  }
  switch (clock) {
    case CLOCK_MONOTONIC:
    case CLOCK_BOOTTIME:
      *ts = from_ns(device_monotonic(c, host_now(CLOCK_MONOTONIC)));
      return 0;
    case CLOCK_REALTIME:
      *ts = from_ns(device_realtime(c, host_now(CLOCK_MONOTONIC)));
      return 0;
    default:
      errno = EINVAL;
      return -1;
  }
}

extern "C" int platform_gettimeofday(struct timeval* tv) {
  timespec t;
  platform_clock_gettime(CLOCK_REALTIME, &t);
  if (tv) {
    tv->tv_sec = t.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(t.tv_nsec / 1000);
  }
  return 0;
}

extern "C" time_t platform_time(time_t* t) {
  timespec now;
  platform_clock_gettime(CLOCK_REALTIME, &now);
  if (t) *t = now.tv_sec;
  return now.tv_sec;
}

extern "C" int platform_nanosleep(const struct timespec* req, struct timespec* rem) {
  const ClockConfig& c = config();
  if (c.scale == 1) return nanosleep(req, rem);
  if (!valid(req)) {
    errno = EINVAL;
    return -1;
  }
  timespec host = host_length(c, *req);
  timespec left;
  int r = nanosleep(&host, &left);
  if (r != 0 && errno == EINTR && rem) *rem = device_length(c, left);
  return r;
}

extern "C" int platform_usleep(useconds_t us) {
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  return platform_nanosleep(&t, nullptr);
}

extern "C" unsigned platform_sleep(unsigned seconds) {
  timespec t{static_cast<time_t>(seconds), 0};
  timespec left{0, 0};
  if (platform_nanosleep(&t, &left) == 0) return 0;
  return static_cast<unsigned>(left.tv_sec) + (left.tv_nsec > 0 ? 1 : 0);
}

extern "C" int platform_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
  const ClockConfig& c = config();
  if (c.scale == 1 || timeout_ms <= 0) return poll(fds, nfds, timeout_ms);
  timespec device{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  timespec host = host_length(c, device);
  return ppoll(fds, nfds, &host, nullptr);
}

extern "C" int platform_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                       clockid_t clock, const struct timespec* deadline) {
  if (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME) return EINVAL;
  if (!deadline || deadline->tv_nsec < 0 || deadline->tv_nsec >= kNsPerSec) return EINVAL;
  const ClockConfig& c = config();
  if (c.scale == 1) return pthread_cond_clockwait(cond, mutex, clock, deadline);
  // Both device clocks run on the host's monotonic clock.
  int64_t origin = clock == CLOCK_MONOTONIC ? c.origin_monotonic : c.origin_realtime;
  timespec host = from_ns(host_instant(c, origin, to_ns(*deadline)));
  return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &host);
}

extern "C" int platform_clock_scale(void) { return static_cast<int>(config().scale); }

extern "C" void platform_clock_reload(void) {
  std::lock_guard<std::mutex> lock(g_load_mu);
  g_loaded.store(false, std::memory_order_release);
}

namespace platform::host {

int clock_scale_set_at(const std::string& root, int scale) {
  if (scale < 1 || scale > kMaxScale) {
    errno = EINVAL;
    return -1;
  }
  std::string dir = root + "/dev/sim";
  if (make_dirs(dir, 0755) != 0) return -1;
  // Both origins are taken together, so the device's wall clock starts at
  // the host's wall time of this moment.
  int64_t mono = host_now(CLOCK_MONOTONIC);
  int64_t real = host_now(CLOCK_REALTIME);
  std::string text = "scale=" + std::to_string(scale) + "\norigin_monotonic=" +
                     std::to_string(mono) + "\norigin_realtime=" + std::to_string(real) + "\n";
  return replace_file(dir + "/clock", text);
}

int clock_scale_at(const std::string& root) {
  return static_cast<int>(read_config(root + "/dev/sim/clock").scale);
}

int64_t clock_host_ms_at(const std::string& root, int64_t device_ms) {
  ClockConfig c = read_config(root + "/dev/sim/clock");
  return device_ms <= 0 ? device_ms : (device_ms + c.scale - 1) / c.scale;
}

}  // namespace platform::host
