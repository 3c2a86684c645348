/*
 * Keeps one connected client's state: its member table, the jobs that refer to it and the path for
 * messages to it. A slot goes from free to reserved in CheckMemberSlot, to occupied in AddMember
 * and back to free in RemoveMemberAt, with the provider and subscriber counts following.
 * memberships and goodbyeElements are indexed by the same token and grow together. Once
 * HandleSocketFailure has recorded a failure job, SendMessage drops further output. The destructor
 * fails the remaining members and detaches the jobs before the socket goes.
 */
#include "peergrpd/client/local_supplicant.h"

#include <algorithm>

#include "peergrpd/client/client_notice.h"
#include "peergrpd/client/domain_master.h"
#include "peergrpd/client/responsiveness.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/client/supp_failure.h"
#include "peergrpd/client/supp_limits.h"
#include "peergrpd/client/supp_message.h"
#include "peergrpd/client/user_shares.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/st_supp_names.h"

// The address 1 serves only as a mark and must never be dereferenced; code that reads a slot has
// to rule it out first, as MemberSlotValid does.
SVSuppMember* const SLocalSupplicant::kMemberSlotReserved = reinterpret_cast<SVSuppMember*>(1);
int SLocalSupplicant::fgNumberSupplicants = 0;

namespace {
constexpr int kInitialMemberSlots = 8;
}

SLocalSupplicant::SLocalSupplicant(int sfd, unsigned conUid, unsigned conGid, pid_t conPid, int idAvailable)
    : connected_uid(conUid),
      connected_gid(conGid),
      connected_pid(conPid),
      connected_id_available(idAvailable != 0),
      memberships(kInitialMemberSlots, nullptr),
      goodbyeElements(kInitialMemberSlots, nullptr) {
  suppSocket = std::make_unique<SSuppSocket>(sfd, this, connected_uid);
  user_shares::ConnectionOpened(connected_uid);
  ++fgNumberSupplicants;
  // From here on the control object's list includes this client, so broadcasts can reach it even
  // before its init request.
  if (SSuppControl::gSSuppControl) SSuppControl::gSSuppControl->AddSupplicant(this);
}

SLocalSupplicant::~SLocalSupplicant() {
  // The responsiveness check ends before any member is failed, so it no longer exists while the
  // loop calls into them.
  responsiveness.reset();
  for (std::size_t i = 0; i < memberships.size(); ++i) {
    SVSuppMember* m = memberships[i];
    if (m && m != kMemberSlotReserved) {
      if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
        GS_TRACE(TRACE_DEBUG) << "Supplicant being deleted - has member:\n" << endl;
        m->WriteId(GS_TRACE_STREAM(TRACE_DEBUG3)) << endl;
      }
      // The member forgets this client first, so it never calls back into
      // the table while it fails.
      memberships[i] = nullptr;
      incrementMemberCounter(m, -1);
      // gkFALSE marks an end that comes with the client itself; an orderly goodbye passes gkTRUE
      // in ProviderSaidGoodbye.
      m->SupplicantFailed(gkFALSE);
    } else {
      memberships[i] = nullptr;
    }
    if (goodbyeElements[i]) {
      delete goodbyeElements[i];
      goodbyeElements[i] = nullptr;
    }
  }
  if (IsDomainMasterDaemon()) CompleteMasterWaitingProtocol();
  // A pending failure job must not run for a client that is gone.
  if (failureElement && !failureJobRunning) delete failureElement;
  failureElement = nullptr;
  for (SSuppMessage* job : pendingRequests) job->Orphan();
  pendingRequests.clear();
  if (SSuppControl::gSSuppControl) SSuppControl::gSSuppControl->RemoveSupplicant(this);
  --fgNumberSupplicants;
  suppSocket.reset();
  user_shares::ConnectionClosed(connected_uid);
}

void SLocalSupplicant::RequestArrived(const cohort_msg_hdr& hdr, std::vector<std::uint8_t> body) {
  // No pointer is kept here: the client knows of the job only from RequestJobQueued until
  // RequestJobDone.
  new SSuppMessage(hdr, std::move(body), this);
}

void SLocalSupplicant::RequestJobQueued(SSuppMessage* job) { pendingRequests.push_back(job); }

void SLocalSupplicant::RequestJobDone(SSuppMessage* job) {
  auto it = std::find(pendingRequests.begin(), pendingRequests.end(), job);
  if (it != pendingRequests.end()) pendingRequests.erase(it);
}

