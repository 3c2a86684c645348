// reschange-api: sets persistent attributes of resource classes (optionally
// in chosen peer domains) and of resources picked by handle, name and node,
// or selection (usage: set 16 of "mccli.cat").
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
  char** pairs = nullptr;
  unsigned count = 0;
  char** pds = nullptr;
  unsigned pd_count = 0;
};

mccli::CommonOptions opts;
mc_sess_hndl_t session = 0;
bool opt_u = false;

void free_desc(RsrcDesc& d) {
  std::free(d.pairs);
  mccli_free_nodename_list(d.pds, d.pd_count);
  d.pairs = nullptr;
  d.pds = nullptr;
}

bool parse_pairs(RsrcDesc& d, const std::string& arg, int n) {
  return mccli::pairs_after_sep(arg, opts.in_sep, n, &d.pairs, &d.count);
}

bool parse_operand(int opt, const std::string& arg, RsrcDesc& d) {
  switch (opt) {
    case 'c':
      d.kind = kClass;
      d.class_name = d.operand = mccli::before_sep(arg, opts.in_sep, 1);
      return parse_pairs(d, arg, 1);
    case 'C': {
      d.kind = kClass;
      d.class_name = mccli::before_sep(arg, opts.in_sep, 1);
      d.operand = mccli::before_sep(arg, opts.in_sep, 2);
      std::string pds = mccli::piece(arg, opts.in_sep, 1);
      if (!pds.empty() && mccli_parse_nodename_list(pds.c_str(), &d.pds, &d.pd_count) != 0) return false;
      return parse_pairs(d, arg, 2);
    }
    case 'r': case 'o': case 's': {
      int at = mccli::parse_target(opt, arg, opts.in_sep, mccli::TargetForms{}, d);
      return at > 0 && parse_pairs(d, arg, at);
    }
  }
  return false;
}

int process(RsrcDesc& d) {
  if (d.count == 0) return 0;
  mc_attribute_t* values = nullptr;
  if (d.kind == kClass) {
    if (mccli_build_cls_attr_values(session, d.class_name.c_str(), d.pairs, d.count, &values) != 0) return -1;
    char** names = nullptr;
    unsigned n = 0;
    int rc = mccli_set_cls_attrs(session, d.class_name.c_str(), values, d.count / 2, d.pds, d.pd_count, &names, &n);
    for (unsigned i = 0; i < n; ++i) {
      if (opts.e) std::printf("%s%s", d.operand.c_str(), opts.out_sep.c_str());
      if (opt_u) {
        mccli_output_string(stdout, names[i]);
        std::fputs(opts.out_sep.c_str(), stdout);
      }
      std::printf("%s\n", d.class_name.c_str());
    }
    std::fflush(stdout);
    std::free(names);
    mccli_free_value_list(values, d.count / 2);
    return rc;
  }
  if (mccli::resolve_class(session, d) != 0) return -1;
  if (mccli_build_res_attr_values(session, d.class_name.c_str(), d.pairs, d.count, &values) != 0) return -1;
  mccli::TargetHandles handles;
  // A listing that failed part way still serves what it found.
  int result = handles.fetch(session, d) != 0 ? -1 : 0;
  unsigned lines = 0;
  for (unsigned h = 0; h < handles.count; ++h) {
    unsigned set = 0;
    if (mccli_set_res_attrs(session, &handles.list[h], values, d.count / 2, &set) != 0) {
      result = -1;
      if (opts.k) break;
      continue;
    }
    mccli::print_handle_line(d, opts.e, opts.out_sep, handles.list[h]);
    ++lines;
  }
  mccli::finish_operand(d, opts.e, opts.out_sep, lines > 0, result);
  mccli_free_value_list(values, d.count / 2);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<RsrcDesc> descs;
  int c;
  while (!opts.failed && (c = getopt(argc, argv, ":c:C:D:ehiI:ko:r:s:uTV")) != -1) {
    switch (c) {
      case 'c': case 'C': case 'o': case 'r': case 's': {
        RsrcDesc d;
        mccli::keep_operand(descs, d, parse_operand(c, optarg, d), opts, free_desc);
        break;
      }
      case 'u': opt_u = true; break;
      default: opts.take(argc, argv, c); break;
    }
  }
  return mccli::serve_operands(argc, argv, optind, opts.failed, opts.usage, descs, mccli::kSetReschange, 2, opts.out_sep,
                               &session, opts.k, process, free_desc);
}
