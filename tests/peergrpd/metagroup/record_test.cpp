// Guards the metagroup record and its indexes: the member list's order
// defines the group leader, member records stay in step with the per-node
// index, leaving members are reported to the broadcast layer only where it
// must know, insertion and deletion lists stay sorted with their merge rules,
// node numbers outside the table stop the daemon, and the indexes of all
// groups and of pending insertions find and remove what they hold; the
// record's block prints alike on the trace and on a standard stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "peergrpd/broadcast/group/mg_group_list.h"
#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group_hooks.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_inserted_groups.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/metagroup/mg_node_id_list.h"
#include "peergrpd/metagroup/mg_record_hooks.h"
#include "peergrpd/runtime/delayed_job.h"

namespace {

// A file-scope vector because the nodeDown hook is a plain function that carries no fixture
// pointer. SetUp empties it, so each test sees only its own reports, in the order they came.
std::vector<int> gDown;

int recordDown(PBGroup*, MGNodeInfo* n) {
  gDown.push_back(n->nodeNum);
  return 0;
}

// Gives each test a fresh record of reported departures and makes this daemon node 2, so amIGL is
// true exactly where node 2 heads the member list. Groups built with Make are kept in made and
// released at the end.
class Record : public ::testing::Test {
 public:
  void SetUp() override {
    gDown.clear();
    PBGroupBroadcastHooks hooks;
    hooks.nodeDown = recordDown;
    PBGroupHooks::SetBroadcastHooks(hooks);
    gMyNodeId = NodeId(2, SequenceNum(1));
  }
  // Drops the one reference each group was created with. A test must therefore not give up that
  // reference itself for a group it got from Make.
  void TearDown() override {
    for (MGGroup* g : made) g->decrementRefCount();
  }
  // Builds a group whose members join in the order given, not in numeric order, so the first entry
  // of nodes becomes the leader. The back pointer is set before the append because
  // MGGroupsInNode::append receives only the member record and has no other way to learn the
  // group.
  MGGroup* Make(const char* name, GroupNum num, std::vector<int> nodes) {
    auto* g = new MGGroup(name);
    g->currentGroupToken = GroupId(num, SequenceNum(1));
    for (int n : nodes) {
      auto* r = new MGNodeInfo(NodeId(static_cast<NodeNum>(n), SequenceNum(1)));
      r->groupBackPointer = g;
      MGGroupsInNode::append(r, false);
    }
    made.push_back(g);
    return g;
  }
  std::vector<int> Order(MGGroup* g) {
    std::vector<int> out;
    g->nodeInfoList.forEach([&](MGNodeInfo* n) { out.push_back(n->nodeNum); });
    return out;
  }
  std::vector<MGGroup*> made;
};

TEST_F(Record, FirstMemberLeadsAndTheNextOldestFollows) {
  // Node 5 leads although node 2 has a lower number, since list position decides. Removing 9
  // leaves 5, 2; removing 5 then leaves this node, 2, at the head.
  MGGroup* g = Make("alpha", 3, {5, 2, 9});
  EXPECT_EQ(g->groupGL()->nodeNum, 5);
  EXPECT_FALSE(g->amIGL());
  g->nodeInfoList.remove(MGGroupsInNode::lookup(3, 9, MGGroupsInNode::kDontOmitFailedNodes), false);
  EXPECT_EQ(g->groupGL()->nodeNum, 5) << "removing a middle member changed the leader";
  g->nodeInfoList.remove(g->groupGL(), false);
  EXPECT_EQ(g->groupGL()->nodeNum, 2);
  EXPECT_TRUE(g->amIGL());
  // Only the list's remove was called, so a null result shows that the list takes the record out
  // of the per-node index as well.
  EXPECT_EQ(MGGroupsInNode::lookup(3, 5, MGGroupsInNode::kDontOmitFailedNodes), nullptr)
      << "a removed member is still in the node index";
  MGGroup* empty = Make("empty", 4, {});
  EXPECT_EQ(empty->groupGL(), nullptr);
  EXPECT_FALSE(empty->amIGL());
  // A walk over an empty list yields null at once, but is still closed with its end call like any
  // other walk.
  EXPECT_EQ(empty->initIterationMGNodeInfoList(), nullptr);
  empty->endIterationMGNodeInfoList();
}

TEST_F(Record, AppendingARecordTwiceChangesNothing) {
  MGGroup* g = Make("beta", 3, {1, 2});
  MGNodeInfo* one = g->groupGL();
  g->nodeInfoList.append(one, false);
  EXPECT_EQ(Order(g), (std::vector<int>{1, 2}));
  // The second record has a different incarnation, 2 instead of 1, and is still refused: one node
  // number may have one record per group. A refused record stays with the caller, hence the delete
  // at the end.
  auto* dup = new MGNodeInfo(NodeId(1, SequenceNum(2)));
  dup->groupBackPointer = g;
  EXPECT_FALSE(MGGroupsInNode::append(dup, false)) << "a node got a second record in one group";
  EXPECT_EQ(Order(g), (std::vector<int>{1, 2}));
  delete dup;
}

TEST_F(Record, RemovalIsReportedToTheBroadcastLayerOnlyWhereItMustKnow) {
  MGGroup* plain = Make("gamma", 3, {1, 2, 3});
  MGGroup* ns = Make("ZtheNameServerXY", 0, {1, 2, 3});
  // Set on both lists alike, so this flag cannot explain why one removal is reported and the other
  // is not.
  plain->nodeInfoList.pbsKnowsAboutThisList = true;
  ns->nodeInfoList.pbsKnowsAboutThisList = true;
  MGNodeInfo* nsThree = MGGroupsInNode::lookup(0, 3, MGGroupsInNode::kDontOmitFailedNodes);
  nsThree->nodeStatus = MGNodeInfo::kPresumedDown;
  ns->nodeInfoList.remove(nsThree, false);
  EXPECT_TRUE(gDown.empty()) << "a presumed-down name-server member was reported again";
  plain->nodeInfoList.remove(MGGroupsInNode::lookup(3, 3, MGGroupsInNode::kDontOmitFailedNodes), false);
  EXPECT_EQ(gDown, std::vector<int>{3});
  // With this set, removing node 2 from the same group adds nothing, so the report of node 3
  // remains the only one.
  plain->MGData.awaitingDeleteDone = 1;
  plain->nodeInfoList.remove(MGGroupsInNode::lookup(3, 2, MGGroupsInNode::kDontOmitFailedNodes), false);
  EXPECT_EQ(gDown, std::vector<int>{3}) << "a group awaiting its delete-done reported a member";
}

TEST_F(Record, RemovingTheMemberAnOpenWalkStandsOnKeepsTheWalkGoing) {
  MGGroup* g = Make("delta", 3, {1, 2, 3, 4});
  std::vector<int> walked;
  // The record under the cursor is removed in mid-walk and not touched again by the loop body.
  // iterateNext must still go from 2 to 3 rather than stop or skip a member.
  for (MGNodeInfo* n = g->nodeInfoList.initIteration(); n; n = g->nodeInfoList.iterateNext()) {
    walked.push_back(n->nodeNum);
    if (n->nodeNum == 2) g->nodeInfoList.remove(n, false);
  }
  g->nodeInfoList.endIteration();
  EXPECT_EQ(walked, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Order(g), (std::vector<int>{1, 3, 4}));
}

TEST_F(Record, LookupLeavesOutFailedNameServerMembersUnlessAsked) {
  MGGroup* ns = Make("ZtheNameServerXY", 0, {1, 2, 3, 4});
  struct {
    int node;
    MGNodeInfo::ENsNodeStatus status;
    bool omitted;
  } cases[] = {{1, MGNodeInfo::kUp, false},
               {2, MGNodeInfo::kPresumedDown, true},
               {3, MGNodeInfo::kUnDown, false},
               {4, MGNodeInfo::kPotatoe, true}};
  // The statuses are set through the lookup that omits nobody, because the omitting one may return
  // null for a failed member.
  for (auto& k : cases) MGGroupsInNode::lookup(0, static_cast<unsigned short>(k.node), MGGroupsInNode::kDontOmitFailedNodes)->nodeStatus = k.status;
  for (auto& k : cases) {
    MGNodeInfo* omit = MGGroupsInNode::lookup(0, static_cast<unsigned short>(k.node), MGGroupsInNode::kOmitFailedNodes);
    EXPECT_EQ(omit == nullptr, k.omitted) << "node " << k.node;
    EXPECT_NE(MGGroupsInNode::lookup(0, static_cast<unsigned short>(k.node), MGGroupsInNode::kDontOmitFailedNodes), nullptr);
  }
  (void)ns;
}

TEST_F(Record, NodeNumbersBeyondTheTableStopTheDaemon) {
  // 4095 is the highest node number accepted and 4096 the first refused. Each death check runs its
  // statement in a child process, so the stop does not end the test itself.
  Make("epsilon", 3, {4095});
  EXPECT_NE(MGGroupsInNode::lookup(3, 4095, MGGroupsInNode::kOmitFailedNodes), nullptr);
  EXPECT_DEATH(MGGroupsInNode::lookup(3, 4096, MGGroupsInNode::kOmitFailedNodes), "");
  EXPECT_DEATH(MGGroupsInNode::initIteration(4096), "");
  MGGroup* g = made.back();
  EXPECT_DEATH(MGInsertedGroups::append(g, 4096), "");
}

// Five appends leave three entries. Node 7 goes from failure to voluntary, and node 3 stays
// voluntary when a failure follows, so voluntary wins in either order; extraction then yields 3,
// 5, 7.
TEST_F(Record, DeletionListMergesToVoluntaryAndExtractsInNodeOrder) {
  MGNodeIdList list;
  list.append(7, kDeleteOnFailure);
  list.append(7, kVoluntaryDelete);
  list.append(3, kVoluntaryDelete);
  list.append(3, kDeleteOnFailure);
  list.append(5, kDeleteOnFailure);
  EXPECT_EQ(list.numberOfElements(), 3u);
  unsigned short node;
  EDeleteType type;
  std::vector<std::pair<int, int>> out;
  while (list.extract(node, type)) out.emplace_back(node, type);
  EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{3, kVoluntaryDelete}, {5, kDeleteOnFailure}, {7, kVoluntaryDelete}}));
  // Extracting from the now empty list returns false and must leave the caller's variable as it
  // was.
  NodeId untouched(99, SequenceNum(9));
  EXPECT_FALSE(list.extract(untouched));
  EXPECT_EQ(untouched.nodeNum, 99);
}

