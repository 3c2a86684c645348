// What this node's daemon makes of a command's parts on other nodes of the peer
// domain, on blocks made here: validations and enumerations a node could not
// serve or answered, the refresh flag and the nodes a registration is sent to,
// the class coordinator's routing, a rejected match set, and a suspended
// resource's events from the node that served it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/responses.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/work_queues.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/response/response.h"
#include "tavd/route/route.h"
#include "tavd/sched/sched.h"
#include "tests/tavd/peer/layers_suite.h"
#include "tests/tavd/peer/node_handle.h"
#include "tests/tavd/peer/peer_message.h"
#include "tests/tavd/support/peer_node_table.h"
#include "tests/tavd/support/registration_record.h"

namespace {

constexpr std::uint16_t kRsrc = 200, kGlobal = 201;  // ZEQ.TestRsrc (subdivided), ZEQ.TestGlobal

std::uint64_t id_of(std::uint16_t node) { return 0x100u + node; }

// A client record as it reached the session.
struct Record {
  std::uint32_t error = 0, id = 0, flags = 0;
  std::string message;
  kz_resource_handle_t handle{};
  bool final() const { return flags & tavp::kRspLast; }
};

class PeerParts : public kz::test::PeerLayersSuite {
 protected:
  void SetUp() override {
    std::string var = ::getenv("KZ_TAV_VAR_DIR");
    reset_domains_for_testing();
    reset_peer_links_for_testing();
    install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(3));
    ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
    node_number_SR = 1;
    node_ID = id_of(1);
    tavd_flags = static_cast<std::uint32_t>(TAVD_F_PEER_DOMAIN) | static_cast<std::uint32_t>(TAVD_F_CDEFS_LOADED);
    client_ = log_conn_cb{};
    client_.lccb_fd = 7;  // a local client's connection (never written here)
    client_.lccb_flags = LCCB_SCOPE_SR;
    client_.lccb_version = 0x14;
    ASSERT_TRUE(cdbi_class(kRsrc));
    ASSERT_TRUE(cdbi_class(kGlobal));
  }
  void TearDown() override {
    drain_routing();
    records();
    for (peer_link* l : peer_links(DOMAIN_PEER))
      if (l) {
        for (send_msg_blk* b : l->queue) b->queued = false;
        l->queue.clear();
      }
    for (auto [index, seq] : blocks_)
      if (cmd_trkng_blk* c = ctb_lookup(index, seq)) release(c);
    for (std::uint16_t n = 2; n <= 3; ++n) pci_close_peer_conn(DOMAIN_PEER, n);
    cstate(cdbi_class(kGlobal))->coordinator = kNoNode;
    sched_reset_for_testing();
    reset_peer_links_for_testing();
    reset_domains_for_testing();
  }

  cmd_trkng_blk* keep(cmd_trkng_blk* c) {
    blocks_.push_back({c->ctb_index, c->ctb_seq});
    return c;
  }
  // A block of the local client.
  cmd_trkng_blk* block(std::uint8_t kind, std::uint16_t cls, std::uint16_t code, std::uint32_t style,
                       log_conn_cb* session = nullptr) {
    cmd_trkng_blk* c = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
    c->ctb_kind = kind;
    c->ctb_class = cls;
    c->ctb_flags |= style;
    c->ctb_session = session ? session : &client_;
    c->ctb_version = 0x14;
    c->ctb_slots[0].slot_cmd_code = code;
    c->ctb_slots[0].slot_cmd_id = 41;
    ctb_list_append(ctb_session_list(c), c);
    return keep(c);
  }
  void release(cmd_trkng_blk* c) {
    if (c->eye != kEyeCtb) return;
    forget_peer_origin(c);
    if (c->ctb_session) ctb_list_remove(ctb_session_list(c), c);
    c->ctb_session = nullptr;
    c->ctb_flags &= ~CTB_REGISTERED;
    c->ctb_rsp_pending = 0;
    c->ctb_peer_outstanding = 0;
    for (int s = 0; s < c->ctb_nslots; ++s) c->ctb_slots[s].slot_pending = 0;
    free_smbs(c);
    free_ctb_check(c, nullptr);
  }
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
  // The client's records so far (taken).
  std::vector<Record> records() {
    mcp_complete_response_queue();
    for (log_conn_cb* s : response_queue) s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
    response_queue.clear();
    std::vector<Record> out;
    for (xmit_cb* x = client_.lccb_send_list.head; x; x = x->next)
      for (std::uint32_t i = 2; i < x->used; ++i) {
        const std::uint8_t* r = x->slots[i].addr;
        Record rec;
        rec.error = load_u32(r + tavp::kOffRspError, kHostOrder);
        rec.id = load_u32(r + tavp::kOffRspId, kHostOrder);
        rec.flags = load_u32(r + tavp::kOffRspFlags, kHostOrder);
        tavp::ErrorDetail d;
        if (rec.error && tavp::decode_response_detail(r, x->slots[i].length, kHostOrder, d)) rec.message = d.message;
        if (x->slots[i].length >= tavp::kAnsHandle + 20) std::memcpy(&rec.handle, r + tavp::kAnsHandle, 20);
        out.push_back(rec);
      }
    free_xcb_list(&client_.lccb_send_list);
    return out;
  }
  // The send blocks queued to `node` (taken off its queue, still the block's).
  std::vector<send_msg_blk*> sent_to(std::uint16_t node) {
    std::vector<send_msg_blk*> out;
    peer_link* l = find_peer_link(DOMAIN_PEER, node);
    if (!l) return out;
    for (send_msg_blk* b : l->queue) {
      b->queued = false;
      out.push_back(b);
    }
    l->queue.clear();
    return out;
  }
  // A record of `node`'s daemon answering send block `b`, with its trailer.
  static tpeer::Bytes peer_record(const send_msg_blk* b, std::uint32_t code, std::uint32_t error, std::size_t size,
                                  bool last, const std::vector<std::pair<std::size_t, std::uint32_t>>& words = {}) {
    tpeer::Bytes r(size + tpeer::kPrtSize, 0);
    mcp_fill_rsp_common(r.data(), static_cast<std::uint32_t>(size), code, 0, 0x14, error, static_cast<std::uint32_t>(size), {});
    if (last) store_u32(r.data() + tavp::kOffRspFlags, tavp::kRspLast, kHostOrder);
    for (auto [off, v] : words) store_u32(r.data() + off, v, kHostOrder);
    tpeer::Trailer t;
    t.id1 = b->index;
    t.id2 = b->seq;
    t.flags = last ? tpeer::kTrailerLast : 0;
    tpeer::put_trailer(r.data() + size, t);
    store_u32(r.data() + tavp::kOffRspRouteOff, static_cast<std::uint32_t>(size), kHostOrder);
    store_u32(r.data() + tavp::kOffRspLength, static_cast<std::uint32_t>(r.size()), kHostOrder);
    return r;
  }
  void deliver(std::uint16_t node, const std::vector<tpeer::Bytes>& recs) {
    std::vector<tpeer::Span> spans;
    for (const tpeer::Bytes& r : recs) spans.push_back({r.data(), r.size()});
    tpeer::Message m = kz::test::message_of(tpeer::make_response_message(spans, tpeer::SendIds{1, 1, 1}));
    rcv_response(pci_peer_session(DOMAIN_PEER, node), m, 0);
  }

