// The modem AT channel: channel tables, the line reader, the exchange and
// the start-up sequence.
#define LOG_TAG "FACTORY"

#include "quarrybench/services/modem.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "quarrybench/core/at_tok.h"

extern "C" {

int modem_is_w = 1;
int modem_count = 0;
char modem_version[MODEM_TEXT_SIZE];
char modem_cali_texts[MODEM_CALI_TEXTS][MODEM_TEXT_SIZE];
char modem_imei[2][MODEM_IMEI_SIZE];
uint8_t modem_ready = 0;
pthread_mutex_t modem_lock = PTHREAD_MUTEX_INITIALIZER;
int s_sim_state = 2;

const char s_lte_normal_at_channel[MODEM_STACKS][MODEM_PATH_SLOT] = {
    "/dev/stty_lte1", "/dev/stty_lte4", "/dev/stty_lte7", "/dev/stty_lte10"};
const char s_w_normal_at_channel[MODEM_STACKS][MODEM_PATH_SLOT] = {
    "/dev/stty_w1", "/dev/stty_w4", "/dev/stty_w7", "/dev/stty_w10"};
const char s_lte_tel_at_channel[MODEM_STACKS][MODEM_PATH_SLOT] = {
    "/dev/stty_lte2", "/dev/stty_lte5", "/dev/stty_lte8", "/dev/stty_lte11"};
const char s_w_tel_at_channel[MODEM_STACKS][MODEM_PATH_SLOT] = {
    "/dev/stty_w2", "/dev/stty_w5", "/dev/stty_w8", "/dev/stty_w11"};

}  // extern "C"

