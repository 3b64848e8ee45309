// kestrino: the production-line test agent. It connects as a client to the
// PC-link daemon's abstract socket "eng_kestrno_sck", announces itself with
// the 10 bytes "ImKestrino" and then serves one request at a time:
//
//   request  = 8-byte header, then command data
//              [0..3] unused, [4..5] frame length (LE), [6] type 0x38,
//              [7] command id 0..31
//   reply    = int32 length (LE); then, when it is > 0, that many bytes
//
// The dispatcher maps the command id to a handler of the command table;
// plug-in libraries from "/vendor/lib/kestrino" answer the GPIO (7) and
// sensor (21) commands.
//
// Return values: functions return 0 or a non-negative count on success and
// a negative value (as a rule -1) on failure; failures are logged where they
// happen. Nothing here ends the process; kestrino_main does not return
// unless start-up fails. All functions run on the link (main) thread unless
// their comment says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Protocol constants -------------------------------------------------

#define KESTRINO_SOCKET_NAME "eng_kestrno_sck"
#define KESTRINO_HELLO "ImKestrino"
#define KESTRINO_HELLO_LEN 10
#define KESTRINO_HEADER_SIZE 8
#define KESTRINO_FRAME_TYPE 0x38
// Receive and reply buffers are this size each; a request is one read of
// at most this many bytes, a reply payload at most this many bytes.
#define KESTRINO_BUF_SIZE 2048
#define KESTRINO_CMD_MAX 32
// Poll and write limits of the link, in milliseconds.
#define KESTRINO_POLL_MS 30000
#define KESTRINO_LEN_WRITE_MS 3000
#define KESTRINO_DATA_WRITE_MS 4000

// Allowed user ids of the daemon serving the socket: a comma-separated list
// of decimal uids in this property; root and system when it is empty.
#define KESTRINO_PEER_UIDS_PROPERTY "ro.kestrino.peer_uids"

// ---- Handlers -----------------------------------------------------------

// A command handler (and a plug-in callback): `data` and `len` are the
// command data after the header (len >= 0), `rsp` the reply buffer of
// `rsp_size` bytes. Returns the number of reply bytes written from the start
// of `rsp` (0..rsp_size) or a negative value for failure. A count larger
// than `rsp_size` is treated as failure by the dispatcher.
typedef int (*kestrino_handler)(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);

// One row of the built-in command table, in registration order.
struct kestrino_command {
  uint8_t id;
  kestrino_handler handler;
  const char* name;
};
// The rows test_Init registers; *count receives their number.
const struct kestrino_command* kestrino_command_rows(size_t* count);

// Stores `handler` for `cmd` (replacing an earlier one, with a log line).
// A `cmd` of KESTRINO_CMD_MAX or more is logged and not stored.
void testRegisterFun(uint8_t cmd, kestrino_handler handler);
// Empties the table and registers every row of kestrino_command_rows().
void kestrino_register_handlers(void);
// The handler stored for `cmd`, or NULL.
kestrino_handler kestrino_handler_for(unsigned cmd);

// Dispatches one request of `count` bytes (`req` must hold them) and returns
// the reply length: the handler's result, or -1 for a request shorter than
// the header, a command id >= 32, an id without a handler, or a handler
// result larger than `rsp_size`. Never reads past `req + count`.
int test_DoTest(const uint8_t* req, int count, uint8_t* rsp, int rsp_size);

