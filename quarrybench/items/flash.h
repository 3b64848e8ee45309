// The flash driver's test node, shared by the flashlight, torch and back
// camera items: command codes written with "echo CODE >
// /sys/class/misc/wdmk_flash/test" through the shell, and the rear flash
// worker. Results of the commands are not looked at: a missing node shows
// no light and the operator judges.
#pragma once

#include <atomic>

// Rear flash `which` (0 or 1, -1 for both) on or off.
void open_flash_light(int which);
void close_flash_light(int which);
// The front flash on or off; only argument 1 acts.
void open_front_flash_light(int on);
void close_front_flash_light(int on);

// Run flag of flash_thread, shared by the flashlight and back camera items.
extern std::atomic<int> flashthread_run;
// Blinks the rear flashes by item 8's support byte (1 blinking, 2 steady,
// 0 nothing) while flashthread_run is set; both rear flashes off at its end.
void* flash_thread(void* unused);
