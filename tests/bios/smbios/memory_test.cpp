// Physical memory sources: a memory image read in place, and the memory
// device mapped read-only in 64 KiB windows that are mapped once each.
#include <gtest/gtest.h>

#include "bios/smbios/phys_memory.h"
#include "tests/bios/support/run_tool.h"
#include "tests/bios/support/smbios_image.h"

namespace {

TEST(FileMemory, ReadsAtPhysicalAddressesAndZeroFillsPastTheEnd) {
  biostest::TempDir dir;
  std::string img = dir.file("mem");
  biostest::write_at(img, 0xF0000, {1, 2, 3});
  std::string error;
  auto m = smbios::FileMemory::open(img, &error);
  ASSERT_TRUE(m) << error;
  std::uint8_t b[4] = {9, 9, 9, 9};
  EXPECT_TRUE(m->read(0xF0000, 3, b));
  EXPECT_EQ(b[2], 3);
  EXPECT_FALSE(m->read(0xFFFFE, 4, b));  // the image ends at 1 MiB
  EXPECT_EQ(b[3], 0);
  EXPECT_FALSE(smbios::FileMemory::open(dir.file("missing"), &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(WindowedMemory, MapsEachWindowOnceAndSplitsReadsAcrossWindows) {
  biostest::TempDir dir;
  std::string dev = dir.file("mem");
  biostest::write_at(dev, 0x1FFFF0, std::vector<std::uint8_t>(16, 0));
  biostest::write_at(dev, 0xFFFF0, std::vector<std::uint8_t>(16, 0xAA));
  biostest::write_at(dev, 0x100000, std::vector<std::uint8_t>(16, 0xBB));
  smbios::WindowedMemory m(dev);
  std::uint8_t b[32];
  ASSERT_TRUE(m.read(0xFFFF0, 32, b));
  EXPECT_EQ(b[15], 0xAA);
  EXPECT_EQ(b[16], 0xBB);
  EXPECT_EQ(m.windows(), 2u);
  ASSERT_TRUE(m.read(0xF0000, 16, b));
  EXPECT_EQ(m.windows(), 2u);
  EXPECT_EQ(m.opens(), 2u);
  std::uint8_t v[2] = {0x34, 0x12};
  EXPECT_TRUE(m.write(0xF0010, 2, v));
  auto f = smbios::FileMemory::open(dev, nullptr);
  ASSERT_TRUE(f->read(0xF0010, 2, b));
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
}

}  // namespace
