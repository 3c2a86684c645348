// What the interface-module control needs of the rest of pulsard.
//
// Module control sits below the protocol engine: it never includes the engine's
// headers. The daemon implements this interface over its per-network state (the
// engine's records and the daemon-wide flag arrays) and hands it to nim_control_init.
// Every operation is called on the main thread only, from module-control operations,
// their timers and the module response handlers; none may call back into the module
// control that is calling it, except for the command operations (open, close,
// start_hb, stop_hb, start_monitor, stop_monitor), which the engine may call from
// the packet delivery and the adapter operations.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto/hb_client/configuration_record.h"
#include "pulsard/config/ts_tunables.h"
#include "hb_common/types/adapter_id.h"
#include "pulsard/protocol/packet.h"
#include "hb_common/util/byte_order.h"
#include "hb_common/util/nim_tables.h"
#include "hb_common/util/timer.h"

// Adapter states as clients see them (the engine's per-offset adapter_state).
enum : int {
  kHbAdapterUnknown = 1,
  kHbAdapterUp = 2,
  kHbAdapterDown = 3,
  kHbAdapterIfconfigDown = 4,
  kHbAdapterMisconfig = 5,
  kHbAdapterBcastMisconfig = 6,
  kHbAdapterNotMonitored = 7,
  kHbAdapterNoNim = 8,
  kHbAdapterNetmonError = 9,
  kHbAdapterCannotBindIpSoc = 10,
  kHbAdapterCannotOpenDevice = 11,
};

// address_to_network_offset gives kNoNetworkOffset (48) when no offset holds an address.

class nim_daemon_hooks {
 public:
  virtual ~nim_daemon_hooks() = default;

  // --- clock and timers -----------------------------------------------------
  virtual Timer& timers() = 0;  // the daemon's timer table, driven by its main loop
  virtual timeval now() = 0;    // the monotonic clock the timer table runs on

  // --- daemon-wide facts ----------------------------------------------------
  virtual int hb_socket() = 0;                   // the daemon UDP port
  virtual std::uint32_t machines_inst() = 0;     // configuration instance in force
  virtual realm daemon_realm() = 0;
  virtual bool sim_death_active() = 0;           // a simulated death runs
  virtual bool dms_armed() = 0;                  // the dead man switch is engaged
  virtual bool interop_enabled() = 0;            // packets of the other byte order taken
  virtual bool in_grace_period() = 0;            // the daemon-wide grace period runs
  virtual bool packet_signing_on() = 0;          // heartbeats are signed
  virtual int offsets_in_use() = 0;
  virtual int current_offset() = 0;              // CurAdap
  virtual void set_current_offset(int offset) = 0;
  virtual int udp_socket() = 0;                  // the daemon's own UDP socket, -1 when none

  // --- per-network configuration and local adapter ---------------------------
  virtual bool offset_in_use(int o) = 0;
  virtual bool is_non_ip(int o) = 0;
  virtual std::uint32_t own_address(int o) = 0;        // UNKNOWN_IP_ADDR when none
  virtual std::string own_interface_name(int o) = 0;   // the local adapter's interface
  virtual std::string own_device_name(int o) = 0;      // non-IP device
  virtual std::string network_name(int o) = 0;
  virtual std::string configured_nim_path(int o) = 0;        // NIM_pathname of the network
  virtual std::string configured_nim_parameters(int o) = 0;  // NIM_parameters
  virtual const nim_adapter& nim_types() = 0;          // module-type table in force
  virtual const nim_local_adapter& nim_locals() = 0;   // local-interface table in force
  // The interface name of the client adapter table's entry for addr, when there is one.
  virtual bool client_adapter_interface(std::uint32_t addr, std::string& name) = 0;
  virtual bool broadcast_enabled(int o) = 0;
  // Addresses to ping for a network: its nodes' boot addresses, then its service addresses.
  virtual std::vector<std::uint32_t> ping_addresses(int o) = 0;
  virtual bool single_configured_node(int o) = 0;      // exactly one node configured

  // --- protocol state -----------------------------------------------------------
  virtual GSid_t my_id(int o) = 0;
  virtual GSgid_t my_gid(int o) = 0;
  virtual GSid_t upstream_neighbor(int o) = 0;    // my_neighbor[0], the watched one
  virtual GSid_t downstream_neighbor(int o) = 0;  // my_neighbor[1], the heartbeat target
  virtual int group_size(int o) = 0;              // members of my_group (0 when empty)
  virtual timeval hb_send_interval(int o) = 0;
  virtual timeval hb_rcv_interval(int o) = 0;
  virtual int sensitivity(int o) = 0;             // FIBRILLATE
  virtual int max_ptc_retry(int o) = 0;
  virtual std::uint32_t broadcast_mask(int o) = 0;
  virtual bool committing(int o) = 0;             // committing_client or committing_leader
  virtual int quiesce_grace_count(int o) = 0;     // adapter_quiesce_grace_period_cnt
  virtual void set_adapter_state(int o, int state) = 0;

  // --- daemon-wide flag arrays -----------------------------------------------------
  virtual bool adapter_enabled(int o) = 0;
  virtual bool adapter_control(int o) = 0;
  virtual bool send_receive_enabled(int o) = 0;
  virtual void set_adapter_control(int o) = 0;
  virtual void clear_adapter_enabled(int o) = 0;
  virtual int address_to_network_offset(std::uint32_t addr) = 0;  // kNoNetworkOffset when none

  // --- actions into the protocol ----------------------------------------------------
  virtual void handle_enable_adapter(int o) = 0;
  virtual void handle_disable_adapter(int o) = 0;
  // Stops the stored heartbeat, clears its send deadline and sends one now (the module
  // gets a fresh heartbeat packet); with the current offset set to o.
  virtual void restart_heartbeat(int o) = 0;
  // The module reports the watched upstream neighbour dead: the protocol reports it
  // to the leader (882), stops the module's heartbeat and watch, and retries the
  // report every receive interval until it dissolves the group.
  virtual void neighbour_reported_dead(int o) = 0;
  // Every received packet is taken whole here: byte order, length, signature (the
  // refusals counted and reported as for any packet), the network and the processing.
  // With check_only it only checks and processes nothing. The bytes are valid for the
  // call only.
  enum class raw_delivery { refused, accepted };
  virtual raw_delivery deliver_raw_packet(const std::uint8_t* bytes, std::size_t n, std::uint32_t source,
                                          bool check_only) = 0;
  // Whether a received packet's signature passes the check now (a copy is checked;
  // nothing is counted or reported). Any thread: the module receive threads ask it.
  virtual bool heartbeat_signature_passes(const std::uint8_t* /*bytes*/, std::size_t /*n*/) { return false; }
};
