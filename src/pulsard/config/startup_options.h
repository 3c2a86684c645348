// The topology daemon's command line (getopt string "a:bB:c:dD:E:h:in:o:p:r:s:t:u?").
//
// Every rejected option and every word left after the options is reported (messages 8
// to 12, function "get_command_line_arguments") and counted; parsing goes on. Main
// thread, at start-up.
#pragma once

#include "pulsard/config/startup_settings.h"

// Parses the options into s and returns the number of errors. When no node number was
// given and "HB_NODE_NUMBER_CMD" names a command, its first output word is taken as
// the node number (0..2048); a command that cannot be run or answers anything else is
// an error too.
int get_command_line_arguments(int argc, char** argv, pulsar_startup& s);

// Whether the options hold an error, without a word and without running the
// node-number command: the check made before the daemon leaves a shell.
bool command_line_has_errors(int argc, char** argv);

// After errors: the usage text (687) with the program path, an error-log entry
// (TS_CMDFLAG_ER with the user log's path); the caller then exits with status 2.
void report_command_line_usage(const char* program_path);
