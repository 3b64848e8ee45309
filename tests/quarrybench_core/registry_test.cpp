// Item tables, supported lists, set_menu paging and save_result, with every
// test function linked in (items_linked.cpp).
#include <set>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "quarrybench/core/item_ids.h"

namespace {

// Reads exactly n rows and looks for no end mark, so n must not exceed the length of the table.
std::vector<int> ids_of(const menu_info* rows, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; i++) v.push_back(rows[i].id);
  return v;
}

// Follows a run-time list up to its first row without a function, which marks the end, or to the
// last slot when the list is full. This works only with the test functions linked in, as a null
// function would look like the end.
std::vector<std::string> titles_of(const menu_info* rows) {
  std::vector<std::string> v;
  for (int i = 0; i < RUN_LIST_SLOTS && rows[i].func; i++) v.push_back(rows[i].title);
  return v;
}

// Pins the row order of each table by its ids. The supported lists take over this order, so a
// moved row changes the menus as well.
TEST_F(CoreTest, TableRowOrders) {
  EXPECT_EQ(ids_of(menu_auto_test, MENU_AUTO_TEST_ROWS),
            (std::vector<int>{0,  1,  2,  5,  44, 64, 3,  6,  49, 7,  50, 9,  10, 12, 16, 14, 45,
                              15, 24, 13, 18, 26, 52, 51, 54, 35, 34, 31, 32, 36, 21, 22, 23, 47}));
  EXPECT_EQ(ids_of(menu_phone_test, MENU_PHONE_TEST_ROWS),
            (std::vector<int>{0,  1,  2,  4,  44, 64, 3,  6,  49, 7,  50, 9,  10, 12, 16, 14,
                              45, 15, 24, 13, 18, 26, 35, 34, 31, 32, 36, 21, 22, 23, 47, 46}));
  EXPECT_EQ(ids_of(menu_not_auto_test, MENU_NOT_AUTO_TEST_ROWS),
            (std::vector<int>{25, 27, 51, 52, 53, 54, 54, 41}));
  EXPECT_EQ(ids_of(multi_test_item, MULTI_TEST_ITEM_ROWS), (std::vector<int>{14, 15, 22, 21, 23}));
  // The report rows have a type of their own, so ids_of cannot read them.
  std::vector<int> report;
  for (const result_item& r : menu_result_item) report.push_back(r.id);
  EXPECT_EQ(report, (std::vector<int>{0,  1,  2,  4,  5,  47, 44, 64, 3,  6,  49, 7,  50, 8,
                                      9,  10, 12, 16, 14, 45, 15, 24, 13, 18, 35, 34, 31, 32,
                                      36, 21, 22, 23, 46, 26, 41, 25, 27, 51, 52, 53, 54, 54}));
  // Both tables show the same title in row 3, but under id 5 here and id 4 in the phone table.
  EXPECT_STREQ(menu_auto_test[3].title, "> Test Vibrator & Backlight");
  EXPECT_STREQ(menu_phone_test[3].title, "> Test Vibrator & Backlight");
  EXPECT_STREQ(menu_not_auto_test[5].title, "> Proximity Manual Cali");
  // Rows 5 and 6 share id 54, so only the title and the function tell the manual calibration from
  // the automatic one.
  EXPECT_EQ(menu_not_auto_test[5].func, &cali_prosensor_start);
  EXPECT_EQ(menu_not_auto_test[6].func, &cali_auto_prosensor_start);
  EXPECT_EQ(multi_test_item[2].func, &test_wifi_pretest);
  EXPECT_STREQ(menu_result_item[40].title, "> Proximity Manual Cali");
  EXPECT_STREQ(menu_result_item[41].title, "> Proximity Auto Cali");
  EXPECT_STREQ(ROOT_MENU_TITLE, "* Wendelmark Factory Test ");
  EXPECT_STREQ(menu_root[0].title, "> Board Auto Test");
  EXPECT_STREQ(menu_root[10].title, "< Factory Reset");
  EXPECT_EQ(menu_root[10].func, &phone_shutdown);
}

