// Each client's share of the daemon: how many sessions one user may hold, the
// descriptors kept for root, and how much a connection, a user and all users
// together may leave buffered in the daemon (answers the client has not read,
// a command group it has only partly sent). A connection that would go past
// a bound is dropped; root's connections are bounded only per connection and
// never count against anybody else's share, so no other user can crowd root
// out. Main thread.
//
// Owners: a local connection belongs to the user the kernel names for its
// peer (SO_PEERCRED); a TCP connection to its source address, since its user
// is known only after authentication: all TCP connections from one address
// share one share, and none of them counts as root.
//
// Connections still in session set-up have a time-out (cci.h), and TCP
// connections from addresses the daemon does not know (known_addresses.h)
// share a bound of their own while they are: nothing but that bound and the
// time-out holds whoever is not yet authenticated, so a peer that opens
// connections and sends nothing takes no room from the domain's nodes, its
// management servers, local users or root. Those slots are shared fairly
// among the sources (an address, or a subnet of a configurable width): no
// source holds more than its share, and when the slots are full a connection
// from a source holding fewer than the one holding most replaces that
// source's oldest, so a trusted host outside the domains (a management server
// being set up, a host defining a domain, a node being added) gets in however
// many addresses keep the slots full.
//
// Established sessions have no idle time-out: a session that waits for the
// events it registered is idle by design, for days. The session bound per user
// keeps idle sessions from adding up.
//
// The bounds are fixed; tests make them small with test settings
// (base/test_settings.h, docs/tests.md; a value out of range ends the start-up):
//   "KZ_TAV_MAX_SESSIONS_PER_USER"  sessions one user other than root may hold,
//                                   default 32 (1..231)
//   "KZ_TAV_ROOT_RESERVE"           descriptors below the daemon's limit (232)
//                                   that only root's local connections may use,
//                                   default 32 (0..200)
//   "KZ_TAV_MAX_SESSION_OUTPUT"     bytes of answers one connection may leave
//                                   unread, root's too, default 16777216
//                                   (65536..4294967295)
//   "KZ_TAV_MAX_USER_BUFFERED"      bytes one user other than root may have
//                                   buffered in all (unread answers and partly
//                                   read groups), default 33554432
//   "KZ_TAV_MAX_BUFFERED"           the same for all users other than root
//                                   together, default 134217728
//   "KZ_TAV_MAX_UNKNOWN_SETUP"      TCP connections from addresses the daemon
//                                   does not know that may be in session set-up
//                                   at once, default 32 (1..200)
//   "KZ_TAV_MAX_UNKNOWN_SETUP_PER_SOURCE"
//                                   of those, the most one source may hold,
//                                   default 8 (1..200)
//   "KZ_TAV_UNKNOWN_SETUP_PREFIX"   the width of the subnet that counts as one
//                                   source, default 32: each address (8..32)
// The two buffered bounds take values from 65536 up.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_owner {
  bool tcp = false;
  std::uint32_t id = 0;  // user id, or the IPv4 address (network order)
  bool known = false;    // a TCP owner whose address the daemon knows
  bool root() const { return !tcp && id == 0; }
  bool stranger() const { return tcp && !known; }
};

// The owner of a new connection ('U' local, 'I' TCP). A local peer whose
// credentials the kernel does not give counts as a user of its own (never root).
// A TCP peer's address is looked up among the known ones.
client_owner client_owner_of(int fd, char type);

struct client_limit_settings {
  int sessions_per_user = 32;
  int root_reserve = 32;
  std::uint64_t session_output = 16777216;
  std::uint64_t user_buffered = 33554432;
  std::uint64_t total_buffered = 134217728;
  int unknown_setup = 32;
  int unknown_setup_per_source = 8;
  int unknown_setup_prefix = 32;
};
// Read from the environment on first use.
const client_limit_settings& client_limits();
// Reads the settings again and forgets every owner (tests in one process).
void client_limits_reset_for_testing();

// Whether a new connection of `owner` on descriptor fd may have a session;
// fd_limit is the first descriptor the daemon serves no client on, the last
// root_reserve below it are root's. A refusal is written to the default log
// (at most one line per owner every ten seconds, counting the refusals in
// between). When the set-up slots of unknown addresses are full and the
// owner's source holds fewer of them than the source holding most, the
// connection is admitted in place of that source's oldest: *replaced is then
// the session index of the connection the caller must close first (without
// `replaced` such a connection is refused instead); else kNoSession.
inline constexpr std::uint32_t kNoSession = 0xFFFFFFFFu;
enum class client_admission { admitted, user_full, reserved_for_root, setup_full, source_full };
client_admission client_admit(const client_owner& owner, int fd, int fd_limit, std::uint32_t* replaced = nullptr);

// One connection's account. Null accounts (a peer's logical connection)
// are accepted everywhere and bound nothing.
struct client_usage;
client_usage* client_usage_attach(const client_owner& owner, std::uint32_t session_index);
// Gives back what the connection held (memory goes back to the system when
// it was much) and frees the account.
void client_usage_detach(client_usage* u);
// The connection finished its session set-up: it no longer counts among
// those still in set-up.
void client_usage_established(client_usage* u);

// n more bytes of answers: false, counting nothing, when they would take the
// connection, its user or all users past a bound; the account is then over
// (and says so in the default log once) and the connection must be dropped.
bool client_output_fits(client_usage* u, std::size_t n);
// n more bytes counted whatever the bounds (a completed group's header and
// signatures).
void client_output_add(client_usage* u, std::size_t n);
// n bytes written to the client or discarded.
void client_output_gone(client_usage* u, std::size_t n);
// The connection now buffers `bytes` of a group it has not finished sending:
// false when that takes its user or all users past a bound (the account is
// then over).
bool client_input_now(client_usage* u, std::size_t bytes);
bool client_usage_over(const client_usage* u);
// The connection holds as much of something else as one connection may
// (`what` says what, for the default log's line): the account is over and
// the connection is dropped with its answers, as past its buffers' share.
void client_usage_cut(client_usage* u, const char* what);
// Whether the connection is root's local one (a null account is no one's).
bool client_usage_root(const client_usage* u);

// A buffer of n bytes that nothing sends, for the answers built for a
// connection that is over its bound; valid until the next call for the same
// account or its detach.
std::uint8_t* client_scratch(client_usage* u, std::size_t n);

// What the account holds now (status and tests).
std::uint64_t client_usage_output(const client_usage* u);
std::uint64_t client_usage_input(const client_usage* u);
// What the owner's connections hold in all, and how many there are.
std::uint64_t client_owner_buffered(const client_owner& owner);
int client_owner_sessions(const client_owner& owner);
// What all owners other than root hold.
std::uint64_t client_total_buffered();
// TCP connections from unknown addresses still in session set-up (of the
// owner's source only, when one is given).
int client_unknown_in_setup();
int client_unknown_in_setup(const client_owner& source);
