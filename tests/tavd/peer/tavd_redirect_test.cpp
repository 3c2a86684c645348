// The rules that move targets of globalized classes between nodes, on blocks
// made here (what the cluster cannot show at will): the hop count of each move,
// the registrations a function-level rise drives again (peer domain and, over a
// managed peer domain's fixtures, the management domain), what a failed node's
// send block becomes, peer answers naming another node that are followed or
// refused, and a manager's answers naming another node for the daemon's own
// caching and validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
#include <vector>

#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/responses.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_redirect.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/level_redrive.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/peercmd/redirect.h"
#include "tavd/peercmd/sami_redirect.h"
#include "tavd/qdef/register.h"
#include "tavd/response/response.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/route/route.h"
#include "tavd/sched/sched.h"
#include "tests/tavd/peer/layers_suite.h"
#include "tests/tavd/peer/mgmt_tables.h"
#include "tests/tavd/peer/node_handle.h"
#include "tests/tavd/peer/peer_message.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/registration_record.h"
#include "tests/tavd/support/peer_layers.h"
#include "tests/tavd/support/peer_node_table.h"

namespace {

constexpr std::uint16_t kGlobal = 201;  // ZEQ.TestGlobal
constexpr daemon_counter kInstsUnassigned = static_cast<daemon_counter>(35);  // "Insts unassigned"

kz_resource_handle_t handle(std::uint32_t n) {
  kz_resource_handle_t h{};
  h.header = kGlobal;
  h.id4 = n;
  return h;
}

class Redirects : public kz::test::PeerLayersSuite {
 protected:
  void SetUp() override {
    std::string var = ::getenv("KZ_TAV_VAR_DIR");
    reset_domains_for_testing();
    reset_peer_links_for_testing();
    install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(3));
    ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
    node_number_SR = 1;
    node_ID = 0x101;
    tavd_flags = TAVD_F_PEER_DOMAIN;
    client_ = log_conn_cb{};
    client_.lccb_fd = 7;  // a local client's connection (never written here)
    ASSERT_TRUE(cdbi_class(kGlobal));
  }
  void TearDown() override {
    drain_routing();
    // Only the blocks still in the index table: the ones a test's answers
    // ended are gone (their pointers are compared, never read).
    std::set<const cmd_trkng_blk*> live;
    if (const idxctrl* t = idxctrl_cmd_trkng_blk)
      for (std::uint32_t i = 0; i <= t->highest; ++i)
        live.insert(static_cast<const cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i))));
    for (cmd_trkng_blk* c : blocks_)
      if (live.count(c)) release(c);
    blocks_.clear();
    // The client session is this test's: no later one may find it queued.
    std::erase(response_queue, &client_);
    sched_reset_for_testing();
    reset_peer_links_for_testing();
    reset_domains_for_testing();
  }

  // A block of a local client for the globalized class.
  cmd_trkng_blk* block(std::uint8_t kind, std::uint32_t scope = CTB_SCOPE_SR, bool klass = false) {
    cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, scope);
    c->ctb_kind = kind;
    c->ctb_class = kGlobal;
    c->ctb_flags |= CTB_GLOBALIZED | (klass ? CTB_CLASS : 0u);
    c->ctb_session = &client_;
    blocks_.push_back(c);
    return c;
  }
  rsrc_handle_cb* rsrc(std::uint32_t n) { return rh_find_or_make(cdbi_class(kGlobal), handle(n)); }

  // The routing queue's blocks (taken off it).
  std::vector<cmd_trkng_blk*> drain_routing() {
    std::vector<cmd_trkng_blk*> out;
    routing_elem* e = routing_queue_head ? routing_queue_detach() : nullptr;
    while (e) {
      routing_elem* next = e->next;
      e->ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
      --e->ctb->ctb_routing_pending;
      out.push_back(e->ctb);
      free_element(POOL_GQE, e);
      e = next;
    }
    return out;
  }
  void release(cmd_trkng_blk* c) {
    if (c->eye != kEyeCtb) return;
    if (auto* r = static_cast<event_reg*>(c->ctb_event_reg); r && r->eye == kEyeEventReg && r->count == 0xABCD) {
      // A registration record made by the test: its elements are the test's.
      c->ctb_event_reg = nullptr;
      delete r;
    }
    c->ctb_session = nullptr;
    c->ctb_flags &= ~CTB_REGISTERED;
    c->ctb_rsp_pending = 0;
    c->ctb_peer_outstanding = 0;
    free_smbs(c);
    free_ctb_check(c, nullptr);
  }

  // A registration record whose resources carry the given element states.
  event_reg* registration(cmd_trkng_blk* c, const std::vector<std::pair<rsrc_handle_cb*, std::uint8_t>>& elems) {
    auto* r = new event_reg;
    r->count = 0xABCD;  // marks it as the test's
    elements_.emplace_back();
    std::vector<event_rsrc_cb>& store = elements_.back();
    store.resize(elems.size());
    for (std::size_t i = 0; i < elems.size(); ++i) {
      store[i].rh = elems[i].first;
      store[i].state = elems[i].second;
      store[i].next = &store[(i + 1) % elems.size()];
      store[i].prev = &store[(i + elems.size() - 1) % elems.size()];
      r->index[elems[i].first->handle] = &store[i];
    }
    r->head = elems.empty() ? nullptr : &store[0];
    c->ctb_event_reg = r;
    c->ctb_flags |= CTB_REGISTERED;
    c->ctb_kind = 1;
    return r;
  }

  log_conn_cb client_{};
  std::vector<cmd_trkng_blk*> blocks_;
  std::vector<std::vector<event_rsrc_cb>> elements_;
};


// What the daemon remembered of a node that is lost: a resource redirected to
// a peer-domain node is served here again (its class's own instance too), and
// a management-domain node is no resource's preferred node any more.
TEST_F(Redirects, WhatWasRememberedOfALostNodeIsForgotten) {
  rsrc_class_ctrl* cls = cdbi_class(kGlobal);
  rsrc_handle_cb* moved = rsrc(50);
  rsrc_handle_cb* other = rsrc(51);
  for (rsrc_handle_cb* rh : {moved, other}) {
    rh_hold(rh);
    rsrc_inst* ri = inst_get_rsrc_inst(cls, 'd', rh);
    ri->flags |= RI_REDIRECTED;
    ri->redirect_node = rh == moved ? 2 : 3;
  }
  rsrc_inst* ci = inst_get_rsrc_inst(cls, 'D', class_entry(cls));
  ci->flags |= RI_REDIRECTED;
  ci->redirect_node = 2;
  pci_peer_recovery(DOMAIN_PEER, 2, 0);
  EXPECT_FALSE(moved->inst->flags & RI_REDIRECTED) << "served here again";
  EXPECT_TRUE(other->inst->flags & RI_REDIRECTED) << "another node's stays";
  EXPECT_FALSE(ci->flags & RI_REDIRECTED);

  rsrc_handle_cb* pref = rsrc(52);
  rh_hold(pref);
  pref->flags |= RH_OTHER_NODE;
  pref->node = 6;
  other->flags |= RH_OTHER_NODE;
  other->node = 7;
  reset_prf_node(6);
  EXPECT_EQ(pref->node, 0);
  EXPECT_EQ(other->node, 7);
  for (rsrc_handle_cb* rh : {moved, other, pref}) {
    rh->flags &= ~RH_OTHER_NODE;
    if (rh->inst) inst_reset_redir_state(rh->inst);
    rh_release(rh);
  }
  inst_reset_redir_state(ci);
}


}  // namespace

