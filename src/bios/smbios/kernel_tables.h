// The SMBIOS tables the kernel exports (normally /sys/firmware/dmi/tables):
// the entry point as the firmware gave it ("smbios_entry_point") and the
// structure table ("DMI"). Preferred over scanning physical memory when present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smbios {

constexpr const char* kKernelTablesDir = "/sys/firmware/dmi/tables";
// Larger tables are refused rather than read whole: a 2.x table holds at
// most 64 KiB and no machine's 3.x table comes near this, so a larger one is
// no table, and the bound keeps it from taking the memory it names.
constexpr std::size_t kMaxTableSize = 16u << 20;

struct KernelTables {
  std::vector<std::uint8_t> entry;  // at most 64 bytes
  std::vector<std::uint8_t> table;
};

// Both files of dir, or nothing when either is missing, unreadable, empty or
// too large.
std::optional<KernelTables> read_kernel_tables(const std::string& dir);

}  // namespace smbios
