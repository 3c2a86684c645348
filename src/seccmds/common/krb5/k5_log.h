// The set-up commands' log files ("<log dir>/<name>.log", the previous one
// kept as "<name>.bak") and their entries: the local date and time, the
// process id, then a message of the catalog "dvxKRB5.cat". Single-threaded.
#pragma once

#include <cstdio>
#include <string>

#include "seccmds/common/sec_catalog.h"

namespace k5 {

// The catalog every text of these commands comes from.
seccmd::Catalog &catalog();

// 0 the log is open for appending; 1 it is open but the previous log could
// not be moved aside (message 25 written to it); 2 it cannot be opened. A
// log of 300000 bytes or more is first renamed to the ".bak" name. New files
// get at most mode 0644.
int SetupLog(FILE **log, const char *name);

// The entry prefix.
void LogDateTime(FILE *log);

// An entry with message msgnum and its inserts.
void LogMsg(FILE *log, int msgnum, ...);

// An entry with a text already formatted.
void LogText(FILE *log, const std::string &text);

// Message 28: the call to function failed with code.
void LogErrorMsg(FILE *log, long code, const char *function);

// Message 47: the call to function returned value.
void LogInfoMsg(FILE *log, long value, const char *function);

// Message msgnum on standard output (no log prefix).
void PrintMsg(int msgnum, ...);

}  // namespace k5
