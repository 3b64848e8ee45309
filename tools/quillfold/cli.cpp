// quillfold: pack, list, test, compare and unpack archives, with tar's and
// xz's conventions. Writing goes to a temporary file that is synced and
// renamed, so an interrupted run never leaves a partial archive under the
// final name (-f - writes straight to standard output). Extraction goes
// through Target, which never follows a symbolic link.
#include "tools/quillfold/cli.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/funopen.h"
#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/quillfold.h"
#include "tools/quillfold/long_names.h"
#include "tools/quillfold/names.h"
#include "tools/quillfold/raw_driver.h"
#include "tools/quillfold/target.h"
#include "tools/quillfold/wrap.h"

// Format drivers join when their libraries are built (the build then
// defines QUILLFOLD_HAVE_DEX / QUILLFOLD_HAVE_NATIVE and links them); a
// host that brings them in some other way still finds them through the
// weak references.
#if QUILLFOLD_HAVE_DEX
extern "C" quillfold_driver* register_quillfold_dex_driver(void);
extern "C" void quillfold_dex_set_extensions(int on);
#else
extern "C" quillfold_driver* register_quillfold_dex_driver(void) __attribute__((weak));
extern "C" void quillfold_dex_set_extensions(int on) __attribute__((weak));
#endif
#if QUILLFOLD_HAVE_NATIVE
extern "C" quillfold_driver* register_quillfold_native_driver(void);
extern "C" void quillfold_native_set_strict(int on);
#else
extern "C" quillfold_driver* register_quillfold_native_driver(void) __attribute__((weak));
extern "C" void quillfold_native_set_strict(int on) __attribute__((weak));
#endif

namespace {

namespace fs = std::filesystem;

enum Exit { kOk = 0, kDiffer = 1, kError = 2 };
enum class Mode { kNone, kCreate, kExtract, kList, kTest, kDiff };

struct Options {
  Mode mode = Mode::kNone;
  std::string archive;
  std::string dir;
  bool verbose = false;
  bool stats = false;
  Wrap wrap = Wrap::kZstd;
  int level = -1;
  bool sort = true;
  bool strict = false;
  int threads = 1;
  std::vector<std::string> paths;
};

// The progress line appears once work has run this long, on a terminal
// (QUILLFOLD_PROGRESS_AFTER_MS overrides it).
const auto kProgressAfter = std::chrono::milliseconds(1000);
const char kVersion[] = "quillfold 1.1 (archive format version 6)";

void fail(const std::string& name, quillfold_result code) {
  fprintf(stderr, "quillfold: %s: %s (%u)\n", name.c_str(), quillfold_error_to_string(code),
          static_cast<unsigned>(code));
}

void fail_text(const std::string& name, const std::string& text) {
  fprintf(stderr, "quillfold: %s: %s\n", quote_name(name).c_str(), text.c_str());
}

// A kernel code with what it means where it was met.
void fail_why(const std::string& name, quillfold_result code, const std::string& why) {
  fprintf(stderr, "quillfold: %s: %s (%u): %s\n", quote_name(name).c_str(),
          quillfold_error_to_string(code), static_cast<unsigned>(code), why.c_str());
}

// What a code of quillfold_archive_create_from_file means to a user.
std::string open_failure(quillfold_result code) {
  switch (code) {
    case QUILLFOLD_E_PARSE:
      return "damaged archive: bad magic, an entry name without its end, or a stream record "
             "cut short or repeated";
    case QUILLFOLD_E_IO:
      return "the archive ends inside its header or entry table, or its wrapping is damaged";
    case QUILLFOLD_E_VERSION: return "archive format version not supported";
    case QUILLFOLD_E_OVERFLOW:
      return "the archive declares more than the size limit allows (member sizes, entry count "
             "or stream bytes)";
    default: return "cannot read the archive";
  }
}

// What a code of quillfold_archive_pop_file means for one member.
std::string pop_failure(quillfold_result code, const std::string& extension) {
  switch (code) {
    case QUILLFOLD_E_PARSE:
      return "its values are missing or malformed (damaged or truncated archive)";
    case QUILLFOLD_E_UNSUPPORTED: return "no format driver for extension \"" + extension + "\"";
    case QUILLFOLD_E_BAD_STATE: return "an earlier member failed";
    default: return "its format driver cannot rebuild it";
  }
}

void usage(FILE* to) {
  fputs(
      "usage: quillfold -c -f ARCHIVE [-C DIR] [--zstd[=LEVEL] | -J | --plain] [-T N]\n"
      "                 [--no-sort] [--strict] PATH...\n"
      "       quillfold -x -f ARCHIVE [-C DIR]      extract\n"
      "       quillfold -t -f ARCHIVE [-v] [--stats] list\n"
      "       quillfold --test -f ARCHIVE           decode everything, write nothing\n"
      "       quillfold -d -f ARCHIVE [-C DIR]      compare with the files on disk\n"
      "       quillfold --version | --help\n"
      "ARCHIVE - is standard input (-x, -t, --test, -d) or standard output (-c).\n"
      "-v names each member as it is packed, extracted or tested.\n"
      "Writing wraps the archive in Zstandard (level 3, with a content checksum)\n"
      "unless -J/--xz (CRC32 check) or --plain (no checksum at all: damage shows\n"
      "only where it breaks the structure) is given. Files that no format driver\n"
      "serves are kept whole by the raw fallback driver (one summary line; -v\n"
      "names each) unless --strict. Names longer than 63 bytes are stored under\n"
      "short names (\"~3.png\") that a name table member maps back; -x, -t, -d\n"
      "and --test show and restore the full names. --strict refuses such names\n"
      "and writes only the documented layout: members that only the format\n"
      "extensions can code are refused. FIFOs, sockets and device\n"
      "nodes are not packed (a warning each); a path that is missing or\n"
      "unreadable is reported and the rest is packed.\n"
      "Exit: 0 ok, 1 differences, 2 error (also when anything was left out).\n",
      to);
}

bool parse(int argc, char** argv, Options* o) {
  enum { kTestOpt = 256, kStats, kXz, kZstd, kPlain, kNoSort, kStrict, kVersionOpt };
  static const option longs[] = {
      {"create", no_argument, nullptr, 'c'},   {"extract", no_argument, nullptr, 'x'},
      {"list", no_argument, nullptr, 't'},     {"diff", no_argument, nullptr, 'd'},
      {"compare", no_argument, nullptr, 'd'},  {"test", no_argument, nullptr, kTestOpt},
      {"file", required_argument, nullptr, 'f'}, {"directory", required_argument, nullptr, 'C'},
      {"verbose", no_argument, nullptr, 'v'},  {"stats", no_argument, nullptr, kStats},
      {"xz", no_argument, nullptr, 'J'},       {"zstd", optional_argument, nullptr, kZstd},
      {"plain", no_argument, nullptr, kPlain}, {"no-sort", no_argument, nullptr, kNoSort},
      {"strict", no_argument, nullptr, kStrict}, {"threads", required_argument, nullptr, 'T'},
      {"help", no_argument, nullptr, 'h'},     {"version", no_argument, nullptr, kVersionOpt},
      {nullptr, 0, nullptr, 0}};
  auto set_mode = [o](Mode m) {
    if (o->mode != Mode::kNone && o->mode != m) {
      fail_text("options", "give only one of -c, -x, -t, --test, -d");
      return false;
    }
    o->mode = m;
    return true;
  };
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "cxtdf:C:vJT:h", longs, nullptr)) != -1) {
    switch (c) {
      case 'c': if (!set_mode(Mode::kCreate)) return false; break;
      case 'x': if (!set_mode(Mode::kExtract)) return false; break;
      case 't': if (!set_mode(Mode::kList)) return false; break;
      case 'd': if (!set_mode(Mode::kDiff)) return false; break;
      case kTestOpt: if (!set_mode(Mode::kTest)) return false; break;
      case 'f': o->archive = optarg; break;
      case 'C': o->dir = optarg; break;
      case 'v': o->verbose = true; break;
      case kStats: o->stats = true; break;
      case 'J':
        o->wrap = Wrap::kXz;
        o->level = -1;  // xz keeps its own preset
        break;
      case kZstd:
        o->wrap = Wrap::kZstd;
        if (optarg) {
          char* end;
          long level = strtol(optarg, &end, 10);
          if (*end || level < 1 || level > 22) {
            fail_text(optarg, "zstd level must be 1 to 22");
            return false;
          }
          o->level = static_cast<int>(level);
        }
        break;
      case kPlain: o->wrap = Wrap::kPlain; break;
      case kNoSort: o->sort = false; break;
      case kStrict: o->strict = true; break;
      case 'T': {
        char* end;
        long n = strtol(optarg, &end, 10);
        if (*end || n < 0 || n > 256) {
          fail_text(optarg, "thread count must be 0 to 256");
          return false;
        }
        o->threads = n == 0 ? static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) : static_cast<int>(n);
        break;
      }
      case 'h': usage(stdout); exit(kOk);
      case kVersionOpt: puts(kVersion); exit(kOk);
      default: usage(stderr); return false;
    }
  }
  for (int i = optind; i < argc; ++i) o->paths.emplace_back(argv[i]);
  if (o->mode == Mode::kNone || o->archive.empty()) {
    usage(stderr);
    return false;
  }
  if (o->mode == Mode::kCreate && o->paths.empty()) {
    fail_text(o->archive, "nothing to pack");
    return false;
  }
  return true;
}

