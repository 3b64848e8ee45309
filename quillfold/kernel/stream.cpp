// Paged byte streams, LEB128 and delta codings, the stream table with its
// record reading and writing, the compatibility view and the append marks.
// Nothing here ends the process except allocation failure.
#include <stdlib.h>
#include <string.h>

#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/internal.h"

namespace {

// A page buffer of `capacity` bytes and the slack after them (zero, so that
// a word read across the end never meets bytes nobody wrote).
uint8_t* page_buffer(uint32_t capacity) {
  auto* data = static_cast<uint8_t*>(quillfold_malloc(uint64_t(capacity) + QUILLFOLD_PAGE_SLACK));
  memset(data + capacity, 0, QUILLFOLD_PAGE_SLACK);
  return data;
}

quillfold_page* new_page() {
  auto* page = static_cast<quillfold_page*>(quillfold_malloc(sizeof(quillfold_page)));
  page->next = nullptr;
  page->data = page_buffer(QUILLFOLD_PAGE_SIZE);
  return page;
}

// A page whose buffer holds `capacity` bytes (below QUILLFOLD_PAGE_SIZE only
// for the last page of a record read from an archive; the stream then
// carries QUILLFOLD_STREAM_SHORT_TAIL).
quillfold_page* new_short_page(uint32_t capacity) {
  auto* page = static_cast<quillfold_page*>(quillfold_malloc(sizeof(quillfold_page)));
  page->next = nullptr;
  page->data = page_buffer(capacity);
  return page;
}

// Gives a short tail page a full buffer, so that appends may fill it.
void widen_tail(quillfold_stream* s) {
  uint8_t* full = page_buffer(QUILLFOLD_PAGE_SIZE);
  memcpy(full, s->tail->data, s->write_offset);
  quillfold_free(s->tail->data);
  s->tail->data = full;
  if (s->tail == s->head) s->head_data = full;
  s->faults &= ~QUILLFOLD_STREAM_SHORT_TAIL;
}

// Bytes of `page` that hold data (the tail may be partly filled).
inline uint32_t page_fill(const quillfold_stream* s, const quillfold_page* page) {
  return page == s->tail ? s->write_offset : QUILLFOLD_PAGE_SIZE;
}

// Releases the head page once its last byte is read. When that page was
// also the tail (full, nothing appended after it) the stream is left
// without pages, so a later append starts a fresh one.
void drop_head(quillfold_stream* s) {
  quillfold_page* next = s->head->next;
  if (s->head == s->tail) {
    s->tail = nullptr;
    s->write_offset = 0;
    s->faults &= ~QUILLFOLD_STREAM_SHORT_TAIL;
  }
  free_page(s->head);
  s->head = next;
  s->head_data = next ? next->data : nullptr;
  s->read_offset = 0;
}

// Copies `length` bytes that start `skip` bytes after the next unread byte.
// The caller has checked skip + length <= count.
void copy_out(const quillfold_stream* s, uint64_t skip, uint8_t* out, uint32_t length) {
  const quillfold_page* page = s->head;
  uint64_t pos = s->read_offset + skip;
  while (pos >= page_fill(s, page) && page != s->tail) {
    pos -= page_fill(s, page);
    page = page->next;
  }
  while (length > 0) {
    uint32_t avail = page_fill(s, page) - static_cast<uint32_t>(pos);
    uint32_t n = length < avail ? length : avail;
    memcpy(out, page->data + pos, n);
    out += n;
    length -= n;
    pos = 0;
    page = page->next;
  }
}

void set_dry(quillfold_stream* s, void* out, uint32_t length) {
  s->faults |= QUILLFOLD_STREAM_DRY;
  if (out && length) memset(out, 0, length);
}

// Peeks up to 5 bytes of a LEB128 value into `bytes` and returns its
// length, or 0 with the fault set when the stream holds no complete value.
uint32_t leb_prefix(quillfold_stream* s, uint8_t bytes[5]) {
  uint32_t have = s->count < 5 ? s->count : 5;
  if (have == 0) {
    s->faults |= QUILLFOLD_STREAM_DRY;
    return 0;
  }
  quillfold_stream_peek(s, bytes, have);
  uint32_t ignored;
  if (uint32_t n = qfbytes::uleb_decode(bytes, have, &ignored)) return n;
  s->faults |= have < 5 ? QUILLFOLD_STREAM_DRY : QUILLFOLD_STREAM_MALFORMED;
  return 0;
}

// One LEB128 value at the front of the stream, decoded by `Decode` (the
// unsigned or the signed form). Fast path: five bytes lie inside the head
// page and within the count, so the value is decoded in place and no page
// ends. Otherwise up to five bytes are peeked across pages; a stream
// without a complete value yields 0 and consumes nothing (leb_prefix sets
// the fault).
template <class T, unsigned (*Decode)(const uint8_t*, uint64_t, T*)>
inline T consume_leb(quillfold_stream* s) {
  T v = 0;
  if (s->count >= 5 && s->read_offset + 5 < QUILLFOLD_PAGE_SIZE) {
    if (uint32_t n = Decode(quillfold_stream_head_bytes(s), 5, &v)) {
      s->read_offset += n;
      s->count -= n;
      return v;
    }
  }
  uint8_t b[5];
  uint32_t n = leb_prefix(s, b);
  if (n == 0) return 0;
  Decode(b, n, &v);
  quillfold_stream_skip(s, n);
  return v;
}

void release_regular(quillfold_stream_table* table);
quillfold_result write_regular(quillfold_stream_table* table, FILE* out);
void release_view(quillfold_stream_table* table);
quillfold_result write_view(quillfold_stream_table*, FILE*) { return QUILLFOLD_E_VERSION; }

const quillfold_stream_table_ops kRegularOps = {release_regular, write_regular};
const quillfold_stream_table_ops kViewOps = {release_view, write_view};

void release_regular(quillfold_stream_table* table) {
  for (uint32_t i = 0; i < table->slot_count; ++i) {
    quillfold_stream* s = table->slots[i];
    if (!s) continue;
    stream_release_pages(s);
    bool in_block = s >= table->block && s < table->block + table->block_count;
    if (!in_block) quillfold_free(s);
  }
  quillfold_free(table->block);
  quillfold_free(table->slots);
  quillfold_free(table);
}

void release_view(quillfold_stream_table* table) {
  if (table->wrapped) table->wrapped->ops->release(table->wrapped);
  quillfold_free(table->slots);
  quillfold_free(table);
}

// Bytes the pages of `s` hold after its read offset.
uint64_t held_bytes(const quillfold_stream* s) {
  uint64_t total = 0;
  for (const quillfold_page* p = s->head; p; p = p->next) {
    total += page_fill(s, p);
    if (p == s->tail) break;
  }
  return s->head ? total - s->read_offset : 0;
}

quillfold_result write_regular(quillfold_stream_table* table, FILE* out) {
  uint32_t last = table->slot_count < QUILLFOLD_STREAM_COUNT ? table->slot_count
                                                              : QUILLFOLD_STREAM_COUNT;
  // A record's count must equal the bytes that follow it: check every
  // stream before writing any.
  for (uint32_t i = 0; i < last; ++i) {
    const quillfold_stream* s = table->slots[i];
    if (s && s->count != 0 && held_bytes(s) != s->count) return QUILLFOLD_E_BAD_STATE;
  }
  for (uint32_t i = 0; i < last; ++i) {
    const quillfold_stream* s = table->slots[i];
    if (!s || s->count == 0) continue;
    uint8_t head[8];
    qfbytes::store_le32(head, i);
    qfbytes::store_le32(head + 4, s->count);
    if (fwrite(head, 1, 8, out) != 8) return QUILLFOLD_E_IO;
    uint32_t left = s->count;
    uint32_t pos = s->read_offset;
    for (const quillfold_page* p = s->head; left > 0; p = p->next) {
      uint32_t n = page_fill(s, p) - pos;
      if (n > left) n = left;
      if (n && fwrite(p->data + pos, 1, n, out) != n) return QUILLFOLD_E_IO;
      left -= n;
      pos = 0;
    }
  }
  return 0;
}

}  // namespace

