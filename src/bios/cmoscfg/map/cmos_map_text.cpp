// Reading and writing the definition text of a CMOS map and its elements.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bios/cmoscfg/map/cmos_map.h"
#include "bios/cmoscfg/map/cmos_map_text.h"
#include "bios/cmoscfg/map/tokenizer.h"

namespace cmoscfg {

namespace {

const char kDelims[] = ",{}";
constexpr int kNDelims = 3;

[[noreturn]] void fail(int code, const std::string& first, const std::string& second, long position) {
  throw s_CMOSMapException{code, first + "\n" + second, position};
}

// F, " expected, '", C, "' read"
std::string expected(const char* what, int c) {
  std::string s = what;
  s += " expected, '";
  s.push_back(static_cast<char>(c));
  s += "' read";
  return s;
}

long char_pos(std::istream& in) { return stream_position(in) - 1; }
long word_pos(std::istream& in, const std::string& w) { return stream_position(in) - static_cast<long>(w.size()); }

bool iequals(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}
std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
  return buf;
}
std::string dec2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}

// Choices and helps of a setting body, from the separator after its "{" up
// to and including its "}".
void read_elements(std::istream& in, int sep, const std::string& header, CMOSSetting& s, bool choices) {
  std::string w;
  while (sep != '}') {
    if (sep != ',' && sep != '{')
      fail(kErrSetting, header, expected("',' between CMOSChoices and CMOSHelp", sep), char_pos(in));
    getNextToken(in, w, nullptr, 0);
    if (choices && w == "CMOSChoice") {
      CMOSChoice c;
      c.textRead(in);
      s.insertChoice(std::move(c));
    } else if (w == "CMOSHelp") {
      auto h = std::make_unique<CMOSHelp>();
      h->textRead(in);
      s.setHelp(std::move(h));
    } else {
      fail(kErrSetting, header,
           "\"CMOSChoice\" or \"CMOSHelp\" expected, \"" + w +
               "\" read\nMay be missing ',' after previous CMOSChoice or CMOSHelp",
           word_pos(in, w));
    }
    sep = getNextNonWS(in);
  }
}

// A help counts for the text form only with at least one line: the reader
// takes no empty pair of braces.
bool writable_help(const CMOSSetting& s) { return s.help && !s.help->lines.empty(); }

void write_choices_and_help(std::ostream& out, const CMOSSetting& s) {
  bool help = writable_help(s);
  for (std::size_t i = 0; i < s.choices.size(); ++i) s.choices[i].textWrite(out, i + 1 < s.choices.size() || help);
  if (help) s.help->textWrite(out);
}

void write_setting_form(std::ostream& out, const CMOSSetting& s, const char* keyword) {
  out << keyword << " " << s.name << ", \"" << s.description << "\", 0" << hex2(s.byteOffs) << "h, 0"
      << hex2(s.bitOffs) << "h, 0" << hex2(s.nBits) << "h {\n";
  write_choices_and_help(out, s);
  out << "}";
}

}  // namespace

// ---- elements

void CMOSChoice::textRead(std::istream& in) {
  int c;
  while ((c = in.peek()) != std::char_traits<char>::eof() && is_blank(c)) in.get();
  if (c != std::char_traits<char>::eof() && c != '"') {
    std::string word;
    while ((c = in.peek()) != std::char_traits<char>::eof() && !is_blank(c) && c != '"' && word.size() < kMaxToken)
      word.push_back(static_cast<char>(in.get()));
    if (iequals(word, "default")) isDefault = 1;
  }
  c = getNextString(in, name, kDelims, kNDelims);
  if (c != ',') fail(kErrChoice, "Error reading CMOSChoice [" + name + "]", expected("',' after name", c), char_pos(in));
  c = getNextByte(in, value, kDelims, kNDelims);
  if (c != 0) in.unget();  // the body reads it as its separator or end
}

void CMOSChoice::textWrite(std::ostream& out, bool comma) const {
  out << "        CMOSChoice " << (isDefault ? "default " : "") << "\"" << name << "\", " << unsigned(value)
      << (comma ? "," : "") << "\n";
}

void CMOSHelp::textRead(std::istream& in) {
  int c = getNextString(in, title, kDelims, kNDelims);
  if (c != '{')
    fail(kErrHelp, "Error reading CMOSHelp [\"" + title + "\"]", expected("'{' after title", c), char_pos(in));
  for (;;) {
    std::string line;
    c = getNextString(in, line, kDelims, kNDelims);
    insertHelpString(std::move(line));
    if (c == '}') break;
    if (c != ',')
      fail(kErrHelp, "Error reading CMOSHelp [" + title + "]", expected("',' between helpstrings", c), char_pos(in));
  }
}

