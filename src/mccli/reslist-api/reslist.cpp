// reslist-api: lists resources and resource classes with their attributes,
// one line per resource or per peer domain, fields joined by the output
// delimiter (usage: set 14 of "mccli.cat", or reslist-api -h).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_operands.h"
#include "mccli/lib/mccli_ops.h"
#include "mccli/lib/mccli_options.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_target.h"
#include "mccli/lib/mccli_texts.h"

namespace {

using mccli::kByHandle;
using mccli::kClass;

struct RsrcDesc : mccli::Target {
  bool wildcard = false;
  char** names = nullptr;  // the operand's own names or a copy of -a's
  unsigned count = 0;
  char** pds = nullptr;
  unsigned pd_count = 0;
};

struct Flags {
  bool d = false, m = false, n = false, p = false, q = false, t = false, u = false;
} f;

mccli::CommonOptions opts;
mc_sess_hndl_t session = 0;

char** a_names = nullptr;
unsigned a_count = 0;
bool a_wildcard = false;

void free_desc(RsrcDesc& d) {
  std::free(d.names);
  mccli_free_nodename_list(d.pds, d.pd_count);
  d.names = nullptr;
  d.pds = nullptr;
}

// The attribute names after the operand's class pieces, or a copy of -a's.
bool take_names(RsrcDesc& d, const std::string* rest) {
  if (rest && !rest->empty()) {
    int wc = 0;
    if (mccli_parse_name_list(rest->c_str(), opts.in_sep.c_str(), &d.names, &d.count, &wc) != 0) return false;
    d.wildcard = wc != 0;
    if (d.count) return true;
  }
  if (mccli_copy_name_list(a_names, a_count, &d.names, &d.count) != 0) return false;
  d.wildcard = a_wildcard;
  return true;
}

bool parse_operand(int opt, const std::string& arg, RsrcDesc& d) {
  std::string rest;
  switch (opt) {
    case 'c': {
      d.kind = kClass;
      d.class_name = mccli::before_sep(arg, opts.in_sep, 1);
      d.operand = d.class_name;
      bool has = mccli::after_sep(arg, opts.in_sep, 1, &rest);
      return take_names(d, has ? &rest : nullptr);
    }
    case 'C': {
      d.kind = kClass;
      d.class_name = mccli::before_sep(arg, opts.in_sep, 1);
      d.operand = mccli::before_sep(arg, opts.in_sep, 2);
      std::string pds = mccli::piece(arg, opts.in_sep, 1);
      if (!pds.empty() && mccli_parse_nodename_list(pds.c_str(), &d.pds, &d.pd_count) != 0) return false;
      bool has = mccli::after_sep(arg, opts.in_sep, 2, &rest);
      return take_names(d, has ? &rest : nullptr);
    }
    case 'o': case 'r': case 's': {
      mccli::TargetForms forms;
      forms.numeric_nodes = false;
      int at = mccli::parse_target(opt, arg, opts.in_sep, forms, d);
      if (at < 0) return false;
      bool has = mccli::after_sep(arg, opts.in_sep, at, &rest);
      return take_names(d, has ? &rest : nullptr);
    }
  }
  return false;
}

// Fields of one output line: each after the first is preceded by the delimiter.
struct Line {
  bool first = true;
  void sep() {
    if (!first) std::fputs(opts.out_sep.c_str(), stdout);
    first = false;
  }
  void plain(const char* s) {
    sep();
    std::fputs(s ? s : "", stdout);
  }
  void str(const char* s) {
    sep();
    mccli_output_string(stdout, s);
  }
};

// The properties, display name and kind of an attribute's definition.
struct DefInfo {
  unsigned props = 0;
  const char* display = nullptr;
  kz_data_type_t type = KZ_UNKNOWN;
  int kind = MCCLI_ATTR_PERSISTENT;
};

bool attr_info(const RsrcDesc& d, const std::string& cls, const char* name, DefInfo* info) {
  void* def = nullptr;
  int kind = 0;
  int rc = d.kind == kClass ? mccli_get_class_attr_def(session, cls.c_str(), name, f.q, &kind, &def)
                            : mccli_get_attr_def(session, cls.c_str(), name, f.q, &kind, &def);
  if (rc != 0) return false;
  info->kind = kind;
  if (kind == MCCLI_ATTR_PERSISTENT) {
    auto* p = static_cast<mc_qdef_pattr_rsp_t*>(def);
    info->props = p->mc_properties;
    info->display = p->mc_display_name;
    info->type = p->mc_data_type;
  } else {
    auto* p = static_cast<mc_qdef_dattr_rsp_t*>(def);
    info->props = p->mc_properties;
    info->display = p->mc_display_name;
    info->type = p->mc_data_type;
  }
  return true;
}

// The fields before an attribute's value that the flags ask for, then the
// delimiter before the value.
void lead_fields(Line& line, const char* name, const DefInfo& info, const char* type_name) {
  if (f.n) line.str(name);
  if (f.q) line.str(info.display);
  if (f.t) line.plain(type_name);
  if (f.p) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", info.props);
    line.plain(b);
  }
  if (f.d) line.plain(info.kind == MCCLI_ATTR_PERSISTENT ? "p" : "d");
  line.sep();
}