  // The daemon's own enumeration for `parent`'s select string, sent to nowhere yet.
  cmd_trkng_blk* enumeration(cmd_trkng_blk* parent) {
    rmp::Bytes cmd = rmp::make_enumerate("Name == 'a'");
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* en =
        cmdu_make_common_cmd(cdbi_class(parent->ctb_class), parent, static_cast<std::uint32_t>(cmd.size()), &buf, 9);
    std::memcpy(buf, cmd.data(), cmd.size());
    mcp_make_cmd_grp_pkt_hdr(en);
    en->ctb_flags |= CTB_CLASS | CTB_ENUM_CMD | CTB_SINGLE_NODE;
    en->ctb_rsp_pending = 0;
    en->ctb_slots[0].slot_pending = 0;
    return keep(en);
  }

  // A validation of `handles` for `parent`, made as the client's command makes
  // it for a node's handles, and sent to `node`.
  cmd_trkng_blk* validation(cmd_trkng_blk* parent, const std::vector<kz_resource_handle_t>& handles, std::uint16_t node) {
    rmp::Bytes rec = rmp::make_validate_handles(handles);
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* v = cmdu_make_common_cmd(cdbi_class(kRsrc), parent, static_cast<std::uint32_t>(rec.size()), &buf, 0x19);
    std::memcpy(buf, rec.data(), rec.size());
    mcp_make_cmd_grp_pkt_hdr(v);
    v->ctb_flags |= CTB_CLASS | CTB_VALIDATE | CTB_SUBDIVIDED | CTB_SINGLE_NODE;
    v->ctb_node = node;
    v->ctb_rsp_pending = 0;
    v->ctb_slots[0].slot_pending = 0;
    keep(v);
    EXPECT_EQ(cmd_enqueue_to_nodes(v, {node}), 1);
    return v;
  }

  // How node 3 fails a command sent to it in `b`: lost (its recovery), the
  // message undeliverable, or refused for a class it does not have.
  enum class Way { lost, undeliverable, refused };
  static const char* way_name(Way way) {
    return way == Way::lost ? "node lost" : way == Way::undeliverable ? "undeliverable" : "refused";
  }
  void fail_node3(Way way, send_msg_blk* b) {
    if (way == Way::lost) {
      pci_peer_recovery(DOMAIN_PEER, 3, 0);
    } else if (way == Way::undeliverable) {
      pci_no_node_error(b, 0);
    } else {
      tpeer::Reject r;
      r.id1 = b->index;
      r.id2 = b->seq;
      r.class_id = kRsrc;
      r.kind = 4;
      tpeer::Message m = kz::test::message_of(tpeer::make_reject_message(r, tpeer::SendIds{1, 1, 1}));
      rcv_reject_response(pci_peer_session(DOMAIN_PEER, 3), m, 0);
    }
  }

  log_conn_cb client_{};
  std::vector<std::pair<std::uint16_t, std::uint32_t>> blocks_;
};

// Handles validated on the node they name: the node's answers are the command's
// (under its id, the last one final); a node lost first answers each of its
// handles with its error, naming it.
TEST_F(PeerParts, AHandleValidationSpanningALostNodeAnswersEveryHandle) {
  std::vector<kz_resource_handle_t> on2 = {kz::test::node_handle(kRsrc, id_of(2), 1)};
  std::vector<kz_resource_handle_t> on3 = {kz::test::node_handle(kRsrc, id_of(3), 2),
                                           kz::test::node_handle(kRsrc, id_of(3), 3)};
  cmd_trkng_blk* parent = block(9, 0x1FFF, 0x19, 0);
  parent->ctb_rsp_pending = 3;
  parent->ctb_slots[0].slot_pending = 3;
  cmd_trkng_blk* two = validation(parent, on2, 2);
  validation(parent, on3, 3);
  std::vector<send_msg_blk*> to2 = sent_to(2);
  ASSERT_EQ(to2.size(), 1u);
  sent_to(3);

  deliver(2, {peer_record(to2[0], 0x19, 0, tavp::kAnsHandleSize, true)});
  std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 1u) << "node 2's answer goes to the command";
  EXPECT_EQ(got[0].id, 41u);
  EXPECT_EQ(got[0].error, 0u);
  EXPECT_FALSE(got[0].final());
  EXPECT_EQ(ctb_lookup(two->ctb_index, two->ctb_seq), nullptr) << "node 2's part is done";

  pci_peer_recovery(DOMAIN_PEER, 3, 0);
  got = records();
  ASSERT_EQ(got.size(), 2u) << "each of node 3's handles is answered";
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].error, 0x40007u);
    EXPECT_NE(got[i].message.find("2610-425"), std::string::npos) << got[i].message;
    EXPECT_NE(got[i].message.find("pn3"), std::string::npos) << got[i].message;
    EXPECT_EQ(std::memcmp(&got[i].handle, &on3[i], 20), 0);
    EXPECT_EQ(got[i].final(), i == 1) << "only the command's last answer is final";
  }
  EXPECT_EQ(ctb_lookup(parent->ctb_index, parent->ctb_seq), nullptr) << "the command is done";
}

