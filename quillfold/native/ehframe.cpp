// DWARF call frame information (.eh_frame) and its lookup header
// (.eh_frame_hdr), class 64, plus the pointer encodings both this and the
// exception tables use.
//
// Pointer values "read with their encodings" are the raw field values: a
// pc-relative field is stored as it lies in the file, never with the field's
// address applied. Only the sorted lookup table of .eh_frame_hdr needs real
// addresses, and it is rebuilt from the FDEs and the sections' addresses.
//
// The walk is bounded by the section and understands what current linkers
// write: 32-bit lengths, CIE versions 1 and 3, augmentations made of 'z'
// followed by 'R', 'P' and 'L', FDE pointers of 4 bytes, a header table in
// datarel sdata4. Anything else makes the encoder give up, and the group is
// then stored verbatim.
#include <algorithm>
#include <map>

#include "quillfold/native/internal.h"
#include "quillfold/native/pointer.h"

namespace qfnative {

int pointer_size(uint8_t enc) {
  if (enc == kOmit) return 0;
  if ((enc & 0x70) == 0x50) return -1;  // aligned: not coded
  switch (enc & 0x0F) {
    case 0x00: return 8;  // absolute, the pointer size of a 64-bit image
    case 0x02: case 0x0A: return 2;
    case 0x03: case 0x0B: return 4;
    case 0x04: case 0x0C: return 8;
    default: return -1;  // LEB128 forms and unknown formats
  }
}

uint64_t read_pointer(const uint8_t* p, uint8_t enc) {
  switch (enc & 0x0F) {
    case 0x02: return load_le16(p);
    case 0x0A:
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(load_le16(p))));
    case 0x03: return load_le32(p);
    case 0x0B:
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(load_le32(p))));
    default: return load_le64(p);
  }
}

void write_pointer(uint8_t* p, uint8_t enc, uint64_t v) {
  switch (pointer_size(enc)) {
    case 2: store_le16(p, static_cast<uint16_t>(v)); break;
    case 4: store_le32(p, static_cast<uint32_t>(v)); break;
    case 8: store_le64(p, v); break;
    default: break;
  }
}

namespace {

constexpr uint8_t kTableEncoding = 0x3B;  // datarel | sdata4

struct Cie {
  bool z = false, has_l = false, has_r = false;
  uint8_t fde_enc = 0, lsda_enc = kOmit;
};

enum FdeFlags : uint8_t { kZ = 1, kL = 2, kR = 4 };

struct Fde {
  uint64_t offset;  // in .eh_frame
  uint64_t location;  // raw initial location
  uint8_t enc;
};

bool pcrel(uint8_t enc) { return (enc & 0x70) == 0x10; }
bool fde_pointer_ok(uint8_t enc) {
  return pointer_size(enc) == 4 && ((enc & 0x70) == 0x00 || pcrel(enc));
}

// Sort key of an FDE for duplicate detection: the raw location, plus the
// FDE's offset when pc-relative, compared as signed 32-bit values.
int32_t fde_key(const Fde& f) {
  return static_cast<int32_t>(static_cast<uint32_t>(f.location + (pcrel(f.enc) ? f.offset : 0)));
}

// Indices of the FDEs that share their key with an earlier one (in key order,
// equal keys by index).
std::vector<uint32_t> duplicates(const std::vector<Fde>& fdes) {
  std::vector<uint32_t> order(fdes.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return fde_key(fdes[a]) < fde_key(fdes[b]); });
  std::vector<uint32_t> dups;
  for (size_t i = 1; i < order.size(); ++i)
    if (fde_key(fdes[order[i]]) == fde_key(fdes[order[i - 1]])) dups.push_back(order[i]);
  return dups;
}

// Header of .eh_frame_hdr: 4 bytes, then the two optional pointers.
bool header_size(const uint8_t* h, uint64_t n, uint64_t* size) {
  if (n < 4 || h[0] != 1 || h[3] != kTableEncoding) return false;
  const int a = pointer_size(h[1]), b = pointer_size(h[2]);
  if (a < 0 || b < 0) return false;
  *size = 4 + static_cast<uint64_t>(a) + static_cast<uint64_t>(b);
  return *size <= n;
}

