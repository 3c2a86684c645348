// The binary form of CMOS maps as the map loader reads a patch payload, with
// the BIOS setup menus in the ROM: the input gives the unpacked setup data
// and string data (packed here into the ROM at the places the payload's
// CompressedSetupDataSegment 0100h and the string pointer name) and the
// payload, which is read with and without the ROM; the menus are also walked
// for keys taken from the input.
#include <iostream>
#include <sstream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/setup_menu.h"
#include "tests/bios/cmoscfg/fake_os.h"
#include "tests/bios/support/setup_packer.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cmoscfg;
  fuzzin::Input in(data, size);
  std::uint8_t flags = in.u8();
  auto s = in.record();
  auto t = in.record();
  std::uint16_t key = in.u16();
  auto payload = in.rest();
  std::vector<std::uint8_t> S(s.begin(), s.begin() + std::min<std::size_t>(s.size(), 8192));
  std::vector<std::uint8_t> T(t.begin(), t.begin() + std::min<std::size_t>(t.size(), 8192));
  // The packer's search for back-references is slow on long inputs.
  bool backrefs = (flags & 2) && S.size() <= 2048 && T.size() <= 2048;

  biostest::FakeOS os;
  std::vector<std::uint8_t> ps = biostest::pack(S, backrefs), pt = biostest::pack(T, backrefs);
  auto block = [&](std::uint32_t header, const std::vector<std::uint8_t>& packed) {
    os.poke(header, {4, 0, static_cast<std::uint8_t>(packed.size()), static_cast<std::uint8_t>(packed.size() >> 8)});
    os.poke(header + 4, packed);
  };
  block(0xFFF80000u, ps);
  block(0xFFF90000u, pt);
  os.poke(0xFFFF0100u, {0x00, 0x80});
  os.poke(0xFFFF0200u, {0x00, 0x90});
  os.poke(0xFFFFFFE8u, {0x00, 0x02});

  for (std::uint16_t root : {std::uint16_t(0), std::uint16_t(key & 0xFF), key})
    getCMOSSettingFromROM(S, T, root, static_cast<std::uint8_t>(key >> 8), key & 7, static_cast<std::uint8_t>(key >> 4 & 0xF));

  CMOSMap map(&os, flags & 1);
  map.binInBuffer(payload.data(), static_cast<long>(payload.size()));
  std::ostringstream text;
  map.textWrite(text, 1);
  std::vector<std::uint8_t> again(map.binSize());
  map.binBuffer(again.data(), static_cast<long>(again.size()));
  return 0;
}
