// Result record files: initial images, creation and modes, the overall
// verdict of write_bin, read_bin, report texts, and failures at the seam.
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"

namespace {

// Keeps zero bytes, because the string is built from a pointer and a length. Pass
// RECORD_IMAGE_BYTES as n to compare without the last four bytes, which a freshly created file
// does not have.
std::string bytes_of(const record_set& s, size_t n = RECORD_SET_BYTES) {
  return std::string(reinterpret_cast<const char*>(&s), n);
}

int mode_of(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// An image as this program creates it, kind and ids filled in.
record_set image(int board) {
  record_set s;
  initial_image(&s, board);
  return s;
}

TEST_F(CoreTest, InitialImages) {
  // Id 64 lies past the 64 entries of the image (0 to 63), so its support must leave no trace, as
  // the check of the last four bytes shows.
  support({0, 1, 25, 63, 64});
  case_support[2][1] = 2;  // copied as it stands
  for (int board = 0; board <= 1; board++) {
    SCOPED_TRACE(board ? "board" : "phone");
    record_set s = image(board);
    for (int i = 0; i < RECORD_IMAGE_ENTRIES; i++) {
      int supported = (i == 1 || i == 25 || i == 63) ? 1 : i == 2 ? 2 : 0;
      if (i == 0) supported = board ? 0 : 1;  // the LCD is no board item
      EXPECT_EQ(s.entry[i].kind, board) << i;
      EXPECT_EQ(s.entry[i].id, i) << i;
      EXPECT_EQ(s.entry[i].support, supported) << i;
      EXPECT_EQ(s.entry[i].result, 0) << i;
    }
    EXPECT_EQ(bytes_of(s).substr(RECORD_IMAGE_BYTES), std::string(4, '\0'));
  }
}

TEST_F(CoreTest, MkdirCreatesBothFilesWithTheirModes) {
  support({0, 3, 64});
  // Starts from a narrower mode, so the 0775 below proves that the mode of an existing directory
  // is set too.
  chmod(dev().host_path(RESULT_DIR_PATH).c_str(), 0700);
  ASSERT_EQ(test_result_mkdir(), 0);
  EXPECT_EQ(mode_of(dev().host_path(RESULT_DIR_PATH)), 0775);
  // A new file holds the image entries only; the four bytes that carry the verdict are added by
  // the first write_bin.
  EXPECT_EQ(dev().read(PCBA_RESULT_PATH), bytes_of(image(1), RECORD_IMAGE_BYTES));
  EXPECT_EQ(dev().read(PHONE_RESULT_PATH), bytes_of(image(0), RECORD_IMAGE_BYTES));
  EXPECT_EQ(mode_of(dev().host_path(PCBA_RESULT_PATH)), 0664);
  EXPECT_EQ(mode_of(dev().host_path(PHONE_RESULT_PATH)), 0664);
  EXPECT_FALSE(dev().exists(PCBA_RESULT_PATH ".new"));
  EXPECT_FALSE(dev().exists(PHONE_RESULT_PATH ".new"));
  EXPECT_NE(dev().effects().find("sync"), std::string::npos);

  // Present files keep their bytes; a world-writable one loses that bit.
  dev().write(PCBA_RESULT_PATH, "board bytes", 0666);
  chmod(dev().host_path(PCBA_RESULT_PATH).c_str(), 0777);
  dev().write(PHONE_RESULT_PATH, "phone bytes", 0640);
  chmod(dev().host_path(PHONE_RESULT_PATH).c_str(), 0640);
  ASSERT_EQ(test_result_mkdir(), 0);
  EXPECT_EQ(dev().read(PCBA_RESULT_PATH), "board bytes");
  EXPECT_EQ(dev().read(PHONE_RESULT_PATH), "phone bytes");
  // 0777 comes back as 0664, so the execute bits go along with the world-write bit, while 0640 has
  // no world-write bit and stays untouched.
  EXPECT_EQ(mode_of(dev().host_path(PCBA_RESULT_PATH)), 0664);
  EXPECT_EQ(mode_of(dev().host_path(PHONE_RESULT_PATH)), 0640);
}

TEST_F(CoreTest, MkdirFailuresAreLoggedAndLeaveNoPartFile) {
  // The board file is created first, so the first open or write belongs to it and the second to
  // the phone file. A failure on the second therefore leaves a complete board file behind, which
  // board_made records, though the call still returns -1. The [28] in the texts is ENOSPC.
  struct Row {
    platform_fault_op op;
    int nth;
    bool board_made;
    const char* log;
  } rows[] = {
      {FAULT_OPEN, 1, false, "test_result_mkdir: mmitest,create /productinfo/PCBAtest.txt failed.[28]"},
      {FAULT_WRITE, 1, false,
       "test_result_mkdir: mmitest /productinfo/PCBAtest.txt write_len = 0.[28]"},
      {FAULT_OPEN, 2, true,
       "test_result_mkdir: mmitest create /productinfo/wholephonetest.txt failed.[28]"},
      {FAULT_WRITE, 2, true,
       "test_result_mkdir: mmitest write /productinfo/wholephonetest.txt failed! write_len = "
       "0.[28]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.log);
    dev().remove(PCBA_RESULT_PATH);
    dev().remove(PHONE_RESULT_PATH);
    // The last argument 0 fails that single call only, whereas the sweep in the next test passes 1
    // to keep failing from the Nth on.
    platform_fault_inject(r.op, r.nth, ENOSPC, 0);
    EXPECT_EQ(test_result_mkdir(), -1);
    EXPECT_TRUE(logged(r.log)) << new_log();
    EXPECT_EQ(dev().exists(PCBA_RESULT_PATH), r.board_made);
    EXPECT_FALSE(dev().exists(PHONE_RESULT_PATH));
    EXPECT_FALSE(dev().exists(PCBA_RESULT_PATH ".new"));
    EXPECT_FALSE(dev().exists(PHONE_RESULT_PATH ".new"));
  }
}

// Fail the Nth open or write from then on, N = 1, 2, ... until no fault
// fires: every record file is either absent or a whole initial image, and
// a later start without faults completes both.
TEST_F(CoreTest, MkdirUnderFaultsNeverLeavesAShortFile) {
  support({1, 2});
  for (platform_fault_op op : {FAULT_OPEN, FAULT_WRITE}) {
    // Has no end condition of its own: it stops after the first n that lies beyond the last open
    // or write, and the ASSERT_LT at the bottom ends it should a fault keep firing.
    for (int n = 1;; n++) {
      SCOPED_TRACE("op " + std::to_string(op) + " n " + std::to_string(n));
      dev().remove(PCBA_RESULT_PATH);
      dev().remove(PHONE_RESULT_PATH);
      platform_fault_inject(op, n, EIO, 1);
      test_result_mkdir();
      bool fired = platform_fault_fired() > 0;
      // Disarms the fault. It was armed to keep failing, so without this the later fault-free
      // start would fail as well.
      platform_fault_inject(op, 0, 0, 0);
      for (int board = 0; board <= 1; board++) {
        const char* path = board ? PCBA_RESULT_PATH : PHONE_RESULT_PATH;
        if (dev().exists(path)) {
          EXPECT_EQ(dev().read(path), bytes_of(image(board), RECORD_IMAGE_BYTES)) << path;
        }
      }
      ASSERT_EQ(test_result_mkdir(), 0);
      EXPECT_EQ(dev().read(PCBA_RESULT_PATH), bytes_of(image(1), RECORD_IMAGE_BYTES));
      EXPECT_EQ(dev().read(PHONE_RESULT_PATH), bytes_of(image(0), RECORD_IMAGE_BYTES));
      if (!fired) break;
      ASSERT_LT(n, 20);
    }
  }
}

TEST_F(CoreTest, MkdirWithoutTheDirectoryLogs) {
  std::string dir = dev().host_path(RESULT_DIR_PATH);
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  EXPECT_EQ(test_result_mkdir(), -1);
  EXPECT_TRUE(logged("test_result_mkdir: mmitest chmod /productinfo failed.[2][No such file or "
                     "directory]["));
  // Puts the directory back, and since mkdir fails on an existing one it also shows that
  // test_result_mkdir did not create it.
  ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
}

struct Entry {
  int index;
  int support;
  int result;
  int id = -1;  // id byte; -1: the index
};

// old_verdict is put in the set before the write, because the outcome depends on it when a counted
// item is still untested.
struct VerdictCase {
  const char* name;
  std::vector<Entry> entries;
  int old_verdict;
  int verdict;
};

class Verdict : public CoreTest, public ::testing::WithParamInterface<VerdictCase> {};

// An entry counts when its support byte is exactly 1 and its id byte is not a proposed item. One
// counted fail gives 2; with no fail, all passes give 1; anything else among the counted entries
// leaves the previous verdict. Both sets go through the same cases.
TEST_P(Verdict, WriteBinDecidesByte259) {
  const VerdictCase& c = GetParam();
  for (int board = 0; board <= 1; board++) {
    SCOPED_TRACE(board ? "board" : "phone");
    const char* path = board ? PCBA_RESULT_PATH : PHONE_RESULT_PATH;
    record_set& set = board ? pcba_records : phone_records;
    set = image(board);
    for (const Entry& e : c.entries) {
      set.entry[e.index].support = (uint8_t)e.support;
      set.entry[e.index].result = (uint8_t)e.result;
      if (e.id >= 0) set.entry[e.index].id = (uint8_t)e.id;
    }
    // The verdict lives in the result byte of the last entry: 64 entries of 4 bytes come before it
    // and result is the fourth byte, so 64 * 4 + 3 = 259.
    set.entry[ITEM_ID_MAX].result = (uint8_t)c.old_verdict;
    EXPECT_EQ(overall_verdict(&set), c.verdict);
    // The file begins without the last four bytes, so the size check below proves that write_bin
    // extends it.
    dev().write(path, bytes_of(image(board), RECORD_IMAGE_BYTES), 0664);
    pcba_phone = (uint8_t)board;
    ASSERT_EQ(write_bin(path), 0);
    EXPECT_EQ(set.entry[ITEM_ID_MAX].result, c.verdict);
    std::string file = dev().read(path);
    ASSERT_EQ(file.size(), (size_t)RECORD_SET_BYTES);
    EXPECT_EQ(file, bytes_of(set));
    EXPECT_EQ((uint8_t)file[RECORD_VERDICT_OFFSET], c.verdict);
    EXPECT_TRUE(logged(std::string("write_bin: ") + path + " pcba_phone = " +
                       std::to_string(board) + ",len = 260\n"))
        << new_log();
  }
}

// In UntestedKeepsOldFail entry 3 is untested, so the old 2 stays although entry 1 passed.
// IdByteDecidesProposed puts id 25 into slot 3: that fail is skipped, entry 1 is all that counts,
// and the verdict is 1. The next case is the reverse, slot 25 with id 3, where the fail counts and
// gives 2. With nothing counted the verdict is a pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    ::testing::Values(
        VerdictCase{"AllCountedPass", {{1, 1, 1}, {3, 1, 1}, {63, 1, 1}}, 0, 1},
        VerdictCase{"OneFailAmongUntested", {{1, 1, 0}, {3, 1, 2}, {7, 1, 0}}, 0, 2},
        VerdictCase{"FailBeatsLaterPasses", {{1, 1, 2}, {3, 1, 1}}, 1, 2},
        VerdictCase{"UntestedKeepsZero", {{1, 1, 1}, {3, 1, 0}}, 0, 0},
        VerdictCase{"UntestedKeepsOldFail", {{1, 1, 1}, {3, 1, 0}}, 2, 2},
        VerdictCase{"UntestedKeepsOldPass", {{1, 1, 0}}, 1, 1},
        VerdictCase{"NothingSupportedPasses", {}, 0, 1},
        VerdictCase{"NsCountsButNeverPasses", {{1, 1, 1}, {3, 1, RL_NS}}, 0, 0},
        VerdictCase{"ProposedFailDoesNotCount",
                    {{1, 1, 1}, {25, 1, 2}, {27, 1, 2}, {41, 1, 2}, {51, 1, 2}, {52, 1, 2},
                     {53, 1, 2}, {54, 1, 2}},
                    0, 1},
        VerdictCase{"ProposedUntestedDoesNotCount", {{1, 1, 1}, {54, 1, 0}}, 0, 1},
        VerdictCase{"SupportOtherThanOneDoesNotCount", {{1, 1, 1}, {3, 2, 2}, {4, 255, 0}}, 0, 1},
        VerdictCase{"IdByteDecidesProposed", {{1, 1, 1}, {3, 1, 2, 25}}, 0, 1},
        VerdictCase{"IdByteOfAnItemAtAProposedIndexCounts", {{1, 1, 1}, {25, 1, 2, 3}}, 0, 2},
        VerdictCase{"UnsupportedFailIgnored", {{1, 1, 1}, {3, 0, 2}}, 2, 1}),
    [](const ::testing::TestParamInfo<VerdictCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, WriteBinKeepsBytesAfterTheRecordAndGrowsANewFile) {
  pcba_records = image(1);
  std::string tail = "factory line data";
  // 300 filler bytes and 17 of tail make 317. The first 260 are replaced and 300 - 260 = 40
  // fillers remain, so write_bin must open the file without truncating it.
  dev().write(PCBA_RESULT_PATH, std::string(300, 'z') + tail, 0664);
  pcba_phone = 1;
  ASSERT_EQ(write_bin(PCBA_RESULT_PATH), 0);
  std::string file = dev().read(PCBA_RESULT_PATH);
  EXPECT_EQ(file.size(), 300 + tail.size());
  EXPECT_EQ(file.substr(0, RECORD_SET_BYTES), bytes_of(pcba_records));
  EXPECT_EQ(file.substr(RECORD_SET_BYTES), std::string(40, 'z') + tail);
}

TEST_F(CoreTest, WriteFailureLeavesTheSetForTheNextTry) {
  phone_records = image(0);
  phone_records.entry[1] = {0, 1, 1, RL_PASS};
  dev().write(PHONE_RESULT_PATH, bytes_of(image(0), RECORD_IMAGE_BYTES), 0664);
  record_set before = phone_records;
  platform_fault_inject(FAULT_WRITE, 1, EIO, 0);
  EXPECT_EQ(write_bin(PHONE_RESULT_PATH), -1);
  EXPECT_TRUE(logged("write_bin: write /productinfo/wholephonetest.txt failed,len = "
                     "0[5][Input/output error]["))
      << new_log();
  // The verdict would have changed from 0 to a pass, so this shows that a failed write leaves no
  // new verdict in memory.
  EXPECT_EQ(bytes_of(phone_records), bytes_of(before));
  EXPECT_EQ(dev().read(PHONE_RESULT_PATH), bytes_of(image(0), RECORD_IMAGE_BYTES));
  ASSERT_EQ(write_bin(PHONE_RESULT_PATH), 0);
  EXPECT_EQ(phone_records.entry[ITEM_ID_MAX].result, RL_PASS);

  dev().remove(PHONE_RESULT_PATH);
  EXPECT_EQ(write_bin(PHONE_RESULT_PATH), -1);
  EXPECT_TRUE(logged("write_bin: mmitest open /productinfo/wholephonetest.txt failed.[2][No "
                     "such file or directory]["));
  EXPECT_FALSE(dev().exists(PHONE_RESULT_PATH));  // never created by a write
}

TEST_F(CoreTest, ReadBinLoadsBothSets) {
  record_set board = image(1);
  board.entry[3].result = RL_FAIL;
  board.entry[ITEM_ID_MAX].result = RL_FAIL;
  record_set phone = image(0);
  phone.entry[0].result = RL_PASS;
  dev().write(PCBA_RESULT_PATH, bytes_of(board), 0664);
  // A new file has no trailer: the set's last four bytes stay as they were.
  dev().write(PHONE_RESULT_PATH, bytes_of(phone, RECORD_IMAGE_BYTES), 0664);
  phone_records.entry[ITEM_ID_MAX] = {9, 9, 9, 9};
  ASSERT_EQ(read_bin(), 0);
  EXPECT_EQ(bytes_of(pcba_records), bytes_of(board));
  EXPECT_EQ(bytes_of(phone_records, RECORD_IMAGE_BYTES), bytes_of(phone, RECORD_IMAGE_BYTES));
  EXPECT_EQ(phone_records.entry[ITEM_ID_MAX].result, 9);
}

TEST_F(CoreTest, ReadBinFailuresLeaveTheSets) {
  // The phone file is read before the board file, so a failure on the phone file leaves both sets
  // alone, while one on the board file comes after the phone set is loaded. FAULT_COUNT marks the
  // rows that remove a file instead of arming a fault; [2] is ENOENT and [5] is EIO.
  struct Row {
    const char* missing;
    platform_fault_op op;
    int nth;
    bool phone_loaded;
    const char* log;
  } rows[] = {
      {PHONE_RESULT_PATH, FAULT_COUNT, 0, false,
       "read_bin: mmitest open /productinfo/wholephonetest.txt failed[2]"},
      {PCBA_RESULT_PATH, FAULT_COUNT, 0, true,
       "read_bin: mmitest open /productinfo/PCBAtest.txt failed.[2]"},
      {nullptr, FAULT_READ, 1, false,
       "read_bin: read /productinfo/wholephonetest.txt failed,len = -1[5]"},
      {nullptr, FAULT_READ, 2, true,
       "read_bin: read /productinfo/PCBAtest.txt failed, len = -1[5]"},
  };
  record_set board = image(1);
  board.entry[5].result = RL_PASS;
  record_set phone = image(0);
  phone.entry[6].result = RL_FAIL;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.log);
    dev().write(PCBA_RESULT_PATH, bytes_of(board), 0664);
    dev().write(PHONE_RESULT_PATH, bytes_of(phone), 0664);
    if (r.missing) dev().remove(r.missing);
    // A fill that neither file contains, so a partial load of a set would be visible in the
    // comparisons.
    memset(&pcba_records, 0x5a, sizeof(pcba_records));
    memset(&phone_records, 0x5a, sizeof(phone_records));
    if (r.op != FAULT_COUNT) platform_fault_inject(r.op, r.nth, EIO, 0);
    EXPECT_EQ(read_bin(), -1);
    EXPECT_TRUE(logged(r.log)) << new_log();
    EXPECT_EQ(bytes_of(pcba_records), std::string(RECORD_SET_BYTES, 0x5a));
    EXPECT_EQ(bytes_of(phone_records),
              r.phone_loaded ? bytes_of(phone) : std::string(RECORD_SET_BYTES, 0x5a));
  }
}

