// libkz_sec: security services for the monitoring daemon's sessions: the
// daemon's service token, reconciliation of authentication methods, security
// contexts set up on a client socket, client identities, and the signing and
// checking of messages; and the client half that the client library uses.
//
// Decisions taken for this stand-in (the system leaves them open):
// - Mechanisms: 0 "none" (never accepted by a server), 1 "unix" (local
//   stream sockets only: the identity is the one the kernel gives for the
//   socket's peer, SO_PEERCRED, as "<login>@LOCALHOST" with the login as the
//   mapped identity; a client states nothing about itself), 2 "host"
//   (host-based, TCP: credentials of the local authentication daemon; see
//   host_mech.h; root of another node of the peer domain is mapped to
//   "root", of another trusted host to "any_root").
// - Method list (sec_reconcile_auth_methods, sec_client_methods): the typed
//   buffer 0x81: type byte, version 1, then 32-bit big-endian mechanism
//   codes. A server offers "unix" to local clients and "host" to remote ones;
//   reconciliation keeps the server's order. A list it cannot read has nothing
//   in common with it (8), never more.
// - Tokens: the typed buffer 0x82: type byte, version 1, 32-bit big-endian
//   mechanism code, then the mechanism's data. "unix" client token: 32-bit
//   flags (bit 0: protect messages), 32 random bytes; server token: 32 random
//   bytes. The session key is SHA-1 over a label and both random parts; a
//   local stream socket is private to its two ends, so the parts may travel
//   in the clear.
// - Every token a server cannot use (malformed, another mechanism than the
//   socket allows, a second round on a finished context) is refused with 12:
//   a client's bytes never reach an assertion of the caller.
// - Context attribute 2 carries SEC_ATTR_PROTECT (0x00100000) when messages
//   of the context must be signed: for "unix" when the client asked, for
//   "host" always (both ends hold the session key).
// - Signatures: HMAC-SHA1 with the context's session key over the buffers as
//   one byte string (20 bytes); checked in constant time.
// - Service and context tokens cross the library boundary as numbers of a
//   table (index and generation), never as pointers; a stale number is
//   refused. Contexts may be used from any thread; slow work (the host
//   mechanism's exchange) never holds the table's lock.
// - sec_start's flags, the service login and sec_renew_identity keep no
//   state beyond the service name: the "unix" mechanism needs none, and the
//   host mechanism's daemon holds the host keys.
// - "KZ_SEC_MECH" is read at every sec_client_methods call: "none" makes the
//   client offer only mechanism 0 (which a server refuses).
// - Signing with a shared secret (sec_generate_key, sec_prepare_message,
//   sec_process_message, option SEC_MSG_SHARED_KEY only): a key is 32 random
//   bytes; a signature is HMAC-SHA1 of the data with the key (20 bytes),
//   checked in constant time. No state is kept: any thread.
// - Every failure leaves an error object (catalog "kzseclib.cat", set 1) for
//   the calling thread. Memory that held keys or tokens is wiped before it is
//   freed. Buffers returned are malloc'ed; sec_release_buffer frees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostauth/common/sec_buffer.h"  // sec_buffer_s, shared with the host authentication library

typedef std::uint32_t sec_token_t;    // a service token; 0 is none
typedef std::uint32_t sec_context_t;  // a security context; 0 is none

// Mechanism codes.
#define SEC_MECH_NONE 0u
#define SEC_MECH_UNIX 1u
#define SEC_MECH_HOST 2u

// Flags of sec_setup_socket, sec_reconcile_auth_methods and the client calls.
#define SEC_F_SOCKET 0x10000000u  // a context on a connected socket
#define SEC_F_LOCAL 0x01000000u   // the socket is a local (Unix) stream socket
#define SEC_F_REMOTE 0x02000000u  // the socket is a TCP connection
#define SEC_F_PROTECT 0x00000001u // client: ask for message protection

#define SEC_ATTR_PROTECTION 2
#define SEC_ATTR_PROTECT 0x00100000u

// Result codes beyond 0.
enum {
  SEC_S_CONTINUE = 1,     // sec_receive_sec_context: another token must follow
  SEC_E_BADARG = 4,       // a null or unusable argument
  SEC_E_NOMEM = 6,
  SEC_E_NOCOMMON = 8,     // sec_reconcile_auth_methods: nothing in common
  SEC_E_NOTOKEN = 11,     // a stale or unknown service token or context
  SEC_E_REFUSED = 12,     // authentication refused; no identity
  SEC_E_SYSTEM = 23,      // a system call failed
  SEC_E_BADSIG = 34,      // a signature does not match
};

