// Commands 10 (microphones, recording, loop-back) and 11 (speaker, earpiece
// and headphone playback) over the audio service's test-control pipe.
// Handlers do not look at the send result: with no pipe the service simply
// does nothing, and the steps reply as they would.
#define LOG_TAG "KESTRINO"
#include "kestrino/audio.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "common/text.h"
#include "kestrino/board.h"
#include "kestrino/checks.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// Android audio device bits by request index.
const uint32_t kOutRoutes[] = {2, 1, 8};  // speaker, earpiece, wired headphone
const uint32_t kInRoutes[] = {0x80000004u, 0x80000010u, 0x80000080u};  // built-in, headset, back mic
constexpr int kRoutes = 3;

constexpr int kInCmdSize = 256;
constexpr int kCmdSize = kAudioCmdMax + 1;
constexpr int kSettleMs = 400;  // the service starts the check before the operator judges
constexpr int kFetchPauseMs = 10;

constexpr int kKeyPass = 114, kKeyFail = 116;

int g_rec_fd = -1;
uint8_t g_capture[kAudioCaptureSize];

void enter(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s ++ ]\n\n", name); }
void leave(const char* name) { KLOG_FN(ANDROID_LOG_DEBUG, name, 0, "[ %s -- ]\n\n", name); }

struct Scope {
  explicit Scope(const char* n) : name(n) { enter(name); }
  ~Scope() { leave(name); }
  const char* name;
};

int byte_at(const uint8_t* data, int len, int i) { return i < len ? data[i] : 0; }

int64_t now_ms() {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Formats one command into `buf` (`size` bytes) and sends it: the send's
// result, or -2 without sending when the text does not fit. A cut command
// would tell the service something else than was meant (a data size it
// does not get).
constexpr int kDoesNotFit = -2;
__attribute__((format(printf, 3, 4))) int send_cmd(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    KLOGE("command of %d characters does not fit %zu; not sent\n", n, size - 1);
    return kDoesNotFit;
  }
  KLOGD("write:%s", buf);
  return SendAudioTestCmd(reinterpret_cast<const uint8_t*>(buf), n);
}

bool recording_open(const char* why_log) {
  if (g_rec_fd >= 0) return true;
  if (why_log) KLOGD("%s", why_log);
  g_rec_fd = dev_open(KESTRINO_AUDIO_RECORDING, O_RDONLY | O_NONBLOCK);
  return g_rec_fd >= 0;
}

void recording_close() {
  if (g_rec_fd >= 0) dev_close(g_rec_fd);
  g_rec_fd = -1;
}

// Reads a whole new recording into the capture buffer: 0, or -1 when it is
// not complete within kAudioReadLimitMs.
int read_capture() {
  int have = 0;
  const int64_t limit = now_ms() + kAudioReadLimitMs;
  while (have < kAudioCaptureSize) {
    ssize_t n = dev_read(g_rec_fd, g_capture + have, static_cast<size_t>(kAudioCaptureSize - have));
    if (n > 0) {
      have += static_cast<int>(n);
      if (have < kAudioCaptureSize) KLOGD("testAudioIN to_read:%d", kAudioCaptureSize - have);
    } else {
      KLOGD("testAudioIN read:0x%x err:%s", static_cast<unsigned>(n),
            n < 0 ? strerror(errno) : "no data");
    }
    if (have >= kAudioCaptureSize) break;
    if (now_ms() >= limit) {
      KLOGE("testAudioIN recording has %d of %d bytes after %d ms\n", have, kAudioCaptureSize,
            kAudioReadLimitMs);
      return -1;
    }
    board_sleep_ms(kFetchPauseMs);
  }
  return 0;
}

