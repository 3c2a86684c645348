#include "peergrpd/messages/voter_list_codec.h"

#include "peergrpd/messages/host_fields.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
std::uint8_t* Align(std::uint8_t* base, std::uint8_t* p) {
  return base + hf::align4(static_cast<std::uint32_t>(p - base));
}
}  // namespace

std::uint8_t* WriteVoterInfoList(SVProtocol* p, unsigned short batch, std::uint8_t* at) {
  bool votes = batch & PEER_GRP_COLLECT_VOTE_RESULT;
  bool msgs = batch & PEER_GRP_COLLECT_MSG_RESULT;
  bool states = batch & PEER_GRP_COLLECT_STATEVALUE_RESULT;
  std::uint8_t* base = at;
  hf::wri32(at, p->numberOfVoterInfo);
  at += 4;
  for (int i = 0; i < p->numberOfVoterInfo; ++i) {
    const VoterInfo& r = p->voterInfoList[i];
    at = Align(base, at);
    idwire::WriteProviderId2(r.providerId, at);
    at += 8;
    hf::wri32(at, r.voteContents);
    at += 4;
    if (votes && !(r.voteContents & SDaemonMessage::kVoteApproved)) {
      hf::wri32(at, r.voteValue);
      at += 4;
    }
    hf::wri32(at, r.summaryCode);
    at += 4;
    if (r.voteContents & SDaemonMessage::kVoteHasFailures) {
      hf::wri32(at, r.failureReason);
      at += 4;
    }
    if (states && (r.voteContents & SDaemonMessage::kVoteHasStateValue))
      at = Align(base, static_cast<std::uint8_t*>(r.stateValue.Flatten(4, at)));
    if (msgs && (r.voteContents & SDaemonMessage::kVoteHasPBM))
      at = Align(base, static_cast<std::uint8_t*>(r.PBM.Flatten(4, at)));
  }
  return at;
}

bool ReadVoterInfoList(MsgCursor& at, std::uint32_t count, bool votes, bool states, bool messages,
                       std::vector<VoterInfo>& out) {
  out.clear();
  // Every record holds at least 16 bytes: bound the count before reserving.
  if (static_cast<std::uint64_t>(count) * 16u > at.remaining()) {
    at.Fail();
    return false;
  }
  out.resize(count);
  for (std::uint32_t i = 0; i < count && at.ok(); ++i) {
    VoterInfo& r = out[i];
    at.Align4();
    r.providerId = at.Id(2);
    r.voteContents = at.I32();
    if (votes)
      r.voteValue = (r.voteContents & SDaemonMessage::kVoteApproved) ? SVote::kSuppVoteApprove : at.I32();
    else
      r.voteValue = SVote::kSuppVoteNoneGiven;
    r.summaryCode = at.I32();
    r.failureReason = (r.voteContents & SDaemonMessage::kVoteHasFailures) ? at.I32() : 0;
    std::uint32_t len = 0;
    if (states && (r.voteContents & SDaemonMessage::kVoteHasStateValue)) {
      const std::uint8_t* bytes = at.Counted(&len, 0xFFFFFFFFu);
      r.stateValue = SStateValue(reinterpret_cast<const char*>(bytes), len);
    } else {
      r.stateValue = static_cast<const char*>(nullptr);
    }
    if (messages && (r.voteContents & SDaemonMessage::kVoteHasPBM)) {
      const std::uint8_t* bytes = at.Counted(&len, 0xFFFFFFFFu);
      r.PBM = SProviderMessage(bytes, len);
    } else {
      r.PBM = static_cast<const char*>(nullptr);
    }
  }
  return at.ok();
}
