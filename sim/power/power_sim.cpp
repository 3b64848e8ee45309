/*
 * Installs the simulated power libraries into a device tree, drives the loaded module through
 * function pointers and runs a GNSS extension service that logs the states it gets. Module::open
 * loads the library from the place install copies it to, so the copy has to be there first. Module
 * holds no calls of its own: it fetches the whole record from the library each time and remembers
 * only how many lines take_calls has handed out.
 */
#include "sim/power/power_sim.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/dynload.h"

namespace sim::power {
namespace {

const char* const kHwDir = "/vendor/lib/hw";

// Writes a temporary file beside the target, so a failed read, write or close leaves an existing
// target as it was.
std::string copy_file(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  if (!in) return "can't read " + from + ": " + strerror(errno);
  std::string tmp = to + ".tmp";
  FILE* out = fopen(tmp.c_str(), "wb");
  if (!out) {
    fclose(in);
    return "can't write " + tmp + ": " + strerror(errno);
  }
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) ok = ok && fwrite(buf, 1, n, out) == n;
  ok = ok && !ferror(in);
  fclose(in);
  // fclose stands first so that it runs even after an earlier failure; its result counts because
  // it flushes the last buffered bytes.
  ok = fclose(out) == 0 && ok;
  // Renamed into place: a library already mapped by a process stays intact.
  if (!ok || rename(tmp.c_str(), to.c_str()) != 0) {
    remove(tmp.c_str());
    return "can't write " + to;
  }
  chmod(to.c_str(), 0755);
  return std::string();
}

}  // namespace

// The library folder must already exist. Copying stops at the first error, so the first library
// may be in place when the second fails.
std::string install(const std::string& root, bool replace) {
  const char* const libs[][2] = {
      {POWER_IMPL_LIB_PATH, "vendor.wdmk.hardware.power@2.0-impl.so"},
      {POWER_MODULE_LIB_PATH, "power.wdmk.so"},
  };
  std::string dir = root + kHwDir;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + " is not a directory";
  for (const auto& lib : libs) {
    std::string to = dir + "/" + lib[1];
    if (!replace && stat(to.c_str(), &st) == 0) continue;
    std::string err = copy_file(lib[0], to);
    if (!err.empty()) return err;
  }
  return std::string();
}

// The handle is never closed, which keeps the three function pointers valid. All three symbols
// must be found for success.
bool Module::open() {
  void* handle = platform_dlopen("/vendor/lib/hw/power.wdmk.so", RTLD_NOW);
  if (!handle) return false;
  calls_ = reinterpret_cast<char* (*)(void)>(dlsym(handle, "power_sim_calls"));
  reset_ = reinterpret_cast<void (*)(void)>(dlsym(handle, "power_sim_reset"));
  set_ = reinterpret_cast<int (*)(const char*, long)>(dlsym(handle, "power_sim_set"));
  taken_ = 0;
  return calls_ && reset_ && set_;
}

std::vector<std::string> Module::calls() const {
  std::vector<std::string> out;
  if (!calls_) return out;
  char* text = calls_();
  // Splits at newlines without a trailing empty entry: "a\nb\n" gives "a" and "b". A null text
  // gives no entries.
  for (char* p = text; p && *p;) {
    char* nl = strchr(p, '\n');
    if (!nl) nl = p + strlen(p);
    out.emplace_back(p, nl - p);
    p = *nl ? nl + 1 : nl;
  }
  free(text);
  return out;
}

std::vector<std::string> Module::take_calls() {
  std::vector<std::string> all = calls();
  // A record shorter than the count was cleared in the meantime, so reading restarts at its first
  // line: after 5 taken lines and a clear, 2 new ones are both returned.
  if (taken_ > all.size()) taken_ = 0;
  std::vector<std::string> out(all.begin() + taken_, all.end());
  taken_ = all.size();
  return out;
}

void Module::reset() {
  if (reset_) reset_();
  taken_ = 0;
}

// Also false before open has found the control, or for a key the module doesn't know.
bool Module::set(const char* key, long value) { return set_ && set_(key, value) == 0; }

::android::hardware::Return<void> GnssExt::setInteractiveState(bool interactive) {
  if (isDeclaredDead()) return ::android::hardware::Status::fromStatusT(::android::DEAD_OBJECT);
  std::lock_guard<std::mutex> lock(lock_);
  states_.push_back(interactive);
  return ::android::hardware::Void();
}

std::vector<bool> GnssExt::states() const {
  std::lock_guard<std::mutex> lock(lock_);
  return states_;
}

::android::sp<GnssExt> start_gnss_ext() {
  ::android::sp<GnssExt> service = new GnssExt;
  service->registerAsService("default");
  return service;
}

bool kill_gnss_ext(const ::android::sp<GnssExt>& service, int timeout_ms) {
  ::android::hardware::details::declareDead(service);
  return ::android::hardware::details::waitForDeathNotifications(timeout_ms);
}

}  // namespace sim::power
