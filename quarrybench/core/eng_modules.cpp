// Engineering extension modules: loading, the two registries and the
// channel operations.
#define LOG_TAG "FACTORY"

#include "quarrybench/core/eng_modules.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/dynload.h"
#include "platform/files.h"
#include "platform/log.h"
#include "quarrybench/services/modem.h"

namespace {

// Loads the device libraries, keeps what they register in two linked lists and routes commands to
// them. chnl_init fills s_head through eng_modules_load, which checks and opens each library and
// hands its entry points to eng_modules_register. After that chnl_is_support and chnl_send walk
// the module list and chnl_callback the callback list, taking the first prefix match in
// registration order. The lists start out empty, with each anchor pointing to itself, so loading
// has to come first. The walks take no lock: nothing may load or release while a command runs.
chnl_call_list_head s_head = {{&s_head.modules, &s_head.modules}, {&s_head.callbacks, &s_head.callbacks}};

// The description a library gave through eng_callback_test, kept until its
// callback record is made.
char s_module_desc[ENG_DESC_KEEP + 1];
// Cleared before and after each register_fw_function call, so one library's description cannot end
// up in the next library's record.
bool s_have_desc = false;

void list_init(list_head* h) { h->next = h->prev = h; }

// The place before the anchor is the tail of a circular list, so walks meet records in
// registration order. The old tail is reached through h->prev, which is why that pointer is
// overwritten last.
void list_append(list_head* h, list_head* n) {
  n->prev = h->prev;
  n->next = h;
  h->prev->next = n;
  h->prev = n;
}

// Steps back from the embedded node to its record. The node does not say which record holds it, so
// T must fit the list: eng_module_record for modules, eng_callback_record for callbacks.
template <typename T>
T* entry(list_head* n) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(n) - offsetof(T, node));
}

// An empty prefix matches nothing; otherwise a record registered without a command text would
// catch every command.
bool begins_with(const char* text, const char* prefix) {
  return *prefix && strncmp(text, prefix, strlen(prefix)) == 0;
}

// Adds a module record copied from `cb` when `type_filter` is -1 or equals
// its type. 0, or -1 (logged).
int get_eng_modules(chnl_call_list_head* head, const eng_callback* cb, int type_filter) {
  // A library's text may lack its terminator: at most 31 characters, and
  // only the bounded copy is ever read (logged included).
  char at[ENG_AT_CMD_SIZE];
  text_copy_n(at, sizeof at, cb->at_cmd, sizeof cb->at_cmd);
  LOGD("%s\n", at);
  if (type_filter != -1 && type_filter != cb->type) {
    errno = EINVAL;
    LOGE("%s, type = %d, p.type= %d", at, type_filter, cb->type);
    return -1;
  }
  eng_module_record* m = static_cast<eng_module_record*>(calloc(1, sizeof *m));
  if (!m) {
    LOGE("%s malloc fail...", at);
    return -1;
  }
  m->data_cmd = cb->data_cmd;
  m->type = cb->type;
  m->subtype = cb->subtype;
  text_copy(m->at_cmd, sizeof m->at_cmd, at);
  m->func1 = cb->func1;
  m->func2 = cb->func2;
  // May be NULL here; chnl_send checks it before the call.
  m->eng_linuxcmd_func = cb->eng_linuxcmd_func;
  list_append(&head->modules, &m->node);
  return 0;
}

void log_record(int i, const eng_callback* cb) {
  char at[ENG_AT_CMD_SIZE];
  text_copy_n(at, sizeof at, cb->at_cmd, sizeof cb->at_cmd);
  PLOG_FN(ANDROID_LOG_DEBUG, "eng_modules_load", 0, "%d:type:%d subtype:%d data_cmd:%d at_cmd:%s\n", i,
          cb->type, cb->subtype, (int)cb->data_cmd, at);
}

// Host function used while registering: it only notes the description and leaves the result place
// unwritten, so a library gets no service at this stage. A second call replaces the first
// description.
int eng_callback_test(const char* desc, void**) {
  if (!desc) {
    errno = EINVAL;
    LOGE("module_desc is NULL");
    return -1;
  }
  LOGD("module_desc= %s\n", desc);
  text_copy(s_module_desc, sizeof s_module_desc, desc);
  s_have_desc = true;
  return 0;
}

// The comparison covers strlen(desc) characters, so a shortened request such as "send at" is
// accepted, while a text longer than ENG_SEND_AT_DESC is not. An empty one is refused first, since
// comparing zero characters would count as a match.
int chnl_select_callback(const char* desc, void** out) {
  if (!desc || !*desc || strncmp(ENG_SEND_AT_DESC, desc, strlen(desc)) != 0) return -1;
  // The inner cast has the compiler check sendATCmd against eng_send_at_func before the type is
  // lost in void*.
  if (out) *out = reinterpret_cast<void*>(static_cast<eng_send_at_func>(sendATCmd));
  LOGD("module_desc= %s\n", desc);
  return 0;
}

