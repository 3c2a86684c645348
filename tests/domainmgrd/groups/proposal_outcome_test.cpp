// A proposal whose node is out of the daemon group before the protocol
// ends is not answered as a success: nobody can say whether the group took
// it, and the caller (a client's change, a stop) would report a change that
// may never have been made. It is refused with 2632-069, as a proposal on
// a node already out of the group is.
//
// An approval that has come, though, is the answer, even while it is still
// being carried out: the node's own stop takes it out of the group first and
// may then wait for the peer-domain class's lock, held by an interface
// harvest that waits for the controller's lock the proposer holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "platform/norq_rmf/rm_errors.h"

namespace {

using namespace dmg;

// A daemon with no domain whose first question blocks until it is let go:
// the approval's own work, held up.
class HeldHost : public GroupHost {
 public:
  void letGo() {
    std::lock_guard<std::mutex> g(mu_);
    go_ = true;
    cv_.notify_all();
  }
  bool hasCurrentDomain() override {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [this] { return go_; });
    return false;
  }
  norq_rmf2v::RMSchedule* scheduler() override { return nullptr; }
  int localNodeNumber() override { return 1; }
  std::uint64_t localNodeId() override { return 1; }
  bool tavConnected() override { return true; }
  int currentOpState() override { return 2; }
  std::string currentDomainName() override { return ""; }
  unsigned long long currentConfigVersion() override { return 0; }
  norq_rmf2v::RMVerUpd* obtainVerUpd() override { return nullptr; }
  void releaseVerUpd() override {}
  bool currentHasCritRsrc() override { return false; }
  norq_version_t currentActiveVersion() override { return 0; }
  unsigned currentQuorumType() override { return 0; }
  std::string currentQuorumGroupName() override { return ""; }
  int configCoordinationAction(int, unsigned, const char*) override { return 1; }
  void offlineNode(int, const std::vector<peer_grp_provider_t>&) override {}
  void newGroupLeader(int) override {}
  void setOpQuorumState(unsigned) override {}
  void haltOS() override {}
  bool haveQuorum(norq_gscl_V1::GSClient*, int) override { return true; }
  int hostMembershipState() override { return 1; }
  void updateOpQuorumState() override {}
  bool isBeingStateChanged() override { return false; }
  bool suspendStateChange() override { return true; }
  void resumeStateChange() override {}
  bool activeVersionChanging() override { return false; }
  bool switchAdapterActive() override { return false; }
  [[noreturn]] void exitAndRestart(int, int, const void*, int, int, const char*, int) override { std::terminate(); }
  void stopMonitoringDaemon() override {}
  bool nodeClassExists() override { return false; }
  bool interfaceClassExists() override { return false; }
  bool commGroupClassExists() override { return false; }
  bool nodeUpdateOpState(int) override { return false; }
  void nodeCritRsrcChanged(int, int) override {}
  std::string nodeNameById(std::uint64_t) override { return ""; }
  std::uint64_t nodeIdByNumber(int) override { return 0; }
  bool nodeAvailable(std::uint64_t) override { return false; }
  void retryPubKeyDetection() override {}
  void applyNodeChanges(int) override {}
  void freeNodeChanges() override {}
  void genSecNodeFile(bool) override {}
  unsigned long long applyChange(const std::vector<unsigned char>&, bool) override { return 0; }
  unsigned long long commitChange(const std::vector<unsigned char>&, bool) override { return 0; }
  void abortChange() override {}
  void releaseChange() override {}
  bool changeHeld() override { return false; }
  void changeApproved(const std::vector<unsigned char>&, bool, DomainMgrController*) override {}
  void refreshTopology() override {}
  void reconstructNetworkInterfaces() override {}
  void reEvaluateInterfaceStates() override {}
  void maxSensitivityAndPeriod(unsigned* s, unsigned* p) override { *s = *p = 0; }
  bool interfaceOpState(const char*, int) override { return false; }
  int quorumOwnerNode() override { return -1; }
  void setQuorumStatePending() override {}
  bool domainClassExists() override { return false; }
  int negotiateMerge(int, std::uint32_t) override { return 0; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool go_ = false;
};

TEST(ProposalOutcome, ANodeOutOfTheGroupWithNoOutcomeIsToldItIsGoingOffline) {
  DomainMgrController controller(nullptr);
  // Its going away hands the daemon's held update back to the daemon: with
  // no daemon here it stays.
  auto* provider = new DomainMgrProvider("ZEQ.DomainMgr", 0, &controller);
  int msg = 0, rc = -1;
  try {
    rc = provider->waitForProtocolComplete(0);  // never joined: idle, and no outcome comes
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    msg = err ? static_cast<int>(err->cu_msg_num) : -1;
    cu_rel_error_1(err);
  }
  EXPECT_EQ(msg, 69) << "answered " << rc;
}

}  // namespace

namespace {

TEST(ProposalOutcome, AnApprovalBeingCarriedOutAnswersAProposalWhoseNodeLeftTheGroup) {
  HeldHost host;
  DomainMgrController controller(&host);
  auto provider = std::make_unique<DomainMgrProvider>("ZEQ.DomainMgr", 0, &controller);
  peer_grp_provider_t me{};
  me._gs_instance_number = 0;
  me._gs_node_number = 1;
  // The join tells the provider who it is (no group daemon answers here).
  peer_grp_proposal_info_t join;
  join.gs_proposed_by = me;
  peer_grp_approved_notification_t joined;
  joined.gs_protocol_type = PEER_GRP_JOIN;
  joined.gs_proposal = &join;
  provider->approvedCb(&joined);

  // The approval of its own one-phase message, held up in its work.
  unsigned char state[4] = {0, 0, 0, 2};
  std::vector<unsigned char> seg = build_segment(first_segment_header(InformOpQuorumState, 4, 0), state, 4);
  peer_grp_provider_message_t m;
  m.gs_length = static_cast<unsigned>(seg.size());
  m.gs_message = reinterpret_cast<const char*>(seg.data());
  peer_grp_proposal_info_t mine;
  mine.gs_proposed_by = me;
  mine.gs_phase_info.gs_num_phases = PEER_GRP_1_PHASE;
  mine.gs_whats_changed = PEER_GRP_UPDATED_PROVIDER_MESSAGE;
  mine.gs_provider_message = &m;
  peer_grp_approved_notification_t approved;
  approved.gs_protocol_type = PEER_GRP_PROVIDER_MESSAGE;
  approved.gs_proposal = &mine;
  auto carried = std::async(std::launch::async, [&] { provider->approvedCb(&approved); });

  int rc = -1, msg = 0;
  try {
    rc = provider->waitForProtocolComplete(0);  // never joined: idle
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    msg = err ? static_cast<int>(err->cu_msg_num) : -1;
    cu_rel_error_1(err);
  }
  host.letGo();
  carried.get();
  EXPECT_EQ(rc, 0) << "an approved proposal was answered with message " << msg;
  provider.reset();
}

}  // namespace
