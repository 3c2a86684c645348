// What every resource command that serves a list of operands does once its
// options are read: a word left after the options is an operand error; a
// usage request, a refused option or no operand at all prints the usage
// (set, number); else, in phase 2 with the output delimiter, one session
// serves the operands in turn (process(operand): 0 when it succeeded), the
// first failure ending the list when `stop_at_failure` (-k). Every operand is
// released (release(operand)) on every path. Returns the exit code.
#pragma once

#include <string>
#include <vector>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_output.h"

namespace mccli {

template <class Operand, class Process, class Release>
int serve_operands(int argc, char** argv, int first_unread, bool failed, bool usage, std::vector<Operand>& operands,
                   int usage_set, int usage_number, const std::string& out_sep, mc_sess_hndl_t* session,
                   bool stop_at_failure, Process process, Release release) {
  auto release_all = [&] {
    for (Operand& o : operands) release(o);
  };
  if (!failed && first_unread < argc) {
    mccli_operand_error(argv[first_unread]);
    release_all();
    return mccli_get_exitcode();
  }
  if (usage || operands.empty()) {
    print_usage(usage_set, usage_number);
    release_all();
    return mccli_get_exitcode();
  }
  mccli_set_phase(2);
  mccli_set_output_delimiter(out_sep.c_str());
  mccli_set_operand("");
  if (mccli_start_session(session) == 0) {
    for (Operand& o : operands) {
      mccli_set_operand(o.operand.c_str());
      if (process(o) != 0 && stop_at_failure) break;
    }
    mccli_end_session(*session);
  }
  release_all();
  return mccli_get_exitcode();
}

}  // namespace mccli
