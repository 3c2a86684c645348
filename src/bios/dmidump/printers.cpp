#include "bios/dmidump/printers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "bios/dmidump/decoders.h"
#include "bios/dmidump/state.h"

namespace dmidump {

namespace {

using smbios::StructureView;

// "  label:" then blanks up to the value column (at least one), the value
// and a line end; indent replaces the two leading blanks.
__attribute__((format(printf, 4, 5))) void field_at(int indent, const char* label, int col, const char* fmt, ...) {
  int n = std::fprintf(gOut, "%*s%s:", indent, "", label);
  std::fprintf(gOut, "%*s", n < col ? col - n : 1, "");
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(gOut, fmt, ap);
  va_end(ap);
  std::fputc('\n', gOut);
}
#define FIELD(label, col, ...) field_at(2, label, col, __VA_ARGS__)

// Printer context: the structure and its value column.
struct P {
  const StructureView& s;
  int col;
  std::uint8_t b(std::size_t o) const { return s.byte(o); }
  std::uint16_t w(std::size_t o) const { return s.word(o); }
  unsigned long d(std::size_t o) const { return s.dword(o); }
  std::string str(std::size_t o) const { return getString(s.byte(o), s); }
  void S(const char* label, std::size_t o, bool quoted = true) const {
    if (b(o) == 0) FIELD(label, col, "(none)");
    else if (quoted) FIELD(label, col, "'%s'", str(o).c_str());
    else FIELD(label, col, "%s", str(o).c_str());
  }
  void T(const char* label, std::size_t o) const { FIELD(label, col, "%s", str(o).c_str()); }
  void B(const char* label, std::size_t o) const { FIELD(label, col, "%02Xh", b(o)); }
  void W(const char* label, std::size_t o) const { FIELD(label, col, "%04Xh", w(o)); }
  void D(const char* label, std::size_t o) const { FIELD(label, col, "%08lXh", d(o)); }
  void N(const char* label, std::size_t o) const { FIELD(label, col, "%d", b(o)); }
  void Bf(const char* label, std::size_t o, const char* (*f)(std::uint8_t)) const {
    FIELD(label, col, "%02Xh (%s)", b(o), f(b(o)));
  }
  void Wf(const char* label, std::size_t o, const char* (*f)(std::uint16_t)) const {
    FIELD(label, col, "%04Xh (%s)", w(o), f(w(o)));
  }
  void tf(const char* label, std::size_t o, const char* (*f)(std::uint8_t)) const { FIELD(label, col, "%s", f(b(o))); }
};

void flags(const char* const* labels, int n, std::uint64_t value, int first_bit) {
  for (int i = 0; i < n; ++i)
    field_at(4, labels[i], 26, "%s", (value >> (first_bit + i)) & 1 ? "Yes" : "No");
}

void print00(const StructureView& s) {
  P p{s, 24};
  printHeader(s, 17);
  p.S("BIOS Vendor", 0x04);
  p.S("BIOS Version", 0x05);
  p.W("Starting Addr Seg", 0x06);
  p.S("BIOS Release Date", 0x08, false);
  static const char* const kSizes[] = {"64K", "128K", "256K", "512K", "1M", "2M", "4M", "8M"};
  static const std::uint8_t kCodes[] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};
  const char* size = nullptr;
  for (int i = 0; i < 8; ++i)
    if (s.byte(0x09) == kCodes[i]) size = kSizes[i];
  if (size) FIELD("BIOS ROM Size", 24, "%s", size);
  else FIELD("BIOS ROM Size", 24, "Unknown size (byte=%02Xh)", s.byte(0x09));
  FIELD("BIOS Characteristics", 24, "%08lXh %08lXh", p.d(0x0E), p.d(0x0A));
  static const char* const kChar[] = {"ISA Supported",       "MCA Supported",      "EISA Supported",
                                      "PCI Supported",       "PCMCIA Supported",   "PnP Supported",
                                      "APM Supported",       "Flashable BIOS",     "BIOS shadowing",
                                      "VL-VESA Supported",   "ESCD Supported",     "CD-Boot Supported",
                                      "Selectable Boot",     "BIOS ROM Socketed",  "PC Card Bootable",
                                      "Enhanced Disk Drive"};
  flags(kChar, 16, s.qword(0x0A), 4);
  if (s.length() == 0x13) {
    p.B("BIOS Characteristics Extension Byte 1", 0x12);
    static const char* const kExt[] = {"ACPI Supported",           "USB Legacy Supported", "AGP Supported",
                                       "I2O Boot Supported",       "LS-120 Boot Supported", "ATAPI Zip Boot Supported",
                                       "1394 Boot Supported",      "Smart Battery BIOS"};
    flags(kExt, 8, s.byte(0x12), 0);
  }
}

void print01(const StructureView& s) {
  P p{s, 24};
  printHeader(s, 17);
  p.S("Manufacturer", 0x04);
  p.S("Product Name", 0x05);
  p.S("Version", 0x06);
  p.S("Serial Number", 0x07);
  if (s.length() == 0x19) {
    std::fprintf(gOut, "  UUID:\n");
    std::uint8_t uuid[16];
    for (int i = 0; i < 16; ++i) uuid[i] = s.byte(0x08 + static_cast<std::size_t>(i));
    PrintDebugOutput(uuid, 16);
    p.tf("Wake-up Type", 0x18, getWakeUpType);
  }
}

void print02(const StructureView& s) {
  P p{s, 24};
  printHeader(s, 17);
  p.S("Manufacturer", 0x04);
  p.S("Product", 0x05);
  p.S("Version", 0x06);
  p.S("Serial Number", 0x07);
}

void print03(const StructureView& s) {
  P p{s, 24};
  printHeader(s, 17);
  p.S("Manufacturer", 0x04);
  std::uint8_t t = s.byte(0x05);
  FIELD("Type", 24, "%s, Chassis Lock: %s", getChassisType(t), t & 0x80 ? "Present" : "Not Present or Unknown");
  p.S("Version", 0x06);
  p.S("Serial Number", 0x07);
  p.S("Asset Tag Number", 0x08);
  if (s.length() == 0x0D) {
    p.tf("Bootup State", 0x09, getChassisState);
    p.tf("Power Supply State", 0x0A, getChassisState);
    p.tf("Thermal State", 0x0B, getChassisState);
    p.tf("Security Status", 0x0C, getSecurityStatus);
  }
}

void print04(const StructureView& s) {
  P p{s, 26};
  printHeader(s, 19);
  p.S("Socket Designation", 0x04);
  p.Bf("Processor Type", 0x05, getProcessorType);
  p.Bf("Processor Family", 0x06, getProcessorFamily);
  p.S("Processor Manufacturer", 0x07);
  FIELD("Processor ID", 26, "%08lXh %08lXh", p.d(0x08), p.d(0x0C));
  p.S("Processor Version", 0x10);
  std::uint8_t v = s.byte(0x11);
  double volts = -1;
  if (v & 0x80) volts = (v & 0x7F) / 10.0;
  else if (v & 0x01) volts = 5.0;
  else if (v & 0x02) volts = 3.3;
  else if (v & 0x04) volts = 2.9;
  if (volts >= 0) FIELD("Voltage", 26, "%3.1fV", volts);
  else FIELD("Voltage", 26, "N/A");
  FIELD("External Clock", 26, "%d MHz", p.w(0x12));
  FIELD("Max Speed", 26, "%d MHz", p.w(0x14));
  FIELD("Current Speed", 26, "%d MHz", p.w(0x16));
  p.Bf("Status", 0x18, getProcessorStatus);
  p.Bf("Processor Upgrade", 0x19, getProcessorUpgrade);
  if (s.length() == 0x20) {
    const char* names[] = {"L1 Cache Handle", "L2 Cache Handle", "L3 Cache Handle"};
    const char* none[] = {" (no L1 handle)", " (no L2 handle)", " (no L3 handle)"};
    for (int i = 0; i < 3; ++i) {
      std::uint16_t h = p.w(0x1A + 2 * static_cast<std::size_t>(i));
      FIELD(names[i], 26, "%02dt%s", h, h == 0xFFFF ? none[i] : "");
    }
  }
}

void print05(const StructureView& s) {
  P p{s, 39};
  printHeader(s, 32);
  p.Bf("Error Detecting Method", 0x04, getMemCtrlErrDetect);
  p.Bf("Error Correcting Capability", 0x05, getMemCtrlCorCapable);
  p.Bf("Supported Interleave", 0x06, getMemCtrlInterleave);
  p.Bf("Current Interleave", 0x07, getMemCtrlInterleave);
  std::uint8_t m = s.byte(0x08);
  FIELD("Maximum Memory Module Size", 39, "%02Xh (%s%s)", m, getPowerOfTwoMemorySize(m),
        m & 0x80 ? ", Double bank" : "");
  p.Wf("Supported Speeds", 0x09, getMemorySpeeds);
  p.Wf("Supported Memory Types", 0x0B, getMemoryType);
  p.Bf("Memory Module Voltage", 0x0D, getMemoryModuleVoltage);
  p.B("Number of Associated Memory Slots", 0x0E);
  unsigned count = s.byte(0x0E);
  if (count) {
    std::fprintf(gOut, "  Memory Module Configuration Handles: ");
    for (unsigned i = 0; i < count; ++i) std::fprintf(gOut, "%02Xh ", s.word(0x0F + 2 * i));
    std::fputc('\n', gOut);
  }
  std::size_t after = 0x0F + 2 * count;
  if (s.length() > after) p.Bf("Enabled Error Correcting Capability", after, getMemCtrlCorCapable);
}

void print06(const StructureView& s) {
  P p{s, 26};
  printHeader(s, 19);
  p.S("Socket Designation", 0x04);
  p.Bf("Bank Connections", 0x05, getBankConnections);
  FIELD("Current Speed", 26, "%d Ns%s", s.byte(0x06), s.byte(0x06) == 0 ? " (Not determinable)" : "");
  FIELD("Current Memory Type", 26, "%02Xh (%s)", s.word(0x07), getMemoryType(s.word(0x07)));
  std::uint8_t i = s.byte(0x09);
  FIELD("Installed Size", 26, "%02Xh (%s%s)", i, getPowerOfTwoMemorySize(i), i & 0x80 ? " - Double Bank" : " - Single Bank");
  p.Bf("Enabled Size", 0x0A, getPowerOfTwoMemorySize);
  std::uint8_t e = s.byte(0x0B);
  FIELD("Error Status", 26, "%02Xh (Errors: Cor-%s; UnCor-%s)", e, e & 0x02 ? "Yes" : "None", e & 0x01 ? "Yes" : "None");
}

void print07(const StructureView& s) {
  P p{s, 23};
  printHeader(s, 16);
  p.S("Socket Designation", 0x04);
  std::uint16_t c = s.word(0x05);
  static const char* const kLoc[] = {"Internal", "External", "Reserved", "Unknown"};
  static const char* const kMode[] = {"WT", "WB", "Varies", "Unknown"};
  FIELD("Cache Configuration", 23, "%04Xh (L%c; %s; %s; %s; %s)", c, '1' + (c & 0x07), c & 0x08 ? "Socketed" : "Not Socketed",
        kLoc[(c >> 5) & 3], c & 0x80 ? "Enabled" : "Disabled", kMode[(c >> 8) & 3]);
  FIELD("Maximum Cache Size", 23, "%04Xh (%s)", s.word(0x07), getCacheSize(s.word(0x07)));
  FIELD("Installed Size", 23, "%04Xh (%s)", s.word(0x09), getCacheSize(s.word(0x09)));
  FIELD("Supported SRAM Type", 23, "%04Xh (%s)", s.word(0x0B), getCacheSRAMType(s.word(0x0B)));
  FIELD("Current SRAM Type", 23, "%04Xh (%s)", s.word(0x0D), getCacheSRAMType(s.word(0x0D)));
  if (s.length() == 0x13) {
    FIELD("Cache Speed", 23, "%d Ns%s", s.byte(0x0F), s.byte(0x0F) == 0 ? " (unknown)" : "");
    std::fprintf(gOut, "  Error Correcion Type:%s\n", getErrorCorrectionType(s.byte(0x10)));
    p.tf("System Cache Type", 0x11, getSystemCacheType);
    p.tf("Associativity", 0x12, getAssociativity);
  }
}

void print08(const StructureView& s) {
  P p{s, 33};
  printHeader(s, 26);
  p.S("Internal Reference Designator", 0x04);
  p.Bf("Internal Connector Type", 0x05, getConnectorType);
  p.S("External Reference Designator", 0x06);
  p.Bf("External Connector Type", 0x07, getConnectorType);
  p.Bf("Port Type", 0x08, getPortType);
}

void print09(const StructureView& s) {
  P p{s, 26};
  printHeader(s, 17);
  P(P{s, 24}).S("Slot Designation", 0x04);
  p.Bf("Slot Type", 0x05, getSlotType);
  p.Bf("Slot Data Bus Width", 0x06, getSlotDataBusWidth);
  p.Bf("Current Usage", 0x07, getCurrentUsage);
  p.Bf("Slot Length", 0x08, getSlotLength);
  FIELD("Slot ID", 26, "%02Xh     ", s.word(0x09));
  p.Bf("Slot Characteristics", 0x0B, getSlotCharacteristics);
  if (s.length() == 0x0D) p.Bf("Slot Characteristics 2", 0x0C, getSlotCharacteristics2);
}

void print10(const StructureView& s) {
  P p{s, 25};
  printHeader(s, 18);
  std::size_t n = (s.length() - 4u) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t t = s.byte(0x04 + 2 * i);
    FIELD("Device Type", 25, "%02Xh (%s, %s)", t, t & 0x80 ? "Enabled" : "Disabled", getDeviceType(t));
    p.S("Description String", 0x05 + 2 * i);
  }
}

