// The SMBIOS structure walk and entry points both BIOS tools use: structures
// are stepped over by their strings, strings are found by number, and no
// read leaves the table, however the table is cut or malformed.
#include <gtest/gtest.h>

#include <filesystem>

#include "bios/smbios/entry_point.h"
#include "bios/smbios/kernel_tables.h"
#include "bios/smbios/structure_walk.h"
#include "tests/bios/support/run_tool.h"
#include "tests/bios/support/smbios_image.h"

namespace {

using biostest::encode;
using biostest::Structure;

std::vector<std::uint8_t> table_of(const std::vector<Structure>& list) {
  std::vector<std::uint8_t> t;
  for (const Structure& s : list) {
    auto e = encode(s);
    t.insert(t.end(), e.begin(), e.end());
  }
  return t;
}

TEST(StructureWalk, StepsOverStringSetsAndFindsStringsByNumber) {
  auto t = table_of({{0, 0x10, {1, 2}, {"A", "B", "C"}}, {1, 0x11, {}, {}}, {0, 0x12, {}, {"only"}}});
  auto all = smbios::walk(t, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].handle(), 0x10);
  EXPECT_EQ(all[1].type(), 1);
  EXPECT_TRUE(all[1].no_strings());  // two zero bytes right after the formatted area
  EXPECT_EQ(all[2].handle(), 0x12);
  EXPECT_EQ(all[0].string(3).value(), "C");
  EXPECT_EQ(all[0].string(1).value(), "A");
  EXPECT_FALSE(all[0].string(0));
  EXPECT_FALSE(all[0].string(4));
  EXPECT_EQ(all[0].string_count(), 3u);
  EXPECT_EQ(all[2].string(1).value(), "only");
  // The count bounds the walk as the entry point's number of structures does.
  EXPECT_EQ(smbios::walk(t, 2).size(), 2u);
}

TEST(StructureWalk, EndOfTableStopsOnlyWhenAsked) {
  auto t = table_of({{127, 1, {}, {}}, {2, 2, {}, {}}});
  EXPECT_EQ(smbios::walk(t, 10).size(), 2u);
  EXPECT_EQ(smbios::walk(t, 10, true).size(), 1u);
}

TEST(StructureWalk, CutAndMalformedTablesStayWithinTheirBytes) {
  auto whole = table_of({{0, 1, {1, 2, 3, 4, 5, 6}, {"vendor", "version"}}});
  // Every cut of the table: no read past it, and strings of a cut set are not found.
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    auto s = smbios::walk(cut, 10);
    if (n < 4) {
      EXPECT_TRUE(s.empty()) << n;
      continue;
    }
    ASSERT_EQ(s.size(), 1u) << n;
    EXPECT_EQ(s[0].size(), n);
    EXPECT_EQ(s[0].byte(1000), 0);
    // The second string is found only once its terminating zero is there.
    EXPECT_EQ(s[0].string(2).has_value(), n >= whole.size() - 1) << n;
  }
  // A formatted length below 4 cannot be stepped over: the walk ends there.
  std::vector<std::uint8_t> bad{0, 2, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0};
  EXPECT_TRUE(smbios::walk(bad, 10).empty());
  // A formatted length past the table: fields past the table read 0.
  std::vector<std::uint8_t> longer{1, 0xFF, 7, 0, 'x'};
  auto s = smbios::walk(longer, 10);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].formatted_size(), 5u);
  EXPECT_EQ(s[0].word(4), 'x');
  EXPECT_FALSE(s[0].string(1));
}

TEST(EntryPoint, AnchorsChecksumsAndFields) {
  biostest::EntryOptions o;
  o.table_at = 0x12345678;
  auto sm = biostest::SmbiosImage::entry_point(o, 0x1234, 9);
  ASSERT_EQ(sm.size(), smbios::kSm2Size);
  EXPECT_EQ(smbios::anchor_at(sm.data(), sm.size()), smbios::Anchor::Sm2);
  EXPECT_TRUE(smbios::sums_to_zero(sm.data(), 31));
  EXPECT_TRUE(smbios::sums_to_zero(sm.data() + 16, 15));
  auto e = smbios::decode_sm2(sm.data());
  EXPECT_EQ(e.major, 2);
  EXPECT_EQ(e.minor, 3);
  auto d = smbios::decode_dmi(sm.data() + 16);
  EXPECT_EQ(d.table_address, 0x12345678u);
  EXPECT_EQ(d.table_length, 0x1234);
  EXPECT_EQ(d.structures, 9);
  // Too few bytes left for the structure its anchor names: no anchor.
  EXPECT_EQ(smbios::anchor_at(sm.data(), 30), smbios::Anchor::None);
  std::uint8_t sm3[24] = {'_', 'S', 'M', '3', '_', 0, 24, 3, 2, 0, 1, 0, 0x00, 0x10, 0, 0, 0x00, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(smbios::anchor_at(sm3, sizeof sm3), smbios::Anchor::Sm3);
  auto e3 = smbios::decode_sm3(sm3);
  EXPECT_EQ(e3.table_max_size, 0x1000u);
  EXPECT_EQ(e3.table_address, 0x100000000ull);
}

TEST(KernelTables, BothFilesOrNothing) {
  biostest::TempDir dir;
  EXPECT_FALSE(smbios::read_kernel_tables(dir.path()));
  biostest::write_file(dir.file("smbios_entry_point"), "_SM3_");
  EXPECT_FALSE(smbios::read_kernel_tables(dir.path()));
  biostest::write_file(dir.file("DMI"), std::string("\x7f\x04\x00\x00\x00\x00", 6));
  auto t = smbios::read_kernel_tables(dir.path());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->entry.size(), 5u);
  EXPECT_EQ(t->table.size(), 6u);
  // An entry point file larger than any entry point is refused.
  biostest::write_file(dir.file("smbios_entry_point"), std::string(65, 'x'));
  EXPECT_FALSE(smbios::read_kernel_tables(dir.path()));
}

}  // namespace
