// Finds the sensor service, keeps a list of its sensors and turns its events into legacy records.
// sensor_load connects and then fills the list, which the lookups by name search and
// activate_sensors indexes to get a service handle; until then the lookups fail and nothing is
// switched by index. A poll takes its own reference to the proxy, so it can stay blocked while
// another thread reconnects. The input device search uses none of this state.
#define LOG_TAG "FACTORY"

#include "quarrybench/services/sensors.h"

#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <deque>
#include <mutex>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::sensors::V1_0::Event;
using ::android::hardware::sensors::V1_0::ISensors;
using ::android::hardware::sensors::V1_0::Result;
using ::android::hardware::sensors::V1_0::SensorInfo;

int senloaded = -1;
std::vector<sensor_t> sensor_list;
int sensor_count = 0;

namespace {

enum { CONNECT_ATTEMPTS = 10, RETRY_PAUSE_MS = 100, INPUT_NODES = 16 };
constexpr float kMinPower = 0.001f;  // mA

sp<ISensors> sensor_service;
// Guards the proxy itself: readers copy it in sensor_poll while the thread
// that connects may replace it.
std::mutex service_lock;

sp<ISensors> current_service() {
  std::lock_guard<std::mutex> g(service_lock);
  return sensor_service;
}

void set_service(const sp<ISensors>& s) {
  std::lock_guard<std::mutex> g(service_lock);
  sensor_service = s;
}
// The listed records; sensor_list's strings point into them. A deque keeps
// every element in place as the list grows.
std::deque<SensorInfo> sensor_infos;

// An interrupted sleep writes the time left back into `t`, so the loop sleeps only the rest. 100
// ms becomes 0 s and 100000000 ns.
void pause_ms(int ms) {
  timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (platform_nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

void handleHidlDeath(const std::string& detail) {
  platform_logf(ANDROID_LOG_FATAL, LOG_TAG, __func__, __LINE__, 0,
                "Abort due to ISensors hidl service failure, detail: %s.", detail.c_str());
  abort();
}

int sensor_load(void) {
  for (size_t attempt = 1; attempt <= CONNECT_ATTEMPTS; attempt++) {
    sp<ISensors> found = ISensors::getService("default");
    // The proxy is published before the probe and withdrawn again if the probe fails, so a poll on
    // another thread may briefly see it.
    set_service(found);
    if (found != nullptr) {
      // A zero-sized poll tells a service that kept an earlier client's
      // connection that a new one is here; its answer is not used.
      auto probe = found->poll(0, [](Result, const hidl_vec<Event>&,
                                     const hidl_vec<SensorInfo>&) {});
      if (probe.isOk()) break;
      set_service(nullptr);
    }
    // No pause follows the last attempt: ten failures cost nine pauses, about 0.9 s besides the
    // calls themselves.
    if (attempt < CONNECT_ATTEMPTS) {
      LOGI("%s unsuccessful, try again soon (remaining retry %zu).", "getService()",
           CONNECT_ATTEMPTS - attempt);
      pause_ms(RETRY_PAUSE_MS);
    } else {
      LOGE("Cannot connect to ISensors hidl service!");
    }
  }
  if (sensor_service == nullptr) return -1;
  sensor_getlist();
  return 0;
}

// Appends without clearing, so a second call lists everything twice: with 5 sensors it returns 5
// again while sensor_count becomes 10. sensor_reload clears first for that reason.
int sensor_getlist(void) {
  if (sensor_service == nullptr) return 0;
  int received = 0;
  auto ret = sensor_service->getSensorsList([&received](const hidl_vec<SensorInfo>& list) {
    for (const SensorInfo& info : list) {
      // The record is stored before it is converted, so that the legacy strings point into the
      // stored copy and not into the list passed to the callback.
      sensor_infos.push_back(info);
      sensor_t s;
      ::android::hardware::sensors::V1_0::convertToSensor(sensor_infos.back(), &s);
      // A sensor reporting 0 mA is listed with 0.001 mA.
      if (s.power < kMinPower) {
        PLOG_FN(ANDROID_LOG_ERROR, "sensor_getlist", 1,
                "Reported power %f not deemed sane, clamping to %f", s.power, kMinPower);
        s.power = kMinPower;
      }
      sensor_list.push_back(s);
    }
    received = (int)list.size();
  });
  if (!ret.isOk()) handleHidlDeath(ret.description());
  sensor_count = (int)sensor_list.size();
  LOGD("mmitest %d sensors listed\n", received);
  return received;
}

char* stristr(const char* hay, const char* needle) {
  // Because an empty needle matches nothing, getSensorId fails for an empty name instead of
  // returning the first sensor.
  if (!hay || !needle || !*needle) return nullptr;
  size_t n = strlen(needle);
  for (const char* p = hay; *p; p++)
    if (strncasecmp(p, needle, n) == 0) return const_cast<char*>(p);
  return nullptr;
}

int getSensorId(const char* name) {
  if (name) {
    // The first match in list order wins: "light" finds "Ambient Light" at index 1 even if index 3
    // also contains it.
    for (int i = 0; i < sensor_count; i++)
      if (stristr(sensor_list[i].name, name)) return i;
  }
  LOGE("%s: failed to get the sensor ID!!\n", name ? name : "(null)");
  return -1;
}

void activate_sensors(int index, int delay_ms, int enable) {
  if (index < 0 || index >= sensor_count || sensor_service == nullptr) {
    LOGE("mmitest no sensor %d to switch\n", index);
    return;
  }
  int handle = sensor_list[index].handle;
  LOGD("mmitest activate index=%d handle=%d delay=%d enable=%d\n", index, handle, delay_ms,
       enable);
  auto ret = sensor_service->activate(handle, enable != 0);
  if (!ret.isOk()) handleHidlDeath(ret.description());
  // Any non-zero `enable` activates the sensor, but only 1 also flushes and sets the rates.
  if (enable == 1) {
    sensor_service->flush(handle);
    // The sampling period asked for is 1 ns; the delay goes in as the report latency, so 50 ms
    // becomes 50000000 ns, computed in 64 bits.
    sensor_service->batch(handle, 1, (int64_t)delay_ms * 1000000LL);
  }
}

int sensor_enable(const char* name) {
  int index = getSensorId(name);
  if (index >= 0) activate_sensors(index, 50, 1);
  return index;
}

int sensor_disable(const char* name) {
  int index = getSensorId(name);
  if (index >= 0) activate_sensors(index, 0, 0);
  return index;
}

int sensor_poll(sensors_event_t* buf, unsigned max) {
  // The copy keeps the proxy alive for the whole blocking call, even if sensor_load replaces the
  // shared one meanwhile. The lock is not held while waiting.
  sp<ISensors> service = current_service();
  if (service == nullptr) return -19;
  int count = 0;
  auto ret = service->poll((int32_t)max, [&](Result result, const hidl_vec<Event>& events,
                                               const hidl_vec<SensorInfo>&) {
    if (result != Result::OK) {
      count = -1;
      return;
    }
    // A service that hands over more than asked for is cut to `max`.
    size_t n = events.size() < max ? events.size() : max;
    for (size_t i = 0; i < n; i++)
      ::android::hardware::sensors::V1_0::convertToSensorEvent(events[i], &buf[i]);
    count = (int)n;
  });
  // Unlike listing, a transport failure here is left to the caller, who can reload and poll again.
  if (!ret.isOk()) return -1;
  return count;
}

int get_sensor_name(const char* pattern) {
  char path[64];
  for (int n = 0; n < INPUT_NODES; n++) {
    text_format(path, sizeof path, "/dev/input/event%d", n);
    struct stat st;
    if (dev_stat(path, &st) != 0) {
      LOGE("mmitest stat %s failed\n", path);
      // Nodes are taken to be numbered without gaps, so the first missing one ends the search; a
      // node that exists but cannot be opened is only skipped.
      break;
    }
    int fd = dev_open(path, O_RDONLY);
    if (fd < 0) {
      LOGE("mmitest open %s failed\n", path);
      continue;
    }
    char name[64] = {0};
    // One byte less than the buffer is offered, so a 63-byte name still ends in a zero.
    if (dev_ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) name[0] = 0;
    if (pattern && strstr(name, pattern)) {
      // The existing flags are read first so that O_NONBLOCK is added to them. The caller owns the
      // returned descriptor and must close it.
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      LOGD("%s: open '%s' OK, dev fd = %d\n", path, name, fd);
      return fd;
    }
    dev_close(fd);
  }
  return -1;
}

void sensor_client_reset(void) {
  set_service(nullptr);
  sensor_list.clear();
  sensor_infos.clear();
  sensor_count = 0;
  senloaded = -1;
}

// The old proxy stays in place until sensor_load swaps it. Indexes and string pointers taken from
// the old list are invalid afterwards, since both the list and the records behind it are dropped.
int sensor_reload(void) {
  sensor_list.clear();
  sensor_infos.clear();
  sensor_count = 0;
  return sensor_load();
}

int sensor_activate_handle(int handle, int enable) {
  sp<ISensors> service = current_service();
  if (service == nullptr) return -1;
  auto ret = service->activate(handle, enable != 0);
  return ret.isOk() ? 0 : -1;
}
