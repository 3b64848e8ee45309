// Host half of the device models' arrival: stands in for the kernel drivers
// behind a device's nodes. The device tree names its model libraries in
// DEV_MODEL_LIBRARY_DIR (see platform/files.h); the programs carry none, so
// the same program runs on any tree and a tree without models has plain
// files only.
#define LOG_TAG "platform"
#include "platform/host/model_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_root.h"
#include "platform/dynload.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {

std::mutex g_mu;
// Models of each device root's libraries, in library name order. A library
// is loaded once per process; each root sees only the libraries it names.
std::map<std::string, std::vector<const dev_model*>> g_roots;
std::map<std::string, const dev_model* const*> g_libraries;  // by resolved path
thread_local bool t_loading = false;

std::vector<std::string> library_names() {
  std::vector<std::string> names;
  DIR* d = dev_opendir(DEV_MODEL_LIBRARY_DIR);
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    size_t n = strlen(e->d_name);
    if (n > 3 && strcmp(e->d_name + n - 3, ".so") == 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The models of one library of the current root; NULL when it has none.
const dev_model* const* library_models(const std::string& name) {
  std::string device_path = std::string(DEV_MODEL_LIBRARY_DIR) + "/" + name;
  char real[PATH_MAX];
  std::string host = platform::path(device_path);
  std::string key = realpath(host.c_str(), real) ? std::string(real) : host;
  auto known = g_libraries.find(key);
  if (known != g_libraries.end()) return known->second;
  const dev_model* const* models = nullptr;
  void* handle = platform_dlopen(device_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    LOGW("device model library %s not loaded: %s\n", device_path.c_str(), dlerror());
  } else if (auto entry = reinterpret_cast<dev_model_library_fn>(
                 dlsym(handle, DEV_MODEL_LIBRARY_ENTRY))) {
    models = entry();  // the library stays loaded: its records live in it
  } else {
    LOGW("device model library %s has no %s\n", device_path.c_str(), DEV_MODEL_LIBRARY_ENTRY);
    dlclose(handle);
  }
  g_libraries[key] = models;  // a failure is not tried again
  return models;
}

}  // namespace

namespace platform::host {

const std::vector<const dev_model*>& device_models() {
  static const std::vector<const dev_model*> kNone;
  if (t_loading) return kNone;  // a model library's own start-up opening a node
  const char* root = platform_device_root();
  if (!root) return kNone;
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_roots.find(root);
  if (it != g_roots.end()) return it->second;  // map entries are never erased
  std::vector<const dev_model*> models;
  t_loading = true;
  for (const std::string& name : library_names()) {
    const dev_model* const* list = library_models(name);
    for (size_t i = 0; list && list[i]; i++) models.push_back(list[i]);
  }
  t_loading = false;
  return g_roots.emplace(root, std::move(models)).first->second;
}

}  // namespace platform::host
