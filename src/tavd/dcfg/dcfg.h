// The domain configuration tables: which nodes belong to the daemon's peer domain
// ("<root>/<cluster id>/cfg/kztav.srcntbl"), to the management domain it is the
// control point of ("<cfg>/kztav.mntbl", node groups "<cfg>/kztav.ngntbl") and
// which control points manage this node ("<cfg>/kztav.mcptbl"). Outside tools
// write the files ("proto/dcfg/table_file.h") and announce a new version with the controller
// request dcfg_request; the daemon checks it, carries the live state of the nodes
// over, installs it and renames it into place. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/dcfg/table_file.h"

// tavd_flags: this node has a number in the management domain's table.
inline constexpr std::uint32_t TAVD_F_DD_NUMBER = 0x2000;

// Results of dcfg_cache_table.
enum : int {
  DCFG_CACHED = 0, DCFG_EMPTY = 1, DCFG_LOCKED = 2, DCFG_MISSING = 3, DCFG_BAD = 4, DCFG_SYSCALL = 7,
};

// Reads and checks one table file into *out (a non-blocking write lock on its first
// byte keeps a writer out while it is read). Reports bad content as 2610-218.
int dcfg_cache_table(const std::string& path, std::uint32_t type, dcfg_file_image* out);

// Start-up (only for the modes the daemon is in).
void dcfg_init_sr_domain();
void dcfg_init_dd_domain();
void dcfg_init_mn_domain();

// The controller request: kinds 0 managed nodes, 1 node groups, 2 control points, 3
// peer-domain nodes (argument: the suffix of the new file), 4 become a control
// point, 5 stop being one, 8 heartbeat tuning ("<decimal>:<C number>"). 0 or an
// error code (1 bad request or argument, 2 busy or refused, 3 missing, 4 bad, 5 not
// a control point, 7 system call).
int dcfg_request(int kind, int unused, const char* argument);

// A managed node's IPv4 addresses (network order) and their reachability bytes
// (bit 0), kept parallel; none for an unknown node.
struct dcfg_addresses {
  std::vector<std::uint32_t> addresses;
  std::vector<std::uint8_t> status;
};
dcfg_addresses* dcfg_node_addresses(int domain, std::uint16_t node);
// The name a management-domain node's public key is stored under in the
// trusted host list, as its table gives it ("" when the table names none).
const std::string& dcfg_key_token(int domain, std::uint16_t node);

// Managed nodes in peer domains (control point): a managed node's report of its
// peer domain. 1 when the membership changed.
int dcfg_add_mn_in_pd(const char* domain_name, std::size_t name_length, std::uint16_t reporting_node,
                      std::uint64_t node_id, std::uint64_t cluster_id);
// Takes the node out of its peer domain; false when it was in none. The domain
// goes with its last member, the membership array with the last domain.
bool dcfg_rm_mn_in_pd(std::uint16_t node);
// The membership array for `count` managed-node numbers: the members the
// managed-node table still lists and every up flag that fits are kept.
void resize_mn_peer_entry_array(std::size_t count);

// What the tables tell other parts (hooks of the parts above; empty: skipped).
struct dcfg_hooks_t {
  // Registrations select their nodes again (domain 0 or 1; mode 0 nodes, 1 groups).
  void (*redo_reg_select)(int domain, int mode) = nullptr;
  // The management-domain peer messaging learns its tables again.
  void (*pci_init_prm_DM)() = nullptr;
  // This node got a number in the management domain: send it the global registrations.
  void (*reg_to_new_nodes)(std::uint16_t node) = nullptr;
  // A node left the domain (0 peer domain, 1 managed nodes, 2 management servers).
  void (*node_removed)(int domain, std::uint16_t node, std::uint64_t node_id) = nullptr;
  // An address of a management-domain node is no longer used.
  void (*dm_address_removed)(std::uint32_t address) = nullptr;
  // The management domain's heartbeat tuning; false when the messaging refused it.
  bool (*set_dm_hb_tuning)(int first, int second) = nullptr;
  // The daemon's three mode bits changed (the managers that ask are told).
  void (*mode_bits_changed)() = nullptr;
};
extern dcfg_hooks_t dcfg_hooks;

// Sets the daemon's services of this part (start-up steps, the controller request,
// the node counts of the status report).
void tavd_dcfg_register();

// The table file paths (tests).
std::string dcfg_table_path(int kind);
void dcfg_reset_for_testing();
