// Guards the managed nodes without a monitoring daemon: what a definition
// fills in and refuses (every rule, both sides of each bound, host names that
// could forge entries elsewhere, more addresses than the node table takes),
// the monitoring daemon's managed-node table following defines, changes and
// removals (and a definition taken back when the table cannot follow), the
// reachability poll following the Mode, which node a request for a host name
// and a node id means, and the notification requests answered under the
// node's lock; a failure after a node's row was added costs only that step
// (the node is defined and its handle answered). The operations no request
// reaches yet: a node made or updated by name or id, a selection's test, all
// handles, a node taking a new id, and whether an event names this server.
// The events of the management servers and of the power status, and the
// trace an administrator reads of each of their steps; cached rows that
// cannot be written when the class ends, in the cluster log.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "proto/dcfg/table_file.h"
#include "tests/nodefleetd/support/fleet_fixture.h"
#include "tests/nodefleetd/support/trace_capture.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace nodefleet;
using fleettest::Attrs;

class ManagedNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    rmcp_ = std::make_unique<fleettest::TestRmcp>(tree_.registry());
    new FleetCtrlRccp(kFleetCtrlClass, RM_OBJECT_BASIC, rmcp_.get());
    ifs_ = new MNNetworkInterfaceRccp(kMNIfClass, RM_OBJECT_BASIC, rmcp_.get());
    mn_ = new ManagedNodeRccp(kManagedNodeClass, RM_OBJECT_BASIC, rmcp_.get());
  }
  // Defines a node: its handle, or none with the error's id and message number.
  bool define(Attrs& a, rmtesting::Err* err = nullptr) {
    norq_rmf2v::lockRccp lock(mn_);
    cu_error_t* e = nullptr;
    kz_resource_handle_t* h = mn_->createResource(nullptr, a.data(), a.size(), &e);
    if (err) *err = rmtesting::err_of(e);
    cu_rel_error_1(e);
    bool ok = h != nullptr;
    std::free(h);
    return ok;
  }
  std::string text(const char* host, const char* column) {
    auto r = mn_->getRcpByHostname(host);
    if (!r) return "<none>";
    std::vector<kz_value_t> v;
    read_row(mn_->table(), r->getResourceHandle(), {column}, &v);
    std::string s = v[0].ptr_char ? v[0].ptr_char : "<null>";
    std::free(v[0].ptr_char);
    return s;
  }
  // Node ids and first addresses of the managed-node table.
  std::map<std::uint64_t, std::string> table() {
    std::ifstream in(tree_.root() + "/cfg/kztav.mntbl", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::uint64_t, std::string> out;
    dcfg_file_image img;
    if (bytes.empty() || dcfg_parse_table(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1, &img))
      return out;
    for (const dcfg_node_rec& n : img.nodes) {
      char t[INET_ADDRSTRLEN] = {};
      in_addr a{};
      a.s_addr = n.addresses.empty() ? 0 : n.addresses[0];
      ::inet_ntop(AF_INET, &a, t, sizeof t);
      out[n.node_id] = t;
    }
    return out;
  }
  fleettest::PrivateTree tree_;
  std::unique_ptr<fleettest::TestRmcp> rmcp_;
  MNNetworkInterfaceRccp* ifs_ = nullptr;
  ManagedNodeRccp* mn_ = nullptr;
};

