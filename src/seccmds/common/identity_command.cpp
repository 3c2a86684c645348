/*
 * Runs an identity command from start to exit code and prints the head of its report. The runner
 * opens the catalog, lets the option parser decide whether the report runs at all, and cleans up
 * on one common path. The heading function takes the output mode and level from the shared
 * g_has_output, so a report should call it once the options have been parsed.
 */
#include "seccmds/common/identity_command.h"

#include <cstdio>

#include "seccmds/common/cmd_args.h"
#include "seccmds/common/hascmd_output.h"

namespace seccmd {

namespace {
constexpr int kMsgNotLevelOne = 454;
}  // namespace

int run_identity_command(int argc, char **argv, Catalog &cat, const IdentityTexts &texts,
                         int (*report)(const char *cmd, int argc, char **argv)) {
  const char *cmd = base_name(argv[0]);
  kzhas_cmd_open_msgcat(cat);
  int rc = 0;
  // The parser's three results pick the exit code: 0 when the options alone completed the command,
  // 127 for an error in them, and the report's own value otherwise. In the first two cases report
  // is not called.
  switch (parse_identity_options(argc, argv, cat, cmd, texts)) {
    case OptionsResult::kExit0: rc = 0; break;
    case OptionsResult::kUsageError: rc = 127; break;
    case OptionsResult::kRun: rc = report(cmd, argc, argv); break;
  }
  // All three outcomes pass through here. Standard output is flushed while the catalog is still
  // open, and the exit code was fixed before, so a failed flush does not change it.
  std::fflush(stdout);
  cat.close();
  return rc;
}

void print_identity_heading(const Catalog &cat, const char *cmd, int description) {
  const HasOutput &o = g_has_output;
  kzhas_cmd_print_msg(cat, cmd, kLevelProbeOnly, description, cmd);
  // Both conditions must hold: with probeout set and level 3, for example, the note appears; at
  // level 1, or without probe mode, it does not.
  if (o.probeout && o.outlevel != 1)
    kzhas_cmd_print_msg(cat, cmd, kLevelAttention, kMsgNotLevelOne, cmd);
}

}  // namespace seccmd
