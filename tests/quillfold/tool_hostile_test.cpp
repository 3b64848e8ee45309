// The quillfold tool against hostile archives, hostile targets and awkward
// inputs, through its real binary started as a child: each case has its
// exit code and the words its message must hold. Archive reads run under a
// 512 MiB address-space cap that a reader bounded by its input never
// reaches (a child that is killed or aborts fails the case); the peak
// resident size of every child is printed for the record, not asserted.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/quillfold/archive_bytes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports sanitizers through __has_feature and GCC through __SANITIZE_ADDRESS__ or
// __SANITIZE_THREAD__, so both are probed. Should one compiler answer both ways, the repeated
// define has the same body and stays valid.
#define QF_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define QF_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QF_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define QF_TEST_TSAN 1
#endif

namespace {

namespace fs = std::filesystem;
using archive_bytes::Bytes;
namespace ab = archive_bytes;

// 512 << 20 is 536,870,912 bytes. The child sets it as soft and hard limit alike.
const uint64_t kAddressCap = 512ull << 20;

struct Child {
  int status;  // exit code, or -1 when the child was killed
  std::string out, err;
  long peak_kib;
};

// The defaults impose nothing. Limits are applied in the forked child just before exec, so the
// tool inherits them and the test process keeps its own.
struct Limits {
  bool cap_memory = false;
  uint64_t file_size = 0;  // RLIMIT_FSIZE in bytes, 0: none
};

// Why the address-space cap cannot apply in this build, or NULL.
const char* no_cap_reason() {
#if defined(QF_TEST_ASAN)
  return "AddressSanitizer reserves terabytes of address space";
#elif defined(QF_TEST_TSAN)
  return "ThreadSanitizer maps its shadow memory over most of the address space";
#else
  // The cap would fall on the emulator, since that is the process exec starts, and so count the
  // emulator's own mappings too.
  if (getenv("SIM_EXEC_WRAPPER")) return "the tool runs under an emulator";
  return nullptr;
#endif
}

// A file that cannot be opened reads as empty, so a missing file shows up as a content mismatch in
// the caller.
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of its statement, so the bytes are written out before a
// child started next opens the file.
void spill(const std::string& path, const Bytes& b) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Gives each test its own scratch directory and starts the tool by fork and exec without a shell,
// so arguments need no quoting. Each run overwrites the stdout and stderr files in that directory;
// what a run printed survives only in the Child it returned.
class ToolChild : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillfold-hostile-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& p) const { return dir_ + "/" + p; }

  // Runs the tool with `args`, standard input from `in` (empty: /dev/null).
  Child run(const std::vector<std::string>& args, const std::string& in = "",
            Limits limits = Limits()) {
    std::vector<std::string> argv;
    // No shell splits the wrapper here, so it is cut at white space: a command with two options
    // becomes three leading arguments, and the tool's path follows them.
    if (const char* wrapper = getenv("SIM_EXEC_WRAPPER")) {
      std::istringstream words(wrapper);
      for (std::string w; words >> w;) argv.push_back(w);
    }
    argv.push_back(QUILLFOLD_TOOL);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = at("stdout"), err = at("stderr");
    pid_t pid = fork();
    if (pid == 0) {
      int fd0 = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
      int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // _exit leaves without flushing stdio buffers copied from the parent or running its exit
      // handlers, which would print test output twice. No case expects 126, so a failed setup
      // cannot pass for a result of the tool.
      if (fd0 < 0 || fd1 < 0 || fd2 < 0) _exit(126);
      dup2(fd0, 0);
      dup2(fd1, 1);
      dup2(fd2, 2);
      // The hard limit is lowered along with the soft one, so an unprivileged tool cannot raise it
      // again. Both survive exec.
      if (limits.cap_memory && !no_cap_reason()) {
        struct rlimit r = {kAddressCap, kAddressCap};
        setrlimit(RLIMIT_AS, &r);
      }
      if (limits.file_size) {
        // An ignored signal stays ignored across exec. With the default action the kernel would
        // kill the tool at the limit, and the test would see -1 instead of the tool's own error
        // exit.
        signal(SIGXFSZ, SIG_IGN);  // writes then fail with EFBIG
        struct rlimit r = {limits.file_size, limits.file_size};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      // execvp takes mutable pointers ended by a null one. They point into the strings of argv,
      // which must not change from here until exec.
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(&a[0]);
      v.push_back(nullptr);
      execvp(v[0], v.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 gives the usage of this one child, where getrusage would give the maximum over all
    // children waited for so far. The output files are read only after it returns, when the child
    // has finished writing.
    wait4(pid, &status, 0, &usage);
    Bytes o = slurp(out), e = slurp(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(o.begin(), o.end()),
            std::string(e.begin(), e.end()), usage.ru_maxrss};
  }

  // Plain bytes wrapped by the zstd tool.
  Bytes zstd(const Bytes& plain) {
    // Both scratch names are reused by every call, which is fine because the result is returned as
    // bytes. The zstd command must be on the PATH; if it fails, the test is marked failed but goes
    // on.
    spill(at("plain.tmp"), plain);
    EXPECT_EQ(0, system(("zstd -q -f -c " + at("plain.tmp") + " >" + at("plain.zst")).c_str()));
    return slurp(at("plain.zst"));
  }

  std::string dir_;
};

// A valid archive of raw members, as the tool writes it.
Bytes raw_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  // The members share one record holding their bytes in entry order, so its length is the sum of
  // the entry sizes: members of 5000 bytes and 1 byte give a record of 5001 values.
  Bytes b = ab::header(static_cast<uint32_t>(members.size()));
  Bytes values;
  for (const auto& m : members) {
    ab::entry(&b, m.first, "raw", static_cast<uint32_t>(m.second.size()));
    values.insert(values.end(), m.second.begin(), m.second.end());
  }
  // When every member is empty there are no values, and the archive ends after its entry table.
  if (!values.empty()) ab::record(&b, QUILLFOLD_RAW_STREAM, values.size(), values);
  return b;
}

// One row of the table. The archive is built only when its row runs, and the builder gets the
// fixture because wrapping in zstd needs the scratch directory.
struct Hostile {
  const char* name;
  std::function<Bytes(ToolChild*)> make;
  int exit;              // for -x and --test alike
  const char* message;   // words the message holds ("" for none)
  const char* extracted = "";  // a member -x must still write ("" for none)
};

// Exposes the fixture's zstd wrapping to the table's builders.
class HostileArchives : public ToolChild {
 public:
  // zstd() is protected in the base class, and the builders are lambdas in a free function, so
  // they need this public way in.
  Bytes wrap(const Bytes& plain) { return zstd(plain); }
};

std::vector<Hostile> hostile_cases() {
  std::vector<Hostile> out;
  // The records cover every stream slot but bring no values, while the member asks for 10. Having
  // a record for its stream must not count as having its values.
  out.push_back({"65536 empty records, a member without values", [](ToolChild*) {
                   Bytes b = ab::header(1);
                   ab::entry(&b, "a.raw", "raw", 10);
                   for (uint32_t i = 0; i < QUILLFOLD_MAX_STREAM_SLOTS; ++i) ab::record(&b, i, 0, {});
                   return b;
                 }, 2, "its values are missing"});
  // Here the raw stream does hold a value, but one against the 10 the member needs, so a check for
  // an empty stream alone would not catch it.
  out.push_back({"65536 one-byte records, a member short of values", [](ToolChild*) {
                   Bytes b = ab::header(1);
                   ab::entry(&b, "a.raw", "raw", 10);
                   for (uint32_t i = 0; i < QUILLFOLD_MAX_STREAM_SLOTS; ++i)
                     ab::record(&b, i, 1, {0x41});
                   return b;
                 }, 2, "its values are missing"});
  // The header claims 8,000,000 entries and 20,000 follow. At 76 bytes an entry the claimed table
  // would take 608,000,000 bytes, more than the address-space cap, so the count has to be refused
  // before room is made for it. The repeated entries compress well, so the file itself is small.
  out.push_back({"8 million zero-size entries, zstd-wrapped", [](ToolChild* t) {
                   Bytes b = ab::header(8000000);
                   for (int i = 0; i < 20000; ++i) ab::entry(&b, "e.raw", "raw", 0);
                   // The cast holds because the one test that walks this table passes itself, a
                   // HostileArchives.
                   return static_cast<HostileArchives*>(t)->wrap(b);
                 }, 2, "entry count"});
  // 1u << 30 is 1,073,741,824 bytes, twice the cap. Reserving the member's size before comparing
  // it with the single value present would fail the case.
  out.push_back({"one member claims 1 GiB", [](ToolChild*) {
                   Bytes b = ab::header(1);
                   ab::entry(&b, "big.raw", "raw", 1u << 30);
                   ab::record(&b, QUILLFOLD_RAW_STREAM, 1, {'x'});
                   return b;
                 }, 2, "its values are missing"});
  // The claimed length is 2,147,483,647, the largest signed 32-bit value, with 100 bytes of
  // payload behind it.
  out.push_back({"a record claims 2 GiB, 100 bytes follow", [](ToolChild*) {
                   Bytes b = ab::header(1);
                   ab::entry(&b, "a.raw", "raw", 100);
                   ab::record(&b, QUILLFOLD_RAW_STREAM, 0x7FFFFFFF, Bytes(100, 1));
                   return b;
                 }, 2, "damaged archive"});
  out.push_back({"entry count without entries", [](ToolChild*) { return ab::header(1000); }, 2,
                 "ends inside its header or entry table"});
  // The plain archive is cut at byte 200 and each part compressed as its own frame. The header and
  // two entries take 16 + 2 * 76 = 168 bytes and the record head 8, so the cut falls 24 values
  // into the record, and the reader must carry on across frames. The skippable frames hold 3, 0
  // and 70,000 bytes.
  out.push_back({"skippable frames before, between and after the frames", [](ToolChild* t) {
                   Bytes plain = raw_archive({{"a.raw", std::string(5000, 'a')}, {"b.raw", "b"}});
                   auto* h = static_cast<HostileArchives*>(t);
                   Bytes first = h->wrap(Bytes(plain.begin(), plain.begin() + 200));
                   Bytes second = h->wrap(Bytes(plain.begin() + 200, plain.end()));
                   Bytes z = ab::skippable_frame(0, {1, 2, 3});
                   z.insert(z.end(), first.begin(), first.end());
                   Bytes mid = ab::skippable_frame(15, {});
                   z.insert(z.end(), mid.begin(), mid.end());
                   z.insert(z.end(), second.begin(), second.end());
                   Bytes end = ab::skippable_frame(7, Bytes(70000, 9));
                   z.insert(z.end(), end.begin(), end.end());
                   return z;
                 }, 0, "", "b.raw"});
  // From x/target this name would land in x, the folder the test lists afterwards. ok.raw comes
  // after the refused member, so finding it proves that extraction went on.
  out.push_back({"member name escaping the target", [](ToolChild*) {
                   return raw_archive({{"../escape.raw", "e"}, {"ok.raw", "o"}});
                 }, 2, "refused", "ok.raw"});
  out.push_back({"absolute member name", [](ToolChild*) {
                   return raw_archive({{"/tmp/abs.raw", "e"}, {"ok.raw", "o"}});
                 }, 2, "absolute member name: refused", "ok.raw"});
  // One path cannot be both file and folder. This row and the next cover the two orders, since
  // each meets a different obstacle: a file where a folder is needed, then a folder where a file
  // is needed.
  out.push_back({"a member file, then a member beneath it", [](ToolChild*) {
                   return raw_archive({{"f", "1"}, {"f/g", "2"}, {"ok.raw", "o"}});
                 }, 2, "f/g: its folder f is an earlier member file: refused", "ok.raw"});
  out.push_back({"a member beneath a folder, then the folder as a file", [](ToolChild*) {
                   return raw_archive({{"d/g", "1"}, {"d", "2"}, {"ok.raw", "o"}});
                 }, 2, "d: an earlier member is a folder of this name: refused", "ok.raw"});
  out.push_back({"no driver for a member", [](ToolChild*) {
                   Bytes b = ab::header(1);
                   ab::entry(&b, "a.zzz", "zzz", 1);
                   ab::record(&b, QUILLFOLD_RAW_STREAM, 1, {'x'});
                   return b;
                 }, 2, "no format driver for extension \"zzz\""});
  return out;
}

TEST_F(HostileArchives, TestAndExtractAgreeAndStayBounded) {
  if (const char* why = no_cap_reason()) printf("address-space cap not applied: %s\n", why);
  for (const Hostile& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    spill(at("h.qf"), c.make(this));
    Limits capped;
    capped.cap_memory = true;
    Child t = run({"--test", "-f", at("h.qf")}, "", capped);
    // Clearing x keeps files of an earlier row from satisfying this one. The target sits one level
    // down so that a name climbing out by one step still lands where the loop below looks.
    fs::remove_all(at("x"));
    fs::create_directories(at("x/target"));
    Child x = run({"-x", "-f", at("h.qf"), "-C", at("x/target")}, "", capped);
    printf("%-58s exit %d  peak %ld KiB (--test), %ld KiB (-x)\n", c.name, t.status, t.peak_kib,
           x.peak_kib);
    EXPECT_EQ(c.exit, t.status) << t.err;
    EXPECT_EQ(c.exit, x.status) << x.err;
    // A row with an empty message passes here whatever was printed, because find("") returns 0.
    EXPECT_NE(std::string::npos, t.err.find(c.message)) << t.err;
    // Only the presence of a message is compared between the modes; its wording is checked for
    // --test alone.
    EXPECT_EQ(t.err.empty(), x.err.empty()) << x.err;
    // Nothing lands beside the target; members after a refused one do land.
    for (const auto& e : fs::directory_iterator(at("x")))
      EXPECT_EQ("target", e.path().filename().string());
    if (*c.extracted) {
      EXPECT_TRUE(fs::exists(at("x/target/") + c.extracted));
    }
  }
}

// A cut archive must never pass as a shorter whole one, wherever the cut falls: header, entry
// table, record head, values or zstd frame.
TEST_F(HostileArchives, EveryTruncationFailsInBothModes) {
  Bytes plain = raw_archive({{"a.raw", std::string(300, 'a')}, {"d/b.raw", "bb"}});
  struct Form {
    const char* name;
    Bytes bytes;
  } forms[] = {{"plain", plain}, {"zstd", wrap(plain)}};
  for (const Form& f : forms) {
    // The plain form is 16 + 2 * 76 + 8 + 302 = 478 bytes, so it is cut at 0, 3, 6 up to 477; a
    // form of at most 200 bytes is cut at every length. The full length is left out because it
    // would succeed.
    for (size_t n = 0; n < f.bytes.size(); n += (f.bytes.size() > 200 ? 3 : 1)) {
      SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(n));
      spill(at("cut.qf"), Bytes(f.bytes.begin(), f.bytes.begin() + n));
      Limits capped;
      capped.cap_memory = true;
      Child t = run({"--test", "-f", at("cut.qf")}, "", capped);
      EXPECT_EQ(2, t.status) << t.err;
      EXPECT_NE(std::string::npos, t.err.find("quillfold: ")) << "a message says why";
      // Extraction runs on a sample: every third cut when the step is 3, every ninth when it is 1.
      // Both begin with the empty file.
      if (n % 9 == 0) {
        fs::remove_all(at("cut"));
        Child x = run({"-x", "-f", at("cut.qf"), "-C", at("cut")}, "", capped);
        EXPECT_EQ(2, x.status) << x.err;
      }
    }
  }
}