TEST_F(Redirects, EachMoveLowersTheHopCountAndASpentCountServesItHere) {
  struct Case {
    int hops;
    std::uint16_t named;
    std::uint16_t used;
    int left;
    bool local;
  } cases[] = {
      {4, 2, 2, 3, false},
      {2, 2, 2, 1, false},
      {1, 2, 1, 0, true},   // the last hop: answered here
      {0, 3, 1, 0, true},
      {4, 9, 1, 0, true},   // a node of no domain
      {4, 1, 1, 3, true},   // this node named
  };
  for (const Case& k : cases) {
    cmd_trkng_blk* c = block(4);
    ctb_exec* x = exec_of(c);
    std::uint16_t used = cmdu_redirect_command(c, k.named, rsrc(1), 0, k.hops);
    EXPECT_EQ(used, k.used) << "hops " << k.hops << " named " << k.named;
    rhcl* l = k.local ? x->local : x->remote;
    ASSERT_TRUE(l) << "hops " << k.hops << " named " << k.named;
    ASSERT_EQ(l->e.size(), 1u);
    EXPECT_EQ(l->e[0].node, k.used);
    EXPECT_EQ(l->e[0].hops, k.left);
    EXPECT_EQ(drain_routing(), std::vector<cmd_trkng_blk*>{c}) << "routed again";
  }

  // A query with hop count 2 named elsewhere twice: the second move brings it here.
  cmd_trkng_blk* q = block(2);
  ASSERT_EQ(cmdu_redirect_command(q, 2, rsrc(2), 0, 2), 2);
  int left = exec_of(q)->remote->e[0].hops;
  EXPECT_EQ(cmdu_redirect_command(q, 3, rsrc(2), 0, left), 1) << "the third answer comes from this node";
  drain_routing();

  // The class: one node as the target, its count the block's.
  cmd_trkng_blk* k = block(4, CTB_SCOPE_SR, true);
  EXPECT_EQ(cmdu_redirect_command(k, 3, nullptr, 0, 4), 3);
  EXPECT_TRUE(k->ctb_flags & CTB_SINGLE_NODE);
  EXPECT_EQ(k->ctb_node, 3);
  EXPECT_EQ(k->ctb_hops, 3);
  drain_routing();

  // A registration that no longer covers the resource refuses the move.
  cmd_trkng_blk* r = block(1);
  registration(r, {});
  EXPECT_EQ(cmdu_redirect_command(r, 2, rsrc(3), 0, 4), kNoNode);
  EXPECT_TRUE(drain_routing().empty());

  // Management domain: a tracking entry takes the node and the count; a spent
  // count does not bring the command to the control point.
  cmd_trkng_blk* d = block(4, CTB_SCOPE_DM, true);
  ptb_entry te;
  EXPECT_EQ(cmdu_redirect_command(d, 6, nullptr, 0, 3, &te), 6);
  EXPECT_EQ(te.pref_node, 6);
  EXPECT_EQ(te.count, 2);
  EXPECT_EQ(cmdu_redirect_command(d, 6, rsrc(4), 0, 1), 6);
  EXPECT_EQ(exec_of(d)->remote->e[0].node, 6);
  drain_routing();
}

TEST_F(Redirects, ALevelRiseDrivesAgainTheRegistrationsThatNeedALevelInItsRange) {
  // Registrations needing levels 3 to 6, each with a resource answered with the
  // level's error and waiting for it; the level rises from 3 to 5.
  std::vector<cmd_trkng_blk*> regs;
  for (std::uint8_t level = 3; level <= 6; ++level) {
    cmd_trkng_blk* c = block(1);
    c->ctb_req_dfl = level;
    registration(c, {{rsrc(10 + level), kErlLevelAnswered | kErlLevelWaiting}});
    regs.push_back(c);
  }
  // Not driven: waiting without the error answered, and a peer's registration.
  cmd_trkng_blk* unanswered = block(1);
  unanswered->ctb_req_dfl = 4;
  registration(unanswered, {{rsrc(20), kErlLevelWaiting}});
  cmd_trkng_blk* peers = block(1);
  peers->ctb_req_dfl = 4;
  log_conn_cb peer{};
  peer.lccb_fd = -1;
  peers->ctb_session = &peer;
  registration(peers, {{rsrc(21), kErlLevelAnswered | kErlLevelWaiting}});
  // One resource of level 5 is served on node 3: it goes there.
  rsrc_handle_cb* away = rsrc(15);
  rsrc_inst ri;
  ri.flags = RI_REDIRECTED;
  ri.redirect_node = 3;
  away->inst = &ri;

  EXPECT_EQ(cmdu_redrive_SR_global_regs(3, 5), 2);
  std::vector<cmd_trkng_blk*> routed = drain_routing();
  EXPECT_EQ(routed, (std::vector<cmd_trkng_blk*>{regs[1], regs[2]})) << "levels 4 and 5, not 3 or 6";
  const rhcl* four = exec_of(regs[1])->local;
  ASSERT_TRUE(four);
  ASSERT_EQ(four->e.size(), 1u);
  EXPECT_EQ(four->e[0].flags, RE_EVAL3);
  EXPECT_EQ(four->e[0].hops, ctb_default_hops);
  const rhcl* five = exec_of(regs[2])->remote;
  ASSERT_TRUE(five);
  EXPECT_EQ(five->e[0].node, 3);
  EXPECT_EQ(reg_of(regs[1])->head->state, kErlLevelAnswered) << "no longer waiting";
  EXPECT_EQ(cmdu_redrive_SR_global_regs(3, 5), 0) << "driven once";
  away->inst = nullptr;

  // A class registration waiting for the level: served by this node, first evaluated again.
  cmd_trkng_blk* k = block(1, CTB_SCOPE_SR, true);
  k->ctb_req_dfl = 6;
  event_reg* r = registration(k, {});
  r->flags = kRegLevelWaiting;
  r->class_state = kClassLevelAnswered;
  EXPECT_EQ(cmdu_redrive_SR_global_regs(5, 6), 2) << "the class and the resource registration of level 6";
  std::vector<cmd_trkng_blk*> six = drain_routing();
  EXPECT_EQ(six.size(), 2u);
  EXPECT_NE(std::find(six.begin(), six.end(), k), six.end());
  EXPECT_TRUE(k->ctb_flags & CTB_SINGLE_NODE);
  EXPECT_EQ(k->ctb_node, 1);
  EXPECT_TRUE(k->ctb_flags & CTB_EVAL_3);
  EXPECT_EQ(cmdu_redrive_SR_global_regs(6, 5), 0) << "a fall drives nothing";
}

TEST_F(Redirects, AManagedPeerDomainsLevelRiseDrivesItsManagementDomainRegistrations) {
  reset_peer_domains_for_testing();
  mnpd_record* pd = add_mnpd("pdA", 0x77, {5, 6});
  ASSERT_TRUE(pd);
  update_mnpd_pnc(kGlobal, pd->index, 6);
  // A class registration with a tracking entry for the domain, waiting.
  cmd_trkng_blk* k = block(1, CTB_SCOPE_DM, true);
  k->ctb_req_dfl = 9;
  registration(k, {});
  k->ctb_ptb = new_ptb();
  k->ctb_ptb->entries.push_back(ptb_entry{pd->index, 0, 0, kPtbRefresh | kPtbLevelWaiting});
  // A resource registration whose resource the control point knows is served on node 5.
  cmd_trkng_blk* c = block(1, CTB_SCOPE_DM);
  c->ctb_req_dfl = 9;
  rsrc_handle_cb* rh = rsrc(30);
  rh->flags |= RH_OTHER_NODE;
  rh->node = 5;
  registration(c, {{rh, kErlLevelAnswered | kErlLevelWaiting}});
  // A peer-domain registration of the same level is not this domain's.
  cmd_trkng_blk* sr = block(1);
  sr->ctb_req_dfl = 9;
  registration(sr, {{rsrc(31), kErlLevelAnswered | kErlLevelWaiting}});

  EXPECT_EQ(cmdu_redrive_DD_global_regs(pd->index, 8, 9), 2);
  EXPECT_EQ(drain_routing(), (std::vector<cmd_trkng_blk*>{k, c}));
  EXPECT_EQ(k->ctb_ptb->entries[0].pref_node, 6) << "the domain's preferred node for the class";
  EXPECT_EQ(k->ctb_ptb->entries[0].flags, kPtbRefresh);
  ASSERT_TRUE(exec_of(c)->remote);
  EXPECT_EQ(exec_of(c)->remote->e[0].node, 5);
  EXPECT_FALSE(exec_of(c)->local) << "a control point serves no globalized resource itself";
  EXPECT_EQ(cmdu_redrive_DD_global_regs(0x4444, 8, 9), 0) << "a domain that is not known";

  // A resource of another managed peer domain keeps waiting for that domain's
  // level; one of this domain with no member to go to waits on too.
  mnpd_record* other = add_mnpd("pdB", 0x78, {7});
  kz_resource_handle_t hb = handle(32);
  hb.id1 = 0x78;
  hb.id3 = 0x80000000u;  // names its peer domain by the domain's id
  rsrc_handle_cb* in_b = rh_find_or_make(cdbi_class(kGlobal), hb);
  cmd_trkng_blk* w = block(1, CTB_SCOPE_DM);
  w->ctb_req_dfl = 10;
  registration(w, {{in_b, kErlLevelAnswered | kErlLevelWaiting}});
  EXPECT_EQ(cmdu_redrive_DD_global_regs(pd->index, 9, 10), 0);
  EXPECT_EQ(reg_of(w)->head->state, kErlLevelAnswered | kErlLevelWaiting) << "still waiting for pdB's level";
  EXPECT_EQ(cmdu_redrive_DD_global_regs(other->index, 9, 10), 1);
  EXPECT_EQ(reg_of(w)->head->state, kErlLevelAnswered);
  drain_routing();
  rh->flags &= ~RH_OTHER_NODE;
  free_ptb(k->ctb_ptb);
  k->ctb_ptb = nullptr;
  reset_peer_domains_for_testing();
}

