// The class actions through which other nodes' managers prepare, start and
// update this node's domains: Harvest, InitConfig, RemoveConfig,
// GetConfigDeltas, PropagateConfig, StartNode, and the small ones
// (InformCritRsrc, the quorum actions, TestNetConnectivity).
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "domainmgrd/base/names.h"
#include "domainmgrd/change/config_info.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/propagation/config_fetch.h"
#include "domainmgrd/peerdomain/quorum/crit_rsrc.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peerdomain/setup/local_domain.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/actions/pending_joins.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/remote/connectivity.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "platform/norq_rmf2v/rm_class_table.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

// The trace record of the first bytes of an InitConfig change set.
constexpr int kInitConfigDataRecord = 393;

void refuse(norq_rmf2v::RMActionResponse* rsp, int id, cu_error_t* err) {
  rsp->ActionErrorResponse(id, err);
  cu_rel_error_1(err);
}

void refuse_exception(norq_rmf2v::RMActionResponse* rsp, int id, const std::exception& e) {
  cu_error_t* err = mappedError(e);
  refuse(rsp, id, err);
}

cu_error_t* not_member(const char* fn) { return pkg_error(13, kMsgNotAuthorized, fn); }

bool switch_adapter_active() {
  DomainMgrController* c = group_services().controller.load();
  return c && c->host() && c->host()->switchAdapterActive();
}

// 0, or the error of a port a service of another name has.
cu_error_t* check_port(unsigned port, const char* service) {
  servent se{}, *found = nullptr;
  char buf[256];
  if (getservbyport_r(htons(static_cast<std::uint16_t>(port)), "udp", &se, buf, sizeof buf, &found) == 0 && found &&
      std::strcmp(found->s_name, service) != 0)
    return pkg_error(5, kMsgPortInUse, "PeerDomainRccp::checkPortInUse", static_cast<int>(port));
  return nullptr;
}

cu_error_t* check_ports(unsigned ts, unsigned gs, unsigned tav) {
  if (cu_error_t* e = check_port(ts, "kzpulsar")) return e;
  if (cu_error_t* e = check_port(gs, "kzpeergrp")) return e;
  return check_port(tav, "tav");
}

}  // namespace

// ---------------------------------------------------------------- Harvest