TEST_F(ManagedNodes, ADefinitionWithOnlyAHostNameGetsTheRest) {
  Attrs a;
  a.text(kMnHostname, "n1");
  ASSERT_TRUE(define(a));
  EXPECT_EQ(text("n1", "Name"), "n1");
  EXPECT_EQ(text("n1", "Mode"), "PreManaged");
  EXPECT_EQ(mn_->fping().isHostInList("n1"), 0) << "only MinManaged nodes are pinged";
  auto r = mn_->getRcpByHostname("n1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getStatus(), 127u);
  EXPECT_EQ(r->getPowerStatus(), 127u);
}

// Rows the class still holds when it ends go to the registry; when that
// fails, the cluster log says so.
TEST_F(ManagedNodes, CachedRowsThatCannotBeWrittenAtTheEndAreLogged) {
  struct Log : ClusterLog {
    std::vector<std::string> functions;
    void recordV(int, const char*, va_list) override { functions.push_back("?"); }
    void recordTexts(int, const char*, const char* const* inserts, unsigned n) override {
      functions.push_back(n ? inserts[0] : "");
    }
  } log;
  Attrs a;
  a.text(kMnHostname, "n1");
  ASSERT_TRUE(define(a));
  mn_->table()->sync();
  // A pending row the registry refuses: its key is taken.
  auto r = mn_->getRcpByHostname("n1");
  ASSERT_TRUE(r);
  kz_resource_handle_t h = *r->getResourceHandle();
  r = ManagedNodeRccp::Reserved();
  kz_value_t key{}, host{};
  key.ptr_rsrc_handle = &h;
  host.ptr_char = const_cast<char*>("n1-again");
  const char* names[] = {"ResourceHandle", "Hostname"};
  const kz_value_t* values[] = {&key, &host};
  kz_data_type_t types[] = {KZ_RSRC_HANDLE_PTR, KZ_CHAR_PTR};
  mn_->table()->addRow(names, values, types, 2);
  set_cluster_log(&log);
  rmcp_.reset();
  set_cluster_log(nullptr);
  ASSERT_FALSE(log.functions.empty()) << "a failed write of cached rows is not silent";
  EXPECT_EQ(log.functions[0], "ManagedNodeRccp::~ManagedNodeRccp");
}

// A node's Status is what the monitoring daemon hears of it: a request to be
// managed that succeeds (it came over another way) makes the node Managed and
// leaves its Status as the daemon last said, or unknown (127) before the
// daemon said anything; a node whose messages the daemon refuses is not heard.
TEST_F(ManagedNodes, ASuccessfulRequestLeavesTheStatusToTheMonitoringDaemon) {
  struct Case {
    const char* host;
    unsigned long long id;
    int heard;  // what the daemon said (-1 nothing)
    unsigned status;
  } cases[] = {{"127.0.0.51", 0x51, -1, 127}, {"127.0.0.52", 0x52, 0, 0}, {"127.0.0.53", 0x53, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Attrs a;
    a.text(kMnHostname, c.host).text(kMnMode, "Managed").u64(kMnUniversalId, c.id);
    rmtesting::Err err;
    ASSERT_TRUE(define(a, &err)) << err.msg << " " << err.text;
    if (c.heard >= 0) mn_->tavHearbeatMsgCB(c.id, static_cast<unsigned>(c.heard));
    mn_->reqNodeMgmtSuccCB(c.host);
    EXPECT_EQ(text(c.host, "Mode"), "Managed");
    auto r = mn_->getRcpByHostname(c.host);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getStatus(), c.status) << "the request is no word of the daemon's";
  }
}

TEST_F(ManagedNodes, EveryDefinitionRuleHolds) {
  Attrs first;
  // A node id enters the node table, so the first node needs a name that resolves.
  first.text(kMnHostname, "localhost").u64(kMnUniversalId, 77).texts(kMnConnectivityIPAddrs, {"198.51.100.50"});
  ASSERT_TRUE(define(first));
  std::vector<std::string> addrs33(33, "10.0.0.1");
  struct Case {
    std::function<void(Attrs&)> fill;
    int id, msg;
  } cases[] = {
      {[](Attrs& a) { a.text(kMnHostname, "x").text(kMnName, "y"); }, 0x10006, 1},
      {[](Attrs& a) { a.text(kMnHostname, "x").u32(kMnVariety, 1); }, 0x10006, 1},
      {[](Attrs& a) { a.text(kMnHostname, "x").text(kMnHostname, "x"); }, 0x18004, 2},
      {[](Attrs& a) { a.text(kMnUserComment, "no host"); }, 0x18006, 5},
      {[](Attrs& a) { a.text(kMnHostname, ""); }, 0x18000, 35},
      {[](Attrs& a) { a.text(kMnHostname, "two words"); }, 0x18000, 35},
      {[](Attrs& a) { a.text(kMnHostname, "evil\n\t* * rw"); }, 0x18000, 35},
      {[](Attrs& a) { a.text(kMnHostname, std::string(256, 'h')); }, 0x18000, 81},
      {[](Attrs& a) { a.text(kMnHostname, "localhost"); }, 0x18000, 6},
      {[](Attrs& a) { a.text(kMnHostname, "x").u64(kMnUniversalId, 77); }, 0x18000, 32},
      {[](Attrs& a) { a.text(kMnHostname, "x").u32(kMnAllowManageRequest, 2); }, 0x10b, 55},
      {[](Attrs& a) { a.text(kMnHostname, "x").u32(kMnConsoleSerialSpeed, 0); }, 0x10b, 70},
      {[](Attrs& a) { a.text(kMnHostname, "x").u32(kMnConsoleSerialSpeed, 230401); }, 0x10b, 70},
      {[&](Attrs& a) { a.text(kMnHostname, "x").texts(kMnConnectivityIPAddrs, addrs33); }, 0x18000, 80},
      {[](Attrs& a) { a.text(kMnHostname, "x").text(kMnAllowManageRequest, "1"); }, 0x10014, 0},
  };
  for (auto& c : cases) {
    Attrs a;
    c.fill(a);
    rmtesting::Err e;
    EXPECT_FALSE(define(a, &e)) << e.text;
    EXPECT_EQ(e.id, c.id) << e.text;
    if (c.msg) {
      EXPECT_EQ(e.msg, c.msg) << e.text;
    }
  }
  EXPECT_EQ(mn_->table()->getHandles().size(), 1u) << "a refused definition writes nothing";
  for (std::uint32_t speed : {1u, 230400u}) {
    Attrs a;
    a.text(kMnHostname, "s" + std::to_string(speed)).u32(kMnConsoleSerialSpeed, speed);
    EXPECT_TRUE(define(a)) << speed;
  }
  Attrs zero;
  zero.text(kMnHostname, "z1").u64(kMnUniversalId, 0);
  Attrs zero2;
  zero2.text(kMnHostname, "z2").u64(kMnUniversalId, 0);
  EXPECT_TRUE(define(zero));
  EXPECT_TRUE(define(zero2)) << "node id 0 is never checked for uniqueness";
}

TEST_F(ManagedNodes, TheNodeTableFollowsDefinesChangesAndRemovals) {
  Attrs a;
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0x1234).texts(kMnConnectivityIPAddrs, {"198.51.100.9"});
  ASSERT_TRUE(define(a));
  EXPECT_EQ(table(), (std::map<std::uint64_t, std::string>{{0x1234, "198.51.100.9"}}));
  EXPECT_EQ(ifs_->table()->getHandles().size(), 1u) << "one interface per address";

  // A node whose name does not resolve cannot enter the table: its definition is taken back.
  Attrs bad;
  bad.text(kMnHostname, "nosuch.invalid").u64(kMnUniversalId, 0x99);
  rmtesting::Err e;
  EXPECT_FALSE(define(bad, &e));
  EXPECT_EQ(e.msg, 36) << e.text;
  EXPECT_FALSE(mn_->getRcpByHostname("nosuch.invalid"));

  // A change of the addresses reaches the table and the interfaces.
  auto r = mn_->getRcpByHostname("localhost");
  ASSERT_TRUE(r);
  Attrs change;
  change.texts(kMnConnectivityIPAddrs, {"198.51.100.10", "198.51.100.11"});
  cu_error_t* err = nullptr;
  EXPECT_EQ(r->updateAttributeValues(change.data(), change.size(), &err), 0) << rmtesting::err_of(err).text;
  cu_rel_error_1(err);
  EXPECT_EQ(table(), (std::map<std::uint64_t, std::string>{{0x1234, "198.51.100.10"}}));
  EXPECT_EQ(ifs_->table()->getHandles().size(), 2u);

  kz_resource_handle_t h = *r->getResourceHandle();
  r = ManagedNodeRccp::Reserved();
  {
    norq_rmf2v::lockRccp lock(mn_);
    mn_->removeResource(h, 0);
  }
  EXPECT_TRUE(table().empty());
  EXPECT_TRUE(ifs_->table()->getHandles().empty());
}

