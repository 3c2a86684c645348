// The harvest's two passes against fake kernel listings: which rows are
// updated (and which attributes, notified or not), added with which
// heartbeat word, or deleted; that an interface named lo... is left out;
// and what the domain receives: changed records keeping or losing their
// group, new interfaces heartbeated unless virtual or bonded, gone ones
// flagged deleted, an interface made anew sent as a deletion and an
// addition carrying the old group, and the states of interfaces that are
// not heartbeated.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/domainmgrd/netif/harvest_support.h"

namespace {

using namespace harvesttest;

// Runs the local pass with a handle source that starts at 500 on each call. The rows in these
// tests carry small ids, so an id2 of 500 or more marks a row the pass created itself. The rows
// are taken by value, so a caller can run several passes from the same starting table.
LocalPassResult local(const std::vector<KernelInterface>& k, std::vector<NetIfInfo> rows) {
  std::uint32_t next = 500;
  return harvestLocalPass(k, std::move(rows), rules(), [&] { return handle(next++); });
}

// The result points into r.records, so it is valid only while r lives and is not assigned again.
// Null means the pass left no record of that name.
const HarvestRecord* named(const LocalPassResult& r, const std::string& name) {
  for (const HarvestRecord& h : r.records)
    if (h.info.name == name) return &h;
  return nullptr;
}

// An update refers to its record by index into r.records and carries no name of its own, so the
// name is looked up through that index. Null means the pass made no update for the interface.
const RowUpdate* updateOf(const LocalPassResult& r, const std::string& name) {
  for (const RowUpdate& u : r.updates)
    if (r.records[u.record].info.name == name) return &u;
  return nullptr;
}

// Each case gives the pass one row and one kernel interface of the same name, so the row is
// matched and neither added nor deleted. The attribute lists are compared as vectors, so their
// order counts too: the address comes before the subnet, and the mask before the subnet.
TEST(HarvestLocalPass, MatchedRowsChangeAttributeByAttribute) {
  // The stored row is point-to-point with a destination, while the listing in its case has neither
  // the point-to-point flag nor a destination address. That leaves the variety as the one
  // attribute to change.
  NetIfInfo p2p = row("ppp0", "192.168.9.1", "192.168.9.0", 4);
  p2p.variety = kVarietyP2P;
  p2p.dstAddr = "192.168.9.2";
  NetIfInfo foreign = row("eth3", "10.0.3.1", "10.0.3.0", 5);
  // Differs from kNode, the id the rules give for this node, so the pass has to write the node's
  // id into the row.
  foreign.nodeId = 0x99;
  NetIfInfo grouped = row("eth4", "10.0.4.1", "10.0.4.0", 6, 0, "CG1");
  struct Case {
    const char* what;
    NetIfInfo row;
    KernelInterface kernel;
    std::vector<int> changed;
    std::vector<int> notified;
  } cases[] = {
      {"a new address within the subnet: the subnet is written again with the same value",
       row("eth0", "10.0.1.5", "10.0.1.0", 1), kif("eth0", "10.0.1.7"), {kAttrIPAddress, kAttrSubnet},
       {kAttrIPAddress, kAttrSubnet}},
      {"a new mask", row("eth0", "10.0.1.5", "10.0.1.0", 1), kif("eth0", "10.0.1.5", kUpRun, "255.255.0.0"),
       {kAttrSubnetMask, kAttrSubnet}, {kAttrSubnetMask, kAttrSubnet}},
      {"going down changes no value", row("eth0", "10.0.1.5", "10.0.1.0", 1), kif("eth0", "10.0.1.5", kIffUp), {}, {}},
      {"becoming a bonded slave: the heartbeat word, not notified", row("eth0", "10.0.1.5", "10.0.1.0", 1, 1),
       kif("eth0", "10.0.1.5", kUpRun | kIffSlave), {kAttrHeartbeatActive}, {}},
      {"a point-to-point link becomes broadcast: the destination stays", p2p, kif("ppp0", "192.168.9.1"),
       {kAttrVariety}, {kAttrVariety}},
      {"another node's id", foreign, kif("eth3", "10.0.3.1"), {kAttrNodeIDs}, {kAttrNodeIDs}},
      {"a group in the local table is cleared", grouped, kif("eth4", "10.0.4.1"), {kAttrCommGroup}, {kAttrCommGroup}},
  };
  for (const Case& c : cases) {
    LocalPassResult r = local({c.kernel}, {c.row});
    ASSERT_EQ(r.records.size(), 1u) << c.what;
    const HarvestRecord& h = r.records[0];
    // A matched record carries the change mark even when no attribute differs, as in the case of
    // going down. The mark alone therefore does not mean that something must be sent; the domain
    // pass works that out against the domain's own records.
    EXPECT_EQ(h.info.flags, kMarkChange) << c.what;
    // For an interface going down this is where the new state shows: both attribute lists stay
    // empty and upRun turns false.
    EXPECT_EQ(h.upRun, c.kernel.upAndRunning()) << c.what;
    const RowUpdate* u = updateOf(r, c.row.name);
    // No update and an update with an empty list count as the same answer here.
    EXPECT_EQ(u ? u->changed : std::vector<int>{}, c.changed) << c.what;
    EXPECT_EQ(u ? u->notified : std::vector<int>{}, c.notified) << c.what;
    EXPECT_TRUE(r.added.empty() && r.deleted.empty()) << c.what;
  }
  LocalPassResult r = local({kif("eth0", "10.0.1.7")}, {row("eth0", "10.0.1.5", "10.0.1.0", 1)});
  EXPECT_EQ(r.records[0].info.subnetId, "10.0.1.0");
  EXPECT_TRUE(r.updates[0].addressChanged);
  r = local({kif("ppp0", "192.168.9.1")}, {p2p});
  EXPECT_EQ(r.records[0].info.dstAddr, "192.168.9.2");
  // The row starts with word 1, heartbeated. The slave flag sets bits 28 and 29 and clears bit 0,
  // which gives 0x30000000.
  r = local({kif("eth0", "10.0.1.5", kUpRun | kIffSlave)}, {row("eth0", "10.0.1.5", "10.0.1.0", 1, 1)});
  EXPECT_EQ(r.records[0].info.heartbeatActive, 0x30000000u) << "bit 0 never stays beside the slave bit";
}

// With no rows to match, an interface in the listing is either added or left out by its name. The
// names bond0s and elo0 show that the test looks at the beginning of the name: "lo" further inside
// does not leave an interface out.
TEST(HarvestLocalPass, NewInterfacesAreAddedAndThoseNamedLoAreLeftOut) {
  struct Case {
    KernelInterface kernel;
    bool added;
    std::uint32_t hb;
    std::uint32_t variety;
  } cases[] = {
      {kif("eth1", "10.0.2.1"), true, 0, kVarietyPlain},
      {kif("dummy0", "10.0.8.1"), true, 0x20000000u, kVarietyPlain},
      {kif("bond0s", "10.0.5.1", kUpRun | kIffSlave), true, 0x30000000u, kVarietyPlain},
      {kif("ppp1", "192.168.7.1", kUpRun | kIffPointToPoint, "255.255.255.255", "192.168.7.2"), true, 0, kVarietyP2P},
      {kif("lo", "127.0.0.1", kUpRun | kIffLoopback, "255.0.0.0"), false, 0, 0},
      {kif("lom0", "10.0.9.1"), false, 0, 0},  // any name beginning with lo
      {kif("elo0", "10.0.9.2"), true, 0, kVarietyPlain},
  };
  for (const Case& c : cases) {
    LocalPassResult r = local({c.kernel}, {});
    ASSERT_EQ(r.records.size(), c.added ? 1u : 0u) << c.kernel.name;
    if (!c.added) continue;
    const NetIfInfo& n = r.records[0].info;
    // The list of additions holds indexes into r.records, and the single new record is at index 0.
    EXPECT_EQ(r.added, std::vector<std::size_t>{0}) << c.kernel.name;
    EXPECT_EQ(n.flags, kMarkAdd);
    // The local pass leaves bit 0 clear even for a plain interface such as eth1. The domain pass
    // sets it in the record it sends, where the same kind of interface arrives with word 1.
    EXPECT_EQ(n.heartbeatActive, c.hb) << c.kernel.name << ": a new row is never heartbeated";
    EXPECT_EQ(n.variety, c.variety) << c.kernel.name;
    EXPECT_EQ(n.nodeId, kNode);
    EXPECT_EQ(n.rh.id2, 500u) << "a new handle";
    EXPECT_TRUE(r.records[0].upRun);
  }
  LocalPassResult r = local({kif("eth1", "10.0.2.1")}, {});
  EXPECT_EQ(r.records[0].info.subnetId, "10.0.2.0");
  EXPECT_EQ(local({kif("ppp1", "192.168.7.1", kUpRun | kIffPointToPoint, "255.255.255.255", "192.168.7.2")}, {})
                .records[0]
                .info.dstAddr,
            "192.168.7.2");

  // A row of the loopback device that exists is kept up to date.
  r = local({kif("lo", "127.0.0.2", kUpRun | kIffLoopback, "255.0.0.0")}, {row("lo", "127.0.0.1", "127.0.0.0", 9)});
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].info.ipAddr, "127.0.0.2");
}