void PeerDomainRccp::harvestAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::harvestAction";
  std::uint32_t requested = 0, ts = 0, gs = 0, tav = 0;
  std::string name;
  if (!in || in->count < 6 || !sd_u32(in, 0, &requested) || !sd_text(in, 1, &name) ||
      !sd_is(in, 2, KZ_RSRC_HANDLE_PTR) || !sd_u32(in, 3, &ts) || !sd_u32(in, 4, &gs) || !sd_u32(in, 5, &tav))
    return refuse(rsp, id, pkg_error(4, kMsgBadActionInput, fn));
  // What this node is and has is told to authenticated root users only.
  if (!callerIsMember(rsp, nullptr, true)) return refuse(rsp, id, not_member(fn));
  bool withSwitches = requested & 1, reharvest = (requested & 0x10) != 0;
  if (chkdbglevel(8))
    debugf(8, "PeerDomainRccp::harvestAction Domain=%s harvestInclSw=%d Reharvest=0x%x", name.c_str(), withSwitches ? 1 : 0,
           reharvest ? 0x10 : 0);
  sec_buffer_t key = nullptr;
  try {
    if (checkForForeignDomainDefn()) return refuse(rsp, id, pkg_error(7, 79, fn));
    PeerDomainRcp* d = findRcpByName(name.c_str());
    if (!reharvest) {
      if (d) return refuse(rsp, id, pkg_error(1, 6, fn, name.c_str()));
      if (cu_error_t* e = check_ports(ts, gs, tav)) return refuse(rsp, id, e);
      // The caller brings this node into `name`: its connectivity tests follow.
      pending_joins().note(remote_root_of(rsp->GetClientIdentity()), name);
    }
    std::uint64_t nodeId = getRmcp()->getNodeId();
    if (chkdbglevel(8)) debugf(8, "harvestAction LocalNodeId=0x%llx", static_cast<unsigned long long>(nodeId));
    kz_resource_handle_t h;
    std::memset(&h, 0xff, sizeof h);
    if (!reharvest) {
      std::uint16_t classId = 0;
      if (getRmcp()->getResourceClassId(kPeerNodeClass, &classId) != 0)
        throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "getResourceClassId", -1);
      int rc = getRmcp()->makeResourceHandles(classId, 0, 1, 1, &h);
      if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", rc);
    }
    int rc = sec_get_localhost_token(2, &key);
    if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "sec_get_localhost_token", rc);
    ValueBlock b;
    kz_structured_data_t* host = b.sd(6);
    host->elements[0].type = KZ_UINT32;
    host->elements[0].value.val_uint32 = 2;
    host->elements[1].type = KZ_UINT64;
    host->elements[1].value.val_uint64 = nodeId;
    host->elements[2].type = KZ_RSRC_HANDLE_PTR;
    host->elements[2].value.ptr_rsrc_handle = b.handle(h);
    host->elements[3].type = KZ_CHAR_PTR;
    host->elements[3].value.ptr_char = b.text(cu_get_version_1());
    host->elements[4].type = KZ_BINARY_PTR;
    host->elements[4].value.ptr_binary = b.binary(key->value, static_cast<std::size_t>(key->length));
    host->elements[5].type = KZ_UINT32;
    host->elements[5].value.val_uint32 = d ? 1 : 0;
    if (chkdbglevel(8)) debugf(8, "HOSTINFO ActionResponse");
    rsp->ActionResponse(id, host);
    sec_release_host_token(&key);
    // This node's interfaces harvested now, through the interface class's
    // harvest (one pass at a time: the timed one, refreshes and other nodes'
    // actions never add a row twice). In no domain the class is made when it
    // is not there yet; its table is then this node's own.
    NetworkInterfaceRccp* netif = pNetworkInterfaceRccp.load();
    bool inDomain = std::strcmp(getRmcp()->getClusterName(), "IW") != 0;
    if (!netif && !inDomain) {
      if (auto* t = dynamic_cast<norq_rmf2v::RMClassTableRmcp*>(getRmcp())) t->makeClass(kNetworkInterfaceClass);
      netif = pNetworkInterfaceRccp.load();
    }
    norq_rmf::RMTree* rows = getIWTree();
    if (netif) {
      netif->forcedHarvest();
      if (!inDomain) rows = netif->getTree();
    } else {
      std::uint16_t netIfClass = 0;
      getRmcp()->getResourceClassId(kNetworkInterfaceClass, &netIfClass);
      NetworkInterfaceRccp::harvestLocal(getIWTree(), getRmcp(), netIfClass);
    }
    bool thirteen = withSwitches && switch_adapter_active();
    for (const NetIfInfo& i : readNetIfInfo(rows)) {
      if (i.name.compare(0, 2, "lo") == 0) continue;
      kz_structured_data_t* r = b.sd(thirteen ? 13 : 10);
      auto set = [&](unsigned k, kz_data_type_t t) -> kz_value_t& {
        r->elements[k].type = t;
        return r->elements[k].value;
      };
      set(0, KZ_UINT32).val_uint32 = 1;
      set(1, KZ_CHAR_PTR).ptr_char = b.text(i.name);
      set(2, KZ_CHAR_PTR).ptr_char = b.text(i.ipAddr);
      set(3, KZ_CHAR_PTR).ptr_char = b.text(i.subnetMask);
      // A row with no node id is this node's all the same (every row read
      // here is): sent with 0, it would name no node of the domain.
      set(4, KZ_UINT64).val_uint64 = i.nodeId ? i.nodeId : nodeId;
      set(5, KZ_RSRC_HANDLE_PTR).ptr_rsrc_handle = b.handle(i.rh);
      set(6, KZ_UINT32).val_uint32 = i.variety;
      set(7, KZ_CHAR_PTR).ptr_char = b.text(i.dstAddr);
      set(8, KZ_CHAR_PTR).ptr_char = b.text(i.deviceName);
      set(9, KZ_UINT32).val_uint32 = i.heartbeatActive & 0x30000000u;
      if (thirteen) {
        set(10, KZ_UINT32).val_uint32 = i.adapterType;
        set(11, KZ_INT32).val_int32 = i.adapterLID;
        set(12, KZ_UINT32).val_uint32 = i.adapterNetworkID;
      }
      rsp->ActionResponse(id, r);
    }
  } catch (const std::exception& e) {
    sec_release_host_token(&key);
    refuse_exception(rsp, id, e);
  }
}

