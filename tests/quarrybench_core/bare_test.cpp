// The core without any test item linked in: the tables stand, every item
// function is absent, and the run-time lists leave those rows out instead
// of ending at the first one.
#include "core_fixture.h"

namespace {

TEST_F(CoreTest, AbsentFunctionsAreLeftOutOfEveryList) {
  test_func lcd = test_lcd_start;
  EXPECT_EQ(lcd, nullptr);
  EXPECT_EQ(menu_root[0].func, nullptr);
  for (int id = 0; id <= ITEM_ID_MAX; id++) case_support[id][1] = 1;
  config_supported_item();
  EXPECT_EQ(menu_list_length(menu_phone_supported, RUN_LIST_SLOTS), 0);
  EXPECT_EQ(menu_list_length(menu_pcba_supported, RUN_LIST_SLOTS), 0);
  EXPECT_EQ(menu_list_length(menu_suggest_supported, RUN_LIST_SLOTS), 0);
  EXPECT_TRUE(logged("fill_supported: > Test Lcd has no test function, left out\n"));
  updata_test_result(PHONE_RESULT_MENU, 0);
  EXPECT_EQ(menu_list_length(menu_phone_result, RUN_LIST_SLOTS), 0);
  // The root menu has its eleven rows whatever is linked.
  max_items = 12;
  menu m{};
  set_menu(&m, ROOT_MENU);
  EXPECT_EQ(m.item_total, MENU_ROOT_ROWS);
  EXPECT_EQ(m.page_end, MENU_ROOT_ROWS);
}

}  // namespace
