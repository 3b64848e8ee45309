// The archive container: header, entry table and stream records; members
// appended (all or nothing, verified) and popped through their drivers;
// file objects; error texts and host settings. Ends the process only on
// allocation failure and in quillfold_error_to_string() for codes >= 18.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>

#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/internal.h"

namespace {

std::atomic<uint64_t> g_size_limit{1ull << 30};
std::atomic<int> g_verify{1};

const char* const kErrorTexts[QUILLFOLD_ERROR_LIMIT] = {
    "success",
    "bad argument",
    "could not access file",
    "could not parse file",
    "bad state",
    "could not allocate memory",
    "could not perform IO operation",
    "operation not supported",
    "version of the qfd is not supported",
    "out of bounds",
    "integer overflow",
    "sha1 signature mismatch",
    "adler32 checksum mismatch",
    "dex missing map_list",
    "patch extends across multiple elements",
    "class_datas occur before code_items",
    "symbols table exceeds max number of identifiers",
    "unknown error",
};

void release_file_bytes(quillfold_file* file) {
  quillfold_free(file->bytes);
  file->bytes = nullptr;
}

const quillfold_file_ops kFileOps = {release_file_bytes};

void release_entries(quillfold_archive* a) {
  for (quillfold_entry* e = a->head; e;) {
    quillfold_entry* next = e->next;
    quillfold_free(e);
    e = next;
  }
  a->head = a->tail = nullptr;
}

void link_tail(quillfold_archive* a, quillfold_entry* e) {
  e->next = nullptr;
  if (a->tail)
    a->tail->next = e;
  else
    a->head = e;
  a->tail = e;
}

// Decodes the values that the last append added (everything after `mark`)
// into a scratch file and compares it with `original`: 1 when the member
// rebuilds byte for byte and consumes exactly its own values.
bool verify_member(quillfold_stream_table* table, const TableMark* mark, const char* name,
                   const uint8_t* original, uint32_t size, const char* extension) {
  quillfold_stream_table* scratch = table_copy_since(table, mark);
  auto* rebuilt = reinterpret_cast<quillfold_file*>(quillfold_file_init_allocate(name, size));
  quillfold_result rc =
      run_driver(QUILLFOLD_DECOMPRESS, scratch, rebuilt, extension, QUILLFOLD_VERSION);
  bool ok = rc == 0 && (size == 0 || memcmp(rebuilt->bytes, original, size) == 0);
  for (uint32_t i = 0; ok && i < scratch->slot_count; ++i)
    ok = stream_is_fully_consumed(scratch->slots[i]);
  quillfold_file_destroy(rebuilt);
  quillfold_stream_table_release(scratch);
  return ok;
}

// Bytes of a plain archive file from its current position to its end, read
// before the codec stream opens; UINT64_MAX (unknown) for a wrapped archive
// or an input that is not a regular file.
uint64_t plain_bytes_left(const char* codec, FILE* in) {
  if (!codec || strcmp(codec, "qfd") != 0) return UINT64_MAX;
  const int fd = fileno(in);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
  const off_t at = ftello(in);
  if (at < 0 || st.st_size < at) return UINT64_MAX;
  return static_cast<uint64_t>(st.st_size - at);
}

// The most entries an archive may hold under the size limit.
uint64_t entry_bound() {
  const uint64_t by_limit = quillfold_get_size_limit() / QUILLFOLD_ENTRY_CHARGE;
  return by_limit > QUILLFOLD_MIN_ENTRY_BOUND ? by_limit : QUILLFOLD_MIN_ENTRY_BOUND;
}

// Bytes appended to the slots that drivers reach since `mark`.
uint64_t bytes_since(const quillfold_stream_table* t, const TableMark* mark) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < mark->slot_count && i < t->slot_count; ++i) {
    const quillfold_stream* s = t->slots[i];
    if (s && s->count > mark->marks[i].count) total += s->count - mark->marks[i].count;
  }
  return total;
}

