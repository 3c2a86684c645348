// Typed key files: reading one key or all keys, adding a key, deleting a
// key. Format in key_file_format.h; locking and replacement in
// key_file_store.h. Each call opens the file afresh, so it always reflects
// the current content. Blocking: up to about two seconds for the file lock,
// plus the file I/O. Any thread. Every failure records the calling thread's
// error object.
//
// The active key of a file is the key of its highest version. A key written
// with version -1 gets the version one above the highest in the file (1 in a
// file without keys).
#pragma once

#include "platform/kz_mss/mss_key.h"

// Fills the caller's cleared *key with the key of `version` (0 or more), or
// with the active key for -1; key->value is a new malloc block the caller
// owns (sec_release_typed_key, or zero it and free()). 0; 4 bad argument; 6;
// 9 version not in the file; 21 file corrupt or of a later library; 23; 30
// lock not obtained in time; 36 not permitted; 37 file missing, unreadable
// or holding no keys.
kz_int32_t sec_read_typed_key(const char *path, kz_int32_t version, sec_key_t key);

// Two calls. With a null buffer: 0 and *count = the size in bytes of the
// buffer the second call needs. With a buffer (malloc'ed, so aligned for
// sec_key_s) and *count = its size in bytes: 0, *count = the number of keys
// and *keys = the buffer read as an array of that many keys, the active key
// first and then lower versions; each value is a new malloc block the caller
// releases, the buffer stays the caller's. 6 with *count = the size now
// needed when the buffer is too small (the file grew: call again). Codes as
// sec_read_typed_key (37 for a file without keys).
kz_int32_t sec_read_typed_keyfile(const char *path, void *buffer, kz_int32_t *count, sec_key_t *keys);

// Adds key (type, version or -1, length 1 to 1024, value; schedule ignored)
// to the file, creating the file (mode 0600) when it is missing. The value
// must suit the type (8 bytes for DES, 16 or 24 for triple DES, 32 for AES,
// an RSA blob of the type's modulus for RSA). 0; 4 bad argument or key; 6;
// 9 version already present (or none free above the highest); 21; 23; 27 the
// file holds another key type; 30; 36; 37 the file cannot be created or
// changed, no space, or the file already holds its most keys (1024).
kz_int32_t sec_write_typed_key(const char *path, sec_key_t key);

// Removes the key of `version` from a file of key type `type`; `mode` must be
// 1. Deleting the active key makes the next lower version active; the last
// key leaves a file without keys. 0; 4; 6; 9 version not in the file; 21; 23;
// 27 the file holds another key type; 30; 36; 37 file missing, holding no
// keys, or not changeable.
kz_int32_t sec_delete_typed_key(const char *path, kz_int32_t mode, kz_uint32_t type, kz_int32_t version);
