// Archives of DEX files that use none of the extension forms must stay
// exactly what the writer produced before the extensions existed: a fixed
// set of builder fixtures is packed into one archive whose size and digest
// were recorded from that writer, with the extensions on and off alike.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "quillfold/dex/quillfold_dex.h"
#include "tests/quillfold_dex/dex_fixtures.h"
#include "tests/quillfold_dex/roundtrip.h"

namespace {

using dextest::Bytes;

// FNV-1a, 64 bits: enough to notice any changed byte of a known archive.
uint64_t fnv1a(const Bytes& b) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t x : b) h = (h ^ x) * 0x100000001B3ull;
  return h;
}

struct Golden {
  const char* what;
  std::vector<std::string> members;  // round-trip fixtures, by name, in order
  size_t size;
  uint64_t digest;
};

TEST(DexIdentity, ExtensionFreeArchivesKeepTheirBytes) {
  const std::vector<Golden> rows = {
      {"every fixture of the base forms",
       {"hello", "hello_039", "switches", "tries", "tries_padded", "wide_forms", "fields_values",
        "annotations", "interfaces_abstract_native", "strings_mutf8", "strings_cut_sequence",
        "no_class_data", "invoke", "operand_order", "packed_switch", "static_byte", "trailer"},
       10459, 0xEA9D2201DD22230Full},
      {"one small class", {"hello"}, 1058, 0x83610F41ED13B016ull},
  };
  const auto fixtures = dextest::round_trip_fixtures();
  for (int extensions : {1, 0}) {
    for (const Golden& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (extensions ? ", extensions on" : ", extensions off"));
      quillfold_dex_set_extensions(extensions);
      auto* a = reinterpret_cast<quillfold_archive*>(quillfold_archive_create());
      for (const std::string& name : row.members) {
        const dextest::Fixture* f = nullptr;
        for (const auto& x : fixtures)
          if (x.name == name) f = &x;
        ASSERT_NE(f, nullptr) << name;
        ASSERT_EQ(dextest::append(a, f->build(), (name + ".dex").c_str()), 0u) << name;
      }
      quillfold_dex_set_extensions(1);
      Bytes archive = dextest::write_archive(a);
      quillfold_archive_destroy(a);
      printf("%zu bytes, digest 0x%016llX\n", archive.size(),
             static_cast<unsigned long long>(fnv1a(archive)));
      EXPECT_EQ(archive.size(), row.size);
      EXPECT_EQ(fnv1a(archive), row.digest);
    }
  }
}

}  // namespace
