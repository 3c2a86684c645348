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
#include "mccli/lib/mccli_options.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_target.h"
#include "mccli/lib/mccli_texts.h"

namespace {

struct RsrcDesc : mccli::Target {
  char** pairs = nullptr;
  unsigned count = 0;
};

mccli::CommonOptions opts;
mc_sess_hndl_t session = 0;
std::vector<char> removed;

bool parse_operand(int opt, const std::string& arg, RsrcDesc& d) {
  int at = mccli::parse_target(opt, arg, opts.in_sep, mccli::TargetForms{}, d);
  return at > 0 && mccli::pairs_after_sep(arg, opts.in_sep, at, &d.pairs, &d.count);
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
      // A handle the daemon did not remove gets no line; its error, if the
      // answer carried one, was reported and recorded by the library.
      for (unsigned h = 0; h < handles.count; ++h) {
        if (!removed[h]) continue;
        mccli::print_handle_line(d, opts.e, opts.out_sep, handles.list[h]);
        ++lines;
      }
    }
  }
  mccli::finish_operand(d, opts.e, opts.out_sep, lines > 0, result);
  mccli_free_sd_value(sd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<RsrcDesc> descs;
  auto release = [](RsrcDesc& d) { std::free(d.pairs); };
  int c;
  while (!opts.failed && (c = getopt(argc, argv, ":D:ehiI:ko:r:s:TV")) != -1) {
    switch (c) {
      case 'o': case 'r': case 's': {
        RsrcDesc d;
        mccli::keep_operand(descs, d, parse_operand(c, optarg, d), opts, release);
        break;
      }
      default: opts.take(argc, argv, c); break;
    }
  }
  return mccli::serve_operands(argc, argv, optind, opts.failed, opts.usage, descs, mccli::kSetResremove, 1, opts.out_sep,
                               &session, opts.k, process, release);
}
