// The frame every resource command runs in: its two phases (plain catalog
// messages while options are parsed, one-line ERROR records on standard
// error while operands are processed), the program name and current
// operand, the highest exit code, the catalog "mccli.cat", the reporters of
// client-library errors and of the library's fixed messages, and the
// session with the monitoring daemon.
//
// Phase-2 record (fields joined by the output delimiter D):
//   ERROR D operand D exit-code D name D code D message
// where name and message go through mccli_output_string (mccli_output.h).
//
// Exit codes: 0 success; 1 a client-library or daemon error without a message
// of its own (and a session that cannot be opened in phase 1); 2 no memory;
// 3 unknown option; 4 unrecognized operand; 5 invalid input, definitions,
// authentication or authorization (and a session that cannot be opened in
// phase 2); 6 no resources found.
//
// Catalog texts are templates only: the inserts are typed by the built-in
// text, so a translated or foreign catalog can never make the formatting read
// arguments that were not passed. Formatted texts are never cut.
//
// Single thread; the state is process-wide.
#pragma once

#include <cstdarg>

#include "platform/kz_mc/mc.h"

// Exit codes.
enum {
  MCCLI_EXIT_OK = 0,
  MCCLI_EXIT_ERROR = 1,
  MCCLI_EXIT_NOMEM = 2,
  MCCLI_EXIT_FLAG = 3,
  MCCLI_EXIT_OPERAND = 4,
  MCCLI_EXIT_INVALID = 5,
  MCCLI_EXIT_NORESOURCES = 6,
};

// Daemon error ids the commands give a meaning of their own.
enum : unsigned {
  MCCLI_ERR_CLASS_UNDEFINED = 0x30002,
  MCCLI_ERR_NO_SD_DEFINITION = 0x30039,
  MCCLI_ERR_RSRC_UNDEFINED = 0x40001,
  MCCLI_ERR_NODE_NOT_IN_CLUSTER = 0x40007,
  MCCLI_ERR_AUTHENTICATION = 0x70002,
  MCCLI_ERR_AUTHORIZATION = 0x70003,
};

void mccli_set_phase(int phase);
int mccli_get_phase();
void mccli_set_progname(const char* name);
const char* mccli_get_progname();
void mccli_set_operand(const char* text);
// Raises the highest exit code to `code` when higher; returns `code`.
int mccli_set_exitcode(int code);
int mccli_get_exitcode();
// Bit 0: the reports that a resource is not defined or that no resources were
// found are not written (the exit code is still recorded).
void mccli_suppress_error_messages(int flags);
int mccli_get_suppression();

// Messages of the catalog (set, number) with their built-in text.
const char* mccli_fetch_message(int set, int number, const char* default_text);
void mccli_output_message(int set, int number, const char* default_text, ...);
void mccli_output_err_message(int set, int number, const char* default_text, ...);
void mccli_output_err_message_v(int set, int number, const char* default_text, va_list args);
void mccli_output_sys_message(int set, int number, const char* default_text, int error_number, ...);
// Phase-2 records: a ready text, or a catalog message with its inserts.
void mccli_phase2_errmsg(int exit_code, const char* name, int code, const char* text);
int mccli_phase2_errnum(int exit_code, const char* name, int code, int set, int number, const char* default_text, ...);

// A failed client-library call / an error in one element of a daemon's
// response; both return -1.
int doTAVError(const char* function_name, int return_code);
int doTAVRspError(unsigned error_id, const char* function_name, const char* error_text);

// Fixed messages of set 1 (program name first). "Aware" ones are plain in
// phase 1 and records with an empty name and code 0 in phase 2.
int mccli_flag_error(const char* option_text);              // 1, exit 3, plain
int mccli_operand_error(const char* operand);               // 2, exit 4, plain
int mccli_nomem_error();                                    // 34, exit 2 ("malloc", errno)
int mccli_noactionname_error();                             // 16, exit 5
int mccli_undactionname_error(const char* class_name);      // 45, exit 5
int mccli_bad_rsrc_handle_syntax(const char* handle_text);  // 4, exit 5
int mccli_bad_rsrc_handle(const char* handle_text);         // 21, exit 5
int mccli_inv_attr_name(const char* attr_name);             // 18, exit 5
int mccli_inv_arg_name(const char* arg_name, const char* class_name);  // 44, exit 5, plain
int mccli_class_not_defined(const char* class_name);        // 10, exit 5; returns 5
void mccli_no_rsrc_found();                                 // 24, exit 6
int mccli_attr_missing();                                   // 48, exit 5, plain
// A set-1 message as plain text on standard error, recording `exit_code`.
int mccli_plain_error(int exit_code, int number, ...);
// A set-1 message in the form of the current phase with exit code `exit_code`.
int mccli_aware_error(int exit_code, int number, ...);

// The session: scope from KZ_MANAGEMENT_SCOPE, 0x400 when KZ_IP_AUTHENT is
// set, the daemon of KZ_CONTACT (local when unset). 0, or -1 after doTAVError.
int mccli_start_session(mc_sess_hndl_t* session);
// The session options mccli_start_session asks for (from the environment).
unsigned mccli_session_options();
// Releases the definition cache and ends the session.
void mccli_end_session(mc_sess_hndl_t session);

// 1 when /etc/redhat-release (its first line, up to 127 characters) names
// Red Hat Enterprise Linux release 3.
int isRHEL3();
// On that release, unless LD_ASSUME_KERNEL is "2.4.19" already: sets it and
// runs /usr/bin/<the base name of argv[0]> with the same arguments, whose
// threads then use the older kernel interface; exits 99 when that cannot
// run. Elsewhere returns at once.
void special_nptl(char** argv);

// The shared start of every command: the re-execution above, quoting from
// KZ_CLI_QUOTE_STRING, the program name, phase 1, the locale from the
// environment. From here on memory that cannot be allocated reports
// mccli_nomem_error and ends the command with the highest exit code.
void mccli_command_start(char** argv);