bool SLocalSupplicant::HandleSocketFailure(int sockFd) {
  GS_TRACE(TRACE_FYI) << "Socket connection on [fd:" << sockFd << ", pid:" << static_cast<int>(pid)
                      << ", progname:" << supp_progname << "] has died!" << endl;
  if (TRACEABLE(TRACE_DEBUG3)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG3)) << endl;
  // Runs on every report, including a repeated one, because the test for an earlier failure comes
  // after it.
  if (responsiveness) responsiveness->HandleClientSocketFailure();
  if (failureElement) {
    GS_TRACE(TRACE_FYI) << "Connection has already been reported as failing." << endl;
    return true;
  }
  // Setting this pointer is what makes IsFailing true and stops SendMessage. The false result
  // marks the first report, true a repeated one.
  failureElement = new SSuppFailure(this, false, 0);
  return false;
}

void SLocalSupplicant::GoodbyeJobDone(int token) {
  // Only forgets the job and does not delete it; a token outside the table is ignored.
  if (token >= 0 && token < static_cast<int>(goodbyeElements.size())) goodbyeElements[token] = nullptr;
}

void SLocalSupplicant::ProviderSaidGoodbye(int pToken) {
  // Clears the recorded goodbye first, since RemoveMemberAt below would otherwise delete it as one
  // still waiting.
  GoodbyeJobDone(pToken);
  // Stopping here keeps the reservation: RemoveMemberAt would free the slot, and another member
  // could take it before the pending one is stored.
  if (MemberSlotReserved(pToken)) {
    WriteData(GS_TRACE_STREAM(TRACE_FYI) << "[" << pToken << "] is a reserved member slot and cannot say goodbye. ") << endl;
    return;
  }
  SVSuppMember* m = RemoveMemberAt(pToken);
  if (m) {
    m->SupplicantFailed(gkTRUE);
    return;
  }
  GS_TRACE(TRACE_FYI) << "No provider for token[" << pToken << "] to say goodbye." << endl;
  if (TRACEABLE(TRACE_DEBUG3)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG3)) << endl;
}

// ---- member table

bool SLocalSupplicant::CheckMemberSlot(int mi) {
  // The upper bound keeps a token chosen by the client from growing the table without limit.
  if (mi < 0 || mi >= supp_limits::kMaxMemberToken) {
    WriteId(GS_TRACE_STREAM(TRACE_ERROR) << "Member token [" << mi << "] is outside 0.." << (supp_limits::kMaxMemberToken - 1)
                                  << " and is refused. ")
        << endl;
    return false;
  }
  int slots = static_cast<int>(memberships.size());
  if (mi >= slots) {
    // The table grows by 8 slots, or to the token plus 2 if that step would not reach it. From 8
    // slots, token 10 gives 16 and token 20 gives 22.
    int grown = mi >= slots + kInitialMemberSlots ? mi + 2 : slots + kInitialMemberSlots;
    WriteId(GS_TRACE_STREAM(TRACE_FYI)) << "Expanding memberships and goodbyeElements from [" << slots << "] to [" << grown
                                 << "] slots." << endl;
    memberships.resize(static_cast<std::size_t>(grown), nullptr);
    goodbyeElements.resize(static_cast<std::size_t>(grown), nullptr);
  }
  // Taken after the resize, which may move the elements and would leave an earlier reference
  // dangling.
  SVSuppMember*& slot = memberships[static_cast<std::size_t>(mi)];
  if (slot == kMemberSlotReserved) {
    WriteId(GS_TRACE_STREAM(TRACE_FYI) << "Attempting to add member instance into reserved slot " << mi << " ") << endl;
    return false;
  }
  if (!slot) {
    // True leaves the slot reserved, so the caller must end with either AddMember or
    // RemoveMemberAt; otherwise the token stays refused.
    slot = kMemberSlotReserved;
    return true;
  }
  GS_TRACE(TRACE_ERROR) << "Attempting to add member instance into occupied slot!" << endl;
  TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI);
  slot->WriteId(ts);
  WriteData(ts) << endl;
  return false;
}

void SLocalSupplicant::AddMember(SVSuppMember* member, int mi) {
  // The table does not grow here. With 8 slots, token 9 is refused unless CheckMemberSlot has
  // enlarged the table first; a free slot is accepted like a reserved one.
  if (mi < 0 || mi >= static_cast<int>(memberships.size()) ||
      (memberships[static_cast<std::size_t>(mi)] && memberships[static_cast<std::size_t>(mi)] != kMemberSlotReserved)) {
    WriteId(GS_TRACE_STREAM(TRACE_ERROR) << "A member asked for slot " << mi << ", which was not reserved for it. ") << endl;
    return;
  }
  memberships[static_cast<std::size_t>(mi)] = member;
  GS_TRACE(TRACE_DEBUG) << "\nAdded member into slot " << mi << "\n" << static_cast<const void*>(member) << endl;
  incrementMemberCounter(member, 1);
}

