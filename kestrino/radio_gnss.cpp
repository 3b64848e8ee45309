// GNSS over the legacy module "gps": open, the worker that initialises the
// interface and carries out start and stop requests that came before init
// finished, navigation start and stop, close, and the satellite table the
// module's status reports fill.
//
// Locks: the state flags have one lock, the satellite table another; no
// code holds both. The worker is joinable: gpsClose joins it before the
// device goes away, so it never calls into a closed interface.
#define LOG_TAG "Kestrno"
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include <new>

#include "kestrino/board.h"
#include "kestrino/klog.h"
#include "kestrino/radio.h"

namespace {

constexpr int kCloseChecks = 10;  // 100 ms apart
constexpr uint16_t kDeleteAllAiding = 0xFFFF;

const hw_module_t* g_module = nullptr;
hw_device_t* g_device = nullptr;
const GpsInterface* g_interface = nullptr;

pthread_mutex_t g_flags_lock = PTHREAD_MUTEX_INITIALIZER;
int g_flags = 0;
bool g_worker_running = false;
bool g_have_worker = false;
pthread_t g_worker;

pthread_mutex_t g_sv_lock = PTHREAD_MUTEX_INITIALIZER;
int g_sv_num = 0;
int g_sv_prn[GNSS_SV_TABLE];
int g_sv_snr[GNSS_SV_TABLE];

void clear_sv_count() {
  pthread_mutex_lock(&g_sv_lock);
  g_sv_num = 0;
  pthread_mutex_unlock(&g_sv_lock);
}

void location_callback(GpsLocation* location) {
  if (location) KLOGD("location: %f, %f\n", location->latitude, location->longitude);
}
void status_callback(GpsStatus* status) {
  if (status) KLOGD("status: %d\n", status->status);
}
void nmea_callback(GpsUtcTime, const char*, int length) { KLOGD("nmea: %d bytes\n", length); }
void set_capabilities_callback(uint32_t capabilities) {
  KLOGD("capabilities: 0x%x\n", capabilities);
}
void acquire_wakelock_callback() { KLOGD("acquire wakelock\n"); }
void release_wakelock_callback() { KLOGD("release wakelock\n"); }
void request_utc_time_callback() { KLOGD("request utc time\n"); }

struct module_thread {
  void (*start)(void*);
  void* arg;
};

void* run_module_thread(void* p) {
  module_thread t = *static_cast<module_thread*>(p);
  delete static_cast<module_thread*>(p);
  t.start(t.arg);
  return nullptr;
}

// The module joins the threads it asks for: they are made joinable.
pthread_t create_thread_callback(const char* name, void (*start)(void*), void* arg) {
  pthread_t id = 0;
  auto* t = new (std::nothrow) module_thread{start, arg};
  if (!t) return id;
  int rc = kestrino_start_thread_id(run_module_thread, t, 0, &id);
  if (rc != 0) {
    KLOGE("create thread %s fail: %s\n", name ? name : "", strerror(rc));
    delete t;
    return 0;
  }
  KLOGD("thread %s created\n", name ? name : "");
  return id;
}

GpsCallbacks g_callbacks = {
    sizeof(GpsCallbacks),
    location_callback,
    status_callback,
    nullptr,
    nmea_callback,
    set_capabilities_callback,
    acquire_wakelock_callback,
    release_wakelock_callback,
    create_thread_callback,
    request_utc_time_callback,
    nullptr,
    gnss_sv_status_callback_test,
};

// A full cold start: the aiding data is dropped first where the module
// can drop it.
int cold_start() {
  if (g_interface->delete_aiding_data) g_interface->delete_aiding_data(kDeleteAllAiding);
  return g_interface->start();
}

void* processThread(void*) {
  pthread_mutex_lock(&g_flags_lock);
  bool init = (g_flags & GNSS_INIT_PENDING) != 0;
  pthread_mutex_unlock(&g_flags_lock);
  if (init) {
    KLOGD("gps interface do init.\n");
    int ret = g_interface->init(&g_callbacks);
    pthread_mutex_lock(&g_flags_lock);
    g_flags &= ~GNSS_INIT_PENDING;
    if (ret != 0) {
      g_flags |= GNSS_INIT_FAILED;
      g_worker_running = false;
      pthread_mutex_unlock(&g_flags_lock);
      KLOGE("gps interface init error: %s\n", strerror(ret < 0 ? -ret : ret));
      return nullptr;
    }
    g_flags |= GNSS_INITED;
    pthread_mutex_unlock(&g_flags_lock);
  }
  // A start or stop asked for while init ran is carried out now; the flag
  // is read and cleared under the lock that gpsStart and gpsStop hold.
  pthread_mutex_lock(&g_flags_lock);
  bool start = (g_flags & GNSS_START_PENDING) != 0 && (g_flags & GNSS_INITED) != 0;
  bool stop = (g_flags & GNSS_STOP_PENDING) != 0 && (g_flags & GNSS_INITED) != 0;
  g_flags &= ~(GNSS_START_PENDING | GNSS_STOP_PENDING);
  pthread_mutex_unlock(&g_flags_lock);
  if (start) {
    KLOGD("gps interface do start.\n");
    int ret = cold_start();
    if (ret != 0) KLOGE("gps interface start error: %d\n", ret);
  }
  if (stop) {
    KLOGD("gps interface do stop.\n");
    int ret = g_interface->stop();
    if (ret != 0) KLOGE("gps interface stop error: %d\n", ret);
  }
  pthread_mutex_lock(&g_flags_lock);
  g_worker_running = false;
  pthread_mutex_unlock(&g_flags_lock);
  return nullptr;
}

}  // namespace

