// What the protocol base decides for its three outward forms: the request to
// the group leader (BuildMessage, by the protocol classes), the leader's
// broadcast of each phase and outcome, and the notice every node gives its
// local providers and subscribers; and the data the builders read back.
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/st_supp_names.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
// A null group answers false before either level test runs. BuildBroadcast and
// FollowBroadcastStateValue both ask this function, so the leader that builds a reject and the
// member that reads it settle by one rule whether the reject may carry values.
bool RejectKeepsValues(SGroup* g) {
  return g && g->CheckProvidersClientLevel(ourSuppPBMOnRejectLevel, gkFALSE) == 0 &&
         gCodeLevel.WeAreAtLeastThisLevel(static_cast<CodeLevel::ECodeLevel>(ourSuppPBMOnRejectLevel));
}
}  // namespace

int SVProtocol::BuildMessage() {
  GS_TRACE_BLOCK("SVProtocol::BuildMessage(void)");
  Fatal("In base protocol BuildMessage.  Shouldn't be here.", "gkTRUE == gkFALSE", __FILE__, __LINE__);
}

// Runs on the group leader only: a missing group or a group without the leader mark is fatal. It
// marks the state, drops the message of the phase before, has BuildBroadcast make the new one and
// hands that to the group.
void SVProtocol::SendProtocolBroadcast() {
  GS_TRACE_BLOCK("SVProtocol::SendProtocolBroadcast(void)");
  if (myGroup == nullptr || !myGroup->groupLeader)
    Fatal("Non-GL node trying to build a broadcast?!?", "myGroup->groupLeader", __FILE__, __LINE__);
  // Set before BuildBroadcast runs, because BuildBroadcast passes the whole state word to
  // CreateProtocolBcast and the message is therefore built with this bit on.
  state |= kPrStatExecutingPostBroadcast;
  // Votes are asked for only while the protocol is continuing and undecided. A broadcast that
  // announces an approval or a rejection goes out with gkFALSE.
  bool votesNeeded = (state & kPrStatContinuing) && !IsProtocolApprovedOrRejected();
  // BuildBroadcast assigns a new message without looking at the old pointer, so the message of an
  // earlier phase has to be freed here or it would leak. The trace comes first because
  // daemonMessageSize still holds the old size until BuildBroadcast zeroes it.
  if (daemonMessage) {
    GS_TRACE(TRACE_FYI) << "N-phase protocol, delete protocol daemon message of size [" << daemonMessageSize
                        << "]" << endl;
    delete daemonMessage;
    daemonMessage = nullptr;
  }
  // The return value is the size of the built message, so zero means that nothing usable was made.
  if (BuildBroadcast() == 0) {
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("0 != _buildBroadcastRC", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // The pointer stays in daemonMessage after the send; the next broadcast of this protocol deletes
  // it.
  myGroup->SendBroadcast(daemonMessage, votesNeeded ? gkTRUE : gkFALSE);
}

// Works in two steps: the state bits choose the message type, then the value flags and the
// time-out protocol choose the optional parts. CreateProtocolBcast gets both and returns the size,
// which is kept in daemonMessageSize and returned. The caller must have disposed of the previous
// daemonMessage.
int SVProtocol::BuildBroadcast() {
  GS_TRACE_BLOCK("SVProtocol::BuildBroadcast(void)");
  int contents = 0;
  int timeLimitCount = 0;
  daemonMessageSize = 0;
  SDaemonMessage::ESDaemonMsgType mtype;
  // The tests run in order of finality, so approved wins over rejected and rejected over
  // continuing if more than one bit is set. An approved protocol with numPhases 1 gives
  // kOnePhaseBcastMsg; with numPhases 3 it gives kApprovedBcastMsg.
  if (state & kPrStatApproved) {
    mtype = numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kApprovedBcastMsg;
  } else if (state & kPrStatRejected) {
    // A rejection has a broadcast form only for protocols of more than one phase, hence the fatal
    // check that follows.
    mtype = SDaemonMessage::kRejectedBcastMsg;
    if (numPhases == PEER_GRP_1_PHASE)
      Fatal("Trying to build broadcast for rejected 1-phase protocol!", "PEER_GRP_1_PHASE != numPhases",
            __FILE__, __LINE__);
  } else if (state & kPrStatContinuing) {
    // Phase 1 has its own message type; phase 2 and later ones share kNPhaseBcastMsg.
    mtype = thisPhase == 1 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kNPhaseBcastMsg;
  } else {
    Fatal("Bad state value trying to build protocol broadcast!", "gkTRUE == gkFALSE", __FILE__, __LINE__);
  }
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, proposer);
  bool rejected = state & kPrStatRejected;
  // An approval or a continuing phase carries whatever values are marked. A rejection carries them
  // only when the levels in the group allow it.
  if (!rejected || RejectKeepsValues(myGroup)) {
    if (newStateValue) contents |= SDaemonMessage::kBcastHasStateValue;
    if (havePBM) contents |= SDaemonMessage::kBcastHasPBM;
  }
  // Stricter than the two values above: a rejection leaves the source state out even where
  // RejectKeepsValues is true.
  if (!rejected && haveSourceStateValue) contents |= SDaemonMessage::kBcastHasSourceState;
  // Applies to every outcome, rejections included. With a count of zero the flag stays off, so the
  // message does not announce a section that would have no members in it.
  if (timeOutProtocol) {
    timeLimitCount = timeOutProtocol->NewMembers();
    if (timeLimitCount > 0) contents |= SDaemonMessage::kBcastHasAnnouncementInfo;
  }
  daemonMessageSize = daemonMessage->CreateProtocolBcast(type, contents, state, 0, timeLimitCount, 0);
  return daemonMessageSize;
}

// The leader's later broadcast carries the proposed value exactly while its
// copy holds a new one, which its tally clears when the votes bring none;
// only a rejection that may not carry values says nothing of it, and the
// leader's tally then left the mark as it was. Without this a member's copy
// kept the mark of phase 1 and its clients were told of a proposal the
// leader's clients were not.
void SVProtocol::FollowBroadcastStateValue(Boolean carried) {
  if (carried) return;  // the value's reader marked it new
  // This rejection was not allowed to carry a value, so the absence of one tells nothing about the
  // leader's copy and the mark must stay.
  if ((state & kPrStatRejected) && !RejectKeepsValues(myGroup)) return;
  // Example: phase 1 carried a proposal and set the mark, then the phase 2 broadcast comes without
  // one. The mark is cleared here, and BuildNotification then leaves out the proposed state field.
  // Only the mark changes; proposedStateValue is left alone.
  newStateValue = gkFALSE;
}

// Replaces the notice of the previous phase and returns the length of the new one, or 0 when none
// was made. The layout is completed first, since MakeProtocolNotification takes the fields and
// sizes from it. SendLocalNotification later sends the stored notice.
int SVProtocol::BuildNotification() {
  GS_TRACE_BLOCK("SVProtocol::BuildNotification(void)");
  delete suppNotice;
  suppNotice = nullptr;
  auto requestType = static_cast<SSuppNotice::ESSuppRequestTypes>(ProtocolNotificationType());
  ProtocolNoticeLayout layout;
  // The size is recorded whatever the outcome, but the current state field itself is switched on
  // only in the approved branch below.
  layout.currStateSize = myGroup ? myGroup->GetCurrStateSize() : 0;
  layout.fieldsPresent = SSuppNotice::kSuppNoticeProtocolTokenField | SSuppNotice::kSuppNoticePhaseInfoField |
                         SSuppNotice::kSuppNoticeProposingProviderField |
                         SSuppNotice::kSuppNoticeWhatsChangedField;
  // A newly proposed value takes precedence over one that the protocol already has: only the first
  // adds a field and a size, the second just sets a bit in whatsChanged.
  if (newStateValue) {
    layout.fieldsPresent |= SSuppNotice::kSuppNoticeProposedGroupStateField;
    layout.propStateSize = GetStateLength();
    layout.whatsChanged |= PEER_GRP_PROPOSED_STATE_VALUE;
  } else if (haveStateValue) {
    // This assigns instead of adding a bit, so it has to stay ahead of the message and source
    // state blocks; after them it would wipe the bits they set.
    layout.whatsChanged = PEER_GRP_ONGOING_STATE_VALUE;
  }
  if (havePBM) {
    layout.fieldsPresent |= SSuppNotice::kSuppNoticeProviderMessageField;
    layout.pbmSize = GetPBMLength();
    layout.whatsChanged |= PEER_GRP_UPDATED_PROVIDER_MESSAGE;
  }
  if (haveSourceStateValue) {
    layout.fieldsPresent |= SSuppNotice::kSuppNoticeSourceGroupStateField;
    layout.sourceStateSize = GetSourceStateLength();
    layout.whatsChanged |= PEER_GRP_REFLECTED_SOURCE_STATE_VALUE;
  }
  SSuppNotice::ESSuppNoticeTypes noticeType;
  // Approval turns the value into the group's current state. With a new proposal, whatsChanged
  // ends with both the proposed and the updated bit, and the notice has both state fields. With
  // only haveStateValue, the ongoing bit is swapped for the updated bit and only the current state
  // field is added.
  if (state & kPrStatApproved) {
    noticeType = SSuppNotice::kSNoTypeApproved;
    if (layout.fieldsPresent & SSuppNotice::kSuppNoticeProposedGroupStateField) {
      layout.whatsChanged |= PEER_GRP_UPDATED_STATE_VALUE;
      layout.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentGroupStateField;
    } else if (haveStateValue) {
      layout.whatsChanged &= ~PEER_GRP_ONGOING_STATE_VALUE;
      layout.whatsChanged |= PEER_GRP_UPDATED_STATE_VALUE;
      layout.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentGroupStateField;
    }
  } else if (state & kPrStatRejected) {
    // The proposed state and message fields chosen above remain in a rejection notice if their
    // marks are still set; no current state field is added.
    noticeType = SSuppNotice::kSNoTypeRejected;
  } else if (state & kPrStatContinuing) {
    noticeType = SSuppNotice::kSNoTypeNPhase;
  } else {
    Fatal("Bad protocol state trying to generate notifications!", "gkTRUE == gkFALSE", __FILE__, __LINE__);
  }
  // Must come before the notice is made, because it adds to layout.fieldsPresent.
  AddVoterListFields(layout, "collect all vote list, numberOfVoterInfo=", false);
  suppNotice = MakeProtocolNotification(this, noticeType, requestType, layout);
  return suppNotice ? suppNotice->GetMessageLength() : 0;
}

// Adds the list fields that the group's batch control asks for, and does nothing when the code
// level lacks vote lists, no voter info was collected or the group has no attributes. The last
// argument only decides whether that last case is traced.
void SVProtocol::AddVoterListFields(ProtocolNoticeLayout& layout, const char* allListText, bool noGroupTrace) {
  if (!gCodeLevel.VoteListSupported() || numberOfVoterInfo <= 0) return;
  if (!myGroup || !myGroup->attributes) {
    if (noGroupTrace)
      GS_TRACE(TRACE_DEBUG) << "Cannot get batchControl since myGroup = NULL or " << " myGroup->attributes = NULL"
                            << endl;
    return;
  }
  unsigned b = myGroup->attributes->GetBatchControl();
  bool v = b & PEER_GRP_COLLECT_VOTE_RESULT, s = b & PEER_GRP_COLLECT_STATEVALUE_RESULT,
       m = b & PEER_GRP_COLLECT_MSG_RESULT;
  int add = 0;
  const char* text = nullptr;
  // Tested from all three bits down to one, so the first match is the full combination. Vote and
  // message bits without the state value bit, for example, skip two branches and give the voter
  // list and PBM list fields. All three together use one field of their own, not the three single
  // ones.
  if (v && s && m) {
    add = SSuppNotice::kSuppNoticeAllListField;
    text = allListText;
  } else if (v && s) {
    add = SSuppNotice::kSuppNoticeVoterListField | SSuppNotice::kSuppNoticeStateValueListField;
    text = "collect vote,statevalue  list, numberOfVoterInfo=";
  } else if (v && m) {
    add = SSuppNotice::kSuppNoticeVoterListField | SSuppNotice::kSuppNoticePBMListField;
    text = "collect vote,msg  list, numberOfVoterInfo=";
  } else if (s && m) {
    add = SSuppNotice::kSuppNoticeStateValueListField | SSuppNotice::kSuppNoticePBMListField;
    text = "collect statevalue,msg  list, numberOfVoterInfo=";
  } else if (v) {
    add = SSuppNotice::kSuppNoticeVoterListField;
    text = "collect vote  list, numberOfVoterInfo=";
  } else if (s) {
    add = SSuppNotice::kSuppNoticeStateValueListField;
    text = "collect statevalue  list, numberOfVoterInfo=";
  } else if (m) {
    add = SSuppNotice::kSuppNoticePBMListField;
    text = "collect msg  list, numberOfVoterInfo=";
  }
  // With none of the three bits set, add is still 0 and text null, so the layout is unchanged and
  // nothing is traced.
  layout.fieldsPresent |= add;
  if (text) GS_TRACE(TRACE_DEBUG) << text << numberOfVoterInfo << endl;
}

// Needs a notice from an earlier BuildNotification. Providers are told of every phase and outcome,
// subscribers only of an approval. The result is that of the subscriber send, so gkFALSE also
// comes back when the providers alone were notified.
int SVProtocol::SendLocalNotification(int onlyMasterSub) {
  GS_TRACE_BLOCK("SVProtocol::SendLocalNotification(void)");
  if (myGroup == nullptr || suppNotice == nullptr) return gkFALSE;
  myGroup->SendLocalProviderNotification(suppNotice);
  if (state & kPrStatApproved) {
    return onlyMasterSub ? myGroup->SendSubscriberNotificationToOnlyMaster(suppNotice)
                         : myGroup->SendSubscriberNotificationToAll(suppNotice);
  }
  return gkFALSE;
}

// Without a group neither output is written, so the caller's values stay as they were.
void SVProtocol::StoreClientAndSuppLevels(unsigned short* cl, unsigned short* sd) {
  if (myGroup) myGroup->StoreClientAndSuppLevels(cl, sd);
}

// The 0 and gkTRUE pair makes the group return a level, while RejectKeepsValues passes a level
// with gkFALSE and compares the answer with 0. Without a group the answer is 16.
unsigned short SVProtocol::GetLowestClientLevel() {
  return myGroup ? static_cast<unsigned short>(myGroup->CheckProvidersClientLevel(0, gkTRUE)) : 16;
}

unsigned short SVProtocol::GetLowestSuppLevel() {
  return myGroup ? static_cast<unsigned short>(myGroup->CheckProvidersSuppLevel(0, gkTRUE)) : 16;
}

// Like the other Fill methods that can find nothing to write, this returns addr unchanged, so the
// caller goes on at the same place in its buffer.
void* SVProtocol::FillCurrProviders(int num, int numLen, void* addr, int external) {
  return myGroup ? myGroup->FillCurrProviders(num, numLen, addr, external) : addr;
}

void* SVProtocol::FillCurrStateInfo(int numLen, void* addr) {
  return myGroup ? myGroup->FillCurrStateInfo(numLen, addr) : addr;
}

// FillAnnouncementInfo calls this for a protocol of type kProtResponsiveness, so a class with that
// type must override it.
void* SVProtocol::FillChangingProviders(int, int, void*, int) {
  GS_TRACE_BLOCK("SVProtocol::FillChangingProviders(int num,");
  Fatal("In base SVProtocol::FillChangingProviders!  Should not be here.",
        "!\"In base SVProtocol::FillChangingProviders\"", __FILE__, __LINE__);
}

// A responsiveness protocol reports its own changing providers; any other asks the attached
// timeOutProtocol, the same object whose NewMembers count BuildBroadcast put in the message. With
// neither, the gap is traced and nothing is written.
void* SVProtocol::FillAnnouncementInfo(int num, int numLen, void* addr, int external) {
  GS_TRACE_BLOCK("SVProtocol::FillAnnouncementInfo(int num,");
  if (type == kProtResponsiveness) return FillChangingProviders(num, numLen, addr, external);
  if (timeOutProtocol) return timeOutProtocol->ReportChangingProviders(num, numLen, addr, external);
  GS_TRACE(TRACE_FYI) << "Message wants time out info, but we have none!" << endl;
  return addr;
}

void* SVProtocol::FillLeaveInfo(int, int, int, int, int, void*, void*) {
  GS_TRACE_BLOCK("SVProtocol::FillLeaveInfo(int num,");
  Fatal("In base SVProtocol::FillLeaveInfo!  Should not be here.", "!\"In base SVProtocol::FillLeaveInfo\"",
        __FILE__, __LINE__);
}

void* SVProtocol::FillLeaveInfo(int, int, int, void*) {
  GS_TRACE_BLOCK("SVProtocol::FillLeaveInfo(int _count[notifications],");
  Fatal("In base SVProtocol::FillLeaveInfo for notifications!  Not good.",
        "!\"In base SVProtocol::FillLeaveInfo for notifications\"", __FILE__, __LINE__);
}

void* SVProtocol::FillExpelInfo(int, int, void*, int, void*, int, void*, void*, int) {
  GS_TRACE_BLOCK("SVProtocol::FillExpelInfo(int num,");
  Fatal("In base SVProtocol::FillExpelInfo!  Should not be here.", "!\"In base SVProtocol::FillExpelInfo\"",
        __FILE__, __LINE__);
}

// Both the mark and the pointer are tested, because FollowBroadcastStateValue can clear the mark
// while the value object still exists. Such a value must not be written.
void* SVProtocol::FillPropStateInfo(int numLen, void* addr) {
  return newStateValue && proposedStateValue ? proposedStateValue->Flatten(numLen, addr) : addr;
}

void* SVProtocol::FillSourceStateInfo(int numLen, void* addr) {
  return haveSourceStateValue && sourceStateValue ? sourceStateValue->Flatten(numLen, addr) : addr;
}

// Uses the same havePBM mark that makes the builders announce a provider message, so an unmarked
// message is not written even if the object is there.
void* SVProtocol::FillPBMInfo(int numLen, void* addr) {
  return havePBM && providerMessage ? providerMessage->Flatten(numLen, addr) : addr;
}

void SVProtocol::FillAliasInfo(char*, int, int) {
  ha_assert("!\"Cannot call base class SVProtocol::FillAliasInfo()\"", __FILE__, __LINE__, HA_BUILD_STAMP,
            nullptr);
}

// A call on a protocol that is not an expel is traced as an error but does not stop the daemon,
// unlike the base FillExpelInfo.
void SVProtocol::SetExpelFlag(STSuppNames* flag) {
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Calling base SetExpelFlag in a non-expel protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  // The flag was handed over: nobody else frees it.
  delete flag;
}

// Callers must be ready for null, which is the answer of a protocol without an expel flag.
STSuppNames* SVProtocol::GetExpelFlag() {
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Calling base GetExpelFlag in a non-expel protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  return nullptr;
}

void SVProtocol::SetExpelPhase(unsigned short) {
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Calling base SetExpelPhase in a non-expel protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
}

// Gives 0 after the error trace, whatever was passed to the base SetExpelPhase, which stores
// nothing.
unsigned short SVProtocol::GetExpelPhase() {
  GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Calling base GetExpelPhase in a non-expel protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  return 0;
}

// The base attribute accessors go further than the expel ones: after the trace they raise
// ha_assert, so only a protocol that overrides them may be asked.
void SVProtocol::SetProposedGroupAttributes(SGroupAttributes*) {
  GS_TRACE(TRACE_FYI) << "Calling base SetProposedGroupAttributes in a non-change_attribute protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert("!\"Calling base SetProposedGroupAttributes in a non-change_attribute protocol!\"", __FILE__,
            __LINE__, HA_BUILD_STAMP, nullptr);
}

SGroupAttributes* SVProtocol::GetProposedGroupAttributes() {
  GS_TRACE(TRACE_FYI) << "Calling base GetProposedGroupAttributes in a non-change_attribute protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert("!\"Calling base GetProposedGroupAttributes in a non-change_attribute protocol!\"", __FILE__,
            __LINE__, HA_BUILD_STAMP, nullptr);
}