// A member name is a relative path: not empty, no leading '/', no "." or
// ".." component, no empty component, at most kMaxMemberName bytes. Names
// over 63 bytes are stored under a short name (long_names.h).
bool safe_name(const std::string& name, std::string* why) {
  if (name.empty()) return *why = "empty member name", false;
  if (name.size() > kMaxMemberName)
    return *why = "member name longer than " + std::to_string(kMaxMemberName) + " bytes", false;
  if (name[0] == '/') return *why = "absolute member name", false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos
                                                                     : slash - start);
    if (part.empty() || part == "." || part == "..")
      return *why = "member name with an empty, \".\" or \"..\" component", false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

struct Member {
  std::string name;
  std::string stored;  // the entry's name: `name`, or a short name for a long one
  std::string extension;  // the driver's
  std::string driver;
  bool fallback = false;
};

std::string normal_name(std::string p) {
  while (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The kind of a file that is not packed, as tar names it; NULL for files,
// folders and links.
const char* ignored_kind(const fs::file_status& st) {
  switch (st.type()) {
    case fs::file_type::fifo: return "fifo";
    case fs::file_type::socket: return "socket";
    case fs::file_type::character: return "character device";
    case fs::file_type::block: return "block device";
    default: return nullptr;
  }
}

// Adds the files beneath folder `root` to *found, named relative to `base`.
// Folders that cannot be read are reported and *incomplete set.
void walk_folder(const fs::path& root, const fs::path& base, std::vector<std::string>* found,
                 bool* incomplete) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) {
    fail_text(root.string(), "cannot read folder: " + ec.message());
    *incomplete = true;
    return;
  }
  std::vector<fs::directory_entry> entries;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) {
    fail_text(root.string(), "cannot read folder: " + ec.message());
    *incomplete = true;
  }
  for (const fs::directory_entry& e : entries) {
    const std::string rel = normal_name(fs::relative(e.path(), base).generic_string());
    fs::file_status st = e.symlink_status(ec);
    if (ec) {
      fail_text(rel, ec.message());
      *incomplete = true;
      continue;
    }
    if (fs::is_symlink(st)) {
      fail_text(rel, "symbolic link: skipped");
    } else if (const char* kind = ignored_kind(st)) {
      fail_text(rel, std::string(kind) + " ignored");
    } else if (fs::is_directory(st)) {
      walk_folder(e.path(), base, found, incomplete);
    } else if (fs::is_regular_file(st)) {
      found->push_back(rel);
    }
  }
}

