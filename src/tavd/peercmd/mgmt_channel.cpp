#include "tavd/peercmd/mgmt_channel.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kz_prm/prm.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/env/env.h"
#include "tavd/gsi/gsi.h"
#include "tavd/log/log.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/events/events.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/dm_keys.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peercmd/redirect.h"
#include "tavd/peercmd/version_notices.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/cdef_exchange.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/mgmt_route.h"
#include "tavd/peercmd/mgmt_sami.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/peercmd/reg_redo.h"
#include "tavd/peercmd/reg_redrive.h"
#include "tavd/response/response.h"

namespace {

int token_of(int domain, std::uint16_t node) {
  return node | (domain == DOMAIN_MGMT ? kPrmTokenManagedNode : kPrmTokenServer);
}

int (*g_prev_no_node_error)(send_msg_blk*, int) = nullptr;

// A failed send of a peer-domain entry goes to another member first.
int no_node_error(send_msg_blk* b, int unconfigured) {
  bool freed = false;
  // One held back for the node's function level stays where it is: another
  // member runs at the domain's level too.
  if (b->sent && !(b->flags & SMB_HELD_LEVEL) && mgmt_redirect_hook && mgmt_redirect_hook(b, &freed))
    return freed ? 1 : 0;
  return g_prev_no_node_error ? g_prev_no_node_error(b, unconfigured) : 0;
}

// A managed node (or server) the heartbeats found: a server gets this node's
// notices; a managed node that reports no peer domain (level 8 or less) is a
// plain node of the management domain and gets its registrations now, one of
// a later level once its notice is in.
void reachable(int domain, std::uint16_t node, std::uint16_t level) {
  if (domain == DOMAIN_MANAGED) {
    pci_send_mn_pd_notification(node, (tavd_flags & TAVD_F_PEER_DOMAIN) != 0);
    pci_send_class_list(DOMAIN_MANAGED, node);
    return;
  }
  if (domain != DOMAIN_MGMT) return;
  if (level <= 6) {
    // Such a node reports no address states: its addresses count as up.
    if (dcfg_addresses* a = dcfg_node_addresses(domain, node))
      for (std::uint8_t& st : a->status) st |= 0x1;
    tav_send_ip_status(node, nullptr, nullptr);
  }
  if (level > 8) return;
  const dcfg_entry* e = peer_entry(domain, node);
  bool recorded = get_mnpd_id_from_node(node) != kNoNode;
  if (recorded && e) {
    reg_remove_node_rh_from_event_rsrc_list(DOMAIN_MGMT, node, e->node_id, 1);
    cmdu_redirect_now_for_node(node);
  }
  dcfg_rm_mn_in_pd(node);
  if (node < mn_peer_entry_array.size()) mn_peer_entry_array[node].flags |= 0x1;
  if (recorded) {
    cmdu_redo_reg_ptb(DOMAIN_MGMT, 0);
    mcp_complete_response_queue();
  }
  cmdu_reg_to_new_nodes(DOMAIN_MGMT, node);
}

void unreachable(int domain, std::uint16_t node, bool) {
  const dcfg_entry* e = peer_entry(domain, node);
  if (domain != DOMAIN_MGMT || !e) return;
  if (node < mn_peer_entry_array.size()) mn_peer_entry_array[node].flags &= static_cast<std::uint16_t>(~0x1);
  if (e->func_level <= 6) {
    if (dcfg_addresses* a = dcfg_node_addresses(domain, node))
      for (std::uint8_t& st : a->status) st = static_cast<std::uint8_t>(st & ~0x1);
    tav_send_ip_status(node, nullptr, nullptr);
  }
}

void add_nodes(int domain) {
  cluster_domain& d = cluster_domain_info[domain];
  if (!d.table) return;
  dm_refresh_key_stamps();
  for (dcfg_entry& e : d.table->entries) {
    if (!e.node_number) continue;
    if (e.node_id == node_ID) {
      // This node as a managed node of its own server: served here, not sent to.
      if (domain == DOMAIN_MGMT && (tavd_flags & TAVD_F_CDEFS_LOADED))
        add_node_to_class_nlm(DOMAIN_MGMT, kNoClass, e.node_number);
      continue;
    }
    bool was = (e.status & PN_ADDED) != 0;
    pci_add_dm_node(domain, e.node_number);
    if (was || !(e.status & PN_ADDED)) continue;
    if (domain == DOMAIN_MGMT && (tavd_flags & TAVD_F_CDEFS_LOADED))
      add_node_to_class_nlm(DOMAIN_MGMT, kNoClass, e.node_number);
    if (domain == DOMAIN_MGMT) tav_send_ip_status(e.node_number, nullptr, nullptr);
    if (pci_hooks.node_status) pci_hooks.node_status(domain, e.node_number);
  }
}

// An address a table no longer gives its node: datagrams from it stop being
// that node's.
void address_removed(std::uint32_t address) {
  for (int domain : {DOMAIN_MGMT, DOMAIN_MANAGED}) {
    const dcfg_table* t = cluster_domain_info[domain].table;
    if (!t) continue;
    for (const dcfg_entry& e : t->entries) {
      if (!(e.status & PN_ADDED)) continue;
      const dcfg_addresses* a = dcfg_node_addresses(domain, e.node_number);
      if (!a || std::find(a->addresses.begin(), a->addresses.end(), address) == a->addresses.end()) continue;
      // The node was added to the library (its token is the library's): a
      // refusal is the daemon's own inconsistency.
      if (int rc = PrmDRCRemIPAddr(token_of(domain, e.node_number), address); rc != 0)
        log_assert(TAVD_HERE, rc, PrmErrno, "PrmDRCRemIPAddr");
    }
  }
}

// The library keeps its own heartbeat tuning where it takes none. Values it
// refuses (out of its range) come from the request: the request fails with
// them, rather than the daemon stopping over what the tools asked or telling
// them the tuning is in force.
bool pci_set_DM_HB_tuning_parms(int frequency, int sensitivity) {
  if (!pci_dm_channel_open()) return true;
  PrmHBTuning t{frequency, sensitivity, 0, 0};
  if (PrmDRCTuneHeartbeat(t) == 0) return true;
  tavd_trace(TRC_PCI, 0, 78, "pci: heartbeat tuning %d:%d not taken: %s\n", frequency, sensitivity,
             PrmStrerror(PrmErrno));
  return false;
}

// The peer domain's part is the peer layer's, which puts itself in front of this.
void node_removed(int domain, std::uint16_t node, std::uint64_t) {
  if (domain != DOMAIN_PEER) pci_rm_DM_node(domain, node);
}

}  // namespace

