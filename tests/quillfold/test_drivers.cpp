/*
 * Small drivers that exercise the quillfold driver interface, together with builders for their
 * input. A compress handler moves the file's bytes into streams, and its decompress handler takes
 * them back in the same order until the file's size is reached. Some pairs restore the file, while
 * others store too much, read too much, lose the data or fail on purpose. The instruction driver
 * goes further: its types must be registered on it first, and its operands pass through a chain of
 * transforms. Registration happens once per process, behind register_test_drivers.
 */
#include "tests/quillfold/test_drivers.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "quillfold/kernel/bytes.h"

namespace {

quillfold_stream* raw(quillfold_driver_context* c) {
  return quillfold_context_stream(c, QUILLFOLD_RAW_STREAM);
}

void tst_compress(quillfold_driver_context* c) {
  quillfold_stream_add(raw(c), c->file->bytes, c->file->size);
}
void tst_decompress(quillfold_driver_context* c) {
  quillfold_stream_consume(raw(c), c->file->bytes, c->file->size);
}

// "leb": whole words go to three pool streams in turn (ULEB, SLEB, delta);
// the 0..3 tail bytes go to slot 2050.
struct LebStreams {
  quillfold_stream* u;
  quillfold_stream* s;
  quillfold_stream* d;
};
// Both directions take their streams through this one function, so the order u, s, d is the same
// when writing and when reading.
LebStreams leb_streams(quillfold_driver_context* c) {
  LebStreams l;
  l.u = take_pool_stream(c);
  l.s = take_pool_stream(c);
  l.d = take_pool_stream(c);
  return l;
}
void leb_compress(quillfold_driver_context* c) {
  LebStreams l = leb_streams(c);
  quillfold_delta_encoder e;
  // Delta coding depends on the values seen before, so each direction starts with a fresh encoder
  // of the same kind and feeds it the same words in the same order.
  create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &e);
  uint32_t words = c->file->size / 4;
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t w = qfbytes::load_le32(c->file->bytes + 4 * i);
    // A 14-byte file has three whole words, which go to u, s and d in turn; the two bytes left,
    // from offset 12, go to the direct stream.
    switch (i % 3) {
      case 0: stream_add_uleb128(l.u, w); break;
      case 1: stream_add_sleb128(l.s, static_cast<int32_t>(w)); break;
      default: {
        uint8_t out[8];
        delta_encode(out, &e, w);
        // The encoded length is worked out from the buffer read as one little-endian 64-bit value,
        // so only the bytes in use reach the stream.
        quillfold_stream_add(l.d, out, get_delta_byte_size(&e, qfbytes::load_le64(out)));
      }
    }
  }
  quillfold_stream_add(quillfold_context_stream(c, QUILLFOLD_DIRECT_STREAM),
                       c->file->bytes + 4 * words, c->file->size % 4);
}
void leb_decompress(quillfold_driver_context* c) {
  LebStreams l = leb_streams(c);
  quillfold_delta_encoder e;
  create_delta_encoder(QUILLFOLD_DELTA_SLEB128, &e);
  uint32_t words = c->file->size / 4;
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t w;
    switch (i % 3) {
      case 0: w = stream_consume_uleb128(l.u); break;
      case 1: w = static_cast<uint32_t>(stream_consume_sleb128(l.s)); break;
      default: w = static_cast<uint32_t>(quillfold_stream_delta_decode(l.d, &e)); break;
    }
    memcpy(c->file->bytes + 4 * i, &w, 4);
  }
  // The tail length is not stored: it follows from the file size, as it does when compressing.
  quillfold_stream_consume(quillfold_context_stream(c, QUILLFOLD_DIRECT_STREAM),
                           c->file->bytes + 4 * words, c->file->size % 4);
}

// "ins": the file is a sequence of items, each a type byte and its operand
// bytes, little-endian:
//   0x01  u8, u16, u32, u64            plain operands
//   0x02  u16 (signed), u8 own stream  signed and own-stream operands
//   0x03  u16 shared with type 1 operand 1, u8 in written order (bits 10-12)
//   0x52..0x5F  u8, u8, u16 field      instance field ops (bytecode_ref)
//   0x60..0x6D  u8, u16 field          static field ops (bytecode_ref)
//   0x6E  u8 count n (0..5), then n u16 arguments (call transform)
//   any other byte: a literal, type 0x00 with one u8 operand
// A trailing item that would run past the end is coded as literals.
constexpr quillfold_operand_descriptor arg(unsigned position) {
  // The argument position starts at bit 7, so arg(3) is 3 << 7, or 384.
  return static_cast<quillfold_operand_descriptor>(position) << 7;
}

