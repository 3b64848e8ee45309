// Scenario harness: a simulated device in a temporary directory, programs
// started on it, and waits with deadlines. Several waits of the programs
// never end by themselves, so every wait here takes a limit.
//
//   sim::Device dev;                                // default tree, own netns
//   sim::Process p(dev, {QUARRYBENCH_PATH});
//   ASSERT_TRUE(dev.wait_for_log("show root menu", 5000));
//   p.stop();
//
// The harness's own limits are host milliseconds. A device's clock may run
// faster (platform/clock.h): then the programs' sleeps and time limits pass
// N times faster while the harness's do not. SIM_CLOCK_SCALE=N in the
// environment gives every Device that does not choose its own scale that
// scale, to run a whole suite on a fast clock.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

class Device {
 public:
  // Lays out the default tree in a fresh temporary directory (on tmpfs when
  // /dev/shm is usable) and, when possible, a private network namespace.
  // The clock runs at SIM_CLOCK_SCALE's scale, else at the host's pace.
  Device();
  // The same with the clock running `clock_scale` times faster.
  explicit Device(int clock_scale);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& root() const { return root_; }
  std::string host_path(const std::string& device_path) const { return root_ + device_path; }
  bool has_own_network() const { return netns_pid_ > 0; }

  // Sets the scale of the device's clock, with its origin now. Programs
  // started afterwards run on it; a running program keeps the clock it read.
  void set_clock_scale(int scale);
  int clock_scale() const;

  // Files by device path. read() gives "" for a missing file.
  void write(const std::string& device_path, const std::string& content, int mode = 0644);
  std::string read(const std::string& device_path) const;
  bool exists(const std::string& device_path) const;
  void remove(const std::string& device_path);

  // Properties through the same store the programs use.
  void set_property(const std::string& key, const std::string& value);
  std::string property(const std::string& key) const;

  std::string log() const { return read("/dev/log/main"); }
  std::string effects() const { return read("/dev/effects"); }

  // Waits until `text` appears in the log (or the effects file) at or after
  // *cursor (0 when cursor is null); on success *cursor moves past the match.
  bool wait_for_log(const std::string& text, int timeout_ms, size_t* cursor = nullptr) const;
  bool wait_for_effect(const std::string& text, int timeout_ms, size_t* cursor = nullptr) const;

  // Moves the calling thread into the device's network namespace (for a
  // fake daemon served from a test thread). False when it has none.
  bool enter_network() const;

 private:
  bool wait_in(const std::string& device_path, const std::string& text, int timeout_ms,
               size_t* cursor) const;
  std::string root_;
  pid_t netns_pid_ = 0;
};

struct ProcessOptions {
  std::vector<std::string> env;  // extra "NAME=value" entries
  bool join_network = true;      // run inside the device's namespace
  bool log_to_stderr = false;    // PLATFORM_LOG_STDERR=1
};

// A program running on a device: DEVICE_ROOT set, stdout and stderr captured.
class Process {
 public:
  Process(const Device& dev, const std::vector<std::string>& argv,
          const ProcessOptions& opts = ProcessOptions());
  ~Process();  // stops it when still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Exit status as waitpid gives it, or -1 when `timeout_ms` passed first.
  int wait(int timeout_ms);
  // SIGTERM, then SIGKILL after `grace_ms`; returns the wait status.
  int stop(int grace_ms = 2000);
  // What the program wrote to stdout and stderr so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string output_path_;
};

// The argv to exec for a program of this build: when the environment has
// SIM_EXEC_WRAPPER (the emulator of a cross build, "qemu-arm-static"), its
// words come first, since the programs of a cross build cannot be exec'd
// directly.
std::vector<std::string> exec_argv(const std::vector<std::string>& argv);

// Runs a shell line whose first word is a program of this build (through
// exec_argv's wrapper), to its end; returns the exit code (-1 when it did not
// exit normally) and stores what it printed to stdout and stderr. For the
// tests' own fixed command lines only.
int run_shell(const std::string& line, std::string* output);

// Runs a command to its end with a limit; returns its wait status (or -1 on
// timeout, after killing it) and stores what it printed.
int run_command(const Device& dev, const std::vector<std::string>& argv, int timeout_ms,
                std::string* output, const ProcessOptions& opts = ProcessOptions());

}  // namespace sim
