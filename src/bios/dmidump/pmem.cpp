#include "bios/dmidump/pmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bios/dmidump/state.h"
#include "bios/smbios/entry_point.h"
#include "bios/smbios/kernel_tables.h"

namespace dmidump {

namespace {
int memFd = -1;
bool loaded = false;
bool regularFile = false;
constexpr std::uint64_t kBiosEnd = 0xFFFFF;
}  // namespace

int PMemLoad_local() {
  loaded = true;
  return 1;
}

int PMemIsInitialized_local() { return loaded ? 1 : 0; }

int PMemOpen_local() {
  if (memFd >= 0) return 1;
  memFd = ::open(gSource.memory.c_str(), O_RDONLY | O_CLOEXEC);
  if (memFd < 0) return 0;
  struct stat st;
  regularFile = ::fstat(memFd, &st) == 0 && S_ISREG(st.st_mode);
  return 1;
}

int PMemClose_local() {
  if (memFd < 0) return 1;
  int rc = ::close(memFd);
  memFd = -1;
  return rc == 0 ? 1 : 0;
}

int PMemRead_local(void* buf, std::uint64_t offset, std::size_t size) {
  if (memFd < 0) return 1;
  if (::lseek(memFd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
    int e = errno;
    std::fprintf(stderr, "Error opening /dev/mem :  %s\n", std::strerror(e));
    return e;
  }
  auto* p = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(memFd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      std::fprintf(stderr, "Error reading /dev/mem :  %s\n", std::strerror(e));
      return e;
    }
    if (n == 0) return 1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int PMemRead_extended(void* buf, std::uint64_t addr, std::size_t length) {
  if (memFd < 0) return 1;
  if (regularFile) return PMemRead_local(buf, addr, length);
  std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t base = addr - addr % page;
  std::size_t span = static_cast<std::size_t>(page + page * ((length + page) / page));
  void* m = ::mmap(nullptr, span, PROT_READ, MAP_SHARED, memFd, static_cast<off_t>(base));
  if (m == MAP_FAILED) {
    std::fprintf(stderr, "map failed\n");
    return 2;
  }
  std::memcpy(buf, static_cast<std::uint8_t*>(m) + (addr - base), length);
  ::munmap(m, span);
  return 0;
}

std::uint64_t PMemSearch_local(const char* text, std::uint64_t start, std::uint64_t end, std::uint64_t step) {
  std::size_t len = std::strlen(text);
  std::uint8_t buf[16];
  if (len > sizeof buf) return 0;
  for (; start + len <= end; start += step)
    if (PMemRead_local(buf, start, len) == 0 && std::memcmp(buf, text, len) == 0) return start;
  return 0;
}

int ReadSmbios(void* buf, std::uint64_t addr, std::size_t length) {
  int rc = addr <= kBiosEnd ? PMemRead_local(buf, addr, length) : PMemRead_extended(buf, addr, length);
  return rc == 0 ? 0 : 1;
}

int FindSmbios(std::uint64_t* address, std::uint32_t* length, std::uint16_t* count) {
  if (!PMemIsInitialized_local()) return 1;
  if (!PMemOpen_local()) return 2;
  std::uint64_t start = smbios::kSearchStart;
  bool dmi = false;
  for (;;) {
    std::uint64_t at = PMemSearch_local("_DMI_", start, kBiosEnd, 16);
    if (at == 0) break;
    dmi_entry = at;
    if (PMemRead_local(gfpDmiHeader, at, smbios::kDmiSize) != 0) return 4;
    if (smbios::sums_to_zero(gfpDmiHeader, smbios::kDmiSize)) {
      dmi = true;
      break;
    }
    start = at + 16;
  }
  if (dmi) {
    smbios::DmiEntry d = smbios::decode_dmi(gfpDmiHeader);
    *address = d.table_address;
    *length = d.table_length;
    *count = d.structures;
    gEntry = EntryKind::Dmi;
    // The SMBIOS 2.x entry point around it, for its version and display.
    start = smbios::kSearchStart;
    for (;;) {
      std::uint64_t at = PMemSearch_local("_SM_", start, kBiosEnd, 16);
      if (at == 0) {
        sm_entry = 0;
        break;
      }
      sm_entry = at;
      PMemRead_local(gfpSmBiosHeader, at, smbios::kSm2Size);
      if (smbios::sums_to_zero(gfpSmBiosHeader, smbios::kSm2Size)) break;
      start = at + 16;
    }
    return 0;
  }
  // Without a DMI entry point: an SMBIOS 3.x one.
  dmi_entry = 0;
  std::memset(gfpDmiHeader, 0, dmiHeader.size());
  start = smbios::kSearchStart;
  for (;;) {
    std::uint64_t at = PMemSearch_local("_SM3_", start, kBiosEnd, 16);
    if (at == 0) return 3;
    std::uint8_t head[32] = {};
    PMemRead_local(head, at, sizeof head);
    std::size_t n = std::clamp<std::size_t>(head[6], smbios::kSm3Size, sizeof head);
    if (smbios::sums_to_zero(head, n)) {
      smbios::Sm3Entry e = smbios::decode_sm3(head);
      if (e.table_max_size > smbios::kMaxTableSize) return 3;
      std::memcpy(gfpSmBiosHeader, head, sizeof head);
      sm_entry = at;
      *address = e.table_address;
      *length = e.table_max_size;
      *count = 0;
      gEntry = EntryKind::Sm3;
      return 0;
    }
    start = at + 16;
  }
}

namespace {

bool kernelTables() {
  if (!gSource.useKernel || gSource.tablesDir.empty()) return false;
  auto t = smbios::read_kernel_tables(gSource.tablesDir);
  if (!t) return false;
  const std::vector<std::uint8_t>& e = t->entry;
  switch (smbios::anchor_at(e.data(), e.size())) {
    case smbios::Anchor::Sm3:
      std::memcpy(gfpSmBiosHeader, e.data(), std::min<std::size_t>(e.size(), 32));
      gEntry = EntryKind::Sm3;
      break;
    case smbios::Anchor::Sm2:
      std::memcpy(gfpSmBiosHeader, e.data(), smbios::kSm2Size);
      std::memcpy(gfpDmiHeader, e.data() + 16, smbios::kDmiSize);
      gEntry = EntryKind::Dmi;
      break;
    case smbios::Anchor::Dmi:
      std::memcpy(gfpDmiHeader, e.data(), smbios::kDmiSize);
      gEntry = EntryKind::Dmi;
      break;
    case smbios::Anchor::None:
      return false;
  }
  gKernelTables = true;
  dmiTableBuffer = std::move(t->table);
  tableLength = static_cast<std::uint32_t>(dmiTableBuffer.size());
  if (gEntry == EntryKind::Sm3) {
    tableAddress = smbios::decode_sm3(gfpSmBiosHeader).table_address;
  } else {
    smbios::DmiEntry d = smbios::decode_dmi(gfpDmiHeader);
    tableAddress = d.table_address;
    structureCount = d.structures;
  }
  return true;
}

// Where the entry point was found. The kernel's copy carries no address of
// its own in memory: an address printed for it would be one the entry point
// was never read from, so the heading names the copy instead.
std::string where(std::uint64_t address) {
  char buf[64];
  if (gKernelTables) return "(from " + gSource.tablesDir + ")";
  std::snprintf(buf, sizeof buf, "(at %lXh)", static_cast<unsigned long>(address));
  return buf;
}

void printSm2() {
  const std::uint8_t* s = gfpSmBiosHeader;
  std::fprintf(gOut, "SMBIOS %d.%d Structure Table Entry Point Structure %s:\n", s[6], s[7], where(sm_entry).c_str());
  std::fprintf(gOut, "  Anchor String                = %c%c%c%c\n", s[0], s[1], s[2], s[3]);
  std::fprintf(gOut, "  Checksum                     = %02Xh\n", s[4]);
  std::fprintf(gOut, "  Entry Point Structure Length = %02Xh bytes\n", s[5]);
  std::fprintf(gOut, "  SMBIOS Revision              = %X.%X\n", s[6], s[7]);
  std::fprintf(gOut, "  Maximum Structure Size       = %d (decimal) bytes\n", smbios::le16(s + 8));
  std::fprintf(gOut, "  Entry Point Revision         = %d\n", s[10]);
  std::fprintf(gOut, "  Formated Area:\n");
  std::fprintf(gOut, "        Reserved            = %c %c %c %c %c\n", s[11] + '0', s[12] + '0', s[13] + '0',
               s[14] + '0', s[15] + '0');
}

void printSm3() {
  const std::uint8_t* s = gfpSmBiosHeader;
  smbios::Sm3Entry e = smbios::decode_sm3(s);
  std::fprintf(gOut, "SMBIOS %d.%d Structure Table Entry Point Structure %s:\n", e.major, e.minor,
               where(sm_entry).c_str());
  std::fprintf(gOut, "  Anchor String                = %c%c%c%c%c\n", s[0], s[1], s[2], s[3], s[4]);
  std::fprintf(gOut, "  Checksum                     = %02Xh\n", e.checksum);
  std::fprintf(gOut, "  Entry Point Structure Length = %02Xh bytes\n", e.length);
  std::fprintf(gOut, "  SMBIOS Revision              = %X.%X\n", e.major, e.minor);
  std::fprintf(gOut, "  Document Revision            = %d\n", e.docrev);
  std::fprintf(gOut, "  Entry Point Revision         = %d\n", e.revision);
  std::fprintf(gOut, "  Structure Table Maximum Size = %u (decimal) bytes\n", e.table_max_size);
  std::fprintf(gOut, "  Structure Table Address      = %016llXh\n", static_cast<unsigned long long>(e.table_address));
}

void printDmi() {
  const std::uint8_t* d = gfpDmiHeader;
  smbios::DmiEntry e = smbios::decode_dmi(d);
  std::fprintf(gOut, "DMI BIOS Structure Entry Point Structure %s:\n", where(dmi_entry).c_str());
  std::fprintf(gOut, "  Header                       = %c%c%c%c%c\n", d[0], d[1], d[2], d[3], d[4]);
  std::fprintf(gOut, "  Checksum                     = %02Xh\n", e.checksum);
  std::fprintf(gOut, "  Length                       = %04Xh (%d decimal) bytes\n", e.table_length, e.table_length);
  std::fprintf(gOut, "  BIOS Structure Table Address = %08lXh\n", static_cast<unsigned long>(e.table_address));
  std::fprintf(gOut, "  Number of Structures         = %d\n", e.structures);
  std::fprintf(gOut, "  DMI BIOS Revision            = %x.%x\n", e.bcd_revision >> 4, e.bcd_revision & 0x0F);
}

}  // namespace

int GetDMITableInformation(int print) {
  PMemLoad_local();
  // The kernel's copy of the tables comes first, physical memory second: a
  // kernel that restricts /dev/mem to device memory refuses reads of the
  // BIOS area, and a machine that boots through UEFI keeps its entry point
  // outside F0000h-FFFFFh, where only the kernel finds it. Searching memory
  // alone would answer "no entry point" on such machines, though the tables
  // are there.
  if (!kernelTables()) {
    std::uint64_t address = 0;
    std::uint32_t length = 0;
    std::uint16_t count = 0;
    if (FindSmbios(&address, &length, &count) != 0) {
      PMemClose_local();
      if (print) std::fprintf(gOut, "No valid DMI BIOS Structure Entry Point Structure found in F0000h-FFFFFh!\n");
      return 0;
    }
    tableAddress = address;
    tableLength = length;
    structureCount = count;
    dmiTableBuffer.assign(length, 0);
    if (length) ReadSmbios(dmiTableBuffer.data(), address, length);
  }
  if (gEntry == EntryKind::Sm3) {
    ver22 = 1;
    if (print) {
      printSm3();
      std::size_t n = std::clamp<std::size_t>(gfpSmBiosHeader[6], smbios::kSm3Size, 32);
      if (!smbios::sums_to_zero(gfpSmBiosHeader, n))
        std::fprintf(gOut, "Warning: _SM3_ Structure Entry Point Structure does not checksum to 00h.\n");
    }
  } else {
    if (std::memcmp(gfpSmBiosHeader, "_SM_", 4) == 0) {
      if (gfpSmBiosHeader[7] == 1) ver21 = 1;
      else ver22 = 1;
      if (print) {
        printSm2();
        if (!smbios::sums_to_zero(gfpSmBiosHeader, smbios::kSm2Size))
          std::fprintf(gOut, "Warning: _SM_ Structure Entry Point Structure does not checksum to 00h.\n");
      }
    }
    if (print) printDmi();
  }
  PMemClose_local();
  return 1;
}

}  // namespace dmidump
