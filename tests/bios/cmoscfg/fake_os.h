// A platform object for the tests and fuzz targets of cmoscfg, all in
// memory: sparse physical memory, the two-bank CMOS behind ports 70h-73h
// (register A's bits 4-6 at 011b select bank 1 through port 71h from index
// 0Eh), and a service processor with a 128-byte EEPROM and values selected
// by command bytes. Every port write and service-processor request is kept.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bios/cmoscfg/platform/os.h"

namespace biostest {

class FakeOS : public cmoscfg::OS {
 public:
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
  void sleep(unsigned ms) override { slept += ms; }
  void reboot() override { ++reboots; }

  void poke(std::uint64_t addr, const std::vector<std::uint8_t>& bytes);

  std::array<std::uint8_t, 256> cmos{};
  struct PortWrite {
    unsigned port;
    std::uint8_t value;
  };
  std::vector<PortWrite> portWrites;
  // Data writes into the CMOS as (offset 0-255, value).
  std::vector<std::pair<unsigned, std::uint8_t>> cmosWrites;

  std::array<std::uint8_t, 128> eeprom{};
  std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> values;  // by command bytes
  std::vector<std::vector<std::uint8_t>> requests;  // as sent, declared length
  bool absent = false;
  bool failing = false;
  unsigned opens = 0, closes = 0;
  unsigned slept = 0, reboots = 0;

 private:
  unsigned bank_offset() const;
  std::map<std::uint64_t, std::array<std::uint8_t, 4096>> pages_;
  unsigned index70_ = 0, index72_ = 0;
  int eepromOpen_ = 0;
  std::array<std::uint8_t, 128> pending_{};
};

}  // namespace biostest
