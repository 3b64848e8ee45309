// ELF header and section header checks. All arithmetic on outside values is
// 64-bit and written so that it cannot overflow.
#include <stdarg.h>
#include <stdio.h>

#include "quillfold/native/internal.h"

namespace qfnative {
namespace {

// A reason: what was found, and where (a member offset), as one text.
__attribute__((format(printf, 1, 2))) std::string reason(const char* format, ...) {
  // Texts longer than 199 characters are cut, as vsnprintf stops at the buffer size and still
  // terminates. The return copies the buffer into a string before it goes out of scope.
  char b[200];
  va_list args;
  va_start(args, format);
  vsnprintf(b, sizeof b, format, args);
  va_end(args);
  return b;
}

// The %llx and %llu formats need exactly this type, while uint64_t is unsigned long on some
// platforms.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

// Gives the index of the only section of this kind, and -1 both when there is none and when there
// are several. With kinds 5, 7, 5, asking for 7 gives 1 and asking for 5 gives -1.
int Image::unique(uint32_t kind) const {
  int found = -1;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].kind != kind) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

// Fills the header fields of img and leaves its sections to parse_sections, which must run
// afterwards. On false, why holds the reason and img may be partly filled.
bool parse_header(const uint8_t* member, uint64_t size, uint64_t start, bool is64, Image* img,
                  std::string* why) {
  const uint32_t ehsize = is64 ? 64 : 52;
  // This has to come first: the loads below stay inside these ehsize bytes, and the later size -
  // start relies on start not exceeding size.
  if (!in_range(start, ehsize, size)) {
    *why = reason("ELF header cut short at 0x%llx: %llu bytes left of the %u it takes", ull(start),
                  ull(start <= size ? size - start : 0), ehsize);
    return false;
  }
  const uint8_t* e = member + start;
  // The literal is split because E would otherwise be read as another hex digit of the \x7f
  // escape.
  if (memcmp(e, "\x7f" "ELF", 4) != 0) {
    *why = reason("no ELF magic at 0x%llx: found %02X %02X %02X %02X", ull(start), e[0], e[1], e[2],
                  e[3]);
    return false;
  }
  if (e[4] != (is64 ? 2 : 1)) {
    *why = start == 0 ? reason("ELF class %u at 0x4, neither 1 (32-bit) nor 2 (64-bit)", e[4])
                      : reason("ELF class %u at 0x%llx, not %u like the member's first image",
                               e[4], ull(start + 4), is64 ? 2u : 1u);
    return false;
  }
  if (e[5] != 1) {
    *why = reason("ELF data encoding %u at 0x%llx, not 1 (little-endian)", e[5], ull(start + 5));
    return false;
  }
  img->is64 = is64;
  img->start = start;
  img->ehsize = ehsize;
  uint16_t eh, phentsize, phnum, shentsize, shnum, shstrndx;
  // The entry address and both table offsets take 8 bytes instead of 4 in class 64, so the 16-bit
  // fields after them sit 12 bytes further on: e_ehsize at 52 rather than 40.
  if (is64) {
    img->phoff = load_le64(e + 32);
    img->shoff = load_le64(e + 40);
    eh = load_le16(e + 52);
    phentsize = load_le16(e + 54);
    phnum = load_le16(e + 56);
    shentsize = load_le16(e + 58);
    shnum = load_le16(e + 60);
    shstrndx = load_le16(e + 62);
  } else {
    img->phoff = load_le32(e + 28);
    img->shoff = load_le32(e + 32);
    eh = load_le16(e + 40);
    phentsize = load_le16(e + 42);
    phnum = load_le16(e + 44);
    shentsize = load_le16(e + 46);
    shnum = load_le16(e + 48);
    shstrndx = load_le16(e + 50);
  }
  if (eh != ehsize) {
    *why = reason("e_ehsize %u at 0x%llx, not %u", eh, ull(start + (is64 ? 52 : 40)), ehsize);
    return false;
  }
  // Without program headers e_phentsize is not checked, and phsize below becomes 0 whatever it
  // says.
  if (phnum != 0 && phentsize != (is64 ? 56 : 32)) {
    *why = reason("e_phentsize %u at 0x%llx, not %u", phentsize, ull(start + (is64 ? 54 : 42)),
                  is64 ? 56u : 32u);
    return false;
  }
  // parse_sections reads section header fields at fixed offsets, so no other entry size can be
  // accepted.
  if (shentsize != shdr_size(is64)) {
    *why = reason("e_shentsize %u at 0x%llx, not %u", shentsize, ull(start + (is64 ? 58 : 46)),
                  shdr_size(is64));
    return false;
  }
  // The image chain needs at least one section header: it is what tells
  // where the image ends.
  if (shnum == 0) {
    *why = reason("e_shnum 0 at 0x%llx: no section header tells where the image ends",
                  ull(start + (is64 ? 60 : 48)));
    return false;
  }
  // An index of 0xFFFF, ELF's escape for extended numbering, fails here too, since a 16-bit
  // e_shnum never exceeds it.
  if (shstrndx >= shnum) {
    *why = reason("e_shstrndx %u at 0x%llx, not below e_shnum %u", shstrndx,
                  ull(start + (is64 ? 62 : 50)), shnum);
    return false;
  }
  img->phsize = static_cast<uint64_t>(phnum) * phentsize;
  img->shnum = shnum;
  img->shentsize = shentsize;
  img->shstrndx = shstrndx;
  // Table offsets count from the image's start, not the member's, so they are held against the
  // bytes left from there.
  const uint64_t rest = size - start;
  if (!in_range(img->phoff, img->phsize, rest)) {
    *why = reason("program headers at e_phoff 0x%llx (%llu bytes) of the image at 0x%llx go past "
                  "the end of the member (%llu bytes)",
                  ull(img->phoff), ull(img->phsize), ull(start), ull(size));
    return false;
  }
  if (!in_range(img->shoff, static_cast<uint64_t>(shnum) * shentsize, rest)) {
    *why = reason("section headers at e_shoff 0x%llx (%llu bytes) of the image at 0x%llx go past "
                  "the end of the member (%llu bytes)",
                  ull(img->shoff), ull(static_cast<uint64_t>(shnum) * shentsize), ull(start),
                  ull(size));
    return false;
  }
  return true;
}

// Needs img as a successful parse_header left it. Loads the sections, derives the image's length
// from the last one, then holds both header tables and the sections' contents to that length.
bool parse_sections(const uint8_t* member, uint64_t size, Image* img, std::string* why) {
  const bool is64 = img->is64;
  const uint64_t rest = size - img->start;
  img->sections.assign(img->shnum, Section());
  for (uint32_t i = 0; i < img->shnum; ++i) {
    // parse_header established that the whole table lies in the member.
    const uint8_t* h = member + img->start + img->shoff + static_cast<uint64_t>(i) * img->shentsize;
    Section& s = img->sections[i];
    s.name = load_le32(h);
    s.type = load_le32(h + 4);
    // Both classes keep the same field order; the narrower 32-bit values are zero-extended, so
    // later code need not tell the classes apart.
    if (is64) {
      s.flags = load_le64(h + 8);
      s.addr = load_le64(h + 16);
      s.offset = load_le64(h + 24);
      s.size = load_le64(h + 32);
      s.link = load_le32(h + 40);
      s.info = load_le32(h + 44);
      s.addralign = load_le64(h + 48);
      s.entsize = load_le64(h + 56);
    } else {
      s.flags = load_le32(h + 8);
      s.addr = load_le32(h + 12);
      s.offset = load_le32(h + 16);
      s.size = load_le32(h + 20);
      s.link = load_le32(h + 24);
      s.info = load_le32(h + 28);
      s.addralign = load_le32(h + 32);
      s.entsize = load_le32(h + 36);
    }
  }
  // The next image starts after the last section header's piece plus the
  // section header table, rounded up to the pointer size.
  const Section& last = img->sections.back();
  const uint64_t table = static_cast<uint64_t>(img->shnum) * img->shentsize;
  const uint64_t align = is64 ? 8 : 4;
  // Subtracting only after the offset is known to fit keeps a huge sh_size from wrapping the sum.
  // The last section's size counts here whatever its type.
  if (last.offset > rest || last.size > rest - last.offset || table > rest) {
    *why = reason("the last section (%u: sh_offset 0x%llx, sh_size 0x%llx) of the image at 0x%llx "
                  "goes past the end of the member (%llu bytes)",
                  img->shnum - 1, ull(last.offset), ull(last.size), ull(img->start), ull(size));
    return false;
  }
  uint64_t end = last.offset + last.size + table;  // below 3 * 2^32: no overflow
  // The mask works because align is a power of two. In class 64, a last section at 0x1234 of 0x101
  // bytes plus 29 headers (0x740) gives 0x1A75, rounded up to 0x1A78.
  end = (end + align - 1) & ~(align - 1);
  // Each part fitted on its own, but the sum with its padding may not: with 0x1A75 bytes left, an
  // end of 0x1A78 is refused.
  if (end == 0 || end > rest) {
    *why = reason("the image at 0x%llx ends at 0x%llx, past the member's end 0x%llx",
                  ull(img->start), ull(img->start + end), ull(size));
    return false;
  }
  img->length = end;
  // parse_header could only hold the tables against the member; now the image's own end is known.
  // With an end of 0x1A78, a 0x740-byte table fits at 0x1338 but not at 0x1340.
  if (!in_range(img->phoff, img->phsize, end) || !in_range(img->shoff, table, end)) {
    *why = reason("header tables of the image at 0x%llx lie outside its 0x%llx bytes",
                  ull(img->start), ull(end));
    return false;
  }
  for (uint32_t i = 0; i < img->shnum; ++i) {
    const Section& s = img->sections[i];
    // Sections without contents are exempt, as their sh_size need not stand for bytes in the file.
    if (s.has_contents() && !in_range(s.offset, s.size, end)) {
      char b[160];
      snprintf(b, sizeof b, "section %u at 0x%llx goes past the end of its image", i,
               static_cast<unsigned long long>(s.offset));
      *why = b;
      return false;
    }
  }
  return true;
}

}  // namespace qfnative
