// An archive with long names, written by the real tool, read back by a
// reader that knows only the documented format and the raw fallback's
// layout: the kernel with the raw driver registered, nothing of the tool's
// name handling. Every member comes out under its short name with its
// bytes, and the last member, read as the layout describes, maps the short
// names to the full ones.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/quillfold.h"
#include "tests/quillfold/tool_fixture.h"
#include "tools/quillfold/raw_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SecondReader : public tooltest::ToolDir {};

TEST_F(SecondReader, ReadsEveryMemberUnderItsShortName) {
  const std::string long_a = "res/drawable-mdpi-v4/" + std::string(60, 'a') + ".9.png";
  const std::string long_b = "assets/" + std::string(70, 'b') + ".json";
  put(at("src/" + long_a), Bytes(40, 'A'));
  put(at("src/" + long_b), Bytes(30, 'B'));
  put(at("src/short.txt"), Bytes(20, 'S'));
  ASSERT_EQ(0, run("-c --plain -f " + at("a.qf") + " -C " + at("src") + " .").status);

  register_quillfold_raw_driver();
  FILE* in = fopen(at("a.qf").c_str(), "rb");
  ASSERT_NE(nullptr, in);
  quillfold_result r = quillfold_archive_create_from_file(in, "qfd");
  fclose(in);
  ASSERT_FALSE(quillfold_is_error(r));
  auto* a = reinterpret_cast<quillfold_archive*>(r);
  std::vector<std::pair<std::string, Bytes>> members;
  for (;;) {
    r = quillfold_archive_pop_file(a);
    ASSERT_FALSE(quillfold_is_error(r)) << quillfold_error_to_string(r);
    if (!r) break;
    auto* f = reinterpret_cast<quillfold_file*>(r);
    members.emplace_back(f->name, Bytes(f->bytes, f->bytes + f->size));
    quillfold_file_destroy(f);
  }
  quillfold_archive_destroy(a);

  // Sorted by full name: assets/... (~1.json), res/... (~2.png), short.txt.
  ASSERT_EQ(4u, members.size());
  EXPECT_EQ("~1.json", members[0].first);
  EXPECT_EQ(Bytes(30, 'B'), members[0].second);
  EXPECT_EQ("~2.png", members[1].first);
  EXPECT_EQ(Bytes(40, 'A'), members[1].second);
  EXPECT_EQ("short.txt", members[2].first);
  EXPECT_EQ("~quillfold-names", members[3].first);

  // The table by its documented layout: magic, count, NUL-ended pairs.
  const Bytes& t = members[3].second;
  ASSERT_GE(t.size(), 12u);
  EXPECT_EQ("QFNAMES1", std::string(t.begin(), t.begin() + 8));
  const uint32_t count = qfbytes::load_le32(t.data() + 8);
  std::map<std::string, std::string> pairs;
  size_t at_byte = 12;
  std::vector<std::string> names;
  while (at_byte < t.size()) {
    size_t end = at_byte;
    while (end < t.size() && t[end]) ++end;
    ASSERT_LT(end, t.size());
    names.emplace_back(t.begin() + at_byte, t.begin() + end);
    at_byte = end + 1;
  }
  ASSERT_EQ(2u * count, names.size());
  for (size_t i = 0; i + 1 < names.size(); i += 2) pairs[names[i]] = names[i + 1];
  EXPECT_EQ((std::map<std::string, std::string>{{"~1.json", long_b}, {"~2.png", long_a}}), pairs);
}

}  // namespace
