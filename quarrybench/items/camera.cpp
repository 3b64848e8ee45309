// The four camera preview items over the camera test library
// (platform/eng_camera.h): the library draws every frame through
// camera_draw_cb straight into the display surface, between the title bar
// and the button bar, while the item waits for the operator's verdict. The
// back camera item also blinks the rear flash when item 8 is supported.
#define LOG_TAG "FACTORY"

#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/dynload.h"
#include "platform/eng_camera.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/camera.h"
#include "quarrybench/items/flash.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

int camera_draw_cb(int width, int height, unsigned char* frame);
int camera_test_init(void);
int test_camera_start(void);

namespace {

enum { CAMERA_BACK = 0, CAMERA_FRONT = 1, CAMERA_BACK_AUX = 2, CAMERA_FRONT_AUX = 3 };
enum { PREVIEW_MAX_WIDTH = 720, PREVIEW_MAX_HEIGHT = 960, LIB_PATH_SIZE = 60 };

const char kLibDir[] = "/vendor/lib/hw/";

// The camera the current item shows. It is kept apart from the display's
// rotation setting, which it once shared: camera 2 there would turn the
// whole panel by 180 degrees.
int s_camera_id = -1;

void* s_lib;
eng_camera_init_fn s_init;
eng_camera_deinit_fn s_deinit;
eng_camera_close_fn s_close;

// Pixel bytes of the display surface; frames come in the same format.
int s_bpp = 4;
// The rotation buffer (display width x height x pixel bytes), owned by the
// item from before the preview starts until after it stopped; the frame
// callback only borrows it.
std::atomic<unsigned char*> s_rotate_buf{nullptr};
size_t s_rotate_size;
std::atomic<int> s_frames{0};
std::atomic<int> s_drawing{0};

int preview_width() {
  int w = gr_fb_width();
  return w < PREVIEW_MAX_WIDTH ? w : PREVIEW_MAX_WIDTH;
}

int preview_height() {
  int h = gr_fb_height() - ui_metric.title_height - ui_metric.button_height;
  return h < PREVIEW_MAX_HEIGHT ? h : PREVIEW_MAX_HEIGHT;
}

// The platform name becomes one component of a library path: a value that
// could name another folder counts as no value.
bool platform_name_ok(const char* name) {
  if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void show_failure(const char* text) {
  ui_set_color(CL_RED);
  ui_show_text(3, 0, text);
  gr_flip();
  item_sleep_ms(1000);
}

void unload_library() {
  if (s_lib) dlclose(s_lib);
  s_lib = nullptr;
  s_init = nullptr;
  s_deinit = nullptr;
  s_close = nullptr;
}

double now_ms() {
  timespec t;
  platform_clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1000000.0;
}

// One camera item: preview, verdict, records. `enter` is its log word.
int camera_item(int camera_id, const char* title, uint8_t id, const char* enter) {
  s_camera_id = camera_id;
  LOGD("enter %s camera test, cameraID= %d\n", enter, camera_id);
  ui_fill_locked();
  ui_show_title(title);
  gr_flip();
  int ret = RL_FAIL;
  if (camera_test_init() == 0) {
    GRSurface* s = gr_draw_get();
    size_t size = s ? (size_t)s->width * (size_t)s->height * (size_t)s_bpp : 0;
    unsigned char* buf = size ? (unsigned char*)malloc(size) : nullptr;
    if (!buf) {
      LOGE("mmitest rotation buffer of %zu bytes failed\n", size);
    } else {
      s_rotate_size = size;
      s_rotate_buf = buf;
      ret = test_camera_start();
      // The library stopped its frames in deinit: nobody uses the buffer.
      s_rotate_buf = nullptr;
      s_rotate_size = 0;
      free(buf);
    }
  }
  unload_library();
  save_result(id, (char)ret);
  if (camera_id == CAMERA_BACK && test_case_support(ITEM_FLASH)) save_result(ITEM_FLASH, (char)ret);
  return ret;
}

}  // namespace

int pic_rotate(void* dst, void* src, int* width, int* height, int angle) {
  if (!dst || !src || !width || !height) {
    LOGE("pic rotate error, data is NULL\n");
    return -1;
  }
  const int w = *width, h = *height, bpp = s_bpp;
  const unsigned char* in = (const unsigned char*)src;
  unsigned char* out = (unsigned char*)dst;
  if (angle == 90) {
    // Output row r is source column w - 1 - r, read top to bottom.
    for (int r = 0; r < w; r++)
      for (int c = 0; c < h; c++)
        memcpy(out + ((size_t)r * h + c) * bpp, in + ((size_t)c * w + (w - 1 - r)) * bpp, bpp);
  } else if (angle == 270) {
    // Output row r is source column r, read bottom to top.
    for (int r = 0; r < w; r++)
      for (int c = 0; c < h; c++)
        memcpy(out + ((size_t)r * h + c) * bpp, in + ((size_t)(h - 1 - c) * w + r) * bpp, bpp);
  } else if (angle == 180) {
    size_t n = (size_t)w * h;
    for (size_t i = 0; i < n; i++) memcpy(out + i * bpp, in + (n - 1 - i) * bpp, bpp);
  } else {
    memcpy(out, in, (size_t)w * h * bpp);
  }
  if (angle == 90 || angle == 270) {
    *width = h;
    *height = w;
  }
  return 0;
}

void pic_mirror(void* buf, int width, int height) {
  if (!buf) return;
  const int bpp = s_bpp;
  unsigned char tmp[8];
  for (int y = 0; y < height; y++) {
    unsigned char* row = (unsigned char*)buf + (size_t)y * width * bpp;
    for (int j = 0; j < width / 2; j++) {
      unsigned char* a = row + (size_t)j * bpp;
      unsigned char* b = row + (size_t)(width - 1 - j) * bpp;
      memcpy(tmp, a, bpp);
      memcpy(a, b, bpp);
      memcpy(b, tmp, bpp);
    }
  }
}

// The caller has cut width and height to what both sides hold.
int pic_copy(void* dst, int dst_row_bytes, int src_row_pixels, void* src, int width, int height) {
  if (!dst || !src || width < 1 || height < 1) return -1;
  const size_t row = (size_t)width * s_bpp;
  for (int y = 0; y < height; y++)
    memcpy((unsigned char*)dst + (size_t)y * dst_row_bytes,
           (const unsigned char*)src + (size_t)y * src_row_pixels * s_bpp, row);
  return 0;
}

int camera_draw_cb(int width, int height, unsigned char* frame) {
  double start = now_ms();
  if (width < 1 || height < 1) {
    LOGE("fram size error, size=(%d, %d)\n", width, height);
    return -1;
  }
  LOGD("fram size=(%d, %d)\n", width, height);
  unsigned char* buf = s_rotate_buf;
  if (!frame || !buf) return -1;
  // A frame that does not fit the rotation buffer is refused whole.
  if ((uint64_t)width * (uint64_t)height * (uint64_t)s_bpp > s_rotate_size) {
    LOGE("mmitest frame (%d, %d) larger than the preview buffer, refused\n", width, height);
    return -1;
  }
  int w = width, h = height;
  switch (s_camera_id) {
    case CAMERA_FRONT:
      pic_rotate(buf, frame, &w, &h, 90);
      pic_mirror(buf, w, h);
      break;
    case CAMERA_FRONT_AUX:
      pic_rotate(buf, frame, &w, &h, 90);
      break;
    default:
      pic_rotate(buf, frame, &w, &h, 270);
      break;
  }
  GRSurface* s = gr_draw_get();
  if (s && s->data && s->pixel_bytes == s_bpp) {
    int top = ui_metric.title_height;
    int room = s->height - ui_metric.button_height - top;
    int rows = h < room ? h : room;
    int cols = w < s->width ? w : s->width;
    if (rows > 0 && cols > 0)
      pic_copy(s->data + (size_t)top * s->row_bytes, s->row_bytes, w, buf, cols, rows);
  }
  s_frames++;
  s_drawing = 1;
  gr_flip();
  s_drawing = 0;
  LOGD("camera_draw_cb use %3.1f ms\n", now_ms() - start);
  return 0;
}

int camera_test_init(void) {
  s_frames = 0;
  GRSurface* s = gr_draw_get();
  s_bpp = s && s->pixel_bytes > 0 ? s->pixel_bytes : 4;
  char platform[PROPERTY_VALUE_MAX];
  property_get("ro.board.platform", platform, "");
  if (!platform_name_ok(platform)) {
    if (*platform) LOGE("mmitest ro.board.platform '%s' is no library name, ignored\n", platform);
    platform[0] = 0;
  }
  char path[LIB_PATH_SIZE];
  if (text_format(path, sizeof path, "%scamera.%s.so", kLibDir, platform) < 0) {
    // A cut path could name another file: the name is left out instead.
    LOGE("mmitest ro.board.platform '%s' is too long for a library path, ignored\n", platform);
    text_format(path, sizeof path, "%scamera..so", kLibDir);
  }
  LOGD("camera lib path: %s\n", path);
  s_lib = platform_dlopen(path, RTLD_LAZY);
  if (!s_lib) {
    LOGE("mmitest dlopen %s failed: %s\n", path, dlerror());
    show_failure("camera lib load fail");
    return -1;
  }
  s_init = (eng_camera_init_fn)dlsym(s_lib, ENG_CAMERA_INIT);
  s_deinit = s_init ? (eng_camera_deinit_fn)dlsym(s_lib, ENG_CAMERA_DEINIT) : nullptr;
  s_close = s_deinit ? (eng_camera_close_fn)dlsym(s_lib, ENG_CAMERA_CLOSE) : nullptr;
  if (!s_init || !s_deinit || !s_close) {
    LOGE("mmitest camera lib symbol not found\n");
    show_failure("symbol not found");
    return -2;
  }
  return 0;
}

int test_camera_start(void) {
  const int id = s_camera_id;
  const int w = preview_width();
  const int h = preview_height();
  LOGD("camera id:%d, preview size:(%d,%d)\n", id, w, h);
  // The buttons go up before the first frame: frames are flipped from the
  // library's thread, and every frame starts as a copy of the last one shown.
  ui_show_button("PASS", "capture", "FAIL");
  gr_flip();
  int ret = RL_FAIL;
  for (;;) {
    if (s_init(id, w, h, s_bpp, camera_draw_cb) != 0) {
      LOGE("mmitest camera preview start failed\n");
      show_failure("preview fail");
      s_close();
      return RL_FAIL;
    }
    if (id == CAMERA_FRONT) {
      open_front_flash_light(1);
      ret = ui_handle_button("PASS", "capture", "FAIL");
      s_deinit();
      close_front_flash_light(1);
    } else if (id == CAMERA_BACK) {
      pthread_t flash;
      bool started = false;
      if (test_case_support(ITEM_FLASH)) {
        flashthread_run = 1;
        started = pthread_create(&flash, nullptr, flash_thread, nullptr) == 0;
        if (!started) LOGE("mmitest flash thread start failed\n");
      }
      ret = ui_handle_button("PASS", "capture", "FAIL");
      s_deinit();
      if (started) {
        flashthread_run = 0;
        pthread_join(flash, nullptr);
      }
    } else {
      ret = ui_handle_button("PASS", "capture", "FAIL");
      s_deinit();
    }
    LOGD("mmitest camera %d: %d frames, verdict %d\n", id, s_frames.load(), ret);
    if (ret != RL_NEXT) break;
    LOGD("switch to capture\n");
    item_sleep_ms(1000);
  }
  s_close();
  return ret == RL_PASS || ret == RL_FAIL ? ret : RL_FAIL;
}

extern "C" int test_bcamera_start(void) {
  return camera_item(CAMERA_BACK, TITLE_BACK_CAMERA, ITEM_BACK_CAMERA, "back");
}
extern "C" int test_fcamera_start(void) {
  return camera_item(CAMERA_FRONT, TITLE_FRONT_CAMERA, ITEM_FRONT_CAMERA, "front");
}
extern "C" int test_acamera_start(void) {
  return camera_item(CAMERA_BACK_AUX, TITLE_BACK_AUX_CAMERA, ITEM_BACK_AUX_CAMERA, "back aux");
}
extern "C" int test_facamera_start(void) {
  return camera_item(CAMERA_FRONT_AUX, TITLE_FRONT_AUX_CAMERA, ITEM_FRONT_AUX_CAMERA, "front aux");
}
