// Which structured groups of the development corpus are stored verbatim, and
// why: printed for the record, and bounded where the codings are expected to
// cover everything. Labelled heavy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quillfold/native/internal.h"
#include "quillfold/native/native.h"
#include "tests/quillfold_native/fixtures.h"

namespace {

namespace fs = std::filesystem;
using qfn_test::Bytes;

std::string corpus_root() {
  const char* env = getenv("QUILLFOLD_CORPUS");
  if (env && *env) return env;
  return std::string(REPO_ROOT) + "/../shared/corpus";
}

TEST(CorpusGroups, VerbatimGroupsAreListedAndEveryFileRebuilds) {
  const fs::path root = corpus_root();
  if (!fs::is_directory(root / "so")) GTEST_SKIP() << "no corpus at " << root;
  std::vector<std::string> lines;
  quillfold_native_set_message_callback(
      [](const char* l, void* u) {
        std::string s(l);
        if (s.find("stored verbatim") != std::string::npos)
          static_cast<std::vector<std::string>*>(u)->push_back(s);
      },
      &lines);
  qfnative::set_group_reports(true);
  for (const char* dir : {"so", "so64"}) {
    if (!fs::is_directory(root / dir)) continue;
    for (const auto& e : fs::directory_iterator(root / dir)) {
      if (e.path().extension() != ".so") continue;
      std::ifstream in(e.path(), std::ios::binary);
      Bytes member(std::istreambuf_iterator<char>(in), {});
      quillfold_archive* a = nullptr;
      ASSERT_EQ(qfn_test::pack(member, &a), 0u) << e.path();
      Bytes back;
      ASSERT_EQ(qfn_test::unpack_first(qfn_test::write_plain(a), &back), 0u) << e.path();
      quillfold_archive_destroy(a);
      EXPECT_TRUE(back == member) << e.path();
    }
  }
  qfnative::set_group_reports(false);
  quillfold_native_set_message_callback(nullptr, nullptr);
  for (const std::string& l : lines) printf("%s", l.c_str());
  // No member ever falls back to storing all its structured sections.
  for (const std::string& l : lines)
    EXPECT_EQ(l.find("every structured section"), std::string::npos) << l;
}

}  // namespace