void pci_init_prm_DM() {
  if (!pci_open_prm_DM()) return;
  add_nodes(DOMAIN_MGMT);
  add_nodes(DOMAIN_MANAGED);
  mcp_complete_response_queue();
}

void pci_rm_DM_node(int domain, std::uint16_t node) {
  dcfg_entry* e = peer_entry(domain, node);
  if (e && domain == DOMAIN_MGMT && e->node_id == node_ID) {
    // This node as a managed node of its own server (never added to the
    // messaging): what it served as such leaves the classes and registrations.
    if (tavd_flags & TAVD_F_CDEFS_LOADED) remove_node_from_class_nlm(DOMAIN_MGMT, kNoClass, node);
    reg_remove_node_rh_from_event_rsrc_list(DOMAIN_MGMT, node, node_ID, 0);
    mcp_complete_response_queue();
    return;
  }
  if (!e || !(e->status & PN_ADDED)) return;
  std::uint64_t id = e->node_id;
  pci_rm_dm_node_from_library(domain, node);
  if (domain == DOMAIN_MGMT) {
    if (tavd_flags & TAVD_F_CDEFS_LOADED) remove_node_from_class_nlm(DOMAIN_MGMT, kNoClass, node);
    reg_remove_node_rh_from_event_rsrc_list(DOMAIN_MGMT, node, id, 0);
    cmdu_redirect_now_for_node(node);
    dcfg_rm_mn_in_pd(node);
  }
  pci_peer_recovery(domain, node, 1);
  pci_close_peer_conn(domain, node);
  mcp_complete_response_queue();
}