void CMOSHelp::textWrite(std::ostream& out) const {
  out << "        CMOSHelp \"" << title << "\" {\n";
  for (std::size_t i = 0; i < lines.size(); ++i)
    out << "                \"" << lines[i] << "\"" << (i + 1 < lines.size() ? "," : "") << "\n";
  out << "        }\n";
}

void CMOSSetting::textRead(std::istream& in) {
  int c = getNextToken(in, name, kDelims, kNDelims);
  const std::string header = "Error reading CMOSSetting [" + name + "]";
  if (c != ',') fail(kErrSetting, header, expected("',' after name", c), char_pos(in));
  c = getNextString(in, description, kDelims, kNDelims);
  if (c != ',') fail(kErrSetting, header, expected("',' after description", c), char_pos(in));
  c = getNextByte(in, byteOffs, kDelims, kNDelims);
  if (c != ',') fail(kErrSetting, header, expected("',' after byteoffs", c), char_pos(in));
  c = getNextByte(in, bitOffs, kDelims, kNDelims);
  if (c != ',') fail(kErrSetting, header, expected("',' after bitoffs", c), char_pos(in));
  c = getNextByte(in, nBits, kDelims, kNDelims);
  if (c != '{') fail(kErrSetting, header, expected("'{' after nbits", c), char_pos(in));
  read_elements(in, c, header, *this, true);
}

void CMOSSetting::textWrite(std::ostream& out, int) const { write_setting_form(out, *this, kindName()); }

void CMOSNameSetting::textRead(std::istream& in) {
  int c = getNextToken(in, name, kDelims, kNDelims);
  const std::string header = "Error reading CMOSNameSetting [" + name + "]";
  if (c != ',') fail(kErrSetting, header, expected("',' after name", c), char_pos(in));
  c = getNextByte(in, byteOffs, kDelims, kNDelims);
  if (c != ',') fail(kErrSetting, header, expected("',' after byteoffs", c), char_pos(in));
  c = getNextByte(in, bitOffs, kDelims, kNDelims);
  if (c != ',') fail(kErrSetting, header, expected("',' after bitoffs", c), char_pos(in));
  c = getNextByte(in, nBits, kDelims, kNDelims);
  if (c != ',') fail(kErrSetting, header, expected("',' after nbits", c), char_pos(in));
  getNextByte(in, defaultValue, nullptr, 0);
}

void CMOSNameSetting::textWrite(std::ostream& out, int expanded) const {
  if (expanded && filled()) {
    write_setting_form(out, *this, "CMOSSetting");
    return;
  }
  out << "CMOSName " << name << ", 0" << hex2(byteOffs) << "h, 0" << hex2(bitOffs) << "h, 0" << hex2(nBits) << "h, 0"
      << hex2(defaultValue) << "h";
}

void SvcProcBase::textRead(std::istream& in) {
  int c = getNextToken(in, name, kDelims, kNDelims);
  const std::string header = std::string("Error reading ") + kindName() + " [" + name + "]";
  if (c != ',') fail(kErrSetting, header, expected("',' after name", c), char_pos(in));
  c = getNextString(in, description, kDelims, kNDelims);
  if (c != ',') fail(kErrSetting, header, expected("',' after description", c), char_pos(in));
  cmdbytes.clear();
  for (;;) {
    std::uint8_t b = 0;
    c = getNextByte(in, b, ".{,}", 4);
    // The binary form counts the bytes in one byte: a longer command is
    // refused here, where the definition's author sees the line, rather
    // than when the patch is written.
    if (cmdbytes.size() >= kMaxCommandBytes)
      fail(kErrSetting, header, "At most 255 cmdbytes expected", char_pos(in));
    cmdbytes.push_back(b);
    if (c == '.') continue;
    if (c == '{') break;
    fail(kErrSetting, header, expected("'{' after cmdbytes", c), char_pos(in));
  }
  if (hasChoices()) {
    read_elements(in, c, header, *this, true);
    return;
  }
  std::string w;
  int sep = c;
  while (sep != '}') {
    if (sep != '{') fail(kErrSetting, header, expected("'}' after CMOSHelp", sep), char_pos(in));
    getNextToken(in, w, nullptr, 0);
    if (w != "CMOSHelp") fail(kErrSetting, header, "\"CMOSHelp\" expected, \"" + w + "\" read", word_pos(in, w));
    auto h = std::make_unique<CMOSHelp>();
    h->textRead(in);
    setHelp(std::move(h));
    sep = getNextNonWS(in);
  }
}

