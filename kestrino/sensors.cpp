// Command 21's built-in sensor checks: the availability check of a sensor
// type and the operator measurements, over the shared sensor client. See
// sensors.h for the rules the readers keep.
#define LOG_TAG "KESTRINO"
#include "kestrino/sensors.h"

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "kestrino/board.h"
#include "kestrino/checks.h"
#include "kestrino/klog.h"
#include "platform/clock.h"
#include "quarrybench/services/sensors.h"

namespace {

constexpr int kEventMax = 16;        // events asked for by every poll
constexpr int kActivatePauseMs = 200;
constexpr int kAvailabilityMs = 1900;
constexpr int kSampleMs = 1900;      // accelerometer, light, proximity
constexpr int kStopGraceMs = 100;
constexpr int kBatchMs = 2000;       // gyroscope, magnetic field, pressure
constexpr int kTypeMax = 16;         // sensor types the abandoned slots cover

// Result cells (command 3 ids).
constexpr int kCellAsensor = 28;
constexpr int kCellLsensor = 32;
constexpr int kCellGsensor = 33;
constexpr int kCellMsensor = 34;
constexpr int kCellPsensor = 35;

enum ReadMode {
  kUntilStop,    // batch after batch until told to stop
  kUntilChange,  // until the first event of the sensor (its reading changes)
  kOneBatch,     // until a batch carries an event of the sensor
};

// One reader's context, shared by the reader thread and the link thread
// and freed by whichever lets go last. Everything below `lock` is written
// under it; the event buffer belongs to the reader alone.
struct Reader {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t done_cond = PTHREAD_COND_INITIALIZER;
  int refs = 2;
  bool stop = false;       // the link thread asks the reader to end
  bool abandoned = false;  // the link thread no longer waits: write nothing
  bool finished = false;
  int type = 0;
  ReadMode mode = kOneBatch;
  int polls = 0;
  bool poll_failed = false;
  int events = 0;           // events of `type` received
  sensors_event_t last{};   // the latest of them
  bool logged_axis[3] = {false, false, false};
  sensors_event_t buf[kEventMax];
};

void release(Reader* r) {
  pthread_mutex_lock(&r->lock);
  bool last = --r->refs == 0;
  pthread_mutex_unlock(&r->lock);
  if (last) delete r;
}

// An abandoned reader per sensor type, until it ends (one reference held).
Reader* g_abandoned[kTypeMax];

const char* type_name(int type) {
  switch (type) {
    case SENSOR_TYPE_ACCELEROMETER: return "asensor";
    case SENSOR_TYPE_MAGNETIC_FIELD: return "msensor";
    case SENSOR_TYPE_GYROSCOPE: return "gsensor";
    case SENSOR_TYPE_LIGHT: return "lsensor";
    case SENSOR_TYPE_PRESSURE: return "psensor";
    case SENSOR_TYPE_PROXIMITY: return "psensor(proximity)";
    default: return "sensor";
  }
}

// The poll as the agent uses it: -1 without a proxy or on any failure.
int kpoll(sensors_event_t* buf, int max) {
  int n = sensor_poll(buf, static_cast<unsigned>(max));
  if (n < 0) {
    KLOG_FN(ANDROID_LOG_DEBUG, "sensor_poll", 0, "poll fail....");
    return -1;
  }
  KLOG_FN(ANDROID_LOG_DEBUG, "sensor_poll", 0, "poll ok....: size = %d", n);
  return n;
}

// Called with r->lock held: takes the events of the reader's sensor.
void take_events(Reader* r, int n) {
  for (int i = 0; i < n; i++) {
    const sensors_event_t& e = r->buf[i];
    if (e.type != r->type) continue;
    r->events++;
    r->last = e;
    if (r->type == SENSOR_TYPE_GYROSCOPE) {
      static const char* const kAxisPass[3] = {"x_pass", "y_pass", "z_pass"};
      for (int a = 0; a < 3; a++) {
        int v = static_cast<int>(e.data[a]);
        if ((v > 2 || v < -2) && !r->logged_axis[a]) {
          r->logged_axis[a] = true;
          KLOG_FN(ANDROID_LOG_DEBUG, "gsensor_reader", 0, "[%s] %s", "gsensor", kAxisPass[a]);
        }
      }
    }
  }
}

void* reader_main(void* arg) {
  Reader* r = static_cast<Reader*>(arg);
  pthread_mutex_lock(&r->lock);
  while (!r->stop && !r->abandoned) {
    pthread_mutex_unlock(&r->lock);
    int n = kpoll(r->buf, kEventMax);
    pthread_mutex_lock(&r->lock);
    if (r->abandoned) break;
    r->polls++;
    if (n < 0) {
      r->poll_failed = true;
      break;
    }
    int before = r->events;
    take_events(r, n);
    if (r->mode != kUntilStop && r->events > before) break;
  }
  r->finished = true;
  pthread_cond_broadcast(&r->done_cond);
  pthread_mutex_unlock(&r->lock);
  release(r);
  return nullptr;
}

timespec deadline_after(int ms) {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Called with r->lock held: waits until the reader finished or `ms` of
// device time passed. True when it finished.
bool wait_finished(Reader* r, int ms) {
  timespec deadline = deadline_after(ms);
  while (!r->finished) {
    if (platform_cond_clockwait(&r->done_cond, &r->lock, CLOCK_MONOTONIC, &deadline) ==
            ETIMEDOUT &&
        !r->finished)
      return false;
  }
  return true;
}

// True while an abandoned reader of `type` still waits in the service; one
// that has ended is let go here.
bool abandoned_waits(int type) {
  if (type < 0 || type >= kTypeMax || !g_abandoned[type]) return false;
  Reader* old = g_abandoned[type];
  pthread_mutex_lock(&old->lock);
  bool waiting = !old->finished;
  pthread_mutex_unlock(&old->lock);
  if (waiting) return true;
  g_abandoned[type] = nullptr;
  release(old);
  return false;
}

// A new reader of `type`, running; nullptr when it cannot start.
Reader* start_reader(int type, ReadMode mode) {
  Reader* r = new Reader;
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&r->done_cond, &a);
  pthread_condattr_destroy(&a);
  r->type = type;
  r->mode = mode;
  int rc = kestrino_start_thread(reader_main, r, 1);
  if (rc != 0) {
    KLOGE("can't start the %s reader: %s\n", type_name(type), strerror(rc));
    delete r;
    return nullptr;
  }
  return r;
}

// What a reader left when the link thread stopped waiting for it.
struct ReadOutcome {
  bool finished = false;
  bool poll_failed = false;
  int polls = 0;
  int events = 0;
  sensors_event_t last{};
};

// Runs one reader of `type` to its end: waits `ms` (or until it finishes),
// then, for readers that go on until told, asks it to stop and gives it
// `grace_ms` more. A reader still waiting then is abandoned. Returns what
// it read up to that moment.
ReadOutcome run_reader(Reader* r, int ms, int grace_ms) {
  ReadOutcome out;
  pthread_mutex_lock(&r->lock);
  bool done = wait_finished(r, ms);
  if (!done && grace_ms > 0) {
    r->stop = true;
    done = wait_finished(r, grace_ms);
  }
  if (!done) {
    r->abandoned = true;
    KLOGW("%s reader still waits in the service after its time; abandoned\n",
          type_name(r->type));
  }
  out.finished = done;
  out.poll_failed = r->poll_failed;
  out.polls = r->polls;
  out.events = r->events;
  out.last = r->last;
  pthread_mutex_unlock(&r->lock);
  if (!done && r->type >= 0 && r->type < kTypeMax) {
    g_abandoned[r->type] = r;  // keeps the link thread's reference
  } else {
    release(r);
  }
  return out;
}

void sleep_ms(int ms) { board_sleep_ms(ms); }

// The measurement words of the last operator measurement.
sensor_words g_words;

// Finds, activates and reads one sensor for a measurement. Returns false
// (logged) when the sensor is missing, cannot be switched on, or an
// abandoned reader of its type still waits.
bool begin_measure(int type, const char* missing, int* handle) {
  int index = 0;
  if (SKD_sensorgetid(type, handle, &index) < 0) {
    KLOGE("%s\n", missing);
    return false;
  }
  if (abandoned_waits(type)) {
    KLOGE("the %s reader of an earlier check still waits in the service\n", type_name(type));
    return false;
  }
  if (SKD_sensorActivate(*handle, 1) < 0) {
    KLOGE("active sensor failed\n");
    return false;
  }
  return true;
}

// The whole of one measurement's reading: a reader of `mode`, waited for
// `ms` and `grace_ms`, then the sensor switched off.
ReadOutcome measure(int type, int handle, ReadMode mode, int ms, int grace_ms) {
  ReadOutcome out;
  Reader* r = start_reader(type, mode);
  if (r) out = run_reader(r, ms, grace_ms);
  SKD_sensorActivate(handle, 0);
  return out;
}

bool open_for_measure() {
  if (sensorOpen() < 0) {
    KLOGE("sensor open failed\n ");
    return false;
  }
  return true;
}

}  // namespace

