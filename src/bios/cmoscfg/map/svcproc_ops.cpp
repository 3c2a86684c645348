// Settings kept in the service processor: every show reads the value from it
// at that moment and every set writes it at once, through the driver.
#include <cstdio>
#include <iostream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/setting_print.h"
#include "bios/cmoscfg/map/sp_request.h"
#include "bios/cmoscfg/map/tokenizer.h"
#include "bios/cmoscfg/platform/os.h"

namespace cmoscfg {

int CMOSMap::svcProcRead(const SvcProcBase& s, std::vector<std::uint8_t>& response) {
  int handle = 0;
  if (os->spOpenSPDriver(&handle, 1, 0) != 0) return -1;
  SpRequest r = sp_request(kSpRead, s.cmdbytes, {});
  if (os->spSystemDataIO(handle, r.data(), 0) != 0) return -1;
  os->spCloseSPDriver(handle, 0);
  response.assign(r.begin(), r.end());
  return 0;
}

int CMOSMap::svcProcWrite(const SvcProcBase& s, const std::vector<std::uint8_t>& data) {
  int handle = 0;
  if (os->spOpenSPDriver(&handle, 1, 0) != 0) return -1;
  SpRequest r = sp_request(kSpWrite, s.cmdbytes, data);
  if (os->spSystemDataIO(handle, r.data(), 0) != 0) return -1;
  os->spCloseSPDriver(handle, 0);
  return 0;
}

namespace {

// The data of an accepted response (status 0; want: the exact count, or any
// when negative), bounded by the block.
bool response_data(const SvcProcBase& s, const std::vector<std::uint8_t>& r, int want,
                   std::vector<std::uint8_t>& data) {
  if (r.size() < kSpRequestSize || r[4] != 0) return false;
  std::size_t start = 6 + s.cmdbytes.size();
  std::size_t count = r[2];
  if (want >= 0 && count != static_cast<std::size_t>(want)) return false;
  if (start + count > r.size()) count = r.size() > start ? r.size() - start : 0;
  data.assign(r.begin() + static_cast<long>(start), r.begin() + static_cast<long>(start + count));
  return true;
}

// The text from the first data byte up to its zero byte.
std::string zero_ended(const SvcProcBase& s, const std::vector<std::uint8_t>& r) {
  std::string t;
  for (std::size_t i = 6 + s.cmdbytes.size(); i < r.size() && r[i] != 0; ++i) t.push_back(static_cast<char>(r[i]));
  return t;
}

void lead(std::ostream& out, const CMOSSetting& s, int verbose) {
  if (verbose) out << s.name << ": " << s.description << " = ";
  else out << s.name << "=";
}

// The longest value the request block and its 8-bit count take.
bool fits(const SvcProcBase& s, std::size_t bytes) { return bytes <= 255 && 6 + s.cmdbytes.size() + bytes <= kSpRequestSize; }

}  // namespace

// ---- one byte with choices

int CMOSMap::helpSvcProcSetting(std::ostream& out, const SvcProcSetting& s) {
  print_help(out, s);
  return 0;
}

int CMOSMap::showSvcProcSetting(std::ostream& out, const SvcProcSetting& s, int verbose) {
  std::vector<std::uint8_t> r, data;
  if (svcProcRead(s, r) != 0) return -1;
  if (!response_data(s, r, 1, data)) return 0;
  if (const CMOSChoice* c = s.getChoice(data[0])) print_show(out, s, *c, verbose);
  return 0;
}

int CMOSMap::showSvcProcSettingValues(std::ostream& out, const SvcProcSetting& s, int verbose) {
  print_values(out, s, verbose);
  return 0;
}

int CMOSMap::compareSvcProcSettingDefault(std::ostream& out, const SvcProcSetting& s, int verbose) {
  const CMOSChoice* def = s.getDefaultChoice();
  if (!def) return -1;
  std::vector<std::uint8_t> r, data;
  if (svcProcRead(s, r) != 0) return -1;
  if (!response_data(s, r, 1, data)) return 0;
  if (const CMOSChoice* cur = s.getChoice(data[0])) print_compare(out, s, *cur, *def, verbose);
  return 0;
}

int CMOSMap::showSvcProcSettingDefault(std::ostream& out, const SvcProcSetting& s, int mode) {
  if (const CMOSChoice* def = s.getDefaultChoice()) print_default(out, s, *def, mode != 0);
  return 0;
}

int CMOSMap::loadSvcProcSettingDefault(std::ostream& out, const SvcProcSetting& s, int verbose) {
  std::vector<std::uint8_t> r, data;
  if (svcProcRead(s, r) != 0) return -1;
  if (!response_data(s, r, 1, data)) return 0;
  const CMOSChoice* cur = s.getChoice(data[0]);
  const CMOSChoice* def = s.getDefaultChoice();
  if (!cur || !def || cur == def) return 0;
  std::string name = def->name;
  int rc = setSvcProcSetting(out, s, name);
  if (rc == 0) print_default(out, s, *def, verbose);
  return rc;
}

int CMOSMap::setSvcProcSetting(std::ostream& out, const SvcProcSetting& s, const std::string& value) {
  const CMOSChoice* c = nullptr;
  int rc = match_choice(out, s, value, false, c);
  if (rc != 0) return rc;
  return svcProcWrite(s, {c->value});
}

// ---- IPv4 address

int CMOSMap::helpSvcProcIPSetting(std::ostream& out, const SvcProcIPSetting& s) {
  print_help(out, s);
  return 0;
}

int CMOSMap::showSvcProcIPSetting(std::ostream& out, const SvcProcIPSetting& s, int verbose) {
  std::vector<std::uint8_t> r, data;
  if (svcProcRead(s, r) != 0) return -1;
  if (!response_data(s, r, 4, data)) return 0;
  lead(out, s, verbose);
  out << std::dec << unsigned(data[0]) << "." << unsigned(data[1]) << "." << unsigned(data[2]) << "."
      << unsigned(data[3]) << std::endl;
  out << std::hex;  // as the address display always left it
  return 0;
}

int CMOSMap::showSvcProcIPSettingValues(std::ostream& out, const SvcProcIPSetting& s, int verbose) {
  if (verbose) {
    out << s.name << ": " << s.description << " {" << std::endl
        << "    A string formatted x.x.x.x, where x is an integer from" << std::endl
        << "      0 to 255" << std::endl
        << "}" << std::endl;
  } else {
    out << s.name << "=x.x.x.x where (0 <= x <= 255)" << std::endl;
  }
  return 0;
}

int CMOSMap::setSvcProcIPSetting(std::ostream& out, const SvcProcIPSetting& s, const std::string& value) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = value.find('.', start);
    parts.push_back(value.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 4) {
    out << value << " is not a valid IP address" << std::endl;
    return -2;
  }
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(decimal(parts[static_cast<std::size_t>(i)])));
  return svcProcWrite(s, bytes);
}

