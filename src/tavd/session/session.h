// Session set-up: the dialogue a client goes through before it may send
// commands (start session, version negotiation, methods, authentication on
// the security thread, for newer versions the protection check that turns
// signing on, the session information that fixes the scope), the message
// authentication policy, and the closing of sessions whose scope went away.
// Main thread.
//
// States (lccb_session_state):
//   1 start session (1)      2 version negotiation (0x2c)
//   3 methods (0x2d) or authenticate (2)     4 authenticate (2)
//   5 protection check (0x01000037, versions 0x12 and later)
//   6 session information (0x2e)     7 established: command groups
//
// The sequence number of every command group is checked at every version:
// all versions carry it. TCP sessions of versions 0x12 and later are signed
// whenever both ends can (the host mechanism gives both a key), unless the
// policy is Disabled; a TCP client of an older version cannot sign and gets
// an unsigned session under Enabled, and is disconnected after its
// authentication under Required.
#pragma once

#include <cstdint>
#include <vector>

struct log_conn_cb;

void tavd_session_register();  // sets the connection layer's and security thread's hooks

// Called with a complete group in the daemon's byte order; owns the buffer.
// 0, or -1 when the connection must close.
int parse_cmd_msg(log_conn_cb* s, std::uint8_t* group, std::uint32_t length);

// Builds the answer to a set-up command, applies the state change a
// successful answer brings (not when advance is false: another
// authentication step follows), completes the response group and, after an
// error, marks the session to close once it is written.
void cci_queue_session_response(log_conn_cb* s, std::uint32_t code, std::uint32_t id,
                                 const std::vector<std::uint8_t>& data, bool advance, std::uint32_t error,
                                 const std::vector<std::uint8_t>& ced, std::uint32_t word56 = 0,
                                 std::uint32_t word60 = 0);

// Scope bits for session options in the daemon's present domain state, 0
// when that scope is not available.
std::uint32_t get_session_scope(std::uint32_t options);
// Non-zero when the session breaks the message authentication policy.
int check_msg_policy(const log_conn_cb* s);
// After the domain state changed: closes sessions whose scope changed.
void cci_check_sessions();
