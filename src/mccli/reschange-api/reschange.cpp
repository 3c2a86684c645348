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
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_select.h"
#include "mccli/lib/mccli_texts.h"

namespace {

enum Kind { kByName = 0, kBySelection = 1, kByHandle = 2, kClass = 3 };

struct RsrcDesc {
  Kind kind = kByName;
  std::string operand, class_name, selection;
  bool have_class = true, have_selection = false;
  kz_resource_handle_t handle{};
  char** pairs = nullptr;
  unsigned count = 0;
  char** pds = nullptr;
  unsigned pd_count = 0;
};

std::string in_sep = "::", out_sep = "::";
mc_sess_hndl_t session = 0;
bool opt_e = false, opt_k = false, opt_u = false;

void free_desc(RsrcDesc& d) {
  std::free(d.pairs);
  mccli_free_nodename_list(d.pds, d.pd_count);
  d.pairs = nullptr;
  d.pds = nullptr;
}

bool parse_pairs(RsrcDesc& d, const std::string& rest) {
  if (rest.empty()) return true;
  return mccli_parse_name_value_list(rest.c_str(), in_sep.c_str(), &d.pairs, &d.count, nullptr, nullptr) == 0;
}

bool parse_operand(int opt, const std::string& arg, RsrcDesc& d) {
  std::string rest;
  switch (opt) {
    case 'c':
      d.kind = kClass;
      d.class_name = d.operand = mccli::before_sep(arg, in_sep, 1);
      return !mccli::after_sep(arg, in_sep, 1, &rest) || parse_pairs(d, rest);
    case 'C': {
      d.kind = kClass;
      d.class_name = mccli::before_sep(arg, in_sep, 1);
      d.operand = mccli::before_sep(arg, in_sep, 2);
      std::string pds = mccli::piece(arg, in_sep, 1);
      if (!pds.empty() && mccli_parse_nodename_list(pds.c_str(), &d.pds, &d.pd_count) != 0) return false;
      return !mccli::after_sep(arg, in_sep, 2, &rest) || parse_pairs(d, rest);
    }
    case 'r':
      d.kind = kByHandle;
      d.have_class = false;
      d.operand = mccli::before_sep(arg, in_sep, 1);
      if (mccli_parse_rh(d.operand.c_str(), &d.handle) != 0) return false;
      return !mccli::after_sep(arg, in_sep, 1, &rest) || parse_pairs(d, rest);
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
      return !mccli::after_sep(arg, in_sep, 3, &rest) || parse_pairs(d, rest);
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
      return !mccli::after_sep(arg, in_sep, 2, &rest) || parse_pairs(d, rest);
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
      if (opt_e) std::printf("%s%s", d.operand.c_str(), out_sep.c_str());
      if (opt_u) {
        mccli_output_string(stdout, names[i]);
        std::fputs(out_sep.c_str(), stdout);
      }
      std::printf("%s\n", d.class_name.c_str());
    }
    std::fflush(stdout);
    std::free(names);
    mccli_free_value_list(values, d.count / 2);
    return rc;
  }
  if (!d.have_class) {
    char* name = nullptr;
    if (mccli_get_class_name(session, mccli_handle_class_id(&d.handle), &name) != 0 || !name) return -1;
    d.class_name = name;
    d.have_class = true;
  }
  if (mccli_build_res_attr_values(session, d.class_name.c_str(), d.pairs, d.count, &values) != 0) return -1;
  kz_resource_handle_t* handles = &d.handle;
  unsigned count = 1;
  bool listed = false;
  int result = 0;
  if (d.kind != kByHandle) {
    listed = true;
    if (mccli_get_rsrc_list(session, d.class_name.c_str(), d.have_selection ? d.selection.c_str() : nullptr, &handles,
                            &count) != 0)
      result = -1;
  }
  unsigned lines = 0;
  for (unsigned h = 0; h < count; ++h) {
    unsigned set = 0;
    if (mccli_set_res_attrs(session, &handles[h], values, d.count / 2, &set) != 0) {
      result = -1;
      if (opt_k) break;
      continue;
    }
    if (opt_e) std::printf("%s%s", d.operand.c_str(), out_sep.c_str());
    mccli_format_rh(&handles[h], stdout);
    std::fputc('\n', stdout);
    ++lines;
  }
  if (lines == 0 && result == 0 && opt_e) std::printf("%s%s\n", d.operand.c_str(), out_sep.c_str());
  std::fflush(stdout);
  if (listed) std::free(handles);
  mccli_free_value_list(values, d.count / 2);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<RsrcDesc> descs;
  bool usage = false, failed = false;
  int c;
  while (!failed && (c = getopt(argc, argv, ":c:C:D:ehiI:ko:r:s:uTV")) != -1) {
    switch (c) {
      case 'c': case 'C': case 'o': case 'r': case 's': {
        RsrcDesc d;
        if (parse_operand(c, optarg, d)) {
          descs.push_back(d);
        } else {
          free_desc(d);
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
      case 'u': opt_u = true; break;
      default:
        mccli_flag_error(mccli::bad_option_word(argc, argv, optind, c == '?' || c == ':' ? optopt : c).c_str());
        usage = true;
        failed = true;
        break;
    }
  }
  return mccli::serve_operands(argc, argv, optind, failed, usage, descs, mccli::kSetReschange, 2, out_sep, &session, opt_k,
                               process, free_desc);
}
