// Driver registry, per-run contexts, the stream pool and the split transform.
// Nothing here ends the process except allocation failure.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "quillfold/kernel/internal.h"

namespace {

pthread_rwlock_t g_registry_lock = PTHREAD_RWLOCK_INITIALIZER;
quillfold_driver* g_first = nullptr;  // guarded by g_registry_lock
// Stream namers by driver record; guarded by g_registry_lock. A side table
// keeps the driver record's layout as it is.
std::vector<std::pair<const quillfold_driver*, quillfold_stream_namer>>* g_namers = nullptr;

// The split rule: where operand j of `t` goes by default. May give a slot
// at or above 2048 for a shared-stream descriptor; registration refuses
// those.
uint32_t split_slot(const quillfold_instruction_type* t, unsigned j) {
  quillfold_operand_descriptor d = t->descriptors[j];
  if (t->sizes[j] <= 8 && !(d & QUILLFOLD_DESC_OWN_STREAM)) return QUILLFOLD_OPCODE_STREAM;
  unsigned share = QUILLFOLD_DESC_SHARE_TYPE(d);
  // (bits 21-23) - 1 wraps modulo 256 when the field is 0.
  if (share) return 8u * share + ((QUILLFOLD_DESC_SHARE_OPERAND(d) - 1u) & 0xFFu);
  return 8u * t->type + j;
}

// Runs once per instruction type, possibly on several threads at once; all
// of them store the same values, atomically.
void split_apply(quillfold_transform*, quillfold_driver_context*, quillfold_instruction_type* t,
                 quillfold_instruction_state*) {
  for (unsigned j = 0; j < t->operand_count; ++j)
    __atomic_store_n(&t->streams[j], static_cast<int32_t>(split_slot(t, j)), __ATOMIC_RELAXED);
}

}  // namespace

const quillfold_transform_ops kSplitOps = {split_apply, nullptr};

namespace {

const quillfold_driver* find_locked(const char* extension) {
  for (quillfold_driver* d = g_first; d; d = d->next)
    if (strncmp(d->extension, extension, sizeof d->extension) == 0) return d;
  return nullptr;
}

}  // namespace

quillfold_result run_driver(uint32_t mode, quillfold_stream_table* table, quillfold_file* file,
                            const char* extension, uint32_t version) {
  if (!extension) {
    const char* dot = strrchr(file->name, '.');
    if (!dot) return QUILLFOLD_E_UNSUPPORTED;
    extension = dot + 1;
  }
  pthread_rwlock_rdlock(&g_registry_lock);
  auto* driver = const_cast<quillfold_driver*>(find_locked(extension));
  if (!driver) {
    pthread_rwlock_unlock(&g_registry_lock);
    return QUILLFOLD_E_UNSUPPORTED;
  }
  quillfold_driver_context ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.driver = driver;
  ctx.file = file;
  ctx.mode = mode;
  ctx.streams = table;
  ctx.next_pool_stream = QUILLFOLD_FIRST_POOL_STREAM;
  ctx.version = version;
  ctx.coding = coding_plan_create();
  const quillfold_driver_handlers* h = driver->handlers;
  if (h && h->create_transforms) ctx.transforms = h->create_transforms(&ctx);
  void (*handler)(quillfold_driver_context*) =
      h ? (mode == QUILLFOLD_COMPRESS ? h->compress : h->decompress) : nullptr;
  if (handler && !ctx.failure) handler(&ctx);
  for (quillfold_transform* t = ctx.transforms; t;) {
    quillfold_transform* next = t->next;
    quillfold_free(t);
    t = next;
  }
  coding_plan_release(ctx.coding);
  pthread_rwlock_unlock(&g_registry_lock);
  if (!handler) return QUILLFOLD_E_UNSUPPORTED;
  if (ctx.failure) return ctx.failure;
  uint32_t faults = table_faults(table);
  if (faults & QUILLFOLD_STREAM_OVERFLOW) return QUILLFOLD_E_OVERFLOW;
  if (faults & (QUILLFOLD_STREAM_DRY | QUILLFOLD_STREAM_MALFORMED)) return QUILLFOLD_E_PARSE;
  return 0;
}