struct ReportCase {
  const char* name;
  int type;
  int current_board;
  std::vector<int> supported;
  std::vector<Entry> results;  // into the current set
  std::vector<std::string> texts;
};

class Report : public CoreTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Report, Texts) {
  const ReportCase& c = GetParam();
  for (int id : c.supported) case_support[id][1] = 1;
  // Chooses the set the report reads, independently of the menu type: ReadsTheCurrentSet asks for
  // the phone report but gets the fail stored in the board set.
  pcba_phone = (uint8_t)c.current_board;
  record_set& set = c.current_board ? pcba_records : phone_records;
  for (const Entry& e : c.results) set.entry[e.index].result = (uint8_t)e.result;
  updata_test_result(c.type, 0);
  const menu_info* list = c.type == PCBA_RESULT_MENU    ? menu_pcba_result
                          : c.type == PHONE_RESULT_MENU ? menu_phone_result
                                                        : menu_suggest_result;
  std::vector<std::string> got;
  for (int i = 0; i < RUN_LIST_SLOTS && list[i].func; i++) {
    got.push_back(list[i].title);
    EXPECT_EQ(list[i].id, 0);
  }
  EXPECT_EQ(got, c.texts);
  EXPECT_TRUE(logged("updata_test_result: updata test result\n"));
  EXPECT_EQ(pcba_phone, c.current_board);
}

