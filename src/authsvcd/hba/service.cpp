/*
 * Answers three requests by running a chain of steps on one result code: the first step that fails
 * skips those after it, and the handler then encodes a failure reply in place of the normal one.
 * Both outcomes leave their reply in reply_payload and pass through the same clean-up, so the
 * records start out empty before the first step. Acquiring turns the caller's uid and a target
 * into credentials, authenticating turns credentials into an identity, and the combined handler
 * feeds the identity it verified into a second request for credentials back.
 */
#include "authsvcd/hba/service.h"

#include <cstring>

#include "authsvcd/hba/client_identity.h"
#include "authsvcd/hba/creation.h"
#include "authsvcd/hba/credential_crypto.h"
#include "authsvcd/hba/records.h"
#include "authsvcd/hba/verification.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/request_queue.h"
#include "crypto/pk/crt_helper.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/records_codec.h"

using namespace cas;

namespace {

constexpr std::size_t kNameRoom = 128;

// The count given to the registry in cas__register_hba has to follow the size of this table.
const cas_request_entry kHbaRequests[3] = {
    {kRequestAcquire, hba_acquire_creds},
    {kRequestAuthenticate, hba_authenticate},
    {kRequestAuthAcquire, hba_authenticate_acquire},
};

// Ends a handler with a failure reply carrying the status and this thread's
// error object.
int failure(hba_reply *reply, int status, const char *func, int line, sec_buffer_desc *out) {
  // A failure reply must not carry the success code, so a status of 0 becomes 23. The call below
  // releases the reply, so a caller has to move out beforehand whatever it still needs.
  if (status == 0) status = 23;
  hba__reply_construct_error_handle(reply, static_cast<std::uint32_t>(status), __FILE__, func, line, out);
  if (info_on()) tracef(kTraceInfo, "%s: status %d", func, status);
  return status;
}

// A zero or negative length counts as no data, even with a pointer set.
bool has_data(const hba_request &r) { return r.hrq_data.value != nullptr && r.hrq_data.length >= 1; }

// Accepts a null payload, shown as 0 bytes, because tracing runs before hba__request_create has
// checked it.
void trace_entry(const char *handler, const cas_request *request, const sec_buffer_desc *payload) {
  if (info_on())
    tracef(kTraceInfo, "%s: request %u of uid %d, payload of %d bytes", handler, request->seqno,
           static_cast<int>(request->uid), payload != nullptr ? payload->length : 0);
}

// Traces success alone, since failure() has already traced any other status.
int trace_exit(const char *handler, int status) {
  if (status == 0 && info_on()) tracef(kTraceInfo, "%s: status 0", handler);
  return status;
}

// The clock restarts after the trace line is written, so the next step is measured without the
// cost of tracing this one. At a trace level other than 2, *t0 stays as it was.
void perf_step(const char *handler, const char *step, std::uint64_t *t0) {
  if (trace_level(kTracePerf) != 2) return;
  tracef(kTracePerf, "%s: %s took %s", handler, step, elapsed_since(*t0).c_str());
  *t0 = cu_get_ctr_1();
}

}  // namespace

int cas__register_hba() {
  // The cast drops const to suit the record's field; the table itself is const, so nothing may
  // write to it through that pointer.
  cas_service s{kServiceHba, 0, 3, const_cast<cas_request_entry *>(kHbaRequests)};
  int rc = cas__register_service(&s);
  if (rc != 0)
    trace_error("cas__register_hba", rc);
  else if (info_on())
    tracef(kTraceInfo, "service 0x%08x registered", kServiceHba);
  return rc;
}

