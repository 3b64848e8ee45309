// Device paths. Module code names files by their device paths ("/sys/...",
// "/productinfo/...", "/dev/..."); this header maps them to where they live.
// On the device a path is itself. On the host every device path resolves
// under the device root named by the environment variable DEVICE_ROOT, and
// never outside it: ".." cannot climb above the root.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Largest resolved path, terminator included.
#define PLATFORM_PATH_MAX 4096

// The device root ("" on the device, the DEVICE_ROOT directory on the host),
// or NULL on the host when DEVICE_ROOT is unset or not a directory.
const char* platform_device_root(void);

// Resolves `device_path` into `out` (size `out_size`). Relative paths are
// taken from the device's "/", which is also every program's working
// directory. "." and ".." are folded lexically and ".." at the top stays at
// the top. Returns 0, or -1 with errno ENAMETOOLONG (does not fit), ENOENT
// (no device root) or EINVAL (NULL or empty path).
int platform_path(const char* device_path, char* out, size_t out_size);

// Program start-up for anything that touches device paths: on the host it
// checks DEVICE_ROOT, and when it is missing prints a message naming
// `program` to stderr and ends the process with status 2 before anything is
// touched. Then it changes the working directory to the root and installs
// the host log sink (see platform/log.h). May end the process; nothing else
// in the platform layer does, except platform_reboot.
void platform_start(const char* program);

#ifdef __cplusplus
}

#include <string>

namespace platform {
// Resolved path as a string; empty when it cannot be resolved.
std::string path(const char* device_path);
inline std::string path(const std::string& device_path) { return path(device_path.c_str()); }
}  // namespace platform
#endif