extern "C" uint32_t sensor_magnitude(float value, float scale, uint32_t max, uint8_t* negative) {
  if (negative) *negative = value < 0 ? 1 : 0;
  float m = fabsf(value) * scale;
  if (!(m >= 0)) return 0;  // NaN
  if (m >= static_cast<float>(max)) return max;
  return static_cast<uint32_t>(m);
}

extern "C" int sensor_reply(int kind, int mode, const sensor_words* w, uint8_t* rsp) {
  auto put = [](uint8_t* p, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
  };
  switch (kind) {
    case 1: {
      const uint32_t v[3] = {w->x, w->y, w->z};
      const uint8_t s[3] = {w->sx, w->sy, w->sz};
      for (int i = 0; i < 3; i++) {
        rsp[4 * i] = s[i];
        put(rsp + 4 * i + 1, v[i], 3);
      }
      return 12;
    }
    case 2:
      if (mode == 1) {
        put(rsp, w->x, 2);
        return 2;
      }
      rsp[0] = static_cast<uint8_t>(w->y);
      return 1;
    case 4: {
      const uint32_t v[3] = {w->x, w->y, w->z};
      const uint8_t s[3] = {w->sx, w->sy, w->sz};
      rsp[0] = w->accuracy;
      for (int i = 0; i < 3; i++) {
        rsp[1 + 3 * i] = s[i];
        put(rsp + 2 + 3 * i, v[i], 2);
      }
      return 10;
    }
    case 5:
      put(rsp, w->x, 3);
      return 3;
    default:
      return -1;
  }
}

