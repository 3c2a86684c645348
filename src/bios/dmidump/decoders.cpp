#include "bios/dmidump/decoders.h"

#include <strings.h>

#include <cstdio>
#include <iterator>

namespace dmidump {

namespace {

// names[v - first] for first <= v < first + count, else other.
template <std::size_t N>
const char* pick(const char* const (&names)[N], unsigned v, unsigned first, const char* other) {
  if (v < first || v - first >= N) return other;
  return names[v - first];
}

// The names of the set bits of v, in bit order, joined by ", ".
template <std::size_t N>
const char* bits(char* buf, std::size_t size, const char* const (&names)[N], unsigned v, const char* none) {
  buf[0] = 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (!(v & (1u << i))) continue;
    int n = std::snprintf(buf + used, size - used, "%s%s", used ? ", " : "", names[i]);
    if (n < 0 || static_cast<std::size_t>(n) >= size - used) break;
    used += static_cast<std::size_t>(n);
  }
  return used ? buf : none;
}

constexpr const char* kInvalidType = "Error: Invalid Type";
// Room for every name of a list decoder at once (all slot characteristics
// together take 150 characters).
constexpr std::size_t kListText = 256;

}  // namespace

const char* getWakeUpType(std::uint8_t v) {
  static const char* const n[] = {"Reserved", "Other", "Unknown", "APM Timer", "Modem Ring", "LAN Remote",
                                  "Power Switch", "PCI PME#"};
  return pick(n, v, 0, kInvalidType);
}

const char* getChassisType(std::uint8_t v) {
  static const char* const n[] = {"Other",        "Unknown",         "Desktop",
                                  "Low Profile Desktop", "Pizza Box", "Mini Tower",
                                  "Tower",        "Portable",        "LapTop",
                                  "Notebook",     "HandHeld",        "Docking Station",
                                  "All In One",   "SubNotebook",     "Space-saving",
                                  "Lunch Box",    "Main Server Chassis", "Expansion Chassis",
                                  "SubChassis",   "Bus Expansion Chassis", "Peripheral Chassis",
                                  "RAID Chassis", "Rack Mount Chassis"};
  return pick(n, v & 0x7Fu, 1, "Undefined");
}

const char* getChassisState(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Safe", "Warning", "Critical", "Non-recoverable"};
  return pick(n, v, 1, "Error: Invalid State");
}

const char* getSecurityStatus(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "None", "External interface locked out",
                                  "External interface enabled"};
  return pick(n, v, 1, "Error: Invalid Status");
}

const char* getProcessorType(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Central Processor", "Math Processor", "DSP Processor",
                                  "Video Processor"};
  return pick(n, v, 1, kInvalidType);
}

const char* getProcessorFamily(std::uint8_t v) {
  static const char* const low[] = {"Other",          "Unknown",        "8086",
                                    "80286",          "Intel386",       "Intel486",
                                    "8087",           "80287",          "80387",
                                    "80487",          "Pentium Family", "Pentium Pro",
                                    "Pentium II",     "Pentium MMX",    "Celeron",
                                    "Pentium II",     "Pentium III",    "M1 Family",
                                    "Reserved for specific M1 versions", "Reserved for specific M1 versions",
                                    "Reserved for specific M1 versions", "Reserved for specific M1 versions",
                                    "Reserved for specific M1 versions", "Reserved for specific M1 versions",
                                    "K5 Family",      "Reserved for specific K5 versions",
                                    "Reserved for specific K5 versions", "Reserved for specific K5 versions",
                                    "Reserved for specific K5 versions", "Reserved for specific K5 versions",
                                    "Reserved for specific K5 versions", "Power PC Family",
                                    "Power PC 601",   "Power PC 603",   "Power PC 603+",
                                    "Power PC 604"};
  if (v >= 0x01 && v <= 0x24) return low[v - 1];
  static const char* const m68k[] = {"68040 Family", "68xxx Family", "68000 Family",
                                     "68010 Family", "68020 Family", "68030 Family"};
  if (v >= 0x60 && v <= 0x65) return m68k[v - 0x60];
  if (v >= 0xB1 && v <= 0xBF) return "Reserved for specific Pentium processor versions";
  switch (v) {
    case 0x30: return "Alpha Family";
    case 0x40: return "MIPS Family";
    case 0x50: return "SPARC Family";
    case 0x70: return "Hobbit Family";
    case 0x80: return "Weitek";
    case 0x90: return "PA-RISC Family";
    case 0xA0: return "V30 Family";
    case 0xB0: return "Pentium III Xeon";
    default: return "Error: Invalid Family";
  }
}

