// What a domain's nodes put into the trusted host list: each node with a
// key enters its first node name (when it has one; never its resource name)
// and then its addresses in its interface list's order (the reverse of the
// interface table's); a node without a key enters nothing. The same nodes as
// the targets of a remote operation on those outside the daemon group: a
// node without a node number counts as number 0, and each target has its
// addresses in the table's order. A tree without the node table is no
// domain's: its node list is refused, not empty. Each of these leaves its
// numbered entry and exit (or failure) records in the trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/remote/domain_targets.h"
#include "hostauth/thlist/thl_list_file.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "proto/dcfg/table_file.h"
#include "tests/domainmgrd/support/dmg_trace_capture.h"
#include "tests/domainmgrd/support/online_domain.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

class DomainTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dmgtrust" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cfg");
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ / "cfg").c_str(), 1);
    thl_ = (root_ / "cfg" / "kz_has.thl").string();
    std::ofstream(thl_).flush();
    ::setenv("DIZUR_TESTING_THL_FILE", thl_.c_str(), 1);
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestTrust", 1, nullptr, 0, 1);
  }
  void TearDown() override {
    rmcp_.reset();
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_CFG_DIR");
    ::unsetenv("DIZUR_TESTING_THL_FILE");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void node(norq_rmf2v::RMVerUpd* vu, const char* name, std::uint64_t id, int number, const std::string& key,
                   const std::vector<std::string>& names) {
    kz_resource_handle_t rh{};
    rh.header = 3;
    rh.id4 = static_cast<std::uint32_t>(id);
    PeerNodeRccp::addNode(vu, name, rh, id, number, "2.5.5.0", key, names);
  }
  static NetIfInfo nic(std::uint64_t node, const char* ip) {
    NetIfInfo i;
    i.name = "eth0";
    i.nodeId = node;
    i.ipAddr = ip;
    i.subnetMask = "255.255.255.0";
    i.heartbeatActive = 1;
    i.flags = kMarkAdd;
    return i;
  }
  // The names the list holds, in file order.
  std::vector<std::string> listed() {
    sec_thlist_s* l = nullptr;
    EXPECT_EQ(sec_get_thl_list_opts(&l, hostauth::kListUnsorted), 0);
    std::vector<std::string> names;
    for (sec_thlist_s* e = l; e; e = e->stl_next) names.push_back(e->stl_hostname ? e->stl_hostname : "");
    sec_release_thl_list(l);
    // The list is built at its head: the last record read comes first.
    return {names.rbegin(), names.rend()};
  }

  // Three nodes and their interfaces, committed: alpha (two node names, a
  // key, two interfaces), beta (a key, no node names), gamma (no key).
  std::unique_ptr<norq_rmf2v::RMVerUpd> domain() {
    static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef},
                                         {RM_VU_OBJ_CLASS, kObjNetworkInterface, &networkInterfaceClassDef}};
    auto vu = std::make_unique<norq_rmf2v::RMVerUpd>(objects, 2, rmcp_.get(), "dmgtrust", nullptr);
    node(vu.get(), "alpha-resource", 0xa1, 1, std::string(16, 'a'), {"alpha", "alphanet"});
    node(vu.get(), "beta-resource", 0xb2, 2, std::string(16, 'b'), {});
    node(vu.get(), "gamma", 0xc3, 3, "", {"gamma"});
    std::vector<NetIfInfo> ifs = {nic(0xa1, "10.0.0.1"), nic(0xa1, "10.0.1.1"), nic(0xb2, "10.0.0.2"),
                                  nic(0xc3, "10.0.0.3")};
    updateNetIfInfo(ifs, vu.get(), 5, rmcp_.get());
    unsigned char* buf = nullptr;
    unsigned len = 0;
    vu->getUpdates(&buf, &len);
    vu->clearUpdates();
    vu->applyUpdates(buf, len);
    vu->commitUpdates(buf, len);
    std::free(buf);
    return vu;
  }


  fs::path root_;
  std::string thl_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
};


TEST_F(DomainTrust, FirstNodeNameThenAddressesAndNoResourceName) {
  auto vu = domain();
  dmgtest::TraceCapture trace;
  updDomainTHL(vu.get());
  EXPECT_EQ(listed(), (std::vector<std::string>{"alpha", "10.0.1.1", "10.0.0.1", "10.0.0.2"}));
  std::vector<int> ids = trace.ids();
  EXPECT_EQ(ids.front(), 415);
  EXPECT_EQ(ids.back(), 416) << trace.text();
}