// Only files root owns and only root may change are run as code.
bool loadable(const char* path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) {
    LOGD("%s is not a regular file: not loaded\n", path);
    return false;
  }
  // Mode 0644 passes; 0664 is refused for its group write bit (020), as is any owner other than
  // uid 0.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    LOGD("%s is not owned by root or is writable by others (uid %d, mode %o): not loaded\n", path,
         (int)st.st_uid, (unsigned)(st.st_mode & 07777));
    return false;
  }
  return true;
}

// A failed check logs and returns, so the directory scan goes on with the next library. After
// registration the handle is not closed, because the records point to code inside the library.
void load_one(chnl_call_list_head* head, const char* path) {
  struct stat st;
  if (dev_stat(path, &st) != 0) {
    LOGE("%s can't be read", path);
    return;
  }
  if (!loadable(path, st)) return;
  if (dev_access(path, R_OK) != 0) {
    LOGE("%s is not allow to read!", path);
    return;
  }
  void* handle = platform_dlopen(path, RTLD_LAZY);
  if (!handle) {
    LOGD("%s dlopen fail! %s\n", path, dlerror());
    return;
  }
  auto reg = reinterpret_cast<register_this_module_fn>(dlsym(handle, "register_this_module"));
  auto reg_ext = reinterpret_cast<register_this_module_ext_fn>(dlsym(handle, "register_this_module_ext"));
  auto reg_fw = reinterpret_cast<register_fw_function_fn>(dlsym(handle, "register_fw_function"));
  // One entry point is enough. Closing is possible here because nothing of the library has been
  // recorded yet.
  if (!reg && !reg_ext && !reg_fw) {
    const char* why = dlerror();
    LOGD("%s dlsym fail! %s\n", path, why ? why : "no registration entry point");
    dlclose(handle);
    return;
  }
  eng_modules_register(head, path, reg, reg_ext, reg_fw);
}

}  // namespace