// A node dropped from the peer-domain tables while a validation waits for it:
// the client's answers go out with the new table, not with whatever it hears
// next.
TEST_F(PeerParts, AValidationOnANodeDroppedFromTheTablesIsAnsweredAtOnce) {
  std::vector<kz_resource_handle_t> on3 = {kz::test::node_handle(kRsrc, id_of(3), 2)};
  cmd_trkng_blk* parent = block(9, 0x1FFF, 0x19, 0);
  parent->ctb_rsp_pending = 1;
  parent->ctb_slots[0].slot_pending = 1;
  validation(parent, on3, 3);
  sent_to(3);
  ASSERT_NE(dcfg_hooks.node_removed, nullptr);
  dcfg_hooks.node_removed(DOMAIN_PEER, 3, id_of(3));
  EXPECT_EQ(client_.lccb_open_rsp, nullptr) << "the client's answer was left open";
  ASSERT_NE(client_.lccb_send_list.head, nullptr) << "nothing went to the client";
  std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, 0x40007u);
  EXPECT_TRUE(got[0].final());
  EXPECT_EQ(ctb_lookup(parent->ctb_index, parent->ctb_seq), nullptr) << "the command is done";
}

// A peer's validation of handles that this node sent on to the node they name:
// when that node is lost, the asking daemon is answered for each handle (it
// counts one answer per handle for its client), naming the node, the last
// answer final.
TEST_F(PeerParts, APeersValidationSentToALostNodeAnswersThePeerForEachHandle) {
  log_conn_cb* peer = pci_peer_session(DOMAIN_PEER, 2);
  ASSERT_TRUE(peer);
  std::vector<kz_resource_handle_t> on3 = {kz::test::node_handle(kRsrc, id_of(3), 2),
                                           kz::test::node_handle(kRsrc, id_of(3), 3)};
  cmd_trkng_blk* v = block(4, kRsrc, 0x19, CTB_CLASS | CTB_VALIDATE | CTB_SUBDIVIDED | CTB_SINGLE_NODE, peer);
  set_peer_origin(v, peer_origin{19, 4343, DOMAIN_PEER, 2});
  v->ctb_slots[0].slot_cmd_id = 0;
  rmp::Bytes rec = rmp::make_validate_handles(on3);
  std::memcpy(mcp_get_next_cmd_buf(v, static_cast<std::uint32_t>(rec.size()), 1), rec.data(), rec.size());
  mcp_make_cmd_grp_pkt_hdr(v);
  v->ctb_node = 3;
  ASSERT_EQ(cmd_enqueue_to_nodes(v, {3}), 1);
  ASSERT_EQ(sent_to(3).size(), 1u);
  std::uint32_t vi = v->ctb_index, vs = v->ctb_seq;

  pci_peer_recovery(DOMAIN_PEER, 3, 0);
  mcp_complete_response_queue();
  for (log_conn_cb* s : response_queue) s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
  response_queue.clear();
  pci_packet_rsp(peer);
  std::vector<send_msg_blk*> out = sent_to(2);
  ASSERT_EQ(out.size(), 1u) << "the answers go back to node 2";
  tpeer::Message m = kz::test::message_of(out[0]->frags);
  tpeer::ResponseReader rr(m, 0);
  tpeer::Bytes got;
  for (std::size_t i = 0; i < on3.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rr.next(&got), 1) << "one answer per handle";
    EXPECT_EQ(load_u32(got.data() + tavp::kOffRspError, kHostOrder), 0x40007u);
    tavp::ErrorDetail d;
    ASSERT_TRUE(tavp::decode_response_detail(got.data(), got.size(), kHostOrder, d));
    EXPECT_NE(d.message.find("pn3"), std::string::npos) << d.message;
    ASSERT_GE(got.size(), tavp::kAnsHandle + 20);
    EXPECT_EQ(std::memcmp(got.data() + tavp::kAnsHandle, &on3[i], 20), 0) << "carries its handle";
    tpeer::Trailer t = tpeer::get_trailer(got.data() + load_u32(got.data() + tavp::kOffRspRouteOff, kHostOrder));
    EXPECT_EQ(t.id1, 19u);
    EXPECT_EQ(t.id2, 4343u);
    EXPECT_EQ((load_u32(got.data() + tavp::kOffRspFlags, kHostOrder) & tavp::kRspLast) != 0, i + 1 == on3.size());
  }
  EXPECT_NE(rr.next(&got), 1) << "nothing more";
  for (send_msg_blk* b : out) free_smb(b);
  EXPECT_EQ(ctb_lookup(vi, vs), nullptr) << "the peer's validation is done";
}