// ---------------------------------------------------------------- InitConfig

void PeerDomainRccp::initConfigAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::initConfigAction";
  std::string name, version;
  std::uint32_t number = 0, mixed = 0, ts = 0, gs = 0, tav = 0, len = 0, force = 0, qt = 0;
  bool ok = in && in->count >= 9 && sd_text(in, 0, &name) && sd_is(in, 1, KZ_RSRC_HANDLE_PTR) &&
            in->elements[1].value.ptr_rsrc_handle && sd_u32(in, 2, &number) && sd_text(in, 3, &version) &&
            sd_u32(in, 4, &mixed) && sd_u32(in, 5, &ts) && sd_u32(in, 6, &gs) && sd_u32(in, 7, &tav) &&
            sd_is(in, 8, KZ_BINARY_PTR) && in->elements[8].value.ptr_binary;
  if (ok && in->count > 9) ok = sd_u32(in, 9, &len);
  if (ok && in->count > 10) ok = sd_u32(in, 10, &force);
  if (ok && in->count > 11) ok = sd_u32(in, 11, &qt);
  if (!ok) return refuse(rsp, id, pkg_error(4, kMsgBadActionInput, fn));
  const kz_resource_handle_t handle = *in->elements[1].value.ptr_rsrc_handle;
  const kz_binary_t* data = in->elements[8].value.ptr_binary;
  if (chkdbglevel(8))
    debugf(8, "initConfigAction DomainName=%s forceReplace=%u, ConfigDataLen=%u quorumType=%u, nodeNumber=%u",
           name.c_str(), force, len, qt, number);
  std::unique_lock<std::mutex> define(defineMutex(), std::try_to_lock);
  if (!define.owns_lock())
    return refuse(rsp, id, pkg_error(45, 118, fn, static_cast<unsigned long long>(number)));
  PeerDomainRcp* existing = findRcpByName(name.c_str());
  if (existing && force == 0) return refuse(rsp, id, pkg_error(0x18004, 6, fn, name.c_str()));
  if (number == 0xFFFFFFFFu) return refuse(rsp, id, pkg_error(4, 73, fn));
  // A new domain may be placed by any authenticated root user (that is how a
  // node joins); an existing one only by a node of that domain.
  if (!callerIsMember(rsp, existing, existing == nullptr)) return refuse(rsp, id, not_member(fn));
  // The name comes from another node and becomes a directory link and lines
  // of this node's domain files: one that cannot stand there is refused.
  if (!is_valid_domain_name(name.c_str())) return refuse(rsp, id, pkg_error(2, kMsgBadNameOrId, fn, name.c_str()));
  // The length the daemon group is given is the request's own; it never
  // reaches past the bytes the request carries.
  if (len > data->length) return refuse(rsp, id, pkg_error(4, kMsgBadActionInput, fn));
  bool online = existing && existing == pCurrentDomain.load() && existing->getOpState() == kOpOnline;
  std::unique_ptr<norq_rmf2v::RMVerUpd> own;
  norq_rmf2v::RMVerUpd* vu = nullptr;
  bool setUp = false, obtained = false;
  PeerDomainRcp* created = nullptr;
  try {
    if (!existing) {
      setupDomainLocalWithAcl(1, name.c_str(), handle, number);
      setUp = true;
      own = makeDomainVerUpd(handle, getRmcp(), version);
      vu = own.get();
    } else {
      vu = existing->obtainVerUpd();
      obtained = true;
    }
    trace_data(kInitConfigDataRecord, data->data, std::min<std::size_t>(data->length, 200));
    vu->getTree()->mountTree();
    try {
      if (online) {
        if (chkdbglevel(8)) debugf(8, "Target Node is online...Use GS to propagate the changes");
        DomainMgrProvider* p = group_services().provider.load();
        if (!p) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "send_message", -1);
        std::int32_t req = existing->getNORQActiveVersionNum() < kVer2_3_3_0
                               ? UpdateConfigRequest_WithTopology
                               : UpdateConfigRequest_WithTopology_Reconstruct;
        // A node added back to a domain without configuration quorum must
        // still receive its configuration.
        int rc = p->send_message_proposal(req, static_cast<int>(len), data->data, 1);
        if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "send_message", rc);
        if (NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load()) {
          if (chkdbglevel(8)) debugf(8, "Time to reconstruct NetworkInterfaceRcps if necessary");
          c->reconstructNetworkInterfaceRcps();
        }
      } else {
        vu->applyUpdates(data->data, data->length, 1);
        vu->commitUpdates(data->data, data->length);
      }
    } catch (...) {
      vu->getTree()->unmountTree();
      throw;
    }
    vu->getTree()->unmountTree();
    if (!existing) {
      created = makeDomainRcp(&handle, name.c_str(), ts, gs, tav, version.c_str(), mixed, qt, 1);
      kz_value_t vName{}, vRh{}, vVer{}, vMixed{}, vTs{}, vGs{}, vTav{}, vQt{}, vVariety{};
      vVariety.val_uint32 = 1;
      vName.ptr_char = const_cast<char*>(name.c_str());
      vRh.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&handle);
      vVer.ptr_char = const_cast<char*>(version.c_str());
      vMixed.val_uint32 = mixed;
      vTs.val_uint32 = ts;
      vGs.val_uint32 = gs;
      vTav.val_uint32 = tav;
      vQt.val_uint32 = qt;
      // Variety too, as the creating node's row has it: the class has only
      // variety 1, and a resource read back from a row of variety 0 (after a
      // restart) would answer every attribute as not its own.
      const char* names[] = {"Name", "ResourceHandle", "NORQActiveVersion", "MixedVersions", "TSPort", "GSPort",
                             "TAVPort", "QuorumType", "Variety"};
      const kz_value_t* values[] = {&vName, &vRh, &vVer, &vMixed, &vTs, &vGs, &vTav, &vQt, &vVariety};
      getTable()->addRow(names, values, nullptr, 9);
    }
    configInstalled(existing ? existing : created, vu);
    enableAutoStart();
    if (!existing) {
      rm_attribute_id_t dyn = kPddResourceDefined;
      reportDynAttributeValues(&dyn, 1, nullptr);
    }
  } catch (const std::exception& e) {
    refuse_exception(rsp, id, e);
    if (!existing) {
      if (created) created->deleteRcp();
      own.reset();
      if (setUp) try {
          cleanupDomainLocal(1, name.c_str(), handle);
        } catch (const std::exception& x) {
          trace_error("%s: %s", fn, x.what());
        }
      try {
        getTable()->deleteRowByHandle(handle);
      } catch (const std::exception& x) {
        trace_error("%s: %s", fn, x.what());
      }
      if (created) try {
          genDomainSecNodeFile();
        } catch (const std::exception& x) {
          trace_error("%s: the security node file: %s", fn, x.what());
        }
    }
  }
  // Only a use that was taken is given back: an obtain that failed took
  // none, and a release then would drop another thread's use of the object
  // (it is deleted with its last use, under that thread).
  if (obtained) existing->releaseVerUpd();
}

