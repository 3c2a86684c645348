// dmidump's program-wide state: where physical memory and the kernel's tables
// come from, the entry points found, the structure table read, the flags the
// printers look at, and the stream everything is printed on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dmidump {

struct Source {
  std::string memory = "/dev/mem";  // or a memory image (-d)
  bool image = false;
  std::string tablesDir;            // the kernel's tables (-s); preferred unless an image is named
  bool useKernel = true;
};
extern Source gSource;

enum class EntryKind { None, Dmi, Sm3 };

// The entry points found (1024-byte buffers, zeroed at start) and where.
extern std::array<std::uint8_t, 1024> dmiHeader;
extern std::array<std::uint8_t, 1024> smBiosHeader;
extern std::uint8_t* gfpDmiHeader;
extern std::uint8_t* gfpSmBiosHeader;
extern std::uint64_t dmi_entry;
extern std::uint64_t sm_entry;
// The entry point the table came from (an SMBIOS 2.x table comes through its
// intermediate DMI part), and whether from the kernel's tables.
extern EntryKind gEntry;
extern bool gKernelTables;

// The structure table: location, length, count, and the copy read.
extern std::uint64_t tableAddress;
extern std::uint32_t tableLength;
extern std::uint16_t structureCount;
extern std::vector<std::uint8_t> dmiTableBuffer;

extern int ver21;
extern int ver22;
extern int gwVerbose;

extern std::FILE* gOut;

// Clears everything but the source (between runs in one process).
void resetState();

}  // namespace dmidump