void stream_release_pages(quillfold_stream* s) {
  quillfold_page* p = s->head;
  while (p) {
    quillfold_page* next = p->next;
    free_page(p);
    p = next;
  }
  s->head = s->tail = nullptr;
  s->head_data = nullptr;
  s->count = s->write_offset = s->read_offset = 0;
  s->faults &= ~QUILLFOLD_STREAM_SHORT_TAIL;
}

// Drivers reach only the first QUILLFOLD_STREAM_COUNT slots
// (quillfold_context_stream), so marks, rollbacks, copies and fault checks
// cover those; a table grown by a foreign archive costs no more per member.
inline uint32_t coded_slots(const quillfold_stream_table* t) {
  return t->slot_count < QUILLFOLD_STREAM_COUNT ? t->slot_count : QUILLFOLD_STREAM_COUNT;
}

uint32_t table_faults(const quillfold_stream_table* table) {
  uint32_t faults = 0;
  for (uint32_t i = 0; i < coded_slots(table); ++i)
    if (table->slots[i]) faults |= table->slots[i]->faults;
  return faults;
}

int stream_is_fully_consumed(const quillfold_stream* s) { return s->count == 0; }

bool stream_append_copy(quillfold_stream* to, const quillfold_stream* from) {
  if (from->count > UINT32_MAX - to->count) {
    to->faults |= QUILLFOLD_STREAM_OVERFLOW;
    return false;
  }
  uint32_t left = from->count;
  uint32_t pos = from->read_offset;
  for (const quillfold_page* p = from->head; left > 0; p = p->next) {
    uint32_t n = page_fill(from, p) - pos;
    if (n > left) n = left;
    quillfold_stream_add(to, p->data + pos, n);
    left -= n;
    pos = 0;
  }
  return true;
}

