/*
 * Connects the peer code to the rest of the daemon by storing its functions in tables of function
 * pointers, through which the other layers reach it. The small functions ahead of
 * tavd_peers_register are themselves installed there, as cleanup, session-closing, status and
 * level callbacks. Most pointers are overwritten without a check, but a few are set only when
 * still empty, so what an earlier part installed there stays. Nothing is sent or received during
 * the wiring itself; control comes back later through the stored pointers.
 */
#include "tavd/peercmd/peer_register.h"

#include "dae/dae.h"
#include "platform/kz_prm/prm.h"
#include "tavd/alloc/ctb.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/cdef/cdef_fetch.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/commands/rm_client_identity.h"
#include "tavd/core/services.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/events/events.h"
#include "tavd/gsi/gsi.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/response/response.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/cdef_exchange.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/level_redrive.h"
#include "tavd/peercmd/mgmt_channel.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/peercmd/node_removed.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/peercmd/redirect.h"
#include "tavd/peercmd/reg_redo.h"
#include "tavd/peercmd/reg_redrive.h"
#include "tavd/peercmd/sami_peers.h"
#include "tavd/peercmd/sami_redirect.h"
#include "tavd/peercmd/version_notices.h"
#include "tavd/route/route.h"
#include "tavd/trace/tracing.h"

namespace {

// What ctb_free_parts held before free_parts took its place; null when nothing was installed.
void (*g_next_free_parts)(cmd_trkng_blk*) = nullptr;

// Drops the peer side's state of a command block, its send blocks included, then passes the block
// on to the cleanup installed earlier, so that both run for each block.
void free_parts(cmd_trkng_blk* ctb) {
  forget_peer_origin(ctb);
  forget_peer_command(ctb);
  free_smbs(ctb);
  if (g_next_free_parts) g_next_free_parts(ctb);
}

// Installed for the closing of sessions. domain and node are set only when peer_session_node
// succeeds, so they are read only behind that test.
void session_closing(log_conn_cb* s) {
  int domain;
  std::uint16_t node;
  // The match sets kept for the node's registrations end with them.
  if (peer_session_node(s, &domain, &node) && (domain == DOMAIN_PEER || domain == DOMAIN_MANAGED))
    sami_forget_node(node, domain);
  // Both calls are made for a session of no peer node too, and each is skipped while its service
  // is not installed.
  if (tavd_services.reg_unreg_event_all) tavd_services.reg_unreg_event_all(s);
  if (tavd_services.mcp_ignore_rsps) tavd_services.mcp_ignore_rsps(s);
}


// The long status's peer connections: every node of the domains' tables that
// has a session or is up, with its state, level and fragments outstanding.
void status_peer_sessions() {
  for (int d = 0; d < DOMAIN_COUNT; ++d) {
    const dcfg_table* t = cluster_domain_info[d].table;
    if (!t) continue;
    for (const dcfg_entry& e : t->entries) {
      const peer_link* l = find_peer_link(d, e.node_number);
      bool session = l && l->session;
      // Either condition is enough for a line: a node with a session but without PN_UP is listed
      // as down, and one that is up without a session shows "-" for its index.
      if (!session && !(e.status & PN_UP)) continue;
      // The string made by to_string lives until the end of this full expression, so its c_str()
      // stays valid during the call.
      dae_status_printf("  %6s    %4u    domain %d  state 0x%04x  level %u  outstanding %u  %s\n",
                        session ? std::to_string(l->session->lccb_index).c_str() : "-", e.node_number, d, e.status,
                        e.func_level, l ? l->outstanding : 0u, (e.status & PN_UP) ? "up" : "down");
    }
  }
}

// A link record alone does not count; it must hold a session.
bool node_has_peer_entry(int domain, std::uint16_t node) {
  const peer_link* l = find_peer_link(domain, node);
  return l && l->session;
}

// Registrations of the whole peer domain go by the domain's level, those
// through a managed peer domain by that domain's, the rest by the node's own.
std::uint16_t target_level(const send_msg_blk* b, const dcfg_entry* e) {
  const cmd_trkng_blk* ctb = b->ctb;
  // A block without a command skips both scope cases and gets the level of the node's table entry.
  if (ctb && b->domain == DOMAIN_PEER && (ctb->ctb_flags & CTB_SCOPE_SR)) return gsi_state.active_dfl;
  if (ctb && b->domain == DOMAIN_MGMT && (ctb->ctb_flags & CTB_SCOPE_DM)) {
    std::uint16_t pd = get_mnpd_id_from_node(b->node);
    // An index past the table, an empty slot or a level of 0 leads to the node's own level below,
    // and to 0 when there is no entry either.
    const mnpd_record* r = pd < mnpd_by_index.size() ? mnpd_by_index[pd] : nullptr;
    if (r && r->level) return r->level;
  }
  return e ? e->func_level : 0;
}

int node_count(int domain) { return domain >= 0 && domain < DOMAIN_COUNT ? peer_up_count[domain] : 0; }

}  // namespace

