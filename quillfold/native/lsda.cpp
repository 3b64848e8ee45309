// Language-specific data areas of the Itanium exception-handling ABI
// (.gcc_except_table), class 64.
//
// Each LSDA is a header (LPStart encoding, type table encoding and offset,
// call-site encoding and table length), the call-site table, the action
// records, the type table ending at the offset's target, the
// dynamic exception type lists after it and zero padding to 4 bytes. Call sites are
// stored as differences in units of 4 bytes, which is what makes them small.
// Only forms that rebuild exactly are coded: no LPStart, fixed-size type
// table entries, call-site values in ULEB128 or fixed unsigned sizes, shortest
// LEB128 forms except a padded type table offset, actions below 256. The
// in-memory check at compress time settles everything else; a table that
// fails it is stored whole behind the omit byte.
#include <algorithm>

#include "quillfold/native/internal.h"
#include "quillfold/native/pointer.h"

namespace qfnative {
namespace {

// Bytes of a call-site value: 0 for ULEB128, -1 for forms not coded.
int call_site_size(uint8_t enc) {
  switch (enc) {
    case 0x01: return 0;
    case 0x02: return 2;
    case 0x03: return 4;
    case 0x04: return 8;
    default: return -1;
  }
}

bool read_site_value(Reader& r, uint8_t enc, uint64_t* v) {
  const int s = call_site_size(enc);
  if (s == 0) {
    const uint64_t at = r.pos;
    int64_t x = 0;
    if (!r.leb(false, &x) || x > UINT32_MAX) return false;
    *v = static_cast<uint64_t>(x);
    return r.pos - at == uleb_size(static_cast<uint32_t>(x));  // rebuilt shortest
  }
  if (!in_range(r.pos, static_cast<uint64_t>(s), r.n)) return false;
  *v = read_pointer(r.p + r.pos, static_cast<uint8_t>(enc));
  r.pos += static_cast<uint64_t>(s);
  return true;
}

void write_site_value(Writer& w, uint8_t enc, uint64_t v) {
  const int s = call_site_size(enc);
  if (s == 0) {
    w.uleb(static_cast<uint32_t>(v));
  } else if (w.room(static_cast<uint64_t>(s))) {
    write_pointer(w.p + w.pos, enc, v);
    w.pos += static_cast<uint64_t>(s);
  }
}

// A signed LEB128 in its shortest form within int32.
bool read_sleb32(Reader& r, int32_t* v) {
  const uint64_t at = r.pos;
  int64_t x = 0;
  if (!r.leb(true, &x) || x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int32_t>(x);
  return r.pos - at == sleb_size(*v);
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

struct Site {
  uint64_t start, length, pad;
  uint32_t action;
};

// Codes every LSDA of the section; false when one cannot be coded, with
// *needs_pad set when only a padded type table offset was in the way.
bool encode_all(const uint8_t* p, uint64_t n, bool pad, bool* needs_pad, Sink& s) {
  s.u8(kExcept5, 0);  // not omitted
  s.u8(kExcept5, pad ? 1 : 0);
  uint64_t pos = 0;
  while (pos < n) {
    Reader r{p, n, pos};
    const uint8_t lp_enc = r.u8(), tt_enc = r.u8();
    if (r.bad || lp_enc != kOmit) return false;
    uint64_t tt_off = 0, e = 0;
    uint32_t extra = 0;
    int tt_size = 0;
    if (tt_enc != kOmit) {
      tt_size = pointer_size(tt_enc);
      const uint64_t at = r.pos;
      int64_t v = 0;
      if (tt_size <= 0 || !r.leb(false, &v) || v > UINT32_MAX) return false;
      tt_off = static_cast<uint64_t>(v);
      extra = static_cast<uint32_t>(r.pos - at - uleb_size(static_cast<uint32_t>(v)));
      if (extra && !pad) {
        *needs_pad = true;
        return false;
      }
      if (extra > 255 || !in_range(r.pos, tt_off, n)) return false;
      e = r.pos + tt_off;
    }
    const uint8_t cs_enc = r.u8();
    const uint64_t len_at = r.pos;
    int64_t cs_len = 0;
    if (r.bad || call_site_size(cs_enc) < 0 || !r.leb(false, &cs_len) || cs_len > UINT32_MAX ||
        r.pos - len_at != uleb_size(static_cast<uint32_t>(cs_len)) ||
        !in_range(r.pos, static_cast<uint64_t>(cs_len), n))
      return false;
    const uint64_t cs_end = r.pos + static_cast<uint64_t>(cs_len);
    if (tt_enc != kOmit && (tt_off < static_cast<uint64_t>(cs_len) || e < cs_end)) return false;

    // First pass: the call sites, the or of their actions and the bound.
    std::vector<Site> sites;
    uint32_t any_action = 0;
    int64_t bound = -1;
    Reader c{p, cs_end, r.pos};
    while (c.pos < cs_end) {
      Site site;
      int64_t action = 0;
      const uint64_t action_at = (read_site_value(c, cs_enc, &site.start) &&
                                  read_site_value(c, cs_enc, &site.length) &&
                                  read_site_value(c, cs_enc, &site.pad))
                                     ? c.pos
                                     : UINT64_MAX;
      if (action_at == UINT64_MAX || !c.leb(false, &action) || action > 255 ||
          c.pos - action_at != uleb_size(static_cast<uint32_t>(action)))
        return false;
      site.action = static_cast<uint32_t>(action);
      any_action |= site.action;
      if (site.action)
        bound = std::max(bound, static_cast<int64_t>(cs_end + site.action - 1));
      sites.push_back(site);
    }

    s.u8(kExcept4, lp_enc);
    s.u8(kExcept, cs_enc);
    if (pad) s.u8(kExcept5, static_cast<uint8_t>(extra));
    s.u8(kExcept5, tt_enc);
    if (tt_enc != kOmit) s.uleb(kExcept5, static_cast<uint32_t>(tt_off - cs_len));
    s.uleb(kExcept5, static_cast<uint32_t>(cs_len));
    s.u8(kExcept5, static_cast<uint8_t>(any_action));

    // Second pass: differences in units of 4 bytes.
    int64_t prev_start = 0, prev_len = 0, prev_pad = 0;
    for (const Site& site : sites) {
      const int64_t gap = static_cast<int64_t>(site.start) - prev_start - prev_len;
      if (site.length == 0 || site.length % 4 || site.length / 4 - 1 > UINT32_MAX || gap % 4 ||
          !fits32(gap / 4))
        return false;
      s.uleb(kExcept5, static_cast<uint32_t>(site.length / 4 - 1));
      s.sleb(kExcept5, static_cast<int32_t>(gap / 4));
      if (site.pad) {
        const int64_t diff = static_cast<int64_t>(site.pad) - prev_pad;
        if (diff % 4 || !fits32(diff / 4 + 2)) return false;
        const int64_t d = diff / 4;
        s.sleb(kExcept5, static_cast<int32_t>(d >= -1 ? d + 2 : d + 1));
        prev_pad = static_cast<int64_t>(site.pad);
      } else {
        s.sleb(kExcept5, 0);
      }
      if (any_action) s.u8(kExcept5, static_cast<uint8_t>(site.action));
      prev_start = static_cast<int64_t>(site.start);
      prev_len = static_cast<int64_t>(site.length);
    }

    // Action records up to the furthest one any call site or record names.
    uint64_t at = cs_end;
    int64_t max_spec = -1;
    while (bound >= 0 && static_cast<int64_t>(at) <= bound) {
      Reader a{p, n, at};
      int32_t filter = 0, next = 0;
      if (!read_sleb32(a, &filter)) return false;
      const uint64_t next_at = a.pos;
      if (!read_sleb32(a, &next)) return false;
      s.u32(kExcept3, static_cast<uint32_t>(filter));
      s.u32(kExcept3, static_cast<uint32_t>(next));
      if (filter < 0) max_spec = std::max<int64_t>(max_spec, ~filter);
      if (next) bound = std::max(bound, static_cast<int64_t>(next_at) + next);
      at = a.pos;
    }

    // Type table: fixed-size entries ending at e.
    if (tt_enc != kOmit) {
      if (e < at) return false;
      const uint64_t count = (e - at) / static_cast<uint64_t>(tt_size);
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t v = read_pointer(p + e - (count - i) * tt_size, tt_enc);
        s.uleb(kExcept2, static_cast<uint32_t>(v));
      }
      at = e;
    } else if (max_spec >= 0) {
      return false;  // exception type lists are indexed from the type table's end
    }

    // Dynamic exception type lists, up to the 0 ending the last one used.
    if (max_spec >= 0) {
      Reader sp{p, n, e};
      for (;;) {
        const uint64_t v_at = sp.pos;
        int32_t v = 0;
        if (!read_sleb32(sp, &v)) return false;
        s.u32(kExcept5, static_cast<uint32_t>(v));
        if (v == 0 && v_at >= e + static_cast<uint64_t>(max_spec)) break;
      }
      at = sp.pos;
    }

    uint8_t zeros = 0;
    while (at < n && at % 4 && p[at] == 0) {
      ++at;
      ++zeros;
    }
    s.u8(kExcept2, zeros);
    pos = at;  // at least the 3 header bytes further
  }
  return true;
}

}  // namespace

bool lsda_encode(const uint8_t* p, uint64_t n, Sink& out) {
  if (FLAGS_omit_gcc_except_table) {
    out.u8(kExcept5, 1);
    out.bytes(kExcept5, p, n);
    return true;
  }
  // Padding is switched on for the section when the setting asks for it or
  // when an LSDA's type table offset is not in its shortest form.
  bool pad = FLAGS_gcc_except_table_pad_LEB != 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Sink s;
    bool needs_pad = false;
    if (encode_all(p, n, pad, &needs_pad, s)) {
      out.append(s);
      return true;
    }
    if (pad || !needs_pad) return false;
    pad = true;
  }
  return false;
}

bool lsda_decode(Source& in, Span out) {
  if (in.u8(kExcept5)) return in.bytes(kExcept5, out.p, out.n);
  const bool pad = in.u8(kExcept5) != 0;
  Writer w{out.p, out.n, 0};
  while (in.ok() && !w.bad && w.pos < out.n) {
    const uint8_t lp_enc = in.u8(kExcept4), cs_enc = in.u8(kExcept);
    const uint32_t extra = pad ? in.u8(kExcept5) : 0;
    const uint8_t tt_enc = in.u8(kExcept5);
    const int tt_size = tt_enc == kOmit ? 0 : pointer_size(tt_enc);
    const uint64_t diff = tt_enc != kOmit ? in.uleb(kExcept5) : 0;
    const uint32_t cs_len = in.uleb(kExcept5);
    const uint8_t any_action = in.u8(kExcept5);
    const uint64_t tt_off = diff + cs_len;
    if (!in.ok() || lp_enc != kOmit || call_site_size(cs_enc) < 0 || tt_size < 0 ||
        tt_off > UINT32_MAX)
      break;
    w.put(lp_enc);
    w.put(tt_enc);
    uint64_t e = 0;
    if (tt_enc != kOmit) {
      w.uleb(static_cast<uint32_t>(tt_off), extra);
      e = w.pos + tt_off;
    }
    w.put(cs_enc);
    w.uleb(cs_len);
    const uint64_t cs_end = w.pos + cs_len;
    if (w.bad || cs_end > out.n) break;

    int64_t prev_start = 0, prev_len = 0, prev_pad = 0, bound = -1;
    while (in.ok() && !w.bad && w.pos < cs_end) {
      const int64_t length = (static_cast<int64_t>(in.uleb(kExcept5)) + 1) * 4;
      const int64_t start = prev_start + prev_len + 4 * static_cast<int64_t>(in.sleb(kExcept5));
      const int32_t code = in.sleb(kExcept5);
      int64_t lp = 0;
      if (code) {
        const int64_t d = code >= 1 ? code - 2 : code - 1;
        lp = prev_pad + 4 * d;
        prev_pad = lp;
      }
      const uint32_t action = any_action ? in.u8(kExcept5) : 0;
      write_site_value(w, cs_enc, static_cast<uint64_t>(start));
      write_site_value(w, cs_enc, static_cast<uint64_t>(length));
      write_site_value(w, cs_enc, static_cast<uint64_t>(lp));
      w.uleb(action);
      if (action) bound = std::max(bound, static_cast<int64_t>(cs_end + action - 1));
      prev_start = start;
      prev_len = length;
    }
    if (!in.ok() || w.bad || w.pos != cs_end) break;

    int64_t max_spec = -1;
    while (in.ok() && !w.bad && bound >= 0 && static_cast<int64_t>(w.pos) <= bound) {
      const int32_t filter = static_cast<int32_t>(in.u32(kExcept3));
      const int32_t next = static_cast<int32_t>(in.u32(kExcept3));
      w.sleb(filter);
      const uint64_t next_at = w.pos;
      w.sleb(next);
      if (filter < 0) max_spec = std::max<int64_t>(max_spec, ~filter);
      if (next) bound = std::max(bound, static_cast<int64_t>(next_at) + next);
    }
    if (!in.ok() || w.bad) break;

    if (tt_enc != kOmit) {
      if (e < w.pos || e > out.n) break;
      const uint64_t count = (e - w.pos) / static_cast<uint64_t>(tt_size);
      while (w.pos < e - count * tt_size) w.put(0);  // bytes before the table
      const bool is_signed = (tt_enc & 0x08) != 0;
      for (uint64_t i = 0; i < count && in.ok(); ++i) {
        const uint32_t low = in.uleb(kExcept2);
        const uint64_t v = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low)))
                                     : low;
        write_pointer(out.p + w.pos, tt_enc, v);
        w.pos += static_cast<uint64_t>(tt_size);
      }
    } else if (max_spec >= 0) {
      break;
    }
    if (max_spec >= 0) {
      for (;;) {
        const uint64_t v_at = w.pos;
        const int32_t v = static_cast<int32_t>(in.u32(kExcept5));
        if (!in.ok() || w.bad) break;
        w.sleb(v);
        if (v == 0 && v_at >= e + static_cast<uint64_t>(max_spec)) break;
      }
    }
    const uint8_t zeros = in.u8(kExcept2);
    for (uint8_t i = 0; i < zeros; ++i) w.put(0);
  }
  if (!in.ok() || w.bad || w.pos != out.n) {
    in.fail();
    return false;
  }
  return true;
}

}  // namespace qfnative
