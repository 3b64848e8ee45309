// Input devices and the key queue. The input thread is the only reader of
// the devices and the only writer of the key state; the queue, its count,
// the key state and the headset flags are guarded by one mutex, and every
// writer signals one condition variable. Time limits run on the device's
// monotonic clock (platform/clock.h).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "screen/screen_internal.h"

namespace {

const int kMaxDevices = 16;
const int kDefaultWaitLimitMs = 20000;
const int kHeadsetKey = 226;
// The sum has to pass this value, so it takes a motion of 4 in one direction to make a key.
const int kRelSumLimit = 3;

// ---- devices
// A wait without limit polls in slices of this length so that a stop
// request is seen.
const int kPollSliceMs = 50;

// Only the first g_ndevs entries are in use. There is no lock, and ev_get closes and moves entries
// while it runs.
pollfd g_fds[kMaxDevices];
int g_ndevs = 0;
std::atomic<bool> g_stopping{false};
ui_event_filter g_filter = nullptr;

// ---- queue
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond;
pthread_once_t g_cond_once = PTHREAD_ONCE_INIT;
// A plain array with the oldest key at index 0 and g_count valid entries, not a ring.
int g_queue[KEY_QUEUE_SIZE];
int g_count = 0;
unsigned char g_key_state[KEY_STATE_CODES];
// wait_headset_key reads and clears these without the queue lock.
std::atomic<unsigned char> g_headset_waiting{0};
std::atomic<unsigned char> g_headset_pressed{0};
std::atomic<int> g_wait_limit_ms{kDefaultWaitLimitMs};
// Atomic, because ui_set_unqueued_key stores it without taking g_lock.
std::atomic<int> g_unqueued_key{-1};
int g_max_items = 0;

// ---- the thread
pthread_mutex_t g_thread_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_thread_cond = PTHREAD_COND_INITIALIZER;
// Guarded by g_thread_lock. It stays true until the thread is past its last event, and
// input_thread_stop waits for that.
bool g_thread_running = false;

// The static initialiser would tie the condition to the wall clock. The deadlines here are
// absolute monotonic times, so the clock has to be set through an attribute at run time.
void init_cond() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&g_cond, &attr);
  pthread_condattr_destroy(&attr);
}
// Use this instead of g_cond itself: it makes sure that the condition is initialised, once,
// whichever thread comes first.
pthread_cond_t* cond() {
  pthread_once(&g_cond_once, init_cond);
  return &g_cond;
}

// Appends a code under the lock; false when the queue is full.
bool enqueue_locked(int code) {
  if (g_count >= KEY_QUEUE_SIZE) return false;
  g_queue[g_count++] = code;
  pthread_cond_signal(cond());
  return true;
}

// Needs the lock and at least one queued key; with g_count 0 the size below would wrap to a huge
// number. From 103, 108, 116 it returns 103, moves two ints down and leaves 108, 116.
int dequeue_locked() {
  int key = g_queue[0];
  memmove(g_queue, g_queue + 1, sizeof(int) * static_cast<size_t>(g_count - 1));
  g_count--;
  return key;
}

void add_ms(timespec* t, int ms) {
  t->tv_sec += ms / 1000;
  t->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // One carry is enough, since both parts are below a second: 5 s 900000000 ns plus 250 ms makes
  // 1150000000 ns, stored as 6 s 150000000 ns.
  if (t->tv_nsec >= 1000000000L) {
    t->tv_sec++;
    t->tv_nsec -= 1000000000L;
  }
}

}  // namespace