// A rewrite of the whole node table that cannot list the rows wrote nothing:
// it must not read as done, or the start-up would never try again and the
// monitoring daemon would keep whatever table it had.
TEST_F(ManagedNodes, ARewriteThatCannotListTheRowsIsAFailure) {
  Attrs a;
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0x1234).texts(kMnConnectivityIPAddrs, {"198.51.100.9"});
  ASSERT_TRUE(define(a));
  mn_->table()->sync();
  EXPECT_EQ(mn_->sendAllManagedNodesTAVD(), 0);
  // A pending row the registry refuses (its key is taken) fails every read of the table.
  auto r = mn_->getRcpByHostname("localhost");
  ASSERT_TRUE(r);
  kz_resource_handle_t h = *r->getResourceHandle();
  r = ManagedNodeRccp::Reserved();
  kz_value_t key{}, host{};
  key.ptr_rsrc_handle = &h;
  host.ptr_char = const_cast<char*>("again");
  const char* names[] = {"ResourceHandle", "Hostname"};
  const kz_value_t* values[] = {&key, &host};
  kz_data_type_t types[] = {KZ_RSRC_HANDLE_PTR, KZ_CHAR_PTR};
  mn_->table()->addRow(names, values, types, 2);
  EXPECT_NE(mn_->sendAllManagedNodesTAVD(), 0);
  EXPECT_EQ(table(), (std::map<std::uint64_t, std::string>{{0x1234, "198.51.100.9"}})) << "the table as it was";
}

