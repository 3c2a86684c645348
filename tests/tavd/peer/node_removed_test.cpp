// A node dropped from the peer-domain tables, inside one process with the test
// classes loaded: its resources leave every registration of the peer domain
// (one "gone" event each, naming the node, none for other nodes' resources,
// nothing sent to the node), the blocks queued to it fail (a select-and-monitor
// answered with the node-left error), its link is forgotten; and a
// select-and-monitor that cannot be delivered tells its registration, unless
// it only asked for a relisting. A node that is lost, or rejects a class it
// does not have, is reported to the registrations of this node's clients once
// per resource of that node (once for a class registration).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "proto/tav_client/response_records.h"
#include "proto/wire/byte_order.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/work_queues.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/gsi/gsi.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/peercmd/sami_peers.h"
#include "tavd/qdef/register.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/route/route.h"
#include "tests/tavd/peer/node_handle.h"
#include "tests/tavd/peer/peer_node1.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/peer_layers.h"
#include "tests/tavd/support/peer_node_table.h"
#include "tests/tavd/support/registration_record.h"

namespace {

constexpr std::uint16_t kSubdivided = 200;

kz_resource_handle_t handle_on(std::uint64_t node_id, std::uint32_t serial) {
  return kz::test::node_handle(kSubdivided, node_id, serial);
}

const auto* const kClasses = ::testing::AddGlobalTestEnvironment(new kz::test::PeerLayers);

// One event record the client would get.
struct event {
  std::uint32_t error, flags;
  std::string node;
};

// A peer domain of nodes 1 to 3 ("pn1" ...), this daemon node 1, a local
// client in the peer-domain scope.
class NodeDropped : public ::testing::Test {
 protected:
  void SetUp() override {
    // Node 3 is down: the tables may drop it.
    kz::test::be_peer_node1(kSubdivided, &session_, [](dcfg_entry& e) { e.status = e.node_number == 3 ? 0 : PN_UP; });
    saved_punreg_ = events_hooks.make_punreg_cmd;
    events_hooks.make_punreg_cmd = [](cmd_trkng_blk*, const std::vector<punreg_rsrc>& rs, std::uint32_t) {
      punregs() += static_cast<int>(rs.size());
    };
    punregs() = 0;
    blocks_before_ = smb_count();
  }
  void TearDown() override {
    events_hooks.make_punreg_cmd = saved_punreg_;
    for (cmd_trkng_blk* c : blocks_)
      if (cmd_trkng_blk* live = ctb_lookup(c->ctb_index, c->ctb_seq); live == c) {
        c->ctb_flags &= ~CTB_REGISTERED;
        c->ctb_session = nullptr;
        free_ctb_check(c, nullptr);
      }
    for (peer_link* l : peer_links(DOMAIN_PEER))
      if (l) {
        for (send_msg_blk* b : l->queue) free_smb(b);
        l->queue.clear();
      }
    std::erase(response_queue, &session_);
    if (session_.lccb_open_rsp) free_xcb(session_.lccb_open_rsp);
    session_.lccb_open_rsp = nullptr;
    free_xcb_list(&session_.lccb_send_list);
    reset_peer_links_for_testing();
    reset_domains_for_testing();
  }
  static int& punregs() {
    static int n = 0;
    return n;
  }

  // A local client's registration of the subdivided class: by handle over
  // `handles`, by select string when `select`, class-wide when `klass`.
  cmd_trkng_blk* registration(std::vector<kz_resource_handle_t> handles, bool select = false, bool klass = false,
                              std::uint32_t scope = CTB_SCOPE_SR) {
    cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, scope);
    blocks_.push_back(c);
    c->ctb_session = &session_;
    c->ctb_class = kSubdivided;
    c->ctb_kind = 1;
    c->ctb_version = 0x14;
    c->ctb_flags |= CTB_SUBDIVIDED | CTB_REGISTERED | (klass ? std::uint32_t{CTB_CLASS} : 0u);
    kz::test::attach_registration_record(c, select, klass);
    if (!handles.empty()) reg_add_refresh_event_rsrc_list(c, handles, 0, 0);
    return c;
  }

