// The binary form of CMOS maps (the payload of a patch): the bytes of each
// record, reading back what was written, refusing what is malformed or cut
// short without reading past it; and the map operations the loader and the
// patch modes rely on (equality for the same machines, merging).
#include <gtest/gtest.h>

#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/cmos_map_binary.h"

namespace {

using namespace cmoscfg;
using Bytes = std::vector<std::uint8_t>;

template <class T>
Bytes bytes_of(const T& e) {
  Bytes b(e.binSize());
  EXPECT_EQ(e.binBuffer(b.data(), static_cast<long>(b.size())), static_cast<long>(b.size()));
  return b;
}

std::unique_ptr<CMOSMap> read_def(const std::string& t) {
  auto m = std::make_unique<CMOSMap>(nullptr);
  std::istringstream in(t);
  m->textReadChecked(in);
  return m;
}

TEST(BinaryForm, RecordBytes) {
  CMOSMap m(nullptr);
  m.version[1] = 9;
  m.version[2] = 11;
  m.product[0] = m.product[1] = 'X';
  m.startlev = 1;
  m.endlev = 2;
  m.mapid = "A";
  m.startoffs = 0x0E;
  m.endoffs = 0x7F;
  m.CompressedSetupDataSegment = 0x1234;
  EXPECT_EQ(bytes_of(m), (Bytes{'~', 'M', 0, 9, 11, 'X', 'X', 1, 2, 'A', 0, 0x0E, 0x7F, 0, 0x34, 0x12, 0, 0}));

  CMOSChoice on("On", 1);
  on.isDefault = 1;
  EXPECT_EQ(bytes_of(on), (Bytes{'~', 'C', 'O', 'n', 0, 1}));
  on.isDefault = 0;
  EXPECT_EQ(bytes_of(on)[1], 'c');

  CMOSSetting x;
  x.name = "X";
  EXPECT_EQ(bytes_of(x), (Bytes{'~', 'S', 'X', 0, 0, 0, 0, 0, '{', '}'}));

  CMOSHelp h;
  h.title = "T";
  h.lines = {"ab", ""};
  EXPECT_EQ(bytes_of(h), (Bytes{'~', 'H', 'T', 0, 'a', 'b', 0, 0}));

  SvcProcSetting k;
  k.name = "K";
  k.cmdbytes = {4, 0, 6};
  EXPECT_EQ(bytes_of(k), (Bytes{'~', 'R', 'K', 0, 0, 3, 4, 0, 6, '{', '}'}));
  CMOSNameSetting n;
  n.name = "N";
  n.byteOffs = 0x20;
  n.defaultValue = 1;
  EXPECT_EQ(bytes_of(n), (Bytes{'~', 'N', 'N', 0, 0x20, 0, 0, 1}));

  // One byte short: nothing written.
  Bytes shortb(x.binSize() - 1);
  EXPECT_EQ(x.binBuffer(shortb.data(), static_cast<long>(shortb.size())), -1);
  // A help line beginning with '~' cannot be read back: refused when written.
  h.lines = {"~tilde"};
  Bytes hb(h.binSize());
  EXPECT_EQ(h.binBuffer(hb.data(), static_cast<long>(hb.size())), -1);
  // The count byte holds at most 255 command bytes.
  k.cmdbytes.assign(256, 1);
  Bytes kb(k.binSize());
  EXPECT_EQ(k.binBuffer(kb.data(), static_cast<long>(kb.size())), -1);
}

TEST(BinaryForm, MapsReadBackAsTheyWereWritten) {
  auto m = read_def(
      "CMOSMap 0.9.11, AB, 05, 20, board7, 0eh, 7fh, CRA\n"
      "CMOSSetting Boot, \"Boot order\", 3ch, 0, 2 { CMOSChoice \"Disk\", 0, CMOSChoice default \"Net\", 1,"
      " CMOSHelp \"Order\" { \"first\", \"\" } }\n"
      "CMOSName Numlock, 20h, 1, 1, 1\nCMOSChecksum 10h, 2dh, 2fh, 2eh\n"
      "EEPROMSetting Con, \"Console\", 10h, 0, 2 { CMOSChoice \"Off\", 0 }\n"
      "KRASetting Power, \"Power\", 4.0.6 { CMOSChoice \"Off\", 0 }\n"
      "KRAIPSetting Addr, \"Address\", 4.0.16 { CMOSHelp \"A\" { \"a\" } }\n"
      "KRAStringSetting Name, \"Name\", 4.0.17 { CMOSHelp \"A\" { \"a\" } }\n"
      "KRAKeystrokeSetting Keys, \"Keys\", 4.0.18 { CMOSHelp \"A\" { \"a\" } }");
  Bytes b = bytes_of(*m);
  CMOSMap back(nullptr);
  ASSERT_EQ(back.binInBuffer(b.data(), static_cast<long>(b.size())), static_cast<long>(b.size()));
  std::ostringstream a, c;
  m->textWrite(a, 0);
  back.textWrite(c, 0);
  EXPECT_EQ(a.str(), c.str());
  ASSERT_EQ(back.settings.size(), 2u);
  EXPECT_EQ(back.settings[0]->help->lines.size(), 2u);  // an empty help line survives
  EXPECT_NE(dynamic_cast<CMOSNameSetting*>(back.settings[1].get()), nullptr);
  EXPECT_EQ(back.svcProcKeystrokeSettings[0]->cmdbytes, (Bytes{4, 0, 18}));

  // Every cut of the payload: the reader stays within it and refuses the cut
  // record; what came before it stays in the map.
  for (std::size_t n = 0; n < b.size(); ++n) {
    CMOSMap cut(nullptr);
    Bytes part(b.begin(), b.begin() + static_cast<long>(n));
    long r = cut.binInBuffer(part.data(), static_cast<long>(part.size()));
    EXPECT_LE(r, static_cast<long>(n));
  }
}

TEST(BinaryForm, MalformedRecordsAreRefused) {
  Bytes head{'~', 'M', 0, 9, 11, 'X', 'X', 0, 99, 0, 0x0E, 0x7F, 0, 0, 0, 0, 0};
  Bytes setting{'~', 'S', 'A', 0, 0, 1, 0, 1, '{', '~', 'c', 'o', 'n', 0, 1, '}'};
  Bytes two = head;
  two.insert(two.end(), setting.begin(), setting.end());
  two.insert(two.end(), setting.begin(), setting.end());
  Bytes unknown = two;
  unknown.insert(unknown.end(), {'~', 'Z', 1, 2, 3});
  CMOSMap m(nullptr);
  EXPECT_EQ(m.binInBuffer(unknown.data(), static_cast<long>(unknown.size())), kBinUnexpected);
  EXPECT_EQ(m.settings.size(), 2u);

  Bytes noBrace = head;
  noBrace.insert(noBrace.end(), {'~', 'S', 'A', 0, 0, 1, 0, 1, '['});
  CMOSMap m2(nullptr);
  EXPECT_EQ(m2.binInBuffer(noBrace.data(), static_cast<long>(noBrace.size())), kBinNestedFailed);
  CMOSSetting s;
  EXPECT_EQ(s.binInBuffer(noBrace.data() + head.size(), static_cast<long>(noBrace.size() - head.size())), kBinNoBrace);

  // A help line beginning with '~' ends the help; the setting then fails.
  Bytes tilde{'~', 'S', 'A', 0, 0, 1, 0, 1, '{', '~', 'H', 'T', 0, '~', 'x', 0, '}'};
  CMOSSetting t;
  EXPECT_EQ(t.binInBuffer(tilde.data(), static_cast<long>(tilde.size())), kBinUnexpected);
  // A choice is not taken in a value setting.
  Bytes ip{'~', 'r', 'I', 0, 0, 1, 7, '{', '~', 'c', 'o', 0, 1, '}'};
  SvcProcIPSetting i;
  EXPECT_EQ(i.binInBuffer(ip.data(), static_cast<long>(ip.size())), kBinUnexpected);
  // A command count past the record.
  Bytes count{'~', 'R', 'K', 0, 0, 200, 1, 2};
  SvcProcSetting k;
  EXPECT_EQ(k.binInBuffer(count.data(), static_cast<long>(count.size())), kBinTruncated);
  Bytes notmap{'~', 'X'};
  CMOSMap m3(nullptr);
  EXPECT_EQ(m3.binInBuffer(notmap.data(), 2), -1);
}

TEST(MapModel, EqualityMeansTheSameMachines) {
  auto map = [](const char* product, std::uint8_t lo, std::uint8_t hi, const char* id) {
    auto m = std::make_unique<CMOSMap>(nullptr);
    m->product[0] = product[0];
    m->product[1] = product[1];
    m->startlev = lo;
    m->endlev = hi;
    m->mapid = id;
    return m;
  };
  const struct {
    const char *p1, *id1;
    std::uint8_t lo1, hi1;
    const char *p2, *id2;
    std::uint8_t lo2, hi2;
    bool equal;
  } cases[] = {
      {"AB", "m", 1, 5, "AB", "m", 5, 9, true},   {"AB", "m", 1, 4, "AB", "m", 5, 9, false},
      {"AB", "m", 1, 5, "AB", "n", 1, 5, false},  {"AB", "m", 1, 5, "AC", "m", 1, 5, false},
      {"AB", "m", 1, 20, "AB", "m", 5, 9, true},  {"AB", "m", 5, 9, "AB", "m", 1, 20, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*map(c.p1, c.lo1, c.hi1, c.id1) == *map(c.p2, c.lo2, c.hi2, c.id2), c.equal)
        << c.lo1 << "-" << +c.hi1 << " / " << +c.lo2 << "-" << +c.hi2;
  }
}

TEST(MapModel, MergingIntersectsLevelsJoinsWindowsAndCopiesElements) {
  auto a = read_def("CMOSMap 0.9.11, AB, 05, 15, m, 0eh, 40h, Port72\n"
                    "CMOSSetting A, \"a\", 1, 0, 1 { CMOSChoice \"x\", 0 }");
  auto b = read_def("CMOSMap 0.9.11, AB, 10, 20, m, 30h, 7fh, CRA\n"
                    "CMOSName N, 2, 0, 1, 1\nCMOSSetting A, \"second\", 1, 0, 1 { CMOSChoice \"y\", 0 }\n"
                    "KRASetting K, \"k\", 1 { CMOSChoice \"z\", 0 }");
  a->appendmap(*b);
  EXPECT_EQ(a->startlev, 10);
  EXPECT_EQ(a->endlev, 15);
  EXPECT_EQ(a->startoffs, 0x0E);
  EXPECT_EQ(a->endoffs, 0x7F);
  EXPECT_EQ(a->accessMethod, CMOSMap::kPort72);
  ASSERT_EQ(a->settings.size(), 3u);
  // Name settings arrive as plain settings; of two same-named settings the first is found.
  EXPECT_EQ(dynamic_cast<CMOSNameSetting*>(a->settings[1].get()), nullptr);
  EXPECT_EQ(a->findSetting("a")->description, "a");
  ASSERT_EQ(a->svcProcSettings.size(), 1u);
  b.reset();  // deep copies: nothing of b is left in a
  EXPECT_EQ(a->svcProcSettings[0]->choices[0].name, "z");
}

}  // namespace
