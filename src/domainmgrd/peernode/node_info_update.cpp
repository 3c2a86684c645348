/*
 * Keeps a node's product version and host key current in the domain, from both ends of one
 * request. On the receiving end, updateNORQVersion validates the class action's input, checks that
 * the caller acts for the named node and records the change under the domain's change locks. On
 * the sending end, a timed pass compares installed values with recorded ones, sends or records a
 * difference, and schedules the next pass. Both ends share recordNodeInfoChange. The sender's
 * state sits behind one mutex; startNodeInfoUpdates has to run first, because scheduling does
 * nothing until a node class is set, and stopNodeInfoUpdates clears it again.
 */
#include "domainmgrd/peernode/node_info_update.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/change/caller_identity.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_tavac/tavac.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

// The version text and the key come from another node and are stored in
// the domain's configuration, which every node keeps and sends with each
// change: a bound on their lengths keeps one node from growing it without
// limit (a version text is a few dotted fields, a host key some hundred
// bytes).
constexpr std::size_t kMaxKeyBytes = 8200, kMaxVersionText = 31;

// Completes the response exactly once, with or without an error, and takes ownership of err. A
// null err means success and sends only the completion.
void answer(norq_rmf2v::RMActionResponse* rsp, int id, cu_error_t* err) {
  if (err) {
    // The mapping gets the pointer's address and may replace the error, so the response and the
    // release below both use the pointer as it stands afterwards.
    DMGMapError(-1, &err);
    rsp->ActionErrorResponse(id, err);
    cu_rel_error_1(err);
  }
  rsp->ResponseComplete();
}

// Records a node's new version and/or key (empty: unchanged) under the
// change's lock pair (DomainChangeLocks) and has the daemon group commit it:
// the versioned update is the domain's one, and without the pair this
// proposal would carry another request's half-built pending changes with it;
// `allowed`, when given, checks the request with the update at hand and
// raises to refuse it. Raises on failure; nothing is
// left pending.
void recordNodeInfoChange(PeerNodeRccp* c, Domain* d, std::uint64_t nodeId, const std::string& version,
                          const std::string& key, const std::function<void(norq_rmf2v::RMVerUpd*)>& allowed) {
  const char* fn = "PeerNodeRccp::updateNodeInfoChange";
  // Held to the end of the function, so the check, the staged attributes and the proposal all work
  // on the same locked update.
  DomainChangeLocks locks;
  norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
  // Runs before anything is staged, so a refusal raised here leaves the update without this
  // request's change.
  if (allowed) allowed(vu);
  // A node id without a resource in the class stages and proposes nothing, and the function
  // returns without raising.
  if (PeerNodeRcp* n = c->findRcpByNodeId(nodeId)) {
    ValueBlock b;
    AttrList a(&b);
    if (!version.empty()) a.text(kPnNORQVersion, version);
    if (!key.empty()) a.binary(kPnPublicKey, key.data(), key.size());
    vu->chgResource(kObjPeerNode, n->getResourceHandle(), a.data(), a.size(), nullptr);
    proposeDomainChange(fn, false);
  }
}

}  // namespace

// Input is element 0 the node id, element 1 the version text and an optional element 2 the key.
// Cheap checks come first and the lock pair is taken last; each path out goes through answer, so
// the response is completed once.
void updateNORQVersion(PeerNodeRccp* c, norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* in) {
  const char* fn = "PeerNodeRccp::invokeClassAction";
  if (actionId != 0) return answer(rsp, actionId, norq_rmf::RMPkgCommonError(RM_CERR_NO_ACTION, fn));
  std::uint64_t nodeId = 0;
  if (!in || in->count < 2 || !sd_u64(in, 0, &nodeId)) return answer(rsp, actionId, pkg_error(4, kMsgBadActionInput, fn));
  Domain* d = pCurrentDomain.load();
  DomainMgrProvider* p = group_services().provider.load();
  if (!d || !haveQuorum(p, 0)) return answer(rsp, actionId, pkg_error(33, kMsgNoQuorum, fn));
  std::string version;
  // A version that cannot be read as text counts as unchanged, not as an error, so a request can
  // carry a key alone.
  if (!sd_text(in, 1, &version)) version.clear();
  std::string key;
  if (in->count > 2 && sd_is(in, 2, KZ_BINARY_PTR) && in->elements[2].value.ptr_binary)
    key.assign(reinterpret_cast<const char*>(in->elements[2].value.ptr_binary->data),
               in->elements[2].value.ptr_binary->length);
  // With nothing to record the request succeeds here, without taking the change locks or checking
  // the caller.
  if (version.empty() && key.empty()) return answer(rsp, actionId, nullptr);
  // The bounds are inclusive: a version text of 31 characters passes and one of 32 is refused.
  if (version.size() > kMaxVersionText || key.size() > kMaxKeyBytes)
    return answer(rsp, actionId, pkg_error(4, kMsgBadActionInput, fn));

  cu_error_t* err = nullptr;
  try {
    // The caller is checked inside the callback because it needs the update's tree: its identity
    // is resolved against the node list and interfaces of the configuration being changed, while
    // the locks are held.
    recordNodeInfoChange(c, d, nodeId, version, key, [&](norq_rmf2v::RMVerUpd* vu) {
      const rmp::ClientIdentity* who = rsp->GetClientIdentity();
      std::uint64_t caller = who ? identityNodeId(*who, c->getRmcp()->getNodeId(), getNodeList(vu->getTree()),
                                                  readNetIfInfo(vu->getTree()))
                                 : 0;
      // 0 stands for a caller that could not be tied to a node. It is tested on its own, as a
      // request naming node 0 would otherwise match it.
      if (caller == 0 || caller != nodeId) {
        trace_error("UpdateNORQVersion for node 0x%016llx refused to a caller acting for 0x%016llx",
                    static_cast<unsigned long long>(nodeId), static_cast<unsigned long long>(caller));
        DMGException(fn, __LINE__, __FILE__, 13, kMsgNotAuthorized);
      }
    });
  } catch (const std::exception& e) {
    // Refusals and failed commits both arrive here as exceptions and become the error that the
    // single answer below sends.
    err = norq_rmf::RMMapExceptionToError(e);
  }
  answer(rsp, actionId, err);
}

