// The agent's library in-process: the command table, the dispatcher, the
// peer uid setting, the debug log file, service control, the process lookup
// and the key queue, on a fresh simulated device per test.
#include <fcntl.h>
#include <math.h>
#include <linux/input.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrino/checks.h"
#include "kestrino/kestrino.h"
#include "kestrino/sensors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "sim/harness.h"

namespace {

// Every test on this fixture gets its own simulated device, and DEVICE_ROOT points the in-process
// library at it. The library's debug log switch and open file belong to the whole process, not to
// the device, so TearDown has to reset them between tests.
class OnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument, 1, makes setenv replace a root that is already set.
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    platform_log_install();
  }
  // Switches the debug log off and closes its file while this device still exists. Otherwise the
  // next test would start with the switch on and a file open in the old device's tree.
  void TearDown() override {
    dbgMsg2FileEnable(0);
    dbgMsg2FileClose();
    unsetenv("DEVICE_ROOT");
  }
  // Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice
  // in "aaa".
  size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
  }
  sim::Device dev;
};

// Checks the static rows first, then registers them and compares each handler slot with the row of
// the same id.
TEST(CommandTable, RowsHaveUniqueIdsInRangeAndAreAllRegistered) {
  size_t n = 0;
  const kestrino_command* rows = kestrino_command_rows(&n);
  ASSERT_GT(n, 0u);
  std::set<int> seen;
  for (size_t i = 0; i < n; i++) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_LT(rows[i].id, KESTRINO_CMD_MAX);
    // insert().second is false when the id is already in the set. The cast prints the id as a
    // number.
    EXPECT_TRUE(seen.insert(rows[i].id).second) << "duplicate id " << int(rows[i].id);
    EXPECT_NE(rows[i].handler, nullptr);
  }
  kestrino_register_handlers();
  // Goes two ids past the table. No row can have such an id, so the lookup has to answer nullptr
  // there instead of reading beyond the slots.
  for (unsigned id = 0; id < KESTRINO_CMD_MAX + 2; id++) {
    kestrino_handler want = nullptr;
    for (size_t i = 0; i < n; i++)
      if (rows[i].id == id) want = rows[i].handler;
    EXPECT_EQ(kestrino_handler_for(id), want) << id;
  }
}

// Handlers the dispatcher tests register in free slots.
int g_seen_len = -2;
// Keeps the data length it was given for the test to compare and returns it as the result. The
// fill is bounded by rsp_size, so a long request cannot overrun the reply.
int record_len(const uint8_t*, int len, uint8_t* rsp, int rsp_size) {
  g_seen_len = len;
  if (len > 0) memset(rsp, 0xAB, static_cast<size_t>(len < rsp_size ? len : rsp_size));
  return len;
}
// Returns one more than the buffer holds, 65 for a 64-byte reply, without writing anything. The
// dispatcher must turn this into -1.
int claims_too_much(const uint8_t*, int, uint8_t*, int rsp_size) { return rsp_size + 1; }
int fills_buffer(const uint8_t*, int, uint8_t* rsp, int rsp_size) {
  memset(rsp, 1, static_cast<size_t>(rsp_size));
  return rsp_size;
}

