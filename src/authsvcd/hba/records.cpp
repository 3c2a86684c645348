/*
 * Builds, checks and releases the request, reply, credentials and encrypted-data records of the
 * service. A request is decoded from a payload, its target and the user's identity fill an
 * encrypted-data record in version 1 or 2 form, and a reply is started, given its key and encoded
 * for sending. Ownership is the main thing to watch: the encrypted-data record borrows the user's
 * buffers, and the keep arguments of the delete functions tell which buffers stay with someone
 * else. The delete functions clear the record they are given, while the release functions also
 * free the record itself.
 */
#include "authsvcd/hba/records.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "authsvcd/log/trace.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"

using namespace cas;

namespace {

const char *text_or(const sec_buffer_desc &b, const char *dflt) {
  return b.value != nullptr ? static_cast<const char *>(b.value) : dflt;
}

// "name@host" in a new buffer of *size bytes.
char *target_text(const hba_request *request, std::size_t *size) {
  const char *name = text_or(request->hrq_target_name, "");
  const char *host = text_or(request->hrq_target_host, "");
  *size = std::strlen(name) + std::strlen(host) + 2;
  // The size counts the "@" and the terminating zero: "bob" and "h1" need 3 + 2 + 2 = 7 bytes. The
  // caller frees the text.
  char *t = static_cast<char *>(std::malloc(*size));
  if (t != nullptr) std::snprintf(t, *size, "%s@%s", name, host);
  return t;
}

// Every failure of a record function is traced with its name and result.
int traced(const char *func, int rc) {
  // Passing rc through lets a caller trace and return in one statement.
  if (rc != 0) trace_error(func, rc);
  return rc;
}

// The client host and user are descriptors copied from user, not new buffers, so ed must not
// outlive them and must be deleted with keep set while user still owns them. Whatever ed held
// before is overwritten without being freed, so it must own nothing on entry.
void fill_common(const hba_user *user, std::uint32_t version, hba_encdata *ed) {
  *ed = hba_encdata{};
  ed->hed_magic = kEncdataMagic;
  ed->hed_version = version;
  ed->hed_client_host = user->hu_host;
  ed->hed_client_user = user->hu_name;
}

}  // namespace

// Zeroed memory makes the buffers start out empty. The magic and version set here are the ones
// hba__request_create insists on.
hba_request *hba__request_new() {
  auto *r = static_cast<hba_request *>(std::calloc(1, sizeof(hba_request)));
  if (r == nullptr) return nullptr;
  r->hrq_magic = kRequestMagic;
  r->hrq_version = 1;
  return r;
}

hba_creds *hba__creds_new() {
  auto *c = static_cast<hba_creds *>(std::calloc(1, sizeof(hba_creds)));
  if (c == nullptr) return nullptr;
  c->hcr_magic = kCredsMagic;
  c->hcr_version = HBA_C_CREDS_V1;
  return c;
}

// For records from hba__creds_new only, as the structure itself goes back to the heap.
void hba__creds_release(hba_creds *creds) {
  if (creds == nullptr) return;
  hba__creds_delete(creds, 0);
  std::free(creds);
}

hba_encdata *hba__encdata_new() {
  auto *e = static_cast<hba_encdata *>(std::calloc(1, sizeof(hba_encdata)));
  if (e == nullptr) return nullptr;
  e->hed_magic = kEncdataMagic;
  e->hed_version = HBA_C_CREDS_V1;
  return e;
}

// Deletes with keep 0, so the client host and user are freed too. A record filled by the
// hba__get_cred_encdata functions still shares those with its user.
void hba__encdata_release(hba_encdata *encdata) {
  if (encdata == nullptr) return;
  hba__encdata_delete(encdata, 0);
  std::free(encdata);
}

int hba__request_create(const sec_buffer_desc *payload, hba_request *request) {
  static const char *kFunc = "hba__request_create";
  if (payload == nullptr || payload->value == nullptr || payload->length <= 0)
    return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 1, 0u));
  if (request == nullptr) return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 2, 0u));
  // Decoded into a local record first, so the caller's request is untouched on every failure. On
  // success the plain assignment hands over the buffers, which is why r is not released then.
  hba_request r{};
  int rc = hba_unmarshal_request(payload, &r);
  if (rc != 0) {
    trace_error("hba_unmarshal_request", rc);
    return rc;
  }
  // From here on r holds decoded buffers, so each refusal has to release them before it returns.
  if (r.hrq_magic != kRequestMagic) {
    hba_release_request(&r);
    return traced(kFunc, fail(23, kMsgDaemonInternal, "HBA__REQUEST_CHECK_MAGIC()", 1, kFunc));
  }
  if (r.hrq_version != 1) {
    hba_release_request(&r);
    return traced(kFunc, fail(23, kMsgDaemonInternal, "HBA__REQUEST_CHECK_VERSION()", 1, kFunc));
  }
  *request = r;
  if (info_detail())
    tracef(kTraceInfo, "request: target name %.255s, target host %.255s", text_or(r.hrq_target_name, "[null]"),
           text_or(r.hrq_target_host, "[null]"));
  return 0;
}