// The members to pack, from the paths given. False (nothing to pack) for a
// member name the archive cannot hold; paths that are missing or unreadable
// are reported, left out, and set *incomplete.
bool collect(const Options& o, std::vector<Member>* out, bool* incomplete) {
  std::vector<std::string> names;
  for (const std::string& given : o.paths) {
    std::string p = normal_name(given);
    std::string why;
    if (p != "." && !safe_name(p, &why)) {
      fail_text(given, why);
      return false;
    }
    fs::path root = join(o.dir, p);
    struct stat lst;
    if (lstat(root.c_str(), &lst) != 0) {
      fail_text(given, strerror(errno));  // taken at the call that failed
      *incomplete = true;
      continue;
    }
    std::error_code ec;
    fs::file_status st = fs::symlink_status(root, ec);
    if (fs::is_regular_file(st)) {
      names.push_back(p);
      continue;
    }
    if (fs::is_symlink(st)) {
      fail_text(given, "symbolic link: skipped");
      continue;
    }
    if (const char* kind = ignored_kind(st)) {
      fail_text(given, std::string(kind) + " ignored");
      continue;
    }
    if (!fs::is_directory(st)) {
      fail_text(given, "not a regular file or directory: skipped");
      continue;
    }
    std::vector<std::string> found;
    walk_folder(root, o.dir.empty() ? fs::path(".") : fs::path(o.dir), &found, incomplete);
    std::sort(found.begin(), found.end());
    names.insert(names.end(), found.begin(), found.end());
  }
  for (const std::string& n : names) {
    std::string why;
    if (!safe_name(n, &why)) {
      fail_text(n, why);
      return false;
    }
    if (o.strict && !fits_entry_name(n)) {
      fail_text(n, n == kNameTableMember
                       ? "the name of the name table member (--strict writes no name table)"
                       : "member name longer than 63 bytes (--strict keeps every name in the "
                         "entry's 64-byte name field)");
      return false;
    }
    Member m;
    m.name = n;
    std::string base = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
    size_t dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
    const quillfold_driver* d =
        ext.empty() || ext.size() > 8 ? nullptr : quillfold_find_driver(ext.c_str());
    if (d && strncmp(d->extension, QUILLFOLD_RAW_EXTENSION, 8) != 0) {
      m.extension = ext;
      m.driver = std::string(d->name, strnlen(d->name, sizeof d->name));
    } else {
      if (o.strict) {
        fail_text(n, "no format driver serves this file (--strict)");
        return false;
      }
      m.extension = QUILLFOLD_RAW_EXTENSION;
      m.driver = "raw_driver";
      m.fallback = ext != QUILLFOLD_RAW_EXTENSION;
    }
    out->push_back(m);
  }
  // A path named twice is packed once, where it first appears.
  std::vector<Member> unique;
  std::vector<std::string> seen;
  for (Member& m : *out) {
    auto at = std::lower_bound(seen.begin(), seen.end(), m.name);
    if (at != seen.end() && *at == m.name) continue;
    seen.insert(at, m.name);
    unique.push_back(std::move(m));
  }
  *out = std::move(unique);
  // Members of one driver side by side, by name: their values then follow
  // each other in the same streams.
  if (o.sort)
    std::stable_sort(out->begin(), out->end(), [](const Member& a, const Member& b) {
      return a.driver != b.driver ? a.driver < b.driver : a.name < b.name;
    });
  // Short names for the names the entry cannot hold, in archive order, never
  // one of the names stored as they are.
  std::set<std::string> taken;
  for (const Member& m : *out)
    if (fits_entry_name(m.name)) taken.insert(m.name);
  ShortNamer namer(std::move(taken));
  for (Member& m : *out) m.stored = fits_entry_name(m.name) ? m.name : namer.next(m.name);
  return true;
}

// A progress line on standard error, only when it is a terminal and only
// once the work has run for about a second; redrawn at most ten times a
// second, and for the last member.
class Progress {
 public:
  explicit Progress(size_t total_members)
      : on_(isatty(2) == 1), total_(total_members), start_(std::chrono::steady_clock::now()) {
    if (const char* ms = getenv("QUILLFOLD_PROGRESS_AFTER_MS"))
      after_ = std::chrono::milliseconds(strtol(ms, nullptr, 10));
  }
  void step(size_t done) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    const bool last = done == total_;
    if (now - start_ < after_ ||
        (shown_ && !last && now - last_ < std::chrono::milliseconds(100)))
      return;
    last_ = now;
    shown_ = true;
    fprintf(stderr, "\rquillfold: %zu/%zu members", done, total_);
  }
  ~Progress() {
    if (shown_) fputc('\n', stderr);
  }

 private:
  bool on_;
  bool shown_ = false;
  size_t total_;
  std::chrono::steady_clock::duration after_ = kProgressAfter;
  std::chrono::steady_clock::time_point start_, last_;
};

// Called once per member, in the order of its run: packed or left out.
using Step = std::function<void(const Member&, bool packed)>;

