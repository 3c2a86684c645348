#include "domainmgrd/peerdomain/migration/version_migration.h"

#include <memory>
#include <mutex>

#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/node_info_update.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

constexpr int kRequestComplete = 783;  // to the group subsystem
constexpr int kRetrySeconds = 10;

std::mutex op_mu;
norq_rmf2v::RMScheduleHandle gbl_op = 0;

void stubPrepNewNORQVerGbl(void*) {
  try {
    prepNewNORQVerGbl();
  } catch (const std::exception& e) {
    // Scheduled again by the run itself; nobody else waits for this one.
    trace_error("NewVerGblOp: %s", e.what());
  }
}

// Whether this node leads the daemon group (its first member).
bool localLeads(DomainMgrProvider* p, PeerNodeRccp* c) {
  peer_grp_provider_t first{};
  return p && c && c->getRmcp() && p->getMemberAt(0, &first) == 0 &&
         static_cast<std::uint32_t>(first._gs_node_number) == c->getRmcp()->getNodeNumber();
}

void writeVersionColumns(PeerDomainRcp* d, bool withVersion) {
  PeerDomainRccp* c = d->getRccp();
  norq_rmf::RMTable* t = c ? c->getTable() : nullptr;
  if (!t) return;
  std::string text = d->getNORQActiveVersion();
  kz_value_t key{}, version{}, mixed{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(d->getResourceHandle());
  version.ptr_char = const_cast<char*>(text.c_str());
  mixed.val_uint32 = d->getMixedVersions();
  const char* names[] = {"MixedVersions", "NORQActiveVersion"};
  const kz_value_t* values[] = {&mixed, &version};
  if (!t->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, withVersion ? 2 : 1))
    trace_error("domain %s has no row to take its active version", d->getName());
  // The values written here reach no client through the framework (it
  // reports the changes it makes itself): the watchers of the attributes
  // are told here, as a change of the attribute tells them.
  std::vector<rm_attribute_value> v;
  if (d->testNotificationFlag(kPdMixedVersions)) {
    rm_attribute_value a{};
    a.rm_attribute_id = kPdMixedVersions;
    a.rm_data_type = KZ_UINT32;
    a.rm_value = mixed;
    v.push_back(a);
  }
  if (withVersion && d->testNotificationFlag(kPdNORQActiveVersion)) {
    rm_attribute_value a{};
    a.rm_attribute_id = kPdNORQActiveVersion;
    a.rm_data_type = KZ_CHAR_PTR;
    a.rm_value = version;
    v.push_back(a);
  }
  if (!v.empty()) d->notifyPersistentResourceAttrsModified(v.data(), static_cast<unsigned>(v.size()));
}

// MixedVersions as the domain resource's row holds it; -1 without a row.
int rowMixedVersions(PeerDomainRcp* d) {
  PeerDomainRccp* c = d->getRccp();
  norq_rmf::RMTable* t = c ? c->getTable() : nullptr;
  if (!t) return -1;
  kz_value_t key{}, mixed{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(d->getResourceHandle());
  const char* names[] = {"MixedVersions"};
  kz_value_t* values[] = {&mixed};
  try {
    if (!t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, 1)) return -1;
  } catch (const std::exception& e) {
    trace_error("domain %s: MixedVersions is not read from its row: %s", d->getName(), e.what());
    return -1;
  }
  return static_cast<int>(mixed.val_uint32);
}

bool evalMixed(PeerDomainRcp* d, const std::string& active, std::uint64_t nodeId = 0, const std::string& version = "") {
  if (active.empty()) return false;
  std::vector<std::string> versions;
  if (nodeId) versions.push_back(version);
  norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
  try {
    for (const NodeInfo& n : getNodeList(vu->getTree()))
      if (n.nodeId != nodeId || nodeId == 0) versions.push_back(n.version);
  } catch (const std::exception& e) {
    trace_error("the node versions of domain %s are not read: %s", d->getName(), e.what());
    versions.clear();
  }
  d->releaseVerUpd();
  return mixedVersions(active, versions);
}

// The node class's ActiveVersionChanging went from 0 to 1 (`started`) or
// from 1 to 0.
void versionChanging(PeerNodeRccp* c, bool started) {
  PeerDomainRcp* d = currentPeerDomain();
  if (!d) return;
  std::string committed = c->getCommittedNORQVersion();
  trace_info(1, "domain %s: migration to %s %s", d->getName(), committed.c_str(), started ? "begins" : "ends");
  if (started) {
    prepNewNORQVerLcl(d, c->getCommittedNORQVersionNum());
    // The leader proposes the end once the tie-breakers are up to date, also
    // when the start was recorded by another node (one that could not name
    // the leader and kept the change): its own CompleteMigration, which
    // calls the step at once, is not the only way the start reaches it.
    if (localLeads(group_services().provider.load(), c)) schedPrepNewNORQVerGbl(1);
    return;
  }
  std::string request = migrationCompleteRequest(committed);
  if (!request.empty()) {
    int rc = SubsystemControl::sendReqSubsystem("kzpeergrp", kRequestComplete, request.c_str());
    if (rc != 0) trace_error("the group subsystem did not take \"%s\": %d", request.c_str(), rc);
  }
  setActiveVersion(d, committed);
  if (c->getRmcp())
    if (PeerNodeRcp* me = c->findRcpByNodeId(c->getRmcp()->getNodeId())) me->updateOpState();
  if (DomainMgrProvider* p = group_services().provider.load()) p->schedBcastNodeState(1, 0);
}

}  // namespace

bool secNodeFileNeededFor(norq_version_t active, norq_version_t next) {
  const norq_version_t v2_3_1_0 = norq_ver(2, 3, 1, 0);
  return next >= v2_3_1_0 && active < v2_3_1_0;
}

