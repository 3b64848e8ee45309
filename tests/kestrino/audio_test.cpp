// Commands 10 and 11 of the kestrino program on a simulated device, through
// the simulated PC link: the command texts the audio service's test-control
// pipe receives (sim/audio's pipe recorder), the recording handed back in
// chunks, and the operator checks judged with keys.
//
// The recording file "/data/local/media/aploopback.pcm" is the service's
// answer to a fetch; the tests lay it out before the request that fetches
// (byte i of recording r is (i + 7 r) mod 251), appending each new
// recording as the service would.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/audio/audio_sim.h"
#include "sim/harness.h"
#include "sim/input/input.h"
#include "sim/pclink/pclink.h"
#include "tests/kestrino/request_bytes.h"

namespace {

using sim::audio::PipeRecorder;

constexpr int kStartMs = 15000;
constexpr int kReplyMs = 20000;
constexpr int kCmdMs = 5000;     // a command reaches the recorder within this
constexpr int kNothingMs = 300;  // a command that is not sent stays away this long
constexpr int kClockScale = 10;
const char kRecording[] = "/data/local/media/aploopback.pcm";

using ktest::bytes;

// Recording `r` as the service would write it.
std::string recording(int r, int size = 1600) {
  std::string s;
  for (int i = 0; i < size; i++) s.push_back(static_cast<char>((i + 7 * r) % 251));
  return s;
}

struct AudioAgent {
  // `pipe`: where the service's pipe is, nullptr for no service.
  explicit AudioAgent(const char* pipe = sim::audio::kControlPipe,
                      PipeRecorder::Mode mode = PipeRecorder::kRecord) {
    dev.set_clock_scale(kClockScale);
    if (pipe) {
      recorder = std::make_unique<PipeRecorder>(dev.root(), mode, pipe);
      EXPECT_EQ(recorder->error(), "");
    }
    EXPECT_EQ(sim::input::add_default_devices(dev.root()), "");
    link = std::make_unique<sim::PcLink>(dev.root());
    proc = std::make_unique<sim::Process>(dev, std::vector<std::string>{KESTRINO_PATH});
    std::string hello;
    EXPECT_TRUE(link->wait_agent(kStartMs, &hello)) << dev.log();
  }
  sim::PcReply request(uint8_t cmd, const std::string& data) {
    sim::PcReply r;
    EXPECT_TRUE(link->request(cmd, data, &r, kReplyMs)) << "cmd " << int(cmd);
    return r;
  }
  // A request whose operator check waits for a key: `key` (0: none) is
  // pressed once the agent says it waits.
  sim::PcReply judged(uint8_t cmd, const std::string& data, int key) {
    size_t cursor = dev.log().size();
    const size_t before = recorder ? recorder->commands().size() : 0;
    EXPECT_TRUE(link->send_bytes(sim::kestrino_frame(cmd, data)));
    if (key) {
      EXPECT_TRUE(dev.wait_for_log("s for a judging key", kReplyMs, &cursor));
      // The pipe is a byte stream: a stop command written before the
      // recorder read the start command would reach it glued to it.
      if (recorder) {
        EXPECT_TRUE(recorder->wait_for(before + 1, kCmdMs));
      }
      EXPECT_EQ(sim::input::click(dev.root(), key), "");
    }
    sim::PcReply r;
    EXPECT_TRUE(link->read_reply(&r, kReplyMs));
    return r;
  }

  // The commands after the first `from`, once there are `want` of them
  // (fewer when they do not come within `ms`).
  std::vector<std::string> since(size_t from, size_t want, int ms = kCmdMs) {
    recorder->wait_for(from + want, ms);
    std::vector<std::string> all = recorder->commands();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                    all.end());
  }
  size_t sent() { return recorder->commands().size(); }
  void append_recording(const std::string& data) {
    std::string now = dev.exists(kRecording) ? dev.read(kRecording) : "";
    dev.write(kRecording, now + data);
  }

  sim::Device dev;
  std::unique_ptr<PipeRecorder> recorder;
  std::unique_ptr<sim::PcLink> link;
  std::unique_ptr<sim::Process> proc;
};

