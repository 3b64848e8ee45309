/*
 * Builds a device tree in a temporary directory, starts programs against it and watches them
 * through files. Device owns the directory: it must exist before a Process is started on it, and
 * its destructor deletes it. Process forks a program with stdout and stderr sent to a file inside
 * that tree, so output() and the waits on the log work by rereading files. Waiting is polling
 * against a steady clock, so changes to the wall clock do not move a deadline. Failures to set
 * things up are thrown as runtime_error, while timeouts are return values.
 */
#include "sim/harness.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/host/host_access.h"
#include "platform/host/host_files.h"
#include "platform/properties.h"
#include "sim/device_tree.h"
#include "sim/netns.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Prefers /dev/shm when it is a writable directory, then a non-empty TMPDIR, then /tmp.
std::string temp_base() {
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  const char* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Zero keeps nftw walking, so an entry that can't be removed does not stop the rest of the
  // cleanup.
  return 0;
}

}  // namespace

Device::Device() {
  std::string tmpl = temp_base() + "/simdev.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy of
  // the template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("can't make a device directory");
  root_ = buf.data();
  std::string err = make_device_tree(root_);
  if (!err.empty()) throw std::runtime_error(err);
  const char* scale = getenv("SIM_CLOCK_SCALE");
  if (scale && *scale) set_clock_scale(atoi(scale));
  netns_pid_ = netns_ensure(root_);
}

// Once the delegated constructor has returned, the object counts as built, so ~Device still runs
// if set_clock_scale throws here.
Device::Device(int clock_scale) : Device() { set_clock_scale(clock_scale); }

void Device::set_clock_scale(int scale) {
  if (platform::host::clock_scale_set_at(root_, scale) != 0)
    throw std::runtime_error("can't set the clock scale " + std::to_string(scale));
}

int Device::clock_scale() const { return platform::host::clock_scale_at(root_); }

