// pulsard's two log files: the service log (every line, built-in wording, with time
// stamps) and the user log (error messages in the catalog's wording).
//
// Both wrap at max_log_length lines: the current file becomes "<name>.bak" (replacing
// an older one) and a new file starts with a prologue. Files are named after the
// subsystem and the start time: "<dir>/<group>.<dd>.<hhmmss>[.<domain>]", the user
// log with ".<locale>" added; the directory is "HB_LOGDIR" or "/var/ha/log/".
//
// Decisions taken here:
// - The service log is opened once and standard output and standard error are made
//   descriptors of that one file (opened for appending), so whatever writes to either
//   lands in the log without overwriting it. Tests open the logs without that step.
// - Paths are used whole, however long "HB_LOGDIR" is.
//
// Writers: the logging thread while it runs, otherwise whichever thread logs; each log
// is guarded by its own lock, so lines of two threads never mix. Nothing here blocks
// beyond the file writes.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <string>

struct log_open_options {
  bool redirect_std_streams = true;  // make standard output and error the service log
};

// Opens the catalog and both logs (see above) and writes their opening lines. 0, or 1
// (the daemon's exit code) after the failure was reported on standard error and in
// the error log. Called once at start-up on the main thread.
int log_open(const char* group_name, bool spname_flag, const char* spname, const char* msglocale,
             const log_open_options& options = {});

// Closes both logs (tests; the daemon keeps them to its end). Later writes are dropped.
void log_close();

// The time stamp of a log line: "mm/dd hh:mm:ss.mmm:" in local time (now when tv is null).
std::string log_time_stamp(const timeval* tv = nullptr);

// Writes text into a log and accounts lines of it (the wrap rule counts accounted
// lines). A write that fails counts its lines as lost; the next good write reports
// them. Any thread.
void serv_log_write(const char* text, int lines);
void user_log_write(const char* text, int lines);

// The logging thread's writes: text, accounting its line feeds.
void print_msg_to_serv_log(const char* text);
void print_msg_to_user_log(const char* text);

// Counts n lines of a log (1 service, 2 user) as lost: text that could not be handed
// to the logging thread. Any thread.
void log_count_lost_lines(int which_log, int n);

// Flushes both logs to disk (fsync of each file).
void log_sync_files();

// Lines at which both logs wrap; 5000 unless the machines list's tunable replaces it.
extern std::atomic<int> max_log_length;

// The daemon part of a service-log prologue (settings, networks, intervals), written
// between the file-number line and the end-of-prologue line. Installed at start-up.
using log_prologue_fn = void (*)();
void set_service_prologue_part(log_prologue_fn fn);

// Number of enabled networks in the middle of a group change; while it is not 0 and no
// logging thread runs, a log waits to wrap until three times its limit. Installed at
// start-up; without it the count is 0.
using log_group_changes_fn = int (*)();
void set_log_group_change_count(log_group_changes_fn fn);

// Whether the logging thread runs (set by the logging thread's start and stop).
extern std::atomic<int> logging_thread_on;

// For status and tests.
std::string serv_log_path();
std::string user_log_path();
int serv_log_file_serial();
int user_log_file_serial();
int serv_lines_in_log();
