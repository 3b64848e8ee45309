// The three "> Phone Information" screens: the modem's calibration flags,
// the software versions and the identity of the unit (serial numbers and
// station results of the phase-check record, IMEIs, MAC addresses, chip
// UID). They record nothing and return 0.
//
// The calibration and identity screens build a list of coloured lines and
// page through it: "Next" (or volume-down) turns the page, after the last
// one back to the first; "Back", power and the back key leave.
#define LOG_TAG "FACTORY"

#include <ctype.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/core/ui.h"
#include "quarrybench/items/items.h"
#include "quarrybench/items/phone_info.h"
#include "quarrybench/services/modem.h"
#include "screen/screen.h"

namespace {

enum {
  ENTRY_TEXT = 64,  // every owned line, its terminator included
  MAX_ENTRIES = 160,
  UID_READ_MAX = 50,
  VERSION_READ_MAX = 256,
};

const char kCaliTitle[] = "> Cali Info";
const char kIdentityTitle[] = "> Phone Info Test";
const char kVersionTitle[] = "=== Phone Software Version ===";
const char kUidNode[] = "sys/class/misc/wdmk_efuse_otp/uid";
const char kUidNodeAlt[] = "/sys/class/misc/wdmk_otp_ap_efuse/uid";

// One screen's lines. A line flagged `page_break` starts a new page (the
// calibration screen starts each section on a page of its own, which is
// what its page indicator counts).
struct screen_list {
  int n;
  int colour[MAX_ENTRIES];
  bool page_break[MAX_ENTRIES];
  char text[MAX_ENTRIES][ENTRY_TEXT];
};

void list_add(screen_list* l, int colour, const char* text, bool page_break = false) {
  if (l->n >= MAX_ENTRIES) {
    LOGD("mmitest screen list full, \"%s\" left out\n", text);
    return;
  }
  if (text_copy(l->text[l->n], ENTRY_TEXT, text) < 0)
    LOGD("mmitest line cut to %d characters\n", ENTRY_TEXT - 1);
  l->colour[l->n] = colour;
  l->page_break[l->n] = page_break;
  l->n++;
}

const char* colour_name(int colour) {
  switch (colour) {
    case CL_WHITE: return "white";
    case CL_RED: return "red";
    case CL_BLUE: return "blue";
    case CL_GREEN: return "green";
    case CL_YELLOW: return "yellow";
    default: return "colour";
  }
}

// Pages through `l`. `indicator` shows "n/mP" with `indicator_total` pages;
// `next` offers the "Next" button. A page holds the lines that fit on the
// text rows under the title (a line may wrap over several rows) up to the
// next line that starts a page of its own.
void page_through(const char* func, const char* title, const screen_list* l, bool next,
                  bool indicator, int indicator_total) {
  const int last_row = 2 + (max_rows > 0 ? max_rows : 1);
  int first = 0, page = 1;
  for (;;) {
    ui_fill_locked();
    ui_show_title(title);
    if (indicator) ui_show_page(page, indicator_total);
    int row = 2, i = first;
    for (; i < l->n && row < last_row; i++) {
      if (i > first && l->page_break[i]) break;
      row = item_shown_line(row, l->colour[i], l->text[i]);
    }
    gr_flip();
    for (;;) {
      int key = ui_wait_button(nullptr, next ? "Next" : nullptr, "Back");
      if (key == KEY_VIR_NEXT_PAGE || key == KEY_VOLUMEDOWN) {
        // After the last page the first comes back.
        first = i < l->n ? i : 0;
        page = first == 0 ? 1 : page + 1;
        break;
      }
      if (key == KEY_VIR_FAIL || key == KEY_POWER || key == KEY_BACK) {
        PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "exist\n");
        return;
      }
      PLOG_FN(ANDROID_LOG_DEBUG, func, 0, "unexpected key %d\n", key);
    }
  }
}

// Splits a calibration text at its ":" marks: each entry is the text after
// one ":" up to the next "BIT" (the modem service closes every text with
// "BIT"), "calibrated" shortened to "cali" and `from` widened to `to`.
// Returns the number of entries added.
int add_cali_section(screen_list* l, const char* text, const char* from, const char* to) {
  int added = 0;
  const char* at = text;
  while ((at = strchr(at, ':')) != nullptr) {
    at++;
    const char* bit = strstr(at, "BIT");
    size_t len = bit ? (size_t)(bit - at) : strlen(at);
    char raw[ENTRY_TEXT];
    text_copy_n(raw, sizeof raw, at, len);  // an entry is at most 63 characters
    char shortened[ENTRY_TEXT], entry[ENTRY_TEXT];
    str_replace(shortened, sizeof shortened, raw, "calibrated", "cali");
    if (from) {
      if (str_replace(entry, sizeof entry, shortened, from, to) != 0)
        LOGD("mmitest cali entry cut to %d characters\n", ENTRY_TEXT - 1);
    } else {
      text_copy(entry, sizeof entry, shortened);
    }
    // Judged on the modem's own entry: widening may cut the "Not" off.
    list_add(l, strstr(raw, "Not") ? CL_RED : CL_GREEN, entry, added == 0);
    added++;
    if (!bit) break;
    at = bit;
  }
  return added;
}