TEST(HarvestLocalPass, RowsWithoutAKernelInterfaceAreDeletedAndNewRowsComeFirst) {
  // One listing covers the three outcomes: eth0 matches its row, eth1 and eth2 have no row and are
  // added in that order, and the row of eth9 has no interface and goes.
  LocalPassResult r = local({kif("eth0", "10.0.1.5"), kif("eth1", "10.0.2.1"), kif("eth2", "10.0.3.1")},
                            {row("eth0", "10.0.1.5", "10.0.1.0", 1), row("eth9", "10.0.9.1", "10.0.9.0", 2)});
  ASSERT_EQ(r.deleted.size(), 1u);
  // A deletion is given as the handle of the row, here 2 for eth9, since the record itself is no
  // longer in the list.
  EXPECT_EQ(r.deleted[0].id2, 2u);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].info.name, "eth2") << "the newest addition heads the list";
  EXPECT_EQ(r.records[1].info.name, "eth1");
  EXPECT_EQ(r.records[2].info.name, "eth0");
  // The indexes refer to the finished list: 0 is eth2 and 1 is eth1. Additions go to the front, so
  // an index noted for eth1 before eth2 was put ahead of it would name the wrong record.
  EXPECT_EQ(r.added, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(named(r, "eth9"), nullptr);
}

