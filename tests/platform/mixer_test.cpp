// The mixer calls' host half: a card's controls in "/dev/snd/controlC<N>",
// read at open and written back whole on every set.
#include <errno.h>

#include <string>

#include "on_device.h"
#include "platform/mixer.h"

namespace {

using Mixer = OnDevice;

const char kCard0[] = "/dev/snd/controlC0";

TEST_F(Mixer, MissingCardDoesNotOpen) {
  errno = 0;
  // The fresh device has had no control file written for card 0, hence ENOENT.
  EXPECT_EQ(mixer_open(0), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

struct BadList {
  const char* name;
  const char* controls;
};
class MixerBadList : public OnDevice, public ::testing::WithParamInterface<BadList> {};

TEST_P(MixerBadList, RefusesTheCard) {
  // The first line is well formed, so the refusal must come from the second: one bad line makes
  // the whole card fail to open.
  dev.write(kCard0, std::string("micbias2 power=0\n") + GetParam().controls);
  errno = 0;
  EXPECT_EQ(mixer_open(0), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// 2147483648 is one more than the largest 32-bit signed int, 2147483647. It stands for numbers
// that parse but do not fit.
INSTANTIATE_TEST_SUITE_P(Lines, MixerBadList,
                         ::testing::Values(BadList{"NoEquals", "micbias1 power\n"},
                                           BadList{"NoName", "=1\n"},
                                           BadList{"NoValue", "micbias1 power=\n"},
                                           BadList{"NotANumber", "micbias1 power=on\n"},
                                           BadList{"TrailingText", "micbias1 power=1x\n"},
                                           BadList{"TooLarge", "micbias1 power=2147483648\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mixer, SetsOneValueAndWritesTheCardBack) {
  dev.write(kCard0, "micbias2 power=0\nADC Capture Volume=40 40\n");
  struct mixer* m = mixer_open(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mixer_get_ctl_by_name(m, "Micbias2 power"), nullptr);  // whole name, in case
  EXPECT_EQ(mixer_get_ctl_by_name(m, "micbias2"), nullptr);
  EXPECT_EQ(mixer_get_ctl_by_name(m, nullptr), nullptr);
  EXPECT_EQ(mixer_get_ctl_by_name(nullptr, "micbias2 power"), nullptr);
  struct mixer_ctl* bias = mixer_get_ctl_by_name(m, "micbias2 power");
  struct mixer_ctl* volume = mixer_get_ctl_by_name(m, "ADC Capture Volume");
  ASSERT_NE(bias, nullptr);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(mixer_ctl_set_value(bias, 0, 1), 0);
  EXPECT_EQ(mixer_ctl_set_value(volume, 1, -3), 0);
  // Valid indexes here are 0 and 1. The error comes back as the return value, not through errno.
  EXPECT_EQ(mixer_ctl_set_value(volume, 2, 7), -EINVAL);  // beyond its two values
  EXPECT_EQ(mixer_ctl_set_value(nullptr, 0, 1), -EINVAL);
  // The first set turned 0 into 1 and the second turned the right-hand 40 into -3. The refused set
  // at index 2 left no trace, and the order of the controls is kept.
  EXPECT_EQ(dev.read(kCard0), "micbias2 power=1\nADC Capture Volume=40 -3\n");
  EXPECT_FALSE(dev.exists("/dev/snd/controlC0.new"));
  mixer_close(m);
  mixer_close(nullptr);

  // Another opener reads what was set.
  m = mixer_open(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mixer_ctl_set_value(mixer_get_ctl_by_name(m, "micbias2 power"), 0, 0), 0);
  // This set touched micbias2 alone, yet the whole card is written back. The -3 can be here only
  // because the second open loaded it from the file.
  EXPECT_EQ(dev.read(kCard0), "micbias2 power=0\nADC Capture Volume=40 -3\n");
  mixer_close(m);
}

}  // namespace