// Walks every table: keys unique where they must be, every function
// present, titles well-formed, and the ids the tables name are exactly the
// ids with a report row.
TEST_F(CoreTest, TablesHaveNoDuplicateOrMissingKeys) {
  struct Table {
    const char* name;
    const menu_info* rows;
    int n;
    // Ids that may have a second row. Each entry allows one more row with that id.
    std::multiset<int> allowed_twice;
  } tables[] = {
      {"menu_auto_test", menu_auto_test, MENU_AUTO_TEST_ROWS, {}},
      {"menu_phone_test", menu_phone_test, MENU_PHONE_TEST_ROWS, {}},
      {"menu_not_auto_test", menu_not_auto_test, MENU_NOT_AUTO_TEST_ROWS, {54}},
      {"multi_test_item", multi_test_item, MULTI_TEST_ITEM_ROWS, {}},
  };
  // Gathers the ids of all four tables for the comparison with the report below.
  std::set<int> named;
  for (const Table& t : tables) {
    std::multiset<int> seen;
    for (int i = 0; i < t.n; i++) {
      const menu_info& r = t.rows[i];
      EXPECT_LE(r.id, ITEM_ID_MAX) << t.name << " row " << i;
      EXPECT_NE(r.func, nullptr) << t.name << " row " << i;
      EXPECT_EQ(std::string(r.title).substr(0, 2), "> ") << t.name << " row " << i;
      seen.insert(r.id);
      named.insert(r.id);
    }
    for (int id : seen) {
      // The limit is one row plus one for each entry in allowed_twice: id 54 may come up twice in
      // menu_not_auto_test, and once in a table with an empty set.
      EXPECT_LE(seen.count(id), 1 + t.allowed_twice.count(id)) << t.name << " id " << id;
    }
  }
  std::set<int> reported;
  for (int i = 0; i < MENU_RESULT_ITEM_ROWS; i++) {
    const result_item& r = menu_result_item[i];
    EXPECT_NE(r.func, nullptr) << "report row " << i;
    EXPECT_EQ(std::string(r.title).substr(0, 2), "> ") << "report row " << i;
    // insert reports false for an id that is already in the set, which is accepted for 54 alone
    // because its two calibrations each have a report row.
    EXPECT_TRUE(reported.insert(r.id).second || r.id == 54) << "report row " << i;
  }
  named.insert(8);  // the flash is judged inside the back camera item
  // Works in both directions: it fails for a table row that has no report row and for a report row
  // that no table names.
  EXPECT_EQ(named, reported);
  // The ids without a row, written out so that putting one to use needs a change here too.
  const std::set<int> unnamed = {11, 17, 19, 20, 28, 29, 30, 33, 37, 38, 39, 40, 42, 43, 48,
                                 55, 56, 57, 58, 59, 60, 61, 62, 63};
  for (int id = 0; id <= ITEM_ID_MAX; id++) {
    // Both counts are 0 or 1, so being unequal means that each id is in exactly one of the two
    // sets.
    EXPECT_NE(named.count(id), unnamed.count(id)) << "id " << id;
  }
  for (const menu_info& r : menu_root) {
    EXPECT_NE(r.func, nullptr) << r.title;
    EXPECT_TRUE(r.title[0] == '>' || r.title[0] == '<') << r.title;
  }
}

// Every id a table uses has exactly one short name, and no other id has
// one: a new row with an unnamed id, or two ids sharing a name, fails here.
TEST_F(CoreTest, EveryTableIdHasOneName) {
  // Id 8 has no row in the four menu tables and enters this set through the report rows.
  std::set<int> used;
  for (const menu_info& r : menu_auto_test) used.insert(r.id);
  for (const menu_info& r : menu_phone_test) used.insert(r.id);
  for (const menu_info& r : menu_not_auto_test) used.insert(r.id);
  for (const menu_info& r : multi_test_item) used.insert(r.id);
  for (const result_item& r : menu_result_item) used.insert(r.id);
  std::set<std::string> names;
  // Goes past the highest item id to the largest value a byte can hold, so that ids out of range
  // are shown to have no name either.
  for (unsigned id = 0; id <= 255; id++) {
    const char* name = item_id_name(id);
    // One comparison catches both a used id without a name and a name for an unused id.
    EXPECT_EQ(name != nullptr, used.count((int)id) == 1) << "id " << id;
    // A missing name was judged above, and a null pointer must not reach the string set or
    // std::string.
    if (!name) continue;
    EXPECT_TRUE(names.insert(name).second) << name << " names two ids";
    EXPECT_EQ(std::string(name).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
              std::string::npos)
        << name;
  }
  struct Row {
    unsigned id;
    const char* name;
  } rows[] = {{ITEM_LCD, "LCD"}, {44, "LED"}, {54, "PROXIMITY_CALI"}, {64, "TORCH"},
              {11, nullptr},     {65, nullptr}};
  for (const Row& r : rows) {
    const char* got = item_id_name(r.id);
    // Null becomes "(none)" on both sides, so a missing name is compared and printed as text.
    EXPECT_STREQ(got ? got : "(none)", r.name ? r.name : "(none)") << "id " << r.id;
  }
}