const char* getProcessorStatus(std::uint8_t v) {
  static const char* const unpopulated[] = {
      "CPU Socket Unpopulated, Status Unknown",          "CPU Socket Unpopulated, Status Enabled",
      "CPU Socket Unpopulated, Status Disabled by User", "CPU Socket Unpopulated, Status Disabled by BIOS",
      "CPU Socket Unpopulated, Status Idle"};
  static const char* const populated[] = {
      "CPU Socket Populated, Status Unknown",          "CPU Socket Populated, Status Enabled",
      "CPU Socket Populated, Status Disabled by User", "CPU Socket Populated, Status Disabled by BIOS",
      "CPU Socket Populated, Status Idle"};
  if (v <= 0x04) return unpopulated[v];
  if (v == 0x07) return "CPU Socket Unpopulated, Status Other";
  if (v >= 0x40 && v <= 0x44) return populated[v - 0x40];
  if (v == 0x47) return "CPU Socket Populated, Status Other";
  return "Error: Invalid Status";
}

const char* getProcessorUpgrade(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Daughter Board", "ZIF Socket", "Replaceable Piggy Back",
                                  "None",  "LIF Socket", "Slot 1", "Slot 2"};
  return pick(n, v, 1, kInvalidType);
}

const char* getMemCtrlErrDetect(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "None", "8-bit Parity", "32-bit ECC", "64-bit ECC",
                                  "128-bit ECC"};
  return pick(n, v, 1, kInvalidType);
}

const char* getMemCtrlCorCapable(std::uint8_t v) {
  switch (v) {
    case 0x01: return "Other";
    case 0x02: return "Unknown";
    case 0x04: return "None";
    case 0x08: return "Single Bit Error Correcting";
    case 0x10: return "Double Bit Error Correcting";
    case 0x20: return "Error Scrubbing";
    default: return kInvalidType;
  }
}

const char* getMemCtrlInterleave(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "One Way Interleave", "Two Way Interleave",
                                  "Four Way Interleave", "Eight Way Interleave", "Sixteen Way Interleave"};
  return pick(n, v, 1, kInvalidType);
}

const char* getPowerOfTwoMemorySize(std::uint8_t v) {
  static const char* const n[] = {"1 MB",  "2 MB",   "4 MB",   "8 MB",   "16 MB", "32 MB",
                                  "64 MB", "128 MB", "256 MB", "512 MB", "1 GB"};
  unsigned s = v & 0x7Fu;
  switch (s) {
    case 0x7D: return "Not Determinable";
    case 0x7E: return "Installed Not Enabled";
    case 0x7F: return "Not Installed";
    default: return pick(n, s, 0, "Error: Invalid Size");
  }
}

const char* getMemorySpeeds(std::uint16_t v) {
  static char buf[kListText];
  static const char* const n[] = {"Other", "Unknown", "70 Ns", "60 Ns", "50 Ns"};
  return bits(buf, sizeof buf, n, v & 0x1Fu, "");
}

const char* getMemoryType(std::uint16_t v) {
  static char buf[kListText];
  static const char* const n[] = {"Other", "Unknown", "Standard",  "FPM",           "EDO",
                                  "Parity", "ECC",    "SIMM",      "DIMM",          "Burst EDO",
                                  "SDRAM",  "Error-Unknown", "Error-Unknown", "Error-Unknown", "Error-Unknown",
                                  "Error-Unknown"};
  return bits(buf, sizeof buf, n, v, "None");
}

