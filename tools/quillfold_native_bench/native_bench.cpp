// Driver throughput of the native driver on one core, plain archives: every
// .so of a directory appended (verification off) and popped, repeated until
// at least a second has passed each way. Prints MB/s, and the same work of a
// plain memory copy as the named peer for scale.
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quillfold/native/native.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The steady clock never goes back, so an interval cannot come out negative.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Drops the driver's messages, so that printing them does not enter the timings.
void quiet(const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: quillfold_native_bench DIR\n");
    return 2;
  }
  std::vector<Bytes> members;
  if (DIR* d = opendir(argv[1])) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The suffix has three characters, so asking for at least four leaves out a file called just
      // ".so".
      if (n.size() < 4 || n.compare(n.size() - 3, 3, ".so") != 0) continue;
      std::ifstream in(std::string(argv[1]) + "/" + n, std::ios::binary);
      // A file that cannot be opened yields an empty member rather than an error.
      members.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(d);
  }
  if (members.empty()) {
    fprintf(stderr, "quillfold_native_bench: no .so files in %s\n", argv[1]);
    return 2;
  }
  quillfold_native_set_message_callback(quiet, nullptr);
  register_quillfold_native_driver();
  quillfold_set_verify_on_append(0);
  uint64_t bytes = 0;
  for (const Bytes& m : members) bytes += m.size();

  double c_time = 0, x_time = 0, copy_time = 0;
  int rounds = 0;
  // Every round does both directions, so the faster one decides when to stop. At 0.3 s to compress
  // and 0.05 s to extract, some 20 rounds run and compression adds up to about 6 s.
  while (c_time < 1.0 || x_time < 1.0) {
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    std::vector<quillfold_file*> files;
    for (size_t i = 0; i < members.size(); ++i) {
      // Fresh records are built each round, before the clock starts, so allocation and filling are
      // not counted.
      auto* f = reinterpret_cast<quillfold_file*>(
          quillfold_file_init_allocate(("m" + std::to_string(i) + ".so").c_str(),
                                       static_cast<uint32_t>(members[i].size())));
      memcpy(f->bytes, members[i].data(), members[i].size());
      files.push_back(f);
    }
    Clock::time_point t = Clock::now();
    for (quillfold_file* f : files)
      if (quillfold_archive_append_file(a, f, nullptr) != 0) {
        fprintf(stderr, "quillfold_native_bench: a member was refused\n");
        return 1;
      }
    c_time += seconds_since(t);
    for (quillfold_file* f : files) quillfold_file_destroy(f);
    t = Clock::now();
    for (;;) {
      // Pops from the archive just filled, with no writing or reading back between, so the extract
      // figure is driver and kernel work only.
      quillfold_result p = quillfold_archive_pop_file(a);
      // Must come before the error test, as 0 is the normal end of the archive.
      if (p == 0) break;
      if (quillfold_is_error(p)) {
        fprintf(stderr, "quillfold_native_bench: pop failed (%u)\n", unsigned(p));
        return 1;
      }
      quillfold_file_destroy(reinterpret_cast<quillfold_file*>(p));
    }
    x_time += seconds_since(t);
    quillfold_archive_destroy(a);
    t = Clock::now();
    for (const Bytes& m : members) {
      // Allocates, copies and frees, so the peer figure includes the cost of a new buffer for each
      // member.
      Bytes copy(m);
      // Reading the copy gives it a visible use; otherwise the compiler could drop it and the peer
      // time would mean nothing.
      if (copy.size() && copy[0] == 0x42) fputc(0, stderr);  // keep the copy
    }
    copy_time += seconds_since(t);
    ++rounds;
  }
  // The times are sums over all rounds, so the size is multiplied to match: 10 MB over 20 rounds
  // is 200 MB, and 4 s of compression gives 50 MB/s.
  const double mb = static_cast<double>(bytes) * rounds / 1e6;
  printf("driver (plain, one core): compress %.0f MB/s, extract %.0f MB/s over %d rounds of %.1f MB\n",
         mb / c_time, mb / x_time, rounds, static_cast<double>(bytes) / 1e6);
  // All three times cover the same bytes, so a ratio of times is a ratio of speeds: 0.1 s of
  // copying against 4 s of compression prints 0.025x.
  printf("peer memcpy: %.0f MB/s; compress at %.3fx, extract at %.3fx of it\n", mb / copy_time,
         copy_time / c_time, copy_time / x_time);
  return 0;
}
