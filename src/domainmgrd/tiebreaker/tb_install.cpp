#include "domainmgrd/tiebreaker/tb_install.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "domainmgrd/tiebreaker/tb_rules.h"

namespace dmg {

namespace {

// Held shared while a call uses a tie-breaker, exclusively while the class
// is taken away, so no call runs on a deleted resource. Calls never nest.
std::shared_mutex& class_mu() {
  static std::shared_mutex m;
  return m;
}

int debug_enabled(int level) { return chkdbglevel(level); }
void debug_write(int level, const char* format, va_list ap) {
  char b[1024];
  std::vsnprintf(b, sizeof b, format, ap);
  debugf(level, "%s", b);
}
const tb_debug_hooks kDebugHooks = {debug_enabled, debug_write};

TieBreakerRcp* find(const std::string& name) {
  TieBreakerRccp* c = pTieBreakerRccp.load();
  return c ? c->findRcpByName(name.c_str()) : nullptr;
}

// The change applied: the new tie-breaker is activated beside the one in
// force, and its failure refuses the change (the caller is told why).
void apply_tie_breaker(const std::string&, const std::string& to) {
  if (!pCurrentDomain.load()) return;
  std::shared_lock<std::shared_mutex> g(class_mu());
  if (TieBreakerRcp* now = find(to)) now->activate();
}

// The change aborted: what its apply activated goes again. A failure
// passes on: the abort reports it.
void abort_tie_breaker(const std::string& from, const std::string& to) {
  if (!pCurrentDomain.load()) return;
  std::shared_lock<std::shared_mutex> g(class_mu());
  if (to != from)
    if (TieBreakerRcp* t = find(to)) t->deactivate();
}

// The change committed: the one it replaced goes; the new one was activated
// when the change was applied (a node that applied it before it was online
// in the domain activates it now). A failed deactivation passes on: the
// node's commit fails with it, and the daemon starts again in step.
void follow_tie_breaker(const std::string& from, const std::string& to) {
  Domain* d = pCurrentDomain.load();
  if (!d) return;
  d->unschedReEvalOpQuorumState();
  {
    std::shared_lock<std::shared_mutex> g(class_mu());
    if (from != to)
      if (TieBreakerRcp* old = find(from)) old->deactivate();
    if (TieBreakerRcp* now = find(to))
      if (!now->isActive()) try {
          now->activate();
        } catch (const std::exception& e) {
          trace_error("tie-breaker %s: activation: %s", to.c_str(), e.what());
        }
  }
  // The pending re-evaluation was cancelled with the old tie-breaker: a half
  // in a tie would keep what the old one decided, or stay undecided for good,
  // until the membership next changes. So the new one is asked at once;
  // scheduled, outside the update being committed, as the evaluation may
  // reserve.
  d->schedReEvalOpQuorumState(0);
}

}  // namespace

norq_rmf2v::RMRccp* initTieBreakerClass(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp) {
  auto* c = new TieBreakerRccp(name, type, rmcp, nullptr);
  std::unique_lock<std::shared_mutex> g(class_mu());
  if (!pTieBreakerRccp.load()) pTieBreakerRccp = c;
  return c;
}

void install_tie_breaker_class() {
  register_tie_breaker_class();
  tb_set_message_table(&messages());
  tb_set_debug_hooks(&kDebugHooks);
  PeerNodeHooks& n = peer_node_hooks();
  n.tieBreakerApplied = apply_tie_breaker;
  n.tieBreakerAborted = abort_tie_breaker;
  n.tieBreakerChanged = follow_tie_breaker;
  n.tieBreakerExists = tieBreakerExists;
}

bool tieBreakerExists(const std::string& name) {
  std::shared_lock<std::shared_mutex> g(class_mu());
  return find(name) != nullptr;
}

std::string domainTieBreaker() {
  PeerNodeRccp* n = pPeerNodeRccp.load();
  if (!n) return "";
  std::string name = n->getOpQuorumTieBreaker();
  return !name.empty() && tieBreakerExists(name) ? name : "";
}

int reserveTieBreaker(const std::string& name) {
  std::shared_lock<std::shared_mutex> g(class_mu());
  TieBreakerRcp* t = find(name);
  return t ? t->reserve() : static_cast<int>(TB_RESERVE_DENIED);
}

void releaseTieBreaker(const std::string& name) {
  std::shared_lock<std::shared_mutex> g(class_mu());
  if (TieBreakerRcp* t = find(name)) t->release();
}

int tieBreakerReEvalSeconds(const std::string& name) {
  std::shared_lock<std::shared_mutex> g(class_mu());
  TieBreakerRcp* t = find(name);
  return t ? reeval_seconds(t->getHeartbeatPeriod(), t->getPostReserveWaitTime()) : 5;
}

void activateTieBreaker(const std::string& name) {
  std::shared_lock<std::shared_mutex> g(class_mu());
  if (TieBreakerRcp* t = find(name)) t->activate();
}

void deactivateTieBreaker(const std::string& name) {
  std::shared_lock<std::shared_mutex> g(class_mu());
  if (TieBreakerRcp* t = find(name)) t->deactivate();
}

void createTieBreakerClass(norq_rmf2v::RMVerUpd* vu) {
  TieBreakerRccp* old = nullptr;
  {
    std::unique_lock<std::shared_mutex> g(class_mu());
    TieBreakerRccp* c = pTieBreakerRccp.load();
    if (c && c->getTable()) return;
    old = pTieBreakerRccp.exchange(nullptr);
  }
  delete old;  // made for a request while in no domain: it has no tables
  auto* c = new TieBreakerRccp(kTieBreakerClass, RM_OBJECT_BASIC, vu->getRmcp(), vu);
  std::unique_lock<std::shared_mutex> g(class_mu());
  pTieBreakerRccp = c;
}

void deleteTieBreakerClass() {
  TieBreakerRccp* c;
  {
    std::unique_lock<std::shared_mutex> g(class_mu());
    c = pTieBreakerRccp.exchange(nullptr);
  }
  delete c;
}

}  // namespace dmg