// Reads and appends members [begin, end) to `archive`. A member that cannot
// be opened or read is reported (strerror of the call that failed) and left
// out. 0, or the code of the first member the kernel refused (its name in
// *failed_name).
quillfold_result compress_range(const Options& o, const std::vector<Member>& members, size_t begin,
                                size_t end, quillfold_archive* archive, std::string* failed_name,
                                const Step& step) {
  for (size_t i = begin; i < end; ++i) {
    const Member& m = members[i];
    struct stat st;
    if (stat(join(o.dir, m.name).c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > quillfold_get_size_limit()) {
      *failed_name = m.name;  // refused before it is read into memory
      return QUILLFOLD_E_OVERFLOW;
    }
    FILE* in = fopen(join(o.dir, m.name).c_str(), "rb");
    if (!in) {
      fail_text(m.name, std::string("cannot open: ") + strerror(errno));
      step(m, false);
      continue;
    }
    quillfold_result r = quillfold_file_init_read(m.stored.c_str(), in);
    const int read_error = errno;
    fclose(in);
    if (r == QUILLFOLD_E_IO) {
      fail_text(m.name, std::string("cannot read: ") + strerror(read_error));
      step(m, false);
      continue;
    }
    quillfold_result rc = r;
    if (!quillfold_is_error(r)) {
      auto* file = reinterpret_cast<quillfold_file*>(r);
      rc = quillfold_archive_append_file(archive, file, m.extension.c_str());
      quillfold_file_destroy(file);
      // Any code but the kernel's own refusals (name, archive state, size
      // limit, which the raw driver would meet as well) comes from the
      // format driver: 7 for a form it cannot rebuild exactly, or 3, 9, 13,
      // 16 for a file it cannot read as its format at all.
      const bool driver_refused = rc != 0 && rc != QUILLFOLD_E_BAD_ARGUMENT &&
                                  rc != QUILLFOLD_E_BAD_STATE && rc != QUILLFOLD_E_OVERFLOW;
      if (driver_refused && !m.fallback && !o.strict) {
        // The format driver refused this member and left the archive as it
        // was; keep the member whole rather than lose it. Drivers may have
        // rewritten the bytes they were given, so they are read again.
        fail_text(m.name, "not codable by its format driver: kept whole by the raw fallback driver");
        if (FILE* again = fopen(join(o.dir, m.name).c_str(), "rb")) {
          r = quillfold_file_init_read(m.stored.c_str(), again);
          fclose(again);
          rc = r;
          if (!quillfold_is_error(r)) {
            file = reinterpret_cast<quillfold_file*>(r);
            rc = quillfold_archive_append_file(archive, file, QUILLFOLD_RAW_EXTENSION);
            quillfold_file_destroy(file);
          }
        }
      }
    }
    if (rc) {
      *failed_name = m.name;
      return rc;
    }
    step(m, true);
  }
  return 0;
}

// With -T N, members are compressed in consecutive runs on N threads, each
// run into its own archive, and the runs are joined in order: the archive
// is byte for byte the one a single thread writes.
quillfold_archive* compress_all(const Options& o, const std::vector<Member>& members,
                                bool* incomplete) {
  auto* archive = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  Progress progress(members.size());
  std::mutex lock;
  size_t done = 0;
  // -v names go to standard output, or to standard error when the archive
  // itself is written there.
  FILE* names = o.archive == "-" ? stderr : stdout;
  Step step = [&](const Member& m, bool packed) {
    std::lock_guard<std::mutex> g(lock);
    if (!packed) *incomplete = true;
    if (packed && o.verbose) fprintf(names, "%s\n", quote_name(m.name).c_str());
    progress.step(++done);
  };
  struct Run {
    size_t begin = 0, end = 0;
    quillfold_archive* archive = nullptr;
    quillfold_result rc = 0;
    std::string name;
  };
  std::vector<Run> runs;
  size_t threads = o.threads > 1 ? static_cast<size_t>(o.threads) : 1;
  size_t per_run = std::max<size_t>(1, members.size() / (threads * 4));
  if (threads == 1) per_run = members.size();
  for (size_t b = 0; b < members.size(); b += per_run)
  {
    Run r;
    r.begin = b;
    r.end = std::min(members.size(), b + per_run);
    runs.push_back(r);
  }
  if (threads == 1) {
    std::string name;
    quillfold_result rc = compress_range(o, members, 0, members.size(), archive, &name, step);
    if (rc) {
      fail(name, rc);
      quillfold_archive_destroy(archive);
      return nullptr;
    }
    return archive;
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads && t < runs.size(); ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < runs.size();) {
        Run& r = runs[i];
        r.archive = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
        r.rc = compress_range(o, members, r.begin, r.end, r.archive, &r.name, step);
      }
    });
  for (auto& th : pool) th.join();
  bool ok = true;
  for (Run& r : runs) {
    if (ok && r.rc) {
      fail(r.name, r.rc);
      ok = false;
    }
    if (ok) {
      quillfold_result rc = quillfold_archive_append_archive(archive, r.archive);
      if (rc) {
        fail(o.archive, rc);
        ok = false;
      }
    }
    quillfold_archive_destroy(r.archive);
  }
  if (!ok) {
    quillfold_archive_destroy(archive);
    return nullptr;
  }
  return archive;
}

