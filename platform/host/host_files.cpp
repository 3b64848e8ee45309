/*
 * Reads, replaces and appends whole files and makes folders, either by host path or by device path
 * inside a root. The in-root functions get a descriptor from open_in_root or open_parent_in_root
 * and work from it, passing `root` through unchanged. Replacement writes a temporary file beside
 * the target and renames it over, so a reader opening the name finds the old content or the new.
 * Config lookups read the file afresh on each call and give an empty string for a missing file or
 * key alike.
 */
#include "platform/host/host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace platform::host {

bool read_file(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Cleared only after the open succeeds, so a missing file leaves the caller's string as it was.
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// A file that can't be opened and an empty one look the same here; use the two-argument form to
// tell them apart.
std::string read_file(const std::string& path) {
  std::string out;
  if (!read_file(path, &out)) out.clear();
  return out;
}

int replace_file(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." +
                    std::to_string(reinterpret_cast<uintptr_t>(&data));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  // The temporary name extends the target's own path, so both lie in one folder and the rename
  // replaces the target in one step.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  return 0;
}

int make_dirs(const std::string& path, int mode) {
  // Starts at 1 so a leading slash never yields an empty prefix: "/a/b" makes "/a" at i = 2 and
  // "/a/b" at i = 4. Existing folders are accepted.
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return -1;
    }
  }
  return 0;
}

namespace {

// On a read error returns false with errno from read, and `out` keeps what had arrived.
bool read_all(int fd, std::string* out) {
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Value of "key=" in key=value lines.
std::string value_in(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a newline.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // The "=" is part of the comparison, so key "mount" doesn't match "mounts=1". The first
    // matching line wins.
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    pos = end + 1;
  }
  return std::string();
}

}  // namespace

std::string config_value(const std::string& path, const std::string& key) {
  std::string text;
  if (!read_file(path, &text)) return std::string();
  return value_in(text, key);
}

bool read_file_in_root(const char* root, const char* device_path, std::string* out) {
  int fd = open_in_root(root, device_path, O_RDONLY);
  if (fd < 0) return false;
  bool ok = read_all(fd, out);
  int e = errno;
  close(fd);
  errno = e;
  return ok;
}

int replace_file_in_root(const char* root, const char* device_path, const std::string& data) {
  if (is_host_link(root, device_path)) {
    errno = EROFS;
    return -1;
  }
  std::string name;
  int dir = open_parent_in_root(root, device_path, &name);
  if (dir < 0) return -1;
  // No name means the path is the root itself, which a file can't replace.
  if (name.empty()) {
    close(dir);
    errno = EISDIR;
    return -1;
  }
  static std::atomic<unsigned> counter{0};
  // The pid separates processes and the counter separates calls within one: process 120 replacing
  // "conf" first uses "conf.tmp.120.0".
  std::string tmp = name + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  // O_EXCL makes an existing file or link of that name an error instead of something to write
  // through.
  int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  int rc = -1;
  if (fd >= 0) {
    bool ok = write_all(fd, data);
    close(fd);
    if (ok && renameat(dir, tmp.c_str(), dir, name.c_str()) == 0) rc = 0;
    if (rc != 0) {
      int e = errno;
      unlinkat(dir, tmp.c_str(), 0);
      errno = e;
    }
  }
  int e = errno;
  close(dir);
  errno = e;
  return rc;
}

int append_file_in_root(const char* root, const char* device_path, const std::string& data,
                        mode_t mode) {
  int fd = open_in_root(root, device_path, O_WRONLY | O_APPEND | O_CREAT, mode);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    // The data goes out in one write so that O_APPEND places it as a unit at the end. A short
    // write isn't continued, since another writer's data could land in between; it is reported as
    // EIO.
    n = write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  int e = errno;
  close(fd);
  errno = e;
  if (n != static_cast<ssize_t>(data.size())) {
    if (n >= 0) errno = EIO;
    return -1;
  }
  return 0;
}

int make_dirs_in_root(const char* root, const char* device_path, mode_t mode) {
  // Nothing is to be made when the folder already resolves.
  int fd = open_in_root(root, device_path, O_PATH | O_DIRECTORY);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  // Folder by folder from the top; each is made inside what resolved before.
  std::string path;
  const char* p = device_path;
  while (*p) {
    while (*p == '/') p++;
    const char* s = p;
    while (*p && *p != '/') p++;
    // True only at the end of the path, after trailing slashes: "/dev//sim/" makes "/dev", then
    // "/dev/sim", and stops here.
    if (p == s) break;
    path += "/" + std::string(s, p - s);
    std::string name;
    int dir = open_parent_in_root(root, path.c_str(), &name);
    if (dir < 0) return -1;
    int rc = name.empty() ? 0 : mkdirat(dir, name.c_str(), mode);
    int e = errno;
    close(dir);
    // EEXIST is fine: the folder was there before, or another process made it in the meantime.
    if (rc != 0 && e != EEXIST) {
      errno = e;
      return -1;
    }
  }
  return 0;
}

std::string config_value_in_root(const char* root, const char* device_path,
                                 const std::string& key) {
  std::string text;
  if (!read_file_in_root(root, device_path, &text)) return std::string();
  return value_in(text, key);
}

}  // namespace platform::host
