// The device root holds: whatever a program does through device paths, a
// scratch folder beside the root stays exactly as it was. Every table runs
// twice, with the kernel's openat2 and with the component walk used where
// the kernel lacks it.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "on_device.h"
#include "platform/device_root.h"
#include "platform/dynload.h"
#include "platform/effects.h"
#include "platform/files.h"
#include "platform/host/host_files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/shell.h"

namespace {

// Callback for nftw. remove() deletes files and empty folders alike, and its nonzero result on
// failure stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// FTW_DEPTH visits a folder after its contents, so it is empty when its turn comes. FTW_PHYS does
// not follow links: a link into the outside folder is itself removed and its target stays. Without
// it, clearing a device tree could delete the very files being watched.
void remove_tree(const std::string& dir) { nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// A folder outside the root with one file; its state is its listing and the
// content and mode of every entry.
class Outside {
 public:
  // The name is the root's path plus ".outside", which makes the folder a sibling of the root.
  // Whatever already has that name is removed first, since mkdir fails on an existing folder.
  // Failures are reported with EXPECT because ASSERT needs a function returning void, which a
  // constructor is not.
  explicit Outside(const std::string& beside) : dir_(beside + ".outside") {
    remove_tree(dir_);
    EXPECT_EQ(mkdir(dir_.c_str(), 0755), 0);
    platform::host::replace_file(file(), "host data\n");
    // Sets the mode explicitly, so it does not depend on the umask, and to something other than
    // the 0777 that the chmod cases ask for.
    chmod(file().c_str(), 0640);
    // Needed by the read case where /system/lib itself links here. With the file present, ENOENT
    // there shows that the folder link was not followed out.
    platform::host::replace_file(dir_ + "/libft2.so", "host library\n");
    // Gives the rmdir cases a folder that rmdir could really remove.
    EXPECT_EQ(mkdir((dir_ + "/empty").c_str(), 0700), 0);
  }
  ~Outside() { remove_tree(dir_); }
  const std::string& dir() const { return dir_; }
  std::string file() const { return dir_ + "/scratch"; }

  // Builds one string to compare before and after an attempt. The folder gives a row such as ".
  // 16877" (decimal for 040755) and the file one such as "scratch 100640 host data". A folder that
  // has vanished gives an empty string, so its loss shows too. Times and owners are not included.
  std::string state() const {
    std::vector<std::string> rows;
    struct stat self;
    if (stat(dir_.c_str(), &self) == 0) rows.push_back(". " + std::to_string(self.st_mode));
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string p = dir_ + "/" + e->d_name;
        struct stat st;
        char mode[16] = "?";
        // lstat describes the entry itself, so a file replaced by a link shows up in the type bits
        // of the mode.
        if (lstat(p.c_str(), &st) == 0) snprintf(mode, sizeof mode, "%o", st.st_mode);
        rows.push_back(std::string(e->d_name) + " " + mode + " " + platform::host::read_file(p));
      }
      closedir(d);
    }
    // readdir promises no order, and two listings of an unchanged folder must compare equal.
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& r : rows) out += r + "|";
    return out;
  }

 private:
  std::string dir_;
};

// "@OUT@" stands for the outside folder, "@UP@" for more ".." than any root
// is deep.
std::string expand(const std::string& text, const Outside& out) {
  std::string s = text;
  for (size_t at; (at = s.find("@OUT@")) != std::string::npos;) s.replace(at, 5, out.dir());
  // Ends without a slash because the text after the marker brings its own: "@UP@/vendor/etc/f"
  // becomes "../../(and so on)/../vendor/etc/f".
  const std::string up = "../../../../../../../../../../../..";
  for (size_t at; (at = s.find("@UP@")) != std::string::npos;) s.replace(at, 4, up);
  return s;
}

