// Process information of the local host, read from /proc/<pid>.
//
// One record per process as the kernel describes it: ids, state letter, the
// kernel's per-process flags word, real, effective and saved user ids, the
// command name and the start time. The start time is kept exactly as the
// kernel counts it (clock ticks after boot), so that a pid the kernel gave to
// a new process is never taken for the old one: compare (pid, start_ticks).
//
// Flags word bits callers look at: 0x2 idle thread, 0x4 exiting, 0x40 forked
// but not executed.
//
// Every call reads the kernel's current view (no cache beyond the boot time),
// holds no lock and may run on any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace procinfo {

constexpr std::size_t kCommSize = 64;

// Kernel flags word bits.
constexpr unsigned long kFlagIdle = 0x2;
constexpr unsigned long kFlagExiting = 0x4;
constexpr unsigned long kFlagForkNoExec = 0x40;

struct Process {
  pid_t pid = 0, ppid = 0, pgrp = 0, sid = 0;
  dev_t tty = 0;
  unsigned long flags = 0;
  char state = ' ';  // the kernel's state letter ('R', 'S', 'Z', ...); ' ' when gone
  uid_t ruid = 0, euid = 0, suid = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
  std::int64_t start_time = 0;    // seconds since the epoch
  char comm[kCommSize] = {};      // command name, NUL-terminated

  // A zombie, or an entry already gone: the process no longer runs.
  bool ended() const { return state == 'Z' || state == 'X' || state == ' '; }
};

enum class Lookup { found, gone, error };

// The record of `pid`: found; gone when there is no such process (or it
// vanished while being read); error (errno set) for any other failure.
Lookup read_process(pid_t pid, Process* out);

// Every process of the host (entries that vanish while the list is read are
// left out). False with errno when /proc cannot be read.
bool list_processes(std::vector<Process>* out);

// The argument strings of `pid`. False (errno ESRCH) when it is gone, or for
// a kernel thread without arguments that has ended.
bool read_args(pid_t pid, std::vector<std::string>* out);
// The same as the kernel gives them: each argument followed by a NUL.
bool read_cmdline(pid_t pid, std::string* out);

// Whether the process that had `pid` and started at `start_ticks` still runs
// (a zombie or a new process under the same pid counts as ended).
bool still_running(pid_t pid, std::uint64_t start_ticks);

// The host's boot time (seconds since the epoch) and the kernel's clock ticks
// per second.
std::int64_t boot_time();
long ticks_per_second();

// Parsers of the kernel's texts, for the readers above and for tests.
// /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty tpgid flags ...
// starttime(22nd field) ..."; the command name may itself hold ") (".
bool parse_stat(std::string_view text, Process* out);
// /proc/<pid>/status: the "Uid:" line (real, effective, saved, file system).
bool parse_status_uids(std::string_view text, Process* out);
// A NUL-separated argument block (the last argument may lack its NUL).
std::vector<std::string> split_cmdline(std::string_view text);

}  // namespace procinfo
