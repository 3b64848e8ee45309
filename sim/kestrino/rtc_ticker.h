// The simulated board's real-time clock as "/proc/driver/rtc": a thread
// rewrites the node's text in place (same length, no truncation, so a
// reader that keeps the file open sees the new time after a rewind) once
// per second of the device clock, starting from a chosen time of day.
//
//   sim::kestrino::RtcTicker rtc(dev.root(), 10 * 3600 + 15 * 60 + 58);
//
// A tick is kRtcTickMs of the device's clock, so on a device whose clock
// runs N times faster (platform/clock.h) it comes N times as often in real
// time. The first tick comes half a tick after the start, so a reader that
// starts with the ticker and waits whole seconds always reads between two
// ticks.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>

namespace sim::kestrino {

constexpr int kRtcTickMs = 1000;
constexpr const char* kRtcNode = "/proc/driver/rtc";

// The node's text for a time of day of `seconds` (taken modulo one day),
// in the kernel's layout: "rtc_time\t: HH:MM:SS\nrtc_date\t: 2026-12-21\n...".
std::string rtc_text(long seconds);

class RtcTicker {
 public:
  RtcTicker(const std::string& device_root, long start_seconds);
  ~RtcTicker();
  RtcTicker(const RtcTicker&) = delete;
  RtcTicker& operator=(const RtcTicker&) = delete;

  // Device-clock time of day shown now, in seconds.
  long now() const { return seconds_.load(); }

 private:
  void run();
  void write_now();
  std::string path_;
  int64_t tick_host_ms_;  // one tick in real milliseconds
  std::atomic<long> seconds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim::kestrino