// ---------------------------------------------------------------- UpdNodeVersion

namespace {

// Delays in seconds; schedNodeInfoUpd turns them into milliseconds.
constexpr unsigned kFirstPass = 15, kRetryPass = 30, kRecheckPass = 300, kQuietPass = 3600;

// State of the timed sender, shared by the scheduled pass and the commit notifications. All fields
// are read and written under mu, which is not recursive: functions that go on to call
// schedNodeInfoUpd must let go of it first.
struct SenderState {
  std::mutex mu;
  // Handle of the pending pass, 0 when none is pending.
  norq_rmf2v::RMScheduleHandle op = 0;
  PeerNodeRccp* rccp = nullptr;
  // Requests that went through since the last reset. Once it is above 0, key changes are no longer
  // looked for unless the leader rechecks them.
  int sentToLeader = 0;
  std::string localVersion, localKey;
  // False while the recorded value is unknown or empty. An unknown version makes the next pass
  // with quorum report the installed one.
  bool haveVersion = false, haveKey = false;
};
SenderState& sender() {
  static SenderState s;
  return s;
}

// The answer of UpdateNORQVersion on the daemon group's leader.
class UpdNodeInfoCB : public TAVACClassActionCallbackV1 {
 public:
  // Releases an error that nobody fetched; getError hands ownership to its caller and clears the
  // member, so the two never release the same error.
  ~UpdNodeInfoCB() override { cu_rel_error_1(err_); }
  int handleCallback(TAVACResponseBaseV1* response) override {
    auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
    if (r && r->mc_error.mc_errnum != 0) {
      // Drops an error kept from an earlier response, so only the latest one is held.
      cu_rel_error_1(err_);
      err_ = pkg_error(32, 78, "UpdNodeInfoCB::handleCallback", r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    }
    return 0;
  }
  cu_error_t* getError() {
    cu_error_t* e = err_;
    err_ = nullptr;
    return e;
  }

 private:
  cu_error_t* err_ = nullptr;
};

// The class action UpdateNORQVersion through this node's monitoring daemon
// in the peer domain's scope, where it follows the node class to the daemon
// group's leader, which records the change. Raises the request's or the
// answer's error.
void invokeUpdateNORQVersion(std::uint64_t nodeId, const std::string& version, const std::string& key) {
  const char* fn = "PeerNodeRccp::doNodeInfoUpd";
  ValueBlock b;
  // The element order must match what updateNORQVersion reads. An empty key still goes out as a
  // binary of length 0, which the receiver takes as unchanged.
  kz_structured_data_t* in = b.sd(3);
  in->elements[0].type = KZ_UINT64;
  in->elements[0].value.val_uint64 = nodeId;
  in->elements[1].type = KZ_CHAR_PTR;
  in->elements[1].value.ptr_char = b.text(version);
  in->elements[2].type = KZ_BINARY_PTR;
  in->elements[2].value.ptr_binary = b.binary(key.data(), key.size());
  UpdNodeInfoCB cb;
  TAVACSessionV1 session(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, nullptr, 0u,
                         static_cast<mc_session_opts_t>(MC_SESSION_OPTS_SR_SCOPE));
  TAVACInvokeClassActionRequestV1 req(kPeerNodeClass, "UpdateNORQVersion", nullptr, 0, in);
  session.submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(&cb));
  // A request that failed as a whole is checked before the callback's error, which only reports
  // what the action itself answered.
  if (req.failed()) {
    if (req.getError()) DMGException(fn, __LINE__, __FILE__, req.getError());
    DMGException(fn, __LINE__, __FILE__, 32, 78, "");
  }
  if (cu_error_t* e = cb.getError()) {
    HeldError r{e};
    DMGException(fn, __LINE__, __FILE__, e);
  }
}

// The scheduler's entry point. The pass schedules its successor before the marker is looked at, so
// trouble with combining the groups does not stop later passes.
void stubVersionUpd(void*) {
  doNodeInfoUpd();
  if (!pCurrentDomain.load()) return;
  std::string marker = cfg_path("try_combine_cgs");
  if (::access(marker.c_str(), F_OK) != 0) return;
  try {
    // The marker is removed only on a result of 0; another result or an exception leaves it in
    // place, and the next pass tries again.
    if (tryCombineCommGroups() == 0) ::unlink(marker.c_str());
  } catch (const std::exception& e) {
    trace_error("the communication groups were not combined: %s", e.what());
  }
}

// The local node's version and key as the domain recorded them.
bool recordedLocal(PeerNodeRccp* c, std::string* version, std::string* key) {
  norq_rmf::RMTree* t = c->getTree();
  if (!t || !c->getRmcp()) return false;
  std::uint64_t me = c->getRmcp()->getNodeId();
  for (const NodeInfo& n : getNodeList(t))
    if (n.nodeId == me) {
      *version = n.version;
      *key = n.publicKey;
      return true;
    }
  return false;
}

// The local host's key token now, or "" when it cannot be read.
std::string currentLocalKey() {
  sec_buffer_t key = nullptr;
  std::string out;
  if (sec_get_localhost_token(2, &key) == 0 && key && key->value && key->length > 0)
    out.assign(static_cast<const char*>(key->value), static_cast<std::size_t>(key->length));
  sec_release_host_token(&key);
  return out;
}

}  // namespace

