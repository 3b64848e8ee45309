// The camera test library: a library of the camera vendor, found as
// "<dir>/camera.<variant>.so" in the hw directories, that hands out single
// frames for production-line checks. Programs load it at run time and look
// its three entry points up by name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define CAMERA_TEST_READ "kestrino_read_cam_buf"
#define CAMERA_TEST_INIT "kestrino_camera_init"
#define CAMERA_TEST_DEINIT "kestrino_camera_deinit"

// Starts sensor `sensor_id` (the two further arguments are 0); negative on
// failure.
typedef int (*camera_test_init_fn)(int sensor_id, int arg1, int arg2);
// Takes one frame into *buf (a buffer of `size` bytes; the library may
// point *buf at a buffer of its own instead) and stores the frame's byte
// count in *image_size. Negative on failure.
typedef int (*camera_test_read_fn)(unsigned char** buf, int size, int* image_size);
// Stops the sensor; negative on failure.
typedef int (*camera_test_deinit_fn)(void);

#ifdef __cplusplus
}
#endif