extern "C" int ev_init(void) {
  DIR* dir = dev_opendir("/dev/input");
  if (!dir) return 0;
  // Every "event" entry counts: the listing's order is arbitrary (on ext4 a
  // real device can come first), so none is passed over. Sorted for a
  // stable device order.
  std::vector<std::string> names;
  while (dirent* de = readdir(dir))
    if (strncmp(de->d_name, "event", 5) == 0) names.push_back(de->d_name);
  closedir(dir);
  // The order is by text, so "event10" comes before "event2".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (g_ndevs >= kMaxDevices) break;
    std::string path = "/dev/input/" + name;
    int fd = dev_open(path.c_str(), O_RDONLY);
    // A node that cannot be opened is skipped and takes no slot.
    if (fd < 0) continue;
    g_fds[g_ndevs].fd = fd;
    g_fds[g_ndevs].events = POLLIN;
    g_ndevs++;
  }
  return 0;
}

extern "C" int ev_count(void) { return g_ndevs; }

// The input thread uses the same array without a lock, so it should have left before this runs.
extern "C" void ev_exit(void) {
  for (int i = 0; i < g_ndevs; i++) dev_close(g_fds[i].fd);
  g_ndevs = 0;
}

// Each pass polls all devices and returns after the first whole record, lowest slot first. Events
// of other devices stay unread until a later call.
extern "C" int ev_get(struct input_event* ev, int dont_wait) {
  for (;;) {
    if (g_stopping) return -1;
    int r = dev_poll(g_fds, static_cast<nfds_t>(g_ndevs), dont_wait ? 0 : kPollSliceMs);
    if (r > 0) {
      for (int i = 0; i < g_ndevs; i++) {
        short revents = g_fds[i].revents;
        if (revents & POLLIN) {
          ssize_t got = dev_read(g_fds[i].fd, ev, sizeof *ev);
          // A short or failed read does not end the call; the scan goes on with the next device.
          if (got == static_cast<ssize_t>(sizeof *ev)) return g_fds[i].fd;
        } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
          // The device went away; polling it again would report it at once
          // for ever.
          dev_close(g_fds[i].fd);
          // The last entry fills the gap, with the revents of this same poll, and i-- makes the
          // loop examine it in its new slot.
          g_fds[i] = g_fds[--g_ndevs];
          i--;
        }
      }
    }
    if (dont_wait || g_stopping) return -1;
    // An interrupted poll is repeated; any other failure goes back to the caller.
    if (r < 0 && errno != EINTR) return -1;
  }
}

extern "C" void ui_set_event_filter(ui_event_filter filter) { g_filter = filter; }

// Each event passes the filter, then becomes a key or is dropped, and only then is g_lock taken.
// The lock is therefore never held while waiting for a device or inside the filter.
extern "C" void* input_thread(void*) {
  // Nobody joins this thread; input_thread_stop learns of its end through g_thread_running.
  pthread_detach(pthread_self());
  int rel_sum = 0;
  struct input_event ev;
  while (!g_stopping) {
    int fd = ev_get(&ev, 0);
    if (fd < 0) continue;
    if (g_filter) g_filter(fd, &ev);
    // Leaves before rel_sum is reset, so the sync events between small motions do not wipe out the
    // sum.
    if (ev.type == EV_SYN) continue;
    bool made = false;
    if (ev.type == EV_REL) {
      if (ev.code != REL_Y) continue;
      // Motions of 2 and 1 add up to 3 and make nothing; one more step of 1 gives 4, which becomes
      // KEY_DOWN, and the sum restarts at 0. Opposite motions cancel out.
      rel_sum += ev.value;
      if (rel_sum > kRelSumLimit) {
        ev.type = EV_KEY;
        ev.code = KEY_DOWN;
        ev.value = 1;
      } else if (rel_sum < -kRelSumLimit) {
        ev.type = EV_KEY;
        ev.code = KEY_UP;
        ev.value = 1;
      } else {
        continue;
      }
      made = true;
    }
    // Other event types get here too, so a button press also discards an unfinished motion.
    rel_sum = 0;
    if (ev.type != EV_KEY || ev.code >= KEY_STATE_CODES) continue;
    pthread_mutex_lock(&g_lock);
    // Stored before the queue test: ui_key_state also follows releases, the unqueued key and
    // presses that find the queue full.
    g_key_state[ev.code] = static_cast<unsigned char>(ev.value);
    // Autorepeat (value 2) queues the code again; a release (0) only changes the state.
    if ((made || ev.value >= 1) && g_count < KEY_QUEUE_SIZE && ev.code != g_unqueued_key) {
      if (g_headset_waiting && ev.code == kHeadsetKey)
        g_headset_pressed = 1;
      else
        enqueue_locked(ev.code);
    }
    pthread_mutex_unlock(&g_lock);
  }
  pthread_mutex_lock(&g_thread_lock);
  g_thread_running = false;
  pthread_cond_broadcast(&g_thread_cond);
  pthread_mutex_unlock(&g_thread_lock);
  return nullptr;
}

