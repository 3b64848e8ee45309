// The camera test library: finding it by the variant properties, loading
// it and looking up its three entry points.
#define LOG_TAG "Kestrno"
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include "common/text.h"
#include "kestrino/board.h"
#include "kestrino/klog.h"
#include "platform/dynload.h"
#include "platform/files.h"
#include "platform/properties.h"

namespace {

const char kModule[] = "camera";
const char* const kDirs[] = {"/vendor/lib/hw", "/system/lib/hw"};
const char* const kVariantKeys[] = {"ro.hardware", "ro.product.board", "ro.board.platform",
                                    "ro.arch"};

camera_test_read_fn g_read = nullptr;
camera_test_init_fn g_init = nullptr;
camera_test_deinit_fn g_deinit = nullptr;

// A property value names a file only as one path component.
bool one_component(const char* v) {
  return *v && !strchr(v, '/') && strcmp(v, ".") != 0 && strcmp(v, "..") != 0;
}

}  // namespace

extern "C" int find_cam_lib_path(char* path, size_t size) {
  char value[PROPERTY_VALUE_MAX];
  for (const char* key : kVariantKeys) {
    if (property_get(key, value, nullptr) <= 0) continue;
    if (!one_component(value)) {
      KLOGE("variant '%s' of %s is not a file name; passed over\n", value, key);
      continue;
    }
    for (const char* dir : kDirs) {
      if (text_format(path, size, "%s/%s.%s.so", dir, kModule, value) < 0) continue;
      if (dev_access(path, R_OK) == 0) return 0;
    }
  }
  if (text_format(path, size, "%s/%s.default.so", kDirs[0], kModule) < 0) return -1;
  if (dev_access(path, R_OK) == 0) return 0;
  return text_format(path, size, "%s/%s.default.so", kDirs[1], kModule) < 0 ? -1 : 0;
}

extern "C" int loadlibrary_camera_so(void) {
  char path[CAMERA_PATH_MAX];
  if (find_cam_lib_path(path, sizeof path) < 0) return -1;
  KLOGD("path =%s\n\n", path);
  // Loaded again on every call: the loader hands back the same library.
  void* lib = platform_dlopen(path, RTLD_NOW);
  if (!lib) {
    const char* err = dlerror();
    KLOGE("load:module=%s \n %s\n", path, err ? err : "unknow");
    return -1;
  }
  // The entry points change only with a load that found all three.
  auto read = reinterpret_cast<camera_test_read_fn>(dlsym(lib, CAMERA_TEST_READ));
  if (!read) {
    KLOGE("atcamera_get_image_from_buf is null\n\n");
    return -1;
  }
  auto init = reinterpret_cast<camera_test_init_fn>(dlsym(lib, CAMERA_TEST_INIT));
  auto deinit = reinterpret_cast<camera_test_deinit_fn>(dlsym(lib, CAMERA_TEST_DEINIT));
  if (!init || !deinit) {
    KLOGE("eng_tst_camera_init is null\n\n");
    return -1;
  }
  g_read = read;
  g_init = init;
  g_deinit = deinit;
  return 0;
}

extern "C" camera_test_read_fn camera_read_entry(void) { return g_read; }
extern "C" camera_test_init_fn camera_init_entry(void) { return g_init; }
extern "C" camera_test_deinit_fn camera_deinit_entry(void) { return g_deinit; }