// The daemon's own enumeration for a command, sent to the node that serves the
// class: its handles come back to the command; a node that does not have the
// class is named, and the command ends with nothing found.
TEST_F(PeerParts, AnEnumerationOnAnotherNodeFeedsItsCommandOrNamesTheNodeItFailedOn) {
  struct Case {
    bool rejected;
  } cases[] = {{false}, {true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rejected ? "rejected" : "answered");
    cmd_trkng_blk* q = block(2, kGlobal, tavp::MC_PMSG_CMD_QUERY_D_SELECT, CTB_GLOBALIZED);
    q->ctb_flags |= CTB_ENUMERATING;
    q->ctb_rsp_pending = 1;
    q->ctb_slots[0].slot_pending = 1;
    exec_of(q)->counts_set = true;
    rmp::Bytes cmd = rmp::make_enumerate("Name == 'a'");
    std::uint8_t* buf = nullptr;
    cmd_trkng_blk* en = cmdu_make_common_cmd(cdbi_class(kGlobal), q, static_cast<std::uint32_t>(cmd.size()), &buf, 9);
    std::memcpy(buf, cmd.data(), cmd.size());
    mcp_make_cmd_grp_pkt_hdr(en);
    en->ctb_flags |= CTB_CLASS | CTB_ENUM_CMD | CTB_SINGLE_NODE;
    en->ctb_node = 2;
    en->ctb_rsp_pending = 0;
    en->ctb_slots[0].slot_pending = 0;
    keep(en);
    ASSERT_EQ(cmd_enqueue_to_nodes(en, {2}), 1);
    std::vector<send_msg_blk*> b = sent_to(2);
    ASSERT_EQ(b.size(), 1u);
    if (k.rejected) {
      b[0]->flags |= SMB_NOT_INSTALLED;
      pci_no_node_error(b[0], 0);
      std::vector<Record> got = records();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].error, 0x40017u);
      EXPECT_NE(got[0].message.find("2610-429"), std::string::npos) << got[0].message;
      EXPECT_NE(got[0].message.find("pn2"), std::string::npos) << "the node the enumeration failed on: " << got[0].message;
      EXPECT_FALSE(got[0].final());
      EXPECT_EQ(got[1].error, 0x40008u) << "nothing was found";
      EXPECT_TRUE(got[1].final());
      EXPECT_EQ(ctb_lookup(q->ctb_index, q->ctb_seq), nullptr);
    } else {
      // Node 2 answers the enumeration with two resources.
      const std::size_t size = tavp::kAnsEnumSize + 2 * 20;
      tpeer::Bytes r = peer_record(b[0], 9, 0, size, true,
                                   {{tavp::kAnsEnumCount, 2}, {tavp::kAnsEnumHandles, tavp::kAnsEnumSize}});
      for (std::uint32_t i = 0; i < 2; ++i) {
        kz_resource_handle_t h = kz::test::plain_handle(kGlobal, 10 + i);
        std::memcpy(r.data() + tavp::kAnsEnumSize + 20 * i, &h, 20);
      }
      deliver(2, {r});
      EXPECT_TRUE(records().empty()) << "the handles are the command's, not an answer";
      ASSERT_TRUE(exec_if(q) && exec_if(q)->local);
      EXPECT_EQ(exec_if(q)->local->e.size(), 2u);
      EXPECT_TRUE(q->ctb_flags & CTB_HANDLES_FOUND);
      EXPECT_FALSE(q->ctb_flags & CTB_ENUMERATING) << "the enumeration is over";
      std::vector<cmd_trkng_blk*> routed = drain_routing();
      EXPECT_NE(std::find(routed.begin(), routed.end(), q), routed.end()) << "the command goes on with them";
    }
  }
}

// An enumeration that cannot be done for a peer's command: every answer names
// the node in its text and carries its id in the trailer, without sending the
// asking daemon there; a local client's answer has no trailer, only the name.
TEST_F(PeerParts, AnEnumerationFailedForAPeersCommandCarriesTheNodeIdInEveryAnswer) {
  log_conn_cb* peer = pci_peer_session(DOMAIN_PEER, 2);
  ASSERT_TRUE(peer);
  cmd_trkng_blk* q = block(2, kGlobal, tavp::MC_PMSG_CMD_QUERY_D_SELECT, CTB_GLOBALIZED, peer);
  set_peer_origin(q, peer_origin{17, 4242, DOMAIN_PEER, 2});
  q->ctb_flags |= CTB_ENUMERATING;
  q->ctb_rsp_pending = 1;
  q->ctb_slots[0].slot_pending = 1;
  exec_of(q)->counts_set = true;
  cmd_trkng_blk* en = enumeration(q);
  cmd_enumerate_rsp(en, {}, 5, "pn3", id_of(3));
  mcp_complete_response_queue();
  for (log_conn_cb* s : response_queue) s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
  response_queue.clear();
  pci_packet_rsp(peer);
  std::vector<send_msg_blk*> out = sent_to(2);
  ASSERT_EQ(out.size(), 1u) << "the answers go back to node 2";
  tpeer::Message m = kz::test::message_of(out[0]->frags);
  tpeer::ResponseReader rr(m, 0);
  tpeer::Bytes rec;
  ASSERT_EQ(rr.next(&rec), 1);
  EXPECT_EQ(load_u32(rec.data() + tavp::kOffRspError, kHostOrder), 0x40018u);
  EXPECT_EQ(load_u32(rec.data() + tavp::kOffRspId, kHostOrder), 41u);
  tavp::ErrorDetail d;
  ASSERT_TRUE(tavp::decode_response_detail(rec.data(), rec.size(), kHostOrder, d));
  EXPECT_NE(d.message.find("pn3"), std::string::npos) << d.message;
  tpeer::Trailer t = tpeer::get_trailer(rec.data() + load_u32(rec.data() + tavp::kOffRspRouteOff, kHostOrder));
  EXPECT_EQ(t.id1, 17u);
  EXPECT_EQ(t.id2, 4242u);
  EXPECT_EQ(t.node_id, id_of(3)) << "the node the enumeration failed on";
  EXPECT_FALSE(t.flags & tpeer::kTrailerRedirected) << "the asking daemon is not sent to that node";
  EXPECT_NE(rr.next(&rec), 1) << "one answer for the command's one slot";
  free_smb(out[0]);

  // The same for a local client: the node by name, and no trailer.
  const std::string own = local_node_names[0];
  local_node_names[0] = "pn1";
  cmd_trkng_blk* local = block(2, kGlobal, tavp::MC_PMSG_CMD_QUERY_D_SELECT, CTB_GLOBALIZED);
  local->ctb_flags |= CTB_ENUMERATING;
  local->ctb_rsp_pending = 1;
  local->ctb_slots[0].slot_pending = 1;
  exec_of(local)->counts_set = true;
  cmd_enumerate_rsp(enumeration(local), {}, 7, nullptr, id_of(3));
  mcp_complete_response_queue();
  ASSERT_TRUE(client_.lccb_send_list.head);
  const xmit_cb* x = client_.lccb_send_list.head;
  ASSERT_EQ(x->used, 3u);
  EXPECT_EQ(load_u32(x->slots[2].addr + tavp::kOffRspError, kHostOrder), 0x40014u);
  EXPECT_EQ(load_u32(x->slots[2].addr + tavp::kOffRspRouteOff, kHostOrder), 0xFFFFFFFFu);
  std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].message.find("pn1"), std::string::npos) << "not available on this node: " << got[0].message;
  local_node_names[0] = own;
}

