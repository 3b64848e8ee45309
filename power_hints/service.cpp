// The library's passthrough entry: the service host calls HIDL_FETCH_IPower
// (see platform/hidl/hidl.h) to make the one Power instance.
#include <dlfcn.h>

#include "platform/dynload.h"
#include "power_hints/power.h"
#include "power_hints/power_log.h"

namespace {

using ::vendor::wdmk::hardware::power::V2_0::implementation::Power;

// Where the maker's module library is installed, in search order.
const char* const kModulePaths[] = {"/vendor/lib/hw/power.wdmk.so", "/vendor/lib/power.wdmk.so"};

power_impl_t* loadModule() {
  for (const char* path : kModulePaths) {
    void* handle = platform_dlopen(path, RTLD_NOW);
    if (handle == nullptr) continue;
    auto* table = static_cast<power_impl_t*>(dlsym(handle, POWER_IMPL_SYM_AS_STR));
    if (table != nullptr) return table;
    PLOGE("%s: %s has no %s", "HIDL_FETCH_IPower", path, POWER_IMPL_SYM_AS_STR);
    dlclose(handle);
  }
  PLOGE("%s: can't load the power module power.wdmk.so", "HIDL_FETCH_IPower");
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ::android::hidl::base::V1_0::IBase*
HIDL_FETCH_IPower(const char* /* instance */) {
  // The module stays loaded: the service keeps its table for its whole life.
  power_impl_t* module = loadModule();
  if (module == nullptr) return nullptr;
  return new Power(module);
}