// The sorted lookup table of .eh_frame_hdr from the FDEs: false when it does
// not fill the section exactly after its header.
bool build_table(const std::vector<Fde>& fdes, const std::vector<uint32_t>& dups, uint64_t eh_addr,
                 uint64_t hdr_addr, uint8_t* table, uint64_t table_n) {
  std::vector<uint8_t> skip(fdes.size(), 0);
  for (uint32_t d : dups) skip[d] = 1;
  std::vector<std::pair<int32_t, int32_t>> rows;
  for (size_t i = 0; i < fdes.size(); ++i) {
    if (skip[i]) continue;
    const Fde& f = fdes[i];
    // The location field lies 8 bytes into the FDE (length, CIE pointer).
    const uint64_t loc = pcrel(f.enc) ? eh_addr + f.offset + 8 + f.location : f.location;
    rows.emplace_back(static_cast<int32_t>(loc - hdr_addr),
                      static_cast<int32_t>(eh_addr + f.offset - hdr_addr));
  }
  if (table_n != rows.size() * 8) return false;
  std::sort(rows.begin(), rows.end());
  for (size_t i = 0; i < rows.size(); ++i) {
    store_le32(table + 8 * i, static_cast<uint32_t>(rows[i].first));
    store_le32(table + 8 * i + 4, static_cast<uint32_t>(rows[i].second));
  }
  return true;
}

}  // namespace

bool ehframe_encode(const uint8_t* eh, uint64_t eh_n, uint64_t eh_addr, const uint8_t* hdr,
                    uint64_t hdr_n, uint64_t hdr_addr, Sink& out) {
  uint64_t hsize;
  if (!header_size(hdr, hdr_n, &hsize)) return false;
  out.bytes(kDirect, hdr, 4);
  uint64_t at = 4;
  for (int k = 1; k <= 2; ++k) {
    const int s = pointer_size(hdr[k]);
    if (s > 0) out.u64(kDirect, read_pointer(hdr + at, hdr[k]));
    at += static_cast<uint64_t>(s);
  }
  std::map<uint64_t, Cie> cies;
  std::vector<Fde> fdes;
  Delta locations;
  uint64_t pos = 0, trailer = 0;
  while (pos < eh_n) {
    Reader r{eh, eh_n, pos};
    const uint32_t length = r.u32();
    if (r.bad) return false;
    if (length == 0) {
      trailer = eh_n - pos;
      break;
    }
    if (length == 0xFFFFFFFFu || !in_range(r.pos, length, eh_n)) return false;
    const uint64_t end = r.pos + length;
    Reader e{eh, end, r.pos};  // bounded by this entry
    const uint32_t id = e.u32();
    if (e.bad) return false;
    if (id == 0) {
      Cie c;
      out.u32(kEhFrame, 0);
      out.u32(kEhFrame, length);
      const uint8_t version = e.u8();
      if (version != 1 && version != 3) return false;
      out.u8(kEhFrame, version);
      const uint64_t aug_at = e.pos;
      while (!e.bad && e.u8() != 0) {
      }
      if (e.bad) return false;
      const char* aug = reinterpret_cast<const char*>(eh + aug_at);
      const uint64_t aug_len = e.pos - aug_at - 1;
      out.bytes(kEhFrame, aug, aug_len + 1);
      int64_t code = 0, data = 0;
      if (!e.leb(false, &code) || !e.leb(true, &data) || code < 0 || code > UINT32_MAX ||
          data < INT32_MIN || data > INT32_MAX)
        return false;
      out.u32(kEhFrame, static_cast<uint32_t>(code));
      out.u32(kEhFrame, static_cast<uint32_t>(static_cast<int32_t>(data)));
      const uint8_t ra = e.u8();
      if (ra & 0x80) return false;  // version 3 writes it as ULEB128
      out.u8(kEhFrame, ra);
      if (aug_len) {
        if (aug[0] != 'z') return false;
        c.z = true;
        int64_t data_len = 0;
        if (!e.leb(false, &data_len) || data_len > UINT32_MAX) return false;
        out.u32(kEhFrame, static_cast<uint32_t>(data_len));
        const uint64_t data_at = e.pos;
        for (uint64_t i = 1; i < aug_len; ++i) {
          const uint8_t enc = e.u8();
          out.u8(kEhFrame, enc);
          if (aug[i] == 'R') {
            c.has_r = true;
            c.fde_enc = enc;
          } else if (aug[i] == 'L') {
            c.has_l = true;
            c.lsda_enc = enc;
            if (pointer_size(enc) <= 0) return false;
          } else if (aug[i] == 'P') {
            const int s = pointer_size(enc);
            if (s <= 0 || !in_range(e.pos, static_cast<uint64_t>(s), end)) return false;
            out.u64(kEhFrame, read_pointer(eh + e.pos, enc));
            e.pos += static_cast<uint64_t>(s);
          } else {
            return false;
          }
        }
        if (e.bad || e.pos - data_at != static_cast<uint64_t>(data_len)) return false;
      }
      if (!c.has_r || !fde_pointer_ok(c.fde_enc)) return false;
      if (e.bad || e.pos > end) return false;
      out.u32(kEhFrame, static_cast<uint32_t>(end - e.pos));
      out.bytes(kEhFrame, eh + e.pos, end - e.pos);
      cies[pos] = c;
    } else {
      // The CIE pointer counts back from the pointer field itself.
      const uint64_t field = pos + 4;
      if (id > field) return false;
      auto it = cies.find(field - id);
      if (it == cies.end()) return false;  // only CIEs already parsed
      const Cie& c = it->second;
      out.u32(kEhFrame, static_cast<uint32_t>(pos - id + 5));
      const uint8_t flags = (c.z ? kZ : 0) | (c.has_l ? kL : 0) | (c.has_r ? kR : 0);
      out.u8(kEhFrame3, flags);
      out.u8(kEhFrame3, c.fde_enc);
      if (c.has_l) out.u8(kEhFrame3, c.lsda_enc);
      if (!in_range(e.pos, 8, end)) return false;
      Fde f{pos, read_pointer(eh + e.pos, c.fde_enc), c.fde_enc};
      const uint32_t range = load_le32(eh + e.pos + 4);
      e.pos += 8;
      if (c.z) {
        int64_t data_len = 0;
        const uint64_t len_at = e.pos;
        if (!e.leb(false, &data_len)) return false;
        const int want = c.has_l ? pointer_size(c.lsda_enc) : 0;
        // The length is not stored: it must be the one rebuilding writes.
        if (data_len != want || e.pos - len_at != 1 ||
            !in_range(e.pos, static_cast<uint64_t>(want), end))
          return false;
        if (c.has_l) out.u64(kEhFrame4, read_pointer(eh + e.pos, c.lsda_enc));
        e.pos += static_cast<uint64_t>(want);
      }
      locations.put(out, kEhFrame2, f.location);
      out.uleb(kEhFrame2, range);
      if (end - e.pos > UINT32_MAX) return false;
      out.uleb(kEhFrame2, static_cast<uint32_t>(end - e.pos));
      out.bytes(kEhFrame2, eh + e.pos, end - e.pos);
      fdes.push_back(f);
    }
    pos = end;
  }
  if (trailer && trailer < 4) return false;
  out.u32(kDirect, static_cast<uint32_t>(trailer));
  const std::vector<uint32_t> dups = duplicates(fdes);
  for (uint32_t d : dups) out.u32(kDirect, d);
  out.u32(kDirect, 0xFFFFFFFFu);
  if (trailer) out.bytes(kDirect, eh + eh_n - trailer + 4, trailer - 4);
  // The rebuilt lookup table must be this one.
  std::vector<uint8_t> table(hdr_n - hsize);
  return build_table(fdes, dups, eh_addr, hdr_addr, table.data(), table.size()) &&
         (table.empty() || memcmp(table.data(), hdr + hsize, table.size()) == 0);
}

