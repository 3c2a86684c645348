// A node asks to be managed (RequestNodeManagement), asks which protocols the
// server speaks, reports installation progress and ends it; and asks for a
// peer domain with its partner (setupMMPeerDomain).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvx_common/connectivity_names.h"
#include "dvx_common/host_names.h"
#include "dvx_common/sd_signing.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "nodefleetd/common/cmd_exec.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/nodeauth/answer_sd.h"
#include "nodefleetd/nodeauth/nodeauth_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

namespace {

// The cluster-management product's node status script: "nodestatus" in
// /opt/dvx/dvxbin, or the test-only "KZ_NODEFLEET_DVXBIN" (checked at the
// manager's start).
std::string node_status_script() {
  // Only a value that begins with a slash is taken; an unset, empty or relative one falls back to
  // the default. So "/tmp/t" gives "/tmp/t/nodestatus", while "bin" gives
  // "/opt/dvx/dvxbin/nodestatus".
  const char* d = std::getenv("KZ_NODEFLEET_DVXBIN");
  return std::string(d && *d == '/' ? d : "/opt/dvx/dvxbin") + "/nodestatus";
}
constexpr std::size_t kMaxInstallMessage = 512;

// An installation message the status script takes: none, or at most 512
// characters without an apostrophe or an exclamation mark.
bool allowed_message(const char* m) {
  // Null stands for no message at all: invokeInstMsgCmd then leaves the argument out. An empty
  // string also passes, but is handed to the script as an empty argument.
  if (!m) return true;
  return std::strlen(m) <= kMaxInstallMessage && !std::strchr(m, '\'') && !std::strchr(m, '!');
}

// An answer that cannot be built is answered as no memory: an action left
// with no answer at all reads to its caller as one that had nothing to say.
void answer_no_memory(norq_rmf2v::RMActionResponse* rsp, int actionId, const char* function) {
  ErrorRef e(pkg_common_error(RM_CERR_NO_MEMORY, function));
  rsp->ActionErrorResponse(actionId, e.e);
}

// Holds this server's own host token for reqNodeMgmt, which has many early returns after fetching
// it: the destructor gives it back on each of them, and does nothing when the fetch never came
// about.
struct Token {
  sec_buffer_t t = nullptr;
  ~Token() {
    if (t) sec_release_host_token(&t);
  }
};

}  // namespace

// Gives 0 for refused, 127 for an error and 1 or 2 for allowed; reqNodeMgmt goes on in the same
// way for both of these. With 127 the error may still be null, and the caller then puts in a
// general one.
int NodeAuthenticateRccp::checkIfCanManage(const MgmtRequest& req, cu_error_t** error) {
  auto* mn = dynamic_cast<ManagedNodeRccp*>(getRmcp()->findRccpByName(kManagedNodeClass));
  auto* fc = dynamic_cast<FleetCtrlRccp*>(getRmcp()->findRccpByName(kFleetCtrlClass));
  if (!mn || !fc) return 127;
  switch (req.form) {
    case SigForm::kUnsigned: {
      // The node's own entry is asked first: 2 allows it and 127 is an error, whatever the fleet
      // setting says. Any other answer depends on the setting: with 0 the request is refused,
      // otherwise a 1 becomes 2 and the rest become 1.
      int known = mn->isAllowMngReq(req.hostname, req.nodeId, error);
      if (known == 2 || known == 127) return known;
      if (fc->getAddUnrecognizedNodes() == 0) return 0;
      return known == 1 ? 2 : 1;
    }
    case SigForm::kOld: {
      // verifySignature already speaks this method's codes (1 good, 0 bad, 127 no key, with the
      // error set), so its result is passed on as it is.
      int v = verifySignature(req.mtms, req.signedRun.data(), static_cast<int>(req.signedRun.size()), req.signature,
                              error);
      // Logged only once the signature has held, so a request that proves nothing cannot write
      // this entry.
      if (v == 1 && req.extrasIgnored) nodefleetlog_info(kMsgUnsignedParts, "reqNodeMgmt", req.hostname);
      return v;
    }
    case SigForm::kFresh: {
      // verifyFramed counts differently: 0 is good, 1 is a bad signature and 3 is a frame without
      // a key. These become 1, 0 and 127 here; passing them on unchanged would turn a bad
      // signature into an allowed request.
      int v = verifyFramed("RequestNodeManagement", req.mtms, req.signedRun, req.signature);
      if (v == 3) {
        *error = pkg_error(kErrRefused, 46, "verifySignature", nullptr);
        return 127;
      }
      if (v != 0) return 0;
      // Asked only after the signature has held: a request with a bad signature never reaches the
      // replay check.
      if (!fresh("RequestNodeManagement", req.mtms, req.timestamp, req.nonce)) {
        *error = pkg_error(kErrRefused, kMsgNotFresh, "reqNodeMgmt", nullptr, req.mtms);
        return 127;
      }
      return 1;
    }
  }
  // A form outside the three cases is refused.
  return 0;
}

