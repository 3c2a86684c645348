// The Linux platform object: port permissions asked for one port at a time
// and kept as merged ranges, the privilege level raised once for the ports
// above 1023 and lowered at the end, reads of refused ports as all ones, memory from
// an image, and the end of the program when the service-processor library
// cannot be loaded.
#include <gtest/gtest.h>

#include "bios/cmoscfg/platform/lin_os.h"
#include "bios/cmoscfg/platform/sp_library.h"
#include "tests/bios/support/run_tool.h"
#include "tests/bios/support/smbios_image.h"

namespace {

using namespace cmoscfg;

struct CountingPorts : PortBackend {
  std::vector<std::pair<unsigned, bool>>* asks;
  bool refuse = false;
  std::vector<std::pair<unsigned, std::uint8_t>>* writes;
  std::vector<int>* levels;
  int permit(unsigned first, unsigned count, bool on) override {
    for (unsigned i = 0; i < count; ++i) asks->emplace_back(first + i, on);
    return refuse && on ? -1 : 0;
  }
  int privilege(int level) override {
    levels->push_back(level);
    return refuse && level > 0 ? -1 : 0;
  }
  std::uint8_t in8(unsigned) override { return 0x42; }
  std::uint16_t in16(unsigned) override { return 0x4242; }
  std::uint32_t in32(unsigned) override { return 0x42424242; }
  void out8(unsigned p, std::uint8_t v) override { writes->emplace_back(p, v); }
  void out16(unsigned p, std::uint16_t v) override { writes->emplace_back(p, static_cast<std::uint8_t>(v)); }
  void out32(unsigned p, std::uint32_t v) override { writes->emplace_back(p, static_cast<std::uint8_t>(v)); }
};

struct Ports {
  std::vector<std::pair<unsigned, bool>> asks;
  std::vector<std::pair<unsigned, std::uint8_t>> writes;
  std::vector<int> levels;
  std::unique_ptr<PortBackend> backend(bool refuse = false) {
    auto p = std::make_unique<CountingPorts>();
    p->asks = &asks;
    p->writes = &writes;
    p->levels = &levels;
    p->refuse = refuse;
    return p;
  }
};

std::unique_ptr<smbios::PhysMemory> no_memory() { return smbios::FileMemory::open("/dev/null", nullptr); }

TEST(LinOsPorts, NeighbouringPortsGrowOneRangeAndEachIsAskedForOnce) {
  Ports p;
  {
    LinOS os(p.backend(), no_memory(), "");
    os.inportByte(0x71);
    os.inportByte(0x71);
    os.inportByte(0x70);
    ASSERT_EQ(os.portRanges().size(), 1u);
    EXPECT_EQ(os.portRanges()[0].first, 0x70u);
    EXPECT_EQ(os.portRanges()[0].count, 2u);
    os.outportByte(0x72, 1);
    os.inportWord(0x73);  // 73h and 74h
    EXPECT_EQ(os.portRanges()[0].count, 5u);
    // Ports above 1023: the privilege level, raised once, opens them all.
    os.inportByte(0xCF8);
    os.outportDword(0xCFC, 1);
    EXPECT_TRUE(os.privileged());
    EXPECT_EQ(os.portRanges().size(), 1u);
    EXPECT_EQ(p.levels, std::vector<int>{3});
    os.inportWord(0x3FF);  // 3FFh by its permission, 400h by the privilege level
    EXPECT_EQ(os.portRanges().size(), 2u);
  }
  // Asked for once each, and all given back when the object goes.
  std::vector<std::pair<unsigned, bool>> want = {{0x71, true},  {0x70, true},  {0x72, true},  {0x73, true},
                                                 {0x74, true},  {0x3FF, true}, {0x3FF, false}, {0x70, false},
                                                 {0x71, false}, {0x72, false}, {0x73, false},  {0x74, false}};
  EXPECT_EQ(p.asks, want);
  EXPECT_EQ(p.levels, (std::vector<int>{3, 0}));
}

TEST(LinOsPorts, RefusedPortsReadAllOnesAndAreNotWritten) {
  Ports p;
  LinOS os(p.backend(true), no_memory(), "");
  EXPECT_EQ(os.inportByte(0x70), 0xFF);
  EXPECT_EQ(os.inportWord(0x70), 0xFFFF);
  EXPECT_EQ(os.inportDword(0x70), 0xFFFFFFFFu);
  os.outportByte(0x70, 1);
  EXPECT_EQ(os.inportByte(0xCF8), 0xFF);
  os.outportByte(0xCF8, 1);
  EXPECT_TRUE(p.writes.empty());
  EXPECT_TRUE(os.portRanges().empty());
  EXPECT_FALSE(os.privileged());
}

TEST(LinOsMemory, ImagesAndKernelTables) {
  biostest::TempDir dir;
  biostest::write_at(dir.file("mem"), 0xF0000, {1, 2, 3});
  Ports p;
  LinOS os(p.backend(), smbios::FileMemory::open(dir.file("mem"), nullptr), dir.path());
  std::uint8_t b[3];
  os.memRead(0xF0000, 3, b);
  EXPECT_EQ(b[2], 3);
  std::vector<std::uint8_t> entry, table;
  EXPECT_FALSE(os.kernelSmbiosTables(entry, table));
  biostest::write_file(dir.file("smbios_entry_point"), "_SM3_");
  biostest::write_file(dir.file("DMI"), "x");
  EXPECT_TRUE(os.kernelSmbiosTables(entry, table));
  EXPECT_EQ(table.size(), 1u);
}

TEST(LinOsServiceProcessor, AMissingLibraryEndsTheProgram) {
  Ports p;
  LinOS os(p.backend(), no_memory(), "");
  EXPECT_EXIT(
      {
        SpLibrary::configure("/nonexistent/libkradrv.so");
        int h;
        os.spOpenSPDriver(&h, 1, 0);
      },
      ::testing::ExitedWithCode(255), "Could not open libkradrv.so.  Please check your KRA or KRA-II driver installation");
}

}  // namespace
