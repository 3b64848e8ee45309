// Paged streams, LEB128 and delta codings, the stream table.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/archive_memory.h"
#include "tests/quillfold/test_drivers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream outside any table, starting without a page. The box owns the pages that appends give
// it, and its destructor frees those that reads have not already released. It walks the page links
// and ignores count, so a test may forge the count.
struct StreamBox {
  quillfold_stream s{};
  ~StreamBox() {
    for (quillfold_page* p = s.head; p;) {
      quillfold_page* n = p->next;
      free_page(p);
      p = n;
    }
  }
};

Bytes drain(quillfold_stream* s) {
  // The size is taken first because consuming lowers count. Afterwards the stream is empty, so
  // callers that still need the bytes must put them into another stream.
  Bytes out(s->count);
  if (!out.empty()) {
    EXPECT_EQ(0, quillfold_stream_consume(s, out.data(), s->count));
  }
  return out;
}

TEST(Stream, PageBoundaries) {
  StreamBox b;
  Bytes page(QUILLFOLD_PAGE_SIZE, 0xAB);
  // A full page leaves write_offset at the page size, 65536, and the next page is added only when
  // another byte arrives. That byte then sits alone on page two, with write_offset 1.
  ASSERT_EQ(0, quillfold_stream_add(&b.s, page.data(), page.size()));
  EXPECT_EQ(b.s.head, b.s.tail) << "exactly one page: no second page yet";
  EXPECT_EQ(QUILLFOLD_PAGE_SIZE, b.s.write_offset);
  uint8_t one = 0xCD;
  ASSERT_EQ(0, quillfold_stream_add(&b.s, &one, 1));
  ASSERT_NE(b.s.head, b.s.tail);
  EXPECT_EQ(1u, b.s.write_offset);
  EXPECT_EQ(65537u, b.s.count);

  // A 4-byte read whose last byte is the page's last byte takes the slow
  // path and releases the page.
  quillfold_stream_skip(&b.s, QUILLFOLD_PAGE_SIZE - 8);
  uint8_t four[4];
  // The skip left 8 bytes on the first page. This read takes the offset to 65532; the next one
  // ends at 65536, which frees the page, moves head to the second one and sets read_offset back to
  // 0.
  ASSERT_EQ(0, quillfold_stream_consume(&b.s, four, 4));
  EXPECT_EQ(QUILLFOLD_PAGE_SIZE - 4, b.s.read_offset);
  ASSERT_EQ(0, quillfold_stream_consume(&b.s, four, 4));
  EXPECT_EQ(b.s.head, b.s.tail) << "first page released";
  EXPECT_EQ(0u, b.s.read_offset);
  ASSERT_EQ(0, quillfold_stream_consume(&b.s, &one, 1));
  EXPECT_EQ(0xCD, one);
  EXPECT_EQ(0u, b.s.count);
  EXPECT_EQ(0u, b.s.faults);
}

TEST(Stream, ReadsNeverPassTheCount) {
  // A short stream inside one page: the page offset check alone would let
  // these reads run into bytes that were never written.
  StreamBox b;
  // Three bytes against reads of four: the page has plenty of room, so count is what must stop
  // them.
  const uint8_t data[] = {1, 2, 3};
  quillfold_stream_add(&b.s, data, 3);
  uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(-1, quillfold_stream_consume(&b.s, out, 4));
  EXPECT_EQ(0, out[0]) << "a failed read leaves no stale bytes";
  EXPECT_EQ(3u, b.s.count) << "a failed read consumes nothing";
  EXPECT_TRUE(b.s.faults & QUILLFOLD_STREAM_DRY);
  // Fault bits stay set until someone clears them, so they are reset before the next call is
  // checked.
  b.s.faults = 0;
  EXPECT_EQ(-1, quillfold_stream_peek(&b.s, out, 4));
  EXPECT_TRUE(b.s.faults & QUILLFOLD_STREAM_DRY);
  b.s.faults = 0;
  // Skipping returns nothing, so the fault bit is the sole sign that it was refused; a skip that
  // is too long drops no bytes at all.
  quillfold_stream_skip(&b.s, 4);
  EXPECT_EQ(3u, b.s.count);
  EXPECT_TRUE(b.s.faults & QUILLFOLD_STREAM_DRY);
  EXPECT_EQ(0, quillfold_stream_consume(&b.s, out, 0)) << "an empty read always succeeds";

  // No page was ever allocated here, so head is null. Both decoders must notice the zero count,
  // return 0 and raise the fault without looking for a page.
  quillfold_stream never{};
  EXPECT_EQ(0u, stream_consume_uleb128(&never));
  EXPECT_TRUE(never.faults & QUILLFOLD_STREAM_DRY);
  quillfold_delta_encoder e;
  create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &e);
  never.faults = 0;
  EXPECT_EQ(0, quillfold_stream_delta_decode(&never, &e));
  EXPECT_TRUE(never.faults & QUILLFOLD_STREAM_DRY);
}

