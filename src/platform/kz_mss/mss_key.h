// Typed keys: the key record every call of the message security library takes
// or fills, and the key types the library knows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostauth/common/sec_buffer.h"

// One key. In keys this library fills, `value` is a block of its own from
// malloc() that the caller either passes to sec_release_typed_key or zeroes
// and free()s itself; `schedule` is always null and the library never frees
// a schedule it finds. Keys live wherever the caller keeps them (globals,
// slots, records): the library never frees the structure.
struct sec_key_s {
  kz_uint32_t type;    // key type code below
  kz_int32_t version;  // key version; -1 when not given
  kz_int32_t length;   // bytes at value
  void *value;         // the key bytes
  void *schedule;      // unused: null
};
typedef struct sec_key_s sec_key_desc;
typedef struct sec_key_s *sec_key_t;

constexpr kz_uint32_t SEC_C_KEYTYPE_DES_CBC = 0x00010101u;
constexpr kz_uint32_t SEC_C_KEYTYPE_DES_MD5 = 0x00010202u;
constexpr kz_uint32_t SEC_C_KEYTYPE_3DES_MD5 = 0x00020203u;
constexpr kz_uint32_t SEC_C_KEYTYPE_AES256_MD5 = 0x00030204u;
constexpr kz_uint32_t SEC_C_KEYTYPE_RSA512_SHA = 0x00040305u;
constexpr kz_uint32_t SEC_C_KEYTYPE_RSA1024_SHA = 0x00050306u;

constexpr kz_int32_t SEC_C_KEYVERSION_NONE = -1;

namespace mss {

// Longest key value a typed key may hold.
constexpr std::int32_t kMaxKeyLength = 1024;

// What the library knows of one key type.
struct KeyTypeInfo {
  std::uint32_t code;
  const char *name;             // "des_md5" and so on
  const char *digest_word;      // "MD5", "SHA", "CBC"
  const char *encryption_word;  // "DES", "3DES", "AES 256-bit", "RSA 512-bit", ...
  int signature_length;         // bytes of every signature this type makes
  bool asymmetric;              // an RSA type: value is a key blob
};

// The entry of a known type code, else null. Any thread.
const KeyTypeInfo *key_type_info(std::uint32_t code);

// The entry whose name equals `name` exactly, else null. Any thread.
const KeyTypeInfo *key_type_by_name(const char *name);

// All known types, in code order; *count receives their number. Any thread.
const KeyTypeInfo *key_types(std::size_t *count);

}  // namespace mss
