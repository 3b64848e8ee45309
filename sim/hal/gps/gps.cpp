// The simulated board's GPS receiver: module "gps", device "gps". From
// init on it runs one thread, made through the client's create_thread_cb,
// that reports the scripted satellites while navigation is started.
//
// Script "/dev/sim/gps", one statement per line:
//   sv=D1,D2,...      one report: a satellite per density (dB-Hz, decimals
//                     allowed); reports go in order, the last one repeats
//   svs=N D           one report claiming N satellites, every listed one at
//                     D (a report lists at most GNSS_MAX_SVS)
//   interval_ms=N     host milliseconds between reports (default 100)
//   init=fail         init returns -1
//   init_after=PATH   init returns only once the device file PATH exists,
//                     and records "init done" then
// Every call is appended to "/dev/sim/gps.calls".
#include "platform/gps.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/hal/hal_script.h"

namespace {

constexpr char kScript[] = "/dev/sim/gps";
constexpr char kCalls[] = "/dev/sim/gps.calls";

GpsCallbacks* callbacks;
std::atomic<bool> started{false};
std::atomic<bool> running{false};
pthread_t reporter;
bool have_reporter = false;

void call(const std::string& what) { sim::hal::record_call(kCalls, what); }

struct Report {
  int claimed;
  std::vector<float> densities;
};

std::vector<Report> scripted_reports(int* interval_ms) {
  std::vector<Report> out;
  *interval_ms = 100;
  for (const std::string& line : sim::hal::script_lines(kScript)) {
    if (line.rfind("sv=", 0) == 0) {
      Report r;
      std::istringstream in(line.substr(3));
      std::string d;
      while (std::getline(in, d, ',')) r.densities.push_back(strtof(d.c_str(), nullptr));
      r.claimed = (int)r.densities.size();
      out.push_back(r);
    } else if (line.rfind("svs=", 0) == 0) {
      Report r;
      float d = 0;
      std::istringstream in(line.substr(4));
      in >> r.claimed >> d;
      for (int i = 0; i < r.claimed && i < GNSS_MAX_SVS; i++) r.densities.push_back(d);
      out.push_back(r);
    } else if (line.rfind("interval_ms=", 0) == 0) {
      *interval_ms = atoi(line.c_str() + 12);
    }
  }
  return out;
}

void report_loop(void*) {
  int interval = 100;
  std::vector<Report> reports = scripted_reports(&interval);
  size_t next = 0;
  while (running) {
    if (started && !reports.empty() && callbacks->gnss_sv_status_cb) {
      const Report& r = reports[next < reports.size() ? next : reports.size() - 1];
      if (next < reports.size()) next++;
      GnssSvStatus status;
      memset(&status, 0, sizeof status);
      status.size = sizeof status;
      status.num_svs = r.claimed;
      for (size_t i = 0; i < r.densities.size() && i < GNSS_MAX_SVS; i++) {
        status.gnss_sv_list[i].size = sizeof(GnssSvInfo);
        status.gnss_sv_list[i].svid = (int16_t)(i + 1);
        status.gnss_sv_list[i].c_n0_dbhz = r.densities[i];
      }
      callbacks->gnss_sv_status_cb(&status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interval > 0 ? interval : 1));
  }
}

int gps_init(GpsCallbacks* cb) {
  call("init");
  const std::vector<std::string> script = sim::hal::script_lines(kScript);
  for (const std::string& line : script) {
    if (line.rfind("init_after=", 0) != 0) continue;
    const std::string gate = sim::hal::device_file(line.substr(11).c_str());
    while (access(gate.c_str(), F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    call("init done");
  }
  if (sim::hal::has_line(script, "init=fail")) return -1;
  if (!cb || !cb->create_thread_cb) return -1;
  callbacks = cb;
  if (!have_reporter) {
    running = true;
    reporter = cb->create_thread_cb("gps_sim_reporter", report_loop, nullptr);
    have_reporter = true;
  }
  return 0;
}

// The receiver holds the client's wake lock while it navigates.
int gps_start() {
  call("start");
  if (callbacks && callbacks->acquire_wakelock_cb) callbacks->acquire_wakelock_cb();
  started = true;
  return 0;
}

int gps_stop() {
  call("stop");
  started = false;
  if (callbacks && callbacks->release_wakelock_cb) callbacks->release_wakelock_cb();
  return 0;
}

void gps_cleanup() {
  call("cleanup");
  started = false;
  if (have_reporter) {
    running = false;
    pthread_join(reporter, nullptr);
    have_reporter = false;
  }
}

GpsInterface make_interface() {
  GpsInterface g{};
  g.size = sizeof g;
  g.init = gps_init;
  g.start = gps_start;
  g.stop = gps_stop;
  g.cleanup = gps_cleanup;
  return g;
}

const GpsInterface kInterface = make_interface();

const GpsInterface* get_gps_interface(gps_device_t*) { return &kInterface; }

int close_device(hw_device_t* d) {
  free(d);
  return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (strcmp(id, GPS_HARDWARE_MODULE_ID) != 0) return -EINVAL;
  auto* d = static_cast<gps_device_t*>(calloc(1, sizeof(gps_device_t)));
  if (!d) return -ENOMEM;
  d->common.tag = HARDWARE_DEVICE_TAG;
  d->common.module = const_cast<hw_module_t*>(module);
  d->common.close = close_device;
  d->get_gps_interface = get_gps_interface;
  *device = &d->common;
  return 0;
}

hw_module_methods_t g_methods = {open_device};

}  // namespace

extern "C" {
extern __attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM;
hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1,       0, GPS_HARDWARE_MODULE_ID, "simulated board GPS", "sim",
    &g_methods,          nullptr, {}};
}
