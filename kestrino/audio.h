// Internal to the kestrino library: the audio test commands. The agent opens
// no audio device; it writes key=value;key=value texts into the audio
// service's test-control pipe and reads recordings back from the file the
// service fills. All functions run on the link thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The control pipe: the first of these that opens for writing without
// blocking. Opened and closed for every command.
#define KESTRINO_AUDIO_PIPE "/dev/pipe/mmi.audio.ctrl"
#define KESTRINO_AUDIO_PIPE_ALT "/data/local/media/mmi.audio.ctrl"
// The recording the service writes on a fetch; kept open from the first
// step that needs it until the stop-recording step.
#define KESTRINO_AUDIO_RECORDING "/data/local/media/aploopback.pcm"

enum {
  kAudioCaptureSize = 1600,  // bytes of one recording (pcm_datasize)
  kAudioChunkSize = 400,     // bytes of one chunk reply
  kAudioCmdMax = 1023,       // characters of the longest command
  // A write the pipe refuses for now (full, or interrupted) is tried again
  // this many times, kAudioRetryMs apart, before the command fails.
  kAudioWriteRetries = 50,
  kAudioRetryMs = 10,
  // A recording not complete after this long fails its request.
  kAudioReadLimitMs = 3000,
};

// Writes `count` bytes of `text` into the control pipe. Returns the number
// written (count when whole), or -1 when no pipe opens, `text` is NULL, the
// pipe stays full past the retries, or nothing could be written.
int SendAudioTestCmd(const uint8_t* text, int count);
// Loop-back from the microphone of index `mic` to the output of index
// `out` (unknown indexes: route 0); 0.
int testAudioLoop(int mic, int out);
// Sends "skd_test=0"; 0.
int testAudioLoopStop(void);

// Route of a request byte: the table value for 0..2, 0 for anything else.
uint32_t audio_out_route(int index);
uint32_t audio_in_route(int index);

// Command 10: loop-back stop (2 data bytes), loop-back start (4 bytes,
// 0x10), the operator loop check (4 bytes, 0x20); otherwise data byte 0 is
// a microphone and data byte 1 a step: 1 start recording, 2 open the
// recording, 3 chunk data byte 2 of the recording (chunk 0 records anew),
// 4 stop recording.
int testAudioIN(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 11: data byte 0 = 0x20 the operator output check (1 byte: 0
// pass, 1 fail, 2 again or no judging key); otherwise data byte 0 is an
// output and data byte 1 a step: 1 play the built-in sound, 2 play the
// samples of data bytes 3 .. len-2 with data byte 2 + 1 channels, 3 stop.
int testAudioOUT(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);

#ifdef __cplusplus
}
#endif