extern "C" int sensorOpen(void) {
  // A new connection and a new list every time: lookups see only what the
  // service lists now.
  int rc = sensor_reload();
  KLOGD("sensor open %s, %d sensors listed\n", rc == 0 ? "ok" : "failed", sensor_count);
  return rc == 0 ? 0 : -1;
}

extern "C" int sensorClose(void) {
  KLOGD("sensor close\n");
  return 0;
}

extern "C" int SKD_sensorgetid(int type, int* handle, int* index) {
  for (int i = 0; i < sensor_count; i++) {
    if (sensor_list[static_cast<size_t>(i)].type == type) {
      *handle = sensor_list[static_cast<size_t>(i)].handle;
      *index = i;
      return type;
    }
  }
  KLOGE("The sensor of %s is not support !!!!\n", type_name(type));
  return -1;
}

extern "C" int SKD_sensorActivate(int handle, int on) {
  int rc = sensor_activate_handle(handle, on);
  if (rc < 0) KLOGE("sensor disable fail !!!!\n");
  sleep_ms(100);
  return rc < 0 ? -1 : 0;
}

extern "C" int sensorActivate(int type) {
  int handle = 0, index = 0;
  if (SKD_sensorgetid(type, &handle, &index) < 0) return -1;
  if (sensor_activate_handle(handle, 1) < 0) {
    KLOGE("sensor enable fail !!!!\n");
    return -1;
  }
  sleep_ms(kActivatePauseMs);
  KLOGD("sensor  activate!!!!!!the sucess !!!\n");
  if (abandoned_waits(type)) {
    KLOGW("the %s reader of an earlier check still waits; no read this time\n", type_name(type));
  } else if (Reader* r = start_reader(type, kOneBatch)) {
    ReadOutcome got = run_reader(r, kAvailabilityMs, 0);
    // The read only informs the log: a sensor that switches on and off
    // passes this check.
    if (!got.finished || got.poll_failed)
      KLOGD("sensor poll the data fail !!!!!!the fail type =%d\n", type);
  }
  if (sensor_activate_handle(handle, 0) < 0) {
    KLOGE("sensor disable fail !!!!\n");
    return -1;
  }
  KLOGD("Activate: type = %d, ret = %d\n", type, 0);
  return 0;
}