// Step 3 of command 10: chunk `k` of the recording, a new recording for 0.
int recording_chunk(int k, uint8_t* rsp) {
  if (!recording_open("testAudioIN begin open")) {
    KLOGE("testAudioIN open failed");
    return -1;
  }
  KLOGD("testAudioIN begin end");
  if (k == 0) {
    char cmd[kInCmdSize];
    send_cmd(cmd, sizeof cmd, "endpoint_test=1;endpoint_teststep=2;pcm_datasize=%d",
             kAudioCaptureSize);
    board_sleep_ms(kFetchPauseMs);
    if (g_rec_fd < 0) {
      if (!recording_open(nullptr)) {
        KLOGE("testAudioIN open:%s failed", KESTRINO_AUDIO_RECORDING);
        return -1;
      }
      KLOGD("testAudioIN end open:%d", g_rec_fd);
    }
    if (read_capture() < 0) return -1;
  }
  int n = kAudioCaptureSize - kAudioChunkSize * k;
  if (n <= 0) return 0;
  if (n > kAudioChunkSize) n = kAudioChunkSize;
  memcpy(rsp, g_capture + kAudioChunkSize * k, static_cast<size_t>(n));
  return n;
}

// Waits up to 10 s for the operator after the service had time to start.
int wait_operator(const char* what) {
  board_sleep_ms(kSettleMs);
  ui_clear_key_queue();
  KLOGD("%s waits %d s for a judging key\n", what, 10);
  return ui_wait_key_simp();
}

}  // namespace

extern "C" uint32_t audio_out_route(int index) {
  return index >= 0 && index < kRoutes ? kOutRoutes[index] : 0;
}

extern "C" uint32_t audio_in_route(int index) {
  return index >= 0 && index < kRoutes ? kInRoutes[index] : 0;
}

