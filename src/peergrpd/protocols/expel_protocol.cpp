/*
 * Removes named providers from a group by vote. The targets exist in two forms: expelTargets holds
 * the ids as the client gave them, and IsProtocolValid turns them into provider pointers in
 * changingMembers, emptying the first list. From then on the phase handlers, notices and
 * broadcasts work on changingMembers, with localChangingCount tracking how many of its entries are
 * local. On approval the members leave the group, the base step runs, local expellees are
 * notified, and only then is the list given up. The Fill methods write the same list into message
 * buffers and assert when the caller's count differs from it.
 */
#include "peergrpd/protocols/expel_protocol.h"

#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/notice_layout.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_at_level.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/integer_count.h"
#include "peergrpd/values/st_supp_names.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

SExpelProtocol::SExpelProtocol(const SProtocolToken& token, unsigned short phases, unsigned short limit,
                               unsigned short deactPhase, int numTargets, SProviderId* targets, STSuppNames* flag,
                               SSuppContainer* container)
    : SVProtocol(kProtExpel, nullptr, nullptr, container) {
  GS_TRACE_BLOCK("SExpelProtocol::SExpelProtocol(request)");
  ++numberOfSExpelProtocolsConstructed;
  protocolToken = token;
  thisPhase = 1;
  // The ids are copied, and a null array gives an empty list whatever numTargets says.
  for (int i = 0; i < numTargets && targets; ++i) expelTargets.push_back(targets[i]);
  // The array belongs to this constructor, so it must come from new[] and the caller must not use
  // it afterwards.
  delete[] targets;
  numPhases = phases;
  timeLimit = limit;
  deactivatePhase = deactPhase;
  SetExpelFlag(flag);
  currentDefaultVote = SVote::kSuppVoteNoneGiven;
  GS_TRACE(TRACE_DEBUG) << "Constucted a expel protocol!" << endl;
  if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
}

// Starts with no phases, targets or flag and registers itself as the group's executing protocol. A
// group that is primed must already have its attributes, otherwise this asserts.
SExpelProtocol::SExpelProtocol(SGroup* group) : SVProtocol(kProtExpel, group, nullptr, nullptr) {
  GS_TRACE_BLOCK("SExpelProtocol::SExpelProtocol(SGroup*)");
  ++numberOfSExpelProtocolsConstructed;
  numPhases = 0;
  timeLimit = 0;
  thisPhase = 0;
  if (group->AreWePrimed() && !group->GetGroupAttributes())
    ha_assert("myGroup->AreWePrimed() && (NULL != (myGroup->attributes))", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  group->ProtocolManager()->SetExecutingProtocol(this);
  GS_TRACE(TRACE_DEBUG) << "Constucted an empty expel protocol!" << endl;
}

SExpelProtocol::~SExpelProtocol() {
  GS_TRACE_BLOCK("SExpelProtocol::~SExpelProtocol");
  ++numberOfSExpelProtocolsDestructed;
  // Only the flag is owned. The providers in changingMembers are plain pointers and are not
  // deleted here.
  delete deactivateFlag;
}

// Takes ownership of the flag and caches its size, which the broadcast, the notice and
// FillExpelInfo all use. A flag changed in place would leave that length stale, so changes must go
// through this method. Passing the current pointer again is allowed and just refreshes the length.
void SExpelProtocol::SetExpelFlag(STSuppNames* flag) {
  GS_TRACE_BLOCK("SExpelProtocol::SetExpelFlag");
  if (flag != deactivateFlag) delete deactivateFlag;
  deactivateFlag = flag;
  deactivateFlagLength = flag ? static_cast<int>(flag->GetSize()) : 0;
}

void SExpelProtocol::AppendChangingMember(SProvider* provider) {
  GS_TRACE_BLOCK("SExpelProtocol::AppendChangingMember(SProvider*)");
  AppendChangingMember(provider, kSuppFailureExpulsion);
}

// Does not look for duplicates; IsProtocolValid does that before calling. The provider must not be
// null.
void SExpelProtocol::AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) {
  GS_TRACE_BLOCK("SExpelProtocol::AppendChangingMember(SProvider*, reason)");
  SuppArrayEntry e;
  e.member = provider;
  e.failureReason = reason;
  // Recorded once, so that the later notification step relies on this value and the counter stays
  // equal to the number of entries marked local.
  e.local = provider->IsLocalMember();
  if (e.local) ++localChangingCount;
  changingMembers.push_back(e);
}

Boolean SExpelProtocol::MyExpelProtocol(const SProvider* provider) const {
  GS_TRACE_BLOCK("SExpelProtocol::MyExpelProtocol");
  for (auto& e : changingMembers)
    if (e.member == provider) return gkTRUE;
  return gkFALSE;
}

