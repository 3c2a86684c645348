// Guards the node groups without a monitoring daemon: the member checks as a
// table of cases (names that are not nodes, missing or unvalidated nested
// groups, repeats, a list and a selection together), names that carry
// selection syntax matching only themselves, the expanded lists of
// selection groups and of the groups nesting them following node changes,
// changes of a group whose row is gone answered as failed, and an expanded
// list that could not be stored left unannounced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "nodefleetd/nodegroup/nodegroup_defs.h"
#include "nodefleetd/nodegroup/nodegroup_rccp.h"
#include "nodefleetd/nodegroup/nodegroup_rcp.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "tests/nodefleetd/support/fleet_fixture.h"
#include "tests/nodefleetd/support/trace_capture.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace nodefleet;
using fleettest::Attrs;
using Names = std::vector<std::string>;

Names sorted(Names v) {
  std::sort(v.begin(), v.end());
  return v;
}

class NodeGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    rmcp_ = std::make_unique<fleettest::TestRmcp>(tree_.registry());
    new FleetCtrlRccp(kFleetCtrlClass, RM_OBJECT_BASIC, rmcp_.get());
    new MNNetworkInterfaceRccp(kMNIfClass, RM_OBJECT_BASIC, rmcp_.get());
    mn_ = new ManagedNodeRccp(kManagedNodeClass, RM_OBJECT_BASIC, rmcp_.get());
    ng_ = new NodeGroupRccp(kNodeGroupClass, RM_OBJECT_BASIC, rmcp_.get());
  }
  void node(const char* host, const char* mode = nullptr) {
    Attrs a;
    a.text(kMnHostname, host);
    if (mode) a.text(kMnMode, mode);
    norq_rmf2v::lockRccp lock(mn_);
    cu_error_t* e = nullptr;
    kz_resource_handle_t* h = mn_->createResource(nullptr, a.data(), a.size(), &e);
    ASSERT_TRUE(h) << rmtesting::err_of(e).text;
    std::free(h);
  }
  rmtesting::Err group(Attrs& a) {
    rmtesting::Define d;
    ng_->defineResource(&d, nullptr, a.data(), a.size());
    return d.err;
  }
  rmtesting::Err group(const std::string& name, const Names& members, unsigned validate) {
    Attrs a;
    a.text(kNgName, name).u32(kNgValidateNodes, validate).texts(kNgMemberList, members);
    return group(a);
  }
  Names expanded(const char* name) {
    norq_rmf2v::lockRccp lock(ng_);
    return sorted(ng_->getExpMemList(name));
  }
  bool eventually(const char* name, const Names& want) {
    for (int i = 0; i < 50; ++i) {
      if (expanded(name) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  fleettest::PrivateTree tree_;
  std::unique_ptr<fleettest::TestRmcp> rmcp_;
  ManagedNodeRccp* mn_ = nullptr;
  NodeGroupRccp* ng_ = nullptr;
};

TEST_F(NodeGroups, MembersAreChecked) {
  node("n1");
  ASSERT_EQ(group("base", {"n1"}, 1).id, 0);
  ASSERT_EQ(group("loose", {"anything"}, 0).id, 0);
  struct {
    const char* name;
    Names members;
    unsigned validate;
    int msg;  // 0: accepted
  } cases[] = {
      {"c1", {"nosuch"}, 1, 22},   {"c2", {"n1' || Hostname?='*"}, 1, 22},
      {"c3", {"+nogroup"}, 0, 56}, {"c4", {"+loose"}, 1, 24},
      {"c5", {"n1", "n1"}, 0, 15}, {"c6", {"+base", "n1"}, 1, 0},
      {"c7", {"+loose"}, 0, 0},    {"base", {"n1"}, 1, 13},
  };
  for (auto& c : cases) {
    rmtesting::Err e = group(c.name, c.members, c.validate);
    EXPECT_EQ(e.msg, c.msg) << c.name << ": " << e.text;
  }
  EXPECT_EQ(expanded("c6"), Names{"n1"});
  EXPECT_EQ(expanded("c7"), Names{"anything"});

  Attrs both;
  both.text(kNgName, "b").texts(kNgMemberList, {"n1"}).text(kNgSelectStr, "Hostname=='n1'");
  EXPECT_EQ(group(both).msg, 17);
  Attrs unvalidated;
  unvalidated.text(kNgName, "u").u32(kNgValidateNodes, 0).text(kNgSelectStr, "Hostname=='n1'");
  EXPECT_EQ(group(unvalidated).msg, 53);
  Attrs broken;
  broken.text(kNgName, "s").text(kNgSelectStr, "Hostname==");
  EXPECT_EQ(group(broken).msg, 16);
}

TEST_F(NodeGroups, NamesWithSelectionSyntaxMatchOnlyThemselves) {
  node("n1");
  ASSERT_EQ(group("base", {"n1"}, 1).id, 0);
  // Taken as a selection, either name would match "base" and be refused as taken.
  for (const char* name : {"x' || Name?='*", "x\" || Name?=\"*"}) {
    rmtesting::Err e = group(name, {"n1"}, 1);
    EXPECT_EQ(e.id, 0) << name << ": " << e.text;
    EXPECT_EQ(expanded(name), Names{"n1"}) << name;
  }
  EXPECT_EQ(expanded("base"), Names{"n1"});
}

TEST_F(NodeGroups, SelectionGroupsAndTheirNestersFollowTheNodes) {
  node("n1", "MinManaged");
  node("n2");
  Attrs sel;
  sel.text(kNgName, "gs").text(kNgSelectStr, "Mode==\"MinManaged\"");
  ASSERT_EQ(group(sel).id, 0);
  ASSERT_EQ(group("gm", {"+gs", "n9"}, 0).id, 0);
  EXPECT_EQ(expanded("gs"), Names{"n1"});
  EXPECT_EQ(expanded("gm"), (Names{"n1", "n9"}));

  auto r = mn_->getRcpByHostname("n2");
  ASSERT_TRUE(r);
  Attrs change;
  change.text(kMnMode, "MinManaged");
  cu_error_t* err = nullptr;
  ASSERT_EQ(r->updateAttributeValues(change.data(), change.size(), &err), 0) << rmtesting::err_of(err).text;
  r = ManagedNodeRccp::Reserved();
  EXPECT_TRUE(eventually("gs", {"n1", "n2"})) << "the selection is run again after a node change";
  EXPECT_TRUE(eventually("gm", {"n1", "n2", "n9"})) << "and so are the groups nesting it";
}

TEST_F(NodeGroups, AChangeOfAGroupWhoseRowIsGoneIsAnsweredAsFailed) {
  node("n1");
  ASSERT_EQ(group("g", {"n1"}, 1).id, 0);
  std::vector<kz_resource_handle_t> rows = ng_->rowsNamed("g");
  ASSERT_EQ(rows.size(), 1u);
  auto* rcp = static_cast<NodeGroupRcp*>(ng_->findRcpByHandle(&rows[0]));
  ASSERT_NE(rcp, nullptr);
  ASSERT_TRUE(ng_->table()->deleteRowByHandle(rows[0]));

  Attrs change;
  change.text(kNgName, "renamed");
  rmtesting::Ids ids;
  rcp->setAttributeValues(&ids, change.data(), change.size());
  EXPECT_TRUE(ids.completed);
  ASSERT_EQ(ids.items.size(), 1u) << "a change that wrote nothing is not answered as done";
  EXPECT_EQ(ids.items[0].first, kNgName);
  EXPECT_EQ(ids.items[0].second.id, kErrNoResource) << ids.items[0].second.text;

  // The member actions fail as the framework's request does: by the exception.
  Attrs members;
  members.texts(0, {"n1"});
  std::vector<unsigned char> b(KZ_SD_SIZE(1));
  auto* in = reinterpret_cast<kz_structured_data_t*>(b.data());
  in->count = 1;
  in->elements[0].type = KZ_CHAR_PTR_ARRAY;
  in->elements[0].value = members.data()[0].rm_value;
  rmtesting::Action rem;
  EXPECT_THROW(rcp->invokeAction(&rem, kNgRemMembers, in), std::exception)
      << "RemMembers that wrote nothing is not answered as done";
}

// The row of "g" goes while its object stays; the object then reads its name
// as "", and a group renamed "" expands to a list other than the (unreadable)
// stored one. The write of that list fails: nothing may be sent on for it (a
// send to the monitoring daemon's table would show in the trace as the table
// entry refused for the empty name).
TEST_F(NodeGroups, AnExpansionThatCannotBeStoredIsNotAnnounced) {
  node("n1");
  node("n2");
  ASSERT_EQ(group("g", {"n1"}, 1).id, 0);
  ASSERT_EQ(group("h", {"n2"}, 1).id, 0);
  std::vector<kz_resource_handle_t> g = ng_->rowsNamed("g"), h = ng_->rowsNamed("h");
  ASSERT_EQ(g.size(), 1u);
  ASSERT_EQ(h.size(), 1u);
  auto* rcp = static_cast<NodeGroupRcp*>(ng_->findRcpByHandle(&g[0]));
  ASSERT_NE(rcp, nullptr);
  fleettest::TraceCapture trace;
  {
    norq_rmf2v::lockRccp lock(ng_);
    kz_value_t empty{};
    empty.ptr_char = const_cast<char*>("");
    ASSERT_TRUE(write_row(ng_->table(), &h[0], {"Name"}, {&empty}));
    ASSERT_TRUE(ng_->table()->deleteRowByHandle(g[0]));
    rcp->updateExpMemList(0, 1);
  }
  EXPECT_EQ(trace.text().find("sendAllNodeGroupsTAVD::"), std::string::npos)
      << "a list that was never stored was sent on:\n" << trace.text();
}

// Rows the class still holds in its cache when it ends go to the registry;
// when that fails, the cluster log says so (the expanded lists written since
// the last write-back would be gone without a word).
TEST_F(NodeGroups, CachedRowsThatCannotBeWrittenAtTheEndAreLogged) {
  struct Log : ClusterLog {
    std::vector<std::string> functions;
    void recordV(int, const char*, va_list) override { functions.push_back("?"); }
    void recordTexts(int, const char*, const char* const* inserts, unsigned n) override {
      functions.push_back(n ? inserts[0] : "");
    }
  } log;
  ASSERT_EQ(group("g1", {}, 0).id, 0);
  ng_->table()->sync();
  // A pending row the registry refuses: its key is taken.
  std::vector<kz_resource_handle_t> rows = ng_->table()->getHandles();
  ASSERT_EQ(rows.size(), 1u);
  kz_value_t key{}, name{};
  key.ptr_rsrc_handle = &rows[0];
  name.ptr_char = const_cast<char*>("g1-again");
  const char* names[] = {"ResourceHandle", "Name"};
  const kz_value_t* values[] = {&key, &name};
  kz_data_type_t types[] = {KZ_RSRC_HANDLE_PTR, KZ_CHAR_PTR};
  ng_->table()->addRow(names, values, types, 2);
  set_cluster_log(&log);
  rmcp_.reset();
  set_cluster_log(nullptr);
  EXPECT_NE(std::find(log.functions.begin(), log.functions.end(), "NodeGroupRccp::~NodeGroupRccp"),
            log.functions.end())
      << "a failed write of cached rows is not silent";
}

}  // namespace
