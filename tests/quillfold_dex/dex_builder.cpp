#include "tests/quillfold_dex/dex_builder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace dextest {
namespace {

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "dex_builder: %s\n", what.c_str());
  abort();
}

uint32_t find(const std::map<std::string, uint32_t>& m, const std::string& k, const char* what) {
  auto it = m.find(k);
  if (it == m.end()) die(std::string("unknown ") + what + " " + k);
  return it->second;
}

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

MethodKey parse_method(const std::string& key) {
  size_t arrow = key.find("->"), open = key.find('('), close = key.find(')');
  if (arrow == std::string::npos || open == std::string::npos || close == std::string::npos)
    die("bad method key " + key);
  return {key.substr(0, arrow), key.substr(arrow + 2, open - arrow - 2), key.substr(close + 1),
          split_descriptors(key.substr(open + 1, close - open - 1))};
}

std::string method_key(const std::string& cls, const Method& m) {
  std::string k = cls + "->" + m.name + "(";
  for (const auto& p : m.params) k += p;
  return k + ")" + m.ret;
}

char shorty_char(const std::string& d) { return d[0] == '[' ? 'L' : d[0]; }

std::string proto_key(const std::string& ret, const std::vector<std::string>& params) {
  std::string k = "(";
  for (const auto& p : params) k += p;
  return k + ")" + ret;
}

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void app(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
void app16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void app32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void align(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// UTF-16 units of a MUTF-8 text (1-, 2- and 3-byte sequences).
uint32_t mutf8_units(const std::string& s) {
  uint32_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

uint32_t ins_words(const Method& m, bool is_static) {
  uint32_t n = is_static ? 0 : 1;
  for (const auto& p : m.params) n += (p == "J" || p == "D") ? 2 : 1;
  return n;
}

}  // namespace

uint32_t Ids::string(const std::string& s) const {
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

Bytes uleb(uint32_t v) {
  Bytes b;
  while (v >= 0x80) b.push_back(uint8_t(v | 0x80)), v >>= 7;
  b.push_back(uint8_t(v));
  return b;
}
Bytes sleb(int32_t v) {
  Bytes b;
  for (;;) {
    uint8_t x = v & 0x7F;
    v >>= 7;
    if ((v == 0 && !(x & 0x40)) || (v == -1 && (x & 0x40))) return b.push_back(x), b;
    b.push_back(x | 0x80);
  }
}

namespace {
// Shortest little-endian form of a signed or unsigned value.
Bytes ev_number(uint8_t type, uint64_t v, bool is_signed) {
  unsigned n = 8;
  while (n > 1) {
    uint64_t top = v >> (8 * (n - 1)) & 0xFF;
    uint8_t below = uint8_t(v >> (8 * (n - 2)));
    if (is_signed ? ((top == 0 && !(below & 0x80)) || (top == 0xFF && (below & 0x80))) : top == 0)
      --n;
    else
      break;
  }
  Bytes b{uint8_t((n - 1) << 5 | type)};
  for (unsigned i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
}  // namespace

Bytes ev_int(int32_t v) { return ev_number(0x04, uint64_t(int64_t(v)), true); }
Bytes ev_byte(int8_t v) { return {0x00, uint8_t(v)}; }
Bytes ev_long(int64_t v) { return ev_number(0x06, uint64_t(v), true); }
Bytes ev_string(uint32_t idx) { return ev_number(0x17, idx, false); }
Bytes ev_type(uint32_t idx) { return ev_number(0x18, idx, false); }
Bytes ev_bool(bool v) { return {uint8_t((v ? 1 : 0) << 5 | 0x1F)}; }
Bytes ev_null() { return {0x1E}; }
Bytes ev_array(const std::vector<Bytes>& items) {
  Bytes b{0x1C};
  app(b, uleb(static_cast<uint32_t>(items.size())));
  for (const auto& i : items) app(b, i);
  return b;
}

void fix_checksum(Bytes* dex) {
  uint32_t a = 1, b = 0;
  for (size_t i = 12; i < dex->size(); ++i) {
    a = (a + (*dex)[i]) % 65521;
    b = (b + a) % 65521;
  }
  put32(*dex, 8, b << 16 | a);
}

Bytes DexBuilder::build(const char* version) const {
  // 1. Every name, from the classes and from a collecting pass over code
  //    and values.
  Ids& ids = ids_;
  ids = Ids();
  std::set<std::string> strings(extra_strings_.begin(), extra_strings_.end()), types;
  std::set<std::string> fields, methods;
  auto want_type = [&](const std::string& d) { types.insert(d), strings.insert(d); };
  auto want_method = [&](const std::string& key) {
    MethodKey k = parse_method(key);
    methods.insert(key);
    want_type(k.cls), want_type(k.ret), strings.insert(k.name);
    std::string shorty(1, shorty_char(k.ret));
    for (const auto& p : k.params) want_type(p), shorty += shorty_char(p);
    strings.insert(shorty);
  };
  auto want_field = [&](const std::string& key) {
    size_t arrow = key.find("->"), colon = key.find(':');
    fields.insert(key);
    want_type(key.substr(0, arrow)), want_type(key.substr(colon + 1));
    strings.insert(key.substr(arrow + 2, colon - arrow - 2));
  };
  Ids collect;
  collect.collecting = true;
  auto want_annotations = [&](const std::vector<Annotation>& set) {
    for (const auto& a : set) {
      want_type(a.type);
      for (const auto& e : a.elements) strings.insert(e.first), e.second(collect);
    }
  };
  for (const Class& c : classes_) {
    want_type(c.type);
    if (!c.super.empty()) want_type(c.super);
    if (!c.source.empty()) strings.insert(c.source);
    for (const auto& i : c.interfaces) want_type(i);
    for (const auto* list : {&c.static_fields, &c.instance_fields})
      for (const Field& f : *list) want_field(c.type + "->" + f.name + ":" + f.type);
    for (const auto* list : {&c.direct, &c.virtuals})
      for (const Method& m : *list) {
        want_method(method_key(c.type, m));
        if (m.code) m.code(collect);
        for (const Try& t : m.tries)
          for (const auto& ct : t.catches) want_type(ct.first);
        for (const auto& n : m.debug_info.param_names)
          if (!n.empty()) strings.insert(n);
        for (const auto& set : m.param_annotations) want_annotations(set);
      }
    for (const auto& v : c.static_values) v(collect);
    want_annotations(c.annotations);
  }
  for (const auto& s : collect.want_strings) strings.insert(s);
  for (const auto& t : collect.want_types) want_type(t);
  for (const auto& f : collect.want_fields) want_field(f);
  for (const auto& m : collect.want_methods) want_method(m);

  // 2. Sorted tables.
  uint32_t n = 0;
  for (const auto& s : strings) ids.strings[s] = n++;  // ASCII names: byte order
  std::vector<std::string> type_list(types.begin(), types.end());
  std::sort(type_list.begin(), type_list.end(),
            [&](const std::string& a, const std::string& b) { return ids.strings[a] < ids.strings[b]; });
  for (uint32_t i = 0; i < type_list.size(); ++i) ids.types[type_list[i]] = i;
  struct Proto {
    std::string ret;
    std::vector<std::string> params;
  };
  std::map<std::string, Proto> protos;
  for (const auto& m : methods) {
    MethodKey k = parse_method(m);
    protos[proto_key(k.ret, k.params)] = {k.ret, k.params};
  }
  auto type_ids_of = [&](const std::vector<std::string>& v) {
    std::vector<uint32_t> out;
    for (const auto& t : v) out.push_back(ids.types[t]);
    return out;
  };
  std::vector<std::string> proto_list;
  for (const auto& p : protos) proto_list.push_back(p.first);
  std::sort(proto_list.begin(), proto_list.end(), [&](const std::string& a, const std::string& b) {
    const Proto &pa = protos[a], &pb = protos[b];
    return std::make_tuple(ids.types[pa.ret], type_ids_of(pa.params)) <
           std::make_tuple(ids.types[pb.ret], type_ids_of(pb.params));
  });
  std::map<std::string, uint32_t> proto_idx;
  for (uint32_t i = 0; i < proto_list.size(); ++i) proto_idx[proto_list[i]] = i;
  std::vector<std::string> field_list(fields.begin(), fields.end());
  auto field_tuple = [&](const std::string& key) {
    size_t arrow = key.find("->"), colon = key.find(':');
    return std::make_tuple(ids.types[key.substr(0, arrow)],
                           ids.strings[key.substr(arrow + 2, colon - arrow - 2)],
                           ids.types[key.substr(colon + 1)]);
  };
  std::sort(field_list.begin(), field_list.end(),
            [&](const std::string& a, const std::string& b) { return field_tuple(a) < field_tuple(b); });
  for (uint32_t i = 0; i < field_list.size(); ++i) ids.fields[field_list[i]] = i;
  std::vector<std::string> method_list(methods.begin(), methods.end());
  auto method_tuple = [&](const std::string& key) {
    MethodKey k = parse_method(key);
    return std::make_tuple(ids.types[k.cls], ids.strings[k.name],
                           proto_idx[proto_key(k.ret, k.params)]);
  };
  std::sort(method_list.begin(), method_list.end(), [&](const std::string& a, const std::string& b) {
    return method_tuple(a) < method_tuple(b);
  });
  for (uint32_t i = 0; i < method_list.size(); ++i) ids.methods[method_list[i]] = i;

  // 3. Layout: header and id tables, then the data items.
  const uint32_t S = uint32_t(strings.size()), T = uint32_t(type_list.size()),
                 P = uint32_t(proto_list.size()), F = uint32_t(field_list.size()),
                 M = uint32_t(method_list.size()), C = uint32_t(classes_.size());
  const uint32_t string_ids = 0x70, type_ids = string_ids + 4 * S, proto_ids = type_ids + 4 * T,
                 field_ids = proto_ids + 12 * P, method_ids = field_ids + 8 * F,
                 class_defs = method_ids + 8 * M, data = class_defs + 32 * C;
  Bytes b(data, 0);
  struct Section {
    uint16_t type;
    uint32_t count = 0, off = 0;
  };
  std::vector<Section> map = {{0x0000, 1, 0}};
  if (S) map.push_back({0x0001, S, string_ids});
  if (T) map.push_back({0x0002, T, type_ids});
  if (P) map.push_back({0x0003, P, proto_ids});
  if (F) map.push_back({0x0004, F, field_ids});
  if (M) map.push_back({0x0005, M, method_ids});
  if (C) map.push_back({0x0006, C, class_defs});
  auto section = [&](uint16_t type) -> Section& {
    map.push_back({type, 0, uint32_t(b.size())});
    return map.back();
  };

  // string data
  {
    Section& sec = section(0x2002);
    for (const auto& s : strings) {
      put32(b, string_ids + 4 * ids.strings[s], uint32_t(b.size()));
      if (long_sizes_ && mutf8_units(s) < 128)
        b.push_back(uint8_t(mutf8_units(s) | 0x80)), b.push_back(0);
      else
        app(b, uleb(mutf8_units(s)));
      b.insert(b.end(), s.begin(), s.end());
      b.push_back(0);
      ++sec.count;
    }
  }
  // type lists, shared by content
  std::map<std::vector<uint32_t>, uint32_t> lists;
  {
    std::vector<std::vector<uint32_t>> wanted;
    for (const auto& p : proto_list)
      if (!protos[p].params.empty()) wanted.push_back(type_ids_of(protos[p].params));
    for (const Class& c : classes_)
      if (!c.interfaces.empty()) wanted.push_back(type_ids_of(c.interfaces));
    if (!wanted.empty()) {
      align(b);
      Section& sec = section(0x1001);
      for (const auto& w : wanted) {
        if (lists.count(w)) continue;
        align(b);
        lists[w] = uint32_t(b.size());
        app32(b, uint32_t(w.size()));
        for (uint32_t t : w) app16(b, t);
        ++sec.count;
      }
    }
  }
  for (uint32_t i = 0; i < T; ++i) put32(b, type_ids + 4 * i, ids.strings[type_list[i]]);
  for (uint32_t i = 0; i < P; ++i) {
    const Proto& p = protos[proto_list[i]];
    std::string shorty(1, shorty_char(p.ret));
    for (const auto& x : p.params) shorty += shorty_char(x);
    put32(b, proto_ids + 12 * i, ids.strings[shorty]);
    put32(b, proto_ids + 12 * i + 4, ids.types[p.ret]);
    put32(b, proto_ids + 12 * i + 8, p.params.empty() ? 0 : lists[type_ids_of(p.params)]);
  }
  for (uint32_t i = 0; i < F; ++i) {
    const std::string& key = field_list[i];
    auto [cls, name, type] = field_tuple(key);
    put16(b, field_ids + 8 * i, cls);
    put16(b, field_ids + 8 * i + 2, type);
    put32(b, field_ids + 8 * i + 4, name);
  }
  for (uint32_t i = 0; i < M; ++i) {
    auto [cls, name, proto] = method_tuple(method_list[i]);
    put16(b, method_ids + 8 * i, cls);
    put16(b, method_ids + 8 * i + 2, proto);
    put32(b, method_ids + 8 * i + 4, name);
  }

  // debug info and code items, per method in class order
  std::map<std::pair<size_t, std::string>, uint32_t> debug_off, code_off;
  for (int pass = 0; pass < 2; ++pass) {
    Section* sec = nullptr;
    for (size_t ci = 0; ci < classes_.size(); ++ci) {
      const Class& c = classes_[ci];
      for (const auto* list : {&c.direct, &c.virtuals})
        for (const Method& m : *list) {
          std::string key = method_key(c.type, m);
          if (pass == 0 && m.debug) {
            if (!sec) sec = &section(0x2003);
            debug_off[{ci, key}] = uint32_t(b.size());
            app(b, uleb(m.debug_info.line_start));
            app(b, uleb(uint32_t(m.debug_info.param_names.size())));
            for (const auto& pn : m.debug_info.param_names)
              app(b, uleb(pn.empty() ? 0 : ids.strings[pn] + 1));
            app(b, m.debug_info.program);
            ++sec->count;
          }
          if (pass == 1 && m.code) {
            align(b);
            if (!sec) sec = &section(0x2001);
            code_off[{ci, key}] = uint32_t(b.size());
            std::vector<uint16_t> insns = m.code(ids);
            const bool is_static = m.flags & 0x8;
            uint32_t ins = m.ins ? m.ins : ins_words(m, is_static);
            uint32_t regs = std::max<uint32_t>(m.registers, ins);
            app16(b, regs), app16(b, ins), app16(b, m.outs), app16(b, uint32_t(m.tries.size()));
            auto d = debug_off.find({ci, key});
            app32(b, d == debug_off.end() ? 0 : d->second);
            app32(b, uint32_t(insns.size()));
            for (uint16_t u : insns) app16(b, u);
            if (!m.tries.empty()) {
              if (insns.size() & 1) app16(b, 0);
              Bytes handlers = uleb(uint32_t(m.tries.size()));
              std::vector<uint32_t> handler_at;
              for (const Try& t : m.tries) {
                handler_at.push_back(uint32_t(handlers.size()));
                int32_t size = int32_t(t.catches.size());
                app(handlers, sleb(t.catch_all >= 0 ? -size : size));
                for (const auto& ct : t.catches)
                  app(handlers, uleb(ids.types[ct.first])), app(handlers, uleb(ct.second));
                if (t.catch_all >= 0) app(handlers, uleb(uint32_t(t.catch_all)));
              }
              for (size_t k = 0; k < m.tries.size(); ++k)
                app32(b, m.tries[k].start), app16(b, m.tries[k].count), app16(b, handler_at[k]);
              app(b, handlers);
            }
            ++sec->count;
          }
        }
    }
  }

  // annotations: items, sets, ref lists, directories
  std::vector<uint32_t> directory(classes_.size(), 0);
  {
    auto item = [&](const Annotation& a) {
      uint32_t at = uint32_t(b.size());
      b.push_back(a.visibility);
      app(b, uleb(ids.types[a.type]));
      app(b, uleb(uint32_t(a.elements.size())));
      for (const auto& e : a.elements) app(b, uleb(ids.strings[e.first])), app(b, e.second(ids));
      return at;
    };
    std::vector<std::vector<uint32_t>> class_items(classes_.size());
    std::map<std::pair<size_t, std::string>, std::vector<std::vector<uint32_t>>> param_items;
    Section* sec = nullptr;
    for (size_t ci = 0; ci < classes_.size(); ++ci) {
      const Class& c = classes_[ci];
      // A set lists its annotations by type index.
      std::vector<Annotation> sorted = c.annotations;
      std::sort(sorted.begin(), sorted.end(), [&](const Annotation& x, const Annotation& y) {
        return ids.types[x.type] < ids.types[y.type];
      });
      for (const auto& a : sorted) {
        if (!sec) sec = &section(0x2004);
        class_items[ci].push_back(item(a)), ++sec->count;
      }
      for (const auto* list : {&c.direct, &c.virtuals})
        for (const Method& m : *list)
          for (const auto& set : m.param_annotations) {
            auto& v = param_items[{ci, method_key(c.type, m)}];
            v.emplace_back();
            for (const auto& a : set) {
              if (!sec) sec = &section(0x2004);
              v.back().push_back(item(a)), ++sec->count;
            }
          }
    }
    std::vector<uint32_t> class_set(classes_.size(), 0);
    std::map<std::pair<size_t, std::string>, std::vector<uint32_t>> param_sets;
    sec = nullptr;
    auto set = [&](const std::vector<uint32_t>& items) {
      align(b);
      if (!sec) sec = &section(0x1003);
      ++sec->count;
      uint32_t at = uint32_t(b.size());
      app32(b, uint32_t(items.size()));
      for (uint32_t i : items) app32(b, i);
      return at;
    };
    for (size_t ci = 0; ci < classes_.size(); ++ci)
      if (!class_items[ci].empty()) class_set[ci] = set(class_items[ci]);
    for (const auto& [key, sets] : param_items)
      for (const auto& s : sets) param_sets[key].push_back(set(s));
    std::map<std::pair<size_t, std::string>, uint32_t> ref_lists;
    sec = nullptr;
    for (const auto& [key, sets] : param_sets) {
      align(b);
      if (!sec) sec = &section(0x1002);
      ++sec->count;
      ref_lists[key] = uint32_t(b.size());
      app32(b, uint32_t(sets.size()));
      for (uint32_t s : sets) app32(b, s);
    }
    sec = nullptr;
    for (size_t ci = 0; ci < classes_.size(); ++ci) {
      std::vector<std::pair<uint32_t, uint32_t>> params;
      for (const auto& [key, off] : ref_lists)
        if (key.first == ci) params.emplace_back(ids.methods[key.second], off);
      if (!class_set[ci] && params.empty()) continue;
      std::sort(params.begin(), params.end());
      align(b);
      if (!sec) sec = &section(0x2006);
      ++sec->count;
      directory[ci] = uint32_t(b.size());
      app32(b, class_set[ci]), app32(b, 0), app32(b, 0), app32(b, uint32_t(params.size()));
      for (const auto& p : params) app32(b, p.first), app32(b, p.second);
    }
  }

  // class data and static values
  std::vector<uint32_t> class_data(classes_.size(), 0), static_values(classes_.size(), 0);
  {
    Section* sec = nullptr;
    for (size_t ci = 0; ci < classes_.size(); ++ci) {
      const Class& c = classes_[ci];
      if (c.no_class_data) continue;
      if (!sec) sec = &section(0x2000);
      ++sec->count;
      class_data[ci] = uint32_t(b.size());
      app(b, uleb(uint32_t(c.static_fields.size()))), app(b, uleb(uint32_t(c.instance_fields.size())));
      app(b, uleb(uint32_t(c.direct.size()))), app(b, uleb(uint32_t(c.virtuals.size())));
      for (const auto* list : {&c.static_fields, &c.instance_fields}) {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const Field& f : *list) v.emplace_back(ids.fields[c.type + "->" + f.name + ":" + f.type], f.flags);
        std::sort(v.begin(), v.end());
        uint32_t prev = 0;
        for (const auto& x : v) app(b, uleb(x.first - prev)), app(b, uleb(x.second)), prev = x.first;
      }
      for (const auto* list : {&c.direct, &c.virtuals}) {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> v;
        for (const Method& m : *list) {
          std::string key = method_key(c.type, m);
          auto co = code_off.find({ci, key});
          v.emplace_back(ids.methods[key], m.flags, co == code_off.end() ? 0 : co->second);
        }
        std::sort(v.begin(), v.end());
        uint32_t prev = 0;
        for (const auto& [idx, flags, off] : v)
          app(b, uleb(idx - prev)), app(b, uleb(flags)), app(b, uleb(off)), prev = idx;
      }
    }
    sec = nullptr;
    for (size_t ci = 0; ci < classes_.size(); ++ci) {
      const Class& c = classes_[ci];
      if (c.static_values.empty()) continue;
      if (!sec) sec = &section(0x2005);
      ++sec->count;
      static_values[ci] = uint32_t(b.size());
      app(b, uleb(uint32_t(c.static_values.size())));
      for (const auto& v : c.static_values) app(b, v(ids));
    }
  }
  for (size_t ci = 0; ci < classes_.size(); ++ci) {
    const Class& c = classes_[ci];
    const size_t at = class_defs + 32 * ci;
    put32(b, at, ids.types[c.type]);
    put32(b, at + 4, c.flags);
    put32(b, at + 8, c.super.empty() ? 0xFFFFFFFFu : ids.types[c.super]);
    put32(b, at + 12, c.interfaces.empty() ? 0 : lists[type_ids_of(c.interfaces)]);
    put32(b, at + 16, c.source.empty() ? 0xFFFFFFFFu : ids.strings[c.source]);
    put32(b, at + 20, directory[ci]);
    put32(b, at + 24, class_data[ci]);
    put32(b, at + 28, static_values[ci]);
  }

  // map
  align(b);
  const uint32_t map_off = uint32_t(b.size());
  map.push_back({0x1000, 1, map_off});
  std::vector<Section> live;
  for (const Section& s : map)
    if (s.count) live.push_back(s);
  std::sort(live.begin(), live.end(), [](const Section& x, const Section& y) { return x.off < y.off; });
  app32(b, uint32_t(live.size()));
  for (const Section& s : live) app16(b, s.type), app16(b, 0), app32(b, s.count), app32(b, s.off);
  app(b, trailer_);

  // header
  memcpy(b.data(), "dex\n", 4);
  memcpy(b.data() + 4, version, 3);
  b[7] = 0;
  put32(b, 0x20, uint32_t(b.size()));
  put32(b, 0x24, 0x70);
  put32(b, 0x28, 0x12345678);
  put32(b, 0x34, map_off);
  const uint32_t table[][3] = {{0x38, S, string_ids}, {0x40, T, type_ids}, {0x48, P, proto_ids},
                               {0x50, F, field_ids},  {0x58, M, method_ids}, {0x60, C, class_defs}};
  for (const auto& t : table) put32(b, t[0], t[1]), put32(b, t[0] + 4, t[1] ? t[2] : 0);
  put32(b, 0x68, uint32_t(b.size()) - data);
  put32(b, 0x6C, data);
  fix_checksum(&b);
  return b;
}

}  // namespace dextest
