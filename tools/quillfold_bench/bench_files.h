// What the driver benchmarks share: the clock they time with and the corpus
// files they read. Benchmarks keep the host's real time.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

inline double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Whole file; empty when it cannot be read.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> b;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
  }
  return b;
}

// Names of the files of `dir` ending in "." + `ext`, sorted.
inline std::vector<std::string> corpus_names(const std::string& dir, const std::string& ext) {
  std::vector<std::string> names;
  const std::string suffix = "." + ext;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() &&
          n.compare(n.size() - suffix.size(), std::string::npos, suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace bench
