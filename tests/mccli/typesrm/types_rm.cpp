// A typed test resource manager for the resource commands' tests. It serves the
// class ZEQ.TestTypes on the resource-manager stream: every persistent value a
// define or set gives is kept as it came (any type: numbers, strings, binaries,
// handles, structured data, arrays) and answered back to queries; enumerations
// take select strings over those values; the action Echo answers with its
// input; online, offline, reset, define and undefine write the arguments they
// got to the manager's log. It ends when the daemon's connection closes.
//
// Its directory is the setting TAV_TEST_RM_DIR: "types-script" (read at start)
// and "types-log" (one line per command, appended). The lock and socket
// directories follow KZ_TAV_VAR_DIR as the daemon's do.
//
// Script lines (# comments):
//   resource NAME              a resource defined from the start
//   error CODE ERR [TEXT]      every command CODE (hex) is answered with error ERR (hex)
//   fail CODE NAME ERR [TEXT]  commands CODE on the resource NAME are answered with ERR
//   refuse ATTR ERR [TEXT]     a set of ATTR is refused with ERR (the others are set)
//   unsupported ATTR           queries of ATTR are answered that it is not supported
//   attr-error ATTR ERR [TEXT] queries of ATTR are answered with ERR
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kz_cu/expr/cu_expr.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/responses.h"
#include "proto/rm_stream/rm_paths.h"
#include "proto/rm_stream/values.h"
#include "tests/tavd/support/test_manager_answers.h"
#include "tests/tavd/support/test_manager_io.h"