// Besides checking, this resolves the target ids, and does so only while changingMembers is empty,
// so a repeated call does not add the members again. The verdict is left in errorCondition, and a
// failure also sets the error bit in state.
Boolean SExpelProtocol::IsProtocolValid() {
  GS_TRACE_BLOCK("SExpelProtocol::IsProtocolValid");
  bool ok = SVProtocol::IsProtocolValid() && errorCondition == kProtErrNoError;
  if (ok && changingMembers.empty() && myGroup) {
    for (SProviderId& id : expelTargets) {
      SProvider* p = myGroup->FindProvider(&id);
      // One unknown id fails the whole request; the members found before it are dropped below, so
      // no partial expel takes place.
      if (!p) {
        errorCondition = kProtErrNoProvider;
        break;
      }
      if (p->GetClientLevel() < ourSuppExpelLevel) {
        errorCondition = kProtErrNotSupported;
        break;
      }
      bool twice = false;
      // The same provider named twice is expelled once: targets A, B, A give two entries.
      for (auto& e : changingMembers) twice = twice || e.member == p;
      if (!twice) AppendChangingMember(p);
    }
    // Emptied on success and on failure alike. BuildMessage joins both lists, so keeping the ids
    // here would make it name each resolved provider twice.
    expelTargets.clear();
    if (errorCondition != kProtErrNoError) {
      changingMembers.clear();
      localChangingCount = 0;
    }
  }
  // Catches a request that named nobody as well as a protocol whose members were never supplied.
  if (errorCondition == kProtErrNoError && changingMembers.empty()) errorCondition = kProtErrNoProvider;
  // The loop above looked at the targets only; this asks about the group's providers as a whole,
  // since the others take part in the protocol too.
  if (errorCondition == kProtErrNoError && myGroup && myGroup->CheckProvidersClientLevel(ourSuppExpelLevel, gkFALSE) > 0)
    errorCondition = kProtErrNotSupported;
  if (errorCondition == kProtErrNoError) return gkTRUE;
  state |= kPrStatInError;
  TraceStream& ts = GS_TRACE_STREAM(TRACE_DEBUG) << "Expel protocol is in error with ";
  WriteProtocolError(ts);
  ts << endl;
  return gkFALSE;
}

void SExpelProtocol::Execute() {
  GS_TRACE_BLOCK("SExpelProtocol::Execute");
  // A repeated call does nothing while votes are outstanding or after completion.
  if (IsProtocolCompleted() || (state & kPrStatExecutingNeedsVotes)) return;
  // Resumes in the post-broadcast step and skips the base Execute.
  if (state & kPrStatExecutingPostBroadcast) {
    ExecutePostBroadcast();
    return;
  }
  // Expelling everyone is permitted. It is only traced, and the run continues as usual.
  if (myGroup && myGroup->NumProviders() == NumChangingMembers()) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "In expel protocol, attempting to expel all remaining providers!";
    myGroup->WriteMembersCondensed(ts, 9);
    ts << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  }
  SVProtocol::Execute();
}

// Guards the post-broadcast handlers, which make no sense without members. DeleteFailedMembers
// empties the list, so a second pass through a handler after approval would be caught here.
void SExpelProtocol::checkMembers(const char* what) {
  if (!changingMembers.empty()) return;
  GS_TRACE(TRACE_ERROR) << what << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert("0 < changingCount", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

void SExpelProtocol::ExecutePostBroadcast() {
  GS_TRACE_BLOCK("SExpelProtocol::ExecutePostBroadcast");
  // Members are told once, in phase 1, and before the base step, so they already know the
  // deactivate phase when that step runs.
  if (thisPhase == 1)
    for (auto& e : changingMembers) e.member->YouAreBeingExpelled(deactivatePhase);
  SVProtocol::ExecutePostBroadcast();
}

void SExpelProtocol::ContinuingPostBroadcast() {
  GS_TRACE_BLOCK("SExpelProtocol::ContinuingPostBroadcast");
  checkMembers("In continuing expel protocol with no changing members.");
  SVProtocol::ContinuingPostBroadcast();
  // The source state is dropped after phase 1, and the flag is reset with the pointer so that
  // nobody reads the freed value.
  if (thisPhase == 1 && haveSourceStateValue) {
    delete sourceStateValue;
    sourceStateValue = nullptr;
    haveSourceStateValue = gkFALSE;
  }
}

void SExpelProtocol::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SExpelProtocol::ApprovedPostBroadcast");
  checkMembers("In approved expel protocol with no changing members.");
  // Comes before the base step so that it sees the group without the expellees. The pointers in
  // changingMembers remain in use afterwards for the notification.
  RemoveChangingMembersFromGroup();
  SVProtocol::ApprovedPostBroadcast();
  // Expellees are told even when the expel emptied the group.
  NotifyExpelledProviders();
  // Must stay after the notification, because it empties changingMembers and zeroes
  // localChangingCount, leaving nobody to notify.
  DeleteFailedMembers();
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedExpels();
}

void SExpelProtocol::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SExpelProtocol::RejectedPostBroadcast");
  checkMembers("In rejected expel protocol with no changing members.");
  GS_TRACE(TRACE_DEBUG) << "Rejection of an expel protocol!" << endl;
  if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  // Each member hears of the rejection before the base step ends the protocol; all of them stay in
  // the group.
  for (auto& e : changingMembers) e.member->YourExpelWasRejected();
  SVProtocol::RejectedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrRejectedExpels();
}