TEST_F(CoreTest, SupportedListsFollowTableOrder) {
  // The ids are given out of table order on purpose, since the lists must come out in the order of
  // the rows. Id 5 adds nothing to the phone list, whose vibrator row has id 4. Id 46 is a phone
  // row that menu_auto_test lacks, yet it appears in the board list, which follows the phone rows
  // without the LCD.
  support({0, 4, 5, 46, 51, 54, 25, 64});
  config_supported_item();
  EXPECT_EQ(titles_of(menu_phone_supported),
            (std::vector<std::string>{"> Test Lcd", "> Test Vibrator & Backlight", "> Test Torch",
                                      "> Test Soundtrigger"}));
  // The LCD row never joins the board menu.
  EXPECT_EQ(titles_of(menu_pcba_supported),
            (std::vector<std::string>{"> Test Vibrator & Backlight", "> Test Torch",
                                      "> Test Soundtrigger"}));
  // Id 54 alone brings in two rows, so four rows come from the three ids 25, 51 and 54.
  EXPECT_EQ(titles_of(menu_suggest_supported),
            (std::vector<std::string>{"> Test OTG", "> Acceler Cali", "> Proximity Manual Cali",
                                      "> Proximity Auto Cali"}));
  EXPECT_EQ(menu_phone_supported[0].id, 0);
  EXPECT_EQ(menu_phone_supported[1].id, 4);
  EXPECT_TRUE(logged("config_supported_item: config supported test items"));
  EXPECT_TRUE(logged("config_supported_item: phone test supported: [0]:> Test Lcd\n"));
  EXPECT_TRUE(logged("config_supported_item: PCBA test supported: [2]:> Test Soundtrigger\n"));
  EXPECT_TRUE(logged("config_supported_item: suggest test supported: [3]:> Proximity Auto Cali\n"));

  // Built again from a smaller configuration: nothing stale remains.
  config_reset();
  // The rows of the first, longer build are still in the lists at this point. The second build has
  // to end each list anew, down to an empty one for the suggested tests.
  support({1});
  config_supported_item();
  EXPECT_EQ(titles_of(menu_phone_supported), (std::vector<std::string>{"> Test TP"}));
  EXPECT_EQ(titles_of(menu_suggest_supported), (std::vector<std::string>{}));
}

// One call of set_menu: the menu type, the page size, the supported ids and the root row go in,
// and the remaining numbers are the expected state of the menu.
struct PagingCase {
  const char* name;
  int type;
  int max;
  std::vector<int> supported;
  // Taken over as the highlight for the root menu only: the version menu is given 5 and still
  // starts at row 0.
  int root_index;
  // first and end are row numbers in the whole list, with end one past the last row of the page.
  // page_num counts from 1 and stays 1 for an empty menu, although pages is then 0.
  int total, pages, first, end, highlight, page_num;
};

class SetMenu : public CoreTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(SetMenu, Paging) {
  const PagingCase& c = GetParam();
  // The flags must be set before config_supported_item, which builds the lists that set_menu then
  // counts.
  for (int id : c.supported) case_support[id][1] = 1;
  config_supported_item();
  // Replaces the page size of 12 that the fixture sets before each test.
  max_items = c.max;
  menu m{};
  // Set to a known type first, so that the check of parent_type shows set_menu moving the old type
  // there before it stores the new one.
  m.type = PHONE_TEST_MENU;
  m.root_index = (uint8_t)c.root_index;
  EXPECT_EQ(set_menu(&m, c.type), 0);
  EXPECT_EQ(m.type, c.type);
  EXPECT_EQ(m.parent_type, PHONE_TEST_MENU);
  EXPECT_EQ(m.item_total, c.total);
  EXPECT_EQ(m.page_total, c.pages);
  EXPECT_EQ(m.page_first, c.first);
  EXPECT_EQ(m.page_end, c.end);
  EXPECT_EQ(m.highlight, c.highlight);
  EXPECT_EQ(m.page_num, c.page_num);
}