// Writes `archive` through the chosen wrapping to `out`. False with the
// cause in *why: strerror of the write that failed, else the kernel's code.
bool write_wrapped(const Options& o, quillfold_archive* archive, FILE* out, std::string* why) {
  WrapWriter* w = wrap_open(o.wrap, out, o.level, o.threads);
  if (!w) {
    *why = "cannot set up the encoder";
    return false;
  }
  quillfold_result rc = quillfold_archive_write(archive, wrap_stream(w), "qfd");
  const int write_error = wrap_error(w);
  const int close_error = wrap_close(w) != 0 ? errno : 0;
  if (rc || close_error) {
    if (write_error || close_error)
      *why = strerror(write_error ? write_error : close_error);
    else
      *why = std::string(quillfold_error_to_string(rc)) + " (" + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

// Writes to ARCHIVE.XXXXXX beside the final name, then fsync and rename: an
// old archive of that name stays until the new one is complete.
bool write_file(const Options& o, quillfold_archive* archive, std::string* why) {
  std::string tmp = o.archive + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    *why = std::string("cannot create a temporary file beside it: ") + strerror(errno);
    return false;
  }
  fchmod(fd, 0644 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  FILE* out = fdopen(fd, "wb");
  if (!out) {
    *why = strerror(errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = write_wrapped(o, archive, out, why);
  if (ok && fflush(out) != 0) ok = false, *why = strerror(errno);
  if (ok && fsync(fileno(out)) != 0) ok = false, *why = strerror(errno);
  if (fclose(out) != 0 && ok) ok = false, *why = strerror(errno);
  if (ok && rename(tmp.c_str(), o.archive.c_str()) != 0) ok = false, *why = strerror(errno);
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool write_stdout(const Options& o, quillfold_archive* archive, std::string* why) {
  bool ok = write_wrapped(o, archive, stdout, why);
  if (ok && fflush(stdout) != 0) ok = false, *why = strerror(errno);
  return ok;
}

// Appends the name table member when any member packed is stored under a
// short name. False after a message when the kernel refuses it.
bool append_name_table(const std::vector<Member>& members, quillfold_archive* archive) {
  std::set<std::string> packed;
  for (const quillfold_entry* e = archive->head; e; e = e->next) packed.insert(e->name);
  NamePairs pairs;
  for (const Member& m : members)
    if (m.stored != m.name && packed.count(m.stored)) pairs.emplace_back(m.stored, m.name);
  if (pairs.empty()) return true;
  const std::vector<uint8_t> table = encode_name_table(pairs);
  quillfold_result r =
      quillfold_file_init_allocate(kNameTableMember, static_cast<uint32_t>(table.size()));
  if (!quillfold_is_error(r)) {
    auto* file = reinterpret_cast<quillfold_file*>(r);
    memcpy(file->bytes, table.data(), table.size());
    r = quillfold_archive_append_file(archive, file, QUILLFOLD_RAW_EXTENSION);
    quillfold_file_destroy(file);
  }
  if (r) {
    fail(kNameTableMember, r);
    return false;
  }
  return true;
}

int create(const Options& o) {
  if (o.archive == "-" && isatty(1)) {
    fail_text("-", "refusing to write an archive to a terminal");
    return kError;
  }
  std::vector<Member> members;
  bool incomplete = false;
  if (!collect(o, &members, &incomplete)) return kError;
  // Files without a format driver are the ordinary case in an app (its
  // resources, assets, signatures): one summary line, each file with -v.
  // A file its driver refuses still gets a line of its own (compress_range).
  size_t whole = 0;
  for (const Member& m : members) {
    if (!m.fallback) continue;
    ++whole;
    if (o.verbose) fail_text(m.name, "no format driver: kept whole by the raw fallback driver");
  }
  if (whole)
    fprintf(stderr, "quillfold: %s of %s files kept whole (no format driver)\n",
            with_commas(whole).c_str(), with_commas(members.size()).c_str());
  quillfold_archive* archive = compress_all(o, members, &incomplete);
  if (!archive) return kError;
  if (quillfold_archive_is_empty(archive)) {
    quillfold_archive_destroy(archive);
    fail_text(o.archive, "nothing packed: no archive written");
    return kError;
  }
  if (!append_name_table(members, archive)) {
    quillfold_archive_destroy(archive);
    return kError;
  }
  std::string why;
  bool ok = o.archive == "-" ? write_stdout(o, archive, &why) : write_file(o, archive, &why);
  quillfold_archive_destroy(archive);
  if (!ok) {
    fail_text(o.archive, "cannot write the archive: " + why);
    return kError;
  }
  return incomplete ? kError : kOk;
}

// Serves the magic bytes already taken from a pipe, then the rest of it, so
// that the kernel reads the archive from its first byte.
struct PrefixedInput {
  unsigned char prefix[8];
  size_t length = 0, at = 0;
  FILE* base = nullptr;
};

int prefixed_read(void* cookie, char* buf, int size) {
  auto* p = static_cast<PrefixedInput*>(cookie);
  if (size <= 0) return 0;
  if (p->at < p->length) {
    size_t n = std::min(p->length - p->at, static_cast<size_t>(size));
    memcpy(buf, p->prefix + p->at, n);
    p->at += n;
    return static_cast<int>(n);
  }
  size_t n = fread(buf, 1, static_cast<size_t>(size), p->base);
  if (n == 0 && ferror(p->base)) return -1;
  return static_cast<int>(n);
}

int prefixed_close(void* cookie) {
  delete static_cast<PrefixedInput*>(cookie);
  return 0;
}

// Opens ARCHIVE (- for standard input), finds its wrapping by its magic
// and reads it. NULL after a message that says what was wrong.
quillfold_archive* open_archive(const std::string& path, std::string* codec_used = nullptr) {
  const bool from_stdin = path == "-";
  if (from_stdin && isatty(0)) {
    fail_text(path, "refusing to read an archive from a terminal");
    return nullptr;
  }
  FILE* in = from_stdin ? stdin : fopen(path.c_str(), "rb");
  if (!in) {
    fail_text(path, strerror(errno));
    return nullptr;
  }
  unsigned char magic[6] = {0};
  size_t n = fread(magic, 1, sizeof magic, in);
  if (n < sizeof magic && ferror(in)) {
    fail_text(path, std::string("cannot read: ") + strerror(errno));
    if (!from_stdin) fclose(in);
    return nullptr;
  }
  const char* codec = wrap_detect(magic, n);
  if (codec && codec_used) *codec_used = codec;
  if (!codec) {
    if (!from_stdin) fclose(in);
    fail_text(path, "not a quillfold archive (no qfd, zstd or xz magic)");
    return nullptr;
  }
  FILE* source = in;
  if (from_stdin) {
    auto* p = new PrefixedInput;
    memcpy(p->prefix, magic, n);
    p->length = n;
    p->base = stdin;
    source = platform_funopen(p, prefixed_read, nullptr, prefixed_close);
    if (!source) {
      delete p;
      fail_text(path, strerror(errno));
      return nullptr;
    }
  } else {
    rewind(in);
  }
  quillfold_result r = quillfold_archive_create_from_file(source, codec);
  if (source != stdin) fclose(source);
  if (quillfold_is_error(r)) {
    fail_why(path, r, open_failure(r));
    return nullptr;
  }
  return reinterpret_cast<quillfold_archive*>(r);
}

std::string owner(uint32_t slot) {
  char text[64];
  if (slot < QUILLFOLD_OPCODE_STREAM)
    snprintf(text, sizeof text, "operand: type 0x%02x #%u, or a driver's own", slot / 8,
             slot % 8);
  else if (slot == QUILLFOLD_OPCODE_STREAM)
    snprintf(text, sizeof text, "instruction types");
  else if (slot == QUILLFOLD_RAW_STREAM)
    snprintf(text, sizeof text, "raw fallback");
  else if (slot == QUILLFOLD_DIRECT_STREAM)
    snprintf(text, sizeof text, "driver direct");
  else
    snprintf(text, sizeof text, "pool %u", slot - QUILLFOLD_FIRST_POOL_STREAM);
  return text;
}

std::string entry_extension(const quillfold_entry* e) {
  return std::string(e->extension, strnlen(e->extension, sizeof e->extension));
}

bool is_name_table(const quillfold_entry* e) { return strcmp(e->name, kNameTableMember) == 0; }

// The full names of the members stored under short names, read from the
// name table before any member is decoded: its bytes are the last raw
// member's, so they lie in the raw stream after those of every earlier raw
// member. False after a message (the archive's path and what is wrong) for
// a table that is misplaced, cut short, damaged, or names a member twice;
// nothing of such an archive is extracted.
bool read_names(const std::string& path, const quillfold_archive* a,
                std::map<std::string, std::string>* full) {
  full->clear();
  uint64_t offset = 0;
  std::map<std::string, size_t> stored;  // entry name -> how many entries
  const quillfold_entry* table = nullptr;
  for (const quillfold_entry* e = a->head; e; e = e->next) {
    if (is_name_table(e)) {
      if (e->next || entry_extension(e) != QUILLFOLD_RAW_EXTENSION) {
        fail_text(path, std::string("damaged archive: the name table member ") + kNameTableMember +
                            " is not the last member or not a raw member");
        return false;
      }
      table = e;
      break;
    }
    ++stored[e->name];
    if (entry_extension(e) == QUILLFOLD_RAW_EXTENSION) offset += e->size;
  }
  if (!table) return true;
  quillfold_stream* raw = a->streams && a->streams->slot_count > QUILLFOLD_RAW_STREAM
                              ? a->streams->slots[QUILLFOLD_RAW_STREAM]
                              : nullptr;
  const uint64_t have = raw ? raw->count : 0;
  if (offset > have || table->size > have - offset) {
    fail_text(path, "damaged name table: its " + std::to_string(table->size) +
                        " bytes at offset " + std::to_string(offset) +
                        " of the raw stream go past its " + std::to_string(have) + " bytes");
    return false;
  }
  std::vector<uint8_t> bytes(table->size);
  if (table->size &&
      _quillfold_stream_peek_slow(raw, bytes.data(), table->size, static_cast<uint32_t>(offset)))
    return fail_text(path, "damaged name table: cannot read it"), false;
  std::string why;
  if (!decode_name_table(bytes.data(), bytes.size(), full, &why)) {
    fail_text(path, why);
    return false;
  }
  std::set<std::string> seen;
  for (const auto& p : *full) {
    auto it = stored.find(p.first);
    if (it == stored.end()) {
      why = "short name " + quote_name(p.first) + " is no member of the archive";
    } else if (it->second > 1) {
      why = "short name " + quote_name(p.first) + " is used by " + std::to_string(it->second) +
            " members";
    } else if ((stored.count(p.second) && !full->count(p.second)) || !seen.insert(p.second).second) {
      why = "it names member " + quote_name(p.second) + " twice";
    } else {
      continue;
    }
    fail_text(path, "damaged name table: " + why);
    return false;
  }
  return true;
}

std::string full_name(const std::map<std::string, std::string>& full, const char* stored) {
  auto it = full.find(stored);
  return it == full.end() ? std::string(stored) : it->second;
}

// The kind of file a member is, for the summary of --stats: by the
// extension of its full name, whichever driver ended up keeping it.
enum Kind { kDexKind = 0, kNativeKind = 1, kOtherKind = 2, kKinds = 3 };
const char* const kKindLabels[kKinds] = {"DEX", "native", "other"};

Kind kind_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  if (ext == "dex") return kDexKind;
  if (ext == "so") return kNativeKind;
  return kOtherKind;
}

int count_write(void* cookie, const char*, int n) {
  *static_cast<uint64_t*>(cookie) += static_cast<uint64_t>(n);
  return n;
}

// Bytes of `plain` once wrapped as `wrap` writes it (0 when the encoder
// cannot be set up).
uint64_t wrapped_size(const std::vector<uint8_t>& plain, Wrap wrap, int level) {
  uint64_t count = 0;
  FILE* sink = platform_funopen(&count, nullptr, count_write, nullptr);
  if (!sink) return 0;
  WrapWriter* w = wrap_open(wrap, sink, level, 1);
  bool ok = w != nullptr;
  if (ok && !plain.empty()) ok = fwrite(plain.data(), 1, plain.size(), wrap_stream(w)) == plain.size();
  if (w && wrap_close(w) != 0) ok = false;
  fclose(sink);
  return ok ? count : 0;
}

// The end of --stats: bytes in and out by kind of file. Every member is
// decoded to learn which stream bytes are its own; a kind's bytes out are
// its entries and stream records wrapped alone, as this archive is wrapped
// (-J or --zstd=N given with -t choose the preset or level). 0, or 2 after
// a message when a member cannot be decoded.
int print_kinds(const Options& o, const std::string& codec,
                const std::map<std::string, std::string>& full, quillfold_archive* a) {
  const quillfold_stream_table* t = a->streams;
  std::vector<uint32_t> slots;  // the non-empty ones
  std::vector<std::vector<uint8_t>> bytes(t->slot_count);
  for (uint32_t i = 0; i < t->slot_count; ++i) {
    quillfold_stream* s = t->slots[i];
    if (!s || s->count == 0) continue;
    slots.push_back(i);
    bytes[i].resize(s->count);
    _quillfold_stream_peek_slow(s, bytes[i].data(), s->count, 0);
  }
  struct Totals {
    uint64_t members = 0, entries = 0, in = 0;
    std::map<uint32_t, std::vector<uint8_t>> streams;
  } kinds[kKinds];
  std::vector<size_t> used(t->slot_count, 0);
  std::vector<uint32_t> before(t->slot_count, 0);
  while (a->head) {
    const bool table = is_name_table(a->head);
    const std::string name = full_name(full, a->head->name);
    const std::string ext = entry_extension(a->head);
    Totals& k = kinds[table ? kOtherKind : kind_of(name)];
    k.members += table ? 0 : 1;
    k.entries += 1;
    k.in += a->head->size;
    for (uint32_t i : slots) before[i] = t->slots[i]->count;
    quillfold_result r = quillfold_archive_pop_file(a);
    if (quillfold_is_error(r)) {
      fail_why(name, r, pop_failure(r, ext));
      return kError;
    }
    quillfold_file_destroy(reinterpret_cast<quillfold_file*>(r));
    for (uint32_t i : slots) {
      // Decoding only consumes; a count that grew or ran past the copy
      // taken above is not counted.
      const uint32_t now = t->slots[i]->count;
      const uint32_t taken = now < before[i] ? before[i] - now : 0;
      if (!taken || taken > bytes[i].size() - used[i]) continue;
      std::vector<uint8_t>& to = k.streams[i];
      to.insert(to.end(), bytes[i].begin() + used[i], bytes[i].begin() + used[i] + taken);
      used[i] += taken;
    }
  }
  Wrap wrap = codec == "xz" ? Wrap::kXz : codec == "qfd" ? Wrap::kPlain : Wrap::kZstd;
  int level = -1;
  if (o.level >= 0 && wrap == o.wrap) level = o.level;
  printf("%-8s  %8s  %14s  %14s  %7s\n", "kind", "files", "bytes in", "bytes out", "out/in");
  uint64_t sum_in = 0, sum_out = 0, sum_members = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    const Totals& k = kinds[kind];
    std::vector<uint8_t> plain(QUILLFOLD_ENTRY_SIZE * k.entries, 0);
    for (const auto& s : k.streams) {
      uint8_t head[8];
      qfbytes::store_le32(head, s.first);
      qfbytes::store_le32(head + 4, static_cast<uint32_t>(s.second.size()));
      plain.insert(plain.end(), head, head + 8);
      plain.insert(plain.end(), s.second.begin(), s.second.end());
    }
    const uint64_t out = k.entries ? wrapped_size(plain, wrap, level) : 0;
    sum_in += k.in;
    sum_out += out;
    sum_members += k.members;
    char ratio[16] = "-";
    if (k.in) snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(out) / k.in);
    printf("%-8s  %8s  %14s  %14s  %7s\n", kKindLabels[kind], with_commas(k.members).c_str(),
           with_commas(k.in).c_str(), with_commas(out).c_str(), ratio);
  }
  char ratio[16] = "-";
  if (sum_in) snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(sum_out) / sum_in);
  printf("%-8s  %8s  %14s  %14s  %7s\n", "all", with_commas(sum_members).c_str(),
         with_commas(sum_in).c_str(), with_commas(sum_out).c_str(), ratio);
  struct stat st;
  const char* how = wrap == Wrap::kXz ? "xz" : wrap == Wrap::kPlain ? "plain" : "zstd";
  if (o.archive != "-" && stat(o.archive.c_str(), &st) == 0)
    printf("(bytes out: each kind's entries and streams wrapped alone, %s; the archive file is %s "
           "bytes)\n", how, with_commas(static_cast<uint64_t>(st.st_size)).c_str());
  else
    printf("(bytes out: each kind's entries and streams wrapped alone, %s)\n", how);
  return kOk;
}

int list(const Options& o) {
  std::string codec;
  quillfold_archive* a = open_archive(o.archive, &codec);
  if (!a) return kError;
  std::map<std::string, std::string> full;
  if (!read_names(o.archive, a, &full)) {
    quillfold_archive_destroy(a);
    return kError;
  }
  uint64_t total_members = 0;
  for (const quillfold_entry* e = a->head; e; e = e->next) {
    total_members += e->size;
    if (is_name_table(e)) continue;  // the names it holds are shown instead
    const std::string name = quote_name(full_name(full, e->name));
    if (!o.verbose) {
      printf("%s\n", name.c_str());
      continue;
    }
    std::string ext = entry_extension(e);
    const quillfold_driver* d = quillfold_find_driver(ext.c_str());
    // A member under a short name says so, for a reader that sees only it.
    const std::string as = full.count(e->name) ? "  (stored as " + quote_name(e->name) + ")" : "";
    printf("%10u  %-8s  %-14s  %s%s\n", e->size, ext.c_str(),
           d ? std::string(d->name, strnlen(d->name, sizeof d->name)).c_str() : "(no driver)",
           name.c_str(), as.c_str());
  }
  if (o.stats) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < a->streams->slot_count; ++i)
      if (a->streams->slots[i]) total += a->streams->slots[i]->count;
    // The drivers of the members, in archive order; each names the streams
    // it writes. Several drivers may share a slot.
    std::vector<std::pair<std::string, const quillfold_driver*>> drivers;
    for (const quillfold_entry* e = a->head; e; e = e->next) {
      std::string ext = entry_extension(e);
      const quillfold_driver* d = quillfold_find_driver(ext.c_str());
      bool seen = false;
      for (const auto& known : drivers) seen |= known.second == d;
      if (d && !seen) drivers.emplace_back(ext, d);
    }
    printf("%-6s  %12s  %7s  %s\n", "slot", "bytes", "share", "what the drivers put there");
    for (uint32_t i = 0; i < a->streams->slot_count; ++i) {
      const quillfold_stream* s = a->streams->slots[i];
      if (!s || s->count == 0) continue;
      std::string names;
      for (const auto& d : drivers) {
        char name[128];
        if (!quillfold_stream_name(d.second, i, name, sizeof name)) continue;
        if (!names.empty()) names += "; ";
        if (drivers.size() > 1) names += d.first + ": ";
        names += name;
      }
      if (names.empty()) names = "(" + owner(i) + ")";
      printf("%-6u  %12u  %6.2f%%  %s\n", i, s->count, total ? 100.0 * s->count / total : 0.0,
             names.c_str());
    }
    printf("total   %12llu  stream bytes for %llu member bytes\n",
           static_cast<unsigned long long>(total), static_cast<unsigned long long>(total_members));
    const int status = print_kinds(o, codec, full, a);
    quillfold_archive_destroy(a);
    return status;
  }
  quillfold_archive_destroy(a);
  return kOk;
}

