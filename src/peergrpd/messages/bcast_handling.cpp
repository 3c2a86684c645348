// A member daemon's handling of the group leader's protocol broadcasts and of
// the refusal of a join it forwarded. Before anything is applied the whole
// broadcast is checked: its parts must fit the message, its kind must allow
// them, and the providers it names must be known here, each named once (and
// failures batched only where the group batches them); a broadcast that
// fails is traced and dropped, as is a first broadcast while another
// protocol runs here.
#include <vector>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/voter_list_codec.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
constexpr int kContinuingForbidden = SDaemonMessage::kBcastHasSourceState | SDaemonMessage::kBcastHasMembership |
                                     SDaemonMessage::kBcastHasExpelInfo | SDaemonMessage::kBcastHasLeaveInfo |
                                     SDaemonMessage::kBcastHasFailureInfo;
constexpr int kRejectionParts =
    SDaemonMessage::kBcastHasStateValue | SDaemonMessage::kBcastHasPBM | SDaemonMessage::kBcastHasAnnouncementInfo;

bool IsAnnouncement(const SVProtocol* p) {
  return p->GetType() == SVProtocol::kProtResponsiveness || p->GetType() == SVProtocol::kProtVotingTimeLimit;
}

// The part a first broadcast of that kind names its changing members or
// its proposal in; without it the protocol has nothing to run on.
int RequiredFirstPart(int request) {
  switch (request) {
    case PEER_GRP_JOIN: return SDaemonMessage::kBcastHasMembership;
    case PEER_GRP_FAILURE_LEAVE:
    case PEER_GRP_CAST_OUT: return SDaemonMessage::kBcastHasFailureInfo;
    case PEER_GRP_LEAVE: return SDaemonMessage::kBcastHasLeaveInfo;
    case PEER_GRP_EXPEL: return SDaemonMessage::kBcastHasExpelInfo;
    case PEER_GRP_GROUP_ATTRIBUTE_CHANGE: return SDaemonMessage::kBcastHasChangeAttrInfo;
    case PEER_GRP_RESPONSIVENESS: return SDaemonMessage::kBcastHasAnnouncementInfo;
    default: return 0;
  }
}

bool ChangesMembers(int request) {
  return request == PEER_GRP_JOIN || request == PEER_GRP_FAILURE_LEAVE || request == PEER_GRP_CAST_OUT ||
         request == PEER_GRP_EXPEL;
}

// One provider named twice in a list of changing members: the protocol would
// remove (and delete) it twice. Ids name the same provider when node and
// instance agree, as the group's look-ups take them.
bool NamesOneTwice(const std::vector<SProviderId>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (std::size_t k = i + 1; k < ids.size(); ++k)
      if (ids[i].MatchNodeAndInst(ids[k])) return true;
  return false;
}

bool SupportedRequest(int request) {
  switch (request) {
    case PEER_GRP_RESPONSIVENESS:
    case PEER_GRP_JOIN:
    case PEER_GRP_FAILURE_LEAVE:
    case PEER_GRP_LEAVE:
    case PEER_GRP_EXPEL:
    case PEER_GRP_STATE_VALUE_CHANGE:
    case PEER_GRP_PROVIDER_MESSAGE:
    case PEER_GRP_SOURCE_STATE_REFLECTION:
    case PEER_GRP_GROUP_ATTRIBUTE_CHANGE:
      return true;
    default:
      return false;
  }
}
}  // namespace