// The first twenty ids of menu_phone_test in row order. The board menu drops id 0, so the same set
// gives 20 phone rows and 19 board rows.
const std::vector<int> kTwentyPhoneItems = {0,  1,  2,  4,  44, 64, 3,  6,  49, 7,
                                            50, 9,  10, 12, 16, 14, 45, 15, 24, 13};

// The page count is the row total divided by the page size and rounded up: 11 rows by 9 make 2
// pages, 20 by 7 make 3. A size of 0 counts as 1 and gives 11 pages. With root row 10 and size 9
// the menu opens on page 2, which holds rows 9 and 10. Seven suggested ids give eight rows because
// 54 has two.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetMenu,
    ::testing::Values(
        PagingCase{"RootNine", ROOT_MENU, 9, {}, 0, 11, 2, 0, 9, 0, 1},
        PagingCase{"RootTwelve", ROOT_MENU, 12, {}, 3, 11, 1, 0, 11, 3, 1},
        PagingCase{"RootEleven", ROOT_MENU, 11, {}, 0, 11, 1, 0, 11, 0, 1},
        PagingCase{"RootTen", ROOT_MENU, 10, {}, 0, 11, 2, 0, 10, 0, 1},
        PagingCase{"RootOne", ROOT_MENU, 1, {}, 0, 11, 11, 0, 1, 0, 1},
        PagingCase{"RootZeroCountsAsOne", ROOT_MENU, 0, {}, 0, 11, 11, 0, 1, 0, 1},
        // The row that was run comes back highlighted on its own page.
        PagingCase{"RootBackToSecondPage", ROOT_MENU, 9, {}, 10, 11, 2, 9, 11, 10, 2},
        PagingCase{"VersionTwo", PHONE_VERSION_MENU, 2, {}, 5, 3, 2, 0, 2, 0, 1},
        PagingCase{"EmptyBoardMenu", PCBA_TEST_MENU, 9, {}, 0, 0, 0, 0, 0, 0, 1},
        PagingCase{"OnlyLcdLeavesBoardMenuEmpty", PCBA_TEST_MENU, 9, {0}, 0, 0, 0, 0, 0, 0, 1},
        PagingCase{"PhoneTwentyBySeven", PHONE_TEST_MENU, 7, kTwentyPhoneItems, 0, 20, 3, 0, 7,
                   0, 1},
        PagingCase{"PhoneTwentyByTwenty", PHONE_TEST_MENU, 20, kTwentyPhoneItems, 0, 20, 1, 0, 20,
                   0, 1},
        PagingCase{"BoardNineteenByTwelve", PCBA_TEST_MENU, 12, kTwentyPhoneItems, 0, 19, 2, 0,
                   12, 0, 1},
        PagingCase{"SuggestAll", SUGGEST_TEST_MENU, 12, {25, 27, 41, 51, 52, 53, 54}, 0, 8, 1, 0,
                   8, 0, 1}),
    [](const ::testing::TestParamInfo<PagingCase>& i) { return std::string(i.param.name); });

TEST_F(CoreTest, SetMenuLogsAndUnknownTypeChangesNothing) {
  max_items = 9;
  menu m{};
  set_menu(&m, ROOT_MENU);
  EXPECT_TRUE(logged("set_menu: set menu function\n"));
  EXPECT_TRUE(logged("set_menu: ROOT_MENU: item_total = 11, page_total = 2\n"));
  EXPECT_EQ(m.items, menu_root);
  EXPECT_STREQ(m.title, "* Wendelmark Factory Test ");
  // No result list has been filled in this test, so the report menu is empty and both totals are
  // 0.
  set_menu(&m, PCBA_RESULT_MENU);
  EXPECT_TRUE(logged("set_menu: PCBA_RESULT_MENU: item_total = 0, page_total = 0\n"));
  EXPECT_EQ(m.parent_type, ROOT_MENU);
  EXPECT_STREQ(m.title, "> Board Test Report");
  // Taken after two successful calls, so the unknown type has real contents that it could spoil.
  menu before = m;
  // An unknown type returns 0 as well, so a caller cannot tell it by the return value; only the
  // log line and the unchanged menu show it.
  EXPECT_EQ(set_menu(&m, 2), 0);
  EXPECT_TRUE(logged("set_menu: unknow MENU\n"));
  EXPECT_EQ(memcmp(&before, &m, sizeof(m)), 0);
  // Back to the parent: the root comes back with its root index.
  m.root_index = 6;
  // root_index outlives the visit to the other menu, so the root opens with row 6 highlighted,
  // which is on the first page of nine.
  set_menu(&m, m.parent_type);
  EXPECT_EQ(m.type, ROOT_MENU);
  EXPECT_EQ(m.highlight, 6);
}

