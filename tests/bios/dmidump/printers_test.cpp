// What dmidump -G prints for each kind of structure: fields shown only for
// the lengths that carry them, decoded values, handle lists, OEM records,
// unknown types with their header only, and the hex dump of -v.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/bios/support/run_tool.h"
#include "tests/bios/support/smbios_image.h"

namespace {

using biostest::put16;
using biostest::put32;

struct Expect {
  const char* what;
  std::uint16_t handle;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// The printed block of the structure with that handle.
std::string block_of(const std::string& out, std::uint16_t handle) {
  char h[16];
  std::snprintf(h, sizeof h, "%04Xh (", handle);
  for (std::size_t at = out.find("  Handle:"); at != std::string::npos; at = out.find("  Handle:", at + 1)) {
    std::size_t v = out.find_first_not_of(' ', at + 9);
    if (out.compare(v, std::strlen(h), h) != 0) continue;
    std::size_t start = out.rfind("Structure: ", at);
    std::size_t end = out.find("Structure: ", at);
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return "";
}

// A field line: the label at two blanks, the value at the column.
std::string line(const std::string& label, std::size_t col, const std::string& value) {
  std::string l = "  " + label + ":";
  l.append(l.size() < col ? col - l.size() : 1, ' ');
  return l + value + "\n";
}

TEST(Printers, EachKindPrintsItsFields) {
  biostest::SmbiosImage img;
  img.add({1, 0x10, {1, 2, 3, 4}, {"Maker", "Model", "V1", "S1"}});  // length 08h: no UUID
  img.add({3, 0x11, {1, 0x83, 0, 0, 0, 3, 3, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {"Maker"}});  // length 15h
  std::vector<std::uint8_t> cpu(0x1A - 4, 0);
  cpu[0x11 - 4] = 0x04;  // 2.9 V
  cpu[0x18 - 4] = 0x41;
  img.add({4, 0x12, cpu, {}});
  std::vector<std::uint8_t> cpu2(0x1A - 4, 0);
  img.add({4, 0x13, cpu2, {}});  // no voltage
  std::vector<std::uint8_t> mc{3, 0x08, 3, 3, 0x06};
  put16(mc, 0x0004);
  put16(mc, 0x0100);
  mc.push_back(0x02);
  mc.push_back(3);
  put16(mc, 0x0010);
  put16(mc, 0x0011);
  put16(mc, 0x0012);
  mc.push_back(0x04);  // enabled capability: None
  img.add({5, 0x14, mc, {}});
  img.add({6, 0x15, {1, 0x01, 60, 0x00, 0x01, 0x87, 0x07, 0x02}, {"DIMM0"}});
  img.add({10, 0x16, {0x83, 1, 0x05, 2}, {"Onboard video", "Onboard LAN"}});
  img.add({14, 0x17, {1, 0x11, 0x34, 0x12}, {"Group A"}});
  img.add({0x85, 0x18, {1, 2, 3}, {"whatever"}});
  std::vector<std::uint8_t> spd{1};
  put16(spd, 0x0042);
  put32(spd, 0xFFFE0000);
  put16(spd, 0x0100);
  img.add({0x81, 0x19, spd, {"Memory SPD"}});
  std::vector<std::uint8_t> slot{1, 0x06, 0x05, 0x03, 0x04, 1, 0, 0x04, 0x01};
  img.add({9, 0x1A, slot, {"Slot 1"}});
  std::vector<std::uint8_t> slot2{1, 0x06, 0x05, 0x03, 0x04, 2, 0, 0x04, 0x00};
  img.add({9, 0x1B, slot2, {"Slot 2"}});
  img.add({127, 0x1C, {}, {}});
  img.add({2, 0x1D, {1, 0, 0, 0}, {"past the end"}});
  biostest::TempDir dir;
  img.write(dir.file("mem"));
  auto r = biostest::run("dmidump", {"-d", dir.file("mem"), "-G", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;

  const Expect cases[] = {
      {"system information of length 08h", 0x10, {line("Product Name", 24, "'Model'")}, {"UUID", "Wake-up"}},
      {"enclosure of length 15h", 0x11,
       {line("Type", 24, "Desktop, Chassis Lock: Present"), line("Version", 24, "(none)")},
       {"Bootup State"}},
      {"processor at 2.9 V", 0x12, {line("Voltage", 26, "2.9V"), "(CPU Socket Populated, Status Enabled)"}, {}},
      {"processor without voltage", 0x13, {line("Voltage", 26, "N/A")}, {"L1 Cache Handle"}},
      {"memory controller", 0x14,
       {"  Memory Module Configuration Handles: 10h 11h 12h \n", line("Enabled Error Correcting Capability", 39, "04h (None)"),
        line("Supported Memory Types", 39, "0100h (DIMM)"), line("Maximum Memory Module Size", 39, "06h (64 MB)")},
       {}},
      {"memory module", 0x15,
       {line("Error Status", 26, "02h (Errors: Cor-Yes; UnCor-None)"),
        line("Installed Size", 26, "87h (128 MB - Double Bank)")},
       {}},
      {"two on-board devices", 0x16,
       {line("Device Type", 25, "83h (Enabled, Video)"), line("Description String", 25, "'Onboard video'"),
        line("Device Type", 25, "05h (Disabled, Ethernet)"), line("Description String", 25, "'Onboard LAN'")},
       {}},
      {"group association", 0x17,
       {line("Group name", 29, "1, Group A"), line("Item Type", 29, "17"), line("Item Handle", 29, "1234h")},
       {}},
      {"unknown type", 0x18, {"Structure: Unknown Structure Type (Type 133)\n", "  Handle:               0018h (24t)\n"},
       {"Description"}},
      {"memory SPD record", 0x19,
       {"Structure: OEM Defined Structure (Type 129)\n", line("Description", 24, "Memory SPD"),
        line("Memory Device Handle", 24, "0042h"), line("SPD Area Pointer", 24, "FFFE0000h"),
        line("SPD Area Size", 24, "0100h")},
       {}},
      {"slot with PME", 0x1A, {line("Slot Designation", 24, "'Slot 1'"), line("Slot Characteristics 2", 26, "01h (Supports PME#)")}, {}},
      {"slot without", 0x1B, {line("Slot Characteristics 2", 26, "00h (None)")}, {}},
      {"end of table, printed like any other", 0x1C, {"Structure: End-of-Table (Type 127)\n"}, {}},
      {"a structure after the end of table", 0x1D, {line("Manufacturer", 24, "'past the end'")}, {}},
  };
  for (const Expect& c : cases) {
    std::string b = block_of(r.out, c.handle);
    ASSERT_FALSE(b.empty()) << c.what;
    for (const std::string& p : c.present) EXPECT_NE(b.find(p), std::string::npos) << c.what << ": " << p << "\n" << b;
    for (const std::string& a : c.absent) EXPECT_EQ(b.find(a), std::string::npos) << c.what << ": " << a << "\n" << b;
  }
  // -v: 128 bytes from the structure's start, eight lines, for a structure
  // far from the end of the table.
  std::string b = block_of(r.out, 0x10);
  std::size_t dump = b.find("\n  Hex dump of Structure:\n");
  ASSERT_NE(dump, std::string::npos);
  EXPECT_NE(b.find("    0000h : 01 08 10 00 01 02 03 04-4D 61 6B 65 72 00 4D 6F "), std::string::npos) << b;
  EXPECT_NE(b.find("    0070h :"), std::string::npos);
  EXPECT_EQ(b.find("    0080h :"), std::string::npos);
}

}  // namespace