TEST(Stream, AppendPastFourGibibytesFails) {
  StreamBox b;
  quillfold_stream_add(&b.s, "a", 1);
  // Leaves room for exactly one more byte. The append of "b" brings count to UINT32_MAX, and "c"
  // would wrap the 32-bit count to 0, so it is refused as a whole.
  b.s.count = UINT32_MAX - 1;  // as if 4 GiB were held
  EXPECT_EQ(0, quillfold_stream_add(&b.s, "b", 1));
  EXPECT_EQ(-1, quillfold_stream_add(&b.s, "c", 1));
  EXPECT_EQ(UINT32_MAX, b.s.count);
  EXPECT_EQ(QUILLFOLD_STREAM_OVERFLOW, b.s.faults);
  EXPECT_EQ(2u, b.s.write_offset) << "nothing of the refused append was stored";
}

TEST(Stream, UnterminatedValuesAreMalformedOrDry) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool delta;
    // Dry means the bytes ran out while the last one still had its continuation bit set. Malformed
    // means the value is longer than its type allows: five bytes for a 32-bit LEB128, eight for a
    // delta. The six-byte row is therefore malformed although its last byte ends it.
    uint32_t fault;
  } cases[] = {
      {"leb cut short", {0x80, 0x80}, false, QUILLFOLD_STREAM_DRY},
      {"leb of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false,
       QUILLFOLD_STREAM_MALFORMED},
      {"delta cut short", {0xE8}, true, QUILLFOLD_STREAM_DRY},
      {"delta without end in 8", Bytes(9, 0x80), true, QUILLFOLD_STREAM_MALFORMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBox b;
    quillfold_stream_add(&b.s, c.bytes.data(), c.bytes.size());
    quillfold_delta_encoder e;
    create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &e);
    uint64_t v = c.delta ? static_cast<uint64_t>(quillfold_stream_delta_decode(&b.s, &e))
                         : stream_consume_uleb128(&b.s);
    EXPECT_EQ(0u, v);
    // A failed decode returns 0 and puts nothing out of place: the bytes it looked at remain in
    // the stream.
    EXPECT_EQ(c.bytes.size(), b.s.count);
    EXPECT_EQ(c.fault, b.s.faults);
  }
}