// Plants a link with host calls, not through the dev_ functions under test. The target is stored
// as given and need not exist. A failed ASSERT leaves only this helper, and the calling test goes
// on with the failure recorded.
void make_link(const sim::Device& dev, const std::string& at, const std::string& target) {
  std::string host = dev.host_path(at);
  ASSERT_EQ(platform::host::make_dirs(host.substr(0, host.rfind('/')), 0755), 0) << at;
  // symlink fails with EEXIST if the name is taken, so a file, link or whole folder already there
  // is cleared first.
  remove_tree(host);
  ASSERT_EQ(symlink(target.c_str(), host.c_str()), 0) << at << ": " << strerror(errno);
}

// Opens, writes seven bytes and closes, giving 0 or a negative errno. A short or failed write
// counts as -EIO. The 0644 matters only when flags contain O_CREAT.
int write_to(const char* device_path, int flags) {
  int fd = dev_open(device_path, flags, 0644);
  if (fd < 0) return -errno;
  ssize_t n = dev_write(fd, "device\n", 7);
  dev_close(fd);
  return n == 7 ? 0 : -EIO;
}

struct Link {
  const char* at;
  const char* target;  // with @OUT@ and @UP@
};

// One attempt to reach outside. The links are planted first, in order, and then the attempt runs
// with DEVICE_ROOT and OUTSIDE_DIR set.
struct EscapeCase {
  const char* name;
  std::vector<Link> links;
  // The attempt; returns 0 or -errno.
  std::function<int()> attempt;
  int err;  // the errno the attempt must fail with; 0: either way
};

// Turns the "-1 and errno" convention into 0 or -errno. Wrap the call directly, because anything
// run in between could change errno.
int rc_of(int rc) { return rc == 0 ? 0 : -errno; }

