// One voter's result when a group collects per-voter results: who voted, what
// the vote held, and the state value and provider message it proposed.
#pragma once

#include <cstdint>

#include "peergrpd/messages/provider_id.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"

class VoterInfo {
 public:
  // A default provider id, the primordial state value, an empty message, zeros.
  VoterInfo() = default;
  VoterInfo(const VoterInfo& other) = default;
  VoterInfo& operator=(const VoterInfo& other);
  ~VoterInfo() = default;

  SProviderId providerId;
  // SDaemonMessage::EVoteMsgContents bits.
  std::int32_t voteContents = 0;
  // SVote::ESuppVoteValue.
  std::int32_t voteValue = 0;
  // peer_grp_summary_code_t bits.
  std::int32_t summaryCode = 0;
  // The voter's failure vote value; 0 when none.
  std::int32_t failureReason = 0;
  SStateValue stateValue;
  SProviderMessage PBM;
};