int SExpelProtocol::RemoveChangingMembersFromGroup() {
  GS_TRACE_BLOCK("SExpelProtocol::RemoveChangingMembersFromGroup");
  if (!myGroup) return 0;
  if (TRACEABLE(TRACE_FYI | 0x800)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI | 0x800) << "Group[" << myGroup->GetNameStr() << ",GL="
                                                  << myGroup->GetGLNodeNumber() << "] " << "#Expelled="
                                                  << NumChangingMembers() << ", Expelled:";
    for (auto& e : changingMembers) e.member->WriteShortProviderId(ts);
    ts << endl;
  }
  // The second argument is gkTRUE only for the final entry: three members are removed with
  // gkFALSE, gkFALSE, gkTRUE. The list itself is not changed, so the index stays valid.
  for (std::size_t i = 0; i < changingMembers.size(); ++i)
    myGroup->RemoveRealProvider(changingMembers[i].member, i + 1 == changingMembers.size() ? gkTRUE : gkFALSE);
  return myGroup->NumProviders();
}

void SExpelProtocol::NotifyExpelledProviders() {
  GS_TRACE_BLOCK("SExpelProtocol::NotifyExpelledProviders");
  if (localChangingCount == 0) {
    GS_TRACE(TRACE_DEBUG3) << "No expelled providers to notify." << endl;
    return;
  }
  int n = 0;
  for (auto& e : changingMembers) {
    // Ends the scan once every local expellee has been handled. With 5 members of which the first
    // and third are local, the loop stops on reaching the fourth.
    if (n >= localChangingCount) break;
    if (!e.local) continue;
    // Without a notice the member is still counted, so the count below shows how many local
    // entries were visited, not how many were told.
    if (suppNotice) e.member->DeactivateTheProvider(suppNotice, this);
    ++n;
  }
  if (n == localChangingCount) {
    GS_TRACE(TRACE_DEBUG3) << "Notified[" << n << "] expelled providers." << endl;
  } else {
    GS_TRACE(TRACE_FYI) << "Protocol says [" << localChangingCount << "] expelled providers, but notified[" << n
                        << "]." << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  }
}

void SExpelProtocol::DeleteFailedMembers() {
  GS_TRACE_BLOCK("SExpelProtocol::DeleteFailedMembers");
  std::vector<SuppArrayEntry> members;
  // The list is moved into a local one and the counter zeroed before any member is called, so code
  // that comes back into this protocol finds no members and cannot disturb the loop.
  members.swap(changingMembers);
  localChangingCount = 0;
  for (auto& e : members) {
    // When the proposer is among the expelled, the protocol is disowned first, before that
    // provider learns that its expel is final.
    if (e.member == proposer) {
      TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Provider ";
      e.member->GetProviderId()->Write(ts) << " expelled itself from the group.  Love it!" << endl;
      DisownProtocol();
    }
    // The last use of the pointer; nothing here touches the member after this call.
    e.member->YourExpelWasApproved(myGroup);
  }
}

int SExpelProtocol::NumberLocalsToBeNotified() {
  GS_TRACE_BLOCK("SExpelProtocol::NumberLocalsToBeNotified");
  int n = myGroup ? myGroup->NumLocalMembers() : 0;
  // Once the outcome is decided the local expellees are counted on top of the group's own local
  // members: 4 members and 2 local expellees give 6, where an undecided protocol gives 4.
  if (localChangingCount && IsProtocolApprovedOrRejected()) n += localChangingCount;
  return n;
}

int SExpelProtocol::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SExpelProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeExpel;
}