bool ehframe_decode(Source& in, Span eh, uint64_t eh_addr, Span hdr, uint64_t hdr_addr) {
  uint8_t head[4];
  in.bytes(kDirect, head, 4);
  uint64_t hsize;
  if (!in.ok() || !header_size(head, hdr.n, &hsize)) {
    in.fail();
    return false;
  }
  memcpy(hdr.p, head, 4);
  uint64_t at = 4;
  for (int k = 1; k <= 2; ++k) {
    const int s = pointer_size(head[k]);
    if (s > 0) write_pointer(hdr.p + at, head[k], in.u64(kDirect));
    at += static_cast<uint64_t>(s);
  }
  const uint32_t trailer = in.u32(kDirect);
  if (!in.ok() || trailer > eh.n || (trailer && trailer < 4)) {
    in.fail();
    return false;
  }
  const uint64_t entries_end = eh.n - trailer;
  std::map<uint64_t, Cie> cies;
  std::vector<Fde> fdes;
  Delta locations;
  Writer w{eh.p, entries_end, 0};
  while (in.ok() && !w.bad && w.pos < entries_end) {
    const uint64_t pos = w.pos;
    const uint32_t ref = in.u32(kEhFrame);
    if (ref == 0) {
      Cie c;
      const uint32_t length = in.u32(kEhFrame);
      if (!in.ok() || !in_range(pos + 4, length, entries_end)) break;
      const uint64_t end = pos + 4 + length;
      w.u32(length);
      w.u32(0);
      const uint8_t version = in.u8(kEhFrame);
      w.put(version);
      std::string aug;
      for (;;) {
        const uint8_t ch = in.u8(kEhFrame);
        if (!in.ok() || w.bad) break;
        w.put(ch);
        if (!ch) break;
        aug.push_back(static_cast<char>(ch));
      }
      w.uleb(in.u32(kEhFrame));
      w.sleb(static_cast<int32_t>(in.u32(kEhFrame)));
      w.put(in.u8(kEhFrame));
      if (!aug.empty()) {
        if (aug[0] != 'z') in.fail();
        c.z = true;
        w.uleb(in.u32(kEhFrame));
        for (size_t i = 1; i < aug.size() && in.ok(); ++i) {
          const uint8_t enc = in.u8(kEhFrame);
          w.put(enc);
          if (aug[i] == 'R') {
            c.has_r = true;
            c.fde_enc = enc;
          } else if (aug[i] == 'L') {
            c.has_l = true;
            c.lsda_enc = enc;
          } else if (aug[i] == 'P') {
            const int s = pointer_size(enc);
            const uint64_t v = in.u64(kEhFrame);
            if (s <= 0 || !w.room(static_cast<uint64_t>(s))) {
              in.fail();
              break;
            }
            write_pointer(eh.p + w.pos, enc, v);
            w.pos += static_cast<uint64_t>(s);
          } else {
            in.fail();
          }
        }
      }
      const uint32_t n = in.u32(kEhFrame);
      if (!in.ok() || w.bad || w.pos > end || end - w.pos != n) break;
      in.bytes(kEhFrame, eh.p + w.pos, n);
      w.pos = end;
      cies[pos] = c;
    } else {
      // ref is the CIE's offset plus one.
      auto it = cies.find(static_cast<uint64_t>(ref) - 1);
      if (it == cies.end()) break;
      const uint8_t flags = in.u8(kEhFrame3);
      const uint8_t enc = in.u8(kEhFrame3);
      const uint8_t lsda_enc = (flags & kL) ? in.u8(kEhFrame3) : kOmit;
      if (!fde_pointer_ok(enc) || ((flags & kL) && pointer_size(lsda_enc) <= 0)) break;
      const uint64_t lsda = (flags & kL) ? in.u64(kEhFrame4) : 0;
      Fde f{pos, in.delta(kEhFrame2, locations), enc};
      const uint32_t range = in.uleb(kEhFrame2);
      const uint32_t n = in.uleb(kEhFrame2);
      const uint64_t aug = (flags & kZ) ? 1 + static_cast<uint64_t>(pointer_size(lsda_enc)) : 0;
      const uint64_t length = 4 + 8 + aug + n;
      if (!in.ok() || !in_range(pos + 4, length, entries_end)) break;
      w.u32(static_cast<uint32_t>(length));
      w.u32(static_cast<uint32_t>(pos + 4 - it->first));
      write_pointer(eh.p + w.pos, enc, f.location);
      w.pos += 4;
      w.u32(range);
      if (flags & kZ) {
        w.put(static_cast<uint8_t>(aug - 1));
        if (flags & kL) {
          write_pointer(eh.p + w.pos, lsda_enc, lsda);
          w.pos += aug - 1;
        }
      }
      in.bytes(kEhFrame2, eh.p + w.pos, n);
      w.pos += n;
      fdes.push_back(f);
    }
  }
  if (!in.ok() || w.bad || w.pos != entries_end) {
    in.fail();
    return false;
  }
  std::vector<uint32_t> dups;
  for (;;) {
    const uint32_t d = in.u32(kDirect);
    if (!in.ok() || d == 0xFFFFFFFFu) break;
    if (d >= fdes.size() || dups.size() >= fdes.size()) {
      in.fail();
      break;
    }
    dups.push_back(d);
  }
  if (trailer) {
    store_le32(eh.p + entries_end, 0);
    in.bytes(kDirect, eh.p + entries_end + 4, trailer - 4);
  }
  if (!in.ok() || !build_table(fdes, dups, eh_addr, hdr_addr, hdr.p + hsize, hdr.n - hsize)) {
    in.fail();
    return false;
  }
  return true;
}

}  // namespace qfnative
