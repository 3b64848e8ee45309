// The simulated sensor service, "android.hardware.sensors@1.0-impl.so": the
// passthrough implementation of ISensors that a client process loads from
// the device's "/vendor/lib/hw". Its sensors and their events come from the
// scenario "/dev/sim/sensors" (see sensors_sim.h), read when the service is
// made; each call it receives is appended to "/dev/sim/sensors.calls".
//
// Times are device milliseconds after the sensor's latest activation; the
// service waits on the device's clock, so a scaled clock plays a scenario
// faster.
#define LOG_TAG "sensors-sim"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/services/sensor_hal.h"

namespace {

using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using namespace ::android::hardware::sensors::V1_0;

const char kScenario[] = "/dev/sim/sensors";
const char kCalls[] = "/dev/sim/sensors.calls";

int64_t now_ms() {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::string read_device_file(const char* path) {
  std::string out;
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = dev_read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  dev_close(fd);
  return out;
}

void record_call(const std::string& line) {
  int fd = dev_open(kCalls, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  dev_write(fd, l.data(), l.size());
  dev_close(fd);
}

struct Timed {
  int64_t at_ms;
  float v[3];
};

struct SimSensor {
  SensorInfo info;
  std::vector<Timed> once;   // "at" lines, in file order
  int64_t every_ms = 0;      // "every" line: period, 0 for none
  float every_v[3] = {0, 0, 0};
  int64_t every_until = -1;  // last time of the repeat, -1: no end
  bool active = false;
  int64_t since = 0;         // activation time
  size_t next_once = 0;
  int64_t next_every = 0;    // time (after activation) of the next repeat
};

struct Scenario {
  int appear = 1;
  int poll_error_after = -1;  // polls answered before an error result, -1: never
  std::vector<SimSensor> sensors;
};

// "appear N", "poll_error N", "sensor HANDLE TYPE POWER NAME...",
// "at MS HANDLE X [Y Z]", "every MS HANDLE X [Y Z] [until MS]".
Scenario parse(const std::string& text) {
  Scenario sc;
  std::istringstream lines(text);
  std::string line;
  std::map<int, size_t> by_handle;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string kind;
    if (!(w >> kind) || kind[0] == '#') continue;
    if (kind == "appear") {
      w >> sc.appear;
    } else if (kind == "poll_error") {
      w >> sc.poll_error_after;
    } else if (kind == "sensor") {
      SimSensor s;
      int type = 0;
      w >> s.info.sensorHandle >> type >> s.info.power;
      s.info.type = (SensorType)type;
      std::string name;
      std::getline(w >> std::ws, name);
      s.info.name = name;
      s.info.vendor = "sim";
      s.info.version = 1;
      s.info.maxRange = 2000;
      s.info.resolution = 0.1f;
      by_handle[s.info.sensorHandle] = sc.sensors.size();
      sc.sensors.push_back(s);
    } else if (kind == "at" || kind == "every") {
      int64_t ms = 0;
      int handle = 0;
      w >> ms >> handle;
      float v[3] = {0, 0, 0};
      for (float& x : v)
        if (!(w >> x)) break;
      w.clear();
      std::string until;
      int64_t until_ms = -1;
      if (w >> until && until == "until") w >> until_ms;
      auto it = by_handle.find(handle);
      if (it == by_handle.end()) continue;
      SimSensor& s = sc.sensors[it->second];
      if (kind == "at") {
        s.once.push_back({ms, {v[0], v[1], v[2]}});
      } else {
        s.every_ms = ms > 0 ? ms : 1;
        memcpy(s.every_v, v, sizeof v);
        s.every_until = until_ms;
      }
    }
  }
  return sc;
}

// Lookups of this process since the scenario last changed.
std::mutex fetch_lock;
int fetches = 0;
std::string fetched_scenario;

class Sensors : public ISensors {
 public:
  explicit Sensors(Scenario sc) : sc_(std::move(sc)) {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &a);
    pthread_condattr_destroy(&a);
  }

  Return<void> getSensorsList(getSensorsList_cb cb) override {
    record_call("getSensorsList");
    std::vector<SensorInfo> list;
    for (const SimSensor& s : sc_.sensors) list.push_back(s.info);
    cb(list);
    return Void();
  }

  Return<Result> activate(int32_t handle, bool enabled) override {
    record_call("activate " + std::to_string(handle) + " " + (enabled ? "1" : "0"));
    std::lock_guard<std::mutex> g(lock_);
    SimSensor* s = find(handle);
    if (!s) return Result::BAD_VALUE;
    if (enabled && !s->active) {
      s->since = now_ms();
      s->next_once = 0;
      s->next_every = 0;
    }
    s->active = enabled;
    pthread_cond_broadcast(&cond_);
    return Result::OK;
  }

  Return<Result> batch(int32_t handle, int64_t period_ns, int64_t latency_ns) override {
    record_call("batch " + std::to_string(handle) + " " + std::to_string(period_ns) + " " +
                std::to_string(latency_ns));
    std::lock_guard<std::mutex> g(lock_);
    return find(handle) ? Result::OK : Result::BAD_VALUE;
  }

  Return<Result> flush(int32_t handle) override {
    record_call("flush " + std::to_string(handle));
    std::lock_guard<std::mutex> g(lock_);
    SimSensor* s = find(handle);
    if (!s || !s->active) return Result::BAD_VALUE;
    Event e;
    e.sensorHandle = handle;
    e.sensorType = SensorType::META_DATA;
    e.timestamp = now_ms() * 1000000;
    e.u.meta.what = MetaDataEventType::META_DATA_FLUSH_COMPLETE;
    pending_.push_back(e);
    pthread_cond_broadcast(&cond_);
    return Result::OK;
  }

  Return<void> poll(int32_t max, poll_cb cb) override {
    if (max <= 0) {
      cb(Result::OK, {}, {});
      return Void();
    }
    std::vector<Event> out;
    std::unique_lock<std::mutex> g(lock_);
    if (sc_.poll_error_after >= 0 && polls_++ >= sc_.poll_error_after) {
      g.unlock();
      cb(Result::BAD_VALUE, {}, {});
      return Void();
    }
    for (;;) {
      int64_t now = now_ms();
      int64_t next = -1;
      while (!pending_.empty() && (int32_t)out.size() < max) {
        out.push_back(pending_.front());
        pending_.pop_front();
      }
      for (SimSensor& s : sc_.sensors) {
        if (!s.active) continue;
        int64_t rel = now - s.since;
        while ((int32_t)out.size() < max) {
          int64_t due = due_at(s);
          if (due < 0) break;
          if (due > rel) {
            if (next < 0 || s.since + due < next) next = s.since + due;
            break;
          }
          out.push_back(take(s, due));
        }
      }
      if (!out.empty()) break;
      // Nothing due: wait for the next event, an activation or a flush.
      timespec deadline;
      platform_clock_gettime(CLOCK_MONOTONIC, &deadline);
      int64_t wait = next < 0 ? 200 : next - now;
      if (wait < 1) wait = 1;
      if (wait > 200) wait = 200;
      deadline.tv_nsec += (long)(wait % 1000) * 1000000L;
      deadline.tv_sec += wait / 1000 + deadline.tv_nsec / 1000000000L;
      deadline.tv_nsec %= 1000000000L;
      pthread_mutex_t* m = g.mutex()->native_handle();
      platform_cond_clockwait(&cond_, m, CLOCK_MONOTONIC, &deadline);
    }
    g.unlock();
    cb(Result::OK, out, {});
    return Void();
  }

 private:
  SimSensor* find(int32_t handle) {
    for (SimSensor& s : sc_.sensors)
      if (s.info.sensorHandle == handle) return &s;
    return nullptr;
  }
  // Time (after activation) of the sensor's next event, -1 when it has no more.
  static int64_t due_at(const SimSensor& s) {
    int64_t once = s.next_once < s.once.size() ? s.once[s.next_once].at_ms : -1;
    int64_t every = -1;
    if (s.every_ms > 0 && (s.every_until < 0 || s.next_every <= s.every_until))
      every = s.next_every;
    if (once < 0) return every;
    if (every < 0) return once;
    return once <= every ? once : every;
  }
  static Event take(SimSensor& s, int64_t due) {
    Event e;
    e.sensorHandle = s.info.sensorHandle;
    e.sensorType = s.info.type;
    e.timestamp = (s.since + due) * 1000000;
    const float* v;
    if (s.next_once < s.once.size() && s.once[s.next_once].at_ms == due) {
      v = s.once[s.next_once++].v;
    } else {
      v = s.every_v;
      s.next_every += s.every_ms;
    }
    e.u.data[0] = v[0];
    e.u.data[1] = v[1];
    e.u.data[2] = v[2];
    return e;
  }

  std::mutex lock_;
  pthread_cond_t cond_;
  Scenario sc_;
  std::deque<Event> pending_;
  int polls_ = 0;
};

}  // namespace

// The passthrough entry: the service "appears" on the scenario's N-th
// lookup of this process (counted from the last change of the scenario);
// earlier lookups get none.
extern "C" __attribute__((visibility("default"))) ::android::hidl::base::V1_0::IBase*
HIDL_FETCH_ISensors(const char* instance) {
  std::string text = read_device_file(kScenario);
  int n;
  {
    std::lock_guard<std::mutex> g(fetch_lock);
    if (text != fetched_scenario) fetches = 0;
    fetched_scenario = text;
    n = ++fetches;
  }
  Scenario sc = parse(text);
  record_call(std::string("fetch ") + (instance ? instance : "") + " " + std::to_string(n));
  if (n < sc.appear) return nullptr;
  return new Sensors(std::move(sc));
}