TEST_F(ManagedNodes, TheModeDecidesWhetherTheNodeIsPinged) {
  Attrs a;
  a.text(kMnHostname, "p1").text(kMnMode, "minmanaged-later");
  ASSERT_TRUE(define(a));
  EXPECT_EQ(mn_->fping().isHostInList("p1"), 1) << "any case, anything after";
  auto r = mn_->getRcpByHostname("p1");
  Attrs managed;
  managed.text(kMnMode, "Managed");
  cu_error_t* err = nullptr;
  ASSERT_EQ(r->updateAttributeValues(managed.data(), managed.size(), &err), 0);
  EXPECT_EQ(mn_->fping().isHostInList("p1"), 0);
  struct {
    const char* mode;
    int min;
  } modes[] = {{"MinManaged", 1}, {"MINMANAGED", 1}, {"MinManage", 0}, {"PreManaged", 0}, {nullptr, 0}};
  for (auto& m : modes) EXPECT_EQ(ManagedNodeRccp::isModeMinManaged(m.mode), m.min) << (m.mode ? m.mode : "(null)");
}

TEST_F(ManagedNodes, ARequestMeansTheNodeOfItsIdOrItsNameButNotTwo) {
  Attrs a, b;
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0).texts(kMnConnectivityIPAddrs, {"198.51.100.20"});
  b.text(kMnHostname, "hostB").u64(kMnUniversalId, 0);
  ASSERT_TRUE(define(a));
  ASSERT_TRUE(define(b));
  // Give A an id by a manager's change.
  auto ra = mn_->getRcpByHostname("localhost");
  Attrs mode;
  mode.text(kMnMode, "MinManaged").u64(kMnUniversalId, 0xA);
  cu_error_t* err = nullptr;
  ASSERT_EQ(ra->updateAttributeValues(mode.data(), mode.size(), &err), 0) << rmtesting::err_of(err).text;
  ra = ManagedNodeRccp::Reserved();
  struct {
    const char* host;
    unsigned long long id;
    const char* found;
    int msg;
  } cases[] = {{"localhost", 0xA, "localhost", 0},
               {"newname", 0xA, "localhost", 0},
               {"hostB", 0, "hostB", 0},
               {"hostB", 0xA, nullptr, 33},
               {"nobody", 0xB, nullptr, 0}};
  for (auto& c : cases) {
    cu_error_t* e = nullptr;
    auto r = mn_->hostExists(c.host, c.id, &e);
    EXPECT_EQ(r ? r->getHostName() : std::string(), c.found ? c.found : "") << c.host;
    EXPECT_EQ(rmtesting::err_of(e).msg, c.msg) << c.host;
    cu_rel_error_1(e);
  }
  // All or nothing: one good and one refused value change nothing.
  auto rb = mn_->getRcpByHostname("hostB");
  const std::string before = text("hostB", "UserComment");
  Attrs mixed;
  mixed.text(kMnUserComment, "changed").u32(kMnAllowManageRequest, 5);
  EXPECT_EQ(rb->updateAttributeValues(mixed.data(), mixed.size(), &err), -1);
  EXPECT_EQ(rmtesting::err_of(err).msg, 55);
  cu_rel_error_1(err);
  EXPECT_EQ(text("hostB", "UserComment"), before);
  EXPECT_NE(before, "changed");
}

