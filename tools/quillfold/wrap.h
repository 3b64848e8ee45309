// Outer wrapping of archives written by the tool: a stdio stream whose bytes
// are compressed in-process into another stream. XZ uses LZMA2 with the
// CRC32 check (the kernel's "xz" reader refuses CRC64); Zstandard keeps the
// window within what the kernel's reader accepts (at most 2^27 bytes).
#pragma once

#include <stdio.h>

enum class Wrap { kPlain, kZstd, kXz };

struct WrapWriter;

// A writer over `out`; NULL when the encoder cannot be set up. `level` is
// the zstd level or the xz preset (-1: the tool's default); `threads` > 1
// uses that many encoder threads.
WrapWriter* wrap_open(Wrap wrap, FILE* out, int level, int threads);
// The stream to hand to quillfold_archive_write.
FILE* wrap_stream(WrapWriter* w);
// errno of the first write to `out` that failed, or 0.
int wrap_error(const WrapWriter* w);
// Flushes and ends the compressed data, then releases the writer (not
// `out`). 0, or -1 with errno set (the failed write's, or EIO for an
// encoder step) when any write or encoder step failed.
int wrap_close(WrapWriter* w);

// The codec name of the kernel for a file that starts with `magic`
// (at least 6 bytes), or NULL when it is no archive.
const char* wrap_detect(const unsigned char* magic, size_t length);