TEST_F(Record, GroupListFindsNamesSharingABucket) {
  MGGroup* ab = Make("ab", 5, {});
  MGGroup* ba = Make("ba", 6, {});
  EXPECT_EQ(MGGroup::lookup("ab"), ab);
  EXPECT_EQ(MGGroup::lookup("ba"), ba);
  EXPECT_EQ(MGGroup::lookup("abc"), nullptr);
  int seen = 0;
  // Counts just the two groups made here, so other listed groups would not disturb the result.
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) seen += (g == ab || g == ba);
  MGGroup::endIteration();
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(MGBuriedGroupList.insert(ab)) << "a second group of one name was listed";
  // By name: a new metagroup record, listed; a listed name makes none.
  EXPECT_EQ(nullptr, MGBuriedGroupList.insert("ab"));
  // This local hides the fixture's made vector, so TearDown does not know the group. The test
  // releases it below, which also takes it off the list.
  PBGroup* made = MGBuriedGroupList.insert("bab");
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(MGGroup::lookup("bab"), MGGroup::Of(made));
  MGGroup::Of(made)->decrementRefCount();
  EXPECT_EQ(MGGroup::lookup("bab"), nullptr);
}

TEST_F(Record, CrashedNodeLeavesEveryInsertionListItWaitsIn) {
  std::vector<MGGroup*> gs = {Make("g1", 11, {1}), Make("g2", 12, {1}), Make("g3", 13, {1})};
  for (MGGroup* g : gs) {
    g->insertionList.append(NodeId(9, SequenceNum(1)));
    g->insertionList.append(NodeId(8, SequenceNum(1)));
    // Node 9 alone is entered in the index of pending insertions, although 8 waits in the same
    // lists. The removal names no group and must find all three through this index, leaving 8 in
    // place.
    MGInsertedGroups::append(g, 9);
  }
  MGInsertedGroups::remove(9);
  for (MGGroup* g : gs) {
    SequenceNum inc;
    EXPECT_FALSE(g->insertionList.lookup(9, inc)) << g->name.getText();
    EXPECT_TRUE(g->insertionList.lookup(8, inc)) << g->name.getText();
  }
  MGInsertedGroups::remove(1234);  // nothing recorded: nothing happens
}

