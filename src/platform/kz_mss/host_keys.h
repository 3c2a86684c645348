// The host authentication keys as typed keys: the local host's private and
// public keys from its host key files, and another host's public key from
// the trusted host list. The files are those of the host authentication
// library (its DIZUR_TESTING_* switches included), read afresh by it on
// every call, so a replaced file is seen at once. Host key type 8193 becomes
// rsa512_sha and 8194 rsa1024_sha; the value is the token's RSA key blob
// (private blob for the private key, public blob otherwise); the version is
// 0. Blocking (file locks, I/O); any thread.
#pragma once

#include "platform/kz_mss/mss_key.h"

// hostname null: *pvtkey (when not null) receives the local private key and
// *pubkey (when not null) the local public key; at least one must be asked.
// hostname given: *pubkey receives that host's public key from the trusted
// host list, and pvtkey must be null. Outputs are overwritten, and on failure
// left empty (nothing half-filled). 0; 4 bad arguments; 27 a host key of a
// type with no typed-key equivalent; 21 a damaged key; otherwise the host
// authentication library's code (21 file missing or damaged, 12 access
// denied, 16 host not listed, 30 lock not obtained, 6, 23).
kz_int32_t sec_read_host_keys(const char *hostname, sec_key_t pvtkey, sec_key_t pubkey);