void SLocalSupplicant::RemoveMember(int token) { RemoveMemberAt(token); }

SVSuppMember* SLocalSupplicant::RemoveMemberAt(int mi) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "In RemoveMember without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return nullptr;
  }
  if (mi < 0 || mi >= static_cast<int>(memberships.size())) {
    GS_TRACE(TRACE_ERROR) << "Token received with member lookup is too large.  Given[" << mi << "] max["
                          << static_cast<int>(memberships.size()) << "]" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return nullptr;
  }
  SVSuppMember*& slot = memberships[static_cast<std::size_t>(mi)];
  if (slot == kMemberSlotReserved) {
    // Giving up a reservation changes no counter, because only AddMember counts a member in, and
    // null tells the caller there is nothing to fail.
    slot = nullptr;
    WriteId(GS_TRACE_STREAM(TRACE_FYI) << " Reserved memberslot [" << mi << "] is being removed. ") << endl;
    return nullptr;
  }
  if (slot) {
    SVSuppMember* m = slot;
    // The slot is emptied but the member is not deleted; the caller gets the pointer and decides
    // what happens to it.
    slot = nullptr;
    incrementMemberCounter(m, -1);
    // A goodbye still queued for the member that leaves the slot would end
    // whatever member takes the slot next.
    if (mi < static_cast<int>(goodbyeElements.size()) && goodbyeElements[static_cast<std::size_t>(mi)]) {
      delete goodbyeElements[static_cast<std::size_t>(mi)];
      goodbyeElements[static_cast<std::size_t>(mi)] = nullptr;
      GS_TRACE(TRACE_FYI) << "No provider for token[" << mi << "] to say goodbye." << endl;
    }
    return m;
  }
  GS_TRACE(TRACE_ERROR) << "Attempting to remove invalid entry from supplicant's membership list." << endl;
  WriteData(GS_TRACE_STREAM(TRACE_FYI) << "\n Index: " << mi << " Client: \n") << endl;
  return nullptr;
}

bool SLocalSupplicant::MemberSlotValid(int mi) const {
  return mi >= 0 && mi < static_cast<int>(memberships.size()) && memberships[static_cast<std::size_t>(mi)] &&
         memberships[static_cast<std::size_t>(mi)] != kMemberSlotReserved;
}
bool SLocalSupplicant::MemberSlotFree(int mi) const {
  return mi >= 0 && mi < static_cast<int>(memberships.size()) && !memberships[static_cast<std::size_t>(mi)];
}
bool SLocalSupplicant::MemberSlotReserved(int mi) const {
  return mi >= 0 && mi < static_cast<int>(memberships.size()) &&
         memberships[static_cast<std::size_t>(mi)] == kMemberSlotReserved;
}

void SLocalSupplicant::incrementMemberCounter(SVSuppMember* m, int by) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << (by > 0 ? "In Increment without having received the init message!"
                                     : "In Decrement without having received the init message!")
                          << endl;
    return;
  }
  switch (m->KindOfMember()) {
    case gkProviderMember: numberLocalProviders += by; break;
    case gkSubscriberMember: numberLocalSubscribers += by; break;
    default:
      GS_TRACE(TRACE_ERROR) << (by > 0 ? "In increment with unkown type of supplicant member!"
                                       : "In decrement with unkown type of supplicant member!")
                            << endl;
      WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
  }
}

// ---- output

void SLocalSupplicant::SendMessage(SSuppNotice* notice) {
  if (failureElement) {
    GS_TRACE(TRACE_FYI) << "Socket reported as failed, bypassing the write." << endl;
    return;
  }
  // A null notice also fails this cast and is dropped with the same trace.
  auto* n = dynamic_cast<SClientNotice*>(notice);
  if (!n) {
    GS_TRACE(TRACE_ERROR) << "A notice without a client form cannot be sent; dropped." << endl;
    return;
  }
  suppSocket->SendMessage(n);
}

