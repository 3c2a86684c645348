// The process-watch interface: the program class registers the processes it
// lists, asks now and then how many of them ended, and collects the ended
// ones one by one. On this platform the daemon polls the process table for
// each watched pid itself.
//
// A watched process is its pid and its start time: a pid the kernel gave to
// a new process counts as the old one ended. The table starts with 20 slots
// and doubles when full; records keep their slots.
//
// No lock of its own: every call comes from the program class under its
// class lock. Module state serves the one program class of the daemon.
#pragma once

#include <cstdint>

namespace sysgauge::procwatch {

struct OPCTL_ke_if {
  int (*LOPCTL_rmassume)(int, int);
  int (*LOPCTL_rmabdicate)(int handle);
  int (*LOPCTL_pollprocs)(int handle, unsigned long, int);
  int (*LOPCTL_watchproc)(int handle, int pid);
  int (*LOPCTL_forgetproc)(int handle, int pid);
  int (*LOPCTL_reapaproc)(int handle);
};

// The operation table.
const OPCTL_ke_if* loadOPCTLke();

// Set-up: the handle 0 (also when already set up), or -1.
int LOPCTL_rmassume(int, int);
// Frees every record and the table; 0.
int LOPCTL_rmabdicate(int handle);
// Does nothing; 0.
int LOPCTL_pollprocs(int handle, unsigned long, int);
// Watches `pid` as the process that runs under it now: 0, or -1 with errno
// ESRCH when it has already ended (a zombie). A pid that no process has is
// watched too and counts as ended at the next check.
int LOPCTL_watchproc(int handle, int pid);
// The same for the process of `pid` that started at `startTicks` (clock ticks
// after boot): a process under that pid with another start time means the
// one meant has ended (ESRCH).
int LOPCTL_watchproc_started(int handle, int pid, std::uint64_t startTicks);
// Stops watching `pid`: 0, or -1 when it was not watched.
int LOPCTL_forgetproc(int handle, int pid);
// The pid of one ended watched process, no longer watched; 0 when none.
int LOPCTL_reapaproc(int handle);
// Checks every watched process; the number that have ended (those found
// before and not yet reaped included).
int LOPCTL_checkproc();

// What tests look at: the slot count (0 when not set up) and the slot of a
// watched pid (-1 when not watched).
int LOPCTL_slot_count();
int LOPCTL_slot_of(int pid);

}  // namespace sysgauge::procwatch
