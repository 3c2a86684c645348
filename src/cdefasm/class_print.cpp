// The readable form of a decoded class definition (the assembler's "-d").
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "cdefasm/class_source.h"
#include "proto/cdef/cdef_format.h"

namespace kz::cdefasm {

using kz::cdef::SdDef;
using kz::cdef::Value;

namespace {

// Types 0 to 12 index the table directly. From int32 on, the spellings are the keys of kTypes in
// class_source.cpp, so a printed type can be parsed again; a number outside the known types is
// printed as it is.
std::string type_name(std::uint32_t t) {
  static const char* names[] = {"unknown", "none", "int32", "uint32", "int64", "uint64", "float32", "float64",
                                "string", "binary", "handle", "sd", "sbs"};
  // An array type lies 11 above its element type, the same distance type_of adds when it parses
  // "[]".
  if (t >= KZ_INT32_ARRAY && t <= KZ_SD_PTR_ARRAY) return std::string(names[t - 11]) + "[]";
  return t <= 12 ? names[t] : std::to_string(t);
}

// Escapes the quote and the backslash, the two characters tokens() unescapes: a"b becomes "a\"b".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string hex(std::uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%" PRIx64, v);
  return b;
}

// Writes a value in the syntax value_of parses, calling itself for the elements of a list. An
// absent value gives the bare word none, which differs from a string holding that word, since
// strings are quoted.
std::string value_text(const Value& v) {
  if (!v.present) return "none";
  switch (v.type) {
    // A 32-bit number sits in the low half of bits, so it is narrowed first and given its sign
    // afterwards: 0xFFFFFFFF prints as -1.
    case KZ_INT32: return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(v.bits)));
    case KZ_UINT32: return std::to_string(static_cast<std::uint32_t>(v.bits));
    case KZ_INT64: return std::to_string(static_cast<std::int64_t>(v.bits));
    case KZ_UINT64: return hex(v.bits);
    case KZ_FLOAT32: {
      float f;
      std::uint32_t b = static_cast<std::uint32_t>(v.bits);
      std::memcpy(&f, &b, 4);
      char s[64];
      // Nine significant digits are enough to get the same float back from the text; a double
      // needs the seventeen used below.
      std::snprintf(s, sizeof s, "%.9g", static_cast<double>(f));
      return s;
    }
    case KZ_FLOAT64: {
      double d;
      std::memcpy(&d, &v.bits, 8);
      char s[64];
      std::snprintf(s, sizeof s, "%.17g", d);
      return s;
    }
    case KZ_CHAR_PTR: case KZ_BINARY_PTR: case KZ_SBS_PTR: return quoted(v.bytes);
    case KZ_RSRC_HANDLE_PTR: {
      kz_resource_handle_t h{};
      // Copies at most one handle. With fewer bytes stored, the remaining fields keep the zeros
      // they were initialised with.
      std::memcpy(&h, v.bytes.data(), v.bytes.size() < sizeof h ? v.bytes.size() : sizeof h);
      char s[128];
      std::snprintf(s, sizeof s, "\"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", h.header, h.location, h.id1, h.id2, h.id3, h.id4);
      return s;
    }
    default: break;
  }
  // Structured data and arrays end up here; a present list without elements prints as {}.
  std::string out = "{";
  for (std::size_t i = 0; i < v.elements.size(); ++i) {
    if (i) out += ", ";
    // Elements of structured data may differ in type, so each is led by its own, as in {int32 5,
    // string "a"}. Array elements share one type and go without it.
    if (v.type == KZ_SD_PTR) out += type_name(v.elements[i].type) + " ";
    out += value_text(v.elements[i]);
  }
  return out + "}";
}

// A range that covers one variety prints as a single number: {0,0} and {2,4} give "0, 2..4".
std::string varieties(const std::vector<kz::cdef::VarietyRange>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(v[i].low);
    if (v[i].high != v[i].low) out += ".." + std::to_string(v[i].high);
  }
  return out;
}

void valid_lines(std::ostringstream& o, const kz::cdef::ValidValues& vv, const char* indent) {
  for (const auto& e : vv.entries) {
    o << indent << "valid " << value_text(e.low);
    // Equal ends mean a single value; valid_of stores it that way when no upper end is written.
    if (!(e.high == e.low)) o << " .. " << value_text(e.high);
    if (e.disp_msgid) o << " label " << e.disp_msgid;
    o << "\n";
  }
}