TEST(Leb128, Golden) {
  struct Case {
    bool is_signed;
    // Wide enough for both 0xFFFFFFFF and INT32_MIN. In the signed rows bit 6 of the last byte is
    // the sign: 63 fits in 3F, but 64 would be 40, which reads as -64, so it needs C0 00. For the
    // same reason -64 fits in one byte and -65 takes two, BF 7F.
    int64_t value;
    Bytes bytes;
  } cases[] = {
      {false, 0, {0x00}},
      {false, 127, {0x7F}},
      {false, 128, {0x80, 0x01}},
      {false, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {true, -1, {0x7F}},
      {true, 63, {0x3F}},
      {true, 64, {0xC0, 0x00}},
      {true, -64, {0x40}},
      {true, -65, {0xBF, 0x7F}},
      {true, INT32_MIN, {0x80, 0x80, 0x80, 0x80, 0x78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    StreamBox b;
    if (c.is_signed)
      stream_add_sleb128(&b.s, static_cast<int32_t>(c.value));
    else
      stream_add_uleb128(&b.s, static_cast<uint32_t>(c.value));
    stream_add_uleb128(&b.s, 5);  // a following value must stay in place
    Bytes want = c.bytes;
    want.push_back(5);
    // The decoder reads the expected bytes, not the encoder's output, so that matching mistakes in
    // the two cannot cancel out. The extra 5 must be the one byte left at the end.
    StreamBox copy;
    quillfold_stream_add(&copy.s, want.data(), want.size());
    EXPECT_EQ(want, drain(&b.s));
    int64_t got = c.is_signed ? stream_consume_sleb128(&copy.s)
                              : static_cast<int64_t>(stream_consume_uleb128(&copy.s));
    EXPECT_EQ(c.value, got);
    EXPECT_EQ(1u, copy.s.count);
  }
}

// Packs a coded delta, low byte first, into the word that get_delta_byte_size expects: E8 07
// followed by zeros becomes 0x07E8.
uint64_t word(const uint8_t b[8]) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

TEST(Delta, Kinds) {
  struct Case {
    // Kinds 0 to 3 store the difference in 1, 2, 4 or 8 bytes and drop what does not fit: 0x1FF -
    // 0x10 = 0x1EF is stored as EF, while previous still becomes the full 0x1FF. Kind 4 stores a
    // signed LEB128: 1000 is 7 * 128 + 104, giving E8 07, and 990 - 1000 = -10 gives 76. Kind 5
    // stores the value itself and leaves previous alone; kind 6 yields zeros and changes nothing.
    uint32_t kind;
    uint64_t previous;
    uint64_t value;
    Bytes bytes;  // the coded delta, bytes beyond its width are 0
    uint64_t previous_after;
  } cases[] = {
      {0, 0x10, 0x1FF, {0xEF}, 0x1FF},
      {1, 0x10, 0x1000F, {0xFF, 0xFF}, 0x1000F},
      {2, 5, 3, {0xFE, 0xFF, 0xFF, 0xFF}, 3},
      {3, 1, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {4, 0, 1000, {0xE8, 0x07}, 1000},
      {4, 1000, 990, {0x76}, 990},
      {5, 7, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}, 7},
      {6, 7, 9, {}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
    quillfold_delta_encoder e;
    create_delta_encoder(c.kind, &e);
    e.previous = c.previous;
    // Left uninitialised, yet all eight bytes are compared: delta_encode must fill the whole
    // buffer, not just the coded width.
    uint8_t out[8];
    delta_encode(out, &e, c.value);
    Bytes want = c.bytes;
    want.resize(8, 0);
    EXPECT_EQ(want, Bytes(out, out + 8));
    EXPECT_EQ(c.previous_after, e.previous);
    // Kind 6 has no size to check. Of the others, kind 4 alone has a length that depends on the
    // value, which is why the coded word is passed in.
    if (c.kind <= 5) {
      size_t want_size = c.kind == 5 ? 8u : (c.kind == 4 ? c.bytes.size() : 1u << c.kind);
      EXPECT_EQ(want_size, get_delta_byte_size(&e, word(out)));
    }
  }
}

TEST(Delta, Sleb128StreamRoundTrip) {
  StreamBox b;
  quillfold_delta_encoder enc;
  create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &enc);
  // Mixes small steps with jumps to both ends of the 32-bit range, so that deltas of both signs
  // and several lengths follow each other in one stream.
  const uint64_t values[] = {1000, 990, 0, 0xFFFFFFFF, 5, 0x80000000, 12};
  for (uint64_t v : values) {
    uint8_t out[8];
    delta_encode(out, &enc, v);
    quillfold_stream_add(&b.s, out, get_delta_byte_size(&enc, word(out)));
  }
  StreamBox copy;
  Bytes all = drain(&b.s);
  EXPECT_EQ(0xE8, all[0]);
  EXPECT_EQ(0x07, all[1]);
  EXPECT_EQ(0x76, all[2]);
  quillfold_stream_add(&copy.s, all.data(), all.size());
  // Starts from the same fresh state as the encoder did. Each decoded value becomes the base of
  // the next, so one wrong delta would spoil the values after it. The casts compare the low 32
  // bits, whatever the upper half of the signed result holds.
  quillfold_delta_encoder dec;
  create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &dec);
  for (uint64_t v : values)
    EXPECT_EQ(static_cast<uint32_t>(v),
              static_cast<uint32_t>(quillfold_stream_delta_decode(&copy.s, &dec)));
  EXPECT_EQ(0u, copy.s.count);
  EXPECT_EQ(0u, copy.s.faults);
}

// Reference codings for the model.
Bytes uleb(uint32_t v) {
  Bytes o;
  // The body runs at least once, so 0 is coded as a single 00 byte. v is shifted before the push
  // because the continuation bit depends on what remains.
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    o.push_back(v ? b | 0x80 : b);
  } while (v);
  return o;
}
Bytes sleb(int64_t v) {
  Bytes o;
  for (;;) {
    uint8_t b = v & 0x7F;
    v >>= 7;
    // Stops when the remainder is pure sign and bit 6 of this byte agrees with it. For 64 the
    // remainder is 0 but bit 6 is set, so C0 is pushed and a second round adds 00. Negative values
    // rely on the right shift keeping the sign, which ends them at -1.
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      o.push_back(b);
      return o;
    }
    o.push_back(b | 0x80);
  }
}

