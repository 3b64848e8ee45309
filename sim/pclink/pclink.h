// The PC side of the kestrino link on a simulated device: serves the
// abstract socket "eng_kestrno_sck" in the device's network namespace,
// accepts the agent, takes its hello and exchanges framed requests and
// replies. Used by scenario tests directly and by `devsim pclink`.
//
//   sim::PcLink link(dev.root());
//   sim::Process agent(dev, {KESTRINO_PATH});
//   std::string hello;
//   ASSERT_TRUE(link.wait_agent(5000, &hello));        // hello == "ImKestrino"
//   sim::PcReply r;
//   ASSERT_TRUE(link.request(0, std::string(1, '\0'), &r));
//
// Every wait takes a limit in milliseconds. One thread uses a PcLink at a
// time.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace sim {

// A request frame: 4 unused bytes, the frame length (8 + data, LE), the
// type byte and the command id, then the data.
std::string kestrino_frame(uint8_t cmd, const std::string& data, uint8_t type = 0x38);

struct PcReply {
  int32_t length = 0;   // the length word as sent
  std::string payload;  // the bytes after it (only when length > 0)
};

// "4b 65 73"; and a payload as text when every byte is printable ASCII
// (or a tab or newline), "" otherwise.
std::string hex_bytes(const std::string& bytes);
std::string printable_text(const std::string& bytes);
// Parses hex digits, ignoring spaces, ':' and a leading "0x"; false on any
// other character or an odd digit count.
bool parse_hex(const std::string& text, std::string* out);

class PcLink {
 public:
  // Starts serving `name` in the network namespace of the device at
  // `device_root` (the host's when it has none). serving() tells whether it
  // worked; error() why not.
  explicit PcLink(const std::string& device_root, const std::string& name = "eng_kestrno_sck");
  ~PcLink();
  PcLink(const PcLink&) = delete;
  PcLink& operator=(const PcLink&) = delete;

  bool serving() const { return listen_fd_ >= 0; }
  bool connected() const { return link_fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Accepts the next connection (closing an earlier one) and reads up to
  // 10 hello bytes from it. True when a connection came and sent exactly
  // "ImKestrino"; *hello receives what arrived in either case.
  bool wait_agent(int timeout_ms, std::string* hello = nullptr);
  // Peer credentials of the connected agent.
  bool agent_pid(pid_t* pid) const;

  // Writes raw bytes to the agent in one write. False when not connected or
  // the write failed.
  bool send_bytes(const std::string& bytes);
  // Reads one reply: 4 length bytes, then the payload when the length is
  // positive. False when it did not come whole within the limit.
  bool read_reply(PcReply* reply, int timeout_ms);
  // send_bytes(kestrino_frame(cmd, data)) and read_reply.
  bool request(uint8_t cmd, const std::string& data, PcReply* reply, int timeout_ms = 10000);
  // True when nothing but the end of the stream arrives within the limit
  // (bytes that do arrive are stored in *extra and make it false).
  bool wait_closed_by_agent(int timeout_ms, std::string* extra = nullptr);

  // Closes the connection to the agent; the socket stays served.
  void close_link();
  // Shuts down only the sending half of the connection: the agent reads
  // the end of the stream while its replies still could come through.
  void half_close();
  // Closes the connection and stops serving the name.
  void stop_serving();

  // For servers that poll: the listening and the connected descriptors.
  int listen_fd() const { return listen_fd_; }
  int link_fd() const { return link_fd_; }

 private:
  bool read_exact(std::string* out, size_t n, int timeout_ms);
  int listen_fd_ = -1;
  int link_fd_ = -1;
  std::string error_;
};

}  // namespace sim