// A class registration sent to a node asks for a refreshing first evaluation
// where the client was told the node's part failed; a pass over the class's
// nodes leaves out those the registration covers already.
TEST_F(PeerParts, ARegistrationAsksForARefreshWhereItsClientHeardOfAFailureAndSkipsTheNodesItCovers) {
  assign_nodes_to_nlms(&cluster_domain_info[DOMAIN_PEER], kRsrc);
  cmd_trkng_blk* reg = block(1, kRsrc, 5, CTB_SUBDIVIDED | CTB_CLASS);
  reg->ctb_flags |= CTB_REGISTERED;
  kz::test::attach_registration_record(reg, false, true);
  event_reg* r = reg_of(reg);
  add_node_to_reg_nlm(&r->nodes, 3, 2);  // node 3 reported an error to the client
  auto flag_of = [](send_msg_blk* b) {
    tpeer::Header h;
    EXPECT_EQ(tpeer::check_fragment(b->frags[0].data(), b->frags[0].size(), &h), tpeer::kOk);
    return h.reg_flag;
  };
  ASSERT_EQ(cmd_enqueue_to_nodes(reg, {2, 3}), 2);
  std::vector<send_msg_blk*> to2 = sent_to(2), to3 = sent_to(3);
  ASSERT_EQ(to2.size(), 1u);
  ASSERT_EQ(to3.size(), 1u);
  EXPECT_EQ(flag_of(to2[0]), 0);
  EXPECT_EQ(flag_of(to3[0]), 1) << "node 3 reports the class's state afresh";

  // Node 3 is lost and the registration routed again: only node 3 is sent it.
  remove_node_from_reg_nlm(&r->nodes, 3, 1);
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = reg;
  e->next = nullptr;
  ++reg->ctb_routing_pending;
  reg->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  cmd_send_cmds(e);
  EXPECT_TRUE(sent_to(2).empty()) << "node 2 has it already";
  EXPECT_EQ(sent_to(3).size(), 1u);

  // The registration ends: the nodes it went to get its unregistration, the
  // record naming the command and the registration as peers know it.
  cmd_send_runreg(reg);
  std::vector<send_msg_blk*> end2 = sent_to(2);
  ASSERT_EQ(end2.size(), 1u);
  tpeer::PeerCommand pc;
  ASSERT_EQ(tpeer::read_command(kz::test::message_of(end2[0]->frags), 0, &pc), tpeer::kOk);
  EXPECT_EQ(pc.parts.kind, 8);
  ASSERT_GE(pc.parts.args.size(), 24u);
  const std::uint8_t* a = pc.parts.args.data();
  EXPECT_EQ(load_u32(a, kHostOrder), 24u);
  EXPECT_EQ(load_u32(a + 4, kHostOrder), 0x10000008u) << "the unregister command's code word";
  EXPECT_EQ(load_u32(a + 8, kHostOrder), 0u);
  EXPECT_EQ(load_u32(a + 12, kHostOrder), reg->ctb_index);
}

// Registrations and dynamic queries of a globalized class go to its
// coordinator when one is known; any node answers its other commands.
TEST_F(PeerParts, AGlobalizedClassRegistersThroughItsCoordinator) {
  struct Case {
    std::uint16_t coordinator;
    std::uint8_t kind;
    int mask;
    std::uint16_t node;
  } cases[] = {{kNoNode, 1, 1, 0}, {3, 1, 2, 3}, {3, 2, 2, 3}, {3, 4, 1, 0}, {1, 2, 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.coordinator) + " kind " + std::to_string(k.kind));
    cstate(cdbi_class(kGlobal))->coordinator = k.coordinator;
    cmd_trkng_blk* c = block(k.kind, kGlobal, 0x0a, CTB_GLOBALIZED | CTB_CLASS);
    EXPECT_EQ(route_globalized(c), k.mask);
    EXPECT_EQ((c->ctb_flags & CTB_SINGLE_NODE) != 0, k.node != 0);
    if (k.node) {
      EXPECT_EQ(c->ctb_node, k.node);
    }
  }
}

// A class command that may name peer domains travels under its older code,
// which a node of any level knows; the receiving daemon turns it back.
TEST_F(PeerParts, AClassCommandTravelsUnderItsOlderCode) {
  cmd_trkng_blk* c = block(4, kRsrc, 0x3a, CTB_SUBDIVIDED | CTB_CLASS);
  rmp::Bytes g = rmp::make_command_group(0, 0, {}, {}, {rmp::make_get_attrs({1})});
  std::memcpy(mcp_get_next_cmd_buf(c, static_cast<std::uint32_t>(g.size()), 1), g.data(), g.size());
  cmd_enqueue_one(c, 2, {});
  std::vector<send_msg_blk*> b = sent_to(2);
  ASSERT_EQ(b.size(), 1u);
  tpeer::PeerCommand pc;
  ASSERT_EQ(tpeer::read_command(kz::test::message_of(b[0]->frags), 0, &pc), tpeer::kOk);
  ASSERT_EQ(pc.parts.codes.size(), 1u);
  EXPECT_EQ(pc.parts.codes[0], 0xe);
}