namespace {

int s_modem_conf = -1;

// Calibration texts end with this marker after the modem's answer.
const char kCaliMarker[] = "BIT";
enum {
  CAPABILITY_SIZE = 512,
  // The telephony-channel probe logs its first try and then every this many.
  PROBE_LOG_EVERY = 1000,
  SFUN_LIMIT_S = 10,
};

// The line reader's state: text read from the channel and not yet handed
// out lies in buf[head, tail). One byte stays free for the terminator of a
// partial line. Each exchange starts with an empty reader of its own, so
// nothing read on one channel is ever taken as the answer on another, and
// two exchanges on different threads cannot mix their text.
struct line_reader {
  char buf[MODEM_LINE_BUFFER];
  size_t head;
  size_t tail;
  bool timed_out;
};

int64_t now_ms() {
  struct timespec ts;
  platform_clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The next answer line (terminated in place), or NULL when the channel
// ended, failed, or nothing completed a line before `deadline_ms` (then
// timed_out is set). A line is text up to a CR or LF, or the prompt "> " at
// the very end of what was read.
char* eng_readline(line_reader& r, int fd, int64_t deadline_ms) {
  for (;;) {
    while (r.head < r.tail && is_line_end(r.buf[r.head])) r.head++;
    for (size_t i = r.head; i < r.tail; i++) {
      if (is_line_end(r.buf[i])) {
        r.buf[i] = 0;
        char* line = r.buf + r.head;
        r.head = i + 1;
        return line;
      }
    }
    if (r.tail - r.head >= 2 && r.buf[r.tail - 2] == '>' && r.buf[r.tail - 1] == ' ') {
      r.buf[r.tail] = 0;
      char* line = r.buf + r.head;
      r.head = r.tail;
      return line;
    }
    // Keep the partial line at the start; a buffer full of one line is
    // dropped and filling starts over.
    memmove(r.buf, r.buf + r.head, r.tail - r.head);
    r.tail -= r.head;
    r.head = 0;
    if (r.tail >= sizeof r.buf - 1) r.tail = 0;
    int64_t left = deadline_ms - now_ms();
    if (left <= 0) {
      r.timed_out = true;
      return nullptr;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int n = platform_poll(&p, 1, (int)left);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return nullptr;
    }
    if (n == 0) {
      r.timed_out = true;
      return nullptr;
    }
    ssize_t got;
    do {
      got = dev_read(fd, r.buf + r.tail, sizeof r.buf - 1 - r.tail);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return nullptr;
    r.tail += (size_t)got;
    r.buf[r.tail] = 0;
  }
}

enum final_kind { NOT_FINAL, FINAL_OK, FINAL_ERROR };

bool begins(const char* text, size_t len, const char* prefix) {
  size_t n = strlen(prefix);
  return len >= n && memcmp(text, prefix, n) == 0;
}

// Final result codes are whole lines once surrounding blanks are trimmed.
final_kind final_result(const char* line) {
  while (*line == ' ' || *line == '\t') line++;
  size_t len = strlen(line);
  while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t')) len--;
  if (len == 2 && memcmp(line, "OK", 2) == 0) return FINAL_OK;
  if (len == 5 && memcmp(line, "ERROR", 5) == 0) return FINAL_ERROR;
  if (begins(line, len, "+CME ERROR") || begins(line, len, "+CMS ERROR")) return FINAL_ERROR;
  return NOT_FINAL;
}

int at_exchange(const char* fn, int fd, const char* cmd, char* resp, unsigned size, int timeout_s) {
  if (cmd == nullptr) {
    PLOG_FN(ANDROID_LOG_ERROR, fn, 1, "error param\n");
    return -1;
  }
  line_reader reader;
  reader.head = reader.tail = 0;
  reader.timed_out = false;
  PLOG_FN(ANDROID_LOG_DEBUG, fn, 0, "[fd:%d] >>>> at_cmd: %s\n", fd, cmd);
  size_t len = strlen(cmd);
  ssize_t w = dev_write(fd, cmd, len);
  if (w < 0 || (size_t)w != len) {
    PLOG_FN(ANDROID_LOG_ERROR, fn, 1, "write %s failed: %zd of %zu bytes\n", cmd, w, len);
    return -1;
  }
  if (dev_write(fd, "\r", 1) != 1) {
    PLOG_FN(ANDROID_LOG_ERROR, fn, 1, "write the line end of %s failed\n", cmd);
    return -1;
  }
  if (timeout_s <= 0) timeout_s = MODEM_DEFAULT_LIMIT_S;
  const int64_t deadline = now_ms() + (int64_t)timeout_s * 1000;
  const bool store = resp != nullptr && size != 0;
  unsigned stored = 0;
  for (;;) {
    char* line = eng_readline(reader, fd, deadline);
    if (line == nullptr) {
      if (reader.timed_out) {
        PLOG_FN(ANDROID_LOG_ERROR, fn, 0, "mmitest select time out\n");
      } else {
        PLOG_FN(ANDROID_LOG_ERROR, fn, 1, "mmitest read of %s failed\n", cmd);
      }
      return -1;
    }
    PLOG_FN(ANDROID_LOG_DEBUG, fn, 0, "mmitest %s [fd:%d] <<<< at_rsp: %s\n", cmd, fd, line);
    switch (final_result(line)) {
      case FINAL_OK:
        return (int)stored;
      case FINAL_ERROR:
        return -1;
      case NOT_FINAL:
        break;
    }
    if (!store) continue;
    size_t n = strlen(line);
    if (n > size - stored) {
      PLOG_FN(ANDROID_LOG_ERROR, fn, 0, "recv too many word\n");
      return -1;
    }
    memcpy(resp + stored, line, n);
    stored += (unsigned)n;
  }
}

const char (*normal_channels())[MODEM_PATH_SLOT] {
  return modem_set_is_w() ? s_w_normal_at_channel : s_lte_normal_at_channel;
}
const char (*tel_channels())[MODEM_PATH_SLOT] {
  return modem_set_is_w() ? s_w_tel_at_channel : s_lte_tel_at_channel;
}

// Runs one command on stack 0 into `text` (`size` bytes, `reserve` of them
// kept free after the answer) and terminates it. The answer's length, or -1.
int read_text(const char* cmd, char* text, size_t size, size_t reserve) {
  int n = sendATCmd(0, cmd, text, (unsigned)(size - 1 - reserve), 0);
  if (n < 0) {
    text[0] = 0;
    return -1;
  }
  text[n] = 0;
  LOGD("%s: %s\n", cmd, text);
  return n;
}

}  // namespace

extern "C" {

int modem_send_at(int fd, const char* cmd, char* resp, unsigned size, int timeout_s) {
  return at_exchange("modem_send_at", fd, cmd, resp, size, timeout_s);
}

int tel_send_at(int fd, const char* cmd, char* resp, unsigned size, int timeout_s) {
  return at_exchange("tel_send_at", fd, cmd, resp, size, timeout_s);
}

int sendATCmd(int phone, const char* cmd, char* resp, unsigned size, int timeout_s) {
  if (phone < 0 || phone >= MODEM_STACKS) {
    errno = EINVAL;
    LOGE("get at channel path fail!");
    return -1;
  }
  int fd = dev_open(normal_channels()[phone], O_RDWR);
  if (fd < 0) {
    LOGE("open at channel fail!\n");
    return -1;
  }
  int ret = modem_send_at(fd, cmd, resp, size, timeout_s);
  dev_close(fd);
  return ret;
}

int telSendAt(int phone, const char* cmd, char* resp, unsigned size, int timeout_s) {
  if (phone < 0 || phone >= MODEM_STACKS) {
    errno = EINVAL;
    LOGE("get tel channel path fail!");
    return -1;
  }
  int fd = dev_open(tel_channels()[phone], O_RDWR);
  if (fd < 0) {
    LOGE("open tel channel fail!\n");
    return -1;
  }
  int ret = tel_send_at(fd, cmd, resp, size, timeout_s);
  dev_close(fd);
  return ret;
}

int initModemType(void) {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", value, "not_find");
  const int is_w = strcmp(value, "1") != 0 ? 1 : 0;
  __atomic_store_n(&modem_is_w, is_w, __ATOMIC_RELEASE);
  property_get(is_w ? "ro.modem.w.count" : "ro.modem.l.count", value, "");
  __atomic_store_n(&modem_count, atoi(value), __ATOMIC_RELEASE);
  LOGD("modem_is_w = %d, modem_count = %d\n", modem_is_w, modem_count);
  if (modem_count != 1 && modem_count != 2) return -1;
  for (int i = 0; i < modem_count; i++) {
    const char* path = tel_channels()[i];
    // Each probe is closed again; the first try and every thousandth are
    // logged.
    for (long tries = 1;; tries++) {
      int fd = dev_open(path, O_RDWR);
      if (tries == 1 || tries % PROBE_LOG_EVERY == 0 || fd >= 0)
        LOGD("open %s = %d (try %ld)\n", path, fd, tries);
      if (fd >= 0) {
        dev_close(fd);
        break;
      }
      platform_usleep(1000);
    }
  }
  return 0;
}

void* modem_init_func(void*) {
  if (initModemType() < 0) {
    LOGD("init modem type fail!\n");
    return nullptr;
  }
  pthread_mutex_lock(&modem_lock);
  static const char* const kCaliCommands[MODEM_CALI_TEXTS] = {"AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1",
                                                              "AT+SGMR=1,0,3,3"};
  const int cali_count = modem_is_w ? 2 : 3;
  bool ok = sendATCmd(0, "AT", nullptr, 0, 0) >= 0;
  if (ok && modem_count == 3) ok = sendATCmd(0, "AT+SMMSWAP=1", nullptr, 0, 0) >= 0;
  if (ok && modem_count == 2) ok = sendATCmd(0, "AT+SMMSWAP=0", nullptr, 0, 0) >= 0;
  if (ok) ok = read_text("AT+CGMR", modem_version, sizeof modem_version, 0) >= 0;
  for (int k = 0; ok && k < cali_count; k++) {
    int n = read_text(kCaliCommands[k], modem_cali_texts[k], MODEM_TEXT_SIZE, strlen(kCaliMarker));
    ok = n >= 0;
    if (ok) text_copy(modem_cali_texts[k] + n, MODEM_TEXT_SIZE - (size_t)n, kCaliMarker);
  }
  if (ok) ok = read_text("AT+CGSN", modem_imei[0], MODEM_IMEI_SIZE, 0) >= 0;
  if (ok && modem_count == 2) {
    int n = sendATCmd(1, "AT+CGSN", modem_imei[1], MODEM_IMEI_SIZE - 1, 0);
    ok = n >= 0;
    modem_imei[1][ok ? n : 0] = 0;
    if (ok) LOGD("AT+CGSN on stack 1: %s\n", modem_imei[1]);
  }
  if (ok && modem_is_w) {
    for (int i = 0; i < modem_count; i++) {
      if (sendATCmd(i, "AT+SFUN=2", nullptr, 0, SFUN_LIMIT_S) < 0)
        LOGD("AT+SFUN=2 open sim card %d failed\n", i);
    }
  } else if (ok) {
    char cap[CAPABILITY_SIZE];
    int n = sendATCmd(0, "AT+SPCAPABILITY=51,0", cap, sizeof cap - 1, 0);
    ok = n >= 0;
    if (ok) {
      cap[n] = 0;
      char* cur = strstr(cap, "SPCAPABILITY");
      int first = -1, second = -1, third = -1;
      if (cur && eng_tok_start(&cur) == 0 && eng_tok_nextint(&cur, &first) == 0 &&
          eng_tok_nextint(&cur, &second) == 0 && first == 51 && second == 0 &&
          eng_tok_nextint(&cur, &third) == 0) {
        s_modem_conf = third;
        LOGD("s_modem_conf = %d\n", s_modem_conf);
      }
    }
  }
  if (ok) {
    __atomic_store_n(&modem_ready, 1, __ATOMIC_RELEASE);
    LOGD("modem start-up done\n");
  } else {
    LOGD("modem start-up stopped: a command failed\n");
  }
  pthread_mutex_unlock(&modem_lock);
  return nullptr;
}

int test_modem_getlteconf(void) { return s_modem_conf; }

char* test_modem_get_ver(void) { return modem_version; }

void modem_state_reset(void) {
  pthread_mutex_lock(&modem_lock);
  memset(modem_version, 0, sizeof modem_version);
  memset(modem_cali_texts, 0, sizeof modem_cali_texts);
  memset(modem_imei, 0, sizeof modem_imei);
  __atomic_store_n(&modem_ready, 0, __ATOMIC_RELEASE);
  s_modem_conf = -1;
  s_sim_state = 2;
  __atomic_store_n(&modem_count, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&modem_is_w, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&modem_lock);
}

}  // extern "C"