// ---- text

int CMOSMap::helpSvcProcStringSetting(std::ostream& out, const SvcProcStringSetting& s) {
  print_help(out, s);
  return 0;
}

int CMOSMap::showSvcProcStringSetting(std::ostream& out, const SvcProcStringSetting& s, int verbose) {
  std::vector<std::uint8_t> r, data;
  if (svcProcRead(s, r) != 0) return -1;
  if (!response_data(s, r, -1, data)) return 0;
  lead(out, s, verbose);
  out << zero_ended(s, r) << std::endl;
  return 0;
}

int CMOSMap::showSvcProcStringSettingValues(std::ostream& out, const SvcProcStringSetting& s, int verbose) {
  if (verbose)
    out << s.name << ": " << s.description << " {" << std::endl << "    Any text string" << std::endl << "}" << std::endl;
  else
    out << s.name << "=Any text string" << std::endl;
  return 0;
}

int CMOSMap::setSvcProcStringSetting(std::ostream& out, const SvcProcStringSetting& s, const std::string& value) {
  if (!fits(s, value.size() + 1)) {
    out << value << " is too long for setting " << s.name << std::endl;
    return -2;
  }
  std::vector<std::uint8_t> data(value.begin(), value.end());
  data.push_back(0);
  return svcProcWrite(s, data);
}

