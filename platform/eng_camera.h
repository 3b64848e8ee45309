// quarrybench's camera test library: a library of the camera vendor,
// "/vendor/lib/hw/camera.<ro.board.platform>.so", that runs one camera's
// preview and hands every frame to a callback until the preview is stopped.
// quarrybench loads it at run time and looks its three entry points up by
// name; this header only fixes their names and shapes.
//
// Frames arrive on a thread of the library, in the pixel format of the
// display (`bytes_per_pixel` 2 or 4, byte order as the display's), row after
// row with no gap between rows. A frame is valid only during the callback.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ENG_CAMERA_INIT "eng_tst_camera_init"
#define ENG_CAMERA_DEINIT "eng_tst_camera_deinit"
#define ENG_CAMERA_CLOSE "eng_test_camera_close"

// Called once per frame of `width` x `height` pixels; the return value is
// not looked at.
typedef int (*eng_camera_frame_fn)(int width, int height, unsigned char* frame);
// Opens camera `camera_id` (0 back, 1 front, 2 back auxiliary, 3 front
// auxiliary) and starts a preview of `width` x `height` pixels. 0 when the
// preview runs (frames then follow), anything else on failure.
typedef int (*eng_camera_init_fn)(int camera_id, int width, int height, int bytes_per_pixel,
                                  eng_camera_frame_fn frame);
// Stops the preview; no callback runs after it returns.
typedef int (*eng_camera_deinit_fn)(void);
// Releases the camera.
typedef int (*eng_camera_close_fn)(void);

#ifdef __cplusplus
}
#endif
