// Fuzz target for the readers of modem answers. Byte 0 chooses:
//   even: one exchange (modem_send_at, or tel_send_at when bit 1 is set)
//         on a socket that holds the rest of the input as the modem's
//         answer and then ends; byte 1 picks the caller's room for the
//         answer from the sizes the program uses;
//   odd:  the whole start-up sequence (modem_init_func) on channels that
//         answer the n-th command with the n-th part of the rest (parts are
//         separated by 0xFF bytes); bit 1 picks the LTE set (one stack)
//         instead of the W set (two stacks); with bit 2 the SIM pretest
//         follows, its "AT+EUICC?" answered by the next parts.
// Oracle: no crash, leak or access out of bounds (the sanitizers), every
// text stays inside its buffer, and whenever no answer is longer than the
// line reader's buffer (so one read takes it whole), the results and texts
// equal those of a model of the answer lines written here: lines end at CR
// or LF (a zero byte ends a line's text), "> " at the end of the answer is
// a line of its own, "OK" / "ERROR" / "+CME ERROR..." / "+CMS ERROR..."
// (blanks trimmed) end the exchange, other lines are stored one after the
// other and an answer too long for the room fails it, as does the end of
// the channel.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android/log.h>

#include "platform/files.h"
#include "platform/properties.h"
#include "quarrybench/core/registry.h"
#include "quarrybench/services/modem.h"
#include "tests/quarrybench_fuzz/at_fields_model.h"

namespace {

// Longest answer that one read of the line reader takes whole.
const size_t kOneRead = MODEM_LINE_BUFFER - 2;
const unsigned kRooms[] = {0, 1, 2, 63, 127, MODEM_IMEI_SIZE - 1, 511, MODEM_TEXT_SIZE - 4,
                           MODEM_TEXT_SIZE - 1};

bool line_end(char c) { return c == '\r' || c == '\n'; }

std::string c_text(const std::string& s) { return s.substr(0, strnlen(s.c_str(), s.size())); }

// The lines the reader hands out for an answer that fits one read.
std::vector<std::string> model_lines(const std::string& a) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    while (at < a.size() && line_end(a[at])) at++;
    size_t end = at;
    while (end < a.size() && !line_end(a[end])) end++;
    if (end < a.size()) {
      lines.push_back(c_text(a.substr(at, end - at)));
      at = end + 1;
      continue;
    }
    std::string rest = a.substr(at);
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "> ") == 0) {
      lines.push_back(c_text(rest));
      at = a.size();
      continue;
    }
    return lines;
  }
}

int final_kind(const std::string& line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string::npos) return 0;
  std::string t = line.substr(b, line.find_last_not_of(" \t") + 1 - b);
  if (t == "OK") return 1;
  if (t == "ERROR" || t.compare(0, 10, "+CME ERROR") == 0 || t.compare(0, 10, "+CMS ERROR") == 0)
    return 2;
  return 0;
}

// The exchange's result and stored text.
int model_exchange(const std::string& answer, unsigned room, std::string* stored) {
  stored->clear();
  for (const std::string& line : model_lines(answer)) {
    int k = final_kind(line);
    if (k == 1) return (int)stored->size();
    if (k == 2) return -1;
    if (room == 0) continue;
    if (line.size() > room - stored->size()) return -1;
    *stored += line;
  }
  return -1;  // the channel ended
}

// A socket holding `answer`, which then ends; the peer is kept so that the
// command can still be written.
int answer_socket(const std::string& answer, int* peer) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  size_t at = 0;
  while (at < answer.size()) {
    ssize_t n = write(sv[1], answer.data() + at, answer.size() - at);
    if (n <= 0) abort();
    at += (size_t)n;
  }
  shutdown(sv[1], SHUT_WR);
  *peer = sv[1];
  return sv[0];
}

// ---- the start-up sequence's channels ----------------------------------

std::vector<std::string> g_parts;
size_t g_next;
std::vector<int> g_peers;

bool in_table(const char (*t)[MODEM_PATH_SLOT], const char* path) {
  for (int i = 0; i < MODEM_STACKS; i++)
    if (strcmp(t[i], path) == 0) return true;
  return false;
}

int channel_claims(const char* path) {
  return in_table(s_w_normal_at_channel, path) || in_table(s_lte_normal_at_channel, path) ||
         in_table(s_w_tel_at_channel, path) || in_table(s_lte_tel_at_channel, path);
}

int channel_open(const char* path, const char*, int, void**) {
  // The telephony channels are only probed at start-up.
  bool normal = in_table(s_w_normal_at_channel, path) || in_table(s_lte_normal_at_channel, path);
  std::string answer = normal && g_next < g_parts.size() ? g_parts[g_next] : "";
  if (normal) g_next++;
  int peer;
  int fd = answer_socket(answer, &peer);
  g_peers.push_back(peer);
  return fd;
}

const dev_model kChannels = {"fuzz_modem_channels", channel_claims, channel_open, nullptr, nullptr,
                             nullptr};

void check_text(const char* text, size_t size) {
  if (strnlen(text, size) >= size) abort();
}