// The fields of one attribute; false when its definition could not be had.
bool attr_fields(Line& line, const RsrcDesc& d, const std::string& cls, const char* name, const mc_attribute_t* v) {
  DefInfo info;
  // A value of type KZ_NONE is the daemon's "no value": the definition gives the type.
  bool valued = v && v->mc_at_dtype != KZ_NONE;
  if (f.p || f.q || f.d || (f.t && !valued))
    if (!attr_info(d, cls, name, &info)) return false;
  lead_fields(line, name, info, mccli_get_type_name(valued ? v->mc_at_dtype : info.type));
  if (v) mccli_format_attr_value(v, stdout);
  return true;
}

int process_class(RsrcDesc& d) {
  if (d.count == 0) return 0;
  char** names = nullptr;
  unsigned n = 0;
  unsigned flags = MCCLI_EXPAND_NO_QUANTUM | (d.wildcard ? MCCLI_EXPAND_WILDCARDS : 0);
  // A wildcard that matches nothing is no failure: nothing is listed.
  if (mccli_expand_cls_attr_list(session, d.class_name.c_str(), flags, d.names, d.count, &names, &n) != 0)
    return -1;
  bool own = names != d.names;
  mc_class_query_rsp_3_t *p = nullptr, *dy = nullptr;
  unsigned pc = 0, dc = 0;
  int rc = mccli_query_attr_class(session, d.class_name.c_str(), d.pds, d.pd_count, names, n, &p, &pc, &dy, &dc);
  int result = 0;
  if (rc != 0) {
    result = -1;
  } else {
    std::vector<std::string> domains;
    auto add = [&](mc_class_query_rsp_3_t* r, unsigned c) {
      for (unsigned i = 0; i < c; ++i) {
        if (r[i].mc_error.mc_errnum != 0) continue;
        std::string pd = r[i].mc_peer_domain_name ? r[i].mc_peer_domain_name : "";
        bool seen = false;
        for (const std::string& x : domains) seen = seen || x == pd;
        if (!seen) domains.push_back(pd);
      }
    };
    try {
      add(p, pc);
      add(dy, dc);
    } catch (const std::bad_alloc&) {
      // No list of the peer domains: the command ends here.
      mccli_nomem_error();
      std::fflush(stdout);
      std::exit(255);
    }
    for (const std::string& pd : domains) {
      Line line;
      if (opts.e) line.plain(d.operand.c_str());
      if (f.u) line.str(pd.c_str());
      for (unsigned i = 0; i < n; ++i) {
        mc_attribute_t* v = mccli_get_attr_value_from_pdlist(names[i], pd.c_str(), p, pc, dy, dc);
        if (!v && !mccli_is_name_in_list(d.names, static_cast<int>(d.count), names[i])) continue;
        if (!attr_fields(line, d, d.class_name, names[i], v)) {
          result = -1;
          break;
        }
      }
      if (n > 0 || opts.e) std::fputc('\n', stdout);
      std::fflush(stdout);
      if (result) break;
    }
  }
  if (own) std::free(names);
  return result;
}

