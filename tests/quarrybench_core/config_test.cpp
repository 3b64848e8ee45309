// Configuration file reader: a table of small files, each with what the
// tables and the log must show afterwards.
#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

// Builds n case lines that all carry 1 as their second number, so ids 0 to n-1 count as supported.
// For n = 2 the text is "0\t1\titem 0\n1\t1\titem 1\n".
std::string case_lines(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += std::to_string(i) + "\t1\titem " + std::to_string(i) + "\n";
  return s;
}

// Fills the middle with 'x' so that the whole text is exactly total characters, newline included.
// With a 4 character head, a total of 255 and a tail of "\n" it adds 250. The total must not be
// smaller than head and tail together, because the unsigned subtraction would wrap to a huge
// length.
std::string padded(const std::string& head, size_t total, const std::string& tail) {
  return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

// One file and what reading it must leave behind. The fields are filled by position, so a new
// field has to be added to every row of the table.
struct ConfigCase {
  const char* name;
  bool present;
  std::string content;
  int ret;
  // Also expected when ret is -1: lines stored before the bad one stay in the table, as in the
  // case that stops at its second line with one line stored.
  int cases;  // case lines stored
  // Each text must occur somewhere in the log of this test, in no particular order; an empty list
  // checks nothing.
  std::vector<std::string> logs;
  // Runs last and must hold a function, since calling an empty std::function throws.
  std::function<void()> check;
};

// Stands in the rows whose return value, count and log say enough.
void no_check() {}

// The static table is built on the first call and lives until the process ends, so the returned
// reference stays valid.
const std::vector<ConfigCase>& config_cases() {
  static const std::vector<ConfigCase> cases = {
      {"FirstCaseLineIsItemZero", true, "5\t1\tLcd\n", 0, 1,
       {"parse_config: mmitest parse vetch.conf failed"},
       [] {
         // The row is chosen by the position of the line and not by its first number: 5 is only
         // stored as data in row 0, which is why id 0 is supported and id 5 is not.
         EXPECT_EQ(case_support[0][0], 5);
         EXPECT_EQ(case_support[0][1], 1);
         EXPECT_TRUE(test_case_support(0));
         EXPECT_FALSE(test_case_support(5));
       }},
      {"CaseLineWithoutSecondTabStops", true, "0\t1\tLcd\n1\t1\n2\t1\tKey\n", -1, 1,
       {"parse_config: mmitest parse /vendor/etc/PCBA.conf,buffer=1\t1\n", " return -1.  reload"},
       [] { EXPECT_EQ(case_support[2][1], 0); }},
      {"CaseLineWithEmptyFirstNumber", true, "\t1\tLcd\n", 0, 0,
       {"can't check line = \t1\tLcd"}, no_check},
      {"CaseLineWithEmptySecondNumber", true, "0\t\t1\tLcd\n", -1, 0, {"reload"}, no_check},
      {"NineDigitNumberIsRead", true, "123456789\t2\tA\n", 0, 1, {},
       [] {
         // The table keeps the low byte only: 123456789 is 0x75BCD15, so 0x15, or 21, is stored.
         EXPECT_EQ(case_support[0][0], 123456789 & 0xff);
         EXPECT_EQ(case_support[0][1], 2);
       }},
      {"TenDigitNumberIsRefused", true, "1234567890\t1\tA\n", -1, 0, {"reload"}, no_check},
      {"NonNumberReadsAsZero", true, "7a\tb\tA\n", 0, 1, {},
       [] {
         // Digits count up to the first other character, so "7a" gives 7 and "b" gives 0, and the
         // line is still accepted.
         EXPECT_EQ(case_support[0][0], 7);
         EXPECT_EQ(case_support[0][1], 0);
       }},
      {"KeyLineOneTab", true, "key\tPower\t116\n", 0, 0, {"key_info[0].key:Power,key_info[0].key:116"},
       [] {
         ASSERT_EQ(key_count, 1);
         EXPECT_EQ(key_info[0].key, 116);
         EXPECT_STREQ(key_info[0].key_name, "Power");
         EXPECT_STREQ(key_info[0].show_name, "Power Key");
       }},
      {"KeyLineTwoTabs", true, "key\t\tVolumeDown\t\t114\nkey\tHome\t102\n", 0, 0, {},
       [] {
         // A run of tabs parts two fields just as a single tab does, so both spellings of the line
         // make a full record.
         ASSERT_EQ(key_count, 2);
         EXPECT_EQ(key_info[0].key, 114);
         EXPECT_STREQ(key_info[0].key_name, "VolumeDown");
         // The shown name is looked up and not built from the word in the file, hence the
         // different capitals here and "Homepage Key" for Home.
         EXPECT_STREQ(key_info[0].show_name, "Volumedown Key");
         EXPECT_STREQ(key_info[1].show_name, "Homepage Key");
       }},
      {"KeyLineWithoutTabIsRejected", true, "keyPower116\nkey\tBack\t158\n", -1, 0,
       {"parse_string_ptr: keyPower116\n", " is null!\n", "buffer=keyPower116\n"}, [] { EXPECT_EQ(key_count, 0); }},
      {"KeyLineWithOneFieldIsRejected", true, "key\tPower\n", -1, 0, {"reload"},
       [] { EXPECT_EQ(key_count, 0); }},
      {"UnknownKeyStillMakesARecord", true, "key\tJoystick\t30\n", 0, 0,
       {"parse_key_entries: invalid key"},
       [] {
         // An unknown word is logged but does not fail the file; the record keeps its code and
         // name, and only the shown name stays empty.
         ASSERT_EQ(key_count, 1);
         EXPECT_EQ(key_info[0].key, 30);
         EXPECT_STREQ(key_info[0].key_name, "Joystick");
         EXPECT_STREQ(key_info[0].show_name, "");
       }},
      {"KeyTableHoldsAtMost128", true,
       [] {
         // The codes count from 0 to 129, two more than the table can hold, so the code in the
         // last slot tells which lines were kept.
         std::string s;
         for (int i = 0; i < 130; i++) s += "key\tMenu\t" + std::to_string(i) + "\n";
         return s;
       }(),
       0, 0, {},
       [] {
         // The first 128 lines stay and the surplus is passed over without an error: the last slot
         // holds 127, not 129.
         EXPECT_EQ(key_count, KEY_INFO_MAX);
         EXPECT_EQ(key_info[KEY_INFO_MAX - 1].key, 127);
       }},
      {"SensorLuxWithNewline", true, "sensor\tLux\tstk3x1x light\n", 0, 0,
       {"sensor type = Lux; sensor name = stk3x1x light", "type:3, :stk3x1x light"},
       [] { EXPECT_STREQ(sensor_name[SENSOR_LUX], "stk3x1x light"); }},
      {"SensorLuxLastLineWithoutNewline", true, "0\t1\tA\nsensor\t\tLux\t\tlight", 0, 1,
       {"sensor type = Lux; sensor name = "},
       [] { EXPECT_STREQ(sensor_name[SENSOR_LUX], ""); }},
      {"SensorWithoutNameField", true, "sensor\tLux\n", -1, 0, {"reload"},
       [] { EXPECT_STREQ(sensor_name[SENSOR_LUX], ""); }},
      {"UnknownSensorWordIsAccepted", true, "sensor\tHumidity\th1\nsensor\tPressure\tbmp\n", 0, 0,
       {},
       [] {
         // Humidity has no slot, so its name must not turn up in any of them, while the known word
         // on the next line is still stored.
         for (int i = 0; i < SENSOR_SLOTS; i++) {
           EXPECT_STREQ(sensor_name[i], i == SENSOR_PRESSURE ? "bmp" : "") << i;
         }
       }},
      {"SensorNameKeeps63Characters", true, "sensor\tAcc\t" + std::string(70, 'a') + "\n", 0, 0,
       {"parse_config: sensor name of 70 characters cut to 63\n"},
       [] { EXPECT_EQ(std::string(sensor_name[SENSOR_ACC]), std::string(63, 'a')); }},
      // A name one past its buffer is kept cut and said so in the log.
      {"KeyNameOf63CharactersFits", true, "key\t" + std::string(63, 'k') + "\t30\n", 0, 0, {},
       [] {
         // 63 characters and the terminator fill the name buffer exactly, so nothing is cut.
         ASSERT_EQ(key_count, 1);
         EXPECT_EQ(std::string(key_info[0].key_name), std::string(63, 'k'));
       }},
      {"KeyNameOf64CharactersIsCutAndLogged", true, "key\t" + std::string(64, 'k') + "\t30\n", 0,
       0, {"parse_config: key name of 64 characters cut to 63\n"},
       [] {
         // One character more loses only the end of the name; the code behind it is still read
         // from the full line.
         ASSERT_EQ(key_count, 1);
         EXPECT_EQ(std::string(key_info[0].key_name), std::string(63, 'k'));
         EXPECT_EQ(key_info[0].key, 30);
       }},
      {"SixtyFourCaseLines", true, case_lines(64), 0, 64,
       {"mmitest parse vetch.conf failed"},
       [] {
         // Ids run from 0, so 63 is the last of 64 lines and 64 has no line.
         EXPECT_TRUE(test_case_support(63));
         EXPECT_FALSE(test_case_support(64));
       }},
      {"SixtyFiveCaseLinesAndOneMore", true, case_lines(65) + "1\t0\textra\n", 0, 65, {},
       [] { EXPECT_TRUE(test_case_support(64)); }},
      // A zero byte ends the text of its line, but the newline behind it
      // still ends the line: the next line is read as a line of its own.
      {"ZeroByteInALineKeepsTheNextLine", true, std::string("0\t1\tLcd\0x\n1\t1\tKey\n", 18), 0, 2,
       {},
       [] {
         // The file text is built with its length of 18 (10 bytes for the first line, 8 for the
         // second), because without it the string would end at the zero byte after "Lcd".
         EXPECT_TRUE(test_case_support(0));
         EXPECT_TRUE(test_case_support(1));
       }},
      {"EmptyFile", true, "", 0, 0, {"mmitest parse vetch.conf failed"}, no_check},
      {"MissingFile", false, "", -1, 0,
       {"parse_config: mmitest open /vendor/etc/PCBA.conf failed! -1 IN[2][No such file or "
        "directory]["},
       no_check},
      {"CommentsAndOtherLines", true, "# comment\n\nfoo bar\n0\t1\tA\n", 0, 1,
       {"parse_config: can't check line = \n", "parse_config: can't check line = foo bar\n"},
       no_check},
      // The tail of an over-long line would read as the case line "5\t1\t...".
      {"OverLongLineDroppedWhole", true,
       "0\t0\tA\n" + padded("# ", 300, "5\t1\tbogus\n") + "1\t1\tB\n", 0, 2,
       {"line 2 is longer than 255 characters, dropped"},
       [] {
         // A dropped line takes no row, so the third line of the file lands in row 1 and row 2
         // stays empty.
         EXPECT_EQ(case_support[1][0], 1);
         EXPECT_EQ(case_support[1][1], 1);
         EXPECT_EQ(case_support[2][1], 0);
       }},
      {"LineOf255WithNewlineFits", true, padded("0\t1\t", 255, "\n"), 0, 1, {}, no_check},
      {"LineOf256WithNewlineIsDropped", true, padded("0\t1\t", 256, "\n") + "1\t1\tB\n", 0, 1,
       {"line 1 is longer"},
       [] {
         // The newline counts towards the limit of 255. The 256 character line is dropped and the
         // line after it becomes row 0.
         EXPECT_EQ(case_support[0][0], 1);
         EXPECT_EQ(case_support[1][1], 0);
       }},
      {"LastLineOf255WithoutNewlineFits", true, padded("3\t1\t", 255, ""), 0, 1, {},
       [] { EXPECT_EQ(case_support[0][0], 3); }},
  };
  return cases;
}

// CoreTest brings the device and the cleared tables, the second base brings the row of the table.
class ConfigFile : public CoreTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigFile, TablesAndLog) {
  const ConfigCase& c = GetParam();
  if (c.present) {
    dev().write(PCBA_CONF_PATH, c.content);
  } else {
    // The fixture clears the tables but leaves this file on the shared device, so one written by
    // an earlier case would otherwise be read here.
    dev().remove(PCBA_CONF_PATH);
  }
  EXPECT_EQ(parse_config(), c.ret);
  EXPECT_EQ(case_count, c.cases);
  // On a failure the whole log of the test is printed, as the expected text may differ by a
  // character only.
  for (const std::string& text : c.logs) EXPECT_TRUE(logged(text)) << text << "\n" << new_log();
  c.check();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFile, ::testing::ValuesIn(config_cases()),
                         [](const ::testing::TestParamInfo<ConfigCase>& i) {
                           return std::string(i.param.name);
                         });

