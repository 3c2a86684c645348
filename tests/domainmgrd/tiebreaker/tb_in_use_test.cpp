// Guards that the tie-breaker the domain's configuration names as its
// OpQuorumTieBreaker can be neither removed nor changed, from the moment a
// change naming it is applied (the listing already shows it) and not only
// once that change is committed, and that every node refuses such a removal
// or change where it is applied, whatever the asking node checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

// The message number a callback refused with (0: it did not refuse).
int refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    int msg = err ? static_cast<int>(err->cu_msg_num) : -1;
    cu_rel_error_1(err);
    return msg ? msg : -1;
  }
  return 0;
}

// The node and tie-breaker classes linked to one versioned update (without a
// domain, so without tables), the predefined "Operator" in use, and a
// tie-breaker "lockfile".
class TieBreakerInUse : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tbuse" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cfg");
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ / "cfg").c_str(), 1);
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestTB", 1, nullptr, 0, 1);
    static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef},
                                         {RM_VU_OBJ_CLASS, kObjTieBreaker, &tieBreakerClassDef}};
    vu_ = std::make_unique<norq_rmf2v::RMVerUpd>(objects, 2, rmcp_.get(), "d1", nullptr);
    nodes_ = std::make_unique<PeerNodeRccp>(kPeerNodeClass, RM_OBJECT_BASIC, rmcp_.get(), vu_.get());
    tbs_ = std::make_unique<TieBreakerRccp>(kTieBreakerClass, RM_OBJECT_BASIC, rmcp_.get(), vu_.get());
    std::uint16_t classId = 0;
    rmcp_->getResourceClassId(kTieBreakerClass, &classId);
    ASSERT_EQ(rmcp_->makeResourceHandles(classId, rmcp_->getNodeNumber(), 1, 1, &lockfile_), 0);
    lock_ = new TieBreakerRcp(&lockfile_, tbs_.get(), "lockfile", 1);
    ASSERT_EQ(nodes_->getOpQuorumTieBreaker(), "Operator");
  }
  void TearDown() override {
    tbs_.reset();
    nodes_.reset();
    vu_.reset();
    rmcp_.reset();
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_CFG_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The bytes of a change of OpQuorumTieBreaker, as the daemon group carries them.
  std::vector<unsigned char> tie_breaker_change(const char* name) {
    rm_attribute_value v{kPncOpQuorumTieBreaker, KZ_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char*>(name);
    vu_->chgClass(kObjPeerNode, &v, 1, nullptr);
    unsigned char* buf = nullptr;
    unsigned len = 0;
    vu_->getUpdates(&buf, &len);
    vu_->clearUpdates();
    std::vector<unsigned char> bytes(buf, buf + len);
    std::free(buf);
    return bytes;
  }
  void apply(const std::vector<unsigned char>& b) { vu_->applyUpdates(b.data(), static_cast<unsigned>(b.size()), 0); }
  void commit(const std::vector<unsigned char>& b) { vu_->commitUpdates(b.data(), static_cast<unsigned>(b.size())); }

  int removal_refused() { return refusal([&] { tbs_->delResourceApplied(&lockfile_, nullptr); }); }
  int change_refused() { return refusal([&] { lock_->chgResourceApplied(nullptr, 0, nullptr); }); }

  fs::path root_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
  std::unique_ptr<norq_rmf2v::RMVerUpd> vu_;
  std::unique_ptr<PeerNodeRccp> nodes_;
  std::unique_ptr<TieBreakerRccp> tbs_;
  kz_resource_handle_t lockfile_{};
  TieBreakerRcp* lock_ = nullptr;  // owned by its class
};

TEST_F(TieBreakerInUse, AChangeHoldsItsTieBreakerFromItsApplyAndAnAbortLetsItGo) {
  EXPECT_FALSE(tie_breaker_in_use("lockfile"));
  EXPECT_EQ(removal_refused(), 0);

  // Applied, not committed: the new one is in use beside the stored one.
  std::vector<unsigned char> change = tie_breaker_change("lockfile");
  apply(change);
  EXPECT_TRUE(tie_breaker_in_use("lockfile"));
  EXPECT_TRUE(tie_breaker_in_use("Operator"));
  EXPECT_EQ(removal_refused(), 92);
  EXPECT_EQ(change_refused(), 96);

  vu_->abortUpdates();
  EXPECT_FALSE(tie_breaker_in_use("lockfile"));
  EXPECT_TRUE(tie_breaker_in_use("Operator"));
  EXPECT_EQ(removal_refused(), 0);
  EXPECT_EQ(change_refused(), 0);

  // Applied and committed: it alone is in use.
  apply(change);
  commit(change);
  EXPECT_EQ(nodes_->getOpQuorumTieBreaker(), "lockfile");
  EXPECT_TRUE(tie_breaker_in_use("lockfile"));
  EXPECT_FALSE(tie_breaker_in_use("Operator"));
  EXPECT_EQ(removal_refused(), 92);
  EXPECT_EQ(change_refused(), 96);
}

// A removal or change asked on a node before the change naming the
// tie-breaker reached it: the group orders the proposals, and applying them
// after that change refuses them, so nothing of them is committed.
TEST_F(TieBreakerInUse, ARemovalOrChangeAppliedAfterTheTieBreakerBecameActiveIsRefused) {
  std::vector<unsigned char> change = tie_breaker_change("lockfile");
  apply(change);
  commit(change);

  vu_->delResource(kObjTieBreaker, &lockfile_, nullptr);
  EXPECT_EQ(refusal([&] { vu_->applyUpdates(nullptr, 0, 0); }), 92);
  EXPECT_EQ(tbs_->findRcpByName("lockfile"), lock_) << "the active tie-breaker was removed";

  rm_attribute_value hb{kTbHeartbeatPeriod, KZ_UINT32, {}};
  hb.rm_value.val_uint32 = 3;
  vu_->chgResource(kObjTieBreaker, &lockfile_, &hb, 1, nullptr);
  EXPECT_EQ(refusal([&] { vu_->applyUpdates(nullptr, 0, 0); }), 96);

  // Once another one is active, the same removal goes through.
  std::vector<unsigned char> back = tie_breaker_change("Operator");
  apply(back);
  commit(back);
  vu_->delResource(kObjTieBreaker, &lockfile_, nullptr);
  EXPECT_EQ(refusal([&] { vu_->applyUpdates(nullptr, 0, 0); }), 0);
  EXPECT_EQ(tbs_->findRcpByName("lockfile"), nullptr);
}

}  // namespace
