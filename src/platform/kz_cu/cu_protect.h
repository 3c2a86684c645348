// Critical-resource protection: what a node does when it must give up the
// critical resources it runs (its sub-domain lost operational quorum), so that
// another sub-domain may take them over.
//
// Decisions taken for this stand-in:
// - Method 1 restarts the machine at once and method 2 powers it off at once
//   (reboot(2) with RB_AUTOBOOT and RB_POWER_OFF); methods 3 and 4 do the same
//   after flushing the file systems (sync). Inside a PID namespace other than
//   the first the kernel ends that namespace instead of the machine: its init
//   ends by SIGHUP for a restart and by SIGINT for a power-off, and the caller
//   with it.
// - Method 6 recycles the node's cluster software through an offline/online
//   transition, which does not stop the critical resources: the library runs
//   the recycle action the node's domain manager installed.
// - Methods 0, 5 and every other value do nothing.
// - Nothing in the environment or the files of the node changes what a method
//   does: the action is the same on every node that runs the library.
#pragma once

// Takes the action of `method`. For methods 1 to 4 it does not return when the
// action is taken; 6 returns after the recycle action returned. 0 for a method
// that does nothing and after the recycle action; -1 with errno when the
// action could not be taken (EPERM: no right to restart the machine; ENOSYS:
// method 6 without a recycle action). Any thread.
int cu_protect_crit_rsrc_1(unsigned int method);

// Installs the recycle action of method 6 (null removes it). The action runs
// on the thread that calls cu_protect_crit_rsrc_1. Any thread.
void cu_set_crit_rsrc_recycle_1(void (*recycle)());
