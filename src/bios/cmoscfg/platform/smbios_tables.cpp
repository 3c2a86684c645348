#include "bios/cmoscfg/platform/smbios_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "bios/cmoscfg/platform/os.h"
#include "bios/smbios/entry_point.h"

namespace cmoscfg {

void SMBIOS::index(std::size_t count, bool until_end) {
  index_ = smbios::walk(table_, count, until_end);
}

int SMBIOS::init(OS* os) {
  found_ = false;
  eps_.fill(0);
  table_.clear();
  index_.clear();
  std::vector<std::uint8_t> entry, table;
  // The kernel's copy first: a machine started through UEFI has no entry
  // point in F0000h-FFFFFh, and a kernel that locks /dev/mem down refuses
  // that area; the kernel's files hold the firmware's own bytes.
  if (os->kernelSmbiosTables(entry, table)) {
    std::memcpy(eps_.data(), entry.data(), std::min(entry.size(), eps_.size()));
    table_ = std::move(table);
    found_ = true;
    auto anchor = smbios::anchor_at(entry.data(), entry.size());
    if (anchor == smbios::Anchor::Sm2)
      index(smbios::le16(eps_.data() + 28), false);
    else
      index(std::numeric_limits<std::size_t>::max(), true);
    return 0;
  }

  std::vector<std::uint8_t> area(smbios::kSearchEnd - smbios::kSearchStart);
  os->memRead(static_cast<std::uint32_t>(smbios::kSearchStart), static_cast<std::uint32_t>(area.size()), area.data());
  for (std::size_t off = 0; off + 16 <= area.size(); off += 16) {
    const std::uint8_t* p = area.data() + off;
    std::size_t avail = area.size() - off;
    switch (smbios::anchor_at(p, avail)) {
      case smbios::Anchor::Sm2: {
        std::size_t n = std::min<std::size_t>({p[5], eps_.size(), avail});
        std::memcpy(eps_.data(), p, n);
        std::uint32_t length = smbios::le16(eps_.data() + 22), address = smbios::le32(eps_.data() + 24);
        table_.resize(length);
        if (length) os->memRead(address, length, table_.data());
        found_ = true;
        index(smbios::le16(eps_.data() + 28), false);
        return 0;
      }
      // A firmware that offers only the 64-bit entry point would leave the
      // machine unidentified; its table is walked up to the end-of-table
      // structure, as its length is only a maximum.
      case smbios::Anchor::Sm3: {
        smbios::Sm3Entry e = smbios::decode_sm3(p);
        std::memcpy(eps_.data(), p, smbios::kSm3Size);
        found_ = true;
        std::uint64_t end = e.table_address + e.table_max_size;
        if (end <= 0x100000000ull && e.table_max_size <= (16u << 20)) {
          table_.resize(e.table_max_size);
          if (!table_.empty()) os->memRead(static_cast<std::uint32_t>(e.table_address), e.table_max_size, table_.data());
        }
        index(std::numeric_limits<std::size_t>::max(), true);
        return 0;
      }
      case smbios::Anchor::Dmi: {
        std::memcpy(eps_.data() + 16, p, smbios::kDmiSize);
        std::uint32_t length = smbios::le16(eps_.data() + 22), address = smbios::le32(eps_.data() + 24);
        table_.resize(length);
        if (length) os->memRead(address, length, table_.data());
        found_ = true;
        index(smbios::le16(eps_.data() + 28), false);
        return 0;
      }
      case smbios::Anchor::None:
        break;
    }
  }
  return 0;
}

const smbios::StructureView* SMBIOS::getStructure(std::uint16_t i) const {
  return i < index_.size() ? &index_[i] : nullptr;
}

const smbios::StructureView* SMBIOS::getStructureByHandle(std::uint16_t handle) const {
  for (const auto& s : index_)
    if (s.handle() == handle) return &s;
  return nullptr;
}

const smbios::StructureView* SMBIOS::getStructureByType(std::uint8_t type, std::uint8_t instance) const {
  unsigned seen = 0;
  for (const auto& s : index_)
    if (s.type() == type && ++seen == instance) return &s;
  return nullptr;
}

std::optional<std::string> SMBIOS::smbiosStr(const smbios::StructureView& s, std::uint8_t n) {
  auto v = s.string(n);
  if (!v) return std::nullopt;
  return std::string(*v);
}

namespace {
std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}
std::string chars(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(p[i]));
  return s;
}
}  // namespace