// The order matters: decode, check who asks, store the node's key under its names, build and sign
// the whole answer, and only then create or update the node's resource. A failure while the answer
// is built therefore leaves the resource untouched, but keys already stored are not taken back.
void NodeAuthenticateRccp::reqNodeMgmt(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  nodefleetinfo_trace("reqNodeMgmt: Entered");
  // Hands the error to an ErrorRef and sends it as the action's only answer. It returns nothing,
  // so "return answerError(...)" both answers and leaves the method; ResponseComplete is left to
  // invokeClassAction.
  auto answerError = [&](cu_error_t* e) {
    ErrorRef r(e);
    rsp->ActionErrorResponse(actionId, r.e);
  };
  MgmtRequest req;
  // Each decoding failure has its own message. When the version is refused the host name may not
  // have been read, hence the empty string in its place.
  switch (decode_mgmt_request(input, &req)) {
    case kDecodeOk: break;
    case kDecodeTooFew: return answerError(pkg_error(kErrAction, 28, "reqNodeMgmt", nullptr, "RequestNodeManagement"));
    case kDecodeBadType: return answerError(pkg_error(kErrAction, 29, "reqNodeMgmt", nullptr, "RequestNodeManagement"));
    case kDecodeBadValue: return answerError(pkg_error(kErrAction, kMsgBadActionInput, "reqNodeMgmt", nullptr));
    case kDecodeVersion:
      return answerError(pkg_error(kErrRefused, 43, "reqNodeMgmt", nullptr, req.hostname ? req.hostname : ""));
  }
  // Nothing but the session vouches for an unsigned request: it is taken
  // only from root on the node it names (or root on this server).
  if (req.form == SigForm::kUnsigned && !callerMayReport(rsp, req.hostname))
    return answerError(pkg_error(kErrRefused, kMsgNotTheNode, "reqNodeMgmt", nullptr, req.hostname));
  cu_error_t* error = nullptr;
  int can = checkIfCanManage(req, &error);
  if (can == 127) {
    // checkIfCanManage can return 127 without an error, for example when one of the two classes it
    // needs is not found; the caller must still be told something.
    if (!error) error = pkg_error(kErrRefused, 38, "reqNodeMgmt", nullptr);
    nodefleetinfo_trace("checkIfCanManage() returned 127, so some error occured - see next trace entry for details");
    nodefleetlog_error("NodeAuthenticateRccp::reqNodeMgmt", error);
    return answerError(error);
  }
  cu_rel_error_1(error);
  // Must be null again from here on: the same variable is passed to
  // createOrUpdateResourceRetNodeId below, and a null there is what counts as success.
  error = nullptr;
  if (can == 0) return answerError(pkg_error(kErrRefused, 43, "reqNodeMgmt", nullptr, req.hostname));

  // The names the key is stored under: the lists only when the signature
  // covers them (fresh form) or nothing is signed anyway (versions 0 and 1).
  std::vector<const char*> names;
  // Either list may be null and is then skipped. Two names in the first list and one in the second
  // give four names in all, with the host name last.
  for (const kz_array_t* a : {req.names1001, req.names1000})
    for (std::uint32_t i = 0; a && i < a->count; ++i) names.push_back(a->elements[i].ptr_char);
  // Added without condition, so the list is never empty and names.front() below is valid.
  names.push_back(req.hostname);
  // No key is one the trusted host list cannot take: the first name's store
  // fails, and nothing (an empty key over a node's key) is written.
  if (!req.publicKey) {
    nodefleetinfo_trace("sec_store_host_token failed with rc [%d]", -1);
    return answerError(pkg_error(kErrRefused, 40, "reqNodeMgmt", nullptr, names.front()));
  }
  sec_buffer_s key{};
  DVX_COMMON::binary2sec(req.publicKey, &key);
  Token local;
  {
    // Held over the whole loop, because storeToken reads the list, compares and then writes: two
    // requests naming the same host must not get between each other's steps. The local token is
    // read under the same lock.
    std::lock_guard<std::mutex> l(tokenMutex_);
    for (const char* n : names) {
      int rc = 0;
      // Nothing but the session vouches for an unsigned request, and the key
      // the list holds is what proved that node's sessions so far: such a
      // request may add a key, never replace one.
      int outcome = storeToken(n, key, req.form != SigForm::kUnsigned, &rc);
      // The first name that cannot be stored ends the request, and the error names it; the names
      // before it keep the key they were just given.
      if (outcome == kTokenDiffers) return answerError(pkg_error(kErrRefused, kMsgKeyDiffers, "reqNodeMgmt", nullptr, n));
      if (outcome != kTokenStored) {
        nodefleetinfo_trace("sec_store_host_token failed with rc [%d]", rc);
        return answerError(pkg_error(kErrRefused, 40, "reqNodeMgmt", nullptr, n));
      }
    }
    if (int rc = sec_get_localhost_token(2, &local.t)) {
      nodefleetinfo_trace("sec_get_localhost_token failed with rc [%d]", rc);
      return answerError(pkg_error(kErrRefused, 41, "reqPublicKeyXchng", nullptr));
    }
  }

  // Element 0 is kept for the signature, 1 and 2 are the node id and the public key, and the rest
  // are pairs of a number and its value. Two pairs make 3 + 2 * 2 = 7 elements, four make 3 + 4 *
  // 2 = 11.
  unsigned n = req.answerForm == 0 ? 7 : 11;
  AnswerSd answer(n);
  if (!answer) return answerError(pkg_error(kErrRefused, 42, "reqPublicKeyXchng", nullptr));
  answer.number(1, KZ_UINT64, getRmcp()->getNodeId());
  kz_binary_t* pub = nullptr;
  if (int rc = DVX_COMMON::sec2binary(local.t, pub)) {
    nodefleetinfo_trace("sec2binary failed with rc %d", rc);
    return answerError(pkg_error(kErrRefused, 42, "reqPublicKeyXchng", nullptr));
  }
  answer.pointer(2, KZ_BINARY_PTR, pub);
  auto* fc = dynamic_cast<FleetCtrlRccp*>(getRmcp()->findRccpByName(kFleetCtrlClass));
  answer.number(3, KZ_INT32, 10);
  // Without the fleet control class an empty string still fills the place, so that the later
  // elements keep their positions.
  answer.pointer(4, KZ_CHAR_PTR, fc ? fc->getClusterTM() : strdup(""));
  answer.number(5, KZ_INT32, 11);
  answer.pointer(6, KZ_CHAR_PTR, fc ? fc->getClusterSNum() : strdup(""));
  if (n == 11) {
    answer.number(7, KZ_INT32, 9);
    kz_array_t* a = nullptr;
    // A failed lookup is only traced. The element becomes an empty array, since the answer was
    // sized for 11 elements and its reader finds the values by position.
    if (int rc = DVX_COMMON::fetchLocalHostPrimaryHostnames(&a, 0))
      nodefleetinfo_trace("reqNodeMgmt::fetchLocalHostPrimaryHostnames rc=%d", rc);
    if (a) answer.pointer(8, KZ_CHAR_PTR_ARRAY, a); else answer.emptyArray(8);
    answer.number(9, KZ_INT32, 1000);
    // Cleared because the first list now sits in element 8: if the next lookup failed and left the
    // pointer alone, the same list would go into element 10 as well.
    a = nullptr;
    // Looked up for the asking node's host name, not for this server's. The last argument is 0 for
    // answer form 2 and 1 for the other forms that get here.
    if (int rc = DVX_COMMON::fetchConnectivityNames(const_cast<char*>(req.hostname), &a, req.answerForm == 2 ? 0 : 1))
      nodefleetinfo_trace("reqNodeMgmt::fetchConnectivityNames rc=%d", rc);
    if (a) answer.pointer(10, KZ_CHAR_PTR_ARRAY, a); else answer.emptyArray(10);
  }
  answer[0].type = KZ_BINARY_PTR;
  if (req.form == SigForm::kUnsigned) {
    // An unsigned request gets an unsigned answer: a zeroed binary without data fills element 0,
    // so the layout is the same as that of a signed one.
    answer.pointer(0, KZ_BINARY_PTR, std::calloc(1, KZ_BINARY_SIZE(0)));
  } else {
    cu_error_t* se = nullptr;
    kz_binary_t* sig = nullptr;
    if (req.form == SigForm::kOld) {
      // The old form signs two elements, 1 and 2: the node id and the public key.
      sig = createSignature(req.mtms, &answer[1], 2, &se);
    } else {
      // The fresh form signs everything after element 0, plus the request's nonce: 6 + 1 elements
      // for the short answer, 10 + 1 for the long one. The nonce ties the answer to this one
      // request. It is signed but not put into the answer, as the node already knows it.
      std::vector<kz_sd_element_t> run(&answer[1], &answer[1] + (n - 1));
      kz_sd_element_t nonce{};
      nonce.type = KZ_BINARY_PTR;
      nonce.value.ptr_binary = const_cast<kz_binary_t*>(req.nonce);
      run.push_back(nonce);
      // The label differs from the one the request was verified under, which keeps requests and
      // answers apart.
      sig = createFramedSignature("RequestNodeManagement answer", req.mtms, run, &se);
    }
    // The detailed signing error is dropped; the node gets the general message 42 when there is no
    // signature.
    cu_rel_error_1(se);
    if (!sig) return answerError(pkg_error(kErrRefused, 42, "reqNodeMgmt", nullptr));
    answer.pointer(0, KZ_BINARY_PTR, sig);
  }

  // The node's attributes: Hostname and UniversalId from the request, then
  // the pairs of the forms whose pairs can be trusted.
  std::vector<rm_attribute_value> attrs;
  rm_attribute_value hv{2, KZ_CHAR_PTR, {}};
  // The attribute values point at the request's own data and are not copied here, so the request
  // must stay alive until the resource call below has returned.
  hv.rm_value.ptr_char = const_cast<char*>(req.hostname);
  attrs.push_back(hv);
  rm_attribute_value iv{20, KZ_UINT64, {}};
  iv.rm_value.val_uint64 = req.nodeId;
  attrs.push_back(iv);
  for (auto& [id, e] : req.attributes) {
    // An id at or above kMnPersCount is no persistent attribute of the managed node class. It is
    // left out, and the request goes on without it.
    if (id >= kMnPersCount) continue;
    attrs.push_back(rm_attribute_value{id, static_cast<kz_data_type_t>(e->type), e->value});
  }
  auto* mn = dynamic_cast<ManagedNodeRccp*>(getRmcp()->findRccpByName(kManagedNodeClass));
  nodefleetinfo_trace("reqNodeMgmt: Before createOrUpdateResourceRetNodeId");
  if (mn) mn->createOrUpdateResourceRetNodeId(req.hostname, req.nodeId, attrs.data(), static_cast<unsigned>(attrs.size()),
                                              &error);
  else error = pkg_error(kErrRefused, 44, "reqNodeMgmt", nullptr);
  nodefleetinfo_trace("reqNodeMgmt: After  createOrUpdateResourceRetNodeId");
  // The call's return value is not looked at: the error alone decides between the prepared answer
  // and a refusal.
  bool ok = error == nullptr;
  if (ok) {
    rsp->ActionResponse(actionId, answer.get());
  } else {
    nodefleetlog_error("NodeAuthenticateRccp::reqNodeMgmt", error);
    answerError(error);
  }
  nodefleetinfo_trace("reqNodeMgmt: succ value is %d", ok ? 1 : 0);
  if (mn) {
    // Done whether the resource call succeeded or not, while the success callback runs only after
    // a good one, once the answer has been handed over. The early returns above reach neither.
    mn->resetAllowManageReqAttr(req.hostname);
    if (ok) mn->reqNodeMgmtSuccCB(req.hostname);
  }
}