TEST_F(Redirects, WhatAFailedNodeHadIsServedHereAfterTheDelayOrAtOnceWhenItWasUnconfigured) {
  redir_delay_SR = 2.0;
  auto sent_to_node_2 = [&](cmd_trkng_blk* c, std::uint32_t n) {
    ctb_exec* x = exec_of(c);
    x->remote = new rhcl;
    x->remote->owner = c;
    rhcl_entry* e = rhcl_add(x->remote, rsrc(n), 0);
    e->node = 2;
    e->hops = 3;
    x->remote->sent = 1;
    send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 2, tpeer::kCommand, SMB_RESOURCES);
    b->handles = {{rsrc(n)->handle, 0, 0}};
    b->sent = true;
    ++c->ctb_peer_outstanding;
    ++c->ctb_rsp_pending;
    ++c->ctb_slots[0].slot_pending;
    return b;
  };
  // Node 2 went down: the redirect waits for the delay.
  cmd_trkng_blk* c = block(4);
  send_msg_blk* b = sent_to_node_2(c, 40);
  int before = scheduled_redirects_queued();
  EXPECT_EQ(pci_no_node_error(b, 0), 0);
  EXPECT_TRUE(b->flags & SMB_REDIRECTED);
  EXPECT_EQ(scheduled_redirects_queued(), before + 1);
  double delays[4];
  ASSERT_EQ(sched_queue_delays(delays, 4), 1);
  EXPECT_DOUBLE_EQ(delays[0], 2.0);
  EXPECT_FALSE(exec_of(c)->local) << "nothing moved before the delay";
  EXPECT_EQ(pci_no_node_error(b, 0), 0) << "failed once";
  EXPECT_EQ(scheduled_redirects_queued(), before + 1);
  sched_reset_for_testing();

  // Node 2 was taken out of the domain: at once, to this node.
  cmd_trkng_blk* u = block(4);
  send_msg_blk* ub = sent_to_node_2(u, 41);
  EXPECT_EQ(pci_no_node_error(ub, 1), 0);
  ASSERT_TRUE(exec_of(u)->local);
  EXPECT_EQ(exec_of(u)->local->e[0].node, 1);
  EXPECT_EQ(exec_of(u)->local->e[0].hops, 3) << "the entry's count, plus one, less the move";
  EXPECT_TRUE(exec_of(u)->remote->e[0].flags & RE_ELSEWHERE);
  EXPECT_EQ(drain_routing(), std::vector<cmd_trkng_blk*>{u});

  // A command whose client has gone is answered as for any class (nothing moves).
  cmd_trkng_blk* g = block(4);
  send_msg_blk* gb = sent_to_node_2(g, 42);
  g->ctb_session = nullptr;
  std::uint32_t gi = g->ctb_index, gs = g->ctb_seq;
  EXPECT_EQ(pci_no_node_error(gb, 1), 1) << "nothing more is owed: the block goes";
  EXPECT_FALSE(ctb_lookup(gi, gs));
  blocks_.pop_back();
  EXPECT_TRUE(drain_routing().empty());
  redir_delay_SR = 1.0;
}

// A registration that ends while the redirect of a failed node's part waits
// for the delay: its part there is settled when the delay is over, and the
// block goes (it waited for that part only).
TEST_F(Redirects, ARegistrationEndedDuringTheRedirectDelayIsSettledAndGoes) {
  for (bool klass : {true, false}) {
    SCOPED_TRACE(klass ? "class registration" : "resource registration");
    cmd_trkng_blk* c = block(1, CTB_SCOPE_SR, klass);
    c->ctb_flags |= CTB_REGISTERED;
    send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 2, tpeer::kCommand, SMB_REGISTRATION);
    if (!klass) {
      b->flags |= SMB_RESOURCES;
      b->handles = {{rsrc(60)->handle, 0, 0}};
    }
    b->sent = true;
    ++c->ctb_peer_outstanding;
    ++c->ctb_rsp_pending;
    const std::uint32_t ci = c->ctb_index, cs = c->ctb_seq;
    const std::uint32_t bi = b->index, bs = b->seq;
    EXPECT_EQ(pci_no_node_error(b, 0), 0);
    ASSERT_TRUE(b->flags & SMB_REDIRECTED) << "the redirect waits for the delay";
    // The client ends the registration: the block waits for its part on node 2.
    c->ctb_flags &= ~CTB_REGISTERED;
    EXPECT_EQ(free_ctb_check(c, nullptr), 0);
    ASSERT_EQ(ctb_lookup(ci, cs), c);
    cmdu_scheduled_redirect(c, b);
    EXPECT_TRUE(drain_routing().empty()) << "nothing is redirected for it";
    EXPECT_EQ(smb_lookup(bi, bs), nullptr) << "its send block is freed";
    EXPECT_EQ(ctb_lookup(ci, cs), nullptr) << "the block goes";
    sched_reset_for_testing();
  }
}

// What a failed node had goes elsewhere, but not a resource that lives on that
// node itself (its handle names it): nowhere else serves it.
TEST_F(Redirects, AResourceOfTheFailedNodeItselfIsNotMoved) {
  cmd_trkng_blk* c = block(4);
  ctb_exec* x = exec_of(c);
  x->remote = new rhcl;
  x->remote->owner = c;
  kz_resource_handle_t on2 = handle(71);
  set_handle_node_id(&on2, 0x102);
  rsrc_handle_cb* own = rh_find_or_make(cdbi_class(kGlobal), on2);
  for (rsrc_handle_cb* rh : {rsrc(70), own}) {
    rhcl_entry* e = rhcl_add(x->remote, rh, 0);
    e->node = 2;
    e->hops = 3;
  }
  x->remote->sent = 2;
  send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 2, tpeer::kCommand, SMB_RESOURCES);
  b->handles = {{rsrc(70)->handle, 0, 0}, {on2, 0, 0}};
  ++c->ctb_peer_outstanding;
  ++c->ctb_rsp_pending;
  ++c->ctb_slots[0].slot_pending;
  EXPECT_EQ(pci_no_node_error(b, 1), 0);
  ASSERT_TRUE(x->local);
  ASSERT_EQ(x->local->e.size(), 1u) << "only the resource that does not live on node 2";
  EXPECT_EQ(x->local->e[0].rh, rsrc(70));
  EXPECT_EQ(x->remote->e[1].hops, 0) << "the other stays, with no hop left";
  drain_routing();
}