Boolean SDaemonMessage::BroadcastPartsFit(int contents, MsgCursor at) {
  // The parts that belong to one kind of protocol come with that kind only.
  int request = HeaderRequest();
  if ((contents & kBcastHasExpelInfo) && request != PEER_GRP_EXPEL) return gkFALSE;
  if ((contents & kBcastHasLeaveInfo) && request != PEER_GRP_LEAVE) return gkFALSE;
  if ((contents & kBcastHasFailureInfo) && request != PEER_GRP_FAILURE_LEAVE && request != PEER_GRP_CAST_OUT)
    return gkFALSE;
  if ((contents & kBcastHasChangeAttrInfo) && request != PEER_GRP_GROUP_ATTRIBUTE_CHANGE) return gkFALSE;
  // The changing members of a join come in the membership part; no other
  // protocol has joiners to take them.
  if ((contents & kBcastHasMembership) && request != PEER_GRP_JOIN) return gkFALSE;
  int layout = Layout();
  std::size_t idSize = msgwire::IdSize(layout);
  std::uint32_t attrSize = static_cast<std::uint32_t>(attrwire::InternalSize(msgLevel));
  std::uint32_t len = 0;
  if (contents & kBcastHasMembership) {
    at.Skip(attrSize);
    std::int32_t curr = at.I32();
    std::int32_t fresh = at.I32();
    if (curr < 0 || fresh < 0) return gkFALSE;
    at.Skip((static_cast<std::uint64_t>(curr) + static_cast<std::uint64_t>(fresh)) * idSize);
    at.Align4();
    at.Counted(&len, 0xFFFFFFFFu);
  }
  if (contents & kBcastHasStateValue) at.Counted(&len, 0xFFFFFFFFu);
  if (contents & kBcastHasPBM) at.Counted(&len, 0xFFFFFFFFu);
  if (contents & kBcastHasSourceState) at.Counted(&len, 0xFFFFFFFFu);
  if (contents & kBcastHasExpelInfo) {
    MsgCursor fixed(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout)));
    if (!ExpelPhaseFits(fixed.U16(), at.U32())) {
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                            << "Ignoring expel: its deactivate phase does not fit its phases" << endl;
      return gkFALSE;
    }
    std::int32_t flag = at.I32();
    std::int32_t count = at.I32();
    // An expel expels somebody.
    if (count < 1 || !at.ok() || static_cast<std::uint64_t>(count) * idSize > at.remaining()) return gkFALSE;
    std::vector<SProviderId> expellees;
    for (std::int32_t i = 0; i < count; ++i) {
      SProviderId id = at.Id(layout);
      if (myGroup->FindProvider(&id) == nullptr) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring expel: Cannot find expellee provider matching id "
                              << id << endl;
        return gkFALSE;
      }
      expellees.push_back(id);
    }
    if (NamesOneTwice(expellees)) {
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring expel: it names one expellee twice" << endl;
      return gkFALSE;
    }
    at.Align4();
    if (flag > 0) at.Skip(static_cast<std::uint32_t>(flag));
    at.Align4();
  }
  if (contents & (kBcastHasLeaveInfo | kBcastHasFailureInfo)) {
    std::int32_t count = at.I32();
    // A failure has failed members, a leave its leaver.
    if (count < 1 || !at.ok() ||
        static_cast<std::uint64_t>(count) * msgwire::kBcastLeaveRecordSize > at.remaining())
      return gkFALSE;
    if ((contents & kBcastHasLeaveInfo) && count != 1) {
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring leave: Have more than one leaving provider["
                            << count << "]" << endl;
      return gkFALSE;
    }
    if (contents & kBcastHasLeaveInfo) {
      // The leaver is the protocol's proposer, named in the header.
      MsgCursor h(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::ProposerAt(layout)));
      SProviderId leaver = h.Id(layout);
      if (!h.ok() || myGroup->FindProvider(&leaver) == nullptr) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring leave: Cannot find leaving provider["
                              << leaver << "]" << endl;
        return gkFALSE;
      }
    }
    std::vector<SProviderId> failed;
    for (std::int32_t i = 0; i < count; ++i) {
      std::uint32_t rec = at.pos();
      at.Skip(8);
      SProviderId id = at.Id(layout);
      at.SeekTo(rec + msgwire::kBcastLeaveRecordSize);
      bool cohort = myGroup->cohortProvider && id == *myGroup->cohortProvider->GetProviderId();
      if ((contents & kBcastHasFailureInfo) && !cohort && myGroup->FindProvider(&id) == nullptr) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                              << "Ignoring failures: Received failure protocol, could not find provider, pId[" << id
                              << "]" << endl;
        return gkFALSE;
      }
      failed.push_back(id);
    }
    if (contents & kBcastHasFailureInfo) {
      if (NamesOneTwice(failed)) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring failures: one provider is named twice"
                              << endl;
        return gkFALSE;
      }
      // The copy of a group that batches no failures takes one failed member
      // only (a second one is an inconsistency that stops the daemon).
      SGroupAttributes* attrs = myGroup->GetGroupAttributes();
      if (count > 1 && attrs && !attrs->BatchLeavesAllowed()) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring failures: [" << count
                              << "] failed providers in a group that does not batch failures" << endl;
        return gkFALSE;
      }
    }
  }
  if (contents & kBcastHasAnnouncementInfo) {
    std::int32_t count = at.I32();
    if (count < 0 || !at.ok() || static_cast<std::uint64_t>(count) * idSize > at.remaining()) return gkFALSE;
    at.Skip(static_cast<std::uint64_t>(count) * idSize);
    at.Align4();
  }
  if (contents & kBcastHasChangeAttrInfo) {
    // A change keeps the group's names.
    const std::uint8_t* attrs = at.Bytes(attrSize);
    SGroupAttributes* current = myGroup->GetGroupAttributes();
    if (attrs && current) {
      SGroupAttributes proposed(attrs, static_cast<std::uint16_t>(msgLevel));
      if (!current->MatchGroupName(proposed) || !current->MatchSourceGroupName(proposed)) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                              << "Ignoring attribute change: it names another group or source group" << endl;
        return gkFALSE;
      }
    }
  }
  if (gCodeLevel.VoteListSupported() && (contents & kBcastHasAllVoterInfoList)) {
    std::uint32_t count = at.U32();
    std::vector<VoterInfo> scratch;
    if (count > 0)
      ReadVoterInfoList(at, count, contents & kBcastHasVoterList, contents & kBcastHasStateValueList,
                        contents & kBcastHasPBMList, scratch);
  }
  return at.ok() ? gkTRUE : gkFALSE;
}

