// Moving the CMOS and EEPROM bytes between the hardware and the map's
// images: both banks read by either method (the bank selection through
// register A gives the register back as it was), only changed bytes inside
// the map's window written back, checksums, the EEPROM's write sequence, and
// the dump's window marks.
#include <gtest/gtest.h>

#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "tests/bios/cmoscfg/fake_os.h"

namespace {

using namespace cmoscfg;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<CMOSMap> read_def(OS* os, const std::string& header, const std::string& t = "") {
  auto m = std::make_unique<CMOSMap>(os);
  std::istringstream in(header + "\n" + t);
  m->textReadChecked(in);
  return m;
}

void fill(biostest::FakeOS& os) {
  for (unsigned i = 0; i < 256; ++i) os.cmos[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  os.cmos[0x0A] = 0x26;  // register A: the usual divider, 010b in bits 4-6
}

TEST(RawCmos, BothBanksReadByEitherMethod) {
  for (const char* method : {"Port72", "CRA"}) {
    biostest::FakeOS os;
    fill(os);
    auto m = read_def(&os, std::string("CMOSMap XX, 0, 99, 0eh, 7fh, ") + method);
    m->readrawCMOS();
    for (unsigned i = 0x0E; i < 256; ++i) {
      if (i >= 128 && i < 128 + 0x0E) continue;  // the clock's registers answer there through register A
      ASSERT_EQ(m->cmos[i], os.cmos[i]) << method << " offset " << i;
      ASSERT_EQ(m->cmosBaseline[i], os.cmos[i]);
    }
    EXPECT_EQ(os.cmos[0x0A], 0x26) << method << ": register A keeps its divider";
  }
}

TEST(RawCmos, WriteBackOnlyChangedBytesInsideTheWindow) {
  for (const char* method : {"Port72", "CRA"}) {
    biostest::FakeOS os;
    fill(os);
    auto m = read_def(&os, std::string("CMOSMap XX, 0, 99, 0eh, 0a0h, ") + method);
    m->readrawCMOS();
    os.cmosWrites.clear();
    m->cmos[0x0D] ^= 1;  // before the window
    m->cmos[0x0E] ^= 1;
    m->cmos[0x95] ^= 1;  // bank 1
    m->cmos[0xA0] ^= 1;  // the window ends before its end offset
    m->cmos[0x30] = m->cmosBaseline[0x30];  // unchanged
    m->writerawCMOS();
    std::vector<std::pair<unsigned, std::uint8_t>> data;
    for (auto w : os.cmosWrites)
      if (w.first != 0x0A) data.push_back(w);
    ASSERT_EQ(data.size(), 2u) << method;
    EXPECT_EQ(data[0].first, 0x0Eu);
    EXPECT_EQ(data[1].first, 0x95u);
    EXPECT_EQ(os.cmos[0x95], m->cmos[0x95]);
    EXPECT_NE(os.cmos[0xA0], m->cmos[0xA0]);
    EXPECT_EQ(os.cmos[0x0A], 0x26) << method;
  }
}

TEST(RawCmos, ChecksumsAreStoredLowAndHighInMapOrder) {
  biostest::FakeOS os;
  auto m = read_def(&os, "CMOSMap XX, 0, 99, 0eh, 7fh, Port72", "CMOSChecksum 10h, 2dh, 2fh, 2eh\nCMOSChecksum 2eh, 2fh, 31h, 30h");
  m->cmos.fill(0);
  m->cmos[0x10] = 0x34;
  m->cmos[0x2D] = 0x12;
  for (unsigned i = 0x11; i <= 0x22; ++i) m->cmos[i] = 0xFF;  // 18 x FFh
  m->updateChecksums();
  std::uint16_t sum = 0x34 + 0x12 + 18 * 0xFF;
  EXPECT_EQ(m->cmos[0x2F], sum & 0xFF);
  EXPECT_EQ(m->cmos[0x2E], sum >> 8);
  // The second record sees the bytes the first one stored.
  std::uint16_t second = static_cast<std::uint16_t>(m->cmos[0x2E] + m->cmos[0x2F]);
  EXPECT_EQ(m->cmos[0x31], second & 0xFF);
  EXPECT_EQ(m->cmos[0x30], second >> 8);
}

TEST(RawCmos, DumpMarksTheWindow) {
  biostest::FakeOS os;
  auto m = read_def(&os, "CMOSMap XX, 0, 99, 0eh, 80h, Port72");
  std::ostringstream out;
  m->dumprawCMOS(out);
  std::istringstream lines(out.str());
  std::vector<std::string> l;
  for (std::string s; std::getline(lines, s);) l.push_back(s);
  ASSERT_EQ(l.size(), 17u);
  EXPECT_EQ(l[0], "     0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
  // "<" after the byte before the window, ">" after the window's end offset.
  EXPECT_EQ(l[1], "00: 00*00*00*00*00*00*00*00*00*00*00*00*00*00<00 00");
  EXPECT_EQ(l[8], "70: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(l[9], "80: 00>00*00*00*00*00*00*00*00*00*00*00*00*00*00*00");
}

TEST(RawEeprom, ReadWordByWordAndWrittenInItsSequence) {
  biostest::FakeOS os;
  for (unsigned i = 0; i < 128; ++i) os.eeprom[i] = static_cast<std::uint8_t>(i);
  auto m = read_def(&os, "CMOSMap XX, 0, 99, 0eh, 7fh, Port72",
                    "EEPROMSetting E, \"e\", 11h, 0, 8 { CMOSChoice \"a\", 1 }");
  m->readrawCMOS();
  EXPECT_EQ(m->eeprom[0x11], 0x11);
  EXPECT_EQ(os.requests.size(), 64u);
  EXPECT_EQ(os.requests[5], (Bytes{2, 2, 4, 0, 0, 0, 0x0A, 0x05, 5, 0, 2, 0}));
  os.requests.clear();
  m->eeprom[0x11] = 0xEE;  // one byte of word 8: the whole word is written
  m->writerawCMOS();
  const std::vector<Bytes> expected = {
      {0, 3, 1, 0, 0, 0, 0x04, 0x03, 0x06, 0x01},                  // opening request 1
      {0, 2, 1, 0, 0, 0, 0x05, 0x06, 0x01},                        // opening request 2: its data byte is 01h
      {0, 2, 6, 0, 0, 0, 0x0A, 0x05, 8, 0, 2, 0, 0x10, 0xEE},      // the word
      {2, 2, 0, 0, 0, 0, 0x0A, 0x04},                              // commit
      {0, 2, 1, 0, 0, 0, 0x05, 0x06, 0x00},                        // closing request 1
      {0, 3, 1, 0, 0, 0, 0x04, 0x03, 0x06, 0x05},                  // closing request 2
  };
  EXPECT_EQ(os.requests, expected);
  EXPECT_EQ(os.eeprom[0x11], 0xEE);
  EXPECT_EQ(os.eeprom[0x10], 0x10);

  // Nothing changed: no request goes out.
  auto again = read_def(&os, "CMOSMap XX, 0, 99, 0eh, 7fh, Port72",
                        "EEPROMSetting E, \"e\", 11h, 0, 8 { CMOSChoice \"a\", 1 }");
  again->readrawCMOS();
  os.requests.clear();
  again->writerawCMOS();
  EXPECT_TRUE(os.requests.empty());
  // A map without EEPROM settings never opens the driver.
  unsigned opens = os.opens;
  auto none = read_def(&os, "CMOSMap XX, 0, 99, 0eh, 7fh, Port72");
  none->readrawCMOS();
  none->cmos[0x20] ^= 1;
  none->writerawCMOS();
  EXPECT_EQ(os.opens, opens);
}

}  // namespace
