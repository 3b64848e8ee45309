// Text through FreeType, loaded at run time from "/system/lib/libft2.so":
// one face of the system's CJK font, one pixel size at a time, a bold
// switch. Every character is loaded and rasterised on each draw (no cache).
#define LOG_TAG "FACTORY"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include "platform/device_root.h"
#include "platform/dynload.h"
#include "screen/screen_internal.h"

namespace {

const char kLibrary[] = "/system/lib/libft2.so";
const char kFont[] = "/system/fonts/NotoSansCJK-Regular.ttc";
// A .ttc file is a collection of several faces; New_Face picks one by this index.
const int kFaceIndex = 2;
const int kMaxGlyphSide = 1000;  // larger bitmaps are refused
const FT_Error kUnknownFileFormat = 2;

// The whole state of the loaded library: its handle, the functions looked up in it, the FreeType
// instance and the one open face. The decltype pointers take their signatures from the FreeType
// headers without linking against the library. A null face means there is no text, and the
// functions below test for that rather than for the result of freetype_init.
struct Ft {
  void* dso = nullptr;
  decltype(&FT_Init_FreeType) Init_FreeType = nullptr;
  decltype(&FT_New_Face) New_Face = nullptr;
  decltype(&FT_Set_Char_Size) Set_Char_Size = nullptr;
  decltype(&FT_Set_Pixel_Sizes) Set_Pixel_Sizes = nullptr;
  decltype(&FT_Load_Glyph) Load_Glyph = nullptr;
  decltype(&FT_Outline_Embolden) Outline_Embolden = nullptr;  // optional: bold drawn normally
  decltype(&FT_Get_Char_Index) Get_Char_Index = nullptr;
  decltype(&FT_Get_Glyph) Get_Glyph = nullptr;
  decltype(&FT_Done_Glyph) Done_Glyph = nullptr;
  decltype(&FT_Done_Face) Done_Face = nullptr;
  decltype(&FT_Glyph_To_Bitmap) Glyph_To_Bitmap = nullptr;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int render_mode = 0;
};
Ft g_ft;
// Held while the face is used or released. It is not recursive, so gr_text and
// get_string_room_size call freetype without holding it.
pthread_mutex_t g_glyph_lock = PTHREAD_MUTEX_INITIALIZER;

// Releases the library handle where the library offers it (beyond the
// functions rendering needs), so that a forgotten handle does not leak.
void done_library() {
  if (!g_ft.library || !g_ft.dso) return;
  // Looked up here and not in freetype_init, so a library without this function still counts as
  // complete.
  auto done = reinterpret_cast<decltype(&FT_Done_FreeType)>(dlsym(g_ft.dso, "FT_Done_FreeType"));
  if (done) done(g_ft.library);
  g_ft.library = nullptr;
}

// T is deduced from the table field, so each name is cast to that field's own type.
template <typename T>
bool lookup(T* fn, const char* name) {
  *fn = reinterpret_cast<T>(dlsym(g_ft.dso, name));
  return *fn != nullptr;
}

}  // namespace

// Returns 1 with a face open, 0 when the library or a required function is missing, and -1 when
// FreeType or the face fails to start. An unknown font format also gives 1, with the face left
// null, so characters then come out empty.
extern "C" int freetype_init(void) {
  g_ft.dso = platform_dlopen(kLibrary, RTLD_NOW);
  if (!g_ft.dso) {
    LOGE("fail dlopen %s\n", kLibrary);
    return 0;
  }
  // Every name is looked up (no short cut), so a missing one is the only gap.
  int missing = 0;
  missing += !lookup(&g_ft.Init_FreeType, "FT_Init_FreeType");
  missing += !lookup(&g_ft.New_Face, "FT_New_Face");
  missing += !lookup(&g_ft.Set_Char_Size, "FT_Set_Char_Size");
  missing += !lookup(&g_ft.Set_Pixel_Sizes, "FT_Set_Pixel_Sizes");
  missing += !lookup(&g_ft.Load_Glyph, "FT_Load_Glyph");
  missing += !lookup(&g_ft.Get_Char_Index, "FT_Get_Char_Index");
  missing += !lookup(&g_ft.Get_Glyph, "FT_Get_Glyph");
  missing += !lookup(&g_ft.Done_Glyph, "FT_Done_Glyph");
  missing += !lookup(&g_ft.Done_Face, "FT_Done_Face");
  missing += !lookup(&g_ft.Glyph_To_Bitmap, "FT_Glyph_To_Bitmap");
  // The result is not counted: freetype tests the pointer and draws bold text normally when it is
  // null.
  lookup(&g_ft.Outline_Embolden, "FT_Outline_Embolden");
  if (missing) return 0;

  LOGD("do FT_Init_FreeType\n");
  FT_Error err = g_ft.Init_FreeType(&g_ft.library);
  if (err) {
    g_ft.library = nullptr;
    LOGE("Init Library error\n");
    return -1;
  }
  LOGD("do FT_New_Face\n");
  std::string font = platform::path(kFont);
  err = g_ft.New_Face(g_ft.library, font.c_str(), kFaceIndex, &g_ft.face);
  if (!err) {
    LOGD("total face nums = %d\n", static_cast<int>(g_ft.face->num_faces));
    return 1;
  }
  g_ft.face = nullptr;
  if (err == kUnknownFileFormat) {
    LOGE("unsupport format\n");
    return 1;
  }
  LOGE("New_Face error\n");
  done_library();
  return -1;
}

