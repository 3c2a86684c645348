// setACL and clearACL: a node proved by its frame's key gets (or loses) rights
// on the managed-node class in the monitoring daemon's ACL file and its key
// in the trusted host list, under the names its request gives. Only names
// the signature covers are used: those of a fresh request's lists, or the
// one "NodeHostname" of an old-form request (its lists are not signed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvx_common/connectivity_names.h"
#include "dvx_common/host_names.h"
#include "dvx_common/sd_signing.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/refresh_tav.h"
#include "nodefleetd/nodeauth/answer_sd.h"
#include "nodefleetd/nodeauth/nodeauth_rccp.h"
#include "platform/aclfile/acl_file.h"
#include "platform/kz_sec/kz_sec.h"

namespace nodefleet {

namespace {

constexpr const char* kSetOp = "NodeAuthenticateRccp::setACL";
constexpr const char* kClearOp = "NodeAuthenticateRccp::clearACL";

// The pointers are borrowed from the request's array, so the result must not outlive it. A null
// array gives an empty vector.
std::vector<const char*> names_of(const kz_array_t* a) {
  std::vector<const char*> out;
  for (std::uint32_t i = 0; a && i < a->count; ++i) out.push_back(a->elements[i].ptr_char);
  return out;
}

// Releases the host token on every way out of the function that holds it.
struct Token {
  sec_buffer_t t = nullptr;
  ~Token() {
    if (t) sec_release_host_token(&t);
  }
};

}  // namespace

// Lets any caller, including an unauthenticated one, use the node-authentication class itself; the
// requests are then judged by their signatures. A failed edit is only traced, and the refresh runs
// either way.
void NodeAuthenticateRccp::grantACLAccess() {
  ACLFile f;
  ACLFile::StanzaEntry e[2];
  e[0].init("*", ACLFile::kClass, ACLFile::kReadWrite, "Everyone has access to the class");
  e[1].init("UNAUTHENT", ACLFile::kClass, ACLFile::kReadWrite, nullptr);
  int rc = f.AddOrUpdateEntries("ZEQ.NodeAuthenticate", e, 2);
  if (rc != 0) trace_error("grantACLAccess: the ACL file edit ended with %d", rc);
  refreshtav();
}

// Wraps the one name in an array and hands it to the list form. The lock is left to that overload:
// aclMutex_ is not recursive, so taking it here as well would deadlock. Only the array is freed;
// the name stays the caller's.
int NodeAuthenticateRccp::updateACLFile(const char* hostname, int remove) {
  if (!hostname || !*hostname) {
    nodefleetinfo_trace("updateACLFile: no host name");
    return 1;
  }
  char* one[] = {const_cast<char*>(hostname)};
  kz_array_t* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
  if (!a) return 1;
  a->count = 1;
  a->elements[0].ptr_char = one[0];
  int rc = updateACLFile(a, remove);
  std::free(a);
  return rc;
}

// Returns 0 when the edit succeeded, 1 for a missing list or name, and otherwise a code from the
// ACL file. All names are checked before the file is touched, so one bad name leaves the entries
// of the others unchanged too.
int NodeAuthenticateRccp::updateACLFile(const kz_array_t* hostnames, int remove) {
  std::lock_guard<std::mutex> l(aclMutex_);
  if (!hostnames || hostnames->count == 0) {
    nodefleetinfo_trace("updateACLFile: no host names");
    return 1;
  }
  std::vector<std::string> roots;
  std::vector<std::string> hosts;
  for (std::uint32_t i = 0; i < hostnames->count; ++i) {
    const char* h = hostnames->elements[i].ptr_char;
    // Only a node's request carries such a list: a null name is never read,
    // and an empty one would give the entry "root@" to no host (77).
    if (!h || !*h) return 1;
    hosts.push_back(h);
    roots.push_back(std::string("root@") + h);
  }
  ACLFile f;
  int rc = 0;
  if (!remove) {
    // Two entries per host, side by side: for hosts a and b the order is root@a, a, root@b, b,
    // which is why the indexes below are 2 * i and 2 * i + 1.
    std::vector<ACLFile::StanzaEntry> e(2 * hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      std::string c1 = "grant root on " + hosts[i] + " r/w access";
      // This is the longer of the two comments, with 38 characters around the name, so it sets the
      // limit: a host name of 217 characters gives 255 and passes, one of 218 gives 256 and is
      // refused.
      std::string c2 = "everyone else on " + hosts[i] + " has read-only access";
      // A name the file cannot carry is refused whole: nothing is written.
      if (roots[i].size() > 511 || c1.size() > 255 || c2.size() > 255 ||
          !e[2 * i].init(roots[i].c_str(), ACLFile::kBoth, ACLFile::kReadWrite, c1.c_str()) ||
          !e[2 * i + 1].init(hosts[i].c_str(), ACLFile::kBoth, ACLFile::kRead, c2.c_str())) {
        trace_error("updateACLFile: %s cannot be an ACL identity", hosts[i].c_str());
        return ACLFile::kBadText;
      }
    }
    rc = f.AddOrUpdateEntries("ZEQ.ManagedNode", e.data(), static_cast<int>(e.size()));
  } else {
    // DeleteEntries wants writable char pointers. These point into roots and hosts, which must not
    // be changed until the three deletions are done.
    std::vector<char*> r, h;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      r.push_back(roots[i].data());
      h.push_back(hosts[i].data());
    }
    int n = static_cast<int>(hosts.size());
    rc = f.DeleteEntries("ZEQ.ManagedNode", r.data(), n);
    // The codes are ORed so that each deletion is tried even after a failure. The sum tells only
    // that something failed; it need not be a code that any one call returned.
    rc |= f.DeleteEntries("ZEQ.ManagedNode", h.data(), n);
    rc |= f.DeleteEntries("OTHER", r.data(), n);
  }
  refreshtav();
  return rc;
}

