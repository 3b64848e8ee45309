// Menu and button widgets over the screen layer.
#define LOG_TAG "FACTORY"

#include "quarrybench/core/ui.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "screen/screen.h"

// Paints the title bar, text rows, menus and buttons, and turns queued key codes into verdicts or
// menu moves. ui_init has to run first, because titles, rows and buttons take their positions from
// the metrics computed there. Both prompts share one wait loop, which shows the buttons, empties
// the key queue and then filters keys by label and pass lock. The pass lock and the waiting flag
// are atomic because worker threads use them while a prompt runs. For menus, menu_change moves the
// highlight and page range inside the menu struct, and draw_menu paints whatever that struct
// holds.
ui_metrics ui_metric;
int max_rows;

namespace {

pthread_mutex_t background_mutex = PTHREAD_MUTEX_INITIALIZER;
// Holds 0 or 1. The wait loop reads it again for each key, so a worker's change takes effect in
// the middle of a wait.
std::atomic<int> pass_lock{0};
// Set while a prompt waits for its key, after it emptied the queue.
std::atomic<int> prompt_waiting{0};

struct rgb {
  unsigned char r, g, b;
};
// The order must match the CL_ indexes in ui.h, since ui_set_color uses them directly as
// subscripts.
const rgb palette[] = {
    {255, 255, 255},  // 0 white text
    {0, 0, 0},        // 1 black
    {255, 0, 0},      // 2 red: fail
    {0, 0, 255},      // 3 blue: middle button
    {0, 255, 0},      // 4 green: pass
    {255, 255, 0},    // 5 yellow
    {33, 16, 28},     // 6 background
    {255, 255, 255},  // 7 white
    {62, 10, 51},     // 8 title bar
    {235, 214, 228},  // 9 title text, menu rows
    {201, 143, 182},  // 10 highlight bar
    {17, 9, 14},      // 11 dark
};

// Fills [x1, x2) x [y1, y2) cut to the screen (the drawing layer draws
// nothing at all for a rectangle that leaves the surface).
void fill_clipped(int x1, int y1, int x2, int y2) {
  int w = gr_fb_width();
  int h = gr_fb_height();
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > w) x2 = w;
  if (y2 > h) y2 = h;
  // Clipping leaves an area that lies wholly off screen with its start past its end. On a 720
  // pixel wide screen, 700 to 750 becomes 700 to 720 and is drawn, while 730 to 750 becomes 730 to
  // 720 and is dropped.
  if (x1 < x2 && y1 < y2) gr_fill(x1, y1, x2, y2);
}

// max_items is 0 or less when the panel has no room for a row, or no surface at all. A page step
// of at least 1 keeps the paging in menu_change moving.
int per_page() { return max_items < 1 ? 1 : max_items; }

// Skip rules shared by both prompts.
bool key_refused(int key, const char* left, const char* middle, const char* right) {
  // Tested before the labels, so the lock also stops volume-down, which an absent left label alone
  // does not.
  if (pass_lock && (key == KEY_VIR_PASS || key == KEY_VOLUMEDOWN)) return true;
  if (!left && key == KEY_VIR_PASS) return true;
  // Volume-up stands in for the middle button and is refused along with it. Power and back have no
  // such rule and get through whatever the labels are.
  if (!middle && (key == KEY_VIR_NEXT_PAGE || key == KEY_VOLUMEUP)) return true;
  if (!right && key == KEY_VIR_FAIL) return true;
  return false;
}

