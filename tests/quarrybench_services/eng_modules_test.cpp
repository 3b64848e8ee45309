// Engineering extension modules: which libraries of the module folder load,
// what they make supported, and how commands and host services reach them.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "quarrybench/core/eng_modules.h"
#include "quarrybench/services/modem.h"
#include "sim/harness.h"
#include "sim/modem/modem.h"

namespace {

// This is a device path, not a host path. Entry names are appended to it, so a name that begins
// with "../" lands one level up, in /vendor/lib.
const std::string kDir = "/vendor/lib/npidevice";

// Reads in binary so that a library arrives byte for byte. A path that cannot be opened gives an
// empty string rather than an error, so a missing library shows up later, as a failed load.
std::string host_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One entry of the module folder: a copy of a library (or a text), or a
// link with the given target.
struct Entry {
  const char* name;
  const char* library;  // host path of a built library; NULL: `text`
  const char* text;
  // Permission bits of the copied file. The link entries in the tables carry 0 here, since lay_out
  // never uses the field for them.
  int mode;
  const char* link;  // non-NULL: the entry is this link instead
};

// Gives each test a fresh simulated device. The code under test finds it through DEVICE_ROOT, so
// the variable is set before the clock, log and modem calls, which take no argument naming the
// device.
class EngModules : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running and leaves `dev` null. TearDown still runs,
    // which works because it touches nothing but the environment.
    if (getuid() != 0) GTEST_SKIP() << "libraries are loaded only when root owns them (needs root)";
    dev.reset(new sim::Device(10));
    setenv("DEVICE_ROOT", dev->root().c_str(), 1);
    platform_clock_reload();
    platform_log_install();
    modem_state_reset();
  }
  void TearDown() override { unsetenv("DEVICE_ROOT"); }

  // Builds the folder in the order of the entries. A failed ASSERT returns from this helper alone;
  // the calling test is marked failed but carries on.
  void lay_out(const std::vector<Entry>& entries) {
    // Writing a file and removing it again leaves an existing, empty folder. The EmptyFolder case
    // has no entries and depends on this.
    dev->write(kDir + "/.keep", "");
    dev->remove(kDir + "/.keep");
    for (const Entry& e : entries) {
      std::string where = dev->host_path(kDir + "/" + e.name);
      if (e.link) {
        ASSERT_EQ(symlink(e.link, where.c_str()), 0) << where;
        continue;
      }
      dev->write(kDir + "/" + e.name, e.library ? host_file(e.library) : e.text, e.mode);
      // Permission bits given when a file is created are subject to the umask: under 022, 0775
      // would become 0755 and the refusal cases would test an acceptable file. chmod sets the bits
      // exactly.
      ASSERT_EQ(chmod(where.c_str(), static_cast<mode_t>(e.mode)), 0);
    }
  }

  std::unique_ptr<sim::Device> dev;
};

struct SupportRow {
  const char* command;
  // The exact value chnl_is_support must return, 1 or 0.
  int supported;
};
struct LoaderCase {
  const char* name;
  bool folder;
  std::vector<Entry> entries;
  std::vector<SupportRow> support;
  const char* logged;  // a line the load must log ("" none)
};
// WithParamInterface adds the parameter to the shared fixture, so the TEST_F tests below can use
// EngModules without one.
class Loader : public EngModules, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(Loader, LoadsOnlyTrustedLibrariesAndMatchesTheirPrefixes) {
  const LoaderCase& c = GetParam();
  if (c.folder) {
    lay_out(c.entries);
  } else {
    // Succeeds only on an empty folder, and the result is ignored because the folder may not exist
    // at all.
    rmdir(dev->host_path(kDir).c_str());
  }
  // Success is expected in all the cases, including the missing folder and the refused libraries;
  // the differences show in chnl_is_support and the log.
  ASSERT_EQ(chnl_init(), 0);
  for (const SupportRow& r : c.support) EXPECT_EQ(chnl_is_support(r.command), r.supported) << r.command;
  if (*c.logged) {
    EXPECT_NE(dev->log().find(c.logged), std::string::npos) << dev->log();
  }
}

// A whole command with arguments and a carriage return. It is supported because the registered
// text "AT+AUDIONPILOOP" is its beginning; "AT+AUDIONPILOO", one letter short of that text, is
// not.
const char kLoop[] = "AT+AUDIONPILOOP=1,2,1\r";
const Entry kModule = {"libmodule.so", ENG_MODULE_LIB, nullptr, 0755, nullptr};

