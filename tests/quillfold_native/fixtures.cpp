/*
 * Builds small ARM shared objects with clang on demand and moves member bytes through the native
 * driver in memory. The source is written once into a temporary directory; a variant's bytes are
 * cached after its first good build, and a mutex guards both. The packing half turns a member into
 * an archive, its bytes, and back. For tests that damage an archive, the bytes can be split into
 * stream records and joined again.
 */
#include "tests/quillfold_native/fixtures.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "quillfold/kernel/bytes.h"
#include "quillfold/native/native.h"
#include "tests/quillfold/archive_bytes.h"
#include "tests/quillfold/archive_memory.h"

namespace qfn_test {
namespace {

// Exceptions thrown and caught, a noexcept function, a local helper and a
// section whose name the driver does not know.
const char kSource[] = R"(
struct Failure { int code; };
extern "C" int shade(int x);
extern "C" int may_throw(int x) { if (x > 3) throw Failure{x}; return shade(x) + 1; }
extern "C" int guarded(int x) {
  try { return may_throw(x) * 2; }
  catch (Failure& f) { return -f.code; }
  catch (...) { return -1; }
}
extern "C" int quiet(int x) noexcept { return shade(x) ^ 5; }
static int helper(int a) { return guarded(a) + guarded(a + 1) + quiet(a); }
extern "C" int entry_point(int a) { return helper(a) * 3; }
extern "C" int (*table[])(int) = {may_throw, guarded, quiet, entry_point};
__attribute__((used, section("qf_extra"))) const char qf_extra_data[] = "extra";
)";

// The build directory, removed when the process ends.
struct FixtureDir {
  std::string path;
  // Runs at process exit. The error_code overload keeps a failed removal from throwing out of a
  // destructor, and an empty path means that no fixture was built.
  ~FixtureDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
} g_fixture_dir;
// A reference, so that the path assigned in fixture() is the one the destructor removes.
std::string& g_dir = g_fixture_dir.path;
std::mutex g_mutex;
std::map<std::string, Bytes> g_built;

// False means that the file could not be opened; an empty file gives true and no bytes.
bool read_file(const std::string& path, Bytes* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

}  // namespace

const Variant kVariants[] = {
    {"arm32-sysv", false, "-Wl,--hash-style=sysv"},
    {"arm32-both", false, "-Wl,--hash-style=both"},
    {"arm32-gnu", false, "-Wl,--hash-style=gnu"},
    {"arm32-separate-code", false, "-Wl,-z,separate-code"},
    {"arm32-packed-relocs", false, "-Wl,--pack-dyn-relocs=android"},
    {"arm32-stripped", false, "-s"},
    {"arm64-sysv", true, "-Wl,--hash-style=sysv"},
    {"arm64-both", true, "-Wl,--hash-style=both"},
    {"arm64-gnu", true, "-Wl,--hash-style=gnu"},
    {"arm64-separate-code", true, "-Wl,-z,separate-code"},
    {"arm64-packed-relocs", true, "-Wl,--pack-dyn-relocs=android"},
    {"arm64-stripped", true, "-s"},
};
// Computed here because the header declares the array without its length.
const size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

// Compares contents, not pointers; an unknown name gives null, which callers must not dereference.
const Variant* find_variant(const char* name) {
  for (size_t i = 0; i < kVariantCount; ++i)
    if (std::string(kVariants[i].name) == name) return &kVariants[i];
  return nullptr;
}

// The lock is held during the compile as well, so two threads cannot build into the directory at
// once. Only good builds enter the cache; after a failed compile the next call runs it again.
bool fixture(const Variant& v, Bytes* out, std::string* why) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_built.find(v.name);
  if (it != g_built.end()) {
    *out = it->second;
    return true;
  }
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/qfn-fixtures-XXXXXX";
    if (!mkdtemp(tmpl)) {
      *why = "cannot create a temporary directory";
      return false;
    }
    g_dir = tmpl;
    FILE* f = fopen((g_dir + "/fixture.cpp").c_str(), "w");
    if (!f) {
      *why = "cannot write the fixture source";
      return false;
    }
    fputs(kSource, f);
    fclose(f);
  }
  const std::string so = g_dir + "/" + v.name + ".so";
  // Built from inside the directory with a relative source name, so that no
  // temporary path ends up in the image (the symbol table names the source
  // file): the bytes depend on the compiler alone.
  std::string cmd = "cd " + g_dir + " && clang++ ";
  cmd += v.is64 ? "--target=aarch64-linux-android21 " : "--target=armv7a-linux-androideabi21 -mthumb ";
  // Nothing defines shade() or the C++ exception runtime here, so the linker is told to accept
  // undefined symbols.
  cmd += "-O2 -fPIC -shared -nostdlib -fuse-ld=lld -Wl,--allow-shlib-undefined ";
  cmd += v.flags;
  cmd += std::string(" -o ") + v.name + ".so fixture.cpp 2>build.log";
  if (system(cmd.c_str()) != 0 || !read_file(so, out)) {
    *why = std::string("clang++ with lld could not build the ") + v.name + " fixture";
    return false;
  }
  g_built[v.name] = *out;
  return true;
}