TEST_F(ManagedNodes, NotificationRequestsAreAnsweredUnderTheNodesLock) {
  Attrs a;
  a.text(kMnHostname, "n1");
  ASSERT_TRUE(define(a));
  auto r = mn_->getRcpByHostname("n1");
  ASSERT_TRUE(r);
  rm_attribute_id_t ids[] = {kMnHostname, kMnHostname, 999};
  rmtesting::Values on;
  r->enablePersResourceAttrsNotification(&on, ids, 3);
  EXPECT_TRUE(on.completed);
  ASSERT_TRUE(on.find(kMnHostname));
  EXPECT_EQ(on.find(kMnHostname)->text, "n1");
  EXPECT_EQ(on.values(), 1) << "an id asked twice is reported once";
  ASSERT_EQ(on.items.size(), 2u);
  int refused = 0;
  for (auto& i : on.items) refused += i.id == 999 && i.err.id == 0x10006;
  EXPECT_EQ(refused, 1) << "an unknown id is refused";

  // Another thread holds the node: the request waits for it.
  std::atomic<bool> held{false};
  std::thread holder([&] {
    norq_rmf2v::lockRcp lock(r.p);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  while (!held) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  rmtesting::Ids off;
  r->disablePersResourceAttrsNotification(&off, ids, 1);
  auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  ASSERT_EQ(off.items.size(), 1u);
  EXPECT_EQ(off.items[0].second.id, 0);
  EXPECT_FALSE(r->testNotificationFlag(kMnHostname));
}

// Monitoring a node gives its five dynamic values at once, each of its own
// type: the change word, Status and PowerStatus (unknown before anything was
// heard), the changed names, and the Mode as InstallStatus ("" once unset).
TEST_F(ManagedNodes, MonitoringANodeGivesItsDynamicValues) {
  Attrs a;
  a.text(kMnHostname, "n1").text(kMnMode, "Managed");
  ASSERT_TRUE(define(a));
  auto r = mn_->getRcpByHostname("n1");
  ASSERT_TRUE(r);
  rm_monitoring_data all[kMnDynCount];
  for (int i = 0; i < kMnDynCount; ++i) all[i] = {i, 0};
  rmtesting::Values m;
  r->startMonitoringResourceAttrs(&m, all, kMnDynCount);
  EXPECT_TRUE(m.completed);
  EXPECT_EQ(m.values(), kMnDynCount);
  struct Want {
    int id;
    kz_data_type_t type;
  } wants[] = {{kMnConfigChanged, KZ_UINT32}, {kMnStatus, KZ_UINT32}, {kMnPowerStatus, KZ_UINT32},
               {kMnChangedAttributes, KZ_CHAR_PTR_ARRAY}, {kMnInstallStatus, KZ_CHAR_PTR}};
  for (const Want& w : wants) {
    const auto* i = m.find(w.id);
    ASSERT_TRUE(i) << w.id;
    EXPECT_EQ(i->type, w.type) << w.id;
  }
  EXPECT_EQ(m.find(kMnStatus)->value.val_uint32, 127u);
  EXPECT_EQ(m.find(kMnPowerStatus)->value.val_uint32, 127u);
  EXPECT_EQ(m.find(kMnInstallStatus)->text, "Managed");

  kz_value_t none{};
  write_row(mn_->table(), r->getResourceHandle(), {"Mode"}, {&none});
  rm_attribute_id_t install = kMnInstallStatus;
  rmtesting::Values again;
  r->reportDynAttributeValues(&install, 1, &again);
  ASSERT_TRUE(again.find(kMnInstallStatus));
  EXPECT_EQ(again.find(kMnInstallStatus)->type, KZ_CHAR_PTR);
  EXPECT_EQ(again.find(kMnInstallStatus)->text, "") << "a Mode that is unset is the empty string";
}

// A node-group class whose callback for a new node fails.
class FailingGroups : public norq_rmf2v::RMRccp, public NodeChangeListener {
 public:
  explicit FailingGroups(norq_rmf2v::RMRmcp* rmcp) : RMRccp(kNodeGroupClass, RM_OBJECT_BASIC, rmcp) {}
  void nodeAddCB() override {
    ++calls;
    throw norq_rmf::RMOperError("FailingGroups::nodeAddCB", __LINE__, __FILE__, "nodeAddCB", 5);
  }
  void nodeAttrChangeCB() override {}
  void nodeDelOrChangeCB(const char*, const char*) override {}
  int sendAllNodeGroupsTAVD() override { return 0; }
  int calls = 0;
};

TEST_F(ManagedNodes, AFailureAfterTheRowWasAddedLeavesTheNodeDefined) {
  auto* groups = new FailingGroups(rmcp_.get());
  Attrs a;
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0x77).texts(kMnConnectivityIPAddrs, {"198.51.100.20"});
  rmtesting::Define d;
  mn_->defineResource(&d, nullptr, a.data(), a.size());
  EXPECT_EQ(groups->calls, 1);
  EXPECT_EQ(d.ends, 1);
  EXPECT_EQ(d.err.msg, 0) << "the node exists: " << d.err.text;
  auto r = mn_->getRcpByHostname("localhost");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::memcmp(r->getResourceHandle(), &d.handle, sizeof d.handle), 0) << "its handle is the one answered";
  EXPECT_EQ(table().count(0x77), 1u) << "and it is in the node table";
  EXPECT_EQ(ifs_->table()->getHandles().size(), 1u) << "the steps before the failing one were made";
}

