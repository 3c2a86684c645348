/*
 * Turns the text of a class definition into an Assembly, or into one message with a line number.
 * parse_class_source feeds the lines in order to a Builder, which splits each into tokens: an
 * unindented line opens a block, an indented one is an item of the block opened last. Names of
 * structures, members and the locator may refer to later lines, so they are kept as text until
 * finish() resolves them and has the whole model validated. Any helper can give up through fail(),
 * whose exception is caught in parse_class_source.
 */
#include "cdefasm/class_source.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_format.h"

namespace kz::cdefasm {

using kz::cdef::Action;
using kz::cdef::CmmapSection;
using kz::cdef::Dattr;
using kz::cdef::ErrorDef;
using kz::cdef::Pattr;
using kz::cdef::RmDef;
using kz::cdef::RsrcMgrSection;
using kz::cdef::SdDef;
using kz::cdef::SdField;
using kz::cdef::ValidValue;
using kz::cdef::ValidValues;
using kz::cdef::Value;
using kz::cdef::VarClassSection;
using kz::cdef::VarietyRange;

namespace {

// Deliberately distinct from the standard exceptions: parse_class_source catches this type alone,
// so std::bad_alloc, for one, passes through to its caller.
struct Failure {
  std::string what;
};

// Marked noreturn so that value-returning functions can end in a call to it.
[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

// One token of a line.
struct Tok {
  enum K { Word, Number, Text, Open, Close, Comma, DotDot } k = Word;
  std::string s;  // word, number text, or text bytes
};

// A blank line or one with only a comment gives an empty list, which Builder::line skips. Blanks,
// braces, commas and # inside quotes are ordinary text.
std::vector<Tok> tokens(const std::string& line) {
  std::vector<Tok> out;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c == '{') { out.push_back({Tok::Open, "{"}); ++i; continue; }
    if (c == '}') { out.push_back({Tok::Close, "}"}); ++i; continue; }
    if (c == ',') { out.push_back({Tok::Comma, ","}); ++i; continue; }
    // Must be tested before the word scan below, which stops at ".." and would otherwise yield an
    // empty word without moving on. "1..5" becomes number, range, number, while "1.5" stays one
    // number because a single dot does not stop the scan.
    if (c == '.' && i + 1 < line.size() && line[i + 1] == '.') { out.push_back({Tok::DotDot, ".."}); i += 2; continue; }
    if (c == '"') {
      std::string s;
      ++i;
      for (;;) {
        if (i >= line.size()) fail("a quoted text is not closed");
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          s.push_back(line[i + 1]);
          i += 2;
          continue;
        }
        if (line[i] == '"') break;
        s.push_back(line[i++]);
      }
      ++i;
      out.push_back({Tok::Text, s});
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',' && line[j] != '{' &&
           line[j] != '}' && line[j] != '#' && !(line[j] == '.' && j + 1 < line.size() && line[j + 1] == '.'))
      ++j;
    std::string w = line.substr(i, j - i);
    // The start of the word alone decides, so "5abc" counts as a number here and is refused once a
    // number parser reads it. A lone "-" or "+" is a word.
    bool num = (w[0] >= '0' && w[0] <= '9') || ((w[0] == '-' || w[0] == '+') && w.size() > 1);
    out.push_back({num ? Tok::Number : Tok::Word, w});
    i = j;
  }
  return out;
}

// Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. The minus
// sign is refused first because strtoull would take "-1" and wrap it to the largest value.
std::uint64_t unsigned_number(const std::string& s, std::uint64_t max) {
  if (s.empty() || s[0] == '-') fail("\"" + s + "\" is not an unsigned number");
  // Overflow shows only in errno, and strtoull does not clear it on success, so an old error would
  // look like a new one.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno || *end || v > max) fail("\"" + s + "\" is not a number from 0 to " + std::to_string(max));
  return v;
}

// Works like unsigned_number but allows a sign; the caller gives the bounds of the target type, so
// its later cast loses nothing.
std::int64_t signed_number(const std::string& s, std::int64_t min, std::int64_t max) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end || v < min || v > max) fail("\"" + s + "\" is not a number in range");
  return v;
}

// Element types only; type_of derives the array forms.
const std::map<std::string, std::uint32_t> kTypes = {
    {"int32", KZ_INT32},     {"uint32", KZ_UINT32},       {"int64", KZ_INT64},  {"uint64", KZ_UINT64},
    {"float32", KZ_FLOAT32}, {"float64", KZ_FLOAT64},     {"string", KZ_CHAR_PTR}, {"binary", KZ_BINARY_PTR},
    {"handle", KZ_RSRC_HANDLE_PTR}, {"sd", KZ_SD_PTR},    {"sbs", KZ_SBS_PTR},
};