// ---------------------------------------------------------------- RemoveConfig

void PeerDomainRccp::removeConfigAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::removeConfigAction";
  std::lock_guard<std::mutex> g(removeConfigMutex());
  std::string name;
  if (!in || in->count != 2 || !sd_text(in, 0, &name) || !sd_is(in, 1, KZ_RSRC_HANDLE_PTR) ||
      !in->elements[1].value.ptr_rsrc_handle)
    return refuse(rsp, id, pkg_error(4, kMsgBadActionInput, fn));
  kz_resource_handle_t handle = *in->elements[1].value.ptr_rsrc_handle;
  // A domain this node does not have is nothing to remove, whatever runs here.
  if (!findDomainByHandle(&handle)) return refuse(rsp, id, pkg_error(6, 23, fn));
  // Before the domain is looked at further: a state-change thread that runs
  // owns the domain, and its removal of the definition (right after the
  // offline sequence set the domain offline) deletes the domain object and its
  // directory; a look here meanwhile read a deleted object, or wrote the
  // domain's tree again after its removal. Held to the end, the claim keeps
  // one from starting; the domain is found again under it.
  if (!claimForRemoval()) {
    trace_info(1, "%s: a state change is in progress here; the removal is left to it", fn);
    return refuse(rsp, id, pkg_error(13, kMsgStateChangeBusy, fn));
  }
  struct Claim {
    PeerDomainRccp* c;
    ~Claim() { c->releaseRemovalClaim(); }
  } claim{this};
  PeerDomainRcp* d = findDomainByHandle(&handle);
  if (!d) return refuse(rsp, id, pkg_error(6, 23, fn));
  // Another node removes this node's definition of a domain: only a node of
  // that domain (or root here) may; any other authenticated root user would
  // take a domain off this node that it has no part in.
  if (!callerIsMember(rsp, d)) return refuse(rsp, id, not_member(fn));
  if (d->getOpState() != kOpOffline && d->getOpState() != kOpFailedOffline) {
    std::string me;
    try {
      me = d->getNodeName(getRmcp()->getNodeId());
    } catch (...) {
    }
    return refuse(rsp, id, pkg_error(16, 17, fn, me.empty() ? "Unknown" : me.c_str()));
  }
  std::string dname = d->getName();
  try {
    cleanupDomainLocal(1, dname.c_str(), handle);
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  try {
    getTable()->deleteRowByHandle(handle);
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  try {
    d->deleteRcp();
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
  }
  try {
    genDomainSecNodeFile();
  } catch (const std::exception& e) {
    trace_error("%s: the security node file: %s", fn, e.what());
  }
  rm_attribute_id_t dyn = kPddResourceUndefined;
  reportDynAttributeValues(&dyn, 1, nullptr);
  notifyResourcesUndefined(&handle, 1);
  ValueBlock b;
  kz_structured_data_t* r = b.sd(2);
  r->elements[0].type = KZ_UINT32;
  r->elements[0].value.val_uint32 = 0;
  r->elements[1].type = KZ_UINT32;
  r->elements[1].value.val_uint32 = 0;
  rsp->ActionResponse(id, r);
}

// ---------------------------------------------------------------- GetConfigDeltas

void PeerDomainRccp::getConfigDeltasAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::getConfigDeltasAction";
  std::string name;
  std::uint32_t all = 0;
  bool ok = in && in->count >= 3 && sd_text(in, 0, &name) && sd_is(in, 1, KZ_RSRC_HANDLE_PTR) &&
            in->elements[1].value.ptr_rsrc_handle && sd_is(in, 2, KZ_BINARY_PTR) && in->elements[2].value.ptr_binary;
  if (ok && in->count > 3) ok = sd_u32(in, 3, &all);
  if (!ok) return refuse(rsp, id, pkg_error(4, kMsgBadActionInput, fn));
  PeerDomainRcp* d = findDomainByHandle(in->elements[1].value.ptr_rsrc_handle);
  if (!d) return refuse(rsp, id, pkg_error(0x18004, 23, fn));
  // The configuration goes to the domain's own nodes only.
  if (!callerIsMember(rsp, d)) return refuse(rsp, id, not_member(fn));
  const kz_binary_t* versions = in->elements[2].value.ptr_binary;
  unsigned char* buf = nullptr;
  unsigned len = 0;
  norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
  try {
    if (all) vu->bldChanges(nullptr, 0, &buf, &len);
    else vu->bldChanges(versions->data, versions->length, &buf, &len);
    ValueBlock b;
    kz_structured_data_t* r = b.sd(1);
    r->elements[0].type = KZ_BINARY_PTR;
    r->elements[0].value.ptr_binary = b.binary(buf, len);
    rsp->ActionResponse(id, r);
  } catch (const std::exception& e) {
    refuse_exception(rsp, id, e);
  }
  std::free(buf);
  d->releaseVerUpd();
}

