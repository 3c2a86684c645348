// The subsystem controller's requests to pulsard beyond stop and trace: refresh, the
// numbered requests of the dead man switch (556 start with an option string, 557
// stop, 558 state) and 999 (the machine-readable status). Every handler runs on the
// main thread from read_OPCTL and answers into the controller reply.
#pragma once

#include <functional>

// The configuration refresh as the controller and SIGHUP start it: the machines list
// re-read in refresh mode (0: a refresh begins, 10: nothing changed, anything else:
// errors in the list) and the quiescent state entered. Installed by the refresh
// machinery; without it a refresh is refused.
struct refresh_entry {
  std::function<int()> read_machines_refresh;
  std::function<void()> setup_quiescent_state;
};
void set_refresh_entry(refresh_entry entry);

// The refresh request (controller or SIGHUP). Main thread.
void daemon_refresh_handler();

// A numbered request; always 0.
int opctl_other_req(short request, short parm1, short parm2, const void* parm3, int parm3_size);

// The trip period of the switch in milliseconds: the one asked for through the
// controller, else the slowest detection time of the configured networks.
int dms_trip_period_ms();
// Hands the trip period to the heartbeating thread (after a change of it or of the
// networks). Main thread.
void apply_dms_trip_period();
