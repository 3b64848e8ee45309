// Internal to the kestrino library: command 21's built-in sensor checks over
// the shared sensor service client (quarrybench/services/sensors.h), and the
// encodings of their replies.
//
// Sensors are found by Android sensor type (1 accelerometer, 2 magnetic
// field, 4 gyroscope, 5 light, 6 pressure, 8 proximity): the first listed
// sensor of the type. Every check connects anew (sensorOpen) and lists the
// sensors again; every measurement judges only events that arrived while
// it ran. Each check runs one reader thread beside the link thread; a
// reader still blocked in the service at the check's time limit is
// abandoned: its context is marked and it ends by itself whenever the
// service lets go, writing nothing that a later check reads. While an
// abandoned reader of a sensor type still waits, no new reader of that type
// starts (a measurement of it fails, an availability check goes on without
// reading). All functions run on the link thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Connects to the service (10 attempts, 100 ms apart) and lists its
// sensors anew: 0 when a proxy exists, -1 otherwise.
int sensorOpen(void);
// Logs only; 0.
int sensorClose(void);
// Availability check of one sensor type: find, activate, 200 ms, one read
// of at most 1.9 s, deactivate. 0, or -1 when the type is not listed or an
// activate call fails.
int sensorActivate(int type);
// The type and, through the pointers, the service handle and list index of
// the first listed sensor of `type`; -1 when none is listed.
int SKD_sensorgetid(int type, int* handle, int* index);
// One activate call (`on` 0 or 1), then 100 ms. 0, or -1 when the call
// fails.
int SKD_sensorActivate(int handle, int on);

// The measurements: 0 pass, 1 fail. Each stores its words for the reply
// (sensor_reply) and leaves its result cell to the caller.
int test_asensor_start(void);
int test_lsensor_start(int mode);  // 1 light, 2 proximity
int test_gsensor_start(void);
int test_msensor_start(void);
int test_psensor_start(void);

// Command 21's built-in part: data byte 0 is a sensor type to check, or
// 0x20 for the operator measurement of kind data byte 1 in mode data byte 2.
// Returns the reply length written to `rsp` or -1.
int sensor_builtin(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);

// The measured words as the replies carry them.
struct sensor_words {
  uint32_t x, y, z;        // magnitudes
  uint8_t sx, sy, sz;      // 1 when the value was negative
  uint8_t accuracy;        // magnetic field: the event's status byte
};
// |value| * scale as an unsigned integer, fraction dropped, saturated at
// `max` (NaN reads as 0); *negative (when not NULL) is 1 for a value below 0.
uint32_t sensor_magnitude(float value, float scale, uint32_t max, uint8_t* negative);
// The reply of operator measurement `kind` (1 accelerometer, 2 light or
// proximity by `mode`, 4 magnetic field, 5 pressure) from `w`: its length
// (12, 2 or 1, 10, 3), or -1 for a kind without value bytes. `rsp` holds
// at least 12 bytes.
int sensor_reply(int kind, int mode, const struct sensor_words* w, uint8_t* rsp);

#ifdef __cplusplus
}
#endif
