// Reader of the factory test configuration file.
#define LOG_TAG "FACTORY"

#include "quarrybench/core/config.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/log.h"

uint8_t case_support[ITEM_ID_COUNT][2];
int case_count;
char sensor_name[SENSOR_SLOTS][CONFIG_NAME_SIZE];
key_info_t key_info[KEY_INFO_MAX];
int key_count;

namespace {

struct sensor_word {
  const char* word;
  int slot;
};
const sensor_word sensor_words[] = {
    {"Ts", SENSOR_TS},
    {"Acc", SENSOR_ACC},
    {"Pxy", SENSOR_PXY},
    {"Lux", SENSOR_LUX},
    {"Hde", SENSOR_HDE},
    {"Hdk", SENSOR_HDK},
    {"Gyroscope", SENSOR_GYROSCOPE},
    {"Magnetic", SENSOR_MAGNETIC},
    {"Orientation", SENSOR_ORIENTATION},
    {"Pressure", SENSOR_PRESSURE},
    {"Temperature", SENSOR_TEMPERATURE},
};

struct key_word {
  const char* name;
  int num;
  const char* show_name;
};
const key_word key_words[] = {
    {"Power", 0, "Power Key"},       {"VolumeDown", 1, "Volumedown Key"},
    {"VolumeUp", 2, "Volumeup Key"}, {"Camera", 3, "Camera Key"},
    {"Home", 4, "Homepage Key"},     {"Menu", 5, "Menu Key"},
    {"Back", 6, "Back Key"},         {"Torch", 7, "Torch Key"},
};

// A name longer than its buffer is kept cut, as the readers expect, and
// logged so that a name that then matches nothing can be traced.
void log_if_cut(const char* what, int len) {
  if (len >= CONFIG_NAME_SIZE) {
    PLOG_FN(ANDROID_LOG_DEBUG, "parse_config", 0, "%s of %d characters cut to %d\n", what, len,
            CONFIG_NAME_SIZE - 1);
  }
}

// Reads one line into buf (CONFIG_LINE_MAX + 1 bytes, terminated). 1: a
// line, 0: end of file, -1: a line too long for the buffer, consumed up to
// and including its newline so that its tail is never taken for a line.
// The newline is found by counting bytes, not by searching the text: a zero
// byte inside a line ends the text the parsers see, but must not hide the
// newline after it (which would make the next line the dropped tail).
int read_line(FILE* f, char* buf) {
  size_t n = 0;
  int c = EOF;
  while (n < CONFIG_LINE_MAX && (c = getc(f)) != EOF) {
    buf[n++] = (char)c;
    if (c == '\n') break;
  }
  buf[n] = 0;
  if (n == 0) return 0;
  if (c == '\n') return 1;
  c = getc(f);
  if (c == EOF) return 1;  // last line, no newline, fits
  while (c != '\n' && c != EOF) c = getc(f);
  return -1;
}

}  // namespace

void config_reset(void) {
  memset(case_support, 0, sizeof(case_support));
  case_count = 0;
  memset(sensor_name, 0, sizeof(sensor_name));
  memset(key_info, 0, sizeof(key_info));
  key_count = 0;
}

const char* parse_string_ptr(const char* text, char sep) {
  const char* p = sep ? strchr(text, sep) : nullptr;
  if (!p) {
    LOGD("%s is null!\n", text);
    return nullptr;
  }
  while (*p == sep) p++;
  return p;
}

int parse_string_get(const char* text, char sep, char* out, int out_size) {
  const char* p = sep ? strchr(text, sep) : nullptr;
  if (!p) {
    if (out_size > 0) out[0] = '\0';
    return -1;
  }
  text_copy_n(out, out_size > 0 ? (size_t)out_size : 0, text, (size_t)(p - text));
  return (int)(p - text);
}

int parse_string(const char* text, char sep, int* value) {
  const char* p = sep ? strchr(text, sep) : nullptr;
  if (!p) return 0;
  size_t len = (size_t)(p - text);
  // A longer field is refused rather than read in part: a cut number would
  // silently be another number.
  if (len == 0 || len > CONFIG_NUMBER_MAX) return 0;
  char digits[CONFIG_NUMBER_MAX + 1];
  text_copy_n(digits, sizeof(digits), text, len);
  *value = (int)strtol(digits, nullptr, 10);
  return (int)len;
}

int parse_case_entries(const char* line, int* first, int* second) {
  int a = 0;
  int b = 0;
  int n = parse_string(line, '\t', &a);
  if (n == 0) return -1;
  if (parse_string(line + n + 1, '\t', &b) == 0) return -1;
  *first = a;
  *second = b;
  return 0;
}

int get_sensor_Num(const char* word) {
  for (const sensor_word& w : sensor_words) {
    if (strcmp(w.word, word) == 0) return w.slot;
  }
  return -1;
}

