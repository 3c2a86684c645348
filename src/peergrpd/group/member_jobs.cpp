/*
 * Runs two delayed jobs for group members: one casts a time-limit vote for a provider, the other
 * deletes a member. The vote job copies the protocol's token when it is built, so main can make
 * its vote after the protocol is gone, and RegisterVote then checks that token against the
 * provider's current voting protocol. Both jobs detach themselves from their owner before the step
 * that may destroy that owner.
 */
#include "peergrpd/group/member_jobs.h"

#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"

// A null protocol gives serial 0 and a default token. The limit serves both as the job's delay and
// as the value shown in traces.
STimeLimitVote::STimeLimitVote(SProvider* provider, SVProtocol* protocol, unsigned int limit, Boolean deactivate)
    : DelayedJob("STimeLimitVote", limit, 0, 0),
      myProvider(provider),
      theProtocolSerial(protocol ? protocol->Serial() : 0),
      theToken(protocol ? protocol->GetProtocolToken() : SProtocolToken()),
      theProtocolAddress(protocol),
      timeLimit(limit),
      deactScript(deactivate) {
  GS_TRACE(TRACE_DEBUG) << "Constructing STimeLimitVote." << " this = " << static_cast<const void*>(this)
                        << " provider = " << static_cast<const void*>(provider)
                        << " protocol = " << static_cast<const void*>(protocol) << " timeLimit = " << timeLimit
                        << " deactScript = " << deactScript << endl;
}

STimeLimitVote::~STimeLimitVote() {
  if (popped)
    GS_TRACE(TRACE_DEBUG) << "Destructing popped STimeLimitVote." << " this = " << static_cast<const void*>(this)
                          << " timeLimit = " << timeLimit << endl;
  else
    GS_TRACE(TRACE_DEBUG) << "Destructing STimeLimitVote." << " this = " << static_cast<const void*>(this)
                          << " provider = " << static_cast<const void*>(myProvider) << " protocol = " << theProtocolAddress
                          << " timeLimit = " << timeLimit << " deactScript = " << deactScript << endl;
}

void STimeLimitVote::main() {
  popped = gkTRUE;
  SVote::ESuppVoteValue value = deactScript ? SVote::kSuppVoteDeactTimeLimit : SVote::kSuppVoteTimeLimit;
  // The provider cancels this job in its destructor, so it is alive here.
  SVote* vote = new SVote(theToken, myProvider->GetProviderId(), &value, 1);
  // The queue deletes this job after main: the provider must not keep it,
  // whatever becomes of the vote (the provider may even be gone afterwards).
  if (myProvider->timeLimitExceededCallBack == this) myProvider->timeLimitExceededCallBack = nullptr;
  // gkFALSE tells RegisterVote not to delete the time-limit job, which is the one running here.
  myProvider->RegisterVote(vote, gkFALSE);
  // RegisterVote nulls the pointer whether it keeps or drops the vote, so this deletes nothing
  // after it.
  delete vote;
}

TraceStream& operator<<(TraceStream& ts, STimeLimitVote& v) {
  ts << "Delayed vote associated with provider[";
  if (v.myProvider) ts << *v.myProvider->GetProviderId();
  ts << "] delay[" << v.timeLimit << "]" << endl;
  return ts;
}

SDelayedDeleteMember::SDelayedDeleteMember(SVSuppMember* member, unsigned int wait)
    : DelayedJob("SDelayedDeleteMember", wait, 0, 0), victim(member), waitTime(wait) {}

void SDelayedDeleteMember::main() {
  SVSuppMember* m = victim;
  victim = nullptr;
  if (!m) return;
  // The member owns this job, so it must let go before it is deleted, or its end could take the
  // running job with it.
  m->ClearDelayedDelete();
  delete m;
}
