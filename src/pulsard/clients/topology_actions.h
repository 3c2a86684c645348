// What the client monitor asks the topology daemon to do.
//
// The monitor decodes and checks each request (its sender, root for what changes
// state, its body, network offsets within 0..47) before it calls here, so these
// receive only well-formed arguments. Requests that are answered later name their
// client by ClientId; the daemon answers through ClientMonitor::reply_config_adapter
// and reply_adapter_grace. Every method is called on the daemon's main thread and may
// call the monitor's notification and reply functions, but must not delete clients.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pulsard/clients/client_id.h"

class TopologyActions {
 public:
  virtual ~TopologyActions() = default;

  virtual void enable_adapter(int network) = 0;
  // The client form: the module is closed and the state becomes not monitored.
  virtual void disable_adapter(int network) = 0;
  virtual void ifconfig_down(int network) = 0;
  virtual void ifconfig_up(int network) = 0;
  // Answered with HB_CONFIG_ADAPTER (now or after the daemon's retries).
  virtual void configure_adapter(ClientId client, int network, std::uint32_t address) = 0;
  virtual void unconfigure_adapter(ClientId client, int network) = 0;
  virtual void swap_adapters(ClientId client, int network, std::uint32_t address) = 0;
  // Answered with HB_ADAPTER_GRACE when granted, failed or timed out; seconds is
  // 0..86400.
  virtual void adapter_grace(ClientId client, int network, int seconds) = 0;
  // The client is already marked critical; slept_seconds is -1 (stop) or at least 0.
  virtual void simulate_death(ClientId client, int slept_seconds) = 0;
  virtual void set_discard_stale_messages(bool discard) = 0;
  virtual void daemon_routing_request(ClientId client, const std::uint8_t* body, std::size_t length) = 0;

  // A critical client failed while the dead man switch is armed (failure_code
  // "BLOCKED": it did not acknowledge in time; "EXITED": it went away): the daemon
  // makes its error-log entry, writes message 282 and takes its halt action. May not
  // return.
  virtual void critical_client_failed(const char* process_name, const char* failure_code) = 0;
  // A critical client went away when halting is not called for: the daemon starts a
  // simulated death of this node and notes that a critical client died.
  virtual void critical_client_lost() = 0;
  // The client's connection is gone: forget every request of it still pending
  // (configure-adapter retries, grace requests).
  virtual void client_removed(ClientId client) = 0;
};
