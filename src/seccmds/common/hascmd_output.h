// How the host-authentication check commands print their catalogued
// messages: normal, brief (-b) and probe (-l) output, and error messages
// suppressed by id (-e). Single-threaded commands: the settings are
// process-wide and written only while the options are parsed.
#pragma once

#include <string>

#include "seccmds/common/sec_catalog.h"

namespace seccmd {

// Levels the callers pass.
enum MsgLevel : int {
  kLevelSummary = 0,    // always shown, also in brief mode
  kLevelDetail = 1,
  kLevelProbeOnly = 2,  // only in probe mode
  kLevelAttention = 3,
  kLevelInternal = 4,
  kLevelResult = 5,     // a result line brief mode keeps
};

struct HasOutput {
  int probeout = 0;           // -l: probe mode
  int summaryout = 0;         // -b: brief mode
  int outlevel = 0;           // lowest level printed in probe mode (1 to 4)
  const char *filtlist = nullptr;  // -e: ids of error messages not printed
};

extern HasOutput g_has_output;

// The catalog "kzseclib.cat" with its built-in texts.
const MessageSource &kzseclib_source();

// Sets the locale of every category from the environment and opens the
// catalog (NL_CAT_LOCALE, then flag 0).
void kzhas_cmd_open_msgcat(Catalog &cat);

// An informational message on standard output, as the mode and level say.
// Returns the formatted length.
int kzhas_cmd_print_msg(const Catalog &cat, const char *cmdname, int level, int msgnum, ...);

// An error message on standard error, unless its id is filtered.
int kzhas_cmd_print_errmsg(const Catalog &cat, const char *cmdname, int msgnum, ...);

// text with heading in front of each of its lines, at most kMaxMessage
// characters.
std::string kzhas_cmd_msg_probe_format(const std::string &text, const std::string &heading);

// 0 when every comma-separated item of list has the form "xxxx-yyy", else
// message 456 on standard error and 4.
int kzhas_cmd_parse_filtered_msgs(const Catalog &cat, const char *cmdname, const char *list);

}  // namespace seccmd
