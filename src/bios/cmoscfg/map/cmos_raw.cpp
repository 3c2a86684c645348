// Moving the CMOS and EEPROM bytes between the hardware and the map's images,
// the checksums, and the dump of the CMOS image.
#include <cstdio>
#include <cstring>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/sp_request.h"
#include "bios/cmoscfg/platform/os.h"

namespace cmoscfg {

SpRequest sp_request(std::uint8_t type, const std::vector<std::uint8_t>& command,
                     const std::vector<std::uint8_t>& data) {
  SpRequest r{};
  std::size_t n = std::min<std::size_t>(command.size(), 255);
  std::size_t m = std::min<std::size_t>(data.size(), std::min<std::size_t>(255, kSpRequestSize - 6 - n));
  r[0] = type;
  r[1] = static_cast<std::uint8_t>(n);
  r[2] = static_cast<std::uint8_t>(m);
  std::memcpy(r.data() + 6, command.data(), n);
  if (m) std::memcpy(r.data() + 6 + n, data.data(), m);
  return r;
}

namespace {

constexpr std::uint8_t kRegisterA = 0x0A;

std::vector<std::uint8_t> word_args(unsigned w) {
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), 2, 0};
}

}  // namespace

// Bank selection through register A ("CRA") puts the bank into the divider
// bits 4-6; the original value is put back after every access so that the
// clock keeps its divider.
std::uint8_t CMOSMap::readCmosByte(unsigned i) {
  if (accessMethod == kPort72) {
    if (i < 128) {
      os->outportByte(0x70, static_cast<std::uint8_t>(i));
      return os->inportByte(0x71);
    }
    os->outportByte(0x72, static_cast<std::uint8_t>(i - 128));
    return os->inportByte(0x73);
  }
  os->outportByte(0x70, kRegisterA);
  std::uint8_t a = os->inportByte(0x71);
  std::uint8_t selected = static_cast<std::uint8_t>((a & 0x8F) | (i < 128 ? 0x20 : 0x30));
  if (a != 0 && selected != a) os->outportByte(0x71, selected);
  os->outportByte(0x70, static_cast<std::uint8_t>(i < 128 ? i : i - 128));
  std::uint8_t v = os->inportByte(0x71);
  if (a != 0 && selected != a) {
    os->outportByte(0x70, kRegisterA);
    os->outportByte(0x71, a);
  }
  return v;
}

void CMOSMap::writeCmosByte(unsigned i, std::uint8_t value) {
  if (accessMethod == kPort72) {
    if (i < 128) {
      os->outportByte(0x70, static_cast<std::uint8_t>(i));
      os->outportByte(0x71, value);
    } else {
      os->outportByte(0x72, static_cast<std::uint8_t>(i - 128));
      os->outportByte(0x73, value);
    }
    return;
  }
  os->outportByte(0x70, kRegisterA);
  std::uint8_t a = os->inportByte(0x71);
  std::uint8_t selected = static_cast<std::uint8_t>((a & 0x8F) | (i < 128 ? 0x20 : 0x30));
  if (a != 0 && selected != a) os->outportByte(0x71, selected);
  os->outportByte(0x70, static_cast<std::uint8_t>(i < 128 ? i : i - 128));
  os->outportByte(0x71, value);
  if (a != 0 && selected != a) {
    os->outportByte(0x70, kRegisterA);
    os->outportByte(0x71, a);
  }
}

void CMOSMap::readrawCMOS() {
  if (accessMethod == kPort72 || accessMethod == kCRA) {
    for (unsigned i = 0; i < kCmosSize; ++i) cmos[i] = cmosBaseline[i] = readCmosByte(i);
  }
  if (!eepromSettings.empty()) readrawEEPROM();
}