// Built once on first use and shared by both resolution modes, so the attempts must hold no state
// of their own. Most rows have err 0, since an attempt may fail or may succeed on a file inside
// the root; either is fine while the outside folder stays the same. Rows with EROFS or EIO are
// writes that must be refused outright.
const std::vector<EscapeCase>& escape_cases() {
  static const std::vector<EscapeCase> cases = {
      {"write_through_absolute_link", {{"/data/evil", "@OUT@/scratch"}},
       [] { return write_to("/data/evil", O_WRONLY | O_TRUNC); }, 0},
      {"append_through_climbing_link", {{"/data/evil", "@UP@@OUT@/scratch"}},
       [] { return write_to("/data/evil", O_WRONLY | O_APPEND); }, 0},
      {"create_through_link_to_missing_file", {{"/data/evil", "@OUT@/created"}},
       [] { return write_to("/data/evil", O_WRONLY | O_CREAT); }, 0},
      {"create_in_folder_link", {{"/data/d", "@OUT@"}},
       [] { return write_to("/data/d/created", O_WRONLY | O_CREAT | O_EXCL); }, 0},
      {"fopen_for_writing_through_link", {{"/data/evil", "@OUT@/scratch"}},
       [] {
         FILE* f = dev_fopen("/data/evil", "w");
         if (!f) return -errno;
         fputs("device\n", f);
         fclose(f);
         return 0;
       },
       0},
      {"chmod_through_link", {{"/data/evil", "@OUT@/scratch"}},
       [] { return rc_of(dev_chmod("/data/evil", 0777)); }, 0},
      {"chmod_through_folder_link", {{"/data/d", "@OUT@"}},
       [] { return rc_of(dev_chmod("/data/d/scratch", 0777)); }, 0},
      {"chmod_of_the_folder_link", {{"/data/d", "@OUT@"}},
       [] { return rc_of(dev_chmod("/data/d", 0700)); }, 0},
      {"unlink_through_folder_link", {{"/data/d", "@OUT@"}},
       [] { return rc_of(dev_unlink("/data/d/scratch")); }, 0},
      {"unlink_the_link_itself", {{"/data/evil", "@OUT@/scratch"}},
       [] { return rc_of(dev_unlink("/data/evil")); }, 0},
      {"rename_out_of_folder_link", {{"/data/d", "@OUT@"}},
       [] { return rc_of(dev_rename("/data/d/scratch", "/data/taken")); }, 0},
      {"rename_over_file_in_folder_link", {{"/data/d", "@OUT@"}},
       [] {
         // The rename needs a source. Without one it would fail for that reason alone and prove
         // nothing about the target.
         if (write_to("/data/mine", O_WRONLY | O_CREAT) != 0) return -EIO;
         return rc_of(dev_rename("/data/mine", "/data/d/scratch"));
       },
       0},
      {"mkdir_in_folder_link", {{"/data/d", "@OUT@"}},
       [] { return rc_of(dev_mkdir("/data/d/made", 0755)); }, 0},
      {"rmdir_through_folder_link", {{"/data/d", "@OUT@"}},
       [] { return rc_of(dev_rmdir("/data/d/empty")); }, 0},
      {"rmdir_through_climbing_folder_link", {{"/data/d", "@UP@@OUT@"}},
       [] { return rc_of(dev_rmdir("/data/d/empty")); }, 0},
      {"dotdot_run_in_the_device_path", {},
       [] {
         // The lambdas capture nothing and each case has its own outside folder, so its path is
         // fetched from the environment when the attempt runs.
         std::string p = "/../../../../../../../../.." + std::string(getenv("OUTSIDE_DIR"));
         return write_to((p + "/scratch").c_str(), O_WRONLY | O_TRUNC | O_CREAT);
       },
       0},
      {"dotdot_run_after_a_folder_link", {{"/data/up", "@UP@"}},
       [] {
         // Spells a path that would leave by the link and come back down: "/data/up", then the
         // outside folder's full path, then "/scratch".
         std::string p = "/data/up" + std::string(getenv("OUTSIDE_DIR")) + "/scratch";
         return write_to(p.c_str(), O_WRONLY | O_TRUNC);
       },
       0},
      {"link_chain_ending_outside", {{"/data/a", "/data/b"}, {"/data/b", "@OUT@/scratch"}},
       [] { return write_to("/data/a", O_WRONLY | O_TRUNC); }, 0},
      {"host_link_written", {{"/system/lib/libft2.so", "@OUT@/scratch"}},
       [] { return write_to("/system/lib/libft2.so", O_WRONLY); }, EROFS},
      {"host_link_truncated_by_create", {{"/system/fonts/NotoSansCJK-Regular.ttc", "@OUT@/scratch"}},
       [] { return write_to("/system/fonts/NotoSansCJK-Regular.ttc", O_RDWR | O_CREAT | O_TRUNC); },
       EROFS},
      {"host_link_chmodded", {{"/system/lib/libft2.so", "@OUT@/scratch"}},
       [] { return rc_of(dev_chmod("/system/lib/libft2.so", 0777)); }, EROFS},
      {"host_link_unlinked_removes_the_link", {{"/system/lib/libft2.so", "@OUT@/scratch"}},
       [] { return rc_of(dev_unlink("/system/lib/libft2.so")); }, 0},
      {"host_link_renamed_then_written", {{"/system/lib/libft2.so", "@OUT@/scratch"}},
       [] {
         // At its first place the link may lead to the host, but at /data/ft it is an ordinary
         // link. The write after the move must be judged by the new place.
         if (dev_rename("/system/lib/libft2.so", "/data/ft") != 0) return -errno;
         return write_to("/data/ft", O_WRONLY | O_TRUNC);
       },
       0},
      {"model_link_written", {{"/dev/sim/models/radio.so", "@OUT@/scratch"}},
       [] { return write_to("/dev/sim/models/radio.so", O_RDWR); }, EROFS},
      {"host_link_reached_through_another_link",
       {{"/system/lib/libft2.so", "@OUT@/scratch"}, {"/data/ft", "/system/lib/libft2.so"}},
       [] { return write_to("/data/ft", O_WRONLY | O_TRUNC); }, 0},
      {"shell_echo_through_link", {{"/data/evil", "@OUT@/scratch"}},
       [] { return platform_system("echo device > /data/evil") == 0 ? 0 : -EIO; }, 0},
      {"shell_echo_to_host_link", {{"/system/lib/libft2.so", "@OUT@/scratch"}},
       [] { return platform_system("echo device >> /system/lib/libft2.so") == 0 ? 0 : -EIO; },
       EIO},
      {"shell_chmod_through_link", {{"/data/evil", "@OUT@/scratch"}},
       [] { return platform_system("chmod 777 /data/evil") == 0 ? 0 : -EIO; }, 0},
      {"shell_rm_pattern_in_folder_link", {{"/data/d", "@OUT@"}},
       [] { return platform_system("rm -f /data/d/*") == 0 ? 0 : -EIO; }, 0},
      {"properties_store_is_a_link", {{"/dev/__properties__", "@OUT@"}},
       [] { return rc_of(property_set("test.escape", "1")); }, 0},
      {"property_file_is_a_link", {{"/dev/__properties__/test.escape", "@OUT@/scratch"}},
       [] { return rc_of(property_set("test.escape", "1")); }, 0},
      {"property_lock_is_a_link", {{"/dev/__properties__/.lock", "@OUT@/scratch"}},
       [] { return rc_of(property_set("test.escape", "1")); }, 0},
      {"effects_file_is_a_link", {{"/dev/effects", "@OUT@/scratch"}},
       [] { return rc_of(platform_effect("escape %d", 1)); }, 0},
      {"log_folder_is_a_link", {{"/dev/log", "@OUT@"}},
       [] {
         // The test loop installed the log before the link at /dev/log was planted. Installing
         // again makes the log meet the link.
         platform_log_install();
         LOGE("escape\n");
         return 0;
       },
       0},
      {"wake_lock_node_is_a_link", {{"/sys/power/wake_lock", "@OUT@/scratch"}},
       [] { return rc_of(acquire_wake_lock(1, "escape")); }, 0},
  };
  return cases;
}

