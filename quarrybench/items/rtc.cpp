// The clock item: the time of day shown as it runs; three changes of the
// second value must take more than 2 and less than 3 seconds.
#define LOG_TAG "FACTORY"

#include <sys/time.h>
#include <time.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "quarrybench/core/item_ids.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "screen/screen.h"

namespace {
enum { SECOND_CHANGES = 3 };
// Elapsed microseconds that pass, both ends included.
const long long kPassMin = 2000001, kPassMax = 2999998;

long long micros(const timeval& t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

int show_time(time_t now) {
  tm local;
  localtime_r(&now, &local);
  char date[64], clock[64];
  strftime(date, sizeof date, "Data:%Y/%m/%d", &local);
  strftime(clock, sizeof clock, "Time:%I:%M:%S", &local);
  ui_clear_rows(2, 2);
  ui_set_color(CL_GREEN);
  int row = ui_show_text(2, 0, date);
  row = ui_show_text(row, 0, clock);
  gr_flip();
  return row;
}
}  // namespace

extern "C" int test_rtc_start(void) {
  item_show_title(TITLE_RTC);
  timeval start, now;
  platform_gettimeofday(&start);
  int row = show_time(start.tv_sec);
  time_t second = start.tv_sec;
  int changes = 0;
  // No sleeping: the change of the second is caught as it happens.
  for (;;) {
    platform_gettimeofday(&now);
    if (now.tv_sec == second) continue;
    second = now.tv_sec;
    if (++changes == SECOND_CHANGES) break;
    row = show_time(now.tv_sec);
  }
  row = show_time(now.tv_sec);
  long long elapsed = micros(now) - micros(start);
  LOGD("mmitest rtc elapsed %lld us\n", elapsed);
  int ret = elapsed >= kPassMin && elapsed <= kPassMax ? RL_PASS : RL_FAIL;
  item_show_verdict(row, ret);
  item_sleep_ms(1000);
  save_result(ITEM_RTC, (char)ret);
  return ret;
}