extern "C" int input_thread_start(void) {
  pthread_mutex_lock(&g_thread_lock);
  if (g_thread_running) {
    pthread_mutex_unlock(&g_thread_lock);
    return 0;
  }
  // Has to happen before the thread exists, or its loop could see an old stop request and end at
  // once.
  g_stopping = false;
  pthread_t t;
  // The lock is held across creation. Even a thread that ends immediately can clear
  // g_thread_running only after it was set here.
  int err = pthread_create(&t, nullptr, input_thread, nullptr);
  if (err == 0) g_thread_running = true;
  pthread_mutex_unlock(&g_thread_lock);
  if (err != 0) {
    // pthread_create returns its error and does not set errno.
    errno = err;
    GLOGE("can't start the input thread\n");
    return -1;
  }
  return 0;
}

// Returns at once when no thread runs. It must not be called on the input thread, for instance
// from the event filter, because it would wait for itself.
extern "C" void input_thread_stop(void) {
  g_stopping = true;
  pthread_mutex_lock(&g_thread_lock);
  while (g_thread_running) pthread_cond_wait(&g_thread_cond, &g_thread_lock);
  pthread_mutex_unlock(&g_thread_lock);
  // Cleared only after the thread has left; while it is set, ev_get returns -1 to every caller.
  g_stopping = false;
}

extern "C" int ui_wait_key(void) {
  pthread_mutex_lock(&g_lock);
  if (g_count == 0) {
    timespec deadline;
    platform_clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Read once, so a limit changed during the wait applies from the next call.
    const int limit = g_wait_limit_ms;
    add_ms(&deadline, limit);
    while (g_count == 0) {
      int r = platform_cond_clockwait(cond(), &g_lock, CLOCK_MONOTONIC, &deadline);
      if (r == ETIMEDOUT) {
        // A key that arrived at this moment stays queued.
        pthread_mutex_unlock(&g_lock);
        return KEY_WAIT_TIMEOUT;
      }
      // Woken without a key: the limit starts over from the old deadline.
      if (g_count == 0) add_ms(&deadline, limit);
    }
  }
  int key = dequeue_locked();
  pthread_mutex_unlock(&g_lock);
  return key;
}