std::string migrationCompleteRequest(const std::string& committed) {
  if (cvtVersionToNumeric(committed.c_str()) <= kVer2_3_0_9) return "";
  return "complete " + committed;
}

bool mixedVersions(const std::string& active, const std::vector<std::string>& nodeVersions) {
  if (active.empty()) return false;
  for (const std::string& v : nodeVersions)
    if (!v.empty() && v != active) return true;
  return false;
}

void prepNewNORQVerLcl(PeerDomainRcp* d, norq_version_t next) {
  if (!d || !secNodeFileNeededFor(d->getNORQActiveVersionNum(), next)) return;
  // Called inside the node class's commit: a file that cannot be written is
  // the commit's failure all the same, when the commit writes the security
  // node file again at its end (commitChangeHere), and raised here it would
  // leave the class's other commit steps undone.
  try {
    genDomainSecNodeFile();
  } catch (const std::exception& e) {
    trace_error("the security node file for version %s is not written: %s", versionText(next).c_str(), e.what());
  }
}

void setActiveVersion(PeerDomainRcp* d, const std::string& version) {
  // An empty version keeps the stored one: only MixedVersions (then 0) is
  // recomputed and written.
  d->setNORQActiveVersion(version.empty() ? nullptr : version.c_str());
  d->setMixedVersions(evalMixed(d, version) ? 1 : 0);
  writeVersionColumns(d, !version.empty());
}

void updMixedVersions(PeerDomainRcp* d, std::uint64_t nodeId, const std::string& version) {
  unsigned mixed = evalMixed(d, d->getNORQActiveVersion(), nodeId, version) ? 1 : 0;
  d->setMixedVersions(mixed);
  // Written and reported only when the row's value changes: the row is what
  // clients read and were last told, and it is compared rather than the
  // flag in memory, which a node's commit sets first without the row.
  if (rowMixedVersions(d) == static_cast<int>(mixed)) return;
  writeVersionColumns(d, false);
}

void schedPrepNewNORQVerGbl(int seconds) {
  norq_rmf2v::RMSchedule* s = group_services().scheduler.load();
  if (!s) return;
  std::lock_guard<std::mutex> g(op_mu);
  if (gbl_op) s->removeOperation(gbl_op);
  gbl_op = s->addOperation("NewVerGblOp", stubPrepNewNORQVerGbl, nullptr,
                           norq_rmf2v::RMSchedule::after(static_cast<unsigned>(seconds > 0 ? seconds : 0) * 1000u));
}

void unschedPrepNewNORQVerGbl() {
  norq_rmf2v::RMSchedule* s = group_services().scheduler.load();
  std::lock_guard<std::mutex> g(op_mu);
  if (gbl_op && s) s->removeOperation(gbl_op);
  gbl_op = 0;
}

void endMigrationStep(const MigrationEndSeams& s) {
  if (!s.applies()) return;
  if (s.haveQuorum()) {
    try {
      s.proposeEnd();
    } catch (...) {
      // Tried again (the flag must not stay set for good), and the caller
      // is told: a CompleteMigration whose end was refused has not ended.
      s.schedule(kRetrySeconds);
      throw;
    }
    s.retryKeys();
  }
  if (s.stillChanging()) s.schedule(kRetrySeconds);
}

void prepNewNORQVerGbl() {
  const char* fn = "PeerDomainRcp::prepNewNORQVerGbl";
  {
    std::lock_guard<std::mutex> g(op_mu);
    gbl_op = 0;
  }
  DomainChangeLocks locks;
  PeerDomainRcp* d = currentPeerDomain();
  PeerNodeRccp* c = pPeerNodeRccp.load();
  DomainMgrProvider* p = group_services().provider.load();
  MigrationEndSeams s;
  // Only the leader ends a migration; a node that leads later takes over.
  s.applies = [&] { return d && c && c->isActiveVersionChanging() && localLeads(p, c); };
  s.haveQuorum = [&] { return haveQuorum(p, 0); };
  s.proposeEnd = [&] {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    if (!c->isActiveVersionChanging()) return;
    norq_version_t committed = c->getCommittedNORQVersionNum();
    TieBreakerRccp::createOrUpdatePredefined(vu, to_framework_version(d->getNORQActiveVersionNum()),
                                             to_framework_version(committed));
    ValueBlock b;
    AttrList a(&b);
    a.u32(kPncActiveVersionChanging, 0);
    vu->chgClass(kObjPeerNode, a.data(), a.size(), nullptr);
    try {
      proposeDomainChange(fn, false);
    } catch (const std::exception& e) {
      trace_error("%s: the end of the migration is not committed: %s", fn, e.what());
      throw;
    }
  };
  s.retryKeys = retryPubKeyDetectionIfNecessary;
  s.stillChanging = [&] { return c->isActiveVersionChanging(); };
  s.schedule = schedPrepNewNORQVerGbl;
  endMigrationStep(s);
}

void versionMigrationNewLeader() {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (pCurrentDomain.load() && c && c->isActiveVersionChanging() && localLeads(group_services().provider.load(), c))
    schedPrepNewNORQVerGbl(1);
}

void install_version_migration() {
  peer_node_hooks().versionChanging = versionChanging;
  peer_node_hooks().nodeVersionCommitted = [](PeerNodeRcp* n, const std::string& version) {
    PeerDomainRcp* d = currentPeerDomain();
    if (!d) return;
    updMixedVersions(d, n->getNodeId(), version);
    nodeVersionCommitted(n, version);
  };
  peer_node_hooks().nodesChanged = [](std::uint64_t nodeId, const std::string& version) {
    if (PeerDomainRcp* d = currentPeerDomain()) updMixedVersions(d, nodeId, version);
  };
}

}  // namespace dmg