// ---- key codes

int CMOSMap::helpSvcProcKeystrokeSetting(std::ostream& out, const SvcProcKeystrokeSetting& s) {
  print_help(out, s);
  return 0;
}

int CMOSMap::showSvcProcKeystrokeSetting(std::ostream& out, const SvcProcKeystrokeSetting& s, int verbose) {
  std::vector<std::uint8_t> r, data;
  if (svcProcRead(s, r) != 0) return -1;
  if (!response_data(s, r, -1, data)) return 0;
  lead(out, s, verbose);
  for (char c : zero_ended(s, r)) out << byteToKeystroke(static_cast<std::uint8_t>(c)) << " ";
  out << std::endl;
  return 0;
}

int CMOSMap::showSvcProcKeystrokeSettingValues(std::ostream& out, const SvcProcKeystrokeSetting& s, int verbose) {
  if (verbose) {
    out << s.name << ": " << s.description << " {" << std::endl
        << "    A space-separated sequence of characters where each of the characters is: " << std::endl
        << "      0x01-0xFF, 'ESC', ^A-^Z, ^[-^_, ' ', '!', '#', '$', '%', '&', '(', ')'," << std::endl
        << "      '*', '+', ',', '-', '.', '/', '0'-'9', ':', ';', '<', '=', '>', '?'," << std::endl
        << "      '@', 'A'-'Z', '[', '', ']', '^', '_', 'a'-'z', '{', '|', '}', or '~'" << std::endl
        << "}" << std::endl;
  } else {
    out << s.name << "=(c )* where c in [0x01-0xFF, 'ESC', ^A-^Z, ^[-^_, ' '-'~']" << std::endl;
  }
  return 0;
}

int CMOSMap::setSvcProcKeystrokeSetting(std::ostream& out, const SvcProcKeystrokeSetting& s, const std::string& value) {
  std::vector<std::uint8_t> codes;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_blank(value[i])) ++i;
    if (i >= value.size()) break;
    std::size_t end = i;
    while (end < value.size() && !is_blank(value[end])) ++end;
    std::uint8_t code = keystrokeToByte(value.substr(i, end - i));
    if (code == 0) break;
    codes.push_back(code);
    i = end;
  }
  if (!fits(s, codes.size() + 1)) {
    out << value << " is too long for setting " << s.name << std::endl;
    return -2;
  }
  codes.push_back(0);
  return svcProcWrite(s, codes);
}

std::string byteToKeystroke(std::uint8_t b) {
  char buf[8];
  if (b == 0x1B) return "'ESC'";
  if (b < 0x20) return std::string("^") + static_cast<char>(b + 0x40);
  if (b >= 0x21 && b <= 0x7E && b != 0x22 && b != 0x27) return std::string("'") + static_cast<char>(b) + "'";
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::uint8_t keystrokeToByte(const std::string& t) {
  if (t.compare(0, 2, "0x") == 0) return static_cast<std::uint8_t>(axtoi(t.substr(2)));
  if (t.size() == 2 && t[0] == '^' && t[1] >= 'A' && t[1] <= '_') return static_cast<std::uint8_t>(t[1] - 0x40);
  if (t == "'ESC'") return 0x1B;
  if (t.size() == 3 && t[0] == '\'' && t[2] == '\'') return static_cast<std::uint8_t>(t[1]);
  return 0;
}

}  // namespace cmoscfg
