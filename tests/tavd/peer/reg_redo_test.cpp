// Registrations after domain changes, inside one process with the test classes
// loaded: a management-domain selection of a globalized class validated again
// over new peer domains (the peer domains it no longer names lose its
// resources and end their match set, those it names now get it, an empty
// selection stops monitoring), and the locator clause of a select string made
// on another node, which a command or match set from there names this node by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peercmd/peer_locator.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/peercmd/reg_redo.h"
#include "tavd/peercmd/reg_redrive.h"
#include "tavd/peer/send_block.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/core/work_queues.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/qdef/register.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/route/route.h"
#include "tests/tavd/peer/node_handle.h"
#include "tests/tavd/peer/mgmt_tables.h"
#include "tests/tavd/peer/peer_node1.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/peer_layers.h"
#include "tests/tavd/support/peer_node_table.h"
#include "tests/tavd/support/registration_record.h"

namespace {

constexpr std::uint16_t kGlobal = 201, kSubdivided = 200, kPlain = 202;

std::uint64_t mn_id(int n) { return 0x200 + static_cast<std::uint64_t>(n); }

kz_resource_handle_t handle_on(std::uint16_t cls, std::uint64_t node_id, std::uint32_t serial) {
  return kz::test::node_handle(cls, node_id, serial);
}

// The classes are loaded once for the process, as a daemon does at start.
const auto* const kClasses = ::testing::AddGlobalTestEnvironment(new kz::test::PeerLayers);

class Loaded : public ::testing::Test {};

// A control point whose managed nodes 1 to 5 form peer domains A {1, 2}, B {3},
// C {4}; node 5 is in none.
class MgmtSelect : public Loaded {
 protected:
  void SetUp() override {
    reset_domains_for_testing();
    reset_peer_domains_for_testing();
    install_domain_table(DOMAIN_MGMT, kz::test::managed_node_table(1, 5, PN_UP));
    add_mnpd("pdA", 0xA, {1, 2});
    add_mnpd("pdB", 0xB, {3});
    add_mnpd("pdC", 0xC, {4});
    session_.lccb_fd = 7;
    session_.lccb_flags = LCCB_SCOPE_DM;
    session_.lccb_domain = DOMAIN_MGMT;
    session_.lccb_version = 0x14;
    saved_punreg_ = events_hooks.make_punreg_cmd;
    events_hooks.make_punreg_cmd = [](cmd_trkng_blk*, const std::vector<punreg_rsrc>& rs, std::uint32_t reason) {
      for (const punreg_rsrc& r : rs) punregs().push_back({r.rh->handle, reason});
    };
    punregs().clear();
    samis().clear();
    reg_redo_hooks.mgmt_sami = [](cmd_trkng_blk*, peer_domain_trkng_blk* to, bool has_select) {
      sami_call c{has_select, {}, to->nodes ? to->nodes->ranges.size() : 0};
      for (ptb_entry& e : to->entries) {
        c.pds.push_back(e.pd_index);
        // The member the match set went to.
        e.pref_node = mnpd_by_index[e.pd_index]->members.back();
      }
      samis().push_back(c);
    };
  }
  void TearDown() override {
    for (cmd_trkng_blk* c : blocks_) {
      c->ctb_flags &= ~CTB_REGISTERED;
      free_ctb_check(c, nullptr);
    }
    events_hooks.make_punreg_cmd = saved_punreg_;
    reg_redo_hooks.mgmt_sami = nullptr;
    reset_peer_domains_for_testing();
    reset_domains_for_testing();
  }

  struct punreg {
    kz_resource_handle_t handle;
    std::uint32_t reason;
  };
  struct sami_call {
    bool has_select;
    std::vector<std::uint16_t> pds;
    std::size_t node_ranges;
  };
  static std::vector<punreg>& punregs() {
    static std::vector<punreg> v;
    return v;
  }
  static std::vector<sami_call>& samis() {
    static std::vector<sami_call> v;
    return v;
  }

