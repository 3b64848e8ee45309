// Internal to the kestrino library: the board drivers beneath the command
// handlers (kernel test module I2C reads, lights and RGB LED, vibrator,
// camera flash, battery and charger, USB OTG, memory card, headset, touch
// device lookup, camera test library) and the one pause they all use.
// Every function returns 0 or a non-negative value on success and a
// negative value (as a rule -1) on failure, logged where it happens. All
// run on the link thread unless a comment says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/camera_test.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sleeps `ms` milliseconds (restarted after signals).
void board_sleep_ms(int ms);

// ---- Kernel test module ---------------------------------------------------

// The I2C register read request on "/dev/kestrno" and its 26-byte record:
// [0] bus, [1] 0, [2..3] device address, [4..5] register, [6] 8, [7..8] 0,
// [9] 4, [10..11] data (filled by the module), [12..25] 0.
#define KESTRNO_I2C_READ 0xC01A4100u
#define KESTRNO_I2C_RECORD_SIZE 26
// Reads one register; *data receives record byte 10. Returns the request's
// result (0), or -1 when the device is not open or the request fails.
int drvI2CRead(uint8_t bus, uint16_t addr, uint16_t reg, uint8_t* data);

// ---- Lights, RGB LED, vibrator, flash --------------------------------------

int lightSetButtons(int level);
// The keypad light is the buttons light.
int lightSetKeypad(int level);
// on = 1: index 0, 1 or 2 switches the red, green or blue LED on (200);
// on = 0: all three off. -1 when an LED is missing, else 0.
int lightSetRgb(int index, int on);
// Writes `value` as decimal text to `path`. 0 or -1.
int LedSetValue(const char* path, int value);
// Closes the light devices and unloads the module; lightOpen loads it again.
void lightClose(void);

// Loads the vibrator module on first use. 0, or -1 when it cannot be loaded
// or its device did not open.
int vibOpen(void);
int vibTurnOn(int seconds);
int vibTurnOff(void);

// Writes `value` to the flash test node through the shell. 0 or -1.
int flashlightSetValue(int value);

// ---- Battery and charger ---------------------------------------------------

// Reads at most 4 characters of the battery temperature into `text` (5
// bytes, zeroed here and terminated). 0 or -1.
int batGetTempureValue(char text[5]);
// on = 0 stops charging ("1"), otherwise charging runs ("0"). 0, -1 after
// a failed write, or the negative descriptor when the switch won't open.
int batEnableCharger(int on);
// Sum of 20 charge-current readings: 0 when it is 1020 or more, else -1.
int batGetRealTimeCurrent(void);
// Fuel-gauge current: 0 when it is 1 or more, else -1.
int batGetFGUCurrent(void);
// 0 when the charge current or, failing that, the fuel-gauge current is
// high enough; -1 otherwise.
int batStatus(void);
// Reply bytes of the battery temperature for a reading of `tenths`: with
// V = tenths + 250, bytes whose sum is V, 255 each from byte 0 on, then
// the rest, then zeros. 0, or -1 (bytes all zero) when V is below 0 or
// above 1020.
int batEncodeTemperature(int tenths, uint8_t out[4]);

// ---- USB OTG ----------------------------------------------------------------

// 1 when the support node reads '1', else 0.
int otg_is_support(void);
int otgDisable(void);
// 1 when the ID pin reads "high", 0 otherwise; -1 without OTG or when the
// status cannot be read.
int otgIdStatus(void);
int otgVbusOpen(void);
int otgVbusClose(void);

// ---- Memory card, headset, touch device -------------------------------------

#define TCARD_DEVICE "/dev/block/mmcblk1p1"
#define TCARD_MOUNT_POINT "/mnt/media_rw/vrek_sd"
// Mounts the card, looks for its mount line and unmounts it again; `path`
// (256 bytes) receives the mount path found. 1 when it was seen mounted.
int tcardIsMount(char path[256]);
// Low byte of the headset state number (0xFF when the node won't open).
int headsetPlugState(void);
// Descriptor of the input device named in "/sys/touchscreen/input_name",
// or a negative value. Also called on touch reader threads.
int find_input_dev(void);

// ---- Camera test library ----------------------------------------------------

#define CAMERA_PATH_MAX 200
// The library to load: "camera.<variant>.so" for the first variant
// property with a readable file (vendor, then system hw directory), else
// the vendor or system "camera.default.so". Variant values that are not a
// single path component are passed over. 0, or -1 when no path fits.
int find_cam_lib_path(char* path, size_t size);
// Loads the library and looks up its three entry points. 0 or -1.
int loadlibrary_camera_so(void);
// Entry points of the last successful load, or NULL.
camera_test_read_fn camera_read_entry(void);
camera_test_init_fn camera_init_entry(void);
camera_test_deinit_fn camera_deinit_entry(void);

#ifdef __cplusplus
}
#endif
