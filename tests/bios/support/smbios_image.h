// SMBIOS 2.x tables as a BIOS leaves them: structures encoded with their
// strings, a "_SM_" entry point (with its "_DMI_" part) on a 16-byte
// boundary, all written into a sparse file whose offsets are physical
// addresses (at least 1 MiB long, so that the BIOS area exists).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace biostest {

struct Structure {
  std::uint8_t type;
  std::uint16_t handle;
  std::vector<std::uint8_t> fields;  // the formatted area after the 4-byte header
  std::vector<std::string> strings;
};

// Header, fields, strings, and the closing zero bytes.
std::vector<std::uint8_t> encode(const Structure& s);

struct EntryOptions {
  std::uint64_t entry_at = 0xF0000;
  std::uint64_t table_at = 0xE0000;
  std::uint8_t major = 2, minor = 3;
  bool bad_checksum = false;
  bool dmi_only = false;  // a legacy "_DMI_" entry point only
};

class SmbiosImage {
 public:
  void add(Structure s) { structures_.push_back(std::move(s)); }
  std::vector<std::uint8_t> table() const;
  std::size_t count() const { return structures_.size(); }
  // The 31-byte "_SM_" entry point (or the 15-byte "_DMI_" one) for a table
  // of that length and count.
  static std::vector<std::uint8_t> entry_point(const EntryOptions& o, std::size_t length, std::size_t count);
  void write(const std::string& path, const EntryOptions& o = {}) const;

 private:
  std::vector<Structure> structures_;
};

// Writes bytes at the physical address, growing the file (sparsely) to at
// least 1 MiB and past the bytes.
void write_at(const std::string& path, std::uint64_t addr, const std::vector<std::uint8_t>& bytes);

// Little-endian field helpers for building formatted areas.
void put16(std::vector<std::uint8_t>& v, std::uint16_t x);
void put32(std::vector<std::uint8_t>& v, std::uint32_t x);

// A plausible machine: BIOS (type 0), system (1, with UUID), baseboard (2),
// enclosure (3), processor (4), memory device (17), OEM strings (11) and,
// with end set, the end of table, with the texts given.
SmbiosImage sample_machine(const std::string& vendor, const std::string& bios_version,
                           const std::string& manufacturer, const std::string& product,
                           std::uint8_t chassis = 0x17, bool end = true);

}  // namespace biostest
