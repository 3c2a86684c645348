/*
 * Decides whether a new client connection may be taken, and keeps count of the bytes each
 * connection holds in unread answers and half-read groups. client_admit only tests the bounds;
 * client_usage_attach then counts the connection, client_usage_established ends its set-up, and
 * client_usage_detach takes everything back and frees the record. Bytes go through add and remove,
 * which keep the connection, its owner's account and the total in step. All of it rests on one
 * state made on first use and guarded by no lock, so calls must not overlap.
 */
#include "tavd/limits/client_limits.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavd/base/test_settings.h"
#include "tavd/core/trace_points.h"
#include "tavd/limits/known_addresses.h"
#include "tavd/log/log.h"

struct client_usage {
  client_owner owner;
  std::uint32_t session = 0;
  std::uint64_t out = 0;   // answers queued or being built, not yet written
  std::uint64_t in = 0;    // bytes of a group still being read
  std::uint64_t peak = 0;  // the most it held since it last held nothing
  // Never cleared once set: from then on client_output_fits and client_input_now turn down more
  // bytes for this connection.
  bool over = false;
  bool unknown_setup = false;  // counted among the unknown addresses' set-ups
  std::uint32_t source = 0;    // its address's subnet (host order), for the set-up share
  // Owned by the record: client_scratch replaces it and client_usage_detach frees it.
  std::uint8_t* scratch = nullptr;
};

