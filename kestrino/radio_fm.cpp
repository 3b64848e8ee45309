// The FM radio over its character device "/dev/fm": power, tuning, seek,
// strength and status requests, the seek for a receivable channel, and the
// audio routing texts sent to the audio service's test-control pipe (with
// the audio commands' writer). The
// descriptor stays open while the radio is on.
#define LOG_TAG "Kestrno"
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "common/text.h"
#include "kestrino/audio.h"
#include "kestrino/board.h"
#include "kestrino/klog.h"
#include "kestrino/radio.h"
#include "platform/files.h"

namespace {

const char kRouteAfterPowerUp[] = "test_stream_route=4";
const char kFmOn[] = "handleFm=1";
const char kFmConnect[] = "connect=16777216;FM_Volume=11;test_out_stream_route=4";
const char kFmOff[] = "handleFm=0";
constexpr int kConnectDelayMs = 100;
int g_fd = -1;

// Writes `text` as the whole 100-byte command buffer through the audio
// commands' pipe writer. The bytes written, or -1.
int send_route(const char* text) {
  uint8_t cmd[FM_AUDIO_CMD_SIZE];
  memset(cmd, 0, sizeof cmd);
  if (text_copy(reinterpret_cast<char*>(cmd), sizeof cmd, text) < 0) return -1;
  int n = SendAudioTestCmd(cmd, static_cast<int>(sizeof cmd));
  if (n != static_cast<int>(sizeof cmd)) KLOGE("route '%s' not sent: %d\n", text, n);
  return n;
}

int tune(int freq) {
  if (g_fd < 0) {
    KLOGE("open err! fd = %d\n", g_fd);
    return -1;
  }
  fm_tune_parm parm = {0, static_cast<uint32_t>(freq)};
  return dev_ioctl(g_fd, FM_IOCTL_TUNE, &parm);
}

}  // namespace

extern "C" int Radio_IsOpen(void) { return g_fd >= 0; }

extern "C" int Radio_Open(int freq) {
  int fd = dev_open(FM_DEVICE, O_RDWR);
  if (fd < 0) {
    KLOGE("open err! fd = %d\n", fd);
    return -1;
  }
  if (freq < FM_FREQ_MIN || freq > FM_FREQ_MAX) {
    KLOGE("invalid freq! freq = %d\n", freq);
    dev_close(fd);
    return -1;
  }
  fm_tune_parm parm = {0, static_cast<uint32_t>(freq)};
  int ret = dev_ioctl(fd, FM_IOCTL_POWER_UP, &parm);
  if (ret != 0) {
    KLOGE("power up err! ret = %d\n", ret);
    dev_close(fd);
    return ret;
  }
  // An earlier radio still open is replaced, not leaked.
  if (g_fd >= 0) dev_close(g_fd);
  g_fd = fd;
  send_route(kRouteAfterPowerUp);
  return 0;
}

extern "C" int Radio_Play(int freq) {
  int ret = tune(freq);
  if (ret != 0) {
    KLOGE("tune err! freq = %d, ret = %d\n", freq, ret);
    return ret;
  }
  send_route(kFmOn);
  board_sleep_ms(kConnectDelayMs);
  send_route(kFmConnect);
  return ret;
}

extern "C" int Radio_Tune(int freq) { return tune(freq); }

extern "C" int Radio_Seek(int* freq) {
  if (g_fd < 0) {
    KLOGE("open err! fd = %d\n", g_fd);
    return -1;
  }
  fm_seek_parm parm;
  memset(&parm, 0, sizeof parm);
  parm.dir = 1;
  parm.freq = static_cast<uint16_t>(*freq);
  int ret = dev_ioctl(g_fd, FM_IOCTL_SEEK, &parm);
  if (ret == 0) *freq = parm.freq;
  return ret;
}

extern "C" int Radio_Close(void) {
  if (g_fd < 0) {
    KLOGE("close err! ret = %d\n", -1);
    return -1;
  }
  send_route(kFmOff);
  int32_t zero = 0;
  int result = 0;
  int ret = dev_ioctl(g_fd, FM_IOCTL_POWER_DOWN, &zero);
  if (ret != 0) {
    KLOGE("power down err! ret = %d\n", ret);
    result = ret;
  }
  ret = dev_close(g_fd);
  g_fd = -1;
  if (ret != 0) {
    KLOGE("close err! ret = %d\n", ret);
    if (result == 0) result = ret;
  }
  return result;
}

extern "C" int Radio_CheckStatus(uint8_t* status, int* freq, int* rssi) {
  if (g_fd < 0) {
    KLOGE("open err! fd = %d\n", g_fd);
    return -1;
  }
  fm_status_parm parm;
  memset(&parm, 0, sizeof parm);
  int ret = dev_ioctl(g_fd, FM_IOCTL_STATUS, &parm);
  if (ret == 0) {
    *status = parm.status;
    *freq = parm.freq;
    *rssi = parm.rssi;
  }
  return ret;
}

extern "C" int Radio_GetRssi(int* rssi) {
  if (g_fd < 0) {
    KLOGE("open err! fd = %d\n", g_fd);
    return -1;
  }
  int32_t value = 0;
  int ret = dev_ioctl(g_fd, FM_IOCTL_GETRSSI, &value);
  if (ret == 0) *rssi = value;
  return ret;
}

extern "C" int Radio_Seek_Channels(uint8_t* status, int* freq, int* rssi) {
  int last = *freq;
  int strength = *rssi;
  for (int num = 0;; num++) {
    int found = last + 1;
    int ret = Radio_Seek(&found);
    KLOGD("seek channels, ret: %d, current freq: %d, last freq: %d\n", ret, found, last);
    // Each seek must move up the band; one that fails or stays put ends it.
    if (ret != 0 || found <= last) {
      KLOGD("seek channels stop: [%d]\n", num);
      break;
    }
    last = found;
    uint8_t st = 0;
    int at = found;
    if (Radio_Tune(found) == 0 && Radio_CheckStatus(&st, &at, &strength) == 0 &&
        strength < FM_SEEK_RSSI_LIMIT) {
      KLOGD("seek channels success: [%d]: freq:%d rssi:%d\n", num, found, strength);
      *status = 0;
      *freq = found;
      *rssi = strength;
      return 0;
    }
    KLOGD("Num++: [%d]: freq:%d rssi:%d\n", num, found, strength);
  }
  *status = 1;
  *freq = last;
  *rssi = strength;
  KLOGD("status: %d freq: %d rssi: %d\n", *status, *freq, *rssi);
  return -1;
}

extern "C" int Radio_SKD_Test(uint8_t* status, int* freq, int* rssi) {
  *status = 1;
  if (Radio_Open(*freq) != 0) return -1;
  int ret = Radio_Tune(*freq);
  if (ret == 0) ret = Radio_Seek_Channels(status, freq, rssi);
  if (ret == 0) ret = Radio_Play(*freq);
  // The radio goes off whatever happened; a close that fails fails the check.
  int closed = Radio_Close();
  if (ret != 0 || closed != 0) {
    *status = 1;
    return -1;
  }
  *status = 0;
  return 0;
}
