// resrefresh-api: asks the resource managers of the classes named with -c
// to refresh their configuration (usage: set 22 of "mccli.cat").
#include <unistd.h>

#include <string>
#include <vector>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_ops.h"
#include "mccli/lib/mccli_options.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_texts.h"

// Collects the classes given with -c and asks for a refresh of each, in the order given, within
// one session. The command line is settled before the session is started, so a stray operand or a
// missing class ends the command early.
int main(int argc, char** argv) {
  mccli_command_start(argv);
  std::vector<std::string> classes;
  mccli::CommonOptions opts;
  int c;
  while (!opts.failed && (c = getopt(argc, argv, ":c:D:ehI:kTV")) != -1) {
    switch (c) {
      case 'c': classes.emplace_back(optarg); break;
      case 'e': case 'I': break;  // accepted, of no use here
      default: opts.take(argc, argv, c); break;
    }
  }
  // Skipped after a refused option: the scan then stopped early, and optind may still point at
  // options not yet read.
  if (!opts.failed && optind < argc) {
    mccli_operand_error(argv[optind]);
    return mccli_get_exitcode();
  }
  if (opts.usage || classes.empty()) {
    mccli::print_usage(mccli::kSetResrefresh, 1);
    return mccli_get_exitcode();
  }
  mccli_set_phase(2);
  mccli_set_output_delimiter(opts.out_sep.c_str());
  mccli_set_operand("");
  mc_sess_hndl_t session = 0;
  if (mccli_start_session(&session) == 0) {
    for (const std::string& cls : classes) {
      mccli_set_operand(cls.c_str());
      // Without -k a class that fails does not keep the later ones from being tried.
      if (mccli_refresh(session, cls.c_str()) != 0 && opts.k) break;
    }
    mccli_end_session(session);
  }
  return mccli_get_exitcode();
}
