// The platform access object of cmoscfg: every hardware access (I/O ports,
// physical memory, the service-processor driver, sleeping) goes through the
// one OS object the program creates at start (LinOS on Linux). The maps hold
// it without owning it.
#pragma once

#include <cstdint>
#include <vector>

namespace cmoscfg {

class OS {
 public:
  virtual ~OS() = default;

  // Port access; a port the process may not use reads as all ones and is not
  // written.
  virtual std::uint8_t inportByte(unsigned port) = 0;
  virtual std::uint16_t inportWord(unsigned port) = 0;
  virtual std::uint32_t inportDword(unsigned port) = 0;
  virtual void outportByte(unsigned port, std::uint8_t value) = 0;
  virtual void outportWord(unsigned port, std::uint16_t value) = 0;
  virtual void outportDword(unsigned port, std::uint32_t value) = 0;

  // Physical memory; bytes that cannot be read are left zero.
  virtual void memRead(std::uint32_t addr, std::uint32_t len, std::uint8_t* dst) = 0;
  virtual void memWrite(std::uint32_t addr, std::uint32_t len, const std::uint8_t* src) = 0;

  virtual void pipelineStart() = 0;
  virtual void pipelineEnd() = 0;

  // The service-processor driver: 0 on success. SystemDataIO places the
  // answer in the command block.
  virtual int spOpenSPDriver(int* handle, unsigned long a, unsigned long b) = 0;
  virtual int spSystemDataIO(int handle, std::uint8_t* block, unsigned long a) = 0;
  virtual int spCloseSPDriver(int handle, unsigned long a) = 0;

  virtual void sleep(unsigned ms) = 0;
  virtual void reboot() = 0;

  // The SMBIOS entry point and structure table the kernel exports, when this
  // platform reads them from there rather than from physical memory.
  virtual bool kernelSmbiosTables(std::vector<std::uint8_t>& /*entry*/, std::vector<std::uint8_t>& /*table*/) {
    return false;
  }
};

}  // namespace cmoscfg
