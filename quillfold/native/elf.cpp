// ELF header and section header checks. All arithmetic on outside values is
// 64-bit and written so that it cannot overflow.
#include <stdio.h>

#include "quillfold/native/internal.h"

namespace qfnative {
namespace {

std::string at_text(const char* what, uint64_t off) {
  char b[128];
  snprintf(b, sizeof b, "%s at 0x%llx", what, static_cast<unsigned long long>(off));
  return b;
}

}  // namespace

int Image::unique(uint32_t kind) const {
  int found = -1;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].kind != kind) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

bool parse_header(const uint8_t* member, uint64_t size, uint64_t start, bool is64, Image* img,
                  std::string* why) {
  const uint32_t ehsize = is64 ? 64 : 52;
  if (!in_range(start, ehsize, size)) {
    *why = at_text("ELF header cut short", start);
    return false;
  }
  const uint8_t* e = member + start;
  if (memcmp(e, "\x7f" "ELF", 4) != 0) {
    *why = at_text("no ELF magic", start);
    return false;
  }
  if (e[4] != (is64 ? 2 : 1)) {
    *why = at_text("ELF class differs from the member's first image", start);
    return false;
  }
  if (e[5] != 1) {
    *why = at_text("not a little-endian ELF image", start);
    return false;
  }
  img->is64 = is64;
  img->start = start;
  img->ehsize = ehsize;
  uint16_t eh, phentsize, phnum, shentsize, shnum, shstrndx;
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
    *why = at_text("unexpected e_ehsize", start);
    return false;
  }
  if (phnum != 0 && phentsize != (is64 ? 56 : 32)) {
    *why = at_text("unexpected e_phentsize", start);
    return false;
  }
  if (shentsize != shdr_size(is64)) {
    *why = at_text("unexpected e_shentsize", start);
    return false;
  }
  // The image chain needs at least one section header: it is what tells
  // where the image ends.
  if (shnum == 0) {
    *why = at_text("e_shnum is 0", start);
    return false;
  }
  if (shstrndx >= shnum) {
    *why = at_text("e_shstrndx is not below e_shnum", start);
    return false;
  }
  img->phsize = static_cast<uint64_t>(phnum) * phentsize;
  img->shnum = shnum;
  img->shentsize = shentsize;
  img->shstrndx = shstrndx;
  const uint64_t rest = size - start;
  if (!in_range(img->phoff, img->phsize, rest)) {
    *why = at_text("program headers go past the end of the member", start);
    return false;
  }
  if (!in_range(img->shoff, static_cast<uint64_t>(shnum) * shentsize, rest)) {
    *why = at_text("section headers go past the end of the member", start);
    return false;
  }
  return true;
}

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
  if (last.offset > rest || last.size > rest - last.offset || table > rest) {
    *why = at_text("the last section goes past the end of the member", img->start);
    return false;
  }
  uint64_t end = last.offset + last.size + table;  // below 3 * 2^32: no overflow
  end = (end + align - 1) & ~(align - 1);
  if (end == 0 || end > rest) {
    *why = at_text("the image chain does not land on the member's end", img->start);
    return false;
  }
  img->length = end;
  if (!in_range(img->phoff, img->phsize, end) || !in_range(img->shoff, table, end)) {
    *why = at_text("header tables lie outside the image", img->start);
    return false;
  }
  for (uint32_t i = 0; i < img->shnum; ++i) {
    const Section& s = img->sections[i];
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
