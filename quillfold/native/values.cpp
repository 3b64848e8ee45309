// Value sinks and sources, the section kind table and the message callback.
#include <stdio.h>

#include <atomic>

#include "quillfold/native/internal.h"
#include "quillfold/native/native.h"

namespace qfnative {
namespace {

// Values travel in numbered streams. A Sink collects them as one byte vector per slot, and a
// Source reads them back either from a Sink in memory or from the streams of a driver context. The
// readers test sink_ to choose between the two ways and share the flag bad_: once a read has
// failed, later reads fail too, so a decoder can run on and check the outcome once. Section names
// are matched against a fixed table, and the message callback and the switches are process-wide
// atomics.
struct KindRow {
  const char* name;
  uint32_t kind;
};

// Searched in order with an exact comparison. Rows marked "extra" name
// streams of the structured codings; a section may still carry such a name
// and is then stored verbatim in that stream.
const KindRow kKinds[] = {
    {".ARM.attributes", 1},
    {".ARM.exidx", 2},
    {".ARM.exidx_2", 3},  // extra
    {".ARM.exidx_3", 4},  // extra
    {".ARM.extab", 5},
    {".bss", 6},
    {".comment", 7},
    {".data", 8},
    {".data.rel.ro", 9},
    {".data.rel.ro.local", 9},
    {".rel.dyn", 10},
    {".rel.plt", 10},
    {".rel_2", 11},  // extra
    {".rela.dyn", 12},
    {".rela.plt", 12},
    {".rela_2", 13},  // extra
    {".rela_3", 14},  // extra
    {".dynamic", 15},
    {".dynstr", 16},
    {".rodata", 17},
    {".dynsym", 18},
    {".dynsym_2", 19},  // extra
    {".dynsym_3", 20},  // extra
    {".dynsym_4", 21},  // extra
    {".dynsym_5", 22},  // extra
    {".eh_frame", 23},
    {".eh_frame_2", 24},  // extra
    {".eh_frame_3", 25},  // extra
    {".eh_frame_4", 26},  // extra
    {".eh_frame_hdr", 27},
    {".eh_frame_hdr_2", 28},  // extra, never written
    {".eh_frame_hdr_3", 29},  // extra, never written
    {".fini_array", 30},
    {".gnu_debuglink", 31},
    {".gnu.version", 32},
    {".gnu.version_d", 33},
    {".gnu.version_r", 34},
    {".got", 35},
    {".hash", 36},
    {".gnu.hash", 37},
    {".init_array", 38},
    {".interp", 39},
    {".note.android.ident", 40},
    {".note.gnu.build-id", 41},
    {".note.gnu.gold-version", 42},
    {".plt", 43},
    {".preinit_array", 44},
    {"pre_merge_jni_libraries", 45},
    {".shstrtab", 49},
    {".text", 50},
    {".gcc_except_table", 51},
    {".gcc_except_table_2", 52},  // extra
    {".gcc_except_table_3", 53},  // extra
    {".gcc_except_table_4", 54},  // extra
    {".gcc_except_table_5", 55},  // extra
    {".got.plt", 56},
    {".dtors", 57},
    {"xray_instr_map", 58},
    {"xray_fn_idx", 59},
    {"unknown", 0},
};

void default_message(const char* line, void*) { fputs(line, stderr); }

std::atomic<quillfold_native_message_fn> g_message{default_message};
std::atomic<void*> g_message_user{nullptr};

}  // namespace

// Sets *found to false and returns 0 both for a name not in the table and for the literal name
// "unknown", whose row has kind 0.
uint32_t section_kind(const char* name, size_t length, bool* found) {
  for (const KindRow& row : kKinds) {
    // The lengths are compared first, so the name needs no terminating NUL and a mere prefix such
    // as ".rel" does not match ".rel.dyn".
    if (strlen(row.name) == length && memcmp(row.name, name, length) == 0) {
      *found = row.kind != 0;
      return row.kind;
    }
  }
  *found = false;
  return 0;
}

const char* kind_name(uint32_t kind) {
  if (kind == 0) return nullptr;
  // Not an exact inverse of section_kind: where rows share a kind the first one wins, so
  // ".rel.plt" has kind 10 but 10 gives back ".rel.dyn".
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row.name;
  return nullptr;
}

bool section_is_normal(const std::string& name) {
  static const char* const kNormal[] = {".init",  ".fini",  ".note.ABI-tag", ".iplt",
                                        ".tdata", ".tbss",  ".symtab",       ".strtab"};
  for (const char* n : kNormal)
    if (name == n) return true;
  // The prefix is 13 characters long; compare() clips a shorter name, which then simply differs.
  return name.compare(0, 13, ".gnu.warning.") == 0;
}

void report_line(const char* line) { g_message.load()(line, g_message_user.load()); }

namespace {
std::atomic<bool> g_group_reports{false};
}
void set_group_reports(bool on) { g_group_reports.store(on); }
bool group_reports() { return g_group_reports.load(); }

// Joins slot by slot, with the other sink's bytes after those already here. They are copied as
// they are, so a difference coded in `other` still counts from the base its own encoder had.
void Sink::append(const Sink& other) {
  for (uint32_t i = 0; i < kLocalSlots; ++i)
    slot[i].insert(slot[i].end(), other.slot[i].begin(), other.slot[i].end());
}

Source::Source(quillfold_driver_context* context) : ctx_(context) {}
Source::Source(const Sink* sink) : sink_(sink) {}

// Looks a stream up on first use and keeps the pointer. For context mode only: callers test sink_
// before coming here.
quillfold_stream* Source::stream(uint32_t s) {
  uint32_t i = local_index(s);
  if (!cache_[i]) cache_[i] = quillfold_context_stream(ctx_, s);
  if (!cache_[i]) bad_ = true;
  return cache_[i];
}

// A stream the context does not have counts as empty, but asking for it also sets bad_ through
// stream().
bool Source::empty(uint32_t s) {
  if (sink_) {
    uint32_t i = local_index(s);
    return pos_[i] >= sink_->slot[i].size();
  }
  quillfold_stream* st = stream(s);
  return !st || st->count == 0;
}

// Hands out a pointer into the sink's own vector without copying, so it holds only until that slot
// changes. The position moves on success alone.
bool Source::mem_take(uint32_t s, const uint8_t** p, uint64_t n) {
  uint32_t i = local_index(s);
  const std::vector<uint8_t>& v = sink_->slot[i];
  if (bad_ || !in_range(pos_[i], n, v.size())) {
    bad_ = true;
    return false;
  }
  *p = v.data() + pos_[i];
  pos_[i] += n;
  return true;
}

bool Source::bytes(uint32_t s, void* out, uint64_t n) {
  // An empty read does not look the stream up, so a missing stream is no error here.
  if (n == 0) return !bad_;
  if (sink_) {
    const uint8_t* p;
    if (!mem_take(s, &p, n)) {
      memset(out, 0, n);
      return false;
    }
    memcpy(out, p, n);
    return true;
  }
  quillfold_stream* st = stream(s);
  // n is compared with the count before it is cut to 32 bits. Otherwise n = 0x100000004 would pass
  // as a read of 4 bytes.
  if (bad_ || !st || n > st->count || quillfold_stream_consume(st, out, static_cast<uint32_t>(n))) {
    bad_ = true;
    // The output is zeroed on failure, so callers never go on with uninitialized bytes.
    memset(out, 0, n);
    return false;
  }
  return true;
}

int64_t Source::mem_leb(uint32_t s, bool is_signed) {
  uint32_t i = local_index(s);
  const std::vector<uint8_t>& v = sink_->slot[i];
  if (!bad_ && pos_[i] < v.size()) {
    const uint8_t* p = v.data() + pos_[i];
    const uint64_t avail = v.size() - pos_[i];
    uint32_t u = 0;
    int32_t x = 0;
    const unsigned n =
        is_signed ? qfbytes::sleb_decode(p, avail, &x) : qfbytes::uleb_decode(p, avail, &u);
    // n is the number of bytes the decoder used, and 0 means it could not decode. The unsigned
    // value 300 is stored as AC 02, so n is 2 and the position moves by 2.
    if (n) {
      pos_[i] += n;
      return is_signed ? static_cast<int64_t>(x) : static_cast<int64_t>(u);
    }
  }
  bad_ = true;
  return 0;
}

uint32_t Source::uleb(uint32_t s) {
  if (sink_) return static_cast<uint32_t>(mem_leb(s, false));
  quillfold_stream* st = stream(s);
  if (bad_ || !st || st->count == 0) {
    bad_ = true;
    return 0;
  }
  uint32_t v = stream_consume_uleb128(st);
  // Trouble shows in the stream's fault bits, not in the value. v is returned either way, so the
  // caller has to look at the state of the Source.
  if (st->faults & (QUILLFOLD_STREAM_DRY | QUILLFOLD_STREAM_MALFORMED)) bad_ = true;
  return v;
}

int32_t Source::sleb(uint32_t s) {
  if (sink_) return static_cast<int32_t>(mem_leb(s, true));
  quillfold_stream* st = stream(s);
  if (bad_ || !st || st->count == 0) {
    bad_ = true;
    return 0;
  }
  int32_t v = stream_consume_sleb128(st);
  if (st->faults & (QUILLFOLD_STREAM_DRY | QUILLFOLD_STREAM_MALFORMED)) bad_ = true;
  return v;
}

uint64_t Source::delta(uint32_t s, Delta& d) {
  if (sink_) {
    int64_t diff = mem_leb(s, true);
    if (bad_) return 0;
    // The sum wraps modulo 2^64, which makes negative differences work: previous 0x1000 and diff
    // -16 give 0xFF0. A failed read returns earlier and leaves d unchanged.
    d.e.previous += static_cast<uint64_t>(diff);
    return d.e.previous;
  }
  quillfold_stream* st = stream(s);
  if (bad_ || !st || st->count == 0) {
    bad_ = true;
    return 0;
  }
  uint64_t v = static_cast<uint64_t>(quillfold_stream_delta_decode(st, &d.e));
  if (st->faults & (QUILLFOLD_STREAM_DRY | QUILLFOLD_STREAM_MALFORMED)) bad_ = true;
  return v;
}

// Tells whether decoding used up every slot of the sink. With a context it checks nothing and
// returns true.
bool Source::drained() const {
  if (!sink_) return true;
  for (uint32_t i = 0; i < kLocalSlots; ++i)
    if (pos_[i] != sink_->slot[i].size()) return false;
  return true;
}

}  // namespace qfnative

extern "C" void quillfold_native_set_message_callback(quillfold_native_message_fn callback,
                                                      void* user) {
  qfnative::g_message_user.store(user);
  // A null callback restores the default, which writes to stderr and ignores `user`.
  qfnative::g_message.store(callback ? callback : qfnative::default_message);
}

namespace qfnative {
namespace {
std::atomic<bool> g_strict{false};
}
// Relaxed is enough because the flag does not guard any other data.
bool strict() { return g_strict.load(std::memory_order_relaxed); }
}  // namespace qfnative

extern "C" void quillfold_native_set_strict(int on) { qfnative::g_strict.store(on != 0); }
extern "C" int quillfold_native_get_strict(void) { return qfnative::strict() ? 1 : 0; }
