// The telephony item: bring the modem's stack up on the telephony channel,
// wait for network registration, place a test call and let the operator
// judge its audio.
#define LOG_TAG "FACTORY"

#include <string.h>
#include <time.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "quarrybench/core/at_tok.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/items/tel.h"
#include "quarrybench/services/modem.h"
#include "screen/screen.h"

namespace {

// With instant answers, a 2 s gap inside a 101 s window gives polls at 0, 2, ... 100 s.
enum { CREG_ANSWER = 512, NETWORK_LIMIT_S = 100, REGISTER_WINDOW_S = 101, POLL_GAP_S = 2 };

// One registration poll: true when the network took the phone.
bool registered() {
  char buf[CREG_ANSWER];
  int n = telSendAt(0, "AT+CREG?", buf, sizeof buf - 1, 0);
  if (n < 0) return false;
  buf[n] = 0;
  creg_answer a;
  int reg = tel_creg_registered(buf, &a);
  // The fields count guards each log line, so a value that was never read is not logged as 0.
  if (a.fields >= 1) LOGD("creg mode = %d\n", a.mode);
  if (a.fields >= 2) LOGD("creg state = %d\n", a.state);
  return reg != 0;
}

}  // namespace

int tel_creg_registered(char* answer, creg_answer* out) {
  *out = creg_answer{};
  // "+CREG: 2,1" gives mode 2, state 1 and returns 1; "+CREG: 0,1" stops after the mode, with
  // fields at 1, and returns 0.
  char* cur = strstr(answer, "CREG");
  int v;
  if (!cur || eng_tok_start(&cur) != 0 || eng_tok_nextint(&cur, &v) != 0) return 0;
  out->fields = 1;
  out->mode = v;
  if (v != 2 || eng_tok_nextint(&cur, &v) != 0) return 0;
  out->fields = 2;
  out->state = v;
  return v == 1 || v == 5 || v == 8;
}

extern "C" int isLteOnly(void) {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.radio.ssda.testmode", value, "0");
  return strcmp(value, "3") == 0;
}

extern "C" int test_tel_start(void) {
  // Read once, so the prompt, the test mode and the number dialled agree even if the property
  // changes meanwhile.
  const bool lte_only = isLteOnly();
  item_show_title(TITLE_TEL);
  ui_set_color(CL_GREEN);
  int row = ui_show_text(2, 0, lte_only ? "Call in 10086..." : "Call in 112...");
  row = ui_show_text(row, 0, "Please Pay Attention to the Voice!");
  gr_flip();

  // Held across the whole restart, so that no other holder of modem_lock can get in between its
  // steps; released before the polling starts.
  pthread_mutex_lock(&modem_lock);
  telSendAt(0, "AT+SFUN=2", nullptr, 0, 0);
  telSendAt(0, "AT+SFUN=5", nullptr, 0, 0);
  platform_sleep(3);
  telSendAt(0, lte_only ? "AT+SPTESTMODEM=21,254" : "AT+SPTESTMODEM=15,10", nullptr, 0, 0);
  // Only this command's result decides whether the stack is up; the replies to the earlier ones
  // are ignored.
  bool up = telSendAt(0, "AT+SFUN=4", nullptr, 0, NETWORK_LIMIT_S) >= 0;
  pthread_mutex_unlock(&modem_lock);

  bool reg = false;
  if (up) {
    const time_t start = platform_time(nullptr);
    // The window is checked between polls, so a slow last poll can run past it.
    while (platform_time(nullptr) - start < REGISTER_WINDOW_S) {
      if ((reg = registered())) break;
      platform_sleep(POLL_GAP_S);
    }
    if (!reg) LOGD("network registration timed out\n");
  }
  // Reached both when the stack did not come up and when registration timed out; no call exists
  // yet, so there is nothing to hang up.
  if (!reg) {
    ui_set_color(CL_RED);
    ui_show_text(row, 0, "Open Stack Failed, Please Wait!");
    gr_flip();
    item_sleep_ms(1000);
    save_result(ITEM_TEL, RL_FAIL);
    return RL_FAIL;
  }
  telSendAt(0, lte_only ? "ATD10086;" : "ATD112@1,#;", nullptr, 0, 0);
  ui_set_color(CL_GREEN);
  ui_show_text(row, 0, "Be Calling...");
  item_sleep_ms(200);
  telSendAt(0, "AT+SSAM=1", nullptr, 0, 0);
  gr_flip();
  int ret = ui_handle_button("PASS", nullptr, "FAIL");
  // The call is ended whichever way the operator judged it.
  telSendAt(0, "ATH", nullptr, 0, 0);
  telSendAt(0, "AT", nullptr, 0, 0);
  save_result(ITEM_TEL, (char)ret);
  return ret;
}
