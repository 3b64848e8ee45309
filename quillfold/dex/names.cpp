// Names of the DEX driver's streams: the item fields of each DEX stream, the
// header slot and the shared stream of branch targets.
#include "quillfold/dex/names.h"

#include <stdio.h>

#include "quillfold/kernel/quillfold.h"

namespace qfdex {
namespace {

// DEX stream k, by k; NULL for streams left unused.
const char* const kDexNames[kDexStreamCount] = {
    "string_id string_data_off",
    "type_id descriptor_idx",
    "proto_id return_type_idx",
    "proto_id parameters_off",
    "proto_id shorty_idx",
    "field_id class_idx",
    "field_id type_idx",
    "field_id name_idx",
    "method_id class_idx",
    "method_id proto_idx",
    "method_id name_idx",
    "class_def class_idx",
    "class_def access_flags",
    "class_def superclass_idx",
    "class_def interfaces_off",
    "class_def source_file_idx",
    "class_def annotations_off",
    "class_def class_data_off",
    "class_def static_values_off",
    "string_data",
    "type_list size",
    "type_list entries",
    "class_data sizes and index differences",
    "class_data code_off",
    "static field access_flags",
    "instance field access_flags",
    "direct method access_flags",
    "virtual method access_flags",
    "code_item ins_size, outs_size, register excess",
    nullptr,
    nullptr,
    "code_item tries_size",
    "code_item debug_info_off",
    "try_item start_addr",
    "try_item insn_count",
    "try_item handler_off",
    "catch handler count",
    "encoded_catch_handler size",
    "catch type_idx",
    "catch addr",
    "catch_all_addr",
    "debug_info line_start",
    "debug_info parameters_size",
    "debug_info parameter_names",
    "debug_info state machine",
    "annotations_directory class_annotations_off",
    "annotations_directory sizes",
    "field_annotation field_idx",
    "field_annotation annotations_off",
    "method_annotation method_idx",
    "method_annotation annotations_off",
    "parameter_annotation method_idx",
    "parameter_annotation annotations_off",
    "annotation_set_ref_list",
    "annotation_set size",
    "annotation_set entries",
    "annotation_item visibility",
    "encoded_annotation type_idx",
    "encoded_annotation size",
    "annotation_element name_idx",
    "encoded_value type",
    "encoded_value argument",
    "encoded_value data",
    "encoded_array size",
    "switch payload ident",
    "switch payload size",
    "packed-switch first_key",
    "sparse-switch keys",
    "fill-array-data ident",
    "fill-array-data element_width",
    "fill-array-data size",
    "fill-array-data data",
    "switch payload targets",
    "uncovered bytes: run count",
    "uncovered bytes: run distances",
    "uncovered bytes: run lengths",
    "map_list size",
    "map_item type",
    "map_item unused",
    "map_item size",
    "map_item offset",
};

// Every branch target of every opcode goes to the stream of operand 0 of
// opcode 0x28 (goto).
constexpr uint32_t kBranchTargets = 8 * 0x28;

}  // namespace

// The extension sections' streams, taken from the pool after the 81 DEX
// streams (quillfold/dex/README.md, "Extensions").
constexpr uint32_t kExtensionStreamCount = 5;
// Indexed by slot minus 2164, so the order has to follow sExtCoded to sCallSiteOff (81 to 85) in
// numbering.h. Slot 2166, for example, gives entry 2, the stream sHandleId.
const char* const kExtensionNames[kExtensionStreamCount] = {
    "extension sections coded (a byte per member)",
    "method_handle.method_handle_type",
    "method_handle.field_or_method_id",
    "method_handle unused halves",
    "call_site_id.call_site_off",
};

// Matches the slot against the two pool ranges first, then against two single slots, and copies
// the name found into `out`. The result is the full length of the name without its terminator,
// even when `out` is too small: "string_data" with a size of 8 leaves "string_" in `out` and
// returns 11. A result of `size` or more therefore means the name was cut. With a size of 0
// nothing is written and the result is 0 even for a slot that has a name.
size_t stream_name(uint32_t slot, char* out, size_t size) {
  if (size == 0) return 0;
  // Done before the lookup so that the return for an unnamed slot leaves an empty string rather
  // than the caller's old bytes.
  out[0] = '\0';
  const char* name = nullptr;
  // The lower bound keeps the unsigned subtraction from wrapping. Slots 2083 to 2163 land here:
  // slot 2111 gives index 28, the code_item counts.
  if (slot >= kFirstDexSlot && slot < kFirstDexSlot + kDexStreamCount)
    name = kDexNames[slot - kFirstDexSlot];
  else if (slot >= kFirstDexSlot + kDexStreamCount &&
           slot < kFirstDexSlot + kDexStreamCount + kExtensionStreamCount)
    name = kExtensionNames[slot - kFirstDexSlot - kDexStreamCount];
  else if (slot == QUILLFOLD_DIRECT_STREAM)
    name = "DEX headers and uncovered bytes";
  else if (slot == kBranchTargets)
    name = "branch targets of every opcode";
  // Reached by slots that match no case and also by the table's null entries 29 and 30 (slots 2112
  // and 2113); a null pointer must not reach the %s below.
  if (!name) return 0;
  const int n = snprintf(out, size, "%s", name);
  // snprintf reports an error as a negative number, which the cast alone would turn into a huge
  // length.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace qfdex