CGInfo cg(const char* name) {
  CGInfo g;
  g.name = name;
  return g;
}

// The records of one node in the domain and in its local table.
struct Node {
  // The domain's copy carries the group and the heartbeat bit. The local rows below are written
  // without them, as the local pass clears a group it finds there.
  std::vector<NetIfInfo> domain;
  std::vector<NetIfInfo> rows;
  // A record may keep its group only while that group is in this list.
  std::vector<CGInfo> groups{cg("CG1"), cg("CG2")};
  // Chains the two passes as a harvest does: the records of the local pass are the input of the
  // domain pass. The local pass works on a copy of rows, so successive calls in a test compare
  // with the same stored rows and do not build on each other.
  DomainPassResult pass(const std::vector<KernelInterface>& kernel) {
    return harvestDomainPass(local(kernel, rows).records, domain, groups, rules());
  }
};

// Looks for name and mark together, because an interface made anew is sent twice under one name,
// once as an addition and once as a deletion.
const NetIfInfo* sent(const DomainPassResult& r, const std::string& name, std::uint32_t flags) {
  for (const NetIfInfo& i : r.send)
    if (i.name == name && i.flags == flags) return &i;
  return nullptr;
}

TEST(HarvestDomainPass, TheDomainGetsWhatChanged) {
  Node n;
  // The local rows have heartbeat word 0 and no group, the domain's records have bit 0 set and a
  // group. These differences are normal and must not count as a change, or an idle node would send
  // its interfaces on each pass.
  n.rows = {row("eth0", "10.0.1.5", "10.0.1.0", 1), row("eth1", "10.0.2.5", "10.0.2.0", 2)};
  n.domain = {row("eth0", "10.0.1.5", "10.0.1.0", 1, 1, "CG1"), row("eth1", "10.0.2.5", "10.0.2.0", 2, 1, "CG2")};

  DomainPassResult r = n.pass({kif("eth0", "10.0.1.5"), kif("eth1", "10.0.2.5")});
  EXPECT_TRUE(r.send.empty()) << "nothing changed, nothing is sent";

  r = n.pass({kif("eth0", "10.0.1.9"), kif("eth1", "10.0.2.5")});
  ASSERT_EQ(r.send.size(), 1u);
  const NetIfInfo* e = sent(r, "eth0", kMarkChange);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ipAddr, "10.0.1.9");
  EXPECT_EQ(e->commGroup, "CG1") << "a new address in the same subnet keeps the group";

  r = n.pass({kif("eth0", "10.0.7.5"), kif("eth1", "10.0.2.5")});
  e = sent(r, "eth0", kMarkChange);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->subnetId, "10.0.7.0");
  EXPECT_EQ(e->commGroup, "") << "another subnet: the domain regroups it";

  // With eth1 missing from the listing, the local pass returns no record for it. The domain pass
  // finds the domain's eth1 without a counterpart and sends that record, which is why the group is
  // still CG2.
  r = n.pass({kif("eth0", "10.0.1.5")});
  ASSERT_EQ(r.send.size(), 1u);
  e = sent(r, "eth1", kMarkDelete);
  ASSERT_NE(e, nullptr) << "a gone interface is sent deleted";
  EXPECT_EQ(e->commGroup, "CG2") << "with the domain's values";

  // The interface itself is unchanged. Only its group CG2 is missing from the list, and that alone
  // is enough for the record to be sent.
  n.groups = {cg("CG1")};
  r = n.pass({kif("eth0", "10.0.1.5"), kif("eth1", "10.0.2.5")});
  e = sent(r, "eth1", kMarkChange);
  ASSERT_NE(e, nullptr) << "its group is gone";
  EXPECT_EQ(e->commGroup, "");
}

