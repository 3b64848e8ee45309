// Simulated input devices: their descriptions and the injection of events.
//
// A device is the node "/dev/input/eventN" under the device root, a regular
// file of key=value lines:
//   name=wdmk_ts              what EVIOCGNAME answers
//   keys=114 115 116          key codes it has (EV_KEY bits)
//   rel=0 1                   relative axes (EV_REL bits)
//   abs=53 0 719              one absolute axis: code, minimum, maximum
//                             [, fuzz, flat, resolution]; repeat per axis
//   props=1                   input properties (EVIOCGPROP bits)
// Events written for a device reach every descriptor open on it at that
// moment, in every process of the device, as native `input_event` records.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

namespace sim::input {

struct Description {
  std::string name;
  unsigned char ev_bits[EV_MAX / 8 + 1] = {};
  unsigned char key_bits[KEY_MAX / 8 + 1] = {};
  unsigned char rel_bits[REL_MAX / 8 + 1] = {};
  unsigned char abs_bits[ABS_MAX / 8 + 1] = {};
  unsigned char prop_bits[INPUT_PROP_MAX / 8 + 1] = {};
  input_absinfo abs[ABS_MAX + 1] = {};

  bool has_key(int code) const;
  bool has_abs(int code) const;
};

// Parses a description file (host path). False with *err for a file that
// cannot be read or a malformed line.
bool read_description(const std::string& host_path, Description* out, std::string* err);

// Writes one device node ("event3") with its description. "" or an error.
std::string add_device(const std::string& root, const std::string& node,
                       const std::string& description);
// The board's keypad (event0: home, volume down and up, power, menu, back,
// headset button) and touch panel (event1: multi-touch type B, 720 x 1280).
std::string add_default_devices(const std::string& root);

// Host path of a device's queue file ("event0" -> ROOT/dev/sim/input/event0.events).
std::string queue_path(const std::string& root, const std::string& node);

// The device nodes of a device, sorted ("event0", "event1", ...).
std::vector<std::string> nodes(const std::string& root);
// The first node that has key `code`, or the first node with a multi-touch
// position axis when `code` is -1; "" when none has.
std::string node_for_key(const std::string& root, int code);
std::string touch_node(const std::string& root);

struct Event {
  int type;
  int code;
  int value;
};

// Appends events to one device in one write, time-stamped now. Returns ""
// or an error text.
std::string send(const std::string& root, const std::string& node, const std::vector<Event>& events);
// A key press (value 1) or release (value 0) followed by a report end; an
// empty `node` picks the first device that has the key.
std::string key(const std::string& root, int code, int value, const std::string& node = "");
// Press and release.
std::string click(const std::string& root, int code, const std::string& node = "");
// A one-finger tap at (x, y) in the panel's axis units (multi-touch type B:
// tracking id, position, report; then lift-off).
std::string tap(const std::string& root, int x, int y, const std::string& node = "");

// A key code from a number or a name ("power", "volumedown", "KEY_BACK");
// -1 when it is neither.
int key_code(const std::string& word);

}  // namespace sim::input
