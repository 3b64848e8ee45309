// Archive codecs: a stdio stream over the caller's stream, passing bytes
// through ("qfd", the only one that writes) or decoding Zstandard ("zst",
// "zstd") or XZ ("xz"). Closing a codec stream never closes the caller's.
// Nothing here ends the process except allocation failure.
#include <lzma.h>
#include <string.h>
#include <zstd.h>

#include "platform/funopen.h"
#include "quillfold/kernel/internal.h"

namespace {

constexpr size_t kInputSize = 65536;

struct Codec {
  const char* name;
  void* (*open)(FILE* base);
  int (*read)(void* state, char* buffer, int length);
  int (*write)(void* state, const char* buffer, int length);
  int (*close)(void* state);
};

int refuse_write(void*, const char*, int) { return -1; }

// ---- pass-through
void* plain_open(FILE* base) { return base; }
int plain_read(void* state, char* buffer, int length) {
  FILE* base = static_cast<FILE*>(state);
  size_t n = fread(buffer, 1, static_cast<size_t>(length), base);
  return n == 0 && ferror(base) ? -1 : static_cast<int>(n);
}
int plain_write(void* state, const char* buffer, int length) {
  size_t n = fwrite(buffer, 1, static_cast<size_t>(length), static_cast<FILE*>(state));
  return n == 0 && length > 0 ? -1 : static_cast<int>(n);
}
int plain_close(void*) { return 0; }

// ---- Zstandard reader
struct ZstdReader {
  FILE* base;
  ZSTD_DStream* stream;
  uint8_t* input;
  size_t fill;
  size_t pos;
  bool input_ended;  // the base stream reached its end
  bool in_frame;     // a frame was started and has not been completed
};

void* zstd_open(FILE* base) {
  auto* z = static_cast<ZstdReader*>(quillfold_calloc(1, sizeof(ZstdReader)));
  z->base = base;
  z->stream = ZSTD_createDStream();
  if (!z->stream) {
    quillfold_free(z);
    return nullptr;
  }
  ZSTD_initDStream(z->stream);
  z->input = static_cast<uint8_t*>(quillfold_malloc(kInputSize));
  return z;
}

int zstd_read(void* state, char* buffer, int length) {
  auto* z = static_cast<ZstdReader*>(state);
  if (!buffer) return -1;
  ZSTD_outBuffer out = {buffer, static_cast<size_t>(length), 0};
  while (out.pos < out.size) {
    if (z->pos == z->fill && !z->input_ended) {
      size_t n = fread(z->input, 1, kInputSize, z->base);
      if (n < kInputSize) {
        if (!feof(z->base)) return -1;  // I/O error
        z->input_ended = true;
      }
      z->fill = n;
      z->pos = 0;
    }
    ZSTD_inBuffer in = {z->input, z->fill, z->pos};
    size_t before_out = out.pos;
    size_t r = ZSTD_decompressStream(z->stream, &out, &in);
    if (ZSTD_isError(r)) return -1;
    bool progressed = in.pos != z->pos || out.pos != before_out;
    z->pos = in.pos;
    if (progressed) z->in_frame = r != 0;  // 0: frame complete and flushed
    if (z->input_ended && z->pos == z->fill && !progressed) {
      // Nothing more will come. A frame cut short is damage, not an end.
      if (z->in_frame) return -1;
      break;
    }
  }
  return static_cast<int>(out.pos);
}

int zstd_close(void* state) {
  if (!state) return -1;
  auto* z = static_cast<ZstdReader*>(state);
  ZSTD_freeDStream(z->stream);
  quillfold_free(z->input);
  quillfold_free(z);
  return 0;
}

// ---- XZ reader: one stream; check type none or CRC32, and CRC32 verified.
struct XzReader {
  FILE* base;
  lzma_stream strm;
  uint8_t* input;
  bool input_ended;
  bool ended;
};

void* xz_open(FILE* base) {
  auto* x = static_cast<XzReader*>(quillfold_calloc(1, sizeof(XzReader)));
  x->base = base;
  x->strm = LZMA_STREAM_INIT;
  // TELL_ANY_CHECK: stop once the check type is known so it can be vetted.
  if (lzma_stream_decoder(&x->strm, UINT64_MAX, LZMA_TELL_ANY_CHECK) != LZMA_OK) {
    quillfold_free(x);
    return nullptr;
  }
  x->input = static_cast<uint8_t*>(quillfold_malloc(kInputSize));
  return x;
}

int xz_read(void* state, char* buffer, int length) {
  auto* x = static_cast<XzReader*>(state);
  if (x->ended) return 0;
  if (!buffer) return -1;
  x->strm.next_out = reinterpret_cast<uint8_t*>(buffer);
  x->strm.avail_out = static_cast<size_t>(length);
  while (x->strm.avail_out > 0) {
    if (x->strm.avail_in == 0 && !x->input_ended) {
      size_t n = fread(x->input, 1, kInputSize, x->base);
      if (n < kInputSize) {
        if (!feof(x->base)) return -1;
        x->input_ended = true;
      }
      x->strm.next_in = x->input;
      x->strm.avail_in = n;
    }
    lzma_ret r = lzma_code(&x->strm, x->input_ended ? LZMA_FINISH : LZMA_RUN);
    if (r == LZMA_GET_CHECK) {
      lzma_check check = lzma_get_check(&x->strm);
      if (check != LZMA_CHECK_NONE && check != LZMA_CHECK_CRC32) return -1;
      continue;
    }
    if (r == LZMA_STREAM_END) {
      x->ended = true;
      break;
    }
    if (r != LZMA_OK) return -1;  // damage, truncation, CRC mismatch, bad options
  }
  return static_cast<int>(static_cast<size_t>(length) - x->strm.avail_out);
}

int xz_close(void* state) {
  if (!state) return -1;
  auto* x = static_cast<XzReader*>(state);
  lzma_end(&x->strm);
  quillfold_free(x->input);
  quillfold_free(x);
  return 0;
}

// Searched in this order with an exact, case-sensitive comparison.
const Codec kCodecs[] = {
    {"qfd", plain_open, plain_read, plain_write, plain_close},
    {"zst", zstd_open, zstd_read, refuse_write, zstd_close},
    {"zstd", zstd_open, zstd_read, refuse_write, zstd_close},
    {"xz", xz_open, xz_read, refuse_write, xz_close},
};

}  // namespace

FILE* open_codec_stream(const char* name, FILE* base, quillfold_result* code) {
  const Codec* codec = nullptr;
  for (const Codec& c : kCodecs)
    if (name && strcmp(c.name, name) == 0) {
      codec = &c;
      break;
    }
  if (!codec) {
    *code = QUILLFOLD_E_UNSUPPORTED;
    return nullptr;
  }
  void* state = codec->open(base);
  if (!state) {
    *code = QUILLFOLD_E_IO;
    return nullptr;
  }
  FILE* f = platform_funopen(state, codec->read, codec->write, codec->close);
  if (!f) {
    codec->close(state);
    *code = QUILLFOLD_E_IO;
    return nullptr;
  }
  *code = 0;
  return f;
}