void gr_text_setup(void) { freetype_init(); }

void gr_text_release(void) {
  pthread_mutex_lock(&g_glyph_lock);
  // The order matters: the face belongs to the library instance, and both are released by code
  // inside the shared object, so dlclose comes last. Resetting the table also sets the render mode
  // back to 0.
  if (g_ft.face && g_ft.Done_Face) g_ft.Done_Face(g_ft.face);
  g_ft.face = nullptr;
  done_library();
  if (g_ft.dso) dlclose(g_ft.dso);
  g_ft = Ft();
  pthread_mutex_unlock(&g_glyph_lock);
}

extern "C" void freetype_setsize(int size) {
  LOGD("set font size = %d\n", size);
  pthread_mutex_lock(&g_glyph_lock);
  if (g_ft.face)
    g_ft.Set_Pixel_Sizes(g_ft.face, static_cast<FT_UInt>(size), 0);
  else
    LOGE("do FT_Set_Char_Size error, pFTFace is NULL\n");
  pthread_mutex_unlock(&g_glyph_lock);
}

// Only bit 0 is read, by freetype, as the bold switch.
extern "C" void set_render_mode(int mode) { g_ft.render_mode = mode; }

// Returns 0 in every case; an empty result shows as zero width and rows with a null buffer.
// Otherwise the buffer holds width * rows coverage bytes without padding, which the caller
// releases with freetype_free.
extern "C" int freetype(uint32_t code, gr_glyph_image* out) {
  memset(out, 0, sizeof *out);
  pthread_mutex_lock(&g_glyph_lock);
  // Without a face every character renders empty.
  if (!g_ft.face) {
    pthread_mutex_unlock(&g_glyph_lock);
    return 0;
  }
  FT_Face face = g_ft.face;
  FT_Error err = g_ft.Load_Glyph(face, g_ft.Get_Char_Index(face, code), FT_LOAD_DEFAULT);
  if (err) LOGE("Load_Glyph error, err = %d\n", err);
  // Must come before Get_Glyph, which copies the outline out of the face's slot. With a font unit
  // of 32 the strength is 128, which is 2 pixels in 26.6 format.
  if ((g_ft.render_mode & 1) && g_ft.Outline_Embolden &&
      face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
    g_ft.Outline_Embolden(&face->glyph->outline, 4 * gr_font_unit());  // 26.6: F / 16 px
  FT_Glyph glyph = nullptr;
  // The last argument makes Glyph_To_Bitmap destroy the outline glyph and put the bitmap glyph in
  // its place. If it fails, glyph still holds the outline, so the one Done_Glyph below fits both
  // outcomes.
  if (g_ft.Get_Glyph(face->glyph, &glyph) == 0 &&
      g_ft.Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
    FT_BitmapGlyph bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const int width = static_cast<int>(bg->bitmap.width);
    const int rows = static_cast<int>(bg->bitmap.rows);
    if (width == 0 || rows == 0 || width > kMaxGlyphSide || rows > kMaxGlyphSide) {
      LOGE("charcode=%d,map size=(%d,%d) error\n", static_cast<int>(code), width, rows);
    } else if ((out->buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(width) * rows)))) {
      // Rows are copied singly because the bitmap's pitch may differ from its width.
      for (int y = 0; y < rows; y++)
        memcpy(out->buffer + static_cast<size_t>(y) * width,
               bg->bitmap.buffer + static_cast<ptrdiff_t>(y) * bg->bitmap.pitch,
               static_cast<size_t>(width));
      out->top = bg->top;
      out->rows = rows;
      out->left = bg->left;
      out->width = width;
    }
  }
  if (glyph) g_ft.Done_Glyph(glyph);
  pthread_mutex_unlock(&g_glyph_lock);
  return 0;
}

