// The touch panel items: "> Test TP" has the operator trace the screen
// border until every border cell of a 5 x 11 grid is touched, "> Test Multi
// TP" has two fingers pinch together. Both read the panel's input device
// themselves (the menus' touch handling only turns lift-offs into keys) and
// a worker pushes the verdict.
#define LOG_TAG "FACTORY"

#include <linux/input.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/services/sensors.h"
#include "screen/screen.h"

void area_rectangle_init(void);
void area_rectangle_check(int x, int y);
int check_driver_type(int fd);
void show_tips(void);
void show_box(void);

namespace {

// Touch controllers this board family ships, tried in this order.
const char* const kTpNames[] = {"msg2138_ts",   "msg2xxx_ts", "focaltech_ts", "icn85xx",
                                "nt11004_ts",   "elan_ts",    "NVT-ts",       "goodix_ts",
                                "gslx680_ts",   "synaptics_dsx", "tlsc6x_ts", "tlsc6x_touch"};

enum { DRIVER_TYPE_A = 4, DRIVER_TYPE_B = 5, DRIVER_NONE = 6 };
enum { GRID_ROWS = 11, GRID_COLUMNS = 5, GRID_CELLS_TO_PASS = 28, WAIT_MS = 1000, EVENTS = 64 };

// The first panel whose name holds one of the known controller names; -1
// when no touch screen is configured or none matches.
int open_tp_device() {
  int fd = -1;
  if (sensor_name[SENSOR_TS][0]) {
    for (const char* name : kTpNames) {
      fd = get_sensor_name(name);
      if (fd >= 0) break;
    }
  }
  if (fd < 0) LOGD("mmitest get tp event %s failed\n", sensor_name[SENSOR_TS]);
  return fd;
}

// The multi-touch position maxima; false when the panel has none.
bool panel_range(int fd, int* max_x, int* max_y) {
  input_absinfo x, y;
  if (dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x) < 0 ||
      dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y) < 0 || x.maximum <= 0 || y.maximum <= 0) {
    LOGD("mmitest can not get absinfo\n");
    return false;
  }
  *max_x = x.maximum;
  *max_y = y.maximum;
  return true;
}

// The panel a worker reads, opened by the item before the worker starts: a
// worker that failed at once would push its verdict before the item's wait
// begins, and the wait empties the key queue first, so the item would hang
// on a panel it never found.
struct tp_panel {
  int fd = -1;
  int max_x = 0;
  int max_y = 0;
};
tp_panel s_panel;

// Opens the panel and reads its range into s_panel; false (nothing left
// open) when either fails.
bool open_panel() {
  s_panel = tp_panel();
  int fd = open_tp_device();
  if (fd < 0) return false;
  if (!panel_range(fd, &s_panel.max_x, &s_panel.max_y)) {
    dev_close(fd);
    return false;
  }
  s_panel.fd = fd;
  return true;
}

