// Device model behind "/dev/input/event*": stands in for the kernel's evdev
// driver. The node is a regular file holding the device's description
// (sim/input/input.h); injected events are appended, as native input_event
// records, to the device's queue file "/dev/sim/input/<node>.events". Each
// open descriptor is the read end of a pipe fed by a follower thread that
// tails the queue file from the moment of the open, so every descriptor of
// every process sees every event, as with a real device. The name, bit,
// property and absolute-axis ioctls are answered from the description.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/device_root.h"
#include "platform/files.h"
#include "sim/input/input.h"
#include "sim/model_library.h"

namespace {

const char kPrefix[] = "/dev/input/event";

struct Open {
  sim::input::Description desc;
  std::string queue;
  int queue_fd = -1;
  int write_end = -1;
  int stop = -1;   // eventfd: the follower ends when it is readable
  int notify = -1; // inotify on the queue file, -1: poll every few ms
  off_t offset = 0;
  std::thread follower;
};

// Waits until `fd` is writable or the stop event fires; false on stop.
bool wait_writable(Open* o) {
  pollfd p[2] = {{o->write_end, POLLOUT, 0}, {o->stop, POLLIN, 0}};
  for (;;) {
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) return false;
    if (p[0].revents & (POLLERR | POLLHUP)) return false;
    if (p[0].revents & POLLOUT) return true;
  }
}

// Copies whole records appended since the last look into the pipe.
bool forward(Open* o) {
  const size_t rec = sizeof(struct input_event);
  char buf[64 * sizeof(struct input_event)];
  for (;;) {
    ssize_t n = pread(o->queue_fd, buf, sizeof buf, o->offset);
    if (n <= 0) return true;
    size_t whole = static_cast<size_t>(n) / rec * rec;
    if (whole == 0) return true;  // a record being written: next time
    for (size_t at = 0; at < whole;) {
      ssize_t w = write(o->write_end, buf + at, whole - at);
      if (w > 0) {
        at += static_cast<size_t>(w);
      } else if (w < 0 && errno == EAGAIN) {
        if (!wait_writable(o)) return false;
      } else if (w < 0 && errno != EINTR) {
        return false;  // the reader is gone
      }
    }
    o->offset += static_cast<off_t>(whole);
  }
}

void follow(Open* o) {
  for (;;) {
    if (!forward(o)) return;
    pollfd p[2] = {{o->stop, POLLIN, 0}, {o->notify, POLLIN, 0}};
    int r = poll(p, o->notify >= 0 ? 2 : 1, o->notify >= 0 ? -1 : 5);
    if (r < 0 && errno != EINTR) return;
    if (p[0].revents & POLLIN) return;
    if (o->notify >= 0 && (p[1].revents & POLLIN)) {
      char ev[4096];
      while (read(o->notify, ev, sizeof ev) > 0) {
      }
    }
  }
}

void release(Open* o) {
  if (o->follower.joinable()) {
    uint64_t one = 1;
    ssize_t n = write(o->stop, &one, sizeof one);
    (void)n;
    o->follower.join();
  }
  for (int fd : {o->queue_fd, o->write_end, o->stop, o->notify})
    if (fd >= 0) close(fd);
  delete o;
}

int ev_claims(const char* device_path) {
  return strncmp(device_path, kPrefix, sizeof kPrefix - 1) == 0;
}

