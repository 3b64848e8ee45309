// `devsim results`: record files written by quarrybench's own result store,
// decoded by the command; one golden board file and one mutation per
// malformed case.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "quarrybench/core/config.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/results.h"
#include "sim/harness.h"
#include "sim/results/record_file.h"

namespace {

using sim::results::ANY_KIND;
using sim::results::BOARD_KIND;
using sim::results::PHONE_KIND;

// The result store runs inside the test process and works on global arrays, while devsim reads the
// files from a process of its own. One device serves the whole suite; SetUp clears the arrays and
// writes both files anew, so a test may damage them freely.
class Results : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_.reset(new sim::Device());
    // Set before any test runs, so that the store's file paths lead into the simulated device and
    // not to the host.
    setenv("DEVICE_ROOT", device_->root().c_str(), 1);
    platform_log_install();
  }
  static void TearDownTestSuite() {
    unsetenv("DEVICE_ROOT");
    device_.reset();
  }
  // Both files as the product leaves them: LCD, key and LED supported (and
  // the proposed OTG item); on the board the key passed and the LED failed,
  // on the whole phone everything counted passed.
  void SetUp() override {
    // Cleared before the support flags are set below, so that nothing carries over from the test
    // before.
    config_reset();
    memset(&pcba_records, 0, sizeof(pcba_records));
    memset(&phone_records, 0, sizeof(phone_records));
    dev().remove(PCBA_RESULT_PATH);
    dev().remove(PHONE_RESULT_PATH);
    for (int id : {ITEM_LCD, ITEM_KEY, ITEM_LED, ITEM_OTG}) case_support[id][1] = 1;
    // Creates the files removed above in their start-up form; the records are saved and written
    // only after that.
    ASSERT_EQ(test_result_mkdir(), 0);
    ASSERT_EQ(read_bin(), 0);
    // Selects the record set that save_result fills: 1 for the board, 0 for the whole phone. It
    // has to match the path given to write_bin, or a file would hold the other kind of records.
    pcba_phone = 1;
    save_result(ITEM_KEY, RL_PASS);
    save_result(ITEM_LED, RL_FAIL);
    ASSERT_EQ(write_bin(PCBA_RESULT_PATH), 0);
    pcba_phone = 0;
    for (int id : {ITEM_LCD, ITEM_KEY, ITEM_LED}) save_result((uint8_t)id, RL_PASS);
    ASSERT_EQ(write_bin(PHONE_RESULT_PATH), 0);
  }
  static sim::Device& dev() { return *device_; }
  int devsim(const std::string& args, std::string* out) {
    return sim::run_shell(std::string(DEVSIM_PATH) + " results " + args, out);
  }

 private:
  static std::unique_ptr<sim::Device> device_;
};
std::unique_ptr<sim::Device> Results::device_;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Expected verdicts follow from SetUp: the failed LED makes the board 2 FAIL, and the phone, with
// every counted item passed, is 1 PASS.
TEST_F(Results, BothFilesOfADevicePerItem) {
  std::string out;
  ASSERT_EQ(devsim(dev().root(), &out), 0) << out;
  size_t phone = out.find("/productinfo/wholephonetest.txt: whole-phone records, 260 bytes\n");
  ASSERT_NE(phone, std::string::npos) << out;
  // The output is cut at the phone's header, so each line is looked for in its own file's part.
  // This relies on the board file being printed first.
  std::string board = out.substr(0, phone);
  std::string whole = out.substr(phone);
  // A record is four bytes, so item 64 would have its result at 4 * 64 + 3 = 259. That is the
  // verdict byte, which is why the two share one line.
  struct Row {
    const char* name;
    const std::string* text;
    const char* line;
  } rows[] = {
      {"BoardHeader", &board, "/productinfo/PCBAtest.txt: board records, 260 bytes\n"},
      // The LCD is no board item: its supported byte is 0 in the board file.
      {"BoardLcd", &board, "    0  LCD               no         NA\n"},
      {"BoardKey", &board, "    3  KEY               yes        PASS\n"},
      {"BoardLed", &board, "   44  LED               yes        FAIL\n"},
      {"BoardProposed", &board, "   25  OTG               yes        NA\n"},
      {"UnnamedId", &board, "   11  -                 no         NA\n"},
      {"BoardVerdict", &board,
       "  overall verdict (byte 259, also the result of item 64 TORCH): 2 FAIL\n"},
      {"PhoneLcd", &whole, "    0  LCD               yes        PASS\n"},
      {"PhoneVerdict", &whole,
       "  overall verdict (byte 259, also the result of item 64 TORCH): 1 PASS\n"},
  };
  for (const Row& r : rows) EXPECT_TRUE(has(*r.text, r.line)) << r.name << "\n" << out;
}

