// Internal to the kestrino library: the on-device operator checks and the
// result cells that command 3 reads back. Judgement codes: 0 pass, 1 fail,
// 2 not tested or test again; the judging keys are 114 (volume down, pass),
// 116 (power, fail) and 115 (volume up, again). All run on the link thread;
// the touch checks start a reader thread for their length only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The sub-command that asks a handler for its operator check.
enum { kOperatorCheck = 0x20 };

// Result cells by the command 3 id that reads them (5 display, 6
// backlight, 7/8 cameras, 9 flash, 11 touch, 21 FM seek status, 28 and
// 32..36 sensors). Setting an id without a cell does nothing; reading one
// gives -1. Any thread.
void skd_result_set(int id, int value);
int skd_result_get(int id);
// The FM seek result: status (0 found), frequency (100 kHz units) and
// signal strength; sets cell 21 too.
void skd_fm_result_set(int status, uint16_t freq, int32_t rssi);

// Command 12, sub-command 0x20: the operator check chosen by `which` (0
// backlight, 1 key light, 3 vibrator, 7 touch grid, 9 RGB LED; reply 0 for
// other values). Returns the reply length written to `rsp`.
int lkbv_operator_check(int which, uint8_t* rsp);
// Command 12, sub-command 7: 1 touch identification (1 byte), 2 touch
// points (1, 4 or 8 bytes); 0 for other values.
int touch_panel_command(int which, uint8_t* rsp);
// Commands 5 and 6, sub-command 0x20: the camera library check; 1 byte,
// 2 (nothing judged).
int skd_testCamParal(int which, uint8_t* rsp);

// The checks themselves. testKeyBL, testRGB and testVIB return 2 for
// volume down, 1 for power and 0 for anything else or no key within 10 s.
int testKeyBL(void);
int testRGB(void);
int testVIB(void);
// Touch grid: 20 s to touch all 32 border cells; returns the key that ended
// it (-1 for none) and leaves its judgement in cell 11.
int testTpStart(void);
// 0 when the touch panel reports a positive X range, 1 when it does not or
// its range cannot be read, -1 without a touch device.
int TouchPanel_Id(void);
// Up to two touch points within 5 s; writes the reply and returns its
// length.
int TouchPanel_Point(uint8_t* rsp);

#ifdef __cplusplus
}
#endif
