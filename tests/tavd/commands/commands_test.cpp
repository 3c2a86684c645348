// Guards command validation and formatting where a session addresses a domain
// (which a single daemon without its peers cannot show): node names and node
// ids through the domain's node table, locators of defined resources,
// peer-domain name lists of management-domain sessions, select strings naming
// nodes, and the tracking blocks made of correct commands (their target, the
// records for the managers, the header of an ordered group's manager message,
// the permissions the access check reads).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_mc/mc_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/cmd_values.h"

namespace {

using kzmc::CmdRecord;
using Bytes = std::vector<std::uint8_t>;

// Reads four bytes in host order through memcpy, because offsets in a record need not be aligned
// for a direct cast. It checks no length, so the caller must know that off + 4 lies within the
// buffer.
std::uint32_t word(const std::uint8_t* p, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}

// Each entry gets status 1, so the tables in these tests hold no entry in another state. The id is
// what handles and select strings carry, and the number is what tracking blocks carry; the tests
// keep the two far apart (0x2002 against 7) so that a mix-up shows.
dcfg_entry entry(std::uint64_t id, std::uint16_t number, std::vector<std::string> names) {
  dcfg_entry e;
  e.node_id = id;
  e.node_number = number;
  e.names = std::move(names);
  e.status = 1;
  return e;
}

void put_handle(CmdRecord& c, const kz_resource_handle_t& h) { tavdtest::put_handle(c, tavp::kOffCmdRsrcHndl, h); }

// The handle starts with fixed filler, and set_handle_node_id then writes the node id into it. The
// tests rely on the class id and the node id; the 7 here is not node number 7.
kz_resource_handle_t node_handle(std::uint16_t class_id, std::uint64_t node_id) {
  kz_resource_handle_t h{class_id, 0, 0, 0, 7, 0};
  set_handle_node_id(&h, node_id);
  return h;
}

// The peer-domain name list, placed in the fixed part from `at`.
void pd_list(CmdRecord& c, std::size_t at, std::vector<const char*> names) {
  // Writes the whole flags word, so a flag put there earlier in the record would be lost. The
  // list's count and name offsets go at places relative to at, which must not overlap the
  // command's other fixed fields; query_pd, with a fixed part of 60 bytes, uses 64.
  c.u32(tavp::kOffCmdFlags, tavp::kCmdFlagPeerDomains);
  c.u32(tavp::kOffCmdPdListOff, static_cast<std::uint32_t>(at));
  c.texts(at + tavp::kOffPdListCount, at + tavp::kOffPdListNames, names.data(), static_cast<std::uint32_t>(names.size()));
}

using Value = tavdtest::AttrVal;
void values(CmdRecord& c, std::size_t count_off, std::size_t at, const std::vector<Value>& v) {
  tavdtest::put_attr_values(c, count_off, at, v);
}
// A data area holding one u64 array or one text; the anchor of its value.
Bytes u64_array(std::vector<std::uint64_t> ids) {
  // The count takes the first four bytes, the next four stay zero, and the ids start at byte 8.
  // One id therefore makes 16 bytes, and an empty list would make 8 bytes with count 0.
  Bytes a(8 + 8 * ids.size(), 0);
  std::uint32_t n = static_cast<std::uint32_t>(ids.size());
  std::memcpy(a.data(), &n, 4);
  std::memcpy(a.data() + 8, ids.data(), 8 * ids.size());
  return a;
}
// Packs a place in the data area into one value: length in the high half, offset in the low half.
// anchor(0, 16) gives 0x1000000000. On a little-endian host the offset comes first in memory, the
// same layout that define_node_names writes by hand.
std::uint64_t anchor(std::uint32_t off, std::size_t len) { return static_cast<std::uint64_t>(len) << 32 | off; }

// The responses are copies and outlive the session's buffers. The blocks are plain pointers to
// tracking blocks still on the routing queue, valid until TearDown drains it, and must not be
// freed by a test.
struct Result {
  int rc = 0;
  std::vector<Bytes> responses;
  std::vector<cmd_trkng_blk*> blocks;
};

class CommandsInDomains : public ::testing::Test {
 protected:
  // The hooks are in place before load_cdefs, and assign_class_nodes runs once more after the
  // domain table is installed, since class nodes can be worked out from the table only when it is
  // there. PDA comes last because its members 7 and 8 are node numbers of that table.
  void SetUp() override {
    cdb_hooks.assign_class_nodes = assign_class_nodes;
    cdb_hooks.free_class_parts = free_class_node_maps;
    ctb_free_parts = cmd_free_ctb_parts;
    load_cdefs(0);
    node_ID = 0x2001;
    local_node_names[0] = "m3";
    auto* mn = new dcfg_table;
    mn->type = DCFG_MANAGED_NODE;
    // Numbers 7 and 8 are neighbours and 3 stands apart, which the range checks depend on: nodes 7
    // and 8 make one range 7-8, while 3 and 8 make two.
    mn->entries = {entry(0x2001, 3, {"m3"}), entry(0x2002, 7, {"m7"}), entry(0x2003, 8, {"m8"})};
    install_domain_table(DOMAIN_MGMT, mn);
    node_number_DD = 3;
    assign_class_nodes(kNoClass);
    add_mnpd("PDA", 0x1111, {7, 8});
  }
  // The order matters: sessions go first, then the queued tracking blocks while ctb_free_parts is
  // still set, then the tables and class definitions while cdb_hooks still holds free_class_parts.
  // The hooks are cleared last; all of this is global state that would otherwise reach the next
  // test.
  void TearDown() override {
    for (log_conn_cb* s : sessions_) {
      mcp_ignore_rsps(s);
      if (s->lccb_open_rsp) free_xcb(s->lccb_open_rsp);
      free_xcb_list(&s->lccb_send_list);
      delete s;
    }
    // Detaches the queue again until it is empty, so elements queued while others are being freed
    // are drained too.
    while (routing_elem* e = routing_queue_detach()) {
      while (e) {
        // The next pointer is read before the element goes back to its pool. The pending count
        // drops before free_ctb_check, so that the check no longer sees this queue element as a
        // user of the block.
        routing_elem* n = e->next;
        --e->ctb->ctb_routing_pending;
        free_ctb_check(e->ctb, nullptr);
        free_element(POOL_GQE, e);
        e = n;
      }
    }
    response_queue.clear();
    reset_peer_domains_for_testing();
    reset_domains_for_testing();
    cdb_reset_for_testing();
    cdb_hooks = cdb_hooks_t{};
    ctb_free_parts = nullptr;
    node_number_DD = 0;
  }