Device::~Device() {
  netns_release(root_);
  // FTW_DEPTH visits a directory after its contents, when it can be removed. FTW_PHYS keeps the
  // walk from following symbolic links out of the tree.
  nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void Device::write(const std::string& device_path, const std::string& content, int mode) {
  std::string err = put_file(root_, device_path, content, mode);
  if (!err.empty()) throw std::runtime_error(err);
}

std::string Device::read(const std::string& device_path) const {
  return platform::host::read_file(host_path(device_path));
}

bool Device::exists(const std::string& device_path) const {
  struct stat st;
  // lstat looks at the entry itself, so a dangling symbolic link counts as existing.
  return lstat(host_path(device_path).c_str(), &st) == 0;
}

void Device::remove(const std::string& device_path) { ::remove(host_path(device_path).c_str()); }

void Device::set_property(const std::string& key, const std::string& value) {
  if (platform::host::property_set_at(root_.c_str(), key.c_str(), value.c_str()) != 0)
    throw std::runtime_error("can't set property " + key);
}

std::string Device::property(const std::string& key) const {
  char value[PROPERTY_VALUE_MAX];
  platform::host::property_get_at(root_.c_str(), key.c_str(), value, "");
  return value;
}

bool Device::wait_in(const std::string& device_path, const std::string& text, int timeout_ms,
                     size_t* cursor) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t from = cursor ? *cursor : 0;
  for (;;) {
    // The whole file is read again on each pass, and the deadline is tested after the search, so a
    // timeout of 0 still makes one check.
    std::string content = read(device_path);
    size_t at = content.size() > from ? content.find(text, from) : std::string::npos;
    if (at != std::string::npos) {
      // A match of 4 characters at offset 10 leaves the cursor at 14, so the next wait can't find
      // the same occurrence again.
      if (cursor) *cursor = at + text.size();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Device::wait_for_log(const std::string& text, int timeout_ms, size_t* cursor) const {
  return wait_in("/dev/log/main", text, timeout_ms, cursor);
}

bool Device::wait_for_effect(const std::string& text, int timeout_ms, size_t* cursor) const {
  return wait_in("/dev/effects", text, timeout_ms, cursor);
}

bool Device::enter_network() const { return netns_enter(root_); }

std::vector<std::string> exec_argv(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  const char* wrapper = getenv("SIM_EXEC_WRAPPER");
  if (wrapper) {
    // Splits on spaces alone, with no quoting: "qemu-arm -L /lib" gives three words, and runs of
    // spaces give no empty ones.
    for (const char* p = wrapper; *p;) {
      while (*p == ' ') p++;
      const char* s = p;
      while (*p && *p != ' ') p++;
      if (p > s) out.emplace_back(s, p - s);
    }
  }
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

int run_shell(const std::string& line, std::string* output) {
  std::string cmd;
  // An empty argv yields just the wrapper's words, which go in front of the shell line.
  for (const auto& w : exec_argv({})) cmd += w + " ";
  cmd += line + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe is read to its end before pclose, so a program with much output can't block on a full
  // pipe while it is being waited for.
  int st = pclose(p);
  if (output) *output = out;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Process::Process(const Device& dev, const std::vector<std::string>& argv,
                 const ProcessOptions& opts) {
  if (argv.empty()) throw std::runtime_error("no program to run");
  static int counter = 0;
  // The pid and the counter together give each start its own file, even when several test
  // processes share a device.
  output_path_ = dev.root() + "/dev/sim/output." + std::to_string(getpid()) + "." +
                 std::to_string(++counter);
  int out = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("can't create " + output_path_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (opts.join_network) netns_enter(dev.root());
    // The copies made by dup2 don't inherit O_CLOEXEC, so descriptors 1 and 2 survive the exec
    // while the original closes.
    dup2(out, 1);
    dup2(out, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    setpgid(0, 0);
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    if (opts.log_to_stderr) setenv("PLATFORM_LOG_STDERR", "1", 1);
    // putenv keeps the pointer it is given, hence a copy that is never freed.
    for (const auto& e : opts.env) putenv(strdup(e.c_str()));
    std::vector<std::string> full = exec_argv(argv);
    std::vector<char*> args;
    // These pointers lead into the strings of `full`, which must stay unchanged until execv.
    // args[0] must be a path, as execv does not search PATH.
    for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    fprintf(stderr, "can't run %s: %s\n", args[0], strerror(errno));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  setpgid(pid_, pid_);  // also in the child: whichever runs first wins
  close(out);
}

Process::~Process() {
  if (!reaped_) stop(500);
}

bool Process::running() { return wait(0) == -1; }

int Process::wait(int timeout_ms) {
  // Once the child is reaped its pid may be reused, so later calls answer from the stored status
  // and don't touch the pid.
  if (reaped_) return status_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = st;
      // This is the raw wait status: exit code 3 comes back as 768 and needs WEXITSTATUS.
      return st;
    }
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      return status_;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Process::stop(int grace_ms) {
  if (reaped_) return status_;
  // The program leads its own process group: its helpers end with it.
  if (kill(-pid_, SIGTERM) != 0) kill(pid_, SIGTERM);
  // A program that ends within the grace time is reaped here, so SIGKILL is sent just when this
  // wait runs out.
  int st = wait(grace_ms);
  if (st != -1) return st;
  if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
  return wait(5000);
}

std::string Process::output() const { return platform::host::read_file(output_path_); }

int run_command(const Device& dev, const std::vector<std::string>& argv, int timeout_ms,
                std::string* output, const ProcessOptions& opts) {
  Process p(dev, argv, opts);
  int st = p.wait(timeout_ms);
  if (st == -1) p.stop(100);
  // Read after the stop, so it includes what the program printed while it was being ended. The
  // result stays -1 after a timeout, whatever status stop() collected.
  if (output) *output = p.output();
  return st;
}

}  // namespace sim