bool same_as_disk(const std::string& path, const quillfold_file* f, std::string* why) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return *why = "missing on disk", false;
  std::vector<uint8_t> disk;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) disk.insert(disk.end(), buf, buf + n);
  fclose(in);
  if (disk.size() != f->size) return *why = "size differs", false;
  if (f->size && memcmp(disk.data(), f->bytes, f->size) != 0) return *why = "contents differ", false;
  return true;
}

// Extract, test or compare: pop every member in archive order. -x and
// --test make the same checks (names, and names that clash as file and
// folder) and give the same exit codes; -d refuses the same unsafe names,
// so that it reads nothing outside its folder; a refused member is still decoded,
// so that the members after it come out. Only a member that cannot be
// rebuilt ends the walk, since the streams are then out of step.
int walk(const Options& o) {
  quillfold_archive* a = open_archive(o.archive);
  if (!a) return kError;
  std::map<std::string, std::string> full;
  if (!read_names(o.archive, a, &full)) {
    quillfold_archive_destroy(a);
    return kError;
  }
  Target target;
  if (o.mode == Mode::kExtract) {
    std::string why;
    if (!target.open(o.dir, &why)) {
      fail_text(o.dir.empty() ? "." : o.dir, why);
      quillfold_archive_destroy(a);
      return kError;
    }
  }
  size_t count = 0;
  for (const quillfold_entry* e = a->head; e; e = e->next) ++count;
  int status = kOk;
  Progress progress(count);
  MemberTree tree;
  size_t done = 0;
  while (a->head) {
    const bool table = is_name_table(a->head);
    const std::string name = full_name(full, a->head->name);
    const std::string ext = entry_extension(a->head);
    std::string why;
    bool refused = false;
    if (table) {
      // Decoded like any member (--test sees a damaged raw stream), never
      // written out: its names are the members'.
    } else if (!safe_name(name, &why) || (o.mode != Mode::kDiff && !tree.add(name, &why))) {
      fail_text(name, why + ": refused");
      status = kError;
      refused = true;
    }
    quillfold_result r = quillfold_archive_pop_file(a);
    if (quillfold_is_error(r)) {
      fail_why(name, r, pop_failure(r, ext));
      status = kError;
      break;
    }
    auto* f = reinterpret_cast<quillfold_file*>(r);
    if (refused || table) {
      // decoded only, to stay in step
    } else if (o.mode == Mode::kExtract) {
      if (!target.write(name, f->bytes, f->size, &why)) {
        fail_text(name, why);
        status = kError;
      } else if (o.verbose) {
        printf("%s\n", quote_name(name).c_str());
      }
    } else if (o.mode == Mode::kDiff) {
      if (!same_as_disk(join(o.dir, name), f, &why)) {
        printf("%s: %s\n", quote_name(name).c_str(), why.c_str());
        if (status == kOk) status = kDiffer;
      }
    } else if (o.verbose) {
      printf("%s: ok\n", quote_name(name).c_str());
    }
    quillfold_file_destroy(f);
    progress.step(++done);
  }
  quillfold_archive_destroy(a);
  return status;
}