// A result of 7 and a missing result both read NA. The board report leaves out item 0 even though
// it is supported and passed. Among the proposed rows, the fail of item 41 comes before the rows
// of lower ids, so the order is the list's own, and the single pass of item 54 feeds two rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Report,
    ::testing::Values(
        ReportCase{"PhoneWords",
                   PHONE_RESULT_MENU,
                   0,
                   {0, 1, 2, 4, 3, 8},
                   {{0, 0, RL_FAIL}, {1, 0, RL_PASS}, {2, 0, RL_NS}, {4, 0, 7}, {8, 0, RL_PASS}},
                   {"- Test Lcd:FAIL", "- Test TP:PASS", "- Test Multi TP:NS",
                    "- Test Vibrator:NA", "- Test Key:NA", "- Test Flash:PASS"}},
        ReportCase{"BoardHasNoLcdRow",
                   PCBA_RESULT_MENU,
                   1,
                   {0, 5, 64},
                   {{0, 0, RL_PASS}, {5, 0, RL_FAIL}, {64, 0, RL_PASS}},
                   {"- Test Backlight:FAIL", "- Test Torch:PASS"}},
        ReportCase{"ReadsTheCurrentSet", PHONE_RESULT_MENU, 1, {1}, {{1, 0, RL_FAIL}},
                   {"- Test TP:FAIL"}},
        ReportCase{"ProposedRows",
                   SUGGEST_RESULT_MENU,
                   1,
                   {41, 25, 54, 26},
                   {{54, 0, RL_PASS}, {41, 0, RL_FAIL}},
                   {"- Test Fingersor:FAIL", "- Test OTG:NA", "- Proximity Manual Cali:PASS",
                    "- Proximity Auto Cali:PASS"}},
        ReportCase{"OtherTypeBuildsNothing", PHONE_VERSION_MENU, 0, {1}, {}, {}}),
    [](const ::testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, ReportLogAndWriteBoth) {
  support({0, 3});
  phone_records = image(0);
  pcba_records = image(1);
  phone_records.entry[0].result = RL_FAIL;
  pcba_records.entry[3].result = RL_PASS;
  dev().write(PCBA_RESULT_PATH, bytes_of(image(1), RECORD_IMAGE_BYTES), 0664);
  dev().write(PHONE_RESULT_PATH, bytes_of(image(0), RECORD_IMAGE_BYTES), 0664);
  pcba_phone = 0;
  updata_test_result(PHONE_RESULT_MENU, 1);
  EXPECT_TRUE(logged("updata_test_result: PHONE_RESULT_MENU: - Test Lcd:FAIL\n"));
  // The log lines below show pcba_phone as 1 during the board write, so the call has to restore
  // the caller's value.
  EXPECT_EQ(pcba_phone, 0);
  std::string phone = dev().read(PHONE_RESULT_PATH);
  std::string board = dev().read(PCBA_RESULT_PATH);
  ASSERT_EQ(phone.size(), (size_t)RECORD_SET_BYTES);
  ASSERT_EQ(board.size(), (size_t)RECORD_SET_BYTES);
  EXPECT_EQ(phone[RECORD_VERDICT_OFFSET], RL_FAIL);
  EXPECT_EQ(board[RECORD_VERDICT_OFFSET], RL_PASS);  // entry 0 is no board item
  EXPECT_TRUE(logged("write_bin: /productinfo/wholephonetest.txt pcba_phone = 0,len = 260"));
  EXPECT_TRUE(logged("write_bin: /productinfo/PCBAtest.txt pcba_phone = 1,len = 260"));
}