// The samples text of a play request with `n` sample bytes 0, 1, 2, ...
std::string samples(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s.push_back(static_cast<char>(i));
  return s;
}
std::string samples_hex(int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", i & 0xFF);
    s += b;
  }
  return s;
}

// The longest sample run whose play command still fits 1023 characters
// (route 2, one channel).
int longest_fitting_samples() {
  for (int n = 600;; n--) {
    std::string cmd = "endpoint_test=2;endpoint_teststep=1;test_stream_route=2;pcm_rate=44100;"
                      "pcm_channels=1;pcm_datasize=" + std::to_string(n) + ";pcm_data=" +
                      samples_hex(n);
    if (cmd.size() <= 1023) return n;
  }
}

TEST(KestrinoAudio, CommandTextsPerRequest) {
  AudioAgent a;
  const int fit = longest_fitting_samples();
  struct Case {
    const char* name;
    uint8_t cmd;
    std::string data;
    int length;
    const char* text;  // what the pipe receives, nullptr: nothing
  } cases[] = {
      {"loop-back stop: any two bytes", 10, bytes({0x10, 1}), 0, "skd_test=0"},
      {"loop-back from the headset microphone to the speaker", 10, bytes({0x10, 1, 0, 0}), 0,
       "test_stream_route=2;test_in_stream_route=-2147483632;skd_test=3"},
      {"loop-back from the back microphone to the headphone", 10, bytes({0x10, 2, 2, 0}), 0,
       "test_stream_route=8;test_in_stream_route=-2147483520;skd_test=3"},
      {"loop-back indexes past the tables are route 0", 10, bytes({0x10, 3, 0xFF, 0}), 0,
       "test_stream_route=0;test_in_stream_route=0;skd_test=3"},
      {"start recording, built-in microphone", 10, bytes({0, 1}) + bytes({0}), 0,
       "endpoint_test=1;endpoint_teststep=1;test_in_stream_route=0x80000004;pcm_rate=16000;"
       "pcm_channels=1"},
      {"start recording, microphone 7 is route 0", 10, bytes({7, 1, 0}), 0,
       "endpoint_test=1;endpoint_teststep=1;test_in_stream_route=0x0;pcm_rate=16000;"
       "pcm_channels=1"},
      {"stop recording", 10, bytes({0, 4, 0}), 0, "endpoint_test=1;endpoint_teststep=0;"},
      {"recording step 9 fails", 10, bytes({0, 9, 0}), -1, nullptr},
      {"play two samples in two channels", 11, bytes({0, 2, 1, 0xAB, 0xCD, 0}), 0,
       "endpoint_test=2;endpoint_teststep=1;test_stream_route=2;pcm_rate=44100;pcm_channels=2;"
       "pcm_datasize=2;pcm_data=abcd"},
      {"play with exactly 4 data bytes: no samples", 11, bytes({1, 2, 0, 0}), 0,
       "endpoint_test=2;endpoint_teststep=1;test_stream_route=1;pcm_rate=44100;pcm_channels=1;"
       "pcm_datasize=0;pcm_data="},
      {"play with 3 data bytes fails", 11, bytes({0, 2, 0}), -1, nullptr},
      {"play with 2 data bytes fails", 11, bytes({0, 2}), -1, nullptr},
      {"play channels wrap at 256", 11, bytes({2, 2, 0xFF, 0x5A, 0}), 0,
       "endpoint_test=2;endpoint_teststep=1;test_stream_route=8;pcm_rate=44100;pcm_channels=0;"
       "pcm_datasize=1;pcm_data=5a"},
      {"play the built-in sound on output 9: route 0", 11, bytes({9, 1, 1}), 0,
       "endpoint_test=2;endpoint_teststep=1;test_stream_route=0;pcm_rate=44100;pcm_channels=2;"},
      {"stop playing", 11, bytes({1, 3}), 0, "endpoint_test=2;endpoint_teststep=0;"},
      {"output step 0 fails", 11, bytes({0, 0}), -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t from = a.sent();
    sim::PcReply r = a.request(c.cmd, c.data);
    EXPECT_EQ(r.length, c.length);
    if (c.text) {
      std::vector<std::string> got = a.since(from, 1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], c.text);
    } else {
      EXPECT_EQ(a.since(from, 1, kNothingMs).size(), 0u);
    }
  }
  // The longest sample run that fits goes out whole; one more sample would
  // be cut, so that request fails and nothing is sent.
  struct Fit {
    int samples;
    int length;
  } fits[] = {{fit, 0}, {fit + 1, -1}};
  for (const Fit& f : fits) {
    SCOPED_TRACE(f.samples);
    size_t from = a.sent();
    sim::PcReply r = a.request(11, bytes({0, 2, 0}) + samples(f.samples) + bytes({0}));
    EXPECT_EQ(r.length, f.length);
    std::vector<std::string> got = a.since(from, 1, f.length == 0 ? kCmdMs : kNothingMs);
    if (f.length == 0) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_LE(got[0].size(), 1023u);
      EXPECT_NE(got[0].find("pcm_datasize=" + std::to_string(fit) + ";pcm_data=" +
                            samples_hex(fit)),
                std::string::npos);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
  EXPECT_TRUE(a.proc->running());
}

TEST(KestrinoAudio, RecordingIsHandedOutInFourChunks) {
  AudioAgent a;
  EXPECT_EQ(a.request(10, bytes({0, 1, 0})).length, 0);  // start recording
  // The pipe carries no separator: the recorder tells commands apart by
  // their writers' ends, so each is taken in before the next is caused.
  ASSERT_EQ(a.since(0, 1).size(), 1u);
  a.append_recording("");                                // the service makes the file
  EXPECT_EQ(a.request(10, bytes({0, 2, 0})).length, 0);  // open the recording
  const std::string first = recording(0);
  a.append_recording(first);
  struct Chunk {
    int k;
    std::string payload;
  } chunks[] = {
      {0, first.substr(0, 400)},   {1, first.substr(400, 400)}, {2, first.substr(800, 400)},
      {3, first.substr(1200, 400)}, {4, ""},                     {255, ""},
  };
  for (const Chunk& c : chunks) {
    SCOPED_TRACE(c.k);
    sim::PcReply r = a.request(10, bytes({0, 3, c.k}));
    EXPECT_EQ(r.length, static_cast<int>(c.payload.size()));
    EXPECT_EQ(r.payload == c.payload, true);
  }
  // Only chunk 0 asked the service for a recording.
  std::vector<std::string> cmds = a.since(0, 2);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1], "endpoint_test=1;endpoint_teststep=2;pcm_datasize=1600");
  EXPECT_EQ(a.since(0, 3, kNothingMs).size(), 2u);
  // Chunk 0 again records anew; the later chunks are the new recording's.
  a.append_recording(recording(1));
  EXPECT_EQ(a.request(10, bytes({0, 3, 0})).payload, recording(1).substr(0, 400));
  ASSERT_EQ(a.since(0, 3).size(), 3u);
  EXPECT_EQ(a.request(10, bytes({0, 3, 2})).payload, recording(1).substr(800, 400));
  EXPECT_EQ(a.request(10, bytes({0, 4, 0})).length, 0);
  cmds = a.since(0, 4);
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[2], "endpoint_test=1;endpoint_teststep=2;pcm_datasize=1600");
  EXPECT_EQ(cmds[3], "endpoint_test=1;endpoint_teststep=0;");
}

