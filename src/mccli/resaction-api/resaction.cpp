// resaction-api: runs class actions on nodes or peer domains and resource
// actions on resources picked by handle, name and node, or selection; one
// line per element of every response (usage: set 18 of "mccli.cat").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

using mccli::kClass;

struct RsrcDesc : mccli::Target {
  std::string action;
  bool peer_domains = false;
  char** input = nullptr;
  unsigned input_count = 0;
  char** nodes = nullptr;
  unsigned node_count = 0;
};

struct ActionResponseContext {
  bool t = false, n = false, b = false, u = false;
  unsigned lines = 0;
  RsrcDesc* desc = nullptr;
};

mccli::CommonOptions opts;
mc_sess_hndl_t session = 0;
ActionResponseContext ctx;

void free_desc(RsrcDesc& d) {
  std::free(d.input);
  mccli_free_nodename_list(d.nodes, d.node_count);
  d.input = nullptr;
  d.nodes = nullptr;
}

bool parse_input(RsrcDesc& d, const std::string& arg, int n) {
  return mccli::pairs_after_sep(arg, opts.in_sep, n, &d.input, &d.input_count);
}

// 1 a descriptor, 0 dropped (a message was printed), -1 the scan fails.
int parse_operand(int opt, const std::string& arg, RsrcDesc& d) {
  switch (opt) {
    case 'c':
    case 'C': {
      if (mccli::count_seps(arg, opts.in_sep) < 2) {
        mccli_noactionname_error();
        return 0;
      }
      d.kind = kClass;
      d.class_name = mccli::before_sep(arg, opts.in_sep, 1);
      d.operand = mccli::before_sep(arg, opts.in_sep, 2);
      d.action = mccli::piece(arg, opts.in_sep, 2);
      if (d.action.empty()) {
        mccli_noactionname_error();
        return 0;
      }
      std::string list = mccli::piece(arg, opts.in_sep, 1);
      d.peer_domains = opt == 'C';
      if (!list.empty() && mccli_parse_nodename_list(list.c_str(), &d.nodes, &d.node_count) != 0) return -1;
      if (!parse_input(d, arg, 3)) return -1;
      return 1;
    }
    case 'r':
      // A missing action is told before the handle is read.
      if (mccli::count_seps(arg, opts.in_sep) < 1 || mccli::piece(arg, opts.in_sep, 1).empty()) {
        mccli_noactionname_error();
        return 0;
      }
      [[fallthrough]];
    case 'o':
    case 's': {
      int at = mccli::parse_target(opt, arg, opts.in_sep, mccli::TargetForms{}, d);
      if (at < 0) return -1;
      d.action = mccli::piece(arg, opts.in_sep, at);
      if (d.action.empty()) {
        mccli_noactionname_error();
        return 0;
      }
      if (!parse_input(d, arg, at + 1)) return -1;
      return 1;
    }
  }
  return -1;
}

// Leading columns: once one is printed, every later one is too (empty when off).
void leading(const ActionResponseContext& c) {
  const char* cols[3] = {opts.e ? c.desc->operand.c_str() : nullptr, c.n ? c.desc->class_name.c_str() : nullptr,
                         c.b ? c.desc->action.c_str() : nullptr};
  bool started = false;
  for (const char* col : cols) {
    if (col) started = true;
    if (started) std::printf("%s%s", col ? col : "", opts.out_sep.c_str());
  }
}

void processClassResponse(mc_sess_hndl_t s, mc_class_action_rsp_3_t* r, void* arg) {
  auto* c = static_cast<ActionResponseContext*>(arg);
  if (r->mc_error.mc_errnum != 0) {
    doTAVRspError(r->mc_error.mc_errnum, "mc_invoke_class_action_bc", r->mc_error.mc_error_msg);
  }
  if (r->mc_count && r->mc_data) {
    leading(*c);
    mccli_output_string(stdout, r->mc_node_name);
    if (c->u) {
      std::fputs(opts.out_sep.c_str(), stdout);
      mccli_output_string(stdout, r->mc_peer_domain_name);
    }
    mccli_format_sd_by_name(s, c->desc->class_name.c_str(), MC_SD_USAGE_CLASS_ACTION_RESPONSE, c->desc->action.c_str(),
                            opts.out_sep.c_str(), c->t, stdout, r->mc_data);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ++c->lines;
  }
  mc_free_response_1(r);
}

