// The setting operations: where a setting's bits lie in the images and how a
// set changes only them, how a value text selects a choice, what each show
// form prints, how "all" walks the kinds, and the service-processor kinds,
// which read and write the service processor at once.
#include <gtest/gtest.h>

#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "tests/bios/cmoscfg/fake_os.h"

namespace {

using namespace cmoscfg;

std::unique_ptr<CMOSMap> read_def(OS* os, const std::string& t) {
  auto m = std::make_unique<CMOSMap>(os);
  std::istringstream in("CMOSMap 0.9.11, XX, 0, 99, m, 0eh, 7fh, Port72\n" + t);
  m->textReadChecked(in);
  return m;
}

CMOSSetting bits(std::uint8_t byte, std::uint8_t bit, std::uint8_t n) {
  CMOSSetting s;
  s.byteOffs = byte;
  s.bitOffs = bit;
  s.nBits = n;
  return s;
}

TEST(SettingBits, ValuesAndStoresTouchOnlyTheSettingsBits) {
  const struct {
    std::uint8_t byte, bit, n;
    std::uint8_t b0, b1;     // image bytes at byte and byte + 1
    std::uint8_t value;      // read
    std::uint8_t store;      // then stored
    std::uint8_t a0, a1;     // image afterwards
  } cases[] = {
      {0x20, 0, 1, 0xFE, 0x00, 0, 1, 0xFF, 0x00},
      {0x20, 4, 2, 0xAF, 0x00, 2, 1, 0x9F, 0x00},
      {0x20, 0, 8, 0x5A, 0x00, 0x5A, 0xC3, 0xC3, 0x00},
      // bits 6-7 of the byte are the low two bits, bits 0-1 of the next the high two
      {0x20, 6, 4, 0x80, 0xFE, 0x0A, 0x05, 0x40, 0xFD},
      {0x20, 7, 2, 0x80, 0x01, 0x03, 0x00, 0x00, 0x00},
      // a choice value wider than the field leaves the neighbours alone
      {0x20, 2, 2, 0x00, 0x00, 0x00, 0xFF, 0x0C, 0x00},
      {0xFF, 4, 8, 0xF0, 0x00, 0x0F, 0x01, 0x10, 0x00},  // the last byte: nothing past the image
  };
  for (const auto& c : cases) {
    CMOSMap m(nullptr);
    CMOSSetting s = bits(c.byte, c.bit, c.n);
    m.cmos[c.byte] = c.b0;
    if (c.byte < 255) m.cmos[c.byte + 1] = c.b1;
    EXPECT_EQ(m.cmosValue(s), c.value) << +c.byte << "/" << +c.bit << "/" << +c.n;
    m.storeCmosValue(s, c.store);
    EXPECT_EQ(m.cmos[c.byte], c.a0) << +c.byte << "/" << +c.bit << "/" << +c.n;
    if (c.byte < 255) {
      EXPECT_EQ(m.cmos[c.byte + 1], c.a1) << +c.byte << "/" << +c.bit << "/" << +c.n;
    }
  }
  // EEPROM settings stay within one byte of the 128-byte image.
  CMOSMap m(nullptr);
  m.eeprom[5] = 0xF0;
  CMOSSetting e = bits(5, 6, 4);
  EXPECT_EQ(m.eepromValue(e), 0x03);
  m.storeEepromValue(e, 1);
  EXPECT_EQ(m.eeprom[5], 0x70);
  CMOSSetting past = bits(200, 0, 8);
  m.storeEepromValue(past, 1);
  EXPECT_EQ(m.eepromValue(past), 0);
}

TEST(SettingValues, AValueTextSelectsOneChoice) {
  auto m = read_def(nullptr,
                    "CMOSSetting En, \"e\", 20h, 0, 1 { CMOSChoice \"Enabled\", 1, CMOSChoice \"Disabled\", 0 }\n"
                    "CMOSSetting Auto1, \"a\", 21h, 0, 2 { CMOSChoice default \"Auto\", 0, CMOSChoice \"Auto Detect\", 1 }\n"
                    "CMOSSetting Auto2, \"a\", 22h, 0, 2 { CMOSChoice \"Auto Detect\", 1, CMOSChoice \"Auto\", 0 }\n"
                    "EEPROMSetting Ee, \"e\", 1, 0, 1 { CMOSChoice \"On\", 1, CMOSChoice \"Off\", 0 }");
  const struct {
    const char* setting;
    const char* value;
    int rc;
    unsigned byte;
    std::uint8_t after;
  } cases[] = {
      {"En", "en", 0, 0x20, 1},         {"En", "E", 0, 0x20, 1},          {"En", "d", 0, 0x20, 0},
      {"En", "x", -2, 0x20, 0},         {"Auto1", "auto", -1, 0x21, 0},   {"Auto2", "auto", 0, 0x22, 0},
      {"Auto2", "auto d", 0, 0x22, 1},  {"EN", "ENABLED", 0, 0x20, 1},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(m->setCMOS(out, c.setting, c.value), c.rc) << c.setting << "=" << c.value;
    EXPECT_EQ(m->cmos[c.byte], c.after) << c.setting << "=" << c.value;
    m->cmos[c.byte] = 0;
  }
  std::ostringstream out;
  EXPECT_EQ(m->setCMOS(out, "Ee", "on"), -2);  // EEPROM values match with regard to case
  EXPECT_EQ(out.str(), "No value matches on for setting Ee\n");
  EXPECT_EQ(m->setCMOS(out, "Ee", "On"), 0);
  EXPECT_EQ(m->eeprom[1], 1);
  // The default in the first order cannot be loaded: the same ambiguity.
  m->cmos[0x21] = 1;
  EXPECT_EQ(m->loadCMOSDefault(out, "Auto1", 0), -1);
  EXPECT_EQ(m->setCMOS(out, "nosuch", "x"), -1);
}

TEST(SettingValues, ShowFormsAndWalks) {
  auto m = read_def(nullptr,
                    "CMOSSetting X, \"Numlock\", 3ah, 0, 2 { CMOSChoice \"Disabled\", 0, CMOSChoice default \"Enabled\", 1,"
                    " CMOSHelp \"Numlock\" { \"first line\", \"second\" } }\n"
                    "CMOSSetting Y, \"Odd\", 3bh, 0, 2 { CMOSChoice \"A\", 0 }\n"
                    "EEPROMSetting E, \"Console\", 2, 0, 1 { CMOSChoice default \"Off\", 0, CMOSChoice \"On\", 1 }");
  m->cmos[0x3B] = 3;  // a value no choice has
  auto out = [&](auto f) {
    std::ostringstream o;
    f(o);
    return o.str();
  };
  EXPECT_EQ(out([&](auto& o) { m->showCMOS(o, "all", 0); }), "X=Disabled\nE=Off\n");
  EXPECT_EQ(out([&](auto& o) { m->showCMOS(o, "x", 1); }), "X: Numlock = Disabled\n");
  EXPECT_EQ(out([&](auto& o) { m->showCMOS(o, "E", 1); }), "E: Console = Off (default)\n");
  EXPECT_EQ(out([&](auto& o) { m->showCMOSValues(o, "X", 0); }), "X=Disabled=<Enabled>\n");
  EXPECT_EQ(out([&](auto& o) { m->showCMOSValues(o, "X", 1); }),
            "X: Numlock {\n    Disabled\n    Enabled (default)\n}\n");
  EXPECT_EQ(out([&](auto& o) { m->compareCMOSDefault(o, "ALL", 0); }), "X=Disabled<Enabled>\nE=Off<Off>\n");
  EXPECT_EQ(out([&](auto& o) { m->compareCMOSDefault(o, "X", 1); }), "X: Numlock = Disabled, Enabled (default)\n");
  EXPECT_EQ(out([&](auto& o) { m->showCMOSDefault(o, "X", 2); }),
            "CmosDefault (3a, 00, 02) = 0001        # X (0000=Disabled, 0001=Enabled)\n");
  EXPECT_EQ(out([&](auto& o) { m->helpCMOS(o, "X"); }),
            "X: Numlock\n\nNumlock\n-------\nfirst line\nsecond\n\n\n");
  EXPECT_EQ(out([&](auto& o) { m->helpCMOS(o, "Y"); }), "Y: Odd\n\nNo help for Y\n\n\n");
  EXPECT_EQ(out([&](auto& o) { m->loadCMOSDefault(o, "all", 0); }), "X=Enabled\n");
  EXPECT_EQ(m->cmos[0x3A], 1);
  EXPECT_EQ(out([&](auto& o) { m->loadCMOSDefault(o, "all", 0); }), "");  // already the default
}

TEST(ServiceProcessorSettings, ReadAndWrittenAtOnce) {
  biostest::FakeOS os;
  auto m = read_def(&os,
                    "KRASetting Power, \"Power restore\", 4.0.6 { CMOSChoice \"Off\", 0, CMOSChoice default \"On\", 1 }\n"
                    "KRAIPSetting Addr, \"Address\", 4.0.16 { CMOSHelp \"A\" { \"a\" } }\n"
                    "KRAStringSetting Name, \"Host\", 4.0.17 { CMOSHelp \"A\" { \"a\" } }\n"
                    "KRAKeystrokeSetting Keys, \"Wake keys\", 4.0.18 { CMOSHelp \"A\" { \"a\" } }\n");
  std::ostringstream o;
  ASSERT_EQ(m->setCMOS(o, "Addr", "10.1.2.300"), 0);
  EXPECT_EQ((os.values[{4, 0, 16}]), (std::vector<std::uint8_t>{10, 1, 2, 44}));
  EXPECT_EQ(m->setCMOS(o, "Addr", "10.1.2"), -2);
  EXPECT_EQ(o.str(), "10.1.2 is not a valid IP address\n");
  ASSERT_EQ(m->setCMOS(o, "Keys", "^A 'x' 0x0D 'ESC'"), 0);
  EXPECT_EQ((os.values[{4, 0, 18}]), (std::vector<std::uint8_t>{0x01, 0x78, 0x0D, 0x1B, 0}));
  ASSERT_EQ(m->setCMOS(o, "Name", "node 7"), 0);
  ASSERT_EQ(m->setCMOS(o, "Power", "On"), 0);
  EXPECT_EQ(m->setCMOS(o, "Power", "on"), -2);
  EXPECT_EQ(m->setCMOS(o, "Name", std::string(300, 'n')), -2);  // past what the request takes
  std::ostringstream shown;
  ASSERT_EQ(m->showCMOS(shown, "all", 0), 0);
  EXPECT_EQ(shown.str(), "Power=On\nAddr=10.1.2.44\nName=node 7\nKeys=^A 'x' ^M 'ESC' \n");
  ASSERT_EQ(m->setCMOS(o, "Keys", "'a' zz 'b'"), 0);
  EXPECT_EQ((os.values[{4, 0, 18}]), (std::vector<std::uint8_t>{0x61, 0}));
  // The write request: type 0, the command bytes, the key codes and their zero.
  EXPECT_EQ(os.requests.back(), (std::vector<std::uint8_t>{0, 3, 2, 0, 0, 0, 4, 0, 18, 0x61, 0}));
  std::ostringstream v;
  m->showCMOSValues(v, "Keys", 0);
  EXPECT_EQ(v.str(), "Keys=(c )* where c in [0x01-0xFF, 'ESC', ^A-^Z, ^[-^_, ' '-'~']\n");
  // Without a driver every service-processor operation fails at once.
  os.absent = true;
  EXPECT_EQ(m->showCMOS(shown, "Power", 0), -1);
  EXPECT_EQ(m->setCMOS(o, "Power", "Off"), -1);
}

TEST(ServiceProcessorSettings, KeyCodeTexts) {
  const std::pair<std::uint8_t, const char*> texts[] = {{0x1B, "'ESC'"}, {0x01, "^A"},    {0x1F, "^_"},
                                                        {0x61, "'a'"},   {0x20, "0x20"},  {0x22, "0x22"},
                                                        {0x27, "0x27"},  {0x7F, "0x7F"},  {0xFF, "0xFF"}};
  for (const auto& [b, t] : texts) {
    EXPECT_EQ(byteToKeystroke(b), t);
    EXPECT_EQ(keystrokeToByte(t), b) << t;
  }
  const std::pair<const char*, std::uint8_t> others[] = {{"^a", 0}, {"^AB", 0}, {"zz", 0}, {"0x1ff", 0xFF},
                                                         {"'ab'", 0}, {"^[", 0x1B}};
  for (const auto& [t, b] : others) EXPECT_EQ(keystrokeToByte(t), b) << t;
}

}  // namespace