  // Builds a session by hand with no connection behind it; the descriptor 1000 is just a number.
  // The fixture keeps the pointer and TearDown deletes it. Version 0x14 matches the one run puts
  // in its groups.
  log_conn_cb* session(std::uint32_t scope, int domain) {
    auto* s = new log_conn_cb{};
    s->eye = kEyeLccb;
    s->lccb_fd = 1000;
    s->lccb_version = 0x14;
    s->lccb_flags = scope;
    s->lccb_domain = domain;
    sessions_.push_back(s);
    return s;
  }
  log_conn_cb* dm() { return session(LCCB_SCOPE_DM, DOMAIN_MGMT); }

  // Sends the records as one group through the real entry point and collects what came of it.
  // Responses are gathered from everything the session holds, so a session used for two runs would
  // return the first run's answers again; the tests pass a new session each time.
  Result run(log_conn_cb* s, const std::vector<Bytes>& records, bool ordered = false) {
    Bytes g = tavp::build_group(tavp::kKindCommand, ordered ? tavp::kGroupOrdered : 0, ++seq_, 0x14, records, kHostOrder);
    // The group is copied into memory from tavd_malloc because mcp_process_client_cmds is given
    // the buffer to keep; the test does not free it afterwards.
    auto* copy = static_cast<std::uint8_t*>(tavd_malloc(g.size()));
    std::memcpy(copy, g.data(), g.size());
    Result r;
    std::size_t before = 0;
    // Blocks of earlier runs stay on the queue until TearDown, so their number is taken first and
    // only elements past it count as this run's. With two old elements, collecting starts at the
    // third.
    for (const routing_elem* e = routing_queue_head; e; e = e->next) ++before;
    r.rc = mcp_process_client_cmds(s, copy, g.size());
    auto take = [&](const xmit_cb* x) {
      // Slots 0 and 1 are skipped, so the first response record is slot 2; a buffer with used == 2
      // yields no response.
      for (std::uint32_t i = 2; i < x->used; ++i) r.responses.emplace_back(x->slots[i].addr, x->slots[i].addr + x->slots[i].length);
    };
    for (const xmit_cb* x = s->lccb_send_list.head; x; x = x->next) take(x);
    // Answers may still sit in the open response buffer, not yet moved to the send list. Reading
    // the list first and the open buffer second keeps the responses in the order they were made.
    if (s->lccb_open_rsp) take(s->lccb_open_rsp);
    std::size_t at = 0;
    for (const routing_elem* e = routing_queue_head; e; e = e->next)
      if (at++ >= before) r.blocks.push_back(e->ctb);
    return r;
  }
  // The error of one command's answer, with its message.
  std::pair<std::uint32_t, std::string> error_of(log_conn_cb* s, const Bytes& cmd) {
    // Only the first response counts, as the loop returns in its first pass. With no response the
    // error is 0, and the text tells a command that became a tracking block (<accepted>) from one
    // that left no trace (<nothing>), so a silently dropped command cannot pass as accepted.
    Result r = run(s, {cmd});
    for (const Bytes& b : r.responses) {
      tavp::ErrorDetail d;
      tavp::decode_response_detail(b.data(), b.size(), kHostOrder, d);
      return {word(b.data(), tavp::kOffRspError), d.message};
    }
    return {0, r.blocks.empty() ? "<nothing>" : "<accepted>"};
  }

