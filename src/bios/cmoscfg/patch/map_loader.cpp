#include "bios/cmoscfg/patch/map_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "bios/cmoscfg/patch/patch_file.h"
#include "bios/cmoscfg/platform/os.h"
#include "bios/cmoscfg/platform/program_state.h"
#include "bios/cmoscfg/platform/smbios_tables.h"

namespace cmoscfg {

namespace {
constexpr std::uint32_t kVpdArea = 0xFFF90;
constexpr std::uint8_t kVpdMarker[5] = {0xAA, 0x55, 'V', 'P', 'D'};
}  // namespace

MachineIdentity identifySystem(OS* os) {
  std::string id;
  SMBIOS tables;
  tables.init(os);
  if (const smbios::StructureView* bios = tables.getStructureByType(0, 1)) {
    auto version = SMBIOS::smbiosStr(*bios, bios->byte(5));
    if (!version) throw kLoadUnidentified;
    std::size_t mark = version->find("-[");
    id = mark != std::string::npos ? version->substr(mark + 2, 9) : version->substr(0, 9);
  } else {
    // 16 bytes more than the seven places hold, so that an identifier behind
    // the last place can be read whole.
    std::uint8_t area[128] = {};
    os->memRead(kVpdArea, sizeof area, area);
    for (std::size_t k = 0; k <= 96 && id.empty(); k += 16)
      if (std::memcmp(area + k, kVpdMarker, sizeof kVpdMarker) == 0) id.assign(reinterpret_cast<char*>(area + k + 13), 9);
    if (id.empty()) id = CMOSCFG_DEFAULT_SYSTEM_ID;
  }
  // The level stands in characters 4 and 5.
  if (id.size() < 6) throw kLoadUnidentified;
  MachineIdentity m;
  m.id = id;
  m.product[0] = id[0];
  m.product[1] = id[1];
  m.level = static_cast<std::uint8_t>((id[4] - '0') * 10 + (id[5] - '0'));
  return m;
}

std::unique_ptr<CMOSMap> loadCMOSMap(OS* os, const std::string& executable) {
  MachineIdentity m = identifySystem(os);
  int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw kLoadNoExecutable;
  PatchSet set;
  bool ok = readPatchSet(fd, set);
  ::close(fd);
  if (!ok) throw kLoadNoExecutable;
  if (!set.hasFooter) throw kLoadNoPatches;
  std::unique_ptr<CMOSMap> map;
  for (const Patch& p : set.patches) {
    const std::vector<std::uint8_t>& d = p.payload;
    if (d.size() < 9 || d[0] != '~' || d[1] != 'M') continue;
    bool product = (d[5] == static_cast<std::uint8_t>(m.product[0]) && d[6] == static_cast<std::uint8_t>(m.product[1])) ||
                   (d[5] == 'X' && d[6] == 'X');
    if (!product || d[7] > m.level || d[8] < m.level) continue;
    auto next = std::make_unique<CMOSMap>(os, 1);
    next->binInBuffer(d.data(), static_cast<long>(d.size()));
    if (!map) map = std::move(next);
    else map->appendmap(*next);
  }
  if (!map) throw kLoadNoMap;
  return map;
}

std::string loaderMessage(int code) {
  switch (code) {
    case -1: return "Could not find SMBIOS Type 0 structure.";
    case -2: return "Could not identify system.";
    case -3: return "Error opening tmp directory.";
    case -4: return "Error opening file.";
    case -5: return "Syntax error in map file.";
    case -6: return "Could not find CMOS map in executable.";
    case -7: return "Could not open executable.";
    case -8: return "This executable has no CMOS maps patched.";
    default: return "Unknown exception " + std::to_string(code) + ".";
  }
}

CMOSMap* readCMOSMap() {
  try {
    return loadCMOSMap(os, kOwnExecutable).release();
  } catch (int code) {
    std::cerr << loaderMessage(code) << "  Halting!" << std::endl;
    std::exit(code);
  }
}

}  // namespace cmoscfg
