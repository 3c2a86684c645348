// Reading the machines list, the topology daemon's configuration file.
//
// The file is text, one entry a line of at most 80 characters: the instance number
// and configuration id first ("*InstanceNumber=n", "*configId=n"), then daemon-wide
// tunables ("TS_Frequency=n", ...), directives behind "*!", and per network a "Network
// Name <name>" line, its settings and one adapter line per node ("<node> <interface>
// <address or host> [<device>]"). Comments begin with "*". The reader fills the staging
// area (machines_config.h); errors are reported as messages and error-log entries and
// a file with errors is not to be used. Everything read from the file is bounded: a
// bad file gives messages and a result code, never a crash. Main thread only.
//
// The path is "HB_MACHINES_LIST", else "HB_RUNDIR" followed by "machines.lst", else
// "machines.lst" in the working directory.
#pragma once

#include <cstdio>
#include <functional>

#include "pulsard/config/machines_config.h"

// What the reader needs of the rest of the daemon; every member may be left empty.
struct machines_reader_hooks {
  std::function<bool()> is_in_quiescent_state;        // default: false
  std::function<void()> initialize_refresh;           // before the staging area is filled
  std::function<void()> undo_initialize_refresh;      // after a refresh read with errors
  std::function<bool()> sec_check_latest_key;         // default: true
  std::function<void(int is_refresh, int state)> sec_status;
  std::function<void(long machines_inst)> send_diff_instnum;  // a pending notice to clients
  std::function<void()> startup_clear_offsets;        // start-up: every offset not in use
  std::function<void(int code)> exit_daemon;          // default: exit(code)
};

enum machines_read_result : int {
  kMachinesReadOk = 0,
  kMachinesReadCannotRead = 1,   // missing, unreadable header, refused configuration id
  kMachinesReadErrors = 3,       // the file has errors
  kMachinesNothingToDo = 10,     // quiescent, or (refresh) nothing changed
};

// Reads the list at start-up (is_refresh 0) or for a refresh (1). See the result codes.
int read_machines(int is_refresh, machines_config& staging, machines_reader_state& state,
                  const machines_reader_hooks& hooks = {});

// Finds and opens the list ("r"): 0 with *fp open, or -1 after the error was reported.
int find_and_open_machlist_file(const char* mode, machines_reader_state& state, std::FILE** fp);

// The network name up to its last underscore (the whole name without one); base must
// hold kNetNameLen bytes. Returns base.
char* get_net_basename(const char* name, char* base);