TEST_F(ManagedNodes, ANodeIsMadeOrUpdatedByItsNameOrId) {
  Attrs a;
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0x51).texts(kMnConnectivityIPAddrs, {"198.51.100.21"});
  cu_error_t* e = nullptr;
  kz_resource_handle_t* made = mn_->createOrUpdateResource("localhost", 0x51, a.data(), a.size(), &e);
  ASSERT_NE(made, nullptr) << rmtesting::err_of(e).text;
  Attrs change;
  change.text(kMnHostname, "localhost").texts(kMnConnectivityIPAddrs, {"198.51.100.22"});
  kz_resource_handle_t* again = mn_->createOrUpdateResource("localhost", 0x51, change.data(), change.size(), &e);
  ASSERT_NE(again, nullptr) << rmtesting::err_of(e).text;
  EXPECT_EQ(std::memcmp(made, again, sizeof *made), 0) << "the node was updated, not made again";
  EXPECT_EQ(table(), (std::map<std::uint64_t, std::string>{{0x51, "198.51.100.22"}}));
  std::free(made);
  std::free(again);

  EXPECT_EQ(mn_->mNodeExists("Hostname==\"localhost\"", &e), 1);
  EXPECT_EQ(mn_->mNodeExists("Hostname==\"other\"", &e), 0);
  EXPECT_EQ(mn_->mNodeExists("NoSuchColumn==1", &e), -1);
  ASSERT_NE(e, nullptr);
  cu_rel_error_1(e);
  kz_value_t all = mn_->getAllRsrcHandles();
  ASSERT_NE(all.ptr_array, nullptr);
  EXPECT_EQ(all.ptr_array->count, 1u);
  for (std::uint32_t i = 0; i < all.ptr_array->count; ++i) std::free(all.ptr_array->elements[i].ptr_rsrc_handle);
  std::free(all.ptr_array);
}

TEST_F(ManagedNodes, ANodeTakingANewIdMovesInTheNodeTable) {
  Attrs a;
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0x61).texts(kMnConnectivityIPAddrs, {"198.51.100.31"});
  ASSERT_TRUE(define(a));
  mn_->updateNodeOnIdentityChange("localhost", 0x62);
  auto r = mn_->getRcpByHostname("localhost");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getHostUniversalId(), 0x62u);
  EXPECT_EQ(table().count(0x61), 0u);
  EXPECT_EQ(table().count(0x62), 1u);
  r = ManagedNodeRccp::Reserved();
  mn_->updateNodeOnIdentityChange("", 0x63);
  mn_->updateNodeOnIdentityChange("nobody", 0x63);
  EXPECT_EQ(table().count(0x62), 1u) << "no node of that name: nothing changes";
}

TEST_F(ManagedNodes, AnEventIsValidWhenItNamesThisServerForANodeOfIt) {
  Attrs a;
  a.text(kMnHostname, "localhost").u64(kMnUniversalId, 0x71).text(kMnManagementServer, "server1");
  ASSERT_TRUE(define(a));
  auto event = [](const char* node, const char* server, std::uint32_t errnum) {
    auto* e = static_cast<mc_event_2_t*>(std::calloc(1, sizeof(mc_event_2_t) + sizeof(mc_attribute_t)));
    e->mc_node_name = const_cast<char*>(node);
    e->mc_error.mc_errnum = errnum;
    e->mc_attrs = reinterpret_cast<mc_attribute_t*>(e + 1);
    e->mc_attr_count = 1;
    e->mc_attrs[0].mc_at_name = const_cast<char*>("Hostname");
    e->mc_attrs[0].mc_at_dtype = KZ_CHAR_PTR;
    e->mc_attrs[0].mc_at_value.ptr_char = const_cast<char*>(server);
    return std::unique_ptr<mc_event_2_t, void (*)(void*)>(e, std::free);
  };
  EXPECT_EQ(mn_->isValidEvent(event("localhost", "server1", 0).get()), 1);
  EXPECT_EQ(mn_->isValidEvent(event("localhost", "server2", 0).get()), 0);
  EXPECT_EQ(mn_->isValidEvent(event("elsewhere", "server1", 0).get()), 0);
  EXPECT_EQ(mn_->isValidEvent(event(nullptr, "server1", 0).get()), 0);
  EXPECT_EQ(mn_->isValidEvent(event("localhost", "", 0x40002).get()), 1) << "an error event naming no server";
  EXPECT_EQ(mn_->isValidEvent(event("localhost", "", 0).get()), 0);
}

