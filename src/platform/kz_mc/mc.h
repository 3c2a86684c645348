// libkz_mc: the client library of the monitoring daemon tavd. This part holds
// sessions (connect, set-up dialogue, authentication, the protection check
// and signing, the session's scope), the framing and sequence numbers of
// command and response groups, mc_dispatch and the release of responses; the
// requests are added on top of mc__exchange (mc_exchange.h).
//
// Decisions taken for this stand-in (the system leaves them open):
// - Where the daemon is: locally the socket "<root>/IW/soc/mc/clsrv" with
//   <root> the setting "KZ_TAV_VAR_DIR" (default "/var/kz"); remotely TCP to
//   the contact's port, else the port of the service "tav" (which the start
//   command defines: Debian names none). A test that runs a daemon on a port
//   of its own gives the test setting "KZ_TAV_TCP_PORT" (docs/tests.md); a
//   value that is no port fails the start with MC_EINVAL. The client binds no
//   socket file of its own: the daemon takes a local client's identity from
//   the kernel.
// - Versions offered: 0x14 to 0x11 (mc_session_params_t can narrow them, or
//   ask for the unnegotiated 0x10 start).
// - Signing: a TCP session of version 0x12 and later asks for message
//   protection always; a local one when the options hold
//   MC_SESSION_OPTS_PRIVATE (the local socket is private to its two ends, so
//   signing is only asked for there). What the daemon answers to the
//   protection check is in force for both directions.
// - Response groups are checked like the daemon checks command groups: magic,
//   kind, version, framing, sequence number (at every version) and, when
//   signing is in force, both signatures. A group that fails ends the session
//   (its calls then give MC_ESESSLOST).
// - Results: 0, or a code below; on every failure the calling thread's error
//   object (libkz_cu) holds a text, and for a failed start its first two
//   arguments are the code and "mc_start_session".
// - Waits: a session waits on its daemon as long as it takes, unless it was
//   started with a bound (mc_session_params_t.wait_ms): then the connect,
//   each answer of the set-up and each response group must come within it,
//   or the call fails with MC_ETIMEDOUT and the session is broken.
// - Sessions are numbers of a table (never pointers); every call is
//   thread-safe; a call blocked on the daemon returns MC_ESESSEND when
//   another thread ends the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/tav_client/session_options.h"

typedef std::uint32_t mc_sess_hndl_t;

enum mc_errnum_codes {
  MC_OK = 0,
  MC_EINVAL = 1,          // a bad argument
  MC_ENOSESSION = 2,      // no session with the daemon (it cannot be reached)
  MC_ESESSINTRPT = 3,     // the session broke off
  MC_ESESSEND = 4,        // the session was ended (mc_end_session)
  MC_ESESSLOST = 5,       // the daemon closed the connection, or sent bytes that are not a response
  MC_ENOMEM = 6,
  MC_EVERSION = 7,        // no protocol version in common
  MC_ESCOPE = 8,          // the scope asked for is not available
  MC_EPROTO = 9,          // the daemon answered outside the protocol
  MC_ETIMEDOUT = 10,      // no connection or no answer within the session's wait bound
  MC_EAUTHFAIL = 39,      // authentication failed
  MC_ENOTAUTH = 40,       // not authorised
  MC_ESECURITY = 43,      // a security function failed (on either end)
};

// Where a session goes: kind 0 a host name (or address), or KZ_CONTACT_ENV_VAR
// the node named by the environment variable "KZ_CONTACT" (local when unset).
#define KZ_CONTACT_HOST 0
#define KZ_CONTACT_ENV_VAR 1
typedef struct {
  int kz_contact_type;
  int kz_contact_port;  // 0: the daemon's port
  const char* kz_contact_name;
} kz_contact_t;

#define MC_DISPATCH_OPTS_ASSIGN 1

// A session with the local daemon in the given scope (1 local, 2 peer
// domain, 4 management domain).
int mc_start_session(const void* reserved, int reserved_count, int scope, mc_sess_hndl_t* session);
// A session with the contact (none: the local daemon) with session options.
int mc_start_session_2(const kz_contact_t* contacts, int count, unsigned options, mc_sess_hndl_t* session);
int mc_start_session_3(const kz_contact_t* contacts, int count, unsigned options, mc_sess_hndl_t* session);

// Ends a session; a dispatch or call blocked on it then returns MC_ESESSEND.
int mc_end_session(mc_sess_hndl_t session);
int mc_end_session_1(mc_sess_hndl_t session);

// Holds the calling thread and delivers the session's event callbacks until
// the session ends (MC_ESESSEND) or breaks (MC_ESESSINTRPT, MC_ESESSLOST).
int mc_dispatch(mc_sess_hndl_t session, int options);
int mc_dispatch_1(mc_sess_hndl_t session, int options);

// Releases a response (array) or an event the library handed out; null is ignored.
void mc_free_response(void* response);
void mc_free_response_1(void* response);

// ---- extended control (the small session client and tests)
typedef struct {
  const char* host;          // null: the local daemon
  int port;                  // 0: the daemon's port
  unsigned options;          // mc_session_opts_t bits
  const std::uint16_t* versions;  // versions to offer, in order; null: 0x14..0x11
  int version_count;
  int unnegotiated;          // non-zero: start as a version 0x10 client
  int offer_no_methods;      // non-zero (0x10 start): offer no method list
  int protect;               // -1: as decided above; 0 never ask; 1 always ask
  const char* target_host;   // the daemon's host as credentials name it (null: host)
  int wait_ms;               // > 0: bounds the connect, each set-up answer and each wait for
                             // a response group (then MC_ETIMEDOUT, the session broken);
                             // 0: each waits as long as it takes
} mc_session_params_t;

typedef struct {
  unsigned version;          // the protocol version agreed
  char mechanism[16];        // the authentication mechanism ("unix", "host", ...)
  unsigned options;          // the session options the daemon accepted
  int signing;               // message signing in force
  int remote;                // a TCP session
} mc_session_info_t;

int mc_start_session_x(const mc_session_params_t* params, mc_sess_hndl_t* session);
int mc_session_info_x(mc_sess_hndl_t session, mc_session_info_t* info);
// The daemon error of this thread's last failed call (0: none, or the
// failure was on this side).
std::uint32_t mc_last_daemon_error_x();