// A final answer that another node serves a resource redirects this node's
// idle instance there; one whose variables are monitored here keeps its state.
TEST_F(Redirects, AFinalAnswerNamingTheServingNodeRedirectsTheIdleInstance) {
  rsrc_class_ctrl* cls = cdbi_class(kGlobal);
  cmd_trkng_blk* c = block(4);
  ctb_exec* x = exec_of(c);
  x->remote = new rhcl;
  x->remote->owner = c;
  rsrc_handle_cb* idle = rsrc(80);
  rsrc_handle_cb* busy = rsrc(81);
  for (rsrc_handle_cb* rh : {idle, busy}) {
    rhcl_entry* e = rhcl_add(x->remote, rh, 0);
    e->node = 2;
    e->hops = 3;
    inst_get_rsrc_inst(cls, 'd', rh);
  }
  var_inst* v = inst_find_var_inst(cls, 0, 'd', busy);
  ASSERT_TRUE(v);
  v->state |= VAR_STARTED_R;
  send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 2, tpeer::kCommand, SMB_RESOURCES);
  b->handles = {{idle->handle, 0, 0}, {busy->handle, 0, 0}};
  for (rsrc_handle_cb* rh : {idle, busy}) {
    tpeer::Bytes rec(tavp::kAnsHandle + 24, 0);
    tpeer::put_handle(rec.data() + tavp::kAnsHandle, rh->handle);
    EXPECT_TRUE(cmdu_redirect_response(b, rec, kHostOrder, 0, true, 0x103));
  }
  EXPECT_TRUE(idle->inst->flags & RI_REDIRECTED);
  EXPECT_EQ(idle->inst->redirect_node, 3);
  EXPECT_FALSE(busy->inst->flags & RI_REDIRECTED) << "its manager's own notice moves what is monitored here";
  v->state = VAR_NO_VALUE;
  inst_reset_redir_state(idle->inst);
  free_smb(b);
  drain_routing();
}

// A resource that moved away ends, for each registration that loses its
// predicates there, the caching of the persistent attributes it asked for; each
// predicate it loses counts as an instance unassigned.
TEST_F(Redirects, AMovedResourceEndsThePersistentAttributeCachingOfTheRegistrationsThatLoseIt) {
  rsrc_class_ctrl* cls = cdbi_class(kGlobal);
  rsrc_handle_cb* rh = rsrc(90);
  rh_hold(rh);
  rsrc_inst* ri = inst_get_rsrc_inst(cls, 'd', rh);
  cmd_trkng_blk* c = block(1);
  event_reg* reg = registration(c, {{rh, 0}});
  reg->rec.kind = 'p';
  reg->rec.pattr_ids = {0};
  // Its predicate on the resource's cached attribute 0.
  var_inst* v = new_var_inst(ri, 'p');
  v->attr_id = 0;
  auto* p = new pred_list;
  p->var = v;
  p->reg = reg;
  p->next = p->prev = p;
  p->ctb_index = c->ctb_index;
  p->ctb_seq = c->ctb_seq;
  v->preds = p;
  reg->preds.push_back(p);
  struct Stop {
    rsrc_inst* chain;
    char kind;
    std::vector<std::int32_t> ids;
  };
  static std::vector<Stop> stops;
  stops.clear();
  auto saved = events_hooks.pattr_caching_stop;
  events_hooks.pattr_caching_stop = [](rsrc_inst* chain, char kind, const std::vector<std::int32_t>& ids) {
    stops.push_back({chain, kind, ids});
  };
  ri->flags |= RI_REDIRECTED;
  ri->redirect_node = 2;
  v->chain = nullptr;
  std::int32_t unassigned = daemon_cntrs[kInstsUnassigned].load();
  reg_redirect(v, nullptr, 0);
  events_hooks.pattr_caching_stop = saved;
  EXPECT_EQ(v->preds, nullptr);
  EXPECT_EQ(daemon_cntrs[kInstsUnassigned].load(), unassigned + 1) << "\"Insts unassigned\" counts the predicate";
  ASSERT_EQ(stops.size(), 1u) << "one end of caching for the one registration";
  EXPECT_EQ(stops[0].chain, ri);
  EXPECT_EQ(stops[0].kind, 'p');
  EXPECT_EQ(stops[0].ids, std::vector<std::int32_t>{0});
  delete_var_inst(v);
  inst_reset_redir_state(ri);
  rh_release(rh);
  drain_routing();
}

// A registration on a dynamic attribute that cached persistent attributes for
// its events: when its resource leaves it, that caching ends too.
TEST_F(Redirects, AResourceLeavingARegistrationThatCachedAttributesEndsTheCaching) {
  rsrc_class_ctrl* cls = cdbi_class(kGlobal);
  rsrc_handle_cb* rh = rsrc(95);
  rh_hold(rh);
  rsrc_inst* ri = inst_get_rsrc_inst(cls, 'd', rh);
  cmd_trkng_blk* c = block(1);
  event_reg* reg = registration(c, {{rh, 0}});
  reg->rec.kind = 'd';
  reg->rec.pattr_ids = {0};
  var_inst* v = inst_find_var_inst(cls, 0, 'd', rh);
  ASSERT_TRUE(v);
  auto* p = new pred_list;
  p->var = v;
  p->reg = reg;
  p->next = p->prev = p;
  p->ctb_index = c->ctb_index;
  p->ctb_seq = c->ctb_seq;
  v->preds = p;
  reg->preds.push_back(p);
  var_inst* stops = nullptr;
  int n = 0;
  rsrc_inst* uncache = nullptr;
  reg_punreg_event(c, {rh}, 4, &stops, &n, &uncache);
  EXPECT_EQ(uncache, ri) << "the resource's caching for the registration ends";
  EXPECT_EQ(v->preds, nullptr);
  ri->flags &= static_cast<std::uint16_t>(~RI_STOP_CACHE_LISTED);
  rh_release(rh);
}

TEST_F(Redirects, AManagementDomainCommandGoesToAnotherMemberOfTheFailedNodesPeerDomain) {
  reset_peer_domains_for_testing();
  mnpd_record* pd = add_mnpd("pdA", 0x77, {5, 6});
  ASSERT_TRUE(pd);
  // A class query sent through the domain's tracking entry to node 5, which was
  // taken out of the management domain: node 6 gets it, one hop less.
  cmd_trkng_blk* c = block(4, CTB_SCOPE_DM, true);
  c->ctb_ptb = new_ptb();
  c->ctb_ptb->entries.push_back(ptb_entry{pd->index, 5, 3, 0});
  send_msg_blk* b = alloc_smb(c, DOMAIN_MGMT, 5, tpeer::kCommand, 0);
  ++c->ctb_peer_outstanding;
  ++c->ctb_rsp_pending;
  ++c->ctb_slots[0].slot_pending;
  std::uint32_t bi = b->index, bs = b->seq;
  EXPECT_EQ(pci_no_node_error(b, 1), 0);
  EXPECT_EQ(c->ctb_ptb->entries[0].pref_node, 6);
  EXPECT_EQ(c->ctb_ptb->entries[0].count, 2);
  EXPECT_EQ(drain_routing(), std::vector<cmd_trkng_blk*>{c});
  EXPECT_FALSE(smb_lookup(bi, bs)) << "node 5's share is over";
  EXPECT_EQ(c->ctb_rsp_pending, 0) << "until node 6 is sent the command";

  // Node 6 goes down (not unconfigured): the redirect waits for the delay,
  // unless the node is taken out of the domain, which runs it at once.
  send_msg_blk* b1 = alloc_smb(c, DOMAIN_MGMT, 6, tpeer::kCommand, 0);
  ++c->ctb_peer_outstanding;
  ++c->ctb_rsp_pending;
  ++c->ctb_slots[0].slot_pending;
  int queued = scheduled_redirects_queued();
  EXPECT_EQ(pci_no_node_error(b1, 0), 0);
  EXPECT_EQ(scheduled_redirects_queued(), queued + 1);
  cmdu_redirect_now_for_node(7);
  EXPECT_EQ(scheduled_redirects_queued(), queued + 1) << "another node's redirects wait";
  cmdu_redirect_now_for_node(6);
  EXPECT_EQ(scheduled_redirects_queued(), queued);
  EXPECT_EQ(c->ctb_ptb->entries[0].pref_node, 5) << "the other member";
  EXPECT_EQ(drain_routing(), std::vector<cmd_trkng_blk*>{c});
  sched_process_work_queue();  // the cancelled copy does nothing
  EXPECT_EQ(c->ctb_ptb->entries[0].pref_node, 5);

  // Its count spent, the command is not moved again: the node's share is
  // answered, and the block, which expects nothing more, goes.
  send_msg_blk* b2 = alloc_smb(c, DOMAIN_MGMT, 6, tpeer::kCommand, 0);
  c->ctb_ptb->entries[0].count = 0;
  ++c->ctb_peer_outstanding;
  ++c->ctb_rsp_pending;
  ++c->ctb_slots[0].slot_pending;
  c->ctb_session = nullptr;  // (no client record is written here)
  std::uint32_t ci = c->ctb_index, cs = c->ctb_seq;
  EXPECT_EQ(pci_no_node_error(b2, 1), 1);
  EXPECT_TRUE(drain_routing().empty()) << "not moved";
  EXPECT_FALSE(ctb_lookup(ci, cs));
  blocks_.pop_back();
  reset_peer_domains_for_testing();
}