// Structures are named by first use; equal definitions share a name.
class Structures {
 public:
  // Compares whole definitions, not names, so two uses of an equal structure get one entry. The
  // number is the list size before the new entry plus one, which makes the first structure1.
  std::string name(const SdDef& d) {
    for (const auto& [n, def] : list_)
      if (def == d) return n;
    std::string n = "structure" + std::to_string(list_.size() + 1);
    list_.push_back({n, d});
    return n;
  }
  void print(std::ostringstream& o) const {
    for (const auto& [n, d] : list_) {
      o << "\nstructure " << n << "\n";
      for (const auto& f : d.fields) {
        o << "  field " << f.name << " " << type_name(f.type);
        if (f.disp_msgid || f.dscr_msgid) o << " texts " << f.disp_msgid << " " << f.dscr_msgid;
        if (f.action_id) o << " action " << f.action_id;
        o << "\n";
        // Only type 1 carries a printable list; the parser sets it with the first "valid" line of
        // a field.
        if (f.valid_type == 1 && f.valid_vals) valid_lines(o, *f.valid_vals, "  ");
      }
    }
  }

 private:
  std::vector<std::pair<std::string, SdDef>> list_;
};

}  // namespace

std::string print_class_source(const kz::cdef::CdefFile& f) {
  const auto& c = f.cls;
  Structures sds;
  std::ostringstream o;
  o << "class " << c.name << "\n";
  o << "  id " << c.class_id << "\n";
  if (c.alias) o << "  alias " << *c.alias << "\n";
  o << "  properties " << hex(c.props) << "\n";
  o << "  version " << c.version << "\n";
  // The model keeps the locator as an index into the resource persistent attributes, while the
  // text gives its name. 0xFFFF means no locator, and an index past the list prints nothing.
  if (c.locator != 0xFFFF && c.locator < c.pattrs.size()) o << "  locator " << c.pattrs[c.locator].name << "\n";
  o << "  texts " << c.disp_msgid << " " << c.dscr_msgid << "\n";
  // The text has one catalog for the whole class, and finish() copies it into each map, so the
  // first map is enough to print it.
  if (!f.maps.empty() && f.maps[0].msg_file) o << "  catalog " << *f.maps[0].msg_file << " " << f.maps[0].dscr_msg_set << "\n";
  o << "  permissions " << c.perm_temp << " " << c.perm_temp_c << "\n";
  static const char* args[] = {"define", "undefine", "online", "offline", "reset"};
  // The words stand in the index order of c.args, so this table must change together with the
  // argument indices.
  for (int i = 0; i < kz::cdef::kCommandArgCount; ++i)
    if (c.args[i]) o << "  argument " << args[i] << " " << sds.name(*c.args[i]) << "\n";
  for (std::uint16_t d : c.depends) o << "  depends " << d << "\n";
  for (std::size_t m = 0; m < f.managers.size(); ++m) {
    o << "\nmanager " << f.managers[m].name << "\n";
    // A map names its manager by position, so the key ranges are gathered here under the right
    // one; a manager without maps gets no keys line.
    for (const auto& map : f.maps)
      if (map.rm_index == m) o << "  keys " << map.first_key << " " << map.last_key << "\n";
  }
  auto pattrs = [&](const std::vector<kz::cdef::Pattr>& list, const char* scope) {
    for (const auto& a : list) {
      o << "\nattribute persistent " << scope << " " << a.name << "\n";
      // The type goes out before the default and valid lines because the parser refuses values
      // until it knows the type.
      o << "  type " << type_name(a.data_type) << "\n";
      o << "  properties " << hex(a.props) << "\n";
      o << "  texts " << a.disp_msgid << " " << a.dscr_msgid << "\n";
      o << "  group " << a.group_msgid << " " << a.group_id << "\n";
      o << "  default " << value_text(a.dflt) << "\n";
      if (a.varieties) o << "  varieties " << varieties(*a.varieties) << "\n";
      if (a.valid_vals) valid_lines(o, *a.valid_vals, "  ");
      if (a.sd) o << "  structure " << sds.name(*a.sd) << "\n";
    }
  };
  auto dattrs = [&](const std::vector<kz::cdef::Dattr>& list, const char* scope) {
    static const char* vt[] = {"counter", "quantity", "state", "quantum"};
    for (const auto& a : list) {
      o << "\nattribute dynamic " << scope << " " << a.name << "\n";
      o << "  type " << type_name(a.data_type) << "\n";
      o << "  properties " << hex(a.props) << "\n";
      o << "  texts " << a.disp_msgid << " " << a.dscr_msgid << "\n";
      o << "  group " << a.group_msgid << " " << a.group_id << "\n";
      // The mask keeps the index within the four words.
      o << "  vartype " << vt[a.var_type & 3] << "\n";
      o << "  initial " << value_text(a.init) << "\n";
      o << "  minimum " << value_text(a.min) << "\n";
      o << "  maximum " << value_text(a.max) << "\n";
      if (a.express) o << "  expression " << quoted(*a.express) << " " << a.expr_desc << "\n";
      if (a.rearm) o << "  rearm " << quoted(*a.rearm) << " " << a.rearm_desc << "\n";
      if (a.range_desc) o << "  range " << a.range_desc << "\n";
      if (a.varieties) o << "  varieties " << varieties(*a.varieties) << "\n";
      if (a.valid_vals) valid_lines(o, *a.valid_vals, "  ");
      if (a.sd) o << "  structure " << sds.name(*a.sd) << "\n";
    }
  };
  pattrs(c.pattrs_c, "class");
  pattrs(c.pattrs, "resource");
  dattrs(c.dattrs_c, "class");
  dattrs(c.dattrs, "resource");
  auto actions = [&](const std::vector<kz::cdef::Action>& list, const char* scope) {
    for (const auto& a : list) {
      o << "\naction " << scope << " " << a.name << "\n";
      o << "  properties " << hex(a.props) << "\n";
      o << "  texts " << a.disp_msgid << " " << a.dscr_msgid << " " << a.confirm_msgid << "\n";
      o << "  timeout " << a.timeout << "\n";
      o << "  permissions " << hex(a.perms) << "\n";
      if (a.varieties) o << "  varieties " << varieties(*a.varieties) << "\n";
      if (a.sd_input) o << "  input " << sds.name(*a.sd_input) << "\n";
      if (a.sd_resp) o << "  response " << sds.name(*a.sd_resp) << "\n";
    }
  };
  actions(c.actions_c, "class");
  actions(c.actions, "resource");
  for (const auto& e : c.errors) {
    // The name on the block line is built from the id: 5 gives "error error5".
    o << "\nerror error" << e.error_id << "\n";
    o << "  id " << e.error_id << "\n";
    o << "  properties " << hex(e.props) << "\n";
    o << "  texts " << e.disp_msgid << " " << e.dscr_msgid << "\n";
    o << "  permissions " << hex(e.perms) << "\n";
  }
  for (const auto& v : f.var_classes) {
    o << "\nvariables " << v.name << "\n";
    o << "  observe " << v.obsv_interval << "\n";
    o << "  report " << v.report_interval << "\n";
    if (v.compat_name) o << "  compat " << *v.compat_name << "\n";
    o << "  members";
    for (std::uint32_t w : v.members) {
      // A member word holds an index in its low 15 bits and a flag that selects the class list.
      // Index 2 with the flag set prints "class:" and the name of the third class attribute; an
      // index past the list is passed over.
      bool klass = w & kz::cdef::varclass::kClassAttrBit;
      const auto& list = klass ? c.dattrs_c : c.dattrs;
      std::uint32_t i = w & 0x7FFF;
      if (i < list.size()) o << " " << (klass ? "class:" : "") << list[i].name;
    }
    o << "\n";
  }
  // Must come last: the sections above fill sds while they print, and a structure named after this
  // point would have no definition. The parser accepts the late definitions because it resolves
  // names at the end.
  sds.print(o);
  return o.str();
}

