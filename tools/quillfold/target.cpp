/*
 * Extracts members beneath one root folder, working from open folder descriptors rather than path
 * strings, so that a link swapped in along the way cannot redirect a write. Target::open must
 * succeed first, as it sets the root that Target::write starts from. Each write gets its parent
 * folder from parent_folder, fills a temporary file there and renames it into place. The choice
 * between openat2 and the component walk is one flag shared by the whole process.
 */
#include "tools/quillfold/target.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace {

// Cleared the first time the kernel answers ENOSYS, so that later calls go straight to the walk.
std::atomic<bool> g_openat2{true};

std::string error_text(int error) { return strerror(error); }

// Opens the folder `path` (one or more components) beneath `dirfd` without
// following any symbolic link. -1 with errno (ELOOP or ENOTDIR for a link).
int open_folder_beneath(int dirfd, const char* path) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  if (g_openat2.load()) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof how));
    // Only ENOSYS leads on to the walk. Any other error, such as ELOOP or ENOENT, is the answer
    // for this path and goes back with errno intact.
    if (fd >= 0 || errno != ENOSYS) return fd;
    g_openat2.store(false);  // an older kernel: walk from now on
  }
#endif
  // One component at a time, none of them followed.
  int fd = dup(dirfd);
  // The walk closes each folder as it leaves it, so it starts from a duplicate and the caller's
  // `dirfd` stays open.
  if (fd < 0) return -1;
  std::string rest = path;
  size_t start = 0;
  while (start < rest.size()) {
    // For "a/b" the first pass has slash 1 and part "a", then start becomes 2, no slash is found,
    // part is "b" and the loop ends.
    size_t slash = rest.find('/', start);
    std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos
                                                                     : slash - start);
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may change errno, and callers need the value openat left.
    int saved = errno;
    close(fd);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    fd = next;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return fd;
}

// Why `part` beneath `dirfd` could not be opened as a folder.
std::string folder_refusal(int dirfd, const std::string& shown, const std::string& part,
                           int error) {
  // Looks at the entry itself, not at what a link points to. If it is gone or is a folder after
  // all, the text of the original error is used.
  struct stat st;
  if (fstatat(dirfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return shown + " is a symbolic link: refused";
    if (!S_ISDIR(st.st_mode)) return shown + " is not a folder";
  }
  return "cannot open folder " + shown + ": " + error_text(error);
}

// The folder that holds member `name`, made where missing; -1 with *why.
int parent_folder(int root, const std::string& name, std::string* why) {
  size_t last = name.rfind('/');
  if (last == std::string::npos) {
    // A duplicate, because the caller closes whatever it gets back and the root must survive for
    // the next member.
    int fd = dup(root);
    if (fd < 0) *why = "cannot open the target folder: " + error_text(errno);
    return fd;
  }
  const std::string parent = name.substr(0, last);
  int fd = open_folder_beneath(root, parent.c_str());
  if (fd >= 0) return fd;
  // Missing folders, a link or a file on the way: walk and say which.
  fd = dup(root);
  if (fd < 0) {
    *why = "cannot open the target folder: " + error_text(errno);
    return -1;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = parent.find('/', start);
    const std::string part = parent.substr(start, slash == std::string::npos ? std::string::npos
                                                                              : slash - start);
    // The path from the root down to this component, for messages: with parent "a/b/c" and part
    // "b" it is "a/b". For the last component slash is npos and the whole parent is taken.
    const std::string shown = parent.substr(0, slash);
    // EEXIST may mean a folder, a file or a link. The open that follows tells them apart, refusing
    // the last two.
    if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      *why = "cannot make folder " + shown + ": " + error_text(errno);
      close(fd);
      return -1;
    }
    int next = open_folder_beneath(fd, part.c_str());
    if (next < 0) {
      *why = folder_refusal(fd, shown, part, errno);
      close(fd);
      return -1;
    }
    close(fd);
    fd = next;
    if (slash == std::string::npos) return fd;
    start = slash + 1;
  }
}

mode_t file_mode() {
  // umask can only be read by setting it, hence the immediate restore. A mask of 077 turns 0644
  // into 0600.
  mode_t mask = umask(0);
  umask(mask);
  return 0644 & ~mask;
}

}  // namespace

void target_use_openat2(bool on) { g_openat2.store(on); }

bool Target::open(const std::string& dir, std::string* why) {
  const std::string path = dir.empty() ? "." : dir;
  // mkdir -p: the user's own path, links in it followed.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b". An existing
    // plain file passes as EEXIST here and is caught by O_DIRECTORY below.
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      *why = "cannot make folder " + prefix + ": " + error_text(errno);
      return false;
    }
    if (at == std::string::npos) break;
  }
  root_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_ < 0) {
    *why = "cannot open folder " + path + ": " + error_text(errno);
    return false;
  }
  return true;
}

Target::~Target() {
  if (root_ >= 0) close(root_);
}

bool Target::write(const std::string& name, const uint8_t* bytes, uint32_t size,
                   std::string* why) {
  int dir = parent_folder(root_, name, why);
  if (dir < 0) return false;
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  static std::mt19937 rng(std::random_device{}());
  std::string tmp;
  int fd = -1;
  // Only a name already taken is worth another try. O_EXCL makes sure the file is created by this
  // call, so an existing file or link is never opened.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    // Member "x/b.txt" with the value 0xab12 gets the temporary name ".b.txt.00ab12".
    snprintf(suffix, sizeof suffix, ".%06x", static_cast<unsigned>(rng() & 0xFFFFFF));
    tmp = "." + base + suffix;
    fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                file_mode());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *why = "cannot create a file in its folder: " + error_text(errno);
    close(dir);
    return false;
  }
  bool ok = true;
  for (uint32_t done = 0; ok && done < size;) {
    // A write may take fewer bytes than asked, so the loop goes on from `done`. A return of 0 sets
    // no errno and is reported as ENOSPC. With size 0 the loop is skipped and an empty file
    // results.
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = "cannot write: " + error_text(n < 0 ? errno : ENOSPC);
      ok = false;
    } else {
      done += static_cast<uint32_t>(n);
    }
  }
  // Some file systems report a failed write only at close, so this must be checked before the
  // rename. An earlier reason in *why is kept.
  if (close(fd) != 0 && ok) {
    *why = "cannot write: " + error_text(errno);
    ok = false;
  }
  // rename replaces a link of the same name rather than following it.
  if (ok && renameat(dir, tmp.c_str(), dir, base.c_str()) != 0) {
    *why = "cannot write: " + error_text(errno);
    ok = false;
  }
  if (!ok) unlinkat(dir, tmp.c_str(), 0);
  close(dir);
  return ok;
}
