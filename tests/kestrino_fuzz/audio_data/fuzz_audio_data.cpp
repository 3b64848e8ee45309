// Fuzz target for the data bytes of the audio commands 10 (testAudioIN) and
// 11 (testAudioOUT), on a device root of the target's own whose clock runs
// 1000 times faster (the operator checks' 10 s key wait, the recording's
// read limit and the full pipe's retries pass in milliseconds).
//
// Input: byte 0 sets the scene, bytes 1-2 (little-endian) the size of the
// recording file, then its bytes, then requests, each one byte (bit 0: 0
// for command 10, 1 for 11), a 2-byte little-endian data length and that
// many data bytes (cut to what is left and to the 2040 bytes a request
// carries). Scene byte: its value modulo 5 chooses the control pipe
//   0 "/dev/pipe/mmi.audio.ctrl" read by the service,
//   1 only the second path "/data/local/media/mmi.audio.ctrl",
//   2 no pipe at all,
//   3 the first pipe, full: the service does not read,
//   4 the first pipe without a reader, the second read;
// bit 7 set leaves the recording "/data/local/media/aploopback.pcm" out.
//
// Oracle: no crash, leak or access out of bounds (the sanitizers; each
// request's data lies in a buffer of exactly its length), no reply byte
// written past the reply length, and per request the reply and the bytes
// that reach the pipe equal what a model of the commands gives: the
// command texts with their routes, the samples as lower-case hex, a play
// command that would not fit 1023 characters not sent and failed, and the
// recording handed out in 400-byte chunks of 1600-byte captures taken from
// where the open recording stands.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android/log.h>

#include "kestrino/audio.h"
#include "kestrino/kestrino.h"
#include "platform/clock.h"
#include "platform/host/host_access.h"

