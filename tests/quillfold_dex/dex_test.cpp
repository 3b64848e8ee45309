// The DEX driver through the kernel: fixtures built at test time round-trip
// byte for byte, files the driver cannot reproduce are refused with the
// named code, and the stream values of a few small cases are fixed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quillfold/dex/quillfold_dex.h"
#include "tests/quillfold_dex/dex_builder.h"
#include "tests/quillfold_dex/dex_fixtures.h"
#include "tests/quillfold_dex/roundtrip.h"

namespace {

using dextest::Bytes;

constexpr uint32_t kDexSlot = 2083;  // DEX stream 0

Bytes stream_bytes(const quillfold_stream* s) {
  Bytes out(s->count);
  if (s->count)
    _quillfold_stream_peek_slow(const_cast<quillfold_stream*>(s), out.data(), s->count, 0);
  return out;
}

// Compresses one member into a fresh archive; the archive keeps its
// streams for inspection.
struct Packed {
  quillfold_archive* archive = nullptr;
  quillfold_result code = 0;
  explicit Packed(const Bytes& dex, const char* name = "a.dex") {
    archive = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    code = dextest::append(archive, dex, name);
  }
  ~Packed() { quillfold_archive_destroy(archive); }
  Bytes slot(uint32_t s) const { return stream_bytes(archive->streams->slots[s]); }
  Bytes dex_stream(unsigned k) const { return slot(kDexSlot + k); }
};

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) snprintf(buf, sizeof buf, "%02X ", x), s += buf;
  if (!s.empty()) s.pop_back();
  return s;
}

// ------------------------------------------------------------ round trips

TEST(DexRoundTrip, FixturesRebuildByteForByte) {
  for (const auto& row : dextest::round_trip_fixtures()) {
    SCOPED_TRACE(row.name);
    Bytes dex = row.build();
    Bytes rebuilt;
    ASSERT_EQ(dextest::round_trip(dex, &rebuilt), 0u);
    EXPECT_TRUE(rebuilt == dex);
  }
}

TEST(DexRoundTrip, ManyMembersShareStreamsAndPopInOrder) {
  auto rows = dextest::round_trip_fixtures();
  std::vector<Bytes> files;
  for (const auto& row : rows) files.push_back(row.build());
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  for (size_t i = 0; i < files.size(); ++i)
    ASSERT_EQ(dextest::append(a, files[i], ("m" + std::to_string(i) + ".dex").c_str()), 0u);
  Bytes archive = dextest::write_archive(a);
  quillfold_archive_destroy(a);
  std::vector<Bytes> out;
  ASSERT_EQ(dextest::read_all(archive, &out), 0u);
  ASSERT_EQ(out.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(out[i] == files[i]) << rows[i].name;
}

TEST(DexRoundTrip, FixturesPassDexdump) {
  if (access("/usr/bin/dexdump", X_OK) != 0) GTEST_SKIP() << "dexdump is not installed";
  char dir[] = "/tmp/dexfixXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  for (const auto& row : dextest::round_trip_fixtures()) {
    if (!row.dexdump_clean) continue;
    SCOPED_TRACE(row.name);
    std::string path = std::string(dir) + "/" + row.name + ".dex";
    Bytes dex = row.build();
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(dex.data(), 1, dex.size(), f);
    fclose(f);
    std::string cmd = "dexdump -d '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_EQ(text.find("Failure"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    unlink(path.c_str());
  }
  rmdir(dir);
}

// --------------------------------------------------------------- refusals

// The driver's message lines of one scope (the default stream is stderr).
struct Messages {
  std::vector<std::string> lines;
  Messages() { quillfold_dex_set_message_callback(take, this); }
  ~Messages() { quillfold_dex_set_message_callback(nullptr, nullptr); }
  static void take(const char* line, void* self) {
    static_cast<Messages*>(self)->lines.push_back(line);
  }
};

