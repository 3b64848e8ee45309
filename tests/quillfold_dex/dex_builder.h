// A small DEX file builder for test fixtures. A test describes classes by
// name (descriptors, method names, field names, bytecode as code units) and
// build() lays out a complete DEX file: sorted id tables, class data, code
// items, debug info, static values, annotations and the map, with the
// header checksum filled in (the signature stays zero). Indexes are known
// only after sorting, so bytecode and values are given as functions of the
// final index tables.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dextest {

// Index lookups once the tables are sorted; an unknown name is a test bug
// and aborts.
struct Ids {
  std::map<std::string, uint32_t> strings, types, protos, fields, methods;
  // While collecting, lookups record names and return 0.
  bool collecting = false;
  mutable std::vector<std::string> want_strings, want_types, want_protos, want_fields,
      want_methods;
  uint32_t string(const std::string& s) const;
  uint32_t type(const std::string& d) const;
  // "Lcls;->name:type"
  uint32_t field(const std::string& key) const;
  // "Lcls;->name(params)ret"
  uint32_t method(const std::string& key) const;
  // "(params)ret"
  uint32_t proto(const std::string& key) const;
};

using Code = std::function<std::vector<uint16_t>(const Ids&)>;
using Bytes = std::vector<uint8_t>;
using ValueFn = std::function<Bytes(const Ids&)>;

// Encoded values (header byte and payload).
Bytes ev_int(int32_t v);
Bytes ev_byte(int8_t v);
Bytes ev_long(int64_t v);
Bytes ev_string(uint32_t idx);
Bytes ev_type(uint32_t idx);
Bytes ev_bool(bool v);
Bytes ev_null();
Bytes ev_array(const std::vector<Bytes>& items);
Bytes ev_method_type(uint32_t proto_idx);
Bytes ev_method_handle(uint32_t handle_idx);
Bytes uleb(uint32_t v);
Bytes sleb(int32_t v);

struct Try {
  uint32_t start;
  uint16_t count;
  std::vector<std::pair<std::string, uint32_t>> catches;  // (type, addr)
  int64_t catch_all = -1;                                 // -1: none
};

struct Debug {
  uint32_t line_start = 1;
  std::vector<std::string> param_names;  // "" for no name
  Bytes program = {0x00};                // state machine up to end_sequence
};

struct Annotation {
  uint8_t visibility;
  std::string type;
  std::vector<std::pair<std::string, ValueFn>> elements;
};

struct Method {
  std::string name, ret;
  std::vector<std::string> params;
  uint32_t flags = 0x1;  // public
  Code code;             // empty: no code item (native, abstract)
  uint16_t registers = 0, ins = 0, outs = 0;
  std::vector<Try> tries;
  bool debug = false;
  Debug debug_info;
  std::vector<std::vector<Annotation>> param_annotations;  // one set per parameter
};

struct Field {
  std::string name, type;
  uint32_t flags = 0x1;
};

struct Class {
  std::string type, super = "Ljava/lang/Object;", source;
  std::vector<std::string> interfaces;
  uint32_t flags = 0x1;
  std::vector<Field> static_fields, instance_fields;
  std::vector<Method> direct, virtuals;
  std::vector<ValueFn> static_values;
  std::vector<Annotation> annotations;
  bool no_class_data = false;
};

// A method handle: kinds 0..3 (field accessors) name a field
// "Lcls;->name:type", kinds 4..8 (invokes) a method "Lcls;->name(params)ret".
struct MethodHandle {
  uint16_t kind;
  std::string member;
};

// A call site: the values of its encoded array (method handle, name, method
// type, then extra arguments).
using CallSite = std::vector<ValueFn>;

// Everything a DexBuilder was given.
struct Contents {
  std::vector<Class> classes;
  std::vector<std::string> extra_strings;
  Bytes trailer;
  bool long_sizes = false;
  std::vector<MethodHandle> method_handles;  // index = order of adding
  std::vector<CallSite> call_sites;          // index = order of adding
};

class DexBuilder {
 public:
  void add_class(Class c) { c_.classes.push_back(std::move(c)); }
  // Extra names that no class mentions.
  void add_string(const std::string& s) { c_.extra_strings.push_back(s); }
  // Bytes appended after the map (not covered by any item).
  void add_trailer(const Bytes& b) { c_.trailer = b; }
  // Writes every string's utf16_size in two LEB128 bytes (not the shortest
  // form for sizes below 128).
  void long_string_sizes() { c_.long_sizes = true; }
  // The method_handle and call_site_id sections (laid out after the class
  // definitions) and the call site items (encoded arrays after the static
  // values).
  void add_method_handle(MethodHandle h) { c_.method_handles.push_back(std::move(h)); }
  void add_call_site(CallSite s) { c_.call_sites.push_back(std::move(s)); }
  // Phases: names, sorted tables, the id area, the data sections, the map
  // and the header.
  Bytes build(const char* version = "035") const;
  // Index tables of the last build().
  const Ids& ids() const { return ids_; }

 private:
  Contents c_;
  mutable Ids ids_;
};

// Header checksum of a DEX image (adler32 from byte 12), for mutations.
void fix_checksum(Bytes* dex);

}  // namespace dextest
