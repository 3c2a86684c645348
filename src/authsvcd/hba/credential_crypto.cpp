#include "authsvcd/hba/credential_crypto.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/file_safety.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_blob.h"
#include "crypto/pk/rsa_padding.h"
#include "hostauth/cache/thl_cache.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/tlv_codec.h"

using namespace cas;

namespace {

std::atomic<int> cas__hba_thl_cache_errlog_thresh{0};

int param(const char *func, int pos, unsigned value = 0) { return fail(23, kMsgDaemonParam, func, pos, value); }

// Perf level 4: the time of each RSA operation.
void perf_rsa(const char *func, const char *op, std::uint64_t t0) {
  if (trace_level(kTracePerf) == 4) tracef(kTracePerf, "%s: %s took %s", func, op, elapsed_since(t0).c_str());
}

}  // namespace

int hba__crypt_modulus_bytes(const hba_keyref &key) { return key != nullptr ? NiBO_rsaKeyBytes(key->key) : 0; }

int hba__crypt_get_target_id(const char *host, hba_keyref *key) {
  static const char *kFunc = "hba__crypt_get_target_id";
  if (host == nullptr || host[0] == '\0') return param(kFunc, 1);
  if (key == nullptr) return param(kFunc, 2);
  // Keys from a list that others could have written are no keys at all.
  struct stat st {};
  bool exists = false;
  int rc = check_file_safety(cas__hba_thl_cache->stc_name, kThlForbidden, &st, &exists);
  if (rc != 0) {
    if (cas__hba_thl_cache_errlog_thresh.fetch_add(1) == 0) FEB(ERRID_THL_ACC_ER, cas__hba_thl_cache->stc_name);
    return rc;
  }
  // The safety check's look at the list (never a link) serves the cache's
  // test of its time as well; a missing list is the cache's to report.
  sec_buffer_t token = nullptr;
  rc = exists ? sec_get_host_token_from_cache_at(host, cas__hba_thl_cache, static_cast<std::uint32_t>(st.st_mtime), &token)
              : sec_get_host_token_from_cache(host, cas__hba_thl_cache, &token);
  if (rc != 0) {
    if (rc != 16 && cas__hba_thl_cache_errlog_thresh.load() == 0) {
      cas__hba_thl_cache_errlog_thresh.fetch_add(1);
      if (rc == 12 || rc == 21)
        FEB(ERRID_THL_ACC_ER, cas__hba_thl_cache->stc_name);
      else if (rc == 6)
        FEB(ERRID_THL_MEM_ER);
      else
        FEB(ERRID_CASD_INT_ER, kFunc);
    }
    return rc;
  }
  kz_int32_t len = 0;
  sec_host_token_s *parsed = nullptr;
  rc = sec_parse_host_token(token, &len, &parsed);
  sec_release_host_token(&token);
  if (rc != 0) return rc;
  rc = hba__cached_public_key(parsed->sht_key, len > 0 ? static_cast<std::size_t>(len) : 0, key);
  sec_release_parsed_token(&parsed);
  return rc;
}

int hba__crypt_get_local_id(int which, hba_keyref *key) {
  static const char *kFunc = "hba__crypt_get_local_id";
  if (which != 1 && which != 2) return param(kFunc, 1, static_cast<unsigned>(which));
  if (key == nullptr) return param(kFunc, 2);
  return hba__cached_local_key(which, key);
}

int hba__crypt_encdata(const hba_keyref &key, sec_buffer_desc *data) {
  static const char *kFunc = "hba__crypt_encdata";
  if (key == nullptr) return param(kFunc, 1);
  if (data == nullptr || data->value == nullptr || data->length <= 0) return param(kFunc, 2);
  const int k = hba__crypt_modulus_bytes(key);
  if (k <= 0) return fail(29, kMsgDaemonInternal, "NiBO_rsaModulusLength", 0, kFunc);
  const std::size_t n = static_cast<std::size_t>(data->length);
  auto *out = static_cast<unsigned char *>(std::malloc(n + static_cast<std::size_t>(k)));
  if (out == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  std::memcpy(out, data->value, n);
  // Signed in the padded form, not with the raw private operation over the
  // record's digest: a raw RSA block (with exponent 3 above all) can be forged
  // from a product of others or a cube root, so anyone on the network could
  // make credentials a trusted host never made.
  const std::uint64_t t0 = cu_get_ctr_1();
  const int signed_bytes = NiBO_rsaKeySignSha1(key->key, out, n, out + n);
  perf_rsa(kFunc, "signature", t0);
  if (signed_bytes != k) {
    int err = NiBO_errno;
    cas__safe_free(out, n + static_cast<std::size_t>(k));
    if (err == NiBO_ERR_FAULT && errors_on()) tracef(kTraceErrors, "a signature failed its check and was not released");
    return fail(29, kMsgDaemonInternal, "NiBO_rsaSignSha1", err, kFunc);
  }
  cas__safe_free(data->value, n);
  data->value = out;
  data->length = static_cast<kz_int32_t>(n + static_cast<std::size_t>(k));
  return 0;
}

int hba__crypt_checkdata(const hba_keyref &key, const sec_buffer_desc *data, kz_int32_t *signed_length) {
  static const char *kFunc = "hba__crypt_decdata";
  if (key == nullptr) return param(kFunc, 1);
  if (data == nullptr || data->value == nullptr || data->length <= 0) return param(kFunc, 2);
  const int k = hba__crypt_modulus_bytes(key);
  if (k <= 0) return fail(29, kMsgDaemonInternal, "NiBO_rsaModuluaLength", 0, kFunc);
  if (data->length <= k) return fail(29, kMsgCipherLength, static_cast<int>(data->length), k);
  const std::size_t signed_len = static_cast<std::size_t>(data->length - k);
  const auto *d = static_cast<const unsigned char *>(data->value);
  // Checked strictly in the padded form (see hba__crypt_encdata): a loose or
  // raw check would accept a forged block as the source host's.
  const std::uint64_t t0 = cu_get_ctr_1();
  const int good = NiBO_rsaKeyVerifySha1(key->key, d, signed_len, d + signed_len, static_cast<std::size_t>(k));
  perf_rsa(kFunc, "signature check", t0);
  if (good != 1) return fail(29, kMsgBadCreds);
  *signed_length = static_cast<kz_int32_t>(signed_len);
  return 0;
}

int hba__crypt_decdata(const hba_keyref &key, sec_buffer_desc *data) {
  kz_int32_t signed_len = 0;
  int rc = hba__crypt_checkdata(key, data, &signed_len);
  // The signature stays behind the record, outside the length now in force.
  if (rc == 0) data->length = signed_len;
  return rc;
}
