// The modem side of the simulated board, as quarrybench meets it at start-up:
//
// - the modem control service: the abstract stream socket "control_modem"
//   in the device's network namespace. Its messages are free text; a
//   scenario decides what each connection hears and when it is closed:
//
//     sim::modem::ControlService svc(dev.root());
//     ASSERT_TRUE(svc.accept(5000));        // the program connected
//     svc.send("Modem Alive");
//
// - the readback ports "/dev/stty_lte0", "/dev/stty_lte3", "/dev/stty_w0"
//   and "/dev/stty_w3": nodes that open read-write, take every write and
//   never have anything to read (a read blocks until the descriptor is
//   closed). Their model is the "modem" model library of the device tree.
//
// Every wait takes a limit in milliseconds. One thread uses a service at a
// time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::modem {

class ControlService {
 public:
  // Starts serving "control_modem" in the namespace of the device at
  // `device_root` (the host's when it has none).
  explicit ControlService(const std::string& device_root);
  ~ControlService();
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

  bool serving() const { return listen_fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Accepts the next connection (an earlier one is closed). False when none
  // came within the limit.
  bool accept(int timeout_ms);
  // Sends `bytes` in one write on the current connection.
  bool send(const std::string& bytes);
  // Closes the current connection (the client reads end of stream).
  void hang_up();
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  int accepted_ = 0;
  std::string error_;
};

// True for the device paths of the readback ports.
bool is_readback_port(const char* device_path);

// The AT channels: "/dev/stty_lteN" and "/dev/stty_wN" for N of 1, 2, 4, 5,
// 7, 8, 10 and 11 (normal and telephony channel of stacks 0 to 3). Each open
// is one end of a socket pair; a responder thread on the other end answers
// every command (ended by "\r") from the script and ends when the
// descriptor is closed.
//
// The script, a host file under the device root, holds one rule a line
// ("#" starts a comment):
//
//   [NODE ]PATTERN => ANSWER [;; ANSWER ...]
//
// PATTERN is the whole command, or a beginning of it followed by "*" ("*"
// alone matches any). A NODE ("/dev/stty_w4") limits the rule to that
// channel. The first rule that matches answers; with several ANSWERs the
// n-th command the rule answers gets the n-th, the last one repeating. An
// ANSWER is items separated by "|": a line (sent with "\r\n"), "<delay MS>"
// (a pause of device milliseconds), "<part TEXT>" (TEXT without a line
// end, in one write; "\\r" and "\\n" in it stand for CR and LF) or "<stop>" (nothing more is sent on this descriptor). A command no rule matches is answered "OK". The script
// is read again for every command.
//
// The transcript, a host file beside it, gets "NODE > COMMAND" for every
// command and "NODE < LINE" for every line sent.
bool is_at_channel(const char* device_path);
std::string at_script_path(const std::string& root);
std::string at_transcript_path(const std::string& root);
// Lines of the transcript (empty when there is none).
std::string at_transcript(const std::string& root);
// Replaces the script.
void set_at_script(const std::string& root, const std::string& script);

// A fake local daemon ("tolvad", "vetchcore") in the device's namespace: it
// accepts every connection and records each one's bytes, up to the end of
// the connection, as one message.
class DaemonRecorder {
 public:
  DaemonRecorder(const std::string& device_root, const std::string& name);
  ~DaemonRecorder();
  DaemonRecorder(const DaemonRecorder&) = delete;
  DaemonRecorder& operator=(const DaemonRecorder&) = delete;
  bool serving() const { return listen_fd_ >= 0; }
  const std::string& error() const { return error_; }
  // Waits until `count` messages arrived; false when the limit passed.
  bool wait_for(size_t count, int timeout_ms);
  std::vector<std::string> messages();

 private:
  void serve();
  int listen_fd_ = -1;
  int stop_fd_[2] = {-1, -1};
  std::string error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  std::thread thread_;
};

}  // namespace sim::modem