namespace {

char g_root[] = "/dev/shm/fuzz_kaudio.XXXXXX";

std::string host(const std::string& device_path) { return std::string(g_root) + device_path; }

int remove_one(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void remove_root() { nftw(g_root, remove_one, 8, FTW_DEPTH | FTW_PHYS); }

void set_up() {
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
  if (!mkdtemp(g_root)) abort();
  atexit(remove_root);
  setenv("DEVICE_ROOT", g_root, 1);
  if (platform::host::clock_scale_set_at(g_root, 1000) != 0) abort();
  platform_clock_reload();
  for (const char* d : {"/dev", "/dev/pipe", "/data", "/data/local", "/data/local/media"})
    mkdir(host(d).c_str(), 0755);
}

// The output steps print their route on standard output for each request:
// into /dev/null while a handler runs.
struct QuietStdout {
  QuietStdout() {
    static int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    fflush(stdout);
    saved = dup(STDOUT_FILENO);
    if (null_fd < 0 || saved < 0 || dup2(null_fd, STDOUT_FILENO) < 0) abort();
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  int saved;
};

// ---- the pipe as the audio service holds it ----------------------------

struct Pipe {
  int reader = -1;       // our end of the pipe the service reads
  std::string prefill;   // what filled it before the requests
};
Pipe g_pipe;

// A FIFO at `device_path` and, with `read`, our reading end on it.
int make_fifo(const char* device_path, bool read) {
  std::string p = host(device_path);
  if (mkfifo(p.c_str(), 0666) != 0) abort();
  if (!read) return -1;
  int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) abort();
  return fd;
}

// Fills the pipe of `reader` to the last byte, through a writer of our own.
std::string fill(const char* device_path, int reader) {
  fcntl(reader, F_SETPIPE_SZ, 4096);
  int w = open(host(device_path).c_str(), O_WRONLY | O_NONBLOCK);
  if (w < 0) abort();
  std::string bytes;
  char block[4096];
  memset(block, 'F', sizeof block);
  for (size_t chunk = sizeof block; chunk > 0;) {
    ssize_t n = write(w, block, chunk);
    if (n > 0) {
      bytes.append(block, static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      chunk = chunk == 1 ? 0 : 1;
    } else {
      abort();
    }
  }
  close(w);
  return bytes;
}

void pipes_down() {
  if (g_pipe.reader >= 0) close(g_pipe.reader);
  g_pipe = Pipe();
  unlink(host(KESTRINO_AUDIO_PIPE).c_str());
  unlink(host(KESTRINO_AUDIO_PIPE_ALT).c_str());
}

// Sets up the pipe of scene `mode`; whether commands reach the reader.
bool pipes_up(int mode) {
  switch (mode) {
    case 0:
      g_pipe.reader = make_fifo(KESTRINO_AUDIO_PIPE, true);
      return true;
    case 1:
      g_pipe.reader = make_fifo(KESTRINO_AUDIO_PIPE_ALT, true);
      return true;
    case 3:
      g_pipe.reader = make_fifo(KESTRINO_AUDIO_PIPE, true);
      g_pipe.prefill = fill(KESTRINO_AUDIO_PIPE, g_pipe.reader);
      return false;
    case 4:
      make_fifo(KESTRINO_AUDIO_PIPE, false);
      g_pipe.reader = make_fifo(KESTRINO_AUDIO_PIPE_ALT, true);
      return true;
    default:
      return false;
  }
}

std::string drain() {
  std::string got;
  if (g_pipe.reader < 0) return got;
  char buf[4096];
  for (;;) {
    ssize_t n = read(g_pipe.reader, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// ---- the model ------------------------------------------------------------

const uint32_t kOut[] = {2, 1, 8};
const uint32_t kIn[] = {0x80000004u, 0x80000010u, 0x80000080u};
uint32_t out_route(int i) { return i >= 0 && i < 3 ? kOut[i] : 0; }
uint32_t in_route(int i) { return i >= 0 && i < 3 ? kIn[i] : 0; }

__attribute__((format(printf, 1, 2))) std::string text(const char* fmt, ...) {
  char buf[4200];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) abort();
  return std::string(buf, static_cast<size_t>(n));
}

// What the agent keeps between requests: the open recording with its read
// position, and the last capture (zeros before the first).
struct Model {
  bool rec_open = false;
  size_t rec_at = 0;
  std::string capture = std::string(kAudioCaptureSize, '\0');
};
Model g_model;

struct Expect {
  int reply;
  std::string bytes;  // the reply's bytes
  std::string sent;   // what reaches the pipe, commands one after another
};

Expect model_in(const std::vector<uint8_t>& d, const std::string* rec) {
  const int len = static_cast<int>(d.size());
  auto at = [&](int i) { return i < len ? d[static_cast<size_t>(i)] : 0; };
  if (len == 2) return {0, "", "skd_test=0"};
  if (len == 4 && at(0) == 0x10)
    return {0, "",
            text("test_stream_route=%d;test_in_stream_route=%d;skd_test=3",
                 static_cast<int>(out_route(at(2))), static_cast<int>(in_route(at(1))))};
  if (len == 4 && at(0) == 0x20)
    return {0, "",
            text("audio_loop_test=1;test_in_stream_route=0x%x;test_stream_route=%d;samplerate=%d;"
                 "channels=%d",
                 in_route(at(1)), static_cast<int>(out_route(at(2))), 48000, 2) +
                "audio_loop_test=0"};
  Model& m = g_model;
  switch (at(1)) {
    case 1:
      return {0, "",
              text("endpoint_test=1;endpoint_teststep=1;test_in_stream_route=0x%x;pcm_rate=16000;"
                   "pcm_channels=1",
                   in_route(at(0)))};
    case 2:
      if (!m.rec_open && !rec) return {-1, "", ""};
      if (!m.rec_open) m.rec_at = 0;
      m.rec_open = true;
      return {0, "", ""};
    case 3: {
      if (!m.rec_open && !rec) return {-1, "", ""};
      if (!m.rec_open) m.rec_at = 0;
      m.rec_open = true;
      const int k = at(2);
      std::string sent;
      if (k == 0) {
        sent = text("endpoint_test=1;endpoint_teststep=2;pcm_datasize=%d", kAudioCaptureSize);
        // The file is read on from where it stands; a short rest fills the
        // front of the capture and fails the request.
        const size_t whole = kAudioCaptureSize;
        size_t left = rec->size() - m.rec_at;
        size_t take = left < whole ? left : whole;
        m.capture.replace(0, take, *rec, m.rec_at, take);
        m.rec_at += take;
        if (take < whole) return {-1, "", sent};
      }
      int n = kAudioCaptureSize - kAudioChunkSize * k;
      if (n <= 0) return {0, "", sent};
      if (n > kAudioChunkSize) n = kAudioChunkSize;
      return {n, m.capture.substr(static_cast<size_t>(kAudioChunkSize * k), static_cast<size_t>(n)),
              sent};
    }
    case 4:
      m.rec_open = false;
      return {0, "", "endpoint_test=1;endpoint_teststep=0;"};
    default:
      return {-1, "", ""};
  }
}

Expect model_out(const std::vector<uint8_t>& d) {
  const int len = static_cast<int>(d.size());
  auto at = [&](int i) { return i < len ? d[static_cast<size_t>(i)] : 0; };
  if (at(0) == 0x20) {
    // No key reaches the queue here: the check stays not judged (2).
    int index = static_cast<int8_t>(at(1));
    return {1, std::string(1, '\2'),
            text("out_devices_test=1;test_stream_route=%d;samplerate=%d;channels=%d",
                 static_cast<int>(out_route(index)), 44100, 2) +
                "out_devices_test=0"};
  }
  const int route = static_cast<int>(out_route(at(0)));
  switch (at(1)) {
    case 1:
      return {0, "",
              text("endpoint_test=2;endpoint_teststep=1;test_stream_route=%d;pcm_rate=44100;"
                   "pcm_channels=%d;",
                   route, (at(2) + 1) % 256)};
    case 2: {
      if (len < 4) return {-1, "", ""};
      std::string hex;
      for (int i = 3; i < len - 1; i++) hex += text("%02x", at(i));
      std::string cmd =
          text("endpoint_test=2;endpoint_teststep=1;test_stream_route=%d;pcm_rate=44100;"
               "pcm_channels=%d;pcm_datasize=%d;pcm_data=",
               route, (at(2) + 1) % 256, len - 4) +
          hex;
      if (cmd.size() > static_cast<size_t>(kAudioCmdMax)) return {-1, "", ""};
      return {0, "", cmd};
    }
    case 3:
      return {0, "", "endpoint_test=2;endpoint_teststep=0;"};
    default:
      return {-1, "", ""};
  }
}

void run(bool out, const std::vector<uint8_t>& data, const std::string* rec, int mode,
         bool delivered) {
  static uint8_t rsp[KESTRINO_BUF_SIZE];
  memset(rsp, 0xA5, sizeof rsp);
  const uint8_t* p = data.empty() ? nullptr : data.data();
  int n = static_cast<int>(data.size());
  std::vector<uint8_t> copy(data);  // the handler must not change the request
  Expect want = out ? model_out(data) : model_in(data, rec);
  int got;
  {
    QuietStdout quiet;
    got = out ? testAudioOUT(p, n, rsp, sizeof rsp) : testAudioIN(p, n, rsp, sizeof rsp);
  }
  if (got != want.reply) abort();
  size_t used = got > 0 ? static_cast<size_t>(got) : 0;
  if (std::string(reinterpret_cast<char*>(rsp), used) != want.bytes) abort();
  for (size_t i = used; i < sizeof rsp; i++)
    if (rsp[i] != 0xA5) abort();
  if (copy != data) abort();
  if (drain() != (delivered ? want.sent : g_pipe.prefill)) abort();
  // A full pipe stays full for the next request.
  g_pipe.prefill = mode == 3 ? fill(KESTRINO_AUDIO_PIPE, g_pipe.reader) : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    set_up();
    return true;
  }();
  (void)ready;
  if (size < 3 || size > 65536) return 0;
  const int mode = (data[0] & 0x7F) % 5;
  const bool with_rec = (data[0] & 0x80) == 0;
  size_t rec_size = data[1] | data[2] << 8;
  size_t at = 3;
  if (rec_size > size - at) rec_size = size - at;
  const std::string rec(reinterpret_cast<const char*>(data + at), rec_size);
  at += rec_size;

  // Each input starts with the recording closed: the stop step, with no
  // pipe to hear it.
  pipes_down();
  static const uint8_t kStop[] = {0, 4, 0};
  testAudioIN(kStop, sizeof kStop, nullptr, 0);
  g_model.rec_open = false;

  std::string rec_path = host(KESTRINO_AUDIO_RECORDING);
  if (with_rec) {
    FILE* f = fopen(rec_path.c_str(), "wb");
    if (!f || fwrite(rec.data(), 1, rec.size(), f) != rec.size() || fclose(f) != 0) abort();
  } else {
    unlink(rec_path.c_str());
  }
  const bool delivered = pipes_up(mode);

  while (at + 3 <= size) {
    const bool out = data[at] & 1;
    size_t len = data[at + 1] | data[at + 2] << 8;
    at += 3;
    if (len > size - at) len = size - at;
    if (len > KESTRINO_BUF_SIZE - KESTRINO_HEADER_SIZE) len = KESTRINO_BUF_SIZE - KESTRINO_HEADER_SIZE;
    std::vector<uint8_t> req(data + at, data + at + len);
    at += len;
    run(out, req, with_rec ? &rec : nullptr, mode, delivered);
  }
  pipes_down();
  return 0;
}
