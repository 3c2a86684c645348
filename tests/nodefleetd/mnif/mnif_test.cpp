// Guards the managed-node interfaces without a monitoring daemon: what a
// define fills in and refuses, how a node's interfaces follow a change of its
// addresses, host name or universal id, that removals by name or address
// match exactly that value however it is written, that a status follows
// its address on every interface of it, and that a failed read or write is
// answered to the client only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "nodefleetd/mnif/mnif_rcp.h"
#include "tests/nodefleetd/support/fleet_fixture.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace nodefleet;
using fleettest::Attrs;

// Runs the interface class against a private registry tree, so each test starts with a table of
// its own and reads it back directly. rows() turns the whole table into comparable text, and
// handleOf() finds one interface by its address; the tests call the class, then compare what these
// two return. Both free the text that read_row hands them, so a new reader here must do the same.
class Interfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    rmcp_ = std::make_unique<fleettest::TestRmcp>(tree_.registry());
    cls_ = new MNNetworkInterfaceRccp(kMNIfClass, RM_OBJECT_BASIC, rmcp_.get());
  }
  // (Name, IPAddress, UniversalId) of every interface.
  std::multiset<std::string> rows() {
    // A multiset ignores the order of the handles but still counts equal rows, so an interface
    // doubled by mistake shows up as a second entry.
    std::multiset<std::string> out;
    for (const kz_resource_handle_t& h : cls_->table()->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(cls_->table(), &h, {"Name", "IPAddress", "UniversalId"}, &v);
      // A null text becomes an empty one, since building a std::string from a null pointer is
      // undefined.
      out.insert(std::string(v[0].ptr_char ? v[0].ptr_char : "") + " " + (v[1].ptr_char ? v[1].ptr_char : "") + " " +
                 std::to_string(v[2].val_uint64));
      // The types must stand in the order of the columns read above.
      free_values({KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_UINT64}, &v);
    }
    return out;
  }
  // Returns the first interface with this address, or an all-zero handle when there is none.
  kz_resource_handle_t handleOf(const std::string& address) {
    for (const kz_resource_handle_t& h : cls_->table()->getHandles()) {
      std::vector<kz_value_t> v;
      read_row(cls_->table(), &h, {"IPAddress"}, &v);
      // The comparison comes before the free, and the free before the return, so the text is
      // released on both paths.
      bool match = v[0].ptr_char && address == v[0].ptr_char;
      std::free(v[0].ptr_char);
      if (match) return h;
    }
    return {};
  }
  // Members are destroyed in reverse order, so rmcp_ goes before the tree whose registry it was
  // given.
  fleettest::PrivateTree tree_;
  std::unique_ptr<fleettest::TestRmcp> rmcp_;
  MNNetworkInterfaceRccp* cls_ = nullptr;
};