int SExpelProtocol::BuildBroadcast() {
  GS_TRACE_BLOCK("SExpelProtocol::BuildBroadcast");
  // The full expel information goes out only in a one-phase run or in an undecided phase 1. Later
  // broadcasts use the base version, so receivers must keep the member list from the first one.
  bool first = numPhases == 1 || (thisPhase == 1 && !IsProtocolApprovedOrRejected());
  if (!first) return SVProtocol::BuildBroadcast();
  auto mtype = numPhases == 2 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kOnePhaseBcastMsg;
  if (TRACEABLE(TRACE_FYI)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Build expel bcast for " << myGroup->GetNameStr() << ", expellees:";
    WriteChangingIDs(ts, TraceLevel(TRACE_FYI));
    ts << endl;
  }
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateProtocolBcast(kProtExpel, SDaemonMessage::kBcastHasExpelInfo, state,
                                                         NumChangingMembers(), 0, deactivateFlagLength);
  return daemonMessageSize;
}

int SExpelProtocol::BuildMessage() {
  GS_TRACE_BLOCK("SExpelProtocol::BuildMessage");
  // Only the leader resolves the expellees: on the proposer's daemon they
  // are still the ids the client named, and those are what the leader must
  // be sent (a request naming nobody would stop the leader).
  std::vector<SProviderId> ids = expelTargets;
  // Works at either stage: before validation this loop adds nothing, and after it the copied list
  // was empty and the ids come from the resolved members.
  for (auto& e : changingMembers) ids.push_back(*e.member->GetProviderId());
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kExpelRequestMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateExpelRequest(static_cast<int>(ids.size()), numPhases, timeLimit,
                                                        kSuppFailureExpulsion, ids.data(), deactivatePhase,
                                                        deactivateFlag);
  return daemonMessageSize;
}