void string_list(const StructureView& s, unsigned count, const char* fmt) {
  for (unsigned i = 0; i < count; ++i) std::fprintf(gOut, fmt, static_cast<int>(i), getString(i + 1, s).c_str());
}

void print11(const StructureView& s) {
  P p{s, 25};
  printHeader(s, 18);
  p.N("Number of OEM Strings", 0x04);
  string_list(s, s.byte(0x04), "    %d) '%s'\n");
}

void print12(const StructureView& s) {
  P p{s, 50};
  printHeader(s, 18);
  p.N("Number of System Configuration Options Strings", 0x04);
  string_list(s, s.byte(0x04), "    %d) '%s'\n");
}

void print13(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  std::uint8_t cur = s.byte(0x15), count = s.byte(0x04);
  int n = std::fprintf(gOut, "  Current Language:");
  std::fprintf(gOut, "%*s%d, ", 35 - n, "", cur);
  if (cur != 0 && cur <= count) {
    std::string name = getString(cur, s);
    std::fprintf(gOut, "%s (%s)\n", name.c_str(), getLanguageName(name));
  } else {
    std::fprintf(gOut, " (Invalid Current Language)\n");
  }
  if (ver21) p.B("Flags", 0x05);
  p.N("Number of Installable Languages", 0x04);
  string_list(s, count, "    %2d) %s\n");
}

