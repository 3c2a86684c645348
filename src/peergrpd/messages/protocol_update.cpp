// Bringing a daemon's copy of the group leader's protocol up to date from a
// protocol broadcast: the fixed part (building the receiving-side protocol on
// a first broadcast) and one reader per variable part. The caller has checked
// that every part fits the message and that every provider a part names is
// known (BroadcastPartsFit), so the readers act on what they read.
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
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
// Returns null for a request it has no text for; UpdateProtocol then leaves out the line but still
// asks the maker for a protocol.
const char* CreationText(int request) {
  switch (request) {
    case PEER_GRP_RESPONSIVENESS: return "GL told us to create an announcement protocol!";
    case PEER_GRP_JOIN: return "GL told us to create a join protocol!";
    case PEER_GRP_FAILURE_LEAVE: return "GL told us to create a failure leave protocol!";
    case PEER_GRP_LEAVE: return "GL told us to create a leave protocol!";
    case PEER_GRP_EXPEL: return "GL told us to create an expel protocol!";
    case PEER_GRP_STATE_VALUE_CHANGE: return "GL told us to create a state change protocol!";
    case PEER_GRP_PROVIDER_MESSAGE: return "GL told us to create a provider message protocol!";
    case PEER_GRP_SOURCE_STATE_REFLECTION: return "GL told us to create a reflection protocol!";
    case PEER_GRP_GROUP_ATTRIBUTE_CHANGE: return "GL told us to create a change attributes protocol!";
    default: return nullptr;
  }
}
}  // namespace

// Reads the fixed part by offset and applies it to the current or newly made protocol. proposerId
// and contents are filled in even when there is no protocol. The cursor at is left on the first
// variable part, where the part readers take over.
void SDaemonMessage::UpdateProtocol(Boolean createProtocol, int* contents, SProviderId* proposerId, MsgCursor& at) {
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  // A cursor of its own does the jumping between fields; at is moved once, at the end.
  MsgCursor c(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::TokenAt(layout)));
  SProtocolToken token = c.Token();
  c.SeekTo(static_cast<std::uint32_t>(msgwire::ProposerAt(layout)));
  *proposerId = c.Id(layout);
  int request = HeaderRequest();
  c.SeekTo(b);
  std::uint16_t phases = c.U16();
  std::uint16_t phase = c.U16();
  std::uint16_t limit = c.U16();
  c.SeekTo(b + msgwire::kBcastSummary);
  std::int32_t summary = c.I32();
  // The contents word lies directly behind the state, so the two are read in sequence without
  // another seek.
  c.SeekTo(b + msgwire::kBcastState);
  std::int32_t pstate = c.I32();
  *contents = c.I32();
  if (createProtocol) {
    // Provider messages are traffic (a line each at the default level would
    // let any client's stream of them wrap the log within seconds); the other
    // protocols change the group.
    const std::uint32_t level = request == PEER_GRP_PROVIDER_MESSAGE ? TRACE_TRAFFIC : TRACE_FYI;
    // Tested before the name is written, so that WriteName does no work when the level is off.
    if (TRACEABLE(level)) {
      GS_TRACE(level);
      myGroup->WriteName(_traceStream);
      _traceStream << endl;
    }
    auto make = GetGroupProtocolMakers().receiving;
    // With no maker set, protocol becomes null. The part readers below therefore test it before
    // use, and still read their bytes so that the next part is found.
    protocol = make ? make(request, myGroup) : nullptr;
    const char* text = CreationText(request);
    if (text && TRACEABLE(level)) GS_TRACE(level) << text << endl;
    // Done only when the new reflection protocol was really made; otherwise the manager is left as
    // it is.
    if (protocol && request == PEER_GRP_SOURCE_STATE_REFLECTION) myGroup->protocolManager->ClearReflectionProtocol();
  }
  // Applies to a protocol from an earlier broadcast as well as to one just made, so each broadcast
  // brings phase, limit, state and token up to date.
  if (protocol) {
    protocol->SetNumPhases(phases);
    protocol->SetThisPhase(phase);
    protocol->SetTimeLimit(limit);
    protocol->SetState(pstate);
    protocol->SetSummaryCode(summary);
    protocol->SetProtocolToken(token);
  }
  at.SeekTo(b + msgwire::kBcastRest);
}

