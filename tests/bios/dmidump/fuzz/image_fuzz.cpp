// dmidump over arbitrary tables and entry points: the first byte chooses
// where they come from (a memory image with an entry point built for the
// bytes, a memory image whose BIOS area holds the bytes as they are, or the
// kernel's tables); then the entry points, every structure with its dump,
// the summary and the checks run over them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bios/dmidump/pmem.h"
#include "bios/dmidump/printers.h"
#include "bios/dmidump/state.h"
#include "bios/dmidump/sysinfo.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

std::string dir;

void put(const std::string& path, std::uint64_t at, const std::uint8_t* p, std::size_t n) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, 0x100000) == 0 && n) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    (void)w;
  }
  ::close(fd);
}

void le(std::vector<std::uint8_t>& v, std::uint64_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

std::vector<std::uint8_t> entry_for(std::size_t length) {
  std::vector<std::uint8_t> d{'_', 'D', 'M', 'I', '_', 0};
  le(d, length, 2);
  le(d, 0xE0000, 4);
  le(d, 10, 2);
  d.push_back(0x23);
  std::uint8_t sum = 0;
  for (std::uint8_t b : d) sum = static_cast<std::uint8_t>(sum + b);
  d[5] = static_cast<std::uint8_t>(0x100 - sum);
  std::vector<std::uint8_t> e{'_', 'S', 'M', '_', 0, 0x1F, 2, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  e.insert(e.end(), d.begin(), d.end());
  sum = 0;
  for (std::uint8_t b : e) sum = static_cast<std::uint8_t>(sum + b);
  e[4] = static_cast<std::uint8_t>(0x100 - sum);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = fuzzin::private_dir("dmidump-image");
  dmidump::gOut = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dmidump;
  fuzzin::Input in(data, size);
  std::uint8_t mode = in.u8();
  std::uint8_t flags = in.u8();
  auto rest = in.rest();
  if (rest.size() > 70000) return 0;
  resetState();
  gwVerbose = flags & 1;
  std::string mem = dir + "/mem", tables = dir + "/tables";
  gSource = Source{mem, true, tables, false};
  switch (mode % 3) {
    case 0: {  // the bytes are the table, with an entry point for them
      std::vector<std::uint8_t> e = entry_for(rest.size());
      put(mem, 0xE0000, rest.data(), std::min<std::size_t>(rest.size(), 0x10000));
      int fd = ::open(mem.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        ssize_t w = ::pwrite(fd, e.data(), e.size(), 0xF0000);
        (void)w;
        ::close(fd);
      }
      break;
    }
    case 1:  // the bytes are the BIOS area, entry points and all
      put(mem, 0xF0000 + (flags & 0xF0) * 16u, rest.data(), std::min<std::size_t>(rest.size(), 0x10000));
      break;
    default: {  // the kernel's tables: an entry point, then the table
      ::mkdir(tables.c_str(), 0700);
      std::size_t n = std::min<std::size_t>(rest.size(), 32);
      FILE* f = std::fopen((tables + "/smbios_entry_point").c_str(), "w");
      if (f) std::fwrite(rest.data(), 1, n, f), std::fclose(f);
      f = std::fopen((tables + "/DMI").c_str(), "w");
      if (f) std::fwrite(rest.data() + n, 1, rest.size() - n, f), std::fclose(f);
      gSource.useKernel = true;
      break;
    }
  }
  if (GetDMITableInformation(1)) GetDMITableStructure(1);
  resetState();
  gwVerbose = 0;
  if (OutputSysInfo()) {
    handleParameters({"CHECKMODEL=86xx"});
    handleParameters({"ISZEQ", "CHECKENCLOSURE=tower"});
    vpdRecord();
  }
  return 0;
}
