// Engineering extension modules: the device-specific libraries in
// "/vendor/lib/npidevice" that take over AT-style commands on the
// application processor, and the channel layer that routes commands to them.
//
// A library exports any of `register_this_module` (fills one eng_callback),
// `register_this_module_ext` (fills up to 32 and sets their count) and
// `register_fw_function` (asks for host services through the function it is
// given). Only regular files owned by root and not writable by group or
// others are loaded; a link is loaded through its own path, so the loader
// resolves its target as the kernel does.
//
// Threads: chnl_init runs on the main thread before any other user; the
// registries are only read afterwards. Handlers run on the caller's thread.
// Libraries and records stay for the life of the process. Nothing here ends
// the process.
#pragma once

#include <stdint.h>

extern "C" {

enum CHNL_TYPE { CHNL_DIAG = 0, CHNL_AT = 1 };

enum {
  ENG_AT_CMD_SIZE = 32,
  ENG_EXT_RECORDS = 32,
  ENG_DESC_SIZE = 128,
  ENG_DESC_KEEP = 99,
  // Handlers write into a zeroed buffer of this size; at most
  // ENG_REPLY_MAX characters of it reach the caller.
  ENG_HANDLER_BUFFER = 1024,
  ENG_REPLY_MAX = 63,
};

#define ENG_MODULE_DIR "/vendor/lib/npidevice"
#define ENG_SEND_AT_DESC "send at command\r"

typedef int (*eng_linuxcmd_func)(char* cmd, char* resp);
typedef int (*eng_module_func)(void);
// A host function handed to a library: description, place for a result.
typedef int (*eng_callback_func)(const char* desc, void** out);
// The host function that sends an AT command to the modem (sendATCmd).
typedef int (*eng_send_at_func)(int phone, const char* cmd, char* resp, unsigned size, int timeout_s);

// What a library fills in when asked to register (52 bytes with 4-byte
// function pointers).
struct eng_callback {
  uint32_t data_cmd;
  uint8_t type;
  uint8_t subtype;
  char at_cmd[ENG_AT_CMD_SIZE];
  uint8_t zero[2];
  eng_module_func func1;
  eng_module_func func2;
  eng_linuxcmd_func eng_linuxcmd_func;
};

struct list_head {
  struct list_head* next;
  struct list_head* prev;
};

struct eng_module_record {
  struct list_head node;
  uint32_t data_cmd;
  uint8_t type;
  uint8_t subtype;
  char at_cmd[ENG_AT_CMD_SIZE];
  eng_module_func func1;
  eng_module_func func2;
  eng_linuxcmd_func eng_linuxcmd_func;
};

typedef int (*register_fw_function_fn)(eng_callback_func host);
typedef int (*register_this_module_fn)(eng_callback* reg);
typedef int (*register_this_module_ext_fn)(eng_callback* reg, int* num);

struct eng_callback_record {
  struct list_head node;
  char desc[ENG_DESC_SIZE];
  register_fw_function_fn register_fw_function;
};

// The registries' anchor: both lists in registration order.
struct chnl_call_list_head {
  struct list_head modules;
  struct list_head callbacks;
};

// Loads the libraries into the registries (emptied first). 0.
int chnl_init(void);
void eng_modules_load(struct chnl_call_list_head* head);
// What load does with one library once its entry points are found (any may
// be NULL): calls them in the order register_this_module,
// register_this_module_ext, register_fw_function and appends the records
// they hand back to `head`. `path` names the library in the log. This is
// where a library's bytes enter the program: its texts may lack their
// terminator and its count may be anything.
void eng_modules_register(struct chnl_call_list_head* head, const char* path,
                          register_this_module_fn reg, register_this_module_ext_fn reg_ext,
                          register_fw_function_fn reg_fw);
// Frees every record of `head` and empties it (tests; the libraries, which
// nothing here unloads, stay loaded).
void eng_modules_release(struct chnl_call_list_head* head);
// 1 when a registered at_cmd or callback description begins `cmd`, else 0.
int chnl_is_support(const char* cmd);
// Routes one command. Type 1: the first module whose at_cmd begins `cmd`
// runs its handler; at most `resp_len` - 1 (and at most 63) characters of
// its reply are copied into `resp`, terminated. Type 0 does nothing. 0, or
// -1 for any other type.
int chnl_send(int type, const char* cmd, int length, char* resp, int resp_len);
// Hands host services to the first library whose description begins
// `desc`. 0, or -1 without a description.
int chnl_callback(const char* desc);
struct chnl_call_list_head* chnl_get_call_list_head(void);
}