TEST_F(Interfaces, ADefineFillsInWhatItLacksAndRefusesWhatItMayNotCarry) {
  Attrs ok;
  ok.text(kIfName, "n1").text(kIfIPAddress, "10.0.0.1");
  cu_error_t* err = nullptr;
  kz_resource_handle_t* h = cls_->createResource(nullptr, ok.data(), ok.size(), &err);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(err, nullptr);
  std::vector<kz_value_t> v;
  ASSERT_TRUE(read_row(cls_->table(), h, {"Variety", "NodeIDs"}, &v));
  EXPECT_EQ(v[0].val_uint32, 1u);
  ASSERT_NE(v[1].ptr_array, nullptr);
  ASSERT_EQ(v[1].ptr_array->count, 1u);
  // The define named no node, so the list holds one element, the id of the node the class runs on.
  EXPECT_EQ(v[1].ptr_array->elements[0].val_uint64, rmcp_->getNodeId());
  free_values({KZ_UINT32, KZ_UINT64_ARRAY}, &v);
  auto* rcp = static_cast<MNNetworkInterfaceRcp*>(cls_->findRcpByHandle(h));
  ASSERT_NE(rcp, nullptr);
  // 127 is the status of an interface for which no heartbeat was set.
  EXPECT_EQ(rcp->status(), 127u);
  std::free(h);

  // One fault each: a1 carries Variety, which the define fills in itself; a2 lacks the address; a3
  // lacks both name and address and is answered for the name; a4 gives the address twice; a5
  // carries attribute id 6.
  Attrs a1, a2, a3, a4, a5;
  a1.text(kIfName, "n").text(kIfIPAddress, "1.1.1.1").u32(kIfVariety, 1);
  a2.text(kIfName, "n");
  a3.u64(kIfUniversalId, 5);
  a4.text(kIfName, "n").text(kIfIPAddress, "1.1.1.1").text(kIfIPAddress, "1.1.1.1");
  a5.text(kIfName, "n").text(kIfIPAddress, "1.1.1.1").u32(6, 1);
  struct {
    Attrs* a;
    int id, msg;
    const char* insert;
  } cases[] = {{&a1, 0x10006, 1, "Variety"},
               {&a2, 0x18006, 5, "IPAddress"},
               {&a3, 0x18006, 5, "Name"},
               {&a4, 0x18004, 2, "IPAddress"},
               {&a5, 0x10006, 0, ""}};
  for (auto& c : cases) {
    cu_error_t* e = nullptr;
    EXPECT_EQ(cls_->createResource(nullptr, c.a->data(), c.a->size(), &e), nullptr);
    // err_of runs before the release because the checks below still use its result.
    rmtesting::Err got = rmtesting::err_of(e);
    cu_rel_error_1(e);
    EXPECT_EQ(got.id, c.id) << got.text;
    // A msg of 0, as for a5, means that only the error id is compared.
    if (c.msg) {
      EXPECT_EQ(got.msg, c.msg);
    }
    EXPECT_NE(got.text.find(c.insert), std::string::npos) << got.text;
  }
  EXPECT_EQ(rows().size(), 1u) << "a refused define writes nothing";
}

TEST_F(Interfaces, ANodesInterfacesFollowItsAddressesNameAndId) {
  Attrs lists;
  cls_->createResource("n1", 7, "A");
  cls_->createResource("n1", 7, "B");
  cls_->createResource("n2", 8, "Z");
  kz_resource_handle_t b = handleOf("B");
  // The arguments are name, new name, id, new id, old addresses and new addresses. A null new name
  // and a new id of 0 leave those values alone. Here A is only in the old list and goes, C is only
  // in the new one and comes, and B is in both.
  cls_->updateResources("n1", nullptr, 7, 0, lists.array({"A", "B"}), lists.array({"B", "C"}));
  EXPECT_EQ(rows(), (std::multiset<std::string>{"n1 B 7", "n1 C 7", "n2 Z 8"}));
  kz_resource_handle_t b2 = handleOf("B");
  EXPECT_EQ(std::memcmp(&b, &b2, sizeof b), 0) << "an address that stays keeps its interface";

  // A null new list keeps the addresses, unlike the empty list further down, which removes every
  // interface of the node.
  cls_->updateResources("n1", "n1new", 7, 0, lists.array({"B", "C"}), nullptr);
  EXPECT_EQ(rows(), (std::multiset<std::string>{"n1new B 7", "n1new C 7", "n2 Z 8"}));
  cls_->updateResources("n1new", nullptr, 7, 9, lists.array({"B", "C"}), nullptr);
  EXPECT_EQ(rows(), (std::multiset<std::string>{"n1new B 9", "n1new C 9", "n2 Z 8"}));
  cls_->updateResources("n1new", nullptr, 9, 9, lists.array({"B", "C"}), nullptr);
  EXPECT_EQ(rows().size(), 3u) << "nothing changed, nothing happens";
  cls_->updateResources("n1new", nullptr, 9, 0, lists.array({"B", "C"}), lists.array({}));
  EXPECT_EQ(rows(), (std::multiset<std::string>{"n2 Z 8"}));
  // The new list is not reduced to distinct addresses: D given twice makes two interfaces.
  cls_->updateResources("n3", nullptr, 3, 0, nullptr, lists.array({"D", "D"}));
  EXPECT_EQ(rows(), (std::multiset<std::string>{"n2 Z 8", "n3 D 3", "n3 D 3"}));
  // With the last argument true, a matching interface stops the define, so the two D rows stay
  // two.
  cls_->createResource("n3", 3, "D", true);
  EXPECT_EQ(rows().size(), 3u) << "an interface already there is kept, not doubled";
}