namespace {

// Memory a connection gives back from this much on is returned to the system.
constexpr std::uint64_t kTrimFrom = 1u << 20;
// A refused or dropped connection is written to the default log in the
// bounds' own words: no catalog message says that a user's share was reached
// (2610-203 is the descriptor limit's), and a connection cut without a word
// leaves its owner and the administrator guessing why. At most one line per
// owner every ten seconds, so that a flood of refused connections does not
// fill the log in its turn.
constexpr std::time_t kNoteEvery = 10;

// The tcp flag sits above the 32 id bits, so a uid and an address with the same number get
// separate accounts: id 1000 gives 1000 for a local user and 4294968296 for a TCP client.
std::uint64_t key_of(const client_owner& o) { return (std::uint64_t{o.tcp} << 32) | o.id; }

struct owner_account {
  int sessions = 0;
  // The sum of out and in over the owner's connections; it stays 0 for root, whose sessions are
  // counted but whose bytes are not.
  std::uint64_t bytes = 0;
};

struct refusal_note {
  std::time_t last = 0;
  unsigned since = 0;  // refusals not written since then
};

struct state {
  client_limit_settings settings;
  std::map<std::uint64_t, owner_account> owners;
  // Kept apart from owners because a refused client may hold no session and so have no account.
  std::map<std::uint64_t, refusal_note> notes;
  std::uint64_t total = 0;  // every owner but root
  int unknown_setup = 0;    // TCP connections of unknown addresses in set-up
  // Attach appends here and nothing reorders it, so the front is the oldest; setup_to_replace
  // depends on that.
  std::vector<client_usage*> in_setup;  // those connections, oldest first
  refusal_note setup_note;  // one for every unknown address: they may be many
  refusal_note replace_note;
};

std::optional<state> g;

std::uint64_t setting(const char* name, std::uint64_t dflt) { return tavd_test_settings::number(name, dflt); }

state& st() {
  // The settings are read once, when the state is made; a later change to them has no effect until
  // client_limits_reset_for_testing drops the state.
  if (!g) {
    g.emplace();
    client_limit_settings& s = g->settings;
    s.sessions_per_user = static_cast<int>(setting("KZ_TAV_MAX_SESSIONS_PER_USER", 32));
    s.root_reserve = static_cast<int>(setting("KZ_TAV_ROOT_RESERVE", 32));
    s.session_output = setting("KZ_TAV_MAX_SESSION_OUTPUT", 16777216);
    s.user_buffered = setting("KZ_TAV_MAX_USER_BUFFERED", 33554432);
    s.total_buffered = setting("KZ_TAV_MAX_BUFFERED", 134217728);
    s.unknown_setup = static_cast<int>(setting("KZ_TAV_MAX_UNKNOWN_SETUP", 32));
    s.unknown_setup_per_source = static_cast<int>(setting("KZ_TAV_MAX_UNKNOWN_SETUP_PER_SOURCE", 8));
    s.unknown_setup_prefix = static_cast<int>(setting("KZ_TAV_UNKNOWN_SETUP_PREFIX", 32));
  }
  return *g;
}

std::string owner_text(const client_owner& o) {
  if (!o.tcp) return "user " + std::to_string(o.id);
  char a[INET_ADDRSTRLEN] = "?";
  // The id of a TCP owner is already in network order, as in_addr wants it.
  in_addr x{o.id};
  ::inet_ntop(AF_INET, &x, a, sizeof a);
  return std::string("TCP clients of ") + a;
}

owner_account* account_of(const client_usage* u) {
  auto it = st().owners.find(key_of(u->owner));
  return it == st().owners.end() ? nullptr : &it->second;
}

// Whether n more bytes fit the owner's and everybody's share.
bool shares_fit(const client_usage* u, std::uint64_t n) {
  // Root is exempt from the owner's and the common share, but client_output_fits still holds it to
  // the bound for one connection.
  if (u->owner.root()) return true;
  const owner_account* a = account_of(u);
  std::uint64_t mine = a ? a->bytes : 0;
  return mine + n <= st().settings.user_buffered && st().total + n <= st().settings.total_buffered;
}

// Tests nothing; a caller that must respect the shares asks shares_fit first. The peak is raised
// before the return for root, so root's connections lead to a trim as well.
void add(client_usage* u, std::uint64_t n, std::uint64_t client_usage::*field) {
  u->*field += n;
  std::uint64_t held = u->out + u->in;
  if (held > u->peak) u->peak = held;
  if (u->owner.root()) return;
  if (owner_account* a = account_of(u)) a->bytes += n;
  st().total += n;
}

void remove(client_usage* u, std::uint64_t n, std::uint64_t client_usage::*field) {
  // Cutting n to what the connection really holds keeps the owner's account and the total from
  // losing bytes that belong to other connections.
  if (n > u->*field) n = u->*field;
  u->*field -= n;
  if (!u->owner.root()) {
    // The counts are unsigned: going below 0 would wrap to a huge number and make the share look
    // full for good.
    if (owner_account* a = account_of(u)) a->bytes -= n < a->bytes ? n : a->bytes;
    st().total -= n < st().total ? n : st().total;
  }
}

// Memory freed in many small pieces stays with the process until trimmed.
void give_back_if_much(client_usage* u) {
  // Trimming walks the heap, so it waits until the connection holds nothing and had held at least
  // 1 MiB. Resetting the peak means that it must grow that large again before the next trim.
  if (u->out + u->in != 0 || u->peak < kTrimFrom) return;
  u->peak = 0;
  ::malloc_trim(0);
}

void mark_over(client_usage* u, const char* what, std::uint64_t n) {
  // Only the first overrun is logged; later calls for the same connection return here.
  if (u->over) return;
  u->over = true;
  const client_limit_settings& s = st().settings;
  const owner_account* a = account_of(u);
  log_text(LOG_DEST_STDERR, TAVD_HERE,
           "The client connection of session %u (%s) is closed: %llu more bytes of %s would take it past its "
           "share (the connection holds %llu, its owner %llu of %llu, all users %llu of %llu; one connection "
           "may leave %llu unread).",
           u->session, owner_text(u->owner).c_str(), static_cast<unsigned long long>(n), what,
           static_cast<unsigned long long>(u->out + u->in), static_cast<unsigned long long>(a ? a->bytes : 0),
           static_cast<unsigned long long>(s.user_buffered), static_cast<unsigned long long>(st().total),
           static_cast<unsigned long long>(s.total_buffered), static_cast<unsigned long long>(s.session_output));
}

// Whether a line is due (at most one every ten seconds, counting those held back).
bool note_due(refusal_note& n) {
  std::time_t now = std::time(nullptr);
  // With refusals at seconds 100, 103, 109 and 110, the first is written, the next two are
  // counted, and the last is written (110 - 100 is not below 10) with "2 more".
  if (n.last && now - n.last < kNoteEvery) {
    ++n.since;
    return false;
  }
  n.last = now;
  return true;
}

std::string since_text(refusal_note& n, const char* what) {
  std::string t = n.since ? " (" + std::to_string(n.since) + " more " + what + " since the last such line)" : "";
  // Reading the count also clears it, so call this only when the line is really being written.
  n.since = 0;
  return t;
}

void note_refusal(const client_owner& o, const char* why, refusal_note* shared = nullptr) {
  // A shared note makes all owners that use it count against one line per ten seconds, instead of
  // one line each.
  refusal_note& n = shared ? *shared : st().notes[key_of(o)];
  if (!note_due(n)) return;
  log_text(LOG_DEST_STDERR, TAVD_HERE, "A client connection of %s is refused: %s%s.", owner_text(o).c_str(), why,
           since_text(n, "refused").c_str());
  // Owners that come and go must not make this grow without end.
  if (st().notes.size() > 256) st().notes.clear();
}

// The subnet an address counts in for the set-up share (host order).
std::uint32_t source_of(const client_owner& o) {
  int prefix = st().settings.unknown_setup_prefix;
  // A prefix of 24 gives ~0x000000FF = 0xFFFFFF00, so addresses differing only in the last eight
  // bits count as one source. 32 is handled apart because shifting a 32-bit value by 32 is
  // undefined.
  std::uint32_t mask = prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
  return ntohl(o.id) & mask;
}

std::string source_text(const client_owner& o) {
  std::string t = owner_text(o);
  int prefix = st().settings.unknown_setup_prefix;
  return prefix < 32 ? t + " (subnet /" + std::to_string(prefix) + ")" : t;
}

int in_setup_of(std::uint32_t source) {
  const auto& v = st().in_setup;
  return static_cast<int>(std::count_if(v.begin(), v.end(), [&](const client_usage* u) { return u->source == source; }));
}

// The oldest connection of the source that holds most set-up places (of
// sources holding as many, the one with the oldest connection), when
// `source` holds fewer than that one; else none.
client_usage* setup_to_replace(int mine) {
  std::vector<std::pair<std::uint32_t, int>> held;  // in the order of their oldest connection
  for (const client_usage* u : st().in_setup) {
    auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == u->source; });
    if (it == held.end()) held.emplace_back(u->source, 1);
    else ++it->second;
  }
  // max_element returns the first of equal counts, and held is in order of oldest connection,
  // which settles ties. For sources A, B, B, A, C the counts are A 2, B 2, C 1: a newcomer whose
  // source holds 1 displaces A's first connection, one whose source holds 2 displaces nobody.
  auto most = std::max_element(held.begin(), held.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == held.end() || mine >= most->second) return nullptr;
  for (client_usage* u : st().in_setup)
    if (u->source == most->first) return u;
  return nullptr;
}

}  // namespace

