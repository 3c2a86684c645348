// A real SMBIOS table: a virtual machine's firmware builds it, the machine's
// memory is saved as an image, and dmidump reads that image as dmidecode does,
// answers the maker and model checks from it and finds no fault in it. The
// test is skipped when no virtual machine can be run here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "bios/smbios/entry_point.h"
#include "support/tool_process.h"
#include "tests/bios/support/dmi_text.h"
#include "tests/bios/support/run_tool.h"

namespace {

const char* kQemu = "/usr/bin/qemu-system-x86_64";

// The BIOS area of the image holds a valid entry point.
bool has_entry_point(const std::string& image) {
  std::string mem = biostest::read_file(image);
  if (mem.size() < smbios::kSearchEnd) return false;
  for (std::size_t off = smbios::kSearchStart; off + 32 <= smbios::kSearchEnd; off += 16) {
    auto* p = reinterpret_cast<const std::uint8_t*>(mem.data() + off);
    if (smbios::anchor_at(p, 32) == smbios::Anchor::Sm2 && smbios::sums_to_zero(p, 31)) return true;
  }
  return false;
}

class VirtualMachineTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kQemu, X_OK) != 0) GTEST_SKIP() << "no virtual machine here: " << kQemu << " is not installed";
    // The firmware builds its tables early in its start; the memory is saved
    // until they stand there, for at most a minute.
    ToolProcess vm(kQemu, {"-machine", "pc,accel=tcg", "-m", "32", "-nodefaults", "-no-user-config", "-display",
                           "none", "-serial", "none", "-parallel", "none", "-monitor", "stdio", "-no-reboot",
                           "-smbios", "type=0,vendor=VM Firmware Co,version=VMFW 1.07",
                           "-smbios", "type=1,manufacturer=ZEQ Systems,product=8676,version=R2,serial=VM0042"});
    bool saved = false;
    for (int i = 0; i < 60 && !saved; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The file name quoted, or the monitor reads its slashes as divisions.
      if (!vm.say("pmemsave 0 0x2000000 \"" + image_ + "\"")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      saved = has_entry_point(image_);
    }
    vm.say("quit");
    vm.exit_status(10000);
    if (!saved) GTEST_SKIP() << "the virtual machine left no SMBIOS entry point in its memory";
  }
  biostest::TempDir dir_;
  std::string image_ = dir_.file("vm.img");
};

TEST_F(VirtualMachineTable, DmidumpReadsItAsDmidecodeDoesAndAnswersTheChecks) {
  auto g = biostest::run("dmidump", {"-d", image_, "-G", "-v"});
  ASSERT_EQ(g.status, 0) << g.err;
  auto ours = biostest::parse_dmidump(g.out);
  if (::access(biostest::kDmidecode, X_OK) == 0) {
    auto theirs = biostest::parse_dmidecode(biostest::run(biostest::kDmidecode, {"--no-sysfs", "-d", image_}).out);
    ASSERT_FALSE(theirs.empty());
    for (const std::string& m : biostest::compare_structures(theirs, ours)) ADD_FAILURE() << m;
  }
  auto s = biostest::run("dmidump", {"-d", image_});
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("BIOS Vendor=VM Firmware Co\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("Manufacturer=ZEQ Systems\nProduct Name=8676\nVersion=R2\nSerial Number=VM0042\n"),
            std::string::npos)
      << s.out;
  EXPECT_EQ(biostest::run("dmidump", {"-d", image_, "ISZEQ"}).status, 1);
  EXPECT_EQ(biostest::run("dmidump", {"-d", image_, "CHECKMODEL=86xx"}).status, 1);
  EXPECT_EQ(biostest::run("dmidump", {"-d", image_, "ISZEQ", "CHECKMODEL=86x6"}).status, 1);
  EXPECT_EQ(biostest::run("dmidump", {"-d", image_, "CHECKMODEL=86x7"}).status, 0);
}

}  // namespace