// For "int32[]" the last two characters are cut, int32 is looked up and 11 is added. sbs has no
// array form, and "[]" alone is looked up as it stands and refused.
std::uint32_t type_of(const std::string& w) {
  bool array = w.size() > 2 && w.compare(w.size() - 2, 2, "[]") == 0;
  auto it = kTypes.find(array ? w.substr(0, w.size() - 2) : w);
  if (it == kTypes.end() || (array && it->second == KZ_SBS_PTR)) fail("\"" + w + "\" is not a data type");
  return array ? it->second + 11 : it->second;
}

// Rests on the numbering of the types: the number types lie below KZ_CHAR_PTR, while strings,
// handles, lists and arrays lie at or above it. Only these may be none.
bool is_pointer(std::uint32_t t) { return t >= KZ_CHAR_PTR; }

// Parses one value of `type` from tokens starting at *i.
Value value_of(const std::vector<Tok>& t, std::size_t* i, std::uint32_t type) {
  // On return *i stands just past the value, so callers can go on with "..", "label" or the next
  // element.
  if (*i >= t.size()) fail("a value is missing");
  const Tok& x = t[*i];
  // Only the bare word means absent; a quoted "none" is a text token and becomes an ordinary
  // string.
  if (x.k == Tok::Word && x.s == "none") {
    if (!is_pointer(type)) fail("a number cannot be none");
    ++*i;
    Value v;
    v.type = type;
    v.present = false;
    return v;
  }
  Value v;
  v.type = type;
  switch (type) {
    case KZ_INT32: case KZ_UINT32: case KZ_INT64: case KZ_UINT64: {
      if (x.k != Tok::Number) fail("a number is expected, not \"" + x.s + "\"");
      // The cast through uint32 stops the sign from spreading into the upper half of bits: -1 is
      // stored as 0xFFFFFFFF, which value_text turns back into -1.
      if (type == KZ_INT32) v.bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(signed_number(x.s, INT32_MIN, INT32_MAX)));
      else if (type == KZ_UINT32) v.bits = unsigned_number(x.s, UINT32_MAX);
      else if (type == KZ_INT64) v.bits = static_cast<std::uint64_t>(signed_number(x.s, INT64_MIN, INT64_MAX));
      else v.bits = unsigned_number(x.s, UINT64_MAX);
      ++*i;
      return v;
    }
    case KZ_FLOAT32: case KZ_FLOAT64: {
      if (x.k != Tok::Number) fail("a number is expected, not \"" + x.s + "\"");
      char* end = nullptr;
      double d = std::strtod(x.s.c_str(), &end);
      // strtod gives infinity on overflow, so 1e999 is refused here, as is "-inf", which counts as
      // a number token because of its sign.
      if (*end || !std::isfinite(d)) fail("\"" + x.s + "\" is not a number");
      if (type == KZ_FLOAT32) {
        float f = static_cast<float>(d);
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        // The bit pattern of the float goes into the low 32 bits, not the value converted to an
        // integer.
        v.bits = b;
      } else {
        std::memcpy(&v.bits, &d, 8);
      }
      ++*i;
      return v;
    }
    case KZ_CHAR_PTR: case KZ_BINARY_PTR: case KZ_SBS_PTR:
      if (x.k != Tok::Text) fail("a quoted text is expected");
      v.bytes = x.s;
      ++*i;
      return v;
    case KZ_RSRC_HANDLE_PTR: {
      if (x.k != Tok::Text) fail("a handle is given as a quoted text of six numbers");
      std::istringstream in(x.s);
      std::string w[6];
      for (auto& s : w)
        if (!(in >> s)) fail("a handle needs six numbers");
      kz_resource_handle_t h{static_cast<std::uint16_t>(unsigned_number(w[0], 0xFFFF)),
                             static_cast<std::uint16_t>(unsigned_number(w[1], 0xFFFF)),
                             static_cast<std::uint32_t>(unsigned_number(w[2], UINT32_MAX)),
                             static_cast<std::uint32_t>(unsigned_number(w[3], UINT32_MAX)),
                             static_cast<std::uint32_t>(unsigned_number(w[4], UINT32_MAX)),
                             static_cast<std::uint32_t>(unsigned_number(w[5], UINT32_MAX))};
      // Kept as the raw bytes of the struct in the host's layout, which value_text copies back
      // into the same struct.
      v.bytes.assign(reinterpret_cast<const char*>(&h), sizeof h);
      ++*i;
      return v;
    }
    default: break;
  }
  // Structured data and arrays: a braced list.
  if (x.k != Tok::Open) fail("a list in braces is expected");
  ++*i;
  // An empty list and a comma before the closing brace are both accepted: {1, 2,} has two
  // elements. Without a comma after an element, the closing brace must follow.
  while (*i < t.size() && t[*i].k != Tok::Close) {
    if (type == KZ_SD_PTR) {
      if (t[*i].k != Tok::Word) fail("an element of structured data starts with its type");
      std::uint32_t et = type_of(t[(*i)++].s);
      // Arrays are still allowed as elements, as in {int32 5, string[] {"a", "b"}}. Refusing
      // nested structured data also bounds the recursion: the deepest form is an array of
      // structured data that holds arrays.
      if (et == KZ_SD_PTR || et == KZ_SD_PTR_ARRAY) fail("structured data cannot hold structured data");
      v.elements.push_back(value_of(t, i, et));
    } else {
      // Subtracting 11 undoes what type_of added and gives the element type.
      v.elements.push_back(value_of(t, i, type - 11));
    }
    if (*i < t.size() && t[*i].k == Tok::Comma) ++*i;
    else break;
  }
  if (*i >= t.size() || t[*i].k != Tok::Close) fail("a list is not closed with \"}\"");
  ++*i;
  return v;
}