extern "C" int test_asensor_start(void) {
  KLOGD("entry Asenor test....\n\n");
  if (!open_for_measure()) return 1;
  int handle = 0;
  int result = 1;
  if (begin_measure(SENSOR_TYPE_ACCELEROMETER, "asensor is not supported ", &handle)) {
    ReadOutcome got = measure(SENSOR_TYPE_ACCELEROMETER, handle, kUntilStop, kSampleMs,
                              kStopGraceMs);
    if (got.events > 0) {
      const float* v = got.last.data;
      g_words.x = sensor_magnitude(v[0], 1000, 0xFFFFFF, &g_words.sx);
      g_words.y = sensor_magnitude(v[1], 1000, 0xFFFFFF, &g_words.sy);
      g_words.z = sensor_magnitude(v[2], 1000, 0xFFFFFF, &g_words.sz);
      KLOGD("asensor value=<%5.1f,%5.1f,%5.1f>\n", v[0], v[1], v[2]);
      result = 0;
    } else {
      KLOGE("no accelerometer event during the check\n");
    }
  }
  sensorClose();
  return result;
}

extern "C" int test_lsensor_start(int mode) {
  const bool light = mode == 1;
  const int type = light ? SENSOR_TYPE_LIGHT : SENSOR_TYPE_PROXIMITY;
  if (!open_for_measure()) return 1;
  int handle = 0;
  int result = 1;
  if (begin_measure(type, light ? "Lsensor is not supported " : "LPsensor is not supported ",
                    &handle)) {
    ReadOutcome got = measure(type, handle, kUntilChange, kSampleMs, kStopGraceMs);
    // -1 until an event of the sensor arrived during this check.
    int reading = -1;
    if (got.events > 0) {
      if (light) {
        g_words.x = sensor_magnitude(got.last.light, 1, 0xFFFF, nullptr);
        reading = static_cast<int>(g_words.x);
      } else {
        g_words.y = sensor_magnitude(got.last.distance, 1, 0xFF, nullptr);
        reading = static_cast<int>(g_words.y);
      }
    }
    if (light)
      KLOGD("light_value = %d", reading);
    else
      KLOGD("proximity_value = %d....", reading);
    result = reading != -1 ? 0 : 1;
  }
  sensorClose();
  return result;
}

extern "C" int test_gsensor_start(void) {
  KLOGD("entry Gsenor test....\n\n");
  if (!open_for_measure()) return 1;
  int handle = 0;
  int result = 1;
  if (begin_measure(SENSOR_TYPE_GYROSCOPE, "gsensor is not supported ", &handle)) {
    ReadOutcome got = measure(SENSOR_TYPE_GYROSCOPE, handle, kOneBatch, kBatchMs, 0);
    if (got.poll_failed) KLOGE("vrek == poll() failed\n");
    result = got.finished && got.events > 0 ? 0 : 1;
    KLOGD("testSensor %s gsensor_result=%d\n", "gsensor", result);
  }
  sensorClose();
  return result;
}

extern "C" int test_msensor_start(void) {
  if (!open_for_measure()) return 1;
  int handle = 0;
  int result = 1;
  if (begin_measure(SENSOR_TYPE_MAGNETIC_FIELD, "msensor is not supported ", &handle)) {
    ReadOutcome got = measure(SENSOR_TYPE_MAGNETIC_FIELD, handle, kOneBatch, kBatchMs, 0);
    if (got.finished && got.events > 0) {
      const float* v = got.last.data;
      // The status byte follows the three axis values in the event record.
      g_words.accuracy = reinterpret_cast<const uint8_t*>(&got.last.data[3])[0];
      g_words.x = sensor_magnitude(v[0], 1, 0xFFFF, &g_words.sx);
      g_words.y = sensor_magnitude(v[1], 1, 0xFFFF, &g_words.sy);
      g_words.z = sensor_magnitude(v[2], 1, 0xFFFF, &g_words.sz);
      result = 0;
    }
  }
  sensorClose();
  return result;
}