void run_start_up(bool lte, bool pretest, const uint8_t* data, size_t size) {
  g_parts.clear();
  g_next = 0;
  std::string part;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0xFF) {
      g_parts.push_back(part);
      part.clear();
    } else {
      part += (char)data[i];
    }
  }
  g_parts.push_back(part);
  property_set("persist.modem.l.enable", lte ? "1" : "0");
  modem_state_reset();
  modem_init_func(nullptr);
  const size_t used = g_next;
  // Linked whole from the items library (registry.h declares it weak).
  if (!test_sim_pretest) abort();
  int pretest_ret = pretest ? test_sim_pretest() : 0;
  for (int fd : g_peers) close(fd);
  g_peers.clear();

  for (int k = 0; k < MODEM_CALI_TEXTS; k++) check_text(modem_cali_texts[k], MODEM_TEXT_SIZE);
  check_text(modem_version, MODEM_TEXT_SIZE);
  check_text(modem_imei[0], MODEM_IMEI_SIZE);
  check_text(modem_imei[1], MODEM_IMEI_SIZE);
  for (const std::string& p : g_parts)
    if (p.size() > kOneRead) return;

  // The model of the sequence: the commands in order, each with its room.
  const int stacks = lte ? 1 : 2;
  std::string version, cali[MODEM_CALI_TEXTS], imei[2], text;
  size_t n = 0;
  auto next = [&](unsigned room, std::string* into) {
    std::string a = n < g_parts.size() ? g_parts[n] : "";
    n++;
    int r = model_exchange(a, room, &text);
    if (into) *into = r < 0 ? "" : text;
    return r >= 0;
  };
  bool ok = next(0, nullptr);                      // AT
  if (ok && stacks == 2) ok = next(0, nullptr);    // AT+SMMSWAP=0
  if (ok) ok = next(MODEM_TEXT_SIZE - 1, &version);  // AT+CGMR
  for (int k = 0; ok && k < (lte ? 3 : 2); k++) {
    ok = next(MODEM_TEXT_SIZE - 4, &cali[k]);
    if (ok) cali[k] += "BIT";
  }
  if (ok) ok = next(MODEM_IMEI_SIZE - 1, &imei[0]);
  if (ok && stacks == 2) ok = next(MODEM_IMEI_SIZE - 1, &imei[1]);
  int conf = -1;
  if (ok && lte) {  // AT+SPCAPABILITY=51,0: "51,0,N" gives the configuration N
    std::string cap;
    ok = next(511, &cap);
    int v[3];
    if (ok && fuzz_model::at_ints(cap, "SPCAPABILITY", 3, v) == 3 && v[0] == 51 && v[1] == 0) conf = v[2];
  }
  if (test_modem_getlteconf() != conf) abort();
  // (the W set's AT+SFUN=2 answers are only logged)
  if (version != modem_version || imei[0] != modem_imei[0] || imei[1] != modem_imei[1]) abort();
  for (int k = 0; k < MODEM_CALI_TEXTS; k++)
    if (cali[k] != modem_cali_texts[k]) abort();
  if ((int)ok != (int)modem_is_ready()) abort();
  if (!lte && ok && used != n + 2) abort();  // both SFUN commands sent
  if (!pretest) return;
  // The pretest asks each stack the start-up found; every one must be good.
  const int count = modem_stack_count();
  int good = 0;
  for (int i = 0; i < count; i++) {
    std::string a = used + i < g_parts.size() ? g_parts[used + i] : "";
    int state = -1;
    if (model_exchange(a, 511, &text) >= 0 && fuzz_model::at_ints(text, "EUICC", 1, &state) == 1 &&
        state == 0)
      good++;
  }
  if (s_sim_state != good || pretest_ret != (good == count ? RL_PASS : RL_FAIL)) abort();
}

void run_exchange(bool tel, unsigned room, const uint8_t* data, size_t size) {
  std::string answer(reinterpret_cast<const char*>(data), size);
  int peer;
  int fd = answer_socket(answer, &peer);
  // The caller's buffer has exactly the room and the terminator.
  std::vector<char> resp(room + 1, 'x');
  int r = tel ? tel_send_at(fd, "AT+FUZZ", room ? resp.data() : nullptr, room, 0)
              : modem_send_at(fd, "AT+FUZZ", room ? resp.data() : nullptr, room, 0);
  close(fd);
  // What reached the modem: the command and its CR.
  char sent[16] = {0};
  if (read(peer, sent, sizeof sent - 1) != 8 || strcmp(sent, "AT+FUZZ\r") != 0) abort();
  close(peer);
  if (r < -1 || r > (int)room) abort();
  if (size > kOneRead) return;
  std::string want;
  int w = model_exchange(answer, room, &want);
  if (w != r) abort();
  if (r > 0 && memcmp(resp.data(), want.data(), (size_t)r) != 0) abort();
}

// On tmpfs: every start-up run sets a property.
char g_root[] = "/dev/shm/fuzz_modem.XXXXXX";

int remove_one(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void remove_root() { nftw(g_root, remove_one, 8, FTW_DEPTH | FTW_PHYS); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // Nothing of the fuzz input reaches the log; keep the runs quiet.
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    // Properties live under a device root of the target's own.
    if (!mkdtemp(g_root)) abort();
    atexit(remove_root);
    setenv("DEVICE_ROOT", g_root, 1);
    property_set("ro.modem.w.count", "2");
    property_set("ro.modem.l.count", "1");
    dev_register_model(&kChannels);
    return true;
  }();
  (void)ready;
  if (size < 2 || size > 16384) return 0;
  if (data[0] & 1) {
    run_start_up((data[0] & 2) != 0, (data[0] & 4) != 0, data + 1, size - 1);
  } else {
    unsigned room = kRooms[data[1] % (sizeof kRooms / sizeof kRooms[0])];
    run_exchange((data[0] & 2) != 0, room, data + 2, size - 2);
  }
  return 0;
}