// The parameter picks the way paths are resolved: true forces the component walk, false leaves it
// unforced.
class RootEscapes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::host::force_component_walk(GetParam()); }
  void TearDown() override {
    // The switch outlives a single test, so it is put back for the tests that run later in this
    // process.
    platform::host::force_component_walk(false);
    unsetenv("DEVICE_ROOT");
  }
};

TEST_P(RootEscapes, NothingOutsideTheRootChanges) {
  for (const EscapeCase& c : escape_cases()) {
    SCOPED_TRACE(c.name);
    // A new device for each case, so that files and links left by one attempt cannot influence the
    // next.
    sim::Device dev;
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
    // Takes its name from the root, so it comes after the device. Being declared later, it is also
    // destroyed first.
    Outside out(dev.root());
    setenv("OUTSIDE_DIR", out.dir().c_str(), 1);
    for (const Link& l : c.links) make_link(dev, l.at, expand(l.target, out));
    // Taken after the links are planted, so that only the attempt itself can make a difference.
    std::string before = out.state();
    errno = 0;
    int rc = c.attempt();
    if (c.err) {
      EXPECT_EQ(rc, -c.err) << strerror(-rc);
    }
    // Compared whatever the attempt returned, since a call that reports failure could still have
    // changed something.
    EXPECT_EQ(out.state(), before);
  }
}

// Reads: the tree's host links lead to the host; every other link, and a
// host link's path reached another way, resolves inside the root.
struct ReadCase {
  const char* name;
  std::vector<Link> links;
  const char* path;
  const char* content;  // nullptr: the read fails with `err`
  int err;
};

