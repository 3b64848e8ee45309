// The GPS receiver over the legacy HAL module.
#define LOG_TAG "FACTORY"

#include "quarrybench/services/gps.h"

#include <limits.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/effects.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/shell.h"

namespace {

// Drives a satellite receiver through a HAL interface and keeps the figures of its latest
// satellite report. gpsOpen fetches the interface, hands over the callback table and starts
// navigation; from then on gnss_sv_status_callback_test copies each report into the shared
// figures, which the snapshot and pretest readers take under sv_lock. The other report callbacks
// are empty, while the wake lock and thread callbacks do work the HAL asks for. gpsClose stops
// navigation but keeps the interface for the next open.
const GpsInterface* sGpsIntrfc;
std::atomic<int> s_enabled{0};
long s_open_time;

// Guards the two counts, the densities and sPreTest; s_enabled is atomic and is read without it.
pthread_mutex_t sv_lock = PTHREAD_MUTEX_INITIALIZER;
int s_sv_count;
int s_prev_count;
// Only the first s_sv_count entries belong to the latest report; later ones may hold older values.
int s_snr[GPS_SV_SLOTS];
int sPreTest;

void location_cb(GpsLocation*) {}
void status_cb(GpsStatus*) {}
void sv_status_cb(void*) {}
void nmea_cb(GpsUtcTime, const char*, int) {}
void set_capabilities_cb(uint32_t) {}
void request_utc_time_cb(void) {}
void set_system_info_cb(const GnssSystemInfo*) {}
void acquire_wakelock_cb(void) { acquire_wake_lock(GPS_WAKE_LOCK_KIND, GPS_WAKE_LOCK_NAME); }
void release_wakelock_cb(void) { release_wake_lock(GPS_WAKE_LOCK_NAME); }

struct thread_start {
  void (*start)(void*);
  void* arg;
};

// Adapts the HAL's void start function to the signature pthread_create needs. The heap copy is
// freed before the call, so nothing leaks however long the thread runs.
void* thread_trampoline(void* p) {
  thread_start s = *static_cast<thread_start*>(p);
  delete static_cast<thread_start*>(p);
  s.start(s.arg);
  return nullptr;
}

pthread_t create_thread_cb(const char* name, void (*start)(void*), void* arg) {
  pthread_t t{};
  thread_start* s = new thread_start{start, arg};
  if (pthread_create(&t, nullptr, thread_trampoline, s) != 0) {
    // No thread took over the pair, so it is freed here.
    delete s;
    LOGE("mmitest gps thread %s not started\n", name ? name : "");
    return pthread_t{};
  }
  return t;
}

// Entries are matched by position, so their order must follow the fields of GpsCallbacks.
GpsCallbacks sGpsCallbacks = {sizeof(GpsCallbacks),
                              location_cb,
                              status_cb,
                              sv_status_cb,
                              nmea_cb,
                              set_capabilities_cb,
                              acquire_wakelock_cb,
                              release_wakelock_cb,
                              create_thread_cb,
                              request_utc_time_cb,
                              set_system_info_cb,
                              gnss_sv_status_callback_test};

long now_seconds() {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec;
}

// A density as a whole number, cut toward zero. The module's float is
// outside input: one that is not a number reads 0, one past the int range
// is held at its end (a plain conversion of either is undefined).
int whole_density(float v) {
  if (v != v) return 0;
  // The bound is 2^31, which a float holds exactly, unlike INT_MAX. An ordinary 37.9 passes both
  // tests and becomes 37.
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return (int)v;
}

}  // namespace

