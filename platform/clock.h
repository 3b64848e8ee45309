// Time: clock readings, sleeps and the time limits of waits. Module code
// uses these in place of clock_gettime(2), gettimeofday(2), time(2),
// sleep(3), usleep(3), nanosleep(2), poll(2) and pthread_cond_timedwait(3),
// so that every reading, sleep and limit runs on the device's clock.
//
// On the device that clock is the kernel's and every call here is the C
// library's. On the host a simulated device can run its clock faster: the
// file "/dev/sim/clock" under the device root holds key=value lines
//   scale=N              the device's clock runs N times faster (N >= 1)
//   origin_monotonic=NS  host CLOCK_MONOTONIC when the scale was set (ns)
//   origin_realtime=NS   host CLOCK_REALTIME at that moment (ns)
// and each process reads it once, on its first call. A missing file, or a
// scale of 1, leaves the host's clocks as they are. With a scale N every
// reading is a pure function of the host's monotonic clock and the file:
//   device monotonic = origin_monotonic + (host monotonic - origin_monotonic) * N
//   device realtime  = origin_realtime  + (host monotonic - origin_monotonic) * N
// so all processes of one device read the same clock, and the wall clock
// starts at the host's wall time when the scale was set. Sleeps and time
// limits last 1/N of their length in host time.
//
// Clocks: CLOCK_MONOTONIC and CLOCK_BOOTTIME read the device's monotonic
// clock (the simulated device never suspends), CLOCK_REALTIME its wall
// clock; any other clock id fails with EINVAL while a scale is in force.
//
// Nothing here ends the process.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

// As clock_gettime(2): 0, or -1 with errno EINVAL.
int platform_clock_gettime(clockid_t clock, struct timespec* ts);
// As gettimeofday(2) without a time zone: the device's wall clock; 0.
int platform_gettimeofday(struct timeval* tv);
// As time(2): seconds of the device's wall clock, also stored in *t when t
// is not NULL.
time_t platform_time(time_t* t);

// Sleeps of device time. As nanosleep(2): 0, or -1 with errno EINTR (and
// the device time left in *rem when rem is not NULL) or EINVAL.
int platform_nanosleep(const struct timespec* req, struct timespec* rem);
// As usleep(3): 0, or -1 with errno EINTR.
int platform_usleep(useconds_t us);
// As sleep(3): 0, or the whole seconds left (rounded up) when a signal
// ended the sleep.
unsigned platform_sleep(unsigned seconds);

// As poll(2) with `timeout_ms` in device milliseconds (negative: no limit,
// 0: no wait).
int platform_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);

// Waits on `cond` (with `mutex` locked) until signalled or until `deadline`
// passes on the device's `clock` (CLOCK_MONOTONIC or CLOCK_REALTIME, read
// with platform_clock_gettime), whatever clock the condition variable was
// made with. Returns 0, ETIMEDOUT or EINVAL, as pthread_cond_timedwait(3)
// does (spurious wake-ups included).
int platform_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                            const struct timespec* deadline);

// The scale in force for this process: 1 on the device and by default.
int platform_clock_scale(void);

// Test hook: reads "/dev/sim/clock" again on the next call, for a test
// process that moves from one device root to another.
void platform_clock_reload(void);

#ifdef __cplusplus
}
#endif
