// Fuzz target of the monitoring daemon's receive path for peer messages: the
// datagrams a node's library hands over, through the fragment checks,
// reassembly, conversion and the handler of each kind (commands run through
// the routing and answered with their trailers, answers matched to a command
// waiting for them (one of them an online of a resource), rejects, class
// lists, fetches and definition pieces), with
// the test classes loaded. A hostile peer must never reach one of the daemon's
// assertions.
// The daemon is also the server of a management domain (managed nodes 4 and
// 5, the peer domain "pdF" of both, node 7 not in the table) and a managed
// node of server 6: peer-domain notices, and a command of a Globalized class
// waiting for node 4 through the tracking entry of pdF (a reject moves it to
// node 5 while its hops last).
// Input: chunks of {u8 sender: bit 0-1 node 1, 3 or 9 (not in the table), bit
// 2 fill in the trailers of answers with the waiting command's send block,
// bit 3 the management domain instead: bits 0-1 managed node 4, 5 or 7, or
// with bit 4 server 6, bit 5 aim the answers at the management-domain block;
// u16 little-endian length; the datagram}.
// A third waiting command is of a globalized class and sent one resource to
// node 1 (bit 6 of the sender byte fills in the trailers of answers with its
// send block): answers that name another node for it are followed (or refused).
// The client also holds three registrations whose match sets nodes keep: a
// subdivided one on nodes 1 and 3, a globalized one kept by node 1 (its request
// to node 1 waiting for the acknowledgement) and a management-domain globalized
// one kept by node 4 of pdF. Bit 7 of the sender byte aims a select-and-monitor
// answer at them: an acknowledgement (type 7) at the request's send block, any
// other at the registration its first id picks (id1 % 3).
// Node 3's daemon runs at function level 9. A chunk of no bytes stands for the
// managers instead: every match set kept here hears a change of one resource
// (bits 0-1 of the sender byte: the manager's change kind 0 to 3, answer kinds
// 5, 2, 3, 10; bit 2 the domain's active level 11 for it, else 3; bit 3 a
// handle that names this node). After every chunk, what the daemon queued for
// the nodes must keep the peer protocol: each fragment within the maximum, an
// error answer with no text and no handles, no kind 10 to node 3.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "proto/tav_peer/peer_header.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/events/events.h"
#include "tavd/gsi/gsi.h"
#include "tavd/peercmd/sami_peers.h"
#include "tavd/sched/sched.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/response/response.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/node_maps.h"
#include "platform/kz_prm/prm_types.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/qdef/register.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/route/route.h"
#include <cstdio>
#include "tests/tavd/peer/mgmt_tables.h"
#include "tests/tavd/peer/node_handle.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/peer_node_table.h"

namespace {

struct World {
  kz::test::ClassTree tree;
  log_conn_cb client{};
  World() {
    // No manager can be started: every command is answered at once (a started
    // manager would leave the commands waiting for it).
    std::remove(tree.installed("TestRM.mdef").c_str());
    str_node_ID = "0x0000000000000102";
    // Small shares of the sending nodes, so that inputs reach their refusals.
    ::setenv("KZ_TAV_MAX_PEER_REGISTRATIONS", "3", 1);
    ::setenv("KZ_TAV_MAX_PEER_MATCH_SETS", "3", 1);
    // The daemon's own wiring, as tavd_register_layers makes it.
    tavd_commands_register();
    tavd_rmconn_register();
    tavd_cmdproc_register();
    tavd_rmrsp_register();
    tavd_route_register();
    tavd_peers_register();
    load_cdefs(0);
    install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(3, [](dcfg_entry& e) {
      e.status = e.node_number == 2 ? 0 : PN_UP;
      e.func_level = e.node_number == 3 ? 9 : 11;
    }));
    install_domain_table(DOMAIN_MGMT, kz::test::managed_node_table(4, 5, PN_UP | PN_ADDED, 11));
    install_domain_table(DOMAIN_MANAGED, kz::test::control_point_table("mn102"));
    node_number_SR = 2;
    str_node_number_SR = "2";
    tavd_flags = TAVD_F_PEER_DOMAIN | TAVD_F_MGMT_CP | TAVD_F_MANAGED;
    client.eye = kEyeLccb;
    client.lccb_fd = 1000;
    client.lccb_version = 0x14;
    client.lccb_flags = LCCB_SCOPE_SR;
    client.lccb_domain = DOMAIN_PEER;
    std::atexit([] {
      reset_peer_links_for_testing();
      reset_domains_for_testing();
      // What the commands and registrations made of each class (its entries,
      // instances and state) goes with the class.
      for (rsrc_class_ctrl* c : rsrc_class_ctrl_ptrs)
        if (c) rsrc_free_class_state(c);
      // So does the managers' connection state the commands made.
      rm_reset_for_testing();
      cdb_reset_for_testing();
    });
  }
};

