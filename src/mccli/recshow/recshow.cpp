// recshow and recpurge: one program that lists (recshow) or deletes
// (recpurge) audit log records, chosen by the name it is run under. It runs
// the GetRecords and DeleteRecords actions of ZEQ.AuditLog on the class (all
// subsystems of the local node, the listed nodes or the management scope) or
// on the resources of one subsystem, and prints as the answers arrive.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/time.h>
#include <vector>

#include "mccli/recshow/rec_output.h"
#include "mccli/recshow/rec_select.h"
#include "mccli/recshow/rec_templates.h"
#include "mccli/recshow/rec_texts.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"
#include "platform/kz_mc/mc_rsrc_calls.h"

namespace recshow {

namespace {

// An old system's threading library needs the program started again under
// an older kernel's interface; nowhere else does anything.
void special_nptl(char** argv) {
  std::ifstream f("/etc/redhat-release");
  std::string line;
  if (!f || !std::getline(f, line)) return;
  if (line.rfind("Red Hat Enterprise Linux", 0) != 0 || line.find(" release 3 ") == std::string::npos) return;
  const char* v = std::getenv("LD_ASSUME_KERNEL");
  if (v && std::strcmp(v, "2.4.19") == 0) return;
  ::setenv("LD_ASSUME_KERNEL", "2.4.19", 1);
  const char* base = std::strrchr(argv[0], '/');
  base = base ? base + 1 : argv[0];
  std::string path = std::string("/usr/bin/") + base;
  ::execv(path.c_str(), argv);
  output_err_message(kMsgExecv, base, errno);
  std::exit(6);
}

unsigned get_scope() {
  const char* s = std::getenv("KZ_MANAGEMENT_SCOPE");
  if (s && (!std::strcmp(s, "2") || !std::strcmp(s, "PeerDomain"))) return MC_SESSION_OPTS_SR_SCOPE;
  if (s && (!std::strcmp(s, "3") || !std::strcmp(s, "MgmtDomain"))) return MC_SESSION_OPTS_DM_SCOPE;
  return MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE;
}

std::vector<std::string> split_nodes(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (comma > at) out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// The session, ended when the run ends.
struct Session {
  mc_sess_hndl_t s = 0;
  bool open = false;
  int start(unsigned scope) {
    end();
    kz_contact_t c{};
    c.kz_contact_type = KZ_CONTACT_ENV_VAR;
    if (mc_start_session_2(&c, 1, scope, &s) != 0) return doTAVError("mc_start_session");
    open = true;
    return 0;
  }
  void end() {
    if (open) mc_end_session_1(s);
    open = false;
  }
  ~Session() { end(); }
};

// The error a daemon answers a selection that matched nothing with.
constexpr std::uint32_t kNoResources = 0x40008;

// What both modes share after their options.
struct Run {
  int status = 0;
  bool all = false;
  std::string nodeArg, subsystem;
  bool nodeIsList = false;
  std::vector<std::string> nodes;
  bool prefixNodes = false;
  bool verbose = false;
  Session session;
  OutputContext* output = nullptr;
};

struct ResourceContext {
  std::string node;
  kz_resource_handle_t handle{};
  Run* run = nullptr;
};

// The subsystem-name form of -n: one name that names a local subsystem is
// taken as -S with the local scope. 0, or the status of a failure.
int subsystem_name_form(Run& r) {
  if (r.nodeArg.empty() || r.nodeIsList || !r.subsystem.empty() || r.all) return 0;
  if (int rc = r.session.start(MC_SESSION_OPTS_LOCAL_SCOPE)) return rc;
  std::string select = "Name == " + select_literal(r.nodeArg);
  mc_enumerate_rsp_t* rsp = nullptr;
  std::uint32_t count = 0;
  if (mc_enumerate_resources_bp_1(r.session.s, &rsp, &count, "ZEQ.AuditLog", select.c_str()) != 0)
    return doTAVError("mc_enumerate_resources_bp");
  if (rsp && count > 0 && rsp->mc_error.mc_errnum == kNoResources) {
    mc_free_response_1(rsp);  // no subsystem of that name: a node name
    return 0;
  }
  if (!rsp || count == 0 || rsp->mc_error.mc_errnum != 0) {
    int rc = doTAVRspError(rsp ? rsp->mc_error.mc_error_msg : nullptr);
    mc_free_response_1(rsp);
    return rc;
  }
  if (rsp->mc_rsrc_handle_count > 0) {
    r.subsystem = r.nodeArg;
    r.nodeArg.clear();
  }
  mc_free_response_1(rsp);
  return 0;
}

// The scope and the session for the requests; the node list.
int open_for_requests(Run& r) {
  r.nodes = split_nodes(r.nodeArg);
  unsigned scope = (r.all || !r.nodes.empty()) ? get_scope() : static_cast<unsigned>(MC_SESSION_OPTS_LOCAL_SCOPE);
  r.prefixNodes = r.all || !r.nodes.empty();
  if (r.session.open && scope == MC_SESSION_OPTS_LOCAL_SCOPE) return 0;
  return r.session.start(scope);
}

std::vector<const char*> node_pointers(const Run& r) {
  std::vector<const char*> p;
  for (const std::string& n : r.nodes) p.push_back(n.c_str());
  return p;
}

// ---- callbacks of the listing
void cb_class_action(mc_sess_hndl_t, mc_class_action_rsp_3_t* rsp, void* arg) {
  Run* r = static_cast<Run*>(arg);
  if (rsp->mc_error.mc_errnum != 0) r->status = doTAVRspError(rsp->mc_error.mc_error_msg);
  else if (rsp->mc_data && rsp->mc_count) process_record(rsp->mc_node_name, r->output, rsp->mc_data);
  mc_free_response_1(rsp);
}
void cb_resource_action(mc_sess_hndl_t, mc_action_rsp_t* rsp, void* arg) {
  ResourceContext* c = static_cast<ResourceContext*>(arg);
  if (rsp->mc_error.mc_errnum != 0) c->run->status = doTAVRspError(rsp->mc_error.mc_error_msg);
  else if (rsp->mc_data && rsp->mc_count) process_record(c->node.c_str(), c->run->output, rsp->mc_data);
  mc_free_response_1(rsp);
}

// ---- callbacks of the removal
void print_deleted(Run* r, const char* node, const kz_structured_data_t* d) {
  if (!r->verbose) return;
  std::uint32_t n = d && d->count > 0 ? d->elements[0].value.val_uint32 : 0;
  if (r->prefixNodes) std::printf("%s: ", node ? node : "");
  output_message(kMsgDeleted, program_name().c_str(), static_cast<int>(n));
}
void cb_class_del_action(mc_sess_hndl_t, mc_class_action_rsp_3_t* rsp, void* arg) {
  Run* r = static_cast<Run*>(arg);
  if (rsp->mc_error.mc_errnum != 0) r->status = doTAVRspError(rsp->mc_error.mc_error_msg);
  else print_deleted(r, rsp->mc_node_name, rsp->mc_count ? rsp->mc_data : nullptr);
  mc_free_response_1(rsp);
}
void cb_resource_del_action(mc_sess_hndl_t, mc_action_rsp_t* rsp, void* arg) {
  ResourceContext* c = static_cast<ResourceContext*>(arg);
  if (rsp->mc_error.mc_errnum != 0) c->run->status = doTAVRspError(rsp->mc_error.mc_error_msg);
  else print_deleted(c->run, c->node.c_str(), rsp->mc_count ? rsp->mc_data : nullptr);
  mc_free_response_1(rsp);
}

// The node name of a subsystem resource: the first element of NodeNameList (which
// the monitoring daemon makes from its NodeIDs), or " " for a resource without one.
std::string node_of(const mc_query_rsp_t& q) {
  for (std::uint32_t i = 0; i < q.mc_attr_count; ++i) {
    const mc_attribute_t& a = q.mc_attrs[i];
    if (a.mc_at_name && !std::strcmp(a.mc_at_name, "NodeNameList") && a.mc_at_dtype == KZ_CHAR_PTR_ARRAY &&
        a.mc_at_value.ptr_array && a.mc_at_value.ptr_array->count > 0 && a.mc_at_value.ptr_array->elements[0].ptr_char &&
        *a.mc_at_value.ptr_array->elements[0].ptr_char)
      return a.mc_at_value.ptr_array->elements[0].ptr_char;
  }
  return " ";
}

// The action on every resource of the subsystem. True when the group was sent.
bool subsystem_request(Run& r, const char* action, const kz_structured_data_t* input, mc_action_cb_t cb) {
  // Names go in as escaped literals: a quote in one cannot widen the selection.
  std::string select = "Name == " + select_literal(r.subsystem);
  if (!r.all && !r.nodes.empty()) {
    select = "Name==" + select_literal(r.subsystem) + "&&NodeNameList|<{";
    for (std::size_t i = 0; i < r.nodes.size(); ++i) select += (i ? "," : "") + select_literal(r.nodes[i]);
    select += "}";
  }
  const char* names[] = {"NodeNameList"};
  mc_query_rsp_t* q = nullptr;
  std::uint32_t count = 0;
  if (mc_query_p_select_bp(r.session.s, &q, &count, "ZEQ.AuditLog", select.c_str(), names, 1) != 0) {
    r.status = doTAVError("mc_query_p_select_bp");
    return false;
  }
  std::vector<ResourceContext> targets;
  bool reported = false;
  for (std::uint32_t i = 0; q && i < count; ++i) {
    if (q[i].mc_error.mc_errnum == kNoResources) continue;
    if (q[i].mc_error.mc_errnum != 0) {
      r.status = doTAVRspError(q[i].mc_error.mc_error_msg);
      reported = true;
      continue;
    }
    ResourceContext c;
    c.node = node_of(q[i]);
    c.handle = q[i].mc_rsrc_hndl;
    c.run = &r;
    targets.push_back(c);
  }
  mc_free_response_1(q);
  if (targets.empty()) {
    if (!reported) output_err_message(kMsgNoSubsystem, program_name().c_str(), r.subsystem.c_str());
    return false;
  }
  mc_cmdgrp_hndl_t g = 0;
  if (mc_start_cmd_grp_1(r.session.s, MC_CMD_GRP_OPTS_NONE, &g) != 0) {
    r.status = doTAVError("mc_start_cmd_grp");
    return false;
  }
  for (ResourceContext& c : targets)
    if (mc_invoke_action_ac_1(g, cb, &c, &c.handle, action, input) != 0) {
      r.status = doTAVError("mc_invoke_action_ac");
      mc_cancel_cmd_grp_1(g);
      return false;
    }
  if (mc_send_cmd_grp_wait_1(g) != 0) {
    r.status = doTAVError("mc_send_cmd_grp_wait");
    return false;
  }
  return true;
}

void set_text(kz_sd_element_t& e, const std::string& s) {
  e.type = KZ_CHAR_PTR;
  e.value.ptr_char = const_cast<char*>(s.c_str());
}

// The action's input of `count` elements, zeroed; none (told) when memory fails.
kz_structured_data_t* new_input(std::uint32_t count) {
  auto* in = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(count)));
  if (!in) {
    output_err_message(kMsgNoMemory, program_name().c_str());
    return nullptr;
  }
  in->count = count;
  return in;
}

// The action on the class (the local node's subsystems or the listed nodes)
// or on the resources of one subsystem. True when the request went out.
bool send_request(Run& r, const char* action, const kz_structured_data_t* input, mc_class_action_cb_3_t class_cb,
                  mc_action_cb_t resource_cb) {
  if (!r.subsystem.empty()) return subsystem_request(r, action, input, resource_cb);
  std::vector<const char*> names = node_pointers(r);
  if (mc_invoke_class_action_bc_3(r.session.s, class_cb, &r, "ZEQ.AuditLog", action,
                                  names.empty() ? nullptr : names.data(), static_cast<std::uint32_t>(names.size()),
                                  MC_LIST_USAGE_NODES, input) != 0)
    r.status = doTAVError("mc_invoke_class_action");
  return true;
}

// The options both modes read alike: -a, -n and -S. False for another.
bool scope_option(Run& r, int c) {
  switch (c) {
    case 'a': r.all = true; r.nodeIsList = true; return true;
    case 'n':
      r.nodeArg = ::optarg;
      if (r.nodeArg.find(',') != std::string::npos) r.nodeIsList = true;
      return true;
    case 'S': r.subsystem = ::optarg; r.nodeIsList = true; return true;
  }
  return false;
}

// -s: the selection in the daemon's terms; false (status set) when it cannot be converted.
bool select_option(Run& r, std::string* select) {
  Conversion conv = proc_select_string(::optarg, std::time(nullptr));
  if (conv.status) {
    r.status = conv.status;
    return false;
  }
  *select = conv.text;
  return true;
}

// -a and -n together are refused: true (told, status set) when both were given.
bool all_and_nodes(Run& r) {
  if (!r.all || r.nodeArg.empty()) return false;
  output_err_message(kMsgAllAndNodes, program_name().c_str());
  r.status = 5;
  return true;
}

// ---- recshow
int main_ls(int argc, char** argv) {
  Run r;
  bool usage = false, longForm = false, headings = true;
  std::string select;
  int c;
  ::opterr = 0;
  while ((c = ::getopt(argc, argv, "ahn:s:S:xl")) != -1) {
    if (scope_option(r, c)) continue;
    switch (c) {
      case 's':
        if (!select_option(r, &select)) usage = true;
        break;
      case 'x': headings = false; break;
      case 'l': longForm = true; break;
      case 'h': usage = true; break;
      default: r.status = 3; usage = true; break;
    }
  }
  if (all_and_nodes(r)) usage = true;
  std::vector<std::uint16_t> cols;
  int operands = argc - ::optind;
  bool star = operands == 1 && std::strcmp(argv[::optind], "*") == 0;
  // Every word that is no field is named, also after an option error: the
  // usage then follows once, and the administrator mends the line in one go.
  if (operands > 0 && !star) {
    for (int i = ::optind; i < argc; ++i) {
      int id = -1;
      for (int k = 0; k < kCommonFields; ++k)
        if (std::strcmp(argv[i], com_field_names[k]) == 0) id = k;
      if (id < 0) {
        output_err_message(kMsgBadOperand, program_name().c_str(), argv[i]);
        r.status = 5;
        usage = true;
        continue;
      }
      cols.push_back(static_cast<std::uint16_t>(id));
    }
  }
  if (usage) {
    output_message(kMsgUsageShow);
    return r.status;
  }
  if (int rc = subsystem_name_form(r)) return rc;
  bool wide = r.all || !split_nodes(r.nodeArg).empty();
  if (cols.empty()) cols = wide ? (star ? all_disp_cols_domain : def_disp_cols_domain) : (star ? all_disp_cols : def_disp_cols);

  OutputContext out;
  out.status = &r.status;
  for (std::uint16_t id : cols) {
    Column col;
    col.id = id;
    out.columns.push_back(col);
  }
  if (int rc = packCbData(headings, longForm, &out)) return rc;
  r.output = &out;
  if (int rc = open_for_requests(r)) return rc;
  set_node_width(&out, r.nodes);
  TemplateCache templates([&r](const std::string& sub, std::uint32_t id, TemplateEntry* e) {
    return fetch_template(r.session.s, sub, id, e, &r.status);
  });
  out.templates = &templates;

  kz_structured_data_t* in = new_input(2);
  if (!in) return 2;
  set_text(in->elements[0], select);
  in->elements[1].type = KZ_UINT32;
  in->elements[1].value.val_uint32 = longForm ? 1 : 0;
  bool sent = send_request(r, "GetRecords", in, cb_class_action, cb_resource_action);
  if (sent && out.headings && out.first && !out.longForm) printHeaders(&out);
  std::free(in);
  std::fflush(stdout);
  return r.status;
}

// ---- recpurge
int main_rm(int argc, char** argv) {
  Run r;
  bool usage = false, sGiven = false;
  std::string select;
  int c;
  ::opterr = 0;
  while ((c = ::getopt(argc, argv, "ahn:s:S:V")) != -1) {
    if (scope_option(r, c)) continue;
    switch (c) {
      case 's':
        sGiven = true;
        if (!select_option(r, &select)) usage = true;
        break;
      case 'V': r.verbose = true; break;
      case 'h': usage = true; break;
      default: r.status = 3; usage = true; break;
    }
  }
  if (all_and_nodes(r)) usage = true;
  // A missing -s is a usage error whatever else was asked (-h, a bad option).
  if (!sGiven) {
    r.status = 5;
    usage = true;
  }
  if (usage) {
    output_message(kMsgUsagePurge);
    return r.status;
  }
  if (int rc = subsystem_name_form(r)) return rc;
  if (int rc = open_for_requests(r)) return rc;
  kz_structured_data_t* in = new_input(1);
  if (!in) return 2;
  set_text(in->elements[0], select);
  send_request(r, "DeleteRecords", in, cb_class_del_action, cb_resource_del_action);
  std::free(in);
  std::fflush(stdout);
  return r.status;
}

}  // namespace

}  // namespace recshow

int main(int argc, char** argv) {
  recshow::special_nptl(argv);
  std::setlocale(LC_ALL, "");
  recshow::open_catalog();
  const char* base = std::strrchr(argv[0], '/');
  base = base ? base + 1 : argv[0];
  recshow::set_program_name(base);
  int status = 0;
  if (std::strcmp(base, "recshow") == 0) status = recshow::main_ls(argc, argv);
  else if (std::strcmp(base, "recpurge") == 0) status = recshow::main_rm(argc, argv);
  recshow::close_catalog();
  return status;
}