extern "C" {

uint8_t FLAGS_omit_gcc_except_table = 0;
uint32_t FLAGS_gcc_except_table_pad_LEB = 0;

void quillfold_driver_fail(quillfold_driver_context* ctx, quillfold_result code) {
  if (ctx->failure) return;
  if (code == 0 || code >= QUILLFOLD_ERROR_LIMIT) code = QUILLFOLD_E_UNKNOWN;
  ctx->failure = static_cast<uint32_t>(code);
}

quillfold_result quillfold_driver_failure(const quillfold_driver_context* ctx) {
  return ctx->failure;
}

quillfold_stream* take_pool_stream(quillfold_driver_context* ctx) {
  if (ctx->next_pool_stream >= QUILLFOLD_STREAM_COUNT) {
    quillfold_driver_fail(ctx, QUILLFOLD_E_OUT_OF_BOUNDS);
    return nullptr;
  }
  return quillfold_context_stream(ctx, ctx->next_pool_stream++);
}

quillfold_stream* quillfold_context_stream(quillfold_driver_context* ctx, uint32_t slot) {
  // Only the 2179 slots of the layout are lent to drivers; the further slots
  // a foreign archive may bring are never coded or written.
  quillfold_stream* s = slot < ctx->streams->slot_count && slot < QUILLFOLD_STREAM_COUNT
                            ? ctx->streams->slots[slot]
                            : nullptr;
  if (!s) quillfold_driver_fail(ctx, QUILLFOLD_E_OUT_OF_BOUNDS);
  return s;
}

void initialize_driver(quillfold_driver* driver, const char* name, const char* extension,
                       uint32_t, uint32_t, const quillfold_driver_handlers* handlers) {
  memset(driver, 0, sizeof *driver);
  // Zero-padded fixed fields; a full field keeps no terminator.
  if (name) memcpy(driver->name, name, strnlen(name, sizeof driver->name));
  if (extension)
    memcpy(driver->extension, extension, strnlen(extension, sizeof driver->extension));
  driver->handlers = handlers;
}

quillfold_result register_instruction_type(quillfold_driver* driver, uint8_t type, uint8_t count,
                                           const uint8_t* sizes, uint32_t flags,
                                           uint32_t driver_word,
                                           const quillfold_operand_descriptor* descriptors) {
  if (count > QUILLFOLD_MAX_OPERANDS) return QUILLFOLD_E_BAD_ARGUMENT;
  quillfold_instruction_type t;
  memset(&t, 0, sizeof t);
  t.type = type;
  t.operand_count = count;
  if (count) {
    memcpy(t.sizes, sizes, count);
    memcpy(t.descriptors, descriptors, count * sizeof(quillfold_operand_descriptor));
  }
  t.flags = flags;
  t.driver_word = driver_word;
  // Only the opcode rule may give slot 2048; a shared-stream descriptor
  // that lands on 2048 or beyond would mix operands into the opcode, raw,
  // direct or pool streams.
  for (unsigned j = 0; j < count; ++j) {
    uint32_t slot = split_slot(&t, j);
    bool opcode_rule = t.sizes[j] <= 8 && !(t.descriptors[j] & QUILLFOLD_DESC_OWN_STREAM);
    if (!opcode_rule && slot >= QUILLFOLD_OPCODE_STREAM) return QUILLFOLD_E_BAD_ARGUMENT;
  }
  t.registered = 1;
  driver->types[type] = t;
  return 0;
}

void register_driver(quillfold_driver* driver) {
  pthread_rwlock_wrlock(&g_registry_lock);
  quillfold_driver** link = &g_first;
  while (*link && *link != driver) link = &(*link)->next;
  if (!*link) {  // a record registered twice stays where it first went
    driver->next = nullptr;
    *link = driver;
  }
  pthread_rwlock_unlock(&g_registry_lock);
}

const quillfold_driver* quillfold_find_driver(const char* extension) {
  pthread_rwlock_rdlock(&g_registry_lock);
  const quillfold_driver* d = find_locked(extension);
  pthread_rwlock_unlock(&g_registry_lock);
  return d;
}

void quillfold_set_stream_namer(const quillfold_driver* driver, quillfold_stream_namer namer) {
  if (!driver) return;
  pthread_rwlock_wrlock(&g_registry_lock);
  if (!g_namers) g_namers = new std::vector<std::pair<const quillfold_driver*, quillfold_stream_namer>>();
  bool found = false;
  for (auto& entry : *g_namers)
    if (entry.first == driver) entry.second = namer, found = true;
  if (!found) g_namers->emplace_back(driver, namer);
  pthread_rwlock_unlock(&g_registry_lock);
}

size_t quillfold_stream_name(const quillfold_driver* driver, uint32_t slot, char* out,
                             size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!driver) return 0;
  quillfold_stream_namer namer = nullptr;
  pthread_rwlock_rdlock(&g_registry_lock);
  if (g_namers)
    for (const auto& entry : *g_namers)
      if (entry.first == driver) namer = entry.second;
  pthread_rwlock_unlock(&g_registry_lock);
  if (namer) {
    const size_t n = namer(slot, out, size);
    out[size - 1] = '\0';
    if (n) return strlen(out);
    out[0] = '\0';
  }
  // The instruction coding's own slots, for the types the driver registered.
  // Three sharers are named; the rest are counted.
  bool any_type = false;
  std::string text;
  unsigned sharers = 0;
  for (unsigned t = 0; t < 256; ++t) {
    const quillfold_instruction_type& type = driver->types[t];
    if (!type.registered) continue;
    any_type = true;
    if (slot >= QUILLFOLD_OPCODE_STREAM) continue;
    for (unsigned j = 0; j < type.operand_count; ++j) {
      if (split_slot(&type, j) != slot || ++sharers > 3) continue;
      char one[48];
      snprintf(one, sizeof one, "%stype 0x%02X operand %u", text.empty() ? "" : ", ", t, j);
      text += one;
    }
  }
  if (sharers > 3) text += " and " + std::to_string(sharers - 3) + " more";
  if (any_type && slot == QUILLFOLD_OPCODE_STREAM) text = "instruction types and operands of 8 bits";
  if (any_type && slot >= QUILLFOLD_FIRST_POOL_STREAM && slot < QUILLFOLD_STREAM_COUNT)
    text = "pool stream " + std::to_string(slot - QUILLFOLD_FIRST_POOL_STREAM);
  snprintf(out, size, "%s", text.c_str());
  return strlen(out);
}

quillfold_transform* create_split_transform(void) {
  auto* t = static_cast<quillfold_transform*>(quillfold_calloc(1, sizeof(quillfold_transform)));
  t->ops = &kSplitOps;
  t->run_once = 1;
  return t;
}

}  // extern "C"
