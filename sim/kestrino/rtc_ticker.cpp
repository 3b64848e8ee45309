#include "sim/kestrino/rtc_ticker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>

#include "platform/host/host_access.h"

namespace sim::kestrino {

std::string rtc_text(long seconds) {
  long s = ((seconds % 86400) + 86400) % 86400;
  char buf[256];
  snprintf(buf, sizeof buf,
           "rtc_time\t: %02ld:%02ld:%02ld\nrtc_date\t: 2026-12-21\nalrm_time\t: 00:00:00\n"
           "alrm_date\t: 2026-12-22\nalarm_IRQ\t: no\n24hr\t\t: yes\n",
           s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

RtcTicker::RtcTicker(const std::string& device_root, long start_seconds)
    : path_(device_root + kRtcNode),
      tick_host_ms_(platform::host::clock_host_ms_at(device_root, kRtcTickMs)),
      seconds_(start_seconds) {
  mkdir(path_.substr(0, path_.rfind('/')).c_str(), 0755);
  write_now();
  thread_ = std::thread([this] { run(); });
}

RtcTicker::~RtcTicker() {
  stop_ = true;
  thread_.join();
}

void RtcTicker::write_now() {
  std::string text = rtc_text(seconds_.load());
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
  if (fd < 0) return;
  // In place: the text keeps its length, so no reader ever sees it shorter.
  ssize_t n = pwrite(fd, text.data(), text.size(), 0);
  (void)n;
  close(fd);
}

void RtcTicker::run() {
  using clock = std::chrono::steady_clock;
  // The first tick comes half a tick after the start: a reader that starts
  // with the clock and waits whole seconds reads between ticks.
  auto next = clock::now() - std::chrono::milliseconds(tick_host_ms_ / 2);
  while (!stop_) {
    next += std::chrono::milliseconds(tick_host_ms_);
    // Short steps, so that the destructor never waits a whole tick.
    while (!stop_ && clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (stop_) break;
    seconds_++;
    write_now();
  }
}

}  // namespace sim::kestrino
