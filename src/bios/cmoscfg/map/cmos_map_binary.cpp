// The binary form of the CMOS map and its elements, and the fetch of the BIOS
// setup menus that fills name settings while a map is read.
#include <cstring>
#include <iostream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/cmos_map_binary.h"
#include "bios/cmoscfg/map/unpack.h"
#include "bios/cmoscfg/platform/os.h"

namespace cmoscfg {

namespace {

// Sequential writer into a buffer already known to be large enough.
struct Out {
  std::uint8_t* p;
  void byte(std::uint8_t b) { *p++ = b; }
  void marker(char letter) {
    byte('~');
    byte(static_cast<std::uint8_t>(letter));
  }
  void text(const std::string& s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    byte(0);
  }
};

// Sequential reader that never passes the end it was given.
struct In {
  const std::uint8_t* data;
  long length;
  long pos = 0;
  bool left(long n) const { return length - pos >= n; }
  bool byte(std::uint8_t& b) {
    if (!left(1)) return false;
    b = data[pos++];
    return true;
  }
  bool text(std::string& s) {
    long end = pos;
    while (end < length && data[end] != 0) ++end;
    if (end >= length) return false;
    s.assign(reinterpret_cast<const char*>(data + pos), static_cast<std::size_t>(end - pos));
    pos = end + 1;
    return true;
  }
  bool at(char a, char b) const { return left(2) && data[pos] == a && data[pos + 1] == b; }
  int peek() const { return left(1) ? data[pos] : -1; }
};

long truncated(const char* kind) {
  std::cerr << "Truncated " << kind << " record" << std::endl;
  return kBinTruncated;
}

std::size_t body_size(const CMOSSetting& s, bool choices) {
  std::size_t n = 0;
  if (choices)
    for (const CMOSChoice& c : s.choices) n += c.binSize();
  if (s.help) n += s.help->binSize();
  return n;
}

// The nested records and "}" of a setting written at out.
bool write_body(Out& out, const CMOSSetting& s, bool choices, std::uint8_t* end) {
  out.byte('{');
  if (choices)
    for (const CMOSChoice& c : s.choices) out.p += c.binBuffer(out.p, end - out.p);
  if (s.help) {
    long n = s.help->binBuffer(out.p, end - out.p);
    if (n < 0) return false;
    out.p += n;
  }
  out.byte('}');
  return true;
}

}  // namespace

// ---- choice and help

std::size_t CMOSChoice::binSize() const { return 4 + name.size(); }

long CMOSChoice::binBuffer(std::uint8_t* buf, long length) const {
  long size = static_cast<long>(binSize());
  if (length < size) return -1;
  Out out{buf};
  out.marker(isDefault ? 'C' : 'c');
  out.text(name);
  out.byte(value);
  return size;
}

long CMOSChoice::binInBuffer(const std::uint8_t* data, long length) {
  In in{data, length};
  if (!in.at('~', 'C') && !in.at('~', 'c')) {
    std::cerr << "Error parsing CMOSChoice" << std::endl;
    return kBinWrongMarker;
  }
  isDefault = data[1] == 'C';
  in.pos = 2;
  if (!in.text(name) || !in.byte(value)) return truncated("CMOSChoice");
  return in.pos;
}

std::size_t CMOSHelp::binSize() const {
  std::size_t n = 3 + title.size();
  for (const std::string& l : lines) n += l.size() + 1;
  return n;
}

long CMOSHelp::binBuffer(std::uint8_t* buf, long length) const {
  long size = static_cast<long>(binSize());
  if (length < size) return -1;
  // A line beginning with '~' or '}' would end the help when read back.
  for (const std::string& l : lines)
    if (!l.empty() && (l[0] == '~' || l[0] == '}')) return -1;
  Out out{buf};
  out.marker('H');
  out.text(title);
  for (const std::string& l : lines) out.text(l);
  return size;
}

long CMOSHelp::binInBuffer(const std::uint8_t* data, long length) {
  In in{data, length};
  if (!in.at('~', 'H')) {
    std::cerr << "Error parsing CMOSHelp" << std::endl;
    return kBinWrongMarker;
  }
  in.pos = 2;
  if (!in.text(title)) return truncated("CMOSHelp");
  lines.clear();
  while (in.peek() != '~' && in.peek() != '}') {
    std::string line;
    if (!in.text(line)) return truncated("CMOSHelp");
    lines.push_back(std::move(line));
  }
  return in.pos;
}

// ---- settings

long CMOSSetting::readBody(const std::uint8_t* data, long length, bool choicesAllowed) {
  In in{data, length};
  std::uint8_t brace = 0;
  if (!in.byte(brace)) return truncated(kindName());
  if (brace != '{') {
    std::cerr << "Expected '{' parsing " << kindName() << " " << name << std::endl;
    return kBinNoBrace;
  }
  choices.clear();
  help.reset();
  for (;;) {
    int b = in.peek();
    if (b < 0) return truncated(kindName());
    if (b == '}') return in.pos + 1;
    if (choicesAllowed && (in.at('~', 'C') || in.at('~', 'c'))) {
      CMOSChoice c;
      long n = c.binInBuffer(data + in.pos, length - in.pos);
      if (n < 0) return kBinNestedFailed;
      in.pos += n;
      choices.push_back(std::move(c));
    } else if (in.at('~', 'H')) {
      auto h = std::make_unique<CMOSHelp>();
      long n = h->binInBuffer(data + in.pos, length - in.pos);
      if (n < 0) return kBinNestedFailed;
      in.pos += n;
      help = std::move(h);
    } else {
      std::cerr << "Parse error in " << kindName() << " " << name << std::endl;
      return kBinUnexpected;
    }
  }
}

std::size_t CMOSSetting::binSize() const { return 9 + name.size() + description.size() + body_size(*this, true); }

namespace {
long write_setting(const CMOSSetting& s, char marker, std::uint8_t* buf, long length) {
  long size = static_cast<long>(s.binSize());
  if (length < size) return -1;
  Out out{buf};
  out.marker(marker);
  out.text(s.name);
  out.text(s.description);
  out.byte(s.byteOffs);
  out.byte(s.bitOffs);
  out.byte(s.nBits);
  if (!write_body(out, s, true, buf + length)) return -1;
  return size;
}

long read_setting(CMOSSetting& s, char marker, const std::uint8_t* data, long length) {
  In in{data, length};
  if (!in.at('~', marker)) {
    std::cerr << "Error parsing " << s.kindName() << std::endl;
    return kBinWrongMarker;
  }
  in.pos = 2;
  if (!in.text(s.name) || !in.text(s.description) || !in.byte(s.byteOffs) || !in.byte(s.bitOffs) ||
      !in.byte(s.nBits))
    return truncated(s.kindName());
  long n = s.readBody(data + in.pos, length - in.pos, true);
  return n < 0 ? n : in.pos + n;
}
}  // namespace

long CMOSSetting::binBuffer(std::uint8_t* buf, long length) const { return write_setting(*this, 'S', buf, length); }
long CMOSSetting::binInBuffer(const std::uint8_t* data, long length) {
  return read_setting(*this, 'S', data, length);
}
long EEPROMSetting::binBuffer(std::uint8_t* buf, long length) const { return write_setting(*this, 's', buf, length); }
long EEPROMSetting::binInBuffer(const std::uint8_t* data, long length) {
  return read_setting(*this, 's', data, length);
}

std::size_t CMOSNameSetting::binSize() const { return 7 + name.size(); }

long CMOSNameSetting::binBuffer(std::uint8_t* buf, long length) const {
  long size = static_cast<long>(binSize());
  if (length < size) return -1;
  Out out{buf};
  out.marker('N');
  out.text(name);
  out.byte(byteOffs);
  out.byte(bitOffs);
  out.byte(nBits);
  out.byte(defaultValue);
  return size;
}

long CMOSNameSetting::binInBuffer(const std::uint8_t* data, long length) {
  In in{data, length};
  if (!in.at('~', 'N')) {
    std::cerr << "Error parsing CMOSNameSetting" << std::endl;
    return kBinWrongMarker;
  }
  in.pos = 2;
  if (!in.text(name) || !in.byte(byteOffs) || !in.byte(bitOffs) || !in.byte(nBits) || !in.byte(defaultValue))
    return truncated("CMOSNameSetting");
  return in.pos;
}

std::size_t SvcProcBase::binSize() const {
  return 7 + name.size() + description.size() + cmdbytes.size() + body_size(*this, hasChoices());
}

long SvcProcBase::binBuffer(std::uint8_t* buf, long length) const {
  long size = static_cast<long>(binSize());
  if (length < size || cmdbytes.size() > kMaxCommandBytes) return -1;
  Out out{buf};
  out.marker(marker());
  out.text(name);
  out.text(description);
  out.byte(static_cast<std::uint8_t>(cmdbytes.size()));
  for (std::uint8_t b : cmdbytes) out.byte(b);
  if (!write_body(out, *this, hasChoices(), buf + length)) return -1;
  return size;
}

long SvcProcBase::binInBuffer(const std::uint8_t* data, long length) {
  In in{data, length};
  if (!in.at('~', marker())) {
    std::cerr << "Error parsing " << kindName() << std::endl;
    return kBinWrongMarker;
  }
  in.pos = 2;
  std::uint8_t count = 0;
  if (!in.text(name) || !in.text(description) || !in.byte(count) || !in.left(count)) return truncated(kindName());
  cmdbytes.assign(data + in.pos, data + in.pos + count);
  in.pos += count;
  long n = readBody(data + in.pos, length - in.pos, hasChoices());
  return n < 0 ? n : in.pos + n;
}

long CMOSChecksum::binBuffer(std::uint8_t* buf, long length) const {
  if (length < 6) return -1;
  Out out{buf};
  out.marker('K');
  out.byte(checksumStart);
  out.byte(checksumEnd);
  out.byte(lowbyteoffs);
  out.byte(highbyteoffs);
  return 6;
}

long CMOSChecksum::binInBuffer(const std::uint8_t* data, long length) {
  In in{data, length};
  if (!in.at('~', 'K')) {
    std::cerr << "Parse error in CMOSChecksum" << std::endl;
    return kBinWrongMarker;
  }
  in.pos = 2;
  if (!in.byte(checksumStart) || !in.byte(checksumEnd) || !in.byte(lowbyteoffs) || !in.byte(highbyteoffs))
    return truncated("CMOSChecksum");
  return in.pos;
}

// ---- the map

std::size_t CMOSMap::binSize() const {
  std::size_t n = 17 + mapid.size();
  for (const auto& s : settings) n += s->binSize();
  n += checksums.size() * 6;
  for (const auto& s : eepromSettings) n += s->binSize();
  for (const auto& s : svcProcSettings) n += s->binSize();
  for (const auto& s : svcProcIPSettings) n += s->binSize();
  for (const auto& s : svcProcStringSettings) n += s->binSize();
  for (const auto& s : svcProcKeystrokeSettings) n += s->binSize();
  return n;
}

long CMOSMap::binBuffer(std::uint8_t* buf, long length) const {
  long size = static_cast<long>(binSize());
  if (length < size) return -1;
  Out out{buf};
  out.marker('M');
  out.byte(version[0]);
  out.byte(version[1]);
  out.byte(version[2]);
  out.byte(static_cast<std::uint8_t>(product[0]));
  out.byte(static_cast<std::uint8_t>(product[1]));
  out.byte(startlev);
  out.byte(endlev);
  out.text(mapid);
  out.byte(startoffs);
  out.byte(endoffs);
  out.byte(accessMethod);
  out.byte(static_cast<std::uint8_t>(CompressedSetupDataSegment));
  out.byte(static_cast<std::uint8_t>(CompressedSetupDataSegment >> 8));
  out.byte(static_cast<std::uint8_t>(MainMenu));
  out.byte(static_cast<std::uint8_t>(MainMenu >> 8));
  std::uint8_t* end = buf + length;
  auto put = [&](long n) {
    if (n < 0) return false;
    out.p += n;
    return true;
  };
  for (const auto& s : settings)
    if (!put(s->binBuffer(out.p, end - out.p))) return -1;
  for (const auto& k : checksums)
    if (!put(k.binBuffer(out.p, end - out.p))) return -1;
  for (const auto& s : eepromSettings)
    if (!put(s->binBuffer(out.p, end - out.p))) return -1;
  for (const auto& s : svcProcSettings)
    if (!put(s->binBuffer(out.p, end - out.p))) return -1;
  for (const auto& s : svcProcIPSettings)
    if (!put(s->binBuffer(out.p, end - out.p))) return -1;
  for (const auto& s : svcProcStringSettings)
    if (!put(s->binBuffer(out.p, end - out.p))) return -1;
  for (const auto& s : svcProcKeystrokeSettings)
    if (!put(s->binBuffer(out.p, end - out.p))) return -1;
  return size;
}

void CMOSMap::fetchSetupData() {
  auto read16 = [this](unsigned long addr) {
    std::uint8_t b[2] = {0, 0};
    os->memRead(static_cast<std::uint32_t>(addr), 2, b);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  };
  auto block = [&](unsigned long locator, std::vector<std::uint8_t>& into) {
    unsigned long header = kRomSegmentBase + 16ul * read16(locator);
    unsigned long offset = read16(header);
    unsigned long length = read16(header + 2);
    unsigned long start = header + offset;
    // A block that would wrap past 4 GiB is not read.
    if (start + length > 0x100000000ul) return false;
    std::vector<std::uint8_t> packed(length);
    if (length) os->memRead(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), packed.data());
    Unpack u;
    u.setPacked(std::move(packed));
    u.doUnpack();
    into.assign(u.getUnpacked().begin(), u.getUnpacked().begin() + u.getUnpackedDataSize());
    return true;
  };
  std::vector<std::uint8_t> setup, strings;
  if (!block(kRomOffsetBase + CompressedSetupDataSegment, setup)) return;
  if (!block(kRomOffsetBase + read16(kStringDataPointer), strings)) return;
  setupData = std::move(setup);
  stringData = std::move(strings);
}

