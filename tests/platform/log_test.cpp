// Checks the text that the logging macros leave in the device's log, both from this process and
// from a separate probe process. Each test logs first and then searches what dev.log() returns, so
// other lines in the log do no harm.
#define LOG_TAG "FACTORY"
#include <errno.h>

#include <regex>
#include <string>

#include "on_device.h"
#include "platform/log.h"

namespace {

TEST_F(OnDevice, DebugLinesReachTheLogWithFunctionPrefix) {
  LOGD("mmitest start ui_init!!\n");
  // The expected error text ends in the line number of the LOGE call, two lines below this one. A
  // line added between them breaks the match.
  int line = __LINE__ + 2;
  errno = EACCES;
  LOGE("mmitest chmod %s failed.\n", "/productinfo");
  EXPECT_EQ(errno, EACCES);  // logging keeps errno
  std::string log = dev.log();
  // logcat threadtime: date time pid tid prio tag: message
  std::regex debug(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ D FACTORY : )"
                   R"(TestBody: mmitest start ui_init!!\n)");
  EXPECT_TRUE(std::regex_search(log, debug)) << log;
  // 13 is EACCES, followed by its strerror text.
  std::string err = "E FACTORY : TestBody: mmitest chmod /productinfo failed.[13][Permission "
                    "denied][" + std::to_string(line) + "]\n";
  EXPECT_NE(log.find(err), std::string::npos) << log;
}

TEST_F(OnDevice, LogLinesFromAnotherProcessAndSeveralLines) {
  ASSERT_EQ(probe({"log"}), 0);
  LOGI("first\nsecond\n");
  std::string log = dev.log();
  EXPECT_NE(log.find("D probe   : main: probe started with 2 args"), std::string::npos) << log;
  EXPECT_NE(log.find("E probe   : main: open /nowhere failed[2][No such file or directory]["),
            std::string::npos) << log;
  EXPECT_NE(log.find("I FACTORY : TestBody: first\n"), std::string::npos) << log;
  // The second line of one call gets the tag again but no function name.
  EXPECT_NE(log.find("I FACTORY : second\n"), std::string::npos) << log;
}

TEST_F(OnDevice, ExplicitStepNameReplacesTheFunctionName) {
  PLOG_FN(ANDROID_LOG_DEBUG, "factrory_parse_cmdline", 0, "cmdline modem=NULL\n");
  EXPECT_NE(dev.log().find("factrory_parse_cmdline: cmdline modem=NULL"), std::string::npos);
}

}  // namespace
