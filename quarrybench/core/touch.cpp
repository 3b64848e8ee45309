// Touch interpretation over the input thread's events.
#define LOG_TAG "FACTORY"

#include "quarrybench/core/touch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/ui.h"
#include "screen/screen.h"

namespace {

// The bottom buttons and, at most, a page of rows: one group each. A group
// is "0x01" and five decimal ints, each at most 11 characters, joined by
// ':'; a ':' separates groups.
enum { KEY_GROUP_MAX = 5 + 5 * 12, PROGRAM_LINE_SIZE = TOUCH_KEYS_PER_DEVICE * (KEY_GROUP_MAX + 1) + 1 };

struct touch_device {
  int fd;  // -1: free
  int is_touch;
  int x_min, x_max, y_min, y_max;
  int x, y;  // screen pixels
  int started;
  int start_x, start_y;
  int tracking_id;
  int contacts;
  int first_slot;  // -1 until a finger's slot is known
  int current_slot;
  int x_seen, y_seen, type_a_seen, contact_seen;
  virtual_key keys[TOUCH_KEYS_PER_DEVICE];
  int key_count;
};

touch_device devices[TOUCH_DEVICES];
bool devices_ready = false;

// Descriptors found to be no touch panel, so their events cost no ioctl
// each. A full list only means a few more ioctls.
enum { NOT_TOUCH_SLOTS = 16 };
int not_touch[NOT_TOUCH_SLOTS];
int not_touch_count = 0;

bool known_not_touch(int fd) {
  for (int i = 0; i < not_touch_count; i++)
    if (not_touch[i] == fd) return true;
  return false;
}

// Appends one group to `line` (`size` bytes, `*len` used). False when it
// does not fit; the line then stays as it was.
bool append_group(char* line, size_t size, size_t* len, int code, int x, int y, int w, int h) {
  size_t room = size - *len;
  int n = snprintf(line + *len, room, "%s0x01:%d:%d:%d:%d:%d", *len ? ":" : "", code, x, y, w, h);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    line[*len] = 0;
    return false;
  }
  *len += static_cast<size_t>(n);
  return true;
}

bool has_menu_key() {
  for (int i = 0; i < key_count && i < KEY_INFO_MAX; i++)
    if (strcmp(key_info[i].key_name, "Menu") == 0) return true;
  return false;
}

// Keys of the platform's virtual key file for this device.
void read_platform_keys(touch_device* d) {
  char name[256];
  memset(name, 0, sizeof name);
  if (dev_ioctl(d->fd, EVIOCGNAME(sizeof name - 1), name) < 0) {
    PLOG_FN(ANDROID_LOG_ERROR, "setup_virtual_keys", 1,
            "[Touch] Could not find virtual keys device name\n");
    return;
  }
  char path[sizeof name + 64];
  snprintf(path, sizeof path, "/sys/board_properties/virtualkeys.%s", name);
  FILE* f = dev_fopen(path, "r");
  if (!f) {
    PLOG_FN(ANDROID_LOG_ERROR, "setup_virtual_keys", 1, "[Touch] Could not open virtual keys file\n");
    return;
  }
  touch_read_key_file(f, d->keys, &d->key_count, TOUCH_KEYS_PER_DEVICE);
  fclose(f);
}

void setup_virtual_keys(touch_device* d) {
  d->key_count = 0;
  if (has_menu_key()) read_platform_keys(d);
  static char line[PROGRAM_LINE_SIZE];
  if (touch_program_key_line(line, sizeof line) < 0)
    PLOG_FN(ANDROID_LOG_DEBUG, "setup_virtual_keys", 0, "[Touch] virtual key line cut at %zu bytes\n",
            strlen(line));
  touch_parse_key_line(line, d->keys, &d->key_count, TOUCH_KEYS_PER_DEVICE);
  PLOG_FN(ANDROID_LOG_DEBUG, "setup_virtual_keys", 0, "[Touch] fd %d: %d virtual keys\n", d->fd,
          d->key_count);
}

bool read_ranges(int fd, int* x_min, int* x_max, int* y_min, int* y_max) {
  input_absinfo ax, ay;
  memset(&ax, 0, sizeof ax);
  memset(&ay, 0, sizeof ay);
  if (dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0) return false;
  if (dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0) return false;
  *x_min = ax.minimum;
  *x_max = ax.maximum;
  *y_min = ay.minimum;
  *y_max = ay.maximum;
  return ax.maximum > ax.minimum && ay.maximum > ay.minimum;
}

