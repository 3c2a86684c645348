#include "bios/dmidump/state.h"

#include "bios/smbios/kernel_tables.h"

namespace dmidump {

Source gSource{"/dev/mem", false, smbios::kKernelTablesDir, true};
std::array<std::uint8_t, 1024> dmiHeader{};
std::array<std::uint8_t, 1024> smBiosHeader{};
std::uint8_t* gfpDmiHeader = dmiHeader.data();
std::uint8_t* gfpSmBiosHeader = smBiosHeader.data();
std::uint64_t dmi_entry = 0;
std::uint64_t sm_entry = 0;
EntryKind gEntry = EntryKind::None;
bool gKernelTables = false;
std::uint64_t tableAddress = 0;
std::uint32_t tableLength = 0;
std::uint16_t structureCount = 0;
std::vector<std::uint8_t> dmiTableBuffer;
int ver21 = 0;
int ver22 = 0;
int gwVerbose = 0;
std::FILE* gOut = stdout;

void resetState() {
  dmiHeader.fill(0);
  smBiosHeader.fill(0);
  dmi_entry = sm_entry = 0;
  gEntry = EntryKind::None;
  gKernelTables = false;
  tableAddress = 0;
  tableLength = 0;
  structureCount = 0;
  dmiTableBuffer.clear();
  ver21 = ver22 = gwVerbose = 0;
}

}  // namespace dmidump