struct InsDriver {
  quillfold_driver driver;
};

// Gives the item's full length including its type byte, or 0 when the byte must be coded as a
// literal. Type 0x52 has operands of 8, 8 and 16 bits, so it gives 1 + 1 + 1 + 2 = 5. Type 0 is
// registered but still gives 0, because it is the carrier for literals.
size_t item_size(const quillfold_instruction_type& t, const uint8_t* p, size_t left) {
  if (!t.registered || t.type == 0) return 0;
  if (t.flags & QUILLFOLD_TYPE_CALL) {
    // The count byte must be present before it is read. A count of 3 gives 2 + 2 * 3 = 8 bytes.
    if (left < 2 || p[1] > 5) return 0;
    return 2 + 2u * p[1];
  }
  size_t n = 1;
  for (unsigned j = 0; j < t.operand_count; ++j) n += t.sizes[j] / 8;
  return n;
}

void ins_compress(quillfold_driver_context* c) {
  const uint8_t* p = c->file->bytes;
  size_t left = c->file->size;
  quillfold_driver* d = c->driver;
  while (left > 0) {
    const quillfold_instruction_type& t = d->types[p[0]];
    size_t n = item_size(t, p, left);
    uint64_t ops[8] = {0};
    // Only the first byte is coded as a literal; the next byte is then tried as the start of an
    // item.
    if (n == 0 || n > left) {
      ops[0] = p[0];
      emit_instruction(c, 0, 0, 0, ops);
      ++p;
      --left;
      continue;
    }
    const uint8_t* q = p + 1;
    for (unsigned j = 0; j < t.operand_count; ++j) {
      // Operand 0 is the count itself, so a count of 2 reads operands 0, 1 and 2 and leaves the
      // others at zero.
      if ((t.flags & QUILLFOLD_TYPE_CALL) && j > static_cast<unsigned>(p[1])) break;
      unsigned w = t.sizes[j] / 8;
      // The low byte comes first: 34 12 in the file becomes 0x1234.
      for (unsigned k = 0; k < w; ++k) ops[j] |= static_cast<uint64_t>(q[k]) << (8 * k);
      q += w;
    }
    emit_instruction(c, p[0], 0, 0, ops);
    p += n;
    left -= n;
  }
}

// Mirrors ins_compress. No item count is stored: decoding stops once the output is full, so each
// item must take exactly as many bytes as it did when compressed.
void ins_decompress(quillfold_driver_context* c) {
  uint8_t* p = c->file->bytes;
  size_t left = c->file->size;
  while (left > 0) {
    uint8_t type = 0;
    uint64_t ops[8] = {0};
    if (consume_instruction(c, &type, 0, 0, ops) != 0) return;
    const quillfold_instruction_type& t = c->driver->types[type];
    if (type == 0) {
      *p++ = static_cast<uint8_t>(ops[0]);
      --left;
      continue;
    }
    size_t n = 1;
    unsigned count = t.operand_count;
    if (t.flags & QUILLFOLD_TYPE_CALL) {
      // The count comes from the stream and sets how many sizes are read below. Five arguments
      // plus the count use all six operands of the call type.
      if (ops[0] > 5) {
        quillfold_driver_fail(c, QUILLFOLD_E_PARSE);
        return;
      }
      count = 1 + static_cast<unsigned>(ops[0]);
    }
    for (unsigned j = 0; j < count; ++j) n += t.sizes[j] / 8;
    // Checked before the first byte of the item is written, so an oversized item cannot run past
    // the file's buffer.
    if (n > left) {
      quillfold_driver_fail(c, QUILLFOLD_E_OUT_OF_BOUNDS);
      return;
    }
    *p = type;
    uint8_t* q = p + 1;
    for (unsigned j = 0; j < count; ++j) {
      unsigned w = t.sizes[j] / 8;
      // Only the low bits that fit the operand's width are written, low byte first.
      for (unsigned k = 0; k < w; ++k) q[k] = static_cast<uint8_t>(ops[j] >> (8 * k));
      q += w;
    }
    p += n;
    left -= n;
  }
}