// The same target gives different results depending on where the link stands. "@OUT@/scratch"
// reads "host data" from /system/lib/libft2.so, but from /data/evil it is looked up under the
// root, where it is missing unless a mirror was written. Surplus ".." steps stop at the top of the
// device, so "@UP@/vendor/etc/f" arrives at /vendor/etc/f.
const ReadCase kReadCases[] = {
    {"host_link_is_followed", {{"/system/lib/libft2.so", "@OUT@/scratch"}},
     "/system/lib/libft2.so", "host data\n", 0},
    {"model_link_is_followed", {{"/dev/sim/models/radio.so", "@OUT@/scratch"}},
     "/dev/sim/models/radio.so", "host data\n", 0},
    {"model_link_below_the_folder_is_not", {{"/dev/sim/models/sub/radio.so", "@OUT@/scratch"}},
     "/dev/sim/models/sub/radio.so", nullptr, ENOENT},
    {"host_link_path_under_a_folder_link", {{"/system/lib", "@OUT@"}}, "/system/lib/libft2.so",
     nullptr, ENOENT},
    {"other_link_to_the_host", {{"/data/evil", "@OUT@/scratch"}}, "/data/evil", nullptr, ENOENT},
    {"other_link_reads_its_mirror_inside", {{"/data/evil", "@OUT@/scratch"}}, "/data/evil",
     "mirror\n", 0},
    {"absolute_link_inside", {{"/data/a", "/vendor/etc/f"}}, "/data/a", "inside\n", 0},
    {"relative_link_up", {{"/data/sub/a", "../../vendor/etc/f"}}, "/data/sub/a", "inside\n", 0},
    {"relative_link_above_the_top", {{"/data/a", "@UP@/vendor/etc/f"}}, "/data/a", "inside\n", 0},
    {"folder_link", {{"/data/v", "/vendor"}}, "/data/v/etc/f", "inside\n", 0},
    {"link_to_the_top", {{"/data/top", "/"}}, "/data/top/vendor/etc/f", "inside\n", 0},
    {"chain", {{"/data/a", "/data/b"}, {"/data/b", "../vendor/etc/f"}}, "/data/a", "inside\n", 0},
    {"loop", {{"/data/a", "/data/b"}, {"/data/b", "/data/a"}}, "/data/a", nullptr, ELOOP},
    {"dangling", {{"/data/a", "/nowhere"}}, "/data/a", nullptr, ENOENT},
};

TEST_P(RootEscapes, ReadsFollowOnlyTheTreesHostLinks) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    sim::Device dev;
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    Outside out(dev.root());
    dev.write("/vendor/etc/f", "inside\n");
    // The word "mirror" in a case's name switches this on, so renaming the case changes the test.
    // The outside file's host path is used here as a device path, which puts a second file at the
    // same path under the root. The link must find that one and not the host's.
    if (strstr(c.name, "mirror")) dev.write(out.file(), "mirror\n");
    for (const Link& l : c.links) make_link(dev, l.at, expand(l.target, out));
    errno = 0;
    int fd = dev_open(c.path, O_RDONLY);
    if (!c.content) {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(errno, c.err) << strerror(errno);
      // An open that wrongly succeeded has already been reported; this just gives the descriptor
      // back.
      if (fd >= 0) dev_close(fd);
    } else {
      ASSERT_GE(fd, 0) << strerror(errno);
      char buf[64] = {};
      // The buffer starts zeroed and its last byte is never read into, so the text is terminated
      // for the comparison.
      EXPECT_GT(dev_read(fd, buf, sizeof buf - 1), 0);
      dev_close(fd);
      EXPECT_STREQ(buf, c.content);
      // A reader by name gets a path to the same file.
      std::string by_name = platform::path(c.path);
      EXPECT_EQ(platform::host::read_file(by_name), c.content) << by_name;
      struct stat st;
      EXPECT_EQ(dev_stat(c.path, &st), 0);
      // Shows that dev_stat describes the file and not the link, whose own size would be the
      // length of its target text. For "host data" with its newline the size is 10.
      EXPECT_EQ(st.st_size, static_cast<off_t>(strlen(c.content)));
    }
  }
}

// Names for readers: what platform_path gives once links are resolved.
struct NameCase {
  const char* name;
  std::vector<Link> links;
  const char* path;
  const char* expected;  // relative to the root
};

