/*
 * Sets the class up and takes it down, sends each action to its handler and does the key work the
 * handlers share. An action enters at invokeClassAction, which turns exceptions into error answers
 * and completes the response. The methods that sign or verify take a copy of the frame's key from
 * cecKeys_ under keyMutex_ and compute with that copy after the lock is released. Their result
 * codes differ: verifySignature returns 1 for a good signature, verifyMessage and verifyFramed
 * return 0.
 */
#include "nodefleetd/nodeauth/nodeauth_rccp.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dvx_common/sd_signing.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "nodefleetd/attrs/class_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/nodeauth/nodeauth_defs.h"
#include "nodefleetd/pollers/partition_status.h"
#include "platform/kz_sec/kz_sec.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

namespace {

// A key copy that is wiped and freed at the end of its scope.
struct KeyCopy {
  sec_buffer_s key{0, nullptr};
  ~KeyCopy() { sec_release_buffer(&key); }
};

}  // namespace

NodeAuthenticateRccp::NodeAuthenticateRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : RMTableClassRccp(className, type, rmcp,
                       {.persClass = naPersClassAttrs, .nPersClass = 1, .dynClass = naDynClassAttrs, .nDynClass = 1,
                        .owner = "NodeAuthenticateRccp", .errors = &kFleetClassErrors}) {
  // Made before the registration below, because a frame listing whose pushes fail adds its retry
  // to this schedule.
  keySchedule_ = std::make_unique<norq_rmf2v::RMSchedule>();
  makeTables({});
  initMZKInfo();
  grantACLAccess();
  // Last, since a listing may come in as soon as the callback is known and needs the finished
  // object.
  if (onConsole_) PartitionStatus::registerForCECList(cecListCallbackPoll, this);
}

NodeAuthenticateRccp::~NodeAuthenticateRccp() {
  // Taken back first, so that later listings are not handed to an object that is going away.
  if (onConsole_) PartitionStatus::registerForCECList(nullptr, nullptr);
  // The schedule's thread runs the retries on this object: it ends first.
  keySchedule_.reset();
  // Locked only after the schedule has ended: a retry takes this mutex itself, and holding it
  // while waiting for the schedule's thread could block both for good.
  std::lock_guard<std::mutex> l(keyMutex_);
  for (auto& [frame, key] : cecKeys_) std::memset(key.data(), 0, key.size());
  cecKeys_.clear();
}

// Pushes the key of every known frame again, also where the last push succeeded. A failed push is
// not reported to the caller, who gets a plain success; the retry takes care of it.
void NodeAuthenticateRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) {
  {
    std::lock_guard<std::mutex> l(keyMutex_);
    if (pushKeysToCECs() != 0) enableSetKeyOnCECScheduler();
  }
  rsp->SimpleResponse(nullptr);
}

void NodeAuthenticateRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId,
                                             kz_structured_data_t* input) {
  try {
    switch (actionId) {
      case kActSetACL: setACL(rsp, actionId, input); break;
      case kActClearACL: clearACL(rsp, actionId, input); break;
      case kActRequestNodeManagement: reqNodeMgmt(rsp, actionId, input); break;
      case kActGetSupportedProtocols: retSupportedProtocols(rsp, actionId, input); break;
      case kActNodeInstallMessage: invokeInstMsgCmd(rsp, actionId, input); break;
      case kActStopStatusLogging: stopStatusLogging(rsp, actionId, input); break;
      case kActSetupMMPeerDomain: setupMMPeerDomain(rsp, actionId, input); break;
      default: {
        ErrorRef e(pkg_common_error(kErrNoAction, "invokeClassAction"));
        rsp->ActionErrorResponse(actionId, e.e);
      }
    }
  } catch (const std::exception& ex) {
    // An exception from a handler becomes the action's error answer, so it does not leave this
    // method.
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeAuthenticateRccp::invokeClassAction", e.e);
    rsp->ActionErrorResponse(actionId, e.e);
  }
  // Reached from every case and from the catch block, which is why the handlers just return after
  // answering and do not complete the response themselves.
  rsp->ResponseComplete();
}

// ---- the trusted host list