// Item workers store verdicts while other threads write the file: every
// write sees a whole set, and the last write carries every verdict.
TEST_F(CoreTest, ConcurrentSaveAndWrite) {
  pcba_records = image(1);
  for (int i = 1; i < 40; i++) pcba_records.entry[i].support = 1;
  dev().write(PCBA_RESULT_PATH, bytes_of(image(1), RECORD_IMAGE_BYTES), 0664);
  // Set before the threads start and left alone afterwards, so savers and writer work on the same
  // set throughout.
  pcba_phone = 1;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) write_bin(PCBA_RESULT_PATH);
  });
  std::vector<std::thread> savers;
  for (int t = 0; t < 3; t++) {
    savers.emplace_back([t] {
      for (int round = 0; round < 50; round++) {
        // Steps of 3 from 1 + t give each saver its own items: 1, 4, ... 37, then 2, 5, ... 38,
        // then 3, 6, ... 39. No two threads compete for one item, so the final value of each is
        // known.
        for (int i = 1 + t; i < 40; i += 3) save_result((uint8_t)i, round % 2 ? RL_PASS : RL_FAIL);
      }
      for (int i = 1 + t; i < 40; i += 3) save_result((uint8_t)i, RL_PASS);
    });
  }
  for (std::thread& s : savers) s.join();
  // Comes after the savers are joined, so the writer runs during all of their stores; the write
  // after its join then has no competition.
  stop = true;
  writer.join();
  ASSERT_EQ(write_bin(PCBA_RESULT_PATH), 0);
  std::string file = dev().read(PCBA_RESULT_PATH);
  EXPECT_EQ(file, bytes_of(pcba_records));
  EXPECT_EQ(file[RECORD_VERDICT_OFFSET], RL_PASS);
}

}  // namespace
