// This daemon's membership in the daemon group "ZEQ.DomainMgr" of its peer
// domain: the join and leave, the proposals of domain-wide changes (each a
// segmented provider message voted on by every daemon, the proposer
// included), the votes that give each request its meaning, and the
// node-state table with its broadcast.
//
// A proposal is synchronous: send_message_proposal returns once the group
// daemon approved it, and raises the voters' errors when it was rejected.
// Joins and proposals of this daemon hold the controller's lock, so they never
// overlap; the protocol callbacks run on the dispatch threads while the
// requester waits, and never take that lock.
//
// Every wait is bounded: a join is retried for at most kJoinLimitSeconds, a
// collision for 360 s, and the wait for one protocol's outcome ends after
// kProtocolWaitSeconds (the protocol's own time limit is 180 s) with
// "Time limit exceeded". Both waits hold the controller's lock, and the join
// runs on the state-change thread: a group daemon that never lets the join
// through, or whose answer to a protocol is lost, would otherwise hold every
// proposal, subscription and later start or stop of the domain for good;
// the online fails and unwinds instead, and the node can be started again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groupmsg/segment_reader.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/group_host.h"
#include "domainmgrd/groups/node_state_table.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_gscl/gs_provider.h"

namespace dmg {

class DomainMgrProvider : public norq_gscl_V1::GSProvider {
 public:
  static constexpr int kProtocolTimeLimit = 180;
  static constexpr int kProtocolWaitSeconds = kProtocolTimeLimit + 60;
  static constexpr int kJoinLimitSeconds = 600;
  static constexpr long kRetryBudgetUsec = 360000000L;

  // `controller` outlives the provider.
  DomainMgrProvider(const char* groupName, short instance, DomainMgrController* controller);
  ~DomainMgrProvider() override;

  // 0 after the join was approved; raises on failure (2632-070 for a refused
  // join; the daemon exits when the group daemon knows no session).
  int joinGroup() override;
  // Leaves at once (no wait); the library's code.
  int goodbyeGroup();
  // Proposes one message and waits for its outcome: 0 after approval; raises
  // the composite error of a rejection, 2632-069 when the node is not a
  // member, RMOperError otherwise. For update codes 2, 3 and 11 without a
  // payload, the current domain's pending updates are sent.
  int send_message_proposal(std::int32_t request, int totalLen, const unsigned char* payload, int waiveQuorum);
  // 0 done, 1 collided (try again), 2 rejected by default (send again).
  int waitForProtocolComplete(int waitForJoin);
  int delayedErrorResult();
  int rejectionResult(std::uint32_t summary);

  void nPhaseCb(const peer_grp_n_phase_notification_t* n) override;
  void approvedCb(const peer_grp_approved_notification_t* n) override;
  void rejectedCb(const peer_grp_rejected_notification_t* n) override;
  void announcementCb(const peer_grp_announcement_notification_t* n) override;
  void delayedErrorCb(const peer_grp_delayed_error_notification_t* n) override;

  int getGroupLeader() const { return leader_.load(); }
  // This daemon's node number in the group (-1 before its first join).
  int ownNodeNumber() const { return own_node_.load(); }
  DomainMgrController* getDomainController() const { return controller_; }
  NodeStateTable& nodeStates() { return states_; }
  // Whether the node's last departure from the group was its own leave (its
  // part of the domain was stopped), not a failure; any thread.
  bool leftByStop(int node) const;

  // ---- node states
  void setCritRsrcState(int active);
  void setTAVConnectedState(int connected);
  void schedBcastNodeState(unsigned parm, unsigned now);
  void removeBcastSchedOperation();
  unsigned getScheduledOpParm() const { return bcast_parm_.load(); }
  // The operation's body (scheduler thread); errors propagate.
  void broadcastNodeState();

 private:
  friend struct ProviderTestAccess;  // the tests' view of the pending error
  void phaseProviderMessage(const peer_grp_n_phase_notification_t* n, bool proposer);
  void phaseUpdate(bool proposer);
  void phaseCommit();
  void phaseJoin(const peer_grp_n_phase_notification_t* n);
  void approvedMembership(const peer_grp_approved_notification_t* n);
  void approvedMessage(const peer_grp_approved_notification_t* n);
  void approvedNodeState(const peer_grp_approved_notification_t* n, const SegmentReader& r);
  void approvedQuorumState(const SegmentReader& r);
  void releaseHeldVerUpd();
  bool isProposer(const peer_grp_protocol_notification_t* n) const;
  void voteWith(int value, const peer_grp_state_t* state, const std::vector<unsigned char>* message);
  void voteState(int value, unsigned long long version);
  void rejectWithPending();
  // The pending error: set when none is pending (a copy), or taken.
  void setPendingIfNone(const cu_error_t* e);
  void setPendingIfNone(const std::exception& e);
  cu_error_t* takePending();
  void raisePending();

  DomainMgrController* controller_;
  GroupHost* host_;
  std::atomic<int> leader_{-1};
  std::atomic<int> own_node_{-1};
  std::atomic<std::int32_t> provider_id_{-1};
  SegmentReader reader_;
  std::mutex send_mu_;  // the sender's payload and the last segment sent
  std::vector<unsigned char> sender_;
  groupMessage_hdr_t sent_{};
  std::atomic<int> message_completed_{0};
  std::mutex err_mu_;
  cu_error_t* pending_ = nullptr;
  std::atomic<std::uint32_t> last_summary_{0};
  std::atomic<int> last_delayed_rc_{0};
  // The outcome of this node's own proposal: other members' protocols end
  // while it waits and must not be taken for it.
  enum Outcome { kNoOutcome, kOwnApproved, kOwnRejected, kOwnDelayedError };
  void noteOwnOutcome(Outcome o, std::uint32_t summary);
  std::mutex outcome_mu_;
  std::condition_variable outcome_cv_;
  Outcome own_outcome_ = kNoOutcome;
  std::uint32_t own_summary_ = 0;
  bool own_approving_ = false;  // its approval has come and is being carried out
  NodeStateTable states_;
  mutable std::mutex left_mu_;
  std::set<int> left_by_stop_;
  std::mutex bcast_mu_;
  norq_rmf2v::RMScheduleHandle bcast_op_ = 0;
  std::atomic<unsigned> bcast_parm_{0};
};

}  // namespace dmg