// Unlike ui_wait_key, the deadline stays fixed across wake-ups, and the queue is looked at once
// more after a timeout, so a key that arrives at the last moment is returned.
extern "C" int ui_take_key(int timeout_ms) {
  pthread_mutex_lock(&g_lock);
  if (g_count == 0 && timeout_ms > 0) {
    timespec deadline;
    platform_clock_gettime(CLOCK_MONOTONIC, &deadline);
    add_ms(&deadline, timeout_ms);
    while (g_count == 0)
      if (platform_cond_clockwait(cond(), &g_lock, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT) break;
  }
  int key = g_count > 0 ? dequeue_locked() : -1;
  pthread_mutex_unlock(&g_lock);
  return key;
}

extern "C" void ui_set_unqueued_key(int code) { g_unqueued_key = code; }

extern "C" void ui_set_wait_key_limit(int ms) { g_wait_limit_ms = ms > 0 ? ms : kDefaultWaitLimitMs; }
extern "C" int ui_wait_key_limit(void) { return g_wait_limit_ms; }

extern "C" void ui_clear_key_queue(void) {
  pthread_mutex_lock(&g_lock);
  // Resetting the count is enough. Key states and a caught headset press are kept.
  g_count = 0;
  pthread_mutex_unlock(&g_lock);
}

// The code goes straight into the queue and leaves the key state alone. Another judgement adds
// nothing, and a full queue drops the result.
extern "C" void ui_push_result(int judgement) {
  pthread_mutex_lock(&g_lock);
  if (g_count < KEY_QUEUE_SIZE) {
    switch (judgement) {
      case 0: g_queue[g_count++] = KEY_BACK; break;
      case 1: g_queue[g_count++] = KEY_VOLUMEDOWN; break;
      case 2: g_queue[g_count++] = KEY_POWER; break;
      default: break;
    }
    pthread_cond_signal(cond());
  }
  pthread_mutex_unlock(&g_lock);
}

extern "C" void ui_queue_key(int code) {
  pthread_mutex_lock(&g_lock);
  // This path skips the unqueued-key and headset tests, so even those codes are queued.
  enqueue_locked(code);
  pthread_mutex_unlock(&g_lock);
}

extern "C" int ui_key_count(void) {
  pthread_mutex_lock(&g_lock);
  int n = g_count;
  pthread_mutex_unlock(&g_lock);
  return n;
}

extern "C" int ui_key_state(int code) {
  if (code < 0 || code >= KEY_STATE_CODES) return 0;
  pthread_mutex_lock(&g_lock);
  int v = g_key_state[code];
  pthread_mutex_unlock(&g_lock);
  return v;
}

// Setting the waiting flag makes input_thread divert code 226 to g_headset_pressed. The loop looks
// up to 1001 times, 1 ms apart. After a 0 the flag stays set, so a press between two calls is
// remembered and the next call returns 1 at once.
extern "C" int wait_headset_key(void) {
  g_headset_waiting = 1;
  for (int i = 0; i < 1001; i++) {
    if (g_headset_pressed) {
      g_headset_pressed = 0;
      g_headset_waiting = 0;
      return 1;
    }
    platform_usleep(1000);
  }
  return 0;
}

extern "C" void ui_set_max_items(int n) { g_max_items = n; }
extern "C" int ui_max_items(void) { return g_max_items; }

extern "C" int device_handle_key(int key) {
  // Row numbers are tested before the key codes, so a page must have fewer rows than the lowest
  // code used below. With 8 rows, key 3 returns 3. The actions are negative and cannot be mistaken
  // for a row.
  if (key >= 1 && key <= g_max_items) {
    GLOGD("press item No = %d\n", key);
    return key;
  }
  switch (key) {
    case KEY_VIR_FAIL:
      GLOGD("press KEY_VIR_FAIL, the action: GO_HOME\n");
      return ACTION_GO_HOME;
    case KEY_VIR_NEXT_PAGE:
      GLOGD("press KEY_VIR_NEXT_PAGE, the action: NEXT_PAGE\n");
      return ACTION_NEXT_PAGE;
    case KEY_VOLUMEDOWN:
      GLOGD("press KEY_VOLUMEDOWN, the action: HIGHLIGHT_DOWN\n");
      return ACTION_HIGHLIGHT_DOWN;
    case KEY_VOLUMEUP:
      GLOGD("press KEY_VOLUMEUP, the action: SELECT_ITEM\n");
      return ACTION_SELECT_ITEM;
    case KEY_POWER:
      GLOGD("press KEY_POWER, the action: GO_BACK\n");
      return ACTION_GO_BACK;
    // KEY_WAIT_TIMEOUT from ui_wait_key ends here as well, so a wait that ran out causes no
    // action.
    default:
      GLOGD("default, the action: NO_ACTION\n");
      return ACTION_NO_ACTION;
  }
}