TEST(KestrinoAudio, RecordingFailuresFailTheRequest) {
  {
    SCOPED_TRACE("no recording file");
    AudioAgent a(/*pipe=*/nullptr);
    EXPECT_EQ(a.request(10, bytes({0, 2, 0})).length, -1);
    EXPECT_EQ(a.request(10, bytes({0, 3, 1})).length, -1);
    EXPECT_NE(a.dev.log().find("testAudioIN open failed"), std::string::npos);
  }
  {
    SCOPED_TRACE("a recording that stops short");
    AudioAgent a;
    a.append_recording(recording(0, 1000));
    EXPECT_EQ(a.request(10, bytes({0, 3, 0})).length, -1);
    std::string log = a.dev.log();
    EXPECT_NE(log.find("testAudioIN to_read:600"), std::string::npos);
    EXPECT_NE(log.find("recording has 1000 of 1600 bytes after 3000 ms"), std::string::npos);
    EXPECT_TRUE(a.proc->running());
  }
}

TEST(KestrinoAudio, WithoutAServiceCommandsAreDroppedAndRepliesStay) {
  AudioAgent a(/*pipe=*/nullptr);
  EXPECT_EQ(a.request(10, bytes({1, 1})).length, 0);
  EXPECT_EQ(a.request(11, bytes({0, 1, 0})).length, 0);
  EXPECT_EQ(a.request(11, bytes({0, 2, 0, 1, 0})).length, 0);
}