extern "C" int gpsOpen(void) {
  if (g_interface) {
    KLOGD("already init!\n");
    return 0;
  }
  clear_sv_count();
  int err = hw_get_module(GPS_HARDWARE_MODULE_ID, &g_module);
  if (err == 0) err = g_module->methods->open(g_module, GPS_HARDWARE_MODULE_ID, &g_device);
  if (err == 0 && g_device)
    g_interface = reinterpret_cast<gps_device_t*>(g_device)->get_gps_interface(
        reinterpret_cast<gps_device_t*>(g_device));
  if (err != 0 || !g_interface) {
    KLOGE("error: %d\n", err);
    if (g_device) g_device->close(g_device);
    g_module = nullptr;
    g_device = nullptr;
    g_interface = nullptr;
    return -2;
  }
  pthread_mutex_lock(&g_flags_lock);
  g_flags = GNSS_INIT_PENDING;
  g_worker_running = true;
  pthread_mutex_unlock(&g_flags_lock);
  int rc = kestrino_start_thread_id(processThread, nullptr, 0, &g_worker);
  if (rc != 0) {
    KLOGE("gps worker fail: %s\n", strerror(rc));
    pthread_mutex_lock(&g_flags_lock);
    g_flags = GNSS_INIT_FAILED;
    g_worker_running = false;
    pthread_mutex_unlock(&g_flags_lock);
    return 0;
  }
  g_have_worker = true;
  return 0;
}

extern "C" int gpsStart(void) {
  clear_sv_count();
  pthread_mutex_lock(&g_flags_lock);
  int ret = 0;
  if (g_interface && (g_flags & GNSS_INITED)) {
    ret = cold_start();
    KLOGD("gps interface start: %d\n", ret);
  } else {
    KLOGD("gps initlizing...\n");
    g_flags |= GNSS_START_PENDING;
  }
  pthread_mutex_unlock(&g_flags_lock);
  return ret;
}

extern "C" int gpsStop(void) {
  pthread_mutex_lock(&g_flags_lock);
  int ret = 0;
  if (g_interface && (g_flags & GNSS_INITED)) {
    ret = g_interface->stop();
  } else {
    g_flags &= ~GNSS_START_PENDING;
    g_flags |= GNSS_STOP_PENDING;
  }
  pthread_mutex_unlock(&g_flags_lock);
  clear_sv_count();
  return ret;
}

extern "C" int gpsClose(void) {
  pthread_mutex_lock(&g_flags_lock);
  g_flags = 0;
  bool running = g_worker_running;
  pthread_mutex_unlock(&g_flags_lock);
  if (running) {
    KLOGD("gps thread is running...\n");
    for (int i = 0; i < kCloseChecks && running; i++) {
      board_sleep_ms(100);
      pthread_mutex_lock(&g_flags_lock);
      running = g_worker_running;
      pthread_mutex_unlock(&g_flags_lock);
    }
  }
  // The worker may still be inside init: cleanup comes after it, and the
  // device stays until it has ended.
  if (g_have_worker) {
    pthread_join(g_worker, nullptr);
    g_have_worker = false;
  }
  if (g_interface) g_interface->cleanup();
  if (g_device) g_device->close(g_device);
  g_module = nullptr;
  g_device = nullptr;
  g_interface = nullptr;
  return 0;
}

extern "C" int gpsGetSVNum(void) {
  pthread_mutex_lock(&g_sv_lock);
  int n = g_sv_num;
  pthread_mutex_unlock(&g_sv_lock);
  return n;
}

extern "C" int gpsGet_PRN_SN_Num(int* num, int values[GNSS_SV_TABLE]) {
  pthread_mutex_lock(&g_sv_lock);
  *num = g_sv_num;
  memcpy(values, g_sv_snr, sizeof g_sv_snr);
  pthread_mutex_unlock(&g_sv_lock);
  return 0;
}

namespace {

// A density as a whole number, cut toward zero. The module's float is
// outside input: one that is not a number reads 0, one past the int range
// is held at its end (a plain conversion of either is undefined).
int whole_density(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

extern "C" void gnss_sv_status_callback_test(GnssSvStatus* sv_info) {
  if (!sv_info) return;
  // A report may claim more satellites than its list and the table hold.
  const int claimed = sv_info->num_svs;
  int n = claimed < 0 ? 0 : claimed;
  if (n > GNSS_SV_TABLE) n = GNSS_SV_TABLE;
  pthread_mutex_lock(&g_sv_lock);
  g_sv_num = n;
  memset(g_sv_prn, 0, sizeof g_sv_prn);
  memset(g_sv_snr, 0, sizeof g_sv_snr);
  for (int i = 0; i < n; i++) {
    const GnssSvInfo& sv = sv_info->gnss_sv_list[i];
    g_sv_prn[i] = sv.svid;
    g_sv_snr[i] = whole_density(sv.c_n0_dbhz);
  }
  pthread_mutex_unlock(&g_sv_lock);
  if (claimed > GNSS_SV_TABLE) KLOGD("%d satellites reported, %d kept\n", claimed, n);
  for (int i = 0; i < n; i++) {
    const GnssSvInfo& sv = sv_info->gnss_sv_list[i];
    KLOGD("prn: %d, snr: %f, elevation: %f, azimuth: %f\n", sv.svid, sv.c_n0_dbhz, sv.elevation,
          sv.azimuth);
  }
}
