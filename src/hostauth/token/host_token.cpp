#include "hostauth/token/host_token.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/token/host_token_codec.h"

using namespace hostauth;

namespace hostauth {

sec_buffer_t new_token(std::uint32_t type, const void *key, std::size_t keylen) {
  if (keylen > static_cast<std::size_t>(INT32_MAX) - kTokenHeaderSize)
    return nullptr;
  auto *desc = static_cast<sec_buffer_t>(std::calloc(1, sizeof(sec_buffer_s)));
  if (desc == nullptr)
    return nullptr;
  std::size_t len = kTokenHeaderSize + keylen;
  auto *bytes = static_cast<unsigned char *>(std::malloc(len));
  if (bytes == nullptr) {
    std::free(desc);
    return nullptr;
  }
  token_encode_header(bytes, type);
  if (keylen > 0)
    std::memcpy(bytes + kTokenOffKey, key, keylen);
  desc->length = static_cast<kz_int32_t>(len);
  desc->value = bytes;
  return desc;
}

void free_token(sec_buffer_t token) {
  if (token == nullptr)
    return;
  if (token->value != nullptr && token->length > 0)
    sec__safe_free(token->value, static_cast<std::size_t>(token->length));
  else
    std::free(token->value);
  sec__safe_free(token, sizeof(*token));
}

const char *method_name(std::uint32_t type) {
  switch (type) {
    case kKeyTypeRsa512:
      return "rsa512";
    case kKeyTypeRsa1024:
      return "rsa1024";
    default:
      return "?";
  }
}

}  // namespace hostauth

namespace {

bool type_ok(kz_int32_t t) {
  return t >= static_cast<kz_int32_t>(kKeyTypeMin) && t <= static_cast<kz_int32_t>(kKeyTypeMax);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

kz_int32_t sec_create_host_token(const char *hostname, kz_int32_t hostidlen, const void *hostid,
                                 kz_int32_t hostidtype, sec_buffer_t *htoken) {
  static const char *kFunc = "sec_create_host_token";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (hostidlen <= 0 || hostidlen > INT32_MAX - static_cast<kz_int32_t>(kTokenHeaderSize))
    return err_param(kBadArg, kFunc, 2, static_cast<std::uint32_t>(hostidlen));
  if (hostid == nullptr)
    return err_param(kBadArg, kFunc, 3, 0);
  if (!type_ok(hostidtype))
    return err_param(kBadArg, kFunc, 4, static_cast<std::uint32_t>(hostidtype));
  if (htoken == nullptr || *htoken != nullptr)
    return err_param(kBadArg, kFunc, 5, reinterpret_cast<std::uintptr_t>(htoken));
  sec_buffer_t t = new_token(static_cast<std::uint32_t>(hostidtype), hostid, static_cast<std::size_t>(hostidlen));
  if (t == nullptr)
    return err_nomem(kFunc, hostidlen + static_cast<long>(kTokenHeaderSize));
  *htoken = t;
  return 0;
}

kz_int32_t sec_release_host_token(sec_buffer_t *htoken) {
  if (htoken == nullptr)
    return 0;
  free_token(*htoken);
  *htoken = nullptr;
  return 0;
}

kz_int32_t sec_parse_host_token(sec_buffer_t htoken, kz_int32_t *length, sec_host_token_s **id) {
  static const char *kFunc = "sec_parse_host_token";
  if (htoken == nullptr || htoken->value == nullptr || htoken->length <= 0)
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(htoken));
  if (length == nullptr)
    return err_param(kBadArg, kFunc, 2, 0);
  if (id == nullptr || *id != nullptr)
    return err_param(kBadArg, kFunc, 3, reinterpret_cast<std::uintptr_t>(id));
  const auto *bytes = static_cast<const unsigned char *>(htoken->value);
  std::size_t len = static_cast<std::size_t>(htoken->length);
  if (!token_is_valid(bytes, len))
    return err_param(kBadArg, kFunc, 1, len >= 4 ? token_magic(bytes) : 0);
  auto *copy = static_cast<sec_host_token_s *>(std::malloc(len));
  if (copy == nullptr)
    return err_nomem(kFunc, static_cast<long>(len));
  copy->sht_magic = token_magic(bytes);
  copy->sht_type = token_type(bytes);
  std::memcpy(copy->sht_key, bytes + kTokenOffKey, len - kTokenHeaderSize);
  *id = copy;
  *length = static_cast<kz_int32_t>(len - kTokenHeaderSize);
  return 0;
}

kz_int32_t sec_release_parsed_token(sec_host_token_s **id) {
  if (id == nullptr || *id == nullptr)
    return 0;
  // The copy may hold a private key; its size is not kept, so the whole
  // allocated block is zeroed.
  sec__safe_free(*id, malloc_usable_size(*id));
  *id = nullptr;
  return 0;
}

kz_int32_t sec_print_host_token(sec_buffer_t htoken, char **outstr, char **methname) {
  static const char *kFunc = "sec_print_host_token";
  if (htoken == nullptr || htoken->value == nullptr || htoken->length < static_cast<kz_int32_t>(kTokenHeaderSize))
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(htoken));
  if (outstr == nullptr)
    return err_param(kBadArg, kFunc, 2, 0);
  if (methname == nullptr)
    return err_param(kBadArg, kFunc, 3, 0);
  const auto *bytes = static_cast<const unsigned char *>(htoken->value);
  std::size_t keylen = static_cast<std::size_t>(htoken->length) - kTokenHeaderSize;
  auto *hex = static_cast<char *>(std::malloc(keylen * 2 + 1));
  if (hex == nullptr)
    return err_nomem("sec_print_host_token(1)", static_cast<long>(keylen * 2 + 1));
  auto *meth = static_cast<char *>(std::calloc(1, 16));
  if (meth == nullptr) {
    std::free(hex);
    return err_nomem("sec_print_host_token(2)", 16);
  }
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < keylen; i++) {
    hex[2 * i] = kDigits[bytes[kTokenOffKey + i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[kTokenOffKey + i] & 0xF];
  }
  hex[keylen * 2] = '\0';
  std::snprintf(meth, 16, "%s", method_name(token_type(bytes)));
  *outstr = hex;
  *methname = meth;
  return 0;
}