const char* getMemoryModuleVoltage(std::uint8_t v) {
  static char buf[kListText];
  static const char* const n[] = {"5V", "3.3V", "2.9V"};
  return bits(buf, sizeof buf, n, v & 0x07u, "");
}

const char* getBankConnections(std::uint8_t v) {
  static char buf[15];
  unsigned hi = v >> 4, lo = v & 0x0F;
  if (hi != 0x0F && lo != 0x0F) std::snprintf(buf, sizeof buf, "RAS %u, RAS %u", hi, lo);
  else if (hi != 0x0F) std::snprintf(buf, sizeof buf, "RAS %u", hi);
  else if (lo != 0x0F) std::snprintf(buf, sizeof buf, "RAS %u", lo);
  else buf[0] = 0;
  return buf;
}

const char* getCacheSize(std::uint16_t v) {
  switch (v) {
    case 0x0000: return "0 K";
    case 0x0008: return "8 K";
    case 0x0010: return "16 K";
    case 0x0020: return "32 K";
    case 0x8001: return "64 K";
    case 0x8002: return "128 K";
    case 0x8004: return "256 K";
    case 0x8008: return "512 K";
    case 0x8010: return "1 M";
    case 0x8020: return "2 M";
    case 0x8040: return "4 M";
    case 0x8080: return "8 M";
    case 0x8100: return "16 M";
    default: return "Error: Invalid Cache Size";
  }
}

const char* getCacheSRAMType(std::uint16_t v) {
  static char buf[kListText];
  static const char* const n[] = {"Other", "Unknown", "Non-Burst", "Burst", "Pipeline Burst", "Synchronous",
                                  "Asynchronous"};
  return bits(buf, sizeof buf, n, v & 0x7Fu, "None");
}

const char* getErrorCorrectionType(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "None", "Parity", "Single-bit ECC", "Multi-bit ECC"};
  return pick(n, v, 1, kInvalidType);
}

const char* getSystemCacheType(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Instruction", "Data", "Unified"};
  return pick(n, v, 1, kInvalidType);
}

const char* getAssociativity(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Direct Mapped", "2-way Set-Associative",
                                  "4-way Set-Associative", "Fully Associative"};
  return pick(n, v, 1, kInvalidType);
}

const char* getConnectorType(std::uint8_t v) {
  static const char* const n[] = {"None",
                                  "Centronics",
                                  "Mini Centronics",
                                  "Proprietary",
                                  "DB-25 pin male",
                                  "DB-25 pin female",
                                  "DB-15  pin male",
                                  "DB-15 pin female",
                                  "DB-9 pin male",
                                  "DB9  pin female",
                                  "RJ-11",
                                  "RJ-45",
                                  "50 Pin MiniSCSI",
                                  "Mini-DIN",
                                  "Micro-DIN",
                                  "PS/2",
                                  "Infrared",
                                  "HP-HIL",
                                  "Access Bus (USB)",
                                  "SSA SCSI",
                                  "Circular DIN-8 male",
                                  "Circular DIN-8 female",
                                  "On Board IDE",
                                  "On Board Floppy",
                                  "9 Pin Dual Inline (pin 10 cut)",
                                  "25 Pin Dual Inline (pin 26 cut)",
                                  "50 Pin Dual Inline",
                                  "68 Pin  Dual Inline",
                                  "On Board Sound Input from CD-ROM",
                                  "Mini-Centronics Type-14",
                                  "Mini-Centronics Type-26"};
  static const char* const pc98[] = {"PC-98", "PC-98Hireso", "PC-H98", "PC-98Note", "PC-98Full"};
  if (v == 0xFF) return "Other - Ref Des indicates type";
  if (v >= 0xA0) return pick(pc98, v, 0xA0, kInvalidType);
  return pick(n, v, 0, kInvalidType);
}

