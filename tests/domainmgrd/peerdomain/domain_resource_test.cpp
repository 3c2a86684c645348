// A peer domain resource over a private node tree, with no daemon group: its
// versioned update shared by a use count (the last release ends it, a
// release too many does nothing) and never made again once the domain's
// tree is gone (a removal followed by a late user brings nothing back); a
// quorum broadcast with no daemon group to carry it fails; a start refused
// for its options or for another domain in the order and with the codes and
// messages its caller knows; a stop answers by
// the domain's state (a forced one included); a reset changes the state the
// resource reports and nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/domainmgrd/peerdomain/setup/domain_tree_fixture.h"
#include "tests/platform/opctl/private_controller.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

class DomainResource : public dmgtest::DomainTree {
 protected:
  void SetUp() override {
    DomainTree::SetUp();
    // The class asks the subsystem controller at its start: a private one, so
    // the test neither needs nor touches the machine's.
    ctl_.start();
    if (IsSkipped() || HasFatalFailure()) return;
    // A node outside every domain has its monitoring daemon started: here a
    // stand-in that only waits, defined as a node defines it.
    opctl::SubsystemDef tav;
    tav.name = "kztav";
    tav.path = "/bin/sleep";
    tav.args = "600";
    ASSERT_EQ(opctl::define_subsystem(tav), 0);
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestDomainResource", 1, nullptr, 0, 1);
    rccp_ = std::make_unique<PeerDomainRccp>("ZEQ.PeerDomain", rm_object_type{}, rmcp_.get());
  }
  void TearDown() override {
    for (PeerDomainRcp* d : made_) d->deleteRcp();
    rccp_.reset();
    rmcp_.reset();
    ctl_.stop();
    DomainTree::TearDown();
  }
  // A domain as its set-up leaves it: its tree made.
  PeerDomainRcp* domain(unsigned quorumType = 0) {
    kz_resource_handle_t h{};
    h.header = 7;
    h.id1 = 0x11;
    h.id2 = 0x22;
    h.id3 = 0x33;
    h.id4 = 0x40 + static_cast<std::uint32_t>(made_.size());
    PeerDomainRcp* d = rccp_->makeDomainRcp(&h, "d1", 12347, 12348, 12349, "2.5.5.0", 0, quorumType, 1);
    made_.push_back(d);
    fs::create_directories(tree(d) / "registry/local_tree");
    return d;
  }
  fs::path tree(PeerDomainRcp* d) const { return var() / d->getDomainId(); }

  testctl::PrivateController ctl_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
  std::unique_ptr<PeerDomainRccp> rccp_;
  std::vector<PeerDomainRcp*> made_;
};

TEST_F(DomainResource, TheUpdateIsSharedByItsUsesAndNeverMadeAgainForARemovedTree) {
  PeerDomainRcp* d = domain();
  const int trees = norq_rmf::RMTree::openTrees();
  norq_rmf2v::RMVerUpd* first = d->obtainVerUpd();
  EXPECT_EQ(d->obtainVerUpd(), first);
  EXPECT_EQ(norq_rmf::RMTree::openTrees(), trees + 1);
  d->releaseVerUpd();
  EXPECT_EQ(norq_rmf::RMTree::openTrees(), trees + 1) << "one use is left";
  d->releaseVerUpd();
  EXPECT_EQ(norq_rmf::RMTree::openTrees(), trees) << "the last use ended the object";
  d->releaseVerUpd();  // one too many: nothing
  EXPECT_EQ(norq_rmf::RMTree::openTrees(), trees);

  // The removal takes the tree; whatever asks for the object afterwards
  // finds none, and the tree stays gone.
  fs::remove_all(tree(d));
  EXPECT_THROW(d->obtainVerUpd(), norq_rmf::RMOperError);
  EXPECT_FALSE(fs::exists(tree(d))) << "a late use brought the removed tree back";
  EXPECT_EQ(norq_rmf::RMTree::openTrees(), trees);
  EXPECT_THROW(d->getConfigVersion(), norq_rmf::RMOperError);
  EXPECT_FALSE(fs::exists(tree(d)));
}

TEST_F(DomainResource, AQuorumBroadcastWithNoDaemonGroupFails) {
  PeerDomainRcp* d = domain(2);  // Override: always sent
  EXPECT_THROW(d->broadcastOpQuorumState(kQuorumHas), norq_rmf::RMOperError);
}