// ---------------------------------------------------------------- PropagateConfig

void PeerDomainRccp::propagationAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::propagationAction";
  std::uint32_t kind = 0;
  std::string name;
  if (!in || in->count < 2 || !sd_u32(in, 0, &kind) || !sd_text(in, 1, &name)) {
    refuse(rsp, id, pkg_error(4, 22, fn));
    rsp->ResponseComplete();
    return;
  }
  auto* d = static_cast<PeerDomainRcp*>(findRcpByName(name.c_str()));
  if (!d) {
    refuse(rsp, id, pkg_error(6, 23, fn));
  } else if (kind == 1 && !callerIsMember(rsp, d) && callerIsRemoteRoot(rsp)) {
    // A node no longer listed (removed while it was down) learns from this
    // answer that the newer configuration leaves it out, and then drops the
    // domain; it is told the version and this node's own row only, what it
    // already knows of this node, not the domain's other nodes.
    try {
      d->getPropagation().processMessage(id, in, rsp, true);
    } catch (const std::exception& e) {
      trace_error("%s: %s", fn, e.what());
    }
    return;
  } else if (!callerIsMember(rsp, d)) {
    refuse(rsp, id, not_member(fn));
  } else if (kind != 1) {
    refuse(rsp, id, pkg_error(4, 22, fn));
  } else {
    try {
      d->getPropagation().processMessage(id, in, rsp);
    } catch (const std::exception& e) {
      trace_error("%s: %s", fn, e.what());
    }
    return;
  }
  rsp->ResponseComplete();
}