  // The event records queued for the client so far.
  std::vector<event> events() {
    std::vector<event> out;
    auto read = [&](const xmit_cb* x) {
      for (std::uint32_t i = 2; x && i < x->used; ++i) {
        const std::uint8_t* r = x->slots[i].addr;
        std::uint32_t node_at = load_u32(r + 84, kHostOrder);
        out.push_back({load_u32(r + tavp::kOffRspError, kHostOrder), load_u32(r + 56, kHostOrder),
                       node_at ? reinterpret_cast<const char*>(r + node_at) : ""});
      }
    };
    for (const xmit_cb* x = session_.lccb_send_list.head; x; x = x->next) read(x);
    read(session_.lccb_open_rsp);
    return out;
  }
  static std::vector<std::uint64_t> nodes_of(const cmd_trkng_blk* c) {
    std::vector<std::uint64_t> out;
    const event_reg* reg = reg_of(c);
    if (const event_rsrc_cb* e = reg->head) do {
        out.push_back(handle_node_id(e->rh->handle));
        e = e->next;
      } while (e != reg->head);
    return out;
  }
  std::size_t queued(std::uint16_t node) {
    const peer_link* l = find_peer_link(DOMAIN_PEER, node);
    return l ? l->queue.size() : 0;
  }

  log_conn_cb session_{};
  std::vector<cmd_trkng_blk*> blocks_;
  std::size_t blocks_before_ = 0;
  decltype(events_hooks.make_punreg_cmd) saved_punreg_ = nullptr;
};

