/*
 * Describes simulated input devices and injects events into them. A device is a text file under
 * /dev/input, which read_description turns into the bit maps and axis ranges that the device model
 * answers ioctls from. Injection goes the other way: key, click and tap pick a node, build a list
 * of events, and send appends them as native records to that node's queue file, which the model's
 * follower threads tail. The functions that change the tree return an empty string on success and
 * an error message otherwise.
 */
#include "sim/input/input.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/host/host_files.h"
#include "sim/device_tree.h"
#include "sim/display/desc.h"

namespace sim::input {
namespace {

// Bit 330 lands in byte 41 as bit 2, since 41 * 8 = 328. Codes that are negative or past the map
// are dropped silently, so a description can't write outside the array.
void set_bit(unsigned char* bits, size_t n, int bit) {
  if (bit >= 0 && static_cast<size_t>(bit) / 8 < n) bits[bit / 8] |= static_cast<unsigned char>(1 << (bit % 8));
}

bool get_bit(const unsigned char* bits, size_t n, int bit) {
  return bit >= 0 && static_cast<size_t>(bit) / 8 < n && (bits[bit / 8] & (1 << (bit % 8)));
}

// Base 0 lets a word be decimal, hex or octal: "114" and "0x72" are the same, but "010" is 8.
// Empty text succeeds with no numbers. After a bad word, `out` keeps those parsed before it.
bool numbers(const std::string& text, std::vector<long>* out) {
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    char* end = nullptr;
    long v = strtol(w.c_str(), &end, 0);
    if (!end || *end) return false;
    out->push_back(v);
  }
  return true;
}

struct Name {
  const char* name;
  int code;
};
// Matched without regard to case by key_code. Two words may share a code, as headset and media do.
const Name kNames[] = {
    {"enter", KEY_ENTER},   {"up", KEY_UP},         {"down", KEY_DOWN},
    {"home", KEY_HOME},     {"volumedown", KEY_VOLUMEDOWN}, {"volumeup", KEY_VOLUMEUP},
    {"power", KEY_POWER},   {"menu", KEY_MENU},     {"back", KEY_BACK},
    {"headset", KEY_MEDIA}, {"media", KEY_MEDIA},   {"camera", KEY_CAMERA},
};

}  // namespace

bool Description::has_key(int code) const { return get_bit(key_bits, sizeof key_bits, code); }
bool Description::has_abs(int code) const { return get_bit(abs_bits, sizeof abs_bits, code); }

// Starts from a blank description with just EV_SYN set, then adds what each entry declares. A
// failed stat leaves *out untouched, but a bad entry returns with the earlier ones already
// applied.
bool read_description(const std::string& host_path, Description* out, std::string* err) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) {
    *err = host_path + ": " + strerror(errno);
    return false;
  }
  *out = Description();
  set_bit(out->ev_bits, sizeof out->ev_bits, EV_SYN);
  auto d = parse_description(platform::host::read_file(host_path));
  for (const auto& [k, v] : d) {
    std::vector<long> n;
    // Entries with an unknown key are ignored further down, yet their value must still be numeric
    // to get past this check.
    if (k != "name" && !numbers(v, &n)) {
      *err = host_path + ": \"" + k + "=" + v + "\" is not a list of numbers";
      return false;
    }
    if (k == "name") {
      out->name = v;
    } else if (k == "keys") {
      for (long c : n) set_bit(out->key_bits, sizeof out->key_bits, static_cast<int>(c));
      // The event type is announced along with its codes, and even an empty "keys=" sets it.
      // Readers usually query the type map first and skip types missing from it.
      set_bit(out->ev_bits, sizeof out->ev_bits, EV_KEY);
    } else if (k == "rel") {
      for (long c : n) set_bit(out->rel_bits, sizeof out->rel_bits, static_cast<int>(c));
      set_bit(out->ev_bits, sizeof out->ev_bits, EV_REL);
    } else if (k == "props") {
      for (long c : n) set_bit(out->prop_bits, sizeof out->prop_bits, static_cast<int>(c));
    } else if (k == "abs") {
      // The code is checked before use because it indexes out->abs. "abs=53 0 719" sets abs[53] to
      // the range 0 to 719 and leaves fuzz, flat and resolution at 0.
      if (n.size() < 3 || n.size() > 6 || n[0] < 0 || n[0] > ABS_MAX) {
        *err = host_path + ": \"abs=" + v + "\" needs code, minimum, maximum";
        return false;
      }
      input_absinfo& a = out->abs[n[0]];
      a.minimum = static_cast<int>(n[1]);
      a.maximum = static_cast<int>(n[2]);
      a.fuzz = n.size() > 3 ? static_cast<int>(n[3]) : 0;
      a.flat = n.size() > 4 ? static_cast<int>(n[4]) : 0;
      a.resolution = n.size() > 5 ? static_cast<int>(n[5]) : 0;
      set_bit(out->abs_bits, sizeof out->abs_bits, static_cast<int>(n[0]));
      set_bit(out->ev_bits, sizeof out->ev_bits, EV_ABS);
    }
  }
  return true;
}

std::string add_device(const std::string& root, const std::string& node,
                       const std::string& description) {
  // The name must begin with "event", as nodes() lists nothing else, and a slash is refused so
  // that the file lands directly in /dev/input.
  if (node.rfind("event", 0) != 0 || node.find('/') != std::string::npos)
    return "\"" + node + "\" is not an input node name (eventN)";
  return put_file(root, "/dev/input/" + node, description);
}

