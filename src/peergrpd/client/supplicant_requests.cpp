// The connected client's request handlers that need no group record.
#include <cstring>
#include <memory>

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/client_topology.h"
#include "peergrpd/client/domain_master.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/responsiveness.h"
#include "peergrpd/client/supp_conn_socket.h"
#include "peergrpd/client/supp_failure.h"
#include "peergrpd/client/supp_limits.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/st_supp_names.h"
#include "platform/kz_cu/cu_proc.h"
#include "proto/peer_grp/peer_grp_enums.h"

// Checks who a client is, records its init data and carries out its later requests on members,
// responsiveness and the domain. The init handler sets initMsgReceived, which the member and
// domain handlers demand before they do anything. Handlers that get a token check its slot first
// and then pass the work to the member found there. The two domain handlers also require the
// client to be the domain master. Refused requests are traced and dropped, and objects handed over
// with them are freed.
bool SLocalSupplicant::CheckInitIdentity(unsigned claimedUid, unsigned claimedGid) const {
  if (!connected_id_available) {
    // Without the kernel's word nobody can be told apart, except where
    // everybody is let in anyway.
    if (peergrpd_is_widely_open) return true;
    GS_TRACE(TRACE_FYI) << "The client's identity could not be read from its connection. Connection refused." << endl;
    return false;
  }
  // Both ids must match: a connection of uid 1000 and gid 1000 that claims 1000 and 100 is
  // refused. Nothing is stored here; HandleInitMessage records the identity.
  if (claimedUid == static_cast<unsigned>(connected_uid) && claimedGid == static_cast<unsigned>(connected_gid))
    return true;
  GS_TRACE(TRACE_FYI) << "Unauthorized user _uid=" << claimedUid << " _gid=" << claimedGid
                      << " detected. Connection refused." << endl;
  return false;
}

// Takes ownership of deact and cwd at once, so a refused second init frees them and leaves the
// values of the first untouched. The fields are filled before the setup notice is built, because
// that notice depends on sock_ctrl.
void SLocalSupplicant::HandleInitMessage(int claimedPid, STSuppNames* deact, unsigned claimedUid, unsigned claimedGid,
                                         int version, STSuppNames* cwd, std::uint32_t sockCtrl) {
  std::unique_ptr<STSuppNames> script(deact), directory(cwd);
  if (initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "Received second init message from supplicant!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  initMsgReceived = true;
  // Identity is the kernel's; the claims were checked against it.
  pid = connected_pid > 0 ? connected_pid : static_cast<pid_t>(claimedPid);
  if (connected_pid > 0 && claimedPid != static_cast<int>(connected_pid))
    GS_TRACE(TRACE_DEBUG) << "Client claims pid " << claimedPid << ", its connection belongs to pid "
                          << static_cast<int>(connected_pid) << "; the latter is used." << endl;
  // The claimed ids count only where the connection gave none, a case CheckInitIdentity accepts
  // only when peergrpd_is_widely_open is set.
  uid = connected_id_available ? connected_uid : static_cast<uid_t>(claimedUid);
  gid = connected_id_available ? connected_gid : static_cast<gid_t>(claimedGid);
  suppVersion = version;
  deactivate = std::move(script);
  currDirectory = std::move(directory);
  // Kept beyond init: HandleSubscribeMessage tests and sets the adapter bit in it later.
  sock_ctrl = sockCtrl;
  cu_proc_info_t info {};
  if (cu_get_proc_info_1(&info, pid) == 1) {
    // strncpy writes no terminator when the name has 39 or more characters, so the byte at index
    // 39 is set by hand: a name of 45 characters keeps its first 39. A failed lookup only leaves
    // the name empty, and init goes on.
    std::strncpy(supp_progname, info.pi_comm, 39);
    supp_progname[39] = 0;
  } else {
    std::memset(supp_progname, 0, sizeof supp_progname);
    GS_TRACE(TRACE_DEBUG) << "Either cu_get_proc_info() has an error, or pid=" << static_cast<int>(pid)
                          << " does not exist" << endl;
  }
  GS_TRACE(TRACE_FYI) << " Client connect/initialized:" << " pid: " << static_cast<int>(pid) << " progname: "
                      << supp_progname << "  uid/gid/version: [" << static_cast<unsigned>(uid) << "/"
                      << static_cast<unsigned>(gid) << "/" << suppVersion << "]" << " DomainMaster="
                      << (IsDomainMasterDaemon() ? 1 : 0) << " at fd=" << GetSocketFd() << endl;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Initialized supplicant!") << endl;
  std::unique_ptr<SClientNotice> notice(CreateInitialSetupNotification(sock_ctrl));
  if (!notice) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(4) << "cannot create InitialSetup object. No memory left." << endl;
    ha_assert("!\"No memory left for IintialSetup Notice\"", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // The setup notice is sent ahead of any adapter packets. It is only lent to SendMessage and is
  // freed when this method returns.
  SendMessage(notice.get());
  if (sock_ctrl & PEER_GRP_ENABLE_ADAPTER_INFO) SendAdapterInfoPackets(this);
}

// Removes a subscriber, never a reserved slot or a member of another kind. All checks come before
// RemoveMemberAt, since a member taken out of its slot is deleted below.
void SLocalSupplicant::HandleUnsubscribeMessage(int token) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "In HandleUnsubscriberMessage without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  if (MemberSlotReserved(token)) {
    WriteData(GS_TRACE_STREAM(TRACE_FYI) << "[" << token << "] is a reserved member slot and cannot be unsubscribed. ")
        << endl;
    return;
  }
  // The kind is tested only for a valid slot, because MemberAt is dereferenced here. An empty slot
  // passes on to RemoveMemberAt, whose null result ends the request.
  if (MemberSlotValid(token) && MemberAt(token)->KindOfMember() != gkSubscriberMember) {
    GS_TRACE(TRACE_ERROR) << "Member with token[" << token << "] is not subscriber!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  SVSuppMember* m = RemoveMemberAt(token);
  if (!m) {
    GS_TRACE(TRACE_DEBUG) << "No subscriber to unsubscribe for token[" << token << "]\n" << endl;
    if (TRACEABLE(TRACE_DEBUG3)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG3)) << endl;
    return;
  }
  delete m;
  GS_TRACE(TRACE_DEBUG3) << "member with token[" << token << "] unsubscribed!" << endl;
  // For the domain master an unsubscribe also counts as its acknowledgement. The 0 has no effect,
  // as the handler ignores its argument.
  if (IsDomainMasterDaemon()) HandleMasterHostMbrAck(0);
}

