// dmidump run as an administrator or an installation script runs it: entry
// points found (and refused) in the BIOS area or taken from the kernel's
// tables, tables of any size walked whole, the summary and its file forms,
// the model checks' answers, and exit statuses that say when it failed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/bios/support/run_tool.h"
#include "tests/bios/support/smbios_image.h"

namespace {

using biostest::put16;
using biostest::run;
using biostest::SmbiosImage;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class Dmidump : public ::testing::Test {
 protected:
  std::string machine(const std::string& manufacturer = "ZEQ Systems", const std::string& product = "8676",
                      std::uint8_t chassis = 0x06, const std::string& bios = "PB 1.02") {
    std::string img = dir_.file("mem-" + std::to_string(++images_));
    biostest::sample_machine("Acme BIOS Works", bios, manufacturer, product, chassis).write(img);
    return img;
  }
  biostest::TempDir dir_;
  int images_ = 0;
};

TEST_F(Dmidump, EntryPointSearchSkipsBadChecksumsAndShowsWhatItFound) {
  auto t = biostest::sample_machine("V", "B", "M", "P").table();
  std::string img = dir_.file("mem");
  biostest::write_at(img, 0xE0000, t);
  biostest::EntryOptions bad;
  bad.dmi_only = bad.bad_checksum = true;
  biostest::write_at(img, 0xF0000, SmbiosImage::entry_point(bad, t.size(), 8));
  biostest::EntryOptions good;
  good.dmi_only = true;
  biostest::write_at(img, 0xF0010, SmbiosImage::entry_point(good, t.size(), 8));
  auto r = run("dmidump", {"-d", img, "-I"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("DMI BIOS Structure Entry Point Structure (at F0010h):"), std::string::npos) << r.out;
  // A legacy entry point alone: no SMBIOS block, and the 2.1/2.2 fields stay off.
  EXPECT_EQ(r.out.find("SMBIOS"), std::string::npos) << r.out;

  // An "_SM_" entry point that does not add up, and no other: shown with a warning.
  std::string img2 = dir_.file("mem2");
  biostest::EntryOptions sm;
  sm.bad_checksum = true;
  biostest::sample_machine("V", "B", "M", "P").write(img2, sm);
  r = run("dmidump", {"-d", img2, "-I", "-G"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Warning: _SM_ Structure Entry Point Structure does not checksum to 00h."), std::string::npos);
  EXPECT_NE(r.out.find("DMI BIOS Structure Entry Point Structure (at F0010h):"), std::string::npos);
  // -I wins over -G: no structures.
  EXPECT_EQ(r.out.find("Structure: "), std::string::npos);
}

TEST_F(Dmidump, FailuresExitTwoWrittenFormsOneTheSummaryZero) {
  std::string empty = dir_.file("empty");
  biostest::write_at(empty, 0, {0});
  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      {{"-d", empty, "-I"}, 2, "No valid DMI BIOS Structure Entry Point Structure found in F0000h-FFFFFh!"},
      {{"-d", empty, "-G"}, 2, "No valid DMI BIOS Structure Entry Point Structure found in F0000h-FFFFFh!"},
      {{"-d", empty}, 2, "Error getting Information from BIOS"},
      // The test-only sources fail loudly, not as this machine read instead.
      {{"-d", dir_.file("missing"), "INI"}, 2, "dmidump: -d " + dir_.file("missing") + ": the memory image cannot be read"},
      {{"-s", dir_.file("missing"), "-I"}, 2, "dmidump: -s " + dir_.file("missing") + ": not a directory"},
      {{"-x"}, 2, "ERROR - Unknown command line option -x."},
      {{"-d", machine(), "-v"}, 2, ""},
      // A mistyped check word would read as a match with 1: a failure of its own.
      {{"-d", machine(), "NOSUCHWORD"}, 2, "ERROR - Unknown parameter NOSUCHWORD."},
      {{"-d", machine(), "CHEKMODEL=86xx"}, 2, "ERROR - Unknown parameter CHEKMODEL=86xx."},
      {{"-d", machine(), "-I"}, 0, "SMBIOS 2.3"},
      // A form written is 1.
      {{"-d", machine(), "INI"}, 1, "[System Info]"},
  };
  for (const auto& c : cases) {
    auto r = run("dmidump", c.args);
    std::string all = r.out + r.err;
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << all;
    EXPECT_NE(all.find(c.text), std::string::npos) << c.args.back() << "\n" << all;
  }
}

TEST_F(Dmidump, HelpNeverWaitsForInputThatIsNotATerminal) {
  auto r = run("dmidump", {"-h", "-G"}, {}, "", 10000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("DMIDUMP Version 2.3.1 (Build 38) Display Utility -"), std::string::npos);
  EXPECT_NE(r.out.find("  PROPS <filename> in properties file format\n"), std::string::npos);
  // The test-only sources are not in the help: the options end with -v.
  EXPECT_NE(r.out.find(" -v           Include hex dumps of DMI BIOS Structures\nParameter Additions ->\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Hit <enter>"), std::string::npos);
  EXPECT_EQ(r.out.find("Structure:"), std::string::npos);
}

TEST_F(Dmidump, TablesOfAnySizeAreWalkedWholeAndCutTablesStayInBounds) {
  // Far more than 16 KiB of structures.
  SmbiosImage big = biostest::sample_machine("V", "B", "M", "P", 0x17, false);
  for (int i = 0; i < 400; ++i)
    big.add({11, static_cast<std::uint16_t>(0x100 + i), {1}, {std::string(120, static_cast<char>('a' + i % 26))}});
  ASSERT_GT(big.table().size(), 40000u);
  std::string img = dir_.file("big");
  biostest::EntryOptions o;
  o.table_at = 0x200000;
  big.write(img, o);
  auto r = run("dmidump", {"-d", img, "-G", "-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.out, "Structure: "), big.count());
  EXPECT_NE(r.out.find("Handle:                028Fh (655t)"), std::string::npos);

  // The last structure's strings run off the end of the table.
  std::vector<std::uint8_t> t = biostest::sample_machine("V", "B", "M", "P", 0x17, false).table();
  std::vector<std::uint8_t> tail = biostest::encode({2, 0x77, {1, 2, 3, 4}, {"cut off here"}});
  t.insert(t.end(), tail.begin(), tail.end() - 6);
  std::string cut = dir_.file("cut");
  biostest::write_at(cut, 0xE0000, t);
  biostest::write_at(cut, 0xF0000, SmbiosImage::entry_point({}, t.size(), 9));
  r = run("dmidump", {"-d", cut, "-G", "-v"});
  EXPECT_EQ(r.status, 0);
  // A memory controller (type 5) that claims more bytes than the table has left.
  std::vector<std::uint8_t> t5 = biostest::sample_machine("V", "B", "M", "P", 0x17, false).table();
  t5.insert(t5.end(), {5, 0x40, 0x99, 0x00, 3, 8, 3, 3});
  std::string past = dir_.file("past");
  biostest::write_at(past, 0xE0000, t5);
  biostest::write_at(past, 0xF0000, SmbiosImage::entry_point({}, t5.size(), 9));
  auto p = run("dmidump", {"-d", past, "-G", "-v"});
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.out.find("  Handle:" + std::string(30, ' ') + "0099h (153t)"), std::string::npos) << p.out;
  EXPECT_NE(r.out.find("Handle:               0077h"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Product:              '(bad string number)'"), std::string::npos);
}

TEST_F(Dmidump, KernelTablesArePreferredAndTheirSmbios3EntryPointRead) {
  biostest::TempDir tables;
  std::vector<std::uint8_t> t = biostest::sample_machine("Kernel BIOS", "K1", "ZEQ Systems", "8676").table();
  std::uint8_t sm3[24] = {'_', 'S', 'M', '3', '_', 0, 24, 3, 2, 0, 1, 0};
  std::uint32_t max = static_cast<std::uint32_t>(t.size() + 64);  // a maximum, not the length
  for (int i = 0; i < 4; ++i) sm3[12 + i] = static_cast<std::uint8_t>(max >> (8 * i));
  sm3[16] = 0x00;
  sm3[18] = 0x0E;  // table at E0000h
  std::uint8_t sum = 0;
  for (std::uint8_t b : sm3) sum = static_cast<std::uint8_t>(sum + b);
  sm3[5] = static_cast<std::uint8_t>(0x100 - sum);
  biostest::write_file(tables.file("smbios_entry_point"), std::string(sm3, sm3 + 24));
  biostest::write_file(tables.file("DMI"), std::string(t.begin(), t.end()));

  auto r = run("dmidump", {"-s", tables.path(), "-I"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SMBIOS 3.2 Structure Table Entry Point Structure (from " + tables.path() + "):"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Warning"), std::string::npos);
  r = run("dmidump", {"-s", tables.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("BIOS Vendor=Kernel BIOS\n"), std::string::npos) << r.out;
  // A memory image named on the command line is used instead.
  r = run("dmidump", {"-s", tables.path(), "-d", machine()});
  EXPECT_NE(r.out.find("BIOS Vendor=Acme BIOS Works\n"), std::string::npos) << r.out;

  // The same 3.x entry point in the BIOS area of an image: the walk ends at
  // the end of table, although the maximum size runs on.
  std::string img = dir_.file("sm3");
  t.resize(t.size() + 64, 0xEE);
  biostest::write_at(img, 0xE0000, t);
  biostest::write_at(img, 0xF0000, std::vector<std::uint8_t>(sm3, sm3 + 24));
  r = run("dmidump", {"-d", img, "-G"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(at F0000h)"), std::string::npos);
  EXPECT_EQ(count_of(r.out, "Structure: "), 8u);
}

TEST_F(Dmidump, SummaryAndItsFileForms) {
  std::string img = machine("ZEQ Systems", "8676", 0x06, "PB 1.02");
  auto r = run("dmidump", {"-d", img});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "SYSTEM INFORMATION\nBIOS Vendor=Acme BIOS Works\nBIOS Version=PB 1.02\nManufacturer=ZEQ Systems\n"
            "Product Name=8676\nVersion=Rev 1.0\nSerial Number=SN123456\nEnclosure Type=Mini Tower\n");

  ASSERT_EQ(run("dmidump", {"-d", img, "ini", dir_.file("sys.ini")}).status, 1);
  EXPECT_EQ(biostest::read_file(dir_.file("sys.ini")),
            "[System Info]\r\nSerial Number=SN123456\r\nModel Number=8676\r\nBIOS Version=PB 1.02\r\n"
            "Manufacturer=ZEQ Systems\r\n");
  ASSERT_EQ(run("dmidump", {"-d", img, "PROPS", dir_.file("sys.props")}).status, 1);
  EXPECT_EQ(biostest::read_file(dir_.file("sys.props")),
            "#System Info\r\nSerial_Number=SN123456\r\nModel_Number=8676\r\nBIOS_Version=PB 1.02\r\n"
            "Manufacturer=ZEQ Systems\r\nBios_Date=03/14/2003\r\n");

  ASSERT_EQ(run("dmidump", {"-d", img, "VPD", dir_.file("sys.vpd")}).status, 1);
  std::string vpd = biostest::read_file(dir_.file("sys.vpd"));
  ASSERT_EQ(vpd.size(), 48u + 10u);
  EXPECT_EQ(vpd.substr(0, 13), std::string("\x2a\x55VPD0RESERVE"));
  EXPECT_EQ(vpd.substr(13, 9), "1.02     ");   // the BIOS level after the version's first blank
  EXPECT_EQ(vpd.substr(22, 7), "SN12345");     // cut to its field
  EXPECT_EQ(vpd.substr(29, 11), "Rev 1.0    ");
  EXPECT_EQ(vpd.substr(40, 7), "8676   ");
  std::uint8_t sum = 0;
  for (std::size_t i = 13; i < 48; ++i) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(vpd[i]));
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(vpd.substr(48), "03/14/2003");
  r = run("dmidump", {"-d", machine("M", "P", 6, "NOBLANKSINTHISVERSION"), "vpd"});
  EXPECT_EQ(r.out.substr(13, 9), "NOBLANKSI");
}

TEST_F(Dmidump, OutputFilesAreNeverFollowedThroughLinksNorOtherThanRegular) {
  std::string img = machine();
  std::string victim = dir_.file("victim");
  biostest::write_file(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), dir_.file("link").c_str()), 0);
  // A file not written is 2, never the 1 of a form written.
  auto r = run("dmidump", {"-d", img, "INI", dir_.file("link")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(biostest::read_file(victim), "keep me");
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  r = run("dmidump", {"-d", img, "PROPS", dir_.file("fifo")}, {}, "", 10000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Could not open " + dir_.file("fifo")), std::string::npos) << r.err;
  // A longer regular file is emptied first.
  biostest::write_file(dir_.file("old.ini"), std::string(500, 'x'));
  EXPECT_EQ(run("dmidump", {"-d", img, "INI", dir_.file("old.ini")}).status, 1);
  EXPECT_EQ(biostest::read_file(dir_.file("old.ini")).find('x'), std::string::npos);
  // A new file takes the caller's mask, as any file the command creates.
  mode_t old_mask = ::umask(0);
  r = run("dmidump", {"-d", img, "INI", dir_.file("open.ini")});
  ::umask(old_mask);
  EXPECT_EQ(r.status, 1);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("open.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(Dmidump, ChecksAnswerThroughTheExitStatus) {
  std::string zeq = machine("ZEQ Systems", "8676", 0x06);
  std::string other = machine("Zq", "8676", 0x17);
  std::string mixed = machine("zEq Corp", "8676", 0x17);
  const struct {
    std::string image;
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {zeq, {"CHECKMODEL=86xx"}, 1},
      {zeq, {"CHECKMODEL=86X6"}, 0},  // only the lower-case x stands for any character
      {zeq, {"CHECKMODEL=867612"}, 1},  // only the product name's length is compared
      {zeq, {"CHECKMODEL="}, 1},
      {zeq, {"checkmodel=86xx"}, 1},
      {zeq, {"CHECKMODEL=9676"}, 0},
      {zeq, {"CHECKENCLOSURE=tower"}, 1},
      {zeq, {"CHECKENCLOSURE=rack"}, 0},
      {zeq, {"ISZEQ"}, 1},
      {mixed, {"iszeq"}, 1},
      {other, {"ISZEQ"}, 0},  // shorter than three characters
      {zeq, {"ISZEQ", "CHECKMODEL=86xx"}, 1},
      {zeq, {"ISZEQ", "CHECKMODEL=99xx"}, 0},
      {other, {"ISZEQ", "CHECKMODEL=86xx"}, 0},
      {other, {"CHECKENCLOSURE=Rack Mount"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-d", c.image};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = run("dmidump", args);
    EXPECT_EQ(r.status, c.status) << c.words.back();
    EXPECT_EQ(r.out, "") << c.words.back();
  }
}

}  // namespace
