// The definition text of CMOS maps: its tokens and numbers, the header and
// entry forms it accepts (and the code and message of every refusal), and
// the text it writes back, which reads again into the same map.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/cmos_map_text.h"
#include "bios/cmoscfg/map/tokenizer.h"

namespace {

using namespace cmoscfg;

TEST(Tokenizer, TokensAndTheirEndingCharacters) {
  std::string t;
  {
    std::istringstream in("abc, def");
    EXPECT_EQ(getNextToken(in, t, ",", 1), ',');
    EXPECT_EQ(t, "abc");
    EXPECT_EQ(getNextToken(in, t, ",", 1), 0);
    EXPECT_EQ(t, "def");
  }
  {
    std::istringstream in("abc xyz;");
    EXPECT_EQ(getNextToken(in, t, ";", 1), ';');  // what stands between the blank and the delimiter is dropped
    EXPECT_EQ(t, "abc");
  }
  {
    std::istringstream in("abc ");
    EXPECT_EQ(getNextToken(in, t, nullptr, 0), ' ');
  }
  {
    std::istringstream in(std::string(255, 'a') + " " + std::string(256, 'b') + " ");
    getNextToken(in, t, nullptr, 0);
    EXPECT_EQ(t.size(), 255u);
    try {
      getNextToken(in, t, nullptr, 0);
      FAIL() << "a 256-character token was taken";
    } catch (const s_CMOSMapException& e) {
      EXPECT_EQ(e.code, kTokenTooLong);
    }
  }
}

TEST(Tokenizer, NumbersAndQuotedTexts) {
  const std::pair<const char*, int> bytes[] = {{"1Fh,", 31}, {"31,", 31}, {"300,", 44}, {",", 0}, {"0FFh,", 255}};
  for (const auto& [text, value] : bytes) {
    std::istringstream in(text);
    std::uint8_t b = 7;
    getNextByte(in, b, ",", 1);
    EXPECT_EQ(b, value) << text;
  }
  EXPECT_EQ(axtoi("7fffh"), 32767u);
  EXPECT_EQ(axtoi("123456789h"), 0x12345678u);
  EXPECT_EQ(axtoi("xyz"), 0u);
  EXPECT_EQ(version2l("1.2.3"), 0x01002003u);
  EXPECT_EQ(version2l(0, 9, 11), version2l("0.9.11"));

  std::string s;
  std::istringstream q("  \"two words\" , next");
  EXPECT_EQ(getNextString(q, s, ",", 1), ',');
  EXPECT_EQ(s, "two words");
  std::istringstream x("x\"y\"");
  try {
    getNextString(x, s, ",", 1);
    FAIL() << "a text without its opening quote was taken";
  } catch (const s_CMOSMapException& e) {
    EXPECT_EQ(e.code, kErrQuote);
    EXPECT_EQ(e.position, 0);
    EXPECT_EQ(e.message, "Error reading string\nLeading '\"' expected, 'x' read");
  }
}

// The map read from text, or the refusal it throws.
struct Read {
  std::unique_ptr<CMOSMap> map;
  int code = 0;
  std::string message;
};
Read read(const std::string& text) {
  Read r;
  r.map = std::make_unique<CMOSMap>(nullptr);
  std::istringstream in(text);
  try {
    r.map->textReadChecked(in);
  } catch (const s_CMOSMapException& e) {
    r.code = e.code;
    r.message = e.message;
  }
  return r;
}

const std::string kSetting =
    "CMOSSetting Boot, \"Boot order\", 3ch, 0, 2 {\n"
    "  CMOSChoice \"Disk\", 0,\n  CMOSChoice DEFAULT \"Net\", 1,\n  CMOSChoice dflt \"Card\", 2,\n"
    "  CMOSHelp \"Order\" { \"first\", \"second\" }\n}\n";

TEST(DefinitionText, HeadersAndEntries) {
  Read r = read("CMOSMap XX, 00, 99, 0eh, 7fh, Port72\n" + kSetting);
  ASSERT_EQ(r.code, 0) << r.message;
  const CMOSMap& m = *r.map;
  EXPECT_EQ(std::string(m.product, 2), "XX");
  EXPECT_EQ(m.startlev, 0);
  EXPECT_EQ(m.endlev, 99);
  EXPECT_EQ(m.mapid, "default");
  EXPECT_EQ(m.startoffs, 0x0E);
  EXPECT_EQ(m.endoffs, 0x7F);
  EXPECT_EQ(m.accessMethod, CMOSMap::kPort72);
  ASSERT_EQ(m.settings.size(), 1u);
  const CMOSSetting& s = *m.settings[0];
  EXPECT_EQ(s.byteOffs, 0x3C);
  EXPECT_EQ(s.nBits, 2);
  ASSERT_EQ(s.choices.size(), 3u);
  EXPECT_FALSE(s.choices[0].isDefault);
  EXPECT_TRUE(s.choices[1].isDefault);  // the marker in any case
  EXPECT_FALSE(s.choices[2].isDefault);  // another word there is ignored
  ASSERT_TRUE(s.help);
  EXPECT_EQ(s.help->lines.size(), 2u);

  r = read("CMOSMap 0.9.4, XX, 01, 02, board7, 40h, 7fh, CRA\n");
  ASSERT_EQ(r.code, 0) << r.message;
  EXPECT_EQ(r.map->mapid, "board7");
  EXPECT_EQ(r.map->accessMethod, CMOSMap::kCRA);
  EXPECT_EQ(r.map->version[2], 4);
  // Before 0.9.4 there is no map id: board7 is read as startoffs and the
  // access word is "7fh,".
  r = read("CMOSMap 0.9.3, XX, 01, 02, board7, 40h, 7fh, CRA\n");
  EXPECT_EQ(r.code, kErrMapHeader);
  EXPECT_NE(r.message.find("\"Port72\" or \"CRA\" expected, \"7fh,\" read"), std::string::npos) << r.message;

  // No blanks but one after each keyword.
  r = read("CMOSMap XX,0,9,0,7fh,Port72\nCMOSSetting X,\"d\",60,0,1{CMOSChoice \"A\",0,CMOSChoice \"B\",1}");
  ASSERT_EQ(r.code, 0) << r.message;
  EXPECT_EQ(r.map->settings[0]->byteOffs, 0x3C);
  EXPECT_EQ(r.map->settings[0]->choices.size(), 2u);

  // Every kind of entry.
  r = read("CMOSMap XX, 0, 9, 0, 7fh, Port72\nCompressedSetupDataSegment 0A1Bh MainMenu 300\n"
           "CMOSName Numlock, 20h, 1, 1, 1\nCMOSChecksum 10h, 2dh, 2fh, 2eh\n"
           "EEPROMSetting E, \"e\", 2, 0, 1 { CMOSChoice \"On\", 1 }\n"
           "KRASetting K, \"k\", 04h.0.6 { CMOSChoice \"On\", 1, CMOSHelp \"t\" { \"l\" } }\n"
           "KRAIPSetting I, \"i\", { CMOSHelp \"t\" { \"l\" } { CMOSHelp \"u\" { \"m\" } }\n"
           "KRAStringSetting S, \"s\", 5 { CMOSHelp \"t\" { \"l\" } }\n"
           "KRAKeystrokeSetting Y, \"y\", 7 { CMOSHelp \"t\" { \"l\" } }");
  ASSERT_EQ(r.code, 0) << r.message;
  const CMOSMap& all = *r.map;
  EXPECT_EQ(all.CompressedSetupDataSegment, 0x0A1B);
  EXPECT_EQ(all.MainMenu, 300);
  ASSERT_EQ(all.settings.size(), 1u);
  EXPECT_NE(dynamic_cast<const CMOSNameSetting*>(all.settings[0].get()), nullptr);
  EXPECT_EQ(all.checksums.size(), 1u);
  EXPECT_EQ(all.eepromSettings.size(), 1u);
  ASSERT_EQ(all.svcProcSettings.size(), 1u);
  EXPECT_EQ(all.svcProcSettings[0]->cmdbytes, (std::vector<std::uint8_t>{4, 0, 6}));
  ASSERT_EQ(all.svcProcIPSettings.size(), 1u);
  EXPECT_EQ(all.svcProcIPSettings[0]->cmdbytes, (std::vector<std::uint8_t>{0}));  // "{" right after the comma
  EXPECT_EQ(all.svcProcIPSettings[0]->help->title, "u");  // a later help replaces an earlier one
  EXPECT_EQ(all.svcProcStringSettings.size(), 1u);
  EXPECT_EQ(all.svcProcKeystrokeSettings.size(), 1u);
}

TEST(DefinitionText, RefusalsCarryTheirCodeAndMessage) {
  const std::string h = "CMOSMap XX, 00, 99, 0eh, 7fh, Port72\n";
  const struct {
    std::string text;
    int code;
    const char* message;
  } cases[] = {
      {"CMOSMop XX", kErrMapWord, "Error reading CMOSMap\n\"CMOSMap\" expected, \"CMOSMop\" read"},
      {"CMOSMap 0.9.12, XX, 0, 9, 0, 7fh, Port72", kErrVersion,
       "Error reading CMOSMap\nMap version (0.9.12) is greater than utility version (0.9.11)"},
      {"CMOSMap XX{ 00, 99", kErrMapHeader, "Error reading CMOSMap [XX]\n',' after product expected, '{' read"},
      {"CMOSMap XX, 00, 99, 0eh, 7fh, Port73", kErrMapHeader,
       "Error reading CMOSMap [XX:0->99]\n\"Port72\" or \"CRA\" expected, \"Port73\" read"},
      {h + "CMOSSettings X", kErrMapHeader,
       "Error reading CMOSMap [XX:0->99]\n\"CMOSSetting\" or \"CMOSChecksum\" expected, \"CMOSSettings\" read"},
      {h + "CMOSSetting X, \"d\", 1, 2, 3 {}", kErrSetting,
       "Error reading CMOSSetting [X]\n\"CMOSChoice\" or \"CMOSHelp\" expected, \"}\" read\n"
       "May be missing ',' after previous CMOSChoice or CMOSHelp"},
      {h + "CMOSSetting X, \"d\", 1, 2, 3 { CMOSChoice \"a\" 1 }", kErrChoice,
       "Error reading CMOSChoice [a]\n',' after name expected, '}' read"},
      {h + "CMOSSetting X, \"d\", 1, 2, 3 { CMOSHelp \"t\" {} }", kErrQuote, nullptr},
      {h + "CMOSSetting X, \"d\", 1, 2, 3 { CMOSHelp \"t\" { \"a\"; \"b\" } }", kErrHelp,
       "Error reading CMOSHelp [t]\n',' between helpstrings expected, ';' read"},
      {h + "CMOSSetting X, \"d\", 1, 2", kErrSetting, "Error reading CMOSSetting [X]\n',' after bitoffs expected, '"},
      {h + "CMOSName N, 1, 2 3", kErrSetting, "Error reading CMOSNameSetting [N]\n',' after bitoffs expected, '"},
      {h + "KRAIPSetting I, \"i\", 1 { CMOSChoice \"a\", 1 }", kErrSetting,
       "Error reading KRAIPSetting [I]\n\"CMOSHelp\" expected, \"CMOSChoice\" read"},
      {h + "KRASetting K, \"k\", 1, 2 { }", kErrSetting,
       "Error reading KRASetting [K]\n'{' after cmdbytes expected, ',' read"},
      {h + "CMOSChecksum 1, 2} 3, 4", kErrMapWord, "Error reading CMOSChecksum\n',' after checksumEnd expected, '}' read"},
  };
  for (const auto& c : cases) {
    Read r = read(c.text);
    EXPECT_EQ(r.code, c.code) << c.text;
    if (c.message) {
      EXPECT_EQ(r.message.compare(0, std::strlen(c.message), c.message), 0) << c.text << "\n" << r.message;
    }
  }
  // A field cut off by the end of the text: the character read is 0.
  Read r = read(h + "CMOSSetting X, \"d\", 1");
  EXPECT_EQ(r.message, std::string("Error reading CMOSSetting [X]\n',' after byteoffs expected, '") + '\0' + "' read");
  // 256 command bytes do not fit the binary form's count.
  std::string cmd = "1";
  for (int i = 0; i < 255; ++i) cmd += ".1";
  EXPECT_EQ(read(h + "KRASetting K, \"k\", " + cmd + " { CMOSChoice \"a\", 1 }").code, kErrSetting);
}

TEST(DefinitionText, WrittenFormsAndTheirRoundTrip) {
  const std::string text =
      "CMOSMap 0.9.11, AB, 05, 20, board7, 0eh, 7fh, CRA\n\nCompressedSetupDataSegment 00a0h\nMainMenu 0010h\n"
      "CMOSSetting Boot, \"Boot order\", 03ch, 000h, 002h {\n"
      "        CMOSChoice \"Disk\", 0,\n"
      "        CMOSChoice default \"Net\", 1,\n"
      "        CMOSHelp \"Order\" {\n"
      "                \"first\",\n"
      "                \"second\"\n"
      "        }\n"
      "}\n"
      "CMOSName Numlock, 020h, 001h, 001h, 001h\n"
      "CMOSChecksum 010h, 02dh, 02fh, 02eh\n"
      "EEPROMSetting Con, \"Console\", 010h, 000h, 002h {\n"
      "        CMOSChoice \"Off\", 0,\n"
      "        CMOSChoice default \"On\", 1\n"
      "}\n"
      "KRASetting Power, \"Power\", 04h.00h.06h {\n"
      "        CMOSChoice \"Off\", 0\n"
      "}\n"
      "KRAIPSetting Addr, \"Address\", 04h.00h.10h {\n"
      "        CMOSHelp \"Address\" {\n"
      "                \"An address\"\n"
      "        }\n"
      "}";
  Read r = read(text);
  ASSERT_EQ(r.code, 0) << r.message;
  std::ostringstream out;
  r.map->textWrite(out, 0);
  EXPECT_EQ(out.str(), text);
  // Without a version: no version word and no map id.
  Read old = read("CMOSMap XX, 0, 9, 0eh, 7fh, Port72\n");
  std::ostringstream o2;
  old.map->textWrite(o2, 1);
  EXPECT_EQ(o2.str(), "CMOSMap XX, 00, 09, 0eh, 7fh, Port72\n\n");
}

}  // namespace
