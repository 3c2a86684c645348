// The security thread: the calls into the security library that may take
// long (starting the services, reconciling a client's methods, accepting its
// security context) run on the daemon's only other thread, so the control
// loop never waits for them. Requests go to it through a mutex-and-condition
// queue; answers come back through a second queue and a wake-up pipe the loop
// serves. The quick calls (signing, checking, the protection attribute,
// ending a context) run on the main thread and are here too.
//
// Requests carry copies of what the thread needs and name the session by
// index and sequence number, so the thread never touches a session; an
// answer for a session that closed (or whose index was reused) is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_sec/kz_sec.h"

struct log_conn_cb;

// Request kinds and answer kinds.
enum { DSEC_REQ_ENABLE = 0, DSEC_REQ_METHODS = 1, DSEC_REQ_AUTH = 2 };
enum { DSEC_ANS_ENABLED = 16, DSEC_ANS_METHODS = 17, DSEC_ANS_AUTH = 18 };

// An answer as the session layer receives it (main thread).
struct dsec_answer {
  int kind;
  std::uint32_t code, id;
  std::vector<std::uint8_t> data;  // reconciled methods or the daemon's token
  std::uint32_t error;             // 0, 0x70001 or 0x70002
  int rc;                          // the security library's code
  std::string function;            // the security function concerned
  bool advance;                    // false: another authentication step must follow
};

// Where answers for live sessions go (the session layer): called on the main
// thread from the pipe callback, after the identity and context were stored.
extern void (*dsec_answer_sink)(log_conn_cb* session, const dsec_answer& answer);

// Start-up: creates the thread (if it is not running) and asks it to start
// the security services and log in as the service "kztav".
void dsec_enable_security();
void dsec_reconcile_methods(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* methods,
                            std::uint32_t length);
void dsec_auth(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* token, std::uint32_t length);

// Ends the session's context if it has one.
void dsec_free_context(log_conn_cb* s);
// Attribute 2 of the session's context: sets LCCB_PROTECT_ASKED when it asks
// for protection. 0, or 0x70001 (the function named in *function).
std::uint32_t dsec_check_protect(log_conn_cb* s, const char** function, int* rc);
// Signs the session's open response group into its slot 0.
void dsec_sign_message(log_conn_cb* s);
// Checks a received group's signatures: stage 0 the first 32 bytes, stage 1
// from gh_first_off to the end. 0 good, -1 bad.
int dsec_verify_message(log_conn_cb* s, int stage);

// Builds the identity record of a network identity and a mapped one (or
// none), with a host part "LOCALHOST" replaced by this node's id text.
std::vector<std::uint8_t> make_identity_record(const std::string& network, const std::string& mapped);
// The network identity of a client whose security mechanism yields none.
inline constexpr const char* kUnauthenticatedIdentity = "UNAUTHENT";
// The identity a record names (its network identity), "" for none.
std::string identity_of_record(const std::uint8_t* record, std::uint32_t length);