// ---------------------------------------------------------------- StartNode

void PeerDomainRccp::startNodeAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::startNodeAction";
  std::string name;
  std::uint64_t version = 0;
  std::uint32_t index = 0, n = 0;
  bool ok = in && in->count >= 5 && sd_text(in, 0, &name) && sd_is(in, 1, KZ_RSRC_HANDLE_PTR) &&
            in->elements[1].value.ptr_rsrc_handle && sd_u64(in, 2, &version) && sd_u32(in, 3, &index) &&
            sd_u32(in, 4, &n);
  std::vector<std::string> addrs;
  for (std::uint32_t i = 0; ok && i < n; ++i) {
    std::string a;
    if (!sd_text(in, 5 + i, &a) || a.empty()) ok = false;
    else addrs.push_back(a);
  }
  if (!ok || (n > 0 && index >= n)) {
    refuse(rsp, id, pkg_error(4, 22, fn));
    rsp->ResponseComplete();
    return;
  }
  auto* d = static_cast<PeerDomainRcp*>(findDomainByHandle(in->elements[1].value.ptr_rsrc_handle));
  std::uint32_t result = 0;
  StateChangeThread* thread = nullptr;
  try {
    if (d && !callerIsMember(rsp, d)) DMGException(fn, __LINE__, __FILE__, not_member(fn));
    if (!d) {
      result = 4;
    } else if (!(thread = setStateChange())) {
      result = 1;
    } else if (PeerDomainRcp* on = findOnlineRcp()) {
      result = on == d ? 3 : 2;
      clearStateChange();
      thread = nullptr;
    }
    if (result == 0 && version != 0x8000000000000002ull && version != d->getConfigVersion()) {
      if (addrs.empty()) DMGException(fn, __LINE__, __FILE__, 20, 27, d->getName());
      TAVTargetVector v(1);
      auto* op = new UpdateConfigOp(addrs[index].c_str(), 0, d, version == 0x8000000000000001ull ? 1 : 0);
      for (std::uint32_t i = 0; i < n; ++i) op->addIpAddr(addrs[(index + i) % n].c_str(), 0);
      v.addTarget(op);
      v.doParallelOperation(nullptr, "UpdateConfigOp");
      if (op->getResult() != 1) {
        if (v.getNumErrors()) {
          cu_error_t* all = v.getCompositeError(nullptr, 20, "configuration fetch");
          trace_cu_error(fn, all);
          cu_rel_error_1(all);
        }
        DMGException(fn, __LINE__, __FILE__, 20, 27, d->getName());
      }
    }
  } catch (const std::exception& e) {
    if (thread) clearStateChange();
    refuse_exception(rsp, id, e);
    rsp->ResponseComplete();
    return;
  }
  ValueBlock b;
  kz_structured_data_t* r = b.sd(2);
  r->elements[0].type = KZ_UINT32;
  r->elements[0].value.val_uint32 = result;
  r->elements[1].type = KZ_UINT64;
  r->elements[1].value.val_uint64 = getRmcp()->getNodeId();
  rsp->ActionResponse(id, r);
  rsp->ResponseComplete();
  // Online here, yet started again from a node of the domain: this node may
  // have been left alone with another domain key, copied over since.
  if (result == 3) SubsystemControl::followDomainKey();
  if (result == 0) try {
      d->onlineNode(thread);
    } catch (const std::exception& e) {
      trace_error("%s: the online sequence of %s did not start: %s", fn, d->getName(), e.what());
    }
}

