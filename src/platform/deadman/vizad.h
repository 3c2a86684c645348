// vizad_*: the dead man switch of the topology daemon.
//
// While the switch is engaged the daemon re-arms a kernel watchdog on every pass of
// its heartbeating thread; when the daemon stops doing so the watchdog takes the
// machine down. The library keeps ten logical timers (timer 0 is reserved under the
// name "shutdown"), drives the watchdog device behind them, keeps a short history of
// arm times for status reports and can halt or restart the machine.
//
// Decisions of this layer (the full module handling comes later):
// - The device is "VIZAD_DEVICE" (default "/dev/watchdog"). The layer never creates
//   a device node and never loads or unloads kernel modules: a missing device makes
//   opening a timer fail. vizad_change_module only checks the name against the table
//   of supported watchdog modules and records it (and the expiration) for status.
// - Drill mode ("VIZAD_DRILL" set to any value) only changes vizad_shutdown: the
//   process exits with 0 instead of taking the machine down. Tests run with drill
//   mode and a device that is a plain file, so they never touch a real watchdog.
// - The timeout is set with WDIOC_SETTIMEOUT while the device accepts it (whole
//   seconds, rounded up); keep-alives use WDIOC_KEEPALIVE, else a one-byte write. A
//   disarm writes the magic "V" and closes the device.
// - Log lines go to the system log (facility daemon) under the tag "vizad", filtered
//   by vizad_log_level; the library never calls openlog, so it does not change the
//   daemon's own system-log identity.
// - Every call is atomic under the library's mutexes (timers, then device); calls
//   come from the main thread and the heartbeating thread.
#pragma once

inline constexpr int kVizadTimers = 10;
inline constexpr int kVizadHistory = 15;
inline constexpr int kVizadDefaultExpirationMs = 8000;

// Resets all state (default expiration 8000 ms, arming enabled) and reads the
// settings. 0, or -1 when the device exists but cannot be examined.
int vizad_init();

// Opens the logical timer called name (a reserved name reuses its timer): its id
// (1..9, 0 for "shutdown"), or -1 when arming is disabled, the name is already open
// or all timers are in use.
int vizad_open(const char* name);

// (Re)arms timer id so that the machine goes down unless it is re-armed within
// expiration_ms (0: the timer's last expiration). The id on success, else -1.
int vizad_arm(int id, int expiration_ms);

// Disarms an armed timer: 0, or -1 for an id out of range or a timer not armed.
int vizad_unarm(int id);

// Disarms (when armed) and closes the timer: 0, or -1 when it was not open.
int vizad_close(int id);

// Checks and records a watchdog module (one of the supported names) and, when
// expiration_ms is not 0, the default expiration. previous (at least 32 bytes, may
// be null) receives the module in force or "NULL". 0, or -1 for an unknown name.
int vizad_change_module(const char* name, char* previous, int expiration_ms);

// The library's state as text lines in buffer (size bytes, always terminated).
void vizad_status(char* buffer, int size);

// Returns the previous system-log level; a level of 0 or more sets it (above 2 is 2).
int vizad_log_level(int level);

// In drill mode: disables arming, disarms and closes every timer, logs and exits the
// process with 0. Otherwise syncs when do_sync is set, then powers the machine off
// (do_reboot 0) or restarts it. Does not return.
[[noreturn]] void vizad_shutdown(int do_sync, int do_reboot);

// Whether drill mode is on (read at vizad_init).
bool vizad_is_drill();