// Uses the cached key only if it was kept for this same node class, otherwise the table's. The
// sender's state is not updated here, and the key is read from the host after the mutex is
// released.
std::string localPublicKeyIfChanged(PeerNodeRccp* c) {
  SenderState& s = sender();
  std::string known;
  bool have = false;
  {
    std::lock_guard<std::mutex> g(s.mu);
    known = s.localKey;
    have = s.haveKey && s.rccp == c;
  }
  if (!have) {
    std::string v;
    if (!recordedLocal(c, &v, &known)) known.clear();
  }
  std::string now = currentLocalKey();
  return !now.empty() && now != known ? now : std::string();
}

bool leaderRechecksKeys(norq_version_t v) { return v >= norq_ver(2, 4, 1, 0) && version_field(v, 3) != 0; }

// The first matching rule wins. For example, a changed key with quorum, no version change and a
// leader that does not recheck gives 30 seconds while sent is 0, and 3600 once a request went
// through.
unsigned nodeInfoPassDelay(bool hasQuorum, bool needVersion, bool needKey, bool leaderRechecks, int sent) {
  if (!hasQuorum || needVersion) return kRetryPass;
  if (leaderRechecks) return needKey ? kRetryPass : kRecheckPass;
  if (needKey && sent == 0) return kRetryPass;
  return kQuietPass;
}

void startNodeInfoUpdates(PeerNodeRccp* c) {
  SenderState& s = sender();
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.rccp = c;
    s.sentToLeader = 0;
    s.haveVersion = s.haveKey = false;
    // A failed read is only traced: the flags stay false and the first pass is still scheduled.
    try {
      std::string v, k;
      if (recordedLocal(c, &v, &k)) {
        s.localVersion = v;
        s.haveVersion = !v.empty();
        s.localKey = k;
        s.haveKey = !k.empty();
      }
    } catch (const std::exception& e) {
      trace_error("the local node's recorded version is not read: %s", e.what());
    }
  }
  schedNodeInfoUpd(kFirstPass);
}

// Clearing rccp under the mutex also stops a pass already running from scheduling another, since
// schedNodeInfoUpd returns when it is null.
void stopNodeInfoUpdates() {
  SenderState& s = sender();
  norq_rmf2v::RMSchedule* sch = group_services().scheduler.load();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.op && sch) sch->removeOperation(s.op);
  s.op = 0;
  s.rccp = nullptr;
}

void schedNodeInfoUpd(unsigned seconds) {
  SenderState& s = sender();
  norq_rmf2v::RMSchedule* sch = group_services().scheduler.load();
  if (!sch) return;
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.rccp) return;
  // Replacing the pending operation keeps at most one pass waiting, so a request for 30 seconds
  // cuts short a quiet wait of 3600.
  if (s.op) sch->removeOperation(s.op);
  s.op = sch->addOperation("UpdNodeVersion", stubVersionUpd, nullptr, norq_rmf2v::RMSchedule::after(seconds * 1000u));
}

