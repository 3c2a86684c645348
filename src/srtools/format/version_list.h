// The version list file of the change-counter check: which tables to check and the
// change counter recorded for each. Little-endian throughout:
//   8   u32 number of entries
//   16  entries of 16 bytes: u16 kind (2 = table), u16 offset of the entry's
//       NUL-terminated name from the start of the file, u64 recorded version, 4 bytes
//       not used
// A name is the table's path under the mount point "/Server" ("/Server/ZEQ/...").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kz::srtools {

inline constexpr std::uint16_t kVersionEntryTable = 2;
inline constexpr std::size_t kVersionListHeader = 16;
inline constexpr std::size_t kVersionEntryBytes = 16;

struct VersionEntry {
  std::uint16_t kind = 0;
  std::string name;
  std::uint64_t version = 0;
};

// False with the reason when the entries or their names do not lie inside the file.
bool read_version_list(std::string_view data, std::vector<VersionEntry>* out, std::string* why);

// An entry is out of date when its recorded version is not 0 and differs from the
// counter, or is 0 while the counter is 2^32 or more.
bool out_of_date(std::uint64_t recorded, std::uint64_t counter);

}  // namespace kz::srtools