extern "C" int SendAudioTestCmd(const uint8_t* text, int count) {
  if (!text || count < 0) return -1;
  int fd = dev_open(KESTRINO_AUDIO_PIPE, O_WRONLY | O_NONBLOCK);
  if (fd < 0) fd = dev_open(KESTRINO_AUDIO_PIPE_ALT, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  int written = 0;
  int retries = 0;
  ssize_t last = 0;
  while (written < count) {
    last = dev_write(fd, text + written, static_cast<size_t>(count - written));
    if (last > 0) {
      written += static_cast<int>(last);
      continue;
    }
    if (last < 0 && (errno == EAGAIN || errno == EINTR)) {
      KLOGW("pipe_write_warning: %d, ret is %d", errno, static_cast<int>(last));
      if (++retries > kAudioWriteRetries) {
        // The service does not read: the command is not delivered.
        KLOGE("pipe stays full after %d tries; %d of %d bytes written\n", kAudioWriteRetries,
              written, count);
        dev_close(fd);
        return -1;
      }
      board_sleep_ms(kAudioRetryMs);
      continue;
    }
    KLOGE("pipe write error %d, bytes read is %d", errno, written);
    break;
  }
  dev_close(fd);
  return written > 0 ? written : static_cast<int>(last < 0 ? -1 : last);
}

extern "C" int testAudioLoop(int mic, int out) {
  char cmd[kCmdSize];
  // The input route goes out as a signed number here, as the service reads it.
  send_cmd(cmd, sizeof cmd, "test_stream_route=%d;test_in_stream_route=%d;skd_test=3",
           static_cast<int>(audio_out_route(out)), static_cast<int>(audio_in_route(mic)));
  return 0;
}

extern "C" int testAudioLoopStop(void) {
  static const char kStop[] = "skd_test=0";
  KLOGD("write:%s", kStop);
  SendAudioTestCmd(reinterpret_cast<const uint8_t*>(kStop), static_cast<int>(sizeof kStop - 1));
  return 0;
}

extern "C" int testAudioIN(const uint8_t* data, int len, uint8_t* rsp, int rsp_size) {
  Scope s(__func__);
  int b0 = byte_at(data, len, 0);
  int b1 = byte_at(data, len, 1);
  int b2 = byte_at(data, len, 2);
  KLOGD("data[0] = %d\n\n", b0);
  char cmd[kInCmdSize];
  if (len == 2) return testAudioLoopStop();
  if (len == 4 && b0 == 0x10) return testAudioLoop(b1, b2);
  if (len == 4 && b0 == kOperatorCheck) {
    send_cmd(cmd, sizeof cmd,
             "audio_loop_test=1;test_in_stream_route=0x%x;test_stream_route=%d;samplerate=%d;"
             "channels=%d",
             audio_in_route(b1), static_cast<int>(audio_out_route(b2)), 48000, 2);
    int key = wait_operator("testAudioIN");
    KLOGD("testAudioIN test, key = %d\n\n", key);
    send_cmd(cmd, sizeof cmd, "audio_loop_test=0");
    return 0;
  }
  switch (b1) {
    case 1:
      send_cmd(cmd, sizeof cmd,
               "endpoint_test=1;endpoint_teststep=1;test_in_stream_route=0x%x;pcm_rate=16000;"
               "pcm_channels=1",
               audio_in_route(b0));
      return 0;
    case 2:
      if (!recording_open("testAudioIN start open")) {
        KLOGE("testAudioIN open failed");
        return -1;
      }
      return 0;
    case 3:
      if (rsp_size < kAudioChunkSize) return -1;
      return recording_chunk(b2, rsp);
    case 4:
      KLOGD("testAudioIN stop recording");
      send_cmd(cmd, sizeof cmd, "endpoint_test=1;endpoint_teststep=0;");
      recording_close();
      return 0;
    default:
      return -1;
  }
}

extern "C" int testAudioOUT(const uint8_t* data, int len, uint8_t* rsp, int) {
  Scope s(__func__);
  int b0 = byte_at(data, len, 0);
  int step = byte_at(data, len, 1);
  KLOGD("data[0] = %d\n\n", b0);
  char cmd[kCmdSize];
  if (b0 == kOperatorCheck) {
    // Data byte 1 as a signed byte: only 0..2 choose a route.
    int index = static_cast<int8_t>(byte_at(data, len, 1));
    send_cmd(cmd, sizeof cmd, "out_devices_test=1;test_stream_route=%d;samplerate=%d;channels=%d",
             static_cast<int>(audio_out_route(index)), 44100, 2);
    int key = wait_operator("testAudioOUT");
    KLOGD("testAudioOUT test, key = %d\n\n", key);
    // Anything but a judging key leaves the check not judged.
    rsp[0] = key == kKeyPass ? 0 : key == kKeyFail ? 1 : 2;
    send_cmd(cmd, sizeof cmd, "out_devices_test=0");
    return 1;
  }
  int route = static_cast<int>(audio_out_route(b0));
  switch (step) {
    case 3:
      printf("testAudioOUT :%d stop\n", route);
      fflush(stdout);
      send_cmd(cmd, sizeof cmd, "endpoint_test=2;endpoint_teststep=0;");
      return 0;
    case 2: {
      // Samples are data bytes 3 .. len-2: fewer than 4 data bytes leave no
      // sample count at all.
      if (len < 4) {
        KLOGE("testAudioOUT play step needs 4 data bytes, got %d\n", len);
        return -1;
      }
      int channels = (byte_at(data, len, 2) + 1) % 256;
      int n = len - 4;
      static const char kHex[] = "0123456789abcdef";
      char* hex = static_cast<char*>(malloc(static_cast<size_t>(n) * 2 + 1));
      if (!hex) {
        KLOGE("no memory for the text of %d samples\n", n);
        return -1;
      }
      for (int i = 0; i < n; i++) {
        hex[2 * i] = kHex[data[3 + i] >> 4];
        hex[2 * i + 1] = kHex[data[3 + i] & 0xF];
      }
      hex[2 * n] = 0;
      printf("testAudioOUT :%d start\n", route);
      fflush(stdout);
      int rc = send_cmd(cmd, sizeof cmd,
                        "endpoint_test=2;endpoint_teststep=1;test_stream_route=%d;pcm_rate=44100;"
                        "pcm_channels=%d;pcm_datasize=%d;pcm_data=%s",
                        route, channels, n, hex);
      free(hex);
      return rc == kDoesNotFit ? -1 : 0;
    }
    case 1:
      printf("testAudioOUT use interpcm :%d start\n", route);
      fflush(stdout);
      send_cmd(cmd, sizeof cmd,
               "endpoint_test=2;endpoint_teststep=1;test_stream_route=%d;pcm_rate=44100;"
               "pcm_channels=%d;",
               route, (byte_at(data, len, 2) + 1) % 256);
      return 0;
    default:
      return -1;
  }
}