// Builds the ResourceManager stanza for one manager. Properties, user and condition lines appear
// only when set, but a missing stop command is written out as "none".
std::string mdef_text(const kz::cdef::RmDef& d) {
  std::ostringstream o;
  o << "ResourceManager\n";
  auto q = [](const std::string& s) { return quoted(s); };
  o << "\tClassKey=" << d.classkey << "\n";
  o << "\tStartCommand=" << q(d.start_cmd) << "\n";
  o << "\tStopCommand=" << q(d.stop_cmd.empty() ? std::string("none") : d.stop_cmd) << "\n";
  o << "\tStartTime=" << d.start_time << "\n";
  if (d.props) {
    static const struct {
      const char* name;
      std::uint16_t bit;
    } words[] = {{"MkDirs", 0x1}, {"AutoStart", 0x2}, {"ReqClCfgStat", 0x4}, {"ReqIPStat", 0x10},
                 {"ReqPeerNodeStat", 0x20}, {"ReqManagedNodeStat", 0x40}, {"ReqMCPNodeStat", 0x80}};
    std::string list;
    // Joins the words of the set bits with commas, so 0x3 gives "MkDirs,AutoStart".
    for (const auto& w : words)
      if (d.props & w.bit) list += (list.empty() ? "" : ",") + std::string(w.name);
    o << "\tProperties=" << list << "\n";
  }
  if (!d.user_name.empty()) o << "\tUserName=" << q(d.user_name) << "\n";
  if (!d.condition_name.empty()) o << "\tStartCondition=" << q(d.condition_name) << "\n";
  return o.str();
}

}  // namespace kz::cdefasm
