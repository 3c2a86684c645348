/*
 * Refuses a key in stages, cheapest first: null pointer, unknown type, missing value, excessive
 * length, then the rule of the type itself. The type's table entry is handed back through info
 * only once every stage has passed, so a caller must look at the return code before using it.
 * is_private_rsa then reads the first blob byte without checks of its own.
 */
#include "platform/kz_mss/key_check.h"

#include "crypto/pk/rsa.h"
#include "platform/kz_mss/mss_error.h"

namespace mss {

int check_key(const sec_key_s *key, const char *func, const KeyTypeInfo **info) {
  if (key == nullptr)
    return err_bad_arg(func, 1);
  const KeyTypeInfo *t = key_type_info(key->type);
  if (t == nullptr)
    return err_bad_key(key->type, key->length, func, "the key type is not known");
  // Zero and negative lengths both stop here, so the cast to size_t in the RSA branch cannot turn
  // a negative length into a huge one.
  if (key->value == nullptr || key->length <= 0)
    return err_bad_key(key->type, key->length, func, "the key has no value");
  if (key->length > kMaxKeyLength)
    return err_bad_key(key->type, key->length, func, "the key is longer than 1024 bytes");
  const auto *v = static_cast<const unsigned char *>(key->value);
  switch (t->code) {
    case SEC_C_KEYTYPE_DES_CBC:
    case SEC_C_KEYTYPE_DES_MD5:
      if (key->length != 8)
        return err_bad_key(key->type, key->length, func, "a DES key has 8 bytes");
      break;
    case SEC_C_KEYTYPE_3DES_MD5:
      if (key->length != 16 && key->length != 24)
        return err_bad_key(key->type, key->length, func, "a triple DES key has 16 or 24 bytes");
      break;
    case SEC_C_KEYTYPE_AES256_MD5:
      if (key->length != 32)
        return err_bad_key(key->type, key->length, func, "an AES 256-bit key has 32 bytes");
      break;
    // Whatever the table knows beyond the four symmetric types lands here, so a new symmetric type
    // needs its own case or it is checked as an RSA blob.
    default:
      if (NiBO_rsaCheckKey(v, static_cast<size_t>(key->length)) != 1)
        return err_bad_key(key->type, key->length, func, "the value is not a well-formed RSA key");
      // For RSA types the signature is as long as the modulus, so the table's one number serves
      // both: rsa512_sha takes 64 bytes, rsa1024_sha 128.
      if (NiBO_rsaModulusLength(v) != t->signature_length)
        return err_bad_key(key->type, key->length, func, "the RSA key has another modulus size");
      break;
  }
  *info = t;
  return 0;
}

bool is_private_rsa(const sec_key_s &key) {
  int form = static_cast<const unsigned char *>(key.value)[0];
  return form == NiBO_RSA_FORM_PRIVATE || form == NiBO_RSA_FORM_FACTORS;
}

}  // namespace mss