// Frees buf->value (wiped first) and leaves length 0, value null. Never
// frees the descriptor itself; null is accepted. Returns 0.
int sec_release_buffer(sec_buffer_s* buf);

// ---- server side
// Starts the security services for a daemon and gives its service token.
int sec_start(unsigned flags, sec_token_t* service);
// Records the service the daemon serves as ("kztav").
int sec_login_as_service(sec_token_t service, const char* name);
// Renews the daemon's own credentials when they are due; cheap otherwise.
int sec_renew_identity(sec_token_t service, int seconds);
// The mechanisms of `client` (a method list) that the server supports for the
// transport named in flags (SEC_F_LOCAL or SEC_F_REMOTE), in the server's
// order, as a new method list in *out. 0, or SEC_E_NOCOMMON.
int sec_reconcile_auth_methods(sec_token_t service, unsigned flags, const sec_buffer_s* client, sec_buffer_s* out);
// A new context on the connected socket fd (flags: SEC_F_SOCKET with
// SEC_F_LOCAL or SEC_F_REMOTE). The peer's kernel credentials (local) or
// address (TCP) are taken now; fd may be closed afterwards.
int sec_setup_socket(sec_token_t service, int fd, unsigned flags, sec_context_t* context);
// Takes the client's token into the context. 0: complete (*out may hold the
// server's final token); SEC_S_CONTINUE: *out holds a token for the client
// and another must come back; SEC_E_REFUSED: refused, no identity.
int sec_receive_sec_context(sec_context_t context, const sec_buffer_s* in, sec_buffer_s* out);
// The identities of a complete context, as new malloc'ed texts: 0 with a
// network identity ("user@host") and a mapped local identity or null;
// SEC_E_REFUSED with neither when the context holds no identity.
int sec_get_client_identity(sec_context_t context, char** network_identity, char** mapped_identity);

// ---- both sides
int sec_end_context(sec_context_t context);
int sec_get_ctx_attribute(sec_context_t context, int attribute, std::uint32_t* value);
// The signature of the buffers as one byte string, new in *signature.
int sec_sign_data_v(sec_context_t context, const sec_buffer_s* buffers, int count, sec_buffer_s* signature);
// 0 when signature is the context's signature of the buffers, else SEC_E_BADSIG
// (or another code when the check cannot be made).
int sec_verify_data_v(sec_context_t context, const sec_buffer_s* buffers, int count, const sec_buffer_s* signature);

// ---- a secret shared by two hosts
#define SEC_MSG_SHARED_KEY 0x100000u
#define SEC_SHARED_KEY_LENGTH 32
// A new random key in *key (released with sec_release_buffer).
int sec_generate_key(sec_buffer_s* key);
// The signature of `data` with `key`, new in *signature.
int sec_prepare_message(const sec_buffer_s* key, unsigned options, const sec_buffer_s* data, sec_buffer_s* signature);
// 0 when `signature` is the signature of `data` with `key`, else SEC_E_BADSIG
// (or SEC_E_BADARG for unusable arguments).
int sec_process_message(const sec_buffer_s* key, unsigned options, const sec_buffer_s* data,
                        const sec_buffer_s* signature);

// ---- client side
// The method list a client offers on its transport (SEC_F_LOCAL/SEC_F_REMOTE).
int sec_client_methods(unsigned flags, sec_buffer_s* methods);
// Starts the client's context on the connected socket fd with the first
// mechanism of `reconciled` (the daemon's answer; null: the transport's own
// mechanism) and gives the first token. target_host names the daemon's host
// for the host mechanism (null for local sockets).
int sec_client_start(int fd, unsigned flags, const sec_buffer_s* reconciled, const char* target_host,
                     sec_context_t* context, sec_buffer_s* token);
// Takes the server's answer token (may be empty); *complete is set when the
// context is ready, else *token holds the next token to send.
int sec_client_continue(sec_context_t context, const sec_buffer_s* server_token, sec_buffer_s* token,
                        int* complete);
// The mechanism code of a context, or -1 for an unknown context.
int sec_context_mechanism(sec_context_t context);
// A mechanism's name ("none", "unix", "host", "unknown").
const char* sec_mechanism_name(std::uint32_t mechanism);