// The starting value of an attribute until a line sets one. A handle gets its full size in zero
// bytes, so it has the same length as one parsed from text.
Value default_value(std::uint32_t type) {
  Value v;
  v.type = type;
  if (type == KZ_RSRC_HANDLE_PTR) v.bytes.assign(sizeof(kz_resource_handle_t), '\0');
  return v;
}

// "0, 2..4" gives {0,0} and {2,4}. Commas may be left out, since the loop only skips one when it
// finds it.
std::vector<VarietyRange> varieties_of(const std::vector<Tok>& t, std::size_t i) {
  std::vector<VarietyRange> out;
  while (i < t.size()) {
    VarietyRange r;
    if (t[i].k != Tok::Number) fail("a variety number is expected");
    r.low = r.high = static_cast<std::uint32_t>(unsigned_number(t[i++].s, UINT32_MAX));
    if (i < t.size() && t[i].k == Tok::DotDot) {
      ++i;
      if (i >= t.size() || t[i].k != Tok::Number) fail("a range needs its upper variety");
      r.high = static_cast<std::uint32_t>(unsigned_number(t[i++].s, UINT32_MAX));
    }
    if (r.high < r.low) fail("a variety range ends before it starts");
    out.push_back(r);
    if (i < t.size() && t[i].k == Tok::Comma) ++i;
  }
  return out;
}

// "valid <low> [.. <high>] [label <msg>]"
ValidValue valid_of(const std::vector<Tok>& t, std::uint32_t type) {
  // For an array type the valid values describe its elements, so "valid 1 .. 5" under int32[] is
  // read as two int32 values.
  std::uint32_t et = type >= KZ_INT32_ARRAY && type <= KZ_SD_PTR_ARRAY ? type - 11 : type;
  std::size_t i = 1;
  ValidValue v;
  v.low = value_of(t, &i, et);
  // A single value is a range with equal ends; an upper end, if given, replaces this.
  v.high = v.low;
  if (i < t.size() && t[i].k == Tok::DotDot) {
    ++i;
    v.high = value_of(t, &i, et);
  }
  if (i < t.size() && t[i].s == "label") {
    if (i + 1 >= t.size()) fail("label needs a message number");
    v.disp_msgid = static_cast<std::uint16_t>(unsigned_number(t[i + 1].s, 0xFFFF));
    i += 2;
  }
  // Catches leftovers, such as a second value written without "..".
  if (i != t.size()) fail("unexpected \"" + t[i].s + "\" after a valid value");
  return v;
}

// Combines flags separated by blanks, commas or bars. With kClassProps, "Resources|Control|0x1"
// gives 0x2 | 0x4 | 0x1 = 0x7. A part not found in words must be a number, so an empty map allows
// numbers only.
std::uint32_t flags_of(const std::vector<Tok>& t, std::size_t i, const std::map<std::string, std::uint32_t>& words) {
  std::uint32_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i].k == Tok::Comma) continue;
    std::string w = t[i].s;
    std::size_t start = 0;
    // start may equal the size after a trailing bar; substr then gives an empty part, which is
    // skipped, and the loop ends.
    while (start <= w.size()) {
      std::size_t bar = w.find('|', start);
      std::string part = w.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      if (!part.empty()) {
        auto it = words.find(part);
        if (it != words.end()) v |= it->second;
        else v |= static_cast<std::uint32_t>(unsigned_number(part, UINT32_MAX));
      }
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  return v;
}

