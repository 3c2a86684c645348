// CMOS definition text as patchadd reads it: a text is either refused with
// its map exception or read into a map, which is then written as text (both
// forms) and in binary form, and read back from its binary form.
#include <iostream>
#include <sstream>
#include <string>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/map_exception.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cmoscfg;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  CMOSMap map(nullptr);
  try {
    map.textReadChecked(in);
  } catch (const s_CMOSMapException&) {
    return 0;
  }
  std::ostringstream text;
  map.textWrite(text, 0);
  map.textWrite(text, 1);
  std::vector<std::uint8_t> bin(map.binSize());
  long n = map.binBuffer(bin.data(), static_cast<long>(bin.size()));
  if (n > 0) {
    CMOSMap back(nullptr);
    back.binInBuffer(bin.data(), n);
  }
  return 0;
}