  // A registration of the client by `select`, monitoring a resource on nodes
  // 1 and 4, sent so far to the peer domains `old_pds`.
  cmd_trkng_blk* registration(const std::string& select, std::vector<std::uint16_t> old_pds) {
    cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_DM);
    blocks_.push_back(c);
    c->ctb_session = &session_;
    c->ctb_class = kGlobal;
    c->ctb_kind = 1;
    c->ctb_flags |= CTB_GLOBALIZED | CTB_REGISTERED | CTB_SAMI_SENT;
    auto* reg = new event_reg;
    reg->rec.code_word = 0x03;
    c->ctb_event_reg = reg;
    mcp_get_next_cmd_buf(c, 8, 3);
    std::string rm = "old";
    std::memcpy(mcp_get_next_cmd_buf(c, static_cast<std::uint32_t>(rm.size() + 1), 3), rm.c_str(), rm.size() + 1);
    std::memcpy(mcp_get_next_cmd_buf(c, static_cast<std::uint32_t>(select.size() + 1), 3), select.c_str(),
                select.size() + 1);
    c->ctb_ptb = new_ptb();
    c->ctb_ptb->ctb = c;
    for (std::uint16_t pd : old_pds) c->ctb_ptb->entries.push_back({pd, mnpd_by_index[pd]->members[0], 0, 0});
    reg_add_refresh_event_rsrc_list(c, {handle_on(kGlobal, mn_id(1), 1), handle_on(kGlobal, mn_id(4), 2)}, 0, 0);
    return c;
  }

  std::vector<std::uint16_t> pds_of(const cmd_trkng_blk* c) {
    std::vector<std::uint16_t> out;
    for (const ptb_entry& e : c->ctb_ptb->entries) out.push_back(e.pd_index);
    return out;
  }

  log_conn_cb session_{};
  std::vector<cmd_trkng_blk*> blocks_;
  decltype(events_hooks.make_punreg_cmd) saved_punreg_ = nullptr;
};

TEST_F(MgmtSelect, PeerDomainsASelectionNoLongerNamesLoseItsResourcesAndNewOnesGetItsMatchSet) {
  // Sent to A and C before; the selection names A and B now.
  cmd_trkng_blk* c = registration("ActivePeerDomain == 'pdA' || ActivePeerDomain == 'pdB'", {0, 2});
  ASSERT_EQ(redo_reg_ptb(DOMAIN_MGMT, c, 1), 0);
  EXPECT_EQ(pds_of(c), (std::vector<std::uint16_t>{0, 1}));
  ASSERT_EQ(punregs().size(), 1u) << "only the resource of C's node leaves";
  EXPECT_EQ(handle_node_id(punregs()[0].handle), mn_id(4));
  EXPECT_EQ(punregs()[0].reason, 5u);
  ASSERT_EQ(samis().size(), 2u);
  EXPECT_FALSE(samis()[0].has_select) << "C ends its match set";
  EXPECT_EQ(samis()[0].pds, std::vector<std::uint16_t>{2});
  EXPECT_TRUE(samis()[1].has_select) << "B gets it";
  EXPECT_EQ(samis()[1].pds, std::vector<std::uint16_t>{1});
  // The node B's match set went to is the one the registration keeps for B.
  EXPECT_EQ(c->ctb_ptb->entries[1].pref_node, 3u);
  EXPECT_EQ(c->ctb_ptb->ctb, c);
  EXPECT_TRUE(c->ctb_flags & CTB_SAMI_SENT);
  EXPECT_EQ(reg_of(c)->count, 1u);
}