void table_mark(const quillfold_stream_table* table, TableMark* mark) {
  mark->slot_count = coded_slots(table);
  mark->marks = static_cast<StreamMark*>(quillfold_malloc(sizeof(StreamMark) * mark->slot_count));
  for (uint32_t i = 0; i < mark->slot_count; ++i) {
    const quillfold_stream* s = table->slots[i];
    mark->marks[i] = s ? StreamMark{s->tail, s->count, s->write_offset, s->faults}
                       : StreamMark{nullptr, 0, 0, 0};
  }
}

void table_mark_release(TableMark* mark) {
  quillfold_free(mark->marks);
  mark->marks = nullptr;
}

void table_rollback(quillfold_stream_table* table, const TableMark* mark) {
  for (uint32_t i = 0; i < mark->slot_count && i < table->slot_count; ++i) {
    quillfold_stream* s = table->slots[i];
    const StreamMark& m = mark->marks[i];
    if (!s) continue;
    s->faults = m.faults;
    if (s->count == m.count && s->tail == m.tail && s->write_offset == m.write_offset) continue;
    if (!m.tail) {
      stream_release_pages(s);
      continue;
    }
    quillfold_page* p = m.tail->next;
    while (p) {
      quillfold_page* next = p->next;
      free_page(p);
      p = next;
    }
    m.tail->next = nullptr;
    s->tail = m.tail;
    s->write_offset = m.write_offset;
    s->count = m.count;
  }
}

