// What adapter administration and simulated death ask of the rest of the daemon:
// the local clients (configuration updates, late answers, node reports), the
// interface modules, the local interfaces and the configuration refresh.
//
// The daemon implements it; every call comes on the main thread and may not call back
// into the administration.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "proto/hb_client/client_kinds.h"
#include "pulsard/clients/client_id.h"

class AdminServices {
 public:
  virtual ~AdminServices() = default;

  // --- Local clients ---
  virtual void send_config_update() = 0;
  virtual void reply_config_adapter(ClientId client, Hb_Request_Status status) = 0;
  // HB_NODE_NEW_GROUP with the current reachability for the node subscribers.
  virtual void send_node_new_group() = 0;
  virtual bool client_connected(ClientId client) = 0;
  virtual pid_t client_pid(ClientId client) = 0;
  virtual std::string client_name(ClientId client) = 0;

  // --- Interface modules (by network offset or local address) ---
  // Opens the disconnected module control of the local adapter's interface (the type
  // of its client adapter-table entry); false when there is none to open.
  virtual bool open_module(int offset) = 0;
  virtual void close_module(std::uint32_t local_address) = 0;
  virtual bool module_is_open(std::uint32_t local_address) = 0;
  // Closes and opens again the modules of the other local adapters of the network.
  virtual void reopen_other_local_modules(int offset) = 0;
  // Cancels the disable timer of the adapter's module control.
  virtual void cancel_disable_timer(std::uint32_t local_address) = 0;
  virtual void stop_monitor(std::uint32_t local_address) = 0;

  // --- Local interfaces ---
  virtual void reread_interfaces() = 0;
  // Applies the interface facts to the offset's adapter again.
  virtual void refresh_adapter_information(int offset) = 0;

  // --- Configuration refresh ---
  virtual bool refresh_running() = 0;
  virtual bool in_quiescent_state() = 0;
  // A daemon-wide or node grace period runs (adapter and node deaths wait).
  virtual bool in_grace_period() = 0;
};
