// The program of radio_stand_in.cpp. The registry declares the item
// functions weak, and a weak reference pulls nothing out of a static
// library: these plain declarations make the references that bring the
// radio items in.
#include "platform/device_root.h"

extern "C" {
int test_wifi_start(void);
int test_wifi_pretest(void);
int test_bt_start(void);
int test_bt_pretest(void);
int test_gps_start(void);
int test_gps_pretest(void);
}

[[noreturn]] void quarrybench_run(void);

__attribute__((used)) int (*const radio_items[])(void) = {
    test_wifi_start, test_wifi_pretest, test_bt_start, test_bt_pretest, test_gps_start,
    test_gps_pretest};

int main() {
  platform_start("quarrybench");
  quarrybench_run();
}