// A client command waiting for node 1's and node 3's answers: a query by
// select string, then an online of a resource each node was sent.
cmd_trkng_blk* waiting_command(World* w, std::vector<send_msg_blk*>* blocks) {
  cmd_trkng_blk* ctb = alloc_ctb(2, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
  ctb->ctb_session = &w->client;
  ctb->ctb_kind = 4;
  ctb->ctb_class = 200;
  ctb->ctb_version = 0x14;
  for (int i = 0; i < 2; ++i) {
    ctb->ctb_slots[i].slot_cmd_code = i ? 0x35 : 0x0a;
    ctb->ctb_slots[i].slot_cmd_id = 10 + i;
    ctb->ctb_slots[i].slot_pending = 2;
  }
  ctb->ctb_rsp_pending = 4;
  for (std::uint16_t node : {1, 3}) {
    send_msg_blk* b = alloc_smb(ctb, DOMAIN_PEER, node, tpeer::kCommand, SMB_RESOURCES);
    kz_resource_handle_t h{};
    h.header = 200;
    h.id4 = 100u + node;
    b->handles = {{h, 1, 0}};
    b->sent = true;
    ++ctb->ctb_peer_outstanding;
    blocks->push_back(b);
  }
  return ctb;
}

// A management-domain command of the Globalized class waiting for node 4, the
// preferred node of pdF.
cmd_trkng_blk* waiting_dm_command(World* w, std::vector<send_msg_blk*>* blocks) {
  if (!find_mnpd_by_name("pdF")) add_mnpd("pdF", 0x77, {4, 5});
  cmd_trkng_blk* ctb = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
  ctb->ctb_session = &w->client;
  ctb->ctb_kind = 4;
  ctb->ctb_class = 201;
  ctb->ctb_version = 0x14;
  ctb->ctb_flags |= CTB_GLOBALIZED;
  ctb->ctb_slots[0].slot_cmd_code = 0x0a;
  ctb->ctb_slots[0].slot_cmd_id = 20;
  ctb->ctb_slots[0].slot_pending = 1;
  ctb->ctb_rsp_pending = 1;
  ctb->ctb_ptb = new_ptb();
  ctb->ctb_ptb->ctb = ctb;
  ctb->ctb_ptb->entries.push_back({find_mnpd_by_name("pdF")->index, kNoNode, 2, 0});
  send_msg_blk* b = alloc_smb(ctb, DOMAIN_MGMT, 4, tpeer::kCommand, 0);
  b->ptb_entry = 0;
  b->pd_id = ctb->ctb_ptb->entries[0].pd_index;
  ++ctb->ctb_peer_outstanding;
  blocks->push_back(b);
  return ctb;
}

// A client query of resource 1 of ZEQ.TestGlobal, sent to node 1.
cmd_trkng_blk* global_command(World* w, send_msg_blk** block) {
  cmd_trkng_blk* ctb = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
  ctb->ctb_session = &w->client;
  ctb->ctb_kind = 4;
  ctb->ctb_class = 201;
  ctb->ctb_version = 0x14;
  ctb->ctb_flags |= CTB_GLOBALIZED;
  ctb->ctb_slots[0].slot_cmd_code = 0x0c;
  ctb->ctb_slots[0].slot_cmd_id = 20;
  ctb->ctb_slots[0].slot_pending = 1;
  ctb->ctb_rsp_pending = 1;
  kz_resource_handle_t h{};
  h.header = 201;
  h.id4 = 1;
  ctb_exec* x = exec_of(ctb);
  x->remote = new rhcl;
  x->remote->owner = ctb;
  rhcl_entry* e = rhcl_add(x->remote, rh_find_or_make(cdbi_class(201), h), 0);
  e->node = 1;
  e->hops = 3;
  x->remote->sent = 1;
  send_msg_blk* b = alloc_smb(ctb, DOMAIN_PEER, 1, tpeer::kCommand, SMB_RESOURCES);
  b->handles = {{h, 0, 0}};
  b->sent = true;
  ++ctb->ctb_peer_outstanding;
  *block = b;
  return ctb;
}

// Gives the answers of a one-fragment response message (or a reject) the
// names of a block.
void aim(tpeer::Bytes& f, const send_msg_blk* b) {
  std::uint8_t conv = 0;
  if (f.size() < tpeer::kHeaderSize || tpeer::cnv_required(f.data(), f.size(), &conv) != 0) return;
  ByteOrder o = conv ? tpeer::order_of_code(conv) : kHostOrder;
  if (f[tpeer::kOffKind] == tpeer::kReject && f.size() >= tpeer::kHeaderSize + 12) {
    store_u32(f.data() + tpeer::kHeaderSize + 4, b->index, o);
    store_u32(f.data() + tpeer::kHeaderSize + 8, b->seq, o);
    return;
  }
  if (f[tpeer::kOffKind] != tpeer::kResponse) return;
  std::size_t at = tpeer::kHeaderSize, end = f.size();
  while (at + 8 <= end) {
    std::size_t n = load_u32(f.data() + at, o), rec = at + 8;
    if (n < 56 || n > end - rec) return;
    std::size_t route = load_u32(f.data() + rec + 52, o);
    if (route <= n - 24) {
      store_u32(f.data() + rec + route, b->index, o);
      store_u32(f.data() + rec + route + 4, b->seq, o);
    }
    at = rec + n;
  }
}

// A registration of the client by select string, in force under `reg_id`,
// covering `handles`.
cmd_trkng_blk* client_registration(World* w, std::uint16_t cls, std::uint32_t scope, std::uint32_t flags,
                                   std::uint32_t reg_id, const std::vector<kz_resource_handle_t>& handles) {
  cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, scope);
  c->ctb_session = &w->client;
  c->ctb_class = cls;
  c->ctb_kind = 1;
  c->ctb_version = 0x14;
  c->ctb_flags |= flags;
  // Dynamic attribute 0 of each class.
  const std::string expr = cls == 201 ? "Used > 5" : "OpState != OpState@P", sel = "Name == 'x'";
  const auto size = static_cast<std::uint32_t>((48 + expr.size() + 1 + 7) & ~std::size_t{7});
  std::uint8_t* r = mcp_get_next_cmd_buf(c, size, 3);
  store_u32(r, size, kHostOrder);
  store_u32(r + 4, 0x03u, kHostOrder);
  store_u32(r + 12, reg_id, kHostOrder);
  store_u32(r + 28, 'd', kHostOrder);
  store_u32(r + 36, 48, kHostOrder);
  store_u32(r + 40, 0xFFFFFFFF, kHostOrder);
  std::memcpy(r + 48, expr.c_str(), expr.size() + 1);
  std::memcpy(mcp_get_next_cmd_buf(c, static_cast<std::uint32_t>(sel.size() + 1), 3), sel.c_str(), sel.size() + 1);
  std::vector<std::uint8_t> detail;
  if (reg_register(c, &detail) != 0) std::abort();
  c->ctb_flags |= CTB_REGISTERED;
  ctb_list_append(&w->client.lccb_reg_ctbs, c);
  if (!handles.empty()) reg_add_refresh_event_rsrc_list(c, handles, 0, 0);
  return c;
}

