// The master's log: one line per event, time-stamped, appended to the log
// file ("OPCTL_LOG_FILE"); at 1 MiB the file moves to ".bak" and starts anew.
// Only the master's single thread writes it.
#pragma once

namespace opctl {

// Opens (creating) the log; also_stderr copies each line to standard error.
void log_open(bool also_stderr);
void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A line an administrator must act on: in the log and in the system log
// (daemon facility, error level), where it is looked for.
void log_alert(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace opctl