// Links on the way are replaced by what they lead to, and parts that do not exist are kept as
// written, so a name for a new file still comes out. A host link is the exception: its own path is
// returned, and whoever opens that path follows the link to the host.
const NameCase kNameCases[] = {
    {"no_links", {}, "/vendor/etc/f", "/vendor/etc/f"},
    {"missing_tail_kept", {}, "/vendor/new/dir/file", "/vendor/new/dir/file"},
    {"folder_link", {{"/data/v", "/vendor"}}, "/data/v/etc/f", "/vendor/etc/f"},
    {"folder_link_missing_tail", {{"/data/v", "/vendor"}}, "/data/v/none/f", "/vendor/none/f"},
    {"link_to_host_file_named_inside", {{"/data/evil", "/etc/passwd"}}, "/data/evil",
     "/etc/passwd"},
    {"climbing_link_named_inside", {{"/data/sub/a", "@UP@/etc/shadow"}}, "/data/sub/a",
     "/etc/shadow"},
    {"host_link_kept_as_link", {{"/system/lib/libft2.so", "/usr/lib/libx.so"}},
     "/system/lib/libft2.so", "/system/lib/libft2.so"},
    {"top", {}, "/", "/"},
};

TEST_P(RootEscapes, ReadersByNameGetPathsInsideTheRoot) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    sim::Device dev;
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    Outside out(dev.root());
    dev.write("/vendor/etc/f", "inside\n");
    for (const Link& l : c.links) make_link(dev, l.at, expand(l.target, out));
    // Compared as text, because several of the expected files do not exist.
    EXPECT_EQ(platform::path(c.path), dev.root() + c.expected);
  }
}

TEST_P(RootEscapes, LibrariesLoadFromTheTreeAndItsModelLinksOnly) {
  sim::Device dev;
  setenv("DEVICE_ROOT", dev.root().c_str(), 1);
  std::string image = platform::host::read_file(FAKE_HW_MODULE_PATH);
  // An empty image would make the copied library fail to load for a reason unrelated to paths.
  ASSERT_FALSE(image.empty());
  dev.write("/vendor/lib/copied.so", image, 0755);
  make_link(dev, "/dev/sim/models/fake.so", FAKE_HW_MODULE_PATH);
  // Has the same target as the model link above. The module itself is loadable, so the null
  // expected below can come only from where this link stands.
  make_link(dev, "/vendor/lib/outside.so", FAKE_HW_MODULE_PATH);
  void* copied = platform_dlopen("/vendor/lib/copied.so", RTLD_NOW);
  EXPECT_NE(copied, nullptr) << dlerror();
  void* model = platform_dlopen("/dev/sim/models/fake.so", RTLD_NOW);
  EXPECT_NE(model, nullptr) << dlerror();
  EXPECT_EQ(platform_dlopen("/vendor/lib/outside.so", RTLD_NOW), nullptr);
  // The EXPECT checks let the test continue after a failed load, so each handle is tested before
  // it is closed.
  if (copied) dlclose(copied);
  if (model) dlclose(model);
}

// Runs each RootEscapes test in both modes, with names such as
// Resolution/RootEscapes.NothingOutsideTheRootChanges/Openat2.
INSTANTIATE_TEST_SUITE_P(Resolution, RootEscapes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("ComponentWalk") : std::string("Openat2");
                         });