int ev_open(const char* device_path, const char* host_path, int flags, void** state) {
  const char* root = platform_device_root();
  if (!root) {
    errno = ENOENT;
    return -1;
  }
  auto* o = new Open;
  std::string err;
  if (!sim::input::read_description(host_path, &o->desc, &err)) {
    delete o;
    errno = ENOENT;
    return -1;
  }
  const char* node = strrchr(device_path, '/') + 1;
  o->queue = sim::input::queue_path(root, node);
  int p[2];
  o->queue_fd = open(o->queue.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  o->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (o->queue_fd < 0 || o->stop < 0 || pipe2(p, O_CLOEXEC) != 0) {
    int e = errno;
    release(o);
    errno = e;
    return -1;
  }
  o->write_end = p[1];
  fcntl(o->write_end, F_SETFL, O_NONBLOCK);
  if (flags & O_NONBLOCK) fcntl(p[0], F_SETFL, O_NONBLOCK);
  // Watch first, then take the end: nothing appended in between is missed.
  o->notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (o->notify >= 0 && inotify_add_watch(o->notify, o->queue.c_str(), IN_MODIFY) < 0) {
    close(o->notify);
    o->notify = -1;
  }
  off_t end = lseek(o->queue_fd, 0, SEEK_END);
  o->offset = end < 0 ? 0 : end / static_cast<off_t>(sizeof(struct input_event)) *
                                static_cast<off_t>(sizeof(struct input_event));
  o->follower = std::thread(follow, o);
  *state = o;
  return p[0];
}

// Copies `n` bytes of a bit map into the caller's buffer of `len` bytes;
// returns the count copied, as the driver does.
int copy_bits(const unsigned char* bits, size_t n, void* arg, size_t len) {
  size_t k = std::min(n, len);
  memcpy(arg, bits, k);
  return static_cast<int>(k);
}

int ev_ioctl(void* state, int, unsigned long request, void* arg) {
  auto* o = static_cast<Open*>(state);
  const sim::input::Description& d = o->desc;
  if (_IOC_TYPE(request) != 'E') {
    errno = ENOTTY;
    return -1;
  }
  const unsigned nr = _IOC_NR(request);
  const size_t size = _IOC_SIZE(request);
  if (request == EVIOCGVERSION) {
    *static_cast<int*>(arg) = EV_VERSION;
    return 0;
  }
  if (request == EVIOCGID) {
    input_id id{};
    id.bustype = BUS_VIRTUAL;
    *static_cast<input_id*>(arg) = id;
    return 0;
  }
  if (request == EVIOCGRAB) return 0;
  if (_IOC_DIR(request) == _IOC_READ && nr == _IOC_NR(EVIOCGNAME(0))) {
    if (size == 0) return 0;
    size_t k = std::min(d.name.size() + 1, size);
    memcpy(arg, d.name.c_str(), k);
    static_cast<char*>(arg)[k - 1] = 0;
    return static_cast<int>(k);
  }
  if (_IOC_DIR(request) == _IOC_READ && nr == _IOC_NR(EVIOCGPROP(0)))
    return copy_bits(d.prop_bits, sizeof d.prop_bits, arg, size);
  if (_IOC_DIR(request) == _IOC_READ && nr == _IOC_NR(EVIOCGKEY(0))) {
    memset(arg, 0, size);  // no key is held down
    return static_cast<int>(std::min<size_t>(size, KEY_MAX / 8 + 1));
  }
  if (_IOC_DIR(request) == _IOC_READ && nr >= _IOC_NR(EVIOCGBIT(0, 0)) &&
      nr < _IOC_NR(EVIOCGBIT(0, 0)) + EV_MAX) {
    switch (nr - _IOC_NR(EVIOCGBIT(0, 0))) {
      case 0: return copy_bits(d.ev_bits, sizeof d.ev_bits, arg, size);
      case EV_KEY: return copy_bits(d.key_bits, sizeof d.key_bits, arg, size);
      case EV_REL: return copy_bits(d.rel_bits, sizeof d.rel_bits, arg, size);
      case EV_ABS: return copy_bits(d.abs_bits, sizeof d.abs_bits, arg, size);
      default:
        memset(arg, 0, size);
        return static_cast<int>(size);
    }
  }
  if (_IOC_DIR(request) == _IOC_READ && nr >= _IOC_NR(EVIOCGABS(0)) &&
      nr <= _IOC_NR(EVIOCGABS(ABS_MAX)) && size >= sizeof(input_absinfo)) {
    if (!(d.ev_bits[0] & (1 << EV_ABS))) {
      errno = EINVAL;  // the driver has no axis information for this device
      return -1;
    }
    *static_cast<input_absinfo*>(arg) = d.abs[nr - _IOC_NR(EVIOCGABS(0))];
    return 0;
  }
  errno = EINVAL;
  return -1;
}

void ev_close(void* state, int) { release(static_cast<Open*>(state)); }

const dev_model kEvdevModel = {"evdev", ev_claims, ev_open, ev_ioctl, nullptr, ev_close};
SIM_DEVICE_MODEL(kEvdevModel);

}  // namespace
