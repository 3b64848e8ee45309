// Reading archives of version 0. Their writer gave the first index operand
// of filled-new-array and the first register of the five invoke kinds the
// other's stream, and rotated some register fields. Our writer never makes
// such archives (it writes version 6); this path only reads old ones.
//
// The choice to read through the swapped view is made once per archive, at
// its first DEX member, from whether any of the affected streams holds data
// then: later members see those streams partly consumed and must not decide
// again. Archives are told apart by their stream table.
#include <string.h>

#include <mutex>
#include <unordered_set>
#include <vector>

#include "quillfold/dex/compat.h"
#include "quillfold/dex/formats.h"
#include "quillfold/kernel/bytes.h"
#include "quillfold/kernel/quillfold.h"

namespace qfdex {
namespace {

std::mutex g_lock;
// Stream tables of version-0 archives seen so far, with their choice.
std::vector<std::pair<const quillfold_stream_table*, bool>> g_choices;

// filled-new-array: A<-C, C<-D, D<-E, E<-F, F<-G, G<-A. invoke with five
// arguments: C<-D, D<-E, E<-F, F<-G, G<-C. All read before any change.
void rotate(uint16_t* u, bool filled) {
  unsigned a = u[0] >> 12, g = (u[0] >> 8) & 0xF;
  unsigned c = u[2] & 0xF, d = (u[2] >> 4) & 0xF, e = (u[2] >> 8) & 0xF, f = u[2] >> 12;
  unsigned na = filled ? c : a, ng = filled ? a : c;
  u[0] = static_cast<uint16_t>((u[0] & 0xFF) | ng << 8 | na << 12);
  u[2] = static_cast<uint16_t>(d | e << 4 | f << 8 | g << 12);
}

void repair_code(uint8_t* b, uint32_t size, uint32_t off) {
  qfbytes::Reader r{b, size, 0};
  uint32_t insns = r.u32_at(uint64_t(off) + 12);
  if (!r.ok() || insns > (size - off - 16) / 2) return;
  uint8_t* code = b + off + 16;
  auto unit = [&](uint64_t i) { return qfbytes::load_le16(code + 2 * i); };
  for (uint64_t at = 0; at < insns;) {
    uint16_t u0 = unit(at);
    uint64_t n;
    if (u0 == 0x0100 && at + 2 <= insns) {
      n = 4 + 2ull * unit(at + 1);
    } else if (u0 == 0x0200 && at + 2 <= insns) {
      n = 2 + 4ull * unit(at + 1);
    } else if (u0 == 0x0300 && at + 4 <= insns) {
      uint64_t bytes = uint64_t(unit(at + 1)) * (unit(at + 2) | uint32_t(unit(at + 3)) << 16);
      n = 4 + (bytes + 1) / 2;
    } else {
      uint8_t op = u0 & 0xFF;
      Format f = opcode_format(op);
      n = f == kNone ? 1 : format_info(f).units;
      if (at + n > insns) return;
      bool filled = op == 0x24;
      bool invoke5 = op >= 0x6E && op <= 0x72 && (u0 >> 12) == 5;
      if (filled || invoke5) {
        uint16_t u[3] = {u0, unit(at + 1), unit(at + 2)};
        rotate(u, filled);
        for (int i : {0, 2}) {
          code[2 * (at + i)] = static_cast<uint8_t>(u[i]);
          code[2 * (at + i) + 1] = static_cast<uint8_t>(u[i] >> 8);
        }
      }
    }
    at += n;
  }
}

}  // namespace

bool version0_view_needed(quillfold_driver_context* ctx) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const auto& c : g_choices)
    if (c.first == ctx->streams) return c.second;
  bool data = false;
  for (unsigned slot : {290u, 882u, 890u, 898u, 906u, 914u}) {
    const quillfold_stream_table* t = ctx->streams;
    if (slot < t->slot_count && t->slots[slot] && t->slots[slot]->count) data = true;
  }
  g_choices.emplace_back(ctx->streams, data);
  return data;
}

// Every code item of the rebuilt file, each once: reached from the class
// definitions' class data.
void version0_repair(quillfold_file* file) {
  qfbytes::Reader r{file->bytes, file->size, 0};
  uint32_t count = r.u32_at(0x60), defs = r.u32_at(0x64);
  if (!r.ok() || defs > file->size || count > (file->size - defs) / 32) return;
  std::unordered_set<uint32_t> done;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t data = r.u32_at(uint64_t(defs) + 32ull * i + 24);
    if (!r.ok() || data == 0) continue;
    r.pos = data;
    uint32_t n[4];
    for (uint32_t& v : n) v = r.uleb();
    for (uint64_t k = 0; k < uint64_t(n[0]) + n[1] && r.ok(); ++k) r.uleb(), r.uleb();
    for (uint64_t k = 0; k < uint64_t(n[2]) + n[3] && r.ok(); ++k) {
      r.uleb();
      r.uleb();
      uint32_t code = r.uleb();
      if (r.ok() && code && done.insert(code).second) repair_code(file->bytes, file->size, code);
    }
  }
}

}  // namespace qfdex
