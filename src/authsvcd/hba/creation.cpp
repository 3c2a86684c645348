#include "authsvcd/hba/creation.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authsvcd/hba/credential_crypto.h"
#include "authsvcd/hba/records.h"
#include "authsvcd/hba/session_key.h"
#include "authsvcd/log/trace.h"
#include "crypto/pk/crt_helper.h"
#include "platform/kz_cas/cas_client.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"

using namespace cas;

namespace {

const char *text_of(const sec_buffer_desc &b) { return b.value != nullptr ? static_cast<const char *>(b.value) : ""; }

std::string identity_text(const hba_user *user) {
  std::string s = text_of(user->hu_name);
  if (user->hu_version == 1) return s + "@" + text_of(user->hu_host);
  return s + "@" + hba__hostlist_names(static_cast<const hba_hostidlist *>(user->hu_host.value));
}

int build_failure(const char *routine, int rc) { return fail(rc, kMsgCredsBuild, routine, rc); }

// Perf level 3: the time each step of a creation took.
void perf_step(const char *step, std::uint64_t *t0) {
  if (trace_level(kTracePerf) != 3) return;
  tracef(kTracePerf, "hba__get_creds: %s took %s", step, elapsed_since(*t0).c_str());
  *t0 = cu_get_ctr_1();
}

int make_creds(const hba_request *request, hba_user *user, const hba_keyref &private_key, const char *source_host,
               const char *target_name, const char *target_host, std::uint64_t *tp, hba_creds *crp,
               hba_encdata *edp, hba_reply *reply);

}  // namespace

int hba__get_creds_isresolve(std::uint32_t flags) { return (flags & SEC_F_NO_RESOLVE) ? 2 : 1; }

bool hba__get_creds_isaddr(const char *host) {
  if (host == nullptr) return false;
  const char *at = std::strchr(host, '@');
  const char *text = at != nullptr ? at + 1 : host;
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, text, &a4) == 1) return a4.s_addr != 0;
  return inet_pton(AF_INET6, text, &a6) == 1;
}

int hba__timestamp(std::uint32_t *seconds) {
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) {
    *seconds = 0;
    return fail(23, kMsgDaemonInternal, "gettimeofday", errno, "hba__timestamp");
  }
  *seconds = static_cast<std::uint32_t>(now.tv_sec);
  return 0;
}