struct Registrations {
  std::pair<std::uint32_t, std::uint32_t> regs[3];  // index and sequence number
  std::pair<std::uint32_t, std::uint32_t> request{0, 0};  // the globalized one's send block to node 1
  std::pair<std::uint32_t, std::uint32_t> sami{0, 0};     // and the request's block
};

Registrations registrations(World* w) {
  Registrations out;
  cmd_trkng_blk* sub = client_registration(w, 200, CTB_SCOPE_SR, CTB_SUBDIVIDED, 31,
                                           {kz::test::node_handle(200, 0x101, 1), kz::test::node_handle(200, 0x103, 2)});
  sub->ctb_nodes = new node_list;
  sub->ctb_nodes->ranges = {{1, 1}, {3, 3}};
  sub->ctb_flags |= CTB_SAMI_SENT;
  cmd_trkng_blk* glob = client_registration(w, 201, CTB_SCOPE_SR, CTB_GLOBALIZED, 32, {kz::test::plain_handle(201, 1)});
  exec_of(glob)->sami_node = 1;
  sami_to_nodes(glob, {1}, true, false);
  glob->ctb_flags |= CTB_SAMI_SENT;
  if (!find_mnpd_by_name("pdF")) add_mnpd("pdF", 0x77, {4, 5});
  cmd_trkng_blk* dm = client_registration(w, 201, CTB_SCOPE_DM, CTB_GLOBALIZED, 33, {});
  dm->ctb_ptb = new_ptb();
  dm->ctb_ptb->ctb = dm;
  dm->ctb_ptb->entries.push_back({find_mnpd_by_name("pdF")->index, 4, 2, 0});
  dm->ctb_flags |= CTB_SAMI_SENT;
  out.regs[0] = {sub->ctb_index, sub->ctb_seq};
  out.regs[1] = {glob->ctb_index, glob->ctb_seq};
  out.regs[2] = {dm->ctb_index, dm->ctb_seq};
  // The request went to node 1 (as the send pass hands it over).
  if (peer_link* l = find_peer_link(DOMAIN_PEER, 1))
    for (auto it = l->queue.begin(); it != l->queue.end(); ++it)
      if ((*it)->ctb && (*it)->ctb->ctb_kind == 6) {
        out.request = {(*it)->index, (*it)->seq};
        out.sami = {(*it)->ctb->ctb_index, (*it)->ctb->ctb_seq};
        (*it)->queued = false;
        l->queue.erase(it);
        break;
      }
  return out;
}

