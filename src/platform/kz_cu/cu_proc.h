// Process information from /proc.
//
// Decisions taken for this stand-in:
// - pi_flags is the kernel's per-process flags word (0x2 idle, 0x4 exiting, 0x40
//   forked but not executed).
// - pi_state is the kernel's state letter; ' ' when the process is gone.
// - pi_start is the start time in seconds since the epoch.
// - cu_get_proc_args_1 has no further arguments.
#pragma once

#include <sys/types.h>
#include <ctime>

typedef struct {
  pid_t pi_pid, pi_ppid, pi_sid, pi_pgrp;
  uid_t pi_uid, pi_suid;
  time_t pi_start;
  char pi_state;
  unsigned long pi_flags;
  dev_t pi_ttyp;
  char pi_comm[40];  // NUL-terminated, cut to 39 characters
} cu_proc_info_t;

// Fills *info for `pid`: 1 when found, 0 when there is no such process (pi_state ' '),
// -1 with errno on other failures. Any thread.
int cu_get_proc_info_1(cu_proc_info_t* info, pid_t pid);

// Every process in a new array (*procs, freed by the caller with free()); the count,
// or -1 with errno. Any thread.
int cu_get_procs_1(cu_proc_info_t** procs);

// The arguments of `pid` into `buffer`: each NUL-terminated, the list ended by an empty
// string. 0; -1 with errno EFAULT when `size` is too small (the caller retries bigger),
// ESRCH when the process is gone. Any thread.
int cu_get_proc_args_1(pid_t pid, char* buffer, std::size_t size);
