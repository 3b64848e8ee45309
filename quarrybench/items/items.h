// Helpers shared by the test items of quarrybench. Each item is one test
// function declared in quarrybench/core/registry.h; defining it in a unit of
// this library is what joins it to every table that has a row for it.
//
// Nothing here ends the process.
#pragma once

#include <atomic>

// Sleeps `ms` milliseconds.
void item_sleep_ms(int ms);

// Writes `text` to a sysfs node (device path), replacing its value. 0, or
// -1 (logged).
int item_write_node(const char* path, const char* text);
// The same with a decimal number.
int item_write_number(const char* path, long value);

// Reads a decimal number of at most 8 characters from a node: its value,
// 0 when nothing could be read, -1 when the node cannot be opened.
int item_read_number(const char* path);

// A worker's verdict for the prompt its item shows: waits until that
// prompt waits for its key (a verdict queued earlier would be emptied away
// when the prompt starts), then ui_push_result(verdict). Nothing is pushed
// once *run is 0: the item has its verdict already.
void item_push_verdict(int verdict, const std::atomic<int>* run);

// The common start of an item screen: background, title, flip.
void item_show_title(const char* title);
// "Test Pass!" in green or "Test Fail!" in red at `row`, then a flip.
void item_show_verdict(int row, int result);