quillfold_stream_table* table_copy_since(const quillfold_stream_table* table,
                                         const TableMark* mark) {
  quillfold_stream_table* copy = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  for (uint32_t i = 0; i < coded_slots(table) && i < mark->slot_count; ++i) {
    const quillfold_stream* s = table->slots[i];
    const StreamMark& m = mark->marks[i];
    if (!s || s->count <= m.count) continue;
    uint32_t left = s->count - m.count;
    const quillfold_page* p = m.tail ? m.tail : s->head;
    uint32_t pos = m.tail ? m.write_offset : s->read_offset;
    while (left > 0) {
      if (pos >= page_fill(s, p)) {
        p = p->next;
        pos = 0;
        continue;
      }
      uint32_t n = page_fill(s, p) - pos;
      if (n > left) n = left;
      quillfold_stream_add(copy->slots[i], p->data + pos, n);
      left -= n;
      pos += n;
    }
  }
  return copy;
}

extern "C" {

void free_page(quillfold_page* page) {
  quillfold_free(page->data);
  quillfold_free(page);
}

int quillfold_stream_add(quillfold_stream* s, const void* bytes, int64_t length) {
  if (length <= 0) return 0;
  if (static_cast<uint64_t>(length) > UINT32_MAX - static_cast<uint64_t>(s->count)) {
    s->faults |= QUILLFOLD_STREAM_OVERFLOW;
    return -1;
  }
  if (!s->head) {
    s->head = s->tail = new_page();
    s->head_data = s->head->data;
    s->write_offset = 0;
    s->read_offset = 0;
  }
  if (s->faults & QUILLFOLD_STREAM_SHORT_TAIL) widen_tail(s);
  s->count += static_cast<uint32_t>(length);
  // Values are small and frequent: a short run that fits the tail page is a
  // plain byte copy.
  if (length <= 8 && static_cast<uint32_t>(length) <= QUILLFOLD_PAGE_SIZE - s->write_offset) {
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    uint8_t* dst = s->tail->data + s->write_offset;
    for (int64_t i = 0; i < length; ++i) dst[i] = src[i];
    s->write_offset += static_cast<uint32_t>(length);
    return 0;
  }
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  uint64_t left = static_cast<uint64_t>(length);
  for (;;) {
    uint32_t room = QUILLFOLD_PAGE_SIZE - s->write_offset;
    uint32_t n = left < room ? static_cast<uint32_t>(left) : room;
    memcpy(s->tail->data + s->write_offset, src, n);
    s->write_offset += n;
    src += n;
    left -= n;
    if (left == 0) return 0;
    quillfold_page* page = new_page();
    s->tail->next = page;
    s->tail = page;
    s->write_offset = 0;
  }
}

int _quillfold_stream_peek_slow(quillfold_stream* s, void* out, uint32_t length, uint32_t offset) {
  if (length == 0) return 0;
  if (!s->head || static_cast<uint64_t>(offset) + length > s->count) {
    set_dry(s, out, length);
    return -1;
  }
  copy_out(s, offset, static_cast<uint8_t*>(out), length);
  return 0;
}

int _quillfold_stream_consume_slow(quillfold_stream* s, void* out, uint32_t length) {
  if (length == 0) return 0;
  if (!s->head || s->count < length) {
    set_dry(s, out, length);
    return -1;
  }
  s->count -= length;
  uint8_t* dst = static_cast<uint8_t*>(out);
  while (length > 0) {
    uint32_t avail = page_fill(s, s->head) - s->read_offset;
    uint32_t n = length < avail ? length : avail;
    memcpy(dst, quillfold_stream_head_bytes(s), n);
    dst += n;
    length -= n;
    s->read_offset += n;
    if (s->read_offset == QUILLFOLD_PAGE_SIZE) drop_head(s);
  }
  return 0;
}

void _quillfold_stream_skip_slow(quillfold_stream* s, uint32_t length) {
  if (length == 0) return;
  if (!s->head || s->count < length) {
    set_dry(s, nullptr, 0);
    return;
  }
  s->count -= length;
  uint64_t pos = static_cast<uint64_t>(s->read_offset) + length;
  while (pos >= QUILLFOLD_PAGE_SIZE && s->head) {
    drop_head(s);
    pos -= QUILLFOLD_PAGE_SIZE;
  }
  s->read_offset = static_cast<uint32_t>(pos);
}

// Room for a whole LEB128 in the tail page: the value is encoded there in
// place (the bytes quillfold_stream_add would copy).
inline bool leb_fits_tail(const quillfold_stream* s) {
  return s->head != nullptr && (s->faults & QUILLFOLD_STREAM_SHORT_TAIL) == 0 &&
         QUILLFOLD_PAGE_SIZE - s->write_offset >= qfbytes::kLeb32Max &&
         s->count <= UINT32_MAX - qfbytes::kLeb32Max;
}

void stream_add_uleb128(quillfold_stream* s, uint32_t value) {
  if (QUILLFOLD_LIKELY(leb_fits_tail(s))) {
    const unsigned n = qfbytes::uleb_encode(value, s->tail->data + s->write_offset);
    s->write_offset += n;
    s->count += n;
    return;
  }
  uint8_t out[qfbytes::kLeb32Max];
  quillfold_stream_add(s, out, qfbytes::uleb_encode(value, out));
}

void stream_add_sleb128(quillfold_stream* s, int32_t value) {
  if (QUILLFOLD_LIKELY(leb_fits_tail(s))) {
    const unsigned n = qfbytes::sleb_encode(value, s->tail->data + s->write_offset);
    s->write_offset += n;
    s->count += n;
    return;
  }
  uint8_t out[qfbytes::kLeb32Max];
  quillfold_stream_add(s, out, qfbytes::sleb_encode(value, out));
}

uint32_t stream_consume_uleb128(quillfold_stream* s) {
  return consume_leb<uint32_t, qfbytes::uleb_decode>(s);
}

int32_t stream_consume_sleb128(quillfold_stream* s) {
  return consume_leb<int32_t, qfbytes::sleb_decode>(s);
}

void create_delta_encoder(uint32_t kind, quillfold_delta_encoder* encoder) {
  encoder->previous = 0;
  encoder->kind = kind;
}

void delta_encode(uint8_t out[8], quillfold_delta_encoder* e, uint64_t value) {
  memset(out, 0, 8);
  uint64_t d = value - e->previous;
  switch (e->kind) {
    case QUILLFOLD_DELTA_U8: qfbytes::store_le(out, d, 1); break;
    case QUILLFOLD_DELTA_U16: qfbytes::store_le(out, d, 2); break;
    case QUILLFOLD_DELTA_U32: qfbytes::store_le(out, d, 4); break;
    case QUILLFOLD_DELTA_U64: qfbytes::store_le(out, d, 8); break;
    case QUILLFOLD_DELTA_SLEB128:
      qfbytes::sleb_encode(static_cast<int32_t>(static_cast<uint32_t>(value) -
                                                static_cast<uint32_t>(e->previous)),
                           out);
      break;
    case QUILLFOLD_DELTA_NONE: qfbytes::store_le(out, value, 8); return;
    default: return;
  }
  e->previous = value;
}

uint8_t get_delta_byte_size(const quillfold_delta_encoder* e, uint64_t bytes) {
  switch (e->kind) {
    case QUILLFOLD_DELTA_NONE: return 8;
    case QUILLFOLD_DELTA_SLEB128:
      for (unsigned i = 0; i < 8; ++i)
        if (!((bytes >> (8 * i)) & 0x80)) return static_cast<uint8_t>(i + 1);
      return 0;
    default: return e->kind < QUILLFOLD_DELTA_NONE ? static_cast<uint8_t>(1u << e->kind) : 0;
  }
}

int64_t delta_decode_SLEB128(quillfold_delta_encoder* e, uint64_t bytes) {
  int last = -1;
  for (int i = 0; i < 8; ++i) {
    if (!((bytes >> (8 * i)) & 0x80)) {
      last = i;
      break;
    }
  }
  if (last < 0) return static_cast<int64_t>(e->previous);
  uint64_t top = (bytes >> (8 * last)) & 0x7F;
  uint64_t r = (top & 0x40) ? (top | ~0x7Full) : top;
  for (int i = last - 1; i >= 0; --i) r = (r << 7) | ((bytes >> (8 * i)) & 0x7F);
  e->previous += r;
  return static_cast<int64_t>(e->previous);
}

int64_t quillfold_stream_delta_decode(quillfold_stream* s, quillfold_delta_encoder* e) {
  uint32_t have = s->count < 8 ? s->count : 8;
  if (have == 0) {
    s->faults |= QUILLFOLD_STREAM_DRY;
    return 0;
  }
  uint8_t b[8] = {0};
  if (have == 8 && s->read_offset + 8 < QUILLFOLD_PAGE_SIZE)
    memcpy(b, quillfold_stream_head_bytes(s), 8);  // fixed size: inlined
  else
    quillfold_stream_peek(s, b, have);
  const uint64_t word = qfbytes::load_le64(b);
  // The zero bytes past `have` would pass for a LEB128 end: the value must
  // end within the bytes the stream really holds.
  uint8_t size = get_delta_byte_size(e, word);
  if (size == 0 || size > have) {
    s->faults |= (size == 0 && have == 8) ? QUILLFOLD_STREAM_MALFORMED : QUILLFOLD_STREAM_DRY;
    return 0;
  }
  int64_t v = delta_decode_SLEB128(e, word);
  quillfold_stream_skip(s, size);
  return v;
}

quillfold_stream_table* quillfold_stream_table_create(uint32_t slots) {
  auto* t = static_cast<quillfold_stream_table*>(quillfold_calloc(1, sizeof(quillfold_stream_table)));
  t->ops = &kRegularOps;
  t->slot_count = slots;
  t->slots = static_cast<quillfold_stream**>(quillfold_calloc(slots, sizeof(quillfold_stream*)));
  t->block = static_cast<quillfold_stream*>(quillfold_calloc(slots, sizeof(quillfold_stream)));
  t->block_count = slots;
  for (uint32_t i = 0; i < slots; ++i) t->slots[i] = &t->block[i];
  return t;
}

quillfold_result quillfold_stream_table_grow(quillfold_stream_table* t, uint32_t slots) {
  if (t->ops != &kRegularOps || slots <= t->slot_count || slots > QUILLFOLD_MAX_STREAM_SLOTS)
    return QUILLFOLD_E_BAD_ARGUMENT;
  auto** grown = static_cast<quillfold_stream**>(quillfold_calloc(slots, sizeof(quillfold_stream*)));
  memcpy(grown, t->slots, sizeof(quillfold_stream*) * t->slot_count);
  for (uint32_t i = t->slot_count; i < slots; ++i)
    grown[i] = static_cast<quillfold_stream*>(quillfold_calloc(1, sizeof(quillfold_stream)));
  quillfold_free(t->slots);
  t->slots = grown;
  t->slot_count = slots;
  return 0;
}

}  // extern "C"

