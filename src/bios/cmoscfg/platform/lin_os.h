// LinOS, the Linux platform access object. Port permissions are asked for one
// port at a time, only for the ports used, and kept as ranges until the
// object goes; physical memory comes from the memory device (mapped
// read-only) or a memory image; the service-processor library is loaded on
// its first call.
//
// Settings (read from the environment unless the process runs set-user-id):
//   CMOSCFG_PHYSMEM      a file whose offsets are physical addresses, read in
//                        place of /dev/mem (the kernel's SMBIOS tables are
//                        then not used)
//   CMOSCFG_PORTS        a CMOS model file (port_backend.h) in place of the
//                        CMOS ports
//   CMOSCFG_SP_LIBRARY   the service-processor library file to load
//   CMOSCFG_DMI_TABLES   where the kernel exports its SMBIOS tables
//                        (default /sys/firmware/dmi/tables)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bios/cmoscfg/platform/os.h"
#include "bios/cmoscfg/platform/port_backend.h"
#include "bios/smbios/phys_memory.h"

namespace cmoscfg {

struct PlatformSettings {
  std::string memory_image;
  std::string cmos_model;
  std::string sp_library;
  std::string kernel_tables_dir;
  static PlatformSettings from_environment();
};

class LinOS : public OS {
 public:
  struct PortRange {
    unsigned first;
    unsigned count;
  };

  // kernel_tables_dir: where to look for the kernel's SMBIOS tables (empty:
  // never).
  LinOS(std::unique_ptr<PortBackend> ports, std::unique_ptr<smbios::PhysMemory> memory,
        std::string kernel_tables_dir);
  // Gives back every port range and lowers the privilege level it raised.
  ~LinOS() override;
  LinOS(const LinOS&) = delete;
  LinOS& operator=(const LinOS&) = delete;

  std::uint8_t inportByte(unsigned port) override;
  std::uint16_t inportWord(unsigned port) override;
  std::uint32_t inportDword(unsigned port) override;
  void outportByte(unsigned port, std::uint8_t value) override;
  void outportWord(unsigned port, std::uint16_t value) override;
  void outportDword(unsigned port, std::uint32_t value) override;
  void memRead(std::uint32_t addr, std::uint32_t len, std::uint8_t* dst) override;
  void memWrite(std::uint32_t addr, std::uint32_t len, const std::uint8_t* src) override;
  void pipelineStart() override {}
  void pipelineEnd() override {}
  int spOpenSPDriver(int* handle, unsigned long a, unsigned long b) override;
  int spSystemDataIO(int handle, std::uint8_t* block, unsigned long a) override;
  int spCloseSPDriver(int handle, unsigned long a) override;
  void sleep(unsigned ms) override;
  // Runs /sbin/reboot (no command interpreter) and waits for it.
  void reboot() override;
  bool kernelSmbiosTables(std::vector<std::uint8_t>& entry, std::vector<std::uint8_t>& table) override;

  // The granted ranges of ports below 1024, newest first.
  const std::vector<PortRange>& portRanges() const { return ranges_; }
  // The I/O privilege level was raised for a port above 1023.
  bool privileged() const { return privileged_; }

 private:
  // 0, or the negated system error number when the port is refused.
  int privateIoportCheckPerm(unsigned port);
  bool permitted(unsigned port, unsigned count);

  std::unique_ptr<PortBackend> ports_;
  std::unique_ptr<smbios::PhysMemory> memory_;
  std::string kernel_tables_dir_;
  std::vector<PortRange> ranges_;
  bool privileged_ = false;
};

// The program's one platform object, made from the settings of the
// environment, and its destruction.
OS* osInit();
void osDestroy(OS* os);

}  // namespace cmoscfg
