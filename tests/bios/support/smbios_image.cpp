/*
 * Builds SMBIOS bytes from structure descriptions and stores them in a file that stands for
 * physical memory. An image collects structures in order; writing it encodes them into one table,
 * places that at its address, and then derives the entry point from the table's length and count,
 * so the two agree. The sample machine is an image filled by hand, whose field bytes refer to the
 * strings given beside them.
 */
#include "tests/bios/support/smbios_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace biostest {

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Low half first: 0x0383FBFF becomes FF FB 83 03.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, static_cast<std::uint16_t>(x));
  put16(v, static_cast<std::uint16_t>(x >> 16));
}

// The length byte covers header and fields but not the strings, so fields can hold at most 251
// bytes.
std::vector<std::uint8_t> encode(const Structure& s) {
  std::vector<std::uint8_t> out{s.type, static_cast<std::uint8_t>(4 + s.fields.size())};
  put16(out, s.handle);
  out.insert(out.end(), s.fields.begin(), s.fields.end());
  for (const std::string& t : s.strings) {
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(0);
  }
  // A structure without strings still ends in two zero bytes; this is the first of them. With
  // strings, the last string's own zero plays that part.
  if (s.strings.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> SmbiosImage::table() const {
  std::vector<std::uint8_t> t;
  for (const Structure& s : structures_) {
    std::vector<std::uint8_t> e = encode(s);
    t.insert(t.end(), e.begin(), e.end());
  }
  return t;
}

namespace {
// Returns the byte that brings the sum of the range to 0 modulo 256, so the checksum field itself
// must still be zero. A sum of 0xF0 gives 0x10.
std::uint8_t checksum(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t n) {
  std::uint8_t sum = 0;
  for (std::size_t i = from; i < from + n; ++i) sum = static_cast<std::uint8_t>(sum + v[i]);
  return static_cast<std::uint8_t>(0x100 - sum);
}
}  // namespace

// The 15-byte "_DMI_" part is built first, since it is either the whole result or the tail of the
// 31-byte one: 16 bytes come before it.
std::vector<std::uint8_t> SmbiosImage::entry_point(const EntryOptions& o, std::size_t length, std::size_t count) {
  std::vector<std::uint8_t> dmi{'_', 'D', 'M', 'I', '_', 0};
  put16(dmi, static_cast<std::uint16_t>(length));
  put32(dmi, static_cast<std::uint32_t>(o.table_at));
  put16(dmi, static_cast<std::uint16_t>(count));
  // One digit in each half: version 2.3 gives 0x23.
  dmi.push_back(static_cast<std::uint8_t>(o.major << 4 | o.minor));
  // This must be set before the outer checksum, whose range includes it.
  dmi[5] = checksum(dmi, 0, 15);
  if (o.dmi_only) {
    if (o.bad_checksum) dmi[5] ^= 0x5A;
    return dmi;
  }
  std::vector<std::uint8_t> e{'_', 'S', 'M', '_', 0, 0x1F, o.major, o.minor};
  put16(e, 0x100);
  e.insert(e.end(), {0, 0, 0, 0, 0, 0});
  e.insert(e.end(), dmi.begin(), dmi.end());
  e[4] = checksum(e, 0, 31);
  // Flipping bits always changes the byte, so the sum is no longer zero. The inner "_DMI_"
  // checksum stays correct.
  if (o.bad_checksum) e[4] ^= 0x5A;
  return e;
}

void SmbiosImage::write(const std::string& path, const EntryOptions& o) const {
  std::vector<std::uint8_t> t = table();
  write_at(path, o.table_at, t);
  write_at(path, o.entry_at, entry_point(o, t.size(), structures_.size()));
}

// The file is not truncated on opening, so several calls can build up one image.
void write_at(const std::string& path, std::uint64_t addr, const std::vector<std::uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat st;
  ::fstat(fd, &st);
  // The present size is among the candidates, so the file never shrinks. An entry point at 0xF0000
  // ends below 1 MiB and leaves the size at 0x100000.
  std::uint64_t size = std::max<std::uint64_t>({static_cast<std::uint64_t>(st.st_size), 0x100000, addr + bytes.size()});
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
            ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(addr)) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

// Small numbers in the text fields are string numbers, counted from 1 in the order of the list; 0
// means no string, as for the enclosure's version.
SmbiosImage sample_machine(const std::string& vendor, const std::string& bios_version,
                           const std::string& manufacturer, const std::string& product, std::uint8_t chassis,
                           bool end) {
  SmbiosImage img;
  std::vector<std::uint8_t> bios{1, 2};  // vendor, version
  put16(bios, 0xE800);
  bios.push_back(3);     // release date
  bios.push_back(0x0F);  // 1M ROM
  put32(bios, 0x00000080);  // characteristics: PCI
  put32(bios, 0);
  bios.push_back(0x01);  // extension byte 1: ACPI
  img.add({0, 0x0000, bios, {vendor, bios_version, "03/14/2003"}});

  std::vector<std::uint8_t> sys{1, 2, 3, 4};
  // The UUID bytes are 0x10 to 0x1F, all different, so a swapped order is visible.
  for (int i = 0; i < 16; ++i) sys.push_back(static_cast<std::uint8_t>(0x10 + i));
  sys.push_back(6);  // wake-up: power switch
  img.add({1, 0x0001, sys, {manufacturer, product, "Rev 1.0", "SN123456"}});

  img.add({2, 0x0002, {1, 2, 3, 4}, {manufacturer, "Board-7", "A01", "BSN99"}});

  img.add({3, 0x0003, {1, chassis, 0, 2, 3, 3, 3, 3, 3}, {manufacturer, "CSN42", "ASSET7"}});

  std::vector<std::uint8_t> cpu{1, 3, 0x11, 2};
  put32(cpu, 0x0000068A);
  put32(cpu, 0x0383FBFF);
  cpu.push_back(3);     // version string
  // The top bit marks a direct voltage value, and the low seven bits hold tenths of a volt: 12 is
  // 1.2 V.
  cpu.push_back(0x8C);  // 1.2 V
  put16(cpu, 133);
  put16(cpu, 1400);
  put16(cpu, 1266);
  cpu.push_back(0x41);  // populated, enabled
  cpu.push_back(0x04);  // ZIF
  put16(cpu, 0x0010);
  put16(cpu, 0x0011);
  put16(cpu, 0xFFFF);
  img.add({4, 0x0004, cpu, {"CPU1", "Chipworks", "Model 7"}});

  std::vector<std::uint8_t> mem;
  put16(mem, 0x0005);
  put16(mem, 0xFFFE);
  // A total width of 72 over a data width of 64 leaves 8 bits for error correction.
  put16(mem, 72);
  put16(mem, 64);
  put16(mem, 512);
  mem.push_back(9);  // DIMM
  mem.push_back(0);
  mem.push_back(1);
  mem.push_back(2);
  mem.push_back(0x0F);  // SDRAM
  put16(mem, 0x0080);
  img.add({17, 0x0006, mem, {"DIMM 1", "BANK 0"}});

  // The single field is the count of strings and has to match the list.
  img.add({11, 0x0007, {2}, {"OEM string one", "OEM string two"}});
  // With neither fields nor strings this encodes to six bytes: the header and two zeros.
  if (end) img.add({127, 0x0008, {}, {}});
  return img;
}

}  // namespace biostest
