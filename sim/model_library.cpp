// The entry of a device model library (see sim/model_library.h): the records
// its sources declared, in declaration order, NULL-terminated.
#include "sim/model_library.h"

#include <vector>

namespace {

std::vector<const dev_model*>& models() {
  static std::vector<const dev_model*> list;
  return list;
}

}  // namespace

namespace sim {

int add_device_model(const dev_model* model) {
  auto& list = models();
  if (!list.empty() && list.back() == nullptr) list.pop_back();
  list.push_back(model);
  list.push_back(nullptr);
  return 0;
}

}  // namespace sim

// Its name is DEV_MODEL_LIBRARY_ENTRY, the one the loader looks up.
extern "C" __attribute__((visibility("default"))) const dev_model* const* dev_model_library(void) {
  auto& list = models();
  return list.empty() ? nullptr : list.data();
}