// --strict writes only what a reader of the base format can read: the
// DEX driver's extensions are off, so members that need them are refused
// (the driver says why), and the native driver keeps symbol tables
// verbatim (every member it accepts stays readable that way).
void register_drivers(bool strict) {
#if QUILLFOLD_HAVE_DEX
  register_quillfold_dex_driver();
  if (strict) quillfold_dex_set_extensions(0);
#else
  if (register_quillfold_dex_driver) register_quillfold_dex_driver();
  if (strict && quillfold_dex_set_extensions) quillfold_dex_set_extensions(0);
#endif
#if QUILLFOLD_HAVE_NATIVE
  register_quillfold_native_driver();
  if (strict) quillfold_native_set_strict(1);
#else
  if (register_quillfold_native_driver) register_quillfold_native_driver();
  if (strict && quillfold_native_set_strict) quillfold_native_set_strict(1);
#endif
  register_quillfold_raw_driver();
}

}  // namespace

int quillfold_main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return kError;
  register_drivers(o.strict);
  switch (o.mode) {
    case Mode::kCreate: return create(o);
    case Mode::kList: return list(o);
    case Mode::kExtract:
    case Mode::kTest:
    case Mode::kDiff: return walk(o);
    case Mode::kNone: break;
  }
  return kError;
}