const char* getPortType(std::uint8_t v) {
  static const char* const n[] = {"None",
                                  "Parallel Port XT/AT Compatible",
                                  "Parallel Port PS/2",
                                  "Parallel Port ECP",
                                  "Parallel Port EPP",
                                  "Parallel Port ECP/EPP",
                                  "Serial Port XT/AT Compatible",
                                  "Serial Port 16450 Compatible",
                                  "Serial Port 16550 Compatible",
                                  "Serial Port 16550A Compatible",
                                  "SCSI Port",
                                  "MIDI Port",
                                  "Joy Stick Port",
                                  "Keyboard Port",
                                  "Mouse Port",
                                  "SSA SCSI",
                                  "USB",
                                  "FireWire (IEEE P1394)",
                                  "PCMCIA Type II",
                                  "PCMCIA Type II",
                                  "PCMCIA Type III",
                                  "Cardbus",
                                  "Access Bus Port",
                                  "SCSI II",
                                  "SCSI Wide",
                                  "PC-98",
                                  "PC-98-Hireso",
                                  "PC-H98",
                                  "Video Port",
                                  "Audio Port",
                                  "Modem Port",
                                  "Network Port"};
  if (v == 0xA0) return "8251 Compatible";
  if (v == 0xA1) return "8251 FIFO Compatible";
  if (v == 0xFF) return "Other";
  return pick(n, v, 0, kInvalidType);
}

const char* getSlotType(std::uint8_t v) {
  static const char* const n[] = {"Other",
                                  "Unknown",
                                  "ISA",
                                  "MCA",
                                  "EISA",
                                  "PCI",
                                  "PC Card (PCMCIA)",
                                  "VL-VESA",
                                  "Proprietary",
                                  "Processor Card Slot",
                                  "Proprietary Memory Card Slot",
                                  "I/O Riser Card Slot",
                                  "NuBus",
                                  "PCI - 66MHz Capable",
                                  "AGP",
                                  "AGP 2X",
                                  "AGP 4X"};
  static const char* const pc98[] = {"PC-98/C20 ", "PC/98/C24 ", "PC-98/E ", "PC-98/Local Bus ", "PC-98/Card "};
  if (v >= 0xA0) return pick(pc98, v, 0xA0, kInvalidType);
  return pick(n, v, 1, kInvalidType);
}

const char* getSlotDataBusWidth(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "8 bit", "16 bit", "32 bit", "64 bit", "128 bit"};
  return pick(n, v, 1, "Error: Invalid Width");
}

const char* getCurrentUsage(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Available", "In use"};
  return pick(n, v, 1, "Error: Invalid Usage");
}

const char* getSlotLength(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Short Length", "Long Length"};
  return pick(n, v, 1, "Error: Invalid Length");
}

const char* getSlotCharacteristics(std::uint8_t v) {
  static char buf[kListText];
  static const char* const n[] = {"Characteristics Unknown", "Provides 5.0 Volts", "Provides 3.3 Volts",
                                  "Shared Slot Opening",      "PC Card-16",         "Cardbus",
                                  "Zoom Video",               "PC Card Slot supports Modem Ring Resume"};
  return bits(buf, sizeof buf, n, v, "");
}

const char* getSlotCharacteristics2(std::uint8_t v) {
  static char buf[kListText];
  if (v == 0) return "None";
  buf[0] = 0;
  if (v & 0x01) std::snprintf(buf, sizeof buf, "Supports PME#");
  return buf;
}

const char* getDeviceType(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "Video", "SCSI Controller", "Ethernet", "Token Ring", "Sound"};
  return pick(n, v & 0x7Fu, 1, kInvalidType);
}