bool starts_alnum(const char* s) { return isalnum((unsigned char)s[0]) != 0; }

struct layout {
  int id;
  size_t size;
  size_t sn_len, sn1_off, sn2_off;
  size_t count_off, names_off, name_len;
  size_t tested_off, failed_off, mask_bytes;
  int max_stations;  // what both the name area and the mask width hold
};

// Layout A: 19 names fit before the masks, but a 16-bit mask only covers
// 16 of them. Layout B: 23 names fit; its 32-bit masks cover them all.
const layout kLayoutA = {'A', 256, 24, 4, 28, 52, 56, 10, 252, 254, 2, 16};
const layout kLayoutB = {'B', 492, 64, 4, 68, 132, 136, 15, 484, 488, 4, 23};

uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

const layout* layout_for(uint32_t magic) {
  if (magic == 0x53503035u || magic == 0x53503039u) return &kLayoutA;
  if (magic == 0x53503135u) return &kLayoutB;
  return nullptr;
}

const layout* layout_of(const phase_check* pc) {
  if (!pc->valid) return nullptr;
  return pc->layout == 'A' ? &kLayoutA : &kLayoutB;
}

// Reads up to `len` bytes from the start of `path`; the count, or -1.
ssize_t read_head(const char* path, unsigned char* buf, size_t len) {
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < len) {
    ssize_t n = dev_read(fd, buf + got, len - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  dev_close(fd);
  return (ssize_t)got;
}

int serial(const phase_check* pc, const char* field, const char* invalid, char* out, size_t size) {
  if (pc->valid && starts_alnum(field)) {
    text_copy(out, size, field);
    return 0;
  }
  text_copy(out, size, invalid);
  return -1;
}

void add_station_lines(screen_list* l, const phase_check* pc) {
  if (!pc->valid || pc->stations <= 0) {
    list_add(l, CL_RED, "NOT TEST");
    return;
  }
  char name[PHASE_NAME_MAX + 1];
  phase_check_station_name(pc, 0, name, sizeof name);
  if (!starts_alnum(name)) {
    list_add(l, CL_RED, "NOT TEST");
    return;
  }
  for (int k = 0; k < pc->stations; k++) {
    phase_check_station_name(pc, k, name, sizeof name);
    const char* word;
    int colour;
    if (pc->tested & (1u << k)) {
      word = "NOT TEST";
      colour = CL_WHITE;
    } else if (pc->failed & (1u << k)) {
      word = "FAILED";
      colour = CL_RED;
    } else {
      word = "PASS";
      colour = CL_GREEN;
    }
    char line[ENTRY_TEXT];
    text_format(line, sizeof line, "%s %s", name, word);
    list_add(l, colour, line);
  }
}

}  // namespace

int item_shown_line(int row, int colour, const char* text) {
  ui_set_color(colour);
  LOGD("%s: %s\n", colour_name(colour), text);
  return ui_show_text(row, 0, text);
}