TEST_F(MgmtSelect, ModesDecideTheReasonAndWhatIsSent) {
  struct Case {
    int mode;
    std::uint32_t reason;
    std::size_t samis;
  } cases[] = {{0, 9, 0}, {-1, 9, 1}, {1, 5, 2}};
  for (const Case& k : cases) {
    punregs().clear();
    samis().clear();
    cmd_trkng_blk* c = registration("ActivePeerDomain == 'pdA' || ActivePeerDomain == 'pdB'", {0, 2});
    ASSERT_EQ(redo_reg_ptb(DOMAIN_MGMT, c, k.mode), 0);
    ASSERT_EQ(punregs().size(), 1u) << "mode " << k.mode;
    EXPECT_EQ(punregs()[0].reason, k.reason) << "mode " << k.mode;
    EXPECT_EQ(samis().size(), k.samis) << "mode " << k.mode;
    EXPECT_EQ(pds_of(c), (std::vector<std::uint16_t>{0, 1})) << "mode " << k.mode;
  }
}

TEST_F(MgmtSelect, ASelectionThatNamesNoPeerDomainStopsMonitoring) {
  cmd_trkng_blk* c = registration("ActivePeerDomain == 'pdGone'", {0, 2});
  ASSERT_EQ(redo_reg_ptb(DOMAIN_MGMT, c, 1), 0);
  EXPECT_TRUE(c->ctb_ptb->entries.empty());
  EXPECT_FALSE(c->ctb_flags & CTB_SAMI_SENT);
  EXPECT_EQ(punregs().size(), 2u);
  EXPECT_EQ(reg_of(c)->count, 0u);
}

TEST_F(MgmtSelect, AnUnchangedSelectionChangesNothing) {
  cmd_trkng_blk* c = registration("ActivePeerDomain == 'pdA' || ActivePeerDomain == 'pdC'", {0, 2});
  ASSERT_EQ(redo_reg_ptb(DOMAIN_MGMT, c, 1), 0);
  EXPECT_EQ(pds_of(c), (std::vector<std::uint16_t>{0, 2}));
  EXPECT_TRUE(punregs().empty());
  EXPECT_TRUE(samis().empty());
  EXPECT_EQ(reg_of(c)->count, 2u);
}

TEST_F(MgmtSelect, ASelectionThatNoLongerValidatesIsLeftAsItWas) {
  cmd_trkng_blk* c = registration("NoSuchAttribute == 'x'", {0, 2});
  EXPECT_EQ(redo_reg_ptb(DOMAIN_MGMT, c, 1), -1);
  EXPECT_EQ(pds_of(c), (std::vector<std::uint16_t>{0, 2}));
  EXPECT_TRUE(punregs().empty());
  EXPECT_TRUE(c->ctb_flags & CTB_SAMI_SENT);
}

TEST_F(MgmtSelect, ANodeThatJoinsGetsTheMatchSetsOfTheSelectionsThatNameIt) {
  cmd_trkng_blk* c = registration("ActivePeerDomain == 'pdA' || ActivePeerDomain == 'pdC'", {0, 2});
  struct Case {
    std::uint16_t node;
    int flag;
    std::size_t calls;
  } cases[] = {
      {3, 1, 0},  // peer domain B: not the selection's
      {2, 0, 0},  // a member of A, but not joined as one
      {5, 1, 0},  // in no peer domain, and the selection names no such node
      {2, 1, 1},
  };
  for (const Case& k : cases) {
    samis().clear();
    EXPECT_EQ(cmdu_reg_to_new_nodes(DOMAIN_MGMT, k.node, k.flag), static_cast<int>(k.calls)) << "node " << k.node;
    ASSERT_EQ(samis().size(), k.calls) << "node " << k.node;
  }
  EXPECT_TRUE(samis()[0].has_select);
  EXPECT_EQ(samis()[0].pds, std::vector<std::uint16_t>{0});
  EXPECT_EQ(c->ctb_ptb->entries[0].pref_node, 2u) << "A's match set is at node 2 now";
  // Node 2 reached again (not joining): it keeps A's match set, so it gets it again.
  samis().clear();
  EXPECT_EQ(cmdu_reg_to_new_nodes(DOMAIN_MGMT, 2, 0), 1);
  EXPECT_EQ(samis().size(), 1u);
  // A node outside every peer domain that the selection's node list holds.
  c->ctb_ptb->nodes = std::make_unique<node_list>();
  c->ctb_ptb->nodes->ranges.push_back({5, 5});
  samis().clear();
  EXPECT_EQ(cmdu_reg_to_new_nodes(DOMAIN_MGMT, 5, 0), 1);
  ASSERT_EQ(samis().size(), 1u);
  EXPECT_TRUE(samis()[0].pds.empty());
  EXPECT_EQ(samis()[0].node_ranges, 1u);
}