// Type 'I' is a TCP connection, identified by its peer address; any other type is asked for the
// uid of the peer process. If the address can't be read, the id and the known flag keep their
// defaults.
client_owner client_owner_of(int fd, char type) {
  client_owner o;
  if (type == 'I') {
    o.tcp = true;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET) {
      o.id = a.sin_addr.s_addr;
      o.known = known_address(o.id);
    }
    return o;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed lookup yields the highest uid rather than the 0 that cred starts with, which is
  // root's.
  o.id = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.uid : 0xFFFFFFFFu;
  return o;
}

const client_limit_settings& client_limits() { return st().settings; }

void client_limits_reset_for_testing() { g.reset(); }

// Counts nothing itself: an admitted connection weighs on later calls only after
// client_usage_attach. When *replaced comes back as something other than kNoSession, the caller
// has to close that session, since its place stays counted until then.
client_admission client_admit(const client_owner& o, int fd, int fd_limit, std::uint32_t* replaced) {
  if (replaced) *replaced = kNoSession;
  if (o.root()) return client_admission::admitted;
  const client_limit_settings& s = st().settings;
  // With a limit of 1024 and a reserve of 32, descriptor 991 is still admitted and 992 is refused.
  if (fd >= fd_limit - s.root_reserve) {
    note_refusal(o, ("the descriptors from " + std::to_string(fd_limit - s.root_reserve) + " up are kept for root")
                        .c_str());
    return client_admission::reserved_for_root;
  }
  auto it = st().owners.find(key_of(o));
  if (it != st().owners.end() && it->second.sessions >= s.sessions_per_user) {
    note_refusal(o, ("it holds " + std::to_string(it->second.sessions) + " sessions, the most one user may").c_str());
    return client_admission::user_full;
  }
  // The remaining bounds concern only strangers, the owners that attach counts as being in set-up.
  if (!o.stranger()) return client_admission::admitted;
  std::uint32_t source = source_of(o);
  int mine = in_setup_of(source);
  if (mine >= s.unknown_setup_per_source) {
    note_refusal(o,
                 (source_text(o) + " has " + std::to_string(mine) +
                  " connections still in session set-up, the most one source outside this daemon's domains may")
                     .c_str());
    return client_admission::source_full;
  }
  if (st().unknown_setup < s.unknown_setup) return client_admission::admitted;
  // A caller that passes no replaced pointer can't be told whom to close, so for it full set-up
  // places always mean a refusal.
  client_usage* oldest = replaced ? setup_to_replace(mine) : nullptr;
  if (!oldest) {
    note_refusal(o,
                 (std::to_string(st().unknown_setup) +
                  " connections from addresses that are no node of this daemon's domains are still in session "
                  "set-up, the most there may be, and its source holds as many of them as any")
                     .c_str(),
                 &st().setup_note);
    return client_admission::setup_full;
  }
  refusal_note& n = st().replace_note;
  // Only the log line is held back here; the replacement takes place either way.
  if (note_due(n))
    log_text(LOG_DEST_STDERR, TAVD_HERE,
             "The client connection of session %u (%s) is closed in session set-up: the %d set-up places of "
             "addresses outside this daemon's domains are full, and a connection of %s, which holds fewer of "
             "them, takes its place%s.",
             oldest->session, source_text(oldest->owner).c_str(), s.unknown_setup, source_text(o).c_str(),
             since_text(n, "replaced").c_str());
  *replaced = oldest->session;
  return client_admission::admitted;
}

