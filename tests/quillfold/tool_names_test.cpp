// Long member names through the real quillfold binary: names that do not
// fit the entry's 64-byte field are stored under short names and restored
// from the name table member; damaged name tables refuse the archive before
// anything is written; files without a format driver make one summary line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/quillfold/archive_bytes.h"
#include "tests/quillfold/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ab = archive_bytes;
using Bytes = std::vector<uint8_t>;
using tooltest::Result;

const char kTable[] = "~quillfold-names";

// A path of `length` bytes: folders of 199-byte components, then a file
// name that ends in `tail`.
std::string path_of(size_t length, const std::string& tail) {
  std::string p;
  while (length - p.size() > 200 + tail.size()) p += std::string(199, 'd') + "/";
  p += std::string(length - p.size() - tail.size(), 'f') + tail;
  return p;
}

// The entry names of a plain archive, in archive order.
std::vector<std::string> entry_names(const Bytes& archive) {
  std::vector<std::string> names;
  const uint32_t count = qfbytes::load_le32(archive.data() + 12);
  for (uint32_t i = 0; i < count; ++i)
    names.emplace_back(reinterpret_cast<const char*>(archive.data() + 16 + 76 * i));
  return names;
}

// The name table member's bytes for (short, full) pairs; `count` other than
// -1 overrides the pair count.
Bytes table_bytes(const std::vector<std::pair<std::string, std::string>>& pairs,
                  int64_t count = -1, const char* magic = "QFNAMES1") {
  Bytes t(magic, magic + 8);
  ab::u32(&t, count < 0 ? static_cast<uint32_t>(pairs.size()) : static_cast<uint32_t>(count));
  for (const auto& p : pairs) {
    t.insert(t.end(), p.first.begin(), p.first.end());
    t.push_back(0);
    t.insert(t.end(), p.second.begin(), p.second.end());
    t.push_back(0);
  }
  return t;
}

class Names : public tooltest::ToolDir {
 protected:
  // Every regular file beneath `root`, relative, with its bytes.
  std::vector<std::pair<std::string, Bytes>> tree(const std::string& root) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file())
        files.emplace_back(fs::relative(e.path(), root).string(), get(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
  }
  // True when nothing but the folder x/inner (empty) exists beneath x.
  bool nothing_written() {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(at("x")))
      found.push_back(fs::relative(e.path(), at("x")).string());
    return found == std::vector<std::string>{"inner"};
  }
};

TEST_F(Names, LongNamesRoundTripUnderShortNames) {
  const std::string alike = std::string(70, 'p');
  const std::string l64 = std::string(60, 'b') + ".txt";
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::string> stored;  // entry names, in archive order
  } cases[] = {
      {"exactly 63 bytes", {std::string(59, 'a') + ".txt"}, {std::string(59, 'a') + ".txt"}},
      {"64 bytes", {l64}, {"~1.txt", kTable}},
      {"200 bytes in nested folders", {"res/" + path_of(196, ".png")}, {"~1.png", kTable}},
      {"4,000 bytes", {path_of(4000, ".xml")}, {"~1.xml", kTable}},
      {"two names that shorten alike",
       {alike + "1.png", alike + "2.png", "short.png"},
       {"~1.png", "~2.png", "short.png", kTable}},
      {"a name already shaped like a short name",
       {"~1.png", "x/" + alike + ".png"},
       {"~2.png", "~1.png", kTable}},
      {"the name table's own name", {kTable, "a.txt"}, {"a.txt", "~1", kTable}},
      {"an extension kept whole", {alike + ".properties"}, {"~1.properties", kTable}},
      {"no extension", {alike}, {"~1", kTable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(at("src"));
    std::vector<std::string> sorted = c.names;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < c.names.size(); ++i)
      put(at("src/" + c.names[i]), Bytes(10 + i, static_cast<uint8_t>('A' + i)));
    for (const char* wrap : {"--plain", "-J"}) {
      SCOPED_TRACE(wrap);
      fs::remove_all(at("out"));
      fs::remove(at("a.qf"));
      Result r = run(std::string("-c ") + wrap + " -f " + at("a.qf") + " -C " + at("src") + " .");
      ASSERT_EQ(0, r.status) << r.err;
      if (std::string(wrap) == "--plain") {
        EXPECT_EQ(c.stored, entry_names(get(at("a.qf"))));
      }
      std::string listed;
      for (const std::string& n : sorted) listed += n + "\n";
      EXPECT_EQ(listed, run("-t -f " + at("a.qf")).out);
      r = run("-x -f " + at("a.qf") + " -C " + at("out"));
      ASSERT_EQ(0, r.status) << r.err;
      EXPECT_EQ(tree(at("src")), tree(at("out")));
      EXPECT_EQ(0, run("--test -f " + at("a.qf")).status);
      EXPECT_EQ(0, run("-d -f " + at("a.qf") + " -C " + at("src")).status);
    }
  }
}

