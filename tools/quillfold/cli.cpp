// quillfold: pack, list, test, compare and unpack archives, with tar's and
// xz's conventions. Writing goes to a temporary file that is synced and
// renamed, so an interrupted run never leaves a partial archive under the
// final name.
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
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "quillfold/kernel/quillfold.h"
#include "tools/quillfold/raw_driver.h"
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
#else
extern "C" quillfold_driver* register_quillfold_native_driver(void) __attribute__((weak));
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

const size_t kProgressBytes = 64u << 20;

void fail(const std::string& name, quillfold_result code) {
  fprintf(stderr, "quillfold: %s: %s (%u)\n", name.c_str(), quillfold_error_to_string(code),
          static_cast<unsigned>(code));
}

void fail_text(const std::string& name, const std::string& text) {
  fprintf(stderr, "quillfold: %s: %s\n", name.c_str(), text.c_str());
}

void usage(FILE* to) {
  fputs(
      "usage: quillfold -c -f ARCHIVE [-C DIR] [--zstd[=LEVEL] | -J | --plain] [-T N]\n"
      "                 [--no-sort] [--strict] PATH...\n"
      "       quillfold -x -f ARCHIVE [-C DIR]      extract\n"
      "       quillfold -t -f ARCHIVE [-v] [--stats] list\n"
      "       quillfold --test -f ARCHIVE           decode everything, write nothing\n"
      "       quillfold -d -f ARCHIVE [-C DIR]      compare with the files on disk\n"
      "Writing wraps the archive in Zstandard (level 3) unless -J/--xz or --plain is\n"
      "given. Files that no format driver serves are kept whole by the raw fallback\n"
      "driver (a warning each) unless --strict. --strict also refuses members that\n"
      "only the format extensions can code. Exit: 0 ok, 1 differences, 2 error.\n",
      to);
}

