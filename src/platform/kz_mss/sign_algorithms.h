// The signature of each key type; every one is deterministic (the same key
// and data always give the same bytes) and of the type's constant length:
//
//   des_cbc          DES CBC-MAC, zero IV, data padded with 0x80 then zeros
//                    to whole blocks (always at least one pad byte); 8 bytes
//   des_md5          MD5 of the data, DES-CBC encrypted under a zero IV; 16
//   3des_md5         the same with triple DES (two or three keys); 16
//   aes256_md5       MD5 of the data, AES-256 encrypted (one block); 16
//   rsa512_sha       SHA-1 of the data in the block 00 01 FF..FF 00, the
//   rsa1024_sha      SHA-1 DigestInfo, the digest; raised to the private
//                    exponent; the modulus size, 64 or 128 bytes
//
// Keys must have passed check_key. No state; any thread.
#pragma once

#include <cstddef>

#include "platform/kz_mss/mss_key.h"

namespace mss {

// Writes info.signature_length bytes to sig. 0, or a recorded 4 (an RSA
// public key cannot sign) or 23 naming func.
int make_signature(const sec_key_s &key, const KeyTypeInfo &info, const unsigned char *data, std::size_t length,
                   unsigned char *sig, const char *func);

// 0 when sig (siglen bytes) is the key's signature of the data, 34 recorded
// when not, another recorded code when the check cannot be made. An RSA
// public key checks with the public exponent; every other key signs again
// and compares.
int check_signature(const sec_key_s &key, const KeyTypeInfo &info, const unsigned char *data, std::size_t length,
                    const unsigned char *sig, std::size_t siglen, const char *func);

}  // namespace mss