// A peer domain of nodes 1 to 3, this daemon node 1; node 3 joins.
class Joining : public Loaded {
 protected:
  void SetUp() override {
    kz::test::be_peer_node1(kSubdivided, &session_, [](dcfg_entry& e) { e.status = PN_UP; });
  }
  void TearDown() override {
    for (cmd_trkng_blk* c : blocks_) {
      c->ctb_flags &= ~CTB_REGISTERED;
      c->ctb_session = nullptr;
      free_ctb_check(c, nullptr);
    }
    for (std::uint16_t n = 1; n <= 3; ++n) take(n);
    reset_peer_links_for_testing();
    reset_domains_for_testing();
  }

  // A local client's registration of the subdivided class (by select string
  // when `select`), class-wide when `klass`.
  cmd_trkng_blk* registration(bool select, bool klass) {
    cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
    blocks_.push_back(c);
    c->ctb_session = &session_;
    c->ctb_class = kSubdivided;
    c->ctb_kind = 1;
    c->ctb_flags |= CTB_SUBDIVIDED | CTB_REGISTERED | (klass ? std::uint32_t{CTB_CLASS} : 0u) |
                    (select ? std::uint32_t{CTB_SAMI_SENT} : 0u);
    kz::test::attach_registration_record(c, select, klass);
    return c;
  }

  // The blocks queued to node n (taken off its link), by peer message kind and
  // command kind.
  struct sent {
    std::uint8_t kind;
    std::vector<tpeer::HandleRecord> handles;
  };
  std::vector<sent> take(std::uint16_t n) {
    std::vector<sent> out;
    peer_link* l = find_peer_link(DOMAIN_PEER, n);
    if (!l) return out;
    for (send_msg_blk* b : l->queue) {
      out.push_back({b->ctb ? b->ctb->ctb_kind : std::uint8_t{0}, b->handles});
      free_smb(b);
    }
    l->queue.clear();
    return out;
  }
  void route() {
    while (routing_queue_head) tavd_services.rtg_route_cmds(routing_queue_detach());
  }

  log_conn_cb session_{};
  std::vector<cmd_trkng_blk*> blocks_;
};

TEST_F(Joining, ANodeThatJoinsGetsTheRegistrationsThatTargetIt) {
  registration(false, true);  // class-wide
  registration(true, false);  // a selection of every node
  cmd_trkng_blk* node2 = registration(true, false);
  node2->ctb_flags |= CTB_SINGLE_NODE;
  node2->ctb_node = 2;
  // A handle registration covering a resource of node 3 whose error the client
  // was told of, and one of node 2.
  cmd_trkng_blk* handles = registration(false, false);
  reg_add_refresh_event_rsrc_list(handles, {handle_on(kSubdivided, 0x103, 1), handle_on(kSubdivided, 0x102, 2)}, 0, 0);
  ASSERT_EQ(reg_set_refresh_state(handles, &reg_of(handles)->head->rh->handle, 0), 0);
  EXPECT_EQ(cmdu_reg_to_new_nodes(DOMAIN_PEER, 3), 3);
  route();
  std::vector<sent> to3 = take(3);
  int class_regs = 0, match_sets = 0, resource_regs = 0;
  for (const sent& x : to3) {
    if (x.kind == 1 && x.handles.empty()) ++class_regs;
    if (x.kind == 6) ++match_sets;
    if (x.kind == 1 && !x.handles.empty()) {
      ++resource_regs;
      ASSERT_EQ(x.handles.size(), 1u) << "only node 3's resource";
      EXPECT_EQ(handle_node_id(x.handles[0].handle), 0x103u);
      EXPECT_EQ(x.handles[0].flags, 4u) << "evaluated afresh there: its error was reported";
    }
  }
  EXPECT_EQ(class_regs, 1);
  EXPECT_EQ(match_sets, 1) << "the selection of node 2 alone is not sent to node 3";
  EXPECT_EQ(resource_regs, 1);
  EXPECT_TRUE(take(2).empty()) << "nothing for the nodes that did not join";
  // This node and nodes outside the table join nothing.
  EXPECT_EQ(cmdu_reg_to_new_nodes(DOMAIN_PEER, 1), 0);
  EXPECT_EQ(cmdu_reg_to_new_nodes(DOMAIN_PEER, 9), 0);
}