void print14(const StructureView& s) {
  P p{s, 29};
  printHeader(s, 28);
  std::uint8_t g = s.byte(0x04);
  int n = std::fprintf(gOut, "  Group name:");
  std::fprintf(gOut, "%*s%d, ", n < 29 ? 29 - n : 1, "", g);
  if (g) std::fprintf(gOut, "%s\n", getString(g, s).c_str());
  else std::fprintf(gOut, " (Invalid Group Name)\n");
  p.N("Item Type", 0x05);
  p.W("Item Handle", 0x06);
}

void print15(const StructureView& s) {
  P p{s, 36};
  printHeader(s, 29);
  FIELD("Log Area Length", 36, "%d (%02Xh)", s.word(0x04), s.word(0x04));
  FIELD("Log Header Start Offset", 36, "%d (%02Xh)", s.word(0x06), s.word(0x06));
  FIELD("Log Data Start Offset", 36, "%d (%02Xh)", s.word(0x08), s.word(0x08));
  p.N("Access Method", 0x0A);
  std::uint8_t st = s.byte(0x0B);
  FIELD("Log Status", 36, "%02Xh (Log Area: %s, %s)", st, st & 0x02 ? "Full" : "Not Full", st & 0x01 ? "Valid" : "Not Valid");
  p.D("Log Change Token", 0x0C);
  p.D("Access Method Address", 0x10);
  if (s.length() > 0x16) {
    p.Bf("Log Header Format", 0x14, getLogHeaderFormat);
    P q{s, 44};
    q.B("Number of Supported Log Type Descriptors", 0x15);
    q.B("Length of each Log Type Descriptor", 0x16);
    unsigned n = s.byte(0x15);
    if (n) {
      std::fprintf(gOut, "  List of Supported Event Log Type Descriptors:\n");
      for (unsigned i = 0; i < n; ++i)
        std::fprintf(gOut, "    %2.2Xh %2.2Xh\n", s.byte(0x17 + 2 * i), s.byte(0x18 + 2 * i));
    }
  }
}