// An event of the client library in one block (as the library hands it
// over; the callback frees it): node, error number, flags, attributes.
struct EventAttr {
  const char* name;
  kz_data_type_t type;
  const char* text;
  std::uint32_t number;
};
mc_event_2_t* make_event(const char* node, std::uint32_t errnum, std::uint32_t flags,
                         std::initializer_list<EventAttr> attrs) {
  auto* e = static_cast<mc_event_2_t*>(std::calloc(1, sizeof(mc_event_2_t) + attrs.size() * sizeof(mc_attribute_t)));
  e->mc_node_name = const_cast<char*>(node);
  e->mc_error.mc_errnum = errnum;
  e->mc_event_flags = flags;
  e->mc_attrs = reinterpret_cast<mc_attribute_t*>(e + 1);
  e->mc_attr_count = static_cast<std::uint32_t>(attrs.size());
  std::size_t i = 0;
  for (const EventAttr& a : attrs) {
    mc_attribute_t& m = e->mc_attrs[i++];
    m.mc_at_name = const_cast<char*>(a.name);
    m.mc_at_dtype = a.type;
    if (a.type == KZ_CHAR_PTR)
      m.mc_at_value.ptr_char = const_cast<char*>(a.text);
    else
      m.mc_at_value.val_uint32 = a.number;
  }
  return e;
}

// A node's record of this server going away (the node ended its management)
// makes it PreManaged with node id 0 and takes it out of the node table; the
// same event for another server changes nothing. The trace names each step.
TEST_F(ManagedNodes, AServerRecordGoneFromTheNodeMakesItPreManagedAndTheTraceNamesEachStep) {
  fleettest::TraceCapture trace;
  Attrs a;
  a.text(kMnHostname, "localhost").text(kMnMode, "Managed").u64(kMnUniversalId, 0x81).text(kMnManagementServer,
                                                                                            "server1");
  a.texts(kMnConnectivityIPAddrs, {"198.51.100.81"});
  ASSERT_TRUE(define(a));
  EXPECT_TRUE(trace.inOrder({"Entered ManagedNodeRccp::scheduleTableSync", "Delay Value 1",
                             "Leaving ManagedNodeRccp::scheduleTableSync"}))
      << trace.text();
  ASSERT_EQ(table().count(0x81), 1u);

  const EventAttr other{"Hostname", KZ_CHAR_PTR, "server2", 0};
  ManagedNodeRccp::mgmtSvrCfgChngEvntCB(0, make_event("localhost", 0, MC_EVENT_UNASSIGN, {other}), mn_);
  EXPECT_EQ(text("localhost", "Mode"), "Managed") << "another server's record is not this server's business";
  EXPECT_EQ(table().count(0x81), 1u);

  ManagedNodeRccp::mgmtSvrCfgChngEvntCB(0, make_event("localhost", 0, 0, {{"Hostname", KZ_CHAR_PTR, "server1", 0}}),
                                        mn_);
  EXPECT_EQ(text("localhost", "Mode"), "Managed") << "a plain configuration change changes nothing";

  const EventAttr mine{"Hostname", KZ_CHAR_PTR, "server1", 0};
  ManagedNodeRccp::mgmtSvrCfgChngEvntCB(0, make_event("localhost", 0, MC_EVENT_UNASSIGN, {mine}), mn_);
  EXPECT_EQ(text("localhost", "Mode"), "PreManaged");
  auto r = mn_->getRcpByHostname("localhost");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getHostUniversalId(), 0u);
  EXPECT_EQ(table().count(0x81), 0u) << "the monitoring daemon no longer reaches the node";
  r = ManagedNodeRccp::Reserved();

  ManagedNodeRccp::mgmtSvrCfgChngEvntCB(0, make_event(nullptr, 0x40002, 0, {}), mn_);
  EXPECT_TRUE(trace.inOrder({"mgmtSvrCfgChngEvntCB: Entered", "mgmtSvrCfgChngEvntCB: Event on localhost",
                             "mgmtSvrCfgChngEvntCB: event Flag 20", "mgmtSvrCfgChngEvntCB: Attribute Count 1",
                             "mgmtSvrCfgChngEvntCB: ManagmentServer Name server2", "mgmtSvrCfgChngEvntCB: MC_EVENT_UNASSIGN",
                             "mgmtSvrCfgChngEvntCB: Resource undefined", "rsrcUndefCB: Entered",
                             "Hostname localhost and ManagementServerName server2", "mgmtSvrCfgChngEvntCB leaving"}))
      << trace.text();
  {
    const std::string t = trace.text();
    std::size_t from = t.find("ManagementServerName server2"), to = t.find("mgmtSvrCfgChngEvntCB leaving", from);
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(t.substr(from, to - from).find("rsrcUndefCB: Leaving"), std::string::npos)
        << "an event about another server ends without it\n" << t;
  }
  EXPECT_TRUE(trace.inOrder({"Hostname localhost and ManagementServerName server1", "rsrcUndefCB: Leaving",
                             "mgmtSvrCfgChngEvntCB: mc_node_name NULL in Evnt Rsp",
                             "mgmtSvrCfgChngEvntCB: Error Event errnum 40002"}))
      << trace.text();
}

