// System properties and the init service controls.
//
// On the host the store is one file per property under
// "$DEVICE_ROOT/dev/__properties__", shared by every process of that device
// root; each property carries a change serial that grows on every set.
// Setting "ctl.start" or "ctl.stop" to a service name asks the simulated init
// to start or stop it: it records the request in the effects file and flips
// "init.svc.NAME" to "running" or "stopped". A scenario changes what a
// service does with a file "$DEVICE_ROOT/dev/init/NAME" of key=value lines:
//   start=running|stopped|none   state after ctl.start (default running)
//   stop=stopped|running|none    state after ctl.stop (default stopped)
//   delay_ms=N                   the state changes N ms after the request
//   exec=PROGRAM ARGS...         a process of the device started on ctl.start
//                                and ended on ctl.stop (platform/host/init_host.h);
//                                a program that is not there leaves the state
//                                as it was
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 256
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (or `default_value`, or "" when that is NULL)
// into `value` (PROPERTY_VALUE_MAX bytes) and returns its length.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key`. Returns 0, or -1 with errno EINVAL (bad name, value longer than
// PROPERTY_VALUE_MAX - 1), EPERM ("ro." property already set) or an I/O
// error.
int property_set(const char* key, const char* value);

// Change serial of `key`: 0 while it has never been set.
unsigned platform_property_serial(const char* key);

// Waits until the serial of `key` differs from `old_serial` or `timeout_ms`
// passes. Returns the new serial, or `old_serial` on timeout.
unsigned platform_property_wait(const char* key, unsigned old_serial, int timeout_ms);

#ifdef __cplusplus
}
#endif