std::string add_default_devices(const std::string& root) {
  std::string err = add_device(root, "event0",
                               "# keypad: home, volume down and up, power, menu, back, headset\n"
                               "name=wdmk-keypad\nkeys=102 114 115 116 139 158 226\n");
  if (!err.empty()) return err;
  // Axis 53 is ABS_MT_POSITION_X, the one touch_node looks for. The keypad has no axes, so the
  // search passes over event0 and settles on this node.
  return add_device(root, "event1",
                    "# touch panel, multi-touch type B, positions in screen pixels\n"
                    "name=wdmk_ts\nkeys=330\nprops=1\n"
                    "abs=47 0 9\nabs=48 0 255\nabs=53 0 719\nabs=54 0 1279\nabs=57 0 65535\n");
}

// Also creates the directories, ignoring mkdir's result since they usually exist already. The
// sender and the device model both take the path from here, so they agree on the file whichever
// comes first.
std::string queue_path(const std::string& root, const std::string& node) {
  std::string dir = root + "/dev/sim/input";
  mkdir((root + "/dev/sim").c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  return dir + "/" + node + ".events";
}

std::vector<std::string> nodes(const std::string& root) {
  std::vector<std::string> out;
  DIR* dir = opendir((root + "/dev/input").c_str());
  if (!dir) return out;
  while (dirent* de = readdir(dir))
    if (strncmp(de->d_name, "event", 5) == 0) out.push_back(de->d_name);
  closedir(dir);
  // readdir gives no fixed order, so sorting makes the choice of a node repeatable. The order is
  // by text: event10 comes before event2.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the first node in sorted order that has the key, or an empty string. A negative code
// asks for a touch panel instead, recognised by its multi-touch X axis. Nodes whose description
// can't be read are passed over.
std::string node_for_key(const std::string& root, int code) {
  for (const std::string& n : nodes(root)) {
    Description d;
    std::string err;
    if (!read_description(root + "/dev/input/" + n, &d, &err)) continue;
    if (code >= 0 ? d.has_key(code) : d.has_abs(ABS_MT_POSITION_X)) return n;
  }
  return std::string();
}

std::string touch_node(const std::string& root) { return node_for_key(root, -1); }

std::string send(const std::string& root, const std::string& node, const std::vector<Event>& events) {
  struct stat st;
  if (node.empty() || stat((root + "/dev/input/" + node).c_str(), &st) != 0)
    return "no input device \"" + node + "\" on " + root;
  std::vector<input_event> recs(events.size());
  timeval now;
  gettimeofday(&now, nullptr);
  for (size_t i = 0; i < events.size(); i++) {
    // The records of one call share a single time stamp, so a click's press and release carry the
    // same time.
    recs[i].time = now;
    recs[i].type = static_cast<__u16>(events[i].type);
    recs[i].code = static_cast<__u16>(events[i].code);
    recs[i].value = events[i].value;
  }
  std::string q = queue_path(root, node);
  int fd = open(q.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "can't open " + q + ": " + strerror(errno);
  const size_t len = recs.size() * sizeof(input_event);
  // One write on an O_APPEND descriptor puts the whole group at the end of the queue, so records
  // from other senders don't land in the middle of a gesture.
  ssize_t n = write(fd, recs.data(), len);
  close(fd);
  if (n != static_cast<ssize_t>(len)) return "can't append to " + q;
  return std::string();
}

std::string key(const std::string& root, int code, int value, const std::string& node) {
  std::string n = node.empty() ? node_for_key(root, code) : node;
  if (n.empty()) return "no input device has key " + std::to_string(code);
  // SYN_REPORT closes the packet; readers commonly hold events back until it arrives. A value of 1
  // is a press and 0 a release, so a held key takes two calls.
  return send(root, n, {{EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}});
}

std::string click(const std::string& root, int code, const std::string& node) {
  std::string n = node.empty() ? node_for_key(root, code) : node;
  if (n.empty()) return "no input device has key " + std::to_string(code);
  return send(root, n,
              {{EV_KEY, code, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, code, 0}, {EV_SYN, SYN_REPORT, 0}});
}

std::string tap(const std::string& root, int x, int y, const std::string& node) {
  std::string n = node.empty() ? touch_node(root) : node;
  if (n.empty()) return "no touch panel on " + root;
  // Each contact needs an id different from the last one, so the count goes on across taps and
  // devices within this process: the first tap sends 1, the next 2. The later -1 lifts the contact
  // in slot 0.
  static int tracking = 0;
  return send(root, n,
              {{EV_ABS, ABS_MT_SLOT, 0},
               {EV_ABS, ABS_MT_TRACKING_ID, ++tracking},
               {EV_ABS, ABS_MT_POSITION_X, x},
               {EV_ABS, ABS_MT_POSITION_Y, y},
               {EV_SYN, SYN_REPORT, 0},
               {EV_ABS, ABS_MT_TRACKING_ID, -1},
               {EV_SYN, SYN_REPORT, 0}});
}

int key_code(const std::string& word) {
  if (word.empty()) return -1;
  char* end = nullptr;
  long v = strtol(word.c_str(), &end, 0);
  // A word that is wholly a number is settled here: "0x72" gives 114, while "-3" or a number above
  // KEY_MAX gives -1.
  if (end && !*end) return v >= 0 && v <= KEY_MAX ? static_cast<int>(v) : -1;
  std::string w = word;
  // "KEY_HOME" becomes "HOME" and then matches "home". A bare "KEY_" is left as it is and finds no
  // match.
  if (w.size() > 4 && strncasecmp(w.c_str(), "KEY_", 4) == 0) w = w.substr(4);
  for (const Name& n : kNames)
    if (strcasecmp(n.name, w.c_str()) == 0) return n.code;
  return -1;
}

}  // namespace sim::input
