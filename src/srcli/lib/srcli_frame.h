// The skeleton every registry command follows: start (trace off, the local tree's
// home from KZ_SR_FS_HOME, program name, phase 1, locale), the common options, the
// change to phase 2, the registry tree opened and the local tree mounted at "/SR",
// and at the end unmounted and closed, each step traced with -T.
//
// A table path is "/SR", "/" and the table name, or "/SR" directly followed by a name
// that begins with "/".
#pragma once

#include <string>

#include "platform/kz_sr/sr.h"

// Step 1.
void srcli_begin(int argc, char** argv);

// Checks a separator given to -I or -D: an empty one is refused (2607-014 naming the
// option), since it would match everywhere. True when taken.
bool srcli_take_separator(const char* option, const char* value, bool input);

// The options every command reads alike: -h, -T, -V, -I and -D (where the command's
// option string has them); anything else getopt gives back is the bad-option error,
// which also asks for the usage. `help` is set when the usage is to be printed; true
// when the option scan stops here (a bad option or separator): -h does not stop it,
// so that a bad option after it is still reported.
bool srcli_common_option(int c, bool* help, bool* verbose);

// Step 6: phase 2, the error records' delimiter becomes the output separator and the
// current operand empty.
void srcli_enter_phase2();

// The table path of a table name under the mount point.
std::string srcli_table_path(const char* mount_point, const char* name);

// Steps 7 to 10: the mount point and the table path (into *path when asked), the
// current operand, the tree opened and the local tree mounted. True when the command
// may go on with its registry work; false after reporting, when the command ends
// (a tree opened is left to the process's exit).
bool srcli_open_registry(const char* table_name, const char* operand, sr_opaque_handle_t* tree, std::string* path);

// Step 12: unmounts and closes the tree, reporting failures.
void srcli_close_registry(sr_opaque_handle_t tree);

// A table opened with its trace lines; a failure sets the current table name and is
// reported as "sr_open_table". True when open.
bool srcli_open_table(sr_opaque_handle_t tree, const std::string& path, int mode, const std::string& table_name,
                      sr_opaque_handle_t* table);
// Closes a table (or select result), reporting a failure as "sr_close_table".
void srcli_close_table(sr_opaque_handle_t table);
// The metadata with column definitions; a failure sets the current table name and is
// reported as "sr_get_table_metadata". True when *md is set.
bool srcli_table_metadata(sr_opaque_handle_t table, const std::string& table_name, sr_table_metadata_t** md);

// Step 13: the exit code (traced with -T).
int srcli_finish();

// Tracing of registry calls and parse functions (only with -T).
void srcli_trace_call(const char* name);
void srcli_trace_return(const char* name, int rc);
void srcli_trace_enter(const char* function);
void srcli_trace_leave(const char* function, int rc);

// A registry call with its trace lines: `name` is the one error records give it.
template <typename Call>
int srcli_traced(const char* name, Call call) {
  srcli_trace_call(name);
  int rc = call();
  srcli_trace_return(name, rc);
  return rc;
}
