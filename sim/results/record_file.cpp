// Decoding of the result record files.
#include "sim/results/record_file.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/host_files.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/results.h"

namespace sim::results {

namespace {

// Declared apart from its definition because the attribute, which has the compiler check arguments
// against the format string, is not accepted on a definition by GCC.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Text past 255 characters is cut off, though still terminated.
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

const char* kind_name(int kind) { return kind == BOARD_KIND ? "board" : "whole-phone"; }

// The result word, with the byte itself when it is no result code.
std::string result_text(unsigned code) {
  std::string word = result_word((int)code);
  if (code > RL_NS) word += format(" (byte %u)", code);
  return word;
}

// Verify first: every check the printing below relies on is made here.
std::string check(const std::string& bytes, int kind) {
  size_t size = bytes.size();
  if (size < RECORD_IMAGE_BYTES) {
    return format("%zu bytes, shorter than the %d-byte record image", size, RECORD_IMAGE_BYTES);
  }
  // Between the two valid sizes nothing passes: 258 bytes clears the first test and is refused
  // here.
  if (size != RECORD_IMAGE_BYTES && size != RECORD_SET_BYTES) {
    return format("%zu bytes; a record file has %d or %d", size, RECORD_IMAGE_BYTES,
                  RECORD_SET_BYTES);
  }
  // Unsigned, so that bytes above 127 are compared and printed as 128 to 255 rather than as
  // negative numbers.
  const unsigned char* b = (const unsigned char*)bytes.data();
  unsigned first_kind = b[0];
  if (first_kind != PHONE_KIND && first_kind != BOARD_KIND) {
    return format("entry 0 at 0x0: kind %u, expected 0 (whole phone) or 1 (board)", first_kind);
  }
  // The kind is known to be 0 or 1 by now, so kind_name's two-way choice names it correctly.
  if (kind != ANY_KIND && (int)first_kind != kind) {
    return format("holds %s records (kind %u at 0x0), expected %s records", kind_name(first_kind),
                  first_kind, kind_name(kind));
  }
  // Entries are 4 bytes and must stand in id order: entry 5 starts at 0x14 and its byte at 0x15
  // must be 5. The decoder relies on this when it takes the loop index as the item id.
  for (unsigned i = 0; i < RECORD_IMAGE_ENTRIES; i++) {
    const unsigned char* e = b + 4 * i;
    if (e[0] != first_kind) {
      return format("entry %u at 0x%x: kind %u differs from entry 0's kind %u", i, 4 * i, e[0],
                    first_kind);
    }
    if (e[1] != i) {
      return format("entry %u at 0x%x: item id %u, expected %u", i, 4 * i + 1, e[1], i);
    }
  }
  if (size == RECORD_SET_BYTES) {
    // Covers the padding at 256 to 258 only. The verdict at 259 may hold any value; decode_records
    // prints an unknown one with its number.
    for (unsigned off = RECORD_IMAGE_BYTES; off < RECORD_VERDICT_OFFSET; off++) {
      if (b[off] != 0) return format("trailer byte at 0x%x is %u, expected 0", off, b[off]);
    }
  }
  return "";
}

}  // namespace

std::string decode_records(const std::string& bytes, const std::string& label, int kind,
                           std::string* out) {
  // Text is gathered locally and appended to *out at the end, so a refused file adds nothing to
  // what an earlier file left there.
  std::string err = check(bytes, kind);
  if (!err.empty()) return label + ": " + err;
  const unsigned char* b = (const unsigned char*)bytes.data();
  std::string text = format("%s: %s records, %zu bytes\n", label.c_str(), kind_name(b[0]),
                            bytes.size());
  text += format("  %3s  %-16s  %-9s  %s\n", "id", "name", "supported", "result");
  for (unsigned i = 0; i < RECORD_IMAGE_ENTRIES; i++) {
    const unsigned char* e = b + 4 * i;
    const char* name = item_id_name(i);
    // Any nonzero byte reads as "yes", and one above 1 also shows its value: 3 gives "yes (3)".
    std::string supported = e[2] == 0 ? "no" : "yes";
    // Only the value 1 counts for the overall verdict.
    if (e[2] > 1) supported += format(" (%u)", e[2]);
    text += format("  %3u  %-16s  %-9s  %s\n", i, name ? name : "-", supported.c_str(),
                   result_text(e[3]).c_str());
  }
  if (bytes.size() == RECORD_SET_BYTES) {
    unsigned v = b[RECORD_VERDICT_OFFSET];
    // Zero means no verdict has been stored, so it bypasses the result words used for item
    // entries.
    std::string word = v == 0 ? "not decided" : result_text(v);
    text += format("  overall verdict (byte %d, also the result of item %d %s): %u %s\n",
                   RECORD_VERDICT_OFFSET, ITEM_TORCH, item_id_name(ITEM_TORCH), v, word.c_str());
  } else {
    text += format("  overall verdict: none yet (a %d-byte file has no byte %d)\n",
                   RECORD_IMAGE_BYTES, RECORD_VERDICT_OFFSET);
  }
  *out += text;
  return "";
}

std::string decode_record_file(const std::string& host_path, const std::string& label, int kind,
                               std::string* out) {
  std::string bytes;
  // Cleared so that a failure which sets no errno reports "read failed" instead of a stale error.
  errno = 0;
  if (!platform::host::read_file(host_path, &bytes)) {
    return label + ": can't read " + host_path + ": " + (errno ? strerror(errno) : "read failed");
  }
  return decode_records(bytes, label, kind, out);
}

}  // namespace sim::results