void register_native_once() {
  static std::once_flag once;
  std::call_once(once, [] { register_quillfold_native_driver(); });
}

// On success the caller owns *out and must destroy it. On failure the archive is destroyed here
// and *out keeps its old value.
quillfold_result pack(const Bytes& member, quillfold_archive** out) {
  register_native_once();
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  auto* f = reinterpret_cast<quillfold_file*>(quillfold_file_init_allocate("m.so", member.size()));
  if (!member.empty()) memcpy(f->bytes, member.data(), member.size());
  quillfold_result rc = quillfold_archive_append_file(a, f, nullptr);
  quillfold_file_destroy(f);
  if (rc) {
    quillfold_archive_destroy(a);
    return rc;
  }
  *out = a;
  return 0;
}

Bytes write_plain(quillfold_archive* archive) {
  quillfold_result rc = 0;
  Bytes out = archive_memory::write(archive, &rc);
  if (rc) out.clear();
  return out;
}

quillfold_result unpack_first(const Bytes& archive, Bytes* out) {
  register_native_once();
  std::vector<archive_memory::Member> members;
  quillfold_result code = archive_memory::read_all(archive, &members);
  if (code) return code;
  // Zero members is a readable archive but leaves nothing to return, hence a code of its own.
  if (members.empty()) return QUILLFOLD_E_BAD_STATE;
  *out = std::move(members[0].second);
  return 0;
}

// Returns the first record of that index, or null. The pointer goes into `records`, so adding or
// erasing a record may invalidate it.
Bytes* Parsed::slot(uint32_t index) {
  for (Record& r : records)
    if (r.index == index) return &r.bytes;
  return nullptr;
}

Bytes Parsed::join() const {
  Bytes out = head;
  for (const Record& r : records) archive_bytes::record(&out, r.index, r.bytes);
  return out;
}

// Splits what write_plain made from one member. A record is a 4-byte index, a 4-byte length and
// the bytes, so one with 5 bytes moves `at` by 13. Lengths are taken as they stand, which limits
// this to well-formed archives.
Parsed parse_plain(const Bytes& a) {
  Parsed p;
  const size_t head = QUILLFOLD_HEADER_SIZE + QUILLFOLD_ENTRY_SIZE;  // one member
  p.head.assign(a.begin(), a.begin() + head);
  for (size_t at = head; at + 8 <= a.size();) {
    Record r;
    r.index = qfbytes::load_le32(a.data() + at);
    const uint32_t n = qfbytes::load_le32(a.data() + at + 4);
    r.bytes.assign(a.begin() + at + 8, a.begin() + at + 8 + n);
    p.records.push_back(r);
    at += 8 + n;
  }
  return p;
}

}  // namespace qfn_test
