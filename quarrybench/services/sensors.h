// The sensor service client shared by both test programs: one connection
// to android.hardware.sensors@1.0::ISensors "default", the sensor list built
// once, activation by list index and blocking polls of legacy events; and
// the search for an input device by name that the touch, headset and FM
// items use.
//
// The connection and the list are written only by sensor_load, on the
// thread that runs the items; one sensor item runs at a time. The only
// call that ends the process is handleHidlDeath (a transport failure of the
// list or activation calls).
#pragma once

#include <string>
#include <vector>

#include "quarrybench/services/sensor_hal.h"

// sensor_load's result as the items keep it: -1 until a load succeeded.
extern int senloaded;
// The sensors of the service, addressed by index; `handle` goes to the
// service. sensor_count equals sensor_list.size().
extern std::vector<sensor_t> sensor_list;
extern int sensor_count;

// Connects (at most 10 attempts, 100 ms apart) and builds the list. 0, or
// -1 when no service could be reached.
int sensor_load(void);
// Appends every sensor the service lists; returns the number received.
int sensor_getlist(void);
// Index of the first listed sensor whose name contains `name` (letter case
// ignored), -1 when none does or `name` is NULL.
int getSensorId(const char* name);
// Switches the sensor at `index` on (enable 1: flush, then batch with a
// report latency of `delay_ms`) or off (enable 0).
void activate_sensors(int index, int delay_ms, int enable);
// Looks `name` up and switches it on (50 ms) or off: its index, or -1 (then
// nothing goes to the service).
int sensor_enable(const char* name);
int sensor_disable(const char* name);
// Blocks until the service delivers; up to `max` events into `buf`. The
// number of events, -1 on a service error, -19 without a connection.
int sensor_poll(sensors_event_t* buf, unsigned max);
// Ends the process: the service failed under a call that cannot go on.
[[noreturn]] void handleHidlDeath(const std::string& detail);

// First position of `needle` in `hay`, letter case ignored; NULL for an
// empty needle or no match.
char* stristr(const char* hay, const char* needle);
// Descriptor (read-only, non-blocking) of the first "/dev/input/eventN"
// (N from 0 to 15, up to the first missing node) whose device name contains
// `pattern`; -1 when none does.
int get_sensor_name(const char* pattern);

// Test hook: forgets the connection and the list (start-of-process state).
void sensor_client_reset(void);

// kestrino's use of the client. sensor_reload forgets the list, connects
// again (as sensor_load) and lists the sensors anew: 0, or -1 when no
// service could be reached. sensor_activate_handle makes one activate call
// (no flush, no batch) for a service handle: 0, or -1 without a connection
// or when the call's transport fails; it never ends the process. Both run
// on one thread; sensor_poll may run beside them on readers.
int sensor_reload(void);
int sensor_activate_handle(int handle, int enable);
