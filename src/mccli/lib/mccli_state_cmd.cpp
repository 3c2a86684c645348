/*
 * Runs the start, stop and reset commands from option parsing to the requests. run_state_command
 * turns each -o, -r or -s operand into a descriptor, then hands the descriptors to serve_operands
 * with process as the worker and free_desc as the release. The State object carries the options
 * and the session to both phases, so it must outlive the serve_operands call, whose callback holds
 * it by reference.
 */
#include "mccli/lib/mccli_operands.h"
#include "mccli/lib/mccli_state_cmd.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_ops.h"
#include "mccli/lib/mccli_options.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_target.h"
#include "mccli/lib/mccli_texts.h"

namespace mccli {

namespace {

// There is no destructor: pairs and nodes are released by free_desc. A copy shares the same
// arrays, so only one of the copies may be freed.
struct RsrcDesc : Target {
  char** pairs = nullptr;
  unsigned count = 0;
  char** nodes = nullptr;
  unsigned node_count = 0;
};

struct State {
  StateCommand which;
  CommonOptions opts;
  bool t = false, z = false;
  mc_sess_hndl_t session = 0;
};

void free_desc(RsrcDesc& d) {
  std::free(d.pairs);
  mccli_free_nodename_list(d.nodes, d.node_count);
  d.pairs = nullptr;
  d.nodes = nullptr;
}

// The node list (start only) at piece `at`, then the pairs after the pieces read.
bool parse_tail(const State& st, RsrcDesc& d, const std::string& arg, int at) {
  // For start the node list takes one more piece, which moves the pairs on by one: after -o the
  // node list is piece 3 and the pairs begin at piece 4. An empty piece leaves nodes null and
  // node_count 0.
  if (st.which == StateCommand::kStart) {
    std::string list = piece(arg, st.opts.in_sep, at);
    if (!list.empty() && mccli_parse_nodename_list(list.c_str(), &d.nodes, &d.node_count) != 0) return false;
    ++at;
  }
  return pairs_after_sep(arg, st.opts.in_sep, at, &d.pairs, &d.count);
}

// These commands take a selection operand without a selection (all the
// class's resources).
bool parse_operand(const State& st, int opt, const std::string& arg, RsrcDesc& d) {
  TargetForms forms;
  forms.selection_needs_sep = false;
  int at = parse_target(opt, arg, st.opts.in_sep, forms, d);
  return at > 0 && parse_tail(st, d, arg, at);
}

// Only start uses the node list, and only stop looks at -z.
int request(State& st, RsrcDesc& d, kz_resource_handle_t h, kz_structured_data_t* sd) {
  switch (st.which) {
    case StateCommand::kStart: return mccli_online(st.session, h, d.nodes, d.node_count, sd);
    case StateCommand::kStop: return mccli_offline(st.session, h, st.z ? 1 : 0, sd);
    case StateCommand::kReset: return mccli_reset(st.session, h, sd);
  }
  return -1;
}

// The class comes first because a handle operand carries no class name and the argument builder
// needs one. The arguments are built once and shared by every handle, so they are freed after the
// loop, or when the listing fails.
int process(State& st, RsrcDesc& d) {
  if (resolve_class(st.session, d) != 0) return -1;
  mc_sd_usage_t usage = st.which == StateCommand::kStart  ? MC_SD_USAGE_ONLINE_ARG
                        : st.which == StateCommand::kStop ? MC_SD_USAGE_OFFLINE_ARG
                                                          : MC_SD_USAGE_RESET_ARG;
  kz_structured_data_t* sd = nullptr;
  if (d.count && mccli_build_sd(st.session, d.class_name.c_str(), usage, nullptr, st.t, d.pairs, d.count, &sd) != 0)
    return -1;
  TargetHandles handles;
  if (handles.fetch(st.session, d) != 0) {
    mccli_free_sd_value(sd);
    return -1;
  }
  int result = 0;
  unsigned lines = 0;
  // A failure makes the operand's result -1 for good, but the other handles are still served
  // unless -k is given. With three handles and the second refused, two lines are printed without
  // -k and one with it.
  for (unsigned h = 0; h < handles.count; ++h) {
    if (request(st, d, handles.list[h], sd) != 0) {
      result = -1;
      if (st.opts.k) break;
      continue;
    }
    print_handle_line(d, st.opts.e, st.opts.out_sep, handles.list[h]);
    ++lines;
  }
  finish_operand(d, st.opts.e, st.opts.out_sep, lines > 0, result);
  mccli_free_sd_value(sd);
  return result;
}

}  // namespace

int run_state_command(StateCommand which, int argc, char** argv) {
  mccli_command_start(argv);
  State st;
  st.which = which;
  // The leading colon keeps getopt silent and makes it return ':' for a missing argument, which
  // the default case passes on. Only stop accepts z.
  const char* optstring = which == StateCommand::kStop ? ":D:ehiI:ko:r:s:tTVz" : ":D:ehiI:ko:r:s:tTV";
  int set = which == StateCommand::kStart ? kSetResstart : which == StateCommand::kStop ? kSetResstop : kSetResreset;
  std::vector<RsrcDesc> descs;
  int c;
  while (!st.opts.failed && (c = getopt(argc, argv, optstring)) != -1) {
    switch (c) {
      case 'o': case 'r': case 's': {
        RsrcDesc d;
        keep_operand(descs, d, parse_operand(st, c, optarg, d), st.opts, free_desc);
        break;
      }
      case 't': st.t = true; break;
      case 'z': st.z = true; break;
      default: st.opts.take(argc, argv, c); break;
    }
  }
  return serve_operands(
      argc, argv, optind, st.opts.failed, st.opts.usage, descs, set, 1, st.opts.out_sep, &st.session, st.opts.k,
      [&st](RsrcDesc& d) { return process(st, d); }, free_desc);
}

}  // namespace mccli
