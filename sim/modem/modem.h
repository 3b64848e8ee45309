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

#include <string>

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

}  // namespace sim::modem
