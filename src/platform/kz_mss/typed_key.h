// Typed keys in memory: copying through a byte form (format in
// key_marshal_format.h), releasing what the library put in a key, and making
// a new random key of a type. Any thread; only key generation blocks (RSA
// prime search, well under a second for 1024 bits).
#pragma once

#include "platform/kz_mss/mss_key.h"

// *buffer receives the key's byte form, {16 + key length, a new malloc
// block}, released with sec_release_buffer or free(); whatever *buffer held
// is overwritten. Keys of the symmetric types give at most 48 bytes, rsa512
// keys at most 179. 0; 4 a null argument or a key without a value or longer
// than 1024 bytes; 6.
kz_int32_t sec_marshal_typed_key(sec_key_t key, sec_buffer_t buffer);

// Fills *key from a byte form made by sec_marshal_typed_key; key->value is a
// new malloc block and whatever *key held is overwritten, not freed. The
// bytes are checked before use. 0; 4 a null argument or bytes that are no
// marshalled key; 6.
kz_int32_t sec_unmarshal_typed_key(sec_buffer_t buffer, sec_key_t key);

// Zeroes and frees key->value and sets value and schedule null and length 0;
// type and version stay. Never frees the structure itself, which may live
// anywhere. A null key or an empty one is accepted. Always 0.
kz_int32_t sec_release_typed_key(sec_key_t key);

// Fills the caller's *key with a new random key of `type`, version -1: 8
// random bytes with odd parity for DES, 24 for triple DES, 32 for AES, a
// private RSA blob (public exponent 65537) of the type's modulus for RSA.
// For the RSA types *pubkey (when not null) receives the public blob, same
// type and version; for the others it is left empty. Values are new malloc
// blocks. 0; 4 unknown type or null key; 6; 23 the system gave no random
// bytes or the key could not be made.
kz_int32_t sec_generate_typed_key(kz_uint32_t type, sec_key_t key, sec_key_t pubkey);
