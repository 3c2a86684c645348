// The registry command library's process-wide state: program name, current table
// name and operand (for messages and error records), phase, exit code, the local
// tree's home, the mount point, the separators and the trace switch.
//
// The exit code is the last value set: a later error replaces an earlier one and
// success never resets it. Single thread.
#pragma once

// Exit codes of the registry commands.
enum {
  SRCLI_EXIT_OK = 0,
  SRCLI_EXIT_REGISTRY = 1,  // a registry error with the library's text, or no space
  SRCLI_EXIT_NOMEM = 2,     // no memory, or no mount point
  SRCLI_EXIT_FLAG = 3,      // a bad option
  SRCLI_EXIT_OPERAND = 4,   // an unrecognised or surplus operand
  SRCLI_EXIT_INVALID = 5,   // invalid input, or a registry condition with its own message
};

inline constexpr const char* kSrcliMountPoint = "/SR";
inline constexpr const char* kSrcliDefaultHome = "/var/kz/IW/registry/local_tree";

void srcli_set_progname(const char* name);
const char* srcli_get_progname();
void srcli_set_phase(int phase);
int srcli_get_phase();
// Null or "" selects the default home.
void srcli_set_fs_home(const char* home);
const char* srcli_get_fs_home();
void srcli_set_operand(const char* text);
const char* srcli_get_operand();
void srcli_set_tablename(const char* name);
const char* srcli_get_tablename();
void srcli_set_exitcode(int code);
int srcli_get_exitcode();

// The mount point ("/SR"); 0, or -1 when none is set.
int srcli_get_mntpoint(const char** mount_point);

// Separators: input (-I), output (-D) and the delimiter of error records; each
// "::" until changed.
void srcli_set_in_separator(const char* s);
const char* srcli_in_separator();
void srcli_set_out_separator(const char* s);
const char* srcli_out_separator();
void srcli_set_output_delimiter(const char* s);
const char* srcli_output_delimiter();

// -T: registry calls and parse functions are traced on standard error.
void srcli_set_trace(bool on);
bool srcli_tracing();

// Quoting of every string on output (off in every command).
void srcli_set_quote_strings(bool on);
bool srcli_quote_strings();

// Back to the state of a process start (for tests of the library).
void srcli_reset_state();