// The monitoring daemon's table of the domain's nodes, written whole from
// the tree: every node with names, a number and an id (a names list of
// empty texts counts, and gives no name); a tree without node rows writes
// nothing and is no failure.
TEST_F(DomainTrust, TheMonitoringDaemonsTableFromTheTreesNodes) {
  ::setenv("OPCTL_SOCKET_DIR", (root_ / "no-controller").c_str(), 1);  // written in place
  ::setenv("OPCTL_BUSY_WAIT", "1", 1);
  std::ofstream(root_ / "cfg" / "node_identity") << "node_id 0x00000000000000a1\nnode_number 1\n";
  const fs::path table = root_ / "IW" / "cfg" / "kztav.srcntbl";
  static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef},
                                       {RM_VU_OBJ_CLASS, kObjNetworkInterface, &networkInterfaceClassDef}};
  norq_rmf2v::RMVerUpd empty(objects, 2, rmcp_.get(), "dmgnonode", nullptr);
  EXPECT_EQ(setTAVDomainDefn(empty.getTree()), 0);
  EXPECT_FALSE(fs::exists(table)) << "a tree without nodes wrote the table";

  auto vu = domain();
  {
    unsigned char* buf = nullptr;
    unsigned len = 0;
    node(vu.get(), "delta", 0xd4, 4, "", {""});
    vu->getUpdates(&buf, &len);
    vu->clearUpdates();
    vu->applyUpdates(buf, len);
    vu->commitUpdates(buf, len);
    std::free(buf);
  }
  EXPECT_EQ(setTAVDomainDefn(vu->getTree()), 0);
  std::ifstream f(table, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  dcfg_file_image img;
  ASSERT_EQ(dcfg_parse_table(b.data(), b.size(), 4, &img), DCFG_FILE_OK);
  std::map<std::uint64_t, std::vector<std::string>> got;
  for (const auto& n : img.nodes) got[n.node_id] = n.names;
  EXPECT_EQ(got, (std::map<std::uint64_t, std::vector<std::string>>{
                     {0xa1, {"alpha", "alphanet"}}, {0xc3, {"gamma"}}, {0xd4, {}}}))
      << "beta has no names list";
  ::unsetenv("OPCTL_SOCKET_DIR");
  ::unsetenv("OPCTL_BUSY_WAIT");
}

// A node added or given a new key enters only its own entries, with its
// node id in the entry record; without the list's file the rewrite fails
// and the failure record ends the trace.
TEST_F(DomainTrust, OneNodeEntersOnlyItsOwnEntries) {
  auto vu = domain();
  dmgtest::TraceCapture trace;
  updNodeTHL(vu->getTree(), 0xb2);
  EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.2"})) << "beta has no node names";
  updNodeTHL(vu->getTree(), 0xc3);
  EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.2"})) << "gamma has no key";
  updNodeTHL(vu->getTree(), 0xa1);
  EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.2", "alpha", "10.0.1.1", "10.0.0.1"}));
  std::vector<int> ids = trace.ids();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids.front(), 418);
  EXPECT_EQ(ids.back(), 419) << trace.text();
  EXPECT_NE(trace.text().find("0x00000000000000b2"), std::string::npos) << trace.text();
  fs::remove(thl_);
  EXPECT_THROW(updNodeTHL(vu->getTree(), 0xa1), norq_rmf::RMOperError);
  EXPECT_EQ(trace.ids().back(), 420) << trace.text();
  EXPECT_FALSE(fs::exists(thl_)) << "the rewrite made a list that was not there";
}

// The messaging library of the group and monitoring daemons sends from a
// node's first address and tries the others in the table's order: each
// node's addresses are listed in heartbeat order (eth0 before eth1), not in
// the interface rows' order, which the latest grouping of interfaces left.
TEST_F(DomainTrust, TheDaemonsNodeTablesListANodesAddressesInHeartbeatOrder) {
  static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef},
                                       {RM_VU_OBJ_CLASS, kObjNetworkInterface, &networkInterfaceClassDef}};
  norq_rmf2v::RMVerUpd vu(objects, 2, rmcp_.get(), "dmgprm", nullptr);
  node(&vu, "alpha", 0xa1, 1, std::string(16, 'a'), {"alpha"});
  node(&vu, "beta", 0xb2, 2, std::string(16, 'b'), {"beta"});
  auto named = [](NetIfInfo i, const char* name) {
    i.name = name;
    return i;
  };
  // Rows as a grouping leaves them: network B's interfaces first.
  std::vector<NetIfInfo> ifs = {named(nic(0xb2, "10.0.2.2"), "eth1"), named(nic(0xa1, "10.0.2.1"), "eth1"),
                                named(nic(0xa1, "10.0.1.1"), "eth0"), named(nic(0xb2, "10.0.1.2"), "eth0")};
  updateNetIfInfo(ifs, &vu, 5, rmcp_.get());
  unsigned char* buf = nullptr;
  unsigned len = 0;
  vu.getUpdates(&buf, &len);
  vu.clearUpdates();
  vu.applyUpdates(buf, len);
  vu.commitUpdates(buf, len);
  std::free(buf);
  EXPECT_EQ(prmNodeTable(vu.getTree(), 12348),
            "# node  address  port, written by the domain manager\n"
            "1 10.0.1.1 12348\n1 10.0.2.1 12348\n2 10.0.1.2 12348\n2 10.0.2.2 12348\n");
}