extern "C" {

void eng_modules_load(chnl_call_list_head* head) {
  // Records of an earlier load are left behind with their libraries, which
  // stay loaded for the life of the process.
  list_init(&head->modules);
  list_init(&head->callbacks);
  LOGD("load so and register test module...\n");
  DIR* dir = dev_opendir(ENG_MODULE_DIR);
  if (!dir) {
    LOGE("Open %s error...%s", ENG_MODULE_DIR, strerror(errno));
    return;
  }
  while (struct dirent* de = readdir(dir)) {
    // Also drops the "." and ".." directory entries.
    if (de->d_type != DT_REG && de->d_type != DT_LNK) continue;
    char path[256];
    if (text_format(path, sizeof path, "%s/%s", ENG_MODULE_DIR, de->d_name) < 0) {
      LOGD("path of %s too long: skipped\n", de->d_name);
      continue;
    }
    LOGD("find lib path: %s\n", path);
    load_one(head, path);
  }
  closedir(dir);
}

void eng_modules_register(chnl_call_list_head* head, const char* path, register_this_module_fn reg,
                          register_this_module_ext_fn reg_ext, register_fw_function_fn reg_fw) {
  if (reg) {
    eng_callback cb;
    memset(&cb, 0, sizeof cb);
    reg(&cb);
    log_record(0, &cb);
    if (get_eng_modules(head, &cb, -1) < 0) LOGE("modules is NULL");
  }
  if (reg_ext) {
    static eng_callback cbs[ENG_EXT_RECORDS];
    // The array is static and still holds the previous library's records, so it is zeroed before
    // each use.
    memset(cbs, 0, sizeof cbs);
    int num = 0;
    reg_ext(cbs, &num);
    LOGD("register_num:%d\n", num);
    // A count of 40 is cut to 32, and zero or a negative count makes the loop run no turn.
    if (num > ENG_EXT_RECORDS) num = ENG_EXT_RECORDS;
    for (int i = 0; i < num; i++) {
      log_record(i, &cbs[i]);
      if (get_eng_modules(head, &cbs[i], -1) < 0) LOGE("modules is NULL");
    }
  }
  if (reg_fw) {
    s_have_desc = false;
    s_module_desc[0] = 0;
    // First of two uses of this function: here it only yields the description. chnl_callback calls
    // it again later with the real host service.
    reg_fw(eng_callback_test);
    // Counted before the new record is appended, so the first library logs 0.
    int before = 0;
    for (list_head* n = head->callbacks.next; n != &head->callbacks; n = n->next) before++;
    LOGD("found register_fw_function,desc=%s, register_cb_num=%d\n", s_module_desc, before);
    eng_callback_record* c = static_cast<eng_callback_record*>(calloc(1, sizeof *c));
    if (!c) {
      LOGE("%s malloc fail...", path);
    } else {
      // Without a description the record is still listed, but begins_with rejects its empty text
      // and chnl_callback never picks it.
      text_copy(c->desc, sizeof c->desc, s_have_desc ? s_module_desc : "");
      c->register_fw_function = reg_fw;
      list_append(&head->callbacks, &c->node);
    }
    s_have_desc = false;
    s_module_desc[0] = 0;
  }
}

void eng_modules_release(chnl_call_list_head* head) {
  for (list_head* n = head->modules.next; n != &head->modules;) {
    list_head* next = n->next;
    // `next` is read beforehand because the node lies inside the memory freed here.
    free(entry<eng_module_record>(n));
    n = next;
  }
  for (list_head* n = head->callbacks.next; n != &head->callbacks;) {
    list_head* next = n->next;
    free(entry<eng_callback_record>(n));
    n = next;
  }
  list_init(&head->modules);
  list_init(&head->callbacks);
}

int chnl_init(void) {
  eng_modules_load(&s_head);
  return 0;
}

chnl_call_list_head* chnl_get_call_list_head(void) { return &s_head; }

int chnl_is_support(const char* cmd) {
  if (!cmd) return 0;
  for (list_head* n = s_head.modules.next; n != &s_head.modules; n = n->next) {
    eng_module_record* m = entry<eng_module_record>(n);
    if (begins_with(cmd, m->at_cmd)) {
      LOGD("%s found, supported\n", m->at_cmd);
      return 1;
    }
  }
  for (list_head* n = s_head.callbacks.next; n != &s_head.callbacks; n = n->next) {
    eng_callback_record* c = entry<eng_callback_record>(n);
    if (begins_with(cmd, c->desc)) {
      LOGD("callback function desc=[%s] found, supported\n", c->desc);
      return 1;
    }
  }
  return 0;
}

int chnl_send(int type, const char* cmd, int length, char* resp, int resp_len) {
  (void)length;
  if (type == CHNL_DIAG) return 0;
  if (type != CHNL_AT) {
    errno = EINVAL;
    LOGE("chnl_send failed");
    return -1;
  }
  if (!cmd) return 0;
  for (list_head* n = s_head.modules.next; n != &s_head.modules; n = n->next) {
    eng_module_record* m = entry<eng_module_record>(n);
    if (!begins_with(cmd, m->at_cmd)) continue;
    LOGD("%s: Dymic CMD=%s finded\n\n", __func__, m->at_cmd);
    // `resp` is left as the caller passed it in this case, although the result is 0.
    if (!m->eng_linuxcmd_func) {
      errno = ENOSYS;
      LOGE("%s: Dymic eng_linuxcmd_func == NULL\n", __func__);
      return 0;
    }
    // The handler gets a writable copy of the command and a zeroed buffer
    // larger than any reply it may write.
    char command[ENG_HANDLER_BUFFER];
    char reply[ENG_HANDLER_BUFFER];
    text_copy(command, sizeof command, cmd);
    memset(reply, 0, sizeof reply);
    m->eng_linuxcmd_func(command, reply);
    // Ends the text even when the handler filled the whole buffer.
    reply[sizeof reply - 1] = 0;
    if (resp && resp_len > 0) {
      // The handler's own return value is not used. A reply of 100 characters is cut to 63 here,
      // and to 15 if resp_len is 16.
      size_t keep = strnlen(reply, ENG_REPLY_MAX);
      text_copy_n(resp, (size_t)resp_len, reply, keep);
    }
    return 0;
  }
  // An unmatched command gives 0 as well, with `resp` untouched; chnl_is_support is the call that
  // tells whether a module takes it.
  return 0;
}

int chnl_callback(const char* desc) {
  if (!desc) {
    errno = EINVAL;
    LOGE("no description");
    return -1;
  }
  for (list_head* n = s_head.callbacks.next; n != &s_head.callbacks; n = n->next) {
    eng_callback_record* c = entry<eng_callback_record>(n);
    if (!begins_with(desc, c->desc)) continue;
    if (!c->register_fw_function) {
      errno = EINVAL;
      LOGE("error, callback function is NULL, %d", 0);
      continue;
    }
    LOGD("callback function desc=[%s] found\n", c->desc);
    // Through chnl_select_callback the library can now ask for ENG_SEND_AT_DESC and receive
    // sendATCmd.
    c->register_fw_function(chnl_select_callback);
    break;
  }
  return 0;
}

}  // extern "C"
