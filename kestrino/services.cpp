// Service control through init's state and control properties, and the
// process lookup in "/proc" that start-up uses to find "system_server".
#define LOG_TAG "KESTRINO"
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "kestrino/kestrino.h"
#include "kestrino/klog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/properties.h"

namespace {

// Requests sent before giving up on a service.
constexpr int kServiceRequests = 3;
constexpr useconds_t kServiceWaitUs = 200 * 1000;

// Reads "init.svc.<name>" before each request, so a service already in the wanted state gets none.
// Init acts on a control property asynchronously, hence the wait before the state is read again. A
// service that never gets there is read at about 0, 200 and 400 ms, and -1 follows at about 600
// ms.
int drive_service(const char* fn, const char* name, const char* wanted, const char* control) {
  char key[PROPERTY_KEY_MAX];
  if (text_format(key, sizeof key, "init.svc.%s", name) < 0) return -1;
  for (int requests = 1;; requests++) {
    char value[PROPERTY_VALUE_MAX];
    // With no default given, an unset property has length 0, so a service without a state ends
    // here before any request is sent.
    if (property_get(key, value, nullptr) <= 0) return -1;
    KLOG_FN(ANDROID_LOG_DEBUG, fn, 0, "svc '%s' status = %s\n", name, value);
    if (strcmp(value, wanted) == 0) return 0;
    property_set(control, name);
    platform_usleep(kServiceWaitUs);
    if (requests == kServiceRequests) return -1;  // not read again after the last request
  }
}

}  // namespace

extern "C" int utilEnableService(const char* name) {
  return drive_service(__func__, name, "running", "ctl.start");
}

extern "C" int utilDisableService(const char* name) {
  return drive_service(__func__, name, "stopped", "ctl.stop");
}

// Searches the first line of each process's status file, "Name:" and the command name, which the
// kernel cuts to 15 characters. The pattern may match anywhere in that line, and the first hit in
// directory order wins. Returns -1 when nothing matches.
extern "C" int utilGetPidByName(const char* pattern) {
  DIR* dir = dev_opendir("/proc");
  if (!dir) {
    int e = errno;
    KLOGE("opendir '/proc' fail: %s(%d)\n", strerror(e), e);
    return -1;
  }
  int found = -1;
  while (struct dirent* ent = readdir(dir)) {
    if (ent->d_name[0] == '.' || !isdigit(static_cast<unsigned char>(ent->d_name[0]))) continue;
    char path[64];
    if (text_format(path, sizeof path, "/proc/%s", ent->d_name) < 0) continue;
    // DT_UNKNOWN comes from file systems that don't report entry types; only then does a stat
    // decide.
    if (ent->d_type != DT_DIR) {
      struct stat st;
      if (ent->d_type != DT_UNKNOWN || dev_stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    }
    if (text_format(path, sizeof path, "/proc/%s/status", ent->d_name) < 0) continue;
    FILE* f = dev_fopen(path, "r");
    if (!f) {
      KLOGE("Error opening '%s' (%s)", path, strerror(errno));
      // A process may exit between readdir and this open, so a failed open skips the entry and the
      // search goes on.
      continue;
    }
    char line[128];
    bool got = fgets(line, sizeof line, f) != nullptr;
    if (!got) KLOGE("Error fgets '%s' (%s)", path, strerror(errno));
    fclose(f);
    if (got && strstr(line, pattern)) {
      found = atoi(ent->d_name);
      break;
    }
  }
  closedir(dir);
  return found;
}