// A subdivided command for every node of its class is processed here too,
// unless the block says it is not to be.
TEST_F(PeerParts, ASubdividedCommandMarkedNotForThisNodeGoesToThePeersOnly) {
  assign_nodes_to_nlms(&cluster_domain_info[DOMAIN_PEER], kRsrc);
  cmd_trkng_blk* c = block(4, kRsrc, 0x0a, CTB_SUBDIVIDED | CTB_CLASS);
  EXPECT_EQ(route_subdivided(c), 3);
  cmd_trkng_blk* d = block(4, kRsrc, 0x0a, CTB_SUBDIVIDED | CTB_CLASS);
  exec_of(d)->not_here = true;
  EXPECT_EQ(route_subdivided(d), 2);
}

// A node asked to keep a registration's match set that does not have the
// class: the client hears so, naming the node; a node not asked is not heard.
TEST_F(PeerParts, ARejectedMatchSetNamesTheNodeWithoutTheClass) {
  assign_nodes_to_nlms(&cluster_domain_info[DOMAIN_PEER], kRsrc);
  cmd_trkng_blk* reg = block(1, kRsrc, 3, CTB_SUBDIVIDED);
  reg->ctb_flags |= CTB_REGISTERED | CTB_SAMI_SENT;
  reg->ctb_nodes = new node_list;
  reg->ctb_nodes->ranges.push_back({2, 2});
  kz::test::attach_registration_record(reg, true, false);
  tpeer::Reject rj;
  rj.kind = 6;
  rj.id1 = reg->ctb_index;
  rj.id2 = reg->ctb_seq;
  tpeer::Message m3 = kz::test::message_of(tpeer::make_reject_message(rj, tpeer::SendIds{1, 1, 1}));
  rcv_reject_response(pci_peer_session(DOMAIN_PEER, 3), m3, 0);
  EXPECT_TRUE(records().empty()) << "node 3 was not asked";
  tpeer::Message m2 = kz::test::message_of(tpeer::make_reject_message(rj, tpeer::SendIds{1, 1, 1}));
  rcv_reject_response(pci_peer_session(DOMAIN_PEER, 2), m2, 0);
  std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, 0x40017u);
  EXPECT_NE(got[0].message.find("2610-429"), std::string::npos) << got[0].message;
  EXPECT_NE(got[0].message.find("pn2"), std::string::npos) << got[0].message;
}

// A registration's match set kept by nodes 2 and 3, each listing its own
// resources: node 2's relisting without one of its resources takes that one
// out of the registration (a partial unregistration for it), and keeps what
// node 2 listed again and what node 3 listed.
TEST_F(PeerParts, ARelistingTakesOutWhatItsNodeNoLongerListsAndOnlyThat) {
  cmd_trkng_blk* reg = block(1, kRsrc, 3, CTB_SUBDIVIDED);
  reg->ctb_flags |= CTB_REGISTERED | CTB_SAMI_SENT;
  reg->ctb_nodes = new node_list;
  reg->ctb_nodes->ranges.push_back({2, 3});
  kz::test::attach_registration_record(reg, true, false);
  kz_resource_handle_t a = kz::test::node_handle(kRsrc, id_of(2), 1), b = kz::test::node_handle(kRsrc, id_of(2), 2),
                       c = kz::test::node_handle(kRsrc, id_of(3), 3);
  std::uint32_t seq = 20;
  auto answer = [&](std::uint16_t node, std::uint32_t type, const std::vector<kz_resource_handle_t>& hs) {
    tpeer::SamiResponse r;
    r.id1 = reg->ctb_index;
    r.id2 = reg->ctb_seq;
    r.type = type;
    tpeer::Message m = kz::test::message_of(tpeer::make_sami_message(r, "", hs, tpeer::SendIds{++seq, 1, 1}));
    rcv_sami_response(pci_peer_session(DOMAIN_PEER, node), m, 0);
  };
  answer(2, 1, {a, b});
  answer(3, 1, {c});
  event_reg* er = reg_of(reg);
  ASSERT_NE(er, nullptr);
  ASSERT_EQ(er->count, 3u);
  drain_routing();
  answer(2, 4, {a});
  EXPECT_EQ(er->count, 2u) << "what node 2 dropped is still registered";
  EXPECT_TRUE(er->index.count(a));
  EXPECT_FALSE(er->index.count(b));
  EXPECT_TRUE(er->index.count(c)) << "node 2's relisting ended node 3's resource";
  drain_routing();
}

// A node that no longer serves a registration's resource says so with each
// event until the registration followed it: the client hears of the suspension
// once.
TEST_F(PeerParts, ASuspensionReportedByTheNodeThatServedTheResourceIsToldOnce) {
  kz_resource_handle_t h = kz::test::plain_handle(kGlobal, 5);
  cmd_trkng_blk* reg = block(1, kGlobal, 4, CTB_GLOBALIZED);
  reg->ctb_flags |= CTB_REGISTERED;
  kz::test::attach_registration_record(reg, false, false);
  reg_add_refresh_event_rsrc_list(reg, {h}, 3, 3);
  send_msg_blk* b = cmd_enqueue_one(reg, 2, {{h, 0, 0}});
  sent_to(2);
  auto event = [&] {
    const std::size_t size = 128;
    tpeer::Bytes r = peer_record(b, 0x20000006, 0x40015, size, false, {{tavp::kOffRspReserved, reg->ctb_index}});
    std::memcpy(r.data() + tavp::kEvHandle, &h, 20);
    tpeer::Trailer t = tpeer::get_trailer(r.data() + size);
    t.flags = tpeer::kTrailerRedirected;
    t.node_id = id_of(3);
    tpeer::put_trailer(r.data() + size, t);
    return r;
  };
  deliver(2, {event()});
  std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, 0x40015u);
  drain_routing();
  deliver(2, {event()});
  EXPECT_TRUE(records().empty()) << "told once";
  drain_routing();
}

