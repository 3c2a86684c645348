// The registry commands' messages: the catalog "srcli.cat" with its built-in texts,
// plain messages, error records and the library's error functions.
//
// Two phases: while options and operands are checked (phase 1) errors are plain
// messages on standard error; during the registry work (phase 2) they are error
// records on standard error, one line each, D being the output delimiter:
//   ERROR D operand D exit-code D function D number D text
// where function and text go through srcli_output_string (a text's last newline is
// dropped, others appear as backslash n). Every text is formatted into a string of
// its own length, never into a fixed buffer, so an operand quoted in a message can
// never overrun anything, and is never cut.
//
// Catalog texts are templates only: the inserts are typed by the built-in text, so a
// translated or foreign catalog can never make the formatting read arguments that
// were not passed. The catalog is opened (NL_CAT_LOCALE) on the first message;
// without it every text is the built-in one. Single thread.
#pragma once

#include <string>

// The catalog's text of (set, number), else the built-in one, else
// "Missing message in catalog.\n". Valid until the process ends.
const char* srcli_fetch_message(int set, int number);

// (set, number) formatted with the inserts (program name first, as the texts say).
std::string srcli_format_message(int set, int number, ...);

// To standard output / standard error.
void srcli_output_message(int set, int number, ...);
void srcli_output_err_message(int set, int number, ...);

// One error record with a ready text / a catalog message; both set the exit code.
void srcli_phase2_errmsg(int exit_code, const char* function, int number, const char* text);
void srcli_phase2_errnum(int exit_code, const char* function, int number, int set, int message, ...);

// A registry call's failure: 200 gives exit code 5 and 2607-015 with the current
// table name, anything else exit code 1 with the library's error text. -1.
int sr_check_rc(const char* function, int rc);

// The text of the calling thread's error object, as the failed registry call left it.
std::string srcli_library_error_text();

// The library's error functions (in every command); each sets the exit code and
// returns -1. "Message" forms are plain texts on standard error in either phase;
// "aware" ones are plain in phase 1 and records in phase 2.
int srcli_flag_error();                              // no message, exit 3
int srcli_invalid_flag(const char* flag);            // 2607-014, exit 3
int srcli_operand_error(const char* operand);        // 2607-003, exit 4
int srcli_too_many_ops();                            // 2607-355, exit 4
int srcli_nomem_error();                             // 2607-356 aware (record: "malloc", errno), exit 2
int srcli_bad_rsrc_handle_syntax(const char* text);  // 2607-357 aware, exit 5
int srcli_no_column_data();                          // 2607-018 aware, exit 5
int srcli_invalid_sd_defn();                         // 2607-352 aware, exit 5
int srcli_column_not_found(const char* name);        // 2607-228 record in both phases, exit 5
int srcli_invalid_column_data();                     // 2607-013, exit 5

// Message 1 of set 1 with the local tree's home, to standard output.
int srcli_disp_env_var();

// The command's usage text (message `number` of its set) to standard output.
void srcli_usage(int set, int number = 1);