void print16(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.tf("Location", 0x04, getLocation);
  p.tf("Use", 0x05, getUse);
  p.tf("Memory Error Correction", 0x06, getErrorCorrection);
  // Unsigned: as a signed number a capacity of 2 TiB (in KiB) and above
  // would print negative.
  FIELD("Maximum Capacity", 35, "%lu", p.d(0x07));
  FIELD("Memory Error Information Handle", 35, "%04X", s.word(0x0B));
  FIELD("Number of Memory Devices", 35, "%d", s.word(0x0D));
}

void print17(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  FIELD("Memory Array Handle", 35, "%04X", s.word(0x04));
  FIELD("Memory Error Information Handle", 35, "%04X", s.word(0x06));
  FIELD("Total Width", 35, "%d (%04Xh)", s.word(0x08), s.word(0x08));
  FIELD("Data Width", 35, "%d (%04Xh)", s.word(0x0A), s.word(0x0A));
  FIELD("Size", 35, "%d (%04Xh)", s.word(0x0C), s.word(0x0C));
  p.tf("Form Factor", 0x0E, getFormFactor);
  FIELD("Device Set", 35, "%04Xh", s.byte(0x0F));
  p.T("Device Locator", 0x10);
  p.T("Bank Locator", 0x11);
  p.tf("Memory Type", 0x12, getType17MemoryType);
  p.W("Type Detail", 0x13);
}

