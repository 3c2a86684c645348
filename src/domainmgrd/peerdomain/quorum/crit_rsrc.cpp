/*
 * Turns a protection method into a dead man switch setting while this node owns critical
 * resources, and into a protection action when they must be given up. For the first,
 * protectCritRsrc reads owners and method, and updateCritRsrcProtection moves the switch from the
 * mode kept in g_protected to the wanted one. For the second, CritRsrcRelease::attempt runs
 * haltForCritRsrc and remembers whether it succeeded. Both paths look the method up in
 * critRsrcAction and reach the outside through crit_rsrc_seams.
 */
#include "domainmgrd/peerdomain/quorum/crit_rsrc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/gs_tuning.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "platform/kz_cu/cu_protect.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

constexpr int kDeadManStart = 556, kDeadManStop = 557;

// The halt mode in force, 0 when off. It is read and written back under protection_mutex, so two
// updates cannot both start from the same old mode.
std::atomic<int> g_protected{0};

int default_responsiveness(bool critical) {
  DomainMgrController* c = group_services().controller.load();
  // Without a controller the -1 counts as a refusal, which updateCritRsrcProtection raises as an
  // error.
  if (!c) return -1;
  return tuneGroupDaemon(*c, gsTuningSource(*c->host()),
                         critical ? DOMGR_GS_CRIT_RESPONSIVENESS : DOMGR_GS_NO_CRIT_RESPONSIVENESS, GSTuningApply::kLive);
}

// The platform's action; it returns only for the methods that leave the
// machine running, or when the kernel refused.
int default_protect(unsigned method) {
  int rc = cu_protect_crit_rsrc_1(method);
  if (rc != 0)
    trace_error("critical resources: the protection action of method %u failed: %s", method, std::strerror(errno));
  return rc;
}

}  // namespace

CritRsrcAction critRsrcAction(unsigned method) {
  switch (method) {
    case 1: return {1, DOMAINMGR_REBOOTOS_ER, false};
    case 2: return {2, DOMAINMGR_HALTOS_ER, false};
    case 3: return {3, DOMAINMGR_REBOOTOS_ER, true};
    case 4: return {4, DOMAINMGR_HALTOS_ER, true};
    // Method and halt mode are different numbers: method 6 is sent as mode 5, while method 5 falls
    // to the default and arms nothing.
    case 6: return {5, DOMAINMGR_EXITCS_ER, true};
    default: return {0, -1, true};
  }
}

std::string deadManSwitchText(int haltMode) {
  char b[32];
  std::snprintf(b, sizeof b, "-g %d -h %d", 10, haltMode);
  return b;
}

CritRsrcSeams& crit_rsrc_seams() {
  static CritRsrcSeams s{[](const char* subsystem, int code, const char* text) {
                           return SubsystemControl::sendReqSubsystem(subsystem, code, text);
                         },
                         default_responsiveness, default_protect};
  return s;
}

int updateCritRsrcProtection(bool hasOwners, unsigned method, int current) {
  const char* fn = "PeerDomainRcp::updateCritRsrcProtection";
  CritRsrcSeams& s = crit_rsrc_seams();
  int mode = hasOwners ? critRsrcAction(method).haltMode : 0;
  if (mode != 0) {
    // Responsiveness changes only on the way from or to 0. From 0 with method 3 it becomes
    // critical and 556 goes out with mode 3; a later method 6 sends only 556 with mode 5; when the
    // owners are gone, 557 is sent and then responsiveness is lowered.
    if (current == 0)
      if (int rc = s.responsiveness(true); rc != 0)
        throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "GSController::setOrChangeResponsiveness", rc);
    if (current != mode) {
      std::string text = deadManSwitchText(mode);
      int rc = s.request("kzpulsar", kDeadManStart, text.c_str());
      if (rc != 0) DMGException(fn, __LINE__, __FILE__, 27, 112, rc);
    }
    return mode;
  }
  if (current != 0) {
    int rc = s.request("kzpulsar", kDeadManStop, "");
    if (rc != 0) DMGException(fn, __LINE__, __FILE__, 27, 112, rc);
    if (int rc2 = s.responsiveness(false); rc2 != 0)
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "GSController::changeResponsiveness", rc2);
  }
  return 0;
}

CritRsrcOutcome haltForCritRsrc(unsigned method) {
  CritRsrcAction a = critRsrcAction(method);
  if (a.flushTrace) tr_flush_1();
  if (a.errlogEntry >= 0) log_error(a.errlogEntry, __FILE__, __LINE__, "1", 1, nullptr, 0);
  // The trace and the error-log entry come first because the action may not return. A method
  // without a halt mode reports NoAction whatever the result here.
  int rc = crit_rsrc_seams().protect(method);
  if (a.haltMode == 0) return CritRsrcOutcome::NoAction;
  return rc == 0 ? CritRsrcOutcome::GivenUp : CritRsrcOutcome::Failed;
}

bool CritRsrcRelease::attempt(unsigned method, CritRsrcOutcome* outcome) {
  if (given_.load() || busy_.exchange(true)) return false;
  CritRsrcOutcome o = CritRsrcOutcome::Failed;
  try {
    o = haltForCritRsrc(method);
  } catch (...) {
    busy_ = false;
    throw;
  }
  // Failed and NoAction leave given_ unset, so a later call may act in the same loss.
  if (o == CritRsrcOutcome::GivenUp) given_ = true;
  busy_ = false;
  if (outcome) *outcome = o;
  return true;
}

unsigned localCritRsrcMethod() {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (!c) return 0;
  // A node method of 0 means none of its own: with 0 on the node and 3 on the class the result is
  // 3.
  if (c->getRmcp())
    if (PeerNodeRcp* me = c->findRcpByNodeId(c->getRmcp()->getNodeId()))
      if (unsigned m = me->getCritRsrcProtMethod()) return m;
  return c->getCritRsrcProtMethod();
}

// The switch's state and its requests, one caller at a time: an owner
// change (a request, under the domain resource's lock) and a committed
// method (a dispatch thread, which takes no lock of the domain) may come
// together. Nothing is waited for under it but the topology daemon's answer.
std::mutex& protection_mutex() {
  static std::mutex m;
  return m;
}

void protectCritRsrc(PeerDomainRcp* d) {
  if (!d || d->getOpState() != kOpOnline) return;
  std::lock_guard<std::mutex> g(protection_mutex());
  // If the update throws, g_protected keeps the old mode and the next call tries the same change
  // again.
  g_protected = updateCritRsrcProtection(d->hasCritRsrc(), localCritRsrcMethod(), g_protected.load());
}

void resetCritRsrcProtection() {
  std::lock_guard<std::mutex> g(protection_mutex());
  g_protected = 0;
}

}  // namespace dmg
