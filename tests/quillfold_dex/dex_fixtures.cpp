/*
 * Builds small DEX images in memory and pairs them with the result a test should see. Classes are
 * described as data, with bytecode and encoded values as functions that the builder calls once
 * item indexes are known; helpers such as with_code(), one_class() and extension_builder() turn
 * these into bytes. Two tables at the end hand the images out: one of inputs for a rebuild test,
 * one of inputs to be refused, with an error code and a piece of the message. Broken images are
 * made either by describing a bad class or by changing finished bytes, where offsets come from the
 * header and the map.
 */
#include "tests/quillfold_dex/dex_fixtures.h"

#include <string.h>

#include "quillfold/kernel/bytes.h"

namespace dextest {
namespace {

// Access flag bits as DEX stores them. They are ored together, so hello()'s main with kNative
// added gives 0x1 | 0x8 | 0x100 = 0x109, the number a refusal text below expects.
constexpr uint32_t kPublic = 0x1, kStatic = 0x8, kFinal = 0x10, kNative = 0x100,
                   kInterface = 0x200, kAbstract = 0x400, kConstructor = 0x10000;

// Leaves code empty and registers at 0, which describes a native or abstract method without a code
// item. A caller that wants a body must set both afterwards.
Method method(const char* name, const char* ret, std::vector<std::string> params,
              uint32_t flags) {
  Method m;
  m.name = name, m.ret = ret, m.params = std::move(params), m.flags = flags;
  return m;
}

// Split a 32-bit operand into code units, which bytecode stores low half first: 100000 is 0x186A0,
// so lo gives 0x86A0 and hi gives 0x0001. For a lone 16-bit index lo cuts off the rest, so the
// index has to be below 65536.
uint16_t lo(uint32_t v) { return static_cast<uint16_t>(v); }
uint16_t hi(uint32_t v) { return static_cast<uint16_t>(v >> 16); }

// public Hello() { super(); }
Method constructor() {
  Method m = method("<init>", "V", {}, kPublic | kConstructor);
  m.code = [](const Ids& ids) -> std::vector<uint16_t> {
    // invoke-direct {v0} and return-void. The top digit of 0x1070 is the argument count, the low
    // byte the opcode, and the third unit lists the registers, here v0 for `this`.
    return {0x1070, lo(ids.method("Ljava/lang/Object;-><init>()V")), 0x0000, 0x000E};
  };
  // `this` is the one register, and it is also the one argument passed to the super constructor.
  m.registers = 1, m.outs = 1;
  return m;
}

// public static void main(String[] args) { System.out.println("Hello"); }
Class hello(bool debug = true) {
  Class c;
  c.type = "LHello;";
  c.source = "Hello.java";
  c.direct.push_back(constructor());
  Method main = method("main", "V", {"[Ljava/lang/String;"}, kPublic | kStatic);
  main.code = [](const Ids& ids) -> std::vector<uint16_t> {
    // sget-object v0 at unit 0, const-string v1 at 2, invoke-virtual {v0, v1} at 4, return-void at
    // 7. The string array parameter takes the last of the three registers, v2, so v0 and v1 are
    // free.
    return {0x0062, lo(ids.field("Ljava/lang/System;->out:Ljava/io/PrintStream;")),
            0x011A, lo(ids.string("Hello")),
            0x206E, lo(ids.method("Ljava/io/PrintStream;->println(Ljava/lang/String;)V")), 0x0010,
            0x000E};
  };
  main.registers = 3, main.outs = 2;
  if (debug) {
    // The first line is 3 and the one parameter is named. The special opcode 0x1A lies 16 above
    // the first one, 0x0A, and so adds 16 / 15 = 1 to the pc: 3 + 1 = 4, the address of the
    // println call.
    main.debug = true;
    // prologue end, advance pc by 3, a special opcode, end.
    main.debug_info = {3, {"args"}, {0x07, 0x01, 0x03, 0x1A, 0x00}};
  }
  // main has to stay second: refusal fixtures below reach it as direct[1] to change its flags.
  c.direct.push_back(main);
  return c;
}

Bytes one_class(const Class& c, const char* version = "035") {
  DexBuilder b;
  b.add_class(c);
  return b.build(version);
}

// A class with one static method `run` whose code is given.
Class with_code(std::function<std::vector<uint16_t>(const Ids&)> code, uint16_t registers = 8,
                std::vector<Try> tries = {}) {
  // The method is static and takes no parameters, so no register holds an argument on entry and
  // the given code may use them all. With the default of 8 these are v0 to v7; outs is fixed at 2,
  // enough for calls of up to two argument registers.
  Class c;
  c.type = "LCode;";
  Method m = method("run", "V", {}, kPublic | kStatic);
  m.code = std::move(code);
  m.registers = registers;
  m.outs = 2;
  m.tries = std::move(tries);
  c.direct.push_back(m);
  return c;
}

Bytes switches() {
  // Payload offsets and case targets both count from the switch instruction, not from the payload:
  // 3 + 15 = 18 finds the sparse payload, and its targets of 6 give 3 + 6 = 9, the return.
  // Payloads must start on an even unit, as 10, 18 and 28 do, and sparse keys must ascend. The
  // three data bytes fill two units, the last one half used.
  return one_class(with_code([](const Ids&) -> std::vector<uint16_t> {
    return {
        0x012B, 10, 0,   // 0: packed-switch v1, +10
        0x012C, 15, 0,   // 3: sparse-switch v1, +15
        0x0026, 22, 0,   // 6: fill-array-data v0, +22
        0x000E,          // 9: return-void
        0x0100, 2, 10, 0, 9, 0, 9, 0,           // 10: packed payload, keys 10, 11
        0x0200, 2, 5, 0, 100, 0, 6, 0, 6, 0,    // 18: sparse payload, keys 5, 100
        0x0300, 1, 3, 0, 0x0201, 0x0003,        // 28: fill-array-data, 3 bytes
    };
  }));
}

// Two try ranges in ascending order, one with a typed handler and one with only a catch-all. `odd`
// picks code of 5 units instead of 4: try items are aligned to four bytes, so an odd length needs
// one padding unit before them. Handler addresses shift with the code and must be changed together
// with it.
Bytes tries(bool odd) {
  // The handler at 3 lies after the throw, so the walk goes on past it.
  std::vector<Try> t = {{0, 1, {{"Ljava/lang/Exception;", odd ? 3u : 2u}}, -1},
                        {odd ? 2u : 1u, 1, {}, odd ? 4 : 3}};
  return one_class(with_code(
      [odd](const Ids&) -> std::vector<uint16_t> {
        // const/16 v0 takes units 0 and 1, throw is at 2, the typed handler's move-exception at 3
        // and the catch-all handler, a second throw, at 4. In the short form const/4 takes one
        // unit, so these addresses are each one lower.
        if (odd) return {0x0013, 1, 0x0027, 0x000D, 0x0027};  // 5 units: padded
        return {0x0012, 0x0027, 0x000D, 0x000E};
      },
      2, t));
}

Bytes wide_forms() {
  // The branches make each instruction reachable: 20 goes to 24 or falls to 22, 22 jumps over the
  // goto/32 to 27, and 24 and 29 return to 0. No path returns from the method. Inserting an
  // instruction shifts these distances, and all four must then be worked out again.
  Class c = with_code(
      [](const Ids& ids) -> std::vector<uint16_t> {
        // The function runs inside build(), so it can look up `two` although that method is added
        // to the class only further down.
        uint16_t m = lo(ids.method("LCode;->two(II)V"));
        return {
            0x0018, 0xDEF0, 0x9ABC, 0x5678, 0x1234,  // 0: const-wide v0
            0x0003, 300, 0,                          // 5: move/16 v300, v0
            0x0114, lo(100000), hi(100000),          // 8: const v1, 100000
            0x0115, 0x7F00,                          // 11: const/high16 v1
            0x01D8, 0xFD01,                          // 13: add-int/lit8 v1, v1, -3
            0x11D0, 1000,                            // 15: add-int/lit16 v1, v1, 1000
            0x0277, m, 300,                          // 17: invoke-static/range {v300, v301}
            0x0139, 4,                               // 20: if-nez v1, +4
            0x0029, 5,                               // 22: goto/16 +5
            0x002A, lo(uint32_t(-24)), hi(uint32_t(-24)),  // 24: goto/32 -24
            0x0144, 0x0302,                          // 27: aget v1, v2, v3
            0xE328,                                  // 29: goto -29 (back to 0)
        };
      },
      302);
  // The callee takes two ints and needs a register for each, even though it does nothing but
  // return. The range call passes v300 and v301 to it, which is why the caller has 302 registers.
  Method two = method("two", "V", {"I", "I"}, kPublic | kStatic);
  two.code = [](const Ids&) -> std::vector<uint16_t> { return {0x000E}; };
  two.registers = 2;
  c.direct.push_back(two);
  return one_class(c);
}

// One method of 5000 blocks of the common forms (registers inline and in
// their own streams, a field access, a call, a branch): its values fill
// more than a 64 KiB page of the opcode stream, so the rebuild meets that
// stream's page end inside the method.
Bytes long_method() {
  // A block is 1 + 1 + 2 + 2 + 3 + 2 = 11 code units, so 5000 blocks and the final return make
  // 55001 units.
  Class c = with_code([](const Ids& ids) -> std::vector<uint16_t> {
    const uint16_t two = lo(ids.method("LCode;->two(II)V"));
    const uint16_t f = lo(ids.field("LCode;->f:I"));
    std::vector<uint16_t> code;
    // The counter stays below 0x7FFF, so the mask leaves it as it is and const/16 gets a different
    // non-negative literal in each block.
    for (uint16_t i = 0; i < 5000; ++i) {
      const std::vector<uint16_t> block = {
          0x1012,                  // const/4 v0, #1
          0x10B0,                  // add-int/2addr v0, v1
          0x0213, uint16_t(i & 0x7FFF),  // const/16 v2, #i
          0x4352, f,               // iget v3, v4, LCode;->f:I
          0x2071, two, 0x0010,     // invoke-static {v0, v1}, LCode;->two(II)V
          0x0038, 2,               // if-eqz v0, +2 (the next block)
      };
      code.insert(code.end(), block.begin(), block.end());
    }
    // The last block's if-eqz also jumps two units ahead, so an instruction has to follow it; this
    // return is both its target and its fall-through.
    code.push_back(0x000E);  // return-void
    return code;
  });
  // Declares the field that the iget looks up, so its class-local definition and the reference in
  // the code share one field id.
  c.instance_fields = {{"f", "I"}};
  Method two = method("two", "V", {"I", "I"}, kPublic | kStatic);
  two.code = [](const Ids&) -> std::vector<uint16_t> { return {0x000E}; };
  two.registers = 2;
  c.direct.push_back(two);
  return one_class(c);
}

Bytes fields_values() {
  Class c;
  c.type = "LValues;";
  // Static values are matched to static fields by position, so the two lists must keep the same
  // order. The names a to f also ascend as field ids do within a class, so sorting the fields by
  // id leaves the pairs intact.
  c.static_fields = {{"a", "B", kStatic}, {"b", "I", kStatic}, {"c", "J", kStatic},
                     {"d", "Ljava/lang/String;", kStatic}, {"e", "Z", kStatic},
                     {"f", "[I", kStatic}};
  c.instance_fields = {{"g", "I"}, {"h", "Ljava/lang/Object;", kFinal}};
  // One value per static field: a negative byte, an int, a long too large for 32 bits, a string
  // index, a boolean and a null for the array. The string index is known only in build(), hence
  // functions rather than finished bytes.
  c.static_values = {
      [](const Ids&) { return ev_byte(-1); },
      [](const Ids&) { return ev_int(123456); },
      [](const Ids&) { return ev_long(-5000000000ll); },
      [](const Ids& ids) { return ev_string(ids.string("text")); },
      [](const Ids&) { return ev_bool(true); },
      [](const Ids&) { return ev_null(); },
  };
  c.direct.push_back(constructor());
  return one_class(c);
}

Bytes annotations() {
  Class c = hello(false);
  // Visibility 2 marks a system annotation, 1 one visible at run time. This value is an array that
  // mixes string and type items, so it holds two kinds of index at once.
  c.annotations.push_back(
      {2, "Ldalvik/annotation/Signature;",
       {{"value", [](const Ids& ids) {
          return ev_array({ev_string(ids.string("Ljava/lang/Object;")),
                           ev_string(ids.string("<T:")), ev_type(ids.type("LHello;"))});
        }}}});
  // The same annotation type is used again on a parameter below with only `value`, so one type
  // occurs with two different element lists. Elements are listed by ascending name, the order DEX
  // asks for.
  c.annotations.push_back({1, "LMark;",
                           {{"flag", [](const Ids&) { return ev_bool(false); }},
                            {"value", [](const Ids&) { return ev_int(-2); }}}});
  Method m = method("take", "V", {"I", "Ljava/lang/String;"}, kPublic);
  m.code = [](const Ids&) -> std::vector<uint16_t> { return {0x000E}; };
  // An instance method: `this`, the int and the string take one register each.
  m.registers = 3;
  // One set per parameter, in order. The second is empty but still has to be there, so that the
  // list matches the two parameters.
  m.param_annotations = {{{1, "LMark;", {{"value", [](const Ids&) { return ev_int(7); }}}}},
                         {}};
  c.virtuals.push_back(m);
  return one_class(c);
}

Bytes interfaces_abstract_native() {
  DexBuilder b;
  // The interface is added before the class that implements it, since DEX wants an interface
  // defined in the same file to come first.
  Class runner;
  runner.type = "LRunner;";
  runner.flags = kPublic | kInterface | kAbstract;
  runner.virtuals.push_back(method("run", "V", {}, kPublic | kAbstract));
  b.add_class(runner);
  Class impl;
  impl.type = "LImpl;";
  impl.interfaces = {"LRunner;"};
  impl.direct.push_back(constructor());
  // A native method sits beside methods with code in the same class, and has no body set. Its long
  // parameter and int result make it differ in shape from the ()V methods around it.
  impl.direct.push_back(method("poke", "I", {"J"}, kPublic | kStatic | kNative));
  Method run = method("run", "V", {}, kPublic);
  run.code = [](const Ids&) -> std::vector<uint16_t> { return {0x000E}; };
  run.registers = 1;
  impl.virtuals.push_back(run);
  b.add_class(impl);
  return b.build();
}

Bytes strings_mutf8() {
  DexBuilder b;
  b.add_class(hello(false));
  // Byte length and utf16_size differ here: this text has 5 bytes but 3 UTF-16 units, the next one
  // 4 bytes but 2 units.
  b.add_string("\xC3\xA9t\xC3\xA9");    // été: two-byte sequences
  // The literal is split because a hex escape takes all hex digits that follow: without the break,
  // the 5 would become part of \xAC.
  b.add_string("\xE2\x82\xAC" "5");      // €5: a three-byte sequence
  b.add_string("");                      // the empty string
  return b.build();
}

// Texts whose last sequence is cut short by the terminating zero: the zero
// still ends the text (it is not taken as the missing continuation byte).
Bytes strings_cut_sequence() {
  DexBuilder b;
  b.add_class(hello(false));
  b.add_string("ab\xC3");      // a two-byte lead, then the zero
  b.add_string("c\xE2\x82");  // a three-byte lead and one byte, then the zero
  return b.build();
}

Class bare(const char* type, std::vector<uint16_t> code) {
  // The units are captured by copy because the function is called later, in build(). They are
  // literal, so an index of 0 in them means whatever item sorts first, not a name that was looked
  // up.
  Class c = with_code([code](const Ids&) { return code; });
  c.type = type;
  return c;
}

// Builds hello() and lets `edit` change the image; the checksum follows.
Bytes edited(const std::function<void(Bytes&)>& edit, Class c = hello()) {
  // The checksum is redone after the edit, so that the image is refused for the edit itself and
  // not for a stale checksum. An edit may also change the length, as the 111-byte case does.
  Bytes b = one_class(c);
  edit(b);
  fix_checksum(&b);
  return b;
}

// Little-endian access to header fields and table entries. `at` must leave four bytes inside the
// image.
uint32_t get32(const Bytes& b, size_t at) { return qfbytes::load_le32(b.data() + at); }
void set32(Bytes& b, size_t at, uint32_t v) { qfbytes::store_le32(b.data() + at, v); }

// The zeros give an enlarged id table room inside the image. Without them a count of 65537 would
// run past the end and be refused for its bounds instead of for the number of ids.
Bytes padded_hello(size_t zeros) {
  DexBuilder b;
  b.add_class(hello());
  b.add_trailer(Bytes(zeros, 0));
  return b.build();
}

// The field is declared as an int whatever value is given; the fixtures that use this are about
// the encoding of the value.
Class with_static_value(ValueFn v) {
  Class c;
  c.type = "LValues;";
  c.static_fields = {{"a", "I", kStatic}};
  c.static_values = {std::move(v)};
  return c;
}

// The offset of the map item of `type` in a built image (0 when none).
size_t map_item_of(const Bytes& b, uint16_t type) {
  // The header holds the map's offset at 0x34, and the map starts with its item count. Items
  // follow in 12 bytes each: a 16-bit type, two unused bytes, then size at +4 and offset at +8,
  // which callers add to the result. 0 can stand for none because the header lies there.
  const uint32_t map = get32(b, 0x34), n = get32(b, map);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = map + 4 + 12 * i;
    if ((b[at] | b[at + 1] << 8) == type) return at;
  }
  return 0;
}

// Keys in the form Ids::method() expects. Each is used for a lookup as well as a description, so a
// shared constant keeps the spelling the same.
const char* const kBootstrap =
    "LExt;->bootstrap(Ljava/lang/invoke/MethodHandles$Lookup;Ljava/lang/String;"
    "Ljava/lang/invoke/MethodType;)Ljava/lang/invoke/CallSite;";
const char* const kInvoke = "Ljava/lang/invoke/MethodHandle;->invoke([Ljava/lang/Object;)Ljava/lang/Object;";

// Two method handles (an invoke-static of the bootstrap method, an
// instance-get of a field) and one call site, with or without code that
// uses them. A class annotation holds a method handle and a method type.
DexBuilder extension_builder(std::function<std::vector<uint16_t>(const Ids&)> code,
                             bool values = true) {
  DexBuilder b;
  Class c;
  c.type = "LExt;";
  c.instance_fields = {{"f", "I"}};
  // With `values` false the annotation is left out, so a refusal meets the newer opcodes in the
  // code first; with it, the method handle value is reported even when the code is a plain return.
  if (values)
    c.annotations = {{1, "LLinks;",
                      {{"handle", [](const Ids&) { return ev_method_handle(1); }},
                       {"type", [](const Ids& ids) { return ev_method_type(ids.proto("(I)J")); }}}}};
  Method run = method("run", "V", {}, kPublic | kStatic);
  run.code = std::move(code);
  // The range call in extension_code() passes v0 to v2, which sets both numbers to 3.
  run.registers = 3, run.outs = 3;
  c.direct.push_back(run);
  Method boot = method("bootstrap", "Ljava/lang/invoke/CallSite;",
                       {"Ljava/lang/invoke/MethodHandles$Lookup;", "Ljava/lang/String;",
                        "Ljava/lang/invoke/MethodType;"},
                       kPublic | kStatic | kNative);
  c.direct.push_back(boot);
  b.add_class(c);
  // The order of these two calls gives the handles their indexes: 0 for the bootstrap method, 1
  // for the field getter. The call site, the annotation and the const-method-handle code refer to
  // them by those numbers.
  b.add_method_handle({4, kBootstrap});
  b.add_method_handle({3, "LExt;->f:I"});
  b.add_call_site({[](const Ids&) { return ev_method_handle(0); },
                   [](const Ids& ids) { return ev_string(ids.string("run")); },
                   [](const Ids& ids) { return ev_method_type(ids.proto("()V")); }});
  return b;
}

// Every extension opcode once.
std::vector<uint16_t> extension_code(const Ids& ids) {
  // invoke-polymorphic carries two indexes: the method in its second unit and the prototype of
  // this particular call in its fourth. The method's own declared parameters do not describe the
  // arguments.
  const uint16_t m = lo(ids.method(kInvoke)), p = lo(ids.proto("(Ljava/lang/String;)V"));
  return {
      0x20FA, m, 0x0010, p,          // 0: invoke-polymorphic {v0, v1}, invoke, (String)V
      0x03FB, m, 0x0000, p,          // 4: invoke-polymorphic/range {v0 .. v2}
      0x10FC, 0, 0x0001,             // 8: invoke-custom {v1}, call_site@0
      0x02FD, 0, 0x0000,             // 11: invoke-custom/range {v0, v1}, call_site@0
      0x00FE, 1,                     // 14: const-method-handle v0, method_handle@1
      0x01FF, lo(ids.proto("()V")),  // 16: const-method-type v1, ()V
      0x000E,                        // 18: return-void
  };
}

}  // namespace

