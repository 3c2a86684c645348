// The RSA keys of the host-based service, made ready once (crypto/pk/rsa_key.h)
// and shared by every request that uses them.
//
// The local key pair is read from its key files only when one changed: each
// use of the private key looks at its file (lstat), which must still pass
// the safety check (regular file, the daemon's own, readable by nobody
// else) whatever the cache holds; each use of the public key at the public
// file. A file counts as
// unchanged while its device, inode, size, mode, owner and modification and
// change times are the ones seen when it was read, and the cache trusts a
// reading only once the file had not changed for two seconds before it (the
// file system's clock ticks coarsely). The public key recorded for a host in
// the trusted host list comes from the list's own cache; the ready key made
// of its bytes is kept here, looked up by those bytes.
//
// The private key's public exponent: a key with factors brings its own
// (rsa_key.h); the local public key file, when its modulus is the private
// key's, gives its exponent too, which must then agree, and is the only
// source for an old key without factors, whose operations are otherwise not
// checked. Any thread.
#pragma once

#include <cstddef>
#include <memory>

#include "crypto/pk/rsa_key.h"

struct hba_rsakey {
  explicit hba_rsakey(NiBO_rsaKey_t *k) : key(k) {}
  ~hba_rsakey() { NiBO_rsaKeyFree(key); }
  hba_rsakey(const hba_rsakey &) = delete;
  hba_rsakey &operator=(const hba_rsakey &) = delete;
  NiBO_rsaKey_t *key;
};
using hba_keyref = std::shared_ptr<const hba_rsakey>;

// which 1: the local private key (21 with 2649-139 when its file is not
// safe), 2: the local public key. Otherwise the key file reading's code (21
// for a file that holds no key of the right kind, 6).
int hba__cached_local_key(int which, hba_keyref *key);

// The ready public key of length bytes of a public key blob (form 18): 0, or
// 16 with 2649-136 for bytes that are no public key, 6.
int hba__cached_public_key(const unsigned char *blob, std::size_t length, hba_keyref *key);