void SDaemonMessage::ReadBroadcastParts(int contents, MsgCursor& at, Boolean nPhaseRules) {
  if (contents & kBcastHasStateValue) UpdateProtocolStateValue(at);
  if (contents & kBcastHasPBM) UpdateProtocolPBM(at);
  if (!nPhaseRules) {
    if (contents & kBcastHasSourceState) UpdateProtocolSourceState(at);
    if (contents & kBcastHasExpelInfo) UpdateProtocolExpel(at);
    if (contents & kBcastHasLeaveInfo)
      UpdateProtocolLeave(at);
    else if (contents & kBcastHasFailureInfo)
      UpdateProtocolFailures(at);
    if (contents & kBcastHasAnnouncementInfo) UpdateProtocolResponsiveness(at);
    if (contents & kBcastHasChangeAttrInfo) UpdateProtocolAttributes(at);
  } else {
    if (protocol) protocol->FollowBroadcastStateValue((contents & kBcastHasStateValue) ? gkTRUE : gkFALSE);
    if (contents & kBcastHasAnnouncementInfo) UpdateProtocolTimeOut(at);
  }
  if (gCodeLevel.VoteListSupported()) UpdateProtocolVoterInfoList(at, contents);
}

namespace {
// The state word a broadcast of this type must carry: the copy takes it,
// and every later step branches on its outcome bits.
bool StateFitsType(int type, int pstate) {
  bool approved = pstate & SVProtocol::kPrStatApproved;
  bool rejected = pstate & SVProtocol::kPrStatRejected;
  bool continuing = pstate & SVProtocol::kPrStatContinuing;
  // The leader marks the post-broadcast step before it builds a broadcast;
  // without it a member's copy would take the leader's own steps.
  if (!(pstate & SVProtocol::kPrStatExecutingPostBroadcast)) return false;
  if (approved && rejected) return false;
  switch (type) {
    case SDaemonMessage::kFirstPhaseBcastMsg:
    case SDaemonMessage::kNPhaseBcastMsg: return continuing && !approved && !rejected;
    case SDaemonMessage::kApprovedBcastMsg:
    case SDaemonMessage::kOnePhaseBcastMsg: return approved;
    case SDaemonMessage::kRejectedBcastMsg: return rejected;
    default: return true;
  }
}
}  // namespace

