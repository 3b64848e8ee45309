/*
 * Turns a description of classes, call sites and method handles into a complete DEX image in
 * memory. The work runs in one fixed chain: gather every name, sort the names into index tables,
 * reserve the zeroed header and id area, append the data sections while recording their offsets,
 * then fill in what refers to them and seal the header with a checksum. Bytecode and encoded
 * values come from callbacks that run twice against an Ids object, first in collecting mode to
 * report the names they use, then with the final indices. A malformed key or a failed Ids lookup
 * prints a message and aborts, so mistakes in a fixture show at once.
 */
#include "tests/quillfold_dex/dex_builder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "quillfold/kernel/bytes.h"

namespace dextest {
namespace {

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "dex_builder: %s\n", what.c_str());
  abort();
}

// Looks up without inserting, so a misspelt name in a callback aborts with its text instead of
// quietly becoming index 0.
uint32_t find(const std::map<std::string, uint32_t>& m, const std::string& k, const char* what) {
  auto it = m.find(k);
  if (it == m.end()) die(std::string("unknown ") + what + " " + k);
  return it->second;
}

// Cuts a run of descriptors into single ones: "[[ILa;J" gives "[[I", "La;" and "J". Leading
// brackets stay with their element type, an object type runs to its semicolon, and a list that
// ends inside a descriptor aborts. An empty string gives an empty list.
std::vector<std::string> split_descriptors(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && s[j] == '[') ++j;
    if (j >= s.size()) die("bad descriptor list " + s);
    if (s[j] == 'L') {
      j = s.find(';', j);
      if (j == std::string::npos) die("bad descriptor list " + s);
    }
    out.push_back(s.substr(i, j + 1 - i));
    i = j + 1;
  }
  return out;
}

struct MethodKey {
  std::string cls, name, ret;
  std::vector<std::string> params;
};

// Splits "La;->f(I[J)V" into class "La;", name "f", return type "V" and parameters {"I", "[J"}.
// The key must hold an arrow and both parentheses.
MethodKey parse_method(const std::string& key) {
  size_t arrow = key.find("->"), open = key.find('('), close = key.find(')');
  if (arrow == std::string::npos || open == std::string::npos || close == std::string::npos)
    die("bad method key " + key);
  return {key.substr(0, arrow), key.substr(arrow + 2, open - arrow - 2), key.substr(close + 1),
          split_descriptors(key.substr(open + 1, close - open - 1))};
}

// The inverse of parse_method. Definitions and references meet through this exact text, so a key
// passed to Ids::method must be spelt the same way to reach a method defined here.
std::string method_key(const std::string& cls, const Method& m) {
  std::string k = cls + "->" + m.name + "(";
  for (const auto& p : m.params) k += p;
  return k + ")" + m.ret;
}

// A shorty has one letter per type and no array form, so "[I" and "La;" both become L while "J"
// stays J.
char shorty_char(const std::string& d) { return d[0] == '[' ? 'L' : d[0]; }

// Has the same form as the tail of a method key, which lets collect_names parse a prototype key by
// putting a dummy class and name in front.
std::string proto_key(const std::string& ret, const std::vector<std::string>& params) {
  std::string k = "(";
  for (const auto& p : params) k += p;
  return k + ")" + ret;
}