// A command's resource that a manager placed on node 2 (its handle names node
// 2) stays there when node 2 fails: the client is told once that it is not
// available on node 2, the last answer final, and the command ends. A resource
// whose command node 2 had answered to the end is not answered again.
TEST_F(PeerParts, AResourcePlacedOnAFailedNodeIsAnsweredNotAvailableThereOnce) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "node 2 had answered" : "node 2 owed the answer");
    cmd_trkng_blk* c = block(4, kGlobal, tavp::MC_PMSG_CMD_QUERY_P_HANDLE, CTB_GLOBALIZED);
    ctb_exec* x = exec_of(c);
    x->remote = new rhcl;
    x->remote->owner = c;
    kz_resource_handle_t on2 = kz::test::node_handle(kGlobal, id_of(2), answered ? 81 : 80);
    rsrc_handle_cb* rh = rh_find_or_make(cdbi_class(kGlobal), on2);
    rhcl_entry* e = rhcl_add(x->remote, rh, 0);
    e->node = 2;  // where node 3's manager said it is served
    e->hops = 1;
    x->remote->sent = 1;
    send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 2, tpeer::kCommand, SMB_RESOURCES);
    b->handles = {{on2, 0, 0}};
    b->sent = true;
    ++c->ctb_peer_outstanding;
    // Node 2's answer is owed; or it came, counted off, and another node's is owed.
    ++c->ctb_rsp_pending;
    ++c->ctb_slots[0].slot_pending;
    if (answered) b->answered.assign(1, true);
    std::uint32_t ci = c->ctb_index, cs = c->ctb_seq;
    pci_no_node_error(b, 1);
    std::vector<Record> got = records();
    EXPECT_TRUE(drain_routing().empty()) << "nothing moves";
    if (answered) {
      EXPECT_TRUE(got.empty()) << "answered once";
      ASSERT_TRUE(ctb_lookup(ci, cs));
      EXPECT_EQ(c->ctb_rsp_pending, 1);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, 0x40014u);
    EXPECT_NE(got[0].message.find("2610-426"), std::string::npos) << got[0].message;
    EXPECT_NE(got[0].message.find("pn2"), std::string::npos) << "the peer domain's node 2: " << got[0].message;
    EXPECT_EQ(std::memcmp(&got[0].handle, &on2, 20), 0);
    EXPECT_TRUE(got[0].final());
    EXPECT_EQ(ctb_lookup(ci, cs), nullptr) << "the command is done";
  }
}

// An online, an offline or a reset of a resource on node 3, and node 3 lost
// (recovery), the message undeliverable, or node 3 refusing it for a class it
// does not have: the daemon answers the command for the resource, naming node
// 3 and the resource, the answer final, and the command ends.
TEST_F(PeerParts, AnOnlineOfflineOrResetOnALostOrRefusingNodeIsAnsweredForItsResource) {
  for (std::uint16_t code : {std::uint16_t{tavp::MC_PMSG_CMD_ONLINE}, std::uint16_t{tavp::MC_PMSG_CMD_OFFLINE},
                             std::uint16_t{tavp::MC_PMSG_CMD_RESET}})
    for (Way way : {Way::lost, Way::undeliverable, Way::refused}) {
      SCOPED_TRACE("command 0x" + std::to_string(code) + ", " + way_name(way));
      cmd_trkng_blk* c = block(4, kRsrc, code, CTB_SUBDIVIDED);
      kz_resource_handle_t on3 = kz::test::node_handle(kRsrc, id_of(3), 90u + code);
      send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 3, tpeer::kCommand, SMB_RESOURCES);
      b->handles = {{on3, 0, 0}};
      b->sent = true;
      ++c->ctb_peer_outstanding;
      ++c->ctb_rsp_pending;
      ++c->ctb_slots[0].slot_pending;
      std::uint32_t ci = c->ctb_index, cs = c->ctb_seq;
      fail_node3(way, b);
      std::vector<Record> got = records();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].id, 41u);
      EXPECT_EQ(got[0].error, way == Way::refused ? 0x40017u : 0x40007u);
      EXPECT_NE(got[0].message.find(way == Way::refused ? "2610-429" : "2610-425"), std::string::npos) << got[0].message;
      EXPECT_NE(got[0].message.find("pn3"), std::string::npos) << got[0].message;
      EXPECT_EQ(std::memcmp(&got[0].handle, &on3, 20), 0) << "the answer names the resource";
      EXPECT_TRUE(got[0].final());
      EXPECT_EQ(ctb_lookup(ci, cs), nullptr) << "the command is done";
    }
}