// Waits up to 1 s for the panel; true when events can be read.
bool wait_input(int fd) {
  pollfd p = {fd, POLLIN, 0};
  int r = platform_poll(&p, 1, WAIT_MS);
  if (r == 0) {
    LOGD("mmitest tp wait timeout\n");
    return false;
  }
  if (r < 0) {
    LOGE("mmitest tp wait failed\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- grid

struct cell {
  int x1, y1, x2, y2;  // outline, both corners included
  bool done;
};

cell left_cells[GRID_ROWS], right_cells[GRID_ROWS];
cell top_cells[GRID_COLUMNS], bottom_cells[GRID_COLUMNS];
int grid_w, grid_h, grid_width, grid_height;  // cell size; screen size
int rect_cnt;
std::atomic<int> tp_run{0};

void draw_rectangle(const cell& c) {
  ui_set_color(c.done ? CL_GREEN : CL_RED);
  gr_fill(c.x1, c.y1, c.x2 + 1, c.y1 + 1);
  gr_fill(c.x1, c.y2, c.x2 + 1, c.y2 + 1);
  gr_fill(c.x1, c.y1, c.x1 + 1, c.y2 + 1);
  gr_fill(c.x2, c.y1, c.x2 + 1, c.y2 + 1);
}

void mark(cell* c, const char* name) {
  if (c->done) return;
  c->done = true;
  draw_rectangle(*c);
  rect_cnt++;
  // Logged under the name of the check that marks the cell.
  PLOG_FN(ANDROID_LOG_DEBUG, "area_rectangle_check", 0, "%s drawed, rect_cnt=%d\n", name,
          rect_cnt);
  if (rect_cnt == GRID_CELLS_TO_PASS) {
    tp_run = 0;
    ui_push_result(RL_PASS);
  }
}

void* tp_thread(void*) {
  const int fd = s_panel.fd, max_x = s_panel.max_x, max_y = s_panel.max_y;
  {
    const long long W = grid_width, H = grid_height;
    int x = 0, y = 0, last_x = 0, last_y = 0;
    input_event ev[EVENTS];
    while (tp_run) {
      if (!wait_input(fd)) continue;
      ssize_t n = dev_read(fd, ev, sizeof ev);
      if (n <= 0) continue;
      for (size_t i = 0; i < (size_t)n / sizeof ev[0] && tp_run; i++) {
        if (ev[i].type != EV_ABS) continue;
        if (ev[i].code == ABS_MT_POSITION_X) {
          x = (int)(ev[i].value * W / max_x);
        } else if (ev[i].code == ABS_MT_POSITION_Y) {
          y = (int)(ev[i].value * H / max_y);
          if (last_x && last_y && (x != last_x || y != last_y)) {
            ui_set_color(CL_WHITE);
            ui_draw_line_mid(last_x, last_y, x, y);
            area_rectangle_check(x, y);
            gr_flip();
          }
          last_x = x;
          last_y = y;
        }
      }
    }
  }
  // Taken only when no verdict came before.
  ui_push_result(RL_FAIL);
  dev_close(fd);
  return nullptr;
}

// ---------------------------------------------------------------- pinch

struct point {
  int x, y;
  int valid;  // protocol A: a coordinate arrived; protocol B: unused
};
const point kNoPoint = {-1, -1, -1};

point pt_a, pt_b, last_a, last_b;
int mt_max, mt_box, mt_min_shrink, mt_top;
std::atomic<int> mt_passed{0};
std::atomic<int> mt_run{0};
float ratio_x = 1.0f, ratio_y = 1.0f;

// Protocol A: the contact being collected and the contacts of this frame.
point collecting = kNoPoint;
int contacts;
// Protocol B: the selected slot (-1 none yet, -2 one above 1: ignored),
// and which points hold a contact.
int slot_selected = -1;
bool in_use_a, in_use_b;

int distance(const point& a, const point& b) {
  double dx = a.x - b.x, dy = a.y - b.y;
  return (int)sqrt(dx * dx + dy * dy);
}

// The pinch rule on two contacts; `part` is 2 under protocol A, 3 under B.
void judge_distance(int part) {
  int d = distance(pt_a, pt_b);
  if (d > mt_max) {
    mt_max = d;
  } else if (mt_max - d >= mt_max / part && mt_max - d >= mt_min_shrink) {
    mt_passed = 1;
    mt_run = 0;
    LOGD("multi_touch successfull\n");
  }
  show_box();
  last_a = pt_a;
  last_b = pt_b;
}

void multitouch_handle_event_typeA(const input_event& ev) {
  if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_X) {
    collecting.x = (int)(ratio_x * ev.value);
    collecting.valid = 1;
  } else if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_Y) {
    collecting.y = (int)(ratio_y * ev.value);
    collecting.valid = 1;
  } else if (ev.type == EV_SYN && ev.code == SYN_MT_REPORT) {
    if (contacts == 0) {
      pt_a = collecting;
      contacts++;
    } else if (contacts == 1) {
      pt_b = collecting;
      contacts++;
    } else {
      LOGD("data error !\n");
    }
    collecting = kNoPoint;
  } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
    if (contacts != 2) {
      LOGD("mmitest %d contacts in the frame\n", contacts);
      pt_a = kNoPoint;
      pt_b = kNoPoint;
      mt_max = 0;
    } else if (pt_a.valid == 1 && pt_b.valid == 1) {
      judge_distance(2);
    }
    contacts = 0;
  }
}

// The point positions and releases go to: A before any slot event, else
// the selected slot's point; nullptr while a slot above 1 is selected.
point* slot_point() {
  if (slot_selected == -1 || slot_selected == 0) return &pt_a;
  if (slot_selected == 1) return &pt_b;
  return nullptr;
}