TEST_F(NodeDropped, ItsResourcesLeaveEveryRegistrationOfThePeerDomainEachReportedOnce) {
  cmd_trkng_blk* mixed = registration({handle_on(0x103, 1), handle_on(0x102, 2), handle_on(0x103, 3)});
  cmd_trkng_blk* only3 = registration({handle_on(0x103, 4)});
  cmd_trkng_blk* klass = registration({}, false, true);
  cmd_trkng_blk* local = registration({handle_on(0x103, 5)}, false, false, CTB_SCOPE_LOCAL);
  cmd_trkng_blk* ended = registration({handle_on(0x103, 6)});
  ended->ctb_flags &= ~CTB_REGISTERED;
  add_node_to_reg_nlm(&reg_of(mixed)->nodes, 3, 1);
  add_node_to_reg_nlm(&reg_of(mixed)->nodes, 2, 1);
  add_node_to_reg_nlm(&reg_of(klass)->nodes, 3, 2);

  ASSERT_NE(dcfg_hooks.node_removed, nullptr) << "the tables' hook is wired";
  dcfg_hooks.node_removed(DOMAIN_PEER, 3, 0x103);

  EXPECT_EQ(nodes_of(mixed), std::vector<std::uint64_t>{0x102});
  EXPECT_TRUE(nodes_of(only3).empty());
  EXPECT_EQ(reg_of(mixed)->count, 1u);
  EXPECT_EQ(reg_of(only3)->count, 0u);
  EXPECT_EQ(nodes_of(local).size(), 1u) << "another scope keeps its resources";
  EXPECT_EQ(nodes_of(ended).size(), 1u) << "a registration no longer active is left alone";
  EXPECT_FALSE(check_node_in_reg_nlm(&reg_of(mixed)->nodes, 3, 1));
  EXPECT_TRUE(check_node_in_reg_nlm(&reg_of(mixed)->nodes, 2, 1));
  EXPECT_TRUE(check_node_in_reg_nlm(&reg_of(klass)->nodes, 3, 2)) << "peer-domain class registrations keep theirs";
  std::vector<event> ev = events();
  ASSERT_EQ(ev.size(), 3u) << "one per resource of node 3";
  for (const event& e : ev) {
    EXPECT_EQ(e.flags, 160u);
    EXPECT_EQ(e.error, 0u);
    EXPECT_EQ(e.node, "pn3");
  }
  EXPECT_EQ(punregs(), 0) << "nothing is sent to a node that left";
  EXPECT_EQ(queued(3), 0u);

  // The same node again finds nothing more.
  dcfg_hooks.node_removed(DOMAIN_PEER, 3, 0x103);
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(NodeDropped, ThisNodesOwnResourcesEndHereWithAPartialUnregistration) {
  cmd_trkng_blk* c = registration({handle_on(0x101, 1), handle_on(0x102, 2)});
  EXPECT_EQ(reg_delete_from_erl(c, 6, 3, 0x101, "pn1"), 1);
  EXPECT_EQ(punregs(), 1);
  EXPECT_EQ(nodes_of(c), std::vector<std::uint64_t>{0x102});
  // Other reasons to delete are not node events.
  EXPECT_EQ(reg_delete_from_erl(c, 5, 3, 0x102, "pn2"), 0);
  EXPECT_EQ(nodes_of(c).size(), 1u);
}

TEST_F(NodeDropped, BlocksQueuedToItFailAndItsLinkIsForgotten) {
  cmd_trkng_blk* sel = registration({}, true);
  ASSERT_EQ(sami_to_nodes(sel, {3}, true, false), 1);
  // A response to the node (of no command) waits too.
  pci_enqueue_smb(alloc_smb(nullptr, DOMAIN_PEER, 3, 3, SMB_RESPONSE));
  ASSERT_EQ(queued(3), 2u);

  dcfg_hooks.node_removed(DOMAIN_PEER, 3, 0x103);

  EXPECT_EQ(find_peer_link(DOMAIN_PEER, 3), nullptr);
  EXPECT_EQ(smb_count(), blocks_before_) << "every block to the node went";
  std::vector<event> ev = events();
  ASSERT_EQ(ev.size(), 1u) << "the selection hears that node 3 will not answer";
  EXPECT_EQ(ev[0].error, kErrNodeLeft);
  EXPECT_EQ(ev[0].node, "pn3");
}

TEST_F(NodeDropped, AnUndeliveredSelectAndMonitorTellsItsRegistrationUnlessOnlyARelisting) {
  struct Case {
    const char* what;
    bool relist;
    std::uint32_t scope;
    bool registered;
    std::size_t events;
  } cases[] = {
      {"a new match set", false, CTB_SCOPE_SR, true, 1},
      {"a relisting", true, CTB_SCOPE_SR, true, 0},
      {"a registration that ended", false, CTB_SCOPE_SR, false, 0},
  };
  std::size_t seen = 0;
  for (const Case& k : cases) {
    cmd_trkng_blk* sel = registration({}, true, false, k.scope);
    ASSERT_EQ(sami_to_nodes(sel, {2}, true, k.relist), 1) << k.what;
    if (!k.registered) sel->ctb_flags &= ~CTB_REGISTERED;
    // Node 2 is lost: recovery fails what waits for it, once.
    pci_peer_recovery(DOMAIN_PEER, 2, 0);
    pci_peer_recovery(DOMAIN_PEER, 2, 0);
    EXPECT_EQ(queued(2), 0u) << k.what;
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), seen + k.events) << k.what;
    for (std::size_t i = seen; i < ev.size(); ++i) {
      EXPECT_EQ(ev[i].error, kErrNodeLeft) << k.what;
      EXPECT_EQ(ev[i].node, "pn2") << k.what;
    }
    seen = ev.size();
  }
  EXPECT_EQ(smb_count(), blocks_before_);
}


// A node that is lost (not dropped from the tables) or that rejects a
// registration for a class it does not have: the registrations of this node's
// clients hear it once, per resource of that node or once for a class.
// A new peer-domain table that names this node anew: the open sessions of the
// peer domain take the new name, a session of another scope keeps its own.
TEST_F(NodeDropped, OpenSessionsOfTheDomainTakeThisNodesNewName) {
  log_conn_cb peer{}, other{};
  for (log_conn_cb* s : {&peer, &other}) {
    s->eye = kEyeLccb;
    s->lccb_fd = 9;
    s->lccb_node_name = new std::string("pn1");
    s->lccb_index = save_ptr_get_index(&idxctrl_log_conn_cb, s);
  }
  peer.lccb_domain = DOMAIN_PEER;
  other.lccb_domain = DOMAIN_MGMT;
  install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(3, [](dcfg_entry& e) {
                         e.status = PN_UP;
                         if (e.node_number == 1) e.names = {"pn1-renamed"};
                       }));
  EXPECT_EQ(*peer.lccb_node_name, "pn1-renamed");
  EXPECT_EQ(*other.lccb_node_name, "pn1");
  for (log_conn_cb* s : {&peer, &other}) {
    remove_ptr_for_index(&idxctrl_log_conn_cb, s->lccb_index);
    delete s->lccb_node_name;
    s->eye = 0;
  }
}

