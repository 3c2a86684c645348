// The patches appended to the cmoscfg executable, as the map loader and the
// patch modes read them: the input is the whole executable file; its patch
// list is read, every payload labelled and decoded, and the loader builds the
// map for a machine identified from the input's first byte.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "bios/cmoscfg/patch/map_loader.h"
#include "bios/cmoscfg/patch/patch_file.h"
#include "tests/bios/cmoscfg/fake_os.h"
#include "tests/support/fuzz_private_dir.h"

namespace {
std::string file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(nullptr);
  file = fuzzin::private_dir("cmoscfg-patch") + "/cmoscfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cmoscfg;
  std::vector<std::uint8_t> bytes(data, data + size);
  PatchSet set = patchSetFromBytes(bytes);
  biostest::FakeOS os;
  for (const Patch& p : set.patches) {
    patch_label(p.payload.data(), p.payload.size());
    CMOSMap m(&os);
    m.binInBuffer(p.payload.data(), static_cast<long>(p.payload.size()));
  }
  // The machine: a VPD identifier whose product is XX and level from the
  // first byte (no SMBIOS tables in this memory).
  std::uint8_t level = size ? data[0] % 100 : 0;
  std::string id = "XX00" + std::to_string(level / 10) + std::to_string(level % 10) + "000";
  std::vector<std::uint8_t> vpd(13 + id.size(), 0);
  const std::uint8_t marker[] = {0xAA, 0x55, 'V', 'P', 'D'};
  for (std::size_t i = 0; i < sizeof marker; ++i) vpd[i] = marker[i];
  for (std::size_t i = 0; i < id.size(); ++i) vpd[13 + i] = static_cast<std::uint8_t>(id[i]);
  os.poke(0xFFF90, vpd);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  bool ok = writeAll(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (!ok) return 0;
  try {
    auto map = loadCMOSMap(&os, file);
    std::ostringstream out;
    map->textWrite(out, 1);
  } catch (int) {
  }
  return 0;
}