extern "C" int test_psensor_start(void) {
  if (!open_for_measure()) return 1;
  int handle = 0;
  int result = 1;
  if (begin_measure(SENSOR_TYPE_PRESSURE, "psensor_type < 0\n ", &handle)) {
    ReadOutcome got = measure(SENSOR_TYPE_PRESSURE, handle, kOneBatch, kBatchMs, 0);
    if (got.poll_failed) KLOGE("vrek poll() failed\n");
    if (got.finished && got.events > 0) {
      g_words.x = sensor_magnitude(got.last.pressure, 1000, 0xFFFFFF, nullptr);
      KLOGD("vrek pressure value=<%5.1f> x_value:%d  \n", got.last.pressure,
            static_cast<int>(g_words.x));
      result = 0;
    }
  }
  sensorClose();
  return result;
}

namespace {

// Operator measurement `kind` in `mode`: the reply length or -1.
int operator_measure(int kind, int mode, uint8_t* rsp) {
  int result;
  const char* name;
  switch (kind) {
    case 1:
      if (mode != 1) return -1;
      name = "asensor";
      result = test_asensor_start();
      skd_result_set(kCellAsensor, result);
      if (result != 0) KLOGE("%s the   not support \n\n", name);
      break;
    case 2:
      if (mode != 1 && mode != 2) return -1;
      name = mode == 1 ? "lsensor" : "psensor";
      result = test_lsensor_start(mode);
      skd_result_set(kCellLsensor, result);
      if (result != 0) {
        if (mode == 1)
          KLOGE("%s the   not support \n\n", name);
        else
          KLOGE("%s   not support \n\n", name);
      }
      break;
    case 3:
      // The gyroscope's judgement goes to its cell only; the reply carries
      // no values.
      skd_result_set(kCellGsensor, test_gsensor_start());
      return -1;
    case 4:
      if (mode != 1) return -1;
      name = "msensor";
      result = test_msensor_start();
      skd_result_set(kCellMsensor, result);
      if (result == 0)
        KLOGD("%s   test  SUCCESS\n\n", name);
      else
        KLOGE("%s   not support \n\n", name);
      break;
    case 5:
      if (mode != 1) return -1;
      name = "psensor";
      result = test_psensor_start();
      skd_result_set(kCellPsensor, result);
      if (result != 0) KLOGE("%s   not support\n\n", name);
      break;
    default:
      KLOGE("%s   NOT   SUPPORT THE COMMAND \n\n", "sensor");
      return -1;
  }
  if (result != 0) return -1;
  int n = sensor_reply(kind, mode, &g_words, rsp);
  if (kind == 2 && mode == 1) KLOGD("rsp[0]:%d,rsp[1]:%d\r\n\n", rsp[0], rsp[1]);
  if (kind == 2 && mode == 2) KLOGD("rsp[0]:%d\r\n\n", rsp[0]);
  return n;
}

int byte_at(const uint8_t* data, int len, int i) { return i < len ? data[i] : 0; }

}  // namespace

extern "C" int sensor_builtin(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  // The longest reply is the accelerometer's 12 bytes.
  if (rsp_size < 12) return -1;
  int t = byte_at(data, len, 0);
  KLOGD(" deta[0] = 0x%02x\n\n", t);
  switch (t) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 8: {
      bool ok = sensorOpen() == 0 && sensorActivate(t) == 0;
      rsp[0] = ok ? 0 : 1;
      sensorClose();
      return 1;
    }
    case 3:
    case 7:
    case 9:
    case 10:
    case 11:
      rsp[0] = 1;
      return 1;
    case kOperatorCheck:
      return operator_measure(byte_at(data, len, 1), byte_at(data, len, 2), rsp);
    default:
      return -1;
  }
}
