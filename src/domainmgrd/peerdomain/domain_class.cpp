/*
 * Answers class-level requests on peer domains: it decides whether a caller counts as root of a
 * domain's host, routes class actions to their handlers, and reads and writes the class
 * attributes. It also makes and deletes the other classes a domain uses, which are reached through
 * global pointers; scanNodes() and getTargetNodeId() answer zeros while the node class is absent.
 * Error objects built here are released here, after the call that sends or logs them. At start-up,
 * the domain named in a file is either reattached or brought online by a new propagation.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cstring>
#include <set>

#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/norqparams/norq_params_rccp.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/lifecycle/config_coord.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/stop_each.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"
#include "domainmgrd/peernode/node_info_update.h"
#include "domainmgrd/peernode/node_membership.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "domainmgrd/tiebreaker/tb_install.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/client_identity.h"

namespace dmg {

namespace {


// Host names do not depend on case, so "Node1" and "node1" must match.
bool same_host(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The numeric addresses a host name stands for.
std::set<std::string> addresses_of(const std::string& host) {
  // A host that does not resolve gives an empty set, which leaves callerIsMember() with its text
  // comparisons alone.
  std::set<std::string> out;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* r = res; r; r = r->ai_next) {
    // Stays empty for an address of another family or one that cannot be converted, and is then
    // passed over.
    char text[INET6_ADDRSTRLEN] = "";
    if (r->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, text, sizeof text);
    else if (r->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr, text, sizeof text);
    if (*text) out.insert(text);
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace

// Runs from destructors (stop_each.h).
void PeerDomainRccp::stopAnyPropagations() noexcept {
  // The method is noexcept and runs from destructors: an exception that got out of it would end
  // the process, so a failing stop has to be dealt with inside stopEachResource().
  stopEachResource<PeerDomainRcp>(*this, "propagation of domain", [](PeerDomainRcp* d) {
    if (chkdbglevel(8)) debugf(8, "start stopPropagation");
    d->getPropagation().stopPropagation();
    if (chkdbglevel(8)) debugf(8, "done stopPropagation");
  });
}

// ---------------------------------------------------------------- who may ask

bool PeerDomainRccp::callerIsMember(norq_rmf2v::RMResponse* rsp, PeerDomainRcp* d, bool anyRootWhenNone) {
  // The tests go from what the identity alone proves to what needs the domain's records and a name
  // lookup. Root with this node's own kernel credentials is accepted for every domain, a null one
  // included.
  const rmp::ClientIdentity* id = rsp->GetClientIdentity();
  if (!id) return false;
  bool kernel = (id->flags & rmp::kIdentityKernelCreds) != 0;
  bool peer = (id->flags & rmp::kIdentityFromPeer) != 0;
  if (kernel && !peer && id->uid == 0) return true;
  // With both flags set, uid 0 counts only for the domain that is online here. This comes before
  // the null test below, so such a caller is refused for a null domain even with anyRootWhenNone.
  if (peer && kernel && id->uid == 0) return d && d == pCurrentDomain.load();
  std::size_t at = id->network.find('@');
  if (at == std::string::npos || id->network.substr(0, at) != "root") return false;
  std::string host = id->network.substr(at + 1);
  if (host.empty()) return false;
  // There are no nodes to compare the host with, so the calling method's flag decides whether root
  // of any host will do.
  if (!d) return anyRootWhenNone;
  std::vector<NodeInfo> nodes;
  std::vector<NetIfInfo> ifs;
  // Each obtainVerUpd() is paired with one releaseVerUpd(), on the failing path too. Records that
  // cannot be read refuse the caller.
  norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
  try {
    nodes = getNodeList(vu->getTree());
    ifs = readNetIfInfo(vu->getTree());
  } catch (...) {
    d->releaseVerUpd();
    return false;
  }
  // Released before the lookup: name resolution may wait on the network, and from here on only the
  // two copied lists are needed.
  d->releaseVerUpd();
  std::set<std::string> hostAddrs = addresses_of(host);
  for (const NodeInfo& n : nodes) {
    if (same_host(n.name, host)) return true;
    for (const std::string& nm : n.nodeNames)
      if (same_host(nm, host)) return true;
  }
  // The host part may itself be a numeric address, compared as it stands; a name matches through
  // any address it resolves to. Both are text comparisons, so an interface matches only when its
  // stored form equals the one compared.
  for (const NetIfInfo& i : ifs)
    if (i.ipAddr == host || hostAddrs.count(i.ipAddr)) return true;
  return false;
}

// Weaker than callerIsMember(): it looks at no domain and takes any nonempty host after "root@".
// It shows that the caller is root somewhere else, not that the host belongs to a domain.
bool PeerDomainRccp::callerIsRemoteRoot(norq_rmf2v::RMResponse* rsp) {
  const rmp::ClientIdentity* id = rsp->GetClientIdentity();
  if (!id || (id->flags & rmp::kIdentityKernelCreds)) return false;
  std::size_t at = id->network.find('@');
  return at != std::string::npos && id->network.substr(0, at) == "root" && at + 1 < id->network.size();
}

void PeerDomainRccp::scanNodes(unsigned* count, unsigned* critRsrc, unsigned* minNumber) {
  *count = *critRsrc = *minNumber = 0;
  // The outputs are zeroed before this, so a missing node class or a domain with no online node
  // reads as 0. Nodes 3 (online), 2 (offline, with critical resources) and 5 (stuck online) give
  // count 2, critRsrc 1 and minNumber 3.
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (!c) return;
  // Needed because minNumber starts at 0, and no unsigned node number could compare lower than
  // that.
  bool first = true;
  for (PeerNodeRcp* n : c->nodes()) {
    // Critical resources count on every node, also one this side no longer
    // sees online: both sides of a merge decide by the same rule.
    if (n->getCritRsrcState()) *critRsrc = 1;
    if (n->getOpState() != kOpOnline && n->getOpState() != kOpStuckOnline) continue;
    ++*count;
    if (first || static_cast<unsigned>(n->getNodeNumber()) < *minNumber) *minNumber = static_cast<unsigned>(n->getNodeNumber());
    first = false;
  }
}

// For a refresh, gives the id of the node behind the group's member at index 0. The result 0
// covers several cases: another operation, no provider or node class, a member or node that is not
// found, and this node itself.
std::uint64_t PeerDomainRccp::getTargetNodeId(RMClassOps op) {
  if (op != RM_CLASS_OP_REFRESH) return 0;
  DomainMgrProvider* p = group_services().provider.load();
  PeerNodeRccp* c = pPeerNodeRccp.load();
  peer_grp_provider_t first{};
  if (!p || !c || p->getMemberAt(0, &first) != 0) return 0;
  PeerNodeRcp* n = c->findRcpByNodeNumber(first._gs_node_number);
  return n && n->getNodeId() != getRmcp()->getNodeId() ? n->getNodeId() : 0;
}

// ---------------------------------------------------------------- class actions

void PeerDomainRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  // The handlers of this first switch return past the ResponseComplete() at the end, so finishing
  // the response is left to them.
  switch (actionId) {
    case kActPropagateConfig: return propagationAction(actionId, input, rsp);
    case kActStartNode: return startNodeAction(actionId, input, rsp);
    case kActSyncConfig: return syncConfigAction(actionId, input, rsp);
    case kActCompleteMigration:
      // Refused for the node's state before its input is looked at.
      if (!currentPeerDomain()) {
        cu_error_t* e = pkg_error(6, kMsgNotOnline, "PeerDomainRccp::invokeClassAction");
        rsp->ActionErrorResponse(actionId, e);
        cu_rel_error_1(e);
        return rsp->ResponseComplete();
      }
      return completeMigrationAction(actionId, input, rsp);
    default: break;
  }
  // These actions are completed once, after the handler returns. An action whose answer comes
  // later than that belongs in the switch above.
  switch (actionId) {
    case kActHarvest: harvestAction(actionId, input, rsp); break;
    case kActInitConfig: initConfigAction(actionId, input, rsp); break;
    case kActRemoveConfig: removeConfigAction(actionId, input, rsp); break;
    case kActGetConfigDeltas: getConfigDeltasAction(actionId, input, rsp); break;
    case kActInformCritRsrc: informCritRsrcAction(actionId, input, rsp); break;
    // Both actions share one handler, which is given actionId to tell them apart.
    case kActResolveOpQuorumTie:
    case kActSetQuorumState: quorumAction(actionId, input, rsp); break;
    case kActTestNetConnectivity: netConnectivityAction(actionId, input, rsp); break;
    case kActGetDomainState: getDomainStateAction(actionId, input, rsp); break;
    default: {
      cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ACTION, "PeerDomainRccp::invokeClassAction");
      rsp->ActionErrorResponse(actionId, e);
      cu_rel_error_1(e);
      break;
    }
  }
  rsp->ResponseComplete();
}

// ---------------------------------------------------------------- class attributes

void PeerDomainRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                             unsigned count) {
  const char* fn = "PeerDomainRccp::getClassAttributeValues";
  // A bad or repeated id gets its own error and the loop goes on, so the other attributes are
  // still answered. Asked for Variety, OnlineDomain and Variety again, the client gets
  // OnlineDomain, the error for the repeat, then Variety.
  bool seen[kPdcCount] = {};
  bool wantVariety = false;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    // Must come first: the id indexes both seen and the attribute table below.
    if (id < 0 || id >= kPdcCount) {
      cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
      rsp->AttributeValueErrorResponse(id, e);
      cu_rel_error_1(e);
      continue;
    }
    if (seen[id]) {
      cu_error_t* e = pkg_error(0x18004, 2, fn, persClassAttrs[id].pName);
      rsp->AttributeValueErrorResponse(id, e);
      cu_rel_error_1(e);
      continue;
    }
    seen[id] = true;
    rm_attribute_value v{};
    v.rm_attribute_id = id;
    v.rm_data_type = persClassAttrs[id].dataType;
    if (id == kPdcOnlineDomain) {
      PeerDomainRcp* d = currentPeerDomain();
      // Having no online domain is answered with empty text, not with an error.
      v.rm_value.ptr_char = const_cast<char*>(d ? d->getName() : "");
      rsp->AttributeValueResponse(&v, 1);
    } else if (id == kPdcAvailableQuorumTypes) {
      kz_array_t* a = BuildAvailQuorumTypeList();
      v.rm_value.ptr_array = a;
      rsp->AttributeValueResponse(&v, 1);
      std::free(a);
    } else {
      // Whatever is not one of the two ids above is taken as Variety; a further class attribute
      // needs a branch of its own before this one. The read waits until after the loop, where a
      // failing table costs only this attribute.
      wantVariety = true;
    }
  }
  if (wantVariety) {
    rm_attribute_value v{};
    v.rm_attribute_id = kPdcVariety;
    v.rm_data_type = KZ_UINT32;
    try {
      v.rm_value.val_uint32 = storedVariety();
      rsp->AttributeValueResponse(&v, 1);
    } catch (const std::exception& e) {
      cu_error_t* err = mappedError(e);
      rsp->AttributeValueErrorResponse(kPdcVariety, err);
      cu_rel_error_1(err);
    }
  }
  rsp->ResponseComplete();
}

// Gives 1 when there is no table, no row or a stored 0. The last is what setClassAttributeValues()
// writes when it adds the row.
std::uint32_t PeerDomainRccp::storedVariety() {
  std::uint32_t variety = 1;
  norq_rmf::RMTable* t = getClassTable();
  if (t && t->getRowCount() > 0) {
    kz_value_t x{};
    const char* n = "Variety";
    kz_value_t* px = &x;
    t->getFieldsByIndex(0, &n, &px, 1);
    if (x.val_uint32) variety = x.val_uint32;
  }
  return variety;
}

void PeerDomainRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                             unsigned count) {
  const char* fn = "PeerDomainRccp::setClassAttributeValues";
  // Held to the end of the method, so the check, the table write and the notices of one request do
  // not mix with those of another holder of the class lock.
  norq_rmf2v::lockRccp g(this);
  bool seen[kPdcCount] = {};
  std::vector<std::string> texts;
  bool accepted = false;
  std::string onlineDomain;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = values[i].rm_attribute_id;
    cu_error_t* e = nullptr;
    // The order matters: the range test guards the table lookups in the tests after it, and the
    // first test that fails names the error.
    if (id < 0 || id >= kPdcCount) e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    else if (seen[id]) e = pkg_error(0x18004, 2, fn, persClassAttrs[id].pName);
    else if (persClassAttrs[id].properties & 0x20) e = norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, fn);
    else if (values[i].rm_data_type != persClassAttrs[id].dataType) e = norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, fn);
    if (e) {
      rsp->AttributeIdResponse(id, e);
      cu_rel_error_1(e);
      continue;
    }
    seen[id] = true;  // only an accepted value: a refused one may come again
    // Any value that passes the checks is stored below as OnlineDomain; a second settable
    // attribute would need its own variable. A null text is stored as an empty one.
    onlineDomain = values[i].rm_value.ptr_char ? values[i].rm_value.ptr_char : "";
    accepted = true;
  }
  if (accepted) {
    try {
      norq_rmf::RMTable* t = getClassTable();
      kz_value_t key{}, v{};
      v.ptr_char = const_cast<char*>(onlineDomain.c_str());
      const char* n = "OnlineDomain";
      const kz_value_t* pv = &v;
      // False is taken to mean that no row has the zero key, so one is added; its Variety 0 reads
      // back as 1 through storedVariety().
      if (t && !t->setFieldsByKey(key, KZ_UINT32, &n, &pv, 1)) {
        const char* names[] = {"Variety", "OnlineDomain"};
        kz_value_t one{};
        one.val_uint32 = 0;
        const kz_value_t* vals[] = {&one, &v};
        t->addRow(names, vals, nullptr, 2);
      }
    } catch (const std::exception& e) {
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      rsp->AttributeIdResponse(kPdcOnlineDomain, err);
      cu_rel_error_1(err);
      // A write that threw must raise no change notice, so the flag goes back.
      accepted = false;
    }
  }
  rsp->ResponseComplete();
  if (!accepted) return;
  // The notices follow the completed response, so the client's answer does not wait for them.
  if (testNotificationFlag(kPdcOnlineDomain)) {
    rm_attribute_value v{};
    v.rm_attribute_id = kPdcOnlineDomain;
    v.rm_data_type = KZ_CHAR_PTR;
    v.rm_value.ptr_char = const_cast<char*>(onlineDomain.c_str());
    notifyPersistentClassAttrsModified(&v, 1);
  }
  rm_attribute_id_t changed = kPddConfigChanged;
  reportDynAttributeValues(&changed, 1, nullptr);  // only when it is monitored
}

// The write comes first, so that the match sets are evaluated against the new values.
void PeerDomainRccp::writeDomainAttributes(norq_rmf2v::RMRcp* d, const rm_attribute_value* values, unsigned count) {
  writeAttributes(d, values, count);
  reevaluateMatchSets(d->getResourceHandle(), 2);
}

// Does no work: the null error is the success answer.
void PeerDomainRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

// ---------------------------------------------------------------- the domain's other classes

void PeerDomainRccp::createDomainClasses(norq_rmf2v::RMVerUpd* vu) {
  // The null tests let a repeated call keep the classes that are already there. The pointers
  // returned by new are not kept; later code goes through the globals.
  norq_rmf2v::RMRmcp* r = getRmcp();
  if (!pPeerNodeRccp.load()) new PeerNodeRccp(kPeerNodeClass, RM_OBJECT_BASIC, r, vu);
  if (!pNetworkInterfaceRccp.load()) new NetworkInterfaceRccp(kNetworkInterfaceClass, RM_OBJECT_BASIC, r, vu);
  if (!pNORQParametersRccp.load()) new NORQParametersRccp(kNORQParametersClass, RM_OBJECT_BASIC, r, vu);
  createTieBreakerClass(vu);
  if (!pCommunicationGroupRccp.load()) new CommunicationGroupRccp(kCommunicationGroupClass, RM_OBJECT_BASIC, r, vu);
  // The updates work on the node class, so they start once it exists, and deleteDomainClasses()
  // stops them before anything is deleted.
  if (PeerNodeRccp* c = pPeerNodeRccp.load()) startNodeInfoUpdates(c);
  // The node class is there: the security node file from what it has,
  // whenever the class is made (whatever versions the nodes run: the file's
  // content does not depend on them). A file that cannot be written fails
  // the making of the classes, and so the online.
  genDomainSecNodeFile();
  // Before the domain is online: a stop that follows asks the classes.
  findConfigCoordClasses();
}

// What runs on the classes is stopped first, and the node class goes last. Each exchange() sets
// the global to null before the destructor starts, so a later load finds null and not an object
// being destroyed; a class that was never made is a delete of null, which does nothing.
void PeerDomainRccp::deleteDomainClasses() {
  stopNodeInfoUpdates();
  unschedPrepNewNORQVerGbl();
  freeConfigCoordClasses();
  deleteNetworkInterfaceRccp();
  delete pCommunicationGroupRccp.exchange(nullptr);
  delete pNORQParametersRccp.exchange(nullptr);
  deleteTieBreakerClass();
  delete pPeerNodeRccp.exchange(nullptr);
}

// ---------------------------------------------------------------- start-up

void PeerDomainRccp::startup() {
  std::string def = readDomainFile(defdomainfile());
  std::string cur = readDomainFile(curdomainfile());
  // If the first file names no domain defined here, start-up has nothing to bring online.
  PeerDomainRcp* d = findRcpById(def);
  if (d) {
    // Set before either path runs, so the domain shows as going online meanwhile; the handler
    // below takes it back to offline on failure.
    d->storeOpState(kOpPendingOnline);
    // Reattaching is tried only when both files name the same domain, and its success skips the
    // whole online sequence. Otherwise, or when it fails, the subsystems are stopped and the
    // domain is brought online anew.
    if (!(def == cur && reattach(d))) {
      try {
        SubsystemControl::stopSubsystems({"kzpeergrp", "kzpulsar"});
        SubsystemControl::startSubsystems(nullptr, {"kztav"});
        unsigned qt = d->getQuorumType();
        // Quorum types 1 to 3 pass 20 here; 0 or anything above 3 passes the largest int.
        d->getPropagation().startPropagation(PROPAG_END_QUORUM, qt >= 1 && qt <= 3 ? 20 : 0x7fffffff,
                                             PROPAG_OP_AUTO_ONLINE, 0, 0, qt);
      } catch (const std::exception& e) {
        // The propagation may have failed part way, so its table is freed before the domain is set
        // offline.
        d->getPropagation().freePropagTable();
        cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
        unsigned char detail[kErrorDetailSize];
        // The log entry takes a fixed-size packed copy, so the error object can be released before
        // logging.
        packErrorDetail(err, detail, sizeof detail);
        cu_rel_error_1(err);
        log_error(DOMAINMGR_ONLINEFAILED_ER, __FILE__, __LINE__, "1", 1, detail, sizeof detail);
        d->storeOpState(kOpOffline);
        try {
          // The file stops naming the failed domain, so the next start does not try it again. A
          // failure to write it is ignored: the online error is already logged and the domain
          // already offline.
          changeDomainFile(defdomainfile(), getIWDomainId().c_str());
        } catch (...) {
        }
      }
    }
  }
}

}  // namespace dmg