// The part holds attributes, two counts, the current ids, the joiner ids and a state value. It is
// first walked to its end, which leaves at behind it, and the two id lists are then read again
// through cursors of their own. The joiners become the protocol's changing members.
void SDaemonMessage::UpdateProtocolMembership(MsgCursor& at, SProviderId* proposerId, Boolean* proposerFound) {
  int layout = Layout();
  std::uint32_t attrSize = static_cast<std::uint32_t>(attrwire::InternalSize(msgLevel));
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI);
    myGroup->WriteName(_traceStream);
    _traceStream << endl;
  }
  const std::uint8_t* attrs = at.Bytes(attrSize);
  if (attrs && myGroup->AssignAttributesIfNeeded(attrs, attrSize, static_cast<unsigned short>(msgLevel)))
    GS_TRACE(TRACE_FYI) << "Grabbed attributes from protocol broadcast. " << endl;
  std::int32_t curr = at.I32();
  std::int32_t fresh = at.I32();
  GS_TRACE(TRACE_FYI) << "Protocol bcast w/membership. Current/new[" << curr << "/" << fresh << "] providers. "
                      << endl;
  std::uint32_t currAt = at.pos();
  std::size_t idSize = msgwire::IdSize(layout);
  // The two lists lie back to back and are padded only after the second. With 8-byte ids, 3
  // current and 2 new, the joiners start 24 bytes behind currAt and end at 40.
  at.Skip(static_cast<std::uint64_t>(curr) * idSize);
  std::uint32_t joinersAt = at.pos();
  at.Skip(static_cast<std::uint64_t>(fresh) * idSize);
  at.Align4();
  std::uint32_t stateLen = 0;
  const std::uint8_t* state = at.Counted(&stateLen, 0xFFFFFFFFu);
  // A daemon that still needs priming takes the providers and the state value from this broadcast.
  // Others have them already and would create the providers twice. Clearing the flag makes
  // HandlePrimeTheGroup ignore a priming message that arrives later.
  if (myGroup->groupState & SGroup::kGroupNeedsPriming) {
    GS_TRACE(TRACE_FYI) << "Being primed[" << endl;
    MsgCursor ids(Payload(), PayloadLength(), currAt);
    for (std::int32_t i = 0; i < curr; ++i) {
      SProviderId id = ids.Id(layout);
      GS_TRACE(TRACE_FYI) << id << endl;
      new SProvider(id.GetNode(), id.GetInst(), id.GetSerial(), myGroup, gkFALSE, gkFALSE, id.GetClientLevel(),
                    id.GetSuppLevel());
    }
    myGroup->StoreNewStateValue(new SStateValue(reinterpret_cast<const char*>(state), stateLen), gkFALSE);
    myGroup->groupState &= ~SGroup::kGroupNeedsPriming;
  }
  GS_TRACE(TRACE_FYI) << " Joiners[" << endl;
  MsgCursor joiners(Payload(), PayloadLength(), joinersAt);
  // Without a protocol there is nothing to attach joiners to, so none are created, though any
  // priming above has taken effect.
  for (std::int32_t i = 0; i < fresh && protocol; ++i) {
    SProviderId id = joiners.Id(layout);
    SProvider* joiner = nullptr;
    // A joiner on this node may already have its provider object here, so that one is looked up
    // and used. Only if none is found is a new one made and marked as reincarnated.
    if (id.LocalNode()) {
      joiner = static_cast<SProvider*>(FindLocalProtocol(&id, protocol->GetType(), gkFALSE, 0));
      if (joiner == nullptr) {
        joiner = new SProvider(id.GetNode(), id.GetInst(), id.GetSerial(), myGroup, gkTRUE, gkFALSE,
                               id.GetClientLevel(), id.GetSuppLevel());
        joiner->SetAsReincarnatedProvider();
      }
    } else {
      // For another node's joiner no lookup is made. The first flag is gkTRUE for joiners, where
      // the current providers above get gkFALSE.
      joiner = new SProvider(id.GetNode(), id.GetInst(), id.GetSerial(), myGroup, gkTRUE, gkFALSE,
                             id.GetClientLevel(), id.GetSuppLevel());
    }
    // This uses the id equality in which a zero serial matches any serial. The found flag is only
    // ever raised here, so the caller has to set it to gkFALSE beforehand.
    if (id == *proposerId) {
      *proposerFound = gkTRUE;
      protocol->SetProposer(joiner);
    }
    protocol->AppendChangingMember(joiner);
  }
  if (protocol && TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI) << "Changing: ";
    protocol->WriteChangingIDs(_traceStream, TraceLevel(TRACE_FYI));
    _traceStream << endl;
  }
}