TEST(KestrinoAudio, TheSecondPipePathServesWhenTheFirstIsMissing) {
  AudioAgent a("/data/local/media/mmi.audio.ctrl");
  EXPECT_EQ(a.request(10, bytes({0x10, 0, 1, 0})).length, 0);
  std::vector<std::string> got = a.since(0, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "test_stream_route=1;test_in_stream_route=-2147483644;skd_test=3");
}

TEST(KestrinoAudio, AFullPipeIsTriedABoundedNumberOfTimes) {
  // The service holds its pipe full and reads nothing.
  AudioAgent a(sim::audio::kControlPipe, PipeRecorder::kStalled);
  EXPECT_EQ(a.request(11, bytes({0, 3})).length, 0);
  std::string log = a.dev.log();
  EXPECT_NE(log.find("pipe_write_warning: 11, ret is -1"), std::string::npos);
  EXPECT_NE(log.find("pipe stays full after 50 tries; 0 of 36 bytes written"), std::string::npos);
  EXPECT_TRUE(a.proc->running());
}

TEST(KestrinoAudio, OperatorChecksSendStartAndStopAroundTheJudgement) {
  AudioAgent a;
  struct Case {
    const char* name;
    uint8_t cmd;
    std::string data;
    int key;
    std::string payload;
    const char* start;
    const char* stop;
  } cases[] = {
      {"loop check, headset microphone to earpiece", 10, bytes({0x20, 1, 1, 0}), 114, "",
       "audio_loop_test=1;test_in_stream_route=0x80000010;test_stream_route=1;samplerate=48000;"
       "channels=2",
       "audio_loop_test=0"},
      {"output check passed", 11, bytes({0x20, 0}), 114, bytes({0}),
       "out_devices_test=1;test_stream_route=2;samplerate=44100;channels=2", "out_devices_test=0"},
      {"output check failed with power", 11, bytes({0x20, 2}), 116, bytes({1}),
       "out_devices_test=1;test_stream_route=8;samplerate=44100;channels=2", "out_devices_test=0"},
      {"output check again", 11, bytes({0x20, 1}), 115, bytes({2}),
       "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2", "out_devices_test=0"},
      {"output check, signed index -1 is route 0, no key", 11, bytes({0x20, 0xFF}), 0, bytes({2}),
       "out_devices_test=1;test_stream_route=0;samplerate=44100;channels=2", "out_devices_test=0"},
      {"output check with another key", 11, bytes({0x20, 0}), 158, bytes({2}),
       "out_devices_test=1;test_stream_route=2;samplerate=44100;channels=2", "out_devices_test=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t from = a.sent();
    sim::PcReply r = a.judged(c.cmd, c.data, c.key);
    EXPECT_EQ(r.length, static_cast<int>(c.payload.size()));
    EXPECT_EQ(r.payload, c.payload);
    std::vector<std::string> got = a.since(from, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.start);
    EXPECT_EQ(got[1], c.stop);
    std::string logged = std::string(c.cmd == 10 ? "testAudioIN" : "testAudioOUT") +
                         " test, key = " + std::to_string(c.key ? c.key : -1);
    EXPECT_NE(a.dev.log().find(logged), std::string::npos) << logged;
  }
}

}  // namespace