TEST_F(Redirects, APeersAnswerNamingAnotherNodeIsFollowedOnlyForWhatItWasSent) {
  // Node 2 answered block c's query for resource 50: another node serves it.
  cmd_trkng_blk* c = block(4);
  ctb_exec* x = exec_of(c);
  x->remote = new rhcl;
  x->remote->owner = c;
  rhcl_entry* e = rhcl_add(x->remote, rsrc(50), 0);
  e->node = 2;
  e->hops = 3;
  send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 2, tpeer::kCommand, SMB_RESOURCES);
  b->handles = {{rsrc(50)->handle, 0, 0}};
  auto answer_for = [](const kz_resource_handle_t& h) {
    tpeer::Bytes rec(tavp::kAnsHandle + 24, 0);
    tpeer::put_handle(rec.data() + tavp::kAnsHandle, h);
    return rec;
  };
  struct Case {
    const char* what;
    kz_resource_handle_t h;
    std::uint64_t node_id;
    bool followed;
    std::uint16_t to;
  } cases[] = {
      {"a resource the block did not send there", handle(51), 0x103, false, 0},
      {"an identity of no node: served here", handle(50), 0x999, true, 1},
      {"node 3", handle(50), 0x103, true, 3},
  };
  for (const Case& k : cases) {
    x->remote->e[0].flags = 0;  // owed by node 2 again
    std::size_t local = x->local ? x->local->e.size() : 0, remote = x->remote->e.size();
    EXPECT_EQ(cmdu_redirect_response(b, answer_for(k.h), kHostOrder, 0, true, k.node_id), k.followed) << k.what;
    if (!k.followed) {
      EXPECT_EQ(x->remote->e.size(), remote) << k.what;
      continue;
    }
    rhcl* l = k.to == 1 ? x->local : x->remote;
    ASSERT_TRUE(l) << k.what;
    EXPECT_EQ(l->e.back().node, k.to) << k.what;
    EXPECT_EQ(k.to == 1 ? x->local->e.size() : x->remote->e.size(), (k.to == 1 ? local : remote) + 1) << k.what;
    EXPECT_TRUE(x->remote->e[0].flags & RE_ELSEWHERE) << k.what;
    drain_routing();
  }
  // A resource already moved is not moved again by a second such answer; a record
  // too short to name a resource, and a peer's own block, are not followed.
  EXPECT_FALSE(cmdu_redirect_response(b, answer_for(handle(50)), kHostOrder, 0, false, 0x103));
  EXPECT_FALSE(cmdu_redirect_response(b, tpeer::Bytes(40, 0), kHostOrder, 0, true, 0x103));
  log_conn_cb peer{};
  peer.lccb_fd = -1;
  c->ctb_session = &peer;
  EXPECT_FALSE(cmdu_redirect_response(b, answer_for(handle(50)), kHostOrder, 0, true, 0x103));
  c->ctb_session = &client_;
  free_smb(b);

  // An event naming a node of no domain moves nothing.
  cmd_trkng_blk* r = block(1);
  registration(r, {{rsrc(52), 0}});
  kz_resource_handle_t h52 = handle(52);
  EXPECT_FALSE(cmdu_redirect_event(r, 0x999, &h52));
  EXPECT_FALSE(cmdu_redirect_event(r, 0x103, nullptr)) << "a resource registration's event names its resource";
  EXPECT_TRUE(cmdu_redirect_event(r, 0x103, &h52));
  EXPECT_EQ(exec_of(r)->remote->e.back().node, 3);
  drain_routing();
}

// On a managed node that is also a member of a peer domain: its server's query
// (a management-domain command) for a resource another member serves is
// answered with an empty record naming that member, so that the server follows
// it, not with "not available".
TEST_F(Redirects, AServersQueryForAResourceServedByAnotherMemberNamesThatMember) {
  install_domain_table(DOMAIN_MANAGED, kz::test::control_point_table("mn1"));
  log_conn_cb* s = pci_peer_session(DOMAIN_MANAGED, 6);
  ASSERT_TRUE(s);
  cmd_trkng_blk* q = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
  q->ctb_session = s;
  q->ctb_kind = 2;
  q->ctb_class = kGlobal;
  q->ctb_version = 0x14;
  q->ctb_flags |= CTB_GLOBALIZED;
  q->ctb_slots[0].slot_cmd_code = tavp::MC_PMSG_CMD_QUERY_D_HANDLE;
  q->ctb_slots[0].slot_pending = 1;
  q->ctb_rsp_pending = 1;
  set_peer_origin(q, peer_origin{3, 99, DOMAIN_MANAGED, 6});
  rsrc_handle_cb* rh = rsrc(60);
  cmdu_redirect_query_d_cmd(q, 2, rh, 0, 2);
  mcp_complete_response(s);
  pci_packet_rsp(s);
  peer_link* l = find_peer_link(DOMAIN_MANAGED, 6);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->queue.size(), 1u);
  tpeer::Message m;
  for (tpeer::Bytes& f : l->queue[0]->frags) {
    tpeer::Header h;
    ASSERT_EQ(tpeer::check_fragment(f.data(), f.size(), &h), tpeer::kOk);
    m.headers.push_back(h);
    m.frags.push_back(f);
  }
  tpeer::ResponseReader rr(m, 0);
  tpeer::Bytes rec;
  ASSERT_EQ(rr.next(&rec), 1);
  EXPECT_EQ(load_u32(rec.data() + tavp::kOffRspError, kHostOrder), 0u) << "an empty answer, not 0x40014";
  tpeer::Trailer tr = tpeer::get_trailer(rec.data() + load_u32(rec.data() + tavp::kOffRspRouteOff, kHostOrder));
  EXPECT_TRUE(tr.flags & tpeer::kTrailerRedirected);
  EXPECT_EQ(tr.node_id, 0x102u) << "naming peer-domain node 2";
  free_smb(l->queue[0]);
  l->queue.clear();
  forget_peer_origin(q);
  q->ctb_session = nullptr;
  q->ctb_rsp_pending = 0;
  free_ctb_check(q, nullptr);
  pci_close_peer_conn(DOMAIN_MANAGED, 6);
}