int hba__get_creds(const hba_request *request, hba_user *user, const hba_keyref &private_key,
                   const char *source_host, hba_reply *reply) {
  static const char *kFunc = "hba__get_creds";
  if (request == nullptr || user == nullptr || private_key == nullptr || reply == nullptr)
    return fail(23, kMsgDaemonParam, kFunc, 1, 0u);
  const char *target_name = text_of(request->hrq_target_name), *target_host = text_of(request->hrq_target_host);

  std::uint64_t t0 = cu_get_ctr_1();
  // Both records borrow the client identity from user: they are deleted
  // with keep set and then freed, never released whole.
  hba_creds *crp = hba__creds_new();
  hba_encdata *edp = crp != nullptr ? hba__encdata_new() : nullptr;
  if (edp == nullptr) {
    std::free(crp);
    return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  int rc = make_creds(request, user, private_key, source_host, target_name, target_host, &t0, crp, edp, reply);
  hba__creds_delete(crp, 1);
  hba__encdata_delete(edp, 1);
  std::free(crp);
  std::free(edp);
  return rc;
}

namespace {

int make_creds(const hba_request *request, hba_user *user, const hba_keyref &private_key, const char *source_host,
               const char *target_name, const char *target_host, std::uint64_t *tp, hba_creds *crp,
               hba_encdata *edp, hba_reply *reply) {
  std::uint64_t &t0 = *tp;
  hba_creds &cr = *crp;
  hba_encdata &ed = *edp;
  int rc = 0;
  const char *version_note;
  if (hba__get_creds_isresolve(request->hrq_flags) == 1) {
    user->hu_version = 1;
    rc = hba__get_authsvcd_client_hostname_v1(user, source_host);
    cr.hcr_flags = 0;
    version_note = "HBA_C_CREDS_V1: SEC_F_NO_RESOLVE not set";
  } else if (!hba__get_creds_isaddr(target_host)) {
    user->hu_version = 2;
    rc = hba__get_authsvcd_client_hostname_v2(user, source_host, SEC_F_NO_RESOLVE);
    cr.hcr_flags = 1;
    version_note = "HBA_C_CREDS_V2: SEC_F_NO_RESOLVE set BUT\n\ttarget host NOT IP address <- WARNING";
  } else {
    user->hu_version = 2;
    rc = hba__get_authsvcd_client_ipaddr_v2(user, source_host);
    cr.hcr_flags = 2;
    version_note = "HBA_C_CREDS_V2: SEC_F_NO_RESOLVE set and\n\ttarget host in IP address format";
  }
  perf_step("client host identity", &t0);
  if (rc != 0) return rc;
  cr.hcr_version = user->hu_version;
  cr.hcr_client = user->hu_host;

  rc = user->hu_version == 1 ? hba__get_cred_encdata_v1(request, user, &ed) : hba__get_cred_encdata_v2(request, user, &ed);
  perf_step("encrypted-data record", &t0);
  if (rc != 0) return rc;

  hba_skey *key = nullptr;
  hba_keyref target_key;
  sec_buffer_desc encoded{}, out{};
  rc = hba__timestamp(&ed.hed_timestamp);
  if (rc == 0 && !(request->hrq_flags & HBA_F_NO_SESSION_KEY)) {
    // No key for the target is no failure: the credentials then carry none.
    int krc = hba__crypt_get_target_id(target_host, &target_key);
    perf_step("public-key look-up", &t0);
    if (krc == 0 && (key = hba__skey_new()) == nullptr) krc = fail(6, kMsgNoMemory, __FILE__, __LINE__);
    if (krc == 0) krc = hba__skey_create_new(key);
    // The signature's second thread is told now: its wake-up then overlaps
    // the session key's encryption instead of delaying the signature, and
    // it does not wait long for its half (nor spin long for it).
    ha::crypto::crtHelperWakeAhead();
    if (krc == 0) krc = hba__skey_encrypt(target_key, key, &ed.hed_key_type, &ed.hed_key);
    perf_step("key sealing", &t0);
    if (krc != 0) {
      trace_error("session key", krc);
      hba__skey_delete(key);
      key = nullptr;
      ed.hed_key_type = 0;
      hba__free_buffer(&ed.hed_key);
      cu_set_no_error_1();
    }
  }
  if (rc == 0 && key == nullptr) ha::crypto::crtHelperWakeAhead();
  if (rc == 0 && (rc = hba_marshal_encdata(&ed, &encoded)) != 0) rc = build_failure("hba_marshal_encdata", rc);
  if (rc == 0 && (rc = hba__crypt_encdata(private_key, &encoded)) != 0) rc = build_failure("hba__crypt_encdata", rc);
  perf_step("encoding and sealing of the encrypted data", &t0);
  if (rc == 0) {
    cr.hcr_encdata = encoded;
    encoded = sec_buffer_desc{};
    if (info_detail()) {
      std::string target = std::string(target_name) + "@" + target_host;
      tracef(kTraceInfo, "%s; client %s; target %s; %s", version_note, identity_text(user).c_str(), target.c_str(),
             key != nullptr ? "Credential supports possible data integrity and data privacy"
                            : "Data integrity and data privacy not possible with this credential");
    }
    rc = hba_marshal_creds(&cr, &out);
    if (rc != 0) {
      rc = build_failure("hba_marshal_creds", rc);
    } else if (static_cast<std::size_t>(out.length) > KZ_CAS_MAX_CREDS) {
      // Every daemon refuses longer credentials unread (a bound against
      // clients sending anything): made here, they would be refused by the
      // target, and the client told of success for credentials of no use.
      hba__free_buffer(&out);
      rc = build_failure("hba_marshal_creds", 6);
    }
  }
  if (rc == 0) {
    reply->hrp_creds = out;
    if (key != nullptr) {
      reply->hrp_key = *key;
      key->hsk_key = nullptr;
      key->hsk_length = 0;
    }
  }
  hba__skey_delete(key);
  hba__free_buffer(&encoded);
  return rc;
}

}  // namespace
