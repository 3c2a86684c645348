// vizad_*: the dead man switch of the topology daemon.
//
// While the switch is engaged the daemon re-arms a kernel watchdog on every pass of
// its heartbeating thread; when the daemon stops doing so the watchdog takes the
// machine down. The library loads one of a fixed set of watchdog kernel modules,
// keeps ten logical timers (timer 0 is reserved under the name "shutdown") that drive
// the watchdog device behind them, keeps a short history of arm times for status
// reports and can halt or restart the machine.
//
// Decisions of this layer:
// - Settings (read at vizad_init): "VIZAD_DEVICE" the watchdog device (default
//   "/dev/watchdog"); "VIZAD_DRILL" (any value) drill mode; "VIZAD_INSMOD",
//   "VIZAD_RMMOD", "VIZAD_MODINFO" the module commands (defaults "insmod", "rmmod",
//   "modinfo", looked up in /sbin:/usr/sbin:/bin:/usr/bin; a value with a "/" is
//   used as it stands); "VIZAD_PROC_MISC", "VIZAD_PROC_MODULES" (defaults
//   "/proc/misc", "/proc/modules") and "VIZAD_MODULE_DIR" (default "/lib/modules")
//   where the kernel's watchdog registration, its loaded modules and the module
//   files are looked up.
// - Drill mode never takes the machine down (vizad_shutdown ends the process with 0
//   instead) and never touches the kernel's modules unless the module commands are
//   named explicitly: without them a module counts as loaded by the administrator
//   and loading, unloading and the registration checks are skipped. Tests run in
//   drill mode with a device that is a plain file and, for the module handling,
//   with scripts in place of the commands.
// - Commands are run directly (fork and exec with an argument vector, no shell);
//   "nowayout" support is read from the output of "modinfo -p <module>". Module
//   names only ever come from the table of supported modules.
// - The device node (character device 10,130, mode 0600) is created when missing
//   only at the default path; a device named by the setting must exist.
// - The kernel no longer has the old module query call: a module's use count comes
//   from the modules file ("name size count ..."), where "-" in a name reads as "_".
// - Log lines go to the system log (facility daemon) with the text prefixed by
//   "vizad:", filtered by vizad_log_level; the library never calls openlog, so it
//   does not change the daemon's own system-log identity.
// - Every call is atomic under the library's three mutexes (timers, module, device,
//   taken in that order); calls come from the main thread and the heartbeating
//   thread.
#pragma once

inline constexpr int kVizadTimers = 10;
inline constexpr int kVizadHistory = 15;
inline constexpr int kVizadDefaultExpirationMs = 8000;
inline constexpr int kVizadModules = 7;

// Resets all state (module "softdog", default expiration 8000 ms, arming enabled) and
// reads the settings. 0, or -1 when the device cannot be examined or created.
int vizad_init();

// Opens the logical timer called name (a reserved name reuses its timer), loading
// the current module when none is loaded: its id (1..9, 0 for "shutdown"), or -1
// when arming is disabled, the name is already open, all timers are in use or the
// module cannot be loaded.
int vizad_open(const char* name);

// (Re)arms timer id so that the machine goes down unless it is re-armed within
// expiration_ms (0: the timer's last expiration). The id on success, else -1.
int vizad_arm(int id, int expiration_ms);

// Disarms an armed timer: 0, or -1 for an id out of range or a timer not armed.
int vizad_unarm(int id);

// Whether timer id is armed (false for an id out of range).
bool vizad_is_armed(int id);

// Disarms (when armed) and closes the timer, unloading the module when it was the
// last open one: 0, or -1 when it was not open or the module could not be unloaded.
int vizad_close(int id);

// previous (at least 32 bytes, may be null) receives the module in force or "NULL"
// when none is loaded; a non-zero expiration_ms becomes the default expiration; with
// a name (one of the supported modules) the current module is unloaded and the named
// one loaded and made current. 0, or -1.
int vizad_change_module(const char* name, char* previous, int expiration_ms);

// The library's state as text lines in buffer (size bytes, always terminated).
void vizad_status(char* buffer, int size);

// Returns the previous system-log level; a level of 0 or more sets it (above 2 is 2).
int vizad_log_level(int level);

// In drill mode: disables arming, disarms and closes every timer, logs and ends the
// process with 0. Otherwise syncs when do_sync is set, then powers the machine off
// (do_reboot 0) or restarts it. Does not return.
[[noreturn]] void vizad_shutdown(int do_sync, int do_reboot);

// Whether drill mode is on (read at vizad_init).
bool vizad_is_drill();

// The running kernel's version from its release text: major x 65536 + minor x 256 +
// patch; extra (may be null, at least 65 bytes) receives what follows the numbers.
int get_linux_version(int* major, int* minor, int* patch, char* extra);

// The use count of module number (0..6, in table order) when the kernel reports it
// loaded, else -1.
int mod_really_loaded(int module);