// In these requests the command id is byte 7 and the data starts at byte 8. The 11-byte request
// thus hands its handler 11 - 8 = 3 data bytes, and 8 bytes is the shortest request that is
// dispatched. The slot 25 and 26 handlers do not record a length, so their rows expect -2 even
// though they run.
TEST(Dispatcher, ResultsAndDataLengths) {
  kestrino_register_handlers();
  testRegisterFun(24, claims_too_much);
  testRegisterFun(24, record_len);  // the later registration wins
  testRegisterFun(25, claims_too_much);
  testRegisterFun(26, fills_buffer);
  testRegisterFun(32, record_len);  // refused: past the table
  EXPECT_EQ(kestrino_handler_for(24), record_len);
  struct Case {
    const char* name;
    std::vector<uint8_t> req;
    int result;
    int seen_len;  // data length the handler saw, -2 when not called
  } cases[] = {
      {"8 bytes: no data", {0, 0, 0, 0, 8, 0, 0x38, 24}, 0, 0},
      {"3 data bytes", {0, 0, 0, 0, 11, 0, 0x38, 24, 1, 2, 3}, 3, 3},
      {"7 bytes: no dispatch", {0, 0, 0, 0, 7, 0, 0x38}, -1, -2},
      {"no bytes", {}, -1, -2},
      {"id 32", {0, 0, 0, 0, 8, 0, 0x38, 32}, -1, -2},
      {"id 255", {0, 0, 0, 0, 8, 0, 0x38, 255}, -1, -2},
      {"empty slot", {0, 0, 0, 0, 8, 0, 0x38, 4}, -1, -2},
      {"result past the reply buffer", {0, 0, 0, 0, 8, 0, 0x38, 25}, -1, -2},
      {"result exactly the reply buffer", {0, 0, 0, 0, 8, 0, 0x38, 26}, 64, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row. 0 is a valid data length, so only -2 can mean that record_len was not
    // called.
    g_seen_len = -2;
    uint8_t rsp[64];
    // The request lies alone in its buffer: the dispatcher reads no byte past it.
    std::vector<uint8_t> req(c.req);
    EXPECT_EQ(test_DoTest(req.data(), static_cast<int>(req.size()), rsp, sizeof rsp), c.result);
    EXPECT_EQ(g_seen_len, c.seen_len);
  }
  // Registering again clears the slots that have no row, so the handlers put in above do not reach
  // later tests.
  kestrino_register_handlers();
  EXPECT_EQ(kestrino_handler_for(24), nullptr);
}

// The reply is a byte count without a terminator to rely on, so the string is built from pointer
// and length. With room for 10 bytes the result is 10, the bytes actually stored, and not the full
// line's length.
TEST(Dispatcher, VersionReplyIsCutToTheReplyBuffer) {
  kestrino_register_handlers();
  const uint8_t data[1] = {0};
  uint8_t rsp[64];
  int n = testReserved(data, 1, rsp, sizeof rsp);
  ASSERT_GT(n, 0);
  std::string line(reinterpret_cast<char*>(rsp), static_cast<size_t>(n));
  EXPECT_EQ(line.rfind("Kestrino Version: Kestrino for android ", 0), 0u) << line;
  EXPECT_EQ(testReserved(data, 1, rsp, 10), 10);
  EXPECT_EQ(memcmp(rsp, "Kestrino V", 10), 0);
  EXPECT_EQ(testReserved(data, 0, rsp, sizeof rsp), n);  // missing byte reads as 0
}

// The value is multiplied by the scale, its sign goes to a separate flag, the fraction is dropped
// and the rest is held at max. For example -20000 * 1000 has magnitude 20,000,000, above 0xFFFFFF
// = 16,777,215, so the result is 0xFFFFFF with the flag at 1. NaN gives 0 and no sign.
TEST(SensorWords, MagnitudesDropTheFractionAndSaturateAtTheirField) {
  struct Case {
    const char* name;
    float value, scale;
    uint32_t max;
    uint32_t magnitude;
    uint8_t negative;
  } cases[] = {
      {"-9.81 m/s2 in thousandths", -9.81f, 1000, 0xFFFFFF, 9810, 1},
      {"fraction dropped", 120.7f, 1, 0xFFFF, 120, 0},
      {"zero", 0.0f, 1000, 0xFFFFFF, 0, 0},
      {"just below the field's limit", 65534.5f, 1, 0xFFFF, 65534, 0},
      {"at the limit", 65535.0f, 1, 0xFFFF, 0xFFFF, 0},
      {"past the limit", 100000.0f, 1, 0xFFFF, 0xFFFF, 0},
      {"negative past the limit", -20000.0f, 1000, 0xFFFFFF, 0xFFFFFF, 1},
      {"not a number", NAN, 1000, 0xFFFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 9, which is neither flag value, so a call that leaves the flag unwritten fails the
    // row.
    uint8_t negative = 9;
    EXPECT_EQ(sensor_magnitude(c.value, c.scale, c.max, &negative), c.magnitude);
    EXPECT_EQ(negative, c.negative);
  }
}

// The words are three magnitudes, three sign flags and one extra byte, which leads the kind 4
// reply. Numbers go out high byte first and are cut to their field: from 0x123456, kind 1 sends 12
// 34 56 after the sign, while kind 2 mode 1 sends only 34 56. Kind 2 mode 2 takes the low byte of
// the second word, AB.
TEST(SensorWords, RepliesOfEachKind) {
  sensor_words w = {0x123456, 0x0789AB, 0x00CDEF, 1, 0, 1, 3};
  struct Case {
    int kind, mode;
    std::vector<uint8_t> reply;  // empty: no reply (-1)
  } cases[] = {
      {1, 1, {1, 0x12, 0x34, 0x56, 0, 0x07, 0x89, 0xAB, 1, 0x00, 0xCD, 0xEF}},
      {2, 1, {0x34, 0x56}},
      {2, 2, {0xAB}},
      {4, 1, {3, 1, 0x34, 0x56, 0, 0x89, 0xAB, 1, 0xCD, 0xEF}},
      {5, 1, {0x12, 0x34, 0x56}},
      {3, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 10 + c.mode);
    uint8_t rsp[16];
    int n = sensor_reply(c.kind, c.mode, &w, rsp);
    // On -1 there is no reply to compare, and rsp was not initialized here.
    if (c.reply.empty()) {
      EXPECT_EQ(n, -1);
      continue;
    }
    ASSERT_EQ(n, static_cast<int>(c.reply.size()));
    EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + n), c.reply);
  }
}

