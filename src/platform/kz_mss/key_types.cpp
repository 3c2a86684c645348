/*
 * Keeps the one table of supported key types and finds entries by code or by exact, case-sensitive
 * name. The pointers handed out lead into that constant table, so they stay valid for the whole
 * run and are not to be freed.
 */
#include <cstring>

#include "platform/kz_mss/mss_key.h"

namespace mss {
namespace {

// For the RSA rows the length is also the modulus size check_key demands, so 64 stands for 512
// bits.
constexpr KeyTypeInfo kTypes[] = {
    {SEC_C_KEYTYPE_DES_CBC, "des_cbc", "CBC", "DES", 8, false},
    {SEC_C_KEYTYPE_DES_MD5, "des_md5", "MD5", "DES", 16, false},
    {SEC_C_KEYTYPE_3DES_MD5, "3des_md5", "MD5", "3DES", 16, false},
    {SEC_C_KEYTYPE_AES256_MD5, "aes256_md5", "MD5", "AES 256-bit", 16, false},
    {SEC_C_KEYTYPE_RSA512_SHA, "rsa512_sha", "SHA", "RSA 512-bit", 64, true},
    {SEC_C_KEYTYPE_RSA1024_SHA, "rsa1024_sha", "SHA", "RSA 1024-bit", 128, true},
};

}  // namespace

const KeyTypeInfo *key_type_info(std::uint32_t code) {
  for (const KeyTypeInfo &t : kTypes)
    if (t.code == code)
      return &t;
  return nullptr;
}

const KeyTypeInfo *key_type_by_name(const char *name) {
  if (name == nullptr)
    return nullptr;
  for (const KeyTypeInfo &t : kTypes)
    if (std::strcmp(t.name, name) == 0)
      return &t;
  return nullptr;
}

const KeyTypeInfo *key_types(std::size_t *count) {
  if (count != nullptr)
    *count = sizeof(kTypes) / sizeof(kTypes[0]);
  return kTypes;
}

}  // namespace mss
