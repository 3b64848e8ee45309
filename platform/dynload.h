// Run-time loading of libraries by device path ("/vendor/lib/npidevice/...",
// "/vendor/lib/kestrino/...", the hw directories). On the host the path
// resolves under the device root; the libraries there are host builds.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// dlopen of a device path; NULL on failure (dlerror tells why).
void* platform_dlopen(const char* device_path, int flags);

#ifdef __cplusplus
}
#endif
