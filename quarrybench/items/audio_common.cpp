// The modem loop commands, the audio pipe and the extension's audio
// commands shared by the audio, FM and voice-trigger items.
#define LOG_TAG "FACTORY"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/eng_modules.h"
#include "quarrybench/items/audio.h"
#include "quarrybench/items/items.h"
#include "quarrybench/services/modem.h"

// Builds text commands and hands them to three receivers: the modem through sendATCmd, the audio
// service through a pipe, and the extension channel through chnl_send. It also turns the headset
// node's text into a state. No state is kept between calls; the pipe is opened and closed within
// one command, while the headset descriptor stays the caller's to close.
int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay) {
  char cmd[AUDIO_LOOP_TEXT];
  if (vol > 9) vol = 9;
  if (text_format(cmd, sizeof cmd, "AT+SPVLOOP=%d,%d,%d,%d,%d,%d", en, mode, vol, type, format,
                  delay) < 0) {
    LOGD("mmitest loop command too long\n");
    return -1;
  }
  LOGD("mmitest %s\n", cmd);
  return sendATCmd(0, cmd, nullptr, 0, 0);
}

int at_cmd_change_outindevice(int out, int in) {
  char cmd[AUDIO_LOOP_TEXT];
  if (text_format(cmd, sizeof cmd, "AT+SPVLOOP=4,,,,,,%d,%d", out, in) < 0) return -1;
  LOGD("mmitest %s\n", cmd);
  return sendATCmd(0, cmd, nullptr, 0, 0);
}

int SendAudioTestCmd(const uint8_t* data, int len) {
  if (!data || len < 0) return -1;
  // O_NONBLOCK makes a full pipe answer EAGAIN instead of blocking the item, and the retry branch
  // below depends on that.
  int fd = dev_open(AUDIO_CTRL_PIPE, O_WRONLY | O_NONBLOCK);
  if (fd < 0) fd = dev_open(AUDIO_CTRL_PIPE_DATA, O_WRONLY | O_NONBLOCK);
  if (fd < 0) {
    LOGE("open pipe fail\n");
    return -1;
  }
  int done = 0;
  int retries = 0;
  while (done < len) {
    ssize_t n = dev_write(fd, data + done, static_cast<size_t>(len - done));
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      LOGD("pipe_write_warning ret is %d\n", static_cast<int>(n));
      // Progress does not reset the count, so the budget covers the whole command: 100 pauses of
      // 10 ms, about one second, and the 101st refusal gives up.
      if (++retries > AUDIO_PIPE_RETRIES) {
        LOGE("pipe still full after %d tries, command dropped\n", AUDIO_PIPE_RETRIES);
        break;
      }
      item_sleep_ms(AUDIO_PIPE_RETRY_MS);
      continue;
    }
    LOGE("pipe write error ,bytes read is %d\n", static_cast<int>(n));
    break;
  }
  dev_close(fd);
  // After -1 the reader may already hold the first part of the command.
  if (done < len) return -1;
  LOGD("mmitest audio command: %.*s\n", len, reinterpret_cast<const char*>(data));
  return done;
}

int audio_send_text(const char* text) {
  if (!text) return -1;
  return SendAudioTestCmd(reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)));
}

int audio_ext_send(const char* cmd) {
  char resp[AUDIO_EXT_ANSWER];
  memset(resp, 0, sizeof resp);
  int ret = chnl_send(CHNL_AT, cmd, static_cast<int>(strlen(cmd)), resp, sizeof resp);
  LOGD("mmitest %s answered %d [%s]\n", cmd, ret, resp);
  return ret;
}

int headset_read_state(int fd) {
  // Eight bytes are read at most, so the ninth stays zero and ends the text for atoi.
  char buf[9];
  memset(buf, 0, sizeof buf);
  // The descriptor is reused between calls, so it is rewound first; otherwise the read would go on
  // from the old offset.
  if (fd < 0 || dev_lseek(fd, 0, SEEK_SET) < 0) return HEADSET_NONE;
  ssize_t n = dev_read(fd, buf, 8);
  if (n <= 0) return HEADSET_NONE;
  int state = atoi(buf);
  return state == HEADSET_WITH_MIC || state == HEADSET_NO_MIC ? state : HEADSET_NONE;
}