void SvcProcBase::textWrite(std::ostream& out, int) const {
  out << kindName() << " " << name << ", \"" << description << "\", ";
  for (std::size_t i = 0; i < cmdbytes.size(); ++i) out << (i ? "." : "") << hex2(cmdbytes[i]) << "h";
  out << " {\n";
  if (hasChoices()) {
    write_choices_and_help(out, *this);
  } else if (writable_help(*this)) {
    help->textWrite(out);
  }
  out << "}";
}

void CMOSChecksum::textRead(std::istream& in) {
  const std::string header = "Error reading CMOSChecksum";
  int c = getNextByte(in, checksumStart, kDelims, kNDelims);
  if (c != ',') fail(kErrMapWord, header, expected("',' after checksumStart", c), char_pos(in));
  c = getNextByte(in, checksumEnd, kDelims, kNDelims);
  if (c != ',') fail(kErrMapWord, header, expected("',' after checksumEnd", c), char_pos(in));
  c = getNextByte(in, lowbyteoffs, kDelims, kNDelims);
  if (c != ',') fail(kErrMapWord, header, expected("',' after lowbyteoffs", c), char_pos(in));
  getNextByte(in, highbyteoffs, nullptr, 0);
}

void CMOSChecksum::textWrite(std::ostream& out) const {
  out << "CMOSChecksum 0" << hex2(checksumStart) << "h, 0" << hex2(checksumEnd) << "h, 0" << hex2(lowbyteoffs)
      << "h, 0" << hex2(highbyteoffs) << "h";
}

// ---- the map

std::istream& CMOSMap::textRead(std::istream& in) {
  try {
    textReadChecked(in);
  } catch (const s_CMOSMapException& e) {
    std::cerr << e.message << std::endl;
    std::cerr << "At location " << std::hex << e.position << std::dec << ".  Halting!" << std::endl;
    std::exit(e.code);
  }
  return in;
}