// ---------------------------------------------------------------- small actions

void PeerDomainRccp::informCritRsrcAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::informCritRsrcAction";
  std::string owner;
  std::uint32_t present = 0;
  // An owner's name stays in memory while it holds critical resources,
  // beside as many others as kMaxCritRsrcOwners: its length bounds what one
  // caller's names take there (no program of this system names an owner; a
  // host name's 255 characters are room for any).
  if (!in || in->count < 2 || !sd_text(in, 0, &owner) || owner.empty() || owner.size() > 255 ||
      !sd_u32(in, 1, &present) || present > 2)
    return refuse(rsp, id, pkg_error(4, 62, fn, "InformCritRsrc"));
  PeerDomainRcp* d = currentPeerDomain();
  // In no domain there is nothing to record: the answer's Result is 0.
  // A caller the class's ACL admits could otherwise have this node halted
  // (an owner present without quorum): only root here or the root of one of
  // the domain's nodes.
  if (d && !callerIsMember(rsp, d)) return refuse(rsp, id, not_member(fn));
  try {
    std::uint32_t result = d ? d->updateCritRsrcOwners(owner, present) : 0;
    ValueBlock b;
    kz_structured_data_t* r = b.sd(1);
    r->elements[0].type = KZ_UINT32;
    r->elements[0].value.val_uint32 = result;
    rsp->ActionResponse(id, r);
  } catch (const std::exception& e) {
    refuse_exception(rsp, id, e);
  }
}