void multitouch_handle_event_typeB(const input_event& ev) {
  if (ev.type == EV_ABS && ev.code == ABS_MT_SLOT) {
    if (ev.value == 0) {
      slot_selected = 0;
      in_use_a = true;
    } else if (ev.value == 1) {
      slot_selected = 1;
      in_use_b = true;
    } else {
      // A third finger: nothing of it counts until slot 0 or 1 comes back.
      slot_selected = -2;
    }
  } else if (ev.type == EV_ABS && (ev.code == ABS_MT_POSITION_X || ev.code == ABS_MT_POSITION_Y)) {
    point* p = slot_point();
    if (!p) return;
    if (ev.code == ABS_MT_POSITION_X) {
      p->x = (int)(ratio_x * ev.value);
    } else {
      p->y = (int)(ratio_y * ev.value);
    }
  } else if (ev.type == EV_ABS && ev.code == ABS_MT_TRACKING_ID) {
    point* p = slot_point();
    if (!p) return;
    bool a = p == &pt_a;
    if (ev.value < 0) {
      *p = kNoPoint;
      (a ? in_use_a : in_use_b) = false;
      LOGD("%s\n", a ? "reless A" : "reless B");
    } else {
      (a ? in_use_a : in_use_b) = true;
    }
  } else if (ev.type == EV_SYN) {
    if (!in_use_a && !in_use_b) {
      mt_max = 0;
      slot_selected = -1;
    } else if (in_use_a && in_use_b) {
      if (pt_a.x >= 0 && pt_a.y >= 0 && pt_b.x >= 0 && pt_b.y >= 0) {
        judge_distance(3);
        if (mt_passed) slot_selected = -1;
      }
    } else if (in_use_a) {
      mt_max = 0;
    }
  }
}

// Paints a square of half-size mt_box centred at (cx, cy), cut to the
// screen and kept below the title and the instruction line.
void fill_box(int cx, int cy) {
  int x1 = cx - mt_box, y1 = cy - mt_box, x2 = cx + mt_box, y2 = cy + mt_box;
  int w = gr_fb_width(), h = gr_fb_height();
  if (x1 < 0) x1 = 0;
  if (y1 < mt_top) y1 = mt_top;
  if (x2 > w) x2 = w;
  if (y2 > h) y2 = h;
  if (x1 < x2 && y1 < y2) gr_fill(x1, y1, x2, y2);
}

// A point with a coordinate missing is drawn where it was.
point drawn(const point& p, const point& last) {
  point d = p;
  if (d.x < 0) d.x = last.x;
  if (d.y < 0) d.y = last.y;
  return d;
}

void* multitouch_thread(void*) {
  const int fd = s_panel.fd, max_x = s_panel.max_x, max_y = s_panel.max_y;
  pt_a = pt_b = collecting = kNoPoint;
  contacts = 0;
  slot_selected = -1;
  in_use_a = in_use_b = false;
  {
    // In floating point: a panel finer than the screen has a ratio below 1.
    ratio_x = (float)gr_fb_width() / (float)max_x;
    ratio_y = (float)gr_fb_height() / (float)max_y;
    int type = check_driver_type(fd);
    LOGD("mmitest multi-touch driver type %d, ratio %f x %f\n", type, ratio_x, ratio_y);
    while (mt_run) {
      if (!wait_input(fd)) continue;
      input_event ev;
      if (dev_read(fd, &ev, sizeof ev) != (ssize_t)sizeof ev) continue;
      if (type == DRIVER_TYPE_A) {
        multitouch_handle_event_typeA(ev);
      } else if (type == DRIVER_TYPE_B) {
        multitouch_handle_event_typeB(ev);
      } else {
        type = check_driver_type(fd);
      }
    }
  }
  ui_push_result(mt_passed ? RL_PASS : RL_FAIL);
  dev_close(fd);
  return nullptr;
}

bool has_bit(const unsigned char* bits, int bit) { return bits[bit / 8] & (1 << (bit % 8)); }

}  // namespace

void area_rectangle_init(void) {
  const int W = gr_fb_width(), H = gr_fb_height();
  grid_width = W;
  grid_height = H;
  grid_h = H / GRID_ROWS;
  grid_w = W / GRID_COLUMNS;
  const int a = (H % GRID_ROWS) / 2, b = (W % GRID_COLUMNS) / 2;
  const int h = grid_h, w = grid_w;
  rect_cnt = 0;
  for (int i = 0; i < GRID_ROWS; i++) {
    int y1 = i == 0 ? 0 : a + i * h;
    int y2 = i == GRID_ROWS - 1 ? H - 1 : a + (i + 1) * h;
    left_cells[i] = {0, y1, b + w, y2, false};
    right_cells[i] = {b + 4 * w, y1, W - 1, y2, false};
  }
  for (int j = 0; j < GRID_COLUMNS; j++) {
    int x1 = j == 0 ? 0 : b + j * w;
    int x2 = j == GRID_COLUMNS - 1 ? W - 1 : b + (j + 1) * w;
    top_cells[j] = {x1, 0, x2, a + h, false};
    bottom_cells[j] = {x1, a + 10 * h, x2, H - 1, false};
  }
  for (const cell& c : left_cells) draw_rectangle(c);
  for (const cell& c : right_cells) draw_rectangle(c);
  for (const cell& c : top_cells) draw_rectangle(c);
  for (const cell& c : bottom_cells) draw_rectangle(c);
}

