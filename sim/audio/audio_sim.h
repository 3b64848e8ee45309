// The simulated board's audio side as the factory programs meet it:
//
// - the audio service's test-control pipe "/dev/pipe/mmi.audio.ctrl", a FIFO
//   the service reads: PipeRecorder makes it and records every command a
//   program writes (one command per writer: all that one open wrote until
//   its close);
// - the headset: its state node "/sys/class/switch/h2w/state" (0 none,
//   1 headset with microphone, 2 without), rewritten in place because the
//   programs keep it open and read it again from its start, and two input
//   devices, the headset key ("headset-keyboard", key 226) and the jack
//   ("wdmkphone-Jack", switch events 2 headphone and 4 microphone);
// - the sound card's mixer controls (platform/mixer.h keeps them in
//   "/dev/snd/controlC<N>").
//
// Functions returning a string give "" or an error text. Every wait takes a
// limit in host milliseconds.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::audio {

constexpr char kControlPipe[] = "/dev/pipe/mmi.audio.ctrl";
constexpr char kHeadsetState[] = "/sys/class/switch/h2w/state";
constexpr char kHeadsetKeyName[] = "headset-keyboard";
constexpr char kJackName[] = "wdmkphone-Jack";
constexpr int kHeadsetKey = 226;

class PipeRecorder {
 public:
  enum Mode {
    kRecord,  // read and record every command
    kStalled, // hold the pipe full and read nothing: every write finds it full (EAGAIN)
  };
  // Makes the FIFO `device_path` under `device_root` (replacing a file of
  // that name) and starts reading it.
  explicit PipeRecorder(const std::string& device_root, Mode mode = kRecord,
                        const std::string& device_path = kControlPipe);
  ~PipeRecorder();  // removes the FIFO
  PipeRecorder(const PipeRecorder&) = delete;
  PipeRecorder& operator=(const PipeRecorder&) = delete;

  const std::string& error() const { return error_; }
  // Waits until `count` commands were recorded; false when the limit passed.
  bool wait_for(size_t count, int timeout_ms);
  std::vector<std::string> commands();

 private:
  void serve();
  std::string path_;
  int read_fd_ = -1;
  int hold_fd_ = -1;  // kStalled: the write end that keeps the pipe full
  int stop_fd_ = -1;
  std::string error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// Writes the headset state node ("N\n") in place, creating it when missing.
std::string set_headset_state(const std::string& device_root, int state);

// Adds the headset key and the jack as the next two input devices; their
// node names ("event2") go to *key_node and *jack_node.
std::string add_headset_devices(const std::string& device_root, std::string* key_node,
                                std::string* jack_node);
// The jack reporting headphone and microphone insertion, then a report end.
std::string jack(const std::string& device_root, const std::string& jack_node, bool headphone,
                 bool microphone);

// Replaces card `card`'s control list ("NAME=VALUE" lines).
std::string set_mixer(const std::string& device_root, unsigned card, const std::string& controls);
// The values of one control as written ("1", "40 40"); "" when absent.
std::string mixer_value(const std::string& device_root, unsigned card, const std::string& name);

}  // namespace sim::audio