void hba__request_delete(hba_request *request) { hba_release_request(request); }

void hba__reply_new(hba_reply *reply) {
  *reply = hba_reply{};
  reply->hrp_magic = kReplyMagic;
  reply->hrp_version = 1;
}

// The reply gets its own copy, so the caller may wipe or free key afterwards. An earlier key in
// the reply would be overwritten without being freed.
int hba__reply_add_key(hba_reply *reply, const hba_skey *key) {
  // Having no key to add is not an error: the reply goes out without one.
  if (key == nullptr || key->hsk_key == nullptr || key->hsk_length <= 0) return 0;
  auto *copy = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(key->hsk_length)));
  if (copy == nullptr) return traced("hba__reply_add_key", fail(6, kMsgNoMemory, __FILE__, __LINE__));
  std::memcpy(copy, key->hsk_key, static_cast<std::size_t>(key->hsk_length));
  reply->hrp_key = {key->hsk_type, key->hsk_length, copy};
  return 0;
}

// The reply keeps its buffers whether or not the encoding succeeds, so the caller still has to
// delete it.
int hba__reply_construct(hba_reply *reply, std::uint32_t status, sec_buffer_desc *out) {
  reply->hrp_status = status;
  int rc = hba_marshal_reply(reply, out);
  if (rc != 0)
    return traced("hba__reply_construct", fail(23, kMsgDaemonInternal, "hba__reply_construct", rc, "hba__reply_marshall"));
  return 0;
}

// With keep set, the credentials, key and identity buffers are not freed, but their descriptors
// are cleared all the same: the caller must hold the pointers elsewhere. The error is released in
// either case.
void hba__reply_delete(hba_reply *reply, int keep) {
  if (reply == nullptr) return;
  cu_rel_error_1(reply->hrp_error);
  reply->hrp_error = nullptr;
  if (!keep) {
    hba__free_buffer(&reply->hrp_creds);
    cas__safe_free(reply->hrp_key.hsk_key,
                   reply->hrp_key.hsk_length > 0 ? static_cast<std::size_t>(reply->hrp_key.hsk_length) : 0);
    hba__free_buffer(&reply->hrp_identity);
  }
  *reply = hba_reply{};
}

// Ends the life of the reply: its contents are released on success and on failure, and only out is
// left to the caller.
int hba__reply_construct_error_handle(hba_reply *reply, std::uint32_t status, const char *file,
                                      const char *function, int line, sec_buffer_desc *out) {
  reply->hrp_status = status;
  cu_rel_error_1(reply->hrp_error);
  reply->hrp_error = nullptr;
  // Fetched before anything below can fail and set an error of its own, so the reply carries the
  // one that led here.
  cu_get_error_1(&reply->hrp_error);
  if (errors_on()) {
    char *text = nullptr;
    if (reply->hrp_error != nullptr) cu_get_errmsg_1(reply->hrp_error, &text);
    tracef(kTraceErrors, "%s (%s:%d): status %u: %s", function, file, line, status, text != nullptr ? text : "");
    cu_rel_errmsg_1(text);
  }
  // A failure reply carries neither a key nor credentials.
  cas__safe_free(reply->hrp_key.hsk_key,
                 reply->hrp_key.hsk_length > 0 ? static_cast<std::size_t>(reply->hrp_key.hsk_length) : 0);
  // Cleared after the free, so neither the encoding nor the final delete sees the old pointer.
  reply->hrp_key = hba_skey{};
  hba__free_buffer(&reply->hrp_creds);
  int rc = hba_marshal_reply(reply, out);
  if (rc != 0)
    rc = traced("hba__reply_construct_error_handle",
                fail(23, kMsgDaemonInternal, "hba__reply_marshall", rc, "hba__reply_construct_error_handle"));
  hba__reply_delete(reply, 0);
  return rc;
}

// The encrypted data is freed in any case; keep spares only the client identity.
void hba__creds_delete(hba_creds *creds, int keep) {
  if (creds == nullptr) return;
  hba__free_buffer(&creds->hcr_encdata);
  // The version decides how the identity is released, as it may be a text or a list, so it must
  // still be in place here.
  if (!keep) hba__free_host_identity(&creds->hcr_client, creds->hcr_version);
  *creds = hba_creds{};
}