struct Answer : norq_rmf2v::RMSimpleResponse {
  Answer() : RMSimpleResponse(norq_rmf2v::RMRequestContext{}) {}
  void SimpleResponse(const cu_error_t* e) override {
    ++answers;
    failed = e != nullptr;
    code = e ? e->cu_error_id : 0;
    message = e ? e->cu_msg_num : 0;
  }
  int answers = 0;
  bool failed = false;
  int code = 0, message = 0;
};

TEST_F(DomainResource, AStartIsRefusedForItsOptionsThenForAnotherDomain) {
  struct Case {
    const char* what;
    unsigned quorumType;
    std::vector<std::uint32_t> options;
    bool otherPending;
    int code, message;
  } cases[] = {
      {"criterion 5", 0, {5, 0}, false, 24, 49},
      {"criterion 5 beside another domain pending online", 0, {5, 0}, true, 24, 49},
      {"quorum type 2 asked of a domain of type 0", 0, {0, 0, 2}, false, 24, 116},
      {"quorum type 1 asked of a domain of type 2", 2, {0, 0, 1}, false, 24, 116},
      {"another domain pending online", 0, {}, true, 13, 20},
  };
  for (const Case& c : cases) {
    PeerDomainRcp* other = nullptr;
    if (c.otherPending) {
      other = domain();
      other->storeOpState(kOpPendingOnline);
    }
    PeerDomainRcp* d = domain(c.quorumType);
    ValueBlock b;
    kz_structured_data_t* opts = c.options.empty() ? nullptr : b.sd(static_cast<unsigned>(c.options.size()));
    for (std::size_t i = 0; i < c.options.size(); ++i) {
      opts->elements[i].type = KZ_UINT32;
      opts->elements[i].value.val_uint32 = c.options[i];
    }
    Answer a;
    d->online(&a, nullptr, 0, opts);
    EXPECT_EQ(a.answers, 1) << c.what;
    EXPECT_EQ(a.code, c.code) << c.what;
    EXPECT_EQ(a.message, c.message) << c.what;
    EXPECT_EQ(d->getOpState(), kOpOffline) << c.what;
    EXPECT_FALSE(rccp_->isBeingStateChanged()) << c.what;
    if (other) other->storeOpState(kOpOffline);
  }
}

TEST_F(DomainResource, AStopAnswersByTheDomainsState) {
  struct Case {
    const char* what;
    int state;
    bool forced, markHeld;
    int message;  // 0: success; -1: any error
  } cases[] = {
      {"offline: nothing to do", kOpOffline, true, false, 0},
      {"online, no daemon group to ask", kOpOnline, false, false, -1},
      {"pending online, no search to stop", kOpPendingOnline, false, false, 21},
      {"pending online, no search to stop, forced while the online runs", kOpPendingOnline, true, true, 21},
  };
  for (const Case& c : cases) {
    PeerDomainRcp* d = domain();
    d->storeOpState(c.state);
    bool held = c.markHeld && rccp_->setStateChange();
    kz_structured_data_t* force = norq_rmf::RMMakeSdImm(1, KZ_UINT32, c.forced ? 1u : 0u);
    Answer a;
    d->offline(&a, rm_offline_opts{}, force);
    std::free(force);
    if (held) rccp_->clearStateChange();
    EXPECT_EQ(a.answers, 1) << c.what;
    EXPECT_EQ(a.failed, c.message != 0) << c.what;
    if (c.message > 0) {
      EXPECT_EQ(a.message, c.message) << c.what;
    }
  }
}

TEST_F(DomainResource, AResetOfTheOnlineDomainReportsOfflineAndChangesNothingElse) {
  PeerDomainRcp* d = domain();
  write(cfg() / "default_cluster", d->getDomainId());
  d->storeOpState(kOpOnline);
  pCurrentDomain = d;
  Answer a;
  d->reset(&a, nullptr);
  EXPECT_EQ(a.answers, 1);
  EXPECT_FALSE(a.failed);
  EXPECT_EQ(d->getOpState(), kOpOffline);
  EXPECT_FALSE(rccp_->isBeingStateChanged()) << "a reset started a state change";
  EXPECT_EQ(read(cfg() / "default_cluster"), d->getDomainId()) << "a reset changed the domain file";
  EXPECT_EQ(pCurrentDomain.load(), d);
  pCurrentDomain = nullptr;
}

}  // namespace