// Unread bytes in the slots that drivers reach.
uint64_t unread_bytes(const quillfold_stream_table* t) {
  uint64_t total = 0;
  const uint32_t n = t->slot_count < QUILLFOLD_STREAM_COUNT ? t->slot_count : QUILLFOLD_STREAM_COUNT;
  for (uint32_t i = 0; i < n; ++i)
    if (t->slots[i]) total += t->slots[i]->count;
  return total;
}

}  // namespace

extern "C" {

const char* quillfold_error_to_string(quillfold_result code) {
  if (code >= QUILLFOLD_ERROR_LIMIT) quillfold_die("error code out of range");
  return kErrorTexts[code];
}

void quillfold_set_size_limit(uint64_t bytes) { g_size_limit.store(bytes); }
uint64_t quillfold_get_size_limit(void) { return g_size_limit.load(); }
void quillfold_set_verify_on_append(int on) { g_verify.store(on ? 1 : 0); }
int quillfold_get_verify_on_append(void) { return g_verify.load(); }

quillfold_result quillfold_file_init_allocate(const char* name, uint32_t size) {
  if (!name) return QUILLFOLD_E_BAD_ARGUMENT;
  auto* f = static_cast<quillfold_file*>(quillfold_calloc(1, sizeof(quillfold_file)));
  f->ops = &kFileOps;
  f->name = quillfold_strdup(name);
  f->bytes = static_cast<uint8_t*>(quillfold_calloc(size, 1));
  f->size = size;
  return reinterpret_cast<quillfold_result>(f);
}

quillfold_result quillfold_file_init_read(const char* name, FILE* in) {
  if (!name || !in) return QUILLFOLD_E_BAD_ARGUMENT;
  uint8_t* scratch = static_cast<uint8_t*>(quillfold_malloc(65536));
  uint8_t* bytes = nullptr;
  size_t size = 0, capacity = 0;
  quillfold_result code = 0;
  for (;;) {
    size_t n = fread(scratch, 1, 65536, in);
    if (n == 0) break;
    if (static_cast<uint64_t>(size) + n > UINT32_MAX) {  // size_t may be 32 bits
      code = QUILLFOLD_E_OVERFLOW;
      break;
    }
    if (size + n > capacity) {
      capacity = capacity ? capacity * 2 : 65536;
      while (capacity < size + n) capacity *= 2;
      bytes = static_cast<uint8_t*>(quillfold_realloc(bytes, capacity));
    }
    memcpy(bytes + size, scratch, n);
    size += n;
  }
  quillfold_free(scratch);
  if (!code && ferror(in)) code = QUILLFOLD_E_IO;
  if (code) {
    quillfold_free(bytes);
    return code;
  }
  auto* f = static_cast<quillfold_file*>(quillfold_calloc(1, sizeof(quillfold_file)));
  f->ops = &kFileOps;
  f->name = quillfold_strdup(name);
  f->bytes = bytes;
  f->size = static_cast<uint32_t>(size);
  return reinterpret_cast<quillfold_result>(f);
}

void quillfold_file_destroy(quillfold_file* f) {
  if (!f) return;
  f->ops->release_bytes(f);
  quillfold_free(f->name);
  quillfold_free(f);
}

const char* quillfold_file_get_name(const quillfold_file* f) { return f->name; }
uint32_t quillfold_file_get_size(const quillfold_file* f) { return f->size; }
uint8_t* quillfold_file_get_bytes(const quillfold_file* f) { return f->bytes; }

quillfold_result quillfold_archive_create(void) {
  auto* a = static_cast<quillfold_archive*>(quillfold_calloc(1, sizeof(quillfold_archive)));
  a->version = QUILLFOLD_VERSION;
  a->streams = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  return reinterpret_cast<quillfold_result>(a);
}

quillfold_result quillfold_archive_append_file(quillfold_archive* a, quillfold_file* file,
                                               const char* extension) {
  if (!a || !file || !file->name) return QUILLFOLD_E_BAD_ARGUMENT;
  if (a->failed) return QUILLFOLD_E_BAD_STATE;
  size_t name_length = strlen(file->name);
  if (name_length < 1 || name_length > 63) return QUILLFOLD_E_BAD_ARGUMENT;
  const char* ext = extension;
  if (!ext) {
    const char* dot = strrchr(file->name, '.');
    if (!dot) return QUILLFOLD_E_BAD_ARGUMENT;
    ext = dot + 1;
  }
  if (strlen(ext) > 8) return QUILLFOLD_E_BAD_ARGUMENT;
  const uint64_t limit = quillfold_get_size_limit();
  if (file->size > limit || a->total_size + file->size > limit) return QUILLFOLD_E_OVERFLOW;
  if (file->size && !file->bytes) return QUILLFOLD_E_BAD_ARGUMENT;

  // All or nothing: remember where every stream ends, so that a refused
  // member leaves the archive exactly as it was.
  TableMark mark;
  table_mark(a->streams, &mark);
  const bool verify = quillfold_get_verify_on_append() != 0;
  uint8_t* original = nullptr;
  if (verify && file->size) {
    // The driver may rewrite the caller's bytes while compressing.
    original = static_cast<uint8_t*>(quillfold_malloc(file->size));
    memcpy(original, file->bytes, file->size);
  }
  quillfold_result rc = run_driver(QUILLFOLD_COMPRESS, a->streams, file, ext, QUILLFOLD_VERSION);
  // A reader takes a member's buffer only when the values could hold it
  // (quillfold_archive_pop_file); a member beyond that bound is refused
  // here, so that nothing is written that cannot be read.
  if (rc == 0 && file->size > bytes_since(a->streams, &mark) * QUILLFOLD_MAX_EXPANSION +
                                  QUILLFOLD_EXPANSION_SLACK)
    rc = QUILLFOLD_E_UNSUPPORTED;
  if (rc == 0 && verify &&
      !verify_member(a->streams, &mark, file->name, original, file->size, ext))
    rc = QUILLFOLD_E_UNSUPPORTED;
  if (rc) table_rollback(a->streams, &mark);
  table_mark_release(&mark);
  quillfold_free(original);
  if (rc) return rc;

  auto* e = static_cast<quillfold_entry*>(quillfold_calloc(1, sizeof(quillfold_entry)));
  memcpy(e->name, file->name, name_length);
  memcpy(e->extension, ext, strlen(ext));
  e->size = file->size;
  link_tail(a, e);
  a->total_size += file->size;
  return 0;
}

quillfold_result quillfold_archive_append_archive(quillfold_archive* a, quillfold_archive* src) {
  if (!a || !src) return QUILLFOLD_E_BAD_ARGUMENT;
  if (a->failed || src->failed) return QUILLFOLD_E_BAD_STATE;
  const uint64_t limit = quillfold_get_size_limit();
  if (a->total_size + src->total_size > limit) return QUILLFOLD_E_OVERFLOW;
  TableMark mark;
  table_mark(a->streams, &mark);
  const quillfold_stream_table* from = src->streams;
  quillfold_result rc = 0;
  for (uint32_t i = 0; i < from->slot_count && i < a->streams->slot_count && !rc; ++i) {
    const quillfold_stream* s = from->slots[i];
    if (!s || s->count == 0) continue;
    if (!stream_append_copy(a->streams->slots[i], s)) rc = QUILLFOLD_E_OVERFLOW;
  }
  if (rc) {
    table_rollback(a->streams, &mark);
    table_mark_release(&mark);
    return rc;
  }
  table_mark_release(&mark);
  // The values now live in `archive`: empty the source's streams.
  for (uint32_t i = 0; i < from->slot_count; ++i)
    if (from->slots[i]) stream_release_pages(from->slots[i]);
  if (src->head) {
    if (a->tail)
      a->tail->next = src->head;
    else
      a->head = src->head;
    a->tail = src->tail;
  }
  a->total_size += src->total_size;
  src->head = src->tail = nullptr;
  src->total_size = 0;
  return 0;
}

quillfold_result quillfold_archive_write(quillfold_archive* a, FILE* out, const char* codec) {
  if (!a || !out) return QUILLFOLD_E_BAD_ARGUMENT;
  if (a->failed) return QUILLFOLD_E_BAD_STATE;  // its streams are out of step
  uint32_t count = 0;
  for (const quillfold_entry* e = a->head; e; e = e->next) ++count;
  // A reader refuses more entries than this (each counts toward the limit).
  if (count > entry_bound()) return QUILLFOLD_E_OVERFLOW;
  quillfold_result code = 0;
  FILE* f = open_codec_stream(codec, out, &code);
  if (!f) return code;
  uint8_t header[QUILLFOLD_HEADER_SIZE];
  qfbytes::store_le32(header, QUILLFOLD_MAGIC0);
  qfbytes::store_le32(header + 4, QUILLFOLD_MAGIC1);
  qfbytes::store_le32(header + 8, a->version);
  qfbytes::store_le32(header + 12, count);
  quillfold_result rc = 0;
  if (fwrite(header, 1, sizeof header, f) != sizeof header) rc = QUILLFOLD_E_IO;
  for (const quillfold_entry* e = a->head; e && !rc; e = e->next) {
    uint8_t raw[QUILLFOLD_ENTRY_SIZE];
    memcpy(raw, e->name, 64);
    memcpy(raw + 64, e->extension, 8);
    qfbytes::store_le32(raw + 72, e->size);
    if (fwrite(raw, 1, sizeof raw, f) != sizeof raw) rc = QUILLFOLD_E_IO;
  }
  if (!rc) rc = quillfold_stream_table_write(a->streams, f);
  if (fclose(f) != 0 && !rc) rc = QUILLFOLD_E_IO;
  return rc;
}

quillfold_result quillfold_archive_create_from_file(FILE* in, const char* codec) {
  if (!in) return QUILLFOLD_E_BAD_ARGUMENT;
  quillfold_result code = 0;
  const uint64_t input_left = plain_bytes_left(codec, in);
  FILE* f = open_codec_stream(codec, in, &code);
  if (!f) return code;
  uint8_t header[QUILLFOLD_HEADER_SIZE];
  if (fread(header, 1, sizeof header, f) != sizeof header) {
    fclose(f);
    return QUILLFOLD_E_IO;
  }
  if (qfbytes::load_le32(header) != QUILLFOLD_MAGIC0 ||
      qfbytes::load_le32(header + 4) != QUILLFOLD_MAGIC1) {
    fclose(f);
    return QUILLFOLD_E_PARSE;
  }
  const uint32_t version = qfbytes::load_le32(header + 8);
  if ((version & 0xFFFF) > QUILLFOLD_VERSION || (version >> 16) != 0) {
    fclose(f);
    return QUILLFOLD_E_VERSION;
  }
  const uint32_t count = qfbytes::load_le32(header + 12);
  const uint64_t limit = quillfold_get_size_limit();
  const size_t entry_size = version == 0 ? QUILLFOLD_ENTRY_SIZE_V0 : QUILLFOLD_ENTRY_SIZE;
  // Entries cost memory even when their members are empty: the count is
  // held to what the input can carry and to the size limit before any entry
  // is allocated.
  if (input_left != UINT64_MAX &&
      static_cast<uint64_t>(count) * entry_size > input_left - sizeof header) {
    fclose(f);
    return QUILLFOLD_E_IO;
  }
  if (count > entry_bound()) {
    fclose(f);
    return QUILLFOLD_E_OVERFLOW;
  }
  auto* a = static_cast<quillfold_archive*>(quillfold_calloc(1, sizeof(quillfold_archive)));
  a->version = QUILLFOLD_VERSION;
  code = 0;
  for (uint32_t i = 0; i < count && !code; ++i) {
    uint8_t raw[QUILLFOLD_ENTRY_SIZE];
    if (fread(raw, 1, entry_size, f) != entry_size) {
      code = QUILLFOLD_E_IO;
      break;
    }
    // A name must end within its 64 bytes: later steps treat it as text.
    if (!memchr(raw, 0, 64)) {
      code = QUILLFOLD_E_PARSE;
      break;
    }
    auto* e = static_cast<quillfold_entry*>(quillfold_calloc(1, sizeof(quillfold_entry)));
    memcpy(e->name, raw, 64);
    if (version == 0) {
      const char* dot = strrchr(e->name, '.');
      if (!dot || strlen(dot + 1) > 7) {
        quillfold_free(e);
        code = QUILLFOLD_E_PARSE;
        break;
      }
      memcpy(e->extension, dot + 1, strlen(dot + 1));
      e->size = qfbytes::load_le32(raw + 64);
    } else {
      memcpy(e->extension, raw + 64, 8);
      e->size = qfbytes::load_le32(raw + 72);
    }
    link_tail(a, e);
    a->total_size += e->size;
    if (e->size > limit || a->total_size > limit) code = QUILLFOLD_E_OVERFLOW;
  }
  quillfold_stream_table* table = nullptr;
  if (!code) {
    quillfold_result r = quillfold_stream_table_read(f);
    if (quillfold_is_error(r))
      code = r;
    else
      table = reinterpret_cast<quillfold_stream_table*>(r);
  }
  if (!code && version <= 1) {
    // Old layouts: the pool started at 2050 and operand streams 0..127
    // were the pool; the view puts them where current drivers look.
    quillfold_result r = quillfold_compat_stream_table_wrap(table, QUILLFOLD_STREAM_COUNT, 1);
    if (quillfold_is_error(r)) {
      quillfold_stream_table_release(table);
      table = nullptr;
      code = r;
    } else {
      auto* view = reinterpret_cast<quillfold_stream_table*>(r);
      view->slots[2048] = table->slots[2048];
      view->slots[2049] = table->slots[2049];
      view->slots[2050] = table->slots[2051];
      for (uint32_t i = 0; i < 128; ++i) view->slots[2051 + i] = table->slots[i];
      table = view;
    }
  }
  fclose(f);
  if (code) {
    release_entries(a);
    quillfold_free(a);
    return code;
  }
  a->streams = table;
  a->version = version;
  return reinterpret_cast<quillfold_result>(a);
}

quillfold_result quillfold_archive_pop_file(quillfold_archive* a) {
  if (!a) return QUILLFOLD_E_BAD_ARGUMENT;
  if (a->failed) return QUILLFOLD_E_BAD_STATE;
  quillfold_entry* e = a->head;
  if (!e) return 0;
  // The buffer is taken at the declared size only when the values left
  // could rebuild that much; a size with nothing behind it fails first.
  if (e->size > unread_bytes(a->streams) * QUILLFOLD_MAX_EXPANSION + QUILLFOLD_EXPANSION_SLACK) {
    a->head = e->next;
    if (!a->head) a->tail = nullptr;
    a->total_size -= e->size;
    quillfold_free(e);
    a->failed = QUILLFOLD_E_PARSE;
    return QUILLFOLD_E_PARSE;
  }
  auto* file = reinterpret_cast<quillfold_file*>(quillfold_file_init_allocate(e->name, e->size));
  char extension[9] = {0};
  memcpy(extension, e->extension, 8);
  quillfold_result rc = run_driver(QUILLFOLD_DECOMPRESS, a->streams, file, extension, a->version);
  a->head = e->next;
  if (!a->head) a->tail = nullptr;
  a->total_size -= e->size;
  quillfold_free(e);
  if (rc) {
    // The streams are now out of step with the entries that remain.
    quillfold_file_destroy(file);
    a->failed = static_cast<uint32_t>(rc);
    return rc;
  }
  return reinterpret_cast<quillfold_result>(file);
}

int quillfold_archive_is_empty(const quillfold_archive* a) { return a->head == nullptr; }

void quillfold_archive_destroy(quillfold_archive* a) {
  if (!a) return;
  release_entries(a);
  quillfold_stream_table_release(a->streams);
  quillfold_free(a);
}

}  // extern "C"
