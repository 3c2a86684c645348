// The BIOS setup data: the unpacker of its compressed blocks, the walk of its
// menu tree to the item that edits a group of CMOS bits, and name settings
// filled from it when a map is read from the ROM.
#include <gtest/gtest.h>

#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/cmos_map_binary.h"
#include "bios/cmoscfg/map/setup_menu.h"
#include "bios/cmoscfg/map/unpack.h"
#include "tests/bios/cmoscfg/fake_os.h"
#include "tests/bios/support/setup_packer.h"

namespace {

using namespace cmoscfg;
using Bytes = std::vector<std::uint8_t>;

Bytes unpack(const Bytes& packed) {
  Unpack u;
  u.setPacked(packed);
  EXPECT_EQ(u.doUnpack(), 0);
  return Bytes(u.getUnpacked().begin(), u.getUnpacked().begin() + u.producedSize());
}

TEST(Unpack, LiteralsBackReferencesAndTheLastBit) {
  // 0 + 'A', then 1 1 + distance 1 in 7 bits, then length 2 (a one bit, then
  // one bit 0): 20 bits, four left over in the third byte.
  EXPECT_EQ(unpack({0x20, 0xE0, 0x60}), (Bytes{'A', 'A', 'A'}));
  // 'A', 'B' and two such back-references are 40 bits: the stream ends as its
  // last bit is read, and the last item is lost; a spare byte keeps it.
  EXPECT_EQ(unpack({0x20, 0x90, 0xB0, 0x36, 0x06}), (Bytes{'A', 'B', 'B', 'B'}));
  EXPECT_EQ(unpack({0x20, 0x90, 0xB0, 0x36, 0x06, 0x00}), (Bytes{'A', 'B', 'B', 'B', 'B', 'B'}));
  // Distance 0, and a distance before the start of the output, end the decoding.
  EXPECT_EQ(unpack({0x20, 0xE0, 0x20, 0x00}), (Bytes{'A'}));
  EXPECT_EQ(unpack({0x20, 0xE0, 0xA0, 0x00}), (Bytes{'A'}));
  // What the packer makes comes back whole, long runs and far references included.
  Bytes data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 'x' : i & 0xFF));
  data.insert(data.end(), 600, 'z');
  EXPECT_EQ(unpack(biostest::pack(data)), data);
  EXPECT_EQ(unpack(biostest::pack(data, false)), data);
  Unpack u;
  EXPECT_EQ(u.getUnpackedDataSize(), 65535);
}

TEST(SetupMenus, TheWalkFindsTheItemThatEditsTheBits) {
  EXPECT_EQ(cmosKey(0x2C, 4, 2), 0x2C41);
  biostest::SetupTree t;
  std::uint16_t help = t.help("Quick Boot", {"Skips tests", "at start"});
  std::uint16_t field = t.choice_field(0x2C41, {t.choice("Disabled", 0), t.choice("Enabled", 1)});
  std::uint16_t inSub = t.two_part("Quick boot (inner)", help, field);
  std::uint16_t sub = t.submenu(t.menu({t.other(3), inSub}));
  std::uint16_t outer = t.two_part("Quick boot (outer)", help, t.bracket(field));
  std::uint16_t notChoice = t.two_part("Other", help, t.bracket(t.other(7)));
  std::uint16_t root = t.menu({notChoice, sub, outer});
  auto s = getCMOSSettingFromROM(t.S, t.T, root, 0x2C, 4, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->description, "Quick boot (inner)");  // depth first, in list order
  EXPECT_EQ(s->byteOffs, 0x2C);
  EXPECT_EQ(s->bitOffs, 4);
  EXPECT_EQ(s->nBits, 2);
  ASSERT_EQ(s->choices.size(), 2u);
  EXPECT_EQ(s->choices[1].name, "Enabled");
  ASSERT_TRUE(s->help);
  EXPECT_EQ(s->help->title, "Quick Boot");
  EXPECT_EQ(s->help->lines, (std::vector<std::string>{"Skips tests", "at start"}));
  EXPECT_FALSE(getCMOSSettingFromROM(t.S, t.T, root, 0x2C, 4, 3));
  EXPECT_FALSE(getCMOSSettingFromROM(t.S, t.T, notChoice, 0x2C, 4, 2));  // not a menu
  // A menu that opens itself ends the walk instead of the stack.
  biostest::SetupTree loop;
  std::uint16_t self = loop.menu({0});
  std::uint16_t opener = loop.submenu(self);
  loop.S[loop.S[self + 7] | loop.S[self + 8] << 8] = static_cast<std::uint8_t>(opener);
  loop.S[(loop.S[self + 7] | loop.S[self + 8] << 8) + 1] = static_cast<std::uint8_t>(opener >> 8);
  EXPECT_FALSE(getCMOSSettingFromROM(loop.S, loop.T, self, 1, 0, 1));
  // Menus that open the same deeper menu twice over 30 levels: each menu is
  // walked once, not 2^30 times.
  biostest::SetupTree deep;
  std::uint16_t bottom = deep.menu({deep.two_part("Found", deep.help("h", {"l"}),
                                                  deep.choice_field(cmosKey(1, 0, 1), {deep.choice("x", 1)}))});
  std::uint16_t level = bottom;
  for (int i = 0; i < 30; ++i) level = deep.menu({deep.submenu(level), deep.submenu(level)});
  auto miss = getCMOSSettingFromROM(deep.S, deep.T, level, 2, 0, 1);
  EXPECT_FALSE(miss);
  EXPECT_TRUE(getCMOSSettingFromROM(deep.S, deep.T, level, 1, 0, 1));
  // Offsets past the arrays read as zero.
  EXPECT_FALSE(getCMOSSettingFromROM(t.S, t.T, 0xFFF0, 0x2C, 4, 2));
}

