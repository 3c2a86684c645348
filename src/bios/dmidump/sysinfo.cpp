#include "bios/dmidump/sysinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bios/dmidump/decoders.h"
#include "bios/dmidump/pmem.h"
#include "bios/dmidump/printers.h"
#include "bios/dmidump/rtfuncs.h"
#include "bios/dmidump/state.h"

namespace dmidump {

BiosInfo bios_info;

namespace {

constexpr std::size_t kFieldChars = 49;
constexpr std::size_t kWordChars = 255;

std::string text_of(const smbios::StructureView& s, std::size_t off) {
  std::uint8_t k = s.byte(off);
  if (k == 0) return "none";
  return getString(k, s).substr(0, kFieldChars);
}

std::string upper(std::string s) {
  _strupr(s.data());
  return s;
}

bool begins(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// An output file, created (0666 less the mask) or emptied: never through a
// symbolic link, and only a regular file (a device or a pipe is refused, not
// written). The command runs as root and the name is often in a directory
// others may write (/tmp): a link or a FIFO planted there would have root
// empty and write whatever file it names, or hang on the pipe.
int open_output(const char* file) {
  int fd = ::open(file, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "Could not open %s: %s\n", file, std::strerror(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "Could not open %s: not a regular file\n", file);
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::ftruncate(fd, 0) != 0) {
    std::fprintf(stderr, "Could not empty %s: %s\n", file, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

bool emit(const char* file, const std::string& bytes) {
  if (!file) {
    std::fwrite(bytes.data(), 1, bytes.size(), gOut);
    return std::fflush(gOut) == 0;
  }
  int fd = open_output(file);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) std::fprintf(stderr, "Could not write %s: %s\n", file, std::strerror(errno));
  return ok;
}

}  // namespace

int OutputSysInfo() {
  bios_info = BiosInfo{};
  if (!GetDMITableInformation(0) || dmiTableBuffer.empty()) return 0;
  std::span<const std::uint8_t> table(dmiTableBuffer);
  int found = 0;
  for (std::size_t off = 0; off < table.size() && found < 3;) {
    std::size_t n = getLengthOfStructure(table, off);
    if (n == 0) break;
    smbios::StructureView s(table.subspan(off, n));
    switch (s.type()) {
      case 0:
        bios_info.vendor = text_of(s, 0x04);
        bios_info.version = text_of(s, 0x05);
        bios_info.date = text_of(s, 0x08);
        ++found;
        break;
      case 1:
        bios_info.manufacturer = text_of(s, 0x04);
        bios_info.product = text_of(s, 0x05);
        bios_info.sysVersion = text_of(s, 0x06);
        bios_info.serial = text_of(s, 0x07);
        ++found;
        break;
      case 3:
        bios_info.enclosure = s.byte(0x05) == 0 ? "unknown" : getChassisType(s.byte(0x05));
        ++found;
        break;
      default:
        break;
    }
    off += n;
  }
  return found > 1 ? 1 : 0;
}

void printSummary() {
  std::fprintf(gOut, "SYSTEM INFORMATION\n");
  std::fprintf(gOut, "BIOS Vendor=%s\n", bios_info.vendor.c_str());
  std::fprintf(gOut, "BIOS Version=%s\n", bios_info.version.c_str());
  std::fprintf(gOut, "Manufacturer=%s\n", bios_info.manufacturer.c_str());
  std::fprintf(gOut, "Product Name=%s\n", bios_info.product.c_str());
  std::fprintf(gOut, "Version=%s\n", bios_info.sysVersion.c_str());
  std::fprintf(gOut, "Serial Number=%s\n", bios_info.serial.c_str());
  std::fprintf(gOut, "Enclosure Type=%s\n", bios_info.enclosure.c_str());
}

std::string fill_it(const std::string& text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string biosLevel(const std::string& version) {
  std::size_t blank = version.find(' ', 1);
  if (blank == std::string::npos || blank + 1 >= version.size()) return version;
  return version.substr(blank + 1);
}

std::array<std::uint8_t, 48> vpdRecord() {
  std::string r = "\xAA\x55VPD0RESERVE";
  r += fill_it(biosLevel(bios_info.version), 9);
  r += fill_it(bios_info.serial, 7);
  r += fill_it(bios_info.sysVersion, 11);
  r += fill_it(bios_info.product, 7);
  std::array<std::uint8_t, 48> out{};
  for (std::size_t i = 0; i < 47; ++i) out[i] = static_cast<std::uint8_t>(r[i]) & 0x7F;
  std::uint8_t sum = 0;
  for (std::size_t i = 13; i < 47; ++i) sum = static_cast<std::uint8_t>(sum + out[i]);
  out[47] = static_cast<std::uint8_t>(0x100 - sum);
  return out;
}

bool write_vpd_file(const char* file) {
  std::array<std::uint8_t, 48> r = vpdRecord();
  return emit(file, std::string(r.begin(), r.end()) + bios_info.date);
}

bool write_ini_file(const char* file) {
  return emit(file, "[System Info]\r\nSerial Number=" + bios_info.serial + "\r\nModel Number=" + bios_info.product +
                        "\r\nBIOS Version=" + bios_info.version + "\r\nManufacturer=" + bios_info.manufacturer +
                        "\r\n");
}

bool write_props_file(const char* file) {
  return emit(file, "#System Info\r\nSerial_Number=" + bios_info.serial + "\r\nModel_Number=" + bios_info.product +
                        "\r\nBIOS_Version=" + bios_info.version + "\r\nManufacturer=" + bios_info.manufacturer +
                        "\r\nBios_Date=" + bios_info.date + "\r\n");
}

int CheckforZEQ() {
  if (bios_info.manufacturer.size() < 3) return 0;
  return strnicmp(bios_info.manufacturer.c_str(), "ZEQ", 3) == 0 ? 1 : 0;
}

int handleParameters(const std::vector<std::string>& words) {
  std::string p = words[0].substr(0, kWordChars);
  std::string u = upper(p);
  const char* file = words.size() > 1 ? words[1].c_str() : nullptr;
  int match = 1, maker = 1;
  bool check = false;
  if (begins(u, "VPD")) return write_vpd_file(file) ? kExitWritten : kExitFailed;
  if (begins(u, "INI")) return write_ini_file(file) ? kExitWritten : kExitFailed;
  if (begins(u, "PROPS")) return write_props_file(file) ? kExitWritten : kExitFailed;
  if (begins(u, "ISZEQ")) {
    check = true;
    maker = CheckforZEQ();
    if (words.size() > 1) {
      p = words[1].substr(0, kWordChars);
      u = upper(p);
    }
  }
  if (begins(u, "CHECKMODEL=")) {
    check = true;
    std::string pattern = p.substr(11);
    const std::string& product = bios_info.product;
    std::size_t n = std::min(pattern.size(), product.size());
    for (std::size_t i = 0; i < n && match; ++i)
      if (pattern[i] != 'x' && pattern[i] != product[i]) match = 0;
  } else if (begins(u, "CHECKENCLOSURE=")) {
    check = true;
    std::string text = upper(p.substr(15));
    match = upper(bios_info.enclosure).find(text) != std::string::npos ? 1 : 0;
  }
  if (!check) {
    std::fprintf(stderr, "ERROR - Unknown parameter %s.\nMSG - Use -h for help and options.\n", words[0].c_str());
    return kExitFailed;
  }
  return match && maker ? kExitMatch : kExitOk;
}

}  // namespace dmidump