// Overwrites bytes that must already exist and keeps just the low 16 bits of v; the app variants
// below grow the buffer first.
void put16(Bytes& b, size_t at, uint32_t v) { qfbytes::store_le16(b.data() + at, uint16_t(v)); }
void put32(Bytes& b, size_t at, uint32_t v) { qfbytes::store_le32(b.data() + at, v); }
void app(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
void app16(Bytes& b, uint32_t v) {
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, v);
}
void app32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}
// Pads to a multiple of four counted from the start of the buffer. Layout's buffer begins at file
// offset 0, so this also aligns the file offset.
void align(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// UTF-16 units of a MUTF-8 text (1-, 2- and 3-byte sequences).
uint32_t mutf8_units(const std::string& s) {
  uint32_t n = 0;
  // Counts the bytes that start a sequence and skips continuation bytes (10xxxxxx): C3 A9 counts
  // as one unit. A supplementary character, stored as two 3-byte surrogates, counts as two.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Argument registers: one for the receiver unless static, two for long and double, one for the
// rest. An instance method taking (IJ) needs 1 + 1 + 2 = 4.
uint32_t ins_words(const Method& m, bool is_static) {
  uint32_t n = is_static ? 0 : 1;
  for (const auto& p : m.params) n += (p == "J" || p == "D") ? 2 : 1;
  return n;
}

}  // namespace

uint32_t Ids::string(const std::string& s) const {
  // In the collecting pass the name is only noted and 0 stands in for its index, because no index
  // exists yet. Whatever a callback builds from these zeros is thrown away; its second run gives
  // the real bytes.
  if (collecting) return want_strings.push_back(s), 0;
  return find(strings, s, "string");
}
uint32_t Ids::type(const std::string& d) const {
  if (collecting) return want_types.push_back(d), 0;
  return find(types, d, "type");
}
uint32_t Ids::field(const std::string& key) const {
  if (collecting) return want_fields.push_back(key), 0;
  return find(fields, key, "field");
}
uint32_t Ids::method(const std::string& key) const {
  if (collecting) return want_methods.push_back(key), 0;
  return find(methods, key, "method");
}
uint32_t Ids::proto(const std::string& key) const {
  if (collecting) return want_protos.push_back(key), 0;
  return find(protos, key, "proto");
}

Bytes uleb(uint32_t v) {
  uint8_t b[qfbytes::kLeb32Max];
  return Bytes(b, b + qfbytes::uleb_encode(v, b));
}
Bytes sleb(int32_t v) {
  uint8_t b[qfbytes::kLeb32Max];
  return Bytes(b, b + qfbytes::sleb_encode(v, b));
}

namespace {
// Shortest little-endian form of a signed or unsigned value.
Bytes ev_number(uint8_t type, uint64_t v, bool is_signed) {
  unsigned n = 8;
  while (n > 1) {
    // A top byte can go if reading the shorter form restores it. For signed values it must merely
    // repeat the sign bit of the byte below: 128 keeps two bytes, 80 00, since 80 alone would read
    // as -128, while -1 shrinks to FF. For unsigned values a zero top byte is enough. At least one
    // byte stays, even for 0.
    uint64_t top = v >> (8 * (n - 1)) & 0xFF;
    uint8_t below = uint8_t(v >> (8 * (n - 2)));
    if (is_signed ? ((top == 0 && !(below & 0x80)) || (top == 0xFF && (below & 0x80))) : top == 0)
      --n;
    else
      break;
  }
  // The header byte holds the length less one in its top three bits and the type below:
  // ev_int(128) gives 24 80 00.
  Bytes b{uint8_t((n - 1) << 5 | type)};
  for (unsigned i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
}  // namespace

// Widening through int64_t copies the sign into the upper bytes, which the signed trimming depends
// on: -1 becomes 04 FF rather than a longer form.
Bytes ev_int(int32_t v) { return ev_number(0x04, uint64_t(int64_t(v)), true); }
Bytes ev_byte(int8_t v) { return {0x00, uint8_t(v)}; }
Bytes ev_long(int64_t v) { return ev_number(0x06, uint64_t(v), true); }
Bytes ev_string(uint32_t idx) { return ev_number(0x17, idx, false); }
Bytes ev_type(uint32_t idx) { return ev_number(0x18, idx, false); }
Bytes ev_method_type(uint32_t idx) { return ev_number(0x15, idx, false); }
Bytes ev_method_handle(uint32_t idx) { return ev_number(0x16, idx, false); }
// A boolean has no payload; its value sits in the bits that hold the length elsewhere, so true is
// 3F and false 1F.
Bytes ev_bool(bool v) { return {uint8_t((v ? 1 : 0) << 5 | 0x1F)}; }
Bytes ev_null() { return {0x1E}; }
// The items are already encoded and are joined as they are: an array of ev_int(1) and ev_null() is
// 1C 02 04 01 1E. Static values and call sites are written without the leading 1C, since those
// items begin at the count.
Bytes ev_array(const std::vector<Bytes>& items) {
  Bytes b{0x1C};
  app(b, uleb(static_cast<uint32_t>(items.size())));
  for (const auto& i : items) app(b, i);
  return b;
}

// Adler-32 over everything from byte 12, past the magic and the checksum field itself. Run it
// again after changing any byte in that range.
void fix_checksum(Bytes* dex) {
  uint32_t a = 1, b = 0;
  for (size_t i = 12; i < dex->size(); ++i) {
    a = (a + (*dex)[i]) % 65521;
    b = (b + a) % 65521;
  }
  put32(*dex, 8, b << 16 | a);
}

namespace {

// One build, phase by phase: names, sorted tables, the id area, each data
// section in the order a DEX writer lays them out, the map and the header.
class Layout {
 public:
  // Good for a single build, because the tables and lists grow and are not cleared. Both arguments
  // are held by reference; ids is emptied, then filled, and keeps the final indices afterwards.
  Layout(const Contents& c, Ids& ids) : c_(c), ids_(ids) {}

  Bytes build(const char* version) {
    // The order matters. The id area needs final counts, prototype rows need type list offsets,
    // code items need debug offsets, class data needs code offsets, and class definitions gather
    // the offsets of several earlier phases. The header comes last because it records the final
    // size and checksum.
    collect_names();
    sort_tables();
    id_area();
    string_data();
    type_lists();
    id_tables();
    debug_and_code();
    annotations();
    class_data_and_values();
    call_site_items();
    class_defs_and_extension_ids();
    map_and_trailer();
    header(version);
    return b_;
  }

 private:
  struct Proto {
    std::string ret;
    std::vector<std::string> params;
  };
  struct Section {
    uint16_t type;
    uint32_t count = 0, off = 0;
  };
  using MethodRef = std::pair<size_t, std::string>;  // (class, method key)

  // A type row is just a string index, so each descriptor must also enter the string table.
  void want_type(const std::string& d) { types_.insert(d), strings_.insert(d); }
  void want_proto(const std::string& ret, const std::vector<std::string>& params) {
    want_type(ret);
    std::string shorty(1, shorty_char(ret));
    // The return type leads the shorty: (I[JLa;)V gives "VILL". The shorty is a string of its own
    // and must be known before the tables are sorted, because id_tables looks it up again.
    for (const auto& p : params) want_type(p), shorty += shorty_char(p);
    strings_.insert(shorty);
    protos_[proto_key(ret, params)] = {ret, params};
  }
  // Pulls in all that a method row refers to, so naming a method that no class here defines is
  // enough to give it a complete row.
  void want_method(const std::string& key) {
    MethodKey k = parse_method(key);
    methods_.insert(key);
    want_type(k.cls), strings_.insert(k.name);
    want_proto(k.ret, k.params);
  }
  // Takes the form "La;->x:I" and registers the class, the field type and the name between arrow
  // and colon.
  void want_field(const std::string& key) {
    size_t arrow = key.find("->"), colon = key.find(':');
    fields_.insert(key);
    want_type(key.substr(0, arrow)), want_type(key.substr(colon + 1));
    strings_.insert(key.substr(arrow + 2, colon - arrow - 2));
  }

  // 1. Every name, from the classes and from a collecting pass over code
  //    and values.
  void collect_names() {
    // Clears the indices of an earlier build, which would otherwise survive for names that are no
    // longer used.
    ids_ = Ids();
    strings_.insert(c_.extra_strings.begin(), c_.extra_strings.end());
    Ids collect;
    // A separate object gathers the wishes, so the placeholder zeros never reach ids_, which is to
    // hold the final indices.
    collect.collecting = true;
    auto want_annotations = [&](const std::vector<Annotation>& set) {
      for (const auto& a : set) {
        want_type(a.type);
        for (const auto& e : a.elements) strings_.insert(e.first), e.second(collect);
      }
    };
    for (const Class& c : c_.classes) {
      want_type(c.type);
      if (!c.super.empty()) want_type(c.super);
      if (!c.source.empty()) strings_.insert(c.source);
      for (const auto& i : c.interfaces) want_type(i);
      for (const auto* list : {&c.static_fields, &c.instance_fields})
        for (const Field& f : *list) want_field(c.type + "->" + f.name + ":" + f.type);
      for (const auto* list : {&c.direct, &c.virtuals})
        for (const Method& m : *list) {
          want_method(method_key(c.type, m));
          // Run only for the names it asks for; the returned units are dropped. A callback should
          // ask for the same names on both runs, because a name first met on the second run may be
          // unknown.
          if (m.code) m.code(collect);
          for (const Try& t : m.tries)
            for (const auto& ct : t.catches) want_type(ct.first);
          for (const auto& n : m.debug_info.param_names)
            if (!n.empty()) strings_.insert(n);
          for (const auto& set : m.param_annotations) want_annotations(set);
        }
      for (const auto& v : c.static_values) v(collect);
      want_annotations(c.annotations);
    }
    // Handle kinds up to 3 refer to fields and the higher ones to methods. The same split decides
    // the index written in class_defs_and_extension_ids.
    for (const MethodHandle& h : c_.method_handles)
      (h.kind <= 3 ? collect.want_fields : collect.want_methods).push_back(h.member);
    for (const CallSite& site : c_.call_sites)
      for (const auto& v : site) v(collect);
    // Drained only after all callbacks have run. The sets remove duplicates, so a member both
    // defined and referenced gets one row.
    for (const auto& s : collect.want_strings) strings_.insert(s);
    for (const auto& t : collect.want_types) want_type(t);
    for (const auto& f : collect.want_fields) want_field(f);
    for (const auto& m : collect.want_methods) want_method(m);
    for (const auto& p : collect.want_protos) {
      // The dummy class and name only make the key parse; just the return type and parameters are
      // used, so neither enters a table.
      MethodKey k = parse_method("L;->x" + p);
      want_proto(k.ret, k.params);
    }
  }

  std::vector<uint32_t> type_ids_of(const std::vector<std::string>& v) {
    std::vector<uint32_t> out;
    for (const auto& t : v) out.push_back(ids_.types[t]);
    return out;
  }
  // The tuple is the sort order of the field table: class, then name, then type, each by index.
  // id_tables reads the row values from it as well.
  std::tuple<uint32_t, uint32_t, uint32_t> field_tuple(const std::string& key) {
    size_t arrow = key.find("->"), colon = key.find(':');
    return std::make_tuple(ids_.types[key.substr(0, arrow)],
                           ids_.strings[key.substr(arrow + 2, colon - arrow - 2)],
                           ids_.types[key.substr(colon + 1)]);
  }
  std::tuple<uint32_t, uint32_t, uint32_t> method_tuple(const std::string& key) {
    MethodKey k = parse_method(key);
    return std::make_tuple(ids_.types[k.cls], ids_.strings[k.name],
                           ids_.protos[proto_key(k.ret, k.params)]);
  }

  // 2. Sorted tables.
  void sort_tables() {
    // Each table is ordered by the indices of those before it: types by string, prototypes by
    // type, fields and methods by all of these. Changing the sequence would make a comparison read
    // indices not yet assigned.
    uint32_t n = 0;
    for (const auto& s : strings_) ids_.strings[s] = n++;  // ASCII names: byte order
    type_list_.assign(types_.begin(), types_.end());
    std::sort(type_list_.begin(), type_list_.end(), [&](const std::string& a, const std::string& b) {
      return ids_.strings[a] < ids_.strings[b];
    });
    for (uint32_t i = 0; i < type_list_.size(); ++i) ids_.types[type_list_[i]] = i;
    for (const auto& p : protos_) proto_list_.push_back(p.first);
    // Return type first, then the parameter lists compared element by element with a prefix
    // sorting first, so (I)V comes before (II)V. The map's own order is by key text and would not
    // do.
    std::sort(proto_list_.begin(), proto_list_.end(), [&](const std::string& a, const std::string& b) {
      const Proto &pa = protos_[a], &pb = protos_[b];
      return std::make_tuple(ids_.types[pa.ret], type_ids_of(pa.params)) <
             std::make_tuple(ids_.types[pb.ret], type_ids_of(pb.params));
    });
    for (uint32_t i = 0; i < proto_list_.size(); ++i) ids_.protos[proto_list_[i]] = i;
    field_list_.assign(fields_.begin(), fields_.end());
    std::sort(field_list_.begin(), field_list_.end(), [&](const std::string& a, const std::string& b) {
      return field_tuple(a) < field_tuple(b);
    });
    for (uint32_t i = 0; i < field_list_.size(); ++i) ids_.fields[field_list_[i]] = i;
    method_list_.assign(methods_.begin(), methods_.end());
    std::sort(method_list_.begin(), method_list_.end(),
              [&](const std::string& a, const std::string& b) { return method_tuple(a) < method_tuple(b); });
    for (uint32_t i = 0; i < method_list_.size(); ++i) ids_.methods[method_list_[i]] = i;
  }

  // 3. The header and the id tables (call site ids and method handles after
  //    the class definitions); data items follow.
  void id_area() {
    S_ = uint32_t(strings_.size()), T_ = uint32_t(type_list_.size()),
    P_ = uint32_t(proto_list_.size()), F_ = uint32_t(field_list_.size()),
    M_ = uint32_t(method_list_.size()), C_ = uint32_t(c_.classes.size());
    // Each table starts where the previous one ends, with rows of 4, 4, 12, 8, 8 and 32 bytes.
    // With 10 strings and 3 types, type ids start at 0x70 + 40 = 0x98 and prototypes at 0x98 + 12
    // = 0xA4.
    string_ids_ = 0x70, type_ids_ = string_ids_ + 4 * S_, proto_ids_ = type_ids_ + 4 * T_,
    field_ids_ = proto_ids_ + 12 * P_, method_ids_ = field_ids_ + 8 * F_,
    class_defs_ = method_ids_ + 8 * M_;
    call_site_ids_ = class_defs_ + 32 * C_;
    method_handles_ = call_site_ids_ + 4 * uint32_t(c_.call_sites.size());
    data_ = method_handles_ + 8 * uint32_t(c_.method_handles.size());
    // Reserves the whole area as zeros, so later data is appended at its true file offset and rows
    // are patched in place. Fields that nobody writes stay zero.
    b_.assign(data_, 0);
    map_ = {{0x0000, 1, 0}};
    if (S_) map_.push_back({0x0001, S_, string_ids_});
    if (T_) map_.push_back({0x0002, T_, type_ids_});
    if (P_) map_.push_back({0x0003, P_, proto_ids_});
    if (F_) map_.push_back({0x0004, F_, field_ids_});
    if (M_) map_.push_back({0x0005, M_, method_ids_});
    if (C_) map_.push_back({0x0006, C_, class_defs_});
    if (!c_.call_sites.empty())
      map_.push_back({0x0007, uint32_t(c_.call_sites.size()), call_site_ids_});
    if (!c_.method_handles.empty())
      map_.push_back({0x0008, uint32_t(c_.method_handles.size()), method_handles_});
  }

  // Opens a map entry at the current end, so any alignment must come first or the offset would
  // point at padding. The reference points into map_ and may dangle after the next call; finish
  // counting one section before opening another.
  Section& section(uint16_t type) {
    map_.push_back({type, 0, uint32_t(b_.size())});
    return map_.back();
  }

  void string_data() {
    Section& sec = section(0x2002);
    for (const auto& s : strings_) {
      put32(b_, string_ids_ + 4 * ids_.strings[s], uint32_t(b_.size()));
      // Writes a short length as a two-byte ULEB128: 5 becomes 85 00, which decodes to the same
      // value. From 128 on the normal form already takes two bytes or more.
      if (c_.long_sizes && mutf8_units(s) < 128)
        b_.push_back(uint8_t(mutf8_units(s) | 0x80)), b_.push_back(0);
      else
        app(b_, uleb(mutf8_units(s)));
      b_.insert(b_.end(), s.begin(), s.end());
      // The terminating zero is not part of the length written above.
      b_.push_back(0);
      ++sec.count;
    }
  }

  // Type lists, shared by content.
  void type_lists() {
    std::vector<std::vector<uint32_t>> wanted;
    for (const auto& p : proto_list_)
      if (!protos_[p].params.empty()) wanted.push_back(type_ids_of(protos_[p].params));
    for (const Class& c : c_.classes)
      if (!c.interfaces.empty()) wanted.push_back(type_ids_of(c.interfaces));
    if (wanted.empty()) return;
    // Aligned before the section opens so that its offset is that of the first list. The section
    // cannot end up empty, since at least one wanted list is new.
    align(b_);
    Section& sec = section(0x1001);
    for (const auto& w : wanted) {
      if (lists_.count(w)) continue;
      // A list with an odd number of types ends off alignment: three take 4 + 6 = 10 bytes, so two
      // bytes of padding precede the next.
      align(b_);
      lists_[w] = uint32_t(b_.size());
      app32(b_, uint32_t(w.size()));
      for (uint32_t t : w) app16(b_, t);
      ++sec.count;
    }
  }

  void id_tables() {
    for (uint32_t i = 0; i < T_; ++i) put32(b_, type_ids_ + 4 * i, ids_.strings[type_list_[i]]);
    for (uint32_t i = 0; i < P_; ++i) {
      const Proto& p = protos_[proto_list_[i]];
      std::string shorty(1, shorty_char(p.ret));
      for (const auto& x : p.params) shorty += shorty_char(x);
      put32(b_, proto_ids_ + 12 * i, ids_.strings[shorty]);
      put32(b_, proto_ids_ + 12 * i + 4, ids_.types[p.ret]);
      // Offset 0 means no parameters; such prototypes have no entry in lists_.
      put32(b_, proto_ids_ + 12 * i + 8, p.params.empty() ? 0 : lists_[type_ids_of(p.params)]);
    }
    for (uint32_t i = 0; i < F_; ++i) {
      // The row stores class, type, name, while the tuple is in sorting order: class, name, type.
      auto [cls, name, type] = field_tuple(field_list_[i]);
      put16(b_, field_ids_ + 8 * i, cls);
      put16(b_, field_ids_ + 8 * i + 2, type);
      put32(b_, field_ids_ + 8 * i + 4, name);
    }
    for (uint32_t i = 0; i < M_; ++i) {
      auto [cls, name, proto] = method_tuple(method_list_[i]);
      put16(b_, method_ids_ + 8 * i, cls);
      put16(b_, method_ids_ + 8 * i + 2, proto);
      put32(b_, method_ids_ + 8 * i + 4, name);
    }
  }

  void debug_info(const Method& m) {
    app(b_, uleb(m.debug_info.line_start));
    app(b_, uleb(uint32_t(m.debug_info.param_names.size())));
    // Indices are stored plus one so that 0 can mean an unnamed parameter; string 4 is written as
    // 5.
    for (const auto& pn : m.debug_info.param_names)
      app(b_, uleb(pn.empty() ? 0 : ids_.strings[pn] + 1));
    // Copied as given with no end marker added, so the program must carry its own.
    app(b_, m.debug_info.program);
  }

  void code_item(const Method& m, const MethodRef& ref) {
    // The second run of the callback, now with final indices, gives the units that are kept.
    std::vector<uint16_t> insns = m.code(ids_);
    const bool is_static = m.flags & 0x8;
    // A nonzero ins in the description wins over the count from the signature. The register count
    // is then raised to at least that, since arguments live in the method's own registers: a
    // static (IJ)V with registers 0 gets 3.
    uint32_t ins = m.ins ? m.ins : ins_words(m, is_static);
    uint32_t regs = std::max<uint32_t>(m.registers, ins);
    app16(b_, regs), app16(b_, ins), app16(b_, m.outs), app16(b_, uint32_t(m.tries.size()));
    auto d = debug_off_.find(ref);
    app32(b_, d == debug_off_.end() ? 0 : d->second);
    app32(b_, uint32_t(insns.size()));
    for (uint16_t u : insns) app16(b_, u);
    if (m.tries.empty()) return;
    // Try rows need four-byte alignment. The 16-byte item header keeps it, so only an odd number
    // of code units calls for a padding unit.
    if (insns.size() & 1) app16(b_, 0);
    // Built in a separate buffer because the try rows come first in the file yet hold offsets into
    // this list. Those offsets count from the list's size field, so with fewer than 128 tries the
    // first handler is at 1. Each try gets its own handler.
    Bytes handlers = uleb(uint32_t(m.tries.size()));
    std::vector<uint32_t> handler_at;
    for (const Try& t : m.tries) {
      handler_at.push_back(uint32_t(handlers.size()));
      int32_t size = int32_t(t.catches.size());
      // A size of zero or less announces a catch-all address after the typed pairs: two catches
      // plus catch-all give -2, a catch-all alone gives 0. A negative catch_all in the description
      // means there is none.
      app(handlers, sleb(t.catch_all >= 0 ? -size : size));
      for (const auto& ct : t.catches)
        app(handlers, uleb(ids_.types[ct.first])), app(handlers, uleb(ct.second));
      if (t.catch_all >= 0) app(handlers, uleb(uint32_t(t.catch_all)));
    }
    for (size_t k = 0; k < m.tries.size(); ++k)
      app32(b_, m.tries[k].start), app16(b_, m.tries[k].count), app16(b_, handler_at[k]);
    app(b_, handlers);
  }

  // Debug info items, then code items, per method in class order.
  void debug_and_code() {
    // Pass 0 writes all debug infos and notes their offsets; pass 1 writes the code items that
    // point to them. Two passes also keep each section contiguous, as one map entry requires.
    for (int pass = 0; pass < 2; ++pass) {
      Section* sec = nullptr;
      for (size_t ci = 0; ci < c_.classes.size(); ++ci) {
        const Class& c = c_.classes[ci];
        for (const auto* list : {&c.direct, &c.virtuals})
          for (const Method& m : *list) {
            const MethodRef ref{ci, method_key(c.type, m)};
            if (pass == 0 && m.debug) {
              if (!sec) sec = &section(0x2003);
              debug_off_[ref] = uint32_t(b_.size());
              debug_info(m);
              ++sec->count;
            }
            if (pass == 1 && m.code) {
              // Code items start on a four-byte boundary, unlike the debug infos, and the
              // alignment must precede both the section and the recorded offset.
              align(b_);
              if (!sec) sec = &section(0x2001);
              code_off_[ref] = uint32_t(b_.size());
              code_item(m, ref);
              ++sec->count;
            }
          }
      }
    }
  }

  // Returns where the item begins, for its set to point to. Items are packed without alignment.
  uint32_t annotation_item(const Annotation& a) {
    uint32_t at = uint32_t(b_.size());
    b_.push_back(a.visibility);
    app(b_, uleb(ids_.types[a.type]));
    app(b_, uleb(uint32_t(a.elements.size())));
    for (const auto& e : a.elements) app(b_, uleb(ids_.strings[e.first])), app(b_, e.second(ids_));
    return at;
  }

  // Annotation items, sets, ref lists, directories.
  void annotations() {
    directory_.assign(c_.classes.size(), 0);
    std::vector<std::vector<uint32_t>> class_items(c_.classes.size());
    std::map<MethodRef, std::vector<std::vector<uint32_t>>> param_items;
    Section* sec = nullptr;
    for (size_t ci = 0; ci < c_.classes.size(); ++ci) {
      const Class& c = c_.classes[ci];
      // A set lists its annotations by type index.
      std::vector<Annotation> sorted = c.annotations;
      std::sort(sorted.begin(), sorted.end(), [&](const Annotation& x, const Annotation& y) {
        return ids_.types[x.type] < ids_.types[y.type];
      });
      for (const auto& a : sorted) {
        if (!sec) sec = &section(0x2004);
        class_items[ci].push_back(annotation_item(a)), ++sec->count;
      }
      for (const auto* list : {&c.direct, &c.virtuals})
        for (const Method& m : *list)
          for (const auto& set : m.param_annotations) {
            auto& v = param_items[{ci, method_key(c.type, m)}];
            // Adds the parameter's slot before its annotations, so a parameter without any still
            // holds its position and later gets a set of size 0.
            v.emplace_back();
            for (const auto& a : set) {
              if (!sec) sec = &section(0x2004);
              v.back().push_back(annotation_item(a)), ++sec->count;
            }
          }
    }
    std::vector<uint32_t> class_set(c_.classes.size(), 0);
    std::map<MethodRef, std::vector<uint32_t>> param_sets;
    sec = nullptr;
    // Writes one annotation set and returns its offset. The first call opens the section through
    // the captured sec, which is why sec is reset just before.
    auto set = [&](const std::vector<uint32_t>& items) {
      align(b_);
      if (!sec) sec = &section(0x1003);
      ++sec->count;
      uint32_t at = uint32_t(b_.size());
      app32(b_, uint32_t(items.size()));
      for (uint32_t i : items) app32(b_, i);
      return at;
    };
    for (size_t ci = 0; ci < c_.classes.size(); ++ci)
      if (!class_items[ci].empty()) class_set[ci] = set(class_items[ci]);
    for (const auto& [key, sets] : param_items)
      for (const auto& s : sets) param_sets[key].push_back(set(s));
    std::map<MethodRef, uint32_t> ref_lists;
    sec = nullptr;
    for (const auto& [key, sets] : param_sets) {
      align(b_);
      if (!sec) sec = &section(0x1002);
      ++sec->count;
      ref_lists[key] = uint32_t(b_.size());
      app32(b_, uint32_t(sets.size()));
      for (uint32_t s : sets) app32(b_, s);
    }
    sec = nullptr;
    for (size_t ci = 0; ci < c_.classes.size(); ++ci) {
      std::vector<std::pair<uint32_t, uint32_t>> params;
      // Picks this class's methods and swaps their keys for method indices; the sort below then
      // orders the directory by index, which the key text need not match.
      for (const auto& [key, off] : ref_lists)
        if (key.first == ci) params.emplace_back(ids_.methods[key.second], off);
      // Without a directory the class keeps offset 0, and its definition says it has no
      // annotations.
      if (!class_set[ci] && params.empty()) continue;
      std::sort(params.begin(), params.end());
      align(b_);
      if (!sec) sec = &section(0x2006);
      ++sec->count;
      directory_[ci] = uint32_t(b_.size());
      // The two zeros are the counts of annotated fields and annotated methods; only class and
      // parameter annotations are written.
      app32(b_, class_set[ci]), app32(b_, 0), app32(b_, 0), app32(b_, uint32_t(params.size()));
      for (const auto& p : params) app32(b_, p.first), app32(b_, p.second);
    }
  }

  void class_data_item(size_t ci) {
    const Class& c = c_.classes[ci];
    app(b_, uleb(uint32_t(c.static_fields.size()))), app(b_, uleb(uint32_t(c.instance_fields.size())));
    app(b_, uleb(uint32_t(c.direct.size()))), app(b_, uleb(uint32_t(c.virtuals.size())));
    for (const auto* list : {&c.static_fields, &c.instance_fields}) {
      std::vector<std::pair<uint32_t, uint32_t>> v;
      for (const Field& f : *list)
        v.emplace_back(ids_.fields[c.type + "->" + f.name + ":" + f.type], f.flags);
      std::sort(v.begin(), v.end());
      uint32_t prev = 0;
      // Indices are stored as differences within each list, starting again from 0: fields 4 and 7
      // are written as 4 and 3. The sort is needed because an unsigned difference cannot go
      // backwards.
      for (const auto& x : v) app(b_, uleb(x.first - prev)), app(b_, uleb(x.second)), prev = x.first;
    }
    for (const auto* list : {&c.direct, &c.virtuals}) {
      std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> v;
      for (const Method& m : *list) {
        std::string key = method_key(c.type, m);
        // A method without a code callback, such as an abstract or native one, has no entry and
        // gets code offset 0.
        auto co = code_off_.find({ci, key});
        v.emplace_back(ids_.methods[key], m.flags, co == code_off_.end() ? 0 : co->second);
      }
      std::sort(v.begin(), v.end());
      uint32_t prev = 0;
      for (const auto& [idx, flags, off] : v)
        app(b_, uleb(idx - prev)), app(b_, uleb(flags)), app(b_, uleb(off)), prev = idx;
    }
  }

  void class_data_and_values() {
    class_data_.assign(c_.classes.size(), 0), static_values_.assign(c_.classes.size(), 0);
    Section* sec = nullptr;
    for (size_t ci = 0; ci < c_.classes.size(); ++ci) {
      // The offset stays 0, which marks a class without class data. Its static values, if any, are
      // still written below.
      if (c_.classes[ci].no_class_data) continue;
      if (!sec) sec = &section(0x2000);
      ++sec->count;
      class_data_[ci] = uint32_t(b_.size());
      class_data_item(ci);
    }
    sec = nullptr;
    for (size_t ci = 0; ci < c_.classes.size(); ++ci) {
      const Class& c = c_.classes[ci];
      if (c.static_values.empty()) continue;
      if (!sec) sec = &section(0x2005);
      ++sec->count;
      static_values_[ci] = uint32_t(b_.size());
      app(b_, uleb(uint32_t(c.static_values.size())));
      for (const auto& v : c.static_values) app(b_, v(ids_));
    }
  }

  // Call site items: encoded arrays, in call site order (so the ids come
  // out sorted by offset), listed with the static values as encoded array
  // items.
  void call_site_items() {
    if (c_.call_sites.empty()) return;
    // Static values, when present, were the last section opened, so the call sites continue that
    // entry. A second entry of the same type would break the map's rule of one per type. No
    // section may be opened between the two phases.
    Section& sec = map_.back().type == 0x2005 ? map_.back() : section(0x2005);
    for (size_t i = 0; i < c_.call_sites.size(); ++i) {
      put32(b_, call_site_ids_ + 4 * uint32_t(i), uint32_t(b_.size()));
      app(b_, uleb(uint32_t(c_.call_sites[i].size())));
      for (const auto& v : c_.call_sites[i]) app(b_, v(ids_));
      ++sec.count;
    }
  }

  void class_defs_and_extension_ids() {
    for (size_t ci = 0; ci < c_.classes.size(); ++ci) {
      const Class& c = c_.classes[ci];
      const size_t at = class_defs_ + 32 * ci;
      put32(b_, at, ids_.types[c.type]);
      put32(b_, at + 4, c.flags);
      // Absent indices are marked 0xFFFFFFFF because 0 is a valid index; absent offsets use 0,
      // which no data item can have.
      put32(b_, at + 8, c.super.empty() ? 0xFFFFFFFFu : ids_.types[c.super]);
      put32(b_, at + 12, c.interfaces.empty() ? 0 : lists_[type_ids_of(c.interfaces)]);
      put32(b_, at + 16, c.source.empty() ? 0xFFFFFFFFu : ids_.strings[c.source]);
      put32(b_, at + 20, directory_[ci]);
      put32(b_, at + 24, class_data_[ci]);
      put32(b_, at + 28, static_values_[ci]);
    }
    for (size_t i = 0; i < c_.method_handles.size(); ++i) {
      const MethodHandle& h = c_.method_handles[i];
      const size_t at = method_handles_ + 8 * i;
      put16(b_, at, h.kind);
      put16(b_, at + 4, h.kind <= 3 ? ids_.fields[h.member] : ids_.methods[h.member]);
    }
  }

  void map_and_trailer() {
    align(b_);
    map_off_ = uint32_t(b_.size());
    // The map lists itself, and its offset is kept for the header.
    map_.push_back({0x1000, 1, map_off_});
    std::vector<Section> live;
    // Drops entries whose count is zero and orders the rest by offset, as a DEX map must be.
    for (const Section& s : map_)
      if (s.count) live.push_back(s);
    std::sort(live.begin(), live.end(), [](const Section& x, const Section& y) { return x.off < y.off; });
    app32(b_, uint32_t(live.size()));
    for (const Section& s : live) app16(b_, s.type), app16(b_, 0), app32(b_, s.count), app32(b_, s.off);
    // The trailer follows the map but precedes the header phase, so the file size, data size and
    // checksum all include it.
    app(b_, c_.trailer);
  }

  void header(const char* version) {
    memcpy(b_.data(), "dex\n", 4);
    // Exactly three characters are copied, so version must supply at least that many, as "035"
    // does.
    memcpy(b_.data() + 4, version, 3);
    b_[7] = 0;
    put32(b_, 0x20, uint32_t(b_.size()));
    put32(b_, 0x24, 0x70);
    put32(b_, 0x28, 0x12345678);
    put32(b_, 0x34, map_off_);
    const uint32_t table[][3] = {{0x38, S_, string_ids_}, {0x40, T_, type_ids_},
                                 {0x48, P_, proto_ids_},  {0x50, F_, field_ids_},
                                 {0x58, M_, method_ids_}, {0x60, C_, class_defs_}};
    // An empty table records offset 0 instead of the place where it would have started.
    for (const auto& t : table) put32(b_, t[0], t[1]), put32(b_, t[0] + 4, t[1] ? t[2] : 0);
    put32(b_, 0x68, uint32_t(b_.size()) - data_);
    put32(b_, 0x6C, data_);
    // Must stay the last write, because the checksum covers the sizes and offsets stored above.
    fix_checksum(&b_);
  }

  const Contents& c_;
  Ids& ids_;
  // Sets remove duplicates and, for strings, already give the byte order in which the indices are
  // assigned.
  std::set<std::string> strings_, types_, fields_, methods_;
  std::map<std::string, Proto> protos_;
  std::vector<std::string> type_list_, proto_list_, field_list_, method_list_;
  uint32_t S_ = 0, T_ = 0, P_ = 0, F_ = 0, M_ = 0, C_ = 0;
  uint32_t string_ids_ = 0, type_ids_ = 0, proto_ids_ = 0, field_ids_ = 0, method_ids_ = 0,
           class_defs_ = 0, call_site_ids_ = 0, method_handles_ = 0, data_ = 0, map_off_ = 0;
  Bytes b_;
  std::vector<Section> map_;
  std::map<std::vector<uint32_t>, uint32_t> lists_;
  // The class position is part of the key, so two class entries that share a descriptor and a
  // method keep separate items.
  std::map<MethodRef, uint32_t> debug_off_, code_off_;
  // Offsets by class position, with 0 for none.
  std::vector<uint32_t> directory_, class_data_, static_values_;
};

}  // namespace

// A fresh Layout each time lets the same contents be built again, for instance with another
// version. Every build runs the callbacks anew and rewrites ids_.
Bytes DexBuilder::build(const char* version) const { return Layout(c_, ids_).build(version); }

}  // namespace dextest
