// resdeflist-api: lists the definitions the monitoring daemon holds: of
// classes, their attributes, structured data, actions and command arguments
// (usage: set 23 of "mccli.cat").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_operands.h"
#include "mccli/lib/mccli_options.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_texts.h"

namespace {

enum Kind {
  kClass = 0, kRsrcAttrs = 1, kArgs = 2, kClassSd = 3, kRsrcSd = 4, kClassActions = 5, kRsrcActions = 6,
  kClassActIn = 7, kClassActOut = 8, kRsrcActIn = 9, kRsrcActOut = 10,
};

struct RsrcDesc {
  Kind kind = kClass;
  bool wildcard = false;
  std::string operand, class_name;
  char** names = nullptr;
  unsigned count = 0;
};

mccli::CommonOptions opts;
mc_sess_hndl_t session = 0;
bool opt_d = false, opt_q = false;

const char* D() { return opts.out_sep.c_str(); }

int attr_lines(RsrcDesc& d, bool cls) {
  char** names = nullptr;
  unsigned n = 0;
  unsigned flags = d.wildcard ? MCCLI_EXPAND_WILDCARDS : 0;
  int rc = cls ? mccli_expand_cls_attr_list(session, d.class_name.c_str(), flags, d.names, d.count, &names, &n)
               : mccli_expand_res_attr_list(session, d.class_name.c_str(), flags, d.names, d.count, &names, &n);
  int result = rc;
  for (unsigned i = 0; i < n; ++i) {
    int kind = 0;
    void* def = nullptr;
    int r = cls ? mccli_get_class_attr_def(session, d.class_name.c_str(), names[i], opt_q, &kind, &def)
                : mccli_get_attr_def(session, d.class_name.c_str(), names[i], opt_q, &kind, &def);
    if (r != 0) {
      result = -1;
      break;
    }
    // The operand is printed once the definition is found, not before the
    // look-up: a look-up that fails ends the operand, and the operand and its
    // delimiter would stay on standard output without a line end, so the
    // next line printed would run on into them and a script reading lines
    // would take the two for one definition.
    if (opts.e) std::printf("%s%s", d.operand.c_str(), D());
    if (kind == MCCLI_ATTR_PERSISTENT) mccli_print_attr_defs_p(static_cast<mc_qdef_pattr_rsp_t*>(def), D(), opt_d, stdout);
    else mccli_print_attr_defs_d(static_cast<mc_qdef_dattr_rsp_t*>(def), D(), opt_d, stdout);
    std::fputc('\n', stdout);
  }
  if (names && names != d.names) std::free(names);
  return result;
}

int process_args(RsrcDesc& d) {
  static const char* const kCommands[] = {"define", "undefine", "online", "offline", "reset"};
  bool wanted[5] = {d.count == 0, d.count == 0, d.count == 0, d.count == 0, d.count == 0};
  bool valid = false;
  for (unsigned i = 0; i < d.count; ++i) {
    bool found = false;
    for (int k = 0; k < 5; ++k)
      if (std::strcmp(d.names[i], kCommands[k]) == 0) wanted[k] = found = true;
    if (found) valid = true;
    else mccli_inv_arg_name(d.names[i], d.class_name.c_str());
  }
  if (d.count && !valid) return -1;
  for (int k = 0; k < 5; ++k) {
    if (!wanted[k]) continue;
    mc_qdef_sd_rsp_t* def = nullptr;
    if (mccli_get_sd_def(session, d.class_name.c_str(), static_cast<mc_sd_usage_t>(MC_SD_USAGE_DEFINE_ARG + k), 0,
                         nullptr, &def) != 0)
      return -1;
    for (std::uint32_t i = 0; i < def->mc_element_count; ++i) {
      const mc_sd_element_t& e = def->mc_sd_elements[i];
      if (opts.e) {
        mccli_output_string(stdout, d.class_name.c_str());
        std::fputs(D(), stdout);
      }
      std::printf("%s%s", kCommands[k], D());
      mccli_output_string(stdout, e.mc_element_name);
      std::printf("%s%s%s%d\n", D(), mccli_get_type_name(e.mc_element_data_type), D(),
                  static_cast<int>(e.mc_element_index));
    }
  }
  return 0;
}

void sd_lines(const RsrcDesc& d, const char* name, const mc_qdef_sd_rsp_t* def) {
  for (std::uint32_t i = 0; i < def->mc_element_count; ++i) {
    const mc_sd_element_t& e = def->mc_sd_elements[i];
    if (opts.e) {
      mccli_output_string(stdout, d.class_name.c_str());
      std::fputs(D(), stdout);
    }
    mccli_output_string(stdout, name);
    std::fputs(D(), stdout);
    mccli_output_string(stdout, e.mc_element_name);
    std::printf("%s%s%s", D(), mccli_get_type_name(e.mc_element_data_type), D());
    mccli_output_string(stdout, e.mc_display_name);
    std::fputs(D(), stdout);
    mccli_output_string(stdout, e.mc_description);
    std::printf("%s%d\n", D(), static_cast<int>(e.mc_element_index));
  }
}

int process_sddef(RsrcDesc& d, bool resource) {
  if (d.count == 0) return mccli_attr_missing();
  int result = 0;
  for (unsigned i = 0; i < d.count; ++i) {
    int kind = 0;
    void* def = nullptr;
    int rc = resource ? mccli_get_attr_def(session, d.class_name.c_str(), d.names[i], 0, &kind, &def)
                      : mccli_get_class_attr_def(session, d.class_name.c_str(), d.names[i], 0, &kind, &def);
    if (rc != 0) return -1;
    mc_sd_usage_t usage = resource ? (kind == MCCLI_ATTR_PERSISTENT ? MC_SD_USAGE_PATTR_RESOURCE : MC_SD_USAGE_DATTR_RESOURCE)
                                   : (kind == MCCLI_ATTR_PERSISTENT ? MC_SD_USAGE_PATTR_RSRC_CLASS : MC_SD_USAGE_DATTR_RSRC_CLASS);
    mc_qdef_sd_rsp_t* sd = nullptr;
    if (mccli_get_sd_def(session, d.class_name.c_str(), usage, opt_q, d.names[i], &sd) != 0) {
      result = -1;
      continue;
    }
    result = 0;
    sd_lines(d, d.names[i], sd);
  }
  return result;
}

int process_actsddef(RsrcDesc& d, mc_sd_usage_t usage) {
  if (d.count == 0) return mccli_attr_missing();
  for (unsigned i = 0; i < d.count; ++i) {
    mc_qdef_sd_rsp_t* sd = nullptr;
    if (mccli_get_sd_def(session, d.class_name.c_str(), usage, opt_q, d.names[i], &sd) != 0) return -1;
    sd_lines(d, d.names[i], sd);
  }
  return 0;
}

int process(RsrcDesc& d) {
  switch (d.kind) {
    case kClass:
      if (d.count == 0) {
        if (!d.class_name.empty() && d.class_name[0] == '*') return mccli_print_all_class_defs_all(session, D(), stdout);
        if (mccli_print_class_defs_all(session, d.class_name.c_str(), D(), opt_q, stdout) != 0) return -1;
        std::fputc('\n', stdout);
        return 0;
      }
      return attr_lines(d, true);
    case kRsrcAttrs:
      if (d.count == 0) {
        if (mccli_print_rsrc_attr_defs_all(session, d.class_name.c_str(), D(), opts.e, opt_d, stdout) != 0) return -1;
        std::fputc('\n', stdout);  // an empty line ends the class's list, as after -c Class
        return 0;
      }
      return attr_lines(d, false);
    case kArgs: return process_args(d);
    case kClassSd: return process_sddef(d, false);
    case kRsrcSd: return process_sddef(d, true);
    case kClassActions:
      return mccli_print_class_actions(session, d.class_name.c_str(), d.names, d.count, opts.e, D(), opt_q);
    case kRsrcActions:
      return mccli_print_resource_actions(session, d.class_name.c_str(), d.names, d.count, opts.e, D(), opt_q);
    case kClassActIn: return process_actsddef(d, MC_SD_USAGE_CLASS_ACTION_INPUT);
    case kClassActOut: return process_actsddef(d, MC_SD_USAGE_CLASS_ACTION_RESPONSE);
    case kRsrcActIn: return process_actsddef(d, MC_SD_USAGE_RSRC_ACTION_INPUT);
    case kRsrcActOut: return process_actsddef(d, MC_SD_USAGE_RSRC_ACTION_RESPONSE);
  }
  return -1;
}

Kind kind_of(int opt) {
  switch (opt) {
    case 'c': return kClass;
    case 'r': return kRsrcAttrs;
    case 'o': return kArgs;
    case 'S': return kClassSd;
    case 's': return kRsrcSd;
    case 'A': return kClassActions;
    case 'a': return kRsrcActions;
    case 'X': return kClassActIn;
    case 'Y': return kClassActOut;
    case 'x': return kRsrcActIn;
    default: return kRsrcActOut;
  }
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<RsrcDesc> descs;
  int c;
  while (!opts.failed && (c = getopt(argc, argv, ":a:A:c:dD:ehI:ko:qr:s:S:x:X:y:Y:")) != -1) {
    switch (c) {
      case 'a': case 'A': case 'c': case 'o': case 'r': case 's': case 'S': case 'x': case 'X': case 'y': case 'Y': {
        RsrcDesc d;
        std::string arg = optarg;
        d.class_name = d.operand = mccli::before_sep(arg, opts.in_sep, 1);
        std::string rest;
        int wc = 0;
        if (mccli::after_sep(arg, opts.in_sep, 1, &rest) &&
            mccli_parse_name_list(rest.c_str(), opts.in_sep.c_str(), &d.names, &d.count, &wc) != 0) {
          opts.failed = true;
          break;
        }
        d.wildcard = wc != 0;
        d.kind = kind_of(c);
        descs.push_back(d);
        break;
      }
      case 'd': opt_d = true; break;
      case 'q': opt_q = true; break;
      default: opts.take(argc, argv, c); break;
    }
  }
  return mccli::serve_operands(
      argc, argv, optind, opts.failed, opts.usage, descs, mccli::kSetResdeflist, 2, opts.out_sep, &session, opts.k,
      [](RsrcDesc& d) {
        int rc = process(d);
        std::fflush(stdout);
        return rc;
      },
      [](RsrcDesc& d) { std::free(d.names); });
}