// Version 038 is asked for because the default 035 has no method handle or call site sections.
Bytes extension_fixture() { return extension_builder(extension_code).build("038"); }

Bytes unused_call_sites_fixture() {
  // The handles and the call site are present as sections, but no instruction or annotation refers
  // to them, so they can be found only through the map.
  return extension_builder([](const Ids&) -> std::vector<uint16_t> { return {0x000E}; }, false)
      .build("038");
}

Bytes invoke_polymorphic_fixture() {
  // Keeps just the call with two index operands, without the annotation and the other newer
  // opcodes.
  return extension_builder([](const Ids& ids) -> std::vector<uint16_t> {
           return {0x20FA, lo(ids.method(kInvoke)), 0x0010, lo(ids.proto("(Ljava/lang/String;)V")),
                   0x000E};
         }, false)
      .build("038");
}

Bytes static_byte_fixture() {
  // The class has a field and no methods, so the image has class data but no code item.
  Class c;
  c.type = "LValues;";
  c.static_fields = {{"a", "B", kStatic}};
  c.static_values = {[](const Ids&) { return ev_byte(-1); }};
  return one_class(c);
}

Bytes no_class_data_fixture() {
  DexBuilder b;
  Class a;
  a.type = "LA;";
  a.direct.push_back(constructor());
  b.add_class(a);
  Class m;
  m.type = "LMarker;";
  m.flags = kPublic | kInterface | kAbstract;
  // A class definition may have a class data offset of 0. The other class has class data, so both
  // cases meet in one image.
  m.no_class_data = true;
  b.add_class(m);
  return b.build();
}