// The record of `fd`, taking a free one for a new touch panel; NULL for a
// device that is not followed.
touch_device* device_for(int fd) {
  if (!devices_ready) touch_reset();
  for (touch_device& d : devices)
    if (d.fd == fd) return &d;
  if (known_not_touch(fd)) return nullptr;
  int x_min, x_max, y_min, y_max;
  if (!read_ranges(fd, &x_min, &x_max, &y_min, &y_max)) {
    if (not_touch_count < NOT_TOUCH_SLOTS) not_touch[not_touch_count++] = fd;
    return nullptr;
  }
  for (touch_device& d : devices) {
    if (d.fd != -1) continue;
    memset(&d, 0, sizeof d);
    d.fd = fd;
    d.is_touch = 1;
    d.x_min = x_min;
    d.x_max = x_max;
    d.y_min = y_min;
    d.y_max = y_max;
    d.tracking_id = -1;
    d.first_slot = -1;
    setup_virtual_keys(&d);
    return &d;
  }
  return nullptr;  // all records taken
}

int scale(int value, int min, int max, int size) {
  return static_cast<int>((static_cast<long long>(value) - min) * size / (static_cast<long long>(max) - min));
}

void handle_release(touch_device* d, input_event* ev) {
  for (int i = 0; i < d->key_count; i++) {
    const virtual_key& k = d->keys[i];
    if (abs(k.centre_x - d->x) < k.width / 2 && abs(k.centre_y - d->y) < k.height / 2) {
      LOGD("[Touch] (%d, %d) is key %d\n", d->x, d->y, k.code);
      ev->type = EV_KEY;
      ev->code = static_cast<__u16>(k.code);
      ev->value = 2;
      d->x = 0;
      d->y = 0;
      break;
    }
  }
  d->started = 0;
  // A tap replaces whatever keys were waiting.
  ui_clear_key_queue();
}

void handle_abs(touch_device* d, const input_event* ev) {
  switch (ev->code) {
    case ABS_MT_TRACKING_ID:
      // A panel without slot events tracks its only finger in slot 0.
      if (d->first_slot == -1) d->first_slot = d->current_slot;
      d->contact_seen = 1;
      if (ev->value != d->tracking_id) {
        d->tracking_id = ev->value;
        d->contacts += ev->value >= 0 ? 1 : -1;
      }
      break;
    case ABS_MT_SLOT:
      d->current_slot = ev->value;
      if (d->first_slot == -1) d->first_slot = ev->value;
      break;
    case ABS_MT_POSITION_X:
    case ABS_MT_POSITION_Y: {
      if (d->contacts == 0 && d->x_seen && d->y_seen) break;
      if (d->contacts != 0 && d->current_slot != d->first_slot) break;
      if (ev->code == ABS_MT_POSITION_X) {
        d->x_seen = 1;
        d->x = scale(ev->value, d->x_min, d->x_max, ui_metric.width);
      } else {
        d->y_seen = 1;
        d->y = scale(ev->value, d->y_min, d->y_max, ui_metric.height);
      }
      break;
    }
    default:
      break;
  }
}

void handle_syn(touch_device* d, input_event* ev) {
  if (ev->code == SYN_MT_REPORT) {
    if (!d->started && d->x_seen && d->y_seen) {
      d->start_x = d->x;
      d->start_y = d->y;
      d->started = 1;
    }
    d->type_a_seen = 1;
    return;
  }
  if (ev->code != SYN_REPORT) return;
  if (!d->started && d->contact_seen) {
    d->start_x = d->x;
    d->start_y = d->y;
    d->started = 1;
  }
  bool lift;
  if (d->type_a_seen) {
    lift = !d->x_seen && !d->y_seen && (d->x != 0 || d->y != 0);
  } else {
    lift = d->contact_seen && d->current_slot == d->first_slot && d->tracking_id == -1;
  }
  if (lift) {
    handle_release(d, ev);
    // The next finger's slot becomes the first one.
    d->first_slot = -1;
    d->current_slot = 0;
  }
  d->x_seen = d->y_seen = d->type_a_seen = d->contact_seen = 0;
}

}  // namespace