client_usage* client_usage_attach(const client_owner& o, std::uint32_t session_index) {
  auto* u = new client_usage;
  u->owner = o;
  u->session = session_index;
  // Creates the account on the owner's first session; detach erases it with the last one.
  ++st().owners[key_of(o)].sessions;
  if (o.stranger()) {
    u->unknown_setup = true;
    u->source = source_of(o);
    ++st().unknown_setup;
    st().in_setup.push_back(u);
  }
  return u;
}

// May be called more than once: the flag ensures that the place is given back a single time.
void client_usage_established(client_usage* u) {
  if (!u || !u->unknown_setup) return;
  u->unknown_setup = false;
  --st().unknown_setup;
  auto& v = st().in_setup;
  v.erase(std::remove(v.begin(), v.end(), u), v.end());
}

void client_usage_detach(client_usage* u) {
  if (!u) return;
  // Takes the record off the set-up list before it is deleted, or in_setup would keep a dangling
  // pointer. The bytes likewise go back while the owner's account still exists.
  client_usage_established(u);
  remove(u, u->out, &client_usage::out);
  remove(u, u->in, &client_usage::in);
  give_back_if_much(u);
  auto it = st().owners.find(key_of(u->owner));
  if (it != st().owners.end() && --it->second.sessions <= 0) st().owners.erase(it);
  std::free(u->scratch);
  delete u;
}