void retryPubKeyDetectionIfNecessary() {
  {
    std::lock_guard<std::mutex> g(sender().mu);
    // Without this reset a sender that already reported once would skip the key comparison in the
    // next pass.
    sender().sentToLeader = 0;
  }
  schedNodeInfoUpd(kRetryPass);
}

void nodeVersionCommitted(PeerNodeRcp* n, const std::string& version) {
  SenderState& s = sender();
  Domain* d = pCurrentDomain.load();
  bool leader = false;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.rccp) return;
    if (n->isLocal()) {
      s.localVersion = version;
      s.haveVersion = !version.empty();
    }
    // Only the decision is made under the mutex; the retry below locks it again itself.
    leader = d && d->getGroupLeader() == n->getNodeId();
  }
  if (leader) retryPubKeyDetectionIfNecessary();
}

void nodeKeyCommitted(const std::string& key) {
  SenderState& s = sender();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.rccp) return;
  s.localKey = key;
  s.haveKey = !key.empty();
}

void doNodeInfoUpd() {
  SenderState& s = sender();
  Domain* d = pCurrentDomain.load();
  PeerNodeRccp* c = nullptr;
  {
    std::lock_guard<std::mutex> g(s.mu);
    // This operation has fired, so its handle is dropped before schedNodeInfoUpd could try to
    // remove it.
    s.op = 0;
    c = s.rccp;
  }
  // Leaving here schedules no successor; passes resume only when something calls schedNodeInfoUpd
  // again.
  if (!d || !c || c != pPeerNodeRccp.load() || !c->getRmcp()) return;
  bool hasQuorum = false, needVersion = false, needKey = false, rechecks = false;
  int sent = 0;
  std::string installed = cu_get_version_1(), newKey;
  try {
    hasQuorum = haveQuorum(group_services().provider.load(), 0);
    if (hasQuorum) {
      PeerNodeRcp* leader = d->getGroupLeader() ? c->findRcpByNodeId(d->getGroupLeader()) : nullptr;
      rechecks = leader && leaderRechecksKeys(leader->getNorqVersion());
      std::string recordedKey;
      {
        std::lock_guard<std::mutex> g(s.mu);
        needVersion = !s.haveVersion || s.localVersion != installed;
        sent = s.sentToLeader;
        recordedKey = s.localKey;
        // Fills the cache from the domain's table when no key was kept. If the table has no entry
        // either, recordedKey stays as it was and is compared in that form.
        if (!s.haveKey) {
          std::string v;
          if (recordedLocal(c, &v, &recordedKey)) {
            s.localKey = recordedKey;
            s.haveKey = !recordedKey.empty();
          }
        }
      }
      if (sent == 0 || rechecks) {
        std::string now = currentLocalKey();
        // An unreadable host key comes back empty and is not taken for a change, so a failed read
        // never replaces the recorded key.
        if (!now.empty() && now != recordedKey) {
          needKey = true;
          newKey = now;
          // A host key is public: its bytes go to the trace with the node.
          std::string hex;
          static const char digits[] = "0123456789abcdef";
          // Unsigned bytes keep both digit indexes within 0 to 15: 0xa7 becomes "a7".
          for (unsigned char b : now) {
            hex.push_back(digits[b >> 4]);
            hex.push_back(digits[b & 15]);
          }
          trace_info(1, "the host key of node 0x%016llx changed (%zu bytes): %s",
                     static_cast<unsigned long long>(c->getRmcp()->getNodeId()), now.size(), hex.c_str());
        }
      }
      std::uint64_t me = c->getRmcp()->getNodeId();
      if (needVersion && d->getNORQActiveVersionNum() < kVer2_3_0_0) {
        // A domain of an earlier version has no such action: the node
        // records its own change.
        recordNodeInfoChange(c, d, me, installed, newKey, nullptr);
      } else if (needVersion || needKey) {
        // Sent without holding the mutex, so the commit notifications can take it meanwhile. If
        // the request raises, the count below is not increased and the key is looked at again in
        // the next pass.
        invokeUpdateNORQVersion(me, installed, newKey);
        std::lock_guard<std::mutex> g(s.mu);
        sent = ++s.sentToLeader;
      }
    }
  } catch (const std::exception& e) {
    trace_error("UpdNodeVersion: %s", e.what());
  }
  // Reached after a caught exception too, with whatever the pass had found by then: a failed
  // version report, for instance, still has needVersion set and is retried after 30 seconds.
  schedNodeInfoUpd(nodeInfoPassDelay(hasQuorum, needVersion, needKey, rechecks, sent));
}

}  // namespace dmg