void SDaemonMessage::HandleProtocolBroadcasts() {
  {
    int layout = Layout();
    MsgCursor fixed(Payload(), PayloadLength(),
                    static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout) + msgwire::kBcastState));
    int pstate = fixed.I32();
    if (!fixed.ok() || !StateFitsType(type, pstate)) {
      Drop("protocol broadcast whose state does not fit its type");
      return;
    }
  }
  Boolean run = gkFALSE;
  switch (type) {
    case kFirstPhaseBcastMsg: run = HandleFirstPhaseBroadcast(gkTRUE); break;
    case kNPhaseBcastMsg: run = HandleNPhaseBroadcast(); break;
    case kApprovedBcastMsg: run = HandleApprovalBroadcast(); break;
    case kRejectedBcastMsg: run = HandleRejectionBroadcast(); break;
    case kOnePhaseBcastMsg: run = HandleOnePhaseBroadcast(); break;
    default:
      // The dispatcher routes only these five kinds here.
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "Unknown supplicant broadcast type ["
                            << static_cast<int>(type) << ":" << GetMessageTypeStr(type) << "] received." << endl;
      peergrp_send_ffdc_and_wait(1, 100000);
      WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
      ha_assert("gkFALSE == gkTRUE", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
      return;
  }
  if (run) myGroup->protocolManager->ExecuteCurrent();
}

namespace {
// A later broadcast of the running protocol keeps its phases and goes no
// phase back.
bool LaterPhaseFits(const SVProtocol* running, MsgCursor phasing) {
  std::uint16_t phases = phasing.U16();
  std::uint16_t phase = phasing.U16();
  return phasing.ok() && phases == running->GetNumPhases() && phase >= running->GetThisPhase();
}
}  // namespace

Boolean SDaemonMessage::HandleFirstPhaseBroadcast(Boolean nPhase) {
  if (TRACEABLE(TRACE_TRAFFIC)) {
    GS_TRACE(TRACE_TRAFFIC);
    myGroup->WriteName(_traceStream);
    _traceStream << (nPhase ? "Protocol first-phase (of N) bcast received." : "Protocol first-phase (of 1) bcast received.")
                 << endl;
  }
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  MsgCursor fixed(Payload(), PayloadLength(), b + msgwire::kBcastContents);
  int contents = fixed.I32();
  if (!fixed.ok()) {
    Drop("protocol broadcast shorter than its fixed part");
    return gkFALSE;
  }
  if (!SupportedRequest(HeaderRequest())) {
    Drop("Cannot yet handle merge protocol requests.");
    return gkFALSE;
  }
  if (nPhase && HeaderRequest() == PEER_GRP_RESPONSIVENESS) {
    // The announcement's copy has no continuing step: run as n phases it
    // would stop this daemon on its own check.
    Drop("an announcement has one phase only");
    return gkFALSE;
  }
  {
    // A first broadcast is phase 1 of a protocol of one phase (the one-phase
    // broadcast) or of n phases; a copy started at another phase would
    // count its votes against phases its leader never ran.
    MsgCursor phasing(Payload(), PayloadLength(), b + msgwire::kBcastPhases);
    std::uint16_t phases = phasing.U16();
    std::uint16_t phase = phasing.U16();
    if (!phasing.ok() || phase != 1 || phases != (nPhase ? PEER_GRP_N_PHASE : PEER_GRP_1_PHASE)) {
      Drop("a first broadcast that is not phase 1 of its kind of protocol");
      return gkFALSE;
    }
  }
  if (myGroup->GetCurrentProtocol() != nullptr) {
    // One protocol at a time: the leader does not start another before this
    // one ended here.
    Drop("a first broadcast while a protocol runs here");
    return gkFALSE;
  }
  if (HeaderRequest() == PEER_GRP_JOIN && myGroup->protocolManager->HaveReincarnatedProvider()) {
    Drop("Running join, but already have reincarnated provider.");
    return gkFALSE;
  }
  bool primed = !(myGroup->groupState & SGroup::kGroupNeedsPriming) || (contents & kBcastHasMembership);
  int required = RequiredFirstPart(HeaderRequest());
  if (primed && (contents & required) != required) {
    Drop("a first broadcast without the part its kind of protocol runs on");
    return gkFALSE;
  }
  if (primed && !BroadcastPartsFit(contents, MsgCursor(Payload(), PayloadLength(), b + msgwire::kBcastRest))) {
    Drop("protocol broadcast parts do not fit or name unknown providers");
    return gkFALSE;
  }
  SProviderId proposerId;
  MsgCursor at(Payload(), PayloadLength());
  UpdateProtocol(gkTRUE, &contents, &proposerId, at);
  if (protocol == nullptr || myGroup->GetCurrentProtocol() != protocol) {
    if (protocol) {
      delete protocol;
      protocol = nullptr;
    }
    // A request kind this daemon has no receiving protocol for: nothing to
    // run the broadcast with, so the peer's broadcast is dropped.
    Drop("no receiving protocol for the broadcast's request kind");
    if (nPhase && (myGroup->groupState & SGroup::kGroupNeedsPriming)) SubmitDummyVote();
    return gkFALSE;
  }
  Boolean proposerFound = gkFALSE;
  if (contents & kBcastHasMembership) UpdateProtocolMembership(at, &proposerId, &proposerFound);
  if (myGroup->groupState & SGroup::kGroupNeedsPriming) {
    if (nPhase) SubmitDummyVote();
    myGroup->protocolManager->ClearExecutingProtocol();
    myGroup->EndedProtocol();
    protocol = nullptr;
    GS_TRACE(TRACE_FYI) << "Protocol first-phase bcast received, but I am not primed." << endl;
    return gkFALSE;
  }
  if (!proposerFound) protocol->SetProposer(FindProposerFor(&proposerId));
  int collided = myGroup->TransientProtocolCollisions(protocol->GetProtocolToken());
  if (TRACEABLE(TRACE_DEBUG3))
    GS_TRACE(TRACE_DEBUG3) << "Starting new protocol, collided[" << collided << "] old protocols." << endl;
  ReadBroadcastParts(contents, at, gkFALSE);
  if (ChangesMembers(HeaderRequest()) && protocol->NumChangingMembers() == 0) {
    // None of the members it names is one this daemon can change.
    myGroup->protocolManager->ClearExecutingProtocol();
    myGroup->EndedProtocol();
    protocol = nullptr;
    Drop("a first broadcast whose changing members are none of this group's");
    return gkFALSE;
  }
  return gkTRUE;
}

