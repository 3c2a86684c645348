// libkz_cas, request side: host-based credentials through the local
// authentication daemon authsvcd.
//
// A process on host A asks its own daemon for credentials addressed to a user
// (the target name) on host B (kz_cas_acquire_creds) and carries the opaque
// bytes to its peer on B over its own channel. The peer hands them to B's
// daemon (kz_cas_authenticate), which checks that A sealed them, that A is in
// B's trusted host list, that they were made for the user the peer runs as on
// this host, and that they are fresh; it answers with the client's identity
// "user@A" and the session key that A's daemon made, so both ends then share
// that key. kz_cas_authenticate_acquire also returns credentials back to the
// client for mutual authentication.
//
// Contract of every call:
// - It opens one connection to the daemon's socket, sends one request, waits
//   for the answer and closes; it blocks for at most the options' time-out.
// - Any thread may call, any number at once; the library keeps no state but
//   the process-wide code-set handles of the item layer.
// - The daemon identifies the calling user from the kernel (the peer
//   credentials of the connection), never from anything the caller sends; the
//   caller need not bind its socket.
// - The result is 0 or a status code (kz_cas_code below, or a code of the
//   daemon such as 31 wrong presenting user, 16 source host not trusted, 33
//   expired, 13/12/9 invalid credentials). The same code is stored in
//   result->status, and the calling thread's error object (cu_get_error_1)
//   holds the daemon's error, or the library's own for a failure on this side.
// - *result is cleared first; what it holds afterwards is malloc'ed and is
//   released with kz_cas_release_result (which zeroes keys and credentials).
//
// Decisions taken for this library:
// - The socket is "<dir>/server/.authsvcsrv", <dir> being the environment
//   variable KZ_CAS_SOCKETDIR (read with secure_getenv, so never for
//   set-user-id programs) or "/var/kz/IW/soc/authsvc"; options->socket_path
//   overrides it.
// - The default time-out is 30 seconds for the whole request.
// - Credentials are at most KZ_CAS_MAX_CREDS bytes; the daemon refuses longer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostauth/common/sec_buffer.h"

// Request flags (the request record's flags word).
constexpr std::uint32_t KZ_CAS_F_NO_RESOLVE = 0x00000800u;      // version 2: name the client host by a list
constexpr std::uint32_t KZ_CAS_F_NO_SESSION_KEY = 0x00400000u;  // make or extract no session key

// Reply flags.
constexpr std::uint32_t KZ_CAS_R_AMBIGUOUS = 0x1u;  // the client host is a loopback host

// Session key type of the daemon's keys: single DES, 8 bytes, odd parity.
constexpr std::uint32_t KZ_CAS_KEYTYPE_DES_MD5 = 0x00010202u;

constexpr std::size_t KZ_CAS_MAX_CREDS = 32768;

// Codes of this side (the daemon's own codes pass through unchanged).
enum kz_cas_code : int {
  KZ_CAS_OK = 0,
  KZ_CAS_E_ARGUMENT = 4,        // a missing or unusable argument, or a malformed reply
  KZ_CAS_E_MEMORY = 6,
  KZ_CAS_E_SOCKET = 10,         // the daemon cannot be reached, or the connection failed
  KZ_CAS_E_UNKNOWN_SERVICE = 100,
  KZ_CAS_E_UNKNOWN_REQUEST = 101,
  KZ_CAS_E_TIMEOUT = 102,       // no complete answer within the time-out
  KZ_CAS_E_BUSY = 109,          // the daemon's queue is full; try again later
};

struct kz_cas_options {
  const char *socket_path;  // null: the daemon's socket (see above)
  int timeout_ms;           // whole request; 0 or less: 30000
};

struct kz_cas_session_key {
  std::uint32_t type;       // KZ_CAS_KEYTYPE_DES_MD5, 0 when there is no key
  std::int32_t length;      // 8, 0 when there is no key
  unsigned char bytes[8];
};

struct kz_cas_result {
  std::int32_t status;      // the outcome, as returned
  std::uint32_t flags;      // KZ_CAS_R_AMBIGUOUS (authenticate)
  char *identity;           // "user@host" of the credentials' source (authenticate), or null
  kz_cas_session_key key;   // the session key, when the request produced one
  sec_buffer_desc creds;    // encoded credentials (acquire; authenticate-acquire: the ones back)
};

// Credentials for target_name (the user the peer runs as on target_host) on
// target_host (a name, or an address with KZ_CAS_F_NO_RESOLVE for version 2).
// Fills result->creds and, unless KZ_CAS_F_NO_SESSION_KEY is given or the
// target host is not in this host's trusted host list, result->key.
int kz_cas_acquire_creds(const char *target_name, const char *target_host, std::uint32_t flags,
                         const kz_cas_options *options, kz_cas_result *result);

// Checks credentials presented to the calling process (creds_length bytes at
// creds). Fills result->identity, result->flags and, when the credentials
// carry one and KZ_CAS_F_NO_SESSION_KEY is not given, result->key.
int kz_cas_authenticate(const void *creds, std::size_t creds_length, std::uint32_t flags,
                        const kz_cas_options *options, kz_cas_result *result);

// As kz_cas_authenticate, and on success also result->creds: credentials from
// this host back to the authenticated user on the client's host (no session
// key of their own; result->key is the one of the received credentials).
int kz_cas_authenticate_acquire(const void *creds, std::size_t creds_length, std::uint32_t flags,
                                const kz_cas_options *options, kz_cas_result *result);

// Zeroes and frees what a call put into *result and clears it; null is ignored.
void kz_cas_release_result(kz_cas_result *result);

// The daemon's socket path as the calls use it when no option overrides it
// (a pointer into static storage, valid until the next call on this thread).
const char *kz_cas_server_path();