TEST_F(Interfaces, RemovalsMatchExactlyTheNameOrAddressGiven) {
  cls_->createResource("plain", 1, "10.0.0.1");
  cls_->createResource("x\" || Name==\"plain", 2, "10.0.0.2");
  // Pasted between quotes into a selection, this name would read Name=="x" || Name=="plain" and
  // take the first row as well.
  cls_->removeHostResources("x\" || Name==\"plain");
  EXPECT_EQ(rows(), (std::multiset<std::string>{"plain 10.0.0.1 1"}));
  Attrs lists;
  cls_->createResource("other", 3, "10.0.0.1\" || IPAddress==\"10.0.0.3");
  cls_->createResource("other", 3, "10.0.0.3");
  cls_->updateResources("other", nullptr, 3, 0, lists.array({"10.0.0.1\" || IPAddress==\"10.0.0.3", "10.0.0.3"}),
                        lists.array({"10.0.0.3"}));
  EXPECT_EQ(rows(), (std::multiset<std::string>{"plain 10.0.0.1 1", "other 10.0.0.3 3"}));
}

TEST_F(Interfaces, AStatusFollowsItsAddressOnEveryInterface) {
  cls_->createResource("n1", 1, "10.0.0.5");
  cls_->createResource("n2", 2, "10.0.0.5");
  cls_->createResource("n3", 3, "10.0.0.6");
  cls_->setHeartbeat("10.0.0.5", 1);
  std::map<std::string, unsigned> got;
  for (const kz_resource_handle_t& h : cls_->table()->getHandles()) {
    auto* rcp = static_cast<MNNetworkInterfaceRcp*>(cls_->findRcpByHandle(&h));
    std::vector<kz_value_t> v;
    read_row(cls_->table(), &h, {"Name"}, &v);
    // Keyed by name, so the order of the handles does not matter; the three names must differ.
    got[v[0].ptr_char] = rcp->status();
    std::free(v[0].ptr_char);
  }
  EXPECT_EQ(got, (std::map<std::string, unsigned>{{"n1", 1}, {"n2", 1}, {"n3", 127}}));
  cls_->unsetStatus();
  for (const kz_resource_handle_t& h : cls_->table()->getHandles())
    EXPECT_EQ(static_cast<MNNetworkInterfaceRcp*>(cls_->findRcpByHandle(&h))->status(), 127u);
}

// Keeps one entry per record, with a placeholder where the inserts come as a va_list, so an empty
// list proves that nothing was logged.
struct FakeLog : ClusterLog {
  std::vector<std::string> functions;
  void recordV(int, const char*, va_list) override { functions.push_back("?"); }
  void recordTexts(int, const char*, const char* const* inserts, unsigned n) override {
    functions.push_back(n ? inserts[0] : "");
  }
};

TEST_F(Interfaces, AFailedReadOrWriteIsAnsweredToTheClientOnly) {
  FakeLog log;
  set_cluster_log(&log);
  cls_->createResource("n1", 7, "10.0.0.1");
  kz_resource_handle_t h = handleOf("10.0.0.1");
  auto* rcp = static_cast<MNNetworkInterfaceRcp*>(cls_->findRcpByHandle(&h));
  ASSERT_NE(rcp, nullptr);
  // The row goes while its rcp stays, which makes the read and the write below fail with
  // kErrNoResource.
  ASSERT_TRUE(cls_->table()->deleteRowByHandle(h));
  // Drops whatever the setup logged, so that only the read and the write count.
  log.functions.clear();

  rmtesting::Values got;
  rm_attribute_id_t ids[] = {kIfName, kIfIPAddress};
  rcp->getAttributeValues(&got, ids, 2);
  // Each attribute asked for gets its own answer, even though one missing row is the cause of
  // both.
  ASSERT_EQ(got.items.size(), 2u);
  for (const auto& i : got.items) EXPECT_EQ(i.err.id, kErrNoResource) << i.id << ": " << i.err.text;
  Attrs change;
  change.text(kIfName, "n2");
  rmtesting::Ids set;
  rcp->setAttributeValues(&set, change.data(), change.size());
  ASSERT_EQ(set.items.size(), 1u);
  EXPECT_EQ(set.items[0].second.id, kErrNoResource);
  // The log is a local object, so the global pointer to it is cleared before it goes out of scope.
  set_cluster_log(nullptr);
  EXPECT_TRUE(log.functions.empty()) << "first record: " << (log.functions.empty() ? "" : log.functions[0]);
}

}  // namespace