// Random appends and reads of every kind against a byte queue, with
// lengths chosen to cross page boundaries often.
TEST(Stream, PropertyAgainstModel) {
  // Fixed seeds make a failure repeatable, and the trace names the seed that caused it.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    StreamBox b;
    std::deque<uint8_t> model;
    quillfold_delta_encoder wenc, renc;
    create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &wenc);
    create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &renc);
    std::deque<char> kinds;  // what kind of value sits at each value start
    // A quarter of the lengths are tiny, a quarter below 300, a quarter within four bytes of a
    // page, and the rest reach up to 89999, which can span more than one page end.
    auto length = [&] {
      switch (rng() % 4) {
        case 0: return rng() % 8;
        case 1: return rng() % 300;
        case 2: return QUILLFOLD_PAGE_SIZE - 4 + rng() % 8;
        default: return rng() % 90000;
      }
    };
    for (int step = 0; step < 400; ++step) {
      unsigned op = rng() % 8;
      if (op == 0) {  // raw append
        Bytes d(length());
        for (auto& x : d) x = static_cast<uint8_t>(rng());
        ASSERT_EQ(0, quillfold_stream_add(&b.s, d.data(), d.size()));
        model.insert(model.end(), d.begin(), d.end());
      } else if (op == 1) {  // LEB append, then read it straight back
        // The random shift spreads the values over all bit widths, so that short codings turn up
        // as often as five-byte ones.
        uint32_t v = rng() >> (rng() % 32);
        Bytes want = (rng() & 1) ? uleb(v) : sleb(static_cast<int32_t>(v));
        // Flush the model first so the value is at the front.
        Bytes rest = drain(&b.s);
        // Emptying the stream doubles as a check of all the bytes so far. They are then dropped
        // from both sides, which leaves the new value at the front.
        ASSERT_EQ(Bytes(model.begin(), model.end()), rest);
        model.clear();
        quillfold_stream_add(&b.s, want.data(), want.size());
        // Compares the bytes instead of remembering which coder was picked. Where both give the
        // same bytes, as for 5, reading them as unsigned is right as well; 64 differs, 40 against
        // C0 00.
        if (want == uleb(v)) {
          EXPECT_EQ(v, stream_consume_uleb128(&b.s));
        } else {
          EXPECT_EQ(static_cast<int32_t>(v), stream_consume_sleb128(&b.s));
        }
      } else if (op == 2) {  // delta at the front
        Bytes rest = drain(&b.s);
        ASSERT_EQ(Bytes(model.begin(), model.end()), rest);
        model.clear();
        uint32_t v = rng();
        uint8_t out[8];
        delta_encode(out, &wenc, v);
        quillfold_stream_add(&b.s, out, get_delta_byte_size(&wenc, word(out)));
        EXPECT_EQ(v, static_cast<uint32_t>(quillfold_stream_delta_decode(&b.s, &renc)));
        // Only the low 32 bits were compared above, so the decoder's base is set to the encoder's
        // in full before the next delta.
        renc.previous = wenc.previous;
      } else if (op <= 4) {  // consume
        uint32_t n = length();
        // At least one element, so that a length of 0 still passes a usable pointer.
        Bytes out(n ? n : 1);
        int rc = quillfold_stream_consume(&b.s, out.data(), n);
        // Asking for more than is held must fail and leave the stream as it was. The model is not
        // touched in that case, and the count check at the end of the step confirms it.
        if (n > model.size()) {
          EXPECT_EQ(-1, rc);
        } else {
          ASSERT_EQ(0, rc);
          EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, model.begin()));
          model.erase(model.begin(), model.begin() + n);
        }
      } else if (op == 5) {  // peek
        uint32_t n = length();
        Bytes out(n ? n : 1);
        int rc = quillfold_stream_peek(&b.s, out.data(), n);
        if (n > model.size()) {
          EXPECT_EQ(-1, rc);
        } else {
          ASSERT_EQ(0, rc);
          // Unlike consume, the model keeps its bytes, so a peek that moved the stream on would
          // fail the count check below.
          EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, model.begin()));
        }
      } else {  // skip
        uint32_t n = length();
        quillfold_stream_skip(&b.s, n);
        if (n <= model.size()) model.erase(model.begin(), model.begin() + n);
      }
      ASSERT_EQ(model.size(), b.s.count);
      // A page that has been read to its end must already be gone: an offset equal to the page
      // size would point past the head page.
      ASSERT_LT(b.s.read_offset, QUILLFOLD_PAGE_SIZE);
    }
    EXPECT_EQ(Bytes(model.begin(), model.end()), drain(&b.s));
  }
}