// Works in three stages: prove the request, build the whole answer, then change the ACL file and
// the key list. The answer comes before the changes so that a failure to read the key, sign or
// allocate it leaves nothing to undo. Each failure answers the client with an error and returns 1.
int NodeAuthenticateRccp::setACL(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  AclRequest req;
  DecodeStatus st = decode_acl_request(input, false, &req);
  if (st != kDecodeOk) {
    ErrorRef e(pkg_error(kErrBadValue, 75, kSetOp, nullptr));
    rsp->ActionErrorResponse(actionId, e.e);
    return 1;
  }
  bool fresh_form = req.form == SigForm::kFresh;
  int v = fresh_form ? verifyFramed("setACL", req.mtms, req.signedRun, req.signature)
                     : verifyMessage(req.mtms, req.signedRun.data(), static_cast<int>(req.signedRun.size()),
                                     input->elements[0]);
  if (v != 0) {
    ErrorRef e(pkg_error(kErrBadValue, 76, kSetOp, nullptr));
    rsp->ActionErrorResponse(actionId, e.e);
    return 1;
  }
  // Asked only after the signature holds, so a time or nonce that nobody signed never reaches this
  // check.
  if (fresh_form && !fresh("setACL", req.mtms, req.timestamp, req.nonce)) {
    ErrorRef e(pkg_error(kErrBadValue, kMsgNotFresh, kSetOp, nullptr, req.mtms));
    rsp->ActionErrorResponse(actionId, e.e);
    return 1;
  }
  if (req.extrasIgnored) nodefleetlog_info(kMsgUnsignedParts, kSetOp, req.hostname);

  // Element 0 is the server's public key and element 1 the signature; an extended request also
  // gets the primary names in 2 and the connectivity names in 3.
  AnswerSd answer(req.extended ? 4 : 2);
  // Declared outside the lambda so that the error handed to the response lives until setACL
  // returns.
  ErrorRef error;
  auto fail = [&](int msg, const char* insert = nullptr) {
    error = insert ? pkg_error(kErrBadValue, msg, kSetOp, nullptr, insert) : pkg_error(kErrBadValue, msg, kSetOp, nullptr);
    rsp->ActionErrorResponse(actionId, error.e);
    return 1;
  };
  if (!answer) return fail(79);
  // A step that fails from here on answers its error: a node whose request
  // was only completed, with neither data nor an error, could not tell that
  // nothing was stored for it.
  Token local;
  {
    std::lock_guard<std::mutex> l(tokenMutex_);
    if (int rc = sec_get_localhost_token(2, &local.t)) {
      trace_error("setACL: the server's public key cannot be read (%d)", rc);
      return fail(41);
    }
  }
  kz_binary_t* pub = nullptr;
  if (DVX_COMMON::sec2binary(local.t, pub) != 0) return fail(79);
  // From here the answer owns the block and frees it on any early return. It must be in place
  // before signing, since the signature covers element 0.
  answer.pointer(0, KZ_BINARY_PTR, pub);
  cu_error_t* se = nullptr;
  kz_binary_t* sig = nullptr;
  if (fresh_form) {
    kz_sd_element_t nonce{};
    nonce.type = KZ_BINARY_PTR;
    // The nonce is only lent to the signing call. It is kept out of the answer, which would free
    // it. Signing it together with the key ties the answer to this one request.
    nonce.value.ptr_binary = const_cast<kz_binary_t*>(req.nonce);
    sig = createFramedSignature("setACL answer", req.mtms, {answer[0], nonce}, &se);
  } else {
    sig = createSignature(req.mtms, &answer[0], 1, &se);
  }
  if (!sig) {
    cu_rel_error_1(se);
    return fail(76);
  }
  answer.pointer(1, KZ_BINARY_PTR, sig);
  if (req.extended) {
    kz_array_t* names = nullptr;
    if (int rc = DVX_COMMON::fetchLocalHostPrimaryHostnames(&names, 0)) nodefleetinfo_trace("setACL: primary names rc=%d", rc);
    if (names) answer.pointer(2, KZ_CHAR_PTR_ARRAY, names); else answer.emptyArray(2);
    // The first array now belongs to the answer; without the reset, a failed second fetch could
    // put the same block into element 3 and have it freed twice.
    names = nullptr;
    if (int rc = DVX_COMMON::fetchConnectivityNames(const_cast<char*>(req.hostname), &names, 1))
      nodefleetinfo_trace("setACL: connectivity names rc=%d", rc);
    if (names) answer.pointer(3, KZ_CHAR_PTR_ARRAY, names); else answer.emptyArray(3);
  }

  // Grant and take-back choose their names by the same rule, so the undo below covers the names
  // that were granted.
  auto acl = [&](int remove) {
    return req.hostList ? updateACLFile(req.hostList, remove) : updateACLFile(req.hostname, remove);
  };
  if (acl(0) != 0) return fail(77);

  sec_buffer_s key{};
  DVX_COMMON::binary2sec(req.publicKey, &key);
  // Host list a, b with token list c stores the key under a, b and c. Without a token list, the
  // request's own host name takes the place of c.
  std::vector<const char*> stores = names_of(req.hostList);
  if (req.tokenList) {
    for (const char* n : names_of(req.tokenList)) stores.push_back(n);
  } else {
    stores.push_back(req.hostname);
  }
  int outcome = kTokenStored, rc = 0;
  const char* failed = nullptr;
  {
    // A new scope, so the lock is gone before acl(1) takes aclMutex_; the two mutexes are never
    // held together in these functions.
    std::lock_guard<std::mutex> l(tokenMutex_);
    for (const char* n : stores) {
      outcome = storeToken(n, key, true, &rc);
      if (outcome != kTokenStored) {
        failed = n;
        break;
      }
    }
  }
  if (failed) {
    trace_error("setACL: the key of %s is not stored (%d, rc %d); its ACL entries are taken back", failed, outcome, rc);
    acl(1);
    return fail(40, failed);
  }
  rsp->ActionResponse(actionId, answer.get());
  return 0;
}