Bytes invoke_fixture() {
  Class c;
  c.type = "LCall;";
  Method m = method("go", "V", {"I"}, kPublic);
  m.code = [](const Ids& ids) -> std::vector<uint16_t> {
    // invoke-virtual {v1, v2}, LCall;->go(I)V; return-void
    return {0x206E, lo(ids.method("LCall;->go(I)V")), 0x0021, 0x000E};
  };
  // `this` and the int take the last two of three registers, v1 and v2, which the code passes on
  // to the same method; v0 is unused.
  m.registers = 3, m.outs = 2;
  c.virtuals.push_back(m);
  return one_class(c);
}

// Calls of every argument count, with registers whose low and high values
// mix inside each code unit: the rebuild writes each present register as
// four bits and the absent ones as zero, and takes the register bound from
// the highest one (v15, met only here). Calls on v0 follow, so that the
// opcode stream holds more values behind the first ones than one
// instruction can take (the rebuild reads those in place).
Bytes call_counts_fixture() {
  Class c;
  c.type = "LCounts;";
  Method m = method("go", "V", {}, kPublic | kStatic);
  m.code = [](const Ids& ids) -> std::vector<uint16_t> {
    const uint16_t go = lo(ids.method("LCounts;->go()V"));
    // The first unit's top digit is the argument count and the next digit the fifth register; the
    // third unit holds the first four, lowest digit first. So 0x5F71 with 0x9876 is five
    // registers: v6, v7, v8, v9 and then v15.
    return {0x0071, go, 0x0000,  // invoke-static {}
            0x1071, go, 0x000F,  // invoke-static {v15}
            0x2071, go, 0x00F3,  // invoke-static {v3, v15}
            0x306E, go, 0x0ABC,  // invoke-virtual {v12, v11, v10}
            0x4072, go, 0x1234,  // invoke-interface {v4, v3, v2, v1}
            0x5F71, go, 0x9876,  // invoke-static {v6, v7, v8, v9, v15}
            0x5071, go, 0x0000,  // invoke-static {v0, v0, v0, v0, v0}, three times
            0x5071, go, 0x0000,
            0x5071, go, 0x0000,
            0x000E};
  };
  m.registers = 16, m.outs = 5;
  c.direct.push_back(m);
  return one_class(c);
}

