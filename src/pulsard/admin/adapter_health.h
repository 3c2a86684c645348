// The adapter health program runner: when the daemon doubts that a local adapter
// works, an outside program ("netmonAdapterHealth", or "HB_NETMON_PATH") tests it as
// a child process, and its exit code is taken later: 1 the adapter is up (counted as
// traffic received), 0 down, 100 the program could not be run, anything else an
// error of the program. At most one child per network offset.
//
// The child gets the adapter's address ("0x%x"), the address of another local
// adapter of the same base network when there is one, the network's configured and
// service addresses as eight upper-case hexadecimal digits each followed by ":" and
// ended by FFFFFFFF, and the interface name. Base networks are named by
// get_net_basename (config/machines_list_reader.h). Main thread only.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>

class ProtocolEngine;

struct adapter_health_context {
  ProtocolEngine& engine;
  // A network offset's name (for the base network of the other local adapter).
  std::string (*netname)(int offset);
  // A simulated death is in progress (no runs, results not counted).
  bool (*sim_death)();
};

// Starts the program for the engine's current offset when allowed: not while a child
// of the offset is still running, not for an adapter without an address, with
// sending and receiving forbidden or during a simulated death.
void run_libnetmon(adapter_health_context& ctx);

// Collects the current offset's child: without force only once the health interval
// has passed since its start; a child still running is looked at one interval later.
void check_return_from_libnetmon(adapter_health_context& ctx, bool force);