TEST(HarvestDomainPass, NewInterfacesAreHeartbeatedUnlessVirtualOrBonded) {
  Node n;
  n.rows = {row("eth0", "10.0.1.5", "10.0.1.0", 1)};
  n.domain = {row("eth0", "10.0.1.5", "10.0.1.0", 1, 1, "CG1")};
  // The three new interfaces take the three paths for the heartbeat word: plain gets bit 0,
  // virtual gets bit 29, and a bonded slave gets bits 28 and 29. The unchanged eth0 is listed as
  // well and must not be among the records sent.
  DomainPassResult r = n.pass({kif("eth0", "10.0.1.5"), kif("eth1", "10.0.2.5"), kif("dummy0", "10.0.8.1"),
                               kif("bond0s", "10.0.5.1", kUpRun | kIffSlave)});
  ASSERT_EQ(r.send.size(), 3u);
  for (const NetIfInfo& i : r.send) EXPECT_EQ(i.flags, kMarkAdd) << i.name;
  EXPECT_EQ(sent(r, "eth1", kMarkAdd)->heartbeatActive, 1u);
  EXPECT_EQ(sent(r, "dummy0", kMarkAdd)->heartbeatActive, 0x20000000u);
  EXPECT_EQ(sent(r, "bond0s", kMarkAdd)->heartbeatActive, 0x30000000u);
  // The domain's record has to name the same resource as the local row, so the handle made in the
  // local pass is carried over and not made again.
  EXPECT_EQ(sent(r, "eth1", kMarkAdd)->rh.id2, 500u) << "with the handle of the local table";
}

// The name and the address agree on both sides, but the handles are 7 and 2. The handle decides
// whether it is the same resource, so this is not a plain change.
TEST(HarvestDomainPass, AnInterfaceMadeAnewIsADeletionAndAnAdditionWithTheOldGroup) {
  Node n;
  n.rows = {row("eth1", "10.0.2.5", "10.0.2.0", 7)};                         // a new local row
  n.domain = {row("eth1", "10.0.2.5", "10.0.2.0", 2, 0x4, "CG2")};  // the old resource, not heartbeated
  DomainPassResult r = n.pass({kif("eth1", "10.0.2.5")});
  ASSERT_EQ(r.send.size(), 2u);
  // The order is part of the result: the addition with the new handle comes first, the deletion of
  // the old handle second.
  EXPECT_EQ(r.send[0].flags, kMarkAdd);
  EXPECT_EQ(r.send[0].rh.id2, 7u);
  EXPECT_EQ(r.send[0].commGroup, "CG2");
  // 0x4 with bit 0 set gives 0x5, so the other bits of the old word survive the replacement.
  EXPECT_EQ(r.send[0].heartbeatActive, 0x5u) << "the old word, bit 0 set again";
  EXPECT_EQ(r.send[1].flags, kMarkDelete);
  EXPECT_EQ(r.send[1].rh.id2, 2u);
}

