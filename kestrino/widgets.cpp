// The fixed-grid widgets of the operator checks (see widgets.h).
#define LOG_TAG "Kestrno"
#include "kestrino/widgets.h"

#include <pthread.h>
#include <string.h>

#include "kestrino/klog.h"

namespace {

struct Rgb {
  int r, g, b;
};

constexpr int kTitleBaseline = 52;
constexpr int kTextBufSize = 256;
// A row of text that holds a character of more than one byte takes this
// many characters fewer than the grid has columns.
constexpr int kWideRowShrink = 10;

bool g_prepared = false;
int g_prepare_result = 0;
int g_cols = 0;
int g_rows = 0;
pthread_mutex_t g_background_lock = PTHREAD_MUTEX_INITIALIZER;
GRSurface* g_background = nullptr;

// Index 1 (black) has no case of its own and shares the default with unknown indexes.
Rgb palette(int index) {
  switch (index) {
    case 0:
    case 6: return {255, 255, 255};
    case 2: return {255, 0, 0};
    case 3: return {0, 0, 255};
    case 4: return {0, 255, 0};
    case 5: return {33, 16, 28};
    case 7: return {62, 30, 51};
    case 8: return {235, 214, 228};
    default: return {0, 0, 0};
  }
}

// Bytes of the UTF-8 character that starts with `lead`: as many as its
// leading one bits when its two top bits are set, else 1.
int char_bytes(unsigned char lead) {
  // A stray continuation byte (top bits 10) counts as one character, so a scan moves forward even
  // over malformed text. A lead byte of 0xE2, bits 1110 0010, gives 3.
  if ((lead & 0xC0) != 0xC0) return 1;
  int n = 0;
  while (n < 8 && (lead & (0x80 >> n))) n++;
  return n;
}

}  // namespace

extern "C" int ui_init(void) {
  int rc = gr_init();
  int w = gr_fb_width();
  int h = gr_fb_height();
  g_rows = h / UI_ROW_HEIGHT;
  g_cols = w / UI_CELL_WIDTH;
  KLOGD("mmitest fb_h=%d, rows=%d\n\n", h, g_rows);
  KLOGD("mmitest fb_w=%d, cols=%d\n\n", w, g_cols);
  // Clamped only after logging, so the log shows the uncut grid: a 1080 x 1920 screen logs 60
  // columns and 54 rows, and the rows then become 48.
  if (g_rows > UI_MAX_ROWS) g_rows = UI_MAX_ROWS;
  if (g_cols > UI_MAX_COLS) g_cols = UI_MAX_COLS;
  return rc;
}

extern "C" int test_result_init(void) {
  if (!g_prepared) {
    g_prepare_result = ui_init();
    // Set even when ui_init failed, so the drawing layer is started once and later calls repeat
    // the first result.
    g_prepared = true;
  }
  KLOGD("mmitest after ui_init\n\n");
  ui_set_background(nullptr);
  return g_prepare_result;
}

extern "C" int ui_columns(void) { return g_cols; }
extern "C" int ui_rows(void) { return g_rows; }

// Waits for a ui_fill_locked in progress, so once this returns that function no longer draws the
// previous surface.
extern "C" void ui_set_background(GRSurface* surface) {
  pthread_mutex_lock(&g_background_lock);
  g_background = surface;
  pthread_mutex_unlock(&g_background_lock);
}

extern "C" void ui_set_color(int index) {
  Rgb c = palette(index);
  gr_color(c.r, c.g, c.b, 255);
}

// Takes no lock itself; ui_fill_locked holds the background mutex around it. The current colour is
// left at the background colour, so callers must set their own before drawing on.
extern "C" void draw_background_locked(GRSurface* surface) {
  Rgb c = palette(UI_BACKGROUND);
  gr_color(c.r, c.g, c.b, 255);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
  if (surface) {
    int w = gr_get_width(surface);
    int h = gr_get_height(surface);
    gr_blit(surface, 0, 0, w, h, (gr_fb_width() - w) / 2, (gr_fb_height() - h) / 2);
  }
}

extern "C" void ui_fill_locked(void) {
  pthread_mutex_lock(&g_background_lock);
  draw_background_locked(g_background);
  pthread_mutex_unlock(&g_background_lock);
}

extern "C" void ui_fill_screen(int r, int g, int b) {
  gr_color(r, g, b, 255);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
}

extern "C" void ui_show_title(const char* text) {
  ui_set_color(UI_TITLE_BAR);
  gr_fill(0, 0, gr_fb_width(), UI_TITLE_HEIGHT);
  ui_set_color(UI_TITLE_TEXT);
  gr_text(0, kTitleBaseline, text);
}

