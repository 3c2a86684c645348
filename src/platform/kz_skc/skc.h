// libkz_skc stand-in: session key caches. A cache context holds ready-made
// session keys of one key type; a library thread fills it in the background,
// and the keys can be written to a cache file that a later context loads
// instead of generating them.
//
// Decisions taken for this stand-in (the system leaves them open):
// - The cache file format is this library's own (skc_file_format.h):
//   big-endian fixed-width header, the keys, and a check value over all of
//   it. Without a pre-encryption key the keys are stored in the clear (mode
//   0600) and the check value is a SHA-1 digest; with one, they are
//   encrypted with AES-256-CBC under a key derived from the pre-encryption
//   key's bytes (any of the six typed key types, the host's RSA private key
//   included), and the check value is an HMAC-SHA1 under a second key
//   derived from the same bytes, so a file is only loaded with the key it
//   was written with.
// - The header's version is the file format (1). The read count is how many
//   times a context has loaded the file; each load writes it back.
// - sec_skc_start_context returns 1 when it loaded every key from an
//   existing usable file (same key type, same pre-encryption key, at least
//   the wanted number of keys), 0 when it started generating them. A file
//   that is damaged or does not match is ignored, never an error.
// - Without attribute 5 a cache holds 128 keys; at most kSkcMaxKeys.
//   Attribute 2 is not used. Without attribute 3 the type is des_md5.
// - Session key types: des_md5 (8 bytes, odd parity, never a weak key),
//   3des_md5 (24), aes256_md5 (32), made by the message security library.
// - Writing a file is atomic: a new file beside it (exclusive, mode 0600,
//   forced to disk) renamed over the path; a symbolic link is never followed
//   for the new file.
// - Contexts are numbers from a table, not pointers. Every call may be made
//   from any thread; one context's calls are serialised inside.
// - Every failure records the calling thread's error object (catalog
//   "kzseclib.cat", messages 539 to 544, ids 2650-439 to 2650-444).
// - sec__skc_take_key hands out one key of the cache (the key-draw call
//   the reliable-messaging library will use) and the cache refills.
#pragma once

#include <cstdint>

#include "platform/kz_mss/mss_key.h"

typedef std::uint32_t sec_skc_ctx_t;

constexpr int SEC_C_SKC_ATTR_FILENAME = 1;
constexpr int SEC_C_SKC_ATTR_UNUSED = 2;
constexpr int SEC_C_SKC_ATTR_KEYTYPE = 3;
constexpr int SEC_C_SKC_ATTR_PREKEY = 4;
constexpr int SEC_C_SKC_ATTR_KEYCOUNT = 5;

constexpr std::int32_t kSkcDefaultKeys = 128;
constexpr std::int32_t kSkcMaxKeys = 65536;

// Result codes.
enum : int {
  SKC_OK = 0,
  SKC_STARTED_FROM_FILE = 1,  // sec_skc_start_context only
  SKC_E_ARGUMENT = 4,
  SKC_E_MEMORY = 6,
  SKC_E_DAMAGED = 21,         // a cache file that is not one, or is damaged
  SKC_E_INTERNAL = 23,
  SKC_E_STATE = 24,           // the call does not fit the context's state
  SKC_E_PERMISSION = 36,
  SKC_E_FILE = 37,            // missing, unreadable, or cannot be written
};

// A new context in *ctx. 0, 6.
int sec_skc_alloc_context(sec_skc_ctx_t *ctx);

// Sets an attribute before the context starts: 1 the path text (copied), 3
// a pointer to the uint32 key type, 4 a pointer to the pre-encryption key
// (copied), 5 a pointer to the int32 number of keys (1 to kSkcMaxKeys). 0, 4,
// 24 after the start.
int sec_skc_set_ctx_attribute(sec_skc_ctx_t ctx, int attribute, const void *value);

// Starts the context: 1 loaded from the file, 0 generating. 4 no file name
// set, 24 already started, 6, 23.
int sec_skc_start_context(sec_skc_ctx_t ctx);

// Blocks until the cache holds its full number of keys. 0; 23 when the keys
// cannot be made; 24 not started.
int sec__skc_fullcache_wait(sec_skc_ctx_t ctx);

// Writes the keys the cache holds now to its file. flags must be 0. 0; 4,
// 24, 36, 37, 6, 23.
int sec_skc_sync_context(sec_skc_ctx_t ctx, int flags);

// Stops the context's thread, zeroes its keys and forgets it. Any state,
// also one that was only partly set up. 0, 4 for an unknown context.
int sec_skc_end_context(sec_skc_ctx_t ctx);

// The header of a cache file, without any key. 0; 4; 21 not a cache file;
// 36; 37.
int sec__skc_read_keycache_header(const char *path, std::int32_t *version, std::int32_t *readcount,
                                  std::uint32_t *keytype, std::int32_t *keycount, std::uint32_t *flags);

// Takes one key out of a started cache into the caller's cleared *key
// (value malloc'ed; release with sec_release_typed_key), waiting up to
// wait_ms for one when the cache is empty. 0; 4; 24; 23 none in time.
int sec__skc_take_key(sec_skc_ctx_t ctx, sec_key_t key, int wait_ms);
