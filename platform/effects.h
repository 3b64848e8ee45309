// Effects on the device: reboot, signals, kernel modules, mounts, wake locks.
//
// On the host none of these reaches the machine. Each is recorded as one text
// line "<pid> <what> <args>" appended to "$DEVICE_ROOT/dev/effects" and
// simulated:
// - platform_reboot records and ends the calling process (status 0) at
//   once, as a reboot would: stdio is flushed, no exit handlers run.
// - platform_kill only signals processes of the simulated /proc under the
//   root ("$DEVICE_ROOT/proc/<pid>/status"); it never signals a host process.
//   A terminating signal removes the simulated process.
// - module loads/unloads and mounts succeed unless the scenario file
//   "$DEVICE_ROOT/dev/sim/results" has a line "<what>=<errno>" (for example
//   "init_module=17" or "mount=19"); a failure returns -1 with that errno.
// - wake locks write the name to "/sys/power/wake_lock" or
//   "/sys/power/wake_unlock" when those files exist.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// android_reboot commands.
#define ANDROID_RB_RESTART 0xDEAD0001
#define ANDROID_RB_POWEROFF 0xDEAD0002
#define ANDROID_RB_RESTART2 0xDEAD0003

// Appends one line to the effects file (a newline is added). Returns 0 or -1.
int platform_effect(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reboot with `reason` (may be NULL). Does not return on success.
int platform_reboot(unsigned cmd, int flags, const char* reason);

int platform_kill(pid_t pid, int sig);

int platform_init_module(const void* image, size_t len, const char* params);
int platform_delete_module(const char* name, unsigned flags);

int platform_mount(const char* source, const char* target, const char* fstype,
                   unsigned long flags, const void* data);
int platform_umount(const char* target);

// Flushes the device's file systems (on the host: the root's file system).
void platform_sync(void);

// Wake locks, as the platform's legacy interface names them. Return 0 or -1.
#define PARTIAL_WAKE_LOCK 1
#define FULL_WAKE_LOCK 2
int acquire_wake_lock(int lock, const char* id);
int release_wake_lock(const char* id);

#ifdef __cplusplus
}
#endif
