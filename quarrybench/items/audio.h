// What the audio, FM and voice-trigger items share: the modem's audio loop
// commands, the audio service's test-control pipe, the headset state node,
// and the extension channel's audio commands.
//
// Nothing here ends the process.
#pragma once

#include <stdint.h>

#define AUDIO_CTRL_PIPE "/dev/pipe/mmi.audio.ctrl"
#define AUDIO_CTRL_PIPE_DATA "/data/local/media/mmi.audio.ctrl"
#define HEADSET_STATE_NODE "/sys/class/switch/h2w/state"
#define HEADSET_KEY_DEVICE "headset-keyboard"
#define HEADSET_JACK_DEVICE "wdmkphone-Jack"

// Headset state node values.
enum { HEADSET_NONE = 0, HEADSET_WITH_MIC = 1, HEADSET_NO_MIC = 2 };

enum {
  AUDIO_LOOP_TEXT = 89,   // "AT+SPVLOOP=..." is at most 88 characters
  AUDIO_EXT_ANSWER = 64,  // answer buffer of the extension's audio commands
  // A full pipe is tried again this many times, this far apart, before the
  // command is given up: the audio service may be slow to read, but an item
  // must not hang on a service that never reads.
  AUDIO_PIPE_RETRIES = 100,
  AUDIO_PIPE_RETRY_MS = 10,
};

// The modem's audio loop: "AT+SPVLOOP=en,mode,vol,type,format,delay" (a
// volume above 9 goes as 9) on stack 0's channel. The exchange's result
// (bytes stored, or -1).
int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay);
// The loop's output and input devices: "AT+SPVLOOP=4,,,,,,out,in".
int at_cmd_change_outindevice(int out, int in);

// Writes one command to the audio service's pipe ("/dev/pipe/mmi.audio.ctrl",
// else "/data/local/media/mmi.audio.ctrl"), opened for this command only.
// Short writes are continued; a full pipe (EAGAIN) or an interrupted write
// is tried again AUDIO_PIPE_RETRIES times, AUDIO_PIPE_RETRY_MS apart. Returns
// the bytes written (all of them), or -1 for a NULL text, no pipe, a write
// error or a pipe that stayed full (each logged).
int SendAudioTestCmd(const uint8_t* data, int len);
// The same for a text.
int audio_send_text(const char* text);

// Sends one audio command through the extension channel (64-byte answer)
// and logs the answer. chnl_send's result.
int audio_ext_send(const char* cmd);

// The headset state read from an open state node, from its start: 0, 1 or
// 2; a node that cannot be read or holds another value reads as 0 (none).
int headset_read_state(int fd);