int NodeAuthenticateRccp::storeToken(const char* name, const sec_buffer_s& key, bool replace, int* rc) {
  *rc = 0;
  // Looks up the key held for this name before writing. The caller must hold tokenMutex_ from here
  // to the store.
  sec_buffer_t old = nullptr;
  int got = sec_get_host_token(name, &old);
  if (got == 0 && old) {
    // The same key counts as stored without being written again, even when replacing is not
    // allowed: an unsigned node may repeat its request. An empty key never counts as the same.
    bool same = old->length == key.length && key.length > 0 &&
                std::memcmp(old->value, key.value, static_cast<std::size_t>(key.length)) == 0;
    sec_release_host_token(&old);
    if (same) return kTokenStored;
    if (!replace) {
      trace_error("the trusted host list holds another key for %s: not replaced", name);
      return kTokenDiffers;
    }
    // A reinstalled node comes with a new key: its frame's signature vouches for it.
    nodefleetinfo_trace("the trusted host list held another key for %s: replaced by the signed request's", name);
  }
  if (old) sec_release_host_token(&old);
  // The store takes a pointer it could write through, and key is const: only the descriptor is
  // copied, the key bytes are shared.
  sec_buffer_desc copy = key;
  *rc = sec_store_host_token(name, &copy);
  if (*rc != 0) return kTokenFailed;
  return kTokenStored;
}

// ---- signatures

int NodeAuthenticateRccp::getSecretKey(const char* mtms, sec_buffer_s& key) {
  // Emptied first, so that the caller can release it after a failure too. The caller must hold
  // keyMutex_, as the map is read here without a lock.
  key = sec_buffer_s{0, nullptr};
  auto it = mtms ? cecKeys_.find(mtms) : cecKeys_.end();
  // An unknown frame, a null name and an entry without bytes all count as having no key.
  if (it == cecKeys_.end() || it->second.empty()) return 1;
  key.value = std::malloc(it->second.size());
  if (!key.value) return 1;
  std::memcpy(key.value, it->second.data(), it->second.size());
  key.length = static_cast<int>(it->second.size());
  return 0;
}

bool NodeAuthenticateRccp::copyKey(const char* mtms, sec_buffer_s* key) {
  // Held only for the copying: the signing runs without it, and a frame removed meanwhile does not
  // take the key away from under it.
  std::lock_guard<std::mutex> l(keyMutex_);
  return getSecretKey(mtms, *key) == 0;
}

// Returns 0 for an authentic message, 1 for one that is not and 3 when the frame has no key. Each
// way out writes trace record 52 to match the 51 at the start.
int NodeAuthenticateRccp::verifyMessage(const char* mtms, const kz_sd_element_t* elements, int count,
                                        const kz_sd_element_t& signature) {
  trace_record(51);
  if (signature.type != KZ_BINARY_PTR || !signature.value.ptr_binary) {
    nodefleetinfo_trace("Message not authenticated. Signature type [%u] instead of Binary", signature.type);
    trace_record(52);
    return 1;
  }
  KeyCopy k;
  if (!copyKey(mtms, &k.key)) {
    nodefleetinfo_trace("Unable to fetch secret key for MTMS [%s], aborting", mtms ? mtms : "");
    trace_record(52);
    return 3;
  }
  sec_buffer_s sig{};
  DVX_COMMON::binary2sec(signature.value.ptr_binary, &sig);
  int rc = DVX_COMMON::verifySD(elements, count, &k.key, &sig);
  if (rc != 0) {
    nodefleetinfo_trace("verifySD() error code of [%d], message not authenticated", rc);
    trace_record(52);
    return 1;
  }
  trace_record(52);
  return 0;
}

