// resmake-api: defines resources, each operand a class, persistent
// attribute values and define arguments after an empty field:
// Class[::Attr::Value...][::::Arg::Value...]; prints each new handle
// (usage: set 15 of "mccli.cat").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_ops.h"
#include "mccli/lib/mccli_options.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_texts.h"

namespace {

// Parses all command-line words into descriptors first, then opens one session and defines the
// resources in the order given. Parsing stops at the first word it refuses, but the words before
// it are still served. For each operand the text pairs become typed values and define arguments,
// the resource is defined, and its handle is printed behind the fields the options ask for. The
// descriptors hold plain C arrays that are copied by pointer and freed at the end of main.
struct RsrcDesc {
  std::string operand, class_name;
  char** attrs = nullptr;
  unsigned attr_count = 0;
  char** args = nullptr;
  unsigned arg_count = 0;
};

mccli::CommonOptions opts;
bool opt_m = false;

// A word that is empty or begins with the delimiter names no class and is refused before anything
// is allocated. With "::" as the delimiter, "A::Name::x" gives class A and the pair Name, x, while
// "::Name::x" is refused.
bool parse_operand(const std::string& word, RsrcDesc& d) {
  if (word.empty() || word.compare(0, opts.in_sep.size(), opts.in_sep) == 0) {
    mccli_operand_error(word.c_str());
    return false;
  }
  d.operand = word;
  d.class_name = mccli::before_sep(word, opts.in_sep, 1);
  return mccli::pairs_after_sep(word, opts.in_sep, 1, &d.attrs, &d.attr_count, &d.args, &d.arg_count);
}

}  // namespace

int main(int argc, char** argv) {
  mccli_command_start(argv);
  int c;
  // The scan ends at a refused option; -h only asks for the usage.
  while (!opts.failed && (c = getopt(argc, argv, ":D:ehI:kmTV")) != -1) {
    switch (c) {
      case 'm': opt_m = true; break;
      default: opts.take(argc, argv, c); break;
    }
  }
  if (opts.usage || optind >= argc) {
    mccli::print_usage(mccli::kSetResmake, 1);
    return mccli_get_exitcode();
  }
  std::vector<RsrcDesc> descs;
  for (int i = optind; i < argc; ++i) {
    RsrcDesc d;
    if (!parse_operand(argv[i], d)) {
      // This descriptor never reaches the list, so the cleanup at the end would miss whatever the
      // parser had allocated for it.
      std::free(d.attrs);
      std::free(d.args);
      break;
    }
    // Copies the two pointers, not the arrays: from here on the list element owns them and d must
    // not free them.
    descs.push_back(d);
  }
  mccli_set_phase(2);
  mccli_set_output_delimiter(opts.out_sep.c_str());
  mccli_set_operand("");
  mc_sess_hndl_t session = 0;
  if (!descs.empty() && mccli_start_session(&session) == 0) {
    for (RsrcDesc& d : descs) {
      mccli_set_operand(d.operand.c_str());
      mc_attribute_t* values = nullptr;
      kz_structured_data_t* sd = nullptr;
      // Values or arguments that cannot be converted skip the definition: a
      // resource made without them would not be the one asked for.
      int rc = mccli_build_res_attr_values(session, d.class_name.c_str(), d.attrs, d.attr_count, &values);
      if (rc == 0)
        rc = mccli_build_sd_value(session, d.class_name.c_str(), MC_SD_USAGE_DEFINE_ARG, nullptr, d.args, d.arg_count,
                                  &sd);
      kz_resource_handle_t h{};
      // Names and values are counted separately, so two attributes given as four strings make a
      // count of 4 and 2 values.
      if (rc == 0) rc = mccli_define_resource(session, d.class_name.c_str(), values, d.attr_count / 2, sd, &h);
      if (rc == 0) {
        bool any = false;
        if (opts.e) {
          std::fputs(d.operand.c_str(), stdout);
          any = true;
        }
        if (opt_m) {
          if (any) std::fputs(opts.out_sep.c_str(), stdout);
          mccli_output_string(stdout, d.class_name.c_str());
          any = true;
        }
        if (any) std::fputs(opts.out_sep.c_str(), stdout);
        mccli_format_rh(&h, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
      }
      mccli_free_value_list(values, d.attr_count / 2);
      mccli_free_sd_value(sd);
      // Without -k the next operand is still tried; with it the loop ends, but the session and the
      // arrays are released all the same.
      if (rc != 0 && opts.k) break;
    }
    mccli_end_session(session);
  }
  for (RsrcDesc& d : descs) {
    std::free(d.attrs);
    std::free(d.args);
  }
  return mccli_get_exitcode();
}