Bytes operand_order_fixture() {
  Class c;
  c.type = "LOrder;";
  c.instance_fields = {{"o", "Ljava/lang/Object;"}};
  Method m = method("go", "V", {}, kPublic);
  m.code = [](const Ids& ids) -> std::vector<uint16_t> {
    // Four different registers are used, so a swap of the two operands in either instruction would
    // show. The branch at unit 2 goes to 2 + 3 = 5, the second return, while its fall-through is
    // the first.
    return {0x2154, lo(ids.field("LOrder;->o:Ljava/lang/Object;")),  // iget-object v1, v2
            0x4332, 3,                                               // if-eq v3, v4, +3
            0x000E, 0x000E};
  };
  m.registers = 5;
  c.virtuals.push_back(m);
  return one_class(c);
}

Bytes packed_switch_fixture() {
  // The two cases go to different returns, 3 and 4, so their order matters. The nop at 5 is never
  // run; it moves the payload to the even unit 6 that its alignment needs.
  return one_class(bare("LSwitch;", {0x002B, 6, 0,          // 0: packed-switch v0, +6
                                     0x000E, 0x000E, 0x0000,  // 3, 4: return-void; 5: nop
                                     0x0100, 2, 10, 0, 3, 0, 4, 0}));
}

Bytes trailer_fixture() {
  DexBuilder b;
  b.add_class(hello());
  b.add_trailer({0xA5});
  return b.build();
}