const std::map<std::string, std::uint32_t> kClassProps = {
    {"Resources", 0x2}, {"Control", 0x4}, {"DefineUndefine", 0x8},
    {"Subdivided", 0x2000}, {"Centralized", 0x4000}, {"Globalized", 0x8000},
};

// Takes the lines in order through line(), then finish() once. Items hold no reference to their
// owner: they go to the last element of the list that the open block selected, so block() must
// have run first.
class Builder {
 public:
  void line(const std::string& raw) {
    std::vector<Tok> t = tokens(raw);
    if (t.empty()) return;
    // raw has a first character here, because an empty line gives no tokens and has already
    // returned.
    bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (!indented) return block(t);
    if (block_.empty()) fail("an item comes before any block");
    item(t);
  }

  void finish(Assembly* out) {
    if (!have_class_) fail("the file defines no class");
    // Structures are resolved by name now that every one is known.
    for (const SdRef& r : sd_refs_) {
      auto it = structures_.find(r.name);
      if (it == structures_.end()) fail("the structure " + r.name + " is not defined");
      *slot(r) = it->second;
    }
    // Copied only after the loop above has filled the structure slots of cls_, since the copy
    // would otherwise lack them. From here on the locator is set in the copy.
    out->file.cls = cls_;
    if (!locator_.empty()) {
      for (std::size_t i = 0; i < cls_.pattrs.size(); ++i)
        if (cls_.pattrs[i].name == locator_) out->file.cls.locator = static_cast<std::uint16_t>(i);
      // A locator still at 0xFFFF means that no name matched.
      if (out->file.cls.locator == 0xFFFF) fail("the locator " + locator_ + " is not a resource persistent attribute");
    }
    for (std::size_t m = 0; m < managers_.size(); ++m) {
      RsrcMgrSection s;
      s.cb_id = 0x52534D47;  // "RSMG"
      s.rm_id = static_cast<std::uint16_t>(m);
      s.name = managers_[m].def.name;
      out->file.managers.push_back(s);
      // Each keys line becomes a map section of its own, so a manager with two ranges gives two
      // sections with the same rm_index.
      for (const auto& k : managers_[m].keys) {
        CmmapSection map;
        map.cb_id = 0x434D4D50;  // "CMMP"
        map.class_id = cls_.class_id;
        map.rm_index = static_cast<std::uint16_t>(m);
        map.msg_file = catalog_;
        map.dscr_msg_set = catalog_set_;
        map.first_key = k.first;
        map.last_key = k.second;
        out->file.maps.push_back(map);
      }
      // A manager without a start command still gets its section and maps, but no separate
      // definition in mdefs.
      if (!managers_[m].def.start_cmd.empty()) out->mdefs.push_back(managers_[m].def);
    }
    for (auto& v : var_classes_) {
      for (const std::string& member : v.second) {
        // "class:Load" is searched as Load among the class dynamic attributes, a plain name among
        // the resource ones. Found at index 1, it is stored as 1 with the class flag set.
        bool klass = member.rfind("class:", 0) == 0;
        std::string name = klass ? member.substr(6) : member;
        const auto& list = klass ? cls_.dattrs_c : cls_.dattrs;
        std::uint32_t idx = 0xFFFF;
        for (std::size_t i = 0; i < list.size(); ++i)
          if (list[i].name == name) idx = static_cast<std::uint32_t>(i);
        if (idx == 0xFFFF) fail("variables " + v.first.name + ": " + member + " is not a dynamic attribute");
        v.first.members.push_back(idx | (klass ? kz::cdef::varclass::kClassAttrBit : 0));
      }
      out->file.var_classes.push_back(v.first);
    }
    out->file.max_class_id = cls_.class_id;
    // Managers are numbered from 0, so three give 2. The empty case is split off because size() -
    // 1 would wrap.
    out->file.max_rm_id = static_cast<std::uint16_t>(managers_.empty() ? 0 : managers_.size() - 1);
    // Runs last because it judges the finished model; a text it returns becomes the parse error.
    std::string bad = kz::cdef::validate_model(out->file);
    if (!bad.empty()) fail(bad);
  }

