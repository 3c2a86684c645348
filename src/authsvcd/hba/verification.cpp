#include "authsvcd/hba/verification.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "authsvcd/hba/credential_crypto.h"
#include "authsvcd/hba/identity_checks.h"
#include "authsvcd/hba/records.h"
#include "authsvcd/hba/session_key.h"
#include "authsvcd/log/trace.h"
#include "crypto/pk/crt_helper.h"
#include "hostauth/common/ascii.h"
#include "platform/kz_cas/cas_client.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"

using namespace cas;

namespace {

// Failure kinds of version 2 candidates, from least to most grave.
enum Kind { kNone = 0, kNotTrusted, kCannotUnseal, kUnsupported, kContent, kTargetMismatch };
const int kKindStatus[] = {0, 16, 12, 9, 13, 31};
// How each failure is traced: a content problem is either a failed
// challenge or a target text that does not split.
constexpr const char *kTextNotTrusted = "Not found in trusted host list";
constexpr const char *kTextCannotUnseal = "Cannot decrypt credential data";
constexpr const char *kTextUnsupported = "Unsupported cedential version";
constexpr const char *kTextChallenge = "Challenge failure";
constexpr const char *kTextContent = "Credential data content problem";
constexpr const char *kTextMismatch = "Target identity mis-match";

// Perf level 3: the time a step of a verification took.
void perf_step(const char *step, std::uint64_t *t0) {
  if (trace_level(kTracePerf) != 3) return;
  tracef(kTracePerf, "hba__verify_creds: %s took %s", step, elapsed_since(*t0).c_str());
  *t0 = cu_get_ctr_1();
}

const hba_hostidlist *list_of(const sec_buffer_desc &b) { return static_cast<const hba_hostidlist *>(b.value); }
const char *text_of(const sec_buffer_desc &b) { return b.value != nullptr ? static_cast<const char *>(b.value) : ""; }

// The signed record, decoded without a copy of it.
int decode_signed(const sec_buffer_desc *sealed, kz_int32_t signed_len, hba_encdata *ed) {
  sec_buffer_desc view{signed_len, sealed->value};
  return hba_unmarshal_encdata(&view, ed);
}

int cred_sniff(const hba_creds *cr) {
  if (cr->hcr_magic != kCredsMagic || (cr->hcr_version != HBA_C_CREDS_V1 && cr->hcr_version != HBA_C_CREDS_V2))
    return fail(9, kMsgBadCreds);
  return 0;
}

int enc_sniff(const hba_creds *cr, const hba_encdata *ed) {
  if (ed->hed_magic != kEncdataMagic) {
    fail(31, kMsgBadCreds);
    return 9;
  }
  if (ed->hed_version != cr->hcr_version) return 9;
  return 0;
}

// Checks the signature of the sealed data with the candidate's key and
// decodes the record it covers, in place: the signed part is decoded where
// it lies.
int get_encdata(const hba_keyref &key, const sec_buffer_desc *sealed, hba_encdata *ed) {
  if (sealed->value == nullptr || sealed->length <= 0) return fail(12, kMsgBadCreds);
  kz_int32_t signed_len = 0;
  int rc = hba__crypt_checkdata(key, sealed, &signed_len);
  if (rc == 0) rc = decode_signed(sealed, signed_len, ed);
  if (rc == 6) return 6;
  if (rc != 0) return fail(12, kMsgBadCreds);
  return 0;
}

// Splits "name@host" (pointers into text, lengths without terminator).
int split_target(const char *text, const char **name, std::size_t *nlen, const char **host, std::size_t *hlen) {
  const char *at = text != nullptr ? std::strchr(text, '@') : nullptr;
  if (at == nullptr || at == text || at[1] == '\0') {
    fail(31, kMsgBadCreds);
    return 13;
  }
  *name = text;
  *nlen = static_cast<std::size_t>(at - text);
  *host = at + 1;
  *hlen = std::strlen(at + 1);
  // The peer's name for this host goes back into credentials: it must fit.
  if (*hlen >= kHostNameRoom) {
    fail(31, kMsgBadCreds);
    return 13;
  }
  return 0;
}

// "user@client host" and whether it is ambiguous.
int auth_id(const char *user, const char *client_host, int kind, std::string *identity, int *ambiguous) {
  if (user == nullptr || user[0] == '\0') return fail(23, kMsgDaemonParam, "hba__verify_cred_get_auth_id", 1, 0u);
  if (client_host == nullptr || client_host[0] == '\0')
    return fail(23, kMsgDaemonParam, "hba__verify_cred_get_auth_id", 2, 0u);
  *identity = std::string(user) + "@" + client_host;
  int amb = 0;
  int rc = hba__verify_creds_ambigcheck(client_host, kind, &amb);
  *ambiguous = rc != 0 ? 1 : amb;  // unresolvable counts as ambiguous
  return 0;
}

int get_hostinfo(std::uint32_t type, hba_user *presenting) {
  if (presenting->hu_version == 2)
    cas__release_hostidlist(static_cast<hba_hostidlist *>(presenting->hu_host.value), 1);
  else if (presenting->hu_host.value != nullptr)
    std::free(presenting->hu_host.value);
  presenting->hu_host = sec_buffer_desc{};
  presenting->hu_version = 2;
  if (type == HBA_C_IDV_TYPE_HOSTNAME) return hba__get_authsvcd_client_hostname_v2(presenting, nullptr, SEC_F_NO_RESOLVE);
  if (type == HBA_C_IDV_TYPE_IPADDR) return hba__get_authsvcd_client_ipaddr_v2(presenting, nullptr);
  return 13;
}

struct Outcome {
  std::string identity;
  int ambiguous = 0;
  std::string target_host;
};

// wake_ahead: a session key follows, decrypted with the private key, whose
// second thread is woken as the signature's check begins: its wake-up then
// overlaps the check and the record's tests instead of delaying the
// decryption, and it does not wait long for its half.
int verify_v1(const hba_creds &cr, hba_user *presenting, hba_encdata *ed, Outcome *out, bool wake_ahead,
              std::uint64_t *t0) {
  int rc = get_hostinfo(HBA_C_IDV_TYPE_IPADDR, presenting);
  perf_step("local host description", t0);
  if (rc != 0) return rc;
  const char *candidate = text_of(cr.hcr_client);
  hba_keyref key;
  rc = candidate[0] != '\0' ? hba__crypt_get_target_id(candidate, &key) : 16;
  perf_step("public-key look-up", t0);
  if (rc != 0) {
    fail(31, kMsgNotTrusted);
    return 16;
  }
  if (wake_ahead) ha::crypto::crtHelperWakeAhead();
  rc = get_encdata(key, &cr.hcr_encdata, ed);
  perf_step("unsealing", t0);
  if (rc != 0) return rc;
  if ((rc = enc_sniff(&cr, ed)) != 0) return rc;
  const char *inner = text_of(ed->hed_client_host);
  if (inner[0] == '\0' || std::strcmp(inner, candidate) != 0) return fail(13, kMsgBadCreds);
  const char *name, *host;
  std::size_t nlen, hlen;
  if ((rc = split_target(text_of(ed->hed_target), &name, &nlen, &host, &hlen)) != 0) return rc;
  if ((rc = hba__verify_creds_targetcheck(presenting, ed, candidate, name, host, nlen, kHostName)) != 0) return rc;
  // Version 1 credentials without a time stamp are not timed: they come
  // sealed by a trusted host, which stamped none.
  if (ed->hed_timestamp != 0 && (rc = hba__encdata_check_timestamp(ed)) != 0) return rc;
  rc = auth_id(text_of(ed->hed_client_user), candidate, kHostName, &out->identity, &out->ambiguous);
  perf_step("client identity", t0);
  if (rc != 0) return rc;
  out->target_host.assign(host, hlen);
  return 0;
}

// A version 2 client list as one host could have made it: not longer than
// a host's names or addresses can be, and naming no host twice. 0 or 13.
int check_client_list(const hba_hostidlist *list) {
  if (list == nullptr || list->hil_count == 0 || list->hil_count > kMaxClientHostIds) {
    if (errors_on() && list != nullptr && list->hil_count > kMaxClientHostIds)
      tracef(kTraceErrors, "client list of %u hosts refused: a host has at most %u", list->hil_count, kMaxClientHostIds);
    return fail(13, kMsgBadCreds);
  }
  std::unordered_set<std::string> seen;
  seen.reserve(list->hil_count);
  for (std::uint32_t i = 0; i < list->hil_count; i++) {
    const hba_hostid &e = list->hil_entries[i];
    if (e.hid_name == nullptr || e.hid_name[0] == '\0') continue;  // tried, and refused, as a candidate
    std::string name = std::to_string(e.hid_type) + ":";
    for (const char *c = e.hid_name; *c != '\0'; c++) name.push_back(hostauth::ascii_lower(*c));
    if (!seen.insert(std::move(name)).second) {
      if (errors_on()) tracef(kTraceErrors, "client list refused: it names %s twice", e.hid_name);
      return fail(13, kMsgBadCreds);
    }
  }
  return 0;
}

// The signature is checked once per distinct key and the record decoded
// once: every candidate sees the same sealed bytes.
struct SealedOnce {
  std::vector<std::pair<hba_keyref, int>> checked;  // key, result of its check
  int decoded = -1;                                 // -1 not yet, else the decoder's result
  kz_int32_t signed_len = 0;

