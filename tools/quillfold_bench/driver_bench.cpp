// Driver work alone, in one process on one core, for the files of one
// extension in a directory ("dex" or "so"): all appended to one archive
// (verify on append off, then on), the plain archive written to memory, read
// back and every member popped. memcpy of the same bytes, timed in the same
// run, is the yardstick: each figure is printed in MB/s and as a ratio to it.
// Files the driver refuses are counted and left out.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillfold/dex/quillfold_dex.h"
#include "tools/quillfold_bench/bench_files.h"
#include "quillfold/native/native.h"

namespace {

using bench::now;
using bench::read_file;

struct Member {
  std::vector<uint8_t> bytes;
  quillfold_file* file;
};

// Appends every member (from a fresh copy: drivers may rewrite the buffer);
// returns the archive and the bytes accepted.
quillfold_archive* pack(std::vector<Member>& members, const char* ext, uint64_t* accepted,
                        int* refused) {
  for (Member& m : members)
    if (!m.bytes.empty()) memcpy(quillfold_file_get_bytes(m.file), m.bytes.data(), m.bytes.size());
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  *accepted = 0;
  *refused = 0;
  for (Member& m : members) {
    if (quillfold_archive_append_file(a, m.file, ext) == 0)
      *accepted += quillfold_file_get_size(m.file);
    else
      ++*refused;
  }
  return a;
}

// Best of three: the time of copying every member once.
double memcpy_seconds(const std::vector<Member>& members) {
  size_t largest = 0;
  for (const Member& m : members) largest = std::max(largest, m.bytes.size());
  std::vector<uint8_t> sink(largest);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double t0 = now();
    for (const Member& m : members) {
      memcpy(sink.data(), m.bytes.data(), m.bytes.size());
      __asm__ __volatile__("" : : "r"(sink.data()) : "memory");
    }
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: quillfold_driver_bench EXTENSION DIR\n");
    return 2;
  }
  const std::string ext = argv[1];
  register_quillfold_dex_driver();
  register_quillfold_native_driver();
  quillfold_native_set_message_callback([](const char*, void*) {}, nullptr);
  const std::vector<std::string> names = bench::corpus_names(argv[2], ext);
  std::vector<Member> members;
  for (const auto& n : names) {
    Member m;
    m.bytes = read_file(std::string(argv[2]) + "/" + n);
    m.file = reinterpret_cast<quillfold_file*>(quillfold_file_init_allocate(
        n.substr(0, 63).c_str(), static_cast<uint32_t>(m.bytes.size())));
    members.push_back(std::move(m));
  }
  if (members.empty()) {
    fprintf(stderr, "quillfold_driver_bench: no .%s files in %s\n", ext.c_str(), argv[2]);
    return 2;
  }
  uint64_t accepted = 0, total = 0;
  for (const Member& m : members) total += m.bytes.size();
  int refused = 0;
  const double mb = 1e6;
  const double copy = memcpy_seconds(members);

  quillfold_set_verify_on_append(0);
  double t0 = now();
  quillfold_archive* a = pack(members, ext.c_str(), &accepted, &refused);
  const double compress = now() - t0;
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  quillfold_archive_write(a, out, "qfd");
  fclose(out);
  quillfold_archive_destroy(a);

  quillfold_set_verify_on_append(1);
  t0 = now();
  a = pack(members, ext.c_str(), &accepted, &refused);
  const double verified = now() - t0;
  quillfold_archive_destroy(a);

  FILE* in = fmemopen(buf, len, "rb");
  t0 = now();
  auto* r = reinterpret_cast<quillfold_archive*>(quillfold_archive_create_from_file(in, "qfd"));
  uint64_t popped = 0;
  for (;;) {
    quillfold_result p = quillfold_archive_pop_file(r);
    if (p == 0 || quillfold_is_error(p)) break;
    popped += quillfold_file_get_size(reinterpret_cast<quillfold_file*>(p));
    quillfold_file_destroy(reinterpret_cast<quillfold_file*>(p));
  }
  const double extract = now() - t0;
  quillfold_archive_destroy(r);
  fclose(in);
  free(buf);

  const double copy_rate = total / mb / copy;
  printf("driver work, one core: %zu .%s files, %d refused, %.1f MB in, plain archive %.1f MB\n",
         members.size(), ext.c_str(), refused, accepted / mb, len / mb);
  printf("  %-24s %9.1f MB/s\n", "memcpy (yardstick)", copy_rate);
  const struct {
    const char* what;
    uint64_t bytes;
    double seconds;
  } rows[] = {{"compress (verify off)", accepted, compress},
              {"compress (verify on)", accepted, verified},
              {"extract (read + pop)", popped, extract}};
  for (const auto& row : rows) {
    const double rate = row.bytes / mb / row.seconds;
    printf("  %-24s %9.1f MB/s  %8.4f of memcpy\n", row.what, rate, rate / copy_rate);
  }
  for (Member& m : members) quillfold_file_destroy(m.file);
  return popped == accepted ? 0 : 1;
}