void SLocalSupplicant::ChangedResponsivenessResult(int rc) {
  int valid = 0, sum = 0;
  // Walks by index and tests each slot at its turn, so a table changed by a member's answer does
  // not upset the loop.
  for (std::size_t i = 0; i < memberships.size(); ++i) {
    if (!MemberSlotValid(static_cast<int>(i))) continue;
    ++valid;
    GS_TRACE(TRACE_DEBUG) << "Supplicant changed responsiveness status, signaling member." << endl;
    // valid counts members while sum adds up their answers: three members answering 1, 0 and 1 are
    // traced as [3/2].
    sum += memberships[i]->ChangedResponsivenessResult(rc);
  }
  WriteId(GS_TRACE_STREAM(TRACE_FYI)) << "Changed responsiveness status to[" << SResponsiveness::WriteResponsivenessValue(rc)
                               << "] Number members/providers[" << valid << "/" << sum << "]" << endl;
}

// ---- domain master

// The user id is the one the kernel gave at accept, not the init request's
// claim: a claim alone must not make a client the domain master.
Boolean SLocalSupplicant::IsDomainMasterDaemon() const {
  // Worked out anew at each call, so the answer follows the current domain state. While
  // supp_progname is empty it is false.
  return IsDomainMasterClient(static_cast<unsigned>(connected_uid), supp_progname) ? gkTRUE : gkFALSE;
}

bool SLocalSupplicant::IsDomainMasterActive() const {
  // This control bit is enough by itself, with no member at all. Without it the client needs one
  // local provider for which IsMemberIn holds; subscribers do not count.
  if (sock_ctrl & 0x10000000u) return true;
  for (std::size_t i = 0; i < memberships.size(); ++i) {
    if (!MemberSlotValid(static_cast<int>(i))) continue;
    SVSuppMember* m = memberships[i];
    if (m->KindOfMember() == gkProviderMember && m->IsLocalMember() && m->IsMemberIn()) return true;
  }
  return false;
}

// ---- traces

String SLocalSupplicant::GetIdStr() const {
  return String(gsform("Client: socketFd[%d] pid[%d] progname[%s]", GetSocketFd(), static_cast<int>(pid), supp_progname));
}

TraceStream& SLocalSupplicant::WriteId(TraceStream& ts) const {
  ts << gsform("Client: socketFd[%d] pid[%d] progname[%s]", GetSocketFd(), static_cast<int>(pid), supp_progname);
  return ts;
}

TraceStream& SLocalSupplicant::WriteIdLevel(TraceStream& ts, const TraceLevel& level) const {
  TraceLevel saved;
  // The stream's current level is saved and put back, so text written after this call keeps the
  // level it had.
  ts >> saved;
  ts << level;
  WriteId(ts);
  ts << saved;
  return ts;
}

TraceStream& SLocalSupplicant::WriteData(TraceStream& ts) const {
  WriteId(ts);
  ts << "Total number of Clients: " << fgNumberSupplicants << " ";
  if (!initMsgReceived) {
    ts << " Client uninitialized." << "\n";
    return ts;
  }
  ts << " Client initialized:" << " pid: " << static_cast<int>(pid) << " progname: " << supp_progname
     << "  uid/gid/version: [" << static_cast<unsigned>(uid) << "/" << static_cast<unsigned>(gid) << "/" << suppVersion
     << "]" << "\n";
  if (currDirectory) {
    ts << "  client directory: [";
    currDirectory->WriteData(ts);
    ts << "]" << "\n";
  } else {
    ts << "  client directory: [NULL]" << "\n";
  }
  ts << "Number of local providers/subscribers: " << numberLocalProviders << "/" << numberLocalSubscribers << "\n";
  if (responsiveness) responsiveness->WriteData(ts);
  if (deactivate) {
    ts << "\nDeactivate script information:";
    deactivate->WriteData(ts);
  }
  ts << "Membership list:\nslot\tinfo" << "\n";
  // Free and reserved slots are left out, so the slot numbers in the trace may have gaps.
  for (std::size_t i = 0; i < memberships.size(); ++i) {
    if (!MemberSlotValid(static_cast<int>(i))) continue;
    ts << static_cast<int>(i) << "\t";
    memberships[i]->WriteId(ts);
    ts << "\n";
  }
  return ts;
}

TraceStream& SLocalSupplicant::WriteDataLevel(TraceStream& ts, const TraceLevel& level) const {
  TraceLevel saved;
  ts >> saved;
  ts << level;
  WriteData(ts);
  ts << saved;
  return ts;
}

TraceStream& operator<<(TraceStream& ts, const SLocalSupplicant& s) { return s.WriteData(ts); }