class NodeLost : public NodeDropped {
 protected:
  // A registration block's command sent to `node`, waiting for its answer.
  send_msg_blk* sent_to(cmd_trkng_blk* c, std::uint16_t node, std::uint16_t flags = 0) {
    send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, node, tpeer::kCommand, static_cast<std::uint16_t>(SMB_REGISTRATION | flags));
    b->sent = true;
    ++c->ctb_rsp_pending;
    ++c->ctb_peer_outstanding;
    return b;
  }
  std::vector<event> since(std::size_t seen) {
    std::vector<event> ev = events();
    return {ev.begin() + static_cast<std::ptrdiff_t>(std::min(seen, ev.size())), ev.end()};
  }
};

TEST_F(NodeLost, EachResourceOfTheNodeIsReportedOnceAndStaysInTheRegistration) {
  cmd_trkng_blk* mixed = registration({handle_on(0x103, 1), handle_on(0x102, 2)});
  // A resource whose first answer from node 3 is still outstanding.
  reg_add_refresh_event_rsrc_list(mixed, {handle_on(0x103, 3)}, 2, 0);
  ASSERT_EQ(reg_of(mixed)->pending, 1u);
  cmd_trkng_blk* peers = registration({handle_on(0x103, 4)});
  log_conn_cb peer_session{};
  peer_session.lccb_fd = -1;  // a peer's registration: the peer tells its client
  peers->ctb_session = &peer_session;
  cmd_trkng_blk* global = registration({handle_on(0x103, 5)});
  global->ctb_flags = (global->ctb_flags & ~CTB_SUBDIVIDED) | CTB_GLOBALIZED;

  pci_peer_recovery(DOMAIN_PEER, 3, 0);

  std::vector<event> ev = events();
  ASSERT_EQ(ev.size(), 2u) << "one per resource of node 3 of this node's subdivided registrations";
  std::vector<std::uint32_t> flags;
  for (const event& e : ev) {
    EXPECT_EQ(e.error, kErrNodeLeft);
    EXPECT_EQ(e.node, "pn3");
    flags.push_back(e.flags);
  }
  std::sort(flags.begin(), flags.end());
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{0u, 0x400u})) << "the outstanding answer is given up";
  EXPECT_EQ(reg_of(mixed)->count, 3u) << "the resources stay for when the node is back";
  for (std::uint32_t serial : {1u, 3u}) {
    kz_resource_handle_t h = handle_on(0x103, serial);
    EXPECT_EQ(reg_set_refresh_state(mixed, &h, 2), 0x4) << "resource " << serial << " is marked reported";
  }
  kz_resource_handle_t two = handle_on(0x102, 2);
  EXPECT_EQ(reg_set_refresh_state(mixed, &two, 2), 0) << "node 2's resource is untouched";

  // A second recovery for the same loss, or a failure of a block sent before
  // it, reports nothing more.
  pci_peer_recovery(DOMAIN_PEER, 3, 0);
  send_msg_blk* late = sent_to(mixed, 3);
  EXPECT_EQ(pci_no_node_error(late, 0), 0);
  EXPECT_EQ(events().size(), 2u);
  peer_session.lccb_fd = 7;
  peers->ctb_session = nullptr;
}