// A selection whose match set no node keeps (it had no target left) gets one
// on the node that joins, and is marked as having sent it.
TEST_F(Joining, ASelectionWithoutAMatchSetAnywhereSendsOneToTheNodeThatJoins) {
  cmd_trkng_blk* c = registration(true, false);
  c->ctb_flags &= ~CTB_SAMI_SENT;
  EXPECT_EQ(cmdu_reg_to_new_nodes(DOMAIN_PEER, 3), 1);
  route();
  int match_sets = 0;
  for (const sent& x : take(3)) match_sets += x.kind == 6 ? 1 : 0;
  EXPECT_EQ(match_sets, 1);
  EXPECT_TRUE(c->ctb_flags & CTB_SAMI_SENT);
}

// New peer-domain tables under registrations by select string that name nodes.
class PeerSelect : public Joining {
 protected:
  void SetUp() override {
    Joining::SetUp();
    saved_punreg_ = events_hooks.make_punreg_cmd;
    events_hooks.make_punreg_cmd = [](cmd_trkng_blk*, const std::vector<punreg_rsrc>& rs, std::uint32_t reason) {
      for (const punreg_rsrc& r : rs) gone().push_back({handle_node_id(r.rh->handle), reason});
    };
    gone().clear();
  }
  void TearDown() override {
    events_hooks.make_punreg_cmd = saved_punreg_;
    Joining::TearDown();
  }
  static std::vector<std::pair<std::uint64_t, std::uint32_t>>& gone() {
    static std::vector<std::pair<std::uint64_t, std::uint32_t>> v;
    return v;
  }
  // The peer-domain table again, node 3 named `name3`.
  void rename3(const std::string& name3) {
    install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(3, [&](dcfg_entry& e) {
      e.status = PN_UP;
      if (e.node_number == 3) e.names = {name3};
    }));
  }
  // A registration by `select` (the client's) whose match set went to `node`
  // (0: no node target), covering a resource on nodes 2 and 3.
  cmd_trkng_blk* selection(const std::string& select, std::uint16_t node) {
    cmd_trkng_blk* c = registration(true, false);
    std::memcpy(mcp_get_next_cmd_buf(c, static_cast<std::uint32_t>(select.size() + 1), 3), select.c_str(),
                select.size() + 1);
    if (node) {
      c->ctb_flags |= CTB_SINGLE_NODE;
      c->ctb_node = node;
    }
    reg_add_refresh_event_rsrc_list(c, {handle_on(kSubdivided, 0x102, 1), handle_on(kSubdivided, 0x103, 2)}, 0, 0);
    return c;
  }
  std::string rm_select(const cmd_trkng_blk* c) {
    const xcb_slot& sl = c->ctb_xcb->slots[2];
    return std::string(reinterpret_cast<const char*>(sl.addr));
  }
  int kinds(std::uint16_t node, std::uint8_t kind) {
    int n = 0;
    for (const sent& x : take(node)) n += x.kind == kind;
    return n;
  }
  decltype(events_hooks.make_punreg_cmd) saved_punreg_ = nullptr;
};

