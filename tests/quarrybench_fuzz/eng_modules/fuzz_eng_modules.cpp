// Fuzz target for the records extension libraries hand to quarrybench. The
// input describes up to eight libraries, then commands:
//   library: flags byte (bit 0 register_this_module, bit 1
//            register_this_module_ext, bit 2 register_fw_function; 0 ends
//            the libraries), then
//            fw (when present, read first): a length byte (0: no
//                    description at all, 255: 200 characters) and the
//                    description;
//            module: a record (4 data_cmd, type, subtype, 32 at_cmd, 2 zero
//                    bytes, exactly as the library writes them: the text may
//                    lack its terminator) and a handler byte (0 none);
//            ext:    a 4-byte count as the library reports it, a byte with
//                    the number of records it really fills (mod 33), the
//                    records;
//   commands: the rest split on 0xFF bytes; each is a reply-room byte, the
//            handler's reply length byte (250 or more: 1024 bytes without a
//            terminator) and reply, then the command text.
// Oracle: no crash, leak or access outside a record or buffer (the
// sanitizers), and the registries, chnl_is_support, what chnl_send hands to
// the handler and back to the caller, and what chnl_callback hands to the
// library equal a model written here from the channel contract.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <android/log.h>

#include "quarrybench/core/eng_modules.h"
#include "quarrybench/services/modem.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  bool byte(uint8_t* b) {
    if (!left) return false;
    *b = *p++;
    left--;
    return true;
  }
  // Up to n bytes (fewer at the end of the input).
  std::string take(size_t n) {
    if (n > left) n = left;
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
};

const int kHandlers = 4;
const int kLibraries = 8;

// ---- the fake libraries and handlers -----------------------------------

Reader g_in;
std::string g_reply;     // what the next handler call writes
int g_called = -1;       // the handler that ran
std::string g_command;   // the command it got
std::string g_desc[kLibraries];
bool g_desc_null[kLibraries];
void* g_service[kLibraries];
int g_service_ret[kLibraries];

template <int N>
int handler(char* cmd, char* resp) {
  g_called = N;
  g_command = cmd;
  // A handler may fill the whole buffer it is given, terminator or not.
  const size_t room = ENG_HANDLER_BUFFER;
  size_t n = g_reply.size() < room ? g_reply.size() : room;
  memcpy(resp, g_reply.data(), n);
  return 0;
}
const eng_linuxcmd_func kHandlerFns[kHandlers] = {handler<0>, handler<1>, handler<2>, handler<3>};

struct ModelModule {
  std::string at_cmd;
  int handler;  // -1: none
};
struct ModelCallback {
  std::string desc;
  int library;
};
std::vector<ModelModule> g_modules;
std::vector<ModelCallback> g_callbacks;

// One record as the library writes it; the model keeps what the host must.
void fill_record(eng_callback* cb) {
  std::string raw = g_in.take(40);
  raw.resize(40, '\0');
  memcpy(cb, raw.data(), 40);  // data_cmd, type, subtype, at_cmd, zero: the first 40 bytes
  uint8_t h = 0;
  g_in.byte(&h);
  int which = h ? h % kHandlers : -1;
  cb->func1 = nullptr;
  cb->func2 = nullptr;
  cb->eng_linuxcmd_func = which >= 0 ? kHandlerFns[which] : nullptr;
  std::string at(cb->at_cmd, strnlen(cb->at_cmd, ENG_AT_CMD_SIZE));
  g_modules.push_back({at.substr(0, ENG_AT_CMD_SIZE - 1), which});
}

int reg_one(eng_callback* cb) {
  fill_record(cb);
  return 0;
}

int reg_ext(eng_callback* cbs, int* num) {
  std::string c = g_in.take(4);
  c.resize(4, '\0');
  int32_t count;
  memcpy(&count, c.data(), 4);
  uint8_t f = 0;
  g_in.byte(&f);
  int filled = f % (ENG_EXT_RECORDS + 1);
  size_t before = g_modules.size();
  for (int i = 0; i < filled; i++) fill_record(&cbs[i]);
  // The host keeps the first `count` records (at most 32), filled or not.
  g_modules.resize(before + (size_t)(count < 0 ? 0 : count > ENG_EXT_RECORDS ? ENG_EXT_RECORDS
                                                                               : count),
                   ModelModule{"", -1});
  *num = count;
  return 0;
}

template <int N>
int reg_fw(eng_callback_func host) {
  void* out = nullptr;
  g_service_ret[N] = host(g_desc_null[N] ? nullptr : g_desc[N].c_str(), &out);
  g_service[N] = out;
  return 0;
}
const register_fw_function_fn kFwFns[kLibraries] = {reg_fw<0>, reg_fw<1>, reg_fw<2>, reg_fw<3>,
                                                    reg_fw<4>, reg_fw<5>, reg_fw<6>, reg_fw<7>};