extern "C" void ui_show_button(const char* left, const char* right) {
  int w = gr_fb_width();
  int h = gr_fb_height();
  ui_set_color(UI_GREEN);
  // gr_fill takes two corners, not a corner and a size.
  gr_fill(0, h - UI_TITLE_HEIGHT, UI_BUTTON_WIDTH, h);
  ui_set_color(UI_RED);
  gr_fill(w - UI_BUTTON_WIDTH, h - UI_TITLE_HEIGHT, w, h);
  if (left) {
    ui_set_color(UI_RED);
    gr_text(UI_CELL_WIDTH, h - UI_CELL_WIDTH, left);
  }
  if (right) {
    ui_set_color(UI_GREEN);
    // Starts 90 pixels from the right edge, inside the 108-pixel field, which leaves room for five
    // cells.
    gr_text(w - 5 * UI_CELL_WIDTH, h - UI_CELL_WIDTH, right);
  }
}

extern "C" int ui_handle_button(const char* left, const char* right) {
  if (left || right) {
    ui_show_button(left, right);
    gr_flip();
  }
  return 0;
}

// Counts characters first, because one multi-byte character anywhere narrows every row of the
// text. On a 1080-pixel screen plain ASCII wraps after 60 characters and other text after 50, so
// 65 ASCII characters starting at row 3 fill rows 3 and 4 and return 5. Empty text draws nothing
// and returns `row` unchanged.
extern "C" int ui_show_text(int row, int column, const char* text) {
  size_t bytes = strlen(text);
  size_t chars = 0;
  for (size_t i = 0; i < bytes; chars++) i += static_cast<size_t>(char_bytes(static_cast<unsigned char>(text[i])));
  int width = gr_fb_width() / UI_CELL_WIDTH;
  int per_row = chars == bytes ? width : width - kWideRowShrink;
  if (per_row < 1) per_row = 1;
  size_t at = 0;
  while (at < bytes) {
    size_t end = at;
    for (int n = 0; n < per_row && end < bytes; n++) {
      size_t next = end + static_cast<size_t>(char_bytes(static_cast<unsigned char>(text[end])));
      if (next > bytes) next = bytes;  // a character cut at the end of the text
      // Stops at 255 bytes, before a character would be split, so the zeroed buffer keeps its
      // terminator.
      if (next - at > kTextBufSize - 1) break;
      end = next;
    }
    if (end == at) end = at + 1;  // never stall on a character wider than the buffer
    char line[kTextBufSize];
    memset(line, 0, sizeof line);
    memcpy(line, text + at, end - at);
    gr_text(UI_CELL_WIDTH * column, UI_ROW_HEIGHT * row + UI_ROW_HEIGHT - 1, line);
    row++;
    at = end;
  }
  return row;
}

// Steps one pixel at a time along the longer axis and scales the other offset, so the line has no
// gaps. From (0,0) to (4,2) it draws (1,0), (2,1), (3,1) and (4,2). When both points are equal, n
// is 0 but the loop doesn't run, so nothing is divided by it.
extern "C" void ui_draw_line_mid(int x1, int y1, int x2, int y2) {
  int dx = x2 - x1;
  int dy = y2 - y1;
  bool vertical = (dy < 0 ? -dy : dy) > (dx < 0 ? -dx : dx);
  int along = vertical ? dy : dx;
  // Forward: from the first point to the second, both ends counted; back:
  // from the second up to one short of the first. Step 0 is not drawn.
  int xs = along >= 0 ? x1 : x2;
  int ys = along >= 0 ? y1 : y2;
  int steps = along >= 0 ? along : -along - 1;
  int n = along >= 0 ? along : -along;
  // The sign turns with the direction, because a backward line is walked from its second point.
  int other = vertical ? (along >= 0 ? dx : -dx) : (along >= 0 ? dy : -dy);
  for (int i = 1; i <= steps; i++) {
    // The product is formed in 64 bits so that long lines can't overflow int.
    int o = static_cast<int>(static_cast<long long>(i) * other / n);
    if (vertical)
      gr_fill(xs + o, ys + i, xs + o + 1, ys + i + 1);
    else
      gr_fill(xs + i, ys + o, xs + i + 1, ys + o + 1);
  }
}

extern "C" void test_lcd_uinit(void) {
  KLOGD("test_lcd_uinit\n\n");
  ui_set_color(UI_BLACK);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
  gr_flip();
}

extern "C" void test_lcd_splitdisp(int n) {
  static const Rgb kColours[] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  ui_fill_locked();
  // Any other n leaves just the background on the screen.
  if (n >= 0 && n < 5) ui_fill_screen(kColours[n].r, kColours[n].g, kColours[n].b);
  gr_flip();
}

extern "C" void test_bl_lcd_start(void) {
  ui_fill_locked();
  ui_fill_screen(255, 255, 255);
  gr_flip();
}