// A quillfold_result carries either an error code or a pointer in the same integer, so it has to
// be tested before it is cast.
quillfold_stream_table* table_of(quillfold_result r) {
  EXPECT_FALSE(quillfold_is_error(r)) << r;
  return reinterpret_cast<quillfold_stream_table*>(r);
}

// Returns the bytes the writer produced and passes its result out through rc, so a refused write
// can be told from an empty table.
Bytes table_bytes(quillfold_stream_table* t, quillfold_result* rc) {
  return archive_memory::capture([&](FILE* f) { return quillfold_stream_table_write(t, f); }, rc);
}

quillfold_result read_table(const Bytes& bytes) {
  return archive_memory::feed(bytes.data(), bytes.size(),
                              [](FILE* f) { return quillfold_stream_table_read(f); });
}

TEST(StreamTable, WriteRecords) {
  quillfold_stream_table* t = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  // One byte more than a page, so the record has to be gathered from two pages.
  Bytes big(65537, 7);
  quillfold_stream_add(t->slots[2178], big.data(), big.size());
  quillfold_stream_add(t->slots[3], "abc", 3);
  quillfold_result rc;
  Bytes out = table_bytes(t, &rc);
  ASSERT_EQ(0u, rc);
  // Two records of 8 header bytes plus data; streams without bytes leave no trace. The header is
  // slot then length, both 32 bits, low byte first: 2178 is 0x0882, written 82 08 00 00, and 65537
  // is 0x00010001. Slot 3 comes first although it was filled last.
  ASSERT_EQ(8u + 3 + 8 + 65537, out.size());
  EXPECT_EQ((Bytes{3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}), Bytes(out.begin(), out.begin() + 11));
  EXPECT_EQ((Bytes{0x82, 0x08, 0, 0, 0x01, 0, 0x01, 0}), Bytes(out.begin() + 11, out.begin() + 19));

  // Partly consumed: exactly what is left.
  uint8_t two[2];
  quillfold_stream_consume(t->slots[3], two, 2);
  // Takes the stream past its first page and leaves one byte on the second. That this works at all
  // shows that the earlier write did not consume the streams.
  quillfold_stream_skip(t->slots[2178], 65536);
  out = table_bytes(t, &rc);
  ASSERT_EQ(0u, rc);
  EXPECT_EQ((Bytes{3, 0, 0, 0, 1, 0, 0, 0, 'c', 0x82, 0x08, 0, 0, 1, 0, 0, 0, 7}), out);
  quillfold_stream_table_release(t);
}

