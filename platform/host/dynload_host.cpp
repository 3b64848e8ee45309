// Host half of run-time loading and of the legacy hardware module loader.
// Stands in for the platform's hw_get_module: the same search, under the
// device root.
#include "platform/dynload.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/device_root.h"
#include "platform/files.h"
#include "platform/hardware.h"
#include "platform/properties.h"
#include "platform/sockets.h"

#include <cutils/sockets.h>

// The loader opens by name: the name given is the library's host path with
// every link resolved inside the root (or one of the tree's host links).
extern "C" void* platform_dlopen(const char* device_path, int flags) {
  std::string host = platform::path(device_path);
  if (host.empty()) return nullptr;
  return dlopen(host.c_str(), flags);
}

namespace {

const char* const kHwDirs[] = {"/odm/lib/hw", "/vendor/lib/hw", "/system/lib/hw"};

// First "<dir>/<name>.<variant>.so" that exists, or "".
std::string find_library(const std::string& name, const char* variant) {
  for (const char* dir : kHwDirs) {
    std::string path = std::string(dir) + "/" + name + "." + variant + ".so";
    if (dev_access(path.c_str(), R_OK) == 0) return path;
  }
  return std::string();
}

}  // namespace

extern "C" int hw_get_module_by_class(const char* class_id, const char* inst,
                                      const struct hw_module_t** module) {
  if (!class_id || !module) return -EINVAL;
  std::string name = class_id;
  if (inst && *inst) name += std::string(".") + inst;
  std::string found;
  char value[PROPERTY_VALUE_MAX];
  std::string specific = "ro.hardware." + name;
  if (property_get(specific.c_str(), value, nullptr) > 0) found = find_library(name, value);
  const char* const kVariantKeys[] = {"ro.hardware", "ro.product.board", "ro.board.platform",
                                      "ro.arch"};
  for (size_t i = 0; found.empty() && i < sizeof kVariantKeys / sizeof kVariantKeys[0]; i++)
    if (property_get(kVariantKeys[i], value, nullptr) > 0) found = find_library(name, value);
  if (found.empty()) found = find_library(name, "default");
  if (found.empty()) return -ENOENT;
  void* dso = platform_dlopen(found.c_str(), RTLD_NOW);
  if (!dso) return -EINVAL;
  auto* hmi = static_cast<hw_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
  if (!hmi || hmi->tag != HARDWARE_MODULE_TAG || !hmi->id || strcmp(hmi->id, class_id) != 0) {
    dlclose(dso);
    return -EINVAL;
  }
  hmi->dso = dso;
  *module = hmi;
  return 0;
}

extern "C" int hw_get_module(const char* id, const struct hw_module_t** module) {
  return hw_get_module_by_class(id, nullptr, module);
}

extern "C" int platform_local_client(const char* name, int type) {
  return socket_local_client(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, type);
}
