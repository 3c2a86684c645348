// Whether a key's value can be used for its type: the lengths each symmetric
// type takes, and for the RSA types a well-formed key blob of the type's
// modulus size. Every key that reaches a cipher passes here first. No state;
// any thread.
#pragma once

#include "platform/kz_mss/mss_key.h"

namespace mss {

// 0 with *info set to the key's type, or 4 recorded naming func.
int check_key(const sec_key_s *key, const char *func, const KeyTypeInfo **info);

// True for an RSA blob that holds a private key (forms 16 and 17), false for
// a public one. Only for keys that passed check_key.
bool is_private_rsa(const sec_key_s &key);

}  // namespace mss
