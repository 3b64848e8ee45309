// The screen and input layer shared by both test programs: one drawing
// surface shown on the panel by page flips (display framework device first,
// framebuffer second), text, and the input devices with the key queue.
//
// Two builds of this layer exist, chosen by what a program links:
//   screen          FreeType text from "/system/fonts/NotoSansCJK-Regular.ttc"
//                   (face 2), optional 180-degree rotation ("ro.sf.hwrotation").
//   screen_kestrino the same drawing and input layers with a bitmap font built
//                   into the program; no rotation, no FreeType, no bold, no
//                   size changes. Functions marked [screen] exist only in the
//                   first build, [kestrino] only in the second.
//
// Drawing: one process-wide draw surface. Pixels are 4 bytes: red, green,
// blue, and a fourth byte that no drawing operation writes. The current
// colour's alpha 0 makes drawing a no-op, 255 writes, anything else blends
// each channel as (colour * alpha + old * (255 - alpha)) / 255.
//
// Threads: the drawing layer has no lock; text rendering is serialised by
// the glyph lock; the key queue has its own mutex and condition variable.
// Nothing here ends the process.
#pragma once

#include <linux/input.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- drawing

typedef struct GRSurface {
  int width;        // pixels
  int height;       // rows
  int row_bytes;    // bytes from one row to the next, >= width * pixel_bytes
  int pixel_bytes;  // 4 for every surface this layer draws into
  unsigned char* data;
} GRSurface;

// A display backend. `init` returns the first draw surface (NULL on
// failure), `flip` shows the draw surface and returns the next one, `blank`
// switches the panel off (1) or on (0), `exit` releases everything,
// including the record itself when it was allocated.
typedef struct gr_backend {
  GRSurface* (*init)(struct gr_backend* self);
  GRSurface* (*flip)(struct gr_backend* self);
  void (*blank)(struct gr_backend* self, int blank);
  void (*exit)(struct gr_backend* self);
} gr_backend;

// Brings up text rendering (the bitmap font in [kestrino]), reads the
// rotation [screen] and opens the display: the display framework device
// when there is one, else "/dev/graphics/fb0". Returns 0 when a backend gave
// a draw surface, -1 otherwise (then nothing may be drawn). A framebuffer
// that will not run at 32 bits per pixel is refused. No frame is shown by
// [screen]'s gr_init; [kestrino]'s ends with two flips.
int gr_init(void);
// Releases the backend and text state; gr_init may run again afterwards
// (tests, orderly shutdown).
void gr_exit(void);

int gr_fb_width(void);   // of the draw surface; 0 before gr_init
int gr_fb_height(void);
void gr_color(int r, int g, int b, int a);
// Whole draw surface in the current colour; alpha is ignored.
void gr_clear(void);
// (x1, y1) inclusive to (x2, y2) exclusive; nothing unless the rectangle
// lies inside the surface and is not empty.
void gr_fill(int x1, int y1, int x2, int y2);
void gr_draw_point(int x, int y);
// Copies a w x h rectangle at (sx, sy) of `source` to (dx, dy). Nothing when
// either rectangle leaves its surface, w or h is not positive, or the
// surfaces differ in pixel bytes.
void gr_blit(const GRSurface* source, int sx, int sy, int w, int h, int dx, int dy);
int gr_get_width(const GRSurface* surface);  // 0 for NULL
int gr_get_height(const GRSurface* surface);
// Shows the frame. Unless touch drawing is on, the next frame starts as a
// copy of this one.
void gr_flip(void);
// Touch drawing: while set, flips stop swapping buffers and drawing goes to
// the visible buffer.
void gr_tp_flag(int on);
GRSurface* gr_draw_get(void);
gr_backend* gr_backend_get(void);
// [screen] Reads "ro.sf.hwrotation" once: 0, 1 (90), 2 (180), 3 (270) or -1
// for a value it does not know (read again next time). Only 2 has an effect,
// and only on the display framework backend.
int gr_initRotate(void);
// Writes `src` turned by 180 degrees into `dst` (same size and row bytes);
// whole rows are mirrored, padding included.
void gr_rotate_180(GRSurface* dst, const GRSurface* src);

// ---------------------------------------------------------------- text

// One rendered character: coverage bytes, rows x width, row after row.
typedef struct gr_glyph_image {
  int top;     // rows from the image's top row down to the baseline
  int rows;
  int left;    // horizontal bearing
  int width;
  unsigned char* buffer;  // owned by the caller until freetype_free
} gr_glyph_image;

// [screen] Opens "/system/lib/libft2.so" and face 2 of the system font.
// 1: face loaded (or the file format was not recognised: then no face), 0:
// no library or a function missing, -1: FreeType error. Called by gr_init.
int freetype_init(void);
void freetype_setsize(int pixel_size);  // [screen]
void set_render_mode(int mode);         // [screen] bit 0: bold
// [screen] Renders one character; an empty image (all 0) when there is
// nothing to draw. Returns 0.
int freetype(uint32_t code, gr_glyph_image* out);
void freetype_free(gr_glyph_image* image);  // [screen]