  int check(const hba_keyref &key, const sec_buffer_desc &sealed) {
    for (const auto &c : checked)
      if (c.first == key) return c.second;
    kz_int32_t len = 0;
    int rc = sealed.value != nullptr && sealed.length > 0 ? hba__crypt_checkdata(key, &sealed, &len) : 12;
    if (rc == 0) signed_len = len;
    checked.emplace_back(key, rc);
    return rc;
  }
};

int verify_v2(const hba_creds &cr, hba_user *presenting, hba_encdata *ed, Outcome *out, bool wake_ahead,
              std::uint64_t *t0) {
  const hba_hostidlist *list = list_of(cr.hcr_client);
  int rc = check_client_list(list);
  if (rc != 0) return rc;
  const std::uint32_t type = list->hil_entries[0].hid_type;
  rc = get_hostinfo(type, presenting);
  perf_step("local host description", t0);
  if (rc != 0) return rc;
  Kind worst = kNone;
  auto note = [&](Kind k, const char *text, const char *candidate) {
    if (k > worst) worst = k;
    if (errors_on()) tracef(kTraceErrors, "candidate %s: %s", candidate, text);
  };
  SealedOnce sealed;
  for (std::uint32_t i = 0; i < list->hil_count; i++) {
    const char *candidate = list->hil_entries[i].hid_name;
    if (candidate == nullptr || candidate[0] == '\0') {
      note(kContent, kTextContent, "");
      continue;
    }
    hba_keyref key;
    rc = hba__crypt_get_target_id(candidate, &key);
    perf_step("public-key look-up", t0);
    if (rc == 16) {
      note(kNotTrusted, kTextNotTrusted, candidate);
      continue;
    }
    if (rc != 0) return 16;
    rc = sealed.check(key, cr.hcr_encdata);
    if (rc == 0 && sealed.decoded < 0) sealed.decoded = decode_signed(&cr.hcr_encdata, sealed.signed_len, ed);
    perf_step("unsealing", t0);
    if (rc == 0 && sealed.decoded == 6) return 6;
    if (rc != 0 || sealed.decoded != 0) {
      if (hba__is_loopback(candidate, type))
        note(kNotTrusted, kTextNotTrusted, candidate);
      else
        note(kCannotUnseal, kTextCannotUnseal, candidate);
      continue;
    }
    // Sealed by this candidate: when a session key follows, its decryption's
    // second thread is told now, so that its wake-up overlaps the record's
    // tests instead of delaying the decryption.
    if (wake_ahead) ha::crypto::crtHelperWakeAhead();
    if (enc_sniff(&cr, ed) != 0) {
      note(kUnsupported, kTextUnsupported, candidate);
      continue;
    }
    if (hba__verify_cred_challenge_v2(candidate, type, &cr, ed) != 0) {
      note(kContent, kTextChallenge, candidate);
      continue;
    }
    const hba_hostidlist *targets = list_of(ed->hed_target);
    const char *text = targets != nullptr && targets->hil_count > 0 ? targets->hil_entries[0].hid_name : nullptr;
    const char *name, *host;
    std::size_t nlen, hlen;
    if (split_target(text, &name, &nlen, &host, &hlen) != 0) {
      note(kContent, kTextContent, candidate);
      continue;
    }
    if (hba__verify_creds_targetcheck(presenting, ed, candidate, name, host, nlen, static_cast<int>(type)) != 0) {
      note(kTargetMismatch, kTextMismatch, candidate);
      continue;
    }
    if ((rc = hba__encdata_check_timestamp(ed)) != 0) return rc;
    rc = auth_id(text_of(ed->hed_client_user), candidate, kHostAddress, &out->identity, &out->ambiguous);
    perf_step("client identity", t0);
    if (rc != 0) return rc;
    out->target_host.assign(host, hlen);
    return 0;
  }
  // The client gets the message of the status it gets: what the last
  // candidate left is that candidate's failure, often of another kind than
  // the gravest (not trusted left behind a target mismatch), or nothing at
  // all (a version that differs, a failed challenge).
  cu_set_no_error_1();
  const int status = kKindStatus[worst == kNone ? kNotTrusted : worst];
  return fail(status, status == 16 ? kMsgNotTrusted : status == 31 ? kMsgIdentityMismatch : kMsgBadCreds,
              text_of(presenting->hu_name));
}

// The client identity of credentials for the failure trace: the host name
// (version 1) or the list's names, cut after 1024 characters.
std::string client_names(const hba_creds &cr) {
  if (cr.hcr_version != HBA_C_CREDS_V2) return text_of(cr.hcr_client);
  return hba__hostlist_names(list_of(cr.hcr_client));
}

}  // namespace