TEST(StreamTable, ReadRecords) {
  // A count-0 record leaves an empty stream without any page (an empty
  // record costs nothing); an index of 2179 or more grows the table; records
  // may come in any order.
  Bytes in = {5, 0, 0, 0, 0, 0, 0, 0,  // slot 5, empty
              0x83, 0x08, 0, 0, 2, 0, 0, 0, 'h', 'i',
              1, 0, 0, 0, 1, 0, 0, 0, 'x'};
  quillfold_stream_table* t = table_of(read_table(in));
  // The second record names slot 0x0883, which is 2179, so the table must have grown to 2180
  // slots.
  ASSERT_EQ(2180u, t->slot_count);
  EXPECT_EQ(nullptr, t->slots[5]->head);
  EXPECT_EQ(0u, t->slots[5]->count);
  EXPECT_EQ(2u, t->slots[2179]->count);
  EXPECT_EQ(1u, t->slots[1]->count);
  quillfold_result rc;
  // The emptied record for slot 5 is not written back either, which leaves slot 1 alone.
  EXPECT_EQ((Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'x'}), table_bytes(t, &rc)) << "2179 is not written";
  quillfold_stream_table_release(t);

  // The old table is already released, and t is pointed at a new ten-slot one inside the call.
  // Growing needs a size above the present one: 10 is refused, 11 is accepted.
  EXPECT_EQ(QUILLFOLD_E_BAD_ARGUMENT, quillfold_stream_table_grow(t = quillfold_stream_table_create(10), 10));
  EXPECT_EQ(0u, quillfold_stream_table_grow(t, 11));
  quillfold_stream_table_release(t);
}

TEST(StreamTable, CompatViewRefusesWrite) {
  quillfold_stream_table* t = quillfold_stream_table_create(QUILLFOLD_STREAM_COUNT);
  quillfold_stream_table* v = table_of(quillfold_compat_stream_table_wrap(t, 3000, 1));
  // The view hands out the wrapped table's own streams, not copies, and slots past the 2179 it has
  // are null.
  EXPECT_EQ(t->slots[7], v->slots[7]);
  EXPECT_EQ(nullptr, v->slots[2500]);
  quillfold_result rc;
  table_bytes(v, &rc);
  EXPECT_EQ(QUILLFOLD_E_VERSION, rc);
  quillfold_stream_table_release(v);  // releases the wrapped table too
}

}  // namespace

namespace {

TEST(StreamTable, AppendsAfterAReadFillShortPages) {
  // A record's last page is sized to its bytes; appending to that stream
  // (a read archive written again, partly popped) must widen it first.
  struct Case {
    // The rows differ in the state of the last page at the append: partly filled, fully read,
    // holding one byte behind a full page, or full, so that a new page is needed.
    const char* name;
    uint32_t record;  // bytes in the record
    uint32_t append;  // bytes appended afterwards
    uint32_t consume; // bytes consumed before the append
  } cases[] = {
      {"three bytes, then a page", 3, 65536, 0},
      {"three bytes consumed, then ten", 3, 10, 3},
      {"a page and one, then one", 65537, 1, 0},
      {"exactly a page, then one", 65536, 1, 0},
  };
  // Both append paths: the call and its inline fast path.
  using Append = int (*)(quillfold_stream*, const uint8_t*, uint32_t);
  // Lambdas without captures convert to one function pointer type, so both calls run through the
  // same loop below.
  const std::pair<const char*, Append> appends[] = {
      {"quillfold_stream_add",
       [](quillfold_stream* s, const uint8_t* b, uint32_t n) {
         return quillfold_stream_add(s, b, n);
       }},
      {"quillfold_stream_append",
       [](quillfold_stream* s, const uint8_t* b, uint32_t n) {
         return quillfold_stream_append(s, b, n);
       }},
  };
  for (const auto& append : appends)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " through " + append.first);
    // Builds the record by hand: slot 7, the length low byte first, then the bytes. It has to come
    // from the reader, since appending would not give a last page cut to its size.
    Bytes in = {7, 0, 0, 0};
    for (int i = 0; i < 4; ++i) in.push_back(static_cast<uint8_t>(c.record >> (8 * i)));
    for (uint32_t i = 0; i < c.record; ++i) in.push_back(static_cast<uint8_t>(i * 7));
    quillfold_stream_table* t = table_of(read_table(in));
    quillfold_stream* s = t->slots[7];
    // Starts behind the 8-byte header and the bytes about to be consumed; what the append adds is
    // joined on later.
    Bytes expected(in.begin() + 8 + c.consume, in.end());
    Bytes scratch(c.consume);
    ASSERT_EQ(0, quillfold_stream_consume(s, scratch.data(), c.consume));
    Bytes more(c.append);
    // A different pattern from the record's i * 7, so that bytes from the wrong source or place
    // show up in the comparison.
    for (uint32_t i = 0; i < c.append; ++i) more[i] = static_cast<uint8_t>(i ^ 0x55);
    ASSERT_EQ(0, append.second(s, more.data(), static_cast<uint32_t>(more.size())));
    expected.insert(expected.end(), more.begin(), more.end());
    Bytes out(expected.size());
    // A single read over the record's remainder and the appended bytes, which crosses the point
    // where they meet.
    ASSERT_EQ(0, quillfold_stream_consume(s, out.data(), out.size()));
    EXPECT_EQ(expected, out);
    EXPECT_EQ(0u, s->faults & (QUILLFOLD_STREAM_DRY | QUILLFOLD_STREAM_MALFORMED));
    quillfold_stream_table_release(t);
  }
}

}  // namespace

