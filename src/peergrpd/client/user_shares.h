// What each local user holds of the client layer, so that no unprivileged
// user can starve the daemon or bury its logs: connections, output waiting
// for its clients, and the log lines its clients' input causes.
//
// Root (user 0) is never limited. Every other user holds at most
// MaxConnectionsPerUser() connections and kMaxQueuedOutputBytesPerUser bytes
// of unread output over all of them; the lines its clients cause pass at
// kLogLinesPerSecond after a first kLogBurst, and what is left out is
// counted and said by the next line that passes. A share outlives its
// user's connections, so that reconnecting does not renew a log budget (only
// local users the kernel names have shares). Dispatch thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

class LogBudget;

namespace user_shares {

inline constexpr int kDefaultConnectionsPerUser = 32;
inline constexpr std::size_t kMaxQueuedOutputBytesPerUser = 64u * 1024 * 1024;
inline constexpr double kLogLinesPerSecond = 10;
inline constexpr double kLogBurst = 100;

// The connections a user other than root may hold, so that no local user
// takes the daemon's descriptors from the others and from root.
int MaxConnectionsPerUser();

struct Share {
  Share();
  ~Share();
  int connections = 0;
  std::size_t queuedOutputBytes = 0;
  std::unique_ptr<LogBudget> log;
};

// The user's share; made when missing.
Share& Of(uid_t uid);
// The user's share when one exists, else null.
Share* Find(uid_t uid);

// A connection of the user begins or ends.
void ConnectionOpened(uid_t uid);
void ConnectionClosed(uid_t uid);
// Whether a further connection of the user is within its share (root: always).
bool MayConnect(uid_t uid);

// Output queued for (positive) or written to (negative) a client of the
// user; false when an increase takes the user beyond its share (nothing is
// counted then).
bool AddQueuedOutput(uid_t uid, long long delta);

// While one of these lives, the lines that would make error-log entries are
// taken as caused by a client of the user and pass through its budget; a
// line that passes after others were left out says how many. Nested
// contexts hide the outer one until they end. Root's lines always pass.
class ClientContext {
 public:
  explicit ClientContext(uid_t uid);
  ~ClientContext();
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

 private:
  bool had;
  uid_t saved;
};

// Installs the budget into the trace stream (once, at start-up; idempotent).
void InstallLogGate();

// Forgets every share (tests).
void Reset();

}  // namespace user_shares