int process_resources(RsrcDesc& d) {
  // A handle without a class is told as a bad handle.
  if (!d.have_class) {
    char* name = nullptr;
    if (mccli_get_class_name(session, mccli_handle_class_id(&d.handle), &name) != 0) return -1;
    if (!name || !*name) return mccli_bad_rsrc_handle(d.operand.c_str());
    d.class_name = name;
    d.have_class = true;
  }
  mccli::TargetHandles handles;
  // A listing that failed part way still serves what it found.
  if (handles.fetch(session, d) != 0 && handles.count == 0) return -1;
  int result = 0;
  char** names = nullptr;
  unsigned n = 0;
  bool own = false;
  static char kName[] = "Name", kNodeNameList[] = "NodeNameList", kHandle[] = "ResourceHandle";
  char* fixed_defaults[] = {kName, kNodeNameList};
  char* handle_default[] = {kHandle};
  if (d.count) {
    unsigned flags = MCCLI_EXPAND_NO_QUANTUM | (d.wildcard ? MCCLI_EXPAND_WILDCARDS : 0);
    int rc = mccli_expand_res_attr_list(session, d.class_name.c_str(), flags, d.names, d.count, &names, &n);
    own = names && names != d.names;
    // A bad name is reported and the others are listed: only a failure that
    // left no names fails the operand.
    if (rc != 0 && n == 0) result = -1;
  } else if (d.kind == kByHandle) {
    // A fixed resource's node names, where its class has them: a name the
    // class lacks would fail the query, and the Name with it.
    names = fixed_defaults;
    n = 1;
    if (mccli_handle_is_fixed(&d.handle)) {
      int has = mccli_res_attr_defined(session, d.class_name.c_str(), kNodeNameList);
      if (has < 0) return -1;
      n = has ? 2 : 1;
    }
  } else {
    names = handle_default;
    n = 1;
  }
  bool printed = false;
  bool handle_only = n == 1 && std::strcmp(names[0], "ResourceHandle") == 0;
  for (unsigned h = 0; n > 0 && h < handles.count; ++h) {
    mc_attribute_t* attrs = nullptr;
    unsigned ac = 0;
    if (!handle_only) {
      int rc = mccli_query_attr_rh(session, handles.list[h], names, n, &attrs, &ac);
      // The query reported its own error; only one that returned nothing
      // leaves the resource without a line, and fails the operand with -k.
      if (rc != 0 && ac == 0) {
        if (opts.k) {
          result = -1;
          break;
        }
        continue;
      }
    }
    Line line;
    if (opts.e) line.plain(d.operand.c_str());
    if (f.m) line.str(d.class_name.c_str());
    bool ok = true;
    if (handle_only) {
      DefInfo info;
      if (f.p || f.q || f.d) ok = attr_info(d, d.class_name, "ResourceHandle", &info);
      if (ok) {
        lead_fields(line, "ResourceHandle", info, "KZ_RSRC_HANDLE_PTR");
        mccli_format_rh(&handles.list[h], stdout);
      }
    } else {
      for (unsigned i = 0; ok && i < n; ++i) {
        mc_attribute_t* v = mccli_get_attr_value_from_list(names[i], attrs, ac);
        if (!v && !mccli_is_name_in_list(d.names, static_cast<int>(d.count), names[i])) continue;
        ok = attr_fields(line, d, d.class_name, names[i], v);
      }
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    printed = true;
    if (!ok) {
      result = -1;
      break;
    }
  }
  mccli::finish_operand(d, opts.e, opts.out_sep, printed, result);
  if (own) std::free(names);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<RsrcDesc> descs;
  int c;
  while (!opts.failed && (c = getopt(argc, argv, ":a:c:C:dD:ehiI:kmno:pqr:s:tuvTV")) != -1) {
    switch (c) {
      case 'a': {
        std::free(a_names);
        a_names = nullptr;
        a_count = 0;
        int wc = 0;
        if (mccli_parse_name_list(optarg, opts.in_sep.c_str(), &a_names, &a_count, &wc) != 0) opts.failed = true;
        a_wildcard = wc != 0;
        break;
      }
      case 'c': case 'C': case 'o': case 'r': case 's': {
        RsrcDesc d;
        mccli::keep_operand(descs, d, parse_operand(c, optarg, d), opts, free_desc);
        break;
      }
      case 'd': f.d = true; break;
      case 'm': f.m = true; break;
      case 'n': f.n = true; break;
      case 'p': f.p = true; break;
      case 'q': f.q = true; break;
      case 't': f.t = true; break;
      case 'u': f.u = true; break;
      case 'v': break;
      default: opts.take(argc, argv, c); break;  // also -T and -V: refused
    }
  }
  int rc = mccli::serve_operands(
      argc, argv, optind, opts.failed, opts.usage, descs, mccli::kSetReslist, 2, opts.out_sep, &session, opts.k,
      [](RsrcDesc& d) { return d.kind == kClass ? process_class(d) : process_resources(d); }, free_desc);
  std::free(a_names);
  return rc;
}
