/*
 * Turns a parsed class definition into a C++ header and source that hold its attribute and action
 * tables as constant arrays. write_tables parses the text into the model, scans the same text
 * again for facts the model does not carry, then hands both to a Writer. The Writer appends each
 * requested table to four streams, for enums, declarations, helper objects and rows, and header()
 * and source() join them afterwards, so all tables must be added first. Problems found on the way
 * are thrown as Failure and become an error text in write_tables.
 */
#include "cdefasm/class_tables.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "cdefasm/class_source.h"
#include "platform/kz_cu/kz_types.h"

namespace kz::cdefasm {

namespace {

// Thrown by the helpers here and caught in write_tables, so it does not leave this translation
// unit. The text gets its context added on the way up.
struct Failure {
  std::string what;
};
// Being noreturn, it can end a branch that yields no value, such as the default case in
// default_value.
[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

// What the definition's text says beyond its model: whether a block gives a
// default, and its "#>" lines.
struct BlockExtra {
  // Separates a default that was written down, even a zero one, from none given; only the former
  // produces a pointer in the row.
  bool has_default = false;
  // Set by "#> default none": the row gets nullptr although the block has a default line.
  bool no_default = false;
  // Clears bit 0x01 of the framework properties in a persistent row.
  bool not_public = false;
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Keyed "<part>:<name>" as TableSpec::part names the tables.
std::map<std::string, BlockExtra> scan_extras(const std::string& text) {
  std::map<std::string, BlockExtra> out;
  std::istringstream in(text);
  std::string key, line;
  for (int no = 1; std::getline(in, line); ++no) {
    try {
      std::vector<std::string> w = words(line);
      if (w.empty()) continue;
      bool indented = line[0] == ' ' || line[0] == '\t';
      // Must come before the plain "#" test below, which would skip these lines as comments. It
      // also precedes the indentation test, so a "#>" line in column 1 still belongs to the block
      // above it.
      if (w[0] == "#>") {
        if (key.empty()) fail("\"#>\" outside an attribute or action");
        BlockExtra& e = out[key];
        if (w.size() == 3 && w[1] == "not" && w[2] == "public") e.not_public = true;
        else if (w.size() == 3 && w[1] == "default" && w[2] == "none") e.no_default = true;
        else fail("\"" + line + "\" is no \"#>\" line");
        continue;
      }
      if (w[0][0] == '#') continue;
      if (!indented) {
        // Cleared first so that blocks of other kinds, such as structure or manager, do not pass
        // their lines to the previous attribute. "attribute persistent class Foo" gives "pc:Foo";
        // "action resource Bar" gives "ar:Bar".
        key.clear();
        if (w[0] == "attribute" && w.size() >= 4)
          key = std::string(w[1] == "persistent" ? "p" : "d") + (w[2] == "class" ? "c" : "r") + ":" + w[3];
        else if (w[0] == "action" && w.size() >= 3)
          key = std::string("a") + (w[1] == "class" ? "c" : "r") + ":" + w[2];
        continue;
      }
      if (w[0] == "default" && !key.empty()) out[key].has_default = true;
    } catch (const Failure& f) {
      // Rethrown with the line number; write_tables then puts the source name in front.
      fail("line " + std::to_string(no) + ": " + f.what);
    }
  }
  return out;
}

// The type number is the index into the list, so the order of the names is fixed: 2 gives KZ_INT32
// and 8 gives KZ_CHAR_PTR.
const char* type_name(std::uint32_t t) {
  static const char* const names[] = {
      "KZ_UNKNOWN",      "KZ_NONE",          "KZ_INT32",          "KZ_UINT32",           "KZ_INT64",
      "KZ_UINT64",       "KZ_FLOAT32",       "KZ_FLOAT64",        "KZ_CHAR_PTR",         "KZ_BINARY_PTR",
      "KZ_RSRC_HANDLE_PTR", "KZ_SD_PTR",     "KZ_SBS_PTR",        "KZ_INT32_ARRAY",      "KZ_UINT32_ARRAY",
      "KZ_INT64_ARRAY",  "KZ_UINT64_ARRAY",  "KZ_FLOAT32_ARRAY",  "KZ_FLOAT64_ARRAY",    "KZ_CHAR_PTR_ARRAY",
      "KZ_BINARY_PTR_ARRAY", "KZ_RSRC_HANDLE_PTR_ARRAY", "KZ_SD_PTR_ARRAY"};
  if (t >= sizeof names / sizeof names[0]) fail("data type " + std::to_string(t) + " is unknown");
  return names[t];
}

const char* var_type_name(std::uint32_t v) {
  static const char* const names[] = {"TAV_COUNTER", "TAV_QUANTITY", "TAV_STATE", "TAV_QUANTUM"};
  if (v > 3) fail("variable type " + std::to_string(v) + " is unknown");
  return names[v];
}

std::string hex(std::uint32_t v, int width = 0) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*x", width, v);
  return b;
}

// Quotes a text as a C string literal. Bytes outside printable ASCII become exactly three octal
// digits, so a digit that follows cannot join the escape: a newline before "7" gives \0127, which
// reads as \012 and then 7.
std::string c_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// The definition's attribute properties in the framework's bits.
std::uint32_t attr_properties(std::uint32_t d, const std::string& what) {
  // Unknown bits stop the run instead of being dropped silently. The two numberings differ, so the
  // bits are moved one by one: 0x03 becomes 0x24, and 0x30 becomes 0x03.
  if (d & ~0x3Fu) fail(what + ": properties " + hex(d) + " hold bits the tables do not know");
  return (d & 0x01 ? 0x20 : 0) | (d & 0x02 ? 0x04 : 0) | (d & 0x04 ? 0x10 : 0) | (d & 0x08 ? 0x08 : 0) |
         (d & 0x10 ? 0x02 : 0) | (d & 0x20 ? 0x01 : 0);
}

std::uint32_t action_properties(std::uint32_t d, const std::string& what) {
  if (d & ~0x2u) fail(what + ": properties " + hex(d) + " hold bits the tables do not know");
  return d & 0x2 ? 0x1 : 0;
}

// Builds an eight-byte bit set in which variety i is bit i % 8 of byte i / 8. Ranges 0..2 and 9
// give 0x07, 0x02 and six zeros. With no ranges the result is variety 1 alone, the preset 0x02.
std::string varieties(const std::optional<std::vector<kz::cdef::VarietyRange>>& v, const std::string& what) {
  std::uint8_t set[8] = {0x02, 0, 0, 0, 0, 0, 0, 0};
  if (v && !v->empty()) {
    for (auto& b : set) b = 0;
    for (const auto& r : *v) {
      // Keeps the index i / 8 below 8, and so must precede the loop.
      if (r.high >= 64) fail(what + ": a variety over 63");
      for (std::uint32_t i = r.low; i <= r.high; ++i) set[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
  }
  std::string out = "{";
  for (int i = 0; i < 8; ++i) out += (i ? ", " : "") + (set[i] ? hex(set[i], 2) : std::string("0"));
  return out + "}";
}

class Writer {
 public:
  // Keeps a reference to the class, which must outlive the Writer; the extras are moved in.
  Writer(const kz::cdef::RsrcClass& c, std::map<std::string, BlockExtra> extras) : c_(c), extras_(std::move(extras)) {}

  // The first letter of the part picks the kind of row and the second picks class or resource.
  // Rows and names are collected in the same loop, so both follow the order of the model's list.
  void table(const TableSpec& t) {
    std::vector<std::string> names;
    if (t.part == "pc" || t.part == "pr") {
      const auto& list = t.part == "pc" ? c_.pattrs_c : c_.pattrs;
      rows_ << "const RMPersAttrDefs " << t.array << "[" << count(t) << "] = {\n";
      for (std::size_t i = 0; i < list.size(); ++i) {
        names.push_back(list[i].name);
        persistent(t, list[i], i);
      }
      decls_ << "extern const RMPersAttrDefs " << t.array << "[" << count(t) << "];\n";
    } else if (t.part == "dc" || t.part == "dr") {
      const auto& list = t.part == "dc" ? c_.dattrs_c : c_.dattrs;
      rows_ << "const RMDynAttrDefs " << t.array << "[" << count(t) << "] = {\n";
      for (std::size_t i = 0; i < list.size(); ++i) {
        names.push_back(list[i].name);
        dynamic(t, list[i], i);
      }
      decls_ << "extern const RMDynAttrDefs " << t.array << "[" << count(t) << "];\n";
    } else if (t.part == "ac" || t.part == "ar") {
      const auto& list = t.part == "ac" ? c_.actions_c : c_.actions;
      rows_ << "const RMActionDefs " << t.array << "[" << count(t) << "] = {\n";
      for (std::size_t i = 0; i < list.size(); ++i) {
        names.push_back(list[i].name);
        action(t, list[i], i);
      }
      decls_ << "extern const RMActionDefs " << t.array << "[" << count(t) << "];\n";
    } else {
      fail("\"" + t.part + "\" is no table");
    }
    rows_ << "};\n\n";
    enums_ << "enum {\n";
    // The enumerator equals the row's index in the array, so names and rows must stay in step. The
    // count comes last and is the number of rows.
    for (std::size_t i = 0; i < names.size(); ++i) enums_ << "  " << t.prefix << names[i] << " = " << i << ",\n";
    enums_ << "  " << count(t) << " = " << names.size() << ",\n};\n";
  }

  std::string header(const std::string& source_name, const std::string& ns) const {
    // The enums go before the declarations because the count enumerator is the array bound there.
    return "// Made at build time by cdeftables from " + source_name +
           ": edit that file.\n#pragma once\n\n#include \"platform/norq_rmf/rm_defs.h\"\n\nnamespace " + ns + " {\n\n" +
           enums_.str() + "\n" + decls_.str() + "\n}  // namespace " + ns + "\n";
  }

  std::string source(const std::string& source_name, const std::string& include, const std::string& ns) const {
    // The generated source includes the generated header for more than the enums: a const array at
    // namespace scope has internal linkage unless an extern declaration comes first. The helper
    // objects precede the rows, which refer to them by name.
    return "// Made at build time by cdeftables from " + source_name + ": edit that file.\n#include \"" + include +
           "\"\n\n#include \"rmcommon/defs/sd_def.h\"\n\nnamespace " + ns + " {\n\nnamespace {\n\n"
           "[[maybe_unused]] constexpr auto& n = rmcommon::field_name;\n\n" +
           locals_.str() + "\n}  // namespace\n\n" + rows_.str() + "}  // namespace " + ns + "\n";
  }

 private:
  static std::string count(const TableSpec& t) { return t.count.empty() ? t.prefix + "Count" : t.count; }

  const BlockExtra* extra(const std::string& part, const std::string& name) const {
    auto it = extras_.find(part + ":" + name);
    return it == extras_.end() ? nullptr : &it->second;
  }

  // A structure as a local; its expression for a table row.
  std::string sd(const std::optional<kz::cdef::SdDef>& d, const std::string& local) {
    if (!d) return "nullptr";
    std::size_t n = d->fields.size();
    // An array of size zero is not valid C++, so an empty structure still gets room for one field
    // while its stored count stays 0. An absent structure, by contrast, becomes nullptr above.
    locals_ << "const rmcommon::SdDef<" << (n ? n : 1) << "> " << local << " = {" << n << ", {";
    for (std::size_t i = 0; i < n; ++i) {
      const auto& f = d->fields[i];
      locals_ << (i ? ", " : "") << "{" << type_name(f.type) << ", n(" << c_text(f.name) << ")}";
    }
    locals_ << "}};\n";
    return local + ".get()";
  }

  std::string default_value(const kz::cdef::Pattr& a, const std::string& local, const std::string& what) {
    const kz::cdef::Value& v = a.dflt;
    std::string member, value;
    switch (a.data_type) {
      // The value is held as raw bits, and the cast restores its width and sign: low bits
      // 0xffffffff print as -1 here and as 4294967295u for KZ_UINT32.
      case KZ_INT32: member = "val_int32"; value = std::to_string(static_cast<std::int32_t>(v.bits)); break;
      case KZ_UINT32: member = "val_uint32"; value = std::to_string(static_cast<std::uint32_t>(v.bits)) + "u"; break;
      case KZ_INT64: member = "val_int64"; value = std::to_string(static_cast<std::int64_t>(v.bits)) + "ll"; break;
      case KZ_UINT64: member = "val_uint64"; value = std::to_string(v.bits) + "ull"; break;
      case KZ_CHAR_PTR:
        // An absent or empty text returns before any helper object is written, so the row holds a
        // plain nullptr.
        if (!v.present || v.bytes.empty()) return "nullptr";
        member = "ptr_char";
        value = "const_cast<char*>(" + c_text(v.bytes) + ")";
        break;
      default: fail(what + ": the tables hold no default of type " + type_name(a.data_type));
    }
    locals_ << "const kz_value_t " << local << " = [] {\n  kz_value_t x{};\n  x." << member << " = " << value
            << ";\n  return x;\n}();\n";
    return "&" + local;
  }

  void persistent(const TableSpec& t, const kz::cdef::Pattr& a, std::size_t i) {
    std::string what = t.array + " " + a.name;
    // Array name plus row index keeps helper names apart within a table and between tables with
    // different array names.
    std::string local = t.array + "_" + std::to_string(i);
    // Rebuilds the key that scan_extras made: part "pc" and name "Foo" look up "pc:Foo".
    const BlockExtra* e = extra("p" + t.part.substr(1), a.name);
    std::string sd_expr = sd(a.sd, local + "_sd");
    std::string dflt = "nullptr";
    if (e && e->has_default && !e->no_default) dflt = default_value(a, local + "_default", what);
    // The mask works on the translated bits, where 0x01 comes from 0x20 in the definition.
    std::uint32_t props = attr_properties(a.props, what) & ~(e && e->not_public ? 0x01u : 0u);
    rows_ << "    {" << c_text(a.name) << ", " << type_name(a.data_type) << ", " << sd_expr << ", " << dflt << ", 0, "
          << hex(props) << ", " << varieties(a.varieties, what) << "},\n";
  }

  void dynamic(const TableSpec& t, const kz::cdef::Dattr& a, std::size_t i) {
    std::string what = t.array + " " + a.name;
    const BlockExtra* e = extra("d" + t.part.substr(1), a.name);
    if (e && (e->no_default || e->not_public)) fail(what + ": no \"#>\" line for a dynamic attribute");
    std::string sd_expr = sd(a.sd, t.array + "_" + std::to_string(i) + "_sd");
    std::uint32_t props = attr_properties(a.props, what);
    // A quantum carries no value.
    const char* type = a.var_type == kQuantum ? "KZ_NONE" : type_name(a.data_type);
    rows_ << "    {" << c_text(a.name) << ", " << type << ", " << sd_expr << ", " << var_type_name(a.var_type) << ", "
          << hex(props) << ", " << varieties(a.varieties, what) << "},\n";
  }

  void action(const TableSpec& t, const kz::cdef::Action& a, std::size_t i) {
    std::string what = t.array + " " + a.name;
    const BlockExtra* e = extra("a" + t.part.substr(1), a.name);
    if (e && (e->no_default || e->not_public)) fail(what + ": no \"#>\" line for an action");
    std::string local = t.array + "_" + std::to_string(i);
    std::string in = sd(a.sd_input, local + "_in");
    std::string out = sd(a.sd_resp, local + "_out");
    std::uint32_t props = action_properties(a.props, what);
    rows_ << "    {" << c_text(a.name) << ", " << in << ", " << out << ", " << hex(props) << ", "
          << varieties(a.varieties, what) << "},\n";
  }

  // Must match the position of TAV_QUANTUM in var_type_name.
  static constexpr std::uint32_t kQuantum = 3;  // the definition's vartype quantum
  const kz::cdef::RsrcClass& c_;
  std::map<std::string, BlockExtra> extras_;
  std::ostringstream enums_, decls_, locals_, rows_;
};

}  // namespace

// Splits "part:array:prefix" with an optional fourth piece for the count name; without it, count()
// uses the prefix plus "Count". Empty pieces are refused, so a trailing colon fails too. *out is
// left alone on failure, and whether the part exists is checked only in Writer::table.
bool parse_table_spec(const std::string& text, TableSpec* out) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (;;) {
    std::size_t colon = text.find(':', at);
    f.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (f.size() < 3 || f.size() > 4) return false;
  for (const auto& s : f)
    if (s.empty()) return false;
  *out = TableSpec{f[0], f[1], f[2], f.size() == 4 ? f[3] : ""};
  return true;
}

bool write_tables(const std::string& text, const std::string& source_name, const std::string& include,
                  const std::string& ns, const std::vector<TableSpec>& tables, Output* out, std::string* error) {
  kz::cdefasm::Assembly a;
  // The parser fills *error itself here, so no prefix is added.
  if (!kz::cdefasm::parse_class_source(text, source_name, &a, error)) return false;
  try {
    Writer w(a.file.cls, scan_extras(text));
    for (const TableSpec& t : tables) w.table(t);
    // Reached only when every table succeeded, so a Failure leaves *out unchanged.
    out->header = w.header(source_name, ns);
    out->source = w.source(source_name, include, ns);
  } catch (const Failure& f) {
    *error = source_name + ": " + f.what;
    return false;
  }
  return true;
}

}  // namespace kz::cdefasm
