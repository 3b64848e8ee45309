// The key reader and key queue that the operator checks and the keypad
// command wait on: one thread reads every input device under "/dev/input"
// and queues key presses (at most 256, oldest first) under one mutex and
// condition variable.
#define LOG_TAG "Kestrno"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/text.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr int kMaxDevices = 16;
constexpr int kTouchContact = 330;  // BTN_TOUCH: a touch, not a key
constexpr int kKeyStateMax = 0x2FF;
// A trackball sum leaving -3..3 makes a key press.
constexpr int kTrackballStep = 3;
constexpr int kKeyTrackballDown = 108;
constexpr int kKeyTrackballUp = 103;

pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
int g_queue[KESTRINO_KEY_QUEUE_MAX];
int g_queued = 0;
int g_key_state[kKeyStateMax + 1];

struct pollfd g_fds[kMaxDevices];
int g_nfds = 0;
bool g_started = false;

void push_key(int code) {
  pthread_mutex_lock(&g_mu);
  if (g_queued < KESTRINO_KEY_QUEUE_MAX) {
    g_queue[g_queued++] = code;
    pthread_cond_signal(&g_cond);
  }
  pthread_mutex_unlock(&g_mu);
}

int pop_locked() {
  int key = g_queue[0];
  memmove(g_queue, g_queue + 1, static_cast<size_t>(g_queued - 1) * sizeof g_queue[0]);
  g_queued--;
  return key;
}

void handle_event(const input_event& ev, int* trackball_sum) {
  if (ev.type == EV_SYN) return;
  if (ev.type == EV_REL && ev.code == REL_Y) {
    *trackball_sum += ev.value;
    if (*trackball_sum > kTrackballStep || *trackball_sum < -kTrackballStep) {
      push_key(*trackball_sum > kTrackballStep ? kKeyTrackballDown : kKeyTrackballUp);
      *trackball_sum = 0;
    }
    return;
  }
  if (ev.type != EV_KEY || ev.code > kKeyStateMax) return;
  g_key_state[ev.code] = ev.value > 0;
  KLOGD("%s: %d\n", "key", ev.code);
  if (ev.value > 0 && ev.code != kTouchContact) push_key(ev.code);
}

void* input_thread(void*) {
  int trackball_sum = 0;
  while (g_nfds > 0) {
    int n = dev_poll(g_fds, static_cast<nfds_t>(g_nfds), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      KLOGE("poll on input devices failed\n");
      return nullptr;
    }
    for (int i = 0; i < g_nfds; i++) {
      if (g_fds[i].revents & POLLIN) {
        input_event ev;
        ssize_t r = dev_read(g_fds[i].fd, &ev, sizeof ev);
        if (r == static_cast<ssize_t>(sizeof ev)) handle_event(ev, &trackball_sum);
        if (r > 0 || (r < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      } else if (!(g_fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))) {
        continue;
      }
      // The device went away: stop watching it.
      dev_close(g_fds[i].fd);
      g_fds[i] = g_fds[--g_nfds];
      i--;
    }
  }
  KLOGD("no input device left\n");
  return nullptr;
}

}  // namespace

extern "C" int key_init(void) {
  if (g_started) return g_nfds;
  g_started = true;
  DIR* d = dev_opendir("/dev/input");
  if (!d) {
    KLOGE("can't open /dev/input\n");
    return 0;
  }
  while (struct dirent* ent = readdir(d)) {
    if (strncmp(ent->d_name, "event", 5) != 0 || g_nfds >= kMaxDevices) continue;
    char path[64];
    if (text_format(path, sizeof path, "/dev/input/%s", ent->d_name) < 0) continue;
    int fd = dev_open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      KLOGE("can't open %s\n", path);
      continue;
    }
    g_fds[g_nfds].fd = fd;
    g_fds[g_nfds].events = POLLIN;
    g_nfds++;
  }
  closedir(d);
  KLOGD("%d input devices\n", g_nfds);
  if (g_nfds > 0 && kestrino_start_thread(input_thread, nullptr, 1) != 0)
    KLOGE("can't start the key reader\n");
  return g_nfds;
}

extern "C" int ui_wait_key(time_t deadline) {
  struct timespec ts = {deadline, 0};
  pthread_mutex_lock(&g_mu);
  int rc = 0;
  while (g_queued == 0 && rc != ETIMEDOUT)
    rc = platform_cond_clockwait(&g_cond, &g_mu, CLOCK_REALTIME, &ts);
  int key = -1;
  if (g_queued > 0) key = pop_locked();
  pthread_mutex_unlock(&g_mu);
  KLOGD("[%s]: key=%d,ret=%d\n", __func__, key, rc);
  return key;
}

extern "C" int ui_read_key(void) {
  pthread_mutex_lock(&g_mu);
  int key = g_queued > 0 ? pop_locked() : -1;
  pthread_mutex_unlock(&g_mu);
  return key;
}

extern "C" void ui_clear_key_queue(void) {
  pthread_mutex_lock(&g_mu);
  g_queued = 0;
  pthread_mutex_unlock(&g_mu);
}