namespace {

// Reads `count` bytes of one record into `s` (empty on entry). Pages are
// taken as the bytes arrive, and the last one is sized to what it holds, so
// a record costs what it carries, not what it claims. 0, 3 (data ends
// early) or 6 (read error).
quillfold_result read_record(FILE* in, quillfold_stream* s, uint32_t count) {
  s->count = count;
  uint32_t left = count;
  while (left > 0) {
    const uint32_t want = left < QUILLFOLD_PAGE_SIZE ? left : QUILLFOLD_PAGE_SIZE;
    quillfold_page* page = new_short_page(want);
    if (s->tail) {
      s->tail->next = page;
    } else {
      s->head = page;
      s->head_data = page->data;
    }
    s->tail = page;
    s->write_offset = 0;
    if (want < QUILLFOLD_PAGE_SIZE) s->faults |= QUILLFOLD_STREAM_SHORT_TAIL;
    while (s->write_offset < want) {
      size_t n = fread(page->data + s->write_offset, 1, want - s->write_offset, in);
      if (n == 0) {
        // Keep the page consistent for release: it holds what arrived.
        return ferror(in) ? QUILLFOLD_E_IO : QUILLFOLD_E_PARSE;
      }
      s->write_offset += static_cast<uint32_t>(n);
    }
    left -= want;
  }
  return 0;
}

}  // namespace

