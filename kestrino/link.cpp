// The socket link: connect to the PC-link daemon's abstract socket, check
// who serves it, say hello, then read one request at a time, dispatch it and
// send the reply (int32 length, then the payload when the length is > 0).
// A broken link is closed and connected again at once; a failed connect is
// retried every second.
//
// Framing is kept whole: a reply either goes out completely or, once some
// of its bytes went out, the link is closed, so the peer never reads a
// length without its payload.
#define LOG_TAG "Kestrno"
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "common/text.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/clock.h"
#include "platform/properties.h"
#include "platform/sockets.h"

namespace {

// poll events that mean the link is broken: error, hang-up, bad descriptor.
constexpr short kBrokenEvents = POLLERR | POLLHUP | POLLNVAL;  // 0x38
constexpr uid_t kRootUid = 0;
constexpr uid_t kSystemUid = 1000;

// The request loop's lines name the agent's main function, as its
// connection loop does.
#define KLOGD_MAIN(...) KLOG_FN(ANDROID_LOG_DEBUG, "kestrino_main", 0, __VA_ARGS__)
#define KLOGE_MAIN(...) KLOG_FN(ANDROID_LOG_ERROR, "kestrino_main", 1, __VA_ARGS__)

long long now_ms() {
  struct timespec ts;
  platform_clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Peer credentials of a connected local socket; false when unknown.
bool peer_uid(int sck, uid_t* uid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(sck, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return false;
  *uid = cred.uid;
  return true;
}

// One pass of the request loop: the poll and read result (see kestrino_main).
int wait_request(int sck, uint8_t* rcv) {
  for (;;) {
    errno = 0;
    struct pollfd p = {sck, POLLIN, 0};
    int r = platform_poll(&p, 1, KESTRINO_POLL_MS);
    if (r < 0 && errno == EINTR && kestrino_handle_signal() != 0) continue;
    if (r < 0) {
      KLOGE_MAIN("poll() error: %s\n", strerror(errno));
      return r;
    }
    if (r == 0) {
      KLOGD_MAIN("poll() timeout: %d ms\n", KESTRINO_POLL_MS);
      return 0;
    }
    if (p.revents & kBrokenEvents) {
      KLOGE_MAIN("poll() returned  success (%d), but with an unexpected revents bitmask: %#x\n", r,
            p.revents);
      return -1;
    }
    // Absent bytes of a short request then read as zero, never as an older
    // request's bytes.
    memset(rcv, 0, KESTRINO_BUF_SIZE);
    ssize_t n;
    do {
      n = read(sck, rcv, KESTRINO_BUF_SIZE);
    } while (n < 0 && errno == EINTR);
    KLOGD_MAIN("read %d bytes\n", static_cast<int>(n));
    if (n == 0) {
      // End of stream: the daemon hung up (perhaps only its sending half,
      // which poll does not report). Every later read would return 0 at
      // once, so the link is closed and connected again.
      KLOGE_MAIN("the server closed the link\n");
      return -1;
    }
    return static_cast<int>(n);
  }
}

// Sends one reply. False when the link must be closed: part of the reply
// went out but not all of it.
bool send_reply(int sck, const uint8_t* payload, int length) {
  uint8_t len_bytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                          static_cast<uint8_t>(length >> 16),
                          static_cast<uint8_t>(length >> 24)};
  int sent = asynWrite(sck, len_bytes, 4, KESTRINO_LEN_WRITE_MS);
  if (sent == 0) {
    KLOGE_MAIN("reply of %d bytes dropped: its length could not be sent\n", length);
    return true;  // nothing went out; the peer sees no reply
  }
  if (sent != 4) {
    KLOGE_MAIN("reply length cut off after %d of 4 bytes; closing the link\n", sent);
    return false;
  }
  if (length <= 0) return true;
  int n = asynWrite(sck, payload, length, KESTRINO_DATA_WRITE_MS);
  if (n != length) {
    KLOGE_MAIN("reply cut off after %d of %d bytes; closing the link\n", n, length);
    return false;
  }
  return true;
}

void serve(int sck, uint8_t* rcv, uint8_t* snd) {
  for (;;) {
    kestrino_handle_signal();
    int result = wait_request(sck, rcv);
    KLOGD_MAIN("kestrino_main rcv_cnt=%d,errno=%d\n", result, errno);
    if (result == 0) continue;  // time limit
    if (result < 0) return;
    KLOGD_MAIN("rcv cnt = %d\n", result);
    int snd_cnt = test_DoTest(rcv, result, snd, KESTRINO_BUF_SIZE);
    KLOGD_MAIN("snd_cnt = %d,sizeof(snd_cnt)=%d\n", snd_cnt, static_cast<int>(sizeof snd_cnt));
    if (!send_reply(sck, snd, snd_cnt)) return;
  }
}

}  // namespace

extern "C" int kestrino_peer_allowed(uid_t uid) {
  char list[PROPERTY_VALUE_MAX];
  if (property_get(KESTRINO_PEER_UIDS_PROPERTY, list, nullptr) <= 0)
    return uid == kRootUid || uid == kSystemUid;
  return text_list_has_number(list, uid);
}

extern "C" int asynWrite(int fd, const uint8_t* buf, int len, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  int done = 0;
  while (done < len) {
    errno = 0;
    long long left = deadline - now_ms();
    struct pollfd p = {fd, POLLOUT, 0};
    int r = platform_poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      KLOGE("poll() error: %s\n", strerror(errno));
      break;
    }
    if (r == 0) {
      KLOGD("poll() timeout: %d ms\n", timeout_ms);
      break;
    }
    if (p.revents & kBrokenEvents) {
      KLOGE("poll() returned  success (%d), but with an unexpected revents bitmask: %#x\n", r,
            p.revents);
      break;
    }
    ssize_t n;
    do {
      // Without waiting, so that the time limit holds for a peer that stops
      // reading; and a peer that closed must not end the agent with SIGPIPE.
      n = send(fd, buf + done, static_cast<size_t>(len - done), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN) continue;
      KLOGE("write error: %s\n", strerror(errno));
      break;
    }
    for (int i = done; i < done + n; i++) KLOGD("asynWrite buf[%d]=%d\r\n", i, buf[i]);
    done += static_cast<int>(n);
  }
  KLOGD("write %d bytes\n", done);
  return done;
}