namespace {
// Reads a length and its bytes and wraps them in a new Value, also for length 0. The caller must
// pass the object on or delete it.
template <typename Value>
Value* CountedValue(MsgCursor& at) {
  std::uint32_t len = 0;
  const std::uint8_t* bytes = at.Counted(&len, 0xFFFFFFFFu);
  return new Value(reinterpret_cast<const char*>(bytes), len);
}
}  // namespace

// The value is read before protocol is tested, so at moves past the part either way. It is handed
// to the protocol, or deleted when there is none.
void SDaemonMessage::UpdateProtocolStateValue(MsgCursor& at) {
  SStateValue* v = CountedValue<SStateValue>(at);
  if (protocol)
    protocol->SetPropStateValue(v);
  else
    delete v;
}

void SDaemonMessage::UpdateProtocolPBM(MsgCursor& at) {
  std::uint32_t len = 0;
  const std::uint8_t* bytes = at.Counted(&len, 0xFFFFFFFFu);
  // CountedValue would pass the bytes as const char*, while this constructor is given the unsigned
  // pointer, so the read is written out here.
  auto* m = new SProviderMessage(bytes, len);
  if (protocol)
    protocol->SetPBM(m);
  else
    delete m;
}

// Works like UpdateProtocolStateValue but fills the protocol's source state, which is set
// separately from the proposed one.
void SDaemonMessage::UpdateProtocolSourceState(MsgCursor& at) {
  SStateValue* v = CountedValue<SStateValue>(at);
  if (protocol)
    protocol->SetSourceStateValue(v);
  else
    delete v;
}

// The flag's length comes before the ids while its bytes come after them, so the length is kept
// until the list has been read. Ids and flag bytes are each padded to 4.
void SDaemonMessage::UpdateProtocolExpel(MsgCursor& at) {
  int layout = Layout();
  std::uint32_t deactPhase = at.U32();
  std::int32_t flagLength = at.I32();
  std::int32_t count = at.I32();
  GS_TRACE(TRACE_FYI) << "Expellees[" << endl;
  for (std::int32_t i = 0; i < count && at.ok(); ++i) {
    SProviderId id = at.Id(layout);
    // Expellees are looked up and never created. One that is not found is left out of the changing
    // members, but its id has been read, so the next one is still read from the right place.
    SProvider* provider = myGroup->FindProvider(&id);
    if (provider && protocol) protocol->AppendChangingMember(provider);
  }
  GS_TRACE(TRACE_FYI) << "]" << endl;
  if (protocol && TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI);
    protocol->WriteChangingIDs(_traceStream, TraceLevel(TRACE_FYI));
    _traceStream << endl;
  }
  at.Align4();
  // Stays null when the flag is empty or its bytes are missing, and SetExpelFlag is then called
  // with null.
  STSuppNames* flag = nullptr;
  if (flagLength > 0) {
    const std::uint8_t* bytes = at.Bytes(static_cast<std::uint32_t>(flagLength));
    if (bytes) flag = new STSuppNames(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(flagLength));
    at.Align4();
  }
  if (protocol) {
    protocol->SetExpelPhase(static_cast<unsigned short>(deactPhase));
    protocol->SetExpelFlag(flag);
  } else {
    delete flag;
  }
}

