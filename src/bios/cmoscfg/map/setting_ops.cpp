// The setting operations of the CMOS and EEPROM kinds and the drivers that
// take one setting name or "all" across every kind.
#include <strings.h>

#include <cstdio>
#include <iostream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/setting_print.h"

namespace cmoscfg {

namespace {

bool iequal(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }
bool is_all(const std::string& name) { return iequal(name, "all"); }

template <class T>
T* find_in(const std::vector<std::unique_ptr<T>>& list, const std::string& name) {
  for (const auto& s : list)
    if (iequal(s->name, name)) return s.get();
  return nullptr;
}

unsigned mask(unsigned n) { return n >= 8 ? 0xFFu : (1u << n) - 1; }

std::string hexn(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

bool prefix_of(const std::string& value, const std::string& text, bool ci) {
  if (value.size() > text.size()) return false;
  return ci ? ::strncasecmp(value.c_str(), text.c_str(), value.size()) == 0 : text.compare(0, value.size(), value) == 0;
}

}  // namespace



int match_choice(std::ostream& out, const CMOSSetting& s, const std::string& value, bool ci, const CMOSChoice*& found) {
  found = nullptr;
  for (const CMOSChoice& c : s.choices) {
    bool equal = ci ? iequal(c.name, value) : c.name == value;
    if (equal) {
      found = &c;
    } else if (prefix_of(value, c.name, ci)) {
      if (found) {
        std::cerr << "Multiple values match the partial value " << value << std::endl;
        return -1;
      }
      found = &c;
    }
  }
  if (!found) {
    out << "No value matches " << value << " for setting " << s.name << std::endl;
    return -2;
  }
  return 0;
}


void print_show(std::ostream& out, const CMOSSetting& s, const CMOSChoice& c, int verbose) {
  if (verbose) {
    out << s.name << ": " << s.description << " = " << c.name << (&c == s.getDefaultChoice() ? " (default)" : "")
        << std::endl;
  } else {
    out << s.name << "=" << c.name << std::endl;
  }
}

void print_values(std::ostream& out, const CMOSSetting& s, int verbose) {
  const CMOSChoice* def = s.getDefaultChoice();
  if (verbose) {
    out << s.name << ": " << s.description << " {" << std::endl;
    for (const CMOSChoice& c : s.choices) out << "    " << c.name << (&c == def ? " (default)" : "") << std::endl;
    out << "}" << std::endl;
    return;
  }
  out << s.name;
  for (const CMOSChoice& c : s.choices) out << (&c == def ? "=<" + c.name + ">" : "=" + c.name);
  out << std::endl;
}

void print_compare(std::ostream& out, const CMOSSetting& s, const CMOSChoice& cur, const CMOSChoice& def,
                   int verbose) {
  if (verbose) out << s.name << ": " << s.description << " = " << cur.name << ", " << def.name << " (default)" << std::endl;
  else out << s.name << "=" << cur.name << "<" << def.name << ">" << std::endl;
}

void print_default(std::ostream& out, const CMOSSetting& s, const CMOSChoice& def, int verbose) {
  if (verbose) out << s.name << ": " << s.description << " = " << def.name << std::endl;
  else out << s.name << "=" << def.name << std::endl;
}

void print_help(std::ostream& out, const CMOSSetting& s) {
  out << s.name << ": " << s.description << "\n\n";
  if (s.help) {
    out << s.help->title << "\n" << std::string(s.help->title.size(), '-') << "\n";
    for (const std::string& l : s.help->lines) out << l << "\n";
    out << "\n\n";
  } else {
    out << "No help for " << s.name << "\n\n\n";
  }
  out.flush();
}

// ---- finders

CMOSSetting* CMOSMap::findSetting(const std::string& name) const { return find_in(settings, name); }
EEPROMSetting* CMOSMap::findEEPROMSetting(const std::string& name) const { return find_in(eepromSettings, name); }
SvcProcSetting* CMOSMap::findSvcProcSetting(const std::string& name) const { return find_in(svcProcSettings, name); }
SvcProcIPSetting* CMOSMap::findSvcProcIPSetting(const std::string& name) const {
  return find_in(svcProcIPSettings, name);
}
SvcProcStringSetting* CMOSMap::findSvcProcStringSetting(const std::string& name) const {
  return find_in(svcProcStringSettings, name);
}
SvcProcKeystrokeSetting* CMOSMap::findSvcProcKeystrokeSetting(const std::string& name) const {
  return find_in(svcProcKeystrokeSettings, name);
}

// ---- values in the images
//
// The readers take any byte for a bit offset and a bit count; a field is at
// most the 8 bits of a byte (and may run on into the next one), so both are
// held to that here, and a value is never read or stored past an image.

std::uint8_t CMOSMap::cmosValue(const CMOSSetting& s) const {
  unsigned b = s.byteOffs, o = std::min<unsigned>(s.bitOffs, 7), n = std::min<unsigned>(s.nBits, 8);
  if (o + n <= 8) return static_cast<std::uint8_t>((cmos[b] >> o) & mask(n));
  unsigned next = b + 1 < kCmosSize ? cmos[b + 1] : 0;
  return static_cast<std::uint8_t>((cmos[b] >> o) | (next & mask(o + n - 8)) << (8 - o));
}

std::uint8_t CMOSMap::eepromValue(const CMOSSetting& s) const {
  unsigned o = std::min<unsigned>(s.bitOffs, 7), n = std::min<unsigned>(s.nBits, 8);
  return static_cast<std::uint8_t>((getrawEEPROM(s.byteOffs) >> o) & mask(n));
}

// The value is cut to the setting's bits, so that no neighbouring bit changes.
void CMOSMap::storeCmosValue(const CMOSSetting& s, std::uint8_t value) {
  unsigned b = s.byteOffs, o = std::min<unsigned>(s.bitOffs, 7), n = std::min<unsigned>(s.nBits, 8);
  unsigned v = value & mask(n);
  if (o + n <= 8) {
    cmos[b] = static_cast<std::uint8_t>((cmos[b] & ~(mask(n) << o)) | v << o);
    return;
  }
  cmos[b] = static_cast<std::uint8_t>((cmos[b] & mask(o)) | (v & mask(8 - o)) << o);
  if (b + 1 < kCmosSize)
    cmos[b + 1] = static_cast<std::uint8_t>((cmos[b + 1] & ~mask(o + n - 8)) | v >> (8 - o));
}

void CMOSMap::storeEepromValue(const CMOSSetting& s, std::uint8_t value) {
  unsigned b = s.byteOffs, o = std::min<unsigned>(s.bitOffs, 7), n = std::min<unsigned>(s.nBits, 8);
  if (b >= kEepromSize) return;
  unsigned v = value & mask(n);
  eeprom[b] = static_cast<std::uint8_t>((eeprom[b] & ~(mask(n) << o)) | v << o);
}

// ---- CMOS settings

int CMOSMap::helpCMOSSetting(std::ostream& out, const CMOSSetting& s) {
  print_help(out, s);
  return 0;
}

int CMOSMap::showCMOSSetting(std::ostream& out, const CMOSSetting& s, int verbose) {
  if (const CMOSChoice* c = s.getChoice(cmosValue(s))) print_show(out, s, *c, verbose);
  return 0;
}

int CMOSMap::showCMOSSettingValues(std::ostream& out, const CMOSSetting& s, int verbose) {
  print_values(out, s, verbose);
  return 0;
}

int CMOSMap::compareCMOSSettingDefault(std::ostream& out, const CMOSSetting& s, int verbose) {
  const CMOSChoice* cur = s.getChoice(cmosValue(s));
  const CMOSChoice* def = s.getDefaultChoice();
  if (cur && def) print_compare(out, s, *cur, *def, verbose);
  return 0;
}

int CMOSMap::showCMOSSettingDefault(std::ostream& out, const CMOSSetting& s, int mode) {
  const CMOSChoice* def = s.getDefaultChoice();
  if (!def) return 0;
  if (mode != 2) {
    print_default(out, s, *def, mode);
    return 0;
  }
  out << "CmosDefault (" << hexn(s.byteOffs, 2) << ", " << hexn(s.bitOffs, 2) << ", " << hexn(s.nBits, 2)
      << ") = " << hexn(def->value, 4) << "        # " << s.name << " (";
  for (std::size_t i = 0; i < s.choices.size(); ++i)
    out << (i ? ", " : "") << hexn(s.choices[i].value, 4) << "=" << s.choices[i].name;
  out << ")" << std::endl;
  out << std::hex;  // as the definition-file default form always left it
  return 0;
}

int CMOSMap::loadCMOSSettingDefault(std::ostream& out, const CMOSSetting& s, int verbose) {
  const CMOSChoice* cur = s.getChoice(cmosValue(s));
  const CMOSChoice* def = s.getDefaultChoice();
  if (!cur || !def || cur == def) return 0;
  std::string name = def->name;
  int rc = setCMOSSetting(out, s, name);
  if (rc != 0) return rc;
  print_default(out, s, *def, verbose);
  return 0;
}

int CMOSMap::setCMOSSetting(std::ostream& out, const CMOSSetting& s, const std::string& value) {
  const CMOSChoice* c = nullptr;
  int rc = match_choice(out, s, value, true, c);
  if (rc != 0) return rc;
  storeCmosValue(s, c->value);
  return 0;
}

// ---- EEPROM settings

int CMOSMap::helpEEPROMSetting(std::ostream& out, const EEPROMSetting& s) {
  print_help(out, s);
  return 0;
}

int CMOSMap::showEEPROMSetting(std::ostream& out, const EEPROMSetting& s, int verbose) {
  if (const CMOSChoice* c = s.getChoice(eepromValue(s))) print_show(out, s, *c, verbose);
  return 0;
}

int CMOSMap::showEEPROMSettingValues(std::ostream& out, const EEPROMSetting& s, int verbose) {
  print_values(out, s, verbose);
  return 0;
}

int CMOSMap::compareEEPROMSettingDefault(std::ostream& out, const EEPROMSetting& s, int verbose) {
  const CMOSChoice* cur = s.getChoice(eepromValue(s));
  const CMOSChoice* def = s.getDefaultChoice();
  if (cur && def) print_compare(out, s, *cur, *def, verbose);
  return 0;
}

int CMOSMap::showEEPROMSettingDefault(std::ostream& out, const EEPROMSetting& s, int mode) {
  if (const CMOSChoice* def = s.getDefaultChoice()) print_default(out, s, *def, mode != 0);
  return 0;
}

int CMOSMap::loadEEPROMSettingDefault(std::ostream& out, const EEPROMSetting& s, int verbose) {
  const CMOSChoice* cur = s.getChoice(eepromValue(s));
  const CMOSChoice* def = s.getDefaultChoice();
  if (!cur || !def || cur == def) return 0;
  std::string name = def->name;
  int rc = setEEPROMSetting(out, s, name);
  if (rc != 0) return rc;
  print_default(out, s, *def, verbose);
  return 0;
}

int CMOSMap::setEEPROMSetting(std::ostream& out, const EEPROMSetting& s, const std::string& value) {
  const CMOSChoice* c = nullptr;
  int rc = match_choice(out, s, value, false, c);
  if (rc != 0) return rc;
  storeEepromValue(s, c->value);
  return 0;
}

// ---- drivers

namespace {

int not_found(const char* text, const std::string& name) {
  std::cerr << text << name << std::endl;
  return -1;
}

// Every setting of the list in order; the first non-zero result ends it.
template <class T, class F>
int each(const std::vector<std::unique_ptr<T>>& list, F f) {
  for (const auto& s : list)
    if (int rc = f(*s)) return rc;
  return 0;
}

}  // namespace

int CMOSMap::helpCMOS(std::ostream& out, const std::string& name) {
  if (is_all(name)) {
    int rc;
    if ((rc = each(settings, [&](const CMOSSetting& s) { return helpCMOSSetting(out, s); }))) return rc;
    if ((rc = each(eepromSettings, [&](const EEPROMSetting& s) { return helpEEPROMSetting(out, s); }))) return rc;
    if ((rc = each(svcProcSettings, [&](const SvcProcSetting& s) { return helpSvcProcSetting(out, s); }))) return rc;
    if ((rc = each(svcProcIPSettings, [&](const SvcProcIPSetting& s) { return helpSvcProcIPSetting(out, s); })))
      return rc;
    if ((rc = each(svcProcStringSettings,
                   [&](const SvcProcStringSetting& s) { return helpSvcProcStringSetting(out, s); })))
      return rc;
    return each(svcProcKeystrokeSettings,
                [&](const SvcProcKeystrokeSetting& s) { return helpSvcProcKeystrokeSetting(out, s); });
  }
  if (auto* s = findSetting(name)) return helpCMOSSetting(out, *s);
  if (auto* s = findEEPROMSetting(name)) return helpEEPROMSetting(out, *s);
  if (auto* s = findSvcProcIPSetting(name)) return helpSvcProcIPSetting(out, *s);
  if (auto* s = findSvcProcStringSetting(name)) return helpSvcProcStringSetting(out, *s);
  if (auto* s = findSvcProcKeystrokeSetting(name)) return helpSvcProcKeystrokeSetting(out, *s);
  if (auto* s = findSvcProcSetting(name)) return helpSvcProcSetting(out, *s);
  return not_found("Could not find setting ", name);
}

int CMOSMap::showCMOS(std::ostream& out, const std::string& name, int verbose) {
  if (is_all(name)) {
    int rc;
    if ((rc = each(settings, [&](const CMOSSetting& s) { return showCMOSSetting(out, s, verbose); }))) return rc;
    if ((rc = each(eepromSettings, [&](const EEPROMSetting& s) { return showEEPROMSetting(out, s, verbose); })))
      return rc;
    if ((rc = each(svcProcSettings, [&](const SvcProcSetting& s) { return showSvcProcSetting(out, s, verbose); })))
      return rc;
    if ((rc = each(svcProcIPSettings,
                   [&](const SvcProcIPSetting& s) { return showSvcProcIPSetting(out, s, verbose); })))
      return rc;
    if ((rc = each(svcProcStringSettings,
                   [&](const SvcProcStringSetting& s) { return showSvcProcStringSetting(out, s, verbose); })))
      return rc;
    return each(svcProcKeystrokeSettings,
                [&](const SvcProcKeystrokeSetting& s) { return showSvcProcKeystrokeSetting(out, s, verbose); });
  }
  if (auto* s = findSetting(name)) return showCMOSSetting(out, *s, verbose);
  if (auto* s = findEEPROMSetting(name)) return showEEPROMSetting(out, *s, verbose);
  if (auto* s = findSvcProcSetting(name)) return showSvcProcSetting(out, *s, verbose);
  if (auto* s = findSvcProcIPSetting(name)) return showSvcProcIPSetting(out, *s, verbose);
  if (auto* s = findSvcProcStringSetting(name)) return showSvcProcStringSetting(out, *s, verbose);
  if (auto* s = findSvcProcKeystrokeSetting(name)) return showSvcProcKeystrokeSetting(out, *s, verbose);
  return not_found("Could not find setting ", name);
}

int CMOSMap::showCMOSValues(std::ostream& out, const std::string& name, int verbose) {
  if (is_all(name)) {
    int rc;
    if ((rc = each(settings, [&](const CMOSSetting& s) { return showCMOSSettingValues(out, s, verbose); })))
      return rc;
    if ((rc = each(eepromSettings,
                   [&](const EEPROMSetting& s) { return showEEPROMSettingValues(out, s, verbose); })))
      return rc;
    if ((rc = each(svcProcSettings,
                   [&](const SvcProcSetting& s) { return showSvcProcSettingValues(out, s, verbose); })))
      return rc;
    if ((rc = each(svcProcIPSettings,
                   [&](const SvcProcIPSetting& s) { return showSvcProcIPSettingValues(out, s, verbose); })))
      return rc;
    if ((rc = each(svcProcStringSettings, [&](const SvcProcStringSetting& s) {
           return showSvcProcStringSettingValues(out, s, verbose);
         })))
      return rc;
    return each(svcProcKeystrokeSettings, [&](const SvcProcKeystrokeSetting& s) {
      return showSvcProcKeystrokeSettingValues(out, s, verbose);
    });
  }
  if (auto* s = findSetting(name)) return showCMOSSettingValues(out, *s, verbose);
  if (auto* s = findEEPROMSetting(name)) return showEEPROMSettingValues(out, *s, verbose);
  if (auto* s = findSvcProcSetting(name)) return showSvcProcSettingValues(out, *s, verbose);
  if (auto* s = findSvcProcIPSetting(name)) return showSvcProcIPSettingValues(out, *s, verbose);
  if (auto* s = findSvcProcStringSetting(name)) return showSvcProcStringSettingValues(out, *s, verbose);
  if (auto* s = findSvcProcKeystrokeSetting(name)) return showSvcProcKeystrokeSettingValues(out, *s, verbose);
  return not_found("Could not find CMOS setting ", name);
}

int CMOSMap::compareCMOSDefault(std::ostream& out, const std::string& name, int verbose) {
  if (is_all(name)) {
    int rc;
    if ((rc = each(settings, [&](const CMOSSetting& s) { return compareCMOSSettingDefault(out, s, verbose); })))
      return rc;
    if ((rc = each(eepromSettings,
                   [&](const EEPROMSetting& s) { return compareEEPROMSettingDefault(out, s, verbose); })))
      return rc;
    return each(svcProcSettings,
                [&](const SvcProcSetting& s) { return compareSvcProcSettingDefault(out, s, verbose); });
  }
  if (auto* s = findSetting(name)) return compareCMOSSettingDefault(out, *s, verbose);
  if (auto* s = findEEPROMSetting(name)) return compareEEPROMSettingDefault(out, *s, verbose);
  if (auto* s = findSvcProcSetting(name)) return compareSvcProcSettingDefault(out, *s, verbose);
  return not_found("Could not find CMOS setting ", name);
}

int CMOSMap::showCMOSDefault(std::ostream& out, const std::string& name, int mode) {
  if (is_all(name)) {
    int rc;
    if ((rc = each(settings, [&](const CMOSSetting& s) { return showCMOSSettingDefault(out, s, mode); }))) return rc;
    if ((rc = each(eepromSettings, [&](const EEPROMSetting& s) { return showEEPROMSettingDefault(out, s, mode); })))
      return rc;
    return each(svcProcSettings, [&](const SvcProcSetting& s) { return showSvcProcSettingDefault(out, s, mode); });
  }
  if (auto* s = findSetting(name)) return showCMOSSettingDefault(out, *s, mode);
  if (auto* s = findEEPROMSetting(name)) return showEEPROMSettingDefault(out, *s, mode);
  if (auto* s = findSvcProcSetting(name)) return showSvcProcSettingDefault(out, *s, mode);
  return not_found("Could not find CMOS setting ", name);
}

int CMOSMap::loadCMOSDefault(std::ostream& out, const std::string& name, int verbose) {
  if (is_all(name)) {
    int rc;
    if ((rc = each(settings, [&](const CMOSSetting& s) { return loadCMOSSettingDefault(out, s, verbose); })))
      return rc;
    if ((rc = each(eepromSettings,
                   [&](const EEPROMSetting& s) { return loadEEPROMSettingDefault(out, s, verbose); })))
      return rc;
    return each(svcProcSettings,
                [&](const SvcProcSetting& s) { return loadSvcProcSettingDefault(out, s, verbose); });
  }
  if (auto* s = findSetting(name)) return loadCMOSSettingDefault(out, *s, verbose);
  if (auto* s = findEEPROMSetting(name)) return loadEEPROMSettingDefault(out, *s, verbose);
  if (auto* s = findSvcProcSetting(name)) return loadSvcProcSettingDefault(out, *s, verbose);
  return not_found("Could not find CMOS setting ", name);
}

int CMOSMap::setCMOS(std::ostream& out, const std::string& name, const std::string& value) {
  if (auto* s = findSetting(name)) return setCMOSSetting(out, *s, value);
  if (auto* s = findEEPROMSetting(name)) return setEEPROMSetting(out, *s, value);
  if (auto* s = findSvcProcSetting(name)) return setSvcProcSetting(out, *s, value);
  if (auto* s = findSvcProcIPSetting(name)) return setSvcProcIPSetting(out, *s, value);
  if (auto* s = findSvcProcStringSetting(name)) return setSvcProcStringSetting(out, *s, value);
  if (auto* s = findSvcProcKeystrokeSetting(name)) return setSvcProcKeystrokeSetting(out, *s, value);
  return not_found("Could not find CMOS setting ", name);
}

}  // namespace cmoscfg
