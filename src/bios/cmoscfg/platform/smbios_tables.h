// cmoscfg's view of the SMBIOS tables: a copy of the structure table, found
// through the kernel's exported tables when the platform offers them, else by
// the entry point in F0000h-FFFFFh of physical memory, and an index of its
// structures. Used to identify the machine from its BIOS version string.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bios/smbios/structure_walk.h"

namespace cmoscfg {

class OS;

// The entry point record: laid out as the SMBIOS 2.x entry point; a legacy
// DMI entry point is copied to offset 16 so that the table fields (length at
// 22, address at 24, count at 28) stand at the same offsets.
using s_SMBIOSeps = std::array<std::uint8_t, 32>;

class SMBIOS {
 public:
  // Reads the entry point and the table through os; 0 (always). Without an
  // entry point the table stays empty and every look-up finds nothing.
  int init(OS* os);

  bool found() const { return found_; }
  const s_SMBIOSeps& entryPoint() const { return eps_; }
  std::size_t count() const { return index_.size(); }

  // The structure at that position of the table, or null.
  const smbios::StructureView* getStructure(std::uint16_t index) const;
  const smbios::StructureView* getStructureByHandle(std::uint16_t handle) const;
  // The instance-th (from 1) structure of the type, or null.
  const smbios::StructureView* getStructureByType(std::uint8_t type, std::uint8_t instance) const;
  // String number n (from 1) of the structure, or nothing.
  static std::optional<std::string> smbiosStr(const smbios::StructureView& s, std::uint8_t n);

  // Diagnostic text forms of the entry point record and of one structure.
  void printEntryPoint(std::ostream& out) const;
  static void printStructure(std::ostream& out, const smbios::StructureView* s);

 private:
  void index(std::size_t count, bool until_end);
  bool found_ = false;
  s_SMBIOSeps eps_{};
  std::vector<std::uint8_t> table_;
  std::vector<smbios::StructureView> index_;
};

}  // namespace cmoscfg
