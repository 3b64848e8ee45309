// Picture helpers of the camera preview items (quarrybench/items/camera.cpp).
// Pixels have the display's pixel bytes (4 until a camera item has read the
// display); rows lie back to back unless a row length is given.
#pragma once

// Writes `src` (*width x *height pixels) turned clockwise by `angle`
// degrees into `dst`: 90 puts the rightmost source column on the top row,
// 270 the leftmost one read bottom to top, 180 reverses the pixel order,
// any other angle copies. After 90 or 270 *width and *height are exchanged.
// 0, or -1 (logged, nothing written) for a missing buffer.
int pic_rotate(void* dst, void* src, int* width, int* height, int angle);
// Reverses every row of `buf` in place.
void pic_mirror(void* buf, int width, int height);
// Copies `height` rows of `width` pixels from `src` (rows of
// `src_row_pixels` pixels) to `dst` (rows `dst_row_bytes` apart); the bytes
// between the rows of `dst` stay as they are. 0, or -1 for a missing buffer
// or an empty size.
int pic_copy(void* dst, int dst_row_bytes, int src_row_pixels, void* src, int width, int height);