TEST_F(Results, ACopiedFileAndAFreshOne) {
  std::string copy = dev().root() + "/tmp-copy.bin";
  // The copy carries neither the device nor the original file name, so with --file the kind has to
  // come from the bytes themselves.
  dev().write("/tmp-copy.bin", dev().read(PHONE_RESULT_PATH));
  std::string out;
  ASSERT_EQ(devsim("--file " + copy, &out), 0) << out;
  EXPECT_TRUE(has(out, copy + ": whole-phone records, 260 bytes\n")) << out;
  EXPECT_TRUE(has(out, "   44  LED               yes        PASS\n")) << out;

  // A file as start-up creates it has no verdict byte yet.
  dev().remove(PCBA_RESULT_PATH);
  // 64 records of four bytes make the 256 bytes expected below; the four bytes that follow in a
  // full file are missing.
  ASSERT_EQ(test_result_mkdir(), 0);
  ASSERT_EQ(devsim("--file " + dev().host_path(PCBA_RESULT_PATH), &out), 0) << out;
  EXPECT_TRUE(has(out, ": board records, 256 bytes\n")) << out;
  EXPECT_TRUE(has(out, "  overall verdict: none yet (a 256-byte file has no byte 259)\n")) << out;
}

// One bad file makes the status 2 but doesn't keep the other from being printed.
TEST_F(Results, MalformedFilesAreRefusedWithStatusTwo) {
  std::string out;
  dev().write(PHONE_RESULT_PATH, dev().read(PHONE_RESULT_PATH).substr(0, 200));
  EXPECT_EQ(devsim(dev().root(), &out), 2) << out;
  EXPECT_TRUE(has(out, "devsim results: /productinfo/wholephonetest.txt: 200 bytes, shorter "
                       "than the 256-byte record image\n"))
      << out;
  EXPECT_TRUE(has(out, "/productinfo/PCBAtest.txt: board records")) << "the good file is shown";

  // Files swapped on the device: each holds the other kind.
  std::string board = dev().read(PCBA_RESULT_PATH);
  // Size and layout are still right here; only the kind byte disagrees with what the path calls
  // for.
  dev().write(PHONE_RESULT_PATH, board);
  EXPECT_EQ(devsim(dev().root(), &out), 2) << out;
  EXPECT_TRUE(has(out, "wholephonetest.txt: holds board records (kind 1 at 0x0), expected "
                       "whole-phone records"))
      << out;

  EXPECT_EQ(devsim("--file " + dev().root() + "/no-such-file", &out), 2) << out;
  EXPECT_TRUE(has(out, "can't read")) << out;
  EXPECT_EQ(devsim("/nonexistent-device", &out), 2) << out;
  EXPECT_TRUE(has(out, "is not a device tree")) << out;
  EXPECT_EQ(devsim("--file", &out), 2) << out;
  EXPECT_TRUE(has(out, "usage: devsim results")) << out;
}

