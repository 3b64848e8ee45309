// Driver work alone, in one process on one core: every DEX file of a
// directory appended to one archive (verify on append off, then on), the
// plain archive written to memory, read back and every member popped.
// Prints sizes and MB/s; files the driver refuses are counted and left out.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillfold/dex/quillfold_dex.h"

namespace {

// Only differences between two calls mean anything. The monotonic clock keeps a change of the
// system time out of them.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> b;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
  }
  return b;
}

// The `file` records belong to main's list: pack borrows them, so the same ones serve both runs
// and are destroyed at the end.
struct Member {
  std::string name;
  quillfold_file* file;
};

// Appends every member; returns the archive and the bytes accepted.
quillfold_archive* pack(const std::vector<Member>& members, uint64_t* accepted, int* refused) {
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  *accepted = 0;
  *refused = 0;
  for (const Member& m : members) {
    // 0 means accepted. A refused member only raises the count, and its size stays out of the
    // rates.
    if (quillfold_archive_append_file(a, m.file, "dex") == 0)
      *accepted += quillfold_file_get_size(m.file);
    else
      ++*refused;
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: quillfold_dex_bench DIR\n");
    return 2;
  }
  register_quillfold_dex_driver();
  std::vector<std::string> names;
  if (DIR* d = opendir(argv[1])) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The length test leaves out a file called just ".dex".
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dex") == 0) names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting gives every run the same append order.
  std::sort(names.begin(), names.end());
  std::vector<Member> members;
  for (const auto& n : names) {
    std::vector<uint8_t> b = read_file(std::string(argv[1]) + "/" + n);
    auto* f = reinterpret_cast<quillfold_file*>(
        quillfold_file_init_allocate(n.substr(0, 63).c_str(), static_cast<uint32_t>(b.size())));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!b.empty()) memcpy(quillfold_file_get_bytes(f), b.data(), b.size());
    members.push_back({n, f});
  }
  if (members.empty()) {
    fprintf(stderr, "quillfold_dex_bench: no .dex files in %s\n", argv[1]);
    return 2;
  }
  uint64_t accepted = 0;
  int refused = 0;
  const double mb = 1e6;

  quillfold_set_verify_on_append(0);
  double t0 = now();
  quillfold_archive* a = pack(members, &accepted, &refused);
  // Covers creating the archive and the appends. Loading the files before and writing the archive
  // after are not timed.
  double compress = now() - t0;
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  quillfold_archive_write(a, out, "qfd");
  // `buf` and `len` are only certain to be up to date after a flush or close, so this must come
  // before they are read.
  fclose(out);
  quillfold_archive_destroy(a);

  quillfold_set_verify_on_append(1);
  t0 = now();
  // Both counts are reset and filled again, so the figures printed and the final comparison use
  // those of this verified run.
  a = pack(members, &accepted, &refused);
  double verified = now() - t0;
  quillfold_archive_destroy(a);

  FILE* in = fmemopen(buf, len, "rb");
  // Started before the archive is opened, so parsing it counts towards the extract time as well as
  // the pops.
  t0 = now();
  auto* r = reinterpret_cast<quillfold_archive*>(quillfold_archive_create_from_file(in, "qfd"));
  uint64_t popped = 0;
  for (;;) {
    quillfold_result p = quillfold_archive_pop_file(r);
    // 0 marks the end of the archive. An error also stops the loop, and the missing bytes then
    // show up in the exit status.
    if (p == 0 || quillfold_is_error(p)) break;
    popped += quillfold_file_get_size(reinterpret_cast<quillfold_file*>(p));
    quillfold_file_destroy(reinterpret_cast<quillfold_file*>(p));
  }
  double extract = now() - t0;
  quillfold_archive_destroy(r);
  fclose(in);
  // Freed only after fclose, because `in` reads directly from this memory.
  free(buf);

  printf("driver work, one core: %zu files, %d refused, %.1f MB in, plain archive %.1f MB\n",
         members.size(), refused, accepted / mb, len / mb);
  // Megabytes are decimal: 50,000,000 bytes accepted in 0.25 s print as 200.0 MB/s.
  printf("  compress (verify off)  %7.1f MB/s\n", accepted / mb / compress);
  printf("  compress (verify on)   %7.1f MB/s\n", accepted / mb / verified);
  printf("  extract (read + pop)   %7.1f MB/s\n", popped / mb / extract);
  for (Member& m : members) quillfold_file_destroy(m.file);
  // Compares total sizes only, not contents.
  return popped == accepted ? 0 : 1;
}