kz_binary_t* NodeAuthenticateRccp::createSignature(const char* mtms, const kz_sd_element_t* elements, int count,
                                                   cu_error_t** error) {
  KeyCopy k;
  if (!copyKey(mtms, &k.key)) {
    nodefleetinfo_trace("getSecretKey: Unable to locate MTMS %s", mtms ? mtms : "");
    *error = pkg_error(kErrRefused, 45, "createSignature", nullptr);
    return nullptr;
  }
  sec_buffer_s sig{0, nullptr};
  int rc = DVX_COMMON::signSD(elements, count, &k.key, &sig);
  // Stays null if either the signing or the conversion fails, so the one test at the end covers
  // both, and a null result always comes with an error.
  kz_binary_t* out = nullptr;
  if (rc != 0) {
    nodefleetinfo_trace("signSD: Failed with rc %d", rc);
  } else if (int brc = DVX_COMMON::sec2binary(&sig, out)) {
    nodefleetinfo_trace("sec2binary failed with rc %d", brc);
  }
  sec_release_buffer(&sig);
  if (!out) *error = pkg_error(kErrRefused, 45, "createSignature", nullptr);
  return out;
}

// Returns 1 for a match, 0 for a mismatch and 127 when the frame has no key; only 127 sets the
// error.
int NodeAuthenticateRccp::verifySignature(const char* mtms, const kz_sd_element_t* elements, int count,
                                          const kz_binary_t* signature, cu_error_t** error) {
  KeyCopy k;
  if (!copyKey(mtms, &k.key)) {
    nodefleetinfo_trace("getSecretKey: Unable to locate MTMS %s", mtms ? mtms : "");
    *error = pkg_error(kErrRefused, 46, "verifySignature", nullptr);
    return 127;
  }
  sec_buffer_s sig{};
  DVX_COMMON::binary2sec(const_cast<kz_binary_t*>(signature), &sig);
  // A missing signature is treated as a mismatch, without asking verifySD.
  int rc = signature ? DVX_COMMON::verifySD(elements, count, &k.key, &sig) : 1;
  if (rc != 0) {
    nodefleetinfo_trace("verifySD: Failed with return code %d", rc);
    return 0;
  }
  return 1;
}

int NodeAuthenticateRccp::verifyFramed(const char* label, const char* mtms, const std::vector<kz_sd_element_t>& run,
                                       const kz_binary_t* signature) {
  // Tested before the key is looked up, so a missing signature gives 1 even for an unknown frame,
  // which would otherwise give 3.
  if (!signature) return 1;
  KeyCopy k;
  if (!copyKey(mtms, &k.key)) {
    nodefleetinfo_trace("Unable to fetch secret key for MTMS [%s], aborting", mtms ? mtms : "");
    return 3;
  }
  sec_buffer_s sig{};
  DVX_COMMON::binary2sec(const_cast<kz_binary_t*>(signature), &sig);
  int rc = DVX_COMMON::verifyFramedSD(label, run.data(), static_cast<int>(run.size()), &k.key, &sig);
  if (rc != 0) nodefleetinfo_trace("verifyFramedSD: %s not authenticated (%d)", label, rc);
  return rc == 0 ? 0 : 1;
}

kz_binary_t* NodeAuthenticateRccp::createFramedSignature(const char* label, const char* mtms,
                                                         const std::vector<kz_sd_element_t>& run, cu_error_t** error) {
  KeyCopy k;
  if (!copyKey(mtms, &k.key)) {
    *error = pkg_error(kErrRefused, 45, "createSignature", nullptr);
    return nullptr;
  }
  sec_buffer_s sig{0, nullptr};
  kz_binary_t* out = nullptr;
  // The conversion runs only when the signing returned 0.
  if (int rc = DVX_COMMON::signFramedSD(label, run.data(), static_cast<int>(run.size()), &k.key, &sig))
    nodefleetinfo_trace("signFramedSD: Failed with rc %d", rc);
  else if (int brc = DVX_COMMON::sec2binary(&sig, out))
    nodefleetinfo_trace("sec2binary failed with rc %d", brc);
  sec_release_buffer(&sig);
  if (!out) *error = pkg_error(kErrRefused, 45, "createSignature", nullptr);
  return out;
}

bool NodeAuthenticateRccp::fresh(const char* label, const char* mtms, std::uint64_t timestamp,
                                 const kz_binary_t* nonce) {
  // The label and the frame go in with the nonce, and the time is this server's clock in seconds.
  if (replay_.accept(label, mtms, timestamp, nonce, static_cast<std::int64_t>(std::time(nullptr)))) return true;
  trace_error("%s: a stale or replayed request naming frame %s is refused", label, mtms ? mtms : "");
  return false;
}

}  // namespace nodefleet