extern "C" void freetype_free(gr_glyph_image* image) {
  if (!image) return;
  free(image->buffer);
  image->buffer = nullptr;
}

// Draws one line with y as the baseline. Returns null when the text is finished or malformed, or a
// pointer into the text at the first character that did not fit, from which the caller can
// continue.
extern "C" const char* gr_text(int x, int y, const char* text) {
  GRSurface* d = gr_draw_get();
  if (!d || !text) return nullptr;
  const int half = gr_font_unit() / 2;
  const char* s = text;
  while (*s) {
    // The cast keeps UTF-8 bytes above 127 from being negative and passing as blanks.
    if (static_cast<unsigned char>(*s) <= 32) {  // blanks and control characters
      x += half;
      s++;
      continue;
    }
    uint32_t code = 0;
    int n = utf8towc(&code, s, strlen(s));
    if (n < 1) {
      LOGE("utf8towc error, bytes=%d\n", n);
      return nullptr;
    }
    gr_glyph_image img;
    freetype(code, &img);
    // An empty glyph has no buffer to free and leaves x where it was.
    if (img.width == 0 || img.rows == 0) {
      LOGE("s=%s, (%d, %d, %d, %d)\n", s, img.top, img.rows, img.left, img.width);
      s += n;
      continue;
    }
    const int left = x + img.left;
    const int top = y - img.top;
    if (left < 0 || top < 0 || left + img.width > d->width || top + img.rows > d->height)
      LOGD("char position: x = %d, y = %d, width = %d, height = %d\n", left, top, img.width,
           img.rows);
    // The pen moves by bearing and bitmap width, not by the font's advance: x = 100, left = 2 and
    // width = 20 give 122.
    const int next = left + img.width;
    // A glyph that exactly reaches the right edge is also left for the next line: on a surface 480
    // wide, left = 460 and width = 20 return here.
    if (next >= d->width) {
      LOGD("more than 1 lines, return remain text\n");
      freetype_free(&img);
      return s;
    }
    // Only the part inside the surface is drawn.
    const int sx = left < 0 ? -left : 0;
    // For top = -5 and 24 rows, sy is 5 and h is 19, so drawing starts at the glyph's sixth row on
    // surface row 0.
    const int sy = top < 0 ? -top : 0;
    const int w = (img.width < d->width - left ? img.width : d->width - left) - sx;
    const int h = (img.rows < d->height - top ? img.rows : d->height - top) - sy;
    if (w > 0 && h > 0)
      text_blend(img.buffer + static_cast<size_t>(sy) * img.width + sx, img.width,
                 d->data + static_cast<size_t>(top + sy) * d->row_bytes +
                     static_cast<size_t>(left + sx) * 4,
                 d->row_bytes, w, h);
    freetype_free(&img);
    x = next;
    s += n;
  }
  return nullptr;
}

// Rasterises every character to measure it, so size and bold must be set beforehand. With a font
// unit of 32, "A B" with bitmaps 20 and 18 wide gives 20 + 16 + 18 = 54. Malformed text ends the
// count early.
extern "C" int get_string_room_size(const char* text) {
  if (!text) return 0;
  const int half = gr_font_unit() / 2;
  int width = 0;
  for (const char* s = text; *s;) {
    if (static_cast<unsigned char>(*s) <= 32) {
      width += half;
      s++;
      continue;
    }
    uint32_t code = 0;
    int n = utf8towc(&code, s, strlen(s));
    if (n < 1) break;
    gr_glyph_image img;
    freetype(code, &img);
    width += img.width;
    freetype_free(&img);
    s += n;
  }
  return width;
}