void CMOSMap::textReadChecked(std::istream& in) {
  std::string w;
  getNextToken(in, w, nullptr, 0);
  if (w != "CMOSMap")
    fail(kErrMapWord, "Error reading CMOSMap", "\"CMOSMap\" expected, \"" + w + "\" read", word_pos(in, w));
  int c = getNextToken(in, w, kDelims, kNDelims);
  std::uint32_t v = 0;
  if (w.find('.') != std::string::npos) {
    v = version2l(w);
    if (v > version2l(kUtilityVersion[0], kUtilityVersion[1], kUtilityVersion[2]))
      fail(kErrVersion, "Error reading CMOSMap",
           "Map version (" + w + ") is greater than utility version (0.9.11)", word_pos(in, w));
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t dot = w.find('.', start);
      version[i] = static_cast<std::uint8_t>(decimal(w.substr(start, dot == std::string::npos ? dot : dot - start)));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    c = getNextToken(in, w, kDelims, kNDelims);
  }
  product[0] = w.size() > 0 ? w[0] : 0;
  product[1] = w.size() > 1 ? w[1] : 0;
  const std::string prod = w.substr(0, 2);
  if (c != ',') fail(kErrMapHeader, "Error reading CMOSMap [" + prod + "]", expected("',' after product", c), char_pos(in));
  c = getNextByte(in, startlev, kDelims, kNDelims);
  if (c != ',')
    fail(kErrMapHeader, "Error reading CMOSMap [" + prod + ":" + std::to_string(startlev) + "]",
         expected("',' after startlev", c), char_pos(in));
  c = getNextByte(in, endlev, kDelims, kNDelims);
  const std::string header =
      "Error reading CMOSMap [" + prod + ":" + std::to_string(startlev) + "->" + std::to_string(endlev) + "]";
  if (c != ',') fail(kErrMapHeader, header, expected("',' after endlev", c), char_pos(in));
  if (v >= version2l(0, 9, 4)) {
    c = getNextToken(in, mapid, kDelims, kNDelims);
    if (c != ',') fail(kErrMapHeader, header, expected("',' after mapid", c), char_pos(in));
  } else {
    mapid = "default";
  }
  c = getNextByte(in, startoffs, kDelims, kNDelims);
  if (c != ',') fail(kErrMapHeader, header, expected("',' after startoffs", c), char_pos(in));
  c = getNextByte(in, endoffs, kDelims, kNDelims);
  if (c != ',') fail(kErrMapHeader, header, expected("',' after endoffs", c), char_pos(in));
  getNextToken(in, w, nullptr, 0);
  if (w == "Port72") accessMethod = kPort72;
  else if (w == "CRA") accessMethod = kCRA;
  else fail(kErrMapHeader, header, "\"Port72\" or \"CRA\" expected, \"" + w + "\" read", word_pos(in, w));

  for (;;) {
    int end = getNextToken(in, w, nullptr, 0);
    if (w == "CompressedSetupDataSegment") {
      getNextWord(in, CompressedSetupDataSegment, nullptr, 0);
    } else if (w == "MainMenu") {
      getNextWord(in, MainMenu, nullptr, 0);
    } else if (w == "CMOSSetting") {
      auto s = std::make_unique<CMOSSetting>();
      s->textRead(in);
      insertSetting(std::move(s));
    } else if (w == "CMOSName") {
      auto s = std::make_unique<CMOSNameSetting>();
      s->textRead(in);
      insertSetting(std::move(s));
    } else if (w == "EEPROMSetting") {
      auto s = std::make_unique<EEPROMSetting>();
      s->CMOSSetting::textRead(in);
      insertEEPROMSetting(std::move(s));
    } else if (w == "KRASetting") {
      auto s = std::make_unique<SvcProcSetting>();
      s->textRead(in);
      insertSvcProcSetting(std::move(s));
    } else if (w == "KRAIPSetting") {
      auto s = std::make_unique<SvcProcIPSetting>();
      s->textRead(in);
      insertSvcProcIPSetting(std::move(s));
    } else if (w == "KRAStringSetting") {
      auto s = std::make_unique<SvcProcStringSetting>();
      s->textRead(in);
      insertSvcProcStringSetting(std::move(s));
    } else if (w == "KRAKeystrokeSetting") {
      auto s = std::make_unique<SvcProcKeystrokeSetting>();
      s->textRead(in);
      insertSvcProcKeystrokeSetting(std::move(s));
    } else if (w == "CMOSChecksum") {
      CMOSChecksum k;
      k.textRead(in);
      insertChecksum(k);
    } else {
      if (end == 0) return;  // the end of the text: the map is complete
      fail(kErrMapHeader, header, "\"CMOSSetting\" or \"CMOSChecksum\" expected, \"" + w + "\" read",
           word_pos(in, w));
    }
  }
}

void CMOSMap::textWrite(std::ostream& out, int expanded) const {
  out << "CMOSMap ";
  if (version[0] || version[1] || version[2])
    out << unsigned(version[0]) << "." << unsigned(version[1]) << "." << unsigned(version[2]) << ", ";
  // A one-character product keeps a second character 0, which a text line
  // cannot carry: it is left out, and reads back as the same product.
  for (char p : product)
    if (p) out << p;
  out << ", " << dec2(startlev) << ", " << dec2(endlev) << ", ";
  if (version2l(version[0], version[1], version[2]) >= version2l(0, 9, 4)) out << mapid << ", ";
  out << hex2(startoffs) << "h, " << hex2(endoffs) << "h, " << (accessMethod == kCRA ? "CRA" : "Port72") << "\n\n";
  if (expanded == 0) {
    out << "CompressedSetupDataSegment " << hex4(CompressedSetupDataSegment) << "h\n";
    out << "MainMenu " << hex4(MainMenu) << "h\n";
  }
  bool first = true;
  auto sep = [&] {
    if (!first) out << "\n";
    first = false;
  };
  for (const auto& s : settings) sep(), s->textWrite(out, expanded);
  for (const auto& k : checksums) sep(), k.textWrite(out);
  for (const auto& s : eepromSettings) sep(), s->textWrite(out, expanded);
  for (const auto& s : svcProcSettings) sep(), s->textWrite(out, expanded);
  for (const auto& s : svcProcIPSettings) sep(), s->textWrite(out, expanded);
  for (const auto& s : svcProcStringSettings) sep(), s->textWrite(out, expanded);
  for (const auto& s : svcProcKeystrokeSettings) sep(), s->textWrite(out, expanded);
}

}  // namespace cmoscfg
