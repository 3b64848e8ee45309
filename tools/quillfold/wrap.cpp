/*
 * Makes a compressor look like an ordinary stdio stream. Bytes written to the stream pass from its
 * buffer through stream_write to feed, which runs the chosen encoder, and emit puts the result
 * into `out`. A failure anywhere is remembered in the writer and surfaces in wrap_close, which
 * must be called to end the compressed data and free everything but `out`. Recognising a wrapped
 * file by its first bytes is separate and keeps no state.
 */
#include "tools/quillfold/wrap.h"

#include <errno.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include <vector>

#include "platform/funopen.h"

// State of one writer. Only the encoder that `wrap` selects is set up; the other stays in its
// initial value, which the cleanup relies on. `buffer` holds encoder output and is emptied after
// each encoder call. `failed` is never reset.
struct WrapWriter {
  Wrap wrap;
  FILE* out;
  FILE* stream;
  lzma_stream xz = LZMA_STREAM_INIT;
  ZSTD_CCtx* zstd = nullptr;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 16);
  bool failed = false;
  int error = 0;  // errno of the first write to `out` that failed
};

namespace {

bool emit(WrapWriter* w, const unsigned char* data, size_t n) {
  if (n && fwrite(data, 1, n, w->out) != n) {
    // Later failures must not replace the first errno. Once `failed` is set, the result is false
    // even if this write worked.
    if (!w->failed) w->error = errno;
    w->failed = true;
  }
  return !w->failed;
}

// Feeds `n` bytes (or, with `finish`, ends the data).
bool feed(WrapWriter* w, const char* data, size_t n, bool finish) {
  if (w->wrap == Wrap::kPlain) return finish || emit(w, reinterpret_cast<const unsigned char*>(data), n);
  if (w->wrap == Wrap::kXz) {
    w->xz.next_in = reinterpret_cast<const uint8_t*>(data);
    w->xz.avail_in = n;
    for (;;) {
      w->xz.next_out = w->buffer.data();
      w->xz.avail_out = w->buffer.size();
      lzma_ret r = lzma_code(&w->xz, finish ? LZMA_FINISH : LZMA_RUN);
      // Sets the flag and returns false in one go. `error` stays 0 for an encoder failure, which
      // wrap_close turns into EIO.
      if (r != LZMA_OK && r != LZMA_STREAM_END) return !(w->failed = true);
      if (!emit(w, w->buffer.data(), w->buffer.size() - w->xz.avail_out)) return false;
      // In a normal write the encoder may hold back output, so it is enough that all input was
      // taken. When finishing, the calls repeat until the encoder reports the end of the stream.
      if (finish ? r == LZMA_STREAM_END : w->xz.avail_in == 0) return true;
    }
  }
  ZSTD_inBuffer in = {data, n, 0};
  for (;;) {
    ZSTD_outBuffer out = {w->buffer.data(), w->buffer.size(), 0};
    size_t left = ZSTD_compressStream2(w->zstd, &out, &in, finish ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) return !(w->failed = true);
    if (!emit(w, w->buffer.data(), out.pos)) return false;
    // With ZSTD_e_end, `left` is what still waits to be flushed, and 0 means the frame is
    // complete. Otherwise only the consumed input counts.
    if (finish ? left == 0 : in.pos == in.size) return true;
  }
}

int stream_write(void* cookie, const char* data, int n) {
  auto* w = static_cast<WrapWriter*>(cookie);
  // Either all `n` bytes are taken or the write fails; a short count is never returned.
  return feed(w, data, static_cast<size_t>(n), false) ? n : -1;
}

int stream_close(void*) { return 0; }

}  // namespace

WrapWriter* wrap_open(Wrap wrap, FILE* out, int level, int threads) {
  auto* w = new WrapWriter;
  w->wrap = wrap;
  w->out = out;
  bool ok = true;
  if (wrap == Wrap::kXz) {
    uint32_t preset = level < 0 ? 6 : static_cast<uint32_t>(level);
    if (threads > 1) {
      lzma_mt mt = {};
      mt.threads = static_cast<uint32_t>(threads);
      mt.preset = preset;
      mt.check = LZMA_CHECK_CRC32;
      ok = lzma_stream_encoder_mt(&w->xz, &mt) == LZMA_OK;
    } else {
      ok = lzma_easy_encoder(&w->xz, preset, LZMA_CHECK_CRC32) == LZMA_OK;
    }
  } else if (wrap == Wrap::kZstd) {
    w->zstd = ZSTD_createCCtx();
    ok = w->zstd != nullptr;
    if (ok) {
      ZSTD_CCtx_setParameter(w->zstd, ZSTD_c_compressionLevel, level < 0 ? 3 : level);
      ZSTD_CCtx_setParameter(w->zstd, ZSTD_c_checksumFlag, 1);
      // No level goes past a 2^27 window (the most the kernel's reader
      // takes) unless long-distance matching is on, which is never set here.
      if (threads > 1) ZSTD_CCtx_setParameter(w->zstd, ZSTD_c_nbWorkers, threads);
    }
  }
  if (ok) w->stream = platform_funopen(w, nullptr, stream_write, stream_close);
  // `stream` has no initial value, so `ok` must be tested first: it is false when platform_funopen
  // was not reached.
  if (!ok || !w->stream) {
    if (w->zstd) ZSTD_freeCCtx(w->zstd);
    // Harmless on a stream still at LZMA_STREAM_INIT, so no test of the wrap kind is needed.
    lzma_end(&w->xz);
    delete w;
    return nullptr;
  }
  // Large stdio chunks keep encoder calls few.
  setvbuf(w->stream, nullptr, _IOFBF, 1 << 16);
  return w;
}

FILE* wrap_stream(WrapWriter* w) { return w->stream; }

int wrap_error(const WrapWriter* w) { return w->error; }

int wrap_close(WrapWriter* w) {
  // The order matters: the flush sends the last buffered bytes through the encoder, and only then
  // may the data be ended. The ending goes straight to `out`, past the stdio stream.
  if (fflush(w->stream) != 0) w->failed = true;
  if (!w->failed) feed(w, nullptr, 0, true);
  fclose(w->stream);
  if (w->zstd) ZSTD_freeCCtx(w->zstd);
  lzma_end(&w->xz);
  bool failed = w->failed;
  int error = w->error ? w->error : EIO;
  delete w;
  // Set last, since the releases above may change errno.
  if (failed) errno = error;
  return failed ? -1 : 0;
}

// Each test checks the length first, so short input gives nullptr without reading past its end.
// The skippable magic is stored low byte first, so 0x184D2A53 reads 53 2A 4D 18, and masking the
// first byte with 0xF0 covers all sixteen values.
const char* wrap_detect(const unsigned char* m, size_t n) {
  static const unsigned char kQfd[] = {0x00, 0x01, 0xC0, 0x50};
  static const unsigned char kZstd[] = {0x28, 0xB5, 0x2F, 0xFD};
  static const unsigned char kXz[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (n >= 4 && memcmp(m, kQfd, 4) == 0) return "qfd";
  if (n >= 4 && memcmp(m, kZstd, 4) == 0) return "zstd";
  // A skippable frame (magic 0x184D2A50 to 0x184D2A5F) may open a
  // Zstandard-wrapped archive; the reader passes over it.
  if (n >= 4 && (m[0] & 0xF0) == 0x50 && m[1] == 0x2A && m[2] == 0x4D && m[3] == 0x18)
    return "zstd";
  if (n >= 6 && memcmp(m, kXz, 6) == 0) return "xz";
  return nullptr;
}