long CMOSMap::binInBuffer(const std::uint8_t* data, long length) {
  In in{data, length};
  std::string id;
  if (!in.at('~', 'M') || !in.left(9)) {
    std::cerr << "Error parsing CMOSMap" << std::endl;
    return -1;
  }
  in.pos = 2;
  std::uint8_t p0 = 0, p1 = 0, lo = 0, hi = 0, acc = 0;
  in.byte(version[0]);
  in.byte(version[1]);
  in.byte(version[2]);
  in.byte(p0);
  in.byte(p1);
  in.byte(startlev);
  in.byte(endlev);
  product[0] = static_cast<char>(p0);
  product[1] = static_cast<char>(p1);
  if (!in.text(id) || !in.byte(startoffs) || !in.byte(endoffs) || !in.byte(acc) || !in.byte(lo) || !in.byte(hi)) {
    std::cerr << "Error parsing CMOSMap" << std::endl;
    return -1;
  }
  mapid = id;
  accessMethod = acc;
  CompressedSetupDataSegment = static_cast<std::uint16_t>(lo | hi << 8);
  if (!in.byte(lo) || !in.byte(hi)) {
    std::cerr << "Error parsing CMOSMap" << std::endl;
    return -1;
  }
  MainMenu = static_cast<std::uint16_t>(lo | hi << 8);
  if (romSetup && CompressedSetupDataSegment && MainMenu && os) fetchSetupData();

  while (in.pos < length) {
    const std::uint8_t* at = data + in.pos;
    long rest = length - in.pos;
    long n;
    char letter = rest >= 2 && at[0] == '~' ? static_cast<char>(at[1]) : 0;
    switch (letter) {
      case 'S': {
        auto s = std::make_unique<CMOSSetting>();
        n = s->binInBuffer(at, rest);
        if (n >= 0) insertSetting(std::move(s));
        break;
      }
      case 's': {
        auto s = std::make_unique<EEPROMSetting>();
        n = s->binInBuffer(at, rest);
        if (n >= 0) insertEEPROMSetting(std::move(s));
        break;
      }
      case 'R': {
        auto s = std::make_unique<SvcProcSetting>();
        n = s->binInBuffer(at, rest);
        if (n >= 0) insertSvcProcSetting(std::move(s));
        break;
      }
      case 'r': {
        auto s = std::make_unique<SvcProcIPSetting>();
        n = s->binInBuffer(at, rest);
        if (n >= 0) insertSvcProcIPSetting(std::move(s));
        break;
      }
      case 'g': {
        auto s = std::make_unique<SvcProcStringSetting>();
        n = s->binInBuffer(at, rest);
        if (n >= 0) insertSvcProcStringSetting(std::move(s));
        break;
      }
      case 'k': {
        auto s = std::make_unique<SvcProcKeystrokeSetting>();
        n = s->binInBuffer(at, rest);
        if (n >= 0) insertSvcProcKeystrokeSetting(std::move(s));
        break;
      }
      case 'K': {
        CMOSChecksum k;
        n = k.binInBuffer(at, rest);
        if (n >= 0) insertChecksum(k);
        break;
      }
      case 'N': {
        auto s = std::make_unique<CMOSNameSetting>();
        n = s->binInBuffer(at, rest);
        if (n >= 0) {
          // A name setting the setup menus do not define is dropped.
          if (setupData.empty() || s->updateSetupInfo(setupData, stringData, MainMenu)) insertSetting(std::move(s));
        }
        break;
      }
      default:
        std::cerr << "Parse error in CMOSMap " << std::endl;
        return kBinUnexpected;
    }
    if (n < 0) return kBinNestedFailed;
    in.pos += n;
  }
  return in.pos;
}

}  // namespace cmoscfg