// Entries hold functions, so an image is built only when its entry is called. Builders that take
// arguments are wrapped, which also lets one of them appear under two names, as hello and tries
// do.
std::vector<Fixture> round_trip_fixtures() {
  return {
      {"hello", [] { return one_class(hello()); }},
      {"hello_039", [] { return one_class(hello(), "039"); }},
      {"switches", switches},
      {"tries", [] { return tries(false); }},
      {"tries_padded", [] { return tries(true); }},
      {"wide_forms", wide_forms},
      {"long_method", long_method},
      {"fields_values", fields_values},
      {"annotations", annotations},
      {"interfaces_abstract_native", interfaces_abstract_native},
      {"strings_mutf8", strings_mutf8},
      {"strings_cut_sequence", strings_cut_sequence, false},
      {"no_class_data", no_class_data_fixture},
      {"invoke", invoke_fixture},
      {"call_counts", call_counts_fixture},
      {"operand_order", operand_order_fixture},
      {"packed_switch", packed_switch_fixture},
      {"static_byte", static_byte_fixture},
      {"trailer", trailer_fixture, false},
      {"extension_forms", extension_fixture},
      {"extension_unused_call_sites", unused_call_sites_fixture},
      {"extension_invoke_polymorphic", invoke_polymorphic_fixture},
  };
}