// The golden board file with one field broken per row.
TEST_F(Results, EachBrokenFieldNamesItsOffset) {
  const std::string golden = dev().read(PCBA_RESULT_PATH);
  ASSERT_EQ(golden.size(), (size_t)RECORD_SET_BYTES);
  // Offsets follow from four bytes per record: kind, item id, supported, result. Byte 40 is the
  // kind of entry 10 (4 * 10 = 0x28), byte 21 the id of entry 5 (4 * 5 + 1 = 0x15) and byte 253
  // the id of entry 63 (0xfd). Byte 257 lies in the trailer between the 256-byte image and the
  // verdict at 259.
  struct Row {
    const char* name;
    std::function<void(std::string*)> mutate;
    int kind;
    const char* error;  // "" for a file that decodes
  } rows[] = {
      {"Golden", [](std::string*) {}, BOARD_KIND, ""},
      {"Empty", [](std::string* b) { b->clear(); }, ANY_KIND,
       "0 bytes, shorter than the 256-byte record image"},
      {"OneShortOfTheImage", [](std::string* b) { b->resize(255); }, ANY_KIND,
       "255 bytes, shorter than the 256-byte record image"},
      {"TheImage", [](std::string* b) { b->resize(256); }, ANY_KIND, ""},
      {"BetweenImageAndSet", [](std::string* b) { b->resize(258); }, ANY_KIND,
       "258 bytes; a record file has 256 or 260"},
      {"OnePastTheSet", [](std::string* b) { b->push_back('\0'); }, ANY_KIND,
       "261 bytes; a record file has 256 or 260"},
      {"KindNeitherZeroNorOne", [](std::string* b) { (*b)[0] = 7; }, ANY_KIND,
       "entry 0 at 0x0: kind 7, expected 0 (whole phone) or 1 (board)"},
      {"KindChangesMidway", [](std::string* b) { (*b)[40] = 0; }, ANY_KIND,
       "entry 10 at 0x28: kind 0 differs from entry 0's kind 1"},
      {"IdOutOfPlace", [](std::string* b) { (*b)[21] = 9; }, ANY_KIND,
       "entry 5 at 0x15: item id 9, expected 5"},
      {"LastIdOutOfPlace", [](std::string* b) { (*b)[253] = 64; }, ANY_KIND,
       "entry 63 at 0xfd: item id 64, expected 63"},
      {"TrailerNotZero", [](std::string* b) { (*b)[257] = 1; }, ANY_KIND,
       "trailer byte at 0x101 is 1, expected 0"},
      {"OtherKindThanAsked", [](std::string*) {}, PHONE_KIND,
       "holds board records (kind 1 at 0x0), expected whole-phone records"},
  };
  for (const Row& r : rows) {
    // Each row changes its own copy, so the damage doesn't add up from row to row.
    std::string bytes = golden;
    r.mutate(&bytes);
    std::string out;
    // Called directly rather than through the command. The error starts with the given name "f",
    // and ANY_KIND accepts either kind as long as all the entries agree.
    std::string err = sim::results::decode_records(bytes, "f", r.kind, &out);
    if (*r.error) {
      EXPECT_EQ(err, std::string("f: ") + r.error) << r.name;
      // A refused file gives no partial listing, even when the fault is in the last entry.
      EXPECT_EQ(out, "") << r.name;
    } else {
      EXPECT_EQ(err, "") << r.name;
      EXPECT_TRUE(has(out, "    3  KEY               yes        PASS\n")) << r.name << out;
    }
  }
}

// Bytes the product never writes are still shown, with their value.
TEST_F(Results, UnusualBytesAreShownWithTheirValue) {
  std::string bytes = dev().read(PCBA_RESULT_PATH);
  // Byte 4 * 3 + 2 = 14 is the key's supported byte. Anything but 0 counts as yes, and a value
  // other than 1 is added in brackets.
  bytes[4 * ITEM_KEY + 2] = 5;
  bytes[4 * ITEM_LED + 3] = 9;
  // The RTC was never marked as supported, so this also shows that a result is printed for an item
  // whose supported byte is 0.
  bytes[4 * ITEM_RTC + 3] = RL_NS;
  bytes[RECORD_VERDICT_OFFSET] = 0;
  std::string out;
  ASSERT_EQ(sim::results::decode_records(bytes, "f", ANY_KIND, &out), "");
  EXPECT_TRUE(has(out, "    3  KEY               yes (5)    PASS\n")) << out;
  EXPECT_TRUE(has(out, "   44  LED               yes        NA (byte 9)\n")) << out;
  EXPECT_TRUE(has(out, "   24  RTC               no         NS\n")) << out;
  EXPECT_TRUE(has(out, "item 64 TORCH): 0 not decided\n")) << out;
}

}  // namespace
