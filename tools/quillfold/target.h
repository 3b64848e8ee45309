// The folder that members are extracted into. Every folder is made and
// every file written beneath it without following a symbolic link, whether
// the link was already there or an earlier member made it: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else a walk
// of the name's components with O_NOFOLLOW. A member's file is written to a
// temporary name in its folder and renamed over the final one, so an
// existing link under the member's own name is replaced, never followed.
#pragma once

#include <stdint.h>

#include <string>

class Target {
 public:
  // Opens `dir` ("" for the current folder), making it and its parents when
  // missing (the path the user names is followed as given). False with the
  // reason in *why.
  bool open(const std::string& dir, std::string* why);
  // Writes `size` bytes as member `name`, a relative name of non-empty
  // components without "." or "..". False with the reason in *why (the
  // offending component named, and strerror of the call that failed).
  bool write(const std::string& name, const uint8_t* bytes, uint32_t size, std::string* why);
  ~Target();

 private:
  int root_ = -1;
};

// Test hook: false makes openat2 count as missing (ENOSYS), so the
// component walk is used. Default true.
void target_use_openat2(bool on);