// Gives a select-and-monitor answer the names of the registration (or, an
// acknowledgement, of the request's send block) it is for.
void aim_sami(tpeer::Bytes& f, const Registrations& r) {
  std::uint8_t conv = 0;
  if (f.size() < tpeer::kHeaderSize + 24 || f[tpeer::kOffKind] != tpeer::kSamiResponse ||
      tpeer::cnv_required(f.data(), f.size(), &conv) != 0)
    return;
  ByteOrder o = conv ? tpeer::order_of_code(conv) : kHostOrder;
  std::uint8_t* rec = f.data() + tpeer::kHeaderSize;
  const auto& ids = load_u32(rec + 12, o) == 7 ? r.request : r.regs[load_u32(rec + 4, o) % 3];
  store_u32(rec + 4, ids.first, o);
  store_u32(rec + 8, ids.second, o);
}

// The managers' change of one resource for every match set kept here, as
// their match-set notifications make it.
void managers_answer(std::uint8_t sel) {
  static const std::uint32_t kinds[] = {5, 2, 3, 10};
  struct Kept {
    std::uint32_t index, seq;
    std::uint16_t cls;
  };
  std::vector<Kept> kept;
  for (rsrc_class_ctrl* c : rsrc_class_ctrl_ptrs)
    if (c && c->parts[0])
      for (sami_record* r : sami_records(c))
        kept.push_back({r->index, r->seq, static_cast<std::uint16_t>(c->def.class_id)});
  const std::uint16_t saved = gsi_state.active_dfl;
  gsi_state.active_dfl = (sel & 4) ? 11 : 3;
  for (const Kept& k : kept) {
    kz_resource_handle_t h = (sel & 8) ? kz::test::node_handle(k.cls, 0x102, 1) : kz::test::plain_handle(k.cls, 1);
    sami_match_rsp(k.index, k.seq, {h}, kinds[sel & 3], 0, 0);
  }
  gsi_state.active_dfl = saved;
}

