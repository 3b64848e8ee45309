// Simulated touch panels and the strokes a finger or two draw on them, as
// evdev event streams in the two multi-touch protocols:
//   A  positions only; each contact ends with SYN_MT_REPORT, each frame with
//      SYN_REPORT; a frame without contacts is the lift-off.
//   B  slots (ABS_MT_SLOT) and tracking ids (ABS_MT_TRACKING_ID, -1 lifts).
// Coordinates are panel units (0 to the axis maximum).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/input/input.h"

namespace sim::input {

enum class TouchProtocol { A, B };

struct Point {
  int x;
  int y;
};

// A panel's description (input.h syntax) named `name`, with positions 0 to
// max_x and 0 to max_y, in protocol `p` (B adds the slot and tracking id
// axes).
std::string touch_panel_description(const std::string& name, int max_x, int max_y,
                                    TouchProtocol p);

// What a device node's description says of it as a touch panel. False with
// *err when it has no multi-touch position axes.
struct Panel {
  int max_x = 0;
  int max_y = 0;
  TouchProtocol protocol = TouchProtocol::A;
};
bool read_panel(const std::string& root, const std::string& node, Panel* out, std::string* err);

// One finger put down on path[0], one frame per point (both coordinates in
// every frame), then lifted when `lift` is set.
std::vector<Event> stroke(const std::vector<Point>& path, TouchProtocol p, bool lift);
// Two fingers, one frame per pair of points, then both lifted when `lift`.
std::vector<Event> two_finger_stroke(const std::vector<std::pair<Point, Point>>& path,
                                     TouchProtocol p, bool lift);
// The lift-off of every finger.
std::vector<Event> lift_all(TouchProtocol p);

// The sides of the border a trace runs along, clockwise from the top-left.
enum Side { kTop = 1, kRight = 2, kBottom = 4, kLeft = 8, kAllSides = 15 };
// A trace along the panel's border, `inset` units in from each edge (x
// inset, y inset), a point every `step` units: the top left to right, the
// right side down, the bottom right to left, the left side up; sides not in
// `sides` are skipped (the finger jumps over them).
std::vector<Point> border_trace(const Panel& panel, int inset_x, int inset_y, int step,
                                int sides = kAllSides);
// Two fingers on a diagonal through the panel's centre (3 across for 4
// down), `from` units apart closing to `to` units in `steps` equal steps.
std::vector<std::pair<Point, Point>> pinch(const Panel& panel, int from, int to, int steps);

}  // namespace sim::input
