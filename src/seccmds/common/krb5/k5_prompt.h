// Answers read from the controlling terminal, and the directories of a path.
// Single-threaded.
#pragma once

#include <cstdio>

#include "seccmds/common/secret_input.h"

namespace k5 {

// Writes prompt on the controlling terminal and reads one line (at most
// 1023 characters kept) into *answer; quiet turns the echo off while it
// reads. Keyboard interrupt and stop signals are held meanwhile; the
// terminal's settings are restored whatever happens. false when there is no
// controlling terminal to open.
bool get_info(const char *prompt, bool quiet, seccmd::Secret *answer);

// Creates the missing directories of path (every prefix up to a '/'; the
// part after the last '/' is not created) with mode 0700. 0, or 1 after
// message 32 was logged.
int checkpath(FILE *log, const char *path);

}  // namespace k5