// Runs every refusal row with verify on append on or off: the code, the
// archive left empty, and one whole message line naming the member and the
// reason.
void refusals_are_refused(bool verify) {
  quillfold_set_verify_on_append(verify);
  for (const auto& row : dextest::refusal_fixtures()) {
    SCOPED_TRACE(row.name);
    Bytes dex = row.build();
    Messages m;
    quillfold_dex_set_extensions(!row.extensions_off);
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    EXPECT_EQ(dextest::append(a, dex, "bad.dex"), row.code);
    quillfold_dex_set_extensions(1);
    // A refused member leaves the archive as it was: empty.
    EXPECT_TRUE(quillfold_archive_is_empty(a));
    Bytes written = dextest::write_archive(a);
    EXPECT_EQ(written.size(), QUILLFOLD_HEADER_SIZE);
    quillfold_archive_destroy(a);
    ASSERT_EQ(m.lines.size(), 1u);
    const std::string& line = m.lines[0];
    EXPECT_EQ(line.rfind("quillfold_dex: bad.dex: refused (" + std::to_string(row.code) + ", ", 0),
              0u)
        << line;
    EXPECT_NE(line.find(row.reason), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
  quillfold_set_verify_on_append(1);
}

TEST(DexRefusal, EachBrokenFieldIsRefusedWithItsCodeAndReason) { refusals_are_refused(true); }

TEST(DexRefusal, DriverRefusesWithoutKernelVerify) {
  // The driver's own checks name the reason; verify on append is only the
  // last line of defence.
  refusals_are_refused(false);
}

TEST(DexRefusal, NewerFormsRefusedWithExtensionsOffAreCodedWithThemOn) {
  for (const auto& row : dextest::refusal_fixtures()) {
    if (!row.extensions_off) continue;
    SCOPED_TRACE(row.name);
    Bytes dex = row.build(), rebuilt;
    ASSERT_EQ(dextest::round_trip(dex, &rebuilt), 0u);
    EXPECT_TRUE(rebuilt == dex);
  }
}

// A member whose values were damaged in the archive fails its pop cleanly.
TEST(DexRefusal, DamagedStreamsFailThePop) {
  Messages quiet;
  Bytes dex = dextest::round_trip_fixtures()[0].build();
  auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  ASSERT_EQ(dextest::append(a, dex, "a.dex"), 0u);
  Bytes archive = dextest::write_archive(a);
  quillfold_archive_destroy(a);
  // Cut the archive at every 97th byte after the entry table, and flip
  // single bytes: every pop either fails or yields a file; none crashes or
  // reads outside the member.
  for (size_t cut = QUILLFOLD_HEADER_SIZE + QUILLFOLD_ENTRY_SIZE; cut < archive.size(); cut += 97) {
    Bytes b(archive.begin(), archive.begin() + cut);
    std::vector<Bytes> out;
    dextest::read_all(b, &out);
    Bytes c = archive;
    c[cut] ^= 0x5A;
    dextest::read_all(c, &out);
  }
}

// ------------------------------------------------------- golden streams

TEST(DexStreams, GoldenValues) {
  using dextest::Fixture;
  {
    SCOPED_TRACE("static byte -1 writes FF FF and rebuilds one byte");
    Packed p(dextest::static_byte_fixture());
    ASSERT_EQ(p.code, 0u);
    EXPECT_EQ(hex(p.dex_stream(62)), "FF FF");
    EXPECT_EQ(hex(p.dex_stream(61)), "00");
  }
  {
    SCOPED_TRACE("strings in string_id order code every offset as 0");
    Packed p(dextest::round_trip_fixtures()[0].build());
    ASSERT_EQ(p.code, 0u);
    // The first string's offset counts from the file start (two LEB128
    // bytes here); every later one follows its predecessor.
    Bytes s0 = p.dex_stream(0);
    ASSERT_GT(s0.size(), 2u);
    EXPECT_EQ(Bytes(s0.begin() + 2, s0.end()), Bytes(s0.size() - 2, 0));
  }
  {
    SCOPED_TRACE("a class without class_data stores the negated end of the last one");
    Bytes dex = dextest::no_class_data_fixture();
    Packed p(dex);
    ASSERT_EQ(p.code, 0u);
    Bytes s17 = p.dex_stream(17);
    ASSERT_EQ(s17.size(), 8u);
    uint32_t first = s17[0] | s17[1] << 8 | s17[2] << 16 | uint32_t(s17[3]) << 24;
    uint32_t second = s17[4] | s17[5] << 8 | s17[6] << 16 | uint32_t(s17[7]) << 24;
    // Class 0's data at `first` (relative to 0) holds four sizes and one
    // method (diff, flags, code_off): its end is the second class's base.
    uint64_t pos = first;
    auto skip_uleb = [&] {
      while (dex[pos++] & 0x80) {
      }
    };
    for (int i = 0; i < 7; ++i) skip_uleb();
    EXPECT_EQ(second, uint32_t(0 - uint32_t(pos)));
  }
  {
    SCOPED_TRACE("invoke-virtual with two arguments writes A, C, D only");
    Packed p(dextest::invoke_fixture());
    ASSERT_EQ(p.code, 0u);
    EXPECT_EQ(hex(p.slot(QUILLFOLD_OPCODE_STREAM)), "6E 02 01 02 0E");
    EXPECT_EQ(p.slot(8 * 0x6E + 1).size(), 2u);  // the method index
  }
  {
    SCOPED_TRACE("iget-object and if-eq write B before A");
    Packed p(dextest::operand_order_fixture());
    ASSERT_EQ(p.code, 0u);
    // iget-object v1, v2, field; if-eq v3, v4, +2; return-void; return-void
    EXPECT_EQ(hex(p.slot(QUILLFOLD_OPCODE_STREAM)), "54 02 01 32 04 03 0E 0E");
    // Field index 0 hits the fresh cache (slot 0 holds 0): selector 1,
    // delta 0, nothing raw.
    EXPECT_EQ(hex(p.slot(2080)), "01");
    EXPECT_EQ(hex(p.slot(2081)), "00");
    EXPECT_TRUE(p.slot(2079).empty());
    EXPECT_EQ(hex(p.slot(320)), "05 00 00 00");  // if-eq target: 3 + 2
  }
  {
    SCOPED_TRACE("payload after return-void is coded (switch target beyond the return)");
    Packed p(dextest::packed_switch_fixture());
    ASSERT_EQ(p.code, 0u);
    EXPECT_EQ(hex(p.dex_stream(64)), "80 02");
    EXPECT_EQ(hex(p.dex_stream(65)), "02 00");
    EXPECT_EQ(hex(p.dex_stream(66)), "0A 00 00 00");
    // Targets are absolute (switch at 0): 3 and 4, delta coded.
    EXPECT_EQ(hex(p.dex_stream(72)), "03 01");
  }
  {
    SCOPED_TRACE("an extra byte after the map travels as one uncovered run");
    Bytes dex = dextest::trailer_fixture();
    Packed p(dex);
    ASSERT_EQ(p.code, 0u);
    EXPECT_EQ(hex(p.dex_stream(73)), "01 00 00 00");
    Bytes len = p.dex_stream(75);
    EXPECT_EQ(hex(len), "01 00 00 00");
    Bytes direct = p.slot(QUILLFOLD_DIRECT_STREAM);
    ASSERT_EQ(direct.size(), 113u);  // the header, then the run
    EXPECT_EQ(direct.back(), 0xA5);
  }
}

}  // namespace

// ------------------------------------------------------------ extensions

namespace {

constexpr uint32_t kExtCoded = 2164, kHandleType = 2165, kHandleId = 2166, kHandleUnused = 2167,
                   kCallSiteOff = 2168;

TEST(DexExtension, StreamsOfTheNewerForms) {
  {
    SCOPED_TRACE("invoke-polymorphic {v0, v1}: a call with its method and proto indexes");
    Packed p(dextest::invoke_polymorphic_fixture());
    ASSERT_EQ(p.code, 0u);
    // Type, count 2, C and D; E, F and G are not written.
    EXPECT_EQ(hex(p.slot(QUILLFOLD_OPCODE_STREAM)), "FA 02 00 01 0E");
    EXPECT_EQ(p.slot(8 * 0xFA + 1).size(), 2u);  // method index
    EXPECT_EQ(p.slot(8 * 0xFA + 7).size(), 2u);  // proto index
    // Method handles and the call site are coded: flag, kinds, unused
    // halves, one call site offset.
    EXPECT_EQ(hex(p.slot(kExtCoded)), "01");
    EXPECT_EQ(hex(p.slot(kHandleType)), "04 00 03 00");
    EXPECT_EQ(p.slot(kHandleId).size(), 4u);
    EXPECT_EQ(hex(p.slot(kHandleUnused)), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(p.slot(kCallSiteOff).size(), 4u);
  }
  {
    SCOPED_TRACE("every newer opcode: operands in the streams of their types");
    Packed p(dextest::extension_fixture());
    ASSERT_EQ(p.code, 0u);
    // FA: count 2, C 0, D 1; FB: count 3; FC: count 1, C 1; FD: count 2;
    // FE: v0; FF: v1; return-void.
    EXPECT_EQ(hex(p.slot(QUILLFOLD_OPCODE_STREAM)), "FA 02 00 01 FB 03 FC 01 01 FD 02 FE 00 FF 01 0E");
    EXPECT_EQ(hex(p.slot(8 * 0xFB + 2)), "00 00");  // first register of the range
    EXPECT_EQ(hex(p.slot(8 * 0xFC + 1)), "00 00");  // call site 0
    EXPECT_EQ(hex(p.slot(8 * 0xFE + 1)), "01 00");  // method handle 1
    // The annotation's method handle and method type values: types 0x16
    // and 0x15 in the value type stream.
    Bytes types = p.dex_stream(60);
    EXPECT_NE(std::string(types.begin(), types.end()).find(std::string("\x16\0\0\0\x15\0\0\0", 8)),
              std::string::npos)
        << hex(types);
  }
}

// Without the extensions a member with call sites and method handles that
// no code uses is coded the base way (those sections as uncovered
// bytes), and a reader finds the extension's flag stream empty.
TEST(DexExtension, SectionsCodedOnlyWithExtensionsOnAndReadEitherWay) {
  const Bytes dex = dextest::unused_call_sites_fixture();
  struct Row {
    const char* what;
    int extensions;
    const char* flag;
  };
  const Row rows[] = {{"extensions on", 1, "01"}, {"extensions off", 0, ""}};
  Bytes archives[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].what);
    quillfold_dex_set_extensions(rows[i].extensions);
    auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
    ASSERT_EQ(dextest::append(a, dex, "a.dex"), 0u);
    quillfold_dex_set_extensions(1);
    EXPECT_EQ(hex(stream_bytes(a->streams->slots[kExtCoded])), rows[i].flag);
    EXPECT_EQ(stream_bytes(a->streams->slots[kHandleType]).empty(), !rows[i].extensions);
    archives[i] = dextest::write_archive(a);
    quillfold_archive_destroy(a);
    std::vector<Bytes> out;
    ASSERT_EQ(dextest::read_all(archives[i], &out), 0u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0] == dex);
  }
  EXPECT_FALSE(archives[0] == archives[1]);
}

}  // namespace
