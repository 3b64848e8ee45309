// The screen frame every quarrybench screen shares: a title bar, a body of
// text rows or menu rows, and up to three buttons along the bottom edge
// (pass on the left, a middle button, fail or back on the right); the menu
// view's drawing and key handling; and the two prompts that wait for the
// operator's judgement.
//
// Metrics (pixels) come from the panel once, in ui_init; S is the smaller
// of width and height and every fraction is cut towards zero:
//   font size F = S / 20, row height F x 1.3, item height F x 2.2,
//   title height F x 3.3, button S / 4 wide and (S / 4) x 0.8 high,
//   max_items = (height - button height - title height) / item height,
//   max_rows  = (height - button height - title height) / row height.
// Text rows are numbered from 2 for the first row under the title.
//
// Threads: prompts run on the thread that shows them; test workers end a
// waiting prompt with ui_push_result (screen/screen.h) and may set or clear
// the pass lock at any time. The background lock is held while the whole
// background is repainted. Nothing here ends the process.
#pragma once

#include "quarrybench/core/registry.h"

struct ui_metrics {
  int width;
  int height;
  int font_size;  // F
  int row_height;
  int item_height;
  int title_height;
  int button_width;
  int button_height;
};
extern ui_metrics ui_metric;
// Text rows per screen; max_items (registry.h) is the menu rows per page.
extern int max_rows;

// Palette indexes of ui_set_color.
enum {
  CL_WHITE = 0,
  CL_BLACK = 1,
  CL_RED = 2,
  CL_BLUE = 3,
  CL_GREEN = 4,
  CL_YELLOW = 5,
  CL_SCREEN_BG = 6,
  CL_WHITE2 = 7,
  CL_TITLE_BG = 8,
  CL_TITLE_FG = 9,
  CL_MENU_HL = 10,
  CL_DARK = 11,
};

// Brings up the display, the input devices and the input thread, and
// computes the metrics. 0, or -1 when the display gave no surface (then the
// metrics are all 0 and nothing is drawn).
int ui_init(void);
// Fills ui_metric, max_items and max_rows for a panel of that size.
void ui_compute_metrics(int width, int height);

void ui_set_color(int index);
// The whole screen in the background colour, under the background lock.
void ui_fill_locked(void);
void ui_fill_screen(unsigned char r, unsigned char g, unsigned char b);
void ui_show_title(const char* text);
// "1/2P " at the right of the title bar; nothing when either is outside 0-9.
void ui_show_page(int page, int total);
// Draws `text` (at most 255 bytes of it) from `row`, at x = column x F,
// wrapping onto the following rows. Returns the row after the last one
// used; `row` itself for an absent text.
int ui_show_text(int row, int column, const char* text);
// Paints `count` text rows from `first` in the background colour.
void ui_clear_rows(int first, int count);
// A one-pixel line in the current colour, without its first point.
void ui_draw_line_mid(int x1, int y1, int x2, int y2);

// Draws the whole menu screen and flips, then pauses 100 ms.
void draw_menu(const menu* m);
// Applies an action of device_handle_key: a row index (0 or more) to run,
// -2 to leave the menu, -1 when there is nothing to do.
int menu_change(menu* m, int action);

// Draws the buttons that have text. An absent left button while the pass
// lock is set is painted over in the background colour.
void ui_show_button(const char* left, const char* middle, const char* right);
// Shows the buttons, empties the key queue and waits: volume-down or the
// pass button gives RL_PASS, power or the fail button RL_FAIL, the middle
// button RL_NEXT, volume-up (with a middle button) RL_NEXT_KEY, back RL_NA.
// An absent label disables its button; the pass lock disables both pass
// keys. Clears the pass lock before it returns.
int ui_handle_button(const char* left, const char* middle, const char* right);
// The same wait; returns the accepted key code itself.
int ui_wait_button(const char* left, const char* middle, const char* right);

// The pass lock: set while an item's pass judgement is not allowed yet.
void ui_set_pass_lock(int on);
int ui_pass_locked(void);
// 1 while ui_handle_button or ui_wait_button waits for its key (the queue
// already emptied): a worker's ui_push_result now reaches that prompt.
int ui_prompt_waiting(void);