void PeerDomainRccp::quorumAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::invokeClassAction";
  bool tie = id == kActResolveOpQuorumTie;
  std::uint32_t v = 0;
  if (!sd_u32(in, 0, &v) || v > (tie ? 1u : 2u)) return refuse(rsp, id, pkg_error(4, kMsgTieOwnership, fn));
  auto* d = currentPeerDomain();
  if (!d) return refuse(rsp, id, pkg_error(6, kMsgNotOnline, fn));
  // Forcing the quorum decides which half of the domain runs its resources:
  // a caller the class's ACL admits is not the domain's root for that, only
  // root here or the root of one of its nodes.
  if (!callerIsMember(rsp, d)) return refuse(rsp, id, not_member(fn));
  norq_version_t need = tie ? kVer2_3_0_10 : kVer2_3_4_0;
  if (d->getNORQActiveVersionNum() < need)
    return refuse(rsp, id,
                  pkg_error(32, kMsgVersionTooLow, fn, tie ? "2.3.0.10" : "2.3.4.0", d->getNORQActiveVersion().c_str()));
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (!c) return refuse(rsp, id, pkg_error(6, kMsgNotOnline, fn));
  unsigned state;
  if (tie) {
    if (d->getQuorumType() > 2) return refuse(rsp, id, pkg_error(44, kMsgBadQuorumType, fn, "VELDT"));
    if (c->getOpQuorumTieBreaker() != "Operator") return refuse(rsp, id, pkg_error(39, kMsgNotOperatorTie, fn));
    if (getMembershipState(group_services().hostMembership.load()) != 0) return refuse(rsp, id, pkg_error(37, kMsgNotTie, fn));
    state = v == 1 ? kQuorumHas : kQuorumNone;
  } else {
    if (c->getQuorumType() != 2) return refuse(rsp, id, pkg_error(39, kMsgNoSetQuorumState, fn));
    state = v;
  }
  d->unschedReEvalOpQuorumState();
  // A broadcast the daemon group refused is the action's error.
  try {
    d->broadcastOpQuorumState(state);
  } catch (const std::exception& e) {
    refuse_exception(rsp, id, e);
  }
}

void PeerDomainRccp::netConnectivityAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  const char* fn = "PeerDomainRccp::netConnectivityAction";
  if (!in || in->count < 2) return refuse(rsp, id, pkg_error(4, 62, fn, "TestNetConnectivity"));
  std::size_t count = 0;
  for (std::uint32_t i = 0; i < in->count; ++i) {
    if (in->elements[i].type != KZ_CHAR_PTR_ARRAY || !in->elements[i].value.ptr_array)
      return refuse(rsp, id, pkg_error(4, 62, fn, "TestNetConnectivity"));
    count += in->elements[i].value.ptr_array->count;
  }
  PeerDomainRcp* d = currentPeerDomain();
  // Pings go out from this node on another node's behalf, only for whom it
  // can vouch: root here; the root user of a trusted host that is bringing
  // this node into a domain (it harvested this node for a creation or an
  // addition: no domain of this node knows the addresses yet); a node of the
  // online domain, and then only to the domain's interfaces.
  const rmp::ClientIdentity* who = rsp->GetClientIdentity();
  bool localRoot = who && (who->flags & rmp::kIdentityKernelCreds) && !(who->flags & rmp::kIdentityFromPeer) && who->uid == 0;
  bool joining = !localRoot && pending_joins().allows(remote_root_of(who));
  // A host outside the domain has this node send an echo run to each address
  // it names: the count bounds that work (a member names only the domain's
  // interfaces, root here what it wants).
  if (joining && count > 1024) return refuse(rsp, id, pkg_error(4, 62, fn, "TestNetConnectivity"));
  if (!localRoot && !joining) {
    if (!d || !callerIsMember(rsp, d)) return refuse(rsp, id, not_member(fn));
    std::uint64_t v = 0;
    std::vector<NetIfInfo> ifs;
    try {
      getConfigInfo(d, &v, &ifs);
    } catch (const std::exception& e) {
      return refuse_exception(rsp, id, e);
    }
    std::set<std::string> known;
    for (const NetIfInfo& i : ifs) known.insert(i.ipAddr);
    for (std::uint32_t e = 1; e < in->count; ++e)
      for (std::uint32_t k = 0; k < in->elements[e].value.ptr_array->count; ++k) {
        const char* a = in->elements[e].value.ptr_array->elements[k].ptr_char;
        if (!a || !known.count(a)) return refuse(rsp, id, not_member(fn));
      }
  }
  try {
    ValueBlock b;
    kz_structured_data_t* r = b.sd(1);
    r->elements[0].type = KZ_UINT32;
    r->elements[0].value.val_uint32 = static_cast<std::uint32_t>(doCGPingTest(in));
    rsp->ActionResponse(id, r);
  } catch (const std::exception& e) {
    refuse_exception(rsp, id, e);
  }
}

}  // namespace dmg