TEST_F(Record, ReleasingTheLastReferenceDestroysTheRecord) {
  auto* g = new MGGroup("zeta");
  // Read while the record is alive, since g must not be dereferenced after the last release. The
  // count goes from 1 to 2, back to 1 where the serial still finds the record, then to 0 where it
  // does not.
  std::uint64_t serial = g->Serial();
  g->incrementRefCount();
  g->decrementRefCount();
  EXPECT_EQ(MGGroup::FromSerial(serial), g);
  g->decrementRefCount();
  EXPECT_EQ(MGGroup::FromSerial(serial), nullptr);
  EXPECT_EQ(MGGroup::lookup("zeta"), nullptr);
}

// The printer for a standard stream shows a parked broadcast's container
// and a pending join restart the way the trace printer does.
TEST_F(Record, TheStandardStreamShowsTheParkedBroadcastAndTheRestartJob) {
  struct Job : DelayedJob {
    Job() : DelayedJob("RestartJoinForTheTest", 60, 0, 0) {}
    void main() override {}
  };
  MGLayer l;
  auto* c = new PBContainer(0);
  l.delayedSupplicantBroadcast = new DelayedSupplicantBroadcast(c, kAckRequired);
  // Gives up the test's own reference before printing, so the parked broadcast has to hold one
  // itself for the container to be shown.
  c->DecrementReferenceCount();
  auto* job = new Job;
  l.restartJoinProtocol = job;
  std::ostringstream os;
  os << l;
  const std::string text = os.str();
  EXPECT_NE(text.find("message=Container at "), std::string::npos) << text;
  // The expected text comes from the job's own Describe, so the check follows any change in how a
  // job describes itself.
  EXPECT_NE(text.find("\n restartJoinProtocol = " + job->Describe()), std::string::npos) << text;
}

}  // namespace
