// Host half of platform/mixer.h: stands in for the ALSA control device of a
// sound card. The card's controls live in the plain file
// "/dev/snd/controlC<N>" under the device root (format in mixer.h); a set
// value is written back at once so that other processes read it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/mixer.h"

// Loads a card's control file into memory as a list of named integer rows and rewrites the whole
// file on each accepted change. mixer_open parses the text, mixer_get_ctl_by_name hands out
// pointers into the list, and mixer_ctl_set_value changes one number and saves through write_back.
// The mixer owns its controls, so a control pointer is dead once mixer_close has run.
struct mixer_ctl {
  // Leads from a lone control back to the card number and the sibling controls that write_back
  // needs.
  struct mixer* owner;
  std::string name;
  std::vector<int> values;
};

struct mixer {
  unsigned card;
  std::vector<mixer_ctl*> ctls;
};

namespace {

std::string card_path(unsigned card) {
  char path[64];
  snprintf(path, sizeof path, "/dev/snd/controlC%u", card);
  return path;
}

bool read_whole(const std::string& device_path, std::string* out) {
  int fd = dev_open(device_path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n;
  out->clear();
  while ((n = dev_read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  // mixer_open tells ENOENT from other failures by errno, so the close must not disturb it.
  int saved = errno;
  dev_close(fd);
  errno = saved;
  return n == 0;
}

// One line "NAME=V [V ...]"; false for a line without "=", an empty name or
// a value that is not a whole decimal number.
bool parse_line(const std::string& line, std::string* name, std::vector<int>* values) {
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = line.substr(0, eq);
  values->clear();
  const char* p = line.c_str() + eq + 1;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    char* end = nullptr;
    // strtol reports overflow through errno alone and leaves it untouched on success, so a stale
    // value would reject a good number.
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p || errno != 0 || v < -2147483647L - 1 || v > 2147483647L) return false;
    // "12x" stops at the "x" and fails the line, while "3 4" stops at the blank and goes on to 4.
    if (*end && *end != ' ' && *end != '\t') return false;
    values->push_back(static_cast<int>(v));
    p = end;
  }
  return !values->empty();
}

int write_back(const mixer* m) {
  std::string text;
  for (const mixer_ctl* c : m->ctls) {
    text += c->name + "=";
    for (size_t i = 0; i < c->values.size(); i++)
      text += (i ? " " : "") + std::to_string(c->values[i]);
    text += "\n";
  }
  const std::string path = card_path(m->card);
  // Written in full beside the real file and then renamed over it, so a failed write leaves the
  // old controls in place.
  const std::string fresh = path + ".new";
  int fd = dev_open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -errno;
  ssize_t n = dev_write(fd, text.data(), text.size());
  // A short write sets no errno, so it is reported as EIO.
  int err = n == static_cast<ssize_t>(text.size()) ? 0 : (n < 0 ? errno : EIO);
  dev_close(fd);
  if (err == 0 && dev_rename(fresh.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) dev_unlink(fresh.c_str());
  return -err;
}

}  // namespace

extern "C" struct mixer* mixer_open(unsigned int card) {
  std::string text;
  if (!read_whole(card_path(card), &text)) {
    if (errno != ENOENT) errno = EINVAL;
    return nullptr;
  }
  mixer* m = new (std::nothrow) mixer;
  if (!m) {
    errno = ENOMEM;
    return nullptr;
  }
  m->card = card;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    mixer_ctl* c = new (std::nothrow) mixer_ctl;
    if (!c || !parse_line(line, &c->name, &c->values)) {
      // The code is picked before the cleanup and put in errno after it, since freeing may change
      // errno. The control is not in the list yet, so mixer_close would not free it.
      int err = c ? EINVAL : ENOMEM;
      delete c;
      mixer_close(m);
      errno = err;
      return nullptr;
    }
    c->owner = m;
    m->ctls.push_back(c);
  }
  return m;
}

extern "C" void mixer_close(struct mixer* m) {
  if (!m) return;
  for (mixer_ctl* c : m->ctls) delete c;
  delete m;
}

extern "C" struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* m, const char* name) {
  if (!m || !name) return nullptr;
  // With duplicate names the first line in the file wins.
  for (mixer_ctl* c : m->ctls)
    if (c->name == name) return c;
  return nullptr;
}

extern "C" int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value) {
  if (!ctl || id >= ctl->values.size()) return -EINVAL;
  int old = ctl->values[id];
  ctl->values[id] = value;
  int r = write_back(ctl->owner);
  // A failed save puts the old number back, so memory does not keep a value that was never stored.
  if (r != 0) ctl->values[id] = old;
  return r;
}