// Takes the leave code from the second word of the record, and only when there is exactly one
// record.
void SDaemonMessage::UpdateProtocolLeave(MsgCursor& at) {
  int layout = Layout();
  std::uint32_t count = at.U32();
  std::uint32_t rec = at.pos();
  at.U32();
  std::uint32_t code = at.U32();
  (void)layout;
  // The type test is what makes the cast to SLeaveProtocol valid.
  if (protocol && protocol->GetType() == SVProtocol::kProtLeave && count == 1)
    static_cast<SLeaveProtocol*>(protocol)->SetLeaveCode(code);
  // The part is the count and its 16-byte record: continue behind the record
  // (whatever the writer left unwritten in it).
  at.SeekTo(rec + msgwire::kBcastLeaveRecordSize * count);
}

// Each record names a provider and the reason it failed. Those found locally become changing
// members and are told that their failure is running. Afterwards a pending implicit failure of
// this daemon's cohort provider is settled.
void SDaemonMessage::UpdateProtocolFailures(MsgCursor& at) {
  int layout = Layout();
  std::int32_t count = at.I32();
  GS_TRACE(TRACE_FYI) << "Protocol bcast w/failures. Count[" << count << "]. Failures[" << endl;
  for (std::int32_t i = 0; i < count && at.ok(); ++i) {
    std::uint32_t rec = at.pos();
    auto reason = static_cast<SVProtocol::ESuppFailureReasons>(at.I32());
    at.U32();
    SProviderId id = at.Id(layout);
    // The step to the next record comes before the skips below and uses the fixed record size, so
    // neither a skipped entry nor the id's size in this layout can shift the reading.
    at.SeekTo(rec + msgwire::kBcastLeaveRecordSize);
    if (protocol == nullptr) continue;
    auto* provider = static_cast<SProvider*>(FindLocalFailureProtocol(&id, reason, protocol->GetType()));
    if (provider == nullptr) continue;
    protocol->AppendChangingMember(provider, reason);
    provider->RunningYourFailure(reason);
  }
  GS_TRACE(TRACE_FYI) << "]" << endl;
  // Without a protocol the kImplicitFailureRejected bit is left set.
  if (protocol == nullptr) return;
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI);
    protocol->WriteChangingIDs(_traceStream, TraceLevel(TRACE_FYI));
    _traceStream << endl;
  }
  // The proposer is the group's cohort provider here, not an id taken from the message.
  protocol->SetProposer(myGroup->cohortProvider);
  if (myGroup->groupState & SGroup::kImplicitFailureRejected) {
    SProviderId cohortId = *myGroup->cohortProvider->GetProviderId();
    // Only whether a failure protocol for the cohort exists matters. If none is found, the request
    // may still be waiting unsent, so it is looked for there and deleted. The bit is cleared in
    // both cases, so this runs once for each time it was set.
    if (FindLocalFailureProtocol(&cohortId, SVProtocol::kSuppFailureNodeGone, SVProtocol::kProtFailureLeave) ==
        nullptr) {
      GS_TRACE(TRACE_FYI) << "Implicit failure handling, protocol not found on sent queue." << endl;
      FindAndClearUnsentProtocol(&cohortId, protocol->GetType(), SGroup::kGroupDeleteProtocol);
    }
    myGroup->groupState &= ~SGroup::kImplicitFailureRejected;
  }
  at.Align4();
}

// The members are added by id, with no provider lookup. For any other protocol type the ids are
// read and ignored, which keeps the cursor right.
void SDaemonMessage::UpdateProtocolResponsiveness(MsgCursor& at) {
  int layout = Layout();
  std::int32_t count = at.I32();
  for (std::int32_t i = 0; i < count && at.ok(); ++i) {
    SProviderId id = at.Id(layout);
    if (protocol && protocol->GetType() == SVProtocol::kProtResponsiveness)
      static_cast<SAnnouncementProtocol*>(protocol)->AppendChangingMember(&id, SVProtocol::kSuppFailureResponsiveness);
  }
  at.Align4();
}

