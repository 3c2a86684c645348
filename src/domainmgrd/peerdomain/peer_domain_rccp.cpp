#include "domainmgrd/peerdomain/peer_domain_rccp.h"

#include <cstring>
#include <vector>

#include "domainmgrd/base/command_runner.h"
#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<PeerDomainRccp*> pPeerDomainRccp{nullptr};

namespace {

cu_error_t* bad_attr_id(const char* function) {
  return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, function);
}

// A domain's dynamic attributes are its three states: a monitoring request
// for any other id names none valid for the resource.
cu_error_t* bad_resource_attr_id(const char* request) {
  bool monitoring = std::strstr(request, "MonitoringResourceAttrs") != nullptr;
  return norq_rmf::RMPkgCommonError(monitoring ? RM_CERR_WRONG_VARIETY : RM_CERR_NO_ATTRIBUTE, request);
}

// Up to three attempts of a subsystem call; the third failure passes on.
template <class F>
void three_tries(F f) {
  for (int attempt = 1;; ++attempt) {
    try {
      f();
      return;
    } catch (...) {
      if (attempt >= 3) throw;
    }
  }
}

}  // namespace

PeerDomainRccp::PeerDomainRccp(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : norq_rmf2v::RMEventClassRccp(name, type, rmcp, kPdcCount, kPddCount, bad_attr_id) {
  trace_point(172);
  setAttributeDefs(persClassAttrs, kPdcCount, persResAttrs, kPdCount, dynClassAttrs, kPddCount, dynResAttrs, kPdrCount);
  setActionDefs(classActions, kActionRows, nullptr, 0);
  norq_rmf2v::RMAttrRules resourceRules;
  resourceRules.badId = bad_resource_attr_id;
  setResourceAttrRules(resourceRules);
  bool claimed = false;
  try {
    iw_tree_ = getRmcp()->openClusterTree("IW");
    iw_id_ = findIWDomainId();
    thread_ = new StateChangeThread(this);
    {
      rmcommon::TreeMount m(iw_tree_);
      class_table_ = norq_rmf::RMCreateClassTable(iw_tree_, kPeerDomainClassTable, persClassAttrs, kPdcCount, "Variety");
      table_ = norq_rmf::RMCreateResourceTable(iw_tree_, kPeerDomainResourceTable, persResAttrs, kPdCount,
                                               "ResourceHandle", nullptr, 1);
      setResourceTable(table_);
    }
    loadDomains();
    if (table_->getRowCount() > 0) enableAutoStart();
    else disableAutoStart();
    if (!DomainMgrDebug)
      cleanupDomainDefn(nullptr, [this](const std::string& n) { return findRcpByName(n.c_str()) != nullptr; }, iw_id_);
    std::string def = readDomainFile(defdomainfile());
    std::string cur = readDomainFile(curdomainfile());
    // The local tree by its identifier, or by "IW": what a domain file holds
    // when the value written was empty, as it is when the domain list has no
    // IW line (the identifier is then empty). Compared with the identifier
    // alone, such a node would never be taken back to its no-domain state
    // at start-up after its first offline (the domain's topology and group
    // daemons left running, the monitoring daemon not started). A missing
    // file reads as empty: the node has never been in a domain.
    auto is_iw = [&](const std::string& v) { return v == iw_id_ || v == "IW" || v.empty(); };
    if (!is_iw(def)) {
      // The node is to be online in a domain: start-up takes it back there.
    } else if (!(is_iw(cur))) {
      // The manager ended in the middle of the node's offline (or of a
      // failed online): this one finishes it for that domain, the one the
      // current domain file names. With no domain the offline would undefine
      // the subsystems without the domain's name in their commands'
      // environment (so not the domain's definitions) and leave the domain's
      // resource as it was.
      if (StateChangeThread* t = setStateChange()) {
        claimed = true;
        t->setTarget(2, findRcpById(cur));
        startStateChange(t);
        claimed = false;
      }
      set_status("Offline");
    } else {
      disableOnlineAutoStart();
      // Only what a domain left behind: a group or topology daemon the node
      // runs by itself outside every domain keeps running. A domain's are
      // stopped and no longer defined (a manager ended in the last steps of
      // an offline: the next online defines them afresh).
      std::vector<std::string> left = SubsystemControl::domainDefined({"kzpeergrp", "kzpulsar"});
      three_tries([&left] { SubsystemControl::stopSubsystems(left); });
      removeDomainSubsystems(left);
      // The node's own daemons that gave way to a domain's are back.
      SubsystemControl::giveBackNodeDaemons();
      three_tries([] { SubsystemControl::startSubsystems(nullptr, {"kztav"}); });
      set_status("Offline");
    }
  } catch (...) {
    if (claimed) clearStateChange();
    if (thread_ && thread_->getRunning()) thread_->join();
    delete thread_;
    thread_ = nullptr;
    if (iw_tree_) {
      if (table_) iw_tree_->closeTable(table_);
      if (class_table_) iw_tree_->closeTable(class_table_);
      getRmcp()->closeClusterTree(iw_tree_);
    }
    table_ = class_table_ = nullptr;
    iw_tree_ = nullptr;
    trace_point(173);
    throw;
  }
  pPeerDomainRccp = this;
  trace_point(173);
  install_version_migration();
  install_node_files();
  startup();
}

PeerDomainRccp::~PeerDomainRccp() {
  trace_point(174);
  stopAnyPropagations();
  PeerDomainRccp* me = this;
  pPeerDomainRccp.compare_exchange_strong(me, nullptr);
  if (thread_) {
    if (thread_->getRunning()) thread_->join();
    delete thread_;
  }
  if (iw_tree_) {
    iw_tree_->closeTable(table_);
    iw_tree_->closeTable(class_table_);
    getRmcp()->closeClusterTree(iw_tree_);
  }
  trace_point(175);
}

void PeerDomainRccp::loadDomains() {
  auto f = rmcommon::RowValues::fields(persResAttrs, {kPdResourceHandle, kPdName, kPdVariety, kPdTSPort, kPdGSPort,
                                                      kPdTAVPort, kPdNORQActiveVersion, kPdMixedVersions,
                                                      kPdQuorumType});
  unsigned rows = table_->getRowCount();
  for (unsigned r = 0; r < rows; ++r) {
    rmcommon::RowValues row;
    row.readRow(table_, r, f);
    if (!row.at(0).ptr_rsrc_handle) continue;
    // Rows a node was given by another node's creation were written without
    // the variety; the class has only variety 1, and a resource of variety 0
    // would answer every attribute as not its own.
    unsigned variety = row.at(2).val_uint32 ? row.at(2).val_uint32 : 1;
    makeDomainRcp(row.at(0).ptr_rsrc_handle, row.text(1), row.at(3).val_uint32, row.at(4).val_uint32,
                  row.at(5).val_uint32, row.text(6), row.at(7).val_uint32, row.at(8).val_uint32, variety);
  }
}

PeerDomainRcp* PeerDomainRccp::makeDomainRcp(const kz_resource_handle_t* handle, const char* name, unsigned tsPort,
                                             unsigned gsPort, unsigned tavPort, const char* activeVersion,
                                             unsigned mixedVersions, unsigned quorumType, unsigned variety) {
  return new PeerDomainRcp(handle, name, this, tsPort, gsPort, tavPort, activeVersion, mixedVersions, quorumType,
                           variety);
}

PeerDomainRcp* PeerDomainRccp::findRcpById(const std::string& id) {
  struct Walk {
    const std::string& id;
    PeerDomainRcp* found = nullptr;
  } w{id};
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* w = static_cast<Walk*>(t);
        auto* d = static_cast<PeerDomainRcp*>(r);
        if (d->getDomainId() != w->id) return 1;
        w->found = d;
        return 0;
      },
      &w);
  return w.found;
}