void print18(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.B("Error Type", 0x04);
  p.B("Error Granularity", 0x05);
  p.B("Error Operation", 0x06);
  p.D("Vendor Syndrome", 0x07);
  p.D("Memory Array Error Address", 0x0B);
  p.D("Device Error Address", 0x0F);
  p.D("Error Resolution", 0x13);
}

void print19(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.D("Starting Address", 0x04);
  p.D("Ending Address", 0x08);
  p.W("Memory Array Handle", 0x0C);
  p.B("Partition Width", 0x0E);
}

void print20(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.D("Starting Address", 0x04);
  p.D("Ending Address", 0x08);
  p.W("Memory Device Handle", 0x0C);
  p.W("Memory Array Mapped Address Handle", 0x0E);
  p.B("Partition Row Position", 0x10);
  p.B("Interleave Position", 0x11);
  p.B("Interleaved Data Depth", 0x12);
}

void print21(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.B("Type", 0x04);
  p.B("Interface", 0x05);
  p.B("Number of Buttons", 0x06);
}

void print22(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.T("Location", 0x04);
  p.T("Manufacturer", 0x05);
  p.T("Manufacture Date", 0x06);
  p.T("Serial Numer", 0x07);
  p.T("Device Name", 0x08);
  p.W("Device Capacity", 0x0A);
  p.W("Design Voltage", 0x0C);
  p.T("SBDS Version Number", 0x0E);
  p.B("Maximum Error in Battery Data", 0x0F);
  if (ver22) {
    p.W("SBDS Serial Number", 0x10);
    p.W("SBDS Manufacture Date", 0x12);
    p.B("SBDS Device Chemistry", 0x14);
    p.B("Design Capacity Multiplier", 0x15);
    p.D("OEM Specific", 0x16);
  }
}

void print23(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.B("Capabilities", 0x04);
  p.W("Reset Count", 0x05);
  p.W("Reset Limit", 0x07);
  p.W("Timer Interval", 0x09);
  p.W("Timeout", 0x0B);
}

void print24(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.B("Hardware Security Settings", 0x04);
}

void print25(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.B("Next Scheduled Power-on Month", 0x04);
  p.B("Next Scheduled Power-on Day", 0x05);
  p.B("Next Scheduled Power-on Hour", 0x06);
  p.B("Next Scheduled Power-on Minute", 0x07);
  p.B("Next Scheduled Power-on Second", 0x08);
}