SVSuppMember* SDaemonMessage::FindProposerFor(SProviderId* id) {
  if (myGroup->cohortProvider && *id == *myGroup->cohortProvider->GetProviderId()) return myGroup->cohortProvider;
  if (id->LocalNode()) return FindLocalProtocol(id, protocol->GetType(), gkFALSE, 0);
  return myGroup->FindProvider(id);
}

Boolean SDaemonMessage::HandleOnePhaseBroadcast() {
  if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Protocol one phase bcast received." << endl;
  return HandleFirstPhaseBroadcast(gkFALSE);
}

Boolean SDaemonMessage::HandleNPhaseBroadcast() {
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI);
    myGroup->WriteName(_traceStream);
    _traceStream << endl;
  }
  if (myGroup->groupState & SGroup::kGroupNeedsPriming) {
    GS_TRACE(TRACE_FYI) << "Protocol n-phase bcast received, but I am not primed." << endl;
    SubmitDummyVote();
    return gkFALSE;
  }
  if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Protocol n-phase bcast received." << endl;
  // A later broadcast continues the copy that runs when it is read. The
  // protocol noted when it was queued is not that copy when the broadcast
  // layer handed over a run of broadcasts at once: the first phase queued
  // ahead of it had not made its copy yet, and keeping the note would drop
  // the leader's approval and leave that copy waiting for ever. Messages are
  // read in the order they came, so the copy running now is the one every
  // earlier broadcast left.
  protocol = myGroup->GetCurrentProtocol();
  if (protocol == nullptr) {
    Drop("a later phase of a protocol that does not run here");
    return gkFALSE;
  }
  if (IsAnnouncement(protocol)) {
    // The announcement's continuing step stops the daemon: a peer's later
    // phase of one is dropped before it gets there.
    Drop("a later phase of an announcement, which has one phase only");
    return gkFALSE;
  }
  if (!LaterPhaseFits(protocol, MsgCursor(Payload(), PayloadLength(),
                                          static_cast<std::uint32_t>(msgwire::RequestHeaderSize(Layout())) +
                                              msgwire::kBcastPhases))) {
    Drop("a later broadcast whose phases do not follow the running protocol's");
    return gkFALSE;
  }
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  MsgCursor fixed(Payload(), PayloadLength(), b + msgwire::kBcastContents);
  int contents = fixed.I32();
  if (!fixed.ok() || (contents & kContinuingForbidden)) {
    // Another daemon's bytes: dropped and counted, never a stop of this one
    // (a peer would otherwise stop every member of the group). The report is
    // the error line the stop would have made.
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "Badly formatted continuing protocol broadcast!" << endl;
    if (TRACEABLE(TRACE_WEIRD)) WriteDataLevel(_traceStream, TraceLevel(TRACE_WEIRD));
    ++myGroup->numberSDaemonMsgDropped;
    return gkFALSE;
  }
  if (!BroadcastPartsFit(contents & ~kBcastHasChangeAttrInfo, MsgCursor(Payload(), PayloadLength(), b + msgwire::kBcastRest))) {
    Drop("protocol broadcast parts do not fit");
    return gkFALSE;
  }
  SProviderId proposerId;
  MsgCursor at(Payload(), PayloadLength());
  UpdateProtocol(gkFALSE, &contents, &proposerId, at);
  ReadBroadcastParts(contents & ~kBcastHasChangeAttrInfo, at, gkTRUE);
  return gkTRUE;
}