// Common part of the prompts: buttons, empty queue, then the first key the
// skip rules and `accepts` let through.
int wait_accepted_key(const char* func, const char* left, const char* middle, const char* right,
                      bool (*accepts)(int)) {
  if (left || middle || right) {
    // A locked prompt passes no left label, which makes ui_show_button paint over a pass button
    // still on the screen.
    ui_show_button(pass_lock ? nullptr : left, middle, right);
    gr_flip();
  }
  // Drops keys queued before this prompt, which would otherwise answer it at once.
  ui_clear_key_queue();
  // Raised only after the queue is empty: a worker that sees the flag set can push a result
  // without the clearing above removing it.
  prompt_waiting = 1;
  PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "mmitest waite key\n");
  for (;;) {
    int key = ui_wait_key();
    // A timeout is not a key. The loop just waits again, so a prompt has no time limit of its own.
    if (key == KEY_WAIT_TIMEOUT) continue;
    PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "mmitest key=%d\n", key);
    if (key_refused(key, left, middle, right)) continue;
    if (accepts(key)) {
      prompt_waiting = 0;
      return key;
    }
  }
}

// Both prompts end their switch with a default that stands for KEY_BACK, so a key added here needs
// its own case in each of them.
bool prompt_key(int key) {
  switch (key) {
    case KEY_VIR_PASS:
    case KEY_VIR_FAIL:
    case KEY_VIR_NEXT_PAGE:
    case KEY_VOLUMEDOWN:
    case KEY_VOLUMEUP:
    case KEY_POWER:
    case KEY_BACK:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ui_set_pass_lock(int on) { pass_lock = on ? 1 : 0; }
int ui_pass_locked(void) { return pass_lock; }
int ui_prompt_waiting(void) { return prompt_waiting; }

// Integer steps, each cut towards zero. For 720 x 1280: font 36, row 46, item 79, title 118,
// button 180 x 144. The body is 1280 - 144 - 118 = 1018, which gives max_items 12 and max_rows 22.
void ui_compute_metrics(int width, int height) {
  int s = width < height ? width : height;
  ui_metrics m;
  m.width = width;
  m.height = height;
  m.font_size = s / 20;
  m.row_height = m.font_size * 13 / 10;
  m.item_height = m.font_size * 22 / 10;
  m.title_height = m.font_size * 33 / 10;
  m.button_width = s / 4;
  m.button_height = s / 4 * 8 / 10;
  ui_metric = m;
  int body = height - m.button_height - m.title_height;
  // The test avoids a division by zero when the panel is so small, or absent, that the font size
  // comes out as 0.
  max_items = m.item_height > 0 ? body / m.item_height : 0;
  max_rows = m.row_height > 0 ? body / m.row_height : 0;
}

int ui_init(void) {
  LOGD("mmitest ui_init!!\n");
  int ret = gr_init();
  ev_init();
  int w = gr_fb_width();
  int h = gr_fb_height();
  LOGD("mmitest lcd_size=%d*%d\n", w, h);
  ui_compute_metrics(w, h);
  // The font size is set only with a working display, but the metrics, the device setup and the
  // input thread go ahead without one.
  if (ret == 0) freetype_setsize(ui_metric.font_size);
  gr_set_font_unit(ui_metric.font_size);
  LOGD("mmitest max_rows=%d,max_items=%d\n", max_rows, max_items);
  ui_set_max_items(max_items);
  // Started last, because touch keys are computed from the widget metrics on a device's first
  // event.
  input_thread_start();
  return ret == 0 ? 0 : -1;
}

void ui_set_color(int index) {
  // An index outside the palette gives black instead of reading past the table.
  rgb c = index >= 0 && index < (int)(sizeof(palette) / sizeof(palette[0])) ? palette[index]
                                                                            : rgb{0, 0, 0};
  gr_color(c.r, c.g, c.b, 255);
}

void ui_fill_locked(void) {
  pthread_mutex_lock(&background_mutex);
  ui_set_color(CL_SCREEN_BG);
  fill_clipped(0, 0, gr_fb_width(), gr_fb_height());
  pthread_mutex_unlock(&background_mutex);
}

void ui_fill_screen(unsigned char r, unsigned char g, unsigned char b) {
  gr_color(r, g, b, 255);
  fill_clipped(0, 0, gr_fb_width(), gr_fb_height());
}

void ui_show_title(const char* text) {
  const ui_metrics& m = ui_metric;
  ui_set_color(CL_TITLE_BG);
  fill_clipped(0, 0, gr_fb_width(), m.title_height);
  if (!text) return;
  ui_set_color(CL_TITLE_FG);
  set_render_mode(1);
  gr_text(0, (m.title_height + m.font_size) / 2, text);
  set_render_mode(0);
}

void ui_show_page(int page, int total) {
  // Each number is written as a single character, so only 0 to 9 can be shown.
  if (page < 0 || page > 9 || total < 0 || total > 9) return;
  const ui_metrics& m = ui_metric;
  char text[8];
  snprintf(text, sizeof(text), " / %s ", "P");
  // The template is " / P "; positions 0 and 2 take the digits, so page 1 of 2 reads "1/2P ".
  text[0] = (char)('0' + page);
  text[2] = (char)('0' + total);
  ui_set_color(CL_TITLE_FG);
  // The size has to change before the text is measured for right alignment, and is put back below
  // so that later text is not drawn at half size.
  freetype_setsize(m.font_size / 2);
  gr_text(gr_fb_width() - get_string_room_size(text), m.title_height - m.font_size / 4, text);
  freetype_setsize(m.font_size);
}

int ui_show_text(int row, int column, const char* text) {
  if (!text) return row;
  const ui_metrics& m = ui_metric;
  char buf[256];
  // Longer texts (modem answers, file contents) are shown cut: no screen
  // holds more than this on the rows that remain.
  if (text_copy(buf, sizeof(buf), text) < 0)
    LOGD("text cut to %zu characters\n", sizeof(buf) - 1);
  const char* line = buf;
  do {
    // Centres the font height in the row. With title 118, row 46 and font 36, row 2 gets y = 118 +
    // 0 + 41 = 159 and row 3 gets 205.
    int y = m.title_height + m.row_height * (row - 2) + (m.row_height + m.font_size) / 2;
    // gr_text hands back the part that did not fit on the line, which the next pass draws one row
    // lower. An empty text still takes one row, because the loop tests its condition at the end.
    const char* rest = gr_text(column * m.font_size, y, line);
    row++;
    // A glyph that fits on no line would come back forever.
    if (rest == line) break;
    line = rest;
  } while (line && *line);
  return row;
}

void ui_clear_rows(int first, int count) {
  const ui_metrics& m = ui_metric;
  int y = m.title_height + m.row_height * (first - 2);
  ui_set_color(CL_SCREEN_BG);
  fill_clipped(0, y, gr_fb_width(), y + m.row_height * count);
}

void ui_draw_line_mid(int x1, int y1, int x2, int y2) {
  int dx = x2 - x1;
  int dy = y2 - y1;
  bool vertical = abs(dy) > abs(dx);
  // Along the longer axis: a = that coordinate, b = the other one.
  int a1 = vertical ? y1 : x1, b1 = vertical ? x1 : y1;
  int a2 = vertical ? y2 : x2, b2 = vertical ? x2 : y2;
  int as, bs, n, last, other;
  if (a2 > a1) {  // first point to second, both included
    as = a1, bs = b1, n = a2 - a1, other = b2 - b1, last = n;
  } else if (a2 < a1) {  // second point up to one short of the first
    as = a2, bs = b2, n = a1 - a2, other = b1 - b2, last = n - 1;
  } else {
    return;
  }
  for (int i = 1; i <= last; i++) {
    int a = as + i;
    // Multiplying before dividing keeps the slope in integers. From (0,0) to (4,2), n is 4 and
    // other is 2, so the points are (1,0), (2,1), (3,1) and (4,2).
    int b = bs + i * other / n;
    if (vertical) {
      gr_draw_point(b, a);
    } else {
      gr_draw_point(a, b);
    }
  }
}

void ui_show_button(const char* left, const char* middle, const char* right) {
  const ui_metrics& m = ui_metric;
  int w = gr_fb_width();
  int h = gr_fb_height();
  int bw = m.button_width;
  int bh = m.button_height;
  // Centres the label vertically: with a button height of 144 and font 36 the baseline is 54
  // pixels above the bottom edge.
  int baseline = h - (bh - m.font_size) / 2;
  auto label = [&](int x1, const char* text) {
    ui_set_color(CL_WHITE);
    gr_text(x1 + (bw - get_string_room_size(text)) / 2, baseline, text);
  };
  if (left) {
    ui_set_color(CL_GREEN);
    fill_clipped(0, h - bh, bw, h);
    label(0, left);
  } else if (pass_lock) {
    // Only a locked prompt erases the left button. Without the lock, an absent label leaves the
    // old pixels as they are, as it does for the other two buttons.
    ui_set_color(CL_SCREEN_BG);
    fill_clipped(0, h - bh, bw, h);
  }
  if (right) {
    ui_set_color(CL_RED);
    fill_clipped(w - bw, h - bh, w, h);
    label(w - bw, right);
  }
  if (middle) {
    ui_set_color(CL_BLUE);
    fill_clipped((w - bw) / 2, h - bh, (w + bw) / 2, h);
    label((w - bw) / 2, middle);
  }
}

int ui_handle_button(const char* left, const char* middle, const char* right) {
  int key = wait_accepted_key("ui_handle_button", left, middle, right, prompt_key);
  int result = RL_NA;
  switch (key) {
    case KEY_VIR_PASS:
      LOGD("mmitest vir pass solved\n");
      result = RL_PASS;
      break;
    case KEY_VIR_FAIL:
      LOGD("mmitest key vir fail solved\n");
      result = RL_FAIL;
      break;
    case KEY_VIR_NEXT_PAGE:
      LOGD("mmitest key vir next page solved\n");
      result = RL_NEXT;
      break;
    case KEY_VOLUMEDOWN:
      LOGD("mmitest keyVD solved\n");
      result = RL_PASS;
      break;
    case KEY_VOLUMEUP:
      LOGD("mmitest keyVU solved\n");
      // Kept apart from RL_NEXT so that the caller can tell the volume key from the touch button.
      result = RL_NEXT_KEY;
      break;
    case KEY_POWER:
      LOGD("mmitest keyP solved\n");
      result = RL_FAIL;
      break;
    default:  // KEY_BACK
      LOGD("mmitest keybk solved\n");
      result = RL_NA;
      break;
  }
  // Cleared once the key is accepted, so the lock does not carry over to the next prompt.
  pass_lock = 0;
  return result;
}

int ui_wait_button(const char* left, const char* middle, const char* right) {
  int key = wait_accepted_key("ui_wait_button", left, middle, right, prompt_key);
  switch (key) {
    case KEY_VIR_PASS:
      LOGD("mmitest VIR_PASS solved\n");
      break;
    case KEY_VIR_FAIL:
      LOGD("mmitest VIR_FAIL solved\n");
      break;
    case KEY_VIR_NEXT_PAGE:
      LOGD("mmitest VIR_NEXT_PAGE solved\n");
      break;
    case KEY_VOLUMEDOWN:
      LOGD("mmitest KEY_VOLUMEDOWN solved\n");
      break;
    case KEY_VOLUMEUP:
      LOGD("mmitest KEY_VOLUMEUP solved\n");
      break;
    case KEY_POWER:
      LOGD("mmitest KEY_POWER solved\n");
      break;
    default:
      LOGD("mmitest KEY_BACK solved\n");
      break;
  }
  pass_lock = 0;
  return key;
}

// Paints the rows page_first up to but not including page_end. It changes nothing in the menu, so
// callers apply menu_change first and then draw.
void draw_menu(const menu* m) {
  const ui_metrics& g = ui_metric;
  int w = gr_fb_width();
  ui_fill_locked();
  ui_set_color(CL_SCREEN_BG);
  fill_clipped(0, 0, w, gr_fb_height());
  ui_show_title(m->title);
  if (m->page_total >= 2) ui_show_page(m->page_num, m->page_total);
  int drawn = 0;
  for (int i = m->page_first; i < m->page_end; i++, drawn++) {
    // Row position within the page, not within the menu: item 13 on a page that starts at 12 is
    // drawn as row 1.
    int d = i - m->page_first;
    if (i == m->highlight) {
      ui_set_color(CL_MENU_HL);
      fill_clipped(0, g.title_height + d * g.item_height, w,
                   g.title_height + (d + 1) * g.item_height + 1);
    }
    const char* title = m->items ? m->items[i].title : nullptr;
    // An empty title leaves a blank row but still counts in `drawn`, so the rows below keep the
    // positions of their touch areas.
    if (!title || !*title) continue;
    // The colour follows the title's text. The match is case sensitive, and a title holding both
    // words turns green.
    if (strstr(title, "PASS")) {
      ui_set_color(CL_GREEN);
    } else if (strstr(title, "FAIL")) {
      ui_set_color(CL_RED);
    } else {
      ui_set_color(CL_TITLE_FG);
    }
    gr_text(0, g.title_height + (d + 1) * g.item_height - (g.item_height - g.font_size) / 2,
            title);
  }
  ui_set_color(CL_WHITE);
  int sep = g.title_height + drawn * g.item_height;
  fill_clipped(0, sep + 2, w, sep + 4);
  ui_show_button(nullptr, m->page_total > 1 ? "Next" : nullptr,
                 m->type != ROOT_MENU ? "Back" : nullptr);
  gr_flip();
  platform_usleep(100 * 1000);
}

int menu_change(menu* m, int action) {
  int n = per_page();
  int total = m->item_total;
  if (action >= 1) {
    // Values from 1 up are rows touched on the current page. A short last page has fewer rows than
    // touch areas, so a touch below its last row is ignored.
    if (action > m->page_end - m->page_first) return -1;
    LOGD("mmitest TOUCH SELECT_ITEM\n");
    // Touch row 3 on a page that starts at item 12 selects item 12 + 3 - 1 = 14.
    m->highlight = (uint8_t)(m->page_first + action - 1);
    return m->highlight;
  }
  switch (action) {
    case ACTION_NEXT_PAGE: {
      LOGD("mmitest KEY_VIR_NEXT_PAGE\n");
      int page = m->page_num + 1;
      int first = m->page_first + n;
      int end = m->page_end + n;
      // With 12 rows per page and 20 items, the first page is 0 to 12 and the next 12 to 24, cut
      // to 20. One more step starts at 24, which is past the end, so it wraps to page 1.
      if (first >= total) {
        page = 1;
        first = 0;
        end = n < total ? n : total;
      } else if (end > total) {
        end = total;
      }
      m->page_num = (uint8_t)page;
      m->page_first = (uint8_t)first;
      m->page_end = (uint8_t)end;
      if (m->page_total >= 2) m->highlight = m->page_first;
      return -1;
    }
    case ACTION_GO_HOME:
      LOGD("mmitest GO_HOME\n");
      return -2;
    case ACTION_GO_BACK:
      LOGD("mmitest GO_BACK\n");
      return -2;
    case ACTION_SELECT_ITEM:
      LOGD("mmitest SELECT_ITEM\n");
      // An empty menu has no row to run.
      return total > 0 ? m->highlight : -1;
    case ACTION_HIGHLIGHT_DOWN: {
      LOGD("HIGHLIGHT_DOWN item No = %d\n", m->highlight);
      int hl = m->highlight + 1;
      int page = m->page_num;
      int first = m->page_first;
      int end = m->page_end;
      // The highlight has left the page, so the range moves on by one page. The test below then
      // wraps to the first item if the menu has ended too, overriding this step.
      if (hl - first >= n) {
        first += n;
        end = first + n;
        page++;
        if (end > total) end = total;
      }
      if (hl >= total) {
        page = 1;
        hl = 0;
        first = 0;
        end = n < total ? n : total;
      }
      m->highlight = (uint8_t)hl;
      m->page_num = (uint8_t)page;
      m->page_first = (uint8_t)first;
      m->page_end = (uint8_t)end;
      return -1;
    }
    case ACTION_NO_ACTION:
      LOGD("mmitest NO_ACTION\n");
      return -1;
    default:
      return -1;
  }
}
