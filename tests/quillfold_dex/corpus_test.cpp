// Real DEX files through the driver: every file is coded (the newer forms
// through the extensions) and rebuilds byte for byte. The
// corpus lies in ../shared/corpus beside the repository, or where
// QUILLFOLD_CORPUS points.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/quillfold_dex/roundtrip.h"

namespace {

using dextest::Bytes;

std::string corpus_dir(const char* sub) {
  const char* env = getenv("QUILLFOLD_CORPUS");
  std::string base = env ? env : std::string(REPO_ROOT) + "/../shared/corpus";
  return base + "/" + sub;
}

std::vector<std::string> dex_files(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dex") == 0) out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Bytes read_file(const std::string& path) {
  Bytes b;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
  }
  return b;
}

// All files of `sub` into one archive; every one must be accepted and come
// back identical and in order.
void corpus_round_trip(const char* sub) {
  const std::string dir = corpus_dir(sub);
  std::vector<std::string> names = dex_files(dir);
  if (names.empty()) GTEST_SKIP() << "no DEX corpus in " << dir;
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  std::vector<Bytes> kept;
  std::vector<std::string> kept_names;
  uint64_t in = 0;
  for (const auto& n : names) {
    Bytes dex = read_file(dir + "/" + n);
    ASSERT_FALSE(dex.empty()) << n;
    std::string member = n.size() > 63 ? n.substr(n.size() - 63) : n;
    quillfold_result r = dextest::append(a, dex, member.c_str());
    if (r) {
      ADD_FAILURE() << n << " refused: " << quillfold_error_to_string(r);
      continue;
    }
    in += dex.size();
    kept.push_back(std::move(dex));
    kept_names.push_back(n);
  }
  Bytes archive = dextest::write_archive(a);
  quillfold_archive_destroy(a);
  ASSERT_FALSE(archive.empty());
  printf("%zu of %zu files, %llu bytes -> plain archive %zu bytes\n", kept.size(), names.size(),
         static_cast<unsigned long long>(in), archive.size());
  std::vector<Bytes> out;
  ASSERT_EQ(dextest::read_all(archive, &out), 0u);
  ASSERT_EQ(out.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(out[i] == kept[i]) << kept_names[i];
}

#if DEX_CORPUS_HEAVY
TEST(DexCorpusHeavy, WholeCorpus) { corpus_round_trip("dex"); }
#else
TEST(DexCorpus, SmallRealFiles) { corpus_round_trip("dex-small"); }
#endif

}  // namespace