bool path_has_dotdot(const char* path) {
  for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2) {
    bool starts = p == path || p[-1] == '/';
    bool ends = p[2] == 0 || p[2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

int str_replace(char* dst, size_t dst_size, const char* src, const char* from, const char* to) {
  if (dst_size == 0) return -1;
  dst[0] = 0;
  const size_t from_len = strlen(from);
  if (from_len == 0) {
    text_copy(dst, dst_size, src);
    return -1;
  }
  const size_t to_len = strlen(to);
  size_t used = 0;
  bool cut = false;
  auto put = [&](const char* s, size_t len) {
    size_t room = dst_size - 1 - used;
    if (len > room) {
      len = room;
      cut = true;
    }
    memcpy(dst + used, s, len);
    used += len;
  };
  const char* at = src;
  for (const char* hit; !cut && (hit = strstr(at, from)) != nullptr; at = hit + from_len) {
    put(at, (size_t)(hit - at));
    put(to, to_len);
  }
  if (!cut) put(at, strlen(at));
  dst[used] = 0;
  return cut ? -1 : 0;
}

int phase_check_path(char* out, size_t size) {
  char base[PROPERTY_VALUE_MAX];
  property_get("ro.product.partitionpath", base, "");
  if (base[0] != '/' || path_has_dotdot(base)) {
    LOGE("mmitest partition path \"%s\" is not an absolute path without \"..\"\n", base);
    return -1;
  }
  size_t len = strlen(base);
  const char* fmt = base[len - 1] == '/' ? "%s%s" : "%s/%s";
  if (text_format(out, size, fmt, base, "miscdata") < 0) {
    LOGE("mmitest partition path \"%s\" is too long\n", base);
    return -1;
  }
  return 0;
}

int phase_check_decode(phase_check* pc, const unsigned char* data, size_t len) {
  memset(pc, 0, sizeof *pc);
  const layout* lay = len >= 4 ? layout_for(le32(data)) : nullptr;
  if (!lay) {
    LOGD("mmitest phase check magic unknown\n");
    return -1;
  }
  if (len < lay->size) {
    LOGD("mmitest phase check record of layout %c has %zu of %zu bytes\n", lay->id, len, lay->size);
    return -1;
  }
  memcpy(pc->record, data, lay->size);
  pc->valid = 1;
  pc->layout = lay->id;
  pc->name_len = (int)lay->name_len;
  // The fields are not terminated in the record: each copy stops at its
  // field width.
  text_copy_n(pc->sn1, sizeof pc->sn1, (const char*)pc->record + lay->sn1_off, lay->sn_len);
  text_copy_n(pc->sn2, sizeof pc->sn2, (const char*)pc->record + lay->sn2_off, lay->sn_len);
  int32_t count = (int32_t)le32(pc->record + lay->count_off);
  pc->raw_count = count;
  pc->stations = count < 0 ? 0 : count > lay->max_stations ? lay->max_stations : count;
  if (lay->mask_bytes == 2) {
    pc->tested = (uint32_t)pc->record[lay->tested_off] | (uint32_t)pc->record[lay->tested_off + 1] << 8;
    pc->failed = (uint32_t)pc->record[lay->failed_off] | (uint32_t)pc->record[lay->failed_off + 1] << 8;
  } else {
    pc->tested = le32(pc->record + lay->tested_off);
    pc->failed = le32(pc->record + lay->failed_off);
  }
  return 0;
}

void phase_check_station_name(const phase_check* pc, int k, char* out, size_t size) {
  const layout* lay = layout_of(pc);
  if (!lay || k < 0 || k >= pc->stations) {
    text_copy(out, size, "");
    return;
  }
  text_copy_n(out, size, (const char*)pc->record + lay->names_off + (size_t)k * lay->name_len,
              lay->name_len);
}

int phase_check_read(phase_check* pc) {
  memset(pc, 0, sizeof *pc);
  char path[PROPERTY_VALUE_MAX + 16];
  if (phase_check_path(path, sizeof path) != 0) return -1;
  unsigned char magic[4];
  if (read_head(path, magic, sizeof magic) < 0) {
    LOGE("fail to open miscdata! %d IN\n", -1);
    return -1;
  }
  const layout* lay = layout_for(le32(magic));
  if (!lay) {
    LOGD("mmitest phase check magic 0x%08x unknown: Invalid\n", le32(magic));
    return -1;
  }
  unsigned char record[PHASE_RECORD_MAX];
  ssize_t n = read_head(path, record, lay->size);
  if (n < 0) {
    LOGE("fail to open miscdata! %d IN\n", -1);
    return -1;
  }
  if (phase_check_decode(pc, record, (size_t)n) != 0) return -1;
  LOGD("mmitest phase check layout %c: station count %d (shown %d), tested mask 0x%x, failed mask 0x%x\n",
       pc->layout, pc->raw_count, pc->stations, pc->tested, pc->failed);
  for (int k = 0; k < pc->stations; k++) {
    char name[PHASE_NAME_MAX + 1];
    phase_check_station_name(pc, k, name, sizeof name);
    LOGD("mmitest station %d: %s\n", k, name);
  }
  return 0;
}

int getSn1(const phase_check* pc, char* out, size_t size) {
  return serial(pc, pc->sn1, "Invalid sn1", out, size);
}

int getSn2(const phase_check* pc, char* out, size_t size) {
  return serial(pc, pc->sn2, "Invalid sn2", out, size);
}

int getUid(char* out, size_t size) {
  text_copy(out, size, "Invalid");
  unsigned char buf[UID_READ_MAX + 1];
  ssize_t n = read_head(kUidNode, buf, UID_READ_MAX);
  if (n < 0) n = read_head(kUidNodeAlt, buf, UID_READ_MAX);
  if (n < 0) {
    LOGD("mmitest uid node unreadable\n");
    return -1;
  }
  buf[n] = 0;
  const char* text = (const char*)buf;
  const char* colon = strchr(text, ':');
  if (!colon || !colon[1]) return -1;
  const char* start = colon + 2;  // the character after the ":" is a blank
  const char* end = strchr(start, '\n');
  if (!end || end < start || !starts_alnum(start)) return -1;
  text_copy_n(out, size, start, (size_t)(end - start));
  return 0;
}

extern "C" int test_cali_info(void) {
  static screen_list list;
  list.n = 0;
  const int per_page = max_rows > 0 ? max_rows : 1;
  int pages = 0;
  int n = add_cali_section(&list, modem_cali_texts[0], nullptr, nullptr);
  pages += (n + per_page - 1) / per_page;
  char lte[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", lte, "not_find");
  if (strcmp(lte, "1") == 0 && test_modem_getlteconf() != 4) {
    n = add_cali_section(&list, modem_cali_texts[2], "BAND", "WCDMA BAND");
    pages += (n + per_page - 1) / per_page;
  }
  n = add_cali_section(&list, modem_cali_texts[1], "BAND", "WCDMA BAND");
  pages += (n + per_page - 1) / per_page;
  LOGD("mmitest cali info: %d lines on %d pages\n", list.n, pages);
  page_through(__func__, kCaliTitle, &list, true, true, pages);
  return 0;
}

extern "C" int test_version_show(void) {
  ui_fill_locked();
  ui_show_title(kVersionTitle);
  char value[PROPERTY_VALUE_MAX];
  char line[VERSION_READ_MAX + 64];
  property_get("ro.product.model", value, "");
  text_format(line, sizeof line, "BB Chip: %s", value);
  int row = item_shown_line(2, CL_WHITE, line) + 1;
  property_get("ro.build.version.release", value, "");
  text_format(line, sizeof line, "Android Version:%s", value);
  row = item_shown_line(row, CL_WHITE, line) + 1;
  unsigned char kernel[VERSION_READ_MAX + 1];
  ssize_t n = read_head("/proc/version", kernel, VERSION_READ_MAX);
  // The file's closing line end is not part of the text shown.
  while (n > 0 && (kernel[n - 1] == '\n' || kernel[n - 1] == '\r')) n--;
  if (n > 0) {
    kernel[n] = 0;
    row = item_shown_line(row, CL_WHITE, (const char*)kernel) + 1;
  }
  item_shown_line(row, CL_WHITE, test_modem_get_ver());
  gr_flip();
  while (ui_handle_button(nullptr, nullptr, "Back") != RL_FAIL) {
  }
  return 0;
}

extern "C" int test_phone_info_show(void) {
  unsigned char bt[6], wifi[6];
  char bt_text[MAC_TEXT_SIZE], wifi_text[MAC_TEXT_SIZE];
  generate_bt_mac(bt);
  generate_wifi_mac(wifi);
  mac_to_text(bt, bt_text, sizeof bt_text);
  mac_to_text(wifi, wifi_text, sizeof wifi_text);

  static phase_check pc;
  phase_check_read(&pc);
  char sn1[PHASE_SN_MAX + 1], sn2[PHASE_SN_MAX + 1], uid[UID_READ_MAX + 1];
  int sn1_ok = getSn1(&pc, sn1, sizeof sn1);
  int sn2_ok = getSn2(&pc, sn2, sizeof sn2);
  getUid(uid, sizeof uid);

  static screen_list list;
  list.n = 0;
  list_add(&list, CL_WHITE, "SN:");
  list_add(&list, sn1_ok == 0 ? CL_GREEN : CL_RED, sn1);
  list_add(&list, sn2_ok == 0 ? CL_GREEN : CL_RED, sn2);
  list_add(&list, CL_WHITE, "IMEI:");
  list_add(&list, CL_GREEN, modem_imei[0]);
  list_add(&list, CL_GREEN, modem_imei[1]);
  list_add(&list, CL_WHITE, "Bluetooth Mac:");
  list_add(&list, CL_GREEN, bt_text);
  list_add(&list, CL_WHITE, "WIFI Mac:");
  if (wifi[0] & 1) {
    list_add(&list, CL_RED, "Invalid WIFI Mac");
  } else {
    list_add(&list, CL_GREEN, wifi_text);
  }
  list_add(&list, CL_WHITE, "Phasecheck Result:");
  add_station_lines(&list, &pc);
  list_add(&list, CL_WHITE, "UID:");
  list_add(&list, CL_GREEN, uid);
  const int per_page = max_rows > 0 ? max_rows : 1;
  page_through(__func__, kIdentityTitle, &list, list.n > per_page, false, 0);
  return 0;
}