const char* getLanguageName(const std::string& s) {
  // The country code of the long form (language|country|code set) stands at
  // the fourth and fifth characters, of the short form (languagecountry) at
  // the third and fourth.
  auto country = [&](const char* code) {
    return (s.size() >= 5 && ::strncasecmp(s.c_str() + 3, code, 2) == 0) ||
           (s.size() >= 4 && ::strncasecmp(s.c_str() + 2, code, 2) == 0);
  };
  auto begins = [&](const char* a, const char* b) {
    return ::strncasecmp(s.c_str(), a, std::char_traits<char>::length(a)) == 0 ||
           ::strncasecmp(s.c_str(), b, std::char_traits<char>::length(b)) == 0;
  };
  static const struct {
    const char* code;
    const char* name;
  } first[] = {{"US", "English, United States"}, {"GB", "English, United Kingdom"}, {"SE", "Swedish, Sweden"},
               {"FI", "Finnish, Finland"},       {"ES", "Spanish, Spain"},          {"PT", "Portuguese, Portugal"},
               {"NO", "Norwegian, Norway"},      {"NL", "Dutch, Netherlands"},      {"IT", "Italian, Italy"},
               {"GR", "German, Germany"},        {"FR", "French, France"},          {"DK", "Dannish, Denmark"}};
  for (const auto& e : first)
    if (country(e.code)) return e.name;
  if (begins("fr|CA", "frCA")) return "French, Canada";
  if (country("CA")) return "English, Canada";
  if (begins("fr|BE", "frBE")) return "French, Belgium";
  if (country("BE")) return "Dutch, Belgium";
  if (country("LA")) return "Spanish, Latin";
  if (country("AU")) return "English, Australia";
  if (begins("fr|CH", "frCH")) return "French, Switzerland";
  if (country("CH")) return "German, Switzerland";
  if (country("BR")) return "Spanish, Brazil";
  if (country("TR")) return "Turkish, Turkey";
  if (country("JP")) return "Japanese, Japan";
  return "Unknown Language";
}

const char* getLogHeaderFormat(std::uint8_t v) {
  if (v == 0) return "No header";
  if (v == 1) return "Type 1 header";
  if (v < 0x80) return "Error: reserved header type";
  return "BIOS or OEM specific header type";
}

const char* getLocation(std::uint8_t v) {
  static const char* const n[] = {"Other",
                                  "Unknown",
                                  "System board or motherboard",
                                  "ISA add-on card",
                                  "EISA add-on card",
                                  "PCI add-on card",
                                  "MCA add-on card",
                                  "PCMCIA add-on card",
                                  "Proprietary add-on card",
                                  "NuBus"};
  static const char* const pc98[] = {"PC-98/C20 add-on card", "PC-98/C24 add-on card", "PC-98/E add-on card",
                                     "PC-98/Local bus add-on card"};
  if (v >= 0xA0) return pick(pc98, v, 0xA0, kInvalidType);
  return pick(n, v, 1, kInvalidType);
}

const char* getUse(std::uint8_t v) {
  static const char* const n[] = {"Other",        "Unknown",          "System memory", "Video memory",
                                  "Flash memory", "Non-volatile RAM", "Cache memory"};
  return pick(n, v, 1, kInvalidType);
}

const char* getErrorCorrection(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "None", "Parity", "Single-bit ECC", "Multi-bit ECC", "CRC"};
  return pick(n, v, 1, kInvalidType);
}

const char* getFormFactor(std::uint8_t v) {
  static const char* const n[] = {"Other", "Unknown", "SIMM", "SIP",  "Chip", "DIP",    "ZIP",
                                  "Proprietary Card", "DIMM", "TSOP", "Row of chips", "RIMM", "SODIMM", "SRIMM"};
  return pick(n, v, 1, "Undefined");
}

const char* getType17MemoryType(std::uint8_t v) {
  static const char* const n[] = {"Other",  "Unknown", "DRAM",   "EDRAM", "VRAM",  "SRAM",
                                  "RAM",    "ROM",     "FLASH",  "EEPROM", "FEPROM", "EPROM",
                                  "CDRAM",  "3DRAM",   "SDRAM",  "SGRAM", "RDRAM"};
  return pick(n, v, 1, "Undefined");
}

const char* getBMCInterfaceType(std::uint8_t v) {
  static const char* const n[] = {"Unknown", "KCS: Keyboard Controller Style", "SMIC: Server Management Interface Chip",
                                  "BT: Block Transfer"};
  return pick(n, v, 0, "Undefined");
}

}  // namespace dmidump