TEST_F(NodeLost, ClassRegistrationsHearOnceAndARejectedClassIsReportedWithoutMarking) {
  struct Case {
    const char* what;
    bool klass;
    std::uint16_t flags;  // of the failed block; none: recovery finds nothing outstanding
    bool block;
    std::uint32_t error;
    std::size_t events;
  } cases[] = {
      {"a class registration, node lost", true, 0, false, kErrNodeLeft, 1},
      {"a class registration, its block to the node fails", true, 0, true, kErrNodeLeft, 1},
      {"a class registration, class not installed there", true, SMB_NOT_INSTALLED, true, kErrClassNotInstalled, 1},
      {"resources, class not installed there", false, SMB_NOT_INSTALLED, true, kErrClassNotInstalled, 2},
      {"resources, held back for the node's level", false, SMB_HELD_LEVEL, true, 0, 0},
  };
  for (const Case& k : cases) {
    std::size_t seen = events().size();
    cmd_trkng_blk* c = k.klass ? registration({}, false, true)
                               : registration({handle_on(0x103, 1), handle_on(0x102, 2), handle_on(0x103, 3)});
    if (k.block) {
      send_msg_blk* b = sent_to(c, 3, k.flags);
      pci_no_node_error(b, 0);
    } else {
      pci_peer_recovery(DOMAIN_PEER, 3, 0);
    }
    std::vector<event> ev = since(seen);
    ASSERT_EQ(ev.size(), k.events) << k.what;
    for (const event& e : ev) {
      EXPECT_EQ(e.error, k.error) << k.what;
      EXPECT_EQ(e.node, "pn3") << k.what;
      EXPECT_EQ(e.flags, 0u) << k.what;
    }
    if (k.klass && k.error == kErrNodeLeft) {
      EXPECT_TRUE(check_node_in_reg_nlm(&reg_of(c)->nodes, 3, 2)) << k.what << ": the node is noted as failed";
    }
    if (k.error == kErrClassNotInstalled && !k.klass) {
      kz_resource_handle_t h = handle_on(0x103, 1);
      EXPECT_EQ(reg_set_refresh_state(c, &h, 2), 0) << k.what << ": nothing is marked";
    }
    // Again for the same loss: a class registration already noted stays quiet.
    seen = events().size();
    pci_peer_recovery(DOMAIN_PEER, 3, 0);
    std::size_t again = since(seen).size();
    if (k.klass && k.error == kErrNodeLeft) {
      EXPECT_EQ(again, 0u) << k.what;
    }
    // Later registrations of the loop must not see this one's events.
    c->ctb_flags &= ~CTB_REGISTERED;
  }
  // A class registration held by node 2 alone does not hear of node 3.
  std::size_t seen = events().size();
  cmd_trkng_blk* single = registration({}, false, true);
  single->ctb_flags |= CTB_SINGLE_NODE;
  single->ctb_node = 2;
  pci_peer_recovery(DOMAIN_PEER, 3, 0);
  EXPECT_TRUE(since(seen).empty());
}

TEST_F(NodeLost, ANodeThatCameBackIsReportedAgainWhenLostAgain) {
  cmd_trkng_blk* res = registration({handle_on(0x103, 1), handle_on(0x102, 2)});
  cmd_trkng_blk* klass = registration({}, false, true);
  pci_peer_recovery(DOMAIN_PEER, 3, 0);
  ASSERT_EQ(events().size(), 2u) << "the resource and the class";
  ASSERT_NE(gsi_hooks.node_joined, nullptr);
  gsi_hooks.node_joined(3);
  kz_resource_handle_t h = handle_on(0x103, 1);
  EXPECT_EQ(reg_set_refresh_state(res, &h, 2) & 0x4, 0) << "the mark went once the node was sent the resource again";
  EXPECT_FALSE(check_node_in_reg_nlm(&reg_of(klass)->nodes, 3, 2));
  pci_peer_recovery(DOMAIN_PEER, 3, 0);
  std::vector<event> ev = events();
  ASSERT_EQ(ev.size(), 4u) << "a second loss is a new one";
  for (const event& e : ev) {
    EXPECT_EQ(e.error, kErrNodeLeft);
    EXPECT_EQ(e.node, "pn3");
  }
}

