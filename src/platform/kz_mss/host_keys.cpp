#include "platform/kz_mss/host_keys.h"

#include <string>

#include "hostauth/keyfile/host_keys.h"
#include "hostauth/keyfile/keyfile_format.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "platform/kz_mss/key_check.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_error.h"
#include "platform/kz_mss/secret.h"
#include "platform/kz_mss/typed_key.h"

namespace {

using namespace mss;

void clear_key(sec_key_t key) {
  if (key == nullptr)
    return;
  key->type = 0;
  key->version = 0;
  key->length = 0;
  key->value = nullptr;
  key->schedule = nullptr;
}

std::uint32_t typed_type(std::uint32_t host_type) {
  switch (host_type) {
    case hostauth::kKeyTypeRsa512:
      return SEC_C_KEYTYPE_RSA512_SHA;
    case hostauth::kKeyTypeRsa1024:
      return SEC_C_KEYTYPE_RSA1024_SHA;
    default:
      return 0;
  }
}

// Turns a host token into a typed key; `which` names the key in messages.
int token_to_key(sec_buffer_t token, bool want_private, const char *which, sec_key_t key, const char *func) {
  kz_int32_t length = 0;
  sec_host_token_s *parsed = nullptr;
  int rc = sec_parse_host_token(token, &length, &parsed);
  if (rc != kOk)
    return rc;
  std::uint32_t type = typed_type(parsed->sht_type);
  if (type == 0) {
    sec_release_parsed_token(&parsed);
    return err_host_key(kOtherType, which, "its host key type has no typed key type");
  }
  Secret value;
  bool ok = value.assign(parsed->sht_key, static_cast<std::size_t>(length));
  sec_release_parsed_token(&parsed);
  if (!ok)
    return err_no_memory(func, length);
  sec_key_s k{type, 0, static_cast<kz_int32_t>(value.size()), value.data(), nullptr};
  const KeyTypeInfo *info = nullptr;
  if (check_key(&k, func, &info) != kOk)
    return err_host_key(kFileDamaged, which, "its key is not a well-formed RSA key of its type");
  if (is_private_rsa(k) != want_private)
    return err_host_key(kFileDamaged, which,
                        want_private ? "it holds no private key" : "it holds a private key where a public one belongs");
  key->type = type;
  key->version = 0;
  key->length = static_cast<kz_int32_t>(value.size());
  key->value = value.release();
  key->schedule = nullptr;
  return kOk;
}

int local_key(int kind, sec_key_t key, const char *func) {
  sec_buffer_t token = nullptr;
  int rc = sec_get_localhost_token(kind, &token);
  if (rc != kOk)
    return rc;
  bool priv = kind == hostauth::kKeyfilePrivate;
  rc = token_to_key(token, priv, priv ? "local host's private key" : "local host's public key", key, func);
  sec_release_host_token(&token);
  return rc;
}

}  // namespace

kz_int32_t sec_read_host_keys(const char *hostname, sec_key_t pvtkey, sec_key_t pubkey) {
  static const char *kFunc = "sec_read_host_keys";
  if (hostname != nullptr && hostname[0] == '\0')
    return err_bad_arg(kFunc, 1);
  if (hostname != nullptr && pvtkey != nullptr)
    return err_bad_arg(kFunc, 2);
  if (pvtkey == nullptr && pubkey == nullptr)
    return err_bad_arg(kFunc, 3);
  clear_key(pvtkey);
  clear_key(pubkey);

  if (hostname != nullptr) {
    sec_buffer_t token = nullptr;
    int rc = sec_get_host_token(hostname, &token);
    if (rc != kOk)
      return rc;
    std::string which = std::string("public key of host ") + hostname + " in the trusted host list";
    rc = token_to_key(token, false, which.c_str(), pubkey, kFunc);
    sec_release_host_token(&token);
    return rc;
  }
  if (pvtkey != nullptr) {
    int rc = local_key(hostauth::kKeyfilePrivate, pvtkey, kFunc);
    if (rc != kOk)
      return rc;
  }
  if (pubkey != nullptr) {
    int rc = local_key(hostauth::kKeyfilePublic, pubkey, kFunc);
    if (rc != kOk) {
      sec_release_typed_key(pvtkey);
      clear_key(pvtkey);
      return rc;
    }
  }
  return kOk;
}
