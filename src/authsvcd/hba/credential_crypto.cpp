#include "authsvcd/hba/credential_crypto.h"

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
#include "proto/cas/cas_messages.h"
#include "proto/cas/tlv_codec.h"

using namespace cas;

namespace {

std::atomic<int> cas__hba_thl_cache_errlog_thresh{0};

int param(const char *func, int pos, unsigned value = 0) { return fail(23, kMsgDaemonParam, func, pos, value); }

// The key blob of a token as a new buffer, checked to be one whole blob of
// one of the forms wanted.
int key_of_token(sec_buffer_t token, bool want_private, sec_buffer_desc *key, int bad_code) {
  kz_int32_t len = 0;
  sec_host_token_s *parsed = nullptr;
  int rc = sec_parse_host_token(token, &len, &parsed);
  if (rc != 0) return rc;
  const unsigned char *blob = parsed->sht_key;
  const bool form_ok = len > 0 && (want_private ? (blob[0] == NiBO_RSA_FORM_FACTORS || blob[0] == NiBO_RSA_FORM_PRIVATE)
                                                : blob[0] == NiBO_RSA_FORM_PUBLIC);
  if (!form_ok || NiBO_rsaCheckKey(blob, static_cast<size_t>(len)) != 1) {
    sec_release_parsed_token(&parsed);
    return fail(bad_code, kMsgBadData);
  }
  auto *copy = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(len)));
  if (copy == nullptr) {
    sec_release_parsed_token(&parsed);
    return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  std::memcpy(copy, blob, static_cast<std::size_t>(len));
  sec_release_parsed_token(&parsed);
  key->value = copy;
  key->length = len;
  return 0;
}

}  // namespace

int hba__crypt_modulus_bytes(const sec_buffer_desc *key) {
  if (key == nullptr || key->value == nullptr || key->length < NiBO_RSA_HEADER_BYTES) return 0;
  const auto *b = static_cast<const unsigned char *>(key->value);
  return NiBO_RSA_MODULUS_BYTES((b[1] << 8) | b[2]);
}

int hba__crypt_get_target_id(const char *host, sec_buffer_desc *key) {
  static const char *kFunc = "hba__crypt_get_target_id";
  if (host == nullptr || host[0] == '\0') return param(kFunc, 1);
  if (key == nullptr) return param(kFunc, 2);
  // Keys from a list that others could have written are no keys at all.
  int rc = check_file_safety(cas__hba_thl_cache->stc_name, kThlForbidden);
  if (rc != 0) {
    if (cas__hba_thl_cache_errlog_thresh.fetch_add(1) == 0) FEB(ERRID_THL_ACC_ER, cas__hba_thl_cache->stc_name);
    return rc;
  }
  sec_buffer_t token = nullptr;
  rc = sec_get_host_token_from_cache(host, cas__hba_thl_cache, &token);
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
  rc = key_of_token(token, false, key, 16);
  sec_release_host_token(&token);
  return rc;
}

int hba__crypt_get_local_id(int which, sec_buffer_desc *key) {
  static const char *kFunc = "hba__crypt_get_local_id";
  if (which != 1 && which != 2) return param(kFunc, 1, static_cast<unsigned>(which));
  if (key == nullptr) return param(kFunc, 2);
  if (which == 1) {
    int rc = check_file_safety(cas__hba_private_key_fname, kPrivateKeyForbidden);
    if (rc != 0) return rc;
  }
  sec_buffer_t token = nullptr;
  int rc = sec_get_localhost_token(which, &token);
  if (rc != 0) return rc;
  rc = key_of_token(token, which == 1, key, 21);
  sec_release_host_token(&token);
  return rc;
}

int hba__crypt_encdata(const sec_buffer_desc *key, sec_buffer_desc *data) {
  static const char *kFunc = "hba__crypt_encdata";
  if (key == nullptr || key->value == nullptr || key->length <= 0) return param(kFunc, 1);
  if (data == nullptr || data->value == nullptr || data->length <= 0) return param(kFunc, 2);
  const int k = hba__crypt_modulus_bytes(key);
  if (k == 0) return fail(29, kMsgDaemonInternal, "NiBO_rsaModulusLength", 0, kFunc);
  const std::size_t n = static_cast<std::size_t>(data->length);
  auto *out = static_cast<unsigned char *>(std::malloc(n + static_cast<std::size_t>(k)));
  if (out == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  std::memcpy(out, data->value, n);
  const auto *blob = static_cast<const unsigned char *>(key->value);
  if (NiBO_rsaSignSha1(blob, out, n, out + n) != k) {
    int err = NiBO_errno;
    cas__safe_free(out, n + static_cast<std::size_t>(k));
    return fail(29, kMsgDaemonInternal, "NiBO_rsaSignSha1", err, kFunc);
  }
  cas__safe_free(data->value, n);
  data->value = out;
  data->length = static_cast<kz_int32_t>(n + static_cast<std::size_t>(k));
  return 0;
}

int hba__crypt_decdata(const sec_buffer_desc *key, sec_buffer_desc *data) {
  static const char *kFunc = "hba__crypt_decdata";
  if (key == nullptr || key->value == nullptr || key->length <= 0) return param(kFunc, 1);
  if (data == nullptr || data->value == nullptr || data->length <= 0) return param(kFunc, 2);
  const int k = hba__crypt_modulus_bytes(key);
  if (k == 0) return fail(29, kMsgDaemonInternal, "NiBO_rsaModuluaLength", 0, kFunc);
  if (data->length <= k) return fail(29, kMsgCipherLength, static_cast<int>(data->length), k);
  const std::size_t signed_len = static_cast<std::size_t>(data->length - k);
  const auto *d = static_cast<const unsigned char *>(data->value);
  if (NiBO_rsaVerifySha1(static_cast<const unsigned char *>(key->value), d, signed_len, d + signed_len,
                         static_cast<std::size_t>(k)) != 1)
    return fail(29, kMsgBadCreds);
  // The signature stays behind the record, outside the length now in force.
  data->length = static_cast<kz_int32_t>(signed_len);
  return 0;
}