kz_int32_t sec_set_host_token(const char *idhex, kz_int32_t methcode, sec_buffer_t *htoken) {
  static const char *kFunc = "sec_set_host_token";
  if (idhex == nullptr || idhex[0] == '\0')
    return err_param(kBadArg, kFunc, 1, 0);
  std::size_t textlen = std::strlen(idhex);
  if (textlen % 2 != 0)
    return err_param(kOddHex, kFunc, 1, textlen);
  if (!type_ok(methcode))
    return err_param(kBadArg, kFunc, 2, static_cast<std::uint32_t>(methcode));
  if (htoken == nullptr || *htoken != nullptr)
    return err_param(kBadArg, kFunc, 3, reinterpret_cast<std::uintptr_t>(htoken));
  std::size_t keylen = textlen / 2;
  auto *key = static_cast<unsigned char *>(std::malloc(keylen));
  if (key == nullptr)
    return err_nomem(kFunc, static_cast<long>(keylen));
  for (std::size_t i = 0; i < keylen; i++) {
    int hi = hex_value(idhex[2 * i]), lo = hex_value(idhex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      sec__safe_free(key, keylen);
      return err_param(kBadArg, kFunc, 1, 2 * i + (hi < 0 ? 0 : 1));
    }
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  sec_buffer_t t = new_token(static_cast<std::uint32_t>(methcode), key, keylen);
  sec__safe_free(key, keylen);
  if (t == nullptr)
    return err_nomem(kFunc, static_cast<long>(keylen + kTokenHeaderSize));
  *htoken = t;
  return 0;
}
