// Client sockets and connections: the local listening socket (anyone may
// connect; who they are comes from the kernel at authentication, never from
// what they send), the TCP listener (only when enabled, on every local
// address), accepting a connection into a session, reading framed groups with
// their signature blocks, writing response groups without blocking the loop,
// closing, and pruning the socket files that dead client processes left in
// the temporary directory. Main thread.
//
// Test settings (base/test_settings.h, docs/tests.md):
//   "KZ_TAV_TCP_ADDRESS"    the one IPv4 address the TCP listener binds
//   "KZ_TAV_SETUP_TIMEOUT"  seconds a connection may take to finish session
//                           set-up before it is closed, in place of 60 (1..3600)
#pragma once

#include <cstddef>
#include <cstdint>

struct log_conn_cb;

inline constexpr int kAcceptFdLimit = 232;           // descriptors from here up are refused
// The largest command group the daemon buffers for a client other than root:
// a user's connections would otherwise each make it hold up to 4 GiB of what
// the length word announces. Root's groups are bounded by their length word
// alone, as the daemon's own administrator asks what it needs.
inline constexpr std::uint32_t kMaxClientGroup = 4194304;

extern int cci_unix_listener;
extern int daemon_server_socket;  // the TCP listener, -1 when closed
extern std::uint32_t cci_remote_clients;

void cci_make_Unix_server();
void cci_make_Internet_server(int retry);
void cci_rm_Internet_server();
// Returns the new session, or null.
log_conn_cb* common_accept(int fd, char type);

void cci_read_client_soc(std::uintptr_t session);
void cci_send_rsp(log_conn_cb* s);
void close_client_conn(log_conn_cb* s);

// Prunes once (interval 0) or now and then every `interval` seconds.
void cci_prune_client_sock_files(double interval);

// Where a complete command group goes (the session layer); the callee owns
// the buffer (std::free). 0, or -1 to close the connection.
extern int (*cci_group_handler)(log_conn_cb* s, std::uint8_t* group, std::uint32_t length);
// A session that took too long over its set-up is closed (state below 7).
extern unsigned (*cci_session_state)(const log_conn_cb* s);

// Every live session with a descriptor, in index order (for status reports
// and scope checks). fn may not close sessions.
template <class Fn>
void cci_for_each_session(Fn fn);

// Implementation of the iteration above.
log_conn_cb* cci_session_at(std::uint16_t index);
std::uint32_t cci_session_slots();
template <class Fn>
void cci_for_each_session(Fn fn) {
  for (std::uint32_t i = 0; i < cci_session_slots(); ++i)
    if (log_conn_cb* s = cci_session_at(static_cast<std::uint16_t>(i))) fn(s);
}