// The answer is the same for every caller, so neither the input nor the caller's identity is
// looked at.
void NodeAuthenticateRccp::retSupportedProtocols(norq_rmf2v::RMActionResponse* rsp, int actionId,
                                                 kz_structured_data_t*) {
  nodefleetinfo_trace("NodeAuthenticateRccp::SupportedProtocols CA Entered");
  AnswerSd a(2);
  if (!a) return answer_no_memory(rsp, actionId, "retSupportedProtocols");
  a.number(0, KZ_UINT64, 1);
  a.number(1, KZ_UINT64, kSupportedProtocols);
  rsp->ActionResponse(actionId, a.get());
  nodefleetinfo_trace("NodeAuthenticateRccp::SupportedProtocols CA Leaving. Returned 0x%016llx",
                      static_cast<unsigned long long>(kSupportedProtocols));
}

// Who may report for a node: root on this server (kernel credentials), or
// the daemon's authenticated identity root@<that node>. The class is open to
// every client, unauthenticated ones included: without this, any of them
// could have a key stored under a host name it only claims, or run the
// status script as root for another node. A refusal is traced, not logged:
// such clients could otherwise fill the cluster log.
bool NodeAuthenticateRccp::callerMayReport(norq_rmf2v::RMActionResponse* rsp, const char* hostname) {
  // Root on this server may report for any node, so the host name plays no part here.
  if (rsp->ClientIsRoot()) return true;
  const char* who = rsp->GetSecurityInfo();
  // The whole text must match: "root@n1" may report for "n1" but not for "n1.lab", even if both
  // names mean the same machine. A null identity or host name never matches.
  if (who && hostname && std::string(who) == std::string("root@") + hostname) return true;
  nodefleetinfo_trace("a request for node %s from %s is not taken: neither root here nor root on that node",
                      hostname ? hostname : "", who ? who : "an unauthenticated client");
  return false;
}