// Links already in the target: a member is never written through one, the
// message names it, the rest comes out, nothing outside changes.
TEST_F(HostileArchives, LinksInTheTargetAreNotFollowed) {
  // Each case puts a link in the way of one of the first three members. ok/z.raw has none in its
  // path and comes last, so it shows that a refusal does not stop the rest.
  spill(at("links.qf"), raw_archive({{"sub/x.raw", "x"},
                                     {"deep/er/y.raw", "y"},
                                     {"file.raw", "f"},
                                     {"ok/z.raw", "z"}}));
  struct Case {
    const char* name;
    const char* link;   // made in the target, pointing outside
    const char* refused;  // the member refused, "" for none
  } cases[] = {
      {"a folder link", "sub", "sub/x.raw: sub is a symbolic link: refused"},
      {"a link deeper down", "deep/er", "deep/er/y.raw: deep/er is a symbolic link: refused"},
      {"a link under the member's own name", "file.raw", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("t"));
    fs::remove_all(at("outside"));
    fs::create_directories(at("outside"));
    // A write through the file.raw link would turn this "old" into "f"; one through a folder link
    // would add a file beside it.
    spill(at("outside/file.raw"), {'o', 'l', 'd'});
    fs::path link = at("t/" + std::string(c.link));
    // For deep/er this makes deep a real folder, so the link is the second component and a check
    // of the first alone would miss it.
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(at("outside"), link);
    // This case needs a link to a file, so the folder link just made is replaced. fs::remove
    // deletes the link itself and leaves what it points to.
    if (std::string(c.link) == "file.raw") {
      fs::remove(link);
      fs::create_symlink(at("outside/file.raw"), link);
    }
    Child x = run({"-x", "-f", at("links.qf"), "-C", at("t")});
    // A link in place of a folder is refused with exit 2; a link under the member's own name is
    // replaced and counts as success.
    EXPECT_EQ(*c.refused ? 2 : 0, x.status) << x.err;
    if (*c.refused) {
      EXPECT_NE(std::string::npos, x.err.find(c.refused)) << x.err;
    }
    // Outside: exactly what was there.
    std::vector<std::string> outside;
    for (const auto& e : fs::recursive_directory_iterator(at("outside")))
      outside.push_back(fs::relative(e.path(), at("outside")).string());
    EXPECT_EQ(std::vector<std::string>{"file.raw"}, outside);
    EXPECT_EQ((Bytes{'o', 'l', 'd'}), slurp(at("outside/file.raw")));
    EXPECT_EQ((Bytes{'z'}), slurp(at("t/ok/z.raw")));
    if (std::string(c.link) == "file.raw") {
      // slurp follows links, so the content check below could pass through a surviving link; this
      // one shows that a regular file took its place.
      EXPECT_FALSE(fs::is_symlink(at("t/file.raw")));
      EXPECT_EQ((Bytes{'f'}), slurp(at("t/file.raw")));
    }
  }
}