// Splits the identity at its first "@" and points the request at the two halves. "bob@alpha" gives
// nlen 3 and hlen 5, then buffer lengths 4 and 6 because the closing zero is counted. The request
// borrows name and host, so both must outlive it. A refused identity leaves *request untouched.
int hba__get_mutual_request(const hba_reply *verified, std::uint32_t version, hba_request *request, char *name,
                            char *host) {
  const char *id = static_cast<const char *>(verified->hrp_identity.value);
  const char *at = id != nullptr ? std::strchr(id, '@') : nullptr;
  if (at == nullptr) return fail(23, kMsgDaemonParam, "hba__get_mutual_request", 1, 0u);
  const std::size_t nlen = static_cast<std::size_t>(at - id), hlen = std::strlen(at + 1);
  // Names that do not fit are refused, never cut into another identity.
  if (nlen == 0 || nlen >= kNameRoom || hlen == 0 || hlen >= kHostNameRoom)
    return fail(23, kMsgDaemonParam, "hba__get_mutual_request", 1, static_cast<unsigned>(nlen + hlen));
  // No closing zero is copied: the strict bounds leave at least one byte free in buffers the
  // caller has zeroed. A name of 127 characters fits, one of 128 is refused.
  std::memcpy(name, id, nlen);
  std::memcpy(host, at + 1, hlen);
  *request = hba_request{};
  request->hrq_magic = kRequestMagic;
  request->hrq_version = 1;
  // The flags follow the version of the credentials just verified; a version other than these two
  // leaves them at 0.
  if (version == HBA_C_CREDS_V1)
    request->hrq_flags = HBA_F_NO_SESSION_KEY;
  else if (version == HBA_C_CREDS_V2)
    request->hrq_flags = HBA_F_NO_SESSION_KEY | SEC_F_NO_RESOLVE;
  request->hrq_target_name = {static_cast<kz_int32_t>(nlen + 1), name};
  request->hrq_target_host = {static_cast<kz_int32_t>(hlen + 1), host};
  return 0;
}

// The client's identity is looked up from the uid in the envelope, not from anything in the
// payload.
int hba_acquire_creds(cas_request *request, sec_buffer_desc *payload, sec_buffer_desc *reply_payload, cas_xdata *) {
  static const char *kFunc = "hba_acquire_creds";
  hba_reply reply;
  hba__reply_new(&reply);
  hba_keyref key;
  hba_user user{};
  hba_request req{};
  trace_entry(kFunc, request, payload);
  std::uint64_t t0 = cu_get_ctr_1();
  int rc = hba__crypt_get_local_id(1, &key);
  perf_step(kFunc, "local key", &t0);
  if (rc == 0) rc = hba__get_client_user_of(request->uid, &user);
  perf_step(kFunc, "client identity", &t0);
  if (rc == 0) rc = hba__request_create(payload, &req);
  if (rc == 0) rc = hba__get_creds(&req, &user, key, "", &reply);
  perf_step(kFunc, "credentials", &t0);
  if (rc == 0) {
    reply.hrp_status = 0;
    // Encoding reads the reply's fields, so it comes before the release. If it fails, the reply is
    // still whole and failure() turns it into an error reply and releases it.
    const int mrc = hba_marshal_reply(&reply, reply_payload);
    if (mrc != 0)
      rc = failure(&reply, fail(23, kMsgDaemonInternal, "hba_marshal_reply", mrc, kFunc), kFunc, __LINE__, reply_payload);
    else
      hba__reply_delete(&reply, 0);
    perf_step(kFunc, "reply", &t0);
  } else {
    rc = failure(&reply, rc, kFunc, __LINE__, reply_payload);
  }
  // Reached after success and failure alike, so either record may still be in its zeroed starting
  // state.
  hba__request_delete(&req);
  hba__user_delete(&user);
  return trace_exit(kFunc, rc);
}

// Checks credentials carried in the request's data; a request without data ends with 23 before
// verification starts.
int hba_authenticate(cas_request *request, sec_buffer_desc *payload, sec_buffer_desc *reply_payload, cas_xdata *) {
  static const char *kFunc = "hba_authenticate";
  hba_reply reply;
  hba__reply_new(&reply);
  hba_user user{};
  hba_request req{};
  char host_name[kHostNameRoom] = {};
  std::uint32_t version = 0;
  trace_entry(kFunc, request, payload);
  std::uint64_t t0 = cu_get_ctr_1();
  int rc = hba__get_client_user_of(request->uid, &user);
  perf_step(kFunc, "client identity", &t0);
  if (rc == 0) rc = hba__request_create(payload, &req);
  if (rc == 0 && !has_data(req)) rc = 23;
  if (rc == 0) rc = hba__verify_creds(&req, &user, host_name, &version, &reply);
  perf_step(kFunc, "verification", &t0);
  if (rc == 0) {
    reply.hrp_status = 0;
    const int mrc = hba_marshal_reply(&reply, reply_payload);
    if (mrc != 0)
      rc = failure(&reply, fail(23, kMsgDaemonInternal, "hba_marshal_reply", mrc, kFunc), kFunc, __LINE__, reply_payload);
    else
      hba__reply_delete(&reply, 0);
    perf_step(kFunc, "reply", &t0);
  } else {
    rc = failure(&reply, rc, kFunc, __LINE__, reply_payload);
  }
  hba__request_delete(&req);
  hba__user_delete(&user);
  explicit_bzero(host_name, sizeof host_name);
  return trace_exit(kFunc, rc);
}