void NodeAuthenticateRccp::invokeInstMsgCmd(norq_rmf2v::RMActionResponse* rsp, int actionId,
                                            kz_structured_data_t* input) {
  // Stays -1 unless the script is really run: bad input, a caller without the right and a node
  // whose status logs are not allowed all get this same answer, not an error.
  std::int32_t status = -1;
  // The tests run from left to right, so no element is touched before the input and its count are
  // known to be good. Elements beyond the third are ignored.
  bool valid = input && input->count >= 3 && input->elements[0].type == KZ_CHAR_PTR &&
               input->elements[1].type == KZ_UINT32 && input->elements[2].type == KZ_CHAR_PTR;
  const char* host = valid ? input->elements[0].value.ptr_char : nullptr;
  std::uint32_t flag = valid ? input->elements[1].value.val_uint32 : 0;
  const char* message = valid ? input->elements[2].value.ptr_char : nullptr;
  valid = valid && host && *host && flag >= 1 && flag <= 3 && allowed_message(message);
  auto* mn = dynamic_cast<ManagedNodeRccp*>(getRmcp()->findRccpByName(kManagedNodeClass));
  // valid comes first because the calls after it need a host name that is neither null nor empty.
  // The caller's right is checked before the node's own setting is asked.
  if (valid && mn && callerMayReport(rsp, host) && mn->isAllowStatusLogs(host) == 1) {
    std::string f = std::to_string(flag);
    std::string script = node_status_script();
    // The arguments go over as separate strings that point into script, f and the request, all of
    // which must outlive Execute. Without a message the array is script, flag, host and the
    // closing null.
    std::vector<char*> argv = {script.data(), f.data(), const_cast<char*>(host)};
    if (message) argv.push_back(const_cast<char*>(message));
    argv.push_back(nullptr);
    nodefleetinfo_trace("Invoking command %s %s %s%s%s", script.c_str(), f.c_str(), host, message ? " " : "",
                        message ? message : "");
    CmdExec c;
    char *out = nullptr, *err = nullptr;
    status = c.Execute(argv.data(), nullptr, 1, &out, &err);
    // The script's output is collected but not used; only its result code goes back to the node.
    std::free(out);
    std::free(err);
  }
  AnswerSd a(1);
  if (!a) return answer_no_memory(rsp, actionId, "invokeInstMsgCmd");
  // The cast keeps the bits: -1 travels as 0xffffffff and, under the type KZ_INT32, reads as -1
  // again.
  a.number(0, KZ_INT32, static_cast<std::uint32_t>(status));
  rsp->ActionResponse(actionId, a.get());
}