extern "C" int kestrino_main(void) {
  KLOGD("........ kestrino_main enter ........\n");
  if (test_Init() < 0) {
    test_Deinit();
    return -1;
  }
  lightOpen();
  lightSetLCD(50);
  // One block for the life of the process: receive buffer, then reply buffer.
  static uint8_t* block = static_cast<uint8_t*>(calloc(1, 2 * KESTRINO_BUF_SIZE));
  if (!block) {
    KLOGE("can't allocate the exchange buffers\n");
    return -1;
  }
  uint8_t* rcv = block;
  uint8_t* snd = block + KESTRINO_BUF_SIZE;
  for (;;) {
    kestrino_handle_signal();
    int sck = platform_local_client(KESTRINO_SOCKET_NAME, SOCK_STREAM);
    if (sck >= 0) {
      uid_t uid = 0;
      if (!peer_uid(sck, &uid) || !kestrino_peer_allowed(uid)) {
        KLOGE("peer of '%s' (uid %d) is not allowed; closing\n", KESTRINO_SOCKET_NAME,
              peer_uid(sck, &uid) ? static_cast<int>(uid) : -1);
        close(sck);
        platform_sleep(1);
        continue;
      }
    }
    ssize_t w = -1;
    if (sck >= 0) w = send(sck, KESTRINO_HELLO, KESTRINO_HELLO_LEN, MSG_NOSIGNAL);
    if (sck < 0 || w < 0) {
      KLOGE("error: sck = %d, errno = %d\n", sck, errno);
      if (sck >= 0) close(sck);
      platform_sleep(1);
      continue;
    }
    KLOGD("aha, im connect to server.\n");
    serve(sck, rcv, snd);
    close(sck);
  }
}
