#include "peergrpd/messages/voter_info.h"

VoterInfo& VoterInfo::operator=(const VoterInfo& o) {
  if (this == &o) return *this;
  providerId = o.providerId;
  voteContents = o.voteContents;
  voteValue = o.voteValue;
  summaryCode = o.summaryCode;
  failureReason = o.failureReason;
  stateValue = o.stateValue;
  PBM = o.PBM;
  return *this;
}