 private:
  // Where a structure is used: a table, an index in it, and which slot.
  enum class Where { PattrC, Pattr, DattrC, Dattr, ActionCIn, ActionCResp, ActionIn, ActionResp, Arg };
  // Keeps an index instead of a pointer, since the vectors in cls_ may move their elements when
  // later blocks add to them.
  struct SdRef {
    Where where;
    std::size_t index;
    std::string name;
  };

  // Maps a reference to the place its definition goes. The pointer is used at once in finish(),
  // when the vectors no longer grow.
  std::optional<SdDef>* slot(const SdRef& r) {
    switch (r.where) {
      case Where::PattrC: return &cls_.pattrs_c[r.index].sd;
      case Where::Pattr: return &cls_.pattrs[r.index].sd;
      case Where::DattrC: return &cls_.dattrs_c[r.index].sd;
      case Where::Dattr: return &cls_.dattrs[r.index].sd;
      case Where::ActionCIn: return &cls_.actions_c[r.index].sd_input;
      case Where::ActionCResp: return &cls_.actions_c[r.index].sd_resp;
      case Where::ActionIn: return &cls_.actions[r.index].sd_input;
      case Where::ActionResp: return &cls_.actions[r.index].sd_resp;
      case Where::Arg: return &cls_.args[r.index];
    }
    return nullptr;
  }

  struct Manager {
    RmDef def;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> keys;
  };

  // The range is checked before the cast, so 65536 is an error and does not turn into 0.
  static std::uint16_t u16(const std::vector<Tok>& t, std::size_t i) {
    if (i >= t.size()) fail("a number is missing");
    return static_cast<std::uint16_t>(unsigned_number(t[i].s, 0xFFFF));
  }
  static std::uint32_t u32(const std::vector<Tok>& t, std::size_t i) {
    if (i >= t.size()) fail("a number is missing");
    return static_cast<std::uint32_t>(unsigned_number(t[i].s, UINT32_MAX));
  }
  // Accepts a token of any kind, so a quoted text works wherever a word is asked for, for example
  // a start command with blanks.
  static const std::string& word(const std::vector<Tok>& t, std::size_t i) {
    if (i >= t.size()) fail("a word is missing");
    return t[i].s;
  }

  // Opens a block and adds the element its items will fill. The class block must be first and
  // unique; other blocks may come in any order after it.
  void block(const std::vector<Tok>& t) {
    block_ = t[0].s;
    if (block_ == "class") {
      if (have_class_) fail("a second class");
      have_class_ = true;
      cls_.name = word(t, 1);
      cls_.cb_id = 0x52534343;  // "RSCC"
      if (!kz::cdef::safe_name(cls_.name)) fail("the class name cannot stand in a file name");
      return;
    }
    if (!have_class_) fail("the class block must come first");
    if (block_ == "manager") {
      // The position in managers_ later becomes the manager's rm_id, so the order in the source
      // matters.
      managers_.push_back({});
      managers_.back().def.name = word(t, 1);
      if (!kz::cdef::safe_name(managers_.back().def.name)) fail("the manager name cannot stand in a file name");
    } else if (block_ == "structure") {
      structure_ = word(t, 1);
      if (structures_.count(structure_)) fail("a second structure " + structure_);
      // Entered right away, so a structure without fields also counts as defined.
      structures_[structure_] = SdDef{0x53444446, {}};
    } else if (block_ == "attribute") {
      std::string kind = word(t, 1), scope = word(t, 2), name = word(t, 3);
      if ((kind != "persistent" && kind != "dynamic") || (scope != "class" && scope != "resource"))
        fail("an attribute is persistent or dynamic, class or resource");
      persistent_ = kind == "persistent";
      klass_ = scope == "class";
      if (persistent_) {
        auto& list = klass_ ? cls_.pattrs_c : cls_.pattrs;
        Pattr a;
        a.cb_id = 0x52534150;
        a.name = name;
        // Ids follow the position within one list; class and resource attributes are each numbered
        // from 0.
        a.attr_id = static_cast<std::int32_t>(list.size());
        list.push_back(a);
      } else {
        auto& list = klass_ ? cls_.dattrs_c : cls_.dattrs;
        Dattr a;
        a.cb_id = 0x52534144;
        a.name = name;
        a.attr_id = static_cast<std::int32_t>(list.size());
        list.push_back(a);
      }
      // Without this reset the previous attribute's type line would let values through before this
      // one has a type.
      typed_ = false;
    } else if (block_ == "action") {
      std::string scope = word(t, 1);
      if (scope != "class" && scope != "resource") fail("an action is class or resource");
      klass_ = scope == "class";
      auto& list = klass_ ? cls_.actions_c : cls_.actions;
      Action a;
      a.cb_id = 0x52534143;
      a.name = word(t, 2);
      a.action_id = static_cast<std::int32_t>(list.size());
      list.push_back(a);
    } else if (block_ == "error") {
      ErrorDef e;
      e.cb_id = 0x52534552;
      e.name = word(t, 1);
      // A starting id from the position, which an "id" item replaces.
      e.error_id = static_cast<std::int32_t>(cls_.errors.size());
      cls_.errors.push_back(e);
    } else if (block_ == "variables") {
      VarClassSection v;
      v.cb_id = 0x52535643;
      v.name = word(t, 1);
      // The empty list takes the member names as text until finish() turns them into indices.
      var_classes_.push_back({v, {}});
    } else {
      fail("\"" + block_ + "\" is not a block");
    }
  }