// Each entry gives a name, a function that builds the image, the expected error code and a part of
// the message. The final true is set on the entries whose message says that extensions are off.
// Some texts hold offsets, counts or flags of the built image, such as 0x2FE or string 15 of 15,
// so a change to hello(), extension_builder() or the layout can make them differ.
std::vector<Refusal> refusal_fixtures() {
  const auto E3 = QUILLFOLD_E_PARSE, E7 = QUILLFOLD_E_UNSUPPORTED, E9 = QUILLFOLD_E_OUT_OF_BOUNDS;
  return {
      {"shorter than the header", [] { return edited([](Bytes& b) { b.resize(111); }); }, E3,
       "shorter than the 112-byte header"},
      {"magic", [] { return edited([](Bytes& b) { b[2] = 'y'; }); }, E3,
       "not the magic of DEX versions 035 to 039"},
      {"version 034", [] { return edited([](Bytes& b) { b[6] = '4'; }); }, E3,
       "not the magic of DEX versions 035 to 039"},
      {"version 040", [] { return edited([](Bytes& b) { b[5] = '4', b[6] = '0'; }); }, E3,
       "not the magic of DEX versions 035 to 039"},
      {"version without its zero", [] { return edited([](Bytes& b) { b[7] = 'x'; }); }, E3,
       "not the magic"},
      {"endian tag", [] { return edited([](Bytes& b) { set32(b, 0x28, 0x78563412); }); }, E3,
       "at 0x28: endian tag 0x78563412"},
      {"header size", [] { return edited([](Bytes& b) { set32(b, 0x24, 0x78); }); }, E3,
       "at 0x24: header size 120, not 112"},
      {"map_off 0", [] { return edited([](Bytes& b) { set32(b, 0x34, 0); }); },
       QUILLFOLD_E_DEX_NO_MAP,
       "at 0x34: map_off is 0"},
      {"map size past the end", [] {
         // The map's first word is its item count. 0x10000 items of 12 bytes need 786432 bytes,
         // far more than the image has, while the map's offset stays valid.
         return edited([](Bytes& b) { set32(b, get32(b, 0x34), 0x10000); });
       }, E9,
       "at 0x34: the map at"},
      {"string_ids past the end",
       [] { return edited([](Bytes& b) { set32(b, 0x3C, uint32_t(b.size() - 2)); }); }, E9,
       "at 0x38: a table of"},
      {"class_defs size past the end",
       [] { return edited([](Bytes& b) { set32(b, 0x60, 0x08000000); }); }, E9,
       "at 0x60: a table of 134217728 items"},
      {"65537 type ids", [] {
         Bytes b = padded_hello(270000);
         // Type ids take 4 bytes: 65537 of them from 0x70 need 262148 bytes, which the 270000
         // zeros cover.
         set32(b, 0x40, 65537), set32(b, 0x44, 0x70);
         return b;
       }, QUILLFOLD_E_DEX_SYMBOLS,
       "at 0x40: 65537 type ids"},
      {"65537 proto ids", [] {
         Bytes b = padded_hello(800000);
         // Proto ids take 12 bytes: 65537 of them need 786444 bytes, hence the larger padding of
         // 800000.
         set32(b, 0x48, 65537), set32(b, 0x4C, 0x70);
         return b;
       }, QUILLFOLD_E_DEX_SYMBOLS,
       "65537 proto ids; indexes travel in 16 bits"},
      {"type descriptor index past string_ids", [] {
         // Sets the first type's string index to the string count, one past the last valid index.
         return edited([](Bytes& b) { set32(b, get32(b, 0x44), get32(b, 0x38)); });
       }, E9,
       "string index 15 of 15"},
      {"utf16_size that disagrees with the text", [] {
         // Follows the first string id to its data, whose first byte is utf16_size. The first
         // string in sorted order is <init>, so 6 becomes 7 while the text stays.
         return edited([](Bytes& b) { b[get32(b, get32(b, 0x3C))] += 1; });
       }, E7,
       "utf16_size 7, but the text has 6 UTF-16 units"},
      {"utf16_size LEB128 longer than needed", [] {
         // The longer sizes move everything behind them, so they have to be laid out by the
         // builder and cannot be edited in: 6 becomes 0x86 0x00.
         DexBuilder b;
         b.add_class(hello());
         b.long_string_sizes();
         return b.build();
       }, E7,
       "a ULEB128 of 2 bytes that is not the shortest form"},
      {"utf16_size LEB128 without an end in five bytes", [] {
         return edited([](Bytes& b) {
           const uint32_t at = get32(b, get32(b, 0x3C));
           // Each byte has its continuation bit set, so five bytes pass without an end. They cover
           // the size and four letters of <init>, and stay inside that string's item.
           for (uint32_t i = 0; i < 5; ++i) b[at + i] = 0x80;
         });
       }, E7,
       "a ULEB128 of 5 bytes that is not the shortest form"},
      {"native method with code", [] {
         Class c = hello();
         // Only the flags change; the code set by hello() stays, and the two contradict each
         // other.
         c.direct[1].flags |= kNative;
         return one_class(c);
       }, E7,
       "is native or abstract (flags 0x109) but has code"},
      {"abstract method with code", [] {
         Class c = hello();
         c.direct[1].flags = kPublic | kAbstract;
         return one_class(c);
       }, E7,
       "is native or abstract (flags 0x401) but has code"},
      {"method type value", [] {
         return one_class(with_static_value([](const Ids&) { return Bytes{0x15, 0x00}; }));
       }, E7,
       "a method type value (type 0x15), a newer DEX form, with extensions off", true},
      {"method handle value", [] {
         return one_class(with_static_value([](const Ids&) { return Bytes{0x16, 0x00}; }));
       }, E7,
       "a method handle value (type 0x16), a newer DEX form, with extensions off", true},
      {"undefined value type", [] {
         return one_class(with_static_value([](const Ids&) { return Bytes{0x05, 0x00}; }));
       }, E7,
       "undefined value type 0x05"},
      {"array value with an argument", [] {
         // The low five bits of the header byte are the value type and the top three its argument:
         // 0x3C is type 0x1C with argument 1. An array must have argument 0.
         return one_class(with_static_value([](const Ids&) { return Bytes{0x3C, 0x00}; }));
       }, E7,
       "value type 0x1C with argument 1"},
      {"values nested 66 deep", [] {
         return one_class(with_static_value([](const Ids&) {
           Bytes v = ev_int(1);
           // Wraps the int in 66 arrays, two more than the 64 levels the expected text allows.
           for (int i = 0; i < 66; ++i) v = ev_array({v});
           return v;
         }));
       }, E7,
       "values nested more than 64 deep"},
      {"invoke-polymorphic", [] {
         return one_class(bare("LPoly;", {0x10FA, 0, 0x0000, 0, 0x000E}));
       }, E7,
       "opcode 0xFA (invoke-polymorphic), a newer DEX form, with extensions off", true},
      {"invoke-custom", [] { return one_class(bare("LCustom;", {0x00FC, 0, 0x0000, 0x000E})); },
       E7,
       "opcode 0xFC (invoke-custom), a newer DEX form, with extensions off", true},
      {"const-method-type", [] {
         return extension_builder([](const Ids& ids) -> std::vector<uint16_t> {
                  // The annotation is left out by the false below, so this opcode is the first
                  // newer form to be met.
                  return {0x01FF, lo(ids.proto("()V")), 0x000E};
                }, false).build("038");
       }, E7, "opcode 0xFF (const-method-type), a newer DEX form, with extensions off", true},
      {"every extension form, the first one met named", [] { return extension_fixture(); }, E7,
       "at 0x2FE: a method handle value (type 0x16), a newer DEX form, with extensions off", true},
      {"method handle value of an annotation", [] {
         return extension_builder([](const Ids&) -> std::vector<uint16_t> { return {0x000E}; })
             .build("038");
       }, E7, "a method handle value (type 0x16), a newer DEX form, with extensions off", true},
      {"const-method-handle alone", [] {
         return extension_builder([](const Ids&) -> std::vector<uint16_t> {
                  return {0x00FE, 1, 0x000E};
                }, false).build("038");
       }, E7, "opcode 0xFE (const-method-handle), a newer DEX form, with extensions off", true},
      {"call_site_off past the end", [] {
         Bytes b = extension_fixture();
         // Item 0x0007 is the call_site_id section, and +8 is its offset. The word found there is
         // the first call site's own offset, which is moved to 4 bytes past the end.
         set32(b, get32(b, map_item_of(b, 0x0007) + 8), uint32_t(b.size()) + 4);
         fix_checksum(&b);
         return b;
       }, E9, "an item offset beyond the member"},
      {"method handles past the end", [] {
         Bytes b = extension_fixture();
         // Item 0x0008 is the method_handle section, and +4 is its count: 0x10000000 is the
         // 268435456 of the message.
         set32(b, map_item_of(b, 0x0008) + 4, 0x10000000);
         fix_checksum(&b);
         return b;
       }, E9, "a count of 268435456 that cannot fit in the member"},
      {"unused opcode 0x3E", [] { return one_class(bare("LGap;", {0x003E, 0x000E})); }, E7,
       "opcode 0x3E has no instruction type"},
      {"unreachable trailing code", [] { return one_class(bare("LTail;", {0x000E, 0x0000})); },
       E7,
       "1 code units after the last reachable instruction"},
      {"non-zero unused register nibble of a call", [] {
         // The count is 1, so only the lowest digit of the third unit names a register. The 3
         // above it is unused, and since absent registers are written as zero, 0x0031 comes back
         // as 0x0001.
         return one_class(bare("LNib;", {0x106E, 0, 0x0031, 0x000E}));
       }, E7,
       "opcode 0x6E: code unit 0x0031 would rebuild as 0x0001"},
      {"non-zero unused byte of return-void", [] {
         return one_class(bare("LHigh;", {0x010E}));
       }, E7,
       "code unit 0x010E would rebuild as 0x000E"},
      // The second instruction of a type in a member is coded by the walk's
      // own path rather than the kernel's: it refuses the same way.
      {"non-zero unused byte of a second nop", [] {
         // The first nop is well formed and only the second has a high byte. 0x0100 to 0x0300
         // would mark payloads, so 0x0400 is still read as a nop.
         return one_class(bare("LNop;", {0x0000, 0x0400, 0x000E}));
       }, E7,
       "code unit 0x0400 would rebuild as 0x0000"},
      {"non-zero unused register nibble of a second call", [] {
         // The first call is correct, so it is the second of its type that carries the stray
         // digit.
         return one_class(bare("LNib2;", {0x106E, 0, 0x0001, 0x106E, 0, 0x0031, 0x000E}));
       }, E7,
       "opcode 0x6E: code unit 0x0031 would rebuild as 0x0001"},
      {"code that falls off its end", [] { return one_class(bare("LFall;", {0x0000})); }, E7,
       "the code runs to insns_size 1 without an end"},
      {"empty code", [] { return one_class(bare("LEmpty;", {})); }, E7,
       "a code item without instructions"},
      {"instruction past insns_size", [] { return one_class(bare("LCut;", {0x0018, 1})); }, E9,
       "opcode 0x18 of 5 code units past insns_size"},
      {"payload past insns_size", [] {
         // The payload at unit 3 claims 9 entries, which take 4 + 2 * 9 = 22 units, but the code
         // has only 8 units in all.
         return one_class(bare("LPay;", {0x002B, 3, 0, 0x0100, 9, 0, 0, 0}));
       }, E9,
       "a switch payload of 9 entries past insns_size"},
  };
}

}  // namespace dextest