void NodeAuthenticateRccp::stopStatusLogging(norq_rmf2v::RMActionResponse* rsp, int actionId,
                                             kz_structured_data_t* input) {
  // Becomes 0 only when the logging was really stopped; bad input, a refused caller or a missing
  // managed node class leave -1.
  std::int32_t status = -1;
  if (input && input->count >= 1 && input->elements[0].type == KZ_CHAR_PTR && input->elements[0].value.ptr_char &&
      *input->elements[0].value.ptr_char) {
    const char* host = input->elements[0].value.ptr_char;
    auto* mn = dynamic_cast<ManagedNodeRccp*>(getRmcp()->findRccpByName(kManagedNodeClass));
    if (mn && callerMayReport(rsp, host)) {
      mn->stopStatusLogging(host);
      status = 0;
    }
  }
  AnswerSd a(1);
  if (!a) return answer_no_memory(rsp, actionId, "stopStatusLogging");
  a.number(0, KZ_INT32, static_cast<std::uint32_t>(status));
  rsp->ActionResponse(actionId, a.get());
}

void NodeAuthenticateRccp::setupMMPeerDomain(norq_rmf2v::RMActionResponse* rsp, int actionId,
                                             kz_structured_data_t* input) {
  nodefleetinfo_trace("Entering NodeAuthenticateRccp::setupMMPeerDomain");
  PeerDomainRequest req;
  if (decode_peer_domain_request(input, &req) != kDecodeOk) {
    ErrorRef e(pkg_error(kErrAction, kMsgBadActionInput, "setupMMPeerDomain", nullptr));
    rsp->ActionErrorResponse(actionId, e.e);
    nodefleetinfo_trace("Leaving NodeAuthenticateRccp::setupMMPeerDomain");
    return;
  }
  char requester[24];
  // Two characters for "0x", sixteen digits and the closing zero make 19 bytes, which fit into the
  // 24.
  std::snprintf(requester, sizeof requester, "0x%016llx", static_cast<unsigned long long>(req.nodeId));
  cu_error_t* error = nullptr;
  // The two checks report success differently, 0 for verifyFramed and 1 for verifySignature, so
  // each is compared with its own value. Whatever is not the fresh form must pass the old check:
  // an unsigned request has no way through.
  bool good = req.form == SigForm::kFresh
                  ? verifyFramed("setupMMPeerDomain", req.mtms, req.signedRun, req.signature) == 0
                  : verifySignature(req.mtms, req.signedRun.data(), static_cast<int>(req.signedRun.size()),
                                    req.signature, &error) == 1;
  if (good && req.form == SigForm::kFresh && !fresh("setupMMPeerDomain", req.mtms, req.timestamp, req.nonce)) {
    error = pkg_error(kErrRefused, kMsgNotFresh, "setupMMPeerDomain", nullptr, req.mtms);
    good = false;
  }
  if (!good) {
    // An error is set here for a stale request, or for an old-form one whose frame has no key, and
    // only these are logged. Other failed checks get the general refusal with the node's id.
    if (error) {
      nodefleetlog_error("NodeAuthenticateRccp::setupMMPeerDomain", error);
    } else {
      error = pkg_error(kErrRefused, kMsgSetupPeerDomainRefused, "setupMMPeerDomain", nullptr, requester);
    }
    ErrorRef e(error);
    rsp->ActionErrorResponse(actionId, e.e);
    nodefleetinfo_trace("Leaving NodeAuthenticateRccp::setupMMPeerDomain");
    return;
  }
  cu_rel_error_1(error);
  nodefleetinfo_trace("Verification of key succeeded. About to acquire try lock on SetupMMPeerDomain for node [%s]",
                      requester);
  // One setup runs at a time. A second request is told so at once instead of waiting, and the lock
  // is held until this method returns.
  std::unique_lock<std::mutex> l(peerDomainMutex_, std::try_to_lock);
  if (!l.owns_lock()) {
    {
      // The name has its own mutex because it is read here by a request that did not get
      // peerDomainMutex_. It may be empty if the holder has not yet written it or has just cleared
      // it.
      std::lock_guard<std::mutex> w(whoMutex_);
      nodefleetinfo_trace("Lock for SetupMMPeerDomain is currently in use by node [%s].", whoHasTheLock_.c_str());
    }
    ErrorRef e(pkg_error(271, kMsgPeerDomainLock, "setupMMPeerDomain", nullptr));
    rsp->ActionErrorResponse(actionId, e.e);
    nodefleetinfo_trace("Leaving NodeAuthenticateRccp::setupMMPeerDomain");
    return;
  }
  {
    std::lock_guard<std::mutex> w(whoMutex_);
    whoHasTheLock_ = requester;
  }
  nodefleetinfo_trace("Lock for SetupMMPeerDomain acquired by node [%s]", requester);
  std::int32_t status = 1;
  // Caught here and not left to invokeClassAction, so that the holder's name is cleared below and
  // the node gets status 1 as a normal answer.
  try {
    auto* mn = dynamic_cast<ManagedNodeRccp*>(getRmcp()->findRccpByName(kManagedNodeClass));
    status = mn ? mn->setupPeerDomain(req.nodeId) : -1;
    nodefleetinfo_trace("mngdNodeRccp->setupPeerDomain() rc = %d", status);
  } catch (const std::exception&) {
    nodefleetinfo_trace("Exception thrown while trying to setup peer domain for node [%s]. Returning rc=1 to caller. "
                        "trylock is now free for next caller....",
                        requester);
    status = 1;
  }
  {
    std::lock_guard<std::mutex> w(whoMutex_);
    // Cleared while peerDomainMutex_ is still held; done after its release, it could wipe the name
    // of the next holder.
    whoHasTheLock_.clear();
  }
  AnswerSd a(1);
  if (a) {
    a.number(0, KZ_INT32, static_cast<std::uint32_t>(status));
    rsp->ActionResponse(actionId, a.get());
  } else {
    answer_no_memory(rsp, actionId, "setupMMPeerDomain");
  }
  nodefleetinfo_trace("Leaving NodeAuthenticateRccp::setupMMPeerDomain");
}

}  // namespace nodefleet