// Verifies the presented credentials into first, builds a request back to the identity found
// there, and gets the new credentials into second. The order is fixed, since the identity, version
// and host name from verification are inputs of the second half.
int hba_authenticate_acquire(cas_request *request, sec_buffer_desc *payload, sec_buffer_desc *reply_payload,
                             cas_xdata *) {
  static const char *kFunc = "hba_authenticate_acquire";
  hba_reply first, second;
  hba__reply_new(&first);
  hba__reply_new(&second);
  hba_keyref key;
  hba_user user{}, back_user{};
  hba_request req{}, mutual{};
  char host_name[kHostNameRoom] = {}, mname[kNameRoom] = {}, mhost[kHostNameRoom] = {};
  std::uint32_t version = 0;
  trace_entry(kFunc, request, payload);
  std::uint64_t t0 = cu_get_ctr_1();
  ha::crypto::crtHelperWakeAhead();  // for the decryption or the signature, whichever comes first
  int rc = hba__crypt_get_local_id(1, &key);
  perf_step(kFunc, "local key", &t0);
  if (rc == 0) rc = hba__get_client_user_of(request->uid, &user);
  if (rc == 0) {
    // A second identity of the same user: verification rewrites the host of
    // the first, creation that of the second.
    back_user.hu_uid = user.hu_uid;
    back_user.hu_name.value = strdup(static_cast<const char *>(user.hu_name.value));
    back_user.hu_name.length = user.hu_name.length;
    if (back_user.hu_name.value == nullptr) rc = fail(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  perf_step(kFunc, "client identity", &t0);
  if (rc == 0) rc = hba__request_create(payload, &req);
  if (rc == 0 && !has_data(req)) rc = 23;
  if (rc == 0) rc = hba__verify_creds(&req, &user, host_name, &version, &first);
  perf_step(kFunc, "verification", &t0);
  if (rc == 0) rc = hba__get_mutual_request(&first, version, &mutual, mname, mhost);
  if (rc == 0) rc = hba__get_creds(&mutual, &back_user, key, host_name, &second);
  perf_step(kFunc, "credentials", &t0);
  if (rc == 0) {
    second.hrp_status = 0;
    // Joins the flags and moves the identity and key into the reply that holds the new
    // credentials. Clearing them in first matters: both records are released below and would
    // otherwise free the same memory twice.
    second.hrp_flags |= first.hrp_flags;
    second.hrp_identity = first.hrp_identity;
    second.hrp_key = first.hrp_key;
    first.hrp_identity = sec_buffer_desc{};
    first.hrp_key = hba_skey{};
    const int mrc = hba_marshal_reply(&second, reply_payload);
    if (mrc != 0) {
      // The failure reply is made of the first reply: it still names who
      // was authenticated.
      first.hrp_identity = second.hrp_identity;
      second.hrp_identity = sec_buffer_desc{};
      rc = failure(&first, fail(23, kMsgDaemonInternal, "hba_marshal_reply", mrc, kFunc), kFunc, __LINE__, reply_payload);
    }
    perf_step(kFunc, "reply", &t0);
  } else {
    rc = failure(&first, rc, kFunc, __LINE__, reply_payload);
  }
  // After a failure, first has already been released inside failure(); this repeat relies on a
  // release leaving the record clear.
  hba__reply_delete(&first, 0);
  hba__reply_delete(&second, 0);
  hba__request_delete(&req);
  hba__user_delete(&user);
  hba__user_delete(&back_user);
  // The mutual request points into mname and mhost, so they are wiped only after its last use, in
  // hba__get_creds.
  explicit_bzero(mname, sizeof mname);
  explicit_bzero(mhost, sizeof mhost);
  explicit_bzero(host_name, sizeof host_name);
  return trace_exit(kFunc, rc);
}
