/*
 * Turns finger paths into evdev event lists for either multi-touch protocol, and computes such
 * paths from a panel's size. read_panel supplies the size and protocol, border_trace or pinch
 * makes the points, and stroke or two_finger_stroke encodes them, one SYN_REPORT per frame.
 * Sending the events is left to the caller. The only state kept between calls is the tracking id
 * counter, which both encoders advance.
 */
#include "sim/input/touch.h"

#include <linux/input.h>

#include <cmath>

namespace sim::input {
namespace {

// Incremented before use, so the first contact in a process gets 101. A new number tells the
// reader that this is a new finger, not a move of the previous one.
int tracking_ids = 100;

void position(std::vector<Event>* out, Point p) {
  out->push_back({EV_ABS, ABS_MT_POSITION_X, p.x});
  out->push_back({EV_ABS, ABS_MT_POSITION_Y, p.y});
}

// Points from a to b, a included, b not, about `step` apart.
void segment(std::vector<Point>* out, Point a, Point b, int step) {
  int dx = b.x - a.x, dy = b.y - a.y;
  int len = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
  // The longer axis divided by `step`, rounded up, so neighbours are at most `step` apart on it: x
  // from 36 to 684 with step 16 gives (648 + 15) / 16 = 41 points.
  int n = step > 0 ? (len + step - 1) / step : 1;
  // Equal end points give a length of 0; the start point is still emitted once.
  if (n < 1) n = 1;
  // Multiplying before dividing keeps the rounding of one point from carrying over to the next.
  for (int i = 0; i < n; i++) out->push_back({a.x + dx * i / n, a.y + dy * i / n});
}

}  // namespace

std::string touch_panel_description(const std::string& name, int max_x, int max_y,
                                    TouchProtocol p) {
  std::string d = "# touch panel, multi-touch protocol ";
  d += p == TouchProtocol::B ? "B\n" : "A\n";
  d += "name=" + name + "\nkeys=330\nprops=1\n";
  // read_panel tells protocol B from A by this axis and the tracking id axis below, so a B
  // description needs at least one of them.
  if (p == TouchProtocol::B) d += "abs=47 0 9\n";
  d += "abs=53 0 " + std::to_string(max_x) + "\nabs=54 0 " + std::to_string(max_y) + "\n";
  if (p == TouchProtocol::B) d += "abs=57 0 65535\n";
  return d;
}

bool read_panel(const std::string& root, const std::string& node, Panel* out, std::string* err) {
  Description d;
  if (!read_description(root + "/dev/input/" + node, &d, err)) return false;
  if (!d.has_abs(ABS_MT_POSITION_X) || !d.has_abs(ABS_MT_POSITION_Y)) {
    *err = node + " has no multi-touch position axes";
    return false;
  }
  out->max_x = d.abs[ABS_MT_POSITION_X].maximum;
  out->max_y = d.abs[ABS_MT_POSITION_Y].maximum;
  out->protocol = d.has_abs(ABS_MT_SLOT) || d.has_abs(ABS_MT_TRACKING_ID) ? TouchProtocol::B
                                                                          : TouchProtocol::A;
  return true;
}

std::vector<Event> lift_all(TouchProtocol p) {
  if (p == TouchProtocol::A) return {{EV_SYN, SYN_REPORT, 0}};
  // Each slot is selected before its -1 because a two-finger stroke leaves slot 1 current. The
  // list ends with slot 0 current.
  return {{EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, -1},
          {EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1},
          {EV_SYN, SYN_REPORT, 0}};
}

std::vector<Event> stroke(const std::vector<Point>& path, TouchProtocol p, bool lift) {
  std::vector<Event> out;
  for (size_t i = 0; i < path.size(); i++) {
    // Slot and id are sent only with the first point; later frames move the same contact. The
    // lift-off below relies on slot 0 still being current.
    if (p == TouchProtocol::B && i == 0) {
      out.push_back({EV_ABS, ABS_MT_SLOT, 0});
      out.push_back({EV_ABS, ABS_MT_TRACKING_ID, ++tracking_ids});
    }
    position(&out, path[i]);
    if (p == TouchProtocol::A) out.push_back({EV_SYN, SYN_MT_REPORT, 0});
    out.push_back({EV_SYN, SYN_REPORT, 0});
  }
  if (lift) {
    if (p == TouchProtocol::A) {
      out.push_back({EV_SYN, SYN_REPORT, 0});
    } else {
      out.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
      out.push_back({EV_SYN, SYN_REPORT, 0});
    }
  }
  return out;
}

std::vector<Event> two_finger_stroke(const std::vector<std::pair<Point, Point>>& path,
                                     TouchProtocol p, bool lift) {
  std::vector<Event> out;
  for (size_t i = 0; i < path.size(); i++) {
    if (p == TouchProtocol::A) {
      position(&out, path[i].first);
      out.push_back({EV_SYN, SYN_MT_REPORT, 0});
      position(&out, path[i].second);
      out.push_back({EV_SYN, SYN_MT_REPORT, 0});
    } else {
      // Every frame selects both slots again, since the frame before it ended on slot 1 and the
      // first finger's position would otherwise go there.
      out.push_back({EV_ABS, ABS_MT_SLOT, 0});
      if (i == 0) out.push_back({EV_ABS, ABS_MT_TRACKING_ID, ++tracking_ids});
      position(&out, path[i].first);
      out.push_back({EV_ABS, ABS_MT_SLOT, 1});
      if (i == 0) out.push_back({EV_ABS, ABS_MT_TRACKING_ID, ++tracking_ids});
      position(&out, path[i].second);
    }
    out.push_back({EV_SYN, SYN_REPORT, 0});
  }
  if (lift) {
    std::vector<Event> l = lift_all(p);
    out.insert(out.end(), l.begin(), l.end());
  }
  return out;
}

std::vector<Point> border_trace(const Panel& panel, int inset_x, int inset_y, int step,
                                int sides) {
  const Point tl{inset_x, inset_y}, tr{panel.max_x - inset_x, inset_y};
  const Point br{panel.max_x - inset_x, panel.max_y - inset_y}, bl{inset_x, panel.max_y - inset_y};
  std::vector<Point> out;
  if (sides & kTop) segment(&out, tl, tr, step);
  if (sides & kRight) segment(&out, tr, br, step);
  if (sides & kBottom) segment(&out, br, bl, step);
  if (sides & kLeft) segment(&out, bl, tl, step);
  // A segment leaves out its end point, which the next side starts with. The left side is the
  // last, so it adds the top left corner itself.
  if (sides & kLeft) out.push_back(tl);
  return out;
}

std::vector<std::pair<Point, Point>> pinch(const Panel& panel, int from, int to, int steps) {
  std::vector<std::pair<Point, Point>> out;
  if (steps < 1) steps = 1;
  const double cx = panel.max_x / 2.0, cy = panel.max_y / 2.0;
  for (int i = 0; i <= steps; i++) {
    double d = from + (to - from) * static_cast<double>(i) / steps;
    // 0.6 and 0.8 are the sides of a 3-4-5 triangle, so the fingers are exactly `d` apart before
    // rounding. On a 720 x 1280 panel d = 640 gives hx = 192 and hy = 256: points (552, 384) and
    // (168, 896).
    double hx = d / 2 * 0.6, hy = d / 2 * 0.8;
    auto at = [](double v) { return static_cast<int>(std::lround(v)); };
    out.push_back({{at(cx + hx), at(cy - hy)}, {at(cx - hx), at(cy + hy)}});
  }
  return out;
}

}  // namespace sim::input