// The text unit F that blanks and bold strokes are measured in: blanks move
// x by F / 2, bold widens by F / 16 pixels. gr_init sets it to
// min(width, height) / 20 of the draw surface; the widgets may set it.
void gr_set_font_unit(int f);
int gr_font_unit(void);

// Decodes one UTF-8 character (1 to 6 bytes, values up to 2147483647) of the
// `len` bytes at `s`: the bytes used, 0 when the text ends inside the
// sequence, negative for an invalid or overlong sequence.
int utf8towc(uint32_t* code, const char* s, size_t len);

// Draws `text` with its baseline at y ([kestrino]: its cells end at y).
// [screen] stops before the first glyph that would reach the right edge and
// returns the text from there on; NULL when everything was drawn or a
// decoding error stopped it. [kestrino] never wraps: it clips at the edges
// and returns NULL.
const char* gr_text(int x, int y, const char* text);
// Width in pixels that gr_text needs for `text` (left bearings not counted).
int get_string_room_size(const char* text);
// Blends a coverage buffer (`src_row` bytes per row) into `dst` (`dst_row`
// bytes per row, 4-byte pixels) in the current colour.
void text_blend(const unsigned char* src, int src_row, unsigned char* dst, int dst_row,
                int width, int rows);

// [kestrino] Font blob layout, all integers u32 little-endian: glyph count,
// narrow width and height, wide width and height, one code point per glyph,
// then run bytes ended by 0: bit 7 the pixel (1 = full coverage), bits 0-6
// the run length; runs fill the glyphs one after another, row by row. The
// first 95 glyphs have the narrow size, the rest the wide size.
// Decodes `data` as the font to draw with; gr_init loads the built-in font
// only when none is loaded. 0, or -1 (logged) when the blob is malformed.
int gr_font_load(const unsigned char* data, size_t size);
// [kestrino] The font built into the program.
extern const unsigned char kestrino_font[];
extern const unsigned int kestrino_font_size;

// ---------------------------------------------------------------- input

// Opens every "/dev/input/event*" node (at most 16). Returns 0.
int ev_init(void);
// Number of devices open (a device that hangs up is closed by ev_get).
int ev_count(void);
// Closes the devices ev_init opened.
void ev_exit(void);
// Waits for one event (forever, or one poll when `dont_wait` is set) and
// returns the descriptor it came from, or -1 when nothing was read or the
// input thread is being stopped. Reads of any other size than a whole
// record are dropped.
int ev_get(struct input_event* ev, int dont_wait);

// Called by the input thread for every event before it is interpreted; may
// rewrite the event in place (the touch interpreter turns a lift-off into a
// key event). NULL: none.
typedef void (*ui_event_filter)(int fd, struct input_event* ev);
void ui_set_event_filter(ui_event_filter filter);

// Body of the input thread: reads every device, turns vertical relative
// motion into 103/108, queues key presses. Detaches itself; returns only
// after input_thread_stop.
void* input_thread(void* unused);
// Starts input_thread on its own thread. 0 or -1.
int input_thread_start(void);
// Stops the input thread and waits until it has left (tests, shutdown).
void input_thread_stop(void);

// Next key code, oldest first; 110 when none came within the key limit.
int ui_wait_key(void);
// The key limit of ui_wait_key in milliseconds of the device's clock
// (20000 unless set).
void ui_set_wait_key_limit(int ms);
int ui_wait_key_limit(void);
void ui_clear_key_queue(void);
// Oldest queued key, waiting at most `timeout_ms` of the device's clock (0
// or less: no wait); -1 when none came.
int ui_take_key(int timeout_ms);
// A key code whose presses update the key state but never reach the queue
// ([kestrino]: the touch contact 330, which is no key); -1 (the default):
// none.
void ui_set_unqueued_key(int code);
// Queues 158 (0), 114 (1, pass) or 116 (2, fail) as if pressed.
void ui_push_result(int judgement);
// Queues a key code as the input thread would (dropped when full).
void ui_queue_key(int code);
// Number of queued keys.
int ui_key_count(void);
// Last value seen for a key code below 768 (1 pressed, 0 released, 2
// autorepeat); 0 for other codes.
int ui_key_state(int code);
// 1 when the headset button (226) was pressed within about 1 s, else 0;
// until one is caught, headset presses stay out of the queue.
int wait_headset_key(void);

// Menu rows per page (1 to max_items are row numbers); set by the widgets.
void ui_set_max_items(int n);
int ui_max_items(void);

// Menu actions of device_handle_key; a row number is returned as itself.
enum {
  ACTION_NO_ACTION = -1,
  ACTION_HIGHLIGHT_DOWN = -3,
  ACTION_SELECT_ITEM = -4,
  ACTION_GO_BACK = -5,
  ACTION_GO_HOME = -6,
  ACTION_NEXT_PAGE = -7,
};
int device_handle_key(int key);

// Key codes given meaning beyond the Linux ones.
enum {
  KEY_VIR_PASS = 105,
  KEY_VIR_FAIL = 106,
  KEY_VIR_NEXT_PAGE = 107,
  KEY_WAIT_TIMEOUT = 110,
  KEY_QUEUE_SIZE = 256,
  KEY_STATE_CODES = 768,
};

#ifdef __cplusplus
}
#endif
