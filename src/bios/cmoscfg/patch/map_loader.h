// The map loader: identifies the machine (its BIOS identifier from the SMBIOS
// BIOS version string, else from the VPD area at FFF90h, else a built-in
// default) and builds its map from every patch of the executable that serves
// its product code (or "XX") and BIOS level, merged in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bios/cmoscfg/map/cmos_map.h"

namespace cmoscfg {

class OS;

// Failure codes of the loader (it raises -2, -6, -7 and -8).
constexpr int kLoadNoType0 = -1;
constexpr int kLoadUnidentified = -2;
constexpr int kLoadNoMap = -6;
constexpr int kLoadNoExecutable = -7;
constexpr int kLoadNoPatches = -8;

#ifndef CMOSCFG_DEFAULT_SYSTEM_ID
#define CMOSCFG_DEFAULT_SYSTEM_ID "XX0000000"
#endif

struct MachineIdentity {
  std::string id;  // the nine-character identifier
  char product[2];
  std::uint8_t level;
};

// The machine's identity; throws the code -2 when the BIOS version string is
// missing or shorter than six characters.
MachineIdentity identifySystem(OS* os);

// The map for this machine from the patches of the executable file; throws
// one of the codes above.
std::unique_ptr<CMOSMap> loadCMOSMap(OS* os, const std::string& executable);

// The message of a loader code ("Unknown exception N." for others).
std::string loaderMessage(int code);

// loadCMOSMap over the running executable and the program's platform object;
// on a failure writes the code's message and "  Halting!" on standard error
// and ends the program with the code.
CMOSMap* readCMOSMap();

}  // namespace cmoscfg
