// What the core and session layers call of the parts of the daemon that
// stand above them or come later (routing, resource managers, peers, class
// definitions, domain tables, group services, command dispatch). Each part
// sets its entries once at start-up, before the control loop runs
// (tavd_register_layers); an empty entry means the part is not there, and its
// call is skipped (or answered as the comment says). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct log_conn_cb;
struct routing_elem;

struct tavd_services_t {
  // ---- start-up (in start-up order)
  // Reserves the peer UDP port: 0 reserved (fd in *fd), 1 no service, 2 socket,
  // 3 port in use, 4 other bind failure (*error the error number).
  int (*pci_reserve_port)(int* fd, int* error) = nullptr;
  void (*pci_data_sink)(std::uintptr_t fd) = nullptr;
  void (*dcfg_init_sr_domain)() = nullptr;
  void (*dcfg_init_dd_domain)() = nullptr;
  void (*dcfg_init_mn_domain)() = nullptr;
  void (*load_cdefs)(int refresh) = nullptr;
  void (*gsi_init_cohort)() = nullptr;
  void (*pci_init_prm_DM)() = nullptr;
  void (*tav_make_Unix_server)() = nullptr;
  void (*shm_reclaim_shm_segs)() = nullptr;
  void (*tav_check_locks)(int manager, int refresh) = nullptr;

  // ---- control loop
  void (*tav_bury_them)() = nullptr;
  void (*rvo_immediate)() = nullptr;
  // Routes the detached routing queue; without it, the elements are dropped.
  void (*rtg_route_cmds)(routing_elem* list) = nullptr;
  void (*pci_send_to_node)() = nullptr;
  void (*pci_packet_rsp)(log_conn_cb* session) = nullptr;
  // One resource-manager block of the command queue: completes its
  // disconnection or sends its commands, then clears its queued flag.
  void (*rm_command_step)(void* manager) = nullptr;
  void (*shm_chk_shm_segs)() = nullptr;
  void (*query_wait_for_insts)(void* instance, void* query, int result, void* argument) = nullptr;

  // ---- controller requests
  // 0 when the ACL file was read again.
  int (*acl_refresh)(int startup) = nullptr;
  void (*pci_unsuspend_nodes)() = nullptr;
  // The peer domain's active daemon function level (group services).
  std::uint16_t (*peer_active_dfl)() = nullptr;
  int (*dcfg_request)(int p1, int p2, const char* text) = nullptr;
  // Writes the domain status listing (text "ip" or empty) with dae_inform_printf.
  void (*domain_status)(const char* text) = nullptr;
  // Whether the peer messaging of a domain (index) keeps an entry for a node.
  bool (*domain_node_has_peer_entry)(int domain, std::uint16_t node) = nullptr;
  // Long status parts: the class-definition database's version text, the
  // group state line, the peer connections, the resource managers.
  const char* (*cdb_version_text)() = nullptr;
  void (*status_group_state)() = nullptr;
  void (*status_peer_sessions)() = nullptr;
  void (*status_resource_managers)() = nullptr;
  int (*domain_node_count)(int domain) = nullptr;
  // One-time trace dumps by selector ("regs", "ctbs", "olists", "dcfgs").
  void (*trace_dump)(const char* selector) = nullptr;

  // ---- sessions
  // Checks every client session against the daemon's domain modes (after the
  // daemon left its peer domain).
  void (*cci_check_sessions)() = nullptr;
  // Ends the event registrations of a closing session.
  void (*reg_unreg_event_all)(log_conn_cb* session) = nullptr;
  // Detaches the session's outstanding command tracking blocks.
  void (*mcp_ignore_rsps)(log_conn_cb* session) = nullptr;
  // Takes a command group of an established session (daemon order; the
  // callee owns and frees it with std::free). 0, or -1 to close the
  // connection. Without it, every command group closes the connection.
  int (*mcp_process_client_cmds)(log_conn_cb* session, std::uint8_t* group, std::size_t length) = nullptr;
};

extern tavd_services_t tavd_services;