bool begins(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

void check_registries(chnl_call_list_head* head) {
  size_t i = 0;
  for (list_head* n = head->modules.next; n != &head->modules; n = n->next, i++) {
    const eng_module_record* m = reinterpret_cast<const eng_module_record*>(n);
    if (i >= g_modules.size() || g_modules[i].at_cmd != m->at_cmd) abort();
    eng_linuxcmd_func want = g_modules[i].handler >= 0 ? kHandlerFns[g_modules[i].handler] : nullptr;
    if (m->eng_linuxcmd_func != want) abort();
  }
  if (i != g_modules.size()) abort();
  i = 0;
  for (list_head* n = head->callbacks.next; n != &head->callbacks; n = n->next, i++) {
    const eng_callback_record* c = reinterpret_cast<const eng_callback_record*>(n);
    if (i >= g_callbacks.size() || g_callbacks[i].desc != c->desc) abort();
  }
  if (i != g_callbacks.size()) abort();
}

const int kRooms[] = {1, 2, 16, 64, 65, 128};

void run_command(const std::string& raw) {
  Reader r{reinterpret_cast<const uint8_t*>(raw.data()), raw.size()};
  uint8_t room_b = 0, reply_len = 0;
  r.byte(&room_b);
  r.byte(&reply_len);
  // Replies may be longer than the length byte says: repeat it to fill.
  std::string reply = r.take(reply_len);
  if (reply_len >= 250) reply = std::string(ENG_HANDLER_BUFFER, reply.empty() ? 'r' : reply[0]);
  std::string cmd = r.take(r.left);
  cmd = cmd.substr(0, strnlen(cmd.c_str(), cmd.size()));

  int want_support = 0;
  const ModelModule* target = nullptr;
  for (const ModelModule& m : g_modules)
    if (begins(cmd, m.at_cmd)) {
      want_support = 1;
      if (!target) target = &m;
    }
  for (const ModelCallback& c : g_callbacks)
    if (begins(cmd, c.desc)) want_support = 1;
  if (chnl_is_support(cmd.c_str()) != want_support) abort();

  int room = kRooms[room_b % (sizeof kRooms / sizeof kRooms[0])];
  std::vector<char> resp((size_t)room, 'x');
  g_reply = reply;
  g_called = -1;
  if (chnl_send(CHNL_AT, cmd.c_str(), (int)cmd.size(), resp.data(), room) != 0) abort();
  int want_called = target ? target->handler : -1;
  if (g_called != want_called) abort();
  std::string want_resp((size_t)room, 'x');
  if (want_called >= 0) {
    if (g_command != cmd.substr(0, ENG_HANDLER_BUFFER - 1)) abort();
    std::string text = reply.substr(0, ENG_HANDLER_BUFFER - 1);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    text = text.substr(0, ENG_REPLY_MAX).substr(0, (size_t)room - 1);
    want_resp.replace(0, text.size() + 1, text + '\0');
  }
  if (want_resp != std::string(resp.data(), resp.size())) abort();

  // Host services: the first library whose description begins the command
  // is asked again, and gets the AT sender only for "send at command\r".
  for (int i = 0; i < kLibraries; i++) g_service[i] = reinterpret_cast<void*>(1);
  if (chnl_callback(cmd.c_str()) != 0) abort();
  for (const ModelCallback& c : g_callbacks) {
    if (!begins(cmd, c.desc)) continue;
    int n = c.library;
    const std::string d = g_desc_null[n] ? "" : g_desc[n].c_str();
    bool is_at = !d.empty() && std::string(ENG_SEND_AT_DESC).compare(0, d.size(), d) == 0 &&
                 d.size() <= strlen(ENG_SEND_AT_DESC);
    if (g_service_ret[n] != (is_at ? 0 : -1)) abort();
    if (is_at && g_service[n] != reinterpret_cast<void*>(static_cast<eng_send_at_func>(sendATCmd)))
      abort();
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    return true;
  }();
  (void)quiet;
  if (size > 16384) return 0;
  chnl_call_list_head* head = chnl_get_call_list_head();
  eng_modules_release(head);
  g_modules.clear();
  g_callbacks.clear();
  g_in = Reader{data, size};
  for (int lib = 0; lib < kLibraries; lib++) {
    uint8_t flags = 0;
    if (!g_in.byte(&flags) || (flags & 7) == 0) break;
    g_desc_null[lib] = false;
    g_desc[lib].clear();
    if (flags & 4) {
      uint8_t len = 0;
      g_in.byte(&len);
      g_desc_null[lib] = len == 0;
      g_desc[lib] = g_in.take(len);
      if (len == 255) g_desc[lib] = std::string(200, g_desc[lib].empty() ? 'd' : g_desc[lib][0]);
    }
    // The registration order: module, ext, fw, as the loader calls them.
    eng_modules_register(head, "/vendor/lib/npidevice/fuzz.so", (flags & 1) ? reg_one : nullptr,
                         (flags & 2) ? reg_ext : nullptr, (flags & 4) ? kFwFns[lib] : nullptr);
    if (flags & 4) {
      std::string d = g_desc_null[lib] ? "" : g_desc[lib].c_str();
      g_callbacks.push_back({d.substr(0, ENG_DESC_KEEP), lib});
    }
  }
  check_registries(head);
  std::string rest = g_in.take(g_in.left);
  size_t at = 0;
  for (int n = 0; n < 32 && at <= rest.size(); n++) {
    size_t end = rest.find('\xff', at);
    if (end == std::string::npos) end = rest.size();
    run_command(rest.substr(at, end - at));
    at = end + 1;
  }
  eng_modules_release(head);
  return 0;
}