// A setting replaces the default instead of adding to it: with "1000", uid 0 is refused although
// it is allowed when nothing is set. Blanks around entries are accepted, uid 0 is refused when it
// follows the malformed entry "x", and 10000 does not match 1000 as a prefix.
TEST(PeerUids, SettingDecidesWhoMayServeTheLink) {
  struct Case {
    const char* setting;  // nullptr: unset
    uid_t uid;
    bool allowed;
  } cases[] = {
      {nullptr, 0, true},     {nullptr, 1000, true},  {nullptr, 2000, false},
      {"1000", 0, false},     {"1000", 1000, true},   {"0,1000", 0, true},
      {" 2000 , 0", 0, true}, {"2000,x,0", 0, false}, {"10000", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " uid " + std::to_string(c.uid));
    // A new device per row, so a property set by one row cannot decide the next, above all the
    // unset ones.
    sim::Device dev;
    setenv("DEVICE_ROOT", dev.root().c_str(), 1);
    if (c.setting) dev.set_property(KESTRINO_PEER_UIDS_PROPERTY, c.setting);
    EXPECT_EQ(kestrino_peer_allowed(c.uid) != 0, c.allowed);
    unsetenv("DEVICE_ROOT");
  }
}

using AsynWrite = OnDevice;  // every byte written is logged: to the device's log file

// The result is the number of bytes that went out, also when the write stops early. A short count
// is therefore the only sign of failure here, and a closed peer gives 0, not -1.
TEST_F(AsynWrite, WritesEverythingOrReportsHowMuchWentOut) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  // Small buffers on both ends make sure that the 256 KiB write below cannot fit while nobody
  // reads.
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<uint8_t> bytes(KESTRINO_BUF_SIZE, 0x5A);
  // Fits the buffers: all bytes out.
  EXPECT_EQ(asynWrite(sv[0], bytes.data(), 100, 1000), 100);
  // A peer that does not read: some bytes went out, not all, within the limit.
  std::vector<uint8_t> big(256 << 10, 0x5A);
  int n = asynWrite(sv[0], big.data(), static_cast<int>(big.size()), 200);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int>(big.size()));
  // A peer that closed: nothing goes out and the process lives on (no SIGPIPE).
  close(sv[1]);
  EXPECT_EQ(asynWrite(sv[0], bytes.data(), 4, 1000), 0);
  close(sv[0]);
}

using DebugLog = OnDevice;