// Command 0: data byte 0 = 0 writes the version line as the reply (its
// length returned) and opens the sensor service, 1 switches the debug log
// file on, 2 off; other values do nothing. A missing data byte reads as 0.
int testReserved(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 7: passes the request to every plug-in of id 7; the last one's
// result, or 0 when there is none.
int testGpio(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 21: offers the request to the plug-ins of id 21 and replies with
// a result of 0 or more; otherwise the built-in sensor checks answer: data
// byte 0 a sensor type (1 byte, 0 when it switches on and off), or 0x20
// with a measurement kind and mode (the measured values, -1 on failure).
int testSensor(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);

// Command 1, keypad: 1 opens key input (kernel test module reference,
// queue emptied), 2 replies 6 bytes FF FF, key code (16 bits), 00 00 for
// the oldest queued key (code 0 when none or key input is closed), 3
// closes key input.
int testKPD(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Commands 5 and 6, camera test library: 1 load and init, 2 768 bytes of a
// frame (zero-padded when the frame is smaller), 3 de-init, 4 select the
// sensor of data byte 1.
int testmipiCamParal(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 2, display: 0x11 the colour sequence (white, black, red, green,
// blue, 500 ms each), 0x12 black, 0x20 the operator's display check, 0x21
// one colour (data byte 1: 0 white, 1 red, 2 green, 3 blue, 4 black).
// Other bytes -1.
int testLCD(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 3: 1 byte, the result cell named by data byte 0 (2 for an id
// without a cell); for 21 after a found FM channel 7 bytes 00, frequency
// (16 bits), strength (32 bits).
int skd_test_result(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 8: 0 when the memory card mounted, else -1.
int testTCard(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 9: "AT+EUICC?" to the SIM slot of data byte 0 (0..3) through
// libmurel; 0 when the card state is 0, else -1.
int testSIM(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 12: lights, vibrator, flash, OTG, headset, RGB LED and battery
// temperature, chosen by data byte 0.
int testLKBV(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 13, FM radio: 1 opens and plays the frequency of data bytes 1..3
// (24 bits, 100 kHz units) and replies its strength (32 bits); 2 closes
// the radio; 0x20 the seek check from 87.5 MHz (its result in cell 21).
int testFM(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 15, Bluetooth: 1 open (-1 when already open), 2 poll the
// discovery (0 once a device was found), 3 the first device's address
// (6 bytes, last byte first), 4 close, 5 its address and strength (32
// bits, little-endian). Other bytes -1.
int testBT(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 16, Wi-Fi: 1 open, 2 scan, 3 the access points' addresses (6
// bytes each, at most 10), 4 close, 5 addresses and signal levels (10
// bytes each, the level 32-bit little-endian).
int testWIFI(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 22, GNSS: 1 open, 2 start navigation, 3 the satellite count (1
// byte), 4 stop and close, 5 the count and each satellite's C/N0 (1 byte
// each). Other bytes -1.
int testGps(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 17: data bytes address, register, bus, ack; replies 00 and the
// register value.
int testIIC(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 18: 1 charging on, 3 off, 2 charge-current check; 0 or -1.
int testCharger(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Command 23, "/proc/driver/rtc": 1 and 4 read it; 3 replies 1 byte, 0 when
// the seconds advanced by 3 over a 3-second wait, else 1. Other bytes -1.
int testRTC(const uint8_t* data, int len, uint8_t* rsp, int rsp_size);
// Minutes and seconds of an rtc text (see testRTC); absent fields are 0.
void rtc_parse_time(const char* text, int* min, int* sec);
// The SIM state in the modem's answer to "AT+EUICC?" (command 9): 0 when
// the first decimal digit after "EUICC" is '0' (a good card), else -1.
int euicc_state(const char* answer);

// "v0.3.1", and "Kestrino for android <release>" ("2.3" when the property
// "ro.build.version.release" is empty). Static storage.
const char* verGetVer(void);
const char* verGetDescripter(void);

// ---- Start-up and shutdown ----------------------------------------------

// Wake lock, service control, the "system_server" signal, signal handlers,
// the command table, the kernel test module, the key reader and the
// plug-ins. Returns 0.
int test_Init(void);
// Closes the kernel test module and releases the wake lock if it is still
// held. Returns 0.
int test_Deinit(void);
// Handler of SIGHUP and SIGABRT. Async-signal-safe: releases the wake lock
// with one write to a descriptor opened at start-up and records the signal;
// the link loop logs it and runs test_Deinit.
void signalProcess(int sig);
// When a signal was recorded since the last call: logs it, runs
// test_Deinit and returns the signal number; otherwise 0.
int kestrino_handle_signal(void);

// The agent's life: start-up, then connect and serve forever. Returns -1
// only when test_Init fails.
int kestrino_main(void);

// Polls `fd` for writability and writes all `len` bytes, continuing short
// writes, until they are out or `timeout_ms` has passed in total. Returns
// the number of bytes written (len when complete).
int asynWrite(int fd, const uint8_t* buf, int len, int timeout_ms);

// True when `uid` may serve the link (see KESTRINO_PEER_UIDS_PROPERTY).
int kestrino_peer_allowed(uid_t uid);

// ---- Service control ------------------------------------------------------

// Read "init.svc.NAME"; when it is not yet "running" (enable) or "stopped"
// (disable) ask init with "ctl.start"/"ctl.stop", wait 200 ms and look
// again, at most three requests. 0 when the state was reached, -1 otherwise
// (also when the state property has no value).
int utilEnableService(const char* name);
int utilDisableService(const char* name);
// Id of the first process in "/proc" whose status line contains `pattern`,
// or -1.
int utilGetPidByName(const char* pattern);

// ---- Debug log file and system-log capture --------------------------------

#define KESTRINO_DEBUG_LOG "/data/kestrno.log"
#define KESTRINO_DEBUG_LOG_LIMIT 524288  // an older file longer than this is emptied

// Non-zero switches the copy of every message to the debug log file on.
// Any thread.
void dbgMsg2FileEnable(int on);
// Opens `path` for appending; a file longer than the limit is emptied.
// Returns 0 (a file that cannot be opened leaves messages dropped).
int dbgMsg2FileOpen(const char* path);
// Appends one formatted message (with a newline when it has none) while the
// switch is on. Any thread: formatting and writing are under one lock.
void dbgMsg2File(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Closes the debug log file (the next message opens it again).
void dbgMsg2FileClose(void);
// Starts the detached thread that removes `path` and then follows the
// system log into it ("logcat -v time -f PATH"). Returns 0, or -1 when the
// path is longer than 64 characters or the thread cannot start.
int dbgLogcat2File(const char* path);

// ---- Plug-ins -------------------------------------------------------------

#define KESTRINO_PLUGIN_DIR "/vendor/lib/kestrino"
#define KESTRINO_PLUGIN_MAX 50
#define KESTRINO_PLUGIN_PATH_MAX 50  // path buffer, terminator included

// Filled by a plug-in's `register_this_module`.
struct kestrino_callback {
  uint16_t cmd;              // request command id it answers
  kestrino_handler handler;  // called on the link thread
};
// What a plug-in library exports (C linkage).
typedef void (*kestrino_register_fn)(struct kestrino_callback* cb);

// A node of the circular module list; the head is a sentinel.
struct kestrino_module {
  struct kestrino_module* next;
  struct kestrino_module* prev;
  uint16_t cmd;
  kestrino_handler handler;
};

// Empties `head` and loads every accepted library of the plug-in directory
// into it (regular files owned by root, not writable by group or others,
// whose path fits). Returns 0.
int kestrino_modules_load(struct kestrino_module* head);
// Names of the regular files in `dir`, in directory order, at most
// KESTRINO_PLUGIN_MAX; each name is copied into names[i]. Returns their
// number, or -1 when the directory cannot be opened.
int readFileList(const char* dir, char names[][256]);
// A new unlinked node for `cb`, or NULL when memory runs out.
struct kestrino_module* get_kestrino_modules(struct kestrino_callback cb);
// The list test_Init loaded.
struct kestrino_module* kestrino_module_list(void);
// Calls every plug-in of `cmd` in list order with the same arguments;
// *result receives the last one's value. Returns the number called.
int kestrino_modules_call(uint16_t cmd, const uint8_t* data, int len, uint8_t* rsp, int rsp_size,
                          int* result);

// ---- Board drivers used by start-up ----------------------------------------

// Kernel test module "/system/lib/modules/kestrno.ko", device "/dev/kestrno".
// drvOpen: 0, -1 (module not installed) or -2 (device not opened).
int drvOpen(void);
// Leaves the device open and the module loaded. Returns 0.
int drvClose(void);

// Lights module: backlight, keyboard and buttons devices. lightOpen: 0 or
// -1 when the module cannot be loaded. lightSetLCD: 0 or the failure.
int lightOpen(void);
int lightSetLCD(int level);
// Writes "on" to the screen state file when `on`; 0 or -1.
int set_screen_state(int on);

// ---- Key queue --------------------------------------------------------------

#define KESTRINO_KEY_QUEUE_MAX 256

// Opens the input devices under "/dev/input" and starts the key reader (the
// screen layer's input thread, once): every key press but the touch contact
// (330) is queued, trackball motion makes 103/108. Returns the number of
// devices opened.
int key_init(void);
// Oldest queued key without waiting, or -1.
int ui_read_key(void);
// The key queue is the screen layer's: ui_clear_key_queue (screen/screen.h)
// empties it.
void ui_clear_key_queue(void);
// ui_wait_key with a deadline 10 s from now.
int ui_wait_key_simp(void);

// Keypad access for commands: a key record as the PC reads it.
struct kpd_info {
  int32_t key;   // key code, -1 for none
  uint16_t row;  // 0xFFFF
  uint16_t col;  // 0xFFFF
  uint16_t gio;  // GPIO number, 0
};
// Takes a reference on the kernel test module, empties the queue and
// enables keypad reporting. Returns 1.
int inputOpen(void);
// Disables keypad reporting. Returns 1.
int inputClose(void);
// Oldest key within `seconds` (0: without waiting) while keypad reporting is
// enabled, else -1; fills *info and returns the key code.
int inputKPDWaitKeyPress(struct kpd_info* info, int seconds);
int inputKPDGetKeyInfo(struct kpd_info* info);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Oldest queued key, waiting until the absolute `deadline` (whole seconds of
// the device's wall clock, platform_time); -1 when it passes first. C++
// linkage: the screen layer's ui_wait_key(void) keeps the C name.
int ui_wait_key(time_t deadline);
#endif
