// The workers of one sensor item and the context they share.
//
// A worker can be blocked inside sensor_poll for as long as its sensor is
// silent, so an item never waits for one without a bound. The context is
// reference counted: the item and every worker hold a reference, and it is
// freed by whoever lets go last. Stopping clears the run flag, wakes every
// waiter, joins the workers that end within the bound and detaches the rest.
// A worker that comes back from a poll after the stop sees the run flag
// cleared and then touches only the context (its lock, its buffers, its own
// reference) before it ends.
#pragma once

#include <pthread.h>

#include <atomic>

#include "quarrybench/services/sensors.h"

enum { SENSOR_RUN_SLOTS = 3, SENSOR_RUN_EVENTS = 100 };

struct sensor_run;
typedef void (*sensor_run_fn)(sensor_run* ctx, int slot);

struct sensor_run_slot {
  sensor_run* ctx;
  int index;
  sensor_run_fn fn;
  pthread_t thread;
  bool started;
  bool done;  // under ctx->lock
};

struct sensor_run {
  std::atomic<int> refs;
  std::atomic<int> run;  // 1 while the item wants its workers
  pthread_mutex_t lock;
  pthread_cond_t cond;   // CLOCK_MONOTONIC; broadcast on every change
  sensor_run_slot slots[SENSOR_RUN_SLOTS];
  sensors_event_t buf[SENSOR_RUN_SLOTS][SENSOR_RUN_EVENTS];  // one per slot
  // Magnetometer hand-over, under `lock`.
  sensors_event_t latest;
  unsigned cycles;  // sampling cycles finished
};

// A new context with one reference (the item's) and the run flag set.
sensor_run* sensor_run_new(void);
void sensor_run_unref(sensor_run* ctx);
// Starts `fn` as worker `slot`. False (logged) when the thread could not be made.
bool sensor_run_start(sensor_run* ctx, int slot, sensor_run_fn fn);
// Waits until every started worker has ended or `limit_ms` of device time
// passed; true when all ended.
bool sensor_run_wait(sensor_run* ctx, int limit_ms);
// Clears the run flag, wakes the workers, joins those that end within
// `limit_ms` of device time and detaches the others. Drops the item's
// reference: `ctx` must not be used afterwards.
void sensor_run_stop(sensor_run* ctx, int limit_ms);
// Wakes every waiter on the context (the lock must not be held).
void sensor_run_wake(sensor_run* ctx);
// Waits on the context's condition until woken or `deadline_ms` (device
// CLOCK_MONOTONIC ms, from sensor_run_now_ms) passes; the lock is held.
void sensor_run_wait_locked(sensor_run* ctx, long long deadline_ms);
long long sensor_run_now_ms(void);