TEST_F(DomainTrust, ATreeWithoutTheNodeTableIsRefusedNotEmpty) {
  static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjNetworkInterface, &networkInterfaceClassDef}};
  norq_rmf2v::RMVerUpd vu(objects, 1, rmcp_.get(), "dmgnonodes", nullptr);
  dmgtest::TraceCapture trace;
  try {
    getNodeList(vu.getTree());
    ADD_FAILURE() << "a tree without the node table gave a node list";
  } catch (const norq_rmf::RMOperError& e) {
    char* text = nullptr;
    ASSERT_EQ(cu_get_errmsg_1(e.getError(), &text), 0);
    std::string message = text ? text : "";
    cu_rel_errmsg_1(text);
    EXPECT_NE(message.find("pTable"), std::string::npos) << message;
    EXPECT_STREQ(e.getFunction(), "PeerNodeRccp::getNodeList");
  }
  EXPECT_THROW(getNodeInfo(vu.getTree(), nullptr, {}), norq_rmf::RMOperError);
  EXPECT_EQ(trace.ids(), (std::vector<int>{0x1ab, 0x1ad, 0x1a8, 0x1ab, 0x1ad, 0x1aa})) << trace.text();
  EXPECT_THROW(updDomainTHL(&vu), norq_rmf::RMOperError);
  EXPECT_EQ(trace.ids().back(), 417) << "the trusted host list's update failed";
  // Nor is its node id map empty: a change built on it would number no node.
  EXPECT_THROW(getNodeIdMap(vu.getTree(), 0, false), norq_rmf::RMOperError);
  EXPECT_THROW(lookupNodeNumberFromTree(0xb1, &vu), norq_rmf::RMOperError);
}

// The files that follow an installed configuration: each failure is raised,
// so that a fetch fails its target and InitConfig its action.
TEST_F(DomainTrust, AnInstalledConfigurationWhoseFilesCannotFollowIsAFailure) {
  auto vu = domain();
  dmgtest::OnlineDomain d("dmgtrust", vu.get());
  const fs::path table = root_ / "dmgtrust" / "cfg" / "kz_prm.gs.nodes";
  struct Case {
    const char* what;
    bool list, tableDir;
    bool raises;
  } cases[] = {
      {"no trusted host list", false, true, true},
      {"the group daemon's table cannot be written", true, false, true},
      {"everything in place", true, true, false},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(thl_, ec);
    if (c.list) std::ofstream(thl_).flush();
    fs::remove_all(table.parent_path(), ec);
    if (c.tableDir) fs::create_directories(table.parent_path());
    bool raised = false;
    try {
      configInstalled(&d, vu.get());
    } catch (const norq_rmf::RMOperError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises) << c.what;
    if (!c.raises) {
      EXPECT_EQ(listed().size(), 4u) << c.what;
      EXPECT_TRUE(fs::exists(table)) << c.what;
    }
  }
}

TEST_F(DomainTrust, TheNodesOutsideTheGroupAsTargets) {
  auto vu = domain();
  std::vector<NodeInfo> nodes = getNodeList(vu->getTree(), nullptr, kWithInterfaces);
  ASSERT_EQ(nodes.size(), 3u);
  ASSERT_EQ(nodes[0].interfaces.size(), 2u);
  EXPECT_EQ(nodes[0].interfaces[0].ipAddr, "10.0.1.1") << "each node's interfaces run against the table's order";

  std::unique_ptr<TAVTargetVector> t = getNodeInfo(vu->getTree(), nullptr, {2});
  ASSERT_EQ(t->getNumTargets(), 2);
  auto* alpha = static_cast<HarvestInfo*>(t->getTargetByIndex(0));
  EXPECT_STREQ(alpha->getName(), "alpha-resource");
  EXPECT_EQ(alpha->getNodeNumber(), 1u);
  EXPECT_TRUE(alpha->hasBeenSeeded());
  ASSERT_EQ(alpha->getNumIpAddrs(), 2);
  EXPECT_STREQ(alpha->getIpAddr(0), "10.0.0.1");
  EXPECT_STREQ(alpha->getIpAddr(1), "10.0.1.1");
  EXPECT_STREQ(t->getTargetByIndex(1)->getName(), "gamma");
  EXPECT_EQ(getNodeInfo(vu->getTree(), nullptr, {1, 2, 3})->getNumTargets(), 0) << "every node is a member";
  EXPECT_EQ(getNodeInfo(vu->getTree(), nodeIdSelect(0xb2).c_str(), {})->getNumTargets(), 1);
  dmgtest::TraceCapture trace;
  getNodeInfo(vu->getTree(), nullptr, {});
  std::vector<int> ids = trace.ids();
  EXPECT_EQ(ids.front(), 0x1a8);
  EXPECT_EQ(ids.back(), 0x1a9) << trace.text();
}

}  // namespace