extern "C" void gnss_sv_status_callback_test(GnssSvStatus* sv_status) {
  if (!sv_status) return;
  // The report says how many satellites it carries; no more than its list
  // holds are read.
  int n = sv_status->num_svs;
  if (n < 0) n = 0;
  if (n > GPS_SV_SLOTS) n = GPS_SV_SLOTS;
  pthread_mutex_lock(&sv_lock);
  // Reports of 7 and then 9 satellites leave 7 here and 9 in s_sv_count.
  s_prev_count = s_sv_count;
  s_sv_count = n;
  sPreTest = n;
  for (int i = 0; i < n; i++) s_snr[i] = whole_density(sv_status->gnss_sv_list[i].c_n0_dbhz);
  pthread_mutex_unlock(&sv_lock);
  if (sv_status->num_svs != n)
    LOGD("gps callback: %d satellites reported, %d read\n", sv_status->num_svs, n);
  LOGD("gps callback: sPreTest = %d\n", n);
}

extern "C" int gps_sv_snapshot(int* snr, int max, int* prev_count) {
  pthread_mutex_lock(&sv_lock);
  int n = s_sv_count;
  // A null snr asks for the count alone. The result is the full count even when max cut the copy
  // short.
  for (int i = 0; snr && i < n && i < max; i++) snr[i] = s_snr[i];
  if (prev_count) *prev_count = s_prev_count;
  pthread_mutex_unlock(&sv_lock);
  return n;
}

extern "C" void gps_reset_sv_count(void) {
  pthread_mutex_lock(&sv_lock);
  // sPreTest is left alone, so the pretest figure outlives gpsClose.
  s_sv_count = 0;
  pthread_mutex_unlock(&sv_lock);
}

extern "C" int gps_pretest_value(void) {
  pthread_mutex_lock(&sv_lock);
  int n = sPreTest;
  pthread_mutex_unlock(&sv_lock);
  return n;
}

extern "C" int gps_enabled(void) { return s_enabled; }

extern "C" int gpsOpen(void) {
  if (s_enabled) {
    LOGD("Gps is already enabled\n");
    return 0;
  }
  pthread_mutex_lock(&sv_lock);
  // Cleared before navigation starts, so an earlier session's count is not taken for this one's.
  sPreTest = 0;
  pthread_mutex_unlock(&sv_lock);
  if (dev_unlink("data/gps_outdirfile.txt") != 0 && errno != ENOENT)
    LOGE("mmitest remove data/gps_outdirfile.txt failed\n");
  if (platform_system("rm /data/gps/log/*") != 0) LOGD("mmitest rm /data/gps/log/* failed\n");
  if (!sGpsIntrfc) {
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    const GpsInterface* gps = nullptr;
    if (hw_get_module(GPS_HARDWARE_MODULE_ID, &module) == 0 && module->methods &&
        module->methods->open(module, GPS_HARDWARE_MODULE_ID, &device) == 0 && device) {
      gps_device_t* dev = reinterpret_cast<gps_device_t*>(device);
      if (dev->get_gps_interface) gps = dev->get_gps_interface(dev);
    }
    if (!gps) {
      LOGD("mmitest call get_gps_interface() failed\n");
      return -1;
    }
    if (gps->init(&sGpsCallbacks) != 0) {
      LOGD("mmitest sGpsIntrfc->init(&sGpsCallbacks) failed\n");
      return -1;
    }
    // Stored only after init succeeded: a failed open is retried from the module load, and a later
    // reopen skips both load and init.
    sGpsIntrfc = gps;
    platform_sleep(1);
  }
  int ret = sGpsIntrfc->start();
  if (ret != 0) LOGD("mmitest gps start failed, ret = %d\n", ret);
  s_enabled = 1;
  s_open_time = now_seconds();
  LOGD("mmitest gps open time = %ld\n", s_open_time);
  gps_reset_sv_count();
  return 0;
}

extern "C" int gpsClose(void) {
  // Without an interface there is nothing to stop, and closing still returns 0.
  if (sGpsIntrfc) {
    int ret = sGpsIntrfc->stop();
    LOGD("mmitest gps stop ret = %d\n", ret);
  }
  gps_reset_sv_count();
  s_enabled = 0;
  return 0;
}
