// Module plug-ins: libraries in the plug-in directory describe themselves
// through `register_this_module`; the answers are kept in a circular list
// that the GPIO and sensor handlers consult.
//
// The agent runs as root, so a library is loaded only when it is a regular
// file owned by root that neither group nor others may write, and only under
// its full path: a name whose path does not fit the path buffer is skipped,
// never cut (a cut path can name another file).
#define LOG_TAG "kestrino"
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include <string>

#include "platform/device_root.h"
#include "platform/dynload.h"
#include "platform/files.h"

namespace {

bool is_regular_entry(const char* dir, const struct dirent* ent) {
  if (ent->d_type == DT_REG) return true;
  if (ent->d_type != DT_UNKNOWN) return false;
  // Some file systems leave the type to lstat; a link is not a regular entry.
  char path[512];
  if (text_format(path, sizeof path, "%s/%s", dir, ent->d_name) < 0) return false;
  std::string host = platform::path(path);
  struct stat st;
  return !host.empty() && lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Root-owned regular file that group and others cannot write.
bool trusted(const char* path) {
  struct stat st;
  if (dev_stat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    KLOGE("%s is not a regular file; skipped\n", path);
    return false;
  }
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    KLOGE("%s is owned by uid %d with mode %03o; only root-owned files that group and others "
          "cannot write are loaded\n",
          path, static_cast<int>(st.st_uid), static_cast<unsigned>(st.st_mode & 0777));
    return false;
  }
  return true;
}

}  // namespace

extern "C" int readFileList(const char* dir, char names[][256]) {
  KLOGD("%s", __func__);
  DIR* d = dev_opendir(dir);
  if (!d) {
    KLOGE("Open dir error...");
    return -1;
  }
  int count = 0;
  while (struct dirent* ent = readdir(d)) {
    if (count >= KESTRINO_PLUGIN_MAX) break;
    if (!is_regular_entry(dir, ent)) continue;
    KLOGD("d_name:%s/%s\n", dir, ent->d_name);
    text_copy(names[count], 256, ent->d_name);  // d_name is at most 255 characters
    count++;
    KLOGD("d_name:%s\n", names[0]);
  }
  closedir(d);
  return count;
}

extern "C" kestrino_module* get_kestrino_modules(kestrino_callback cb) {
  KLOGD("%s", __func__);
  auto* node = static_cast<kestrino_module*>(malloc(sizeof(kestrino_module)));
  if (!node) {
    KLOGE("%s malloc fail...", __func__);
    return nullptr;
  }
  node->next = nullptr;
  node->prev = nullptr;
  node->cmd = cb.cmd;
  node->handler = cb.handler;
  return node;
}

extern "C" int kestrino_modules_load(kestrino_module* head) {
  KLOGD("%s", __func__);
  head->next = head;
  head->prev = head;
  static char names[KESTRINO_PLUGIN_MAX][256];
  int count = readFileList(KESTRINO_PLUGIN_DIR, names);
  KLOGD("file num: %d\n", count);
  for (int i = 0; i < count; i++) {
    char path[KESTRINO_PLUGIN_PATH_MAX];
    if (text_format(path, sizeof path, "%s/%s", KESTRINO_PLUGIN_DIR, names[i]) < 0) {
      KLOGE("path of '%s' does not fit %d bytes; skipped\n", names[i], KESTRINO_PLUGIN_PATH_MAX);
      continue;
    }
    KLOGD("find lib path: %s", path);
    if (dev_access(path, R_OK) != 0) continue;
    if (!trusted(path)) continue;
    void* lib = platform_dlopen(path, RTLD_LAZY);
    if (!lib) {
      const char* err = dlerror();
      KLOGE("%s dlopen fail! %s \n", path, err ? err : "");
      continue;
    }
    auto reg = reinterpret_cast<kestrino_register_fn>(dlsym(lib, "register_this_module"));
    if (!reg) {
      // The loader's text does not outlive the next loader call.
      char err[256];
      const char* e = dlerror();
      text_copy(err, sizeof err, e ? e : "");  // logged cut when longer
      dlclose(lib);
      KLOGE("%s dlsym fail! %s\n", path, err);
      continue;
    }
    kestrino_callback cb = {0, nullptr};
    reg(&cb);
    kestrino_module* node = get_kestrino_modules(cb);
    if (!node) continue;  // the library stays open
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
  }
  return 0;
}

extern "C" int kestrino_modules_call(uint16_t cmd, const uint8_t* data, int len, uint8_t* rsp,
                                     int rsp_size, int* result) {
  kestrino_module* head = kestrino_module_list();
  int called = 0;
  for (kestrino_module* m = head->next; m && m != head; m = m->next) {
    KLOGD("tessaro_callback cmd %x\n\n", m->cmd);
    if (m->cmd != cmd || !m->handler) continue;
    *result = m->handler(data, len, rsp, rsp_size);
    called++;
  }
  return called;
}