void pci_send_mn_pd_notification(std::uint16_t node, int in_peer_domain) {
  const dcfg_table* t = cluster_domain_info[DOMAIN_MANAGED].table;
  if (!t) return;
  const dcfg_table* pd = cluster_domain_info[DOMAIN_PEER].table;
  // A peer domain whose table could not be read: the servers hear of no
  // domain (its members are unknown here) rather than the daemon stopping.
  if (!pd) in_peer_domain = 0;
  for (const dcfg_entry& e : t->entries) {
    if (node && e.node_number != node) continue;
    if (!(e.status & PN_UP) || e.func_level < 6) continue;
    tpeer::MnPd r;
    r.long_form = e.func_level >= 8;
    r.in_peer_domain = in_peer_domain != 0;
    r.active_version = gsi_state.norq_active_version;
    r.cluster_id = internal_cluster_id;
    r.name = cluster_name;
    if (in_peer_domain && e.func_level >= 9 && internal_cluster_id)
      for (const dcfg_entry& p : pd->entries) r.node_ids.push_back(p.node_id);
    send_msg_blk* b = alloc_smb(nullptr, DOMAIN_MANAGED, e.node_number, r.long_form ? tpeer::kMnPdLong : tpeer::kMnPdShort,
                                SMB_RESPONSE);
    b->frags = tpeer::make_mn_pd_message(r, smb_ids(b));
    tavd_trace(TRC_PCI, 0, 76, "pci: peer-domain notice (%s, %zu nodes) to server %u\n", r.name.c_str(),
               r.node_ids.size(), e.node_number);
    pci_enqueue_smb(b);
  }
}

void rcv_mn_pd_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  auto drop = [&](const char* why) {
    tavd_trace(TRC_RCV, 0, 80, "rcv: peer-domain notice of node %u dropped: %s\n", node, why);
  };
  // Only a managed node tells its server about its peer domain.
  if (domain != DOMAIN_MGMT) return drop("not from a managed node");
  const dcfg_entry* me = peer_entry(domain, node);
  if (!me) return drop("the node is not in the table");
  bool changed = false, long_form = false;
  std::uint32_t version = 0;
  for (std::size_t i = 0; i < m.frags.size(); ++i) {
    tpeer::MnPd r;
    if (tpeer::read_mn_pd(m, i, &r) != tpeer::kOk) return drop("a record that does not fit");
    if (!r.in_peer_domain || r.name.empty()) {
      if (i > 0) {
        const char* n = get_node_name_from_number(DOMAIN_MGMT, node);
        log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(i + 1), node, n ? n : kUnknownNodeName);
        break;
      }
      // A node that left its peer domain: what it served through the domain
      // leaves the registrations, and what waits to be redirected from it goes now.
      if (get_mnpd_id_from_node(node) != kNoNode) {
        reg_remove_node_rh_from_event_rsrc_list(DOMAIN_MGMT, node, me->node_id, 1);
        cmdu_redirect_now_for_node(node);
      }
      changed = dcfg_rm_mn_in_pd(node) || changed;
      if (m.frags.size() > 1) {
        const char* n = get_node_name_from_number(DOMAIN_MGMT, node);
        log_err(LOG_DEST_STDERR, TAVD_HERE, 137, 2, node, n ? n : kUnknownNodeName);
      }
      break;
    }
    if (r.long_form && r.active_version > version) version = r.active_version;
    long_form = long_form || r.long_form;
    // The node reports itself; the others it lists are placed only as far as
    // they do not report for themselves.
    changed = dcfg_add_mn_in_pd(r.name.data(), r.name.size(), node, me->node_id, r.cluster_id) || changed;
    for (std::uint64_t id : r.node_ids)
      if (id != me->node_id) changed = dcfg_add_mn_in_pd(r.name.data(), r.name.size(), node, id, r.cluster_id) || changed;
  }
  // The node that reports its peer domain is up in it: commands for the
  // domain's resources may go to it.
  if (node < mn_peer_entry_array.size() && mn_peer_entry_array[node].pd) mn_peer_entry_array[node].flags |= 0x1;
  tavd_trace(TRC_RCV, 0, 81, "rcv: peer-domain notice of node %u%s\n", node, changed ? " changed the managed peer domains" : "");
  // The tracking blocks follow the new peer domains (the added ones get their
  // match sets after a first notice), then the node gets what covers it now.
  std::uint16_t pd = get_mnpd_id_from_node(node);
  mnpd_record* rec = pd < mnpd_by_index.size() ? mnpd_by_index[pd] : nullptr;
  int seen = rec ? rec->rsp_count : 0;
  if (changed) cmdu_redo_reg_ptb(DOMAIN_MGMT, seen);
  if (rec && rec->rsp_count < 0xFFFF) ++rec->rsp_count;
  cmdu_reg_to_new_nodes(DOMAIN_MGMT, node, rec && !seen ? 1 : 0);
  if (rec && long_form && mnpd_version_reported(pd, version, seen != 0)) changed = true;
  if (changed) mcp_complete_response_queue();
}

