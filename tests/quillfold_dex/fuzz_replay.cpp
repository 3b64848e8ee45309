// Runs the fuzz target over saved inputs without a fuzzing engine: every
// file of the directories named on the command line, plus the test
// fixtures. Exit status 0 when none aborted.
//   quillfold_dex_fuzz_replay --dump DIR   writes the fixtures to DIR as
//   seeds for a fuzzing run.
#include <dirent.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/quillfold_dex/dex_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    int n = 0;
    auto dump = [&](const dextest::Bytes& b) {
      std::string path = std::string(argv[2]) + "/fixture-" + std::to_string(n++) + ".dex";
      if (FILE* f = fopen(path.c_str(), "wb")) fwrite(b.data(), 1, b.size(), f), fclose(f);
    };
    for (const auto& row : dextest::round_trip_fixtures()) dump(row.build());
    for (const auto& row : dextest::refusal_fixtures())
      if (row.build().size() < 100000) dump(row.build());
    return 0;
  }
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    DIR* d = opendir(argv[i]);
    if (!d) {
      fprintf(stderr, "fuzz_replay: cannot open %s\n", argv[i]);
      return 2;
    }
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string path = std::string(argv[i]) + "/" + e->d_name;
      FILE* f = fopen(path.c_str(), "rb");
      if (!f) continue;
      std::vector<uint8_t> b;
      uint8_t buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
      fclose(f);
      LLVMFuzzerTestOneInput(b.data(), b.size());
      ++runs;
    }
    closedir(d);
  }
  for (const auto& row : dextest::round_trip_fixtures()) {
    dextest::Bytes b = row.build();
    LLVMFuzzerTestOneInput(b.data(), b.size()), ++runs;
  }
  for (const auto& row : dextest::refusal_fixtures()) {
    dextest::Bytes b = row.build();
    LLVMFuzzerTestOneInput(b.data(), b.size()), ++runs;
  }
  printf("fuzz_replay: %zu inputs\n", runs);
  return 0;
}