TEST_F(PeerSelect, ANodeRenamedOutOfASelectionLeavesItAndBackIn) {
  cmd_trkng_blk* c = selection("NodeNameList == 'pn3'", 3);
  rename3("pn3x");
  cmdu_redo_reg_select(DOMAIN_PEER, 0);
  route();
  ASSERT_EQ(gone().size(), 1u) << "only node 3's resource leaves";
  EXPECT_EQ(gone()[0], (std::pair<std::uint64_t, std::uint32_t>{0x103, 5}));
  EXPECT_EQ(kinds(3, 7), 1) << "node 3 ends its match set";
  EXPECT_FALSE(c->ctb_flags & CTB_SAMI_SENT);
  ASSERT_NE(c->ctb_nodes, nullptr);
  EXPECT_TRUE(c->ctb_nodes->ranges.empty());
  EXPECT_FALSE(c->ctb_flags & CTB_SINGLE_NODE);
  EXPECT_EQ(reg_of(c)->count, 1u);
  std::string without = rm_select(c);

  rename3("pn3");
  cmdu_redo_reg_select(DOMAIN_PEER, 0);
  route();
  EXPECT_EQ(kinds(3, 6), 1) << "node 3 gets the match set again";
  EXPECT_TRUE(c->ctb_flags & CTB_SAMI_SENT);
  EXPECT_TRUE(c->ctb_flags & CTB_SINGLE_NODE);
  EXPECT_EQ(c->ctb_node, 3u);
  EXPECT_NE(rm_select(c), without);
  EXPECT_EQ(gone().size(), 1u);
  // Unchanged tables change nothing.
  cmdu_redo_reg_select(DOMAIN_PEER, 0);
  route();
  EXPECT_TRUE(take(3).empty());
  EXPECT_TRUE(take(2).empty());
}

TEST_F(PeerSelect, ASelectionThatComesToNameNodesWithoutANodeTargetIsLeftAlone) {
  // Made when the selection named no node; it names node 2 now.
  cmd_trkng_blk* c = selection("NodeNameList == 'pn2'", 0);
  cmdu_redo_reg_select(DOMAIN_PEER, 0);
  route();
  EXPECT_EQ(rm_select(c), "Name == 'x'");
  EXPECT_TRUE(gone().empty());
  EXPECT_TRUE(take(2).empty());
  EXPECT_TRUE(c->ctb_flags & CTB_SAMI_SENT);
}

class Locator : public Loaded {};

TEST_F(Locator, ASelectStringOfTheSendingNodeNamesThisNode) {
  node_ID = 0x102;
  const std::string from = "NodeIDs |< {0x0000000000000101}", here = "NodeIDs |< {0x0000000000000102}",
                    other = "NodeIDs |< {0x0000000000000103}";
  struct Case {
    std::uint16_t cls;
    std::uint8_t kind;
    std::string select, expect;
  } cases[] = {
      {kSubdivided, 6, "(" + from + ") && (Name == 'x')", "(" + here + ") && (Name == 'x')"},
      {kSubdivided, 4, "(" + from + ")", "(" + here + ")"},
      {kSubdivided, 6, "(" + other + ") && (" + from + ")", "(" + other + ") && (" + here + ")"},
      {kSubdivided, 1, "(" + from + ")", "(" + from + ")"},   // a registration carries no select string
      {kPlain, 6, "(" + from + ")", "(" + from + ")"},        // a class without node ids
      {kSubdivided, 6, "NodeIDs |< {0x00000000000001", "NodeIDs |< {0x00000000000001"},  // cut short
  };
  for (const Case& k : cases) {
    cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
    c->ctb_class = k.cls;
    c->ctb_kind = k.kind;
    std::uint8_t* b = mcp_get_next_cmd_buf(c, static_cast<std::uint32_t>(k.select.size()), 1);
    std::memcpy(b, k.select.data(), k.select.size());
    localize_locator_clauses(c, 0x101);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), k.select.size()), k.expect) << k.select;
    free_ctb_check(c, nullptr);
  }
}

}  // namespace