void hba__encdata_delete(hba_encdata *encdata, int keep) {
  if (encdata == nullptr) return;
  hba__free_buffer(&encdata->hed_spare1);
  hba__free_buffer(&encdata->hed_spare2);
  hba__free_buffer(&encdata->hed_key);
  hba__free_host_identity(&encdata->hed_target, encdata->hed_version);
  // These two may be the user's own buffers, put there by fill_common; keep leaves them to the
  // user.
  if (!keep) {
    hba__free_host_identity(&encdata->hed_client_host, encdata->hed_version);
    hba__free_buffer(&encdata->hed_client_user);
  }
  *encdata = hba_encdata{};
}

int hba__get_cred_encdata_v1(const hba_request *request, const hba_user *user, hba_encdata *encdata) {
  static const char *kFunc = "hba__get_cred_encdata_v1";
  if (request == nullptr) return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 1, 0u));
  if (user == nullptr) return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 2, 0u));
  if (encdata == nullptr) return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 3, 0u));
  std::size_t size = 0;
  char *target = target_text(request, &size);
  if (target == nullptr)
    return traced(kFunc, fail(23, kMsgLibMemory, "hba__get_cred_encdata_v1()", static_cast<int>(size)));
  fill_common(user, HBA_C_CREDS_V1, encdata);
  // Set after fill_common, which clears the whole record. The length includes the terminating
  // zero, so "bob@h1" is recorded as 7. The record now owns the text.
  encdata->hed_target = {static_cast<kz_int32_t>(std::strlen(target) + 1), target};
  return 0;
}

// Differs from version 1 in holding the target as a list with one entry. The record is not written
// until the list is complete, so a failure leaves it as it was.
int hba__get_cred_encdata_v2(const hba_request *request, const hba_user *user, hba_encdata *encdata) {
  static const char *kFunc = "hba__get_cred_encdata_v2";
  if (request == nullptr) return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 1, 0u));
  if (user == nullptr) return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 2, 0u));
  if (encdata == nullptr) return traced(kFunc, fail(23, kMsgDaemonParam, kFunc, 3, 0u));
  std::size_t size = 0;
  char *target = target_text(request, &size);
  if (target == nullptr)
    return traced(kFunc, fail(6, kMsgLibMemory, "hba__get_cred_encdata_v2(1)", static_cast<int>(size)));
  auto *list = static_cast<hba_hostidlist *>(std::calloc(1, sizeof(hba_hostidlist)));
  if (list == nullptr) {
    std::free(target);
    return traced(kFunc, fail(6, kMsgLibMemory, "hba__get_cred_encdata_v2(2)", 8));
  }
  // The entry is the whole "name@host" text, although its type is the address type.
  int rc = hba__add_host_to_list(target, HBA_C_IDV_TYPE_IPADDR, list);
  std::free(target);
  if (rc != 0) {
    cas__release_hostidlist(list, 1);
    return traced(kFunc, rc);
  }
  fill_common(user, HBA_C_CREDS_V2, encdata);
  encdata->hed_target = {12, list};
  return 0;
}

// An hcred_ttl of 0 turns the check off.
int hba__encdata_check_timestamp(const hba_encdata *encdata) {
  static const char *kFunc = "hba__encdata_check_timestamp";
  if (hcred_ttl == 0) return 0;
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) return traced(kFunc, fail(23, kMsgDaemonInternal, "gettimeofday", errno, kFunc));
  long long diff = static_cast<long long>(now.tv_sec) - static_cast<long long>(encdata->hed_timestamp);
  // A stamp ahead of this host's clock is treated like an old one. With hcred_ttl 300, a
  // difference of 300 seconds either way passes and 301 gives 33.
  if (diff < 0) diff = -diff;
  if (diff > hcred_ttl) return traced(kFunc, fail(33, kMsgExpired));
  return 0;
}

// A null list gives an empty text, and a nameless entry adds nothing but its separator.
std::string hba__hostlist_names(const hba_hostidlist *list) {
  std::string names;
  for (std::uint32_t i = 0; list != nullptr && i < list->hil_count; i++) {
    if (!names.empty()) names += " ";
    names += list->hil_entries[i].hid_name != nullptr ? list->hil_entries[i].hid_name : "";
    // Checked after each name, so the text is at most 1024 characters and the three dots. Exactly
    // 1024 stays uncut.
    if (names.size() > 1024) {
      names.resize(1024);
      names += "...";
      break;
    }
  }
  return names;
}