// Proves the request as setACL does, then removes. With lists, a name that fails does not stop the
// rest from being removed. For a single host name, a failed ACL edit returns before its key is
// touched.
int NodeAuthenticateRccp::clearACL(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  AclRequest req;
  if (decode_acl_request(input, true, &req) != kDecodeOk) {
    ErrorRef e(pkg_error(kErrBadValue, 75, kClearOp, nullptr));
    rsp->ActionErrorResponse(actionId, e.e);
    return 1;
  }
  bool fresh_form = req.form == SigForm::kFresh;
  int v = fresh_form ? verifyFramed("clearACL", req.mtms, req.signedRun, req.signature)
                     : verifyMessage(req.mtms, req.signedRun.data(), static_cast<int>(req.signedRun.size()),
                                     input->elements[0]);
  if (v != 0) {
    ErrorRef e(pkg_error(kErrBadValue, 76, kClearOp, nullptr));
    rsp->ActionErrorResponse(actionId, e.e);
    return 1;
  }
  if (fresh_form && !fresh("clearACL", req.mtms, req.timestamp, req.nonce)) {
    ErrorRef e(pkg_error(kErrBadValue, kMsgNotFresh, kClearOp, nullptr, req.mtms));
    rsp->ActionErrorResponse(actionId, e.e);
    return 1;
  }
  if (req.extrasIgnored) nodefleetlog_info(kMsgUnsignedParts, kClearOp, req.hostname);
  int result = 0;
  if (req.hostList) {
    if (updateACLFile(req.hostList, 1) != 0) ErrorRef(pkg_error(kErrBadValue, 77, kClearOp, nullptr));
    // Ends with this branch. The same mutex is locked again below, so widening this scope would
    // make the thread block on itself.
    std::lock_guard<std::mutex> l(tokenMutex_);
    for (const char* n : names_of(req.hostList)) {
      if (sec_delete_host_token(n) != 0) ErrorRef(pkg_error(kErrBadValue, 77, kClearOp, nullptr));
    }
  } else if (updateACLFile(req.hostname, 1) != 0) {
    ErrorRef(pkg_error(kErrBadValue, 77, kClearOp, nullptr));
    return 1;
  }
  std::lock_guard<std::mutex> l(tokenMutex_);
  if (req.tokenList) {
    for (const char* n : names_of(req.tokenList)) {
      if (sec_delete_host_token(n) != 0) ErrorRef(pkg_error(kErrBadValue, 77, kClearOp, nullptr));
    }
  } else if (sec_delete_host_token(req.hostname) != 0) {
    ErrorRef(pkg_error(kErrBadValue, 77, kClearOp, nullptr));
    result = 1;
  }
  return result;
}

}  // namespace nodefleet
