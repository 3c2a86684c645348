// The keys of the host-based service and what they seal.
//
// Credential data travels as the encoded encrypted-data record followed by
// one block of k bytes (the source host's modulus length): a PKCS #1 v1.5
// signature of the record's SHA-1 digest with the source host's private key.
// The session key inside is one RSA-OAEP block for the target host's public
// key. Both are checked strictly: a record that was not signed by the key
// the trusted host list names for its source, and a key block that was not
// padded for this host, are refused.
//
// Keys are ready RSA keys (key_cache.h) shared by the requests that use
// them. Any thread; key files are read under their file lock when they
// changed, the list through its cache.
#pragma once

#include "authsvcd/hba/key_cache.h"
#include "hostauth/common/sec_buffer.h"

// The public key the trusted host list records for host. 23 for an empty
// name; 21 (2649-139) when the list file is not safe to trust; otherwise the
// cache look-up's code (16 not listed or no public key, 12 or 21 the list
// unreadable, 6).
int hba__crypt_get_target_id(const char *host, hba_keyref *key);

// which 1: the local private key (refused with 21, 2649-139, when its file
// may be read by others), 2: the local public key. 23 for another which.
int hba__crypt_get_local_id(int which, hba_keyref *key);

// Signs data in place with a private key: data becomes data followed by the
// signature block. 0; 23 arguments; 29 (2649-118) the RSA operation (a
// result that failed its check among them: nothing is released then); 6.
int hba__crypt_encdata(const hba_keyref &key, sec_buffer_desc *data);

// Checks data with a public key, changing nothing: *signed_length receives
// the length of the signed part. 23 arguments; 29 (2649-133) for data not
// longer than one block; 29 (2649-130) for a signature that does not check
// out.
int hba__crypt_checkdata(const hba_keyref &key, const sec_buffer_desc *data, kz_int32_t *signed_length);

// The same in place: on success data's length shrinks to the signed part.
int hba__crypt_decdata(const hba_keyref &key, sec_buffer_desc *data);

// The modulus length in bytes of a key (0 for none).
int hba__crypt_modulus_bytes(const hba_keyref &key);
