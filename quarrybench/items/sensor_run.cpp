// Creates, starts, waits for and stops the worker threads behind a sensor item. sensor_run_new
// hands the item a counted reference, sensor_run_start adds one per thread, and sensor_run_entry
// runs the callback, marks the slot done under the lock and drops that reference. sensor_run_stop
// clears the run flag before it wakes the waiters, then joins or detaches the started slots.
// Deadlines and the condition variable share the monotonic clock, so a change of wall time doesn't
// move a timeout.
#define LOG_TAG "FACTORY"

#include "quarrybench/items/sensor_run.h"

#include <string.h>
#include <time.h>

#include <new>

#include "platform/clock.h"
#include "platform/log.h"

long long sensor_run_now_ms(void) {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

sensor_run* sensor_run_new(void) {
  // Value-initialisation zeroes the slots and counters, so a slot that was not started is skipped
  // by wait and stop.
  sensor_run* ctx = new (std::nothrow) sensor_run();
  if (!ctx) return nullptr;
  ctx->refs = 1;
  ctx->run = 1;
  pthread_mutex_init(&ctx->lock, nullptr);
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&ctx->cond, &a);
  pthread_condattr_destroy(&a);
  return ctx;
}

void sensor_run_unref(sensor_run* ctx) {
  if (ctx && --ctx->refs == 0) {
    pthread_cond_destroy(&ctx->cond);
    pthread_mutex_destroy(&ctx->lock);
    delete ctx;
  }
}

namespace {
void* sensor_run_entry(void* arg) {
  sensor_run_slot* slot = static_cast<sensor_run_slot*>(arg);
  sensor_run* ctx = slot->ctx;
  slot->fn(ctx, slot->index);
  pthread_mutex_lock(&ctx->lock);
  slot->done = true;
  pthread_cond_broadcast(&ctx->cond);
  pthread_mutex_unlock(&ctx->lock);
  sensor_run_unref(ctx);
  return nullptr;
}
}  // namespace

bool sensor_run_start(sensor_run* ctx, int slot, sensor_run_fn fn) {
  if (!ctx || slot < 0 || slot >= SENSOR_RUN_SLOTS) return false;
  sensor_run_slot* s = &ctx->slots[slot];
  s->ctx = ctx;
  s->index = slot;
  s->fn = fn;
  s->done = false;
  // Taken before the thread exists, since a quick worker may drop its reference before
  // pthread_create returns; the failure path gives it back.
  ctx->refs++;
  if (pthread_create(&s->thread, nullptr, sensor_run_entry, s) != 0) {
    ctx->refs--;
    LOGE("mmitest sensor worker %d start failed.\n", slot);
    return false;
  }
  s->started = true;
  return true;
}

void sensor_run_wake(sensor_run* ctx) {
  pthread_mutex_lock(&ctx->lock);
  pthread_cond_broadcast(&ctx->cond);
  pthread_mutex_unlock(&ctx->lock);
}

void sensor_run_wait_locked(sensor_run* ctx, long long deadline_ms) {
  // Splits milliseconds into seconds and nanoseconds: 12345 becomes 12 s and 345000000 ns.
  timespec d = {(time_t)(deadline_ms / 1000), (long)(deadline_ms % 1000) * 1000000L};
  platform_cond_clockwait(&ctx->cond, &ctx->lock, CLOCK_MONOTONIC, &d);
}

namespace {
bool all_done_locked(sensor_run* ctx) {
  for (const sensor_run_slot& s : ctx->slots)
    if (s.started && !s.done) return false;
  return true;
}
}  // namespace

bool sensor_run_wait(sensor_run* ctx, int limit_ms) {
  long long deadline = sensor_run_now_ms() + limit_ms;
  pthread_mutex_lock(&ctx->lock);
  while (!all_done_locked(ctx) && sensor_run_now_ms() < deadline)
    sensor_run_wait_locked(ctx, deadline);
  bool done = all_done_locked(ctx);
  pthread_mutex_unlock(&ctx->lock);
  return done;
}

void sensor_run_stop(sensor_run* ctx, int limit_ms) {
  if (!ctx) return;
  ctx->run = 0;
  sensor_run_wake(ctx);
  sensor_run_wait(ctx, limit_ms);
  for (sensor_run_slot& s : ctx->slots) {
    if (!s.started) continue;
    // Read again per slot, so a worker that ended just after the wait ran out is still joined.
    pthread_mutex_lock(&ctx->lock);
    bool done = s.done;
    pthread_mutex_unlock(&ctx->lock);
    if (done) {
      pthread_join(s.thread, nullptr);
    } else {
      LOGE("mmitest sensor worker %d still in a poll, left behind\n", s.index);
      pthread_detach(s.thread);
    }
    s.started = false;
  }
  sensor_run_unref(ctx);
}
