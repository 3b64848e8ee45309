#include "tools/quillfold/long_names.h"

#include <string.h>

#include "quillfold/kernel/bytes.h"
#include "tools/quillfold/names.h"

const char kNameTableMember[] = "~quillfold-names";

namespace {

const char kMagic[8] = {'Q', 'F', 'N', 'A', 'M', 'E', 'S', '1'};
const size_t kHeader = 12;

// The text after the last '.' of the last component, "" without one.
std::string extension_of(const std::string& name) {
  // Cutting at the last '/' first keeps a dot in a folder name from counting: "a.d/file" gives "",
  // "a/b.tar.gz" gives "gz".
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

}  // namespace

bool fits_entry_name(const std::string& name) {
  return !name.empty() && name.size() <= 63 && name != kNameTableMember;
}

std::string ShortNamer::next(const std::string& full_name) {
  const std::string ext = extension_of(full_name);
  for (;;) {
    // The counter advances on every try, so a collision leaves a gap: with "~1.png" taken, the
    // first PNG gets "~2.png".
    const std::string number = "~" + std::to_string(++counter_);
    // The extension is kept whenever it fits, so that the entry looks like
    // the file it stands for; the tool names the driver separately.
    std::string name = number;
    if (!ext.empty() && number.size() + 1 + ext.size() <= 63) name += "." + ext;
    // The insert both tests and reserves the name, so later calls can't hand it out again.
    if (name == kNameTableMember || !taken_.insert(name).second) continue;
    return name;
  }
}

// Names must be non-empty and hold no NUL, because the decoder ends each name at the first NUL it
// meets.
std::vector<uint8_t> encode_name_table(const NamePairs& pairs) {
  std::vector<uint8_t> out(kHeader);
  memcpy(out.data(), kMagic, sizeof kMagic);
  qfbytes::store_le32(out.data() + sizeof kMagic, static_cast<uint32_t>(pairs.size()));
  for (const auto& p : pairs) {
    out.insert(out.end(), p.first.begin(), p.first.end());
    out.push_back(0);
    out.insert(out.end(), p.second.begin(), p.second.end());
    out.push_back(0);
  }
  return out;
}

// On failure *out may still hold the pairs read before the bad one, so use it only after true.
bool decode_name_table(const uint8_t* bytes, size_t size, std::map<std::string, std::string>* out,
                       std::string* why) {
  out->clear();
  // The size test comes first, so that neither memcmp nor the count read at offset 8 leaves the
  // buffer.
  if (size < kHeader || memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    *why = "damaged name table: no \"QFNAMES1\" header";
    return false;
  }
  const uint32_t count = qfbytes::load_le32(bytes + 8);
  size_t at = kHeader;
  // One name from `at` to its NUL; false when it is empty, too long or
  // runs past the end.
  auto take = [&](size_t limit, std::string* name, const char* which, uint32_t pair) {
    const void* nul = at < size ? memchr(bytes + at, 0, size - at) : nullptr;
    if (!nul) {
      *why = "damaged name table: pair " + std::to_string(pair) + " at offset " +
             std::to_string(at) + ": its " + which + " name runs past the end";
      return false;
    }
    const size_t length = static_cast<const uint8_t*>(nul) - (bytes + at);
    // The limit excludes the NUL: a short name of 63 bytes passes and moves `at` by 64.
    if (length == 0 || length > limit) {
      *why = "damaged name table: pair " + std::to_string(pair) + " at offset " +
             std::to_string(at) + ": its " + which + " name is " +
             (length ? "longer than " + std::to_string(limit) + " bytes" : "empty");
      return false;
    }
    name->assign(reinterpret_cast<const char*>(bytes + at), length);
    at += length + 1;
    return true;
  };
  // The count is not used to reserve memory; an inflated one just ends at the first name that runs
  // out of bytes.
  for (uint32_t i = 0; i < count; ++i) {
    std::string short_name, full_name;
    if (!take(63, &short_name, "short", i) || !take(kMaxMemberName, &full_name, "full", i))
      return false;
    if (!out->emplace(short_name, full_name).second) {
      *why = "damaged name table: short name " + quote_name(short_name) + " is listed twice";
      return false;
    }
  }
  if (at != size) {
    *why = "damaged name table: " + std::to_string(size - at) + " bytes after its " +
           std::to_string(count) + " pairs";
    return false;
  }
  return true;
}

std::string with_commas(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 3841 at i = 1, three
    // remain. Testing i first prevents a leading comma in 384.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