TEST_F(ToolChild, ListingQuotesControlCharacters) {
  // The listing prints one name per line, so a raw newline would look like two members. Newline,
  // tab, backslash and bell become C escapes, and byte 0x7f, which has no letter, becomes octal
  // \177.
  spill(at("n.qf"), raw_archive({{"two\nlines.raw", "a"}, {"tab\there\\.raw", "b"},
                                 {"bell\a\x7f.raw", "c"}}));
  Child t = run({"-t", "-f", at("n.qf")});
  EXPECT_EQ(0, t.status) << t.err;
  EXPECT_EQ("two\\nlines.raw\ntab\\there\\\\.raw\nbell\\a\\177.raw\n", t.out);
}

// Packing: what is left out is named; the exit code says so at the end.
TEST_F(ToolChild, PackingReportsWhatItLeavesOut) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& src)> setup;  // false: cannot be made here
    std::vector<std::string> paths;
    int exit;
    const char* message;
    std::vector<std::string> listed;  // members of the archive written; none: kept old
  };
  auto fifo = [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; };
  auto socket_at = [](const std::string& p) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (p.size() >= sizeof a.sun_path) return false;
    // The length test above leaves room for the terminating NUL, so this copy fits.
    strcpy(a.sun_path, p.c_str());
    // bind creates the socket's node in the file system, and it stays after close, so the packer
    // finds it there.
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  };
  // A path that does not exist gives exit 2 even though the rest is packed, while a special file
  // is only reported and leaves the exit at 0. In the FIFO case d is named before a.raw but listed
  // after it: the archive does not follow argument order.
  std::vector<Case> cases = {
      {"a missing path among good ones", [](const std::string&) { return true; },
       {"a.raw", "missing.raw", "b.raw"}, 2, "missing.raw: No such file or directory",
       {"a.raw", "b.raw"}},
      {"a FIFO in a folder", [&](const std::string& s) { return fifo(s + "/d/pipe"); }, {"d", "a.raw"},
       0, "d/pipe: fifo ignored", {"a.raw", "d/c.raw"}},
      {"a socket named", [&](const std::string& s) { return socket_at(s + "/sock"); },
       {"sock", "a.raw"}, 0, "sock: socket ignored", {"a.raw"}},
      {"a device node", [](const std::string& s) {
         // Making a device node takes privileges an ordinary user lacks; without them this returns
         // false and the case is skipped.
         return mknod((s + "/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
       }, {"null", "a.raw"}, 0, "null: character device ignored", {"a.raw"}},
      {"everything skipped", [&](const std::string& s) { return fifo(s + "/p2"); },
       {"p2", "gone.raw"}, 2, "nothing packed: no archive written", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("src"));
    spill(at("src/a.raw"), {'a'});
    spill(at("src/b.raw"), {'b'});
    spill(at("src/d/c.raw"), {'c'});
    if (!c.setup(at("src"))) {
      printf("SKIP %s: cannot be made here (%s)\n", c.name, strerror(errno));
      continue;
    }
    // An old archive at the path, to see whether it is kept.
    spill(at("old.qf"), raw_archive({{"old.raw", "o"}}));
    std::vector<std::string> args = {"-c", "--plain", "-f", at("old.qf"), "-C", at("src")};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    Child p = run(args);
    EXPECT_EQ(c.exit, p.status) << p.err;
    EXPECT_NE(std::string::npos, p.err.find(c.message)) << p.err;
    Child t = run({"-t", "-f", at("old.qf")});
    std::string want;
    // An empty list means no archive was written, so the listing must still show the old one's
    // single member.
    for (const std::string& m : c.listed.empty() ? std::vector<std::string>{"old.raw"} : c.listed)
      want += m + "\n";
    EXPECT_EQ(want, t.out);
  }
}

// A write that fails (here: past RLIMIT_FSIZE, as on a full disk) names the
// real cause and leaves the old archive in place.
TEST_F(ToolChild, AFailedWriteNamesItsCause) {
  spill(at("old.qf"), raw_archive({{"old.raw", "o"}}));
  Limits small;
  // The limit is 65,536 bytes against 200,000 bytes of noise. The fixed seed gives the same noise
  // on each run.
  small.file_size = 64 * 1024;
  for (const char* wrapping : {"--plain", "--zstd=1"}) {
    SCOPED_TRACE(wrapping);
    std::mt19937 rng(5);  // incompressible, so every wrapping passes the limit
    Bytes noise(200000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    spill(at("src/big.raw"), noise);
    Child p = run({"-c", wrapping, "-f", at("old.qf"), "-C", at("src"), "big.raw"}, "", small);
    EXPECT_EQ(2, p.status);
    EXPECT_NE(std::string::npos, p.err.find("cannot write the archive: File too large")) << p.err;
    EXPECT_EQ("old.raw\n", run({"-t", "-f", at("old.qf")}).out);
  }
  // A leftover temporary file would carry ".qf." inside its name; old.qf ends in ".qf" and does
  // not match.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".qf.")) << e.path();

  // A disk that really fills: a 64 KiB tmpfs in a private mount namespace,
  // where the machine allows one.
  fs::create_directories(at("full"));
  const std::string mount = "mount -t tmpfs -o size=64k none " + at("full");
  // This first run only probes whether the mount is allowed. Its namespace, and the tmpfs with it,
  // vanish when the shell ends, so the command below mounts again.
  if (getenv("SIM_EXEC_WRAPPER") ||
      system(("unshare -m sh -c '" + mount + "' 2>/dev/null").c_str()) != 0) {
    printf("SKIP full tmpfs: no private mount namespace here\n");
    return;
  }
  // The tmpfs is visible only inside this shell, so cat and ls must run there too. The tool's
  // status is kept in rc because they would overwrite it, and the outer redirections write outside
  // the full disk.
  const std::string cmd = "unshare -m sh -c '" + mount + " && printf old >" + at("full/a.qf") +
                          " && " + QUILLFOLD_TOOL + " -c --plain -f " + at("full/a.qf") + " -C " +
                          at("src") + " big.raw; rc=$?; cat " + at("full/a.qf") + "; ls -a " +
                          at("full") + "; exit $rc' >" + at("full.out") + " 2>" + at("full.err");
  int rc = system(cmd.c_str());
  Bytes err = slurp(at("full.err")), out = slurp(at("full.out"));
  std::string err_text(err.begin(), err.end()), out_text(out.begin(), out.end());
  EXPECT_EQ(2, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1) << err_text;
  EXPECT_NE(std::string::npos, err_text.find("cannot write the archive: No space left on device"))
      << err_text;
  // "old" was stored without a newline, so the first line of ls, the dot, follows it directly.
  EXPECT_EQ("old.\n..\na.qf\n", out_text) << "the old archive stays, no temporary file";
}

// -f - both ways through a pipe; -v names members; no progress line when
// standard error is not a terminal.
TEST_F(ToolChild, PipesVerboseAndNoProgressOffATerminal) {
  // 70,000 bytes exceed the usual 65,536-byte pipe buffer on Linux, so with --plain the packer
  // cannot finish until the extractor reads.
  spill(at("src/one.raw"), Bytes(70000, 1));
  spill(at("src/sub/two.raw"), {2});
  for (const char* wrapping : {"--plain", "", "-J"}) {
    SCOPED_TRACE(wrapping);
    fs::remove_all(at("out"));
    const char* wrapper = getenv("SIM_EXEC_WRAPPER");
    std::string tool = (wrapper ? std::string(wrapper) + " " : std::string()) + QUILLFOLD_TOOL;
    // The packer's standard output carries the archive, so its -v names go to standard error,
    // while the extractor's go to standard output. The shell returns the status of the last
    // command, here the extractor.
    std::string cmd = tool + " -c -v " + wrapping + " -f - -C " + at("src") + " . 2>" +
                      at("c.err") + " | " + tool + " -x -v -f - -C " + at("out") + " >" +
                      at("x.out") + " 2>" + at("x.err");
    ASSERT_EQ(0, system(cmd.c_str())) << std::string(slurp(at("c.err")).begin(), slurp(at("c.err")).end());
    EXPECT_EQ(Bytes(70000, 1), slurp(at("out/one.raw")));
    EXPECT_EQ(Bytes{2}, slurp(at("out/sub/two.raw")));
    Bytes names = slurp(at("x.out"));
    EXPECT_EQ("one.raw\nsub/two.raw\n", std::string(names.begin(), names.end()));
    Bytes packed = slurp(at("c.err"));
    std::string packed_text(packed.begin(), packed.end());
    EXPECT_NE(std::string::npos, packed_text.find("one.raw\nsub/two.raw\n")) << packed_text;
    // The progress line begins with a carriage return, so finding none means it was not drawn.
    EXPECT_EQ(std::string::npos, packed_text.find('\r'));
    Bytes x_err = slurp(at("x.err"));
    EXPECT_EQ(std::string::npos, std::string(x_err.begin(), x_err.end()).find('\r'));
  }
  // With the line due at once: on a terminal (a pty made by script(1)) it
  // shows; with standard error in a file it does not.
  const char* wrapper = getenv("SIM_EXEC_WRAPPER");
  const std::string pack = std::string("QUILLFOLD_PROGRESS_AFTER_MS=0 ") +
                           (wrapper ? std::string(wrapper) + " " : std::string()) +
                           QUILLFOLD_TOOL + " -c --plain -f " + at("p.qf") + " -C " + at("src") +
                           " .";
  ASSERT_EQ(0, system((pack + " 2>" + at("p.err")).c_str()));
  Bytes off_tty = slurp(at("p.err"));
  EXPECT_EQ(std::string::npos, std::string(off_tty.begin(), off_tty.end()).find("members"));
  // The first call tests whether script can make a pty. With -e it passes on the command's exit
  // status, so the assertion below covers the tool itself.
  if (!wrapper && system("script -qec true /dev/null >/dev/null 2>&1") == 0) {
    ASSERT_EQ(0, system(("script -qec '" + pack + "' /dev/null >" + at("tty.out")).c_str()));
    Bytes tty = slurp(at("tty.out"));
    EXPECT_NE(std::string::npos, std::string(tty.begin(), tty.end()).find("\rquillfold: 2/2 members"));
  } else {
    printf("SKIP progress on a terminal: script(1) cannot make a pty here\n");
  }
  Child v = run({"--version"});
  EXPECT_EQ(0, v.status);
  // rfind from position 0 can match only at the start, so 0 means the output begins with this
  // prefix.
  EXPECT_EQ(0u, v.out.rfind("quillfold ", 0)) << v.out;
  // A terminal is refused as either end of an archive only when it is one;
  // /dev/null is not, and holds no archive.
  Child empty = run({"-t", "-f", "-"});
  // run() was given no input file, so "-f -" reads /dev/null and gets zero bytes.
  EXPECT_EQ(2, empty.status);
  EXPECT_NE(std::string::npos, empty.err.find("not a quillfold archive")) << empty.err;
}

}  // namespace
