// What the protocol engine asks of the interface module of a local adapter.
//
// Every daemon packet leaves through the module of the sending adapter, which also
// repeats the stored heartbeat to the downstream neighbour and watches the upstream
// neighbour's heartbeats. Modules are named by the local adapter's current address.
// The services layer implements this over its module control objects; tests over a
// simulated network or loopback sockets. Called on the engine's main thread only; no
// call may re-enter the engine.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "hb_common/types/adapter_id.h"

class ModulePort {
 public:
  virtual ~ModulePort() = default;

  // Hands one encoded packet (the bytes are copied) to the module open on
  // local_address, for to_address; false when no module is open there.
  virtual bool send_msg(std::uint32_t local_address, const std::uint8_t* packet, std::size_t size,
                        std::uint32_t to_address) = 0;

  // The module repeats the heartbeat packet (copied) to to_address every interval.
  virtual void start_hb(std::uint32_t local_address, const std::uint8_t* packet, std::size_t size,
                        std::uint32_t to_address, timeval interval) = 0;
  virtual void stop_hb(std::uint32_t local_address) = 0;

  // The module watches the heartbeats of upstream_address in group, one check every
  // check_interval, and reports the neighbour dead after sensitivity missed checks.
  virtual void start_monitor(std::uint32_t local_address, std::uint32_t upstream_address, const GSgid_t& group,
                             timeval check_interval, int sensitivity, std::uint32_t machinesInst) = 0;
  virtual void stop_monitor(std::uint32_t local_address) = 0;

  // Cancels a pending delayed disable of the adapter; true when one was pending.
  virtual bool cancel_disable_timer(std::uint32_t) { return false; }
  // Whether a module is open on the address.
  virtual bool is_open(std::uint32_t local_address) = 0;
  // Starts (and opens) the module of a network offset at the start of the main loop.
  virtual void start_module(int) {}
  // Closes the module open on the address (a self-disabled adapter).
  virtual void close_module(std::uint32_t) {}
  // Opens again the closed module of the offset's interface (end of a quarantine).
  virtual void reopen_module(int) {}
  // Delivers the body of a routed reliable-messaging packet (encoded, size bytes) to
  // the local port named by the low 16 bits of its to_group address word; false when
  // there is no loopback path.
  virtual bool send_msg_to_loopback(const std::uint8_t*, std::size_t) { return false; }
};