int get_key_Num(const char* name) {
  for (const key_word& k : key_words) {
    if (strcmp(k.name, name) == 0) return k.num;
  }
  return -1;
}

int parse_sensor_entries(const char* line) {
  const char* p = parse_string_ptr(line, '\t');
  if (!p) return -1;
  char type[CONFIG_NAME_SIZE];
  char name[CONFIG_NAME_SIZE];
  if (parse_string_get(p, '\t', type, sizeof(type)) < 0) return -1;
  p = parse_string_ptr(p, '\t');
  if (!p) return -1;
  // The name runs to the newline; a last line without one gives no name.
  log_if_cut("sensor name", parse_string_get(p, '\n', name, sizeof(name)));
  LOGD("sensor type = %s; sensor name = %s\n", type, name);
  int slot = get_sensor_Num(type);
  if (slot < 0) return 0;
  text_copy(sensor_name[slot], CONFIG_NAME_SIZE, name);
  LOGD("type:%d, :%s\n", slot, sensor_name[slot]);
  return 0;
}

int parse_key_entries(const char* line) {
  if (key_count >= KEY_INFO_MAX) return 0;
  const char* p = parse_string_ptr(line, '\t');
  if (!p) return -1;
  char name[CONFIG_NAME_SIZE];
  int name_len = parse_string_get(p, '\t', name, sizeof(name));
  if (name_len < 0) return -1;
  log_if_cut("key name", name_len);
  p = parse_string_ptr(p, '\t');
  if (!p) return -1;
  int code = 0;
  parse_string(p, '\n', &code);
  key_info_t* k = &key_info[key_count];
  int num = get_key_Num(name);
  if (num < 0) {
    LOGD("invalid key\n");
    k->show_name[0] = '\0';
  } else {
    text_copy(k->show_name, CONFIG_NAME_SIZE, key_words[num].show_name);
  }
  text_copy(k->key_name, CONFIG_NAME_SIZE, name);
  k->key = code;
  LOGD("key_info[%d].key:%s,key_info[%d].key:%d\n", key_count, k->key_name, key_count, k->key);
  key_count++;
  return 0;
}

namespace {

// The file for reading, or NULL. Anything but a regular file (a FIFO would
// block start-up until a writer came, a device node never ends) is refused
// like a missing file; O_NONBLOCK keeps the open itself from waiting.
FILE* open_config(const char* path) {
  int fd = dev_open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    PLOG_FN(ANDROID_LOG_ERROR, "parse_config", 1, "mmitest open %s failed! %d IN", path, -1);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    dev_close(fd);
    errno = EINVAL;
    PLOG_FN(ANDROID_LOG_ERROR, "parse_config", 1, "mmitest open %s failed! not a regular file IN",
            path);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "r");
  if (!f) {
    PLOG_FN(ANDROID_LOG_ERROR, "parse_config", 1, "mmitest open %s failed! %d IN", path, -1);
    dev_close(fd);
  }
  return f;
}

}  // namespace

int parse_config_file(const char* path) {
  FILE* f = open_config(path);
  if (!f) return -1;
  int ret = parse_config_stream(f, path);
  fclose(f);
  return ret;
}

int parse_config_stream(FILE* f, const char* path) {
  char line[CONFIG_LINE_MAX + 1];
  int lineno = 0;
  for (;;) {
    int got = read_line(f, line);
    if (got == 0) break;
    lineno++;
    if (got < 0) {
      PLOG_FN(ANDROID_LOG_DEBUG, "parse_config", 0,
              "line %d is longer than %d characters, dropped\n", lineno, CONFIG_LINE_MAX);
      continue;
    }
    int ret = 0;
    if (line[0] == '#') {
      continue;
    } else if (isdigit((unsigned char)line[0])) {
      if (case_count >= ITEM_ID_COUNT) continue;
      int first = 0;
      int second = 0;
      ret = parse_case_entries(line, &first, &second);
      if (ret == 0) {
        case_support[case_count][0] = (uint8_t)first;
        case_support[case_count][1] = (uint8_t)second;
        case_count++;
      }
    } else if (strncmp(line, "sensor", 6) == 0) {
      ret = parse_sensor_entries(line);
    } else if (strncmp(line, "key", 3) == 0) {
      ret = parse_key_entries(line);
    } else {
      PLOG_FN(ANDROID_LOG_DEBUG, "parse_config", 0, "can't check line = %s\n", line);
    }
    if (ret < 0) {
      PLOG_FN(ANDROID_LOG_DEBUG, "parse_config", 0,
              "mmitest parse %s,buffer=%s return %d.  reload\n", path, line, ret);
      return -1;
    }
  }
  if (case_count < ITEM_ID_COUNT) {
    PLOG_FN(ANDROID_LOG_DEBUG, "parse_config", 0, "mmitest parse vetch.conf failed\n");
  }
  return 0;
}

int parse_config(void) { return parse_config_file(PCBA_CONF_PATH); }
