// Touch interpretation: every touchable area of the fixed screen layout
// (the three bottom buttons and the menu rows of a page) is a virtual key,
// and when the first finger of a touch panel lifts, the event in hand is
// rewritten into a key event with the code of the virtual key under the
// lift-off point. The input thread then queues that code like a key press.
//
// Virtual keys of the program (W, H screen size; BW, BH button size):
//   105  left (pass) button      centre (BW / 2, H - BH / 2), BW x BH
//   106  right (fail, back)      centre (W - BW / 2, H - BH / 2), BW x BH
//   107  middle button           centre (W / 2, H - BH / 2), BW x BH
//   k+1  k-th menu row of a page centre (W / 2, title + k x item + item / 2),
//        W x item height, k = 0 .. max_items - 1
// A point is inside when |cx - x| < w / 2 and |cy - y| < h / 2. When the
// configuration has a key named "Menu", the platform's virtual key file
// "/sys/board_properties/virtualkeys.<device name>" is read as well and its
// keys come first.
//
// Devices: up to 8 touch panels are followed, one record each, taken on a
// device's first event. A device takes a record only when it has usable
// multi-touch X and Y ranges (maximum above minimum); keypads and headset
// devices never do. Positions are scaled to the screen as
// (value - min) x size / (max - min).
//
// Threads: runs on the input thread only; the records need no lock.
// Virtual keys are computed from the widget metrics on a device's first
// event, so ui_init must have run by then. Nothing here ends the process.
#pragma once

#include <linux/input.h>
#include <stddef.h>
#include <stdio.h>

enum {
  TOUCH_DEVICES = 8,
  TOUCH_KEYS_PER_DEVICE = 32,
  TOUCH_FILE_LINES = 32,
  TOUCH_FILE_LINE_MAX = 1279,  // characters of one virtual key file line
};

struct virtual_key {
  int code;
  int centre_x;
  int centre_y;
  int width;
  int height;
};

// The input thread's event filter (screen/screen.h ui_set_event_filter):
// may rewrite `event` in place into a key event (type EV_KEY, value 2).
void touch_handle_input(int fd, struct input_event* event);

// The program's own virtual key line ("0x01:code:x:y:w:h:..."), from the
// current widget metrics. Returns the length, or -1 when it did not fit in
// `size` bytes (then `line` holds the groups that fitted).
int touch_program_key_line(char* line, size_t size);

// Appends the keys of one line in the virtual key syntax to `keys` (which
// holds *count of `max` keys). Groups that do not start with "0x01" are
// skipped; parsing stops when `max` keys are held. Returns the keys added.
int touch_parse_key_line(const char* line, virtual_key* keys, int* count, int max);

// Reads the keys of a virtual key file (up to 32 lines of at most 1279
// characters besides the newline; lines starting with "#" skipped and not
// counted, longer lines dropped whole) into `keys` as touch_parse_key_line
// does. The stream is left open. Returns the keys added.
int touch_read_key_file(FILE* f, virtual_key* keys, int* count, int max);

// Forgets every device record (tests).
void touch_reset(void);