void SDaemonMessage::UpdateProtocolTimeOut(MsgCursor& at) {
  int layout = Layout();
  std::int32_t count = at.I32();
  for (std::int32_t i = 0; i < count && at.ok(); ++i) {
    SProviderId id = at.Id(layout);
    if (protocol == nullptr) continue;
    // The time-out protocol is made when the first id needs it and reused for the rest; a count of
    // 0 makes none. If no maker is set, the ids are read without effect.
    if (protocol->GetTimeOutProtocol() == nullptr) {
      auto make = GetGroupProtocolMakers().timeLimitAnnouncement;
      if (make) protocol->SetTimeOutProtocol(make(myGroup));
    }
    if (protocol->GetTimeOutProtocol())
      protocol->GetTimeOutProtocol()->AppendChangingMember(&id, SVProtocol::kSuppFailureTimeLimit);
  }
  at.Align4();
}

// The attributes are only recorded as the protocol's proposal; the group's own are not changed
// here. The block's size follows from the sender's message level.
void SDaemonMessage::UpdateProtocolAttributes(MsgCursor& at) {
  std::uint32_t attrSize = static_cast<std::uint32_t>(attrwire::InternalSize(msgLevel));
  const std::uint8_t* attrs = at.Bytes(attrSize);
  at.Align4();
  if (attrs && protocol && protocol->GetType() == SVProtocol::kProtGroupAttributesChange)
    protocol->SetProposedGroupAttributes(new SGroupAttributes(attrs, static_cast<std::uint16_t>(msgLevel)));
}

void SDaemonMessage::UpdateProtocolVoterInfoList(MsgCursor& at, int contents) {
  bool votes = contents & kBcastHasVoterList;
  bool states = contents & kBcastHasStateValueList;
  bool messages = contents & kBcastHasPBMList;
  // With none of the three lists present there is no count word either, so reading one would eat
  // into whatever follows.
  if (!votes && !states && !messages) {
    at.Align4();
    return;
  }
  std::uint32_t count = at.U32();
  GS_TRACE(TRACE_DEBUG) << "_numVoterInfo=" << count << endl;
  if (count == 0 || !at.ok()) {
    at.Align4();
    return;
  }
  std::vector<VoterInfo> records;
  // The read stands first in the condition, so the records are consumed even when there is no
  // protocol to take them.
  if (!ReadVoterInfoList(at, count, votes, states, messages, records) || protocol == nullptr) return;
  // The broadcast's content bits and the protocol's list bits are separate sets, so each is
  // translated. Votes with provider messages give haveVoterList | havePBMList.
  protocol->whichVoteInfoList = static_cast<SVProtocol::ESuppWhichVoteInfoList>(
      (votes ? SVProtocol::haveVoterList : 0) | (states ? SVProtocol::haveStateValueList : 0) |
      (messages ? SVProtocol::havePBMList : 0));
  if (TRACEABLE(TRACE_DEBUG)) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const VoterInfo& r = records[i];
      GS_TRACE(TRACE_DEBUG) << "iId=" << static_cast<unsigned>(i) << " _voterInfo[iId].providerId=" << r.providerId
                            << ",_voterInfo[iId].voteContents=" << r.voteContents;
      if (votes) _traceStream << ",_voterInfo[iId].voteValue=" << static_cast<int>(r.voteValue);
      _traceStream << ",_voterInfo[iId].cummaryCode=" << r.summaryCode
                   << ",_voterInfo[iId].failureReason=" << r.failureReason;
      if (states) _traceStream << " _voterInfo[iId].stateValue=" << r.stateValue;
      if (messages) _traceStream << " _voterInfo[iId].PBM=" << r.PBM;
      _traceStream << endl;
    }
  }
  // Points into the local vector, so the address is good only until this method returns.
  VoterInfo* array = records.data();
  protocol->UpdateVoterInfoList(&array, static_cast<int>(records.size()));
  at.Align4();
}