  // Constructed with the fixture, so it exists before SetUp calls load_cdefs, and it is destroyed
  // only after TearDown.
  kz::test::ClassTree tree_;
  std::vector<log_conn_cb*> sessions_;
  // Both are incremented before use, so group sequence numbers and command ids start at 1 in each
  // test. After a group is built, id_ is the id of its last command.
  std::uint32_t seq_ = 0, id_ = 0;
};

TEST_F(CommandsInDomains, PeerDomainListsNeedAManagementDomainSessionAGlobalizedClassAndActiveNames) {
  // The list is written even when pds is empty: the peer-domain flag is then set with a count of
  // 0. The last case uses this to show that a local session is refused only when the list holds a
  // name.
  auto query_pd = [&](const char* cls, std::vector<const char*> pds) {
    CmdRecord c(0x0400003a, ++id_, 60);
    c.text(tavp::kOffCmdClassOff, cls);
    c.u32(tavp::kOffCmdQueryAttrCount, 0);
    pd_list(c, 64, pds);
    return c.finish();
  };
  struct Case {
    bool dm;
    const char* cls;
    std::vector<const char*> pds;
    std::uint32_t error;
    const char* message;
  } cases[] = {
      {false, "ZEQ.TestGlobal", {"PDA"}, 0x3004E, "2610-389 The command must be executed while in DM session scope.\n"},
      {true, "ZEQ.TestRsrc", {"PDA"}, 0x3004C, "2610-387"},
      {true, "ZEQ.TestGlobal", {"PDA", "PDX"}, 0x3004D,
       "2610-388 A command argument specified the peer domain name PDX, but this is not an active peer domain name.\n"},
      // The list is accepted; the class then has no class attributes to query.
      {true, "ZEQ.TestGlobal", {"PDA"}, 0x3002A, "2610-348"},
      {false, "ZEQ.TestGlobal", {}, 0x3002A, "2610-348"},
  };
  for (const Case& k : cases) {
    auto [error, message] = error_of(k.dm ? dm() : session(LCCB_SCOPE_LOCAL, -1), query_pd(k.cls, k.pds));
    EXPECT_EQ(error, k.error) << k.message;
    // Compares the start of the message only, since some cases give just the message number. A
    // find at position 0 with rfind is a prefix test that does not search the rest of the text.
    EXPECT_EQ(message.rfind(k.message, 0), 0u) << message;
  }
}

// A query of a kind of attribute the class has none of: asking for all of them
// is refused for the class, while attributes named are each checked as the
// class's (the first unknown one named in the answer).
TEST_F(CommandsInDomains, AQueryNamingAttributesOfAClassWithoutThatKindNamesTheUnknownAttribute) {
  auto query = [&](std::vector<const char*> names) {
    CmdRecord c(0x0400003a, ++id_, 64);
    c.text(tavp::kOffCmdClassOff, "ZEQ.TestGlobal");
    // The count is written on its own as well as by texts, so a query without names surely carries
    // the 0 that asks for all attributes.
    c.u32(tavp::kOffCmdQueryAttrCount, static_cast<std::uint32_t>(names.size()));
    c.texts(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, names.data(), static_cast<std::uint32_t>(names.size()));
    return c.finish();
  };
  struct Case {
    std::vector<const char*> names;
    std::uint32_t error;
    const char* message;
  } cases[] = {
      {{}, 0x3002A,
       "2610-348 There are no class persistent attributes defined for the resource class ZEQ.TestGlobal.\n"},
      {{"Owner"}, 0x30025, "2610-343 The attribute array contains an undefined attribute name at index 0: Owner.\n"},
  };
  for (const Case& k : cases) {
    auto [error, message] = error_of(session(LCCB_SCOPE_LOCAL, -1), query(k.names));
    EXPECT_EQ(error, k.error) << k.message;
    // The whole text must match here, index, attribute name and final newline included, unlike the
    // prefix tests elsewhere.
    EXPECT_EQ(message, k.message);
  }
}

TEST_F(CommandsInDomains, NodeNamesAndLocatorsGoThroughTheDomainsNodeTable) {
  auto online = [&](std::vector<const char*> nodes) {
    CmdRecord c(0x80000035, ++id_, 68);
    // The resource itself is on node 0x2002 (number 7) and is of class 200; the names in the list
    // say where it may go online and are looked up apart from the handle.
    put_handle(c, node_handle(200, 0x2002));
    c.texts(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, nodes.data(), static_cast<std::uint32_t>(nodes.size()));
    return c.finish();
  };
  auto define = [&](const char* cls, std::vector<Value> v, const Bytes& data) {
    CmdRecord c(0x0000001a, ++id_, 48);
    c.text(tavp::kOffCmdDefineClassOff, cls);
    values(c, tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals, v);
    // The data area is added only when a value points into it. Values such as Port carry their
    // number directly and need none.
    if (!data.empty()) c.data(data);
    return c.finish();
  };
  // These stand before the cases because each anchor needs the area's size: one id gives 16 bytes.
  // Id 0x9999 is in no table entry, so it is well formed but not configured.
  Bytes one = u64_array({0x2002}), unknown = u64_array({0x9999});
  // The names are padded with zeros to 8 bytes, while their anchors give length 4: three letters
  // and the terminating zero.
  Bytes pda = {'P', 'D', 'A', 0, 0, 0, 0, 0}, pdx = {'P', 'D', 'X', 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes cmd;
    std::uint32_t error;
    const char* message;
  } cases[] = {
      {"a configured node name", online({"m7", "m8"}), 0, "<accepted>"},
      {"an unknown node name", online({"m7", "nobody"}), 0x30045, "2610-377 A command argument specified the node name nobody"},
      {"the locator's node id", define("ZEQ.TestRsrc", {{"NodeIDs", KZ_UINT64_ARRAY, anchor(0, one.size())}}, one), 0, "<accepted>"},
      {"a node id the domain does not have", define("ZEQ.TestRsrc", {{"NodeIDs", KZ_UINT64_ARRAY, anchor(0, unknown.size())}}, unknown),
       0x30048, "2610-383 The value of the locator attribute NodeIDs is invalid.\n"},
      {"no locator outside local scope", define("ZEQ.TestRsrc", {{"Port", KZ_INT32, 1}}, {}), 0x3002D,
       "2610-351 The locator attribute NodeIDs was not included in the Define Resource command for the class ZEQ.TestRsrc.\n"},
      {"a globalized class without its peer domain", define("ZEQ.TestGlobal", {{"Size", KZ_UINT64, 1}}, {}), 0x3004A,
       "2610-385 The ActivePeerDomain attribute was not included in the Define Resource command for the class ZEQ.TestGlobal.\n"},
      {"a peer domain that is not active", define("ZEQ.TestGlobal", {{"ActivePeerDomain", KZ_CHAR_PTR, anchor(0, 4)}}, pdx), 0x3004B,
       "2610-386 The PDX value of the ActivePeerDomain attribute is not a configured Peer Domain name.\n"},
      {"an active peer domain", define("ZEQ.TestGlobal", {{"ActivePeerDomain", KZ_CHAR_PTR, anchor(0, 4)}}, pda), 0, "<accepted>"},
  };
  for (const Case& k : cases) {
    auto [error, message] = error_of(dm(), k.cmd);
    EXPECT_EQ(error, k.error) << k.what;
    EXPECT_EQ(message.rfind(k.message, 0), 0u) << k.what << ": " << message;
  }

  // What the accepted ones became: the online's node ids, the define's one target node.
  Result r = run(dm(), {online({"m7", "m8"})});
  ASSERT_EQ(r.blocks.size(), 1u);
  cmd_trkng_blk* b = r.blocks[0];
  ASSERT_TRUE(b->ctb_xcb && b->ctb_xcb->used == 2);
  const std::uint8_t* rec = b->ctb_xcb->slots[1].addr;
  std::uint64_t id7, id8;
  std::size_t n = b->ctb_xcb->slots[1].length;
  ASSERT_GE(n, 16u);
  // The node ids stand at the very end of the manager's record, 8 bytes each, in the order the
  // names were given. With a record of n bytes, m7's id is at n - 16 and m8's at n - 8, hence the
  // length check before.
  std::memcpy(&id7, rec + n - 16, 8);
  std::memcpy(&id8, rec + n - 8, 8);
  EXPECT_EQ(id7, 0x2002u);
  EXPECT_EQ(id8, 0x2003u);
  r = run(dm(), {define("ZEQ.TestRsrc", {{"NodeIDs", KZ_UINT64_ARRAY, anchor(0, one.size())}}, one)});
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_TRUE(r.blocks[0]->ctb_flags & CTB_SINGLE_NODE);
  // The define named id 0x2002 and the block carries number 7, so the id went through the domain's
  // node table. A locator with a single id makes a single-node command.
  EXPECT_EQ(r.blocks[0]->ctb_node, 7);
  EXPECT_EQ(r.blocks[0]->ctb_kind, 4);
  r = run(dm(), {define("ZEQ.TestGlobal", {{"ActivePeerDomain", KZ_CHAR_PTR, anchor(0, 4)}}, pda)});
  ASSERT_EQ(r.blocks.size(), 1u);
  // A define for a globalized class is directed by its peer domain, so the block has a peer-domain
  // tracking block, where the define above has one target node.
  ASSERT_TRUE(r.blocks[0]->ctb_ptb);
  EXPECT_TRUE(r.blocks[0]->ctb_flags & CTB_GLOBALIZED);
}

TEST_F(CommandsInDomains, ASelectStringNamingNodesTargetsThemAndReachesTheManagerInNodeIds) {
  auto enumerate = [&](const char* select) {
    CmdRecord c(0x00000009, ++id_, 40);
    c.text(tavp::kOffCmdClassOff, "ZEQ.TestRsrc");
    c.text(tavp::kOffCmdSelectOff, select);
    return c.finish();
  };
  Result r = run(dm(), {enumerate("NodeNameList == 'm7' && Port > 1")});
  ASSERT_EQ(r.blocks.size(), 1u) << (r.responses.empty() ? "" : "refused");
  cmd_trkng_blk* b = r.blocks[0];
  EXPECT_TRUE(b->ctb_flags & CTB_SINGLE_NODE);
  EXPECT_EQ(b->ctb_node, 7);
  const xcb_slot& s = b->ctb_xcb->slots[1];
  // Puts the 16-bit field together from two bytes, low byte first; the select text follows at
  // offset 8 of the same record.
  EXPECT_EQ(s.addr[4] | s.addr[5] << 8, 0x4007) << "an enumeration with a select string";
  // 8194 is 0x2002, the id of m7, in decimal. The client's own condition is wrapped in
  // parentheses, so that adding the variety in front cannot change how its operators bind.
  EXPECT_STREQ(reinterpret_cast<const char*>(s.addr + 8), "(Variety |< {1}) && (NodeIDs == {8194} && Port > 1)")
      << "node names become node ids; the session's variety is added";
  r = run(dm(), {enumerate("NodeNameList |< {'m7', 'm8'}")});
  ASSERT_EQ(r.blocks.size(), 1u);
  ASSERT_TRUE(r.blocks[0]->ctb_nodes);
  // Nodes 7 and 8 are consecutive numbers and are merged into one range, 7 to 8, instead of two
  // ranges of one node.
  EXPECT_EQ(r.blocks[0]->ctb_nodes->ranges.size(), 1u);
  EXPECT_EQ(r.blocks[0]->ctb_nodes->ranges[0].first, 7);
  EXPECT_EQ(r.blocks[0]->ctb_nodes->ranges[0].last, 8);
  // A complement counts only configured nodes: naming none of them fails
  // before the inversion could make it every node.
  r = run(dm(), {enumerate("!(NodeIDs |< {0x2002})")});
  ASSERT_EQ(r.blocks.size(), 1u);
  ASSERT_TRUE(r.blocks[0]->ctb_nodes);
  ASSERT_EQ(r.blocks[0]->ctb_nodes->ranges.size(), 2u) << "every node but node 7";
  // The configured nodes are 3, 7 and 8; without 7 there remain 3 and 8, which are not neighbours
  // and so form two ranges.
  EXPECT_EQ(r.blocks[0]->ctb_nodes->ranges[0].first, 3);
  EXPECT_EQ(r.blocks[0]->ctb_nodes->ranges[1].first, 8);
  auto [none, none_text] = error_of(dm(), enumerate("!(NodeIDs |< {0x9999})"));
  EXPECT_EQ(none, 0x30012u) << none_text;
  EXPECT_EQ(none_text,
            "2610-382 The following select string does not contain any configured node IDs:\n!(NodeIDs |< {0x9999})\n");
  auto [error, message] = error_of(dm(), enumerate("NodeNameList == 5"));
  // Only the upper half of the error is compared, as the kind of error is what matters here; the
  // message check pins down the reason.
  EXPECT_EQ(error & 0xFFFF0000u, 0x60000u) << message;
  EXPECT_NE(message.find("a text cannot be compared with a number"), std::string::npos) << message;
}

// ActivePeerDomain names peer domains only where a session sees several, in
// the management domain's scope: there a selection by it targets the nodes of
// the domains it names. A peer-domain session's select string naming it is
// left to the resource managers (its nodes all share the one peer domain) and
// the command goes to the class's nodes, never to an empty or foreign list.
TEST_F(CommandsInDomains, ActivePeerDomainInASelectStringTargetsNodesOnlyInTheManagementDomainsScope) {
  auto* pd = new dcfg_table;
  pd->type = DCFG_PEER_NODE;
  // Node 0x2001 is in both tables under different numbers, 3 in the management domain and 1 in
  // this one. Numbers 7 and 8, the members of PDA, do not exist here, so a target list made from
  // PDA would name nodes this domain does not have.
  pd->entries = {entry(0x2001, 1, {"p1"}), entry(0x3002, 2, {"p2"})};
  install_domain_table(DOMAIN_PEER, pd);
  auto enumerate = [&](const char* select) {
    CmdRecord c(0x00000009, ++id_, 40);
    c.text(tavp::kOffCmdClassOff, "ZEQ.TestRsrc");
    c.text(tavp::kOffCmdSelectOff, select);
    return c.finish();
  };
  Result r = run(session(LCCB_SCOPE_SR, DOMAIN_PEER), {enumerate("ActivePeerDomain == 'PDA'")});
  ASSERT_EQ(r.blocks.size(), 1u) << (r.responses.empty() ? "" : "refused");
  // Both checks are needed: a selection can become a node list or, for one node, the single-node
  // flag, and neither may be set here.
  EXPECT_FALSE(r.blocks[0]->ctb_nodes) << "no node list: the class's nodes";
  EXPECT_FALSE(r.blocks[0]->ctb_flags & CTB_SINGLE_NODE);
  r = run(dm(), {enumerate("ActivePeerDomain == 'PDA'")});
  ASSERT_EQ(r.blocks.size(), 1u) << (r.responses.empty() ? "" : "refused");
  ASSERT_TRUE(r.blocks[0]->ctb_nodes) << "the nodes of peer domain PDA";
  ASSERT_EQ(r.blocks[0]->ctb_nodes->ranges.size(), 1u);
  // The members of PDA given in SetUp, 7 and 8, as one range of management-domain numbers.
  EXPECT_EQ(r.blocks[0]->ctb_nodes->ranges[0].first, 7);
  EXPECT_EQ(r.blocks[0]->ctb_nodes->ranges[0].last, 8);
}

// A globalized class's command in the management domain's scope that selects
// no peer domain goes to every peer domain of the management domain: its
// tracking block has one entry for each, with the domain's preferred node and
// its members' count plus one as the tries left; naming one by its select
// string keeps only that one.
TEST_F(CommandsInDomains, AGlobalizedCommandSelectingNoPeerDomainGoesToEveryPeerDomain) {
  // PDB has the single member 3, so the two domains differ in both preferred node and count: PDA
  // gives {7, 3} from two members plus one, and PDB gives {3, 2} from one member plus one.
  add_mnpd("PDB", 0x2222, {3});
  auto enumerate = [&](const char* select) {
    CmdRecord c(0x00000009, ++id_, 40);
    c.text(tavp::kOffCmdClassOff, "ZEQ.TestGlobal");
    // Without a select string the field's offset is not written at all, which is a different input
    // from an empty string.
    if (select) c.text(tavp::kOffCmdSelectOff, select);
    return c.finish();
  };
  auto refresh = [&] {
    CmdRecord c(0x0000001c, ++id_, 36);
    c.text(tavp::kOffCmdClassOff, "ZEQ.TestGlobal");
    return c.finish();
  };
  struct Case {
    const char* what;
    Bytes cmd;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;  // (preferred node, count)
  } cases[] = {
      {"enumerate without a select string", enumerate(nullptr), {{7, 3}, {3, 2}}},
      {"enumerate naming another attribute", enumerate("Name == 'x'"), {{7, 3}, {3, 2}}},
      {"refresh", refresh(), {{7, 3}, {3, 2}}},
      {"enumerate naming PDB", enumerate("ActivePeerDomain == 'PDB'"), {{3, 2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Result r = run(dm(), {k.cmd});
    ASSERT_EQ(r.blocks.size(), 1u) << (r.responses.empty() ? "" : "refused");
    const peer_domain_trkng_blk* p = r.blocks[0]->ctb_ptb;
    ASSERT_TRUE(p);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> got;
    // The entries are compared as a list, so their order counts too: PDA, added in SetUp, comes
    // before PDB.
    for (const ptb_entry& e : p->entries) got.push_back({e.pref_node, e.count});
    EXPECT_EQ(got, k.entries);
    EXPECT_FALSE(p->nodes) << "the class has no NodeIDs: no free nodes";
    // The test fails only if all three bits of 0xA8 are set together; one or two of them may be
    // set.
    EXPECT_NE(r.blocks[0]->ctb_flags & 0xA8, 0xA8u) << "not an enumeration of nothing";
  }
}

TEST_F(CommandsInDomains, AnOrderedGroupBecomesOneManagerMessageWithEachCommandsPermissions) {
  auto query = [&](std::uint16_t node_cls, std::vector<const char*> names) {
    CmdRecord c(0x8000000c, ++id_, 60);
    put_handle(c, node_handle(node_cls, 0x2002));
    c.texts(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, names.data(), static_cast<std::uint32_t>(names.size()));
    return c.finish();
  };
  auto action = [&](const char* name) {
    CmdRecord c(0x80000033, ++id_, 64);
    put_handle(c, node_handle(200, 0x2002));
    c.text(tavp::kOffCmdActionOff, name);
    return c.finish();
  };
  // A braced list is evaluated from left to right, so the first query gets id_ - 1 and the second
  // id_, which the slot checks below rely on.
  Result r = run(dm(), {query(200, {"Name"}), query(200, {"Port", "Tags"})}, true);
  ASSERT_EQ(r.rc, 0);
  ASSERT_TRUE(r.responses.empty());
  ASSERT_EQ(r.blocks.size(), 1u) << "one block for the whole group";
  cmd_trkng_blk* b = r.blocks[0];
  EXPECT_EQ(b->ctb_nslots, 2);
  EXPECT_EQ(b->ctb_kind, 4);
  EXPECT_EQ(b->ctb_slots[0].slot_cmd_id, id_ - 1);
  EXPECT_EQ(b->ctb_slots[1].slot_cmd_id, id_);
  const xmit_cb* x = b->ctb_xcb;
  // One slot for the message header and one for each of the two commands.
  ASSERT_EQ(x->used, 3u);
  const std::uint8_t* h = x->slots[0].addr;
  // The header is 56 bytes and then 8 for each command, so 72 for two. The entries at offsets 56
  // and 64 each start with the place of their command.
  std::uint32_t header = 56 + 8 * 2;
  EXPECT_EQ(word(h, 4 * 5), 2u) << "command count";
  EXPECT_EQ(word(h, 4 * 10), header) << "offset of the shared data";
  EXPECT_EQ(word(h, 4 * 8), 0xFFFFFFFFu);
  std::uint32_t shared = word(h, 4 * 7);
  EXPECT_EQ(word(h, 56), header + shared) << "the first command follows the shared data";
  // Offsets count from the start of the message, across slots: the second command begins after the
  // header, the shared data and the whole first command.
  EXPECT_EQ(word(h, 64), header + shared + x->slots[1].length);
  // The first word holds the length of the complete message with 0x02000000 combined into it; the
  // lengths here are far below that bit, so the two do not overlap.
  EXPECT_EQ(word(h, 0), (header + shared + x->slots[1].length + x->slots[2].length) | 0x02000000u);
  ASSERT_EQ(ctb_handles(b)->size(), 2u) << "each command's own handle is kept";

  // The access check reads each action's own permissions.
  r = run(dm(), {action("Restart"), action("Ping")}, true);
  ASSERT_EQ(r.blocks.size(), 1u);
  // The index is the command's slot in the block. Restart needs 0x100 and Ping needs nothing, so a
  // value taken for the whole group would fail one of the two checks.
  EXPECT_EQ(cmd_required_perms(r.blocks[0], 0), 0x100u);
  EXPECT_EQ(cmd_required_perms(r.blocks[0], 1), 0u);
  // The second command of another class spoils the group at once.
  r = run(dm(), {query(200, {"Name"}), query(201, {"Name"})}, true);
  EXPECT_TRUE(r.blocks.empty());
  // No block is made, yet both commands are answered: the first with 0x30001 although it is
  // correct by itself, the second with 0x3002C for its other class.
  ASSERT_EQ(r.responses.size(), 2u);
  EXPECT_EQ(word(r.responses[0].data(), tavp::kOffRspError), 0x30001u);
  EXPECT_EQ(word(r.responses[1].data(), tavp::kOffRspError), 0x3002Cu);
}

// Every offset of a list may name the same text: the dispatcher measures what a
// command's lists name, at most twice the record, before anything is copied,
// and closes the connection of a command that names more. The same lists with
// each name written out are taken (validated and answered as usual).
TEST_F(CommandsInDomains, ListsThatNameOneLongTextOverAndOverCloseTheConnection) {
  // The sizes make the two forms differ widely: 64 names of 1501 bytes with their terminators are
  // 96064 bytes when written out, while an aliased record holds the long text once.
  constexpr std::uint32_t n = 64;
  const std::string long_name(1500, 'n');
  const std::vector<const char*> one_name = {long_name.c_str()};
  const std::vector<const char*> all_names(n, long_name.c_str());
  // Points the n offsets from `array` (every `stride` bytes) at the first one's text.
  auto alias = [](Bytes r, std::size_t count_off, std::size_t array, std::size_t stride) {
    std::uint32_t first = word(r.data(), array);
    std::uint32_t count = n;
    std::memcpy(r.data() + count_off, &count, 4);
    for (std::uint32_t i = 1; i < n; ++i) std::memcpy(r.data() + array + stride * i, &first, 4);
    return r;
  };
  // A record with a list at (count_off, array): all n names written out, or
  // one name and room for n offsets.
  auto listed = [&](std::uint32_t code_word, std::size_t fixed, std::size_t count_off, std::size_t array, bool honest,
                    const std::function<void(CmdRecord&)>& rest) {
    CmdRecord c(code_word, ++id_, fixed);
    rest(c);
    // Writes the last of the 64 offsets, at array + 252, so that the room for all of them exists
    // before the record is finished. With one name, texts fills just the first offset, and alias
    // would otherwise write over whatever follows.
    c.u32(array + 4 * (n - 1), 0);
    const auto& names = honest ? all_names : one_name;
    c.texts(count_off, array, names.data(), static_cast<std::uint32_t>(names.size()));
    Bytes r = c.finish();
    return honest ? r : alias(r, count_off, array, 4);
  };
  auto qdef = [&](bool honest) {
    return listed(0x00000011, 52, tavp::kOffCmdQdefNameCount, tavp::kOffCmdQdefNameOffs, honest,
                  [](CmdRecord& c) { c.text(tavp::kOffCmdQdefClassOff, "ZEQ.TestRsrc"); });
  };
  auto query = [&](bool honest) {
    return listed(0x8000000c, 60, tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs, honest,
                  [&](CmdRecord& c) { put_handle(c, node_handle(200, 0x2002)); });
  };
  auto reg = [&](bool honest) {
    return listed(0x48000003, 68, tavp::kOffCmdRegAttrCount, tavp::kOffCmdRegAttrOffs, honest, [](CmdRecord& c) {
      c.text(tavp::kOffCmdClassOff, "ZEQ.TestRsrc");
      c.text(tavp::kOffCmdExprOff, "Port > 1");
    });
  };
  auto online = [&](bool honest) {
    return listed(0x80000035, 68, tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs, honest,
                  [&](CmdRecord& c) { put_handle(c, node_handle(200, 0x2002)); });
  };
  auto pd_action = [&](bool honest) {
    // The list starts right after the 72 bytes of the fixed part, and its count and name offsets
    // are relative to that place.
    const std::size_t pd = 72;
    return listed(0x0400003d, 72, pd + tavp::kOffPdListCount, pd + tavp::kOffPdListNames, honest, [&](CmdRecord& c) {
      c.text(tavp::kOffCmdClassOff, "ZEQ.TestGlobal");
      c.text(tavp::kOffCmdActionOff, "Sync");
      c.u32(tavp::kOffCmdFlags, tavp::kCmdFlagPeerDomains);
      c.u32(tavp::kOffCmdPdListOff, static_cast<std::uint32_t>(pd));
    });
  };
  auto define_names = [&](bool honest) {
    CmdRecord c(0x0000001a, ++id_, 48);
    c.text(tavp::kOffCmdDefineClassOff, "ZEQ.TestRsrc");
    // In the aliased form the other 63 names are short, which keeps the record small, and alias
    // then turns their offsets to the first name. The step is the size of a whole attribute value,
    // since each value begins with its name's offset.
    std::vector<Value> v(n, Value{honest ? long_name.c_str() : "x", KZ_INT32, 1});
    v[0].name = long_name.c_str();
    values(c, tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals, v);
    Bytes r = c.finish();
    return honest ? r : alias(r, tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals, tavp::kAttrValueSize);
  };
  // NodeNameList's value: an array of n anchors into the data area.
  auto define_node_names = [&](bool honest) {
    CmdRecord c(0x0000001a, ++id_, 48);
    c.text(tavp::kOffCmdDefineClassOff, "ZEQ.TestRsrc");
    // The count and 64 anchors take 8 + 512 = 520 bytes, and the texts start there.
    std::uint32_t texts_at = 8 + 8 * n;
    Bytes area(texts_at, 0);
    std::memcpy(area.data(), &n, 4);
    for (std::uint32_t i = 0; i < n; ++i) {
      // The place is taken before the text is added, when the area's size is still where this text
      // will begin: 520, then 2021, then 3522. In the aliased form every anchor says 520 and the
      // text is added once.
      std::uint32_t at = static_cast<std::uint32_t>(honest ? area.size() : texts_at);
      if (honest || i == 0) area.insert(area.end(), long_name.c_str(), long_name.c_str() + long_name.size() + 1);
      std::uint32_t len = static_cast<std::uint32_t>(long_name.size() + 1);
      // The address is asked for anew after the insert, which may have moved the area's memory.
      std::memcpy(area.data() + 8 + 8 * i, &at, 4);
      std::memcpy(area.data() + 12 + 8 * i, &len, 4);
    }
    values(c, tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals,
           {{"NodeNameList", KZ_CHAR_PTR_ARRAY, anchor(0, texts_at)}});
    c.data(area);
    return c.finish();
  };
  struct Case {
    const char* what;
    std::function<Bytes(bool)> make;
  } cases[] = {
      {"names of a definition query", qdef},       {"attribute names of a query", query},
      {"attribute names of a registration", reg},  {"node names of an online command", online},
      {"peer-domain names", pd_action},            {"attribute names of a define", define_names},
      {"node names in a define's data area", define_node_names},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes honest = k.make(true), aliased = k.make(false);
    // Guards the test itself: the aliased record must stay under 12000 bytes, an eighth of the
    // 96000 it names, so that it is well past the limit of twice its size.
    ASSERT_LT(aliased.size() * 8, std::size_t{n} * long_name.size()) << "the aliased record is small";
    // A return of 0 means that the connection goes on, not that the command succeeded; unknown
    // names are refused in a response. The written-out record is longer than the names it holds,
    // so it stays within the limit.
    EXPECT_EQ(run(dm(), {honest}).rc, 0) << "the names written out are taken";
    EXPECT_EQ(run(dm(), {aliased}).rc, -1) << "the names that all name one text close the connection";
  }
}

}  // namespace
