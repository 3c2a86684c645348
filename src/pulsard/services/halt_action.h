// The node's halt action: what the daemon does when a critical client fails while
// the dead man switch is armed, or when it ends with the switch armed under the
// domain manager. Modes: 1 "REBOOT" at once, 2 "POWER OFF" at once, 3 "REBOOT" after
// syncing the file systems, 4 "POWER OFF" after syncing, 5 "NONE" (the switch is
// disarmed and closed, nothing else), 6 "EXIT" (the switch is disarmed and closed and
// the daemon ends through its exit path). In the dead man switch library's drill mode
// modes 1 to 4 end the process instead of the machine.
#pragma once

// The mode in force after the call: modes 1..6 are taken, any other value only asks.
// Any thread.
int haltOS_set_mode(int mode);

// The mode's name ("ERROR" outside 1..6).
const char* haltOS_action_str(int mode);

// The daemon's exit path, called for mode 6 with -4 in place of a signal number;
// installed at start-up.
void set_haltOS_exit(void (*exit_fn)(int code));

// Takes the halt action of the mode in force; returns only in mode 5 (and in mode 6
// without an exit path). Main thread or the signal path.
void haltOS();