  void need_type() const {
    if (!typed_) fail("the attribute's type must be given before its values");
  }

  // block() has already refused unknown names, so what is left at the end is a variables block.
  void item(const std::vector<Tok>& t) {
    const std::string& k = t[0].s;
    if (block_ == "class") return class_item(k, t);
    if (block_ == "manager") return manager_item(k, t);
    if (block_ == "structure") return structure_item(k, t);
    if (block_ == "attribute") return persistent_ ? pattr_item(k, t) : dattr_item(k, t);
    if (block_ == "action") return action_item(k, t);
    if (block_ == "error") return error_item(k, t);
    return variables_item(k, t);
  }

  void class_item(const std::string& k, const std::vector<Tok>& t) {
    if (k == "id") cls_.class_id = static_cast<std::uint16_t>(unsigned_number(word(t, 1), 0x1FFE));
    else if (k == "alias") cls_.alias = word(t, 1);
    else if (k == "properties") cls_.props = flags_of(t, 1, kClassProps);
    else if (k == "version") cls_.version = u32(t, 1);
    else if (k == "locator") locator_ = word(t, 1);
    else if (k == "texts") { cls_.disp_msgid = u16(t, 1); cls_.dscr_msgid = u16(t, 2); }
    else if (k == "catalog") { catalog_ = word(t, 1); catalog_set_ = u16(t, 2); }
    else if (k == "permissions") { cls_.perm_temp = u32(t, 1); cls_.perm_temp_c = u32(t, 2); }
    else if (k == "argument") {
      static const std::map<std::string, int> args = {{"define", kz::cdef::kDefineArg}, {"undefine", kz::cdef::kUndefineArg},
                                                      {"online", kz::cdef::kOnlineArg}, {"offline", kz::cdef::kOfflineArg},
                                                      {"reset", kz::cdef::kResetArg}};
      auto it = args.find(word(t, 1));
      if (it == args.end()) fail("\"" + t[1].s + "\" is not a command argument");
      sd_refs_.push_back({Where::Arg, static_cast<std::size_t>(it->second), word(t, 2)});
    } else if (k == "depends") cls_.depends.push_back(u16(t, 1));
    else fail("\"" + k + "\" is not an item of a class");
  }

  void manager_item(const std::string& k, const std::vector<Tok>& t) {
    Manager& m = managers_.back();
    // One number makes a range of one key: "keys 5" gives 5 to 5, "keys 5 9" gives 5 to 9.
    if (k == "keys") m.keys.push_back({u16(t, 1), t.size() > 2 ? u16(t, 2) : u16(t, 1)});
    else if (k == "classkey") m.def.classkey = u16(t, 1);
    else if (k == "starttime") m.def.start_time = u16(t, 1);
    else if (k == "startcommand") m.def.start_cmd = word(t, 1);
    else if (k == "stopcommand") m.def.stop_cmd = word(t, 1);
    else if (k == "user") m.def.user_name = word(t, 1);
    else if (k == "condition") m.def.condition_name = word(t, 1);
    else if (k == "properties") {
      static const std::map<std::string, std::uint32_t> words = {
          {"MkDirs", 0x1}, {"AutoStart", 0x2}, {"ReqClCfgStat", 0x4}, {"ReqIPStat", 0x10},
          {"ReqPeerNodeStat", 0x20}, {"ReqManagedNodeStat", 0x40}, {"ReqMCPNodeStat", 0x80}};
      m.def.props = static_cast<std::uint16_t>(flags_of(t, 1, words));
    } else fail("\"" + k + "\" is not an item of a manager");
  }

