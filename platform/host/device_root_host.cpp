// Host half of device paths: stands in for the device's own file system by
// mapping every device path under $DEVICE_ROOT (see platform/device_root.h).
#include "platform/device_root.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/log.h"

extern "C" const char* platform_device_root(void) {
  const char* root = getenv("DEVICE_ROOT");
  if (!root || !*root) return nullptr;
  struct stat st;
  if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return root;
}

extern "C" int platform_path(const char* device_path, char* out, size_t out_size) {
  if (!device_path || !*device_path || !out || out_size == 0) {
    errno = EINVAL;
    return -1;
  }
  const char* root = platform_device_root();
  if (!root) {
    errno = ENOENT;
    return -1;
  }
  // Fold the path into components; ".." above the top is dropped.
  std::vector<std::string> parts;
  const char* p = device_path;
  while (*p) {
    while (*p == '/') p++;
    const char* start = p;
    while (*p && *p != '/') p++;
    std::string comp(start, p - start);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(comp));
  }
  std::string full(root);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  for (const auto& c : parts) {
    full += '/';
    full += c;
  }
  if (parts.empty()) full += '/';
  if (full.size() + 1 > out_size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

namespace platform {
std::string path(const char* device_path) {
  char buf[PLATFORM_PATH_MAX];
  if (platform_path(device_path, buf, sizeof buf) != 0) return std::string();
  return buf;
}
}  // namespace platform

extern "C" void platform_start(const char* program) {
  const char* root = platform_device_root();
  if (!root) {
    fprintf(stderr,
            "%s: DEVICE_ROOT is not set to a device tree directory; refusing to start "
            "(create one with: devsim init DIR, then: devsim run DIR -- %s)\n",
            program ? program : "program", program ? program : "PROGRAM");
    exit(2);
  }
  if (chdir(root) != 0) {
    fprintf(stderr, "%s: cannot enter device root %s: %s\n", program, root, strerror(errno));
    exit(2);
  }
  platform_log_install();
}