// Where an unusable entry stands beside kModule, kLoop must still be supported, so one bad entry
// does not spoil the folder. The refused modes each add one write bit to 0755: 0775 for the group,
// 0757 for others.
INSTANTIATE_TEST_SUITE_P(
    Folders, Loader,
    ::testing::Values(
        LoaderCase{"MissingFolder", false, {}, {{kLoop, 0}, {"AT", 0}}, "Open /vendor/lib/npidevice error"},
        LoaderCase{"EmptyFolder", true, {}, {{kLoop, 0}, {"", 0}}, ""},
        LoaderCase{"ModuleLibrary", true, {kModule},
                   {{kLoop, 1}, {"AT+AUDIONPILOOP", 1}, {"AT+AUDIONPILOO", 0}, {"at+audionpiloop", 0}},
                   "0:type:7 subtype:1 data_cmd:42 at_cmd:AT+AUDIONPILOOP"},
        LoaderCase{"OnlyHostServices", true, {{"libfw.so", ENG_FW_ONLY_LIB, nullptr, 0755, nullptr}},
                   {{"AT+FWTEST=1", 1}, {"AT+FW", 0}},
                   "found register_fw_function,desc=AT+FWTEST, register_cb_num=0"},
        LoaderCase{"SeveralRecordsEmptyCommandNeverMatches", true,
                   {{"libext.so", ENG_EXT_LIB, nullptr, 0755, nullptr}},
                   {{"AT+EXTA", 1}, {"AT+EXTB=3", 1}, {"AT+NOHANDLER", 1}, {"", 0}, {"AT+EXTC", 0}},
                   "register_num:4"},
        LoaderCase{"NoEntryPointsIsUnloaded", true,
                   {{"libnone.so", ENG_NONE_LIB, nullptr, 0755, nullptr}, kModule},
                   {{kLoop, 1}}, "libnone.so dlsym fail!"},
        LoaderCase{"NotALibraryIsSkipped", true,
                   {{"notes.txt", nullptr, "not a library\n", 0644, nullptr}, kModule},
                   {{kLoop, 1}}, "notes.txt dlopen fail!"},
        LoaderCase{"GroupWritableIsRefused", true,
                   {{"libmodule.so", ENG_MODULE_LIB, nullptr, 0775, nullptr}}, {{kLoop, 0}},
                   "is not owned by root or is writable by others"},
        LoaderCase{"OthersWritableIsRefused", true,
                   {{"libmodule.so", ENG_MODULE_LIB, nullptr, 0757, nullptr}}, {{kLoop, 0}},
                   "is not owned by root or is writable by others"},
        // A relative target is resolved against the link's own folder, as
        // the kernel does, not against the working directory.
        LoaderCase{"RelativeLink", true,
                   {{"../libmodule.so", ENG_MODULE_LIB, nullptr, 0755, nullptr},
                    {"libmodule_link.so", nullptr, nullptr, 0, "../libmodule.so"}},
                   {{kLoop, 1}}, "find lib path: /vendor/lib/npidevice/libmodule_link.so"},
        LoaderCase{"LinkToAWritableFileIsRefused", true,
                   {{"../libmodule.so", ENG_MODULE_LIB, nullptr, 0777, nullptr},
                    {"libmodule_link.so", nullptr, nullptr, 0, "../libmodule.so"}},
                   {{kLoop, 0}}, "is not owned by root or is writable by others"},
        LoaderCase{"DanglingLink", true, {{"libgone.so", nullptr, nullptr, 0, "missing.so"}}, {{kLoop, 0}},
                   "libgone.so can't be read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngModules, NotOwnedByRootIsRefused) {
  lay_out({kModule});
  // Changes the owner but leaves the mode at 0755, so ownership is the sole reason for the
  // refusal.
  ASSERT_EQ(chown(dev->host_path(kDir + "/libmodule.so").c_str(), 1000, 1000), 0);
  chnl_init();
  EXPECT_EQ(chnl_is_support(kLoop), 0);
}

struct SendCase {
  const char* name;
  // In the table, 1 reaches the modules' handlers, 0 returns 0 with the buffer untouched, and 2
  // returns -1.
  int type;
  const char* command;
  int resp_len;
  int expected;
  std::string reply;  // the caller's 127 bytes (filled with "?" before the call)
};
class Send : public EngModules, public ::testing::WithParamInterface<SendCase> {};

// The buffer is larger than any resp_len in the table and filled with "?", and 127 of its bytes
// are compared. A write past resp_len therefore shows as a changed fill character.
TEST_P(Send, RoutesToTheFirstClaimingHandler) {
  const SendCase& c = GetParam();
  lay_out({kModule, {"libext.so", ENG_EXT_LIB, nullptr, 0755, nullptr}});
  chnl_init();
  char resp[128];
  memset(resp, '?', sizeof resp);
  resp[sizeof resp - 1] = 0;
  EXPECT_EQ(chnl_send(c.type, c.command, static_cast<int>(strlen(c.command)), resp, c.resp_len), c.expected);
  EXPECT_EQ(std::string(resp, sizeof resp - 1), c.reply);
}

const std::string kUntouched(127, '?');
// `text` and its terminator written over the fill.
std::string written(const std::string& text) { return text + '\0' + kUntouched.substr(text.size() + 1); }

// resp_len counts the terminator: 10 leaves "+AUDIONPI", nine characters and a zero. With 64, the
// reply keeps its 22 characters of text and 41 of the "x" that follow. A record without a handler
// still returns 0 and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, Send,
    ::testing::Values(
        // The handler writes 100 characters; the caller gets 63.
        SendCase{"LongReplyKeepsSixtyThree", 1, kLoop, 64, 0,
                 written(("+AUDIONPILOOP: =1,2,1\r" + std::string(80, 'x')).substr(0, 63))},
        SendCase{"SmallBufferIsTerminated", 1, kLoop, 10, 0,
                 written("+AUDIONPI")},
        SendCase{"SecondRecord", 1, "AT+EXTB=1", 64, 0, written("+EXTB: 2")},
        SendCase{"NoHandler", 1, "AT+NOHANDLER", 64, 0, kUntouched},
        SendCase{"Unclaimed", 1, "AT+OTHER", 64, 0, kUntouched},
        SendCase{"DiagnosticChannel", 0, kLoop, 64, 0, kUntouched},
        SendCase{"UnknownChannel", 2, kLoop, 64, -1, kUntouched}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngModules, HostServiceReachesTheModem) {
  lay_out({{"libfw.so", ENG_FW_ONLY_LIB, nullptr, 0755, nullptr}});
  chnl_init();
  EXPECT_EQ(chnl_callback(nullptr), -1);
  // A text that no description begins calls nothing.
  EXPECT_EQ(chnl_callback("AT+OTHER"), 0);
  // The unmatched call must have sent nothing, so the AT+FROMLIB line found below can come only
  // from the AT+FWTEST call.
  EXPECT_EQ(sim::modem::at_transcript(dev->root()), "");
  EXPECT_EQ(chnl_callback("AT+FWTEST"), 0);
  EXPECT_NE(sim::modem::at_transcript(dev->root()).find("/dev/stty_w1 > AT+FROMLIB"), std::string::npos);
}

TEST_F(EngModules, RegistriesKeepRegistrationOrder) {
  lay_out({kModule, {"libext.so", ENG_EXT_LIB, nullptr, 0755, nullptr},
           {"libfw.so", ENG_FW_ONLY_LIB, nullptr, 0755, nullptr}});
  chnl_init();
  chnl_call_list_head* head = chnl_get_call_list_head();
  std::vector<std::string> commands;
  // The list is circular, so the walk ends on returning to the head. The cast from node to record
  // holds only while the node is the record's first member.
  for (list_head* n = head->modules.next; n != &head->modules; n = n->next)
    commands.push_back(reinterpret_cast<eng_module_record*>(n)->at_cmd);
  // Sorting makes the comparison independent of the order in which the records were linked. The
  // empty text is a record like the others and sorts first.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::string>{"", "AT+AUDIONPILOOP", "AT+EXTA", "AT+EXTB", "AT+NOHANDLER"}));
  int callbacks = 0;
  for (list_head* n = head->callbacks.next; n != &head->callbacks; n = n->next) callbacks++;
  EXPECT_EQ(callbacks, 1);
}

// A library that fills every byte of its record: the command text has no
// terminator and the bytes after it (the spare pair, the function slots)
// are not text either.
int register_unterminated(eng_callback* cb) {
  // The fill also covers the function slots, which are nulled next so that they hold no bogus
  // pointers. The "Z" in the spare pair marks a read that runs past the command field.
  memset(cb, 'A', sizeof *cb);
  cb->func1 = nullptr;
  cb->func2 = nullptr;
  cb->eng_linuxcmd_func = nullptr;
  memset(cb->zero, 'Z', sizeof cb->zero);
  return 0;
}

TEST_F(EngModules, UnterminatedCommandTextIsReadOnlyToItsField) {
  // A list head of the test's own, so the record stays out of the shared registry. Both lists must
  // start as empty circles, each pointing at itself, before anything can be linked in.
  chnl_call_list_head head;
  head.modules.next = head.modules.prev = &head.modules;
  head.callbacks.next = head.callbacks.prev = &head.callbacks;
  eng_modules_register(&head, "/vendor/lib/npidevice/libfull.so", register_unterminated, nullptr,
                       nullptr);
  const std::string kept(ENG_AT_CMD_SIZE - 1, 'A');
  // On an empty list `next` is the head itself, and the cast below would read the head as a
  // record, so the test must stop here.
  ASSERT_NE(head.modules.next, &head.modules);
  EXPECT_EQ(reinterpret_cast<eng_module_record*>(head.modules.next)->at_cmd, kept);
  // Every line naming the text shows the 31 characters and nothing after.
  const std::string log = dev->log();
  // The newline ties the end of the logged text to the 31st character. The two searches after it
  // catch a 32nd "A" and a run on into the spare pair.
  EXPECT_NE(log.find("get_eng_modules: " + kept + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kept + "A"), std::string::npos) << log;
  EXPECT_EQ(log.find("AZ"), std::string::npos) << log;
  eng_modules_release(&head);
}

}  // namespace
