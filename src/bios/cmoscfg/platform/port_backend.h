// What sits behind LinOS's port access: the processor's port instructions
// with the kernel's per-port permissions, or a model of the two-bank CMOS kept
// in a file (for machines without CMOS ports, such as a guest, and for tests).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cmoscfg {

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // Grants (on) or gives back the count ports from first: 0 or the negated
  // system error number.
  virtual int permit(unsigned first, unsigned count, bool on) = 0;
  // Sets the process's I/O privilege level (3: every port, 0: none beyond
  // those permitted): 0 or the negated system error number.
  virtual int privilege(int level) = 0;
  virtual std::uint8_t in8(unsigned port) = 0;
  virtual std::uint16_t in16(unsigned port) = 0;
  virtual std::uint32_t in32(unsigned port) = 0;
  virtual void out8(unsigned port, std::uint8_t v) = 0;
  virtual void out16(unsigned port, std::uint16_t v) = 0;
  virtual void out32(unsigned port, std::uint32_t v) = 0;
};

// The real ports: ioperm for exactly the ports asked for (iopl for the
// privilege level), in/out instructions.
std::unique_ptr<PortBackend> hardware_ports();

// The CMOS of a machine as a file of 256 bytes: bank 0 (offsets 0-127, the
// real-time clock's registers at 0-0Dh, register A at 0Ah) then bank 1.
//   port 70h: index of bank 0 (bit 7, the NMI mask, is ignored); 71h: data.
//     While register A's bits 4-6 hold 011b, indexes from 0Eh reach bank 1
//     instead (the bank selection through register A).
//   port 72h: index of bank 1; 73h: data.
// Other ports read FFh and ignore writes. A missing or short file reads as
// zeros. Every data write is saved at once and logged as a line
// "W <offset> <value>" (two hex digits each, offset 0-FFh across both banks)
// appended to "<file>.log". Permissions and privilege levels are always
// granted.
std::unique_ptr<PortBackend> cmos_model_ports(const std::string& file);

}  // namespace cmoscfg