// Builds a linked chain of split, call and bytecode reference transforms and returns its head.
quillfold_transform* ins_transforms(quillfold_driver_context* c) {
  quillfold_transform* split = create_split_transform();
  quillfold_transform* call = create_call_transform();
  quillfold_transform* ref = create_bytecode_ref_transform(c);
  split->next = call;
  call->next = ref;
  return split;
}

// Sizes are in bits, and item_size and both handlers derive the item layout from them. A change
// here changes how the file is parsed in both directions.
void register_ins_types(quillfold_driver* d) {
  const uint8_t lit[] = {8};
  const quillfold_operand_descriptor none[8] = {0};
  register_instruction_type(d, 0x00, 1, lit, 0, 0, none);
  const uint8_t plain[] = {8, 16, 32, 64};
  register_instruction_type(d, 0x01, 4, plain, 0, 0, none);
  const uint8_t t2[] = {16, 8};
  const quillfold_operand_descriptor d2[] = {QUILLFOLD_DESC_SIGNED, QUILLFOLD_DESC_OWN_STREAM};
  register_instruction_type(d, 0x02, 2, t2, 0, 0, d2);
  // Bits 10-12 hold 2 for operand 0 and 1 for operand 1, which puts the u8 first in written order.
  // In the file itself the u16 still comes first.
  const uint8_t t3[] = {16, 8};
  // Operand 0 shares type 1 operand 1's stream; written order: 1 then 0.
  const quillfold_operand_descriptor d3[] = {(1ull << 13) | (2ull << 21) | (2ull << 10),
                                             (1ull << 10)};
  register_instruction_type(d, 0x03, 2, t3, 0, 0, d3);
  for (unsigned t = 0x52; t <= 0x5F; ++t) {
    const uint8_t s[] = {8, 8, 16};
    register_instruction_type(d, static_cast<uint8_t>(t), 3, s, 0, 0, none);
  }
  for (unsigned t = 0x60; t <= 0x6D; ++t) {
    const uint8_t s[] = {8, 16};
    register_instruction_type(d, static_cast<uint8_t>(t), 2, s, 0, 0, none);
  }
  // The largest form is registered: a count and five arguments. The handlers use only as many as
  // the count says.
  const uint8_t call[] = {8, 16, 16, 16, 16, 16};
  const quillfold_operand_descriptor dc[] = {0, arg(1), arg(2), arg(3), arg(4), arg(5)};
  register_instruction_type(d, 0x6E, 6, call, QUILLFOLD_TYPE_CALL, 0, dc);
}

// Fills two streams before failing, so the failure comes when there is already data to discard.
void fail_compress(quillfold_driver_context* c) {
  quillfold_stream_add(raw(c), c->file->bytes, c->file->size);
  quillfold_stream_add(quillfold_context_stream(c, 7), "x", 1);
  quillfold_driver_fail(c, QUILLFOLD_E_OUT_OF_BOUNDS);
  quillfold_driver_fail(c, QUILLFOLD_E_SHA1);  // first code wins
}
// Uses up the right number of stream bytes but writes none to the file, so the stream ends evenly
// while the content is lost.
void lossy_decompress(quillfold_driver_context* c) {
  quillfold_stream_skip(raw(c), c->file->size);
}
// Leaves one byte in the stream that tst_decompress does not consume.
void extra_compress(quillfold_driver_context* c) {
  tst_compress(c);
  quillfold_stream_add(raw(c), "!", 1);
}
// Asks for one byte more than tst_compress stored, after the file itself has been restored.
void greedy_decompress(quillfold_driver_context* c) {
  tst_decompress(c);
  uint8_t b;
  quillfold_stream_consume(raw(c), &b, 1);
}