TEST(RedirectTrailer, AnAnswerMarkedRedirectedCarriesTheNodeInItsTrailer) {
  reset_domains_for_testing();
  reset_peer_links_for_testing();
  install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(2));
  node_number_SR = 1;
  log_conn_cb* s = pci_peer_session(DOMAIN_PEER, 2);
  ASSERT_TRUE(s);
  cmd_trkng_blk* ctb = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
  ctb->ctb_session = s;
  set_peer_origin(ctb, peer_origin{3, 99, DOMAIN_PEER, 2});
  std::uint8_t* r = mcp_get_next_rsp_buf(s, 56, 1, 2);
  mcp_fill_rsp_common(r, 56, 0x0a, 0, 0x14, 0x40014, 56, {});
  store_u32(r + tavp::kOffRspFlags, tavp::kRspLast, kHostOrder);
  peer_note_record(ctb, 0, r);
  peer_mark_redirected(ctb, r, 0x1234567890ull);
  mcp_complete_response(s);
  pci_packet_rsp(s);
  peer_link* l = find_peer_link(DOMAIN_PEER, 2);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->queue.size(), 1u);
  tpeer::Message m;
  for (tpeer::Bytes& f : l->queue[0]->frags) {
    tpeer::Header h;
    ASSERT_EQ(tpeer::check_fragment(f.data(), f.size(), &h), tpeer::kOk);
    m.headers.push_back(h);
    m.frags.push_back(f);
  }
  tpeer::ResponseReader rr(m, 0);
  tpeer::Bytes rec;
  ASSERT_EQ(rr.next(&rec), 1);
  tpeer::Trailer tr = tpeer::get_trailer(rec.data() + load_u32(rec.data() + tavp::kOffRspRouteOff, kHostOrder));
  EXPECT_EQ(tr.flags, tpeer::kTrailerLast | tpeer::kTrailerRedirected);
  EXPECT_EQ(tr.node_id, 0x1234567890ull);
  free_smb(l->queue[0]);
  l->queue.clear();
  forget_peer_origin(ctb);
  ctb->ctb_session = nullptr;
  free_ctb_check(ctb, nullptr);
  pci_close_peer_conn(DOMAIN_PEER, 2);
  reset_peer_links_for_testing();
  reset_domains_for_testing();
}

// The match set of a globalized registration that cannot be delivered to the
// node that was to keep it is kept here from now on (listed anew), and the
// client hears no error; a request that moved on meanwhile is left alone.
TEST_F(Redirects, AnUndeliveredMatchSetOfAGlobalizedRegistrationIsKeptHere) {
  cmd_trkng_blk* reg = block(1);
  reg->ctb_flags |= CTB_REGISTERED | CTB_SAMI_SENT;
  kz::test::attach_registration_record(reg, true, false);
  exec_of(reg)->sami_node = 3;
  auto undelivered = [&](std::uint16_t node) {
    cmd_trkng_blk* s = cmdu_build_sami_block(reg, true, true);
    blocks_.push_back(s);
    send_msg_blk* b = alloc_smb(s, DOMAIN_PEER, node, tpeer::kCommand, 0);
    ++s->ctb_peer_outstanding;
    ++s->ctb_rsp_pending;
    return pci_no_node_error(b, 0);
  };
  undelivered(2);
  EXPECT_EQ(exec_of(reg)->sami_node, 3) << "a request for another node says nothing of where it is kept";
  drain_routing();
  undelivered(3);
  EXPECT_EQ(exec_of(reg)->sami_node, 0) << "kept here";
  std::vector<cmd_trkng_blk*> routed = drain_routing();
  auto here = std::find_if(routed.begin(), routed.end(), [&](const cmd_trkng_blk* c) {
    return c->ctb_kind == 6 && exec_if(c) && exec_if(c)->parent_index == reg->ctb_index;
  });
  ASSERT_NE(here, routed.end()) << "no match set made here";
  EXPECT_TRUE((*here)->ctb_flags & CTB_LOCAL_AGAIN);
  blocks_.insert(blocks_.end(), routed.begin(), routed.end());
  EXPECT_EQ(client_.lccb_send_list.head, nullptr) << "the client is not told of an error";
}