void processResResponse(mc_sess_hndl_t s, mc_action_rsp_t* r, void* arg) {
  auto* c = static_cast<ActionResponseContext*>(arg);
  if (r->mc_error.mc_errnum != 0) {
    doTAVRspError(r->mc_error.mc_errnum, "mc_invoke_action_bc", r->mc_error.mc_error_msg);
  } else if (r->mc_count && r->mc_data) {
    leading(*c);
    mccli_format_rh(&r->mc_rsrc_hndl, stdout);
    mccli_format_sd_by_name(s, c->desc->class_name.c_str(), MC_SD_USAGE_RSRC_ACTION_RESPONSE, c->desc->action.c_str(),
                            opts.out_sep.c_str(), c->t, stdout, r->mc_data);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ++c->lines;
  }
  mc_free_response_1(r);
}

// 0, or -1 for a failure that counts for -k.
int process(RsrcDesc& d) {
  kz_structured_data_t* sd = nullptr;
  int result = 0;
  if (d.kind == kClass) {
    mc_action_t* def = nullptr;
    if (mccli_get_class_action_def(session, d.class_name.c_str(), d.action.c_str(), 0, &def) != 0) return 0;
    if (d.input_count && mccli_build_sd(session, d.class_name.c_str(), MC_SD_USAGE_CLASS_ACTION_INPUT,
                                        d.action.c_str(), ctx.t, d.input, d.input_count, &sd) != 0)
      return -1;
    ctx.lines = 0;
    ctx.desc = &d;
    result = mccli_invoke_class_action(session, d.class_name.c_str(), d.action.c_str(), d.nodes, d.node_count,
                                       d.peer_domains ? MC_LIST_USAGE_PEER_DOMAINS : MC_LIST_USAGE_NODES, sd,
                                       processClassResponse, &ctx);
    mccli_free_sd_value(sd);
    return result;
  }
  if (mccli::resolve_class(session, d) != 0) return -1;
  mc_action_t* def = nullptr;
  if (mccli_get_resource_action_def(session, d.class_name.c_str(), d.action.c_str(), 0, &def) != 0) return 0;
  if (d.input_count && mccli_build_sd(session, d.class_name.c_str(), MC_SD_USAGE_RSRC_ACTION_INPUT, d.action.c_str(),
                                      ctx.t, d.input, d.input_count, &sd) != 0)
    return -1;
  mccli::TargetHandles handles;
  // A listing that failed part way still serves what it found.
  if (handles.fetch(session, d) != 0) result = -1;
  ctx.lines = 0;
  ctx.desc = &d;
  // A request fails when the call fails; an error an answer carries is
  // reported (and its exit code recorded) by the callback.
  for (unsigned h = 0; h < handles.count; ++h) {
    if (mccli_invoke_action(session, handles.list[h], d.action.c_str(), sd, processResResponse, &ctx) != 0) {
      result = -1;
      if (opts.k) break;
    }
  }
  mccli::finish_operand(d, opts.e, opts.out_sep, ctx.lines > 0, result);
  mccli_free_sd_value(sd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<RsrcDesc> descs;
  int c;
  while (!opts.failed && (c = getopt(argc, argv, ":bc:C:D:ehiI:kno:r:s:tuTV")) != -1) {
    switch (c) {
      case 'b': ctx.b = true; break;
      case 'c': case 'C': case 'o': case 'r': case 's': {
        RsrcDesc d;
        int rc = parse_operand(c, optarg, d);
        if (rc > 0) {
          descs.push_back(d);
        } else {
          free_desc(d);
          if (rc < 0) opts.failed = true;  // dropped (0): the scan goes on
        }
        break;
      }
      case 'n': ctx.n = true; break;
      case 't': ctx.t = true; break;
      case 'u': ctx.u = true; break;
      default: opts.take(argc, argv, c); break;
    }
  }
  return mccli::serve_operands(argc, argv, optind, opts.failed, opts.usage, descs, mccli::kSetResaction, 2, opts.out_sep,
                               &session, opts.k, process, free_desc);
}
