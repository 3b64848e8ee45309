// The SIM item and its pretest: every modem stack's SIM must report state 0
// to "AT+EUICC?".
#define LOG_TAG "FACTORY"

#include <pthread.h>
#include <string.h>

#include <atomic>

#include "platform/log.h"
#include "platform/properties.h"
#include "quarrybench/core/at_tok.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/services/modem.h"
#include "screen/screen.h"

namespace {

// Each SIM takes a block of three rows: its name, its PASS or FAIL, and a blank row.
enum { EUICC_ANSWER = 512, FIRST_BLOCK_ROW = 6, BLOCK_ROWS = 3, RESULT_HEAD_ROW = 4 };

const char* const sim_name[] = {"Test SIM1", "Test SIM2"};

std::atomic<int> sim_run{0};

// The SIM state stack `i` reports: 0 is a good card; -1 when the command
// failed or the answer has no state.
int sim_state(int i) {
  char buf[EUICC_ANSWER];
  // One byte is held back so that the terminator at buf[n] still fits when the answer fills the
  // buffer.
  int n = sendATCmd(i, "AT+EUICC?", buf, sizeof buf - 1, 0);
  if (n < 0) return -1;
  buf[n] = 0;
  char* cur = strstr(buf, "EUICC");
  int state = -1;
  // The order matters: eng_tok_start moves cur to the fields before eng_tok_nextint reads one, and
  // a failed step skips the rest.
  if (!cur || eng_tok_start(&cur) != 0 || eng_tok_nextint(&cur, &state) != 0) return -1;
  LOGD("sim %d state = %d\n", i, state);
  return state;
}

bool lte_set_by_property() {
  char value[PROPERTY_VALUE_MAX];
  // An unset property yields "not_find", which differs from "1" and so counts as off.
  property_get("persist.modem.l.enable", value, "not_find");
  return strcmp(value, "1") == 0;
}

void* sim_check_thread(void*) {
  int good = 0, checked = 0, row = FIRST_BLOCK_ROW;
  const int stacks = modem_stack_count();
  // sim_name holds two names, so the screen test stops at two stacks; the pretest has no such
  // limit.
  const int count = stacks < 2 ? stacks : 2;
  for (int i = 0; i < count && sim_run; i++) {
    bool ok = sim_state(i) == 0;
    checked++;
    if (ok) good++;
    ui_set_color(CL_WHITE);
    ui_show_text(row, 0, sim_name[i]);
    ui_set_color(ok ? CL_GREEN : CL_RED);
    ui_show_text(row + 1, 0, ok ? "PASS" : "FAIL");
    gr_flip();
    // With two stacks the blocks start at rows 6 and 9 and row ends at 12, which puts the verdict
    // on row 11.
    row += BLOCK_ROWS;
  }
  // The operator has already ended the item, so a partial count must not reach s_sim_state or the
  // screen.
  if (!sim_run) return nullptr;
  s_sim_state = good;
  // The verdict goes on the row after the last block.
  int verdict_row = checked ? row - 1 : FIRST_BLOCK_ROW;
  // With no stack configured, 0 == 0 makes this a pass.
  int ret = good == count ? RL_PASS : RL_FAIL;
  if (count == 0) LOGD("no modem configured: no SIM checked\n");
  item_show_verdict(verdict_row, ret);
  // Both checks can be over before the prompt is up and empties the queue.
  item_push_verdict(ret, &sim_run);
  ui_clear_rows(RESULT_HEAD_ROW, 1);
  ui_set_color(CL_WHITE);
  ui_show_text(RESULT_HEAD_ROW, 0, "SIM Testing Result:");
  gr_flip();
  item_sleep_ms(1000);
  return nullptr;
}

}  // namespace

extern "C" int test_sim_pretest(void) {
  int good = 0;
  const int count = modem_stack_count();
  if (count == 0) LOGD("no modem configured: no SIM checked, pass\n");
  for (int i = 0; i < count; i++)
    if (sim_state(i) == 0) good++;
  s_sim_state = good;
  int ret = good == count ? RL_PASS : RL_FAIL;
  LOGD("sim pretest: %d of %d good, result %d\n", good, count, ret);
  save_result(ITEM_SIM, (char)ret);
  return ret;
}

extern "C" int test_sim_start(void) {
  item_show_title(TITLE_SIM);
  // This early exit returns RL_NA without saving a result, so an earlier one is not overwritten
  // here.
  if (lte_set_by_property() && !modem_is_ready()) {
    ui_set_color(CL_RED);
    ui_show_text(2, 0, "SIM is Opening, Please Wait!");
    gr_flip();
    item_sleep_ms(1000);
    return RL_NA;
  }
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "SIM is Testing...");
  gr_flip();
  // Set before the thread exists; a worker that saw 0 would leave without checking a SIM.
  sim_run = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, sim_check_thread, nullptr) == 0;
  if (!started) LOGE("mmitest sim thread start failed.\n");
  int ret = ui_handle_button(nullptr, nullptr, nullptr);
  // Cleared before the join, so the worker stops after the stack it is querying.
  sim_run = 0;
  if (started) pthread_join(worker, nullptr);
  save_result(ITEM_SIM, (char)ret);
  item_sleep_ms(500);
  return ret;
}