TEST_F(Names, StrictRefusesALongName) {
  const std::string name = "res/" + std::string(70, 'n') + ".png";
  put(at("src/" + name), {'n'});
  Result r = run("-c --strict -f " + at("s.qf") + " -C " + at("src") + " .");
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find(name + ": member name longer than 63 bytes (--strict keeps every name in "
                              "the entry's 64-byte name field)"))
      << r.err;
  EXPECT_FALSE(fs::exists(at("s.qf")));
}

// Hand-made archives: a.txt ('A') and ~1.txt ('B') as raw members, then
// the name table. Each row breaks the table one way; the archive is
// refused whole (exit 2) before anything is written.
TEST_F(Names, DamagedNameTablesRefuseTheArchive) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs good = {{"~1.txt", "res/long.txt"}};
  struct Row {
    const char* label;
    std::vector<std::string> order;  // entry names; "T" is the table
    Bytes table;
    const char* error;
    uint32_t table_size = 0;  // 0: the table's own size
  } rows[] = {
      {"bad magic", {"a.txt", "~1.txt", "T"}, table_bytes(good, -1, "QFNAMES2"),
       "damaged name table: no \"QFNAMES1\" header"},
      {"more pairs counted than present", {"a.txt", "~1.txt", "T"}, table_bytes(good, 2),
       "damaged name table: pair 1 at offset"},
      {"bytes after the last pair", {"a.txt", "~1.txt", "T"},
       [&] { Bytes t = table_bytes(good); t.push_back('x'); return t; }(),
       "damaged name table: 1 bytes after its 1 pairs"},
      {"an empty full name", {"a.txt", "~1.txt", "T"}, table_bytes({{"~1.txt", ""}}),
       "its full name is empty"},
      {"a short name listed twice", {"a.txt", "~1.txt", "T"},
       table_bytes({{"~1.txt", "p/one"}, {"~1.txt", "p/two"}}),
       "short name ~1.txt is listed twice"},
      {"a short name of no member", {"a.txt", "~1.txt", "T"}, table_bytes({{"~9.txt", "p/x"}}),
       "short name ~9.txt is no member of the archive"},
      {"a full name that is another member's", {"a.txt", "~1.txt", "T"},
       table_bytes({{"~1.txt", "a.txt"}}), "it names member a.txt twice"},
      {"two short names with one full name", {"a.txt", "~1.txt", "T"},
       table_bytes({{"a.txt", "p/same"}, {"~1.txt", "p/same"}}), "it names member p/same twice"},
      {"the table not last", {"a.txt", "T", "~1.txt"}, table_bytes(good),
       "is not the last member"},
      {"the table past the raw stream", {"a.txt", "~1.txt", "T"}, table_bytes(good),
       "go past its", 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const uint32_t table_size = row.table_size ? row.table_size : static_cast<uint32_t>(row.table.size());
    Bytes a = ab::header(static_cast<uint32_t>(row.order.size()));
    Bytes raw;
    for (const std::string& n : row.order) {
      if (n == "T") {
        ab::entry(&a, kTable, "raw", table_size);
        raw.insert(raw.end(), row.table.begin(), row.table.end());
      } else {
        ab::entry(&a, n, "raw", 1);
        raw.push_back(n == "a.txt" ? 'A' : 'B');
      }
    }
    ab::record(&a, QUILLFOLD_RAW_STREAM, raw);
    put(at("bad.qf"), a);
    for (const char* mode : {"-x", "-t", "--test", "-d"}) {
      SCOPED_TRACE(mode);
      fs::remove_all(at("x"));
      fs::create_directories(at("x/inner"));
      Result r = run(std::string(mode) + " -f " + at("bad.qf") + " -C " + at("x/inner"));
      EXPECT_EQ(2, r.status);
      EXPECT_NE(std::string::npos, r.err.find(row.error)) << r.err;
      EXPECT_EQ("", r.out);
      EXPECT_TRUE(nothing_written());
    }
  }
}