// Owns the protocol from the first line on: every refusal frees it, and success passes it to the
// member. Either way the caller must not delete it. False means that no member saw the proposal.
bool SLocalSupplicant::HandleProtocolProposalMessage(int token, SProviderId* pId, SVProtocol* protocol) {
  std::unique_ptr<SVProtocol> owned(protocol);
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "Received protocol proposal without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return false;
  }
  // Catches negative tokens as well, although the trace speaks only of large ones. With three
  // slots, tokens 0 to 2 pass.
  if (token < 0 || token >= static_cast<int>(memberships.size())) {
    GS_TRACE(TRACE_ERROR) << "Token received with proposal is too large.  Given[" << token << "] max["
                          << static_cast<int>(memberships.size()) << "]" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    if (protocol) protocol->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    return false;
  }
  if (MemberSlotReserved(token)) {
    WriteData(GS_TRACE_STREAM(TRACE_FYI) << "[" << token << "] is a reserved member slot and cannot handle the protocol proposal. ")
        << endl;
    return false;
  }
  if (!MemberSlotValid(token)) {
    WriteData(GS_TRACE_STREAM(TRACE_FYI) << "No member for token[" << token << "]") << endl;
    if (protocol) protocol->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    return false;
  }
  // Ownership leaves this method here, after the last check that could refuse the proposal.
  MemberAt(token)->HandleProtocolProposalMessage(pId, owned.release());
  return true;
}

// The vote is taken from the caller, whose pointer is cleared at once so that no refusal leaves it
// pointing at a freed vote. The pointer is set again only when a member is there to register the
// vote.
void SLocalSupplicant::HandleVoteMessage(int token, SVote*& vote) {
  std::unique_ptr<SVote> owned(vote);
  vote = nullptr;
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "Receive vote without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  if (token < 0 || token >= static_cast<int>(memberships.size())) {
    GS_TRACE(TRACE_ERROR) << "Token received with vote is too large.  Given[" << token << "] max["
                          << static_cast<int>(memberships.size()) << "]" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  if (MemberSlotReserved(token)) {
    WriteData(GS_TRACE_STREAM(TRACE_FYI) << "[" << token << "] is a reserved member slot and cannot handle the vote. ") << endl;
    return;
  }
  if (!MemberSlotValid(token)) {
    GS_TRACE(TRACE_FYI) << "Have a vote, but no member exists for token[" << token << "]" << endl;
    return;
  }
  vote = owned.release();
  MemberAt(token)->RegisterVote(vote, gkTRUE);
}

