#include "peergrpd/client/user_shares.h"

#include <map>
#include <string>

#include "hb_common/util/rate_budget.h"
#include "peergrpd/runtime/trace_stream.h"

namespace user_shares {

namespace {
std::map<uid_t, std::unique_ptr<Share>>& shares() {
  static auto* s = new std::map<uid_t, std::unique_ptr<Share>>;
  return *s;
}

}  // namespace

Share::Share() : log(std::make_unique<LogBudget>(kLogLinesPerSecond, kLogBurst)) {}
Share::~Share() = default;

int MaxConnectionsPerUser() { return kDefaultConnectionsPerUser; }

Share& Of(uid_t uid) {
  auto& slot = shares()[uid];
  if (!slot) slot = std::make_unique<Share>();
  return *slot;
}

Share* Find(uid_t uid) {
  auto it = shares().find(uid);
  return it == shares().end() ? nullptr : it->second.get();
}

void ConnectionOpened(uid_t uid) { ++Of(uid).connections; }

void ConnectionClosed(uid_t uid) {
  Share* s = Find(uid);
  if (!s) return;
  if (s->connections > 0) --s->connections;
}

bool MayConnect(uid_t uid) {
  if (uid == 0) return true;
  Share* s = Find(uid);
  return !s || s->connections < MaxConnectionsPerUser();
}

bool AddQueuedOutput(uid_t uid, long long delta) {
  Share& s = Of(uid);
  if (delta > 0) {
    if (uid != 0 && s.queuedOutputBytes + static_cast<std::size_t>(delta) > kMaxQueuedOutputBytesPerUser) return false;
    s.queuedOutputBytes += static_cast<std::size_t>(delta);
    return true;
  }
  std::size_t down = static_cast<std::size_t>(-delta);
  s.queuedOutputBytes = down > s.queuedOutputBytes ? 0 : s.queuedOutputBytes - down;
  return true;
}

namespace {
bool gInContext = false;
uid_t gContextUid = 0;

bool gate(std::string* note) {
  if (!gInContext || gContextUid == 0) return true;
  unsigned long leftOut = 0;
  if (!Of(gContextUid).log->allow(leftOut)) return false;
  if (leftOut > 0)
    *note = "(" + std::to_string(leftOut) + " earlier lines caused by clients of user " +
            std::to_string(static_cast<unsigned>(gContextUid)) + " were left out) ";
  return true;
}
}  // namespace

ClientContext::ClientContext(uid_t uid) : had(gInContext), saved(gContextUid) {
  gInContext = true;
  gContextUid = uid;
}

ClientContext::~ClientContext() {
  gInContext = had;
  gContextUid = saved;
}

void InstallLogGate() { SetErrorLineGate(gate); }

void Reset() { shares().clear(); }

}  // namespace user_shares