// A full name that would leave the target is refused like any hostile
// member name; the members beside it still come out.
TEST_F(Names, HostileFullNamesAreRefused) {
  for (const std::string name : {"../escape.txt", "/abs/x.txt", "p/../../x.txt"}) {
    SCOPED_TRACE(name);
    Bytes a = ab::header(3);
    ab::entry(&a, "a.txt", "raw", 1);
    ab::entry(&a, "~1.txt", "raw", 1);
    const Bytes table = table_bytes({{"~1.txt", name}});
    ab::entry(&a, kTable, "raw", static_cast<uint32_t>(table.size()));
    Bytes raw = {'A', 'B'};
    raw.insert(raw.end(), table.begin(), table.end());
    ab::record(&a, QUILLFOLD_RAW_STREAM, raw);
    put(at("evil.qf"), a);
    fs::remove_all(at("x"));
    fs::create_directories(at("x/inner"));
    Result r = run("-x -f " + at("evil.qf") + " -C " + at("x/inner"));
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("refused")) << r.err;
    EXPECT_EQ(Bytes{'A'}, get(at("x/inner/a.txt")));
    EXPECT_FALSE(fs::exists(at("x/escape.txt")));
    EXPECT_FALSE(fs::exists(at("x/inner/~1.txt")));
    EXPECT_FALSE(fs::exists(at("x/inner/" + std::string(kTable))));
    // Compared, the name is refused too: nothing outside -C is read, even
    // where a file of the same contents waits there.
    put(at("x/escape.txt"), {'B'});
    r = run("-d -f " + at("evil.qf") + " -C " + at("x/inner"));
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("refused")) << r.err;
    fs::remove(at("x/escape.txt"));
  }
}

// Files without a format driver: one summary line, each file only with -v;
// a file its driver refuses is named either way.
TEST_F(Names, FallbackIsOneLineUnlessVerbose) {
  put(at("src/a.txt"), {'a'});
  put(at("src/res/b.png"), {'b'});
  put(at("src/bad.dex"), Bytes(100, 0x64));  // not DEX
  struct Case {
    const char* flags;
    bool per_file;
  } cases[] = {{"", false}, {"-v", true}, {"-v -f -", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string to = std::string(c.flags).find("-f -") != std::string::npos
                               ? std::string(" >") + at("piped.qf")
                               : " -f " + at("a.qf");
    Result r = run(std::string("-c ") + c.flags + " -C " + at("src") + " ." + to);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("quillfold: 2 of 3 files kept whole (no format driver)\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("quillfold: bad.dex: not codable by its format driver: "
                                            "kept whole by the raw fallback driver\n"));
    for (const char* name : {"a.txt", "res/b.png"})
      EXPECT_EQ(c.per_file, r.err.find(std::string("quillfold: ") + name +
                                       ": no format driver: kept whole by the raw fallback "
                                       "driver\n") != std::string::npos)
          << name;
  }
  // A tree whose every file has a driver prints no summary at all.
  fs::remove_all(at("src"));
  put(at("src/only.raw"), {'r'});
  Result r = run("-c -f " + at("b.qf") + " -C " + at("src") + " .");
  ASSERT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
}

// The summary by kind: bytes in are the members', and with --plain the
// kinds' bytes out add up to the archive less its 16-byte header, plus one
// 8-byte record head for each further kind that shares a stream (here the
// raw stream, shared by the native and the other kind).
TEST_F(Names, StatsSumUpByKind) {
  put(at("src/a.txt"), Bytes(300, 'a'));
  put(at("src/lib/x.so"), Bytes(50, 'x'));  // refused by the native driver: native, kept whole
  put(at("src/" + std::string(80, 'r') + ".xml"), Bytes(20, 'r'));
  ASSERT_EQ(0, run("-c --plain -f " + at("p.qf") + " -C " + at("src") + " .").status);
  Result r = run("-t --stats -f " + at("p.qf"));
  ASSERT_EQ(0, r.status) << r.err;
  auto row = [&](const std::string& kind) {
    const size_t at_row = r.out.find("\n" + kind + " ");
    EXPECT_NE(std::string::npos, at_row) << kind << "\n" << r.out;
    std::string line = r.out.substr(at_row + 1, r.out.find('\n', at_row + 1) - at_row - 1);
    line.erase(std::remove(line.begin(), line.end(), ','), line.end());
    std::vector<uint64_t> v;
    std::istringstream in(line.substr(kind.size()));
    for (uint64_t n; in >> n;) v.push_back(n);
    return v;  // files, bytes in, bytes out
  };
  EXPECT_EQ((std::vector<uint64_t>{0, 0, 0}), row("DEX"));
  EXPECT_EQ(1u, row("native").at(0));
  EXPECT_EQ(50u, row("native").at(1));
  EXPECT_EQ(2u, row("other").at(0));
  std::vector<uint64_t> all = row("all");
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(3u, all[0]);
  const uint64_t archive = get(at("p.qf")).size();
  EXPECT_LT(370u, all[1]);  // 370 member bytes and the name table
  EXPECT_EQ(archive - 16 + 8, all[2]);
}

}  // namespace
