// Starting an interface-module process.
//
// Everything the child needs (program path, argument vector, environment) is built
// before the fork, so that the child of the multithreaded daemon only makes system
// calls: it unblocks its signals, resets the dispositions the daemon changed, closes
// every descriptor from 3 up and runs the program; when that fails it exits with the
// errno (1..99) or 100.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct nim_launch {
  std::string path;
  std::vector<std::string> argv;  // argv[0] is the path
  std::vector<std::string> envp;  // "NAME=value"
};

// The module's command line: the path; "-l" and log_level when log_level is not empty;
// then the words of parameters (split at blanks, tabs and newlines) while fewer than 99
// entries exist. The environment: the daemon's own, with HA_NIM_LOGFILENAME,
// HA_NIM_REALM and HB_SOCKETDIR set to the given values.
nim_launch build_nim_launch(const std::string& path, const std::string& parameters, const std::string& log_level,
                            const std::string& logfile_name, const std::string& realm_text,
                            const std::string& socket_dir);

// Forks and runs the module: the child's pid, or -1 with fork_errno set.
pid_t spawn_nim(const nim_launch& launch, int& fork_errno);
