// The result record files under "/productinfo".
#define LOG_TAG "FACTORY"

#include "quarrybench/core/results.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/effects.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/core/config.h"

record_set pcba_records;
record_set phone_records;

namespace {

pthread_mutex_t record_mutex = PTHREAD_MUTEX_INITIALIZER;

// Writes all `len` bytes (retrying short writes and EINTR). Returns the
// bytes written; less than len means an error (errno set).
ssize_t write_all(int fd, const void* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = dev_write(fd, (const char*)buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    done += (size_t)n;
  }
  return (ssize_t)done;
}

// Reads up to `len` bytes until end of file. Returns the count, or -1.
ssize_t read_all(int fd, void* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = dev_read(fd, (char*)buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

// write_bin for an explicit set; logs under write_bin's name.
int write_set(const char* path, int board) {
  int fd = dev_open(path, O_RDWR);
  if (fd < 0) {
    PLOG_FN(ANDROID_LOG_ERROR, "write_bin", 1, "mmitest open %s failed.\n", path);
    return -1;
  }
  record_lock();
  record_set* set = board ? &pcba_records : &phone_records;
  // The verdict goes into a copy first: if the write fails the set keeps
  // its old verdict byte and the next write decides again.
  record_set image = *set;
  image.entry[ITEM_ID_MAX].result = overall_verdict(&image);
  ssize_t len = write_all(fd, &image, sizeof(image));
  int ret = 0;
  if (len == (ssize_t)sizeof(image)) {
    platform_sync();
    set->entry[ITEM_ID_MAX].result = image.entry[ITEM_ID_MAX].result;
    record_unlock();
    PLOG_FN(ANDROID_LOG_DEBUG, "write_bin", 0, "%s pcba_phone = %d,len = %d\n", path, board,
            (int)len);
  } else {
    PLOG_FN(ANDROID_LOG_ERROR, "write_bin", 1, "write %s failed,len = %d\n", path, (int)len);
    record_unlock();
    ret = -1;
  }
  dev_close(fd);
  return ret;
}

// Creates `path` with the initial image of its set. The image is written to
// a temporary file, flushed and renamed into place: a crash leaves either
// no file (created again next start) or a whole one.
int create_record_file(const char* path, int board, const char* create_fmt,
                       const char* write_fmt) {
  char tmp[128];
  if (snprintf(tmp, sizeof(tmp), "%s.new", path) >= (int)sizeof(tmp)) return -1;
  record_set image;
  initial_image(&image, board);
  int fd = dev_open(tmp, O_RDWR | O_CREAT | O_TRUNC, RESULT_FILE_MODE);
  if (fd < 0) {
    PLOG_FN(ANDROID_LOG_ERROR, "test_result_mkdir", 1, create_fmt, path);
    return -1;
  }
  ssize_t len = write_all(fd, &image, RECORD_IMAGE_BYTES);
  dev_close(fd);
  if (len != RECORD_IMAGE_BYTES) {
    PLOG_FN(ANDROID_LOG_ERROR, "test_result_mkdir", 1, write_fmt, path, (int)len);
    dev_unlink(tmp);
    return -1;
  }
  // The creation mode went through the umask; set it exactly.
  if (dev_chmod(tmp, RESULT_FILE_MODE) < 0 || (platform_sync(), dev_rename(tmp, path) < 0)) {
    PLOG_FN(ANDROID_LOG_ERROR, "test_result_mkdir", 1, create_fmt, path);
    dev_unlink(tmp);
    return -1;
  }
  platform_sync();
  return 0;
}

// Returns 1 when the file exists (its mode made not world-writable), 0
// when it is missing, -1 on another error.
int existing_record_file(const char* path) {
  struct stat st;
  if (dev_stat(path, &st) < 0) return errno == ENOENT ? 0 : -1;
  if ((st.st_mode & S_IWOTH) && dev_chmod(path, RESULT_FILE_MODE) < 0) {
    PLOG_FN(ANDROID_LOG_ERROR, "test_result_mkdir", 1, "mmitest chmod %s failed.\n", path);
  }
  return 1;
}

}  // namespace

void record_lock(void) { pthread_mutex_lock(&record_mutex); }
void record_unlock(void) { pthread_mutex_unlock(&record_mutex); }

const char* result_word(int code) {
  switch (code) {
    case RL_PASS:
      return "PASS";
    case RL_FAIL:
      return "FAIL";
    case RL_NS:
      return "NS";
    default:
      return "NA";
  }
}

uint8_t overall_verdict(const record_set* set) {
  int counted = 0;
  int passed = 0;
  for (int i = 0; i < RECORD_IMAGE_ENTRIES; i++) {
    const record_entry& e = set->entry[i];
    if (e.support != 1 || is_proposed_item(e.id)) continue;
    counted++;
    if (e.result == RL_FAIL) return RL_FAIL;
    if (e.result == RL_PASS) passed++;
  }
  if (passed == counted) return RL_PASS;
  return set->entry[ITEM_ID_MAX].result;
}

void initial_image(record_set* out, int board) {
  memset(out, 0, sizeof(*out));
  for (int i = 0; i < RECORD_IMAGE_ENTRIES; i++) {
    out->entry[i].kind = board ? 1 : 0;
    out->entry[i].id = (uint8_t)i;
    out->entry[i].support = case_support[i][1];
  }
  if (board) out->entry[0].support = 0;
}

int test_result_mkdir(void) {
  if (dev_chmod(RESULT_DIR_PATH, RESULT_DIR_MODE) < 0) {
    LOGE("mmitest chmod /productinfo failed.\n");
    return -1;
  }
  int have = existing_record_file(PCBA_RESULT_PATH);
  if (have == 0 && create_record_file(PCBA_RESULT_PATH, 1, "mmitest,create %s failed.\n",
                                      "mmitest %s write_len = %d.\n") < 0) {
    return -1;
  }
  have = existing_record_file(PHONE_RESULT_PATH);
  if (have == 0 && create_record_file(PHONE_RESULT_PATH, 0, "mmitest create %s failed.\n",
                                      "mmitest write %s failed! write_len = %d.\n") < 0) {
    return -1;
  }
  return 0;
}

int write_bin(const char* path) { return write_set(path, pcba_phone); }

int read_bin(void) {
  int phone_fd = dev_open(PHONE_RESULT_PATH, O_RDWR);
  if (phone_fd < 0) {
    LOGE("mmitest open %s failed\n", PHONE_RESULT_PATH);
    return -1;
  }
  record_set buf;
  int ret = -1;
  int pcba_fd = -1;
  record_lock();
  ssize_t len = read_all(phone_fd, &buf, sizeof(buf));
  if (len < 0) {
    LOGE("read %s failed,len = %d\n", PHONE_RESULT_PATH, (int)len);
    goto out;
  }
  memcpy(&phone_records, &buf, (size_t)len);
  pcba_fd = dev_open(PCBA_RESULT_PATH, O_RDWR);
  if (pcba_fd < 0) {
    LOGE("mmitest open %s failed.\n", PCBA_RESULT_PATH);
    goto out;
  }
  len = read_all(pcba_fd, &buf, sizeof(buf));
  if (len < 0) {
    LOGE("read %s failed, len = %d\n", PCBA_RESULT_PATH, (int)len);
    goto out;
  }
  memcpy(&pcba_records, &buf, (size_t)len);
  ret = 0;
out:
  record_unlock();
  if (pcba_fd >= 0) dev_close(pcba_fd);
  dev_close(phone_fd);
  return ret;
}

namespace {

struct report_kind {
  int type;
  const char* name;
  int first_row;
  int end_row;
  menu_info* list;
};

const report_kind report_kinds[] = {
    {PCBA_RESULT_MENU, "PCBA_RESULT_MENU", 1, 34, menu_pcba_result},
    {PHONE_RESULT_MENU, "PHONE_RESULT_MENU", 0, 34, menu_phone_result},
    {SUGGEST_RESULT_MENU, "SUGGEST_RESULT_MENU", 34, MENU_RESULT_ITEM_ROWS, menu_suggest_result},
};

}  // namespace

void updata_test_result(int type, int write) {
  LOGD("updata test result\n");
  const report_kind* k = nullptr;
  for (const report_kind& r : report_kinds) {
    if (r.type == type) k = &r;
  }
  if (k) {
    memset(k->list, 0, sizeof(menu_info) * RUN_LIST_SLOTS);
    int slot = 0;
    record_lock();
    const record_set* set = pcba_phone ? &pcba_records : &phone_records;
    for (int i = k->first_row; i < k->end_row; i++) {
      result_item& row = menu_result_item[i];
      if (!test_case_support(row.id)) continue;
      // Without its function the row would end the list (see registry.h).
      if (!row.func) continue;
      int code = row.id <= ITEM_ID_MAX ? (int)set->entry[row.id].result : (int)RL_NA;
      memset(row.text, 0, sizeof(row.text));
      snprintf(row.text, sizeof(row.text), "-%s:%s", row.title[0] ? row.title + 1 : row.title,
               result_word(code));
      k->list[slot].id = 0;
      k->list[slot].title = row.text;
      k->list[slot].func = row.func;
      slot++;
      LOGD("%s: %s\n", k->name, row.text);
    }
    record_unlock();
  }
  if (write) {
    write_set(PHONE_RESULT_PATH, 0);
    write_set(PCBA_RESULT_PATH, 1);
  }
}
