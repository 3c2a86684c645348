// A client's read of the domain's classes waits for a commit that is under
// way: the commit writes the tables row by row and holds the update's lock
// for it exclusively, so a read that did not take the domain's read guards
// could answer half of it (a node's new name beside its old version, an
// interface list with one of two new interfaces). Each read entry of the
// node, interface and tie-breaker classes, and the node class's report of
// its values to a notice, is shown here against a commit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "tests/domainmgrd/support/online_domain.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Values : norq_rmf2v::RMAttributeValueResponse {
  Values() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  void AttributeValueResponse(const rm_attribute_value*, unsigned) override {}
  void AttributeValueErrorResponse(rm_attribute_id_t, const cu_error_t*) override {}
  void ResponseComplete() override {}
};
struct Handles : norq_rmf2v::RMEnumResourcesResponse {
  Handles() : RMEnumResourcesResponse(norq_rmf2v::RMRequestContext{}) {}
  void EnumerateResourcesResponse(const kz_resource_handle_t*) override {}
  void ResponseComplete() override {}
  void ResponseCompleteError(const cu_error_t*) override {}
};
struct Valid : norq_rmf2v::RMValidateResourceHandlesResponse {
  Valid() : RMValidateResourceHandlesResponse(norq_rmf2v::RMRequestContext{}) {}
  void ValidateResourceHandlesResponse(const kz_resource_handle_t*, const cu_error_t*) override {}
  void ResponseComplete() override {}
};

// The three classes on one domain's update, online in it, with one node and
// one tie-breaker.
class ClassReads : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dmgreads" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cfg");
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ / "cfg").c_str(), 1);
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestReads", 1, nullptr, 0, 1);
    static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjNetworkInterface, &networkInterfaceClassDef},
                                         {RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef},
                                         {RM_VU_OBJ_CLASS, kObjTieBreaker, &tieBreakerClassDef}};
    vu_ = std::make_unique<norq_rmf2v::RMVerUpd>(objects, 3, rmcp_.get(), "dmgreads", nullptr);
    domain_ = std::make_unique<dmgtest::OnlineDomain>("dmgreads", vu_.get());
    pCurrentDomain = domain_.get();
    nodes_ = std::make_unique<PeerNodeRccp>(kPeerNodeClass, RM_OBJECT_BASIC, rmcp_.get(), vu_.get());
    ifs_ = std::make_unique<NetworkInterfaceRccp>(kNetworkInterfaceClass, RM_OBJECT_BASIC, rmcp_.get(), vu_.get());
    tbs_ = std::make_unique<TieBreakerRccp>(kTieBreakerClass, RM_OBJECT_BASIC, rmcp_.get(), vu_.get());
    std::uint16_t id = 0;
    rmcp_->getResourceClassId(kPeerNodeClass, &id);
    ASSERT_EQ(rmcp_->makeResourceHandles(id, rmcp_->getNodeNumber(), 1, 1, &node_), 0);
    node_rcp_ = new PeerNodeRcp(&node_, nodes_.get(), 1, 0x1111, "node1", 0, "2.5.5.0", 1);
    rmcp_->getResourceClassId(kTieBreakerClass, &id);
    ASSERT_EQ(rmcp_->makeResourceHandles(id, rmcp_->getNodeNumber(), 1, 1, &tb_), 0);
    tb_rcp_ = new TieBreakerRcp(&tb_, tbs_.get(), "lockfile", 1);
  }
  void TearDown() override {
    tbs_.reset();
    ifs_.reset();
    nodes_.reset();
    pCurrentDomain = nullptr;
    domain_.reset();
    vu_.reset();
    rmcp_.reset();
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_CFG_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
  std::unique_ptr<norq_rmf2v::RMVerUpd> vu_;
  std::unique_ptr<dmgtest::OnlineDomain> domain_;
  std::unique_ptr<PeerNodeRccp> nodes_;
  std::unique_ptr<NetworkInterfaceRccp> ifs_;
  std::unique_ptr<TieBreakerRccp> tbs_;
  kz_resource_handle_t node_{}, tb_{};
  PeerNodeRcp* node_rcp_ = nullptr;  // owned by its class
  TieBreakerRcp* tb_rcp_ = nullptr;  // owned by its class
};

// Texts answered for one id, to a query or to a notice.
struct Texts : norq_rmf2v::RMAttributeValueResponse {
  Texts() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i)
      if (v[i].rm_data_type == KZ_CHAR_PTR) got.push_back(v[i].rm_value.ptr_char ? v[i].rm_value.ptr_char : "");
  }
  void AttributeValueErrorResponse(rm_attribute_id_t, const cu_error_t*) override { got.push_back("error"); }
  void ResponseComplete() override {}
  std::vector<std::string> got;
};

// A class row of an earlier build (Variety 0, no tie-breaker written) reads
// as the defaults; a notice of the attribute answers what the query does.
TEST_F(ClassReads, ANoticeOfTheNodeClassAnswersWhatAQueryAnswers) {
  norq_rmf::RMTable* t =
      norq_rmf::RMCreateClassTable(vu_->getTree(), kPeerNodeClassTable, peerNodePersClassAttrs, kPncCount, "Variety");
  kz_value_t key{}, zero{}, empty{};
  key.val_uint32 = 1;
  empty.ptr_char = const_cast<char*>("");
  const char* names[] = {"Variety", "OpQuorumTieBreaker"};
  const kz_value_t* values[] = {&zero, &empty};
  // The row is keyed by its Variety, 1 once written by this build, 0 else.
  bool set = t->setFieldsByKey(key, KZ_UINT32, names, values, 2) ||
             t->setFieldsByKey(zero, KZ_UINT32, names, values, 2);
  ASSERT_TRUE(set);
  vu_->getTree()->closeTable(t);
  rm_attribute_id_t id = kPncOpQuorumTieBreaker;
  Texts query, notice;
  nodes_->getClassAttributeValues(&query, &id, 1);
  nodes_->enablePersClassAttrsNotification(&notice, &id, 1);
  EXPECT_EQ(query.got, std::vector<std::string>{"Operator"});
  EXPECT_EQ(notice.got, query.got);
}

TEST_F(ClassReads, EachReadWaitsForACommitUnderWay) {
  rm_attribute_id_t nodeIds[] = {kPnName, kPnNodeIDs};
  rm_attribute_id_t tbIds[] = {kTbType, kTbNodeInfo};
  char all[] = "ResourceHandle != \"\"";
  struct Read {
    const char* what;
    std::function<void()> run;
  } reads[] = {
      {"a node's attributes", [&] { Values r; node_rcp_->getAttributeValues(&r, nodeIds, 2); }},
      {"a tie-breaker's attributes", [&] { Values r; tb_rcp_->getAttributeValues(&r, tbIds, 2); }},
      {"the interfaces", [&] { Handles r; ifs_->enumerateResources(&r); }},
      {"the interfaces selected", [&] { Handles r; ifs_->enumerateSelectResources(&r, all); }},
      {"interface handles", [&] { Valid r; ifs_->validateResourceHandles(&r, &node_, 1); }},
      // A notice asked for reports the class row's values as they stand.
      {"the node class's values for a notice",
       [&] {
         Values r;
         rm_attribute_id_t q = kPncQuorumType;
         nodes_->enablePersClassAttrsNotification(&r, &q, 1);
       }},
  };
  for (const Read& read : reads) {
    std::unique_lock<std::shared_mutex> commit(vu_->vuLock());
    auto done = std::async(std::launch::async, read.run);
    EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout) << read.what << " were read during a commit";
    commit.unlock();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << read.what;
    done.get();
  }
}

}  // namespace