bool parse(int argc, char** argv, Options* o) {
  enum { kTestOpt = 256, kStats, kXz, kZstd, kPlain, kNoSort, kStrict };
  static const option longs[] = {
      {"create", no_argument, nullptr, 'c'},   {"extract", no_argument, nullptr, 'x'},
      {"list", no_argument, nullptr, 't'},     {"diff", no_argument, nullptr, 'd'},
      {"compare", no_argument, nullptr, 'd'},  {"test", no_argument, nullptr, kTestOpt},
      {"file", required_argument, nullptr, 'f'}, {"directory", required_argument, nullptr, 'C'},
      {"verbose", no_argument, nullptr, 'v'},  {"stats", no_argument, nullptr, kStats},
      {"xz", no_argument, nullptr, 'J'},       {"zstd", optional_argument, nullptr, kZstd},
      {"plain", no_argument, nullptr, kPlain}, {"no-sort", no_argument, nullptr, kNoSort},
      {"strict", no_argument, nullptr, kStrict}, {"threads", required_argument, nullptr, 'T'},
      {"help", no_argument, nullptr, 'h'},     {nullptr, 0, nullptr, 0}};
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
// ".." component, no empty component, at most 63 bytes.
bool safe_name(const std::string& name, std::string* why) {
  if (name.empty()) return *why = "empty member name", false;
  if (name.size() > 63) return *why = "member name longer than 63 bytes", false;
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
  std::string extension;  // the driver's
  std::string driver;
  bool fallback = false;
};

std::string normal_name(std::string p) {
  while (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool collect(const Options& o, std::vector<Member>* out) {
  std::vector<std::string> names;
  for (const std::string& given : o.paths) {
    std::string p = normal_name(given);
    std::string why;
    if (p != "." && !safe_name(p, &why)) {
      fail_text(given, why);
      return false;
    }
    std::error_code ec;
    fs::path root = join(o.dir, p);
    fs::file_status st = fs::symlink_status(root, ec);
    if (ec || !fs::exists(st)) {
      fail_text(given, "no such file or directory");
      return false;
    }
    if (fs::is_regular_file(st)) {
      names.push_back(p);
      continue;
    }
    if (!fs::is_directory(st)) {
      fail_text(given, "not a regular file or directory: skipped");
      continue;
    }
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_symlink()) {
        fail_text(it->path().string(), "symbolic link: skipped");
        continue;
      }
      if (!it->is_regular_file()) continue;
      std::string rel = fs::relative(it->path(), o.dir.empty() ? fs::path(".") : fs::path(o.dir)).generic_string();
      found.push_back(normal_name(rel));
    }
    if (ec) {
      fail_text(given, ec.message());
      return false;
    }
    std::sort(found.begin(), found.end());
    names.insert(names.end(), found.begin(), found.end());
  }
  for (const std::string& n : names) {
    std::string why;
    if (!safe_name(n, &why)) {
      fail_text(n, why);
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
  return true;
}

class Progress {
 public:
  Progress(size_t total_members, uint64_t total_bytes)
      : on_(isatty(2) && total_bytes >= kProgressBytes), total_(total_members) {}
  void step(size_t done) {
    if (on_) fprintf(stderr, "\rquillfold: %zu/%zu members", done, total_);
  }
  ~Progress() {
    if (on_) fputc('\n', stderr);
  }

 private:
  bool on_;
  size_t total_;
};

// Reads and appends members [begin, end) to `archive`. 0, or the code of the
// first member that failed (its name in *failed_name; code 6 with errno's
// text in *why when the file cannot be opened).
quillfold_result compress_range(const Options& o, const std::vector<Member>& members, size_t begin,
                                size_t end, quillfold_archive* archive, std::string* failed_name,
                                std::string* why, const std::function<void()>& step) {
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
      *failed_name = m.name;
      *why = strerror(errno);
      return QUILLFOLD_E_IO;
    }
    quillfold_result r = quillfold_file_init_read(m.name.c_str(), in);
    fclose(in);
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
          r = quillfold_file_init_read(m.name.c_str(), again);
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
    step();
  }
  return 0;
}

// With -T N, members are compressed in consecutive runs on N threads, each
// run into its own archive, and the runs are joined in order: the archive
// is byte for byte the one a single thread writes.
quillfold_archive* compress_all(const Options& o, const std::vector<Member>& members,
                                uint64_t total) {
  auto* archive = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
  Progress progress(members.size(), total);
  std::mutex lock;
  size_t done = 0;
  auto step = [&] {
    std::lock_guard<std::mutex> g(lock);
    progress.step(++done);
  };
  struct Run {
    size_t begin = 0, end = 0;
    quillfold_archive* archive = nullptr;
    quillfold_result rc = 0;
    std::string name, why;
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
    std::string name, why;
    quillfold_result rc =
        compress_range(o, members, 0, members.size(), archive, &name, &why, step);
    if (rc) {
      why.empty() ? fail(name, rc) : fail_text(name, why);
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
        r.rc = compress_range(o, members, r.begin, r.end, r.archive, &r.name, &r.why, step);
      }
    });
  for (auto& th : pool) th.join();
  bool ok = true;
  for (Run& r : runs) {
    if (ok && r.rc) {
      r.why.empty() ? fail(r.name, r.rc) : fail_text(r.name, r.why);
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

// Writes to ARCHIVE.XXXXXX beside the final name, then fsync and rename.
int create(const Options& o) {
  std::vector<Member> members;
  if (!collect(o, &members)) return kError;
  uint64_t total = 0;
  for (const Member& m : members) {
    struct stat st;
    if (stat(join(o.dir, m.name).c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    if (m.fallback) fail_text(m.name, "no format driver: kept whole by the raw fallback driver");
  }
  quillfold_archive* archive = compress_all(o, members, total);
  if (!archive) return kError;
  std::string tmp = o.archive + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    fail_text(o.archive, strerror(errno));
    quillfold_archive_destroy(archive);
    return kError;
  }
  fchmod(fd, 0644 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  FILE* out = fdopen(fd, "wb");
  WrapWriter* w = wrap_open(o.wrap, out, o.level, o.threads);
  quillfold_result rc = w ? quillfold_archive_write(archive, wrap_stream(w), "qfd")
                          : static_cast<quillfold_result>(QUILLFOLD_E_IO);
  quillfold_archive_destroy(archive);
  bool ok = rc == 0;
  if (w && wrap_close(w) != 0) ok = false;
  if (fflush(out) != 0 || fsync(fileno(out)) != 0) ok = false;
  if (fclose(out) != 0) ok = false;
  if (ok && rename(tmp.c_str(), o.archive.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    fail(o.archive, rc ? rc : static_cast<quillfold_result>(QUILLFOLD_E_IO));
    return kError;
  }
  return kOk;
}

quillfold_archive* open_archive(const std::string& path) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) {
    fail_text(path, strerror(errno));
    return nullptr;
  }
  unsigned char magic[6] = {0};
  size_t n = fread(magic, 1, sizeof magic, in);
  const char* codec = wrap_detect(magic, n);
  if (!codec) {
    fclose(in);
    fail_text(path, "not a quillfold archive (no qfd, zstd or xz magic)");
    return nullptr;
  }
  rewind(in);
  quillfold_result r = quillfold_archive_create_from_file(in, codec);
  fclose(in);
  if (quillfold_is_error(r)) {
    fail(path, r);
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

int list(const Options& o) {
  quillfold_archive* a = open_archive(o.archive);
  if (!a) return kError;
  uint64_t total_members = 0;
  for (const quillfold_entry* e = a->head; e; e = e->next) {
    total_members += e->size;
    if (!o.verbose) {
      printf("%s\n", e->name);
      continue;
    }
    std::string ext = entry_extension(e);
    const quillfold_driver* d = quillfold_find_driver(ext.c_str());
    printf("%10u  %-8s  %-14s  %s\n", e->size, ext.c_str(),
           d ? std::string(d->name, strnlen(d->name, sizeof d->name)).c_str() : "(no driver)",
           e->name);
  }
  if (o.stats) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < a->streams->slot_count; ++i)
      if (a->streams->slots[i]) total += a->streams->slots[i]->count;
    printf("%-6s  %12s  %7s  %s\n", "slot", "bytes", "share", "owner");
    for (uint32_t i = 0; i < a->streams->slot_count; ++i) {
      const quillfold_stream* s = a->streams->slots[i];
      if (!s || s->count == 0) continue;
      printf("%-6u  %12u  %6.2f%%  %s\n", i, s->count, total ? 100.0 * s->count / total : 0.0,
             owner(i).c_str());
    }
    printf("total   %12llu  stream bytes for %llu member bytes\n",
           static_cast<unsigned long long>(total), static_cast<unsigned long long>(total_members));
  }
  quillfold_archive_destroy(a);
  return kOk;
}

bool write_member(const std::string& path, const quillfold_file* f) {
  std::error_code ec;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  if (ec) return false;
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return false;
  fchmod(fd, 0644 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  bool ok = true;
  for (uint32_t done = 0; ok && done < f->size;) {
    ssize_t n = write(fd, f->bytes + done, f->size - done);
    if (n <= 0) ok = false;
    else done += static_cast<uint32_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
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

// Extract, test or compare: pop every member in archive order.
int walk(const Options& o) {
  quillfold_archive* a = open_archive(o.archive);
  if (!a) return kError;
  size_t count = 0;
  uint64_t total = a->total_size;
  for (const quillfold_entry* e = a->head; e; e = e->next) ++count;
  int status = kOk;
  Progress progress(count, total);
  size_t done = 0;
  while (a->head) {
    std::string name(a->head->name);
    std::string why;
    if (o.mode == Mode::kExtract && !safe_name(name, &why)) {
      fail_text(name, why + ": refused");
      status = kError;
      break;
    }
    quillfold_result r = quillfold_archive_pop_file(a);
    if (quillfold_is_error(r)) {
      fail(name, r);
      status = kError;
      break;
    }
    auto* f = reinterpret_cast<quillfold_file*>(r);
    if (o.mode == Mode::kExtract) {
      if (!write_member(join(o.dir, name), f)) {
        fail_text(name, std::string("cannot write: ") + strerror(errno));
        status = kError;
      } else if (o.verbose) {
        printf("%s\n", name.c_str());
      }
    } else if (o.mode == Mode::kDiff) {
      if (!same_as_disk(join(o.dir, name), f, &why)) {
        printf("%s: %s\n", name.c_str(), why.c_str());
        if (status == kOk) status = kDiffer;
      }
    } else if (o.verbose) {
      printf("%s: ok\n", name.c_str());
    }
    quillfold_file_destroy(f);
    progress.step(++done);
    if (status == kError) break;
  }
  quillfold_archive_destroy(a);
  return status;
}

// --strict writes only what a reader of the base format can read: the
// DEX driver's extensions are off, so members that need them are refused
// (the driver says why).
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
#else
  if (register_quillfold_native_driver) register_quillfold_native_driver();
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
