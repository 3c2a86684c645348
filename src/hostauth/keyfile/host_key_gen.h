// Generating the local host's RSA key pair (exponent 65537; the private key
// keeps its factors, for the fast private operation) as two tokens. Key
// generation runs for as long as the prime search takes (well under a second
// for 1024 bits); one thread at a time (the daemon's key set-up thread or a
// command).
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "hostauth/keyfile/random_source.h"

// A new key pair of type method as a private and a public token (*pvttoken and
// *pubtoken must be null; released with sec_release_host_token). Only 8193
// (512 bits) and 8194 (1024 bits) generate keys; other types from 256 to 8194
// give 23.
kz_int32_t sec_generate_rsa_localhost_token(kz_int32_t method, sec_buffer_t *pvttoken, sec_buffer_t *pubtoken);

// The private and public blobs for 8193 or 8194, each malloc'ed for the caller
// (who zeroes the private one before freeing it).
kz_int32_t sec__create_localhost_hostids(kz_int32_t hidtype, unsigned char **pvtkey, kz_int32_t *pvtsize,
                                         unsigned char **pubkey, kz_int32_t *pubsize);

// The private blob (form 16, 5h + 3 bytes) of a new key of keybits bits.
kz_int32_t sec__create_rsa_private_key(kz_int32_t keybits, unsigned char **pvtkey, kz_int32_t *pvtsize);

// The public blob (n + 7 bytes) of a private blob.
kz_int32_t sec__create_rsa_public_key(kz_int32_t keybits, const unsigned char *pvtkey, kz_int32_t pvtsize,
                                      unsigned char **pubkey, kz_int32_t *pubsize);