TEST(SetupMenus, NameSettingsAreFilledFromTheRomOrDropped) {
  biostest::SetupTree t;
  std::uint16_t help = t.help("Numlock", {"At boot"});
  std::uint16_t item = t.two_part("Boot numlock", help, t.choice_field(cmosKey(0x20, 1, 1), {t.choice("Off", 0), t.choice("On", 1)}));
  std::uint16_t root = t.menu({item});
  // The blocks in the ROM: setup data at segment 8000h, string data at 9000h.
  biostest::FakeOS os;
  auto put_block = [&](std::uint32_t header, const Bytes& data) {
    Bytes packed = biostest::pack(data);
    os.poke(header, {8, 0, static_cast<std::uint8_t>(packed.size()), static_cast<std::uint8_t>(packed.size() >> 8)});
    os.poke(header + 8, packed);
  };
  put_block(0xFFF00000u + 16u * 0x8000, t.S);
  put_block(0xFFF00000u + 16u * 0x9000, t.T);
  os.poke(0xFFFF0000u + 0x0100, {0x00, 0x80});  // where CompressedSetupDataSegment points
  os.poke(0xFFFF0000u + 0x0200, {0x00, 0x90});
  os.poke(0xFFFFFFE8u, {0x00, 0x02});

  CMOSMap def(nullptr);
  std::istringstream in("CMOSMap 0.9.11, XX, 0, 99, m, 0eh, 7fh, Port72\nCompressedSetupDataSegment 100h\n"
                        "MainMenu " + std::to_string(root) + "\nCMOSName Numlock, 20h, 1, 1, 1\n"
                        "CMOSName Gone, 21h, 0, 1, 0\nCMOSName NoDefault, 20h, 1, 1, 7");
  def.textReadChecked(in);
  Bytes payload(def.binSize());
  ASSERT_EQ(def.binBuffer(payload.data(), static_cast<long>(payload.size())), static_cast<long>(payload.size()));

  CMOSMap plain(&os);
  plain.binInBuffer(payload.data(), static_cast<long>(payload.size()));
  ASSERT_EQ(plain.settings.size(), 3u);  // unfilled: no ROM is read
  EXPECT_TRUE(plain.settings[0]->choices.empty());
  EXPECT_TRUE(plain.setupData.empty());

  CMOSMap rom(&os, 1);
  rom.binInBuffer(payload.data(), static_cast<long>(payload.size()));
  ASSERT_EQ(rom.settings.size(), 2u);  // Gone is not in the menus
  const CMOSSetting& n = *rom.settings[0];
  EXPECT_EQ(n.name, "Numlock");
  EXPECT_EQ(n.description, "Boot numlock");
  ASSERT_EQ(n.choices.size(), 2u);
  EXPECT_FALSE(n.choices[0].isDefault);
  EXPECT_TRUE(n.choices[1].isDefault);
  EXPECT_EQ(rom.settings[1]->getDefaultChoice(), nullptr);  // its default matches no choice
  // The self-contained text of the loaded map carries what the ROM gave.
  std::ostringstream out;
  rom.textWrite(out, 1);
  EXPECT_NE(out.str().find("CMOSSetting Numlock, \"Boot numlock\", 020h, 001h, 001h {\n"
                           "        CMOSChoice \"Off\", 0,\n        CMOSChoice default \"On\", 1,\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("MainMenu"), std::string::npos);
}

}  // namespace