namespace {

constexpr std::uint16_t kClassId = 212;
constexpr std::uint32_t kErrNotDefined = 0x10001, kErrBadValue = 0x10003;

// The class's attributes, ids in definition order (resource and class apart).
struct AttrDef {
  const char* name;
  std::int32_t id;
  std::uint32_t type;
  bool klass;
};
// Ids are unique only within one kind: 0 is Motto on the class and Name on a resource. A look-up
// by id therefore needs the klass flag as well.
const AttrDef kAttrs[] = {
    {"Motto", 0, KZ_CHAR_PTR, true},         {"Limits", 1, KZ_INT64_ARRAY, true},
    {"Name", 0, KZ_CHAR_PTR, false},         {"I32", 1, KZ_INT32, false},
    {"U32", 2, KZ_UINT32, false},            {"I64", 3, KZ_INT64, false},
    {"U64", 4, KZ_UINT64, false},            {"F32", 5, KZ_FLOAT32, false},
    {"F64", 6, KZ_FLOAT64, false},           {"Text", 7, KZ_CHAR_PTR, false},
    {"Bin", 8, KZ_BINARY_PTR, false},        {"Ref", 9, KZ_RSRC_HANDLE_PTR, false},
    {"Info", 10, KZ_SD_PTR, false},          {"I32s", 11, KZ_INT32_ARRAY, false},
    {"U32s", 12, KZ_UINT32_ARRAY, false},    {"I64s", 13, KZ_INT64_ARRAY, false},
    {"U64s", 14, KZ_UINT64_ARRAY, false},    {"F32s", 15, KZ_FLOAT32_ARRAY, false},
    {"F64s", 16, KZ_FLOAT64_ARRAY, false},   {"Texts", 17, KZ_CHAR_PTR_ARRAY, false},
    {"Bins", 18, KZ_BINARY_PTR_ARRAY, false}, {"Refs", 19, KZ_RSRC_HANDLE_PTR_ARRAY, false},
    {"Infos", 20, KZ_SD_PTR_ARRAY, false},   {"NodeList", 21, KZ_UINT32_ARRAY, false},
};
const AttrDef* attr_by_id(bool klass, std::int32_t id) {
  for (const AttrDef& a : kAttrs)
    if (a.klass == klass && a.id == id) return &a;
  return nullptr;
}
// Searches both kinds, so a caller that wants resource attributes only has to check klass itself,
// as sel_name_cb does.
const AttrDef* attr_by_name(const std::string& n) {
  for (const AttrDef& a : kAttrs)
    if (n == a.name) return &a;
  return nullptr;
}

// A value as it came, its pointer parts owned.
struct Value {
  // The type decides whether the destructor frees v, so the two must always change together.
  // KZ_NONE means nothing is owned.
  std::uint32_t type = KZ_NONE;
  kz_value_t v{};
  Value() = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // The source is left as KZ_NONE; otherwise both objects would free the same pointer.
  Value(Value&& o) noexcept : type(o.type), v(o.v) { o.type = KZ_NONE; }
  // Swapping hands the old value to the source, whose destructor frees it later.
  Value& operator=(Value&& o) noexcept {
    std::swap(type, o.type);
    std::swap(v, o.v);
    return *this;
  }
  ~Value() {
    if (rmp::type_is_pointer(type)) rmp::free_value(type, v);
  }
};
// Decodes one value of a command into *out, which is left untouched on failure. KZ_NONE counts as
// a value and succeeds without decoding.
bool read_value(const rmp::View& area, std::uint32_t type, rmp::Slot slot, Value* out) {
  Value x;
  x.type = type;
  if (type == KZ_NONE) {
    *out = std::move(x);
    return true;
  }
  if (!rmp::decode_value(area, type, slot, &x.v)) {
    // Nothing was decoded into x, so its type is cleared before the destructor would try to free
    // v.
    x.type = KZ_NONE;
    return false;
  }
  *out = std::move(x);
  return true;
}

struct Resource {
  std::string name;
  kz_resource_handle_t handle{};
  // Keyed by attribute id. An id without an entry is an attribute never given a value, which
  // queries answer as KZ_NONE.
  std::map<std::int32_t, Value> values;
  // Position in g_rsrcs, set by the bind command; it means nothing until bound is true.
  std::uint32_t index = 0;
  bool bound = false, defined = true;
};

struct Rule {
  std::uint32_t error = 0;
  std::string text;
};

std::string g_dir;
// Appending may move the elements, so a Resource pointer or reference must not be kept across
// add_resource.
std::vector<Resource> g_rsrcs;  // never shrinks: a resource's index is its tag's
std::map<std::int32_t, Value> g_class;
std::map<std::uint16_t, Rule> g_errors;
std::map<std::pair<std::uint16_t, std::string>, Rule> g_fails;
std::map<std::string, Rule> g_refuse, g_attr_errors;
std::vector<std::string> g_unsupported;
std::uint32_t g_next_id = 1;
int g_daemon = -1;

void logf(const char* fmt, ...) {
  if (g_dir.empty()) return;
  va_list ap;
  va_start(ap, fmt);
  testmgr::append_line(g_dir + "/types-log", fmt, ap);
  va_end(ap);
}

// Command arguments for the log: "[type value,...]" of numbers and texts.
std::string sd_text(const rmp::View& area, const rmp::ArgValue& arg) {
  if (arg.type != KZ_SD_PTR) return "none";
  Value x;
  if (!read_value(area, KZ_SD_PTR, arg.slot, &x) || !x.v.ptr_sd) return "none";
  std::string s = "[";
  for (std::uint32_t i = 0; i < x.v.ptr_sd->count; ++i) {
    const kz_sd_element_t& e = x.v.ptr_sd->elements[i];
    char b[64];
    switch (e.type) {
      case KZ_INT32: std::snprintf(b, sizeof b, "%d", e.value.val_int32); break;
      case KZ_UINT32: std::snprintf(b, sizeof b, "%u", e.value.val_uint32); break;
      case KZ_CHAR_PTR: std::snprintf(b, sizeof b, "%s", e.value.ptr_char ? e.value.ptr_char : ""); break;
      default: std::snprintf(b, sizeof b, "type%u", e.type); break;
    }
    s += (i ? "," : "") + std::string(b);
  }
  return s + "]";
}

Resource* by_handle(const kz_resource_handle_t& h) { return testmgr::defined_by_handle(g_rsrcs, h); }
// Finds the resource behind a command target. Tags come from binding, so a resource that is
// unbound or undefined is not found even if its index fits.
Resource* by_tag(std::uint64_t tag) {
  std::uint32_t index = rmp::tag_index(tag);
  for (Resource& r : g_rsrcs)
    if (r.defined && r.bound && r.index == index) return &r;
  return nullptr;
}

// Gives the new resource the next handle id and stores its name as attribute 0 too, so queries and
// select strings can read Name. The returned reference is good until the next call.
Resource& add_resource(const std::string& name) {
  Resource r;
  r.name = name;
  r.handle.header = kClassId;
  r.handle.id4 = g_next_id++;
  Value v;
  v.type = KZ_CHAR_PTR;
  // The copy belongs to the Value, which frees it; the caller's string must not be stored here.
  v.v.ptr_char = strdup(name.c_str());
  r.values[0] = std::move(v);
  g_rsrcs.push_back(std::move(r));
  return g_rsrcs.back();
}

// ---- select strings over the persistent values
int sel_name_cb(void*, cu_expr_name_info_t* info) {
  const AttrDef* a = attr_by_name(info->name);
  // A nonzero return makes the compilation fail, so a select string naming an unknown or a class
  // attribute matches no resource.
  if (!a || a->klass) return 5;
  info->id = a->id;
  info->type = static_cast<kz_data_type_t>(a->type);
  return 0;
}
int sel_value_cb(void* data, const cu_expr_ref_t* ref, kz_value_t* value) {
  auto* r = static_cast<Resource*>(data);
  auto it = r->values.find(ref->id);
  // An attribute without a value is reported as a failure, which makes matches treat the resource
  // as not selected.
  if (it == r->values.end() || it->second.type == KZ_NONE) return 1;
  *value = it->second.v;
  return 0;
}
// An empty select string takes every resource; one that does not compile or cannot be evaluated
// for r takes none. The expression is compiled anew for each resource and freed whether or not the
// evaluation succeeded.
bool matches(const std::string& select, Resource& r) {
  if (select.empty()) return true;
  cu_expr_handle_t e = 0;
  if (cu_comp_expr_1(select.c_str(), 0, sel_name_cb, nullptr, &e) != 0) return false;
  int result = 0;
  bool ok = cu_exec_expr_1(e, 0, sel_value_cb, &r, &result) == 0 && result;
  cu_free_expr_1(e, 0);
  return ok;
}

rmp::ErrorArea error_area(std::uint32_t code, const std::string& text) {
  return testmgr::error_area(code, text, "The typed test manager refused the command.", "types_rm.cat");
}

// The error a script gives a command on a target, or none.
const Rule* rule_for(std::uint16_t code, const Resource* r) {
  // An "error" rule for the command code wins over a "fail" rule for the same code and resource.
  // Without a resource only the first kind can apply.
  auto it = g_errors.find(code);
  if (it != g_errors.end()) return &it->second;
  if (r) {
    auto f = g_fails.find({code, r->name});
    if (f != g_fails.end()) return &f->second;
  }
  return nullptr;
}

// Builds the answer of one command for one target. Messages that must reach the daemon behind the
// answers go to *after, which handle_group sends last.
rmp::Bytes answer(std::uint16_t code, const rmp::View& cmd, const rmp::CommandGroup& g, std::uint32_t ci,
                  const rmp::Target& t, std::vector<rmp::Bytes>* after) {
  rmp::ResponseHeader h = testmgr::response_header(code, g, ci, t);
  bool klass = t.kind == rmp::kTargetClass;
  Resource* r = klass ? nullptr : by_tag(t.value);
  const char* who = klass ? "-" : r ? r->name.c_str() : "?";
  rmp::ErrorArea missing = error_area(kErrNotDefined, "The resource is not defined.");
  rmp::ErrorArea scripted;
  const rmp::ErrorArea* err = nullptr;
  // A scripted error comes before the missing-resource error, so a script can choose what an
  // unknown target is told. err points at locals of this call and stays null when the command may
  // go ahead.
  if (const Rule* rule = rule_for(code, r)) {
    scripted = error_area(rule->error, rule->text);
    err = &scripted;
  } else if (!klass && !r) {
    err = &missing;
  }
  // Null only for a resource target that was not found, and then err is set. The cases below test
  // err before they use values.
  std::map<std::int32_t, Value>* values = klass ? &g_class : r ? &r->values : nullptr;
  switch (code) {
    case rmp::kCmdBindRccp:
      return testmgr::answer_bind_rccp(h, cmd);
    case rmp::kCmdBindRcp:
      return testmgr::answer_bind_rcp(h, cmd, [&](const rmp::BindRcpEntry& e, rmp::BindRcpOut& o) {
        // Binding goes by handle, because the tag is only made here. The tag carries the position
        // in g_rsrcs, which by_tag later takes out again; that is why resources are never erased.
        if (Resource* x = by_handle(e.handle)) {
          x->bound = true;
          x->index = static_cast<std::uint32_t>(x - g_rsrcs.data());
          o.tag = rmp::make_tag(kClassId, x->index);
        } else {
          o.error = missing;
        }
      });
    case rmp::kCmdUnbindRcp:
      return testmgr::answer_unbind_rcp(h, cmd, g_rsrcs);
    case rmp::kCmdEnumRsrc:
    case rmp::kCmdEnumSelectRsrc: {
      std::string select;
      rmp::read_enumerate(cmd, &select);
      // Logged before the error check, so refused enumerations appear in the log as well.
      logf("enumerate %s", select.c_str());
      if (err) return rmp::make_handles_rsp(h, err, {});
      std::vector<kz_resource_handle_t> hs;
      for (Resource& x : g_rsrcs)
        if (x.defined && matches(select, x)) hs.push_back(x.handle);
      return rmp::make_handles_rsp(h, nullptr, hs);
    }
    case rmp::kCmdDefineRsrc: {
      rmp::DefineCmd d;
      rmp::read_define(cmd, &d);
      std::map<std::int32_t, Value> got;
      // Values are decoded before anything is created. One that cannot be decoded is left out but
      // still counted in the log line, and a repeated id keeps its last value.
      for (const rmp::ValueEntry& v : d.values) {
        Value x;
        if (read_value(d.area, v.type, v.slot, &x)) got[v.id] = std::move(x);
      }
      // The count test comes first because operator[] would add an empty entry for id 0.
      std::string name = got.count(0) && got[0].type == KZ_CHAR_PTR && got[0].v.ptr_char ? got[0].v.ptr_char : "unnamed";
      logf("define %s values %zu args %s", name.c_str(), d.values.size(), sd_text(d.area, d.arg).c_str());
      // rule_for needs an existing resource, so the "fail" rule is looked up by the name the new
      // one would get. The precedence is the same: the rule for the code first.
      auto f = g_fails.find({code, name});
      if (g_errors.count(code) || f != g_fails.end()) {
        const Rule& rule = g_errors.count(code) ? g_errors[code] : f->second;
        rmp::ErrorArea e = error_area(rule.error, rule.text);
        return rmp::make_define_rsp(h, kz_resource_handle_t{}, &e);
      }
      // The reference n stays valid because nothing is appended while the given values are moved
      // in; they replace the Name entry add_resource made if id 0 was given.
      Resource& n = add_resource(name);
      for (auto& [id, v] : got) n.values[id] = std::move(v);
      return rmp::make_define_rsp(h, n.handle, nullptr);
    }
    case rmp::kCmdUndefineRsrc: {
      rmp::UndefineCmd u;
      rmp::read_undefine(cmd, &u);
      // The resource is taken from the handle in the command, not from the target's tag, so the
      // rule is looked up again for it.
      Resource* x = by_handle(u.handle);
      logf("undefine %s args %s", x ? x->name.c_str() : "?", sd_text(u.area, u.arg).c_str());
      const Rule* rule = rule_for(code, x);
      rmp::ErrorArea e = rule ? error_area(rule->error, rule->text) : missing;
      if (rule || !x) return rmp::make_define_rsp(h, u.handle, &e);
      // The entry stays in the vector and is only marked, which keeps the indexes in other
      // resources' tags right. The notification goes to *after, so the daemon has the answer
      // before it hears that the resource is gone.
      x->defined = false;
      after->push_back(rmp::make_rsrcs_undefined(kClassId, {x->handle}));
      return rmp::make_define_rsp(h, u.handle, nullptr);
    }
    case rmp::kCmdGetAttrValue:
    case rmp::kCmdEnablePattrNot:
      // The first reason that applies wins: an error for the whole command, an unknown id, an
      // "unsupported" line, an "attr-error" line. Only then is the stored value given, or KZ_NONE
      // if there is none.
      return testmgr::answer_values(h, cmd, [&](std::int32_t id, rmp::ValueRspOut& o) {
        const AttrDef* a = attr_by_id(klass, id);
        if (err) {
          o.error = *err;
        } else if (!a) {
          o.error = error_area(rmp::kErrNotSupported, "no such attribute");
        } else if (std::find(g_unsupported.begin(), g_unsupported.end(), a->name) != g_unsupported.end()) {
          o.error = error_area(rmp::kErrNotSupported, "not supported");
        } else if (g_attr_errors.count(a->name)) {
          o.error = error_area(g_attr_errors[a->name].error, g_attr_errors[a->name].text);
        } else {
          auto it = values->find(id);
          if (it == values->end()) {
            o.type = KZ_NONE;
          } else {
            o.type = it->second.type;
            o.value = it->second.v;
          }
        }
      });
    case rmp::kCmdDisablePattrNot:
    case rmp::kCmdStopMonitor:
      return testmgr::answer_stops(h, code, cmd, [](std::int32_t) {});
    case rmp::kCmdStartMonitor:
      return testmgr::answer_monitors(h, cmd, [](const rmp::MonitorItem&, rmp::MonitorRspOut& o) {
        o.error = error_area(rmp::kErrNotSupported, "no dynamic attributes");
      });
    case rmp::kCmdSetAttrValue: {
      std::string ids;
      // Each value is judged alone, so a refused one does not stop the others. The type must equal
      // the attribute's exactly. The last part of the second test decodes into x, so the branches
      // after it hold a decoded value; a refused one is freed with x.
      rmp::Bytes b = testmgr::answer_sets(h, cmd, [&](const rmp::ValueEntry& v, const rmp::View& area, rmp::IndexOut& o) {
        const AttrDef* a = attr_by_id(klass, v.id);
        Value x;
        if (err) o.error = *err;
        else if (!a || a->type != v.type || !read_value(area, v.type, v.slot, &x))
          o.error = error_area(kErrBadValue, "The value is not accepted.");
        else if (g_refuse.count(a->name))
          o.error = error_area(g_refuse[a->name].error, g_refuse[a->name].text);
        else
          (*values)[v.id] = std::move(x);
        ids += " " + std::to_string(v.id);
      });
      // Logged after answer_sets because the callback gathers the ids, refused ones included. Ids
      // 1 and 7 on a resource "job" give "set job 1 7".
      logf("set %s%s", who, ids.c_str());
      return b;
    }
    case rmp::kCmdInvokeAction: {
      rmp::ActionCmd a;
      rmp::read_action(cmd, &a);
      logf("action %s %d", who, a.action_id);
      if (err) return rmp::make_action_rsp(h, err, {});
      rmp::ActionOut o;
      // The answer takes its result from input, whose destructor frees the data, so input has to
      // live until make_action_rsp has returned. Any action id is treated alike, and input that is
      // not structured data gets an answer without a result.
      Value input;
      if (a.input.type == KZ_SD_PTR && read_value(a.area, KZ_SD_PTR, a.input.slot, &input) && input.v.ptr_sd) {
        o.has_result = true;
        o.result = input.v;
        return rmp::make_action_rsp(h, nullptr, {o});
      }
      return rmp::make_action_rsp(h, nullptr, {o});
    }
    case rmp::kCmdOnline:
    case rmp::kCmdOffline:
    case rmp::kCmdReset: {
      rmp::StateCmd s;
      rmp::read_state_command(cmd, &s);
      const char* what = code == rmp::kCmdOnline ? "online" : code == rmp::kCmdOffline ? "offline" : "reset";
      // The line is written even if the command is then refused, so a test sees that it arrived.
      logf("%s %s nodes %zu options %u args %s", what, who, s.node_ids.size(), s.options, sd_text(s.area, s.arg).c_str());
      return rmp::make_simple_rsp(h, err);
    }
    case rmp::kCmdRefreshConfig:
      logf("refresh");
      return rmp::make_simple_rsp(h, err);
    case rmp::kCmdValidateHandles:
      return testmgr::answer_validate_handles(h, cmd, g_rsrcs, missing);
    default: {
      rmp::ErrorArea none;
      return rmp::make_simple_rsp(h, err ? err : &none);
    }
  }
}

void send_now(const std::vector<rmp::Bytes>& messages) { testmgr::send_stream(g_daemon, messages); }

void handle_group(const rmp::View& msg) {
  rmp::CommandGroup g;
  if (!rmp::read_command_group(msg, &g)) {
    logf("bad group");
    return;
  }
  std::vector<rmp::Bytes> out, after;
  for (std::size_t i = 0; i < g.commands.size(); ++i) {
    std::uint16_t code = rmp::command_code(g.commands[i]);
    for (const rmp::Target& t : g.targets) {
      // A target takes part from the command at its slot on: one with slot 1 is passed over for
      // command 0 and answered for command 1 and later ones.
      if (t.slot > i) continue;
      out.push_back(answer(code, g.commands[i], g, static_cast<std::uint32_t>(i), t, &after));
    }
  }
  // Answers go first, then the notifications they caused.
  send_now(out);
  send_now(after);
}

void handle_stream(const std::uint8_t* p, std::size_t n) {
  bool read = testmgr::each_message(p, n, [](std::uint8_t kind, const rmp::View& m) {
    // Of the other messages only the client id notification gets a reply; the rest are ignored.
    if (kind == rmp::kCommandGroup) handle_group(m);
    else if (m.u16(4) == rmp::kNotClientId) send_now({rmp::make_shmseg_ready(rmp::kNone)});
  });
  if (!read) logf("bad stream");
}

void read_script() {
  testmgr::each_script_line(g_dir + "/types-script", [](const std::string& s) {
    std::istringstream in(s);
    std::string op, a, b, c, rest;
    in >> op >> a;
    // Base 16 with or without "0x"; text that is not a number gives 0.
    auto hex = [](const std::string& x) { return static_cast<std::uint32_t>(std::strtoul(x.c_str(), nullptr, 16)); };
    // Takes the rest of the line without the one space that >> left in front, so it may only run
    // after the operands are read. "error 1a 10001 Not now" stores error 0x10001 with the text
    // "Not now" under code 0x1a.
    auto tail = [&] {
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      return rest;
    };
    if (op == "resource") {
      add_resource(a);
    } else if (op == "error") {
      in >> b;
      g_errors[static_cast<std::uint16_t>(hex(a))] = {hex(b), tail()};
    } else if (op == "fail") {
      in >> b >> c;
      g_fails[{static_cast<std::uint16_t>(hex(a)), b}] = {hex(c), tail()};
    } else if (op == "refuse") {
      in >> b;
      g_refuse[a] = {hex(b), tail()};
    } else if (op == "attr-error") {
      in >> b;
      g_attr_errors[a] = {hex(b), tail()};
    } else if (op == "unsupported") {
      g_unsupported.push_back(a);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "-s") return 0;  // the stop command
  std::string name = argc > 1 ? argv[1] : "TypesRM";
  ::signal(SIGPIPE, SIG_IGN);
  if (const char* d = std::getenv("TAV_TEST_RM_DIR")) g_dir = d;
  // The class's values start as its definition's defaults.
  g_class[0].type = KZ_CHAR_PTR;
  // Allocated on the heap like decoded values, because a later set replaces them and the old ones
  // are then freed through Value.
  g_class[0].v.ptr_char = strdup("none yet");
  auto* limits = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
  limits->count = 2;
  limits->elements[0].val_int64 = -1;
  limits->elements[1].val_int64 = 2;
  g_class[1].type = KZ_INT64_ARRAY;
  g_class[1].v.ptr_array = limits;
  // Read before the socket exists, so the scripted resources are in place when the first command
  // comes.
  read_script();
  // The order matters: the lock is taken before the socket is set up, and the announcement comes
  // last, when there is a socket for the daemon to connect to.
  if (!testmgr::take_lock(name)) return 2;
  int listener = testmgr::listen_at(rmp::rm_socket(rmp::default_soc_dir(), name), 4);
  if (listener < 0) return 2;
  testmgr::announce(name);
  rmp::Bytes in;
  // Bounded: the daemon connects soon after the announcement, and the manager
  // ends with its connection.
  for (int waited = 0;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {g_daemon, POLLIN, 0}};
    int n = ::poll(fds, g_daemon >= 0 ? 2 : 1, 1000);
    // Only one-second timeouts without a connection count, so the manager gives up after about a
    // minute; once connected it may stay idle for any time.
    if (n == 0 && g_daemon < 0 && ++waited > 60) return 3;
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        // A new connection replaces the old one. Half-read input of the old one is dropped, and
        // clearing bound makes its tags useless until the resources are bound again.
        if (g_daemon >= 0) ::close(g_daemon);
        g_daemon = c;
        in.clear();
        for (Resource& r : g_rsrcs) r.bound = false;
      }
    }
    // While poll watches the listener alone, fds[1] keeps its zero revents, so the first
    // connection is read in the next round.
    if (g_daemon >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      testmgr::ReadResult got = testmgr::read_streams(g_daemon, in, handle_stream);
      // The daemon closing the connection is the normal end, with status 0; a message length that
      // cannot be right ends with 4.
      if (got == testmgr::ReadResult::kClosed) return 0;
      if (got == testmgr::ReadResult::kBadLength) return 4;
    }
  }
}