// The length is judged when the file is opened, before the new text is added. A file of exactly
// the limit is kept and grows to the limit plus 21 bytes; one byte more and only the 21 new bytes
// remain.
TEST_F(DebugLog, OlderFileIsEmptiedOnlyWhenLongerThanTheLimit) {
  struct Case {
    long size;  // -1: no file
    bool kept;
  } cases[] = {{-1, false}, {0, true}, {KESTRINO_DEBUG_LOG_LIMIT, true},
               {KESTRINO_DEBUG_LOG_LIMIT + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    dev.remove("/data/kestrno.log");
    if (c.size >= 0) dev.write("/data/kestrno.log", std::string(static_cast<size_t>(c.size), 'x'));
    // Closes the file of the previous row, so that the next message opens the path again and looks
    // at the size prepared here.
    dbgMsg2FileClose();
    dbgMsg2FileEnable(1);
    dbgMsg2File("first %d", 1);
    dbgMsg2File("second\n");
    dbgMsg2File("third\r");
    std::string file = dev.read("/data/kestrno.log");
    // A newline is added only to a message that does not already end in "\n" or "\r", so just
    // "first 1" gets one.
    std::string tail = "first 1\nsecond\nthird\r";
    size_t old = c.kept ? static_cast<size_t>(c.size) : 0;
    EXPECT_EQ(file.size(), old + tail.size());
    EXPECT_EQ(file.substr(old), tail);
  }
}

// With the switch off a message does not even create the file. The long message leaves 4090
// characters plus the newline, 4091 bytes.
TEST_F(DebugLog, NothingIsWrittenWhileTheSwitchIsOff) {
  dbgMsg2File("dropped");
  EXPECT_FALSE(dev.exists("/data/kestrno.log"));
  dbgMsg2FileEnable(1);
  std::string huge(5000, 'y');
  dbgMsg2File("%s", huge.c_str());
  dbgMsg2FileEnable(0);
  dbgMsg2File("dropped too");
  // A message is cut at 4090 characters and still ends its line.
  EXPECT_EQ(dev.read("/data/kestrno.log"), std::string(4090, 'y') + "\n");
  EXPECT_EQ(dbgLogcat2File(std::string(65, 'p').c_str()), -1);
}

TEST_F(DebugLog, AFileThatCannotBeOpenedDropsMessagesUntilItCan) {
  dbgMsg2FileEnable(1);
  platform_fault_inject(FAULT_OPEN, 1, EACCES, 1);
  dbgMsg2File("dropped");
  // Shows that an open was really tried and refused. Without this the test could pass with no
  // failure exercised.
  EXPECT_GE(platform_fault_fired(), 1);
  platform_fault_inject(FAULT_OPEN, 0, 0, 0);
  EXPECT_FALSE(dev.exists("/data/kestrno.log"));
  dbgMsg2File("kept");
  // The message from the failed open is lost, not held back and written later.
  EXPECT_EQ(dev.read("/data/kestrno.log"), "kept\n");
}

using Board = OnDevice;

// The rows share one device and the driver's open count, so their order matters: the failing rows
// come first and must leave the count at 0, then the last two raise it to 1 and 2.
TEST_F(Board, KernelTestModuleIsInstalledAndOpenedOnce) {
  struct Case {
    const char* name;
    bool module_file;
    const char* results;  // "/dev/sim/results", nullptr: none
    bool device_node;
    int result;
    const char* effect;  // an effect the call records, or nullptr
  } cases[] = {
      {"no module file", false, nullptr, false, -1, nullptr},
      {"insertion refused", true, "init_module=17\n", false, -1, "init_module 6 bytes"},
      {"no device node: module removed again", true, nullptr, false, -2, "delete_module kestrno"},
      {"installed and opened", true, nullptr, true, 0, "init_module 6 bytes"},
      {"second open only counts", true, nullptr, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev.remove("/system/lib/modules/kestrno.ko");
    dev.remove("/dev/sim/results");
    dev.remove("/dev/kestrno");
    // The literal is split because \x takes every hex digit that follows, and the E of ELF is one.
    // The result is the 6 bytes that the init_module effect reports.
    if (c.module_file) dev.write("/system/lib/modules/kestrno.ko", "\x7f" "ELF..");
    if (c.results) dev.write("/dev/sim/results", c.results);
    if (c.device_node) dev.write("/dev/kestrno", "");
    // Effects pile up over the rows, so only the text added after this point belongs to the
    // current call.
    size_t before = dev.effects().size();
    EXPECT_EQ(drvOpen(), c.result);
    std::string effects = dev.effects().substr(before);
    if (c.effect) {
      EXPECT_NE(effects.find(c.effect), std::string::npos) << effects;
    } else {
      // Rows without an expected effect must not touch the kernel at all: with no module file
      // there is nothing to insert, and a second open must not insert again.
      EXPECT_EQ(effects, "");
    }
  }
  EXPECT_NE(dev.log().find("drvOpen(): already opened: cnt = 2"), std::string::npos);
  EXPECT_EQ(drvClose(), 0);
}

TEST_F(Board, PluginListTakesRegularFilesOnlyAndAtMostFifty) {
  for (int i = 0; i < 55; i++) dev.write("/vendor/lib/kestrino/f" + std::to_string(i), "");
  ASSERT_EQ(mkdir(dev.host_path("/vendor/lib/kestrino/dir").c_str(), 0755), 0);
  static char names[KESTRINO_PLUGIN_MAX][256];
  EXPECT_EQ(readFileList("/vendor/lib/kestrino", names), KESTRINO_PLUGIN_MAX);
  // The regular files start with 'f' and the directory with 'd', so the first letter tells whether
  // the directory got in.
  for (int i = 0; i < KESTRINO_PLUGIN_MAX; i++) EXPECT_EQ(names[i][0], 'f') << names[i];
  // A directory that cannot be read gives -1, which keeps it apart from an empty one.
  EXPECT_EQ(readFileList("/vendor/lib/none", names), -1);
  // Unreadable entries and files that are not libraries leave the list empty.
  kestrino_module head;
  EXPECT_EQ(kestrino_modules_load(&head), 0);
  // The list is circular, and an empty one is a head linked to itself in both directions.
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
}

using Services = OnDevice;

// A request goes out only while the service is not yet in the wanted state, and is repeated when
// the state does not follow. A stop that takes 300 ms needs two requests; a service that stays
// running gets three and then -1. Without a state property the call fails before any request.
TEST_F(Services, StateIsDrivenWithAtMostThreeRequests) {
  struct Case {
    const char* name;
    const char* state;   // init.svc value before, nullptr: unset
    const char* script;  // "/dev/init/NAME", nullptr: default
    bool enable;
    int result;
    size_t requests;
  } cases[] = {
      {"already stopped", "stopped", nullptr, false, 0, 0},
      {"stops on request", "running", nullptr, false, 0, 1},
      {"starts on request", "stopped", nullptr, true, 0, 1},
      {"unknown service", nullptr, nullptr, false, -1, 0},
      {"never stops", "running", "stop=running\n", false, -1, 3},
      {"stops late", "running", "delay_ms=300\n", false, 0, 2},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One name per row, because the effects of earlier rows stay in the same log and would be
    // counted too.
    std::string name = "svc" + std::to_string(i++);
    if (c.state) dev.set_property("init.svc." + name, c.state);
    if (c.script) dev.write("/dev/init/" + name, c.script);
    int rc = c.enable ? utilEnableService(name.c_str()) : utilDisableService(name.c_str());
    EXPECT_EQ(rc, c.result);
    std::string req = std::string(c.enable ? "ctl.start " : "ctl.stop ") + name + "\n";
    EXPECT_EQ(count(dev.effects(), req), c.requests);
  }
}

// The entries are decoys for the lookup: a name that starts with a dot, a plain file, and a
// process that has the wanted text only on its second line. The expected 612 comes from the
// device's own tree.
TEST_F(Services, ProcessLookupWalksProcessDirectoriesOnly) {
  dev.write("/proc/77/status", "Name:\tsurfaceflinger\n");
  dev.write("/proc/.9/status", "Name:\tsystem_server\n");
  dev.write("/proc/9x", "Name:\tsystem_server\n");  // not a directory
  dev.write("/proc/300/status", "Name:\tmediaserver\nsystem_server on line two\n");
  dev.write("/proc/301/status", "");
  EXPECT_EQ(utilGetPidByName("system_server"), 612);
  EXPECT_EQ(utilGetPidByName("surfaceflinger"), 77);
  // A name that is not found forces a walk through every process, so the empty status file of 301
  // is certain to be read and logged.
  EXPECT_EQ(utilGetPidByName("not running"), -1);
  EXPECT_NE(dev.log().find("Error fgets '/proc/301/status'"), std::string::npos);
}

using Keys = OnDevice;

// Presses are queued, while releases, sync events and code 330 are not. Trackball moves add up:
// the first REL_Y of 2 gives nothing, the second makes 4 and queues 108. The sum then starts
// afresh, since otherwise the later -4 would only bring it back to 0 instead of queuing 103.
TEST_F(Keys, ReaderQueuesPressesAndTrackballMoves) {
  // The node is a bare pipe here: the tree's input model stays out.
  dev.remove("/dev/sim/models/input.so");
  std::string fifo = dev.host_path("/dev/input/event0");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing only would block until a reader exists, and key_init comes later;
  // O_RDWR does not wait on Linux.
  int wr = open(fifo.c_str(), O_RDWR);  // keeps the pipe open for the reader
  ASSERT_GE(wr, 0);
  ASSERT_EQ(key_init(), 1);
  struct {
    int type, code, value;
  } events[] = {
      {EV_KEY, 114, 1}, {EV_SYN, 0, 0},  {EV_KEY, 114, 0}, {EV_REL, REL_Y, 2},
      {EV_REL, REL_Y, 2}, {EV_KEY, 330, 1}, {EV_KEY, 116, 1}, {EV_REL, REL_Y, -4},
  };
  for (const auto& e : events) {
    input_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = static_cast<__u16>(e.type);
    ev.code = static_cast<__u16>(e.code);
    ev.value = e.value;
    ASSERT_EQ(write(wr, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  }
  // The argument is a point in time, not a duration. The events arrive through the reader, so the
  // test waits up to about five seconds for each key.
  for (int want : {114, 108, 116, 103}) EXPECT_EQ(ui_wait_key(time(nullptr) + 5), want);
  EXPECT_EQ(ui_read_key(), -1);
  // With the queue empty and the deadline already past, the wait gives up with -1.
  EXPECT_EQ(ui_wait_key(time(nullptr) - 1), -1);
  close(wr);
}

// The cells are process-wide and the rows run in order, so the first must come before any FM
// result is set. A found station answers status, frequency in two bytes and strength in four, high
// byte first: 888 is 03 78 and 60 is 00 00 00 3C. Any other status goes out alone, so the 875 of
// the failed search is not sent.
TEST(ResultCells, CommandThreeReadsTheCellsAndTheFmSeekResult) {
  auto ask = [](int id) {
    uint8_t data[1] = {static_cast<uint8_t>(id)};
    uint8_t rsp[16];
    memset(rsp, 0xAA, sizeof rsp);
    int n = skd_test_result(data, 1, rsp, sizeof rsp);
    // A negative result becomes an empty string, which no row expects. The explicit length keeps
    // zero bytes in the reply.
    return std::string(reinterpret_cast<char*>(rsp), n < 0 ? 0 : static_cast<size_t>(n));
  };
  struct {
    const char* name;
    void (*set)();
    int id;
    std::string reply;
  } rows[] = {
      {"FM not sought: the status", [] {}, 21, std::string(1, 2)},
      {"FM found 88.8 MHz at 60", [] { skd_fm_result_set(0, 888, 60); }, 21,
       std::string("\x00\x03\x78\x00\x00\x00\x3c", 7)},
      {"FM strength is 32 bits", [] { skd_fm_result_set(0, 1080, 0x01020304); }, 21,
       std::string("\x00\x04\x38\x01\x02\x03\x04", 7)},
      {"FM nothing found", [] { skd_fm_result_set(1, 875, 0); }, 21, std::string(1, 1)},
      {"a sensor cell written by its check", [] { skd_result_set(33, 0); }, 33, std::string(1, 0)},
      {"an id without a cell cannot be set", [] { skd_result_set(40, 0); }, 40, std::string(1, 2)},
  };
  for (const auto& r : rows) {
    r.set();
    EXPECT_EQ(ask(r.id), r.reply) << r.name;
  }
  // For an id without a cell the direct getter says -1, while command 3 answers the byte 2.
  EXPECT_EQ(skd_result_get(40), -1);
}

}  // namespace
