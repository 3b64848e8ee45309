// Internal to the kestrino library: the fixed-grid screen widgets of the
// operator checks, over the screen layer (screen_kestrino: bitmap font, no
// rotation). Cells are 18 pixels wide, text rows 35 pixels high; text row r
// has its baseline at y = 35 r + 34 and column c starts at x = 18 c. Text is
// clipped to the surface. Drawing happens on the link thread.
#pragma once

#include "screen/screen.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UI_CELL_WIDTH 18
#define UI_ROW_HEIGHT 35
#define UI_MAX_COLS 63
#define UI_MAX_ROWS 48
#define UI_TITLE_HEIGHT 70
#define UI_BUTTON_WIDTH 108

// Palette indexes of ui_set_color.
enum {
  UI_WHITE = 0,
  UI_BLACK = 1,
  UI_RED = 2,
  UI_BLUE = 3,
  UI_GREEN = 4,
  UI_BACKGROUND = 5,  // 33, 16, 28
  UI_WHITE2 = 6,
  UI_TITLE_BAR = 7,   // 62, 30, 51
  UI_TITLE_TEXT = 8,  // 235, 214, 228
};

// Starts the drawing layer and computes the grid (columns at most 63, rows
// at most 48). 0, or -1 when no display backend came up.
int ui_init(void);
// The first call runs ui_init; every call clears the background surface.
// Returns ui_init's result of the first call.
int test_result_init(void);
// Grid size after ui_init (0 before).
int ui_columns(void);
int ui_rows(void);
// Replaces the background surface (NULL: none) under the background mutex.
void ui_set_background(GRSurface* surface);

void ui_set_color(int index);
// Fills the screen with the background colour and blits `surface` centred.
void draw_background_locked(GRSurface* surface);
// draw_background_locked with the background surface.
void ui_fill_locked(void);
void ui_fill_screen(int r, int g, int b);
void ui_show_title(const char* text);
// Green left and red right button fields; each label only when given.
void ui_show_button(const char* left, const char* right);
// ui_show_button and a flip when a label is given; waits for nothing.
int ui_handle_button(const char* left, const char* right);
// Draws `text` from (row, column), wrapping; the next free row.
int ui_show_text(int row, int column, const char* text);
// A one-pixel line in the current colour, without its start point.
void ui_draw_line_mid(int x1, int y1, int x2, int y2);

// Screen fills of the display checks: palette 1 and flip; white, red, green,
// blue or black for n = 0..4 over the background and flip; white and flip.
void test_lcd_uinit(void);
void test_lcd_splitdisp(int n);
void test_bl_lcd_start(void);

#ifdef __cplusplus
}
#endif