// Power status events set a node's PowerStatus; an event of a resource the
// monitoring daemon lost makes it unknown, other error events change nothing.
// Status messages for node id 0 or an unknown host are dropped, traced.
TEST_F(ManagedNodes, PowerEventsAndStatusMessagesAreFollowedAndTraced) {
  fleettest::TraceCapture trace;
  Attrs a;
  a.text(kMnHostname, "n1");
  ASSERT_TRUE(define(a));
  auto power = [&] {
    auto r = mn_->getRcpByHostname("n1");
    return r ? r->getPowerStatus() : 1000u;
  };
  const EventAttr host{"Hostname", KZ_CHAR_PTR, "n1", 0};
  ManagedNodeRccp::powerStatusEventCB(0, make_event("n1", 0, 0, {host, {"PowerStatus", KZ_UINT32, nullptr, 1}}), mn_);
  EXPECT_EQ(power(), 1u);
  ManagedNodeRccp::powerStatusEventCB(0, make_event("n1", 0, 0, {host}), mn_);
  EXPECT_EQ(power(), 1u) << "an event without PowerStatus changes nothing";
  ManagedNodeRccp::powerStatusEventCB(0, make_event("n1", 0x40003, 0, {host}), mn_);
  EXPECT_EQ(power(), 1u) << "an error that does not mean a lost resource changes nothing";
  ManagedNodeRccp::powerStatusEventCB(0, make_event("n1", 0x4000B, 0, {host}), mn_);
  EXPECT_EQ(power(), 127u);
  EXPECT_TRUE(trace.inOrder({"powerStatusEventCB: Entered", "powerStatusEventCB: event Flag 0",
                             "powerStatusEventCB: Attribute Count 2", "setPowerStatus: n1 1",
                             "powerStatusEventCB: Error Event errnum 40003", "powerStatusEventCB: Error Event errnum 4000b",
                             "powerStatusEventCB: Error event - Hostname n1", "setPowerStatus: n1 127"}))
      << trace.text();

  mn_->tavHearbeatMsgCB(0, 1);
  mn_->tavHearbeatMsgCB(0x999, 1);
  mn_->setHeartbeat("nobody", 1);
  mn_->setHeartbeat(nullptr, 1);
  mn_->setPowerStatus(nullptr, 1);
  mn_->unsetStatus();
  EXPECT_TRUE(trace.inOrder({"Entered tavHearbeatMsgCB", "setHeartbeat: NodeId - 0", "Entered tavHearbeatMsgCB",
                             "setHeartbeat: No ManagedNode resource with this nodeid",
                             "setHeartbeat: hostname nobody not a ManagedNode resource", "setHeartbeat: hostname NULL",
                             "setPowerStatus: hostname NULL", "ManagedNodeRccp::unsetStatus Entered",
                             "setHeartbeat: n1 127", "ManagedNodeRccp::unsetStatus Leaving"}))
      << trace.text();
}

}  // namespace