// One verdict handed to save_result and the result byte that each record set must hold for that id
// afterwards.
struct SaveCase {
  const char* name;
  // Goes into pcba_phone: 1 while the board test is running, 0 for the phone test.
  int current_board;
  int id;
  int result;
  // -1 marks an id that has no entry, for which both record sets must stay as they were.
  int board_byte;  // result byte of entry id afterwards (-1: id out of range)
  int phone_byte;
};

class SaveResult : public CoreTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveResult, StoresOnlyVerdicts) {
  const SaveCase& c = GetParam();
  pcba_phone = (uint8_t)c.current_board;
  // Both sets are copied before the call, as the test has to show which bytes did not change too.
  record_set board_before = pcba_records;
  record_set phone_before = phone_records;
  save_result((uint8_t)c.id, (char)c.result);
  // Comes before any use of entry[c.id], because an id such as 255 lies outside the array.
  if (c.board_byte < 0) {
    EXPECT_EQ(memcmp(&board_before, &pcba_records, sizeof(record_set)), 0);
    EXPECT_EQ(memcmp(&phone_before, &phone_records, sizeof(record_set)), 0);
    return;
  }
  // The fixture zeroes the records before each test, so 0 here means that nothing was stored.
  EXPECT_EQ(pcba_records.entry[c.id].result, c.board_byte);
  EXPECT_EQ(phone_records.entry[c.id].result, c.phone_byte);
  // Nothing else moved.
  board_before.entry[c.id].result = pcba_records.entry[c.id].result;
  phone_before.entry[c.id].result = phone_records.entry[c.id].result;
  // The byte that was just checked is now the same in the copy, so comparing the whole set finds a
  // change in any other entry or field.
  EXPECT_EQ(memcmp(&board_before, &pcba_records, sizeof(record_set)), 0);
  EXPECT_EQ(memcmp(&phone_before, &phone_records, sizeof(record_set)), 0);
}

// Only pass and fail are stored, as 1 and 2. Id 51 run from the phone side writes its 1 to both
// sets, while id 54 run from the board side writes its 2 to the board set alone. Id 64 is the last
// one with an entry; 65 and 255 change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveResult,
    ::testing::Values(SaveCase{"NaIgnored", 0, 0, RL_NA, 0, 0},
                      SaveCase{"NsIgnored", 0, 0, RL_NS, 0, 0},
                      SaveCase{"NextIgnored", 1, 3, RL_NEXT, 0, 0},
                      SaveCase{"NextKeyIgnored", 0, 3, RL_NEXT_KEY, 0, 0},
                      SaveCase{"OtherByteIgnored", 0, 3, 77, 0, 0},
                      SaveCase{"PhoneFail", 0, 0, RL_FAIL, 0, 2},
                      SaveCase{"BoardPass", 1, 3, RL_PASS, 1, 0},
                      SaveCase{"ProposedFromPhoneGoesToBoth", 0, 51, RL_PASS, 1, 1},
                      SaveCase{"ProposedFromBoardOnlyBoard", 1, 54, RL_FAIL, 2, 0},
                      SaveCase{"TorchIsTheVerdictByte", 0, 64, RL_PASS, 0, 1},
                      SaveCase{"IdAboveRangeIgnored", 0, 65, RL_PASS, -1, -1},
                      SaveCase{"IdMaxByteIgnored", 1, 255, RL_FAIL, -1, -1}),
    [](const ::testing::TestParamInfo<SaveCase>& i) { return std::string(i.param.name); });

// The first byte does not count as support, and any second byte other than zero does. Ids above
// the range, such as 65 and 255, must give false.
TEST_F(CoreTest, TestCaseSupportReadsSecondByte) {
  case_support[7][0] = 1;
  EXPECT_FALSE(test_case_support(7));
  case_support[7][1] = 2;
  EXPECT_TRUE(test_case_support(7));
  EXPECT_FALSE(test_case_support(65));
  EXPECT_FALSE(test_case_support(255));
}

}  // namespace