  void structure_item(const std::string& k, const std::vector<Tok>& t) {
    SdDef& d = structures_[structure_];
    if (k == "field") {
      SdField f;
      f.name = word(t, 1);
      f.type = type_of(word(t, 2));
      if (f.type == KZ_SD_PTR || f.type == KZ_SD_PTR_ARRAY) fail("a field cannot hold structured data");
      // There is no step in the loop header because each option advances by its own length: three
      // tokens for texts, two for action.
      for (std::size_t i = 3; i < t.size();) {
        if (t[i].s == "texts") { f.disp_msgid = u16(t, i + 1); f.dscr_msgid = u16(t, i + 2); i += 3; }
        else if (t[i].s == "action") { f.action_id = u32(t, i + 1); i += 2; }
        else fail("unexpected \"" + t[i].s + "\" in a field");
      }
      d.fields.push_back(f);
    } else if (k == "valid") {
      if (d.fields.empty()) fail("valid values need a field first");
      // A "valid" line belongs to the field directly before it, so the order of lines within a
      // structure counts.
      SdField& f = d.fields.back();
      f.valid_type = 1;
      if (!f.valid_vals) f.valid_vals = ValidValues{0x56414C56, {}};
      f.valid_vals->entries.push_back(valid_of(t, f.type));
    } else fail("\"" + k + "\" is not an item of a structure");
  }

  // Handles the items both attribute kinds share and returns false for others, so the caller can
  // try its own. It does not know which table the attribute is in, so it leaves a structure name
  // in pending_sd_ for the caller to record.
  template <typename A>
  bool common_attr_item(A& a, const std::string& k, const std::vector<Tok>& t) {
    if (k == "type") {
      a.data_type = type_of(word(t, 1));
      typed_ = true;
      // Gives the values the new type. A later second type line would put values already set back
      // to their defaults.
      init_values(a);
    } else if (k == "properties") a.props = flags_of(t, 1, {});
    else if (k == "texts") { a.disp_msgid = u16(t, 1); a.dscr_msgid = u16(t, 2); }
    else if (k == "group") { a.group_msgid = u16(t, 1); a.group_id = u16(t, 2); }
    else if (k == "varieties") a.varieties = varieties_of(t, 1);
    else if (k == "valid") {
      need_type();
      if (!a.valid_vals) a.valid_vals = ValidValues{0x56414C56, {}};
      a.valid_vals->entries.push_back(valid_of(t, a.data_type));
    } else if (k == "structure") {
      pending_sd_ = word(t, 1);
    } else return false;
    return true;
  }

  static void init_values(Pattr& a) { a.dflt = default_value(a.data_type); }
  static void init_values(Dattr& a) {
    a.init = default_value(a.data_type);
    a.min = default_value(a.data_type);
    a.max = default_value(a.data_type);
  }

  void pattr_item(const std::string& k, const std::vector<Tok>& t) {
    auto& list = klass_ ? cls_.pattrs_c : cls_.pattrs;
    Pattr& a = list.back();
    // Cleared for each item, or a name left from an earlier line would be recorded again.
    pending_sd_.clear();
    if (common_attr_item(a, k, t)) {
      if (!pending_sd_.empty()) sd_refs_.push_back({klass_ ? Where::PattrC : Where::Pattr, list.size() - 1, pending_sd_});
      return;
    }
    if (k == "default") {
      need_type();
      // Skips the item word; value_of starts at the token after it.
      std::size_t i = 1;
      a.dflt = value_of(t, &i, a.data_type);
    } else fail("\"" + k + "\" is not an item of a persistent attribute");
  }

  void dattr_item(const std::string& k, const std::vector<Tok>& t) {
    auto& list = klass_ ? cls_.dattrs_c : cls_.dattrs;
    Dattr& a = list.back();
    pending_sd_.clear();
    if (common_attr_item(a, k, t)) {
      if (!pending_sd_.empty()) sd_refs_.push_back({klass_ ? Where::DattrC : Where::Dattr, list.size() - 1, pending_sd_});
      return;
    }
    std::size_t i = 1;
    if (k == "initial") { need_type(); a.init = value_of(t, &i, a.data_type); }
    else if (k == "minimum") { need_type(); a.min = value_of(t, &i, a.data_type); }
    else if (k == "maximum") { need_type(); a.max = value_of(t, &i, a.data_type); }
    else if (k == "vartype") {
      // The numbers are the positions of the same words in the table that print_class_source uses.
      static const std::map<std::string, std::uint32_t> v = {{"counter", 0}, {"quantity", 1}, {"state", 2}, {"quantum", 3}};
      auto it = v.find(word(t, 1));
      if (it == v.end()) fail("\"" + t[1].s + "\" is not a variable type");
      a.var_type = it->second;
    } else if (k == "expression") { a.express = word(t, 1); if (t.size() > 2) a.expr_desc = u16(t, 2); }
    else if (k == "rearm") { a.rearm = word(t, 1); if (t.size() > 2) a.rearm_desc = u16(t, 2); }
    else if (k == "range") a.range_desc = u16(t, 1);
    else fail("\"" + k + "\" is not an item of a dynamic attribute");
  }