Boolean SDaemonMessage::HandleApprovalBroadcast() {
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI);
    myGroup->WriteName(_traceStream);
    _traceStream << endl;
  }
  if (myGroup->groupState & SGroup::kGroupNeedsPriming) {
    GS_TRACE(TRACE_FYI) << "Protocol approved bcast received, but I am not primed." << endl;
    return gkFALSE;
  }
  if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Protocol approved bcast received." << endl;
  return HandleNPhaseBroadcast();
}

Boolean SDaemonMessage::HandleRejectionBroadcast() {
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI);
    myGroup->WriteName(_traceStream);
    _traceStream << endl;
  }
  if (myGroup->groupState & SGroup::kGroupNeedsPriming) {
    GS_TRACE(TRACE_FYI) << "Protocol rejected bcast received, but I am not primed." << endl;
    return gkFALSE;
  }
  if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Protocol rejected bcast received." << endl;
  // The copy that runs now, as for a later phase.
  protocol = myGroup->GetCurrentProtocol();
  if (protocol == nullptr) {
    Drop("the rejection of a protocol that does not run here");
    return gkFALSE;
  }
  if (IsAnnouncement(protocol)) {
    // As for a later phase: the announcement's copy cannot take it.
    Drop("the rejection of an announcement, which is never rejected");
    return gkFALSE;
  }
  if (!LaterPhaseFits(protocol, MsgCursor(Payload(), PayloadLength(),
                                          static_cast<std::uint32_t>(msgwire::RequestHeaderSize(Layout())) +
                                              msgwire::kBcastPhases))) {
    Drop("a rejection whose phases do not follow the running protocol's");
    return gkFALSE;
  }
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  MsgCursor fixed(Payload(), PayloadLength(), b + msgwire::kBcastContents);
  int contents = fixed.I32();
  int readable = contents & (kRejectionParts | kBcastHasAllVoterInfoList);
  if (!fixed.ok() || !BroadcastPartsFit(readable, MsgCursor(Payload(), PayloadLength(), b + msgwire::kBcastRest))) {
    Drop("protocol broadcast parts do not fit");
    return gkFALSE;
  }
  SProviderId proposerId;
  MsgCursor at(Payload(), PayloadLength());
  UpdateProtocol(gkFALSE, &contents, &proposerId, at);
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI) << "Summary Code: ";
    WriteRejectSummaryCode(_traceStream, protocol->GetSummaryCode());
  }
  if (contents & ~kRejectionParts) {
    GS_TRACE(TRACE_WEIRD) << "Have rejection broadcast, but it contains optional data!" << endl;
    if (TRACEABLE(TRACE_WEIRD)) WriteDataLevel(_traceStream, TraceLevel(TRACE_WEIRD));
  }
  // Only the parts a rejection carries are read; others are passed over.
  ReadBroadcastParts(readable, at, gkTRUE);
  return gkTRUE;
}

void SDaemonMessage::HandleOurJoinWasRefusedHowRude() {
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  MsgCursor c(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::ProposerAt(layout)));
  SProviderId id = c.Id(layout);
  c.SeekTo(b + msgwire::kPrimeWhyRefused);
  std::int32_t code = c.I32();
  if (!c.ok()) {
    Drop("join refusal shorter than its reason");
    return;
  }
  HandlePrimeTheGroup(gkTRUE);
  GS_TRACE(TRACE_FYI) << "Local join was bad, provider[" << id << "] error[" << code << ":"
                      << SVProtocol::GetProtocolErrorStr(static_cast<SVProtocol::ESVProtocolErrors>(code)) << "]"
                      << endl;
  FindLocalProtocol(&id, SVProtocol::kProtJoin, gkTRUE, code);
}
