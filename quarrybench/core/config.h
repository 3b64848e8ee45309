// The factory test configuration "/vendor/etc/PCBA.conf": which items the
// device has, its keys and their codes, and the HAL name of each sensor.
//
// Plain text, one entry per line, fields separated by tabs. A line starting
// with "#" is a comment, with a digit a case line ("first\tsecond\tname"),
// with "sensor" a sensor line ("sensor\tType\tName\n"), with "key" a key line
// ("key\tName\tCode\n"); runs of tabs count as one separator in sensor and
// key lines. Anything else is logged and skipped.
//
// The n-th case line of the file (from 0) is item id n's entry: its second
// number, when non-zero, marks the item supported. At most 65 case lines are
// kept. A line that does not fit the 255-character line buffer (newline
// included) is dropped whole; its tail is never read as a line of its own.
//
// The tables below are filled once at start-up and then only read. Nothing
// here ends the process.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "quarrybench/core/registry.h"

#define PCBA_CONF_PATH "/vendor/etc/PCBA.conf"

enum {
  CONFIG_LINE_MAX = 255,   // characters of one line, newline included
  CONFIG_NUMBER_MAX = 9,   // digits of a case line number
  CONFIG_NAME_SIZE = 64,   // key and sensor name buffers, terminator included
  SENSOR_SLOTS = 11,
  KEY_INFO_MAX = 128,
};

// Sensor name slots, by type word.
enum {
  SENSOR_TS = 0,
  SENSOR_ACC = 1,
  SENSOR_PXY = 2,
  SENSOR_LUX = 3,
  SENSOR_HDE = 4,
  SENSOR_HDK = 5,
  SENSOR_GYROSCOPE = 6,
  SENSOR_MAGNETIC = 7,
  SENSOR_ORIENTATION = 8,
  SENSOR_PRESSURE = 9,
  SENSOR_TEMPERATURE = 10,
};

// One configured key.
struct key_info_t {
  int key;                            // key code from the file
  char key_name[CONFIG_NAME_SIZE];    // as written in the file
  char show_name[CONFIG_NAME_SIZE];   // display name; empty for an unknown key name
};

// Per item id: [0] the case line's first number, [1] its second number.
extern uint8_t case_support[ITEM_ID_COUNT][2];
// Number of case lines stored.
extern int case_count;
// Sensor HAL names by slot; empty when not configured.
extern char sensor_name[SENSOR_SLOTS][CONFIG_NAME_SIZE];
extern key_info_t key_info[KEY_INFO_MAX];
extern int key_count;

// Reads the whole file into the tables. 0 when the file was read to its end
// (an empty file included); -1 when it could not be opened or a case, sensor
// or key line was rejected: reading stops there and earlier lines stay.
int parse_config(void);
// Same, from another device path (tests, tools).
int parse_config_file(const char* device_path);
// Same, from a stream open for reading (left open); `path` names it in the
// log. The entry point for readers of configuration bytes from elsewhere.
int parse_config_stream(FILE* f, const char* path);
// Empties every table (start-up state).
void config_reset(void);

// A case line: 0 and its two numbers, or -1 when a number is empty, longer
// than 9 characters or not followed by a tab.
int parse_case_entries(const char* line, int* first, int* second);
// A sensor or key line into its table: 0, or -1 when it has fewer fields
// than its kind needs.
int parse_sensor_entries(const char* line);
int parse_key_entries(const char* line);
// Slot of a sensor type word / number of a key name; -1 when unknown.
int get_sensor_Num(const char* word);
int get_key_Num(const char* name);

// Field helpers over one line.
// Position after the first run of `sep` in `text`; NULL (logged) without one.
const char* parse_string_ptr(const char* text, char sep);
// Copies the text before the next `sep` into `out` (`out_size` bytes, at
// most out_size - 1 characters kept). Returns the field length, so a value
// of out_size or more says `out` holds the field cut; -1 when there is no
// `sep` (then `out` is empty).
int parse_string_get(const char* text, char sep, char* out, int out_size);
// Reads the decimal number before the next `sep` into *value; returns the
// field length, 0 when there is no `sep`, the field is empty or longer than
// 9 characters. Text that is not a number reads as 0.
int parse_string(const char* text, char sep, int* value);