const quillfold_driver_handlers kTst = {tst_compress, tst_decompress, nullptr};
const quillfold_driver_handlers kLeb = {leb_compress, leb_decompress, nullptr};
const quillfold_driver_handlers kIns = {ins_compress, ins_decompress, ins_transforms};
const quillfold_driver_handlers kFail = {fail_compress, tst_decompress, nullptr};
const quillfold_driver_handlers kLossy = {tst_compress, lossy_decompress, nullptr};
const quillfold_driver_handlers kExtra = {extra_compress, tst_decompress, nullptr};
const quillfold_driver_handlers kGreedy = {tst_compress, greedy_decompress, nullptr};
// "hollow": stores nothing and rebuilds zeros (the buffer starts zeroed).
void hollow_compress(quillfold_driver_context*) {}
void hollow_decompress(quillfold_driver_context*) {}
const quillfold_driver_handlers kHollow = {hollow_compress, hollow_decompress, nullptr};

// Null until register_test_drivers has run; set there once and not changed afterwards.
quillfold_driver* g_ins = nullptr;

// The driver is allocated with quillfold_malloc and is not freed here.
quillfold_driver* add(const char* name, const char* ext, const quillfold_driver_handlers* h) {
  auto* d = static_cast<quillfold_driver*>(quillfold_malloc(sizeof(quillfold_driver)));
  initialize_driver(d, name, ext, 0, 0, h);
  return d;
}

}  // namespace

// May be called from each test and from several threads: call_once lets the registrations run one
// time, and other callers wait until they are done.
void register_test_drivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_driver(add("tst_driver", "tst", &kTst));
    register_driver(add("leb_driver", "leb", &kLeb));
    g_ins = add("ins_driver", "ins", &kIns);
    // The types are filled in before the driver is registered, so it is complete when it can first
    // be looked up.
    register_ins_types(g_ins);
    register_driver(g_ins);
    register_driver(add("fail_driver", "fail", &kFail));
    register_driver(add("lossy_driver", "lossy", &kLossy));
    register_driver(add("extra_driver", "extra", &kExtra));
    register_driver(add("greedy_driver", "greedy", &kGreedy));
    // Same handlers as the plain driver, but with an eight-character extension.
    register_driver(add("long_driver", "tstlong8", &kTst));
    register_driver(add("hollow_driver", "hollow", &kHollow));
  });
}

// Registers first, so the pointer is set even when this is the first call a test makes.
quillfold_driver* test_instruction_driver() {
  register_test_drivers();
  return g_ins;
}

// The same seed and length give the same bytes, so a failing program can be rebuilt.
std::vector<uint8_t> ins_program(uint32_t seed, size_t instructions) {
  std::vector<uint8_t> out;
  // Adding 1 makes seed 0 start at 1; an xorshift generator stays at zero once its state is zero.
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // 0xFF is not registered as a type, so it exercises the literal path. The lengths below must
  // match the registered operand sizes: type 0x01 has 1 + 2 + 4 + 8 = 15 bytes.
  static const uint8_t kTypes[] = {0x01, 0x02, 0x03, 0x52, 0x58, 0x60, 0x67, 0x6D, 0x6E, 0xFF};
  for (size_t i = 0; i < instructions; ++i) {
    uint8_t type = kTypes[next() % sizeof kTypes];
    out.push_back(type);
    size_t n = 0;
    switch (type) {
      case 0x01: n = 15; break;
      case 0x02: case 0x03: n = 3; break;
      case 0x52: case 0x58: n = 4; break;
      case 0x60: case 0x67: case 0x6D: n = 3; break;
      case 0x6E: {
        uint8_t count = next() % 6;
        out.push_back(count);
        n = 2u * count;
        break;
      }
      default: n = 0;
    }
    // The last two bytes of an item hold this value, low byte first: 300 is written as 2C 01. With
    // only 400 possible values, repeats are likely in a long program. It is drawn even for items
    // without operands.
    uint16_t field = static_cast<uint16_t>(next() % 400);
    for (size_t k = 0; k < n; ++k)
      out.push_back(k + 2 >= n ? static_cast<uint8_t>(field >> (8 * (k + 2 - n)))
                               : static_cast<uint8_t>(next()));
  }
  return out;
}

// The caller receives the allocated file, which holds its own copy of the bytes.
quillfold_file* make_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto* f = reinterpret_cast<quillfold_file*>(
      quillfold_file_init_allocate(name.c_str(), static_cast<uint32_t>(bytes.size())));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) memcpy(f->bytes, bytes.data(), bytes.size());
  return f;
}
