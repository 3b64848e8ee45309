// Names of the streams the native driver writes, for listings.
#include <stdio.h>

#include "quillfold/native/internal.h"

namespace qfnative {
namespace {

struct NameRow {
  uint32_t slot;
  const char* name;
};

// Section kinds stored verbatim carry their section's name; the rows below
// name the streams whose values come from the structured codings (with what
// the class that does not code the group puts there).
const NameRow kNames[] = {
    {kUnknown, "sections of other names, and groups stored verbatim"},
    {kArmExidx, ".ARM.exidx function offsets; 64-bit: the section whole"},
    {kArmExidx2, ".ARM.exidx entry kinds and table offsets"},
    {kArmExidx3, ".ARM.exidx inline unwind words"},
    {kRel, ".rel.* r_info; 64-bit: the sections whole"},
    {kRel2, ".rel.* r_offset"},
    {kRela, ".rela.* r_addend; 32-bit: the sections whole"},
    {kRela2, ".rela.* r_info"},
    {kRela3, ".rela.* r_offset"},
    {kDynsym, ".dynsym st_info"},
    {kDynsym2, ".dynsym st_other"},
    {kDynsym3, ".dynsym st_shndx"},
    {kDynsym4, ".dynsym st_name"},
    {kDynsym5, ".dynsym st_value and st_size"},
    {kEhFrame, ".eh_frame CIEs and other records; 32-bit: the section whole"},
    {kEhFrame2, ".eh_frame FDE locations, ranges and instructions"},
    {kEhFrame3, ".eh_frame FDE encodings"},
    {kEhFrame4, ".eh_frame LSDA pointers"},
    {kHash, ".hash: the rule, or the table whole"},
    {kGapRuns, "bytes outside sections: runs"},
    {kGapBytes, "bytes outside sections"},
    {kText, ".text, branch targets made absolute"},
    {kExcept, ".gcc_except_table call-site encodings; 32-bit: the section whole"},
    {kExcept2, ".gcc_except_table type table entries"},
    {kExcept3, ".gcc_except_table action records"},
    {kExcept4, ".gcc_except_table LPStart encodings"},
    {kExcept5, ".gcc_except_table headers and call sites"},
    {kSymtab, ".symtab st_info"},
    {kSymtabOther, ".symtab st_other"},
    {kSymtabShndx, ".symtab st_shndx"},
    {kSymtabName, ".symtab st_name, against the furthest name end so far"},
    {kSymtabCopy, ".symtab copies of .dynsym entries"},
    {kSymtabValue, ".symtab st_value and st_size"},
    {kStrtab, ".strtab"},
    {kDirect, "ELF headers, section headers and content kinds"},
};

}  // namespace

size_t stream_name(uint32_t slot, char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  for (const NameRow& row : kNames)
    if (row.slot == slot) return static_cast<size_t>(snprintf(out, size, "%s", row.name));
  // Every other kind below 60 holds the sections of that name, verbatim.
  if (slot < kKindCount && kind_is_valid(slot)) {
    const char* name = kind_name(slot);
    if (name) return static_cast<size_t>(snprintf(out, size, "%s", name));
  }
  return 0;
}

}  // namespace qfnative
