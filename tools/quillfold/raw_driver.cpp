/*
 * Stores a member's bytes as they are in one stream and copies them back on extraction. The two
 * handlers mirror each other: each moves exactly `c->file->size` bytes through the same stream,
 * and no length or header is added here. Registration ties them to the extension and to the
 * stream's display name.
 */
#include "tools/quillfold/raw_driver.h"

#include <stdio.h>

#include <mutex>

namespace {

void raw_compress(quillfold_driver_context* c) {
  quillfold_stream* s = quillfold_context_stream(c, QUILLFOLD_RAW_STREAM);
  if (s && quillfold_stream_add(s, c->file->bytes, c->file->size) != 0)
    quillfold_driver_fail(c, QUILLFOLD_E_OVERFLOW);
}

void raw_decompress(quillfold_driver_context* c) {
  quillfold_stream* s = quillfold_context_stream(c, QUILLFOLD_RAW_STREAM);
  if (s && quillfold_stream_consume(s, c->file->bytes, c->file->size) != 0)
    quillfold_driver_fail(c, QUILLFOLD_E_PARSE);
}

size_t raw_stream_name(uint32_t slot, char* out, size_t size) {
  // Any other slot, or a buffer with no room, gives 0 and leaves `out` untouched.
  if (slot != QUILLFOLD_RAW_STREAM || size == 0) return 0;
  return static_cast<size_t>(snprintf(out, size, "raw fallback: members whole"));
}

const quillfold_driver_handlers kRawHandlers = {raw_compress, raw_decompress, nullptr};

}  // namespace

quillfold_driver* register_quillfold_raw_driver() {
  static quillfold_driver* driver = nullptr;
  static std::once_flag once;
  // Concurrent callers wait here until the record is complete, so none returns a null or
  // half-built driver.
  std::call_once(once, [] {
    driver = static_cast<quillfold_driver*>(quillfold_malloc(sizeof(quillfold_driver)));
    initialize_driver(driver, "raw_driver", QUILLFOLD_RAW_EXTENSION, 0, 0, &kRawHandlers);
    quillfold_set_stream_namer(driver, raw_stream_name);
    register_driver(driver);
  });
  return driver;
}
