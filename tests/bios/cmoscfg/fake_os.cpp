#include "tests/bios/cmoscfg/fake_os.h"

#include <cstring>

namespace biostest {

unsigned FakeOS::bank_offset() const {
  bool bank1 = (cmos[0x0A] & 0x70) == 0x30 && index70_ >= 0x0E;
  return bank1 ? 128 + index70_ : index70_;
}

std::uint8_t FakeOS::inportByte(unsigned port) {
  if (port == 0x71) return cmos[bank_offset()];
  if (port == 0x73) return cmos[128 + index72_];
  return 0xFF;
}
std::uint16_t FakeOS::inportWord(unsigned port) {
  return static_cast<std::uint16_t>(inportByte(port) | inportByte(port + 1) << 8);
}
std::uint32_t FakeOS::inportDword(unsigned port) {
  return static_cast<std::uint32_t>(inportWord(port)) | static_cast<std::uint32_t>(inportWord(port + 2)) << 16;
}

void FakeOS::outportByte(unsigned port, std::uint8_t v) {
  portWrites.push_back({port, v});
  switch (port) {
    case 0x70: index70_ = v & 0x7F; break;
    case 0x72: index72_ = v & 0x7F; break;
    case 0x71: {
      unsigned o = bank_offset();
      cmos[o] = v;
      cmosWrites.emplace_back(o, v);
      break;
    }
    case 0x73:
      cmos[128 + index72_] = v;
      cmosWrites.emplace_back(128 + index72_, v);
      break;
    default: break;
  }
}
void FakeOS::outportWord(unsigned port, std::uint16_t v) {
  outportByte(port, static_cast<std::uint8_t>(v));
  outportByte(port + 1, static_cast<std::uint8_t>(v >> 8));
}
void FakeOS::outportDword(unsigned port, std::uint32_t v) {
  outportWord(port, static_cast<std::uint16_t>(v));
  outportWord(port + 2, static_cast<std::uint16_t>(v >> 16));
}

void FakeOS::poke(std::uint64_t addr, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint64_t a = addr + i;
    auto [it, fresh] = pages_.try_emplace(a >> 12);
    if (fresh) it->second.fill(0);
    it->second[a & 0xFFF] = bytes[i];
  }
}

void FakeOS::memRead(std::uint32_t addr, std::uint32_t len, std::uint8_t* dst) {
  std::uint64_t a = addr;
  for (std::uint32_t i = 0; i < len;) {
    std::uint64_t cur = a + i;
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(len - i, 4096 - (cur & 0xFFF)));
    auto it = pages_.find(cur >> 12);
    if (it == pages_.end()) std::memset(dst + i, 0, n);
    else std::memcpy(dst + i, it->second.data() + (cur & 0xFFF), n);
    i += n;
  }
}

void FakeOS::memWrite(std::uint32_t addr, std::uint32_t len, const std::uint8_t* src) {
  poke(addr, std::vector<std::uint8_t>(src, src + len));
}

int FakeOS::spOpenSPDriver(int* handle, unsigned long, unsigned long) {
  if (absent) return 1;
  ++opens;
  *handle = 3;
  return 0;
}

int FakeOS::spCloseSPDriver(int, unsigned long) {
  ++closes;
  return 0;
}

int FakeOS::spSystemDataIO(int handle, std::uint8_t* r, unsigned long) {
  if (handle != 3 || failing) return -1;
  unsigned n = r[1], m = r[2];
  requests.emplace_back(r, r + 6 + n + m);
  std::vector<std::uint8_t> cmd(r + 6, r + 6 + n), data(r + 6 + n, r + 6 + n + m);
  auto answer = [&](std::uint8_t status, const std::vector<std::uint8_t>& d) {
    r[2] = static_cast<std::uint8_t>(d.size());
    r[4] = status;
    if (!d.empty()) std::memcpy(r + 6 + n, d.data(), d.size());
    return 0;
  };
  bool write = r[0] == 0;
  if (cmd == std::vector<std::uint8_t>{0x04, 0x03, 0x06}) {
    if (m == 1 && data[0] == 0x01) eepromOpen_ = 1, pending_ = eeprom;
    if (m == 1 && data[0] == 0x05) eepromOpen_ = 0;
    return answer(0, {});
  }
  if (cmd == std::vector<std::uint8_t>{0x05, 0x06}) {
    if (m == 1 && data[0] == 0x01 && eepromOpen_ == 1) eepromOpen_ = 2;
    return answer(0, {});
  }
  if (cmd == std::vector<std::uint8_t>{0x0A, 0x05}) {
    unsigned w = m >= 2 ? (data[0] | data[1] << 8) : 64;
    if (w >= 64) return answer(1, {});
    if (!write) {
      r[2] = 2;
      r[4] = 0;
      r[8] = eeprom[2 * w];
      r[9] = eeprom[2 * w + 1];
      return 0;
    }
    if (eepromOpen_ != 2 || m < 6) return answer(1, {});
    pending_[2 * w] = data[4];
    pending_[2 * w + 1] = data[5];
    return answer(0, {});
  }
  if (cmd == std::vector<std::uint8_t>{0x0A, 0x04}) {
    if (eepromOpen_ == 2) eeprom = pending_;
    return answer(0, {});
  }
  if (write) {
    values[cmd] = data;
    return answer(0, {});
  }
  auto v = values.find(cmd);
  if (v == values.end()) return answer(1, {});
  return answer(0, v->second);
}

}  // namespace biostest
