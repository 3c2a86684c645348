/*
 * Maps one getopt result to one field of the shared options; optarg is read at once, so take
 * belongs inside the getopt loop, before the next getopt call.
 */
#include "mccli/lib/mccli_options.h"

#include <unistd.h>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_frame.h"

namespace mccli {

void CommonOptions::take(int argc, char** argv, int c) {
  switch (c) {
    case 'D': out_sep = optarg; break;
    case 'e': e = true; break;
    case 'h': usage = true; break;
    case 'i': mccli_suppress_error_messages(1); break;
    case 'I': in_sep = optarg; break;
    case 'k': k = true; break;
    default:
      report_bad_option(argc, argv, c);
      usage = true;
      failed = true;
      break;
  }
}

}  // namespace mccli
