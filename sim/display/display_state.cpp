/*
 * Keeps the panel's state as one small text file shared by the processes of a device. Writers go
 * through update, which locks, reads the old record, edits it and renames a new file into place.
 * Readers take no lock: the rename swaps the whole file, so they see either the old record or the
 * new one.
 */
#include "sim/display/display_state.h"

#include "platform/host/host_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>

namespace sim::display {
namespace {

const char kRecord[] = "/dev/sim/display";
const char kLock[] = "/dev/sim/display.lock";

std::map<std::string, std::string> parse(const std::string& text) {
  std::map<std::string, std::string> kv;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return kv;
}

bool from_text(const std::string& text, Shown* s) {
  auto kv = parse(text);
  // Looking up a missing key yields an empty string, which converts to 0, so an absent record
  // overwrites the defaults of Shown with zeros, `bpp` included.
  s->source = kv["source"];
  s->file = kv["file"];
  s->offset = strtoul(kv["offset"].c_str(), nullptr, 10);
  s->width = atoi(kv["width"].c_str());
  s->height = atoi(kv["height"].c_str());
  s->stride = atoi(kv["stride"].c_str());
  s->bpp = atoi(kv["bpp"].c_str());
  s->flips = static_cast<unsigned>(strtoul(kv["flips"].c_str(), nullptr, 10));
  s->blanked = atoi(kv["blanked"].c_str());
  // The file name tells whether a frame was ever shown: a record made by record_blank alone has
  // none, so read_shown returns false for it.
  return !s->file.empty();
}

std::string to_text(const Shown& s) {
  return "source=" + s.source + "\nfile=" + s.file + "\noffset=" + std::to_string(s.offset) +
         "\nwidth=" + std::to_string(s.width) + "\nheight=" + std::to_string(s.height) +
         "\nstride=" + std::to_string(s.stride) + "\nbpp=" + std::to_string(s.bpp) +
         "\nflips=" + std::to_string(s.flips) + "\nblanked=" + std::to_string(s.blanked) + "\n";
}

// Replaces the record under the device's display lock: `edit` gets the old
// record (or an empty one) and changes it.
template <typename Edit>
int update(const std::string& root, Edit edit) {
  // The lock is a file of its own because the rename replaces the record; a lock on the record
  // would stay with the replaced file.
  int lock = open((root + kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return -1;
  flock(lock, LOCK_EX);
  Shown s;
  bool had = from_text(platform::host::read_file(root + kRecord), &s);
  edit(&s, had);
  std::string tmp = root + kRecord + ".tmp";
  std::string text = to_text(s);
  int rc = -1;
  FILE* f = fopen(tmp.c_str(), "wb");
  if (f) {
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs even after a short write.
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp.c_str(), (root + kRecord).c_str()) == 0) rc = 0;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return rc;
}

}  // namespace

bool read_shown(const std::string& root, Shown* out) {
  return from_text(platform::host::read_file(root + kRecord), out);
}

int record_shown(const std::string& root, const Shown& shown, bool count_flip) {
  return update(root, [&](Shown* s, bool) {
    // Both values come from the old record, since the caller's `shown` doesn't carry them on:
    // after 7 flips, a counted frame stores 8 and an uncounted one keeps 7.
    unsigned flips = s->flips + (count_flip ? 1 : 0);
    int blanked = s->blanked;
    *s = shown;
    s->flips = flips;
    s->blanked = blanked;
  });
}

int record_blank(const std::string& root, int blanked) {
  return update(root, [&](Shown* s, bool) { s->blanked = blanked; });
}

}  // namespace sim::display