// What waits in the nodes' queues keeps the peer protocol.
void check_queued() {
  for (int domain : {DOMAIN_PEER, DOMAIN_MGMT, DOMAIN_MANAGED})
    for (peer_link* l : peer_links(domain)) {
      if (!l) continue;
      for (const send_msg_blk* b : l->queue)
        for (std::size_t i = 0; i < b->frags.size(); ++i) {
          const tpeer::Bytes& f = b->frags[i];
          tpeer::Header h;
          if (f.size() > tpeer::kMaxFragment || tpeer::check_fragment(f.data(), f.size(), &h) != tpeer::kOk)
            std::abort();
          if (b->kind != tpeer::kSamiResponse || i != 0 || h.data_len < tpeer::kPsrSize) continue;
          const std::uint8_t* rec = f.data() + tpeer::kHeaderSize;
          std::uint32_t result = load_u32(rec, kHostOrder), type = load_u32(rec + 12, kHostOrder);
          if (result && (b->frags.size() != 1 || h.rh_count || f.size() != tpeer::kHeaderSize + tpeer::kPsrSize + 1 ||
                         f.back() != 0))
            std::abort();
          if (type == 10 && domain == DOMAIN_PEER && b->node == 3) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* w = new World;
  std::vector<send_msg_blk*> blocks;
  cmd_trkng_blk* ctb = waiting_command(w, &blocks);
  std::uint16_t ctb_index = ctb->ctb_index;
  std::uint32_t ctb_seq = ctb->ctb_seq;
  std::vector<send_msg_blk*> dm_blocks;
  cmd_trkng_blk* dm = waiting_dm_command(w, &dm_blocks);
  std::uint16_t dm_index = dm->ctb_index;
  std::uint32_t dm_seq = dm->ctb_seq;
  const std::pair<std::uint32_t, std::uint32_t> first{blocks[0]->index, blocks[0]->seq};
  const std::pair<std::uint32_t, std::uint32_t> first_dm{dm_blocks[0]->index, dm_blocks[0]->seq};
  send_msg_blk* gb = nullptr;
  cmd_trkng_blk* g = global_command(w, &gb);
  std::uint16_t g_index = g->ctb_index;
  std::uint32_t g_seq = g->ctb_seq, gb_index = gb->index, gb_seq = gb->seq;
  const Registrations regs = registrations(w);
  std::size_t at = 0;
  int chunks = 0;
  while (at + 3 <= size && chunks++ < 32) {
    std::uint8_t sel = data[at];
    std::size_t n = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (n > size - at) n = size - at;
    tpeer::Bytes d(data + at, data + at + n);
    at += n;
    int token = (sel & 3) == 0 ? 1 : (sel & 3) == 1 ? 3 : 9;
    if (sel & 8)
      token = (sel & 0x10) ? (kPrmTokenServer | 6) : (kPrmTokenManagedNode | ((sel & 3) == 0 ? 4 : (sel & 3) == 1 ? 5 : 7));
    // By their names: a block the input ended is gone.
    if (sel & 4)
      if (send_msg_blk* b = smb_lookup(first.first, first.second)) aim(d, b);
    if (sel & 0x20)
      if (send_msg_blk* b = smb_lookup(first_dm.first, first_dm.second)) aim(d, b);
    if (sel & 0x40)
      if (send_msg_blk* b = smb_lookup(gb_index, gb_seq)) aim(d, b);
    if (sel & 0x80) aim_sami(d, regs);
    if (d.empty()) managers_answer(sel);
    else pci_deliver(token, std::move(d));
    while (routing_elem* list = routing_queue_detach()) tavd_services.rtg_route_cmds(list);
    mcp_complete_response_queue();
    std::vector<log_conn_cb*> q;
    q.swap(response_queue);
    for (log_conn_cb* s : q) {
      s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
      if (s->lccb_fd < 0) pci_packet_rsp(s);
    }
    check_queued();
  }
  // What the input left behind goes, as when the nodes' sessions close: first
  // what waits in the nodes' queues (blocks the commands' moves sent on), then
  // the commands.
  const std::pair<int, std::uint16_t> nodes[] = {{DOMAIN_PEER, 1}, {DOMAIN_PEER, 3}, {DOMAIN_MGMT, 4},
                                                 {DOMAIN_MGMT, 5}, {DOMAIN_MANAGED, 6}};
  auto clear_queues = [&nodes] {
    for (auto [domain, node] : nodes)
      if (peer_link* l = find_peer_link(domain, node)) {
        for (send_msg_blk* b : l->queue) free_smb(b);
        l->queue.clear();
      }
  };
  // The client's registrations end (their ends go to the nodes' queues).
  reg_unreg_event_all(&w->client);
  while (routing_elem* list = routing_queue_detach()) tavd_services.rtg_route_cmds(list);
  clear_queues();
  for (auto [index, seq] : {std::pair<std::uint32_t, std::uint32_t>{ctb_index, ctb_seq}, {dm_index, dm_seq}, {g_index, g_seq},
                            regs.sami}) {
    auto* left = static_cast<cmd_trkng_blk*>(get_ptr_for_index(idxctrl_cmd_trkng_blk, static_cast<std::uint16_t>(index)));
    if (left && left->eye == kEyeCtb && left->ctb_seq == seq) {
      left->ctb_rsp_pending = 0;
      left->ctb_peer_outstanding = 0;
      left->ctb_session = nullptr;
      free_smbs(left);
      free_ctb_check(left, nullptr);
    }
  }
  // Blocks the globalized command's moves left on the routing queue or waiting here go too.
  sched_reset_for_testing();
  for (auto [domain, node] : nodes) pci_close_peer_conn(domain, node);
  clear_queues();
  // So does every block still waiting for nodes once the nodes' sessions closed (the registrations' ends).
  for (std::uint32_t i = 0; idxctrl_cmd_trkng_blk && i <= idxctrl_cmd_trkng_blk->highest; ++i) {
    auto* left = static_cast<cmd_trkng_blk*>(get_ptr_for_index(idxctrl_cmd_trkng_blk, static_cast<std::uint16_t>(i)));
    if (!left || left->eye != kEyeCtb || left->ctb_routing_pending) continue;
    left->ctb_rsp_pending = 0;
    left->ctb_peer_outstanding = 0;
    left->ctb_session = nullptr;
    free_smbs(left);
    free_ctb_check(left, nullptr);
  }
  // Notices of the input do not outlive it: pdF is again nodes 4 and 5.
  for (std::uint16_t node : {4, 5}) dcfg_rm_mn_in_pd(node);
  if (w->client.lccb_open_rsp) free_xcb(w->client.lccb_open_rsp);
  w->client.lccb_open_rsp = nullptr;
  free_xcb_list(&w->client.lccb_send_list);
  w->client.lccb_flags &= ~LCCB_ON_RSP_QUEUE;
  w->client.lccb_ctbs.head = nullptr;
  response_queue.clear();
  return 0;
}