void SMBIOS::printEntryPoint(std::ostream& out) const {
  const std::uint8_t* e = eps_.data();
  out << "Anchor string                 : " << chars(e, 4) << "\n";
  out << "Entry Point Structure Checksum: 0x" << hex(e[4]) << "\n";
  out << "Entry Point Length            : 0x" << hex(e[5]) << "\n";
  out << "SMBIOS Major Version          : 0x" << hex(e[6]) << "\n";
  out << "SMBIOS Minor Version          : 0x" << hex(e[7]) << "\n";
  out << "Maximum Structure Size        : 0x" << hex(smbios::le16(e + 8)) << "\n";
  out << "Entry Point Revision          : 0x" << hex(e[10]) << "\n";
  out << "Formatted Area                : " << chars(e + 11, 5) << "\n";
  out << "Intermediate Anchor String    : " << chars(e + 16, 5) << "\n";
  out << "Structure Table Length        : 0x" << hex(smbios::le16(e + 22)) << "\n";
  out << "Structure Table Address       : 0x" << hex(smbios::le32(e + 24)) << "\n";
  out << "Number of SMBIOS Structures   : 0x" << hex(smbios::le16(e + 28)) << "\n";
  out << "SMBIOS BCD Revision           : 0x" << hex(e[30]) << "\n";
  out << "\n";
}

void SMBIOS::printStructure(std::ostream& out, const smbios::StructureView* s) {
  if (!s) return;
  auto str = [&](std::size_t off) { return smbiosStr(*s, s->byte(off)).value_or(""); };
  out << "Type: 0x" << hex(s->type()) << "\n";
  out << "Length: 0x" << hex(s->length()) << "\n";
  out << "Handle: 0x" << hex(s->handle()) << "\n";
  switch (s->type()) {
    case 0: {
      out << "Vendor: " << str(4) << "\n";
      out << "BIOS Version: " << str(5) << "\n";
      out << "BIOS Starting Address Segment: " << hex(s->word(6)) << "\n";
      out << "BIOS Release Date: " << str(8) << "\n";
      out << "BIOS ROM Size: " << (s->byte(9) + 1) * 64 << "K\n";
      out << "BIOS Characteristics: ";
      for (std::size_t i = 12; i < 20; ++i) out << hex2(s->byte(i)) << (i < 19 ? " " : "");
      out << "\n";
      break;
    }
    case 1: {
      static const char* const kWake[] = {"Reserved",   "Other",        "Unknown",  "APM Timer",        "Modem Ring",
                                          "LAN Remote", "Power Switch", "PCI PME#", "AC Power Restored"};
      out << "Manufacturer: " << str(4) << "\n";
      out << "ProductName: " << str(5) << "\n";
      out << "Version: " << str(6) << "\n";
      out << "Serial Number: " << str(7) << "\n";
      out << "UUID: ";
      for (std::size_t i = 8; i < 24; ++i) out << hex2(s->byte(i)) << " ";
      out << "\n";
      out << "Wake-up Type: " << (s->byte(24) <= 8 ? kWake[s->byte(24)] : "") << "\n";
      break;
    }
    case 2:
      out << "Manufacturer: " << str(4) << "\n";
      out << "Product: " << str(5) << "\n";
      out << "Version: " << str(6) << "\n";
      out << "Serial Number: " << str(7) << "\n";
      break;
    default:
      break;
  }
  out << "Raw Data: ";
  std::size_t n = s->formatted_size();
  for (std::size_t row = 0; row < n; row += 16) {
    if (row) out << "          ";
    for (std::size_t i = 0; i < 16; ++i) out << (row + i < n ? hex2(s->bytes()[row + i]) + " " : "   ");
    for (std::size_t i = 0; i < 16 && row + i < n; ++i) {
      std::uint8_t b = s->bytes()[row + i];
      out << (b >= 32 && b <= 127 ? static_cast<char>(b) : '.');
    }
    out << "\n";
  }
  out << "\n";
}

}  // namespace cmoscfg