int hba__verify_creds(const hba_request *request, hba_user *presenting, char *host_name, std::uint32_t *version,
                      hba_reply *reply) {
  // Nothing longer is ever made, so nothing longer is looked at.
  if (request->hrq_data.length < 0 || static_cast<std::size_t>(request->hrq_data.length) > KZ_CAS_MAX_CREDS) {
    if (errors_on()) tracef(kTraceErrors, "credentials of %d bytes refused: at most %zu", static_cast<int>(request->hrq_data.length), KZ_CAS_MAX_CREDS);
    return fail(23, kMsgBadCreds);
  }
  std::uint64_t t0 = cu_get_ctr_1();
  hba_creds cr{};
  int rc = hba_unmarshal_creds(&request->hrq_data, &cr);
  perf_step("decoding", &t0);
  if (rc != 0) return rc == 6 ? 6 : 23;
  hba_encdata ed{};
  Outcome out;
  rc = cred_sniff(&cr);
  if (rc == 0) {
    *version = cr.hcr_version;
    const bool key_follows = !(request->hrq_flags & HBA_F_NO_SESSION_KEY);
    rc = cr.hcr_version == HBA_C_CREDS_V1 ? verify_v1(cr, presenting, &ed, &out, key_follows, &t0)
                                          : verify_v2(cr, presenting, &ed, &out, key_follows, &t0);
  }
  hba_skey key{};
  if (rc == 0 && !(request->hrq_flags & HBA_F_NO_SESSION_KEY) && ed.hed_key.value != nullptr && ed.hed_key.length > 0) {
    rc = hba__skey_extract(1, &ed.hed_key, &key);
    perf_step("session key", &t0);
    if (rc != 0 && rc != 6) rc = 12;
    key.hsk_type = ed.hed_key_type;
  }
  if (rc == 0) {
    std::memcpy(host_name, out.target_host.data(), out.target_host.size());
    host_name[out.target_host.size()] = '\0';
    char *id = strdup(out.identity.c_str());
    if (id == nullptr) {
      rc = fail(6, kMsgNoMemory, __FILE__, __LINE__);
    } else {
      reply->hrp_identity = {static_cast<kz_int32_t>(out.identity.size() + 1), id};
      if (key.hsk_key != nullptr) {
        reply->hrp_key = key;
        key = hba_skey{};
      }
      if (out.ambiguous) reply->hrp_flags |= HBA_R_AMBIGUOUS;
    }
  }
  if (rc != 0 && errors_on())
    tracef(kTraceErrors, "verification failed with %d for credentials of %s", rc, client_names(cr).c_str());
  cas__safe_free(key.hsk_key, key.hsk_length > 0 ? static_cast<std::size_t>(key.hsk_length) : 0);
  hba_release_encdata(&ed);
  hba_release_creds(&cr);
  return rc;
}
