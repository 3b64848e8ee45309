// The DEX driver's handlers and its registration: the run's streams, the
// transform list, the version-0 stream view, and the instruction types.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "quillfold/dex/compat.h"
#include "quillfold/dex/formats.h"
#include "quillfold/dex/names.h"
#include "quillfold/dex/quillfold_dex.h"
#include "quillfold/dex/walker.h"

namespace qfdex {
namespace {

// ---------------------------------------------------- settings, messages

void default_message(const char* line, void*) { fputs(line, stderr); }

std::atomic<quillfold_dex_message_fn> g_message{default_message};
std::atomic<void*> g_message_user{nullptr};
std::atomic<bool> g_extensions{true};

}  // namespace

// Formats one line in a fixed 512-byte buffer, so snprintf cuts a longer message short. A missing
// file or file name prints as "?", and the context's mode picks the wording.
void report_failure(const quillfold_driver_context* ctx, quillfold_result code, uint64_t offset,
                    const char* what) {
  const char* name = ctx->file && ctx->file->name ? ctx->file->name : "?";
  // A code that is not an error is reported as QUILLFOLD_E_UNKNOWN, so the line shows an error
  // number and text in either case.
  const quillfold_result shown = quillfold_is_error(code) ? code : quillfold_result(QUILLFOLD_E_UNKNOWN);
  char line[512];
  snprintf(line, sizeof line, "quillfold_dex: %s: %s (%u, %s) at 0x%llX: %s\n", name,
           ctx->mode == QUILLFOLD_COMPRESS ? "refused" : "cannot rebuild",
           static_cast<unsigned>(shown), quillfold_error_to_string(shown),
           static_cast<unsigned long long>(offset), what);
  g_message.load()(line, g_message_user.load());
}

bool extensions_enabled() { return g_extensions.load(std::memory_order_relaxed); }

namespace {

// --------------------------------------------------------- the handlers

// Takes the run's 81 DEX streams and the extension's streams from the pool
// (after the transforms').
bool take_streams(quillfold_driver_context* ctx, quillfold_stream** out) {
  // The order of the takes fixes which stream each index k means, so both directions must take
  // them alike. The first null ends the loop, and the callers then skip the walk.
  for (unsigned k = 0; k < kRunStreams; ++k) {
    out[k] = take_pool_stream(ctx);
    if (!out[k]) return false;
  }
  return true;
}

void compress(quillfold_driver_context* ctx) {
  quillfold_stream* streams[kRunStreams];
  if (!take_streams(ctx, streams)) return;
  Walker<true> w(ctx, streams);
  w.run();
}

void decompress(quillfold_driver_context* ctx);

// Links the chain split, call, ref through next and returns its head.
quillfold_transform* create_transforms(quillfold_driver_context* ctx) {
  quillfold_transform* split = create_split_transform();
  quillfold_transform* call = create_call_transform();
  quillfold_transform* ref = create_bytecode_ref_transform(ctx);
  split->next = call;
  call->next = ref;
  return split;
}

const quillfold_driver_handlers kHandlers = {compress, decompress, create_transforms};

void decompress(quillfold_driver_context* ctx) {
  // Kept so that ctx can get its own table back once the walk is done.
  quillfold_stream_table* table = ctx->streams;
  quillfold_stream_table* view = nullptr;
  // The version test comes first, so version0_view_needed records a choice for version-0 archives
  // only.
  if (ctx->version == 0 && version0_view_needed(ctx)) {
    // The result is either an error code or the new table's address, so it must be tested before
    // the cast.
    quillfold_result r = quillfold_compat_stream_table_wrap(table, table->slot_count, 0);
    if (quillfold_is_error(r)) abort();
    view = reinterpret_cast<quillfold_stream_table*>(r);
    std::swap(view->slots[289], view->slots[290]);
    // Swaps the pairs 881/882, 889/890, 897/898, 905/906 and 913/914. With 290 above, the second
    // slots are the ones version0_view_needed checks, so the two lists must stay in step.
    for (unsigned k = 0; k < 5; ++k) std::swap(view->slots[881 + 8 * k], view->slots[882 + 8 * k]);
    ctx->streams = view;
  }
  quillfold_stream* streams[kRunStreams];
  if (take_streams(ctx, streams)) {
    // The walker's scope ends before the view is released below.
    Walker<false> w(ctx, streams);
    w.run();
  }
  if (view) {
    // Restored before the release so that ctx never points at a released table. The remembered
    // choice is also keyed by this pointer, so later members must present the same one.
    ctx->streams = table;
    quillfold_stream_table_release(view);
    // The repair edits the rebuilt bytes in place, so it has to follow the walk, and it is skipped
    // if the walk failed.
    if (!quillfold_driver_failure(ctx)) version0_repair(ctx->file);
  }
}

}  // namespace
}  // namespace qfdex

// The first call builds and registers the driver under call_once; later calls return the same
// pointer.
extern "C" quillfold_driver* register_quillfold_dex_driver(void) {
  static quillfold_driver* driver = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    driver = static_cast<quillfold_driver*>(quillfold_malloc(sizeof(quillfold_driver)));
    initialize_driver(driver, "dex_driver", "dex", 0, 2, &qfdex::kHandlers);
    quillfold_set_stream_namer(driver, qfdex::stream_name);
    for (unsigned op = 0; op < 256; ++op) {
      const qfdex::Format f = qfdex::opcode_format(static_cast<uint8_t>(op));
      if (f == qfdex::kNone) continue;
      const qfdex::FormatInfo& fi = qfdex::format_info(f);
      uint8_t sizes[8] = {0};
      quillfold_operand_descriptor desc[8] = {0};
      // For example, if-eq (22t, widths 4, 4, 16 with a branch last) registers sizes 8, 8, 32, and
      // goto's 8-bit branch becomes 32.
      for (unsigned j = 0; j < fi.operand_count; ++j) {
        // 4-bit fields travel as bytes; branch targets as 32-bit words.
        sizes[j] = fi.kinds[j] == qfdex::kBranch ? 32 : fi.bits[j] < 8 ? 8 : fi.bits[j];
        desc[j] = qfdex::operand_descriptor(static_cast<uint8_t>(op), j);
      }
      const uint32_t flags = qfdex::is_call(static_cast<uint8_t>(op)) ? QUILLFOLD_TYPE_CALL : 0;
      register_instruction_type(driver, static_cast<uint8_t>(op), fi.operand_count, sizes, flags,
                                0, desc);
    }
    // These numbers, 0xF0 to 0xF2, have no format in the opcode table, so the loop above skipped
    // them and no type is registered twice.
    for (uint8_t t : {qfdex::kPackedSwitchPayload, qfdex::kSparseSwitchPayload,
                      qfdex::kFillArrayPayload})
      register_instruction_type(driver, t, 0, nullptr, 0, 0, nullptr);
    register_driver(driver);
  });
  return driver;
}

// A null callback brings back default_message, which writes to stderr and ignores user.
extern "C" void quillfold_dex_set_message_callback(quillfold_dex_message_fn callback, void* user) {
  qfdex::g_message_user.store(user);
  qfdex::g_message.store(callback ? callback : qfdex::default_message);
}

extern "C" void quillfold_dex_set_extensions(int on) { qfdex::g_extensions.store(on != 0); }

extern "C" int quillfold_dex_get_extensions(void) { return qfdex::g_extensions.load() ? 1 : 0; }