void PeerDomainRccp::removeDomainSubsystems(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    unsigned msg = n == "kzpulsar" ? kMsgTopologyCtrl : kMsgGroupCtrl;
    try {
      run_command(msg, n == "kzpulsar" ? 27 : 41, {command_path((n + "ctrl").c_str()), "-d"});
      trace_info(1, "subsystem %s left by a domain is no longer defined", n.c_str());
    } catch (const std::exception& e) {
      trace_error("subsystem %s left by a domain: %s", n.c_str(), e.what());
    }
  }
}

PeerDomainRcp* PeerDomainRccp::findDomainByHandle(const kz_resource_handle_t* handle) {
  return handle ? static_cast<PeerDomainRcp*>(findRcpByHandle(handle)) : nullptr;
}

PeerDomainRcp* PeerDomainRccp::findRcpByName(const char* name) {
  struct Walk {
    const char* name;
    PeerDomainRcp* found = nullptr;
  } w{name};
  if (!name) return nullptr;
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* w = static_cast<Walk*>(t);
        auto* d = static_cast<PeerDomainRcp*>(r);
        if (std::strcmp(d->getName(), w->name) != 0) return 1;
        w->found = d;
        return 0;
      },
      &w);
  return w.found;
}

PeerDomainRcp* PeerDomainRccp::findOnlineRcp() {
  PeerDomainRcp* found = nullptr;
  enumerateRcps(
      [](void* t, norq_rmf2v::RMRcp* r, int) {
        auto* d = static_cast<PeerDomainRcp*>(r);
        if (d->getOpState() == 2 || d->getOpState() == 3) return 1;
        *static_cast<PeerDomainRcp**>(t) = d;
        return 0;
      },
      &found);
  return found;
}

void PeerDomainRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    rsp->ResponseCompleteError(err);
    cu_rel_error_1(err);
  }
}

void PeerDomainRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  try {
    for (const kz_resource_handle_t& h : table_->getHandles(select)) rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    rsp->ResponseCompleteError(err);
    cu_rel_error_1(err);
  }
}

void PeerDomainRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                             kz_resource_handle_t* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    cu_error_t* err = findRcpByHandle(&handles[i])
                          ? nullptr
                          : norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, "PeerDomainRccp::validateResourceHandles");
    rsp->ValidateResourceHandlesResponse(&handles[i], err);
    cu_rel_error_1(err);
  }
  rsp->ResponseComplete();
}

void PeerDomainRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                               norq_rmf2v::RMAttributeValueResponse* rsp) {
  norq_rmf2v::RMAttrNotify notify(this);
  std::vector<rm_attribute_id_t> report = notify.notifiedOf(ids, count);
  if (report.empty()) return;
  // A notice answers what a query of the same attribute answers, from the
  // same source: Variety from the class table, the online domain and the
  // quorum types computed. The class table's OnlineDomain is not read here:
  // a set of it leaves its text there while the query (and so the notice)
  // names the domain the node is online in.
  kz_array_t* qt = nullptr;
  PeerDomainRcp* online = currentPeerDomain();
  std::uint32_t variety = 1;
  try {
    variety = storedVariety();
  } catch (const std::exception& e) {
    trace_error("PeerDomainRccp::reportPersAttributeValues: %s", e.what());
  }
  std::vector<rm_attribute_value> v;
  for (rm_attribute_id_t id : report) {
    rm_attribute_value a{};
    a.rm_attribute_id = id;
    a.rm_data_type = persClassAttrs[id].dataType;
    if (id == kPdcVariety) a.rm_value.val_uint32 = variety;
    else if (id == kPdcOnlineDomain) a.rm_value.ptr_char = const_cast<char*>(online ? online->getName() : "");
    else if (id == kPdcAvailableQuorumTypes) a.rm_value.ptr_array = qt ? qt : (qt = BuildAvailQuorumTypeList());
    v.push_back(a);
  }
  notify.deliverPers(rsp, v);
  std::free(qt);
}

StateChangeThread* PeerDomainRccp::setStateChange() {
  norq_rmf2v::lockRccp g(this);
  unsigned free = 0;
  if (!state_change_.compare_exchange_strong(free, 1)) return nullptr;
  if (thread_ && thread_->getRunning()) thread_->join();
  return thread_;
}

bool PeerDomainRccp::claimForRemoval() {
  unsigned free = 0;
  return state_change_.compare_exchange_strong(free, 2);
}

void PeerDomainRccp::clearStateChange() {
  norq_rmf2v::lockRccp g(this);
  state_change_ = 0;
}

bool PeerDomainRccp::suspendStateChange() {
  if (trylock() != 0) {
    trace_info(2, "suspendStateChange: the domain class is busy");
    return false;
  }
  if (state_change_.load()) {
    unlock();
    trace_info(2, "suspendStateChange: a state change is in progress");
    return false;
  }
  return true;
}

void PeerDomainRccp::resumeStateChange() { unlock(); }

void PeerDomainRccp::startStateChange(StateChangeThread* t) {
  try {
    t->start();
  } catch (...) {
    clearStateChange();
    throw;
  }
}

}  // namespace dmg