int CMOSMap::readrawEEPROM() {
  int handle = 0;
  int rc = os->spOpenSPDriver(&handle, 1, 0);
  if (rc != 0) return rc;
  for (unsigned w = 0; w < kEepromSize / 2; ++w) {
    SpRequest r = sp_request(kSpRead, {0x0A, 0x05}, word_args(w));
    rc = os->spSystemDataIO(handle, r.data(), 0);
    if (rc != 0) return rc;
    eeprom[2 * w] = eepromBaseline[2 * w] = r[8];
    eeprom[2 * w + 1] = eepromBaseline[2 * w + 1] = r[9];
  }
  os->spCloseSPDriver(handle, 0);
  return 0;
}

void CMOSMap::dumprawCMOS(std::ostream& out) const {
  out << "     0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F";
  char buf[8];
  for (int i = 0; i < static_cast<int>(kCmosSize); ++i) {
    if (i % 16 == 0) {
      std::snprintf(buf, sizeof buf, "%02x", i);
      out << "\n" << buf << ": ";
    }
    std::snprintf(buf, sizeof buf, "%02x", cmos[static_cast<std::size_t>(i)]);
    out << buf;
    if (i % 16 == 15) continue;
    if (i == startoffs - 1) out << "<";
    else if (startoffs <= i && i < endoffs) out << " ";
    else if (i == endoffs) out << ">";
    else out << "*";
  }
  out << "\n";
}

void CMOSMap::updateChecksums() {
  for (const CMOSChecksum& k : checksums) {
    std::uint16_t sum = 0;
    for (unsigned i = k.checksumStart; i <= k.checksumEnd; ++i) sum = static_cast<std::uint16_t>(sum + cmos[i]);
    cmos[k.lowbyteoffs] = static_cast<std::uint8_t>(sum);
    cmos[k.highbyteoffs] = static_cast<std::uint8_t>(sum >> 8);
  }
}

void CMOSMap::writerawCMOS() {
  if (accessMethod == kPort72 || accessMethod == kCRA) {
    for (unsigned i = startoffs; i < endoffs; ++i)
      if (cmos[i] != cmosBaseline[i]) writeCmosByte(i, cmos[i]);
  }
  if (!eepromSettings.empty()) writerawEEPROM();
}

// Opening request 2 and closing request 1 declare one data byte: it carries
// the enable value (01h when opening, 00h when closing), which also stands in
// byte 9 where drivers have looked for it.
int CMOSMap::writerawEEPROM() {
  int handle = 0;
  int rc = os->spOpenSPDriver(&handle, 1, 0);
  if (rc != 0) return rc;
  auto send = [&](SpRequest r) { return os->spSystemDataIO(handle, r.data(), 0); };
  auto enable = [](std::uint8_t v) {
    SpRequest r = sp_request(kSpWrite, {0x05, 0x06}, {v});
    r[9] = v;
    return r;
  };
  bool started = false;
  for (unsigned w = 0; w < kEepromSize / 2; ++w) {
    if (eeprom[2 * w] == eepromBaseline[2 * w] && eeprom[2 * w + 1] == eepromBaseline[2 * w + 1]) continue;
    if (!started) {
      started = true;
      if (send(sp_request(kSpWrite, {0x04, 0x03, 0x06}, {0x01})) != 0) break;
      if (send(enable(0x01)) != 0) break;
    }
    std::vector<std::uint8_t> data = word_args(w);
    data.push_back(eeprom[2 * w]);
    data.push_back(eeprom[2 * w + 1]);
    if (send(sp_request(kSpWrite, {0x0A, 0x05}, data)) != 0) break;
  }
  if (started) {
    if ((rc = send(sp_request(kSpRead, {0x0A, 0x04}, {}))) != 0) return rc;
    if ((rc = send(enable(0x00))) != 0) return rc;
    if ((rc = send(sp_request(kSpWrite, {0x04, 0x03, 0x06}, {0x05}))) != 0) return rc;
  }
  os->spCloseSPDriver(handle, 0);
  return 0;
}

}  // namespace cmoscfg
