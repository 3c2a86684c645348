// Optional hold on a fault signal instead of a core image.
//
// With HA_NIM_NO_CORE set, SIGILL, SIGBUS, SIGFPE, SIGSEGV and SIGSTKFLT write
// "NIM pid <pid> got signal <n>" to the file "NIM_sigal" in the working directory and
// keep the process sleeping for ten hours so that it can be examined.
#pragma once

// Installs the handler for the five signals. Main thread at start-up.
void install_fault_signal_hold();