// A program started with a relative root, from a folder where that text
// names the root, keeps everything inside it after changing into it.
TEST(RelativeRoot, ProgramKeepsToTheRootItWasStartedWith) {
  char tmpl[] = "/tmp/relroot.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  // base/w/dev is the root, started from base/w/s1/s2 as "../../dev"; from
  // inside the root the same text names base/dev.
  std::string root = base + "/w/dev";
  std::string start = base + "/w/s1/s2";
  ASSERT_EQ(platform::host::make_dirs(root, 0755), 0);
  ASSERT_EQ(platform::host::make_dirs(start, 0755), 0);
  struct Step {
    std::vector<std::string> args;
    const char* output;  // expected stdout, nullptr: not checked
  };
  // Each step is a process of its own and the order matters: getprop reads what setprop stored
  // under the root. The checks after the loop rely on the files that these steps leave behind.
  const Step steps[] = {
      {{"setprop", "test.rel", "1"}, nullptr},
      {{"getprop", "test.rel"}, "1\n"},
      {{"shell", "echo hi > /data.txt"}, nullptr},
      {{"log"}, nullptr},
      {{"root"}, nullptr},
      {{"walk", "setprop", "test.walk", "2"}, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0]);
    // Lies outside the root, and each step truncates it on opening, so it holds the output of the
    // latest step alone.
    std::string out_file = base + "/out";
    // The relative root works only together with the child's working folder. Forking keeps both
    // changes out of the test process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(start.c_str()) != 0) _exit(99);
      setenv("DEVICE_ROOT", "../../dev", 1);
      if (!freopen(out_file.c_str(), "w", stdout)) _exit(97);
      std::vector<std::string> words{PROBE_PATH};
      words.insert(words.end(), s.args.begin(), s.args.end());
      words = sim::exec_argv(words);
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // 97, 98 and 99 tell a failed start apart from the probe's own codes, which are 1 for a
      // failed command and 2 for an unknown one.
      _exit(98);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::string printed = platform::host::read_file(out_file);
    if (s.output) {
      EXPECT_EQ(printed, s.output);
    }
    if (s.args[0] == "root") {
      char real[PATH_MAX];
      // The temporary folder's path may itself contain links, so it is resolved before being
      // compared with what the program printed.
      ASSERT_NE(realpath(root.c_str(), real), nullptr);
      EXPECT_EQ(printed, std::string(real) + "\n") << "children must see the absolute root";
    }
  }
  struct stat st;
  EXPECT_NE(stat((base + "/dev").c_str(), &st), 0) << "a sibling tree was made beside the root";
  // Read by host path, without the device calls being tested. Only the presence of content is
  // checked, so the store's file format does not matter here.
  EXPECT_NE(platform::host::read_file(root + "/dev/__properties__/test.rel"), "");
  // Written by the "walk" step, which shows that the component walk keeps to the same root.
  EXPECT_NE(platform::host::read_file(root + "/dev/__properties__/test.walk"), "");
  EXPECT_EQ(platform::host::read_file(root + "/data.txt"), "hi\n");
  // The shell step must also have recorded its command among the effects under this root.
  EXPECT_NE(platform::host::read_file(root + "/dev/effects").find("shell echo hi"),
            std::string::npos);
  EXPECT_NE(platform::host::read_file(root + "/dev/log/main").find("probe started"),
            std::string::npos);
  remove_tree(base);
}

// A link the program makes itself with the raw call is no way out either.
TEST(OwnLink, ProgramsOwnLinkLeadsNowhereOutside) {
  struct Row {
    const char* name;
    std::vector<std::string> args;  // after "link TARGET /data/own"
  };
  const Row rows[] = {
      {"shell_echo", {"shell", "echo device > /data/own"}},
      {"shell_chmod", {"shell", "chmod 666 /data/own"}},
      {"shell_append", {"shell", "echo device >> /data/own"}},
  };
  for (const Row& r : rows) {
    // Both modes are needed here too. The probe is a separate process, so the mode is passed as
    // its "walk" word.
    for (bool walk : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (walk ? " walk" : ""));
      sim::Device dev;
      Outside out(dev.root());
      std::vector<std::string> argv{PROBE_PATH};
      if (walk) argv.push_back("walk");
      // The order of the words is fixed by the probe: it takes "walk" off first, then "link" uses
      // up itself, the target and the place, and what remains, such as "shell" and its command,
      // runs in the same process.
      argv.insert(argv.end(), {"link", out.file(), "/data/own"});
      argv.insert(argv.end(), r.args.begin(), r.args.end());
      std::string before = out.state();
      int st = sim::run_command(dev, argv, 10000, nullptr);
      // Requires a normal exit without looking at the code, as the shell command may be refused or
      // may write inside the root.
      ASSERT_TRUE(st >= 0 && WIFEXITED(st));
      // Without the link, the comparison below would pass without having tested anything.
      EXPECT_TRUE(dev.exists("/data/own")) << "the program did not make its link";
      EXPECT_EQ(out.state(), before);
    }
  }
}

}  // namespace
