/*
 * Carries out group work put off to the timer queue: re-driving a group, starting a delayed join,
 * and registering or tallying a delayed vote. The re-drive and the join clear their trace in the
 * group before they call on, so the group can arm new work from inside the call. A join or vote
 * belongs to its job until main hands it over, and the destructors delete what is still held.
 */
#include "peergrpd/group/group_jobs.h"

#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/runtime/trace_stream.h"

SDelayedProtocol::SDelayedProtocol(SGroup* group, unsigned int seconds)
    : DelayedJob("SDelayedProtocol", seconds, 0, 0), myGroup(group), waitTime(seconds) {}

void SDelayedProtocol::main() {
  // The group's destructor cancels this job, so the group is alive here.
  myGroup->ClearDelayedProtocol(gkFALSE);
  // The group has forgotten this job by now, so the call can arm a new re-drive and cannot delete
  // the job that is running.
  myGroup->ExecutePendingProtocols();
}

SDelayedJoinProtocol::SDelayedJoinProtocol(SGroup* group, SJoinProtocol* join, unsigned int seconds)
    : DelayedJob("SDelayedJoinProtocol", seconds, 0, 0), myGroup(group), theJoin(join) {}

SDelayedJoinProtocol::~SDelayedJoinProtocol() {
  if (theJoin) {
    theJoin->ProtocolIsInvalid();
    delete theJoin;
  }
}

void SDelayedJoinProtocol::main() {
  SJoinProtocol* join = theJoin;
  // Cleared before the hand-over; otherwise the destructor would delete a join that the group now
  // holds.
  theJoin = nullptr;
  myGroup->RemoveDelayedJoin();
  myGroup->JoinTheGroup(join);
}

SDelayedVote::SDelayedVote(SProvider* provider, SVote*& vote, Boolean remote, NodeNum forNode,
                           unsigned int seconds, SVProtocol* tallyOnlyProtocol)
    : DelayedJob("SDelayedVote", seconds, 0, 0),
      myProvider(provider),
      myVote(vote),
      waitTime(seconds),
      remoteVote(remote),
      nodeNum(forNode) {
  // The caller's pointer is nulled through the reference, so only the job can delete the vote.
  vote = nullptr;
  if (tallyOnlyProtocol) {
    tallyOnly = gkTRUE;
    tallyProtocol = tallyOnlyProtocol->Serial();
    SGroup* g = tallyOnlyProtocol->GetGroup();
    tallyGroup = g ? g->Serial() : 0;
  }
  if (myProvider) myProvider->TrackDelayedVote(this);
}

SDelayedVote::~SDelayedVote() {
  delete myVote;
  myVote = nullptr;
  if (myProvider) myProvider->ForgetDelayedVote(this);
}

void SDelayedVote::main() {
  if (tallyOnly) {
    // The protocol is reached through its group: only the group's current
    // protocol can still be tallied.
    SGroup* g = SGroup::FromSerial(tallyGroup);
    SVProtocol* p = g ? g->GetCurrentProtocol() : nullptr;
    if (!p || p->Serial() != tallyProtocol) {
      GS_TRACE(TRACE_DEBUG) << "Delayed tally for node[" << nodeNum << "] finds its protocol gone." << endl;
      return;
    }
    p->TallyUpVotes(nodeNum);
    return;
  }
  if (!myProvider) {
    GS_TRACE(TRACE_DEBUG) << "Delayed vote finds its provider gone." << endl;
    return;
  }
  SProvider* provider = myProvider;
  // Both links are cut before the vote is registered, so the destructor will not touch the
  // provider afterwards, even if registration led to its end.
  provider->ForgetDelayedVote(this);
  myProvider = nullptr;
  if (remoteVote)
    provider->RegisterRemoteVote(myVote, nodeNum);
  else
    provider->RegisterDelayedVote(myVote);
}
