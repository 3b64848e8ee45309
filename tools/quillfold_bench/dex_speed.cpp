// The DEX driver's own speed on one core, against memcpy of the same bytes
// in the same run: compress (verify on append off) and pop alone (the
// archive already read into memory), best of several rounds each.
//   quillfold_dex_speed DIR [ROUNDS [pop]]
// With "pop" the members are compressed in the first round only and every
// round pops (for profiling the rebuild alone).
// Not part of `make check`; the figures are ratios to the yardstick.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillfold/dex/quillfold_dex.h"
#include "tools/quillfold_bench/bench_files.h"

namespace {

using bench::now;
using bench::read_file;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: quillfold_dex_speed DIR [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const bool pop_only = argc > 3 && strcmp(argv[3], "pop") == 0;
  char* buf = nullptr;
  size_t len = 0;
  register_quillfold_dex_driver();
  quillfold_set_verify_on_append(0);
  const std::vector<std::string> names = bench::corpus_names(argv[1], "dex");
  std::vector<std::vector<uint8_t>> files;
  uint64_t total = 0;
  for (const auto& n : names) {
    files.push_back(read_file(std::string(argv[1]) + "/" + n));
    total += files.back().size();
  }
  if (files.empty()) {
    fprintf(stderr, "quillfold_dex_speed: no .dex files in %s\n", argv[1]);
    return 2;
  }
  double best_copy = 1e9, best_compress = 1e9, best_pop = 1e9;
  size_t largest = 0;
  for (const auto& f : files) largest = std::max(largest, f.size());
  std::vector<uint8_t> sink(largest);
  int refused = 0;
  for (int r = 0; r < rounds; ++r) {
    // memcpy of every member into a fresh buffer, as the rebuild fills one.
    double t0 = now();
    for (const auto& f : files) {
      auto* out = static_cast<uint8_t*>(malloc(f.size()));
      memcpy(out, f.data(), f.size());
      sink[f.size() / 2] ^= out[f.size() / 2];
      free(out);
    }
    best_copy = std::min(best_copy, now() - t0);

    if (!pop_only || !buf) {
      std::vector<quillfold_file*> in;
      for (size_t i = 0; i < files.size(); ++i) {
        auto* f = reinterpret_cast<quillfold_file*>(quillfold_file_init_allocate(
            names[i].substr(0, 63).c_str(), static_cast<uint32_t>(files[i].size())));
        memcpy(quillfold_file_get_bytes(f), files[i].data(), files[i].size());
        in.push_back(f);
      }
      auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
      t0 = now();
      refused = 0;
      for (quillfold_file* f : in) refused += quillfold_archive_append_file(a, f, "dex") != 0;
      best_compress = std::min(best_compress, now() - t0);
      for (quillfold_file* f : in) quillfold_file_destroy(f);
      free(buf);
      FILE* out = open_memstream(&buf, &len);
      quillfold_archive_write(a, out, "qfd");
      fclose(out);
      quillfold_archive_destroy(a);
    }

    FILE* src = fmemopen(buf, len, "rb");
    auto* rd = reinterpret_cast<quillfold_archive*>(quillfold_archive_create_from_file(src, "qfd"));
    t0 = now();
    for (;;) {
      quillfold_result p = quillfold_archive_pop_file(rd);
      if (p == 0 || quillfold_is_error(p)) break;
      quillfold_file_destroy(reinterpret_cast<quillfold_file*>(p));
    }
    best_pop = std::min(best_pop, now() - t0);
    quillfold_archive_destroy(rd);
    fclose(src);
  }
  free(buf);
  const double mb = total / 1e6;
  printf("DEX driver, one core, best of %d: %zu files (%d refused), %.1f MB\n", rounds,
         files.size(), refused, mb);
  printf("  memcpy (yardstick)     %8.1f MB/s\n", mb / best_copy);
  printf("  compress (verify off)  %8.1f MB/s  = memcpy / %.1f\n", mb / best_compress,
         best_compress / best_copy);
  printf("  pop (rebuild)          %8.1f MB/s  = memcpy / %.1f\n", mb / best_pop,
         best_pop / best_copy);
  return sink[0] == 0x5A ? 3 : 0;
}