void printProbe(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.T("Description", 0x04);
  p.B("Location and Status", 0x05);
  p.W("Maximum Value", 0x06);
  p.W("Minimum Value", 0x08);
  p.W("Resolution", 0x0A);
  p.W("Tolerance", 0x0C);
  p.W("Accuracy", 0x0E);
  p.D("OEM Defined", 0x10);
}

void print27(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.W("Temperature Probe Hanlde", 0x04);
  p.B("Device Type and Status", 0x06);
  p.B("Cooling Unit Group", 0x07);
  p.D("OEMDefined", 0x08);
}

void print30(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.T("Manufacturer name", 0x04);
  p.B("Connections", 0x05);
}

void print32(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.B("BootStatus", 0x0A);
}

void print38(const StructureView& s) {
  P p{s, 35};
  printHeader(s, 28);
  p.tf("InterfaceType", 0x04, getBMCInterfaceType);
  FIELD("IPMI Specification Revision", 35, "%x.%x", s.byte(0x05) >> 4, s.byte(0x05) & 0x0F);
  FIELD("I2C Slave Address", 35, "%08Xh", s.byte(0x06));
  FIELD("NV Storage Device Address", 35, "%08Xh", s.byte(0x07));
  FIELD("Base Address", 35, "%08lXh %08lXh", p.d(0x0C), p.d(0x08));
}

void printOEM(const StructureView& s) {
  P p{s, 24};
  printHeader(s, 17);
  std::string kind = s.byte(0x04) ? getString(s.byte(0x04), s) : "";
  if (kind == "Alert on LAN") {
    FIELD("Description", 24, "%s", kind.c_str());
    FIELD("Structure Version", 24, "%2.2Xh", s.byte(0x05));
    FIELD("System ID", 24, "%s", getString(s.byte(0x06), s).c_str());
    FIELD("Attributes", 24, "%2.2Xh", s.byte(0x07));
    FIELD("Slot Number", 24, "%2.2Xh", s.byte(0x08));
    FIELD("PCI Bus Number", 24, "%2.2Xh", s.byte(0x09));
    FIELD("PCI Device Number", 24, "%2.2Xh", s.byte(0x0A));
    FIELD("Slot Characteristics", 24, "%2.2Xh", s.byte(0x0B));
  } else if (kind == "Memory SPD" || kind == "Processor SPD") {
    FIELD("Description", 24, "%s", kind.c_str());
    if (kind == "Memory SPD") FIELD("Memory Device Handle", 24, "%4.4Xh", s.word(0x05));
    else std::fprintf(gOut, "  Processor Device Handle:%4.4Xh\n", s.word(0x05));
    FIELD("SPD Area Pointer", 24, "%08lXh", p.d(0x07));
    FIELD("SPD Area Size", 24, "%4.4Xh", s.word(0x0B));
  }
}

}  // namespace

std::size_t getLengthOfStructure(std::span<const std::uint8_t> table, std::size_t offset) {
  std::size_t n = smbios::structure_size(table, offset);
  if (n == 0 || table[offset] != 5) return n;
  std::size_t len = table[offset + 1];
  std::size_t end = offset + len;
  if (end + 1 < table.size() && table[end] == 0 && table[end + 1] == 0) return len + 2;
  return std::min(len, table.size() - offset);
}

void printHeader(const smbios::StructureView& s, int n) {
  std::fprintf(gOut, "  Type:%*s%u\n", n, "", s.type());
  std::fprintf(gOut, "  Length:%*s%02Xh\n", n - 2, "", s.length());
  std::fprintf(gOut, "  Handle:%*s%04Xh (%dt)\n", n - 2, "", s.handle(), s.handle());
}

std::string getString(unsigned k, const smbios::StructureView& s) {
  if (s.no_strings()) return "(null string)";
  if (k == 0) return "(none)";
  auto v = s.string(k);
  return v ? std::string(*v) : "(bad string number)";
}

