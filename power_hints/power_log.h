// Log lines of the power service. Its texts are complete as written (they
// name their step themselves), so they go to liblog without the "func: "
// prefix that platform/log.h adds for the test programs.
#pragma once

#include <android/log.h>

#define POWER_LOG_TAG "android.hardware.power@2.0-impl"
#define PLOGD(...) __android_log_print(ANDROID_LOG_DEBUG, POWER_LOG_TAG, __VA_ARGS__)
#define PLOGE(...) __android_log_print(ANDROID_LOG_ERROR, POWER_LOG_TAG, __VA_ARGS__)