// Both interfaces go down in the first pass, but only dummy0, whose bit 0 is clear, gets a state
// from the kernel flags.
TEST(HarvestDomainPass, StatesOfInterfacesThatAreNotHeartbeated) {
  Node n;
  n.rows = {row("eth0", "10.0.1.5", "10.0.1.0", 1), row("dummy0", "10.0.8.1", "10.0.8.0", 3, 0x20000000)};
  n.domain = {row("eth0", "10.0.1.5", "10.0.1.0", 1, 1, "CG1"), row("dummy0", "10.0.8.1", "10.0.8.0", 3, 0x20000000)};
  DomainPassResult r = n.pass({kif("eth0", "10.0.1.5", kIffUp), kif("dummy0", "10.0.8.1", kIffUp)});
  EXPECT_TRUE(r.send.empty()) << "going down sends nothing";
  ASSERT_EQ(r.opStates.size(), 1u) << "a heartbeated interface follows the adapter membership instead";
  EXPECT_EQ(r.opStates[0].rh.id2, 3u);
  EXPECT_EQ(r.opStates[0].state, kOpStateOffline);
  // The state is reported again once the interface is running, while the records to send are not
  // affected by it.
  r = n.pass({kif("eth0", "10.0.1.5"), kif("dummy0", "10.0.8.1")});
  ASSERT_EQ(r.opStates.size(), 1u);
  EXPECT_EQ(r.opStates[0].state, kOpStateOnline);
}

TEST(InterfaceOpState, MembershipForHeartbeatedInterfacesKernelFlagsForTheRest) {
  std::vector<KernelInterface> kernel = {kif("eth0", "10.0.1.5"), kif("eth1", "10.0.2.5", kIffUp),
                                         kif("dummy0", "10.0.8.1")};
  MembershipTest members = [](const std::string& a) { return a == "10.0.1.5"; };
  struct Case {
    const char* what;
    NetIfInfo record;
    bool withListing;
    int state;
  } cases[] = {
      {"heartbeated and a member", row("eth0", "10.0.1.5", "", 1, 1), true, kOpStateOnline},
      {"heartbeated, up and running, no member", row("eth1", "10.0.2.5", "", 2, 1), true, kOpStateOffline},
      {"not heartbeated, up and running", row("dummy0", "10.0.8.1", "", 3), true, kOpStateOnline},
      {"not heartbeated, up but not running", row("eth1", "10.0.2.5", "", 2), true, kOpStateOffline},
      {"not heartbeated, not listed: kept", row("eth7", "10.0.7.5", "", 4), true, kOpStateKeep},
      {"not heartbeated, no listing: kept", row("dummy0", "10.0.8.1", "", 3), false, kOpStateKeep},
  };
  // The name is passed apart from the record because the resource may have another name than the
  // record, as the second half of this test shows.
  for (const Case& c : cases)
    EXPECT_EQ(interfaceOpState(c.record, c.record.name, members, c.withListing ? &kernel : nullptr), c.state) << c.what;
  // Every record of the node at once: a record without a resource is
  // skipped, the resource's own name is looked up in the listing, another
  // node's interface that is not heartbeated keeps its state.
  NetIfInfo other = row("eth1", "10.0.2.9", "", 6);
  // The listing has an eth1 that is not running, so without the check of the node id this record
  // would wrongly be reported offline.
  other.nodeId = kNode + 1;
  // Handle 5 has no resource. Handle 4 is recorded as eth7, which is not in the listing, but its
  // resource is called dummy0, which is.
  ResourceNameOf nameOf = [](const NetIfInfo& r) -> std::optional<std::string> {
    if (r.rh.id2 == 5) return std::nullopt;
    if (r.rh.id2 == 4) return std::string("dummy0");
    return r.name;
  };
  // The records come in with the handles 1, 4, 5, 6 and 2. Handle 5 is skipped although its
  // address is a member, 6 belongs to the other node, and the remaining three keep their order.
  std::vector<OpStateChange> all = reEvaluateOpStates(
      {row("eth0", "10.0.1.5", "", 1, 1), row("eth7", "10.0.7.5", "", 4), row("eth0", "10.0.1.5", "", 5, 1), other,
       row("eth1", "10.0.2.5", "", 2)},
      nameOf, members, &kernel, kNode);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rh.id2, 1u);
  EXPECT_EQ(all[0].state, kOpStateOnline);
  EXPECT_EQ(all[1].rh.id2, 4u) << "the resource's name, dummy0, is up and running";
  EXPECT_EQ(all[1].state, kOpStateOnline);
  EXPECT_EQ(all[2].rh.id2, 2u);
  EXPECT_EQ(all[2].state, kOpStateOffline);
}

}  // namespace