// Success also reserves the n bytes, so the caller must hand them back through client_output_gone
// and not add them again. A failure reserves nothing and marks the connection as over.
bool client_output_fits(client_usage* u, std::size_t n) {
  if (!u) return true;
  if (u->over) return false;
  if (u->out + n > st().settings.session_output || !shares_fit(u, n)) {
    mark_over(u, "answers", n);
    return false;
  }
  add(u, n, &client_usage::out);
  return true;
}

// Counts bytes without testing any bound, so a connection can pass its share here; the next
// client_output_fits then fails.
void client_output_add(client_usage* u, std::size_t n) {
  if (u) add(u, n, &client_usage::out);
}

void client_output_gone(client_usage* u, std::size_t n) {
  if (!u) return;
  remove(u, n, &client_usage::out);
  give_back_if_much(u);
}

bool client_input_now(client_usage* u, std::size_t bytes) {
  if (!u) return true;
  // bytes is the whole amount the group holds now, not an increase. With 100 counted, a call with
  // 300 adds 200, and a call with 0 releases everything.
  if (bytes <= u->in) {
    remove(u, u->in - bytes, &client_usage::in);
    give_back_if_much(u);
    return !u->over;
  }
  std::uint64_t more = bytes - u->in;
  if (u->over || !shares_fit(u, more)) {
    mark_over(u, "a command group", more);
    return false;
  }
  add(u, more, &client_usage::in);
  return true;
}

bool client_usage_root(const client_usage* u) { return u && u->owner.root(); }

bool client_usage_over(const client_usage* u) { return u && u->over; }

// Marks the connection as over for a reason the caller words itself; if it is already over, the
// earlier log line stands.
void client_usage_cut(client_usage* u, const char* what) {
  if (!u || u->over) return;
  u->over = true;
  log_text(LOG_DEST_STDERR, TAVD_HERE, "The client connection of session %u (%s) is closed: it holds %s.", u->session,
           owner_text(u->owner).c_str(), what);
}

std::uint8_t* client_scratch(client_usage* u, std::size_t n) {
  // The previous buffer dies here, so a pointer from an earlier call must no longer be used. The
  // new one is zeroed, and a size of 0 still allocates one byte, so that null can only mean a
  // failed allocation.
  std::free(u->scratch);
  u->scratch = static_cast<std::uint8_t*>(std::calloc(1, n ? n : 1));
  TAVD_ASSERT(u->scratch, static_cast<long>(n), 0, "scratch response buffer");
  return u->scratch;
}

std::uint64_t client_usage_output(const client_usage* u) { return u ? u->out : 0; }
std::uint64_t client_usage_input(const client_usage* u) { return u ? u->in : 0; }

std::uint64_t client_owner_buffered(const client_owner& o) {
  // Looks up with find, because operator[] would leave an empty account behind for every owner
  // asked about.
  auto it = st().owners.find(key_of(o));
  return it == st().owners.end() ? 0 : it->second.bytes;
}

int client_owner_sessions(const client_owner& o) {
  auto it = st().owners.find(key_of(o));
  return it == st().owners.end() ? 0 : it->second.sessions;
}

std::uint64_t client_total_buffered() { return st().total; }

int client_unknown_in_setup() { return st().unknown_setup; }

// Counts the whole subnet of the owner's address, as client_admit does, not just that address.
int client_unknown_in_setup(const client_owner& o) { return in_setup_of(source_of(o)); }
