// The audio pipe recorder, the headset's state node and input devices, and
// the mixer's control file (see audio_sim.h). Works on host paths under the
// device root.
#include "sim/audio/audio_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "sim/input/input.h"

namespace sim::audio {
namespace {

std::string make_parents(const std::string& host_path) {
  for (size_t at = 1; (at = host_path.find('/', at)) != std::string::npos; at++) {
    std::string dir = host_path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return "cannot make " + dir + ": " + strerror(errno);
  }
  return "";
}

std::string card_file(const std::string& root, unsigned card) {
  return root + "/dev/snd/controlC" + std::to_string(card);
}

}  // namespace

PipeRecorder::PipeRecorder(const std::string& device_root, Mode mode,
                           const std::string& device_path)
    : path_(device_root + device_path) {
  error_ = make_parents(path_);
  if (!error_.empty()) return;
  unlink(path_.c_str());
  if (mkfifo(path_.c_str(), 0666) != 0) {
    error_ = "cannot make the pipe " + path_ + ": " + strerror(errno);
    return;
  }
  read_fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (read_fd_ < 0) {
    error_ = "cannot open the pipe " + path_ + ": " + strerror(errno);
    return;
  }
  if (mode == kStalled) {
    hold_fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (hold_fd_ < 0) {
      error_ = "cannot hold the pipe " + path_ + ": " + strerror(errno);
      return;
    }
    char fill[4096];
    memset(fill, 'x', sizeof fill);
    while (write(hold_fd_, fill, sizeof fill) > 0) {
    }
    // A write smaller than a page may still fit: fill the rest byte by byte.
    while (write(hold_fd_, fill, 1) > 0) {
    }
    return;
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    error_ = std::string("eventfd: ") + strerror(errno);
    return;
  }
  thread_ = std::thread(&PipeRecorder::serve, this);
}

PipeRecorder::~PipeRecorder() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    ssize_t w = write(stop_fd_, &one, sizeof one);
    (void)w;
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  if (hold_fd_ >= 0) close(hold_fd_);
  if (read_fd_ >= 0) close(read_fd_);
  unlink(path_.c_str());
}

// A command ends when its writer closes (the read finds the end of the
// pipe). The read end is then opened anew before the old one is closed:
// the FIFO never lacks a reader, so a writer's non-blocking open always
// succeeds, and the new end reports a hang-up only for writers after it.
void PipeRecorder::serve() {
  std::string current;
  for (;;) {
    pollfd p[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
    char buf[1024];
    for (;;) {
      ssize_t n = read(read_fd_, buf, sizeof buf);
      if (n > 0) {
        current.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        if (!current.empty()) {
          std::lock_guard<std::mutex> lock(mu_);
          commands_.push_back(current);
          cv_.notify_all();
        }
        current.clear();
        int fresh = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fresh >= 0) {
          close(read_fd_);
          read_fd_ = fresh;
        }
      }
      break;  // the end, or EAGAIN: the writer is still there
    }
  }
}

bool PipeRecorder::wait_for(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return commands_.size() >= count; });
}

std::vector<std::string> PipeRecorder::commands() {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::string set_headset_state(const std::string& root, int state) {
  const std::string path = root + kHeadsetState;
  std::string err = make_parents(path);
  if (!err.empty()) return err;
  // In place and never shorter than a whole value: a reader that keeps the
  // node open never reads an empty node.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open " + path + ": " + strerror(errno);
  const std::string text = std::to_string(state) + "\n";
  ssize_t n = pwrite(fd, text.data(), text.size(), 0);
  int ok = n == static_cast<ssize_t>(text.size()) && ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  close(fd);
  return ok ? "" : "cannot write " + path;
}

std::string add_headset_devices(const std::string& root, std::string* key_node,
                                std::string* jack_node) {
  size_t next = sim::input::nodes(root).size();
  *key_node = "event" + std::to_string(next);
  *jack_node = "event" + std::to_string(next + 1);
  std::string err = sim::input::add_device(
      root, *key_node, std::string("name=") + kHeadsetKeyName + "\nkeys=" + std::to_string(kHeadsetKey) + "\n");
  if (!err.empty()) return err;
  return sim::input::add_device(root, *jack_node, std::string("name=") + kJackName + "\n");
}

std::string jack(const std::string& root, const std::string& jack_node, bool headphone,
                 bool microphone) {
  return sim::input::send(root, jack_node,
                          {{EV_SW, SW_HEADPHONE_INSERT, headphone ? 1 : 0},
                           {EV_SW, SW_MICROPHONE_INSERT, microphone ? 1 : 0},
                           {EV_SYN, SYN_REPORT, 0}});
}

std::string set_mixer(const std::string& root, unsigned card, const std::string& controls) {
  const std::string path = card_file(root, card);
  std::string err = make_parents(path);
  if (!err.empty()) return err;
  std::ofstream out(path, std::ios::trunc);
  out << controls;
  return out ? "" : "cannot write " + path;
}

std::string mixer_value(const std::string& root, unsigned card, const std::string& name) {
  std::ifstream in(card_file(root, card));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

}  // namespace sim::audio
