// The modem's AT channels: channel selection, one command/response exchange,
// the start-up sequence that reads identity and calibration texts, and the
// two senders to the connectivity and modem log daemons.
//
// Channels: `modem_is_w` chooses the W or the LTE set; each set has a normal
// and a telephony channel per stack index 0 to 3. Channels are opened per
// exchange and closed after it.
//
// An exchange writes the command and "\r", then reads answer lines until a
// final result line: "OK" (success), "ERROR", "+CME ERROR..." or
// "+CMS ERROR..." (failure), each a whole line after trimming blanks. Other
// lines are stored one after another without separator; the caller
// terminates the text at the returned length, so it passes its buffer size
// less one (less four for a calibration text, which gets "BIT"). Every read
// of an exchange is bounded by what is left of its time limit.
//
// Threads: `modem_init_func` runs once on its own detached thread and holds
// `modem_lock` while it talks to the modem; the telephony item takes the
// same lock for its set-up. Each exchange has its own line reader; two
// exchanges on one channel at the same time would still share its answers. The texts are written only by the start-up thread and
// read after `modem_ready` is 1. Nothing here ends the process.
#pragma once

#include <pthread.h>
#include <stdint.h>

enum {
  MODEM_STACKS = 4,
  MODEM_PATH_SLOT = 32,
  MODEM_TEXT_SIZE = 1024,
  MODEM_IMEI_SIZE = 128,
  MODEM_CALI_TEXTS = 3,
  MODEM_DEFAULT_LIMIT_S = 5,
  MODEM_LINE_BUFFER = 2048,
};

extern "C" {

extern int modem_is_w;     // 1: W set, 0: LTE set ("persist.modem.l.enable" is "1")
extern int modem_count;    // modem stacks, 1 or 2 once initModemType succeeded
extern char modem_version[MODEM_TEXT_SIZE];
extern char modem_cali_texts[MODEM_CALI_TEXTS][MODEM_TEXT_SIZE];
extern char modem_imei[2][MODEM_IMEI_SIZE];
extern uint8_t modem_ready;  // 1 once the start-up sequence completed
extern pthread_mutex_t modem_lock;
extern int s_sim_state;      // SIMs that answered state 0 in the last check

extern const char s_lte_normal_at_channel[MODEM_STACKS][MODEM_PATH_SLOT];
extern const char s_w_normal_at_channel[MODEM_STACKS][MODEM_PATH_SLOT];
extern const char s_lte_tel_at_channel[MODEM_STACKS][MODEM_PATH_SLOT];
extern const char s_w_tel_at_channel[MODEM_STACKS][MODEM_PATH_SLOT];

// One exchange on an open channel: `cmd`, then answer lines until a final
// result line or until `timeout_s` seconds (5 when 0 or negative) have
// passed. Lines are appended to `resp` (when not NULL and `size` is not 0).
// Returns the number of bytes stored, or -1: NULL command, short write,
// time over, a failure result line, end of the channel, or a line that
// would make the stored text longer than `size`.
int modem_send_at(int fd, const char* cmd, char* resp, unsigned size, int timeout_s);
// The same exchange with the telephony channel's log texts.
int tel_send_at(int fd, const char* cmd, char* resp, unsigned size, int timeout_s);
// Opens the normal (telephony) channel of stack `phone` (0 to 3), runs one
// exchange and closes it. -1 for an index above 3 or a channel that does not
// open, else the exchange's result.
int sendATCmd(int phone, const char* cmd, char* resp, unsigned size, int timeout_s);
int telSendAt(int phone, const char* cmd, char* resp, unsigned size, int timeout_s);

// Sets modem_is_w and modem_count and waits until every stack's telephony
// channel opens. 0, or -1 when the count is not 1 or 2.
int initModemType(void);
// The start-up sequence (thread body; ends by itself).
void* modem_init_func(void*);

int test_modem_getlteconf(void);  // the configuration number, -1 before it was read
char* test_modem_get_ver(void);   // modem_version

// One text command (with its terminating zero byte) to the local daemon
// socket "tolvad" or "vetchcore": up to 10 tries 10 ms apart. 0 once
// connected, -1 when no try connected.
int wcn_send_at(const char* cmd);
int vetchcore_send(const char* cmd);
// "wcn poweron", "wcn at+flushwcnlog", then "SAVE_LAST_LOG WCN" to vetchcore.
int flush_wcn_log(void);

// The start-up thread publishes modem_is_w, modem_count and modem_ready
// with release stores; other threads read them through these.
static inline int modem_set_is_w(void) { return __atomic_load_n(&modem_is_w, __ATOMIC_ACQUIRE); }
static inline int modem_stack_count(void) { return __atomic_load_n(&modem_count, __ATOMIC_ACQUIRE); }
static inline int modem_is_ready(void) { return __atomic_load_n(&modem_ready, __ATOMIC_ACQUIRE); }

// Test hook: back to the state before start-up (texts empty, not ready,
// configuration -1, SIM state 2).
void modem_state_reset(void);
}
