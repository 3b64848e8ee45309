// Device paths. Module code names files by their device paths ("/sys/...",
// "/productinfo/...", "/dev/..."); this header maps them to where they live.
// On the device a path is itself. On the host every device path resolves
// under the device root named by the environment variable DEVICE_ROOT, and
// never outside it: ".." cannot climb above the root, and a symbolic link in
// the tree resolves inside the root too (an absolute target is taken from
// the root). The one exception are the tree's links to host files, which
// reads follow and writes refuse (see platform/files.h).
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

// Resolves `device_path` into `out` (size `out_size`): the host path for a
// reader that can only open by name (a loader, a font library). Relative
// paths are taken from the device's "/", which is also every program's
// working directory. "." and ".." are folded first and ".." at the top stays
// at the top; links that exist are then resolved inside the root, a host
// link is kept as it stands, and components that do not exist are kept as
// written. Anything that writes goes through platform/files.h instead, which
// resolves and acts in one step. Returns 0, or -1 with errno ENAMETOOLONG
// (does not fit), ENOENT (no device root), EINVAL (NULL or empty path) or
// ELOOP (too many links).
int platform_path(const char* device_path, char* out, size_t out_size);

// Program start-up for anything that touches device paths: on the host it
// checks DEVICE_ROOT, and when it is missing prints a message naming
// `program` to stderr and ends the process with status 2 before anything is
// touched. Then it makes DEVICE_ROOT absolute (a relative root would name
// another place once inside it; child processes inherit the absolute one),
// changes the working directory to the root and installs the host log sink
// (see platform/log.h). May end the process; nothing else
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