// A command's resources whose node the peer-domain table does not have (a
// number beyond it, or none known) reach no node: each is answered as on a node
// not in the cluster, the answer naming the resource, and the command ends
// when no other node owes it anything. So is a node of a class command's node
// list that the table does not have.
TEST_F(PeerParts, AResourceOnANodeNotInTheTableIsAnsweredAsNotInTheCluster) {
  for (bool also_node2 : {false, true}) {
    SCOPED_TRACE(also_node2 ? "and one on node 2" : "only those");
    cmd_trkng_blk* c = block(4, kRsrc, tavp::MC_PMSG_CMD_ONLINE, CTB_SUBDIVIDED);
    ctb_exec* x = exec_of(c);
    x->remote = new rhcl;
    x->remote->owner = c;
    struct Where {
      std::uint16_t node;
      kz_resource_handle_t handle;
    };
    std::vector<Where> where = {{9, kz::test::node_handle(kRsrc, id_of(9), 70)},
                                {kNoNode, kz::test::node_handle(kRsrc, 0x777, 71)}};
    if (also_node2) where.push_back({2, kz::test::node_handle(kRsrc, id_of(2), 72)});
    for (const Where& w : where) rhcl_add(x->remote, rh_find_or_make(cdbi_class(kRsrc), w.handle), 0)->node = w.node;
    std::uint32_t ci = c->ctb_index, cs = c->ctb_seq;
    auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
    e->ctb = c;
    e->next = nullptr;
    ++c->ctb_routing_pending;
    c->ctb_flags |= CTB_ON_ROUTING_QUEUE;
    cmd_send_cmds(e);
    std::vector<Record> got = records();
    ASSERT_EQ(got.size(), 2u) << "each resource of no known node is answered";
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, 41u);
      EXPECT_EQ(got[i].error, 0x40007u);
      EXPECT_NE(got[i].message.find("2610-425"), std::string::npos) << got[i].message;
      EXPECT_NE(got[i].message.find(kUnknownNodeName), std::string::npos) << got[i].message;
      EXPECT_EQ(std::memcmp(&got[i].handle, &where[i].handle, 20), 0) << "the answer names the resource";
      EXPECT_EQ(got[i].final(), !also_node2 && i == 1) << "final only when nothing else is owed";
    }
    if (also_node2) {
      EXPECT_EQ(sent_to(2).size(), 1u) << "node 2 is sent its resource";
      ASSERT_EQ(ctb_lookup(ci, cs), c);
      EXPECT_EQ(c->ctb_rsp_pending, 1) << "node 2's answer is still owed";
    } else {
      EXPECT_EQ(ctb_lookup(ci, cs), nullptr) << "the command is done";
    }
  }
  cmd_trkng_blk* c = block(4, kRsrc, tavp::MC_PMSG_CMD_ONLINE, CTB_SUBDIVIDED | CTB_CLASS);
  c->ctb_nodes = new node_list;
  c->ctb_nodes->ranges = {{2, 2}, {9, 9}};
  std::uint32_t ci = c->ctb_index, cs = c->ctb_seq;
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = c;
  e->next = nullptr;
  ++c->ctb_routing_pending;
  c->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  cmd_send_cmds(e);
  EXPECT_EQ(sent_to(2).size(), 1u);
  std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 1u) << "node 9 is answered for";
  EXPECT_EQ(got[0].error, 0x40007u);
  EXPECT_NE(got[0].message.find(kUnknownNodeName), std::string::npos) << got[0].message;
  EXPECT_FALSE(got[0].final()) << "node 2 still owes its answer";
  ASSERT_EQ(ctb_lookup(ci, cs), c);
  EXPECT_EQ(c->ctb_rsp_pending, 1);
}

// A class command sent to the manager here and to node 3 (an enumeration of
// a subdivided class), and node 3 lost, undeliverable or refusing the class:
// node 3's error is its share only. The manager here still owes its answer,
// which is taken (not refused as one for a command already failed) and is the
// final one; a manager that ends instead is answered for as ended.
TEST_F(PeerParts, ANodesErrorForAClassCommandLeavesTheLocalManagersAnswerOwed) {
  rsrc_class_ctrl* cls = cdbi_class(kRsrc);
  ASSERT_TRUE(cls && cls->rm);
  for (bool manager_ends : {false, true})
    for (Way way : {Way::lost, Way::undeliverable, Way::refused}) {
      SCOPED_TRACE(std::string(way_name(way)) + (manager_ends ? ", then the manager ends" : ", then the manager answers"));
      cmd_trkng_blk* c = block(4, kRsrc, tavp::MC_PMSG_CMD_ENUMERATE, CTB_SUBDIVIDED | CTB_CLASS | CTB_RM_CMD);
      c->ctb_rsp_pending = 1;  // the manager here
      c->ctb_slots[0].slot_pending = 1;
      send_msg_blk* b = alloc_smb(c, DOMAIN_PEER, 3, tpeer::kCommand, 0);
      b->sent = true;
      ++c->ctb_peer_outstanding;
      ++c->ctb_rsp_pending;
      ++c->ctb_slots[0].slot_pending;
      std::uint32_t ci = c->ctb_index, cs = c->ctb_seq;
      fail_node3(way, b);
      std::vector<Record> got = records();
      ASSERT_EQ(got.size(), 1u) << "node 3's share";
      EXPECT_EQ(got[0].error, way == Way::refused ? 0x40017u : 0x40007u);
      EXPECT_NE(got[0].message.find("pn3"), std::string::npos) << got[0].message;
      EXPECT_FALSE(got[0].final()) << "the manager here still answers";
      ASSERT_EQ(ctb_lookup(ci, cs), c);
      EXPECT_EQ(c->ctb_rsp_pending, 1);
      EXPECT_EQ(c->ctb_slots[0].slot_pending, 1);

      if (manager_ends) {
        cmdu_rm_gone_rsp(c, cls->rm, true);
        free_block(c);
        got = records();
        ASSERT_EQ(got.size(), 1u) << "the manager's share is answered";
        EXPECT_NE(got[0].error, 0u);
        EXPECT_TRUE(got[0].final());
      } else {
        rmp::ResponseHeader h;
        h.code = rmp::kCmdEnumRsrc;
        h.flags = rmp::kRspLast;
        h.block_index = ci;
        h.block_seq = cs;
        h.target_kind = rmp::kTargetClass;
        h.target = kRsrc;
        std::vector<kz_resource_handle_t> mine = {kz::test::node_handle(kRsrc, id_of(1), 1),
                                                  kz::test::node_handle(kRsrc, id_of(1), 2)};
        rmp::Bytes stream = rmp::build_stream({rmp::make_handles_rsp(h, nullptr, mine)});
        EXPECT_EQ(parse_rsp_msg(cls->rm, stream.data(), stream.size()), 0) << "the manager's answer is refused";
        ASSERT_TRUE(client_.lccb_send_list.head) << "the manager's answer reached no one";
        const xmit_cb* x = client_.lccb_send_list.head;
        ASSERT_EQ(x->used, 3u);
        EXPECT_EQ(load_u32(x->slots[2].addr + tavp::kAnsEnumCount, kHostOrder), 2u) << "the manager's resources";
        got = records();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].error, 0u);
        EXPECT_TRUE(got[0].final());
      }
      EXPECT_EQ(ctb_lookup(ci, cs), nullptr) << "the command is done";
    }
}

}  // namespace