void touch_reset(void) {
  for (touch_device& d : devices) {
    memset(&d, 0, sizeof d);
    d.fd = -1;
  }
  not_touch_count = 0;
  devices_ready = true;
}

int touch_program_key_line(char* line, size_t size) {
  if (size == 0) return -1;
  line[0] = 0;
  const ui_metrics& m = ui_metric;
  const int w = m.width, h = m.height, bw = m.button_width, bh = m.button_height;
  size_t len = 0;
  bool ok = append_group(line, size, &len, KEY_VIR_PASS, bw / 2, h - bh / 2, bw, bh) &&
            append_group(line, size, &len, KEY_VIR_FAIL, w - bw / 2, h - bh / 2, bw, bh) &&
            append_group(line, size, &len, KEY_VIR_NEXT_PAGE, w / 2, h - bh / 2, bw, bh);
  for (int k = 0; ok && k < max_items; k++)
    ok = append_group(line, size, &len, k + 1, w / 2, m.title_height + k * m.item_height + m.item_height / 2,
                      w, m.item_height);
  return ok ? static_cast<int>(len) : -1;
}

int touch_parse_key_line(const char* line, virtual_key* keys, int* count, int max) {
  int added = 0;
  const char* p = line;
  // Fields one after another; a group is six of them.
  bool cut = false;
  auto next_field = [&](char* out, size_t out_size) -> bool {
    if (!p) return false;
    const char* colon = strchr(p, ':');
    size_t n = colon ? static_cast<size_t>(colon - p) : strlen(p);
    if (text_copy_n(out, out_size, p, n) < 0) cut = true;
    p = colon ? colon + 1 : nullptr;
    return true;
  };
  char field[6][16];
  while (*count < max) {
    int got = 0;
    cut = false;
    while (got < 6 && next_field(field[got], sizeof field[got])) got++;
    if (got < 6) break;
    // A cut field would read as another number: the whole group is refused.
    if (cut) {
      LOGD("[Touch] virtual key group with a field over %zu characters skipped\n",
           sizeof field[0] - 1);
      continue;
    }
    if (strcmp(field[0], "0x01") != 0) continue;
    virtual_key k;
    k.code = atoi(field[1]);
    k.centre_x = atoi(field[2]);
    k.centre_y = atoi(field[3]);
    k.width = atoi(field[4]);
    k.height = atoi(field[5]);
    keys[(*count)++] = k;
    added++;
  }
  return added;
}

int touch_read_key_file(FILE* f, virtual_key* keys, int* count, int max) {
  int added = 0;
  static char line[TOUCH_FILE_LINE_MAX + 1];
  for (int lines = 0; lines < TOUCH_FILE_LINES;) {
    // Bytes are counted rather than the text searched for its newline: a
    // zero byte inside a line must not hide the newline behind it (the next
    // line would then be read as this one's tail and lost).
    size_t n = 0;
    int c = EOF;
    while (n < TOUCH_FILE_LINE_MAX && (c = fgetc(f)) != EOF && c != '\n') line[n++] = (char)c;
    if (n == 0 && c == EOF) break;
    line[n] = 0;
    // An over-long line is read to its end and dropped whole: neither its
    // cut head nor its tail is taken for a line of keys. A line of exactly
    // the limit leaves its newline (or the end) unread.
    bool over_long = false;
    if (n == TOUCH_FILE_LINE_MAX && c != '\n') {
      c = fgetc(f);
      over_long = c != EOF && c != '\n';
      while (c != EOF && c != '\n') c = fgetc(f);
    }
    if (line[0] == '#') continue;
    lines++;
    if (over_long) {
      PLOG_FN(ANDROID_LOG_DEBUG, "setup_virtual_keys", 0,
              "[Touch] virtual key line over %d characters dropped\n", TOUCH_FILE_LINE_MAX);
      continue;
    }
    added += touch_parse_key_line(line, keys, count, max);
  }
  return added;
}

void touch_handle_input(int fd, struct input_event* event) {
  touch_device* d = device_for(fd);
  if (!d || !d->is_touch) return;
  if (event->type == EV_ABS) {
    handle_abs(d, event);
  } else if (event->type == EV_SYN) {
    handle_syn(d, event);
  }
}
