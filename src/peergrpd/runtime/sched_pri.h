// Scheduling priority of a process (0 = the calling process).
#pragma once

// The priority the scheduler reports; -1 when the query fails.
int get_sched_pri(int pid);
// pri > 0: policy `policy` at priority pri; otherwise normal time-sharing at
// priority 0. Returns the system call's result (-1 with errno on failure).
int set_sched_pri(int pid, int pri, int policy);
