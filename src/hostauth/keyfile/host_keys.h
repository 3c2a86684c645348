// The local host's key pair in its two key files (format in keyfile_format.h):
// file names, reading the local token, writing a token into a key file, and
// printing the local public key. Key files are read under their whole-file
// read lock; writers hold the write lock. Blocking (lock wait, file I/O); any
// thread.
#pragma once

#include "hostauth/common/sec_buffer.h"

namespace hostauth {
constexpr const char *kPrivateKeyDefault = "/var/kz/cfg/kz_has.qkf";
constexpr const char *kPublicKeyDefault = "/var/kz/cfg/kz_has.pkf";
constexpr const char *kPrivateKeyEnv = "DIZUR_TESTING_PVTK_FILE";
constexpr const char *kPublicKeyEnv = "DIZUR_TESTING_PUBK_FILE";
constexpr int kPrivateKeyMode = 0400;
constexpr int kPublicKeyMode = 0444;
}  // namespace hostauth

// *filename (must be null) receives a zeroed 4096-byte block with the key file
// name of kind tok_type (1 private, 2 public): the DIZUR_TESTING_* switch when
// set in a trusted environment (never for set-user-id programs), else the
// default. Names of 4096 characters or more are refused (21).
kz_int32_t sec__get_keyfile_name(int tok_type, char **filename);

// *htoken (must be null) receives the local host's token from the private (1)
// or public (2) key file; released with sec_release_host_token (the private
// token holds the private key). 21 (2650-958) for a file that is short, has a
// bad header or an unaccepted key type.
kz_int32_t sec_get_localhost_token(int tok_type, sec_buffer_t *htoken);

// Writes a token into an open key file from offset 0 as key file content and
// forces it to disk; the caller opened and write-locked fildes (filename is for
// messages). The file is not truncated: a longer old key leaves its tail.
kz_int32_t sec__record_hostid_token(sec_buffer_t htoken, const char *filename, int fildes);

// A token of id_length + 8 bytes (magic and tok_type big-endian, then the key)
// in *htoken, which must be null.
kz_int32_t sec__create_hostid_token(const unsigned char *hostid, kz_int32_t id_length, kz_int32_t tok_type,
                                    sec_buffer_t *htoken);

// The local public key as hexadecimal text in *idhex and its method name in
// *methname (both must be null; the caller frees both).
kz_int32_t sec_print_localhost_token(char **idhex, char **methname);

// Puts a whole new key file in place: the token is written to a new file
// beside filename, created exclusively (readable by its owner only while being
// written), locked, forced to disk, given its mode at rest (0400 for the
// private kind 1, 0444 for the public kind 2) and renamed over filename, so
// readers see the old file or the new one, never a part. Nothing is left
// behind on failure.
kz_int32_t sec__replace_keyfile(const char *filename, int tok_type, sec_buffer_t htoken);
