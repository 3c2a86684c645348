/*
 * Passes a peer domain's active version to its management servers and applies it there. A managed
 * node sends it with pci_send_vrmf_notification; at the server, rcv_vrmf_response finds the
 * sender's peer domain and mnpd_version_reported updates that domain's record. A higher function
 * level can drive registrations again. Leaving the peer domain has its own set of notices.
 */
#include "tavd/peercmd/version_notices.h"

#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/gsi/gsi.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/level_redrive.h"
#include "tavd/peercmd/mgmt_channel.h"
#include "tavd/response/response.h"
#include "tavd/rmconn/rm_conn.h"

void pci_send_vrmf_notification() {
  const dcfg_table* t = cluster_domain_info[DOMAIN_MANAGED].table;
  if (!t) return;
  for (const dcfg_entry& e : t->entries) {
    if (!(e.status & PN_UP) || e.func_level < 8) continue;
    // Each server gets a block of its own, since the message is built with that block's ids.
    send_msg_blk* b = alloc_smb(nullptr, DOMAIN_MANAGED, e.node_number, tpeer::kActiveVersion, SMB_RESPONSE);
    b->frags = tpeer::make_active_version_message(gsi_state.norq_active_version, smb_ids(b));
    tavd_trace(TRC_PCI, 0, 94, "pci: active version 0x%08x to server %u\n", gsi_state.norq_active_version,
               e.node_number);
    pci_enqueue_smb(b);
  }
}

// The stored version only climbs; an equal or lower report changes nothing. The result follows the
// level, not the version: a higher version that maps to the same level is stored but returns
// false.
bool mnpd_version_reported(std::uint16_t pd_index, std::uint32_t version, bool reported) {
  mnpd_record* pd = pd_index < mnpd_by_index.size() ? mnpd_by_index[pd_index] : nullptr;
  if (!pd || version <= pd->active_version) return false;
  std::uint16_t old_level = pd->level;
  pd->active_version = version;
  pd->level = gsi_dfl_of_version(version);
  tavd_trace(TRC_RCV, 0, 82, "rcv: peer domain %s reports version 0x%08x, level %u\n", pd->name.c_str(), version,
             pd->level);
  // The record already holds the new level here, and old_level was saved beforehand to give the
  // redrive its range.
  if (reported && pd->level > old_level) cmdu_redrive_DD_global_regs(pd_index, old_level, pd->level);
  return pd->level > old_level;
}

void rcv_vrmf_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  std::uint32_t version = 0;
  if (domain != DOMAIN_MGMT || tpeer::read_active_version(m, &version) != tpeer::kOk) {
    tavd_trace(TRC_RCV, 0, 83, "rcv: version notice of node %u (domain %d) dropped\n", node, domain);
    return;
  }
  std::uint16_t pd = get_mnpd_id_from_node(node);
  if (pd == kNoNode) {
    tavd_trace(TRC_RCV, 0, 84, "rcv: version notice of node %u, which is in no peer domain\n", node);
    return;
  }
  // Runs after any redrive, and only when the level rose.
  if (mnpd_version_reported(pd, version, true)) mcp_complete_response_queue();
}

void gsi_quit_notices() {
  tav_send_clcfg_status();
  if (tavd_services.cci_check_sessions) tavd_services.cci_check_sessions();
  if (tavd_flags & TAVD_F_MANAGED) pci_send_mn_pd_notification(0, 0);
}