void tavd_peers_register() {
  tavd_services.pci_reserve_port = pci_reserve_port;
  tavd_services.pci_data_sink = pci_data_sink;
  tavd_services.gsi_init_cohort = gsi_init_cohort;
  tavd_services.pci_send_to_node = pci_send_to_node;
  tavd_services.pci_packet_rsp = pci_packet_rsp;
  tavd_services.status_group_state = gsi_status_group_state;
  tavd_services.status_peer_sessions = status_peer_sessions;
  tavd_services.domain_node_has_peer_entry = node_has_peer_entry;
  // Kept if another part has already supplied a count.
  if (!tavd_services.domain_node_count) tavd_services.domain_node_count = node_count;
  // The peer-domain table at start, where the tables' own part has not wired it yet.
  if (!tavd_services.dcfg_init_sr_domain) tavd_services.dcfg_init_sr_domain = dcfg_init_sr_domain;

  route_hooks.cmd_send_cmds = cmd_send_cmds;
  cmdu_runreg_to_peers = cmd_send_runreg;
  cmdu_punreg_to_peers = cmd_send_punreg;
  events_hooks.sami_to_peers = sami_to_peers;
  events_hooks.peer_sami_answer = peer_sami_answer;
  events_hooks.peer_sami_ack = peer_sami_ack;
  events_hooks.unlink_from_erl = cmdu_send_rh_to_unlink_from_erl;
  events_hooks.sami_redirect = [](cmd_trkng_blk* reg, std::uint64_t node_id, std::uint32_t kind) {
    int rc = sami_redirect_rsp(reg, node_id, kind);
    // Only a result of 0 runs the response queue here; any other value goes back to the caller
    // with the queue untouched.
    if (rc == 0) mcp_complete_response_queue();
    return rc;
  };
  mcprsp_peer_record = peer_note_record;
  events_hooks.peer_event_record = [](cmd_trkng_blk* ctb, std::uint8_t* record, std::uint64_t redirect_id) {
    peer_note_record(ctb, -1, record);
    // A redirect id of 0 means the record carries no redirect, so it is noted but not marked.
    if (redirect_id) peer_mark_redirected(ctb, record, redirect_id);
  };
  // A wrapper is needed because cmdu_redirect_command takes a sixth parameter, the tracking entry,
  // which this hook does not have.
  redirect_hooks.redirect_command = [](cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot, int hops) {
    return cmdu_redirect_command(ctb, node, rh, slot, hops);
  };
  redirect_hooks.mark_redirected = peer_mark_redirected;
  redirect_hooks.carry_node_id = peer_carry_node_id;
  rm_peer_credentials = peer_block_credentials;
  // The old pointer must be saved before it is replaced. Running this function twice would save
  // free_parts itself, which would then call itself without end.
  g_next_free_parts = ctb_free_parts;
  ctb_free_parts = free_parts;

  pci_set_handler(tpeer::kCommand, rcv_command);
  pci_set_handler(tpeer::kResponse, rcv_response);
  pci_set_handler(tpeer::kSamiResponse, rcv_sami_response);
  pci_set_handler(tpeer::kReject, rcv_reject_response);
  pci_set_handler(tpeer::kClassList, rcv_pcl_response);
  pci_set_handler(tpeer::kCdefFetch, rcv_pfc_response);
  pci_set_handler(tpeer::kCdefReply, rcv_cdef_response);
  pci_hooks.peer_recovery = pci_peer_recovery;
  pci_hooks.no_node_error = pci_no_node_error;
  pci_hooks.delivered = pci_block_delivered;
  pci_hooks.session_closing = session_closing;
  pci_hooks.target_level = target_level;
  update_session_node_names = update_session_node_names_of;
  // Reads the level at each call, so a later change of the active level is seen.
  tavd_services.peer_active_dfl = [] { return gsi_state.active_dfl; };
  tavd_mgmt_register();

  gsi_hooks.node_joined = [](std::uint16_t node) {
    cmdu_reg_to_new_nodes(DOMAIN_PEER, node);
    reg_node_rejoined(DOMAIN_PEER, node);
  };
  // Group membership knows only the peer domain, so the domain is fixed. The last argument is 0,
  // the value with which pci_no_node_error_globalized schedules a redirect after redir_delay_SR
  // instead of running it at once.
  gsi_hooks.peer_recovery = [](std::uint16_t node) { pci_peer_recovery(DOMAIN_PEER, node, 0); };
  dcfg_hooks.redo_reg_select = cmdu_redo_reg_select;
  // This node got a number in its managed-node table: the management domain's
  // registrations made before reach it now.
  dcfg_hooks.reg_to_new_nodes = [](std::uint16_t node) { cmdu_reg_to_new_nodes(DOMAIN_MGMT, node, 0); };
  if (!gsi_hooks.level_rose)
    gsi_hooks.level_rose = [](std::uint16_t old_level, std::uint16_t new_level) {
      cmdu_redrive_SR_global_regs(old_level, new_level);
    };
  gsi_hooks.version_notice = pci_send_vrmf_notification;
  gsi_hooks.quit = gsi_quit_notices;
  pci_set_handler(tpeer::kActiveVersion, rcv_vrmf_response);
  pd_node_removed_register();
  cdef_send_fetch = pci_send_cdef_fetch;
  // A level of 0 or below switches the trace off.
  prm_trace_switch = [](int level) {
    if (level > 0) PrmTraceOn(level);
    else PrmTraceOff();
  };
}