// A registration held back from a node for its function level: each resource
// it would have covered there hears so once, naming the node (subdivided) or
// the peer domain (globalized), and waits for the level; the node's kind-1 set
// loses the node.
TEST_F(NodeLost, ARegistrationHeldForTheNodesLevelIsToldOncePerResource) {
  struct Case {
    const char* what;
    bool globalized;
    std::uint32_t error;
    const char* named;
  } cases[] = {{"subdivided", false, kErrNodeLevel, "pn3"}, {"globalized", true, kErrDomainLevel, "tdom"}};
  cluster_name = "tdom";
  for (const Case& k : cases) {
    std::size_t seen = events().size();
    cmd_trkng_blk* c = registration({handle_on(0x103, 1), handle_on(0x103, 2), handle_on(0x102, 3)});
    if (k.globalized) c->ctb_flags = (c->ctb_flags & ~CTB_SUBDIVIDED) | CTB_GLOBALIZED;
    add_node_to_reg_nlm(&reg_of(c)->nodes, 3, 1);
    send_msg_blk* b = sent_to(c, 3, SMB_HELD_LEVEL);
    b->handles = {{handle_on(0x103, 1), 0, 0}, {handle_on(0x103, 2), 0, 0}};
    pci_no_node_error(b, 0);
    std::vector<event> ev = since(seen);
    ASSERT_EQ(ev.size(), 2u) << k.what;
    for (const event& e : ev) {
      EXPECT_EQ(e.error, k.error) << k.what;
      EXPECT_EQ(e.node, k.named) << k.what;
    }
    EXPECT_FALSE(check_node_in_reg_nlm(&reg_of(c)->nodes, 3, 1)) << k.what;
    for (std::uint32_t serial : {1u, 2u}) {
      kz_resource_handle_t h = handle_on(0x103, serial);
      EXPECT_EQ(reg_set_refresh_state(c, &h, 2), 0x4) << k.what << ": resource " << serial << " reported";
    }
    // Told again, nothing more comes.
    EXPECT_EQ(reg_node_dfl_error(c, 3, k.error, {handle_on(0x103, 1)}), 0) << k.what;
  }
  cluster_name = "IW";
}

// A query of a registration whose node left the cluster: the registration
// hears it as an error event naming the node, and the query is answered
// without error, saying that the event went.
TEST_F(NodeLost, AQueryOfARegistrationWhoseNodeLeftIsAnsweredByAnErrorEvent) {
  // The registration in force under its id in the client's session.
  cmd_trkng_blk* reg = registration({});
  free_event_reg(reg);
  std::vector<std::uint8_t> detail;
  ASSERT_EQ(reg_register(reg, &detail), 0);
  reg_add_refresh_event_rsrc_list(reg, {handle_on(0x103, 1)}, 0, 0);
  cmd_trkng_blk* q = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
  blocks_.push_back(q);
  q->ctb_session = &session_;
  q->ctb_class = kSubdivided;
  q->ctb_kind = 11;
  q->ctb_version = 0x14;
  q->ctb_slots[0].slot_cmd_code = 0x32;
  q->ctb_slots[0].slot_pending = 1;
  q->ctb_rsp_pending = 1;
  std::uint8_t* rec = mcp_get_next_cmd_buf(q, 32, 1);
  store_u32(rec + 12, reg_of(reg)->rec.reg_id, kHostOrder);
  std::size_t seen = events().size();
  send_msg_blk* b = alloc_smb(q, DOMAIN_PEER, 3, tpeer::kCommand, 0);
  b->sent = true;
  ++q->ctb_peer_outstanding;
  pci_no_node_error(b, 0);
  std::vector<event> ev = since(seen);
  ASSERT_EQ(ev.size(), 2u) << "the registration's event, then the query's answer";
  EXPECT_EQ(ev[0].error, kErrNodeNotInCluster);
  EXPECT_EQ(ev[0].node, "pn3");
  EXPECT_EQ(ev[0].flags & 0x200, 0x200u);
  EXPECT_EQ(ev[1].error, 0u) << "the query itself is answered without error";
  EXPECT_EQ(ev[1].flags, 1u) << "word 56: the event was sent";
  reg_unreg_event_all(&session_);
}

}  // namespace