void area_rectangle_check(int x, int y) {
  const int W = grid_width, w = grid_w, h = grid_h;
  if (y < 0 || x < 0) return;
  if (x <= w) {
    if (y / h < GRID_ROWS) mark(&left_cells[y / h], "rect_r1");
  } else if (x >= W - w && x <= W - 1) {
    if (y / h < GRID_ROWS) mark(&right_cells[y / h], "rect_r2");
  } else {
    int j = x / w;
    if (j >= GRID_COLUMNS) return;
    if (y <= h) {
      mark(&top_cells[j], "rect_c1");
    } else if (y >= 10 * h && y <= 11 * h) {
      mark(&bottom_cells[j], "rect_c2");
    }
  }
}

int check_driver_type(int fd) {
  unsigned char bits[ABS_MAX / 8 + 1];
  memset(bits, 0, sizeof bits);
  if (dev_ioctl(fd, EVIOCGBIT(EV_ABS, sizeof bits), bits) < 0) return DRIVER_NONE;
  if (!has_bit(bits, ABS_MT_POSITION_X) || !has_bit(bits, ABS_MT_POSITION_Y)) return DRIVER_NONE;
  if (has_bit(bits, ABS_MT_TRACKING_ID) || has_bit(bits, ABS_MT_SLOT)) return DRIVER_TYPE_B;
  return DRIVER_TYPE_A;
}

void show_tips(void) {
  const int W = gr_fb_width(), H = gr_fb_height();
  ui_fill_locked();
  ui_show_title(TITLE_MULTI_TP);
  ui_set_color(CL_GREEN);
  ui_show_text(2, 0, "Narrow the Colors, Please!");
  mt_top = ui_metric.title_height + ui_metric.row_height;
  last_a = {W - H / 8, H / 4, 1};
  last_b = {H / 8, H - H / 8, 1};
  ui_set_color(CL_YELLOW);
  fill_box(last_a.x, last_a.y);
  fill_box(last_b.x, last_b.y);
  gr_flip();
}

void show_box(void) {
  ui_set_color(CL_SCREEN_BG);
  fill_box(last_a.x, last_a.y);
  fill_box(last_b.x, last_b.y);
  if (mt_passed) {
    ui_set_color(CL_GREEN);
    ui_show_text(3, 0, "PASS");
  }
  point a = drawn(pt_a, last_a), b = drawn(pt_b, last_b);
  ui_set_color(mt_passed ? CL_GREEN : CL_YELLOW);
  fill_box(a.x, a.y);
  fill_box(b.x, b.y);
  gr_flip();
  // What is on the screen now is what the next redraw erases.
  last_a = a;
  last_b = b;
}

extern "C" int test_tp_start(void) {
  gr_tp_flag(1);
  ui_set_color(CL_SCREEN_BG);
  gr_clear();
  area_rectangle_init();
  gr_flip();
  // Without a panel the item fails by itself, as the operator's fail key.
  int key = KEY_POWER;
  if (open_panel()) {
    tp_run = 1;
    pthread_t worker;
    bool started = pthread_create(&worker, nullptr, tp_thread, nullptr) == 0;
    if (!started) {
      LOGE("mmitest tp thread start failed.\n");
      dev_close(s_panel.fd);
    }
    do {
      key = ui_wait_button(nullptr, nullptr, nullptr);
    } while (key != KEY_VOLUMEDOWN && key != KEY_POWER);
    tp_run = 0;
    if (started) pthread_join(worker, nullptr);
  }
  save_result(ITEM_TP, key == KEY_POWER ? RL_FAIL : RL_PASS);
  gr_tp_flag(0);
  item_sleep_ms(800);
  return key;
}

extern "C" int test_multi_touch_start(void) {
  mt_passed = 0;
  mt_max = 0;
  mt_box = gr_fb_height() / 20;
  mt_min_shrink = 2 * mt_box;
  gr_tp_flag(1);
  show_tips();
  int ret = RL_FAIL;
  if (open_panel()) {
    mt_run = 1;
    pthread_t worker;
    bool started = pthread_create(&worker, nullptr, multitouch_thread, nullptr) == 0;
    if (!started) {
      LOGE("mmitest multi-touch thread start failed.\n");
      dev_close(s_panel.fd);
    }
    ret = ui_handle_button(nullptr, nullptr, nullptr);
    mt_run = 0;
    gr_tp_flag(0);
    if (started) pthread_join(worker, nullptr);
  }
  gr_tp_flag(0);
  save_result(ITEM_MULTI_TP, (char)ret);
  item_sleep_ms(500);
  return ret;
}