// The position of a word in these arrays is the number the lookup must return, so the arrays have
// to keep the order of the slots. Matching is exact: "lux" and "power" give -1.
TEST_F(CoreTest, LookupTablesKnowEveryWordOnce) {
  const char* sensors[] = {"Ts",        "Acc",      "Pxy",         "Lux",
                           "Hde",       "Hdk",      "Gyroscope",   "Magnetic",
                           "Orientation", "Pressure", "Temperature"};
  for (int i = 0; i < SENSOR_SLOTS; i++) EXPECT_EQ(get_sensor_Num(sensors[i]), i) << sensors[i];
  EXPECT_EQ(get_sensor_Num("lux"), -1);
  EXPECT_EQ(get_sensor_Num(""), -1);
  const char* keys[] = {"Power", "VolumeDown", "VolumeUp", "Camera",
                        "Home",  "Menu",       "Back",     "Torch"};
  for (int i = 0; i < 8; i++) EXPECT_EQ(get_key_Num(keys[i]), i) << keys[i];
  EXPECT_EQ(get_key_Num("power"), -1);
}

// Both helpers read the text before the separator. parse_string turns it into a number and gives
// its length; parse_string_get copies it and gives -1 when there is no separator.
TEST_F(CoreTest, FieldHelpers) {
  struct Row {
    const char* text;
    char sep;
    // 0 covers three cases: an empty field, no separator and more than nine digits. The output is
    // left alone in all of them.
    int len;     // parse_string
    int value;
    // The full length of the field, even where the copy was cut to fit.
    int got;     // parse_string_get
    const char* field;
  } rows[] = {
      {"12\tx", '\t', 2, 12, 2, "12"},
      {"\tx", '\t', 0, -7, 0, ""},
      {"12", '\t', 0, -7, -1, ""},
      {"abc\n", '\n', 3, 0, 3, "abc"},
      {"123456789\t", '\t', 9, 123456789, 9, "123456789"},
      {"1234567890\t", '\t', 0, -7, 10, "1234567890"},
  };
  for (const Row& r : rows) {
    // A preset that no row yields as a number, so -7 afterwards means nothing was written. "abc"
    // does write: it gives length 3 and value 0.
    int v = -7;
    EXPECT_EQ(parse_string(r.text, r.sep, &v), r.len) << r.text;
    EXPECT_EQ(v, r.value) << r.text;
    // Room for seven characters and the terminator: "123456789" comes back as "1234567" with a
    // return of 9.
    char out[8];
    EXPECT_EQ(parse_string_get(r.text, r.sep, out, sizeof(out)), r.got) << r.text;
    EXPECT_EQ(std::string(out), std::string(r.field).substr(0, 7)) << r.text;
  }
  // The whole run of tabs is skipped, so the result starts at the next field and not at an empty
  // one.
  EXPECT_STREQ(parse_string_ptr("key\t\t\tHome", '\t'), "Home");
  EXPECT_EQ(parse_string_ptr("keyHome", '\t'), nullptr);
}

}  // namespace
