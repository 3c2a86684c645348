// dmidump against dmidecode on the same memory images: the entry point
// figures of -I, the types, handles and strings of every structure of -G,
// and the summary agree field by field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "tests/bios/support/dmi_text.h"
#include "tests/bios/support/run_tool.h"
#include "tests/bios/support/smbios_image.h"

namespace {

using biostest::kDmidecode;
using biostest::put16;
using biostest::run;

// An image with the sample machine and a few more string-bearing kinds.
biostest::SmbiosImage rich_machine() {
  biostest::SmbiosImage img = biostest::sample_machine("Acme BIOS Works", "PB 1.02-[AB1234567]", "ZEQ Systems", "8676",
                                                       0x06, false);
  std::vector<std::uint8_t> cache{1};
  put16(cache, 0x0180);
  put16(cache, 0x8004);
  put16(cache, 0x8004);
  put16(cache, 0x0002);
  put16(cache, 0x0002);
  img.add({7, 0x0010, cache, {"L2 Cache"}});
  img.add({8, 0x0011, {1, 0x0B, 2, 0x0B, 0x1F}, {"J5 LAN", "RJ45 rear"}});
  std::vector<std::uint8_t> slot{1, 0x06, 0x05, 0x03, 0x04};
  put16(slot, 1);
  slot.push_back(0x04);
  slot.push_back(0x01);
  img.add({9, 0x0012, slot, {"PCI Slot 1"}});
  img.add({12, 0x0013, {1}, {"Jumper J9: clear CMOS"}});
  img.add({127, 0x0014, {}, {}});
  // Firmware sometimes leaves structures after the end of table.
  img.add({2, 0x0015, {1, 0, 0, 0}, {"after the end"}});
  return img;
}

class Oracle : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void SetUp() override {
    if (::access(kDmidecode, X_OK) != 0) GTEST_SKIP() << "dmidecode is not installed (scripts/deps.sh installs it)";
    biostest::EntryOptions o;
    o.table_at = GetParam();
    rich_machine().write(image_, o);
  }
  biostest::TempDir dir_;
  std::string image_ = dir_.file("mem.img");
};

TEST_P(Oracle, EntryPointFiguresAgree) {
  auto theirs = run(kDmidecode, {"--no-sysfs", "-d", image_});
  auto ours = run("dmidump", {"-d", image_, "-I"});
  ASSERT_EQ(ours.status, 0) << ours.err;
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(theirs.out, a, std::regex(R"(SMBIOS (\d+)\.(\d+) present)")));
  ASSERT_TRUE(std::regex_search(ours.out, b, std::regex(R"(SMBIOS (\d+)\.(\d+) Structure Table Entry Point)")));
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(a[2], b[2]);
  ASSERT_TRUE(std::regex_search(theirs.out, a, std::regex(R"((\d+) structures occupying (\d+) bytes)")));
  ASSERT_TRUE(std::regex_search(ours.out, b, std::regex(R"(Number of Structures\s+= (\d+))")));
  EXPECT_EQ(a[1], b[1]);
  std::string bytes = a[2];
  ASSERT_TRUE(std::regex_search(ours.out, b, std::regex(R"(Length\s+= [0-9A-F]{4}h \((\d+) decimal\))")));
  EXPECT_EQ(bytes, b[1]);
  ASSERT_TRUE(std::regex_search(theirs.out, a, std::regex(R"(Table at 0x([0-9A-F]{8}))")));
  ASSERT_TRUE(std::regex_search(ours.out, b, std::regex(R"(BIOS Structure Table Address = ([0-9A-F]{8})h)")));
  EXPECT_EQ(a[1], b[1]);
}

TEST_P(Oracle, StructuresAgreeInTypeHandleLengthAndStrings) {
  auto theirs = biostest::parse_dmidecode(run(kDmidecode, {"--no-sysfs", "-d", image_}).out);
  auto r = run("dmidump", {"-d", image_, "-G"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto ours = biostest::parse_dmidump(r.out);
  ASSERT_GE(theirs.size(), 9u);
  // dmidecode stops at the end-of-table structure; we print what follows too.
  ASSERT_GE(ours.size(), theirs.size());
  for (const std::string& m : biostest::compare_structures(theirs, ours)) ADD_FAILURE() << m;
}

TEST_P(Oracle, SummaryAgreesWithTheKeywordsOfDmidecode) {
  auto r = run("dmidump", {"-d", image_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::pair<const char*, const char*> pairs[] = {
      {"BIOS Vendor", "bios-vendor"},           {"BIOS Version", "bios-version"},
      {"Manufacturer", "system-manufacturer"},  {"Product Name", "system-product-name"},
      {"Version", "system-version"},            {"Serial Number", "system-serial-number"},
      {"Enclosure Type", "chassis-type"},
  };
  for (const auto& [ours, keyword] : pairs) {
    auto theirs = run(kDmidecode, {"--no-sysfs", "-d", image_, "-s", keyword});
    std::string value = theirs.out.substr(0, theirs.out.find('\n'));
    EXPECT_NE(r.out.find(std::string("\n") + ours + "=" + value + "\n"), std::string::npos)
        << ours << " should be " << value << " as dmidecode says; dmidump printed:\n" << r.out;
  }
}

// A table in the BIOS area (read with seek and read) and one above 1 MiB
// (read as the extended memory).
INSTANTIATE_TEST_SUITE_P(TablePlaces, Oracle, ::testing::Values(0xE0000, 0x3F0000));

}  // namespace