int SExpelProtocol::BuildNotification() {
  GS_TRACE_BLOCK("SExpelProtocol::BuildNotification");
  delete suppNotice;
  // Reset before the group test, so that returning 0 does not leave the freed notice in place.
  suppNotice = nullptr;
  if (!myGroup) return 0;
  ProtocolNoticeLayout l = BaseNoticeLayout(*this);
  l.fieldsPresent |= SSuppNotice::kSuppNoticeExpelInfoField;
  l.whatsChanged |= PEER_GRP_EXPEL_INFORMATION;
  // Membership and state are left out of the middle phases. A later approval brings them back only
  // if this daemon has local expellees, and a rejection brings them back in any case.
  if (numPhases == 1 || thisPhase == 1 || (IsProtocolApproved() && localChangingCount > 0) || IsProtocolRejected()) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentProvidersField | SSuppNotice::kSuppNoticeChangingProvidersField |
                       SSuppNotice::kSuppNoticeCurrentGroupStateField;
    // One more than the flag length, so a flag of 5 bytes gives 6 and no flag gives 1, which keeps
    // the count above zero.
    l.expelInfoCount = deactivateFlagLength + 1;
    AddPhaseMembership(*this, l);
    AddSourceState(*this, l);
  }
  SSuppNotice::ESSuppNoticeTypes type;
  if (state & kPrStatApproved) {
    type = SSuppNotice::kSNoTypeApproved;
    MarkMembershipUpdated(l);
    l.fieldsPresent |= SSuppNotice::kSuppNoticeLeaveInfoField;
    AddApprovedState(*this, l);
    l.leaveInfoCount = NumChangingMembers();
    // Set again because the block above may have been skipped: an approval in phase 2 with no
    // local expellees reaches this line without a count.
    l.expelInfoCount = deactivateFlagLength + 1;
  } else if (state & kPrStatRejected) {
    type = SSuppNotice::kSNoTypeRejected;
    l.whatsChanged |= PEER_GRP_REJECTED_MEMBERSHIP;
    l.expelInfoCount = deactivateFlagLength + 1;
  } else if (state & kPrStatContinuing) {
    type = SSuppNotice::kSNoTypeNPhase;
    l.whatsChanged |= PEER_GRP_ONGOING_MEMBERSHIP;
  } else {
    GS_TRACE(TRACE_ERROR) << "Bad protocol state [" << state << "] trying to generate notifications!" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("0", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // Read when the notice is built, so on approval it reflects the removal that
  // ApprovedPostBroadcast does before its base step.
  l.currProvsCount = myGroup->NumProviders();
  // Has to equal the list size, as the Fill methods assert on any other number.
  l.changingProvsCount = NumChangingMembers();
  AddVoterListFields(l, "collect all list, numberOfVoterInfo=", false);
  suppNotice = MakeProtocolNotification(this, type, SSuppNotice::kSReqTypeExpel, l);
  return suppNotice ? suppNotice->GetMessageLength() : 0;
}

// Writes the count in numLen bytes, then each id in list order, and returns the position after the
// last one.
void* SExpelProtocol::FillChangingProviders(int num, int numLen, void* addr, int external) {
  GS_TRACE_BLOCK("SExpelProtocol::FillChangingProviders");
  if (num != NumChangingMembers()) {
    GS_TRACE(TRACE_ERROR) << "Changing provider count == " << NumChangingMembers() << " but input count == " << num
                          << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("num == changingCount", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  addr = StoreIntegerCount(numLen, num, addr);
  for (auto& e : changingMembers)
    addr = FlattenId(*e.member->GetProviderId(), addr, external);
  return addr;
}

void* SExpelProtocol::FillLeaveInfo(int count, int lenReason, int lenCode, void* addr) {
  GS_TRACE_BLOCK("SExpelProtocol::FillLeaveInfo");
  if (count != NumChangingMembers()) {
    GS_TRACE(TRACE_ERROR) << "Changing provider count == " << NumChangingMembers() << " but input count == " << count
                          << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("_count == changingCount", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // Writes a reason and a zero code for each member, in the same order as FillChangingProviders,
  // so entry i of both describes the same provider. Three members take six integers.
  for (auto& e : changingMembers) {
    addr = StoreIntegerCount(lenReason, GetUserLeaveReason(e.failureReason), addr);
    addr = StoreIntegerCount(lenCode, 0, addr);
  }
  return addr;
}

// The phase and the flag length go to their own addresses, while the count, the ids and the flag
// bytes follow one another from addrCount. The return value is the aligned end of that run.
void* SExpelProtocol::FillExpelInfo(int count, int sizePhase, void* addrPhase, int sizeLen, void* addrLen,
                                    int sizeCount, void* addrCount, void*, int external) {
  GS_TRACE_BLOCK("SExpelProtocol::FillExpelInfo");
  if (count != NumChangingMembers()) {
    GS_TRACE(TRACE_ERROR) << "In Expel, changing provider count [" << NumChangingMembers() << "] but input count ["
                          << count << "]" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("_count == changingCount", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  StoreIntegerCount(sizePhase, deactivatePhase, addrPhase);
  StoreIntegerCount(sizeLen, deactivateFlagLength, addrLen);
  auto* p = static_cast<char*>(FillChangingProviders(count, sizeCount, addrCount, external));
  // Rounds an address up to the next multiple of 4 and leaves an aligned one alone. If the ids end
  // at 1002, the flag starts at 1004; 5 flag bytes then end at 1009 and the result is 1012.
  auto align = [](char* q) {
    auto off = reinterpret_cast<std::uintptr_t>(q) & 3u;
    return off ? q + (4 - off) : q;
  };
  p = align(p);
  // With no flag nothing is written, and the second alignment then has no effect.
  if (deactivateFlag && deactivateFlagLength > 0) p += deactivateFlag->FlattenBytes(p);
  return align(p);
}

// Shows whichever form of the targets exists: resolved members first, else the raw ids. The last
// text also appears for a protocol that never had any targets.
TraceStream& SExpelProtocol::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SExpelProtocol::WriteData");
  ts << "SExpelProtocol: ";
  SVProtocol::WriteData(ts);
  if (!changingMembers.empty()) {
    ts << "Have[" << NumChangingMembers() << "] targeted members in [" << static_cast<int>(changingMembers.capacity())
       << "] slots, list: ";
    for (auto& e : changingMembers) e.member->WriteShortProviderId(ts) << endl;
  } else if (!expelTargets.empty()) {
    ts << "Have[" << static_cast<int>(expelTargets.size()) << "] (raw) targeted members:";
    for (auto& id : expelTargets) id.WriteCondensed(ts);
  } else {
    ts << "Expelled providers have been deleted!";
  }
  if (deactivateFlag) {
    ts << "Deactivate flag:";
    deactivateFlag->WriteData(ts);
  } else {
    ts << "No deactivate flag given.";
  }
  return ts;
}

// Prints both lists, so the trace names the expellees before and after validation.
TraceStream& SExpelProtocol::WriteChangingIDs(TraceStream& ts, const TraceLevel& level) {
  GS_TRACE_BLOCK("SExpelProtocol::WriteChangingIDs");
  return WriteAtLevel(ts, level, [&] {
    for (auto& id : expelTargets) id.WriteCondensed(ts);
    for (auto& e : changingMembers) e.member->GetProviderId()->WriteCondensed(ts);
  });
}