void tavd_mgmt_register() {
  tavd_services.pci_init_prm_DM = pci_init_prm_DM;
  dcfg_hooks.pci_init_prm_DM = pci_init_prm_DM;
  dcfg_hooks.node_removed = node_removed;
  if (pci_hooks.no_node_error != no_node_error) {
    g_prev_no_node_error = pci_hooks.no_node_error;
    pci_hooks.no_node_error = no_node_error;
  }
  cmd_enqueue_via_ptb = cmd_enq_via_ptb;
  // A match set sent again after a change of nodes or select string asks for
  // a relisting, as in the peer domain.
  reg_redo_hooks.mgmt_sami = [](cmd_trkng_blk* reg, peer_domain_trkng_blk* to, bool has_select) {
    mgmt_sami_to(reg, to, has_select, has_select);
  };
  dcfg_hooks.dm_address_removed = address_removed;
  dcfg_hooks.set_dm_hb_tuning = pci_set_DM_HB_tuning_parms;
  pci_hooks.held_back = [](const send_msg_blk* b, int domain, std::uint16_t node) {
    const cmd_trkng_blk* c = b->ctb;
    if (domain != DOMAIN_MGMT || !c || (b->flags & SMB_RESPONSE)) return false;
    if (!(c->ctb_flags & CTB_SCOPE_DM) || !(c->ctb_flags & CTB_GLOBALIZED)) return false;
    return node < mn_peer_entry_array.size() && mn_peer_entry_array[node].pd &&
           !(mn_peer_entry_array[node].flags & 0x1);
  };
  pci_hooks.dm_node_reachable = reachable;
  pci_hooks.dm_node_unreachable = unreachable;
  pci_hooks.ip_status = [](std::uint16_t node, const std::uint32_t* address) {
    tav_send_ip_status(node, address, nullptr);
  };
  // Managers that asked for the managed nodes' states hear each change, not
  // only the list they get when they connect.
  pci_hooks.node_status = [](int domain, std::uint16_t node) {
    if (domain == DOMAIN_MGMT) tav_send_node_status(domain, node, nullptr);
  };
  tavd_services.pci_unsuspend_nodes = pci_unsuspend_nodes;
  pci_set_handler(tpeer::kMnPdShort, rcv_mn_pd_response);
  pci_set_handler(tpeer::kMnPdLong, rcv_mn_pd_response);
}