  void action_item(const std::string& k, const std::vector<Tok>& t) {
    auto& list = klass_ ? cls_.actions_c : cls_.actions;
    Action& a = list.back();
    // block() has just added the action, so the list is not empty and the subtraction cannot wrap.
    std::size_t at = list.size() - 1;
    if (k == "properties") a.props = flags_of(t, 1, {});
    else if (k == "texts") {
      a.disp_msgid = u16(t, 1);
      a.dscr_msgid = u16(t, 2);
      // The confirmation text may be left out; the other two are required.
      if (t.size() > 3) a.confirm_msgid = u16(t, 3);
    } else if (k == "timeout") a.timeout = u16(t, 1);
    else if (k == "permissions") a.perms = flags_of(t, 1, {});
    else if (k == "varieties") a.varieties = varieties_of(t, 1);
    else if (k == "input") sd_refs_.push_back({klass_ ? Where::ActionCIn : Where::ActionIn, at, word(t, 1)});
    else if (k == "response") sd_refs_.push_back({klass_ ? Where::ActionCResp : Where::ActionResp, at, word(t, 1)});
    else fail("\"" + k + "\" is not an item of an action");
  }

  void error_item(const std::string& k, const std::vector<Tok>& t) {
    ErrorDef& e = cls_.errors.back();
    if (k == "id") e.error_id = static_cast<std::int32_t>(u32(t, 1));
    else if (k == "properties") e.props = flags_of(t, 1, {});
    else if (k == "texts") { e.disp_msgid = u16(t, 1); e.dscr_msgid = u16(t, 2); }
    else if (k == "permissions") e.perms = flags_of(t, 1, {});
    else fail("\"" + k + "\" is not an item of an error");
  }

  void variables_item(const std::string& k, const std::vector<Tok>& t) {
    auto& v = var_classes_.back();
    if (k == "observe") v.first.obsv_interval = u16(t, 1);
    else if (k == "report") v.first.report_interval = u16(t, 1);
    else if (k == "compat") v.first.compat_name = word(t, 1);
    else if (k == "members")
      for (std::size_t i = 1; i < t.size(); ++i) {
        // Commas are dropped, so members may be separated by commas or blanks alone. The names are
        // not checked until finish(), which lets the group stand before its attributes.
        if (t[i].k != Tok::Comma) v.second.push_back(t[i].s);
      }
    else fail("\"" + k + "\" is not an item of a variable group");
  }

  bool have_class_ = false;
  std::string block_, structure_, locator_, catalog_, pending_sd_;
  std::uint16_t catalog_set_ = 0;
  // These describe the block being read. klass_ serves attributes and actions alike, the other two
  // only attributes.
  bool persistent_ = false, klass_ = false, typed_ = false;
  kz::cdef::RsrcClass cls_;
  std::map<std::string, SdDef> structures_;
  std::vector<SdRef> sd_refs_;
  std::vector<Manager> managers_;
  std::vector<std::pair<VarClassSection, std::vector<std::string>>> var_classes_;
};

}  // namespace

// Returns true with *out filled, or false with *error set to "source:line: message"; error is
// written without a null check.
bool parse_class_source(const std::string& text, const std::string& source, Assembly* out, std::string* error) {
  Builder b;
  std::size_t at = 0, line_no = 0;
  try {
    while (at < text.size()) {
      // A last line without a newline is still read, while a newline at the very end adds no empty
      // line.
      std::size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      ++line_no;
      b.line(line);
    }
    // Problems found in finish() belong to no single line, so they are reported one past the last:
    // 11 for a text of 10 lines. *out is first touched here, so a failing line leaves it alone,
    // while a failure in finish() can leave it partly filled.
    ++line_no;
    *out = Assembly{};
    b.finish(out);
  } catch (const Failure& f) {
    *error = source + ":" + std::to_string(line_no) + ": " + f.what;
    return false;
  }
  return true;
}

}  // namespace kz::cdefasm
