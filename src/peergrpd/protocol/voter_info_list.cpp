// The protocol's voter result lists: one record per voter, kept only for
// groups whose batch control collects results at code levels above 15, and
// the byte lengths the message and notice builders lay them out in.
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/voter_info.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
int Pad4(int n) { return (n + 3) & ~3; }
}  // namespace

void SVProtocol::CheckVoterInfoList() {
  if (voterInfoList == nullptr) {
    voterInfoList = new VoterInfo[voterInfoBaseSlots];
    voterInfoSlots = voterInfoBaseSlots;
    numberOfVoterInfo = 0;
    return;
  }
  if (numberOfVoterInfo < voterInfoSlots) return;
  int grown = voterInfoSlots + voterInfoBaseSlots;
  auto* fresh = new VoterInfo[grown];
  for (int i = 0; i < numberOfVoterInfo; ++i) fresh[i] = voterInfoList[i];
  delete[] voterInfoList;
  voterInfoList = fresh;
  voterInfoSlots = grown;
}

void SVProtocol::AddToVoterInfoList(SVote& vote, SProviderId& providerId) {
  CheckVoterInfoList();
  VoterInfo& r = voterInfoList[numberOfVoterInfo++];
  r.providerId = providerId;
  r.voteValue = vote.GetVoteResult();
  r.voteContents = SDaemonMessage::kVoteHasNormal;
  if (vote.GetVoteResult() == SVote::kSuppVoteApprove) r.voteContents |= SDaemonMessage::kVoteApproved;
  r.summaryCode = vote.GetSummaryCode();
  if (vote.FailuresIncluded()) {
    r.failureReason = vote.GetFailureReason(providerId);
    r.voteContents |= SDaemonMessage::kVoteHasFailures;
  } else {
    r.failureReason = 0;
  }
  if (vote.HaveStateValue() && vote.GetStateValue()) {
    r.stateValue = *vote.GetStateValue();
    r.voteContents |= SDaemonMessage::kVoteHasStateValue;
  } else {
    r.stateValue = static_cast<const char*>(nullptr);
  }
  if (vote.HavePBM() && vote.GetPBM()) {
    r.PBM = *vote.GetPBM();
    r.voteContents |= SDaemonMessage::kVoteHasPBM;
  } else {
    r.PBM = static_cast<const char*>(nullptr);
  }
}

void SVProtocol::AddToVoterInfoList(VoterInfo& vInfo) {
  CheckVoterInfoList();
  for (int i = 0; i < numberOfVoterInfo; ++i) {
    VoterInfo& r = voterInfoList[i];
    if (r.providerId == vInfo.providerId) {
      r.voteValue = vInfo.voteValue;
      r.voteContents = vInfo.voteContents;
      r.summaryCode = vInfo.summaryCode;
      r.failureReason = vInfo.failureReason;
      r.stateValue = vInfo.stateValue;
      r.PBM = vInfo.PBM;
      return;
    }
  }
  voterInfoList[numberOfVoterInfo++] = vInfo;
}

int SVProtocol::UpdateVoterInfoList(VoterInfo** vInfo, int length) {
  delete[] voterInfoList;
  voterInfoList = nullptr;
  numberOfVoterInfo = 0;
  voterInfoSlots = 0;
  if (length <= 0) return 0;
  int slots = voterInfoBaseSlots;
  while (slots < length) slots += voterInfoBaseSlots;
  voterInfoList = new VoterInfo[slots];
  voterInfoSlots = slots;
  for (int i = 0; i < length; ++i) voterInfoList[i] = (*vInfo)[i];
  numberOfVoterInfo = length;
  return length;
}

void SVProtocol::ClearVoterInfoList() {
  if (voterInfoList) {
    GS_TRACE(TRACE_DEBUG) << "Delete voterInfoList[]." << endl;
    delete[] voterInfoList;
    voterInfoList = nullptr;
  }
  numberOfVoterInfo = 0;
  voteInfoListLength = 0;
  whichVoteInfoList = haveNone;
  GS_TRACE(TRACE_DEBUG) << "end of ClearVoterInfoList()." << endl;
}

int SVProtocol::getVoteInfoListLength(unsigned short batchControl) {
  bool votes = batchControl & PEER_GRP_COLLECT_VOTE_RESULT;
  bool msgs = batchControl & PEER_GRP_COLLECT_MSG_RESULT;
  bool states = batchControl & PEER_GRP_COLLECT_STATEVALUE_RESULT;
  if (!votes && !msgs && !states) return 0;
  int length = 4;
  for (int i = 0; i < numberOfVoterInfo; ++i) {
    const VoterInfo& r = voterInfoList[i];
    length = Pad4(length) + 8 + 4;
    if (votes && !(r.voteContents & SDaemonMessage::kVoteApproved)) length += 4;
    length += 4;
    if (r.voteContents & SDaemonMessage::kVoteHasFailures) length += 4;
    if (states && (r.voteContents & SDaemonMessage::kVoteHasStateValue))
      length += 4 + Pad4(static_cast<int>(r.stateValue.GetSize()));
    if (msgs && (r.voteContents & SDaemonMessage::kVoteHasPBM))
      length += 4 + Pad4(static_cast<int>(r.PBM.GetSize()));
  }
  GS_TRACE(TRACE_DEBUG) << "voteInfoListLength = " << length << endl;
  return length;
}

int SVProtocol::getVoteInfoListLengthForSSuppNotice() {
  int n = numberOfVoterInfo;
  int length = 4 + 4 * n;
  if (n == 0) return length;
  const char* kind = nullptr;
  switch (whichVoteInfoList) {
    case haveAllList: kind = "haveAllList  "; break;
    case haveVoteAndStateValueList: kind = "haveVoteAndStateValueList  "; break;
    case haveVoteAndPBMList: kind = "haveVoteAndPBMList  "; break;
    case haveStateValueAndPBMList: kind = "haveStatevalueAndPBMList  "; break;
    case haveVoterList: kind = "haveVoterList  "; break;
    case haveStateValueList: kind = "haveStatevalueList  "; break;
    case havePBMList: kind = "havePBMList  "; break;
    default: break;
  }
  if (kind) GS_TRACE(TRACE_DEBUG) << kind << endl;
  for (int i = 0; i < n; ++i) {
    int sv = static_cast<int>(voterInfoList[i].stateValue.GetSize());
    int pbm = static_cast<int>(voterInfoList[i].PBM.GetSize());
    switch (whichVoteInfoList) {
      case haveAllList: length += 32 + sv + pbm; break;
      case haveVoteAndStateValueList: length += 24 + sv; break;
      case haveVoteAndPBMList: length += 24 + pbm; break;
      case haveStateValueAndPBMList: length += 16 + sv + pbm; break;
      case haveVoterList: length += 16; break;
      case haveStateValueList: length += 16 + sv; break;
      case havePBMList:
        length += 16 + pbm;
        GS_TRACE(TRACE_DEBUG) << "voterInfoList[" << i << "].PBM length =" << pbm << endl;
        break;
      default: break;
    }
  }
  voteInfoListLength = length;
  GS_TRACE(TRACE_DEBUG) << "voteInfoListLength = " << length << ",numberOfVoterInfo=" << n << endl;
  return length;
}
