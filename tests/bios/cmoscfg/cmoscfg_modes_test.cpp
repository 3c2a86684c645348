// cmoscfg's setting modes on the seams that stand for the hardware: the CMOS
// model file behind the ports, a memory image, and the stand-in
// service-processor library. Values set are written back once at exit, only
// inside the map's window and with its checksums; batch and replicate files
// run against one image; service-processor values go to the service
// processor at once; the adapter modes send their exact command block.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/bios/cmoscfg/cmoscfg_fixture.h"

namespace {

using biostest::read_file;

const char* kMap =
    "CMOSMap 0.9.11, AB, 01, 10, board7, 0eh, 40h, CRA\n\n"
    "CMOSSetting BootNum, \"Boot numlock\", 20h, 0, 1 {\n"
    "        CMOSChoice \"Off\", 0,\n        CMOSChoice default \"On\", 1\n}\n"
    "CMOSSetting Speed, \"Memory speed\", 21h, 6, 4 {\n"
    "        CMOSChoice \"Auto\", 0, CMOSChoice \"Slow\", 1, CMOSChoice default \"Fast\", 5, CMOSChoice \"Turbo\", 10\n}\n"
    "CMOSSetting HighBank, \"Outside the window\", 90h, 0, 8 { CMOSChoice \"Zero\", 0, CMOSChoice \"Five\", 5 }\n"
    "CMOSChecksum 10h, 2dh, 2fh, 2eh\n"
    "EEPROMSetting Console, \"Console redirect\", 10h, 0, 2 { CMOSChoice \"Off\", 0, CMOSChoice default \"On\", 1,"
    " CMOSHelp \"Console\" { \"Redirects the console\" } }\n"
    "KRASetting Power, \"Power restore\", 04h.00h.06h { CMOSChoice \"Off\", 0, CMOSChoice default \"On\", 1 }\n"
    "KRAIPSetting Addr, \"Service processor address\", 04h.00h.10h { CMOSHelp \"Address\" { \"The address\" } }\n"
    "KRAStringSetting Name, \"Host name\", 04h.00h.11h { CMOSHelp \"Name\" { \"The name\" } }\n"
    "KRAKeystrokeSetting Keys, \"Wake keys\", 04h.00h.12h { CMOSHelp \"Keys\" { \"The keys\" } }";

class Modes : public ::testing::Test, protected biostest::CmoscfgFixture {
 protected:
  void SetUp() override {
    auto r = cmoscfg({"patchadd", def("map.def", kMap)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::uint8_t> c(256, 0);
    c[0x0A] = 0x26;  // register A, the usual divider
    c[0x20] = 0x01;  // BootNum On
    c[0x21] = 0x40;  // Speed Slow
    c[0x90] = 0x00;
    cmos(c);
    biostest::write_file(env["FAKE_KRADRV_STATE"],
                         "eeprom " + std::string(32, '0') + "01" + std::string(222, '0') + "\n"
                         "value 040006 01\nvalue 040010 0a000001\nvalue 040011 6e6f64653100\nvalue 040012 011b00\n");
  }
  std::string spLog() const { return read_file(env.at("FAKE_KRADRV_LOG")); }
};

TEST_F(Modes, SetWritesOnlyChangedBytesInsideTheWindowWithChecksums) {
  auto r = cmoscfg({"set", "Speed", "Turbo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Speed=Turbo\n");
  auto c = cmos();
  // 10 = 1010b: bits 6-7 of 21h take 10b, bits 0-1 of 22h take 10b.
  EXPECT_EQ(c[0x21], 0x80);
  EXPECT_EQ(c[0x22], 0x02);
  std::uint16_t sum = 0x01 + 0x80 + 0x02;
  EXPECT_EQ(c[0x2F], sum & 0xFF);
  EXPECT_EQ(c[0x2E], sum >> 8);
  EXPECT_EQ(c[0x0A], 0x26) << "register A keeps its divider";
  std::string log = cmosLog();
  EXPECT_NE(log.find("W 21 80\nW 22 02\nW 2f 83\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("W 2e"), std::string::npos);  // unchanged

  // Outside the window the image changes but nothing is written.
  cmos(c);
  r = cmoscfg({"set", "HighBank", "Five", "-v"});
  EXPECT_EQ(r.out, "HighBank: Outside the window = Five\n");
  EXPECT_EQ(cmos()[0x90], 0);
  std::string after = cmosLog();
  EXPECT_EQ(after.find("W 90"), std::string::npos) << after;
  // A value equal to what was read writes nothing at all but the bank selection.
  cmos(c);
  EXPECT_EQ(cmoscfg({"set", "bootnum", "on"}).out, "BootNum=On\n");
  for (std::string l : biostest::lines_of(cmosLog())) EXPECT_EQ(l.substr(0, 4), "W 0a") << l;
  // A value that selects no choice changes nothing and shows nothing.
  r = cmoscfg({"set", "Speed", "Warp"});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, "No value matches Warp for setting Speed\n");
}

TEST_F(Modes, ShowFormsAndTheDump) {
  EXPECT_EQ(cmoscfg({"show", "all"}).out,
            "BootNum=On\nSpeed=Slow\nHighBank=Zero\nConsole=On\nPower=On\nAddr=10.0.0.1\nName=node1\nKeys=^A 'ESC' \n");
  EXPECT_EQ(cmoscfg({"SHOW", "BootNum", "-V"}).out, "BootNum: Boot numlock = On (default)\n");
  EXPECT_EQ(cmoscfg({"show", "BootNum", "junk"}).out, "BootNum=On\n");
  EXPECT_EQ(cmoscfg({"comparedefault", "Speed"}).out, "Speed=Slow<Fast>\n");
  EXPECT_EQ(cmoscfg({"showvalues", "Speed"}).out, "Speed=Auto=Slow=<Fast>=Turbo\n");
  EXPECT_EQ(cmoscfg({"oemdefault", "BootNum"}).out, "CmosDefault (20, 00, 01) = 0001        # BootNum (0000=Off, 0001=On)\n");
  EXPECT_EQ(cmoscfg({"help", "Console"}).out, "Console: Console redirect\n\nConsole\n-------\nRedirects the console\n\n\n");
  auto r = cmoscfg({"loaddefault", "all"});
  EXPECT_EQ(r.out, "Speed=Fast\n");
  EXPECT_EQ(cmos()[0x21], 0x40);  // Fast = 0101b
  EXPECT_EQ(cmos()[0x22], 0x01);

  r = cmoscfg({"dump"});
  ASSERT_EQ(r.status, 0);
  auto lines = biostest::lines_of(r.out);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[1], "00: 00*00*00*00*00*00*00*00*00*00*26*00*00*00<00 00");
  EXPECT_EQ(lines[3], "20: 01 40 01 00 00 00 00 00 00 00 00 00 00 00 00 42");
  EXPECT_EQ(lines[5], "40: 00>00*00*00*00*00*00*00*00*00*00*00*00*00*00*00");
}

TEST_F(Modes, BatchRunsEveryLineOnOneImageAndWritesItBackOnce) {
  std::string batch = def("cmds", "set BootNum Off\nshow BootNum\n   \n\n\"show\" \"BootNum\" -V\npatchlist\n"
                                  "qyrn2 other\nshow \"\"\nset Speed \"Fa\nshow Speed\n");
  auto r = cmoscfg({"batch", batch});
  EXPECT_EQ(r.status, 254);
  // A patch mode runs in a batch; the one that would start another program
  // in place of this one (and lose the rest and the write-back) does not.
  EXPECT_EQ(r.out,
            "[set BootNum Off]\nBootNum=Off\n\n[show BootNum]\nBootNum=Off\n\n[\"show\" \"BootNum\" -V]\n"
            "BootNum: Boot numlock = Off\n\n[patchlist]\nPatch 1: <AB[01->10] (board7)>\n\n[qyrn2 other]\n\n"
            "[show \"\"]\n\n");
  EXPECT_NE(r.err.find("Not allowed in a batch file: qyrn2\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Could not find setting \n"), std::string::npos) << r.err;  // the empty word
  EXPECT_NE(r.err.find("Unmatched \" on line 9\n"), std::string::npos) << r.err;
  EXPECT_EQ(cmos()[0x20], 0x00);
  std::string log = cmosLog();
  EXPECT_EQ(log.find("W 20 00"), log.rfind("W 20 00"));
  EXPECT_NE(log.find("W 20 00"), std::string::npos);

  EXPECT_EQ(cmoscfg({"batch", def("ok", "set BootNum On\n")}).status, 0);
  EXPECT_EQ(cmos()[0x20], 0x01);
  // A batch file that runs itself stops at its depth instead of its stack.
  std::string self = dir.file("self");
  biostest::write_file(self, "batch " + self + "\n");
  r = cmoscfg({"batch", self});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Batch files nest too deep"), std::string::npos);
  // A line too long for the format is skipped; an endless one ends the file.
  r = cmoscfg({"batch", def("long", "show " + std::string(300, 'x') + "\nshow BootNum\n")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[show BootNum]\nBootNum=On\n\n");
  EXPECT_NE(r.err.find("Line 1 is longer than 254 characters: skipped"), std::string::npos);
  r = cmoscfg({"batch", "/dev/zero"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Line 1 is no text line: the file ends there\n");
  // A file that opens but cannot be read is a failure, not a batch of nothing.
  r = cmoscfg({"batch", dir.path()});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Could not read " + dir.path() + "\n");
  r = cmoscfg({"replicate", dir.path()});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Could not read " + dir.path() + "\n");
  r = cmoscfg({"batch", dir.file("none")});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.rfind("Could not open " + dir.file("none") + "\nUsage: ", 0), 0u);
}

TEST_F(Modes, ReplicateRestoresWhatShowSaved) {
  std::string saved = def("saved", cmoscfg({"show", "all"}).out);
  ASSERT_EQ(cmoscfg({"set", "BootNum", "Off"}).status, 0);
  ASSERT_EQ(cmoscfg({"set", "Name", "other"}).status, 0);
  auto r = cmoscfg({"replicate", saved});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cmos()[0x20], 0x01);
  EXPECT_NE(read_file(env["FAKE_KRADRV_STATE"]).find("value 040011 6e6f64653100"), std::string::npos);

  r = cmoscfg({"replicate", def("rep", "BootNum=Off\n# comment\n\n==Speed=Turbo\nBootNum=a=b\nSpeed=Slow\n")});
  EXPECT_EQ(r.status, 253);
  EXPECT_EQ(r.out, "BootNum=Off\nSpeed=Turbo\nNo value matches a=b for setting BootNum\n");
  EXPECT_EQ(r.err, "Could not find setting BootNum on line 5\n");
  EXPECT_EQ(cmos()[0x20], 0x00);  // the lines before it were written back
  EXPECT_EQ(cmos()[0x21], 0x80);
  r = cmoscfg({"replicate", def("novalue", "Speed=\n")});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.err, "No value for setting Speed on line 1\n");
  r = cmoscfg({"replicate", def("noequal", "BootNum On\n")});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "No '=' found on line 1\n<BootNum On>\n");
}

TEST_F(Modes, ServiceProcessorValuesAndTheEepromGoThroughTheLibrary) {
  auto r = cmoscfg({"set", "Addr", "10.1.2.300"});
  EXPECT_EQ(r.out, "Addr=10.1.2.44\n");
  EXPECT_NE(read_file(env["FAKE_KRADRV_STATE"]).find("value 040010 0a01022c\n"), std::string::npos);
  r = cmoscfg({"set", "Addr", "10.1.2"});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, "10.1.2 is not a valid IP address\n");
  r = cmoscfg({"set", "Keys", "^A 'x' 0x0D 'ESC'"});
  EXPECT_EQ(r.out, "Keys=^A 'x' ^M 'ESC' \n");
  EXPECT_NE(read_file(env["FAKE_KRADRV_STATE"]).find("value 040012 01780d1b00\n"), std::string::npos);
  EXPECT_EQ(cmoscfg({"set", "Power", "Off", "-v"}).out, "Power: Power restore = Off\n");

  std::filesystem::remove(env["FAKE_KRADRV_LOG"]);
  r = cmoscfg({"set", "Console", "Off"});
  EXPECT_EQ(r.out, "Console=Off\n");
  auto log = biostest::lines_of(spLog());
  // 64 word reads at start, then the write sequence at exit.
  ASSERT_EQ(log.size(), 64u + 6u);
  EXPECT_EQ(log[8], "0202040000000a0508000200");
  std::vector<std::string> writes(log.begin() + 64, log.end());
  EXPECT_EQ(writes, (std::vector<std::string>{"00030100000004030601", "000201000000050601",
                                              "0002060000000a050800020000" "00", "0202000000000a04",
                                              "000201000000050600", "00030100000004030605"}));
  EXPECT_EQ(read_file(env["FAKE_KRADRV_STATE"]).substr(7, 256), std::string(256, '0'));
}

TEST_F(Modes, AdapterModesSendTheirBlockOrHaltWithoutTheAdapter) {
  std::filesystem::remove(env["FAKE_KRADRV_LOG"]);
  auto r = cmoscfg({"rebootkra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Rebooting KRA/KRA2..........done\n");
  EXPECT_EQ(spLog(), "0002000000000704\n");
  auto absent = env;
  absent["FAKE_KRADRV_ABSENT"] = "1";
  r = biostest::run(exe, {"resetkra"}, absent);
  EXPECT_EQ(r.status, 249);
  EXPECT_EQ(r.err, "KRA/KRA2 not present. Halting!");
  EXPECT_EQ(r.out, "");
  // Without the service processor the CMOS and EEPROM settings are shown, then the walk fails.
  r = biostest::run(exe, {"show", "all"}, absent);
  EXPECT_EQ(r.status, 250);
  EXPECT_EQ(r.out, "BootNum=On\nSpeed=Slow\nHighBank=Zero\nConsole=Off\n");
  EXPECT_EQ(r.err.rfind("Usage: ", 0), 0u);
}

TEST_F(Modes, WithoutTheLibraryTheProgramEndsWith255) {
  auto none = env;
  none["CMOSCFG_SP_LIBRARY"] = dir.file("nolib.so");
  auto r = biostest::run(exe, {"show", "Power"}, none);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Could not open libkradrv.so.  Please check your KRA or KRA-II driver installation\n");
  EXPECT_EQ(biostest::run(exe, {"version"}, none).status, 0);
}

// The test-only seams name what cannot be used: the start ends with a line
// naming the setting, never a run on empty memory or the machine's own ports.
TEST_F(Modes, TestSeamsThatCannotBeUsedEndTheStart) {
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"CMOSCFG_PHYSMEM", dir.file("nomemory")},
      {"CMOSCFG_PORTS", dir.file("nocmos")},
      {"CMOSCFG_DMI_TABLES", dir.file("notables")},
  };
  for (const auto& c : cases) {
    auto bad = env;
    bad[c.name] = c.value;
    auto r = biostest::run(exe, {"show", "all"}, bad);
    EXPECT_EQ(r.status, 1) << c.name << ":\n" << r.err;
    EXPECT_EQ(r.err.rfind(std::string("cmoscfg: ") + c.name + "=" + c.value + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST_F(Modes, CommandLineStatuses) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{}, 255, "<mode> not specified\nUsage: "},
      {{"frobnicate"}, 250, "Unknown <mode> frobnicate\nUsage: "},
      {{"help"}, 254, "[all | <CMOS setting>] not specified\nUsage: "},
      {{"showvalues"}, 253, "[all | <CMOS setting>] not specified\nUsage: "},
      {{"set"}, 252, "<CMOS setting> not specified\nUsage: "},
      {{"set", "BootNum"}, 251, "<value> not specified\nUsage: "},
      {{"batch"}, 248, "<filename> not specified\nUsage: "},
      {{"patchadd"}, 247, "<.def file> not specified\nUsage: "},
      {{"patchremove"}, 245, "<patch #> not specified\nUsage: "},
      {{"patchextract", "1"}, 244, "<new .def file> not specified\nUsage: "},
      {{"show", "nosuch"}, 250, "Could not find setting nosuch\nUsage: "},
      {{"help", "nosuch"}, 249, "Could not find setting nosuch\nUsage: "},
      {{"3nryq"}, 156, ""},
  };
  for (const auto& c : cases) {
    auto r = cmoscfg(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << what << ":\n" << r.err;
  }
  auto r = cmoscfg({});
  EXPECT_NE(r.err.find("Usage: " + exe + " <mode> <options>\n  <mode>:\n    batch <filename>"), std::string::npos);
  const std::string tail = "    version - show version information\n\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

}  // namespace