const char* getTypeStr(std::uint8_t type) {
  static const char* const kNames[] = {"BIOS Information",
                                       "System Information",
                                       "Baseboard Information",
                                       "System Enclosure",
                                       "Processor Information",
                                       "Memory Controller Information",
                                       "Memory Module Information",
                                       "Cache Information",
                                       "Port Connector Information",
                                       "System Slots",
                                       "On Board Devices Information",
                                       "OEM Strings",
                                       "System Configuration Options",
                                       "BIOS Language Information",
                                       "Group Associations",
                                       "System Event Log",
                                       "Physical Memory Array",
                                       "Memory Device",
                                       "Memory Error Information",
                                       "Memory Array Mapped Address",
                                       "Memory Device Mapped Address",
                                       "Built-in Pointing Device",
                                       "Portable Battery",
                                       "System Reset",
                                       "Hardware Security",
                                       "System Power Controls",
                                       "Voltage Probe",
                                       "Cooling Device",
                                       "Temperature Probe",
                                       "Electrical Current Probe",
                                       "Out-of-Band Remote Access"};
  if (type <= 30) return kNames[type];
  switch (type) {
    case 32: return "System Boot Information";
    case 38: return "IPMI Device Information";
    case 127: return "End-of-Table";
    case 0x80: case 0x81: case 0x82: case 0x83: return "OEM Defined Structure";
    default: return "Unknown Structure Type";
  }
}

void PrintDebugOutput(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t r = 0; r < count; r += 16) {
    std::fprintf(gOut, "    %04Xh :", static_cast<unsigned>(r));
    for (std::size_t i = r; i < r + 8; ++i) {
      if (i < count) std::fprintf(gOut, " %02X", bytes[i]);
      else std::fprintf(gOut, "   ");
    }
    std::fputc('-', gOut);
    for (std::size_t i = r + 8; i < r + 16; ++i) {
      if (i < count) std::fprintf(gOut, "%02X ", bytes[i]);
      else std::fprintf(gOut, "   ");
    }
    std::fputc(' ', gOut);
    for (std::size_t i = r; i < r + 16; ++i) std::fputc(i < count && bytes[i] >= 0x20 ? bytes[i] : ' ', gOut);
    std::fputc('\n', gOut);
  }
}

void printStructure(const smbios::StructureView& s) {
  switch (s.type()) {
    case 0: print00(s); break;
    case 1: print01(s); break;
    case 2: print02(s); break;
    case 3: print03(s); break;
    case 4: print04(s); break;
    case 5: print05(s); break;
    case 6: print06(s); break;
    case 7: print07(s); break;
    case 8: print08(s); break;
    case 9: print09(s); break;
    case 10: print10(s); break;
    case 11: print11(s); break;
    case 12: print12(s); break;
    case 13: print13(s); break;
    case 14: print14(s); break;
    case 15: print15(s); break;
    case 16: print16(s); break;
    case 17: print17(s); break;
    case 18: print18(s); break;
    case 19: print19(s); break;
    case 20: print20(s); break;
    case 21: print21(s); break;
    case 22: print22(s); break;
    case 23: print23(s); break;
    case 24: print24(s); break;
    case 25: print25(s); break;
    case 26: case 28: case 29: printProbe(s); break;
    case 27: print27(s); break;
    case 30: print30(s); break;
    case 32: print32(s); break;
    case 38: print38(s); break;
    case 0x80: case 0x81: case 0x82: case 0x83: printOEM(s); break;
    default: printHeader(s, 17); break;
  }
}

int GetDMITableStructure(int print) {
  if (print) std::fprintf(gOut, "DMI BIOS Get DMI Structures from the Structure Table:\n\n");
  std::span<const std::uint8_t> table(dmiTableBuffer);
  std::size_t off = 0;
  while (off < table.size()) {
    std::size_t n = getLengthOfStructure(table, off);
    if (n == 0) {
      std::fprintf(stderr, "Structure at table offset %zu is too short: the walk ends there\n", off);
      break;
    }
    smbios::StructureView s(table.subspan(off, n));
    if (print) {
      std::fprintf(gOut, "Structure: %s (Type %u)\n", getTypeStr(s.type()), s.type());
      printStructure(s);
      if (gwVerbose) {
        std::fprintf(gOut, "\n  Hex dump of Structure:\n");
        PrintDebugOutput(table.data() + off, std::min<std::size_t>(128, table.size() - off));
      }
    }
    off += n;
    // An SMBIOS 3.x table length is only its maximum size.
    if (gEntry == EntryKind::Sm3 && s.type() == 127) break;
  }
  return 0;
}

}  // namespace dmidump
