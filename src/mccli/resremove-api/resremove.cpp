// resremove-api: removes resources picked by handle, by class, name and
// node, or by selection, those of one operand in one command group; prints
// the handle of every resource removed (usage: set 17 of "mccli.cat").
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
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_target.h"
#include "mccli/lib/mccli_texts.h"

namespace {

struct RsrcDesc : mccli::Target {
  char** pairs = nullptr;
  unsigned count = 0;
};

std::string in_sep = "::", out_sep = "::";
mc_sess_hndl_t session = 0;
bool opt_e = false, opt_k = false;
std::vector<char> removed;

bool parse_pairs(RsrcDesc& d, const std::string& arg, int n) {
  std::string rest;
  if (!mccli::after_sep(arg, in_sep, n, &rest) || rest.empty()) return true;
  return mccli_parse_name_value_list(rest.c_str(), in_sep.c_str(), &d.pairs, &d.count, nullptr, nullptr) == 0;
}

bool parse_operand(int opt, const std::string& arg, RsrcDesc& d) {
  int at = mccli::parse_target(opt, arg, in_sep, mccli::TargetForms{}, d);
  return at > 0 && parse_pairs(d, arg, at);
}

int process(RsrcDesc& d) {
  // Without arguments the class is not needed for a handle.
  if (d.count && mccli::resolve_class(session, d) != 0) return -1;
  kz_structured_data_t* sd = nullptr;
  // Arguments that cannot be converted skip the operand: removing without
  // them would do something else than was asked.
  if (d.count && mccli_build_sd_value(session, d.class_name.c_str(), MC_SD_USAGE_UNDEFINE_ARG, nullptr, d.pairs,
                                      d.count, &sd) != 0)
    return -1;
  mccli::TargetHandles handles;
  if (handles.fetch(session, d) != 0) {
    mccli_free_sd_value(sd);
    return -1;
  }
  int result = 0;
  unsigned lines = 0;
  if (handles.count > 0) {
    removed.resize((handles.count + 7) / 8 * 8);
    if (mccli_undefine_resources(session, handles.list, handles.count, sd, removed.data()) != 0) {
      result = -1;
    } else {
      for (unsigned h = 0; h < handles.count; ++h) {
        if (!removed[h]) {
          result = -1;
          continue;
        }
        mccli::print_handle_line(d, opt_e, out_sep, handles.list[h]);
        ++lines;
      }
    }
  }
  mccli::finish_operand(d, opt_e, out_sep, lines > 0, result);
  mccli_free_sd_value(sd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<RsrcDesc> descs;
  bool usage = false, failed = false;
  int c;
  while (!failed && (c = getopt(argc, argv, ":D:ehiI:ko:r:s:TV")) != -1) {
    switch (c) {
      case 'o': case 'r': case 's': {
        RsrcDesc d;
        if (parse_operand(c, optarg, d)) {
          descs.push_back(d);
        } else {
          std::free(d.pairs);
          failed = true;
        }
        break;
      }
      case 'D': out_sep = optarg; break;
      case 'e': opt_e = true; break;
      case 'h': usage = true; break;
      case 'i': mccli_suppress_error_messages(1); break;
      case 'I': in_sep = optarg; break;
      case 'k': opt_k = true; break;
      default:
        mccli::report_bad_option(argc, argv, c);
        usage = true;
        failed = true;
        break;
    }
  }
  return mccli::serve_operands(argc, argv, optind, failed, usage, descs, mccli::kSetResremove, 1, out_sep, &session, opt_k,
                               process, [](RsrcDesc& d) { std::free(d.pairs); });
}