namespace {

TEST(Stream, WordReadsMatchConsume) {
  // quillfold_stream_read_le loads a whole word inside a page: it must give
  // what quillfold_stream_consume gives, at page ends (where it takes the
  // slow path), on a record's short last page (whose buffer ends right
  // after its bytes) and on a stream that runs dry.
  struct Case {
    const char* name;
    uint32_t bytes;    // in the stream
    bool from_record;  // read from an archive record, else appended
  } cases[] = {
      {"three bytes appended", 3, false},
      {"three bytes of a record", 3, true},
      {"a page and eleven appended", 65547, false},
      {"a page and eleven of a record", 65547, true},
  };
  // One round takes 18 bytes, and the odd widths keep shifting the reads against the page. In the
  // 65547-byte streams a round starts at 65520, so its 3-byte read begins at 65535 and straddles
  // the page end. The next round's 8-byte read at 65545 finds two bytes and fails.
  const unsigned widths[] = {1, 2, 4, 8, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.bytes);
    for (uint32_t i = 0; i < c.bytes; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    Bytes rec = {5, 0, 0, 0};
    for (int i = 0; i < 4; ++i) rec.push_back(static_cast<uint8_t>(c.bytes >> (8 * i)));
    rec.insert(rec.end(), data.begin(), data.end());
    quillfold_stream_table* words = table_of(read_table(rec));
    // Two separate tables with the same contents, because both ways of reading consume.
    quillfold_stream_table* copies = table_of(read_table(rec));
    if (!c.from_record) {
      // The same bytes appended to fresh streams instead.
      quillfold_stream_table_release(words);
      // Both tables from the record are given up before the pointers are reused; eight slots are
      // enough for slot 5.
      quillfold_stream_table_release(copies);
      words = quillfold_stream_table_create(8);
      copies = quillfold_stream_table_create(8);
      quillfold_stream_add(words->slots[5], data.data(), data.size());
      quillfold_stream_add(copies->slots[5], data.data(), data.size());
    }
    quillfold_stream* w = words->slots[5];
    quillfold_stream* k = copies->slots[5];
    // Until a read fails: every stream ends with a read past its bytes.
    for (size_t i = 0;; ++i) {
      const unsigned n = widths[i % 5];
      // Zeroed so that bytes beyond the width add nothing: the expected word is the value extended
      // with zeros, built byte by byte and so independent of the machine's byte order.
      uint8_t le[8] = {0};
      const int want = quillfold_stream_consume(k, le, n);
      uint64_t expected = 0;
      for (unsigned b = 0; b < 8; ++b) expected |= uint64_t(le[b]) << (8 * b);
      // A marker that is not 0, so the 0 expected from a failed read must really have been stored.
      uint64_t got = 0xDEAD;
      ASSERT_EQ(want, quillfold_stream_read_le(w, n, &got)) << "read " << i;
      ASSERT_EQ(expected, got) << "read " << i << " of " << n << " bytes";
      ASSERT_EQ(k->count, w->count);
      if (want != 0) {
        EXPECT_TRUE(w->faults & QUILLFOLD_STREAM_DRY);
        EXPECT_EQ(0u, got) << "a failed read gives 0";
        break;  // a failed read consumes nothing: both end here
      }
    }
    quillfold_stream_table_release(words);
    quillfold_stream_table_release(copies);
  }
}

}  // namespace
