// What the proposer of a refused request is told. A stop, removal or node
// stop that failed on the proposer itself (its coordination action raised)
// answers with that error first; refused by the group alone it answers
// 2632-110. An update always answers 2632-111, with the proposer's own
// failure to apply listed under its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

// Hands the provider's pending error to the test. Ownership comes with the pointer: refused()
// releases it once the text has been read.
struct ProviderTestAccess {
  static cu_error_t* takePending(DomainMgrProvider& p) { return p.takePending(); }
};

}  // namespace dmg

namespace {

using namespace dmg;

// An online domain on node 1 whose coordination action and update can be
// made to fail.
class FailingHost : public GroupHost {
 public:
  // With both flags false the host fails nothing, so a refusal then comes from the group alone, as
  // in the second case. Each flag makes one kind of request fail on this node.
  bool coordinationFails = false, applyFails = false;
  bool hasCurrentDomain() override { return true; }
  norq_rmf2v::RMSchedule* scheduler() override { return nullptr; }
  int localNodeNumber() override { return 1; }
  // Must stay the id that nodeNameById() knows: 0x11 gives "node1", the name under which the
  // update case looks for this node's own failure.
  std::uint64_t localNodeId() override { return 0x11; }
  bool tavConnected() override { return true; }
  int currentOpState() override { return 1; }
  std::string currentDomainName() override { return "d"; }
  unsigned long long currentConfigVersion() override { return 0; }
  norq_rmf2v::RMVerUpd* obtainVerUpd() override { return nullptr; }
  void releaseVerUpd() override {}
  bool currentHasCritRsrc() override { return false; }
  norq_version_t currentActiveVersion() override { return 0; }
  unsigned currentQuorumType() override { return 0; }
  std::string currentQuorumGroupName() override { return ""; }
  int configCoordinationAction(int, unsigned, const char*) override {
    // Nothing in refused() catches this, so the provider has to keep the error itself until the
    // rejection. Its operation name "opendir" is what the two failing stops expect at the head of
    // their answer.
    if (coordinationFails)
      throw norq_rmf::RMOperError("FailingHost::configCoordinationAction", __LINE__, __FILE__, "opendir", 5);
    return 1;
  }
  void offlineNode(int, const std::vector<peer_grp_provider_t>&) override {}
  void newGroupLeader(int) override {}
  void setOpQuorumState(unsigned) override {}
  void haltOS() override {}
  // Quorum is reported as held throughout, so the kMsgNoQuorum error of the update case comes from
  // applyFails and not from here.
  bool haveQuorum(norq_gscl_V1::GSClient*, int) override { return true; }
  int hostMembershipState() override { return 1; }
  void updateOpQuorumState() override {}
  bool isBeingStateChanged() override { return false; }
  bool suspendStateChange() override { return true; }
  void resumeStateChange() override {}
  bool activeVersionChanging() override { return false; }
  bool switchAdapterActive() override { return false; }
  // The signature forbids a return, so a request that took this path would end the whole test
  // program rather than fail one case.
  [[noreturn]] void exitAndRestart(int, int, const void*, int, int, const char*, int) override { std::terminate(); }
  void stopMonitoringDaemon() override {}
  bool nodeClassExists() override { return false; }
  bool interfaceClassExists() override { return false; }
  bool commGroupClassExists() override { return false; }
  bool nodeUpdateOpState(int) override { return false; }
  void nodeCritRsrcChanged(int, int) override {}
  std::string nodeNameById(std::uint64_t id) override { return id == 0x11 ? "node1" : ""; }
  std::uint64_t nodeIdByNumber(int) override { return 0; }
  bool nodeAvailable(std::uint64_t) override { return false; }
  void retryPubKeyDetection() override {}
  void applyNodeChanges(int) override {}
  void freeNodeChanges() override {}
  void genSecNodeFile(bool) override {}
  unsigned long long applyChange(const std::vector<unsigned char>&, bool) override {
    // This is the failure the last case expects to find listed as "node1: 2632-072", behind the
    // 2632-111 that heads the answer.
    if (applyFails) DMGException("FailingHost::applyChange", __LINE__, __FILE__, 33, kMsgNoQuorum);
    return 0;
  }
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
};

// Gives an empty string for a null error, a failed lookup or a null text. An empty text then fails
// the caller's check of the head, so a lost error shows up as a failed case. The text is copied
// into the string before the library's buffer is released.
std::string text_of(const cu_error_t* e) {
  char* t = nullptr;
  std::string out = e && cu_get_errmsg_1(e, &t) == 0 && t ? t : "";
  cu_rel_errmsg_1(t);
  return out;
}

// One request of this node's through the provider-message phase and its
// rejection; what the proposal's caller would be told.
std::string refused(FailingHost& host, std::int32_t request) {
  DomainMgrController controller(&host);
  // Declared after the controller it points to, so it is destroyed first. The host belongs to the
  // caller and outlives both.
  auto provider = std::make_unique<DomainMgrProvider>("ZEQ.DomainMgr", 0, &controller);
  peer_grp_provider_t me{};
  me._gs_instance_number = 0;
  me._gs_node_number = 1;
  // The approved join tells the provider which member it is. Without it the later proposals, which
  // carry the same instance and node number, could not be recognised as its own.
  peer_grp_proposal_info_t join;
  join.gs_proposed_by = me;
  peer_grp_approved_notification_t joined;
  joined.gs_protocol_type = PEER_GRP_JOIN;
  joined.gs_proposal = &join;
  provider->approvedCb(&joined);

  unsigned char payload[4] = {'1', '-', 'n', '1'};
  // The header's total length of 4 equals the bytes carried, so this one segment is the complete
  // message and no later segment is needed. A changed payload size must be changed in both calls.
  std::vector<unsigned char> seg = build_segment(first_segment_header(request, 4, 0), payload, 4);
  peer_grp_provider_message_t m;
  // The message only points into seg, which therefore has to stay alive and unchanged until
  // nPhaseCb() has returned.
  m.gs_length = static_cast<unsigned>(seg.size());
  m.gs_message = reinterpret_cast<const char*>(seg.data());
  peer_grp_proposal_info_t mine;
  mine.gs_proposed_by = me;
  mine.gs_whats_changed = PEER_GRP_UPDATED_PROVIDER_MESSAGE;
  mine.gs_provider_message = &m;
  peer_grp_n_phase_notification_t phase;
  phase.gs_protocol_type = PEER_GRP_PROVIDER_MESSAGE;
  phase.gs_proposal = &mine;
  // The request's work on this node happens in this phase, so a failure set in the host arises
  // here, before the group's verdict. Calling rejectedCb() first would leave no local error to
  // report.
  provider->nPhaseCb(&phase);

  // The rejection names the proposer but does not repeat the request, so the choice between
  // 2632-110 and 2632-111 rests on what the provider kept from the phase before.
  peer_grp_proposal_info_t rejectedProposal;
  rejectedProposal.gs_proposed_by = me;
  peer_grp_rejected_notification_t rejected;
  rejected.gs_protocol_type = PEER_GRP_PROVIDER_MESSAGE;
  rejected.gs_summary_code = PEER_GRP_EXPLICIT_REJECT;
  rejected.gs_proposal = &rejectedProposal;
  provider->rejectedCb(&rejected);
  // Read after rejectedCb(), which settles the answer from the kept request and any local error.
  cu_error_t* e = ProviderTestAccess::takePending(*provider);
  std::string text = text_of(e);
  cu_rel_error_1(e);
  return text;
}

TEST(ProposalRejection, TheProposersOwnErrorHeadsARefusedStopAndAnUpdateReadsAsRefused) {
  struct Case {
    const char* what;
    std::int32_t request;
    bool coordinationFails, applyFails;
    // Has to stand at the very start of the answer, which is how a case tells the proposer's own
    // error from the group's refusal.
    const char* head;
    const char* listed;  // under the proposer's name, or none
  } cases[] = {
      {"a stop that failed here", StopDomainRequest, true, false, "2610-402 The operation opendir", nullptr},
      {"a stop refused by the group", StopDomainRequest, false, false, "2632-110", nullptr},
      {"a node stop that failed here", StopNodeRequest, true, false, "2610-402 The operation opendir", nullptr},
      {"an update not applied here", UpdateConfigRequest_NoTopology, false, true, "2632-111", "node1: 2632-072"},
  };
  for (const Case& c : cases) {
    // A new host for each case keeps the flags of one from reaching the next; refused() likewise
    // builds its own controller and provider.
    FailingHost host;
    host.coordinationFails = c.coordinationFails;
    host.applyFails = c.applyFails;
    std::string text = refused(host, c.request);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test:
    // a head found later in the text gives npos and fails.
    EXPECT_EQ(text.rfind(c.head, 0), 0u) << c.what << ": " << text;
    // The listed failure may stand anywhere after the head. Where none is expected, "node1:" must
    // be absent, so a stop's local error heads the answer and is not listed under the node as
    // well.
    if (c.listed) EXPECT_NE(text.find(c.listed), std::string::npos) << c.what << ": " << text;
    else EXPECT_EQ(text.find("node1:"), std::string::npos) << c.what << ": " << text;
  }
}

}  // namespace