extern "C" {

quillfold_result quillfold_stream_table_read(FILE* in) {
  quillfold_stream_table* t = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  // One mark per slot index already met: a second record for it is damage.
  uint8_t* seen = static_cast<uint8_t*>(quillfold_calloc(QUILLFOLD_MAX_STREAM_SLOTS, 1));
  // Records past the table's slots wait here and join in one growth at the
  // end (growing once per record would copy the slot array each time).
  quillfold_stream* beyond = nullptr;
  uint32_t highest = 0;
  const uint64_t cap = 2 * quillfold_get_size_limit();
  uint64_t total = 0;
  quillfold_result code = 0;
  for (;;) {
    uint8_t head[8];
    size_t got = fread(head, 1, 8, in);
    if (got == 0 && feof(in) && !ferror(in)) break;  // no end marker: the data just ends
    if (got < 8) {
      code = ferror(in) ? QUILLFOLD_E_IO : QUILLFOLD_E_PARSE;
      break;
    }
    uint32_t index = qfbytes::load_le32(head);
    uint32_t count = qfbytes::load_le32(head + 4);
    if (index >= QUILLFOLD_MAX_STREAM_SLOTS || seen[index]) {
      code = QUILLFOLD_E_PARSE;
      break;
    }
    seen[index] = 1;
    total += count;
    if (total > cap) {
      code = QUILLFOLD_E_OVERFLOW;
      break;
    }
    quillfold_stream* s;
    if (index < t->slot_count) {
      s = t->slots[index];
    } else {
      if (!beyond)
        beyond = static_cast<quillfold_stream*>(
            quillfold_calloc(QUILLFOLD_MAX_STREAM_SLOTS - t->slot_count, sizeof(quillfold_stream)));
      s = &beyond[index - t->slot_count];
      if (index > highest) highest = index;
    }
    code = read_record(in, s, count);
    if (code) break;
  }
  quillfold_free(seen);
  if (beyond) {
    const uint32_t base = t->slot_count;
    if (!code) {
      quillfold_stream_table_grow(t, highest + 1);
      for (uint32_t i = base; i <= highest; ++i) *t->slots[i] = beyond[i - base];
    } else {
      for (uint32_t i = 0; i < QUILLFOLD_MAX_STREAM_SLOTS - base; ++i)
        stream_release_pages(&beyond[i]);
    }
    quillfold_free(beyond);
  }
  if (code) {
    t->ops->release(t);
    return code;
  }
  return reinterpret_cast<quillfold_result>(t);
}

void quillfold_stream_table_release(quillfold_stream_table* t) {
  if (t) t->ops->release(t);
}

quillfold_result quillfold_stream_table_write(quillfold_stream_table* t, FILE* out) {
  return t->ops->write(t, out);
}

quillfold_result quillfold_compat_stream_table_wrap(quillfold_stream_table* table, uint32_t slots,
                                                    int owning) {
  if (!table || slots > QUILLFOLD_MAX_STREAM_SLOTS) return QUILLFOLD_E_BAD_ARGUMENT;
  auto* v = static_cast<quillfold_stream_table*>(quillfold_calloc(1, sizeof(quillfold_stream_table)));
  v->ops = &kViewOps;
  v->slot_count = slots;
  v->slots = static_cast<quillfold_stream**>(quillfold_calloc(slots, sizeof(quillfold_stream*)));
  for (uint32_t i = 0; i < slots && i < table->slot_count; ++i) v->slots[i] = table->slots[i];
  v->wrapped = owning ? table : nullptr;
  return reinterpret_cast<quillfold_result>(v);
}

}  // extern "C"
