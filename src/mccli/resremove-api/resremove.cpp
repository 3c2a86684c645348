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
#include "mccli/lib/mccli_select.h"
#include "mccli/lib/mccli_texts.h"

namespace {

enum Kind { kByName = 0, kBySelection = 1, kByHandle = 2 };

struct RsrcDesc {
  Kind kind = kByName;
  std::string operand, class_name, selection;
  bool have_class = true, have_selection = false;
  kz_resource_handle_t handle{};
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
  switch (opt) {
    case 'r':
      d.kind = kByHandle;
      d.have_class = false;
      d.operand = mccli::before_sep(arg, in_sep, 1);
      if (mccli_parse_rh(d.operand.c_str(), &d.handle) != 0) return false;
      return parse_pairs(d, arg, 1);
    case 'o':
      d.kind = kByName;
      d.class_name = mccli::before_sep(arg, in_sep, 1);
      if (d.class_name.empty()) {
        mccli_operand_error(arg.c_str());
        return false;
      }
      d.operand = mccli::before_sep(arg, in_sep, 3);
      d.selection = mccli::selection_for(mccli::piece(arg, in_sep, 1), mccli::piece(arg, in_sep, 2), true);
      d.have_selection = !d.selection.empty();
      return parse_pairs(d, arg, 3);
    case 's':
      d.kind = kBySelection;
      d.class_name = mccli::before_sep(arg, in_sep, 1);
      if (mccli::count_seps(arg, in_sep) < 1 || d.class_name.empty()) {
        mccli_operand_error(arg.c_str());
        return false;
      }
      d.operand = mccli::before_sep(arg, in_sep, 2);
      d.selection = mccli::piece(arg, in_sep, 1);
      d.have_selection = !d.selection.empty();
      return parse_pairs(d, arg, 2);
  }
  return false;
}

int process(RsrcDesc& d) {
  // Without arguments the class is not needed for a handle.
  if (!d.have_class && d.count) {
    char* name = nullptr;
    if (mccli_get_class_name(session, mccli_handle_class_id(&d.handle), &name) != 0 || !name) return -1;
    d.class_name = name;
    d.have_class = true;
  }
  kz_structured_data_t* sd = nullptr;
  // Arguments that cannot be converted skip the operand: removing without
  // them would do something else than was asked.
  if (d.count && mccli_build_sd_value(session, d.class_name.c_str(), MC_SD_USAGE_UNDEFINE_ARG, nullptr, d.pairs,
                                      d.count, &sd) != 0)
    return -1;
  kz_resource_handle_t* handles = &d.handle;
  unsigned count = 1;
  bool listed = false;
  int result = 0;
  if (d.kind != kByHandle) {
    listed = true;
    if (mccli_get_rsrc_list(session, d.class_name.c_str(), d.have_selection ? d.selection.c_str() : nullptr, &handles,
                            &count) != 0) {
      std::free(handles);
      mccli_free_sd_value(sd);
      return -1;
    }
  }
  unsigned lines = 0;
  if (count > 0) {
    removed.resize((count + 7) / 8 * 8);
    if (mccli_undefine_resources(session, handles, count, sd, removed.data()) != 0) {
      result = -1;
    } else {
      for (unsigned h = 0; h < count; ++h) {
        if (!removed[h]) {
          result = -1;
          continue;
        }
        if (opt_e) std::printf("%s%s", d.operand.c_str(), out_sep.c_str());
        mccli_format_rh(&handles[h], stdout);
        std::fputc('\n', stdout);
        ++lines;
      }
    }
  }
  if (listed) std::free(handles);
  if (lines == 0 && result == 0 && opt_e) std::printf("%s%s\n", d.operand.c_str(), out_sep.c_str());
  std::fflush(stdout);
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
        mccli_flag_error(mccli::bad_option_word(argc, argv, optind, c == '?' || c == ':' ? optopt : c).c_str());
        usage = true;
        failed = true;
        break;
    }
  }
  return mccli::serve_operands(argc, argv, optind, failed, usage, descs, mccli::kSetResremove, 1, out_sep, &session, opt_k,
                               process, [](RsrcDesc& d) { std::free(d.pairs); });
}