// Depends on the responsiveness object, not on initMsgReceived: until
// HandleChangeResponsivenessMessage has created one, or if none exists for another reason, the
// answer is traced and dropped.
void SLocalSupplicant::HandleResponsivenessMessage(const SProtocolToken& token, int rc) {
  if (!responsiveness) {
    GS_TRACE(TRACE_FYI) << "Responsiveness message from supplicant but no responsivenss object." << endl;
    if (TRACEABLE(TRACE_DEBUG3)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG3)) << endl;
    return;
  }
  responsiveness->HandleResponsivenessMessage(token, rc, false);
}

// The first request creates the object from resp; later ones change the existing object instead of
// replacing it.
void SLocalSupplicant::HandleChangeResponsivenessMessage(const peer_grp_responsiveness_transfer_t& resp) {
  if (responsiveness)
    responsiveness->HandleChangeResponsivenessMessage(resp);
  else
    responsiveness = std::make_unique<SResponsiveness>(this, resp);
}

// Accepts one goodbye per provider slot. The validity check must precede the kind check, which
// dereferences the member.
void SLocalSupplicant::HandleGoodbyeMessage(int t) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "In HandleGoodbyeMessage without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  if (MemberSlotReserved(t)) {
    WriteData(GS_TRACE_STREAM(TRACE_FYI) << "[" << t << "] is a reserved member slot and cannot handle the goodbye. ") << endl;
    return;
  }
  if (!MemberSlotValid(t)) {
    GS_TRACE(TRACE_DEBUG) << "No provider to say goodbye for token[" << t << "]\n" << endl;
    if (TRACEABLE(TRACE_DEBUG3)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG3)) << endl;
    return;
  }
  if (MemberAt(t)->KindOfMember() != gkProviderMember) {
    GS_TRACE(TRACE_ERROR) << "Member with token[" << t << "] is not provider!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  // A non-null entry means that a goodbye is already recorded for this slot, so a repeat creates
  // no second SSuppFailure.
  if (goodbyeElements[static_cast<std::size_t>(t)]) {
    GS_TRACE(TRACE_ERROR) << "Provider with token[" << t << "] already said goodbye!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  // The provider is not removed from its slot here; only the SSuppFailure for its token is created
  // and noted.
  goodbyeElements[static_cast<std::size_t>(t)] = new SSuppFailure(this, true, t);
  GS_TRACE(TRACE_FYI) << "Member with token[" << t << "] said goodbye!" << endl;
}

// The domain spec is not looked at: the request always means this daemon's own domain, and only
// the domain master may make it.
void SLocalSupplicant::HandleDissolveDomainRequest(const peer_grp_domain_spec_t&) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "In HandleDissolveDomainRequest without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  if (!IsDomainMasterDaemon()) {
    GS_TRACE(TRACE_WARNING) << GetIdStr() << " submitted domain_dissolve request, but it has no authority" << endl;
    return;
  }
  GS_TRACE(TRACE_FYI) << "The master " << GetIdStr() << " requested to dissolve the domain" << endl;
  DissolveThisDomain();
}

// Reached from HandleUnsubscribeMessage too, so a master completes the waiting protocol either by
// acknowledging or by unsubscribing. The argument is ignored.
void SLocalSupplicant::HandleMasterHostMbrAck(unsigned int) {
  if (!initMsgReceived) {
    GS_TRACE(TRACE_ERROR) << "In HandleMasterHostMbrAck without having received the init message!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  if (!IsDomainMasterDaemon()) {
    GS_TRACE(TRACE_WARNING) << GetIdStr() << " submitted HandleMasterHostMbrAck, but it has no need" << endl;
    return;
  }
  GS_TRACE(TRACE_DEBUG) << "The master " << GetIdStr() << " acked to HostMbrship notification" << endl;
  CompleteMasterWaitingProtocol();
}