namespace {

// The manager of the globalized class, connected, and what its stream carries.
rsrc_mgr_ctrl* connected_manager() {
  rsrc_mgr_ctrl* rm = class_manager(cdbi_class(kGlobal));
  rm_state(rm)->flags |= RMC_CONNECTED | RMC_READY;
  return rm;
}
int feed(rsrc_mgr_ctrl* rm, const rmp::Bytes& message) {
  rmp::Bytes s = rmp::build_stream({message});
  return parse_rsp_msg(rm, s.data(), s.size());
}
// The manager's last answer to `b`, saying that node 0x100 + `node` serves its target.
rmp::ResponseHeader served_on(std::uint16_t code, const cmd_trkng_blk* b, std::uint8_t kind, std::uint64_t target,
                              std::uint16_t node) {
  rmp::ResponseHeader h;
  h.code = code;
  h.flags = rmp::kRspLast | rmp::kRspRedirected;
  h.block_index = b->ctb_index;
  h.block_seq = b->ctb_seq;
  h.target_kind = kind;
  h.target = target;
  h.node_id = 0x100u + node;
  return h;
}

// The client answers queued for the test's session, taken off it: each
// record's error and whether it is its command's last.
std::vector<std::pair<std::uint32_t, bool>> take_answers(log_conn_cb* s) {
  mcp_complete_response_queue();
  std::vector<std::pair<std::uint32_t, bool>> out;
  for (xmit_cb* x = s->lccb_send_list.head; x; x = x->next)
    for (std::uint32_t i = 2; i < x->used; ++i)
      out.emplace_back(load_u32(x->slots[i].addr + tavp::kOffRspError, kHostOrder),
                       (load_u32(x->slots[i].addr + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast) != 0);
  free_xcb_list(&s->lccb_send_list);
  for (log_conn_cb* q : response_queue) q->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
  response_queue.clear();
  return out;
}

}  // namespace

// The match set node 3 kept comes back here (node 3 cannot be reached): the
// request asks this node's manager for the whole set anew, so a resource that
// stopped matching meanwhile leaves the registration.
TEST_F(Redirects, AMatchSetKeptHereAgainIsListedAnewAndWhatNoLongerMatchesLeaves) {
  rsrc_mgr_ctrl* rm = connected_manager();
  cmd_trkng_blk* reg = block(1);
  reg->ctb_flags |= CTB_REGISTERED | CTB_SAMI_SENT;
  kz::test::attach_registration_record(reg, true, false);
  // What node 3 listed, and a resource whose handle names node 2: only its
  // own node lists (and ends) that one.
  kz_resource_handle_t on2 = kz::test::node_handle(kGlobal, 0x102, 3);
  reg_add_refresh_event_rsrc_list(reg, {handle(1), handle(2), on2}, 0, 0);
  ASSERT_EQ(reg_of(reg)->count, 3u);
  exec_of(reg)->sami_node = 3;
  // Its match set sent again to node 3 (a relisting) is not delivered.
  cmd_trkng_blk* s = cmdu_build_sami_block(reg, true, true);
  blocks_.push_back(s);
  send_msg_blk* b = alloc_smb(s, DOMAIN_PEER, 3, tpeer::kCommand, 0);
  ++s->ctb_peer_outstanding;
  ++s->ctb_rsp_pending;
  pci_no_node_error(b, 0);
  auto made_here = [&](const std::vector<cmd_trkng_blk*>& blocks, std::uint8_t kind) -> cmd_trkng_blk* {
    for (cmd_trkng_blk* c : blocks)
      if (c->ctb_kind == kind && (kind != 6 || (exec_if(c) && exec_if(c)->parent_index == reg->ctb_index))) return c;
    return nullptr;
  };
  // Blocks processed below may end: they are released at the end by their ids.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> made;
  auto note = [&](const std::vector<cmd_trkng_blk*>& blocks) {
    for (const cmd_trkng_blk* c : blocks) made.emplace_back(c->ctb_index, c->ctb_seq);
  };
  std::vector<cmd_trkng_blk*> routed = drain_routing();
  note(routed);
  cmd_trkng_blk* here = made_here(routed, 6);
  ASSERT_NE(here, nullptr) << "no match set made here";
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = here;
  ++here->ctb_routing_pending;
  tavd_services.rtg_route_cmds(e);
  routed = drain_routing();
  note(routed);
  cmd_trkng_blk* start = made_here(routed, 4);
  ASSERT_NE(start, nullptr) << "the manager is not asked for the match set";
  EXPECT_TRUE(start->ctb_flags & CTB_REENABLE) << "the manager is not asked for a relisting";
  // The manager lists resource 1 alone.
  start->ctb_flags |= CTB_RM_CMD;
  start->ctb_rsp_pending = 1;
  start->ctb_slots[0].slot_pending = 1;
  rmp::ResponseHeader h;
  h.code = rmp::kCmdStartMonitorMatch;
  h.flags = rmp::kRspLast;
  h.block_index = start->ctb_index;
  h.block_seq = start->ctb_seq;
  h.target_kind = rmp::kTargetClass;
  h.target = kGlobal;
  EXPECT_EQ(feed(rm, rmp::make_handles_rsp(h, nullptr, {handle(1)})), 0);
  const event_reg* r = reg_of(reg);
  EXPECT_EQ(r->index.count(handle(1)), 1u);
  EXPECT_EQ(r->index.count(handle(2)), 0u) << "a resource no longer in the match set stays registered";
  EXPECT_EQ(r->index.count(on2), 1u) << "this node's relisting ended node 2's resource";
  note(drain_routing());
  for (auto [index, seq] : made)
    if (cmd_trkng_blk* c = ctb_lookup(index, seq)) release(c);
  rm_reset_for_testing();
}

// The daemon's own caching of a resource's attribute answered "served on node
// 2": the caching ends as answered (the class waits for it no more), the
// resource is recorded as served there, and the registrations evaluating the
// attribute move there.
TEST_F(Redirects, AnAnswerThatNode2ServesTheResourceEndsTheDaemonsCachingAndMovesItsRegistrations) {
  rsrc_class_ctrl* cls = cdbi_class(kGlobal);
  rsrc_mgr_ctrl* rm = connected_manager();
  rsrc_handle_cb* rh = rsrc(120);
  rh->flags |= RH_BOUND;
  rh->tag = rmp::make_tag(kGlobal, 5);
  class_state* cs = cstate(cls);
  if (cs->bound.size() <= 5) cs->bound.resize(16, nullptr);
  cs->bound[5] = rh;
  rh_hold(rh);
  rsrc_inst* ri = inst_get_rsrc_inst(cls, 'd', rh);
  ri->cached.resize(1, nullptr);
  auto* c = new_cached_pattr();
  c->id = 0;
  c->uses = 1;
  ri->cached[0] = c;
  cls->pattr_caching = 1;
  // A registration evaluating the cached attribute 0.
  cmd_trkng_blk* reg_ctb = block(1);
  event_reg* reg = registration(reg_ctb, {{rh, 0}});
  reg->rec.kind = 'p';
  var_inst* v = new_var_inst(ri, 'p');
  v->attr_id = 0;
  v->cpa = c;
  c->var = v;
  auto* p = new pred_list;
  p->var = v;
  p->reg = reg;
  p->next = p->prev = p;
  p->ctb_index = reg_ctb->ctb_index;
  p->ctb_seq = reg_ctb->ctb_seq;
  v->preds = p;
  reg->preds.push_back(p);

  cmd_trkng_blk* b = nullptr;
  cmdu_enable_disable_pattr_notify(true, &b, cls, ri, {0});
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(c->flags & CPA_ENABLE_OUT);
  drain_routing();
  b->ctb_flags |= CTB_RM_CMD;
  b->ctb_rsp_pending = 1;
  b->ctb_slots[0].slot_pending = 1;
  local_list(b, false)->sent = 1;
  const std::uint32_t bi = b->ctb_index, bs = b->ctb_seq;
  rmp::ValueRspOut e;
  e.id = 0;
  e.type = KZ_NONE;
  e.error.code = rmp::kErrOnOtherNode;
  rmp::ResponseHeader h =
      served_on(rmp::kCmdEnablePattrNot, b, rmp::kTargetResource, rmp::tag_with_position(rh->tag, 0), 2);
  EXPECT_EQ(feed(rm, rmp::make_value_rsp(h, {e})), 0);

  EXPECT_FALSE(c->flags & CPA_ENABLE_OUT) << "the caching was answered";
  EXPECT_EQ(cls->pattr_caching, 0u) << "the class waits for no caching";
  EXPECT_TRUE(ri->flags & RI_REDIRECTED);
  EXPECT_EQ(ri->redirect_node, 2);
  EXPECT_EQ(v->preds, nullptr) << "the registration's predicate left with the resource";
  EXPECT_EQ(ctb_lookup(bi, bs), nullptr) << "the caching command is over";
  std::vector<cmd_trkng_blk*> routed = drain_routing();
  EXPECT_NE(std::find(routed.begin(), routed.end(), reg_ctb), routed.end()) << "the registration goes after it";
  ctb_exec* x = exec_if(reg_ctb);
  ASSERT_TRUE(x && x->remote);
  ASSERT_EQ(x->remote->e.size(), 1u);
  EXPECT_EQ(x->remote->e[0].node, 2);

  c->var = nullptr;
  delete_var_inst(v);
  inst_reset_redir_state(ri);
  cs->bound[5] = nullptr;
  rh->flags &= ~RH_BOUND;
  rh_release(rh);
  rm_reset_for_testing();
}

// A manager moves a resource to node 2 while a local client's registration on
// it waits for the caching of its persistent attributes: the registration's
// part follows the resource there and its caching here ends, rather than this
// node's manager being asked to monitor what it moved (which stopped the daemon).
TEST_F(Redirects, AResourceMovedWhileItsRegistrationWaitsForCachingGoesWhereItMoved) {
  rsrc_class_ctrl* cls = cdbi_class(kGlobal);
  rsrc_mgr_ctrl* rm = connected_manager();
  rsrc_handle_cb* rh = rsrc(140);
  rh->flags = static_cast<std::uint16_t>((rh->flags & ~RH_RM_UNAVAILABLE) | RH_BOUND);
  rh->tag = rmp::make_tag(kGlobal, 6);
  class_state* cs = cstate(cls);
  if (cs->bound.size() <= 6) cs->bound.resize(16, nullptr);
  cs->bound[6] = rh;
  rh_hold(rh);
  cmd_trkng_blk* reg_ctb = block(1);
  reg_ctb->ctb_version = 0x14;
  reg_ctb->ctb_flags |= CTB_REGISTERED;
  kz::test::attach_registration_record(reg_ctb, false, false);
  event_reg* reg = reg_of(reg_ctb);
  reg->rec.pattr_ids = {0};
  reg_add_refresh_event_rsrc_list(reg_ctb, {rh->handle}, 3, 0);
  routing_elem* e = routing_queue_detach();
  ASSERT_TRUE(e && e->ctb == reg_ctb && !e->next);
  reg_ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
  cmd_process_cmds(e);
  ASSERT_TRUE(reg_ctb->ctb_flags & CTB_WAIT_CACHE) << "the registration waits for attribute 0";
  cmd_trkng_blk* b = nullptr;
  for (cmd_trkng_blk* c : drain_routing())
    if (c->ctb_kind == 5 && c != reg_ctb) b = c;
  ASSERT_NE(b, nullptr) << "the enable of attribute 0";
  b->ctb_flags |= CTB_RM_CMD;
  b->ctb_rsp_pending = 1;
  b->ctb_slots[0].slot_pending = 1;
  local_list(b, false)->sent = 1;

  EXPECT_EQ(feed(rm, rmp::make_rsrc_moved(kGlobal, rh->handle, 0x102)), 0);
  ASSERT_TRUE(rh->inst->flags & RI_REDIRECTED);
  rmp::ValueRspOut v;
  v.id = 0;
  v.type = KZ_UINT64;
  rmp::ResponseHeader h;
  h.code = rmp::kCmdEnablePattrNot;
  h.flags = rmp::kRspLast;
  h.block_index = b->ctb_index;
  h.block_seq = b->ctb_seq;
  h.target_kind = rmp::kTargetResource;
  h.target = rmp::tag_with_position(rh->tag, 0);
  EXPECT_EQ(feed(rm, rmp::make_value_rsp(h, {v})), 0);
  sched_process_awake_queue();

  EXPECT_FALSE(reg_ctb->ctb_flags & CTB_WAIT_CACHE);
  rsrc_inst* ri = rh->inst;
  ASSERT_NE(ri, nullptr);
  EXPECT_TRUE(ri->vars.empty() || !ri->vars[0] || !(ri->vars[0]->state & (VAR_PENDING_R | VAR_START_OUT)))
      << "nothing is monitored here for the moved resource";
  ASSERT_TRUE(ri->cached.size() > 0 && ri->cached[0]);
  EXPECT_TRUE(ri->cached[0]->flags & CPA_DISABLE_REQ) << "the registration's caching here ends";
  ctb_exec* x = exec_if(reg_ctb);
  ASSERT_TRUE(x && x->local && x->remote);
  EXPECT_TRUE(x->local->e[0].flags & RE_ELSEWHERE);
  ASSERT_EQ(x->remote->e.size(), 1u);
  EXPECT_EQ(x->remote->e[0].node, 2) << "the part goes to the node the resource moved to";

  for (cmd_trkng_blk* c : drain_routing())
    if (c != reg_ctb) release(c);
  inst_reset_redir_state(ri);
  cs->bound[6] = nullptr;
  rh->flags &= ~RH_BOUND;
  rh_release(rh);
  rm_reset_for_testing();
}

// The daemon's validation of handles for a client's command answered "served
// on node 2": followed there while it has moves left, else the command hears,
// for each handle, that it is not available here.
TEST_F(Redirects, AValidationAnsweredAsServedElsewhereGoesThereOrAnswersItsCommand) {
  rsrc_class_ctrl* cls = cdbi_class(kGlobal);
  rsrc_mgr_ctrl* rm = connected_manager();
  struct Case {
    const char* what;
    int hops;
    bool followed;
  };
  for (const Case& k : {Case{"moves left", 2, true}, Case{"no move left", 1, false}}) {
    SCOPED_TRACE(k.what);
    cmd_trkng_blk* parent = block(4);
    parent->ctb_slots[0].slot_cmd_code = 0x0a;
    parent->ctb_slots[0].slot_cmd_id = 77;
    parent->ctb_rsp_pending = 2;
    parent->ctb_slots[0].slot_pending = 2;
    rmp::Bytes rec = rmp::make_validate_handles({handle(1), handle(2)});
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* v = cmdu_make_common_cmd(cls, parent, static_cast<std::uint32_t>(rec.size()), &buf, 0x19);
    std::memcpy(buf, rec.data(), rec.size());
    mcp_make_cmd_grp_pkt_hdr(v);
    v->ctb_flags |= CTB_CLASS | CTB_VALIDATE | CTB_RM_CMD;
    v->ctb_hops = k.hops;
    v->ctb_rsp_pending = 1;
    v->ctb_slots[0].slot_pending = 1;
    drain_routing();
    rmp::ValidateOut o1, o2;
    o1.handle = handle(1);
    o2.handle = handle(2);
    o1.error.code = o2.error.code = rmp::kErrOnOtherNode;
    EXPECT_EQ(feed(rm, rmp::make_validate_rsp(served_on(rmp::kCmdValidateHandles, v, rmp::kTargetClass, kGlobal, 2), {o1, o2})), 0);
    mcp_complete_response_queue();
    std::vector<std::uint32_t> errors;
    std::vector<bool> finals;
    for (xmit_cb* x = client_.lccb_send_list.head; x; x = x->next)
      for (std::uint32_t i = 2; i < x->used; ++i) {
        errors.push_back(load_u32(x->slots[i].addr + tavp::kOffRspError, kHostOrder));
        finals.push_back(load_u32(x->slots[i].addr + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast);
      }
    free_xcb_list(&client_.lccb_send_list);
    for (log_conn_cb* s : response_queue) s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
    response_queue.clear();
    std::vector<cmd_trkng_blk*> routed = drain_routing();
    if (k.followed) {
      EXPECT_TRUE(errors.empty());
      ASSERT_EQ(routed, std::vector<cmd_trkng_blk*>{v}) << "the validation goes to node 2";
      EXPECT_TRUE(v->ctb_flags & CTB_SINGLE_NODE);
      EXPECT_EQ(v->ctb_node, 2);
      v->ctb_rsp_pending = 0;
      v->ctb_slots[0].slot_pending = 0;
      free_ctb_check(v, nullptr);
    } else {
      EXPECT_EQ(errors, (std::vector<std::uint32_t>{0x40014, 0x40014})) << "each handle not available here";
      EXPECT_EQ(finals, (std::vector<bool>{false, true}));
      EXPECT_TRUE(routed.empty());
    }
  }
  rm_reset_for_testing();
}

// The manager says node 2 serves the class for the first of a client block's
// two commands, and the block has no move left: each command hears that the
// class is not available here, each answer its command's last, and the block
// ends (the manager owes nothing more for the class in this block).
TEST_F(Redirects, ARedirectThatCannotBeFollowedAnswersEveryPendingCommandAndEndsTheBlock) {
  rsrc_mgr_ctrl* rm = connected_manager();
  cmd_trkng_blk* c = alloc_ctb(2, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
  blocks_.push_back(c);
  c->ctb_kind = 4;
  c->ctb_class = kGlobal;
  c->ctb_flags |= CTB_GLOBALIZED | CTB_CLASS | CTB_RM_CMD;
  c->ctb_session = &client_;
  c->ctb_hops = 1;
  for (int s = 0; s < 2; ++s) {
    c->ctb_slots[s].slot_cmd_code = tavp::MC_PMSG_CMD_REFRESH;
    c->ctb_slots[s].slot_cmd_id = 50u + static_cast<std::uint32_t>(s);
    c->ctb_slots[s].slot_pending = 1;
  }
  c->ctb_rsp_pending = 2;
  const std::uint32_t bi = c->ctb_index, bs = c->ctb_seq;
  rmp::ErrorArea moved;
  moved.code = rmp::kErrOnOtherNode;
  EXPECT_EQ(feed(rm, rmp::make_simple_rsp(served_on(rmp::kCmdRefreshConfig, c, rmp::kTargetClass, kGlobal, 2), &moved)),
            0);
  std::vector<std::pair<std::uint32_t, bool>> answers = take_answers(&client_);
  EXPECT_EQ(answers, (std::vector<std::pair<std::uint32_t, bool>>{{0x40014, true}, {0x40014, true}}));
  EXPECT_EQ(ctb_lookup(bi, bs), nullptr) << "the block still waits";
  EXPECT_TRUE(drain_routing().empty()) << "nothing was sent on";
  rm_reset_for_testing();
}

// A globalized registration's match set whose serving node changes many times
// over the registration's life: each time the node it went to answered with
// the match set, so every move is made (a bound on moves guards only against
// managers that name each other without answering).
TEST_F(Redirects, AMatchSetMovesAsOftenAsItsServingNodeChangesOverTheRegistrationsLife) {
  for (std::uint16_t n = 2; n <= 3; ++n) peer_entry(DOMAIN_PEER, n)->status |= PN_UP;
  cmd_trkng_blk* reg = block(1);
  reg->ctb_flags |= CTB_REGISTERED | CTB_SAMI_SENT;
  kz::test::attach_registration_record(reg, true, false);
  std::uint32_t seq = 60;
  for (int move = 1; move <= 12; ++move) {
    SCOPED_TRACE(move);
    std::uint16_t to = static_cast<std::uint16_t>(move % 2 ? 2 : 3);
    ASSERT_TRUE(sami_move_to(reg, to, true));
    EXPECT_EQ(exec_of(reg)->sami_node, to);
    std::vector<cmd_trkng_blk*> routed = drain_routing();
    blocks_.insert(blocks_.end(), routed.begin(), routed.end());
    // The node answers with the match set.
    tpeer::SamiResponse r;
    r.id1 = reg->ctb_index;
    r.id2 = reg->ctb_seq;
    r.type = 4;
    tpeer::Message m = kz::test::message_of(tpeer::make_sami_message(r, "", {handle(1)}, tpeer::SendIds{++seq, 1, 1}));
    rcv_sami_response(pci_peer_session(DOMAIN_PEER, to), m, 0);
    routed = drain_routing();
    blocks_.insert(blocks_.end(), routed.begin(), routed.end());
  }
  for (std::uint16_t n = 2; n <= 3; ++n) pci_close_peer_conn(DOMAIN_PEER, n);
}
