// A new peer domain over a list of nodes: the define request of the
// peer-domain class on the node where the administrator asked (the
// originator, a member of the new domain or not).
#include <cstring>
#include <map>

#include "domainmgrd/base/names.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/norqparams/tuning_file.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/create/domain_define_request.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peerdomain/setup/local_domain.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/remote/connectivity.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "domainmgrd/topology/topology_update.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

struct DefineAnswer {
  norq_rmf2v::RMDefineResourceResponse* rsp;
  void fail(cu_error_t* err) {
    rsp->DefineResourceResponse(nullptr, err);
    cu_rel_error_1(err);
  }
};


}  // namespace

void PeerDomainRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                                    rm_attribute_value* attrs, unsigned count) {
  const char* fn = "PeerDomainRccp::defineResource";
  DefineAnswer answer{rsp};
  norq_rmf2v::lockRccp classLock(this);
  std::lock_guard<std::mutex> define(defineMutex());

  // ---- validation
  DomainDefineRequest req;
  if (cu_error_t* e = readDomainDefineRequest(attrs, count, options,
                                              [this](const std::string& n) { return findRcpByName(n.c_str()) != nullptr; },
                                              &req))
    return answer.fail(e);
  const std::string& name = req.name;
  const std::string& groupName = req.groupName;
  unsigned ts = req.tsPort, gs = req.gsPort, tav = req.tavPort, qt = req.quorumType;
  std::uint32_t cont = req.continueWithout;
  const std::vector<rm_attribute_value>& given = req.given;

  // ---- targets and harvest
  TAVTargetVector targets(8);
  unsigned highest = 0;
  for (std::size_t i = 0; i < req.nodeNames.size(); ++i) {
    auto* h = new HarvestInfo(req.nodeNames[i].c_str());
    h->setNodeNumber(req.nodeNumbers.empty() ? static_cast<unsigned>(i + 1) : req.nodeNumbers[i]);
    highest = std::max(highest, h->getNodeNumber());
    targets.addTarget(h);
  }
  kz_resource_handle_t handle{};
  std::unique_ptr<norq_rmf2v::RMVerUpd> vu;
  bool member = false, setUp = false;
  unsigned memberNumber = 0;
  std::string lowestText;
  norq_version_t lowest = 0;
  unsigned mixed = 0;
  PeerDomainRcp* created = nullptr;
  bool secNodeFileWritten = false;
  bool made = false;
  cu_error_t* warn = nullptr;
  try {
    prepTargets(&targets, static_cast<int>(cont));
    harvestRemoteNodes(HarvestInfoParms::kHarvest, name, handle, ts, gs, tav, &targets);
    std::uint64_t local = getRmcp()->getNodeId();
    screenHarvestedTargets(targets, {}, nullptr, fn);
    // The lowest version and the mixed mark come from the nodes that stay:
    // a node named twice, or one dropped as a duplicate, is no node of the
    // domain and must not set its active version (nor refuse its quorum
    // type with 2632-117).
    for (int i = 0; i < targets.getNumTargets(); ++i) {
      auto* t = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
      if (t->getNodeId() == local) {
        member = true;
        memberNumber = t->getNodeNumber();
        t->disable();
      }
      norq_version_t v = cvtVersionToNumeric(t->getNORQVersion().c_str());
      if (lowestText.empty()) {
        lowestText = t->getNORQVersion();
        lowest = v;
      } else if (v != lowest) {
        mixed = 1;
        if (compareNORQVersions(v, lowest, 1) < 0) {
          lowest = v;
          lowestText = t->getNORQVersion();
        }
      }
    }
    if (lowest < kVer2_3_4_0 && qt != 0) DMGException(fn, __LINE__, __FILE__, 0x2c, 117, "2.3.4.0");
    std::uint16_t classId = 0;
    if (getRmcp()->getResourceClassId(kPeerDomainClass, &classId) != 0)
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "getResourceClassId", -1);
    int rc = getRmcp()->makeResourceHandles(classId, lowest < kVer2_3_3_0 ? getRmcp()->getNodeNumber() : 0, 0, 1, &handle);
    if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", rc);
    if (lowest >= kVer2_3_3_0) handle.id3 |= 0x80000000u;  // a peer domain's handle
    if (targets.getNumErrors() && !(cont && targets.getNumTargets() > 0)) {
      cu_error_t* all = compositeError(targets, rsp, 0x15, 44, fn);
      DMGError x(fn, __LINE__, __FILE__, all);
      cu_rel_error_1(all);
      throw x;
    }
    // No node left and no error to say why: made, it would be a domain of no
    // nodes; it is answered as a harvest that found none.
    if (targets.getNumTargets() == 0) {
      cu_error_t* all = pkg_error(0x15, 44, fn);
      DMGError x(fn, __LINE__, __FILE__, all);
      cu_rel_error_1(all);
      throw x;
    }

    // ---- the configuration
    std::string id = domain_id_of(handle);
    setupDomainLocalWithAcl(member ? 1 : 0, name.c_str(), handle, memberNumber);
    setUp = true;
    vu = makeDomainVerUpd(handle, getRmcp(), lowestText);
    TopologyInput in;
    in.domainName = name;
    in.domainId = id;
    // The creation writes node 1 into the topology files, whichever node
    // makes the domain: the files go to every node alike.
    in.nodeNumber = 1;
    in.pulsarPort = ts;
    in.activeVersion = lowestText;
    std::vector<NetIfInfo> all;
    for (int i = 0; i < targets.getNumTargets(); ++i) {
      auto* t = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
      // The node is named as the administrator named it.
      PeerNodeRccp::addNode(vu.get(), t->getName(), t->getResourceHandle(), t->getNodeId(),
                            static_cast<int>(t->getNodeNumber()), t->getNORQVersion(), t->getPublicKey(),
                            t->getNodeNames());
      in.nodeNumbers[t->getNodeId()] = static_cast<int>(t->getNodeNumber());
      for (const NetIfInfo& i2 : t->interfaces()) all.insert(all.begin(), i2);
    }
    in.changedInterfaces = all;
    recordClassRowDefaults(vu.get(), lowestText);
    PeerNodeRccp::proposeQuorumType(vu.get(), qt);
    if (qt == 3) PeerNodeRccp::proposeQuorumGroupName(vu.get(), groupName.empty() ? "QuorumMembership" : groupName.c_str());
    TieBreakerRccp::createOrUpdatePredefined(vu.get(), 0, to_framework_version(lowest));
    in.connected = [local](const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& w) {
      return doCGConnectivityTest(a, b, w, local) == 1;
    };
    updateTopologyConfig(vu.get(), std::move(in), recordTopologyRecords(vu.get(), getRmcp()));
    recordNORQParamsFile(defaultNORQParams(), vu.get(), id);
    PeerNodeRccp::updNodeNumberInfo(vu.get(), highest, highest);
    unsigned char* buf = nullptr;
    unsigned len = 0;
    vu->getUpdates(&buf, &len);
    std::vector<unsigned char> config(buf, buf + len);
    std::free(buf);
    unsigned seeded = 0;
    if (member) {
      vu->getTree()->mountTree();
      try {
        vu->applyUpdates(config.data(), static_cast<unsigned>(config.size()), 1);
        vu->commitUpdates(config.data(), static_cast<unsigned>(config.size()));
      } catch (...) {
        vu->getTree()->unmountTree();
        throw;
      }
      vu->getTree()->unmountTree();
      targets.removeTargetByNodeId(local);
      seeded = 1;
    }
    if (targets.getNumTargets() > 0) {
      // The others get this node's committed configuration whole, with the
      // versions its commit gave each object, so that every node of the new
      // domain starts from the same versions as this one.
      std::vector<unsigned char> whole = config;
      if (member) {
        unsigned char* b2 = nullptr;
        unsigned l2 = 0;
        vu->bldChanges(nullptr, 0, &b2, &l2);
        whole.assign(b2, b2 + l2);
        std::free(b2);
      }
      initConfigRemoteNodes(name, handle, lowestText, mixed, ts, gs, tav, whole, &targets, 0, qt);
      if (!member)
        for (int i = 0; i < targets.getNumTargets(); ++i)
          if (static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)))->hasBeenSeeded()) ++seeded;
      if (targets.getNumErrors() && (!cont || seeded == 0)) {
        cu_error_t* allErr = compositeError(targets, rsp, 0x15, 45, fn);
        DMGError x(fn, __LINE__, __FILE__, allErr);
        cu_rel_error_1(allErr);
        throw x;
      }
    }
    vu->clearUpdates();

    // ---- the domain's resource here
    if (member) {
      created = makeDomainRcp(&handle, name.c_str(), ts, gs, tav, lowestText.c_str(), mixed, qt, 1);
      secNodeFileWritten = true;
      genDomainSecNodeFile();
      updDomainTHL(vu.get());
      // The ports and quorum type as in force (the defaults too): a restarted
      // daemon reads them back from this row.
      std::vector<const char*> cols{"ResourceHandle", "NORQActiveVersion", "MixedVersions", "Variety",
                                    "TSPort",         "GSPort",            "TAVPort",       "QuorumType"};
      kz_value_t vRh{}, vVer{}, vMixed{}, vVariety{}, vTs{}, vGs{}, vTav{}, vQt{};
      vRh.ptr_rsrc_handle = &handle;
      vVer.ptr_char = const_cast<char*>(lowestText.c_str());
      vMixed.val_uint32 = mixed;
      vVariety.val_uint32 = 1;
      vTs.val_uint32 = ts;
      vGs.val_uint32 = gs;
      vTav.val_uint32 = tav;
      vQt.val_uint32 = qt;
      std::vector<const kz_value_t*> vals{&vRh, &vVer, &vMixed, &vVariety, &vTs, &vGs, &vTav, &vQt};
      for (const rm_attribute_value& a : given) {
        int id = a.rm_attribute_id;
        if (id == kPdTSPort || id == kPdGSPort || id == kPdTAVPort || id == kPdQuorumType) continue;
        cols.push_back(persResAttrs[a.rm_attribute_id].pName);
        vals.push_back(&a.rm_value);
      }
      getTable()->addRow(cols.data(), vals.data(), nullptr, static_cast<unsigned>(cols.size()));
      // Its own group table; the node's tables stay the online domain's.
      writePrmNodeTables(created, vu.get(), false);
      enableAutoStart();
    }
    warn = targets.getNumErrors() ? compositeError(targets, rsp, 0x200, 59, fn) : nullptr;
    made = true;
  } catch (const std::exception& e) {
    if (targets.getNumTargets() > 0 && !DomainMgrDebug) try {
        removeConfigRemoteNodes(name, handle, &targets);
      } catch (...) {
      }
    vu.reset();
    if (created) created->deleteRcp();
    try {
      getTable()->deleteRowByHandle(handle);
    } catch (...) {
    }
    // The file no longer names the domain.
    if (secNodeFileWritten) try {
        genDomainSecNodeFile();
      } catch (const std::exception& x) {
        trace_error("%s: the security node file: %s", fn, x.what());
      }
    if (setUp && !DomainMgrDebug) try {
        cleanupDomainLocal(member ? 1 : 0, name.c_str(), handle);
      } catch (...) {
      }
    cu_error_t* err = mappedError(e);
    answer.fail(err);
    return;
  }
  // Made: nothing from here on undoes it, and the one answer follows the
  // local tidying, so a client that goes on finds this node as it stays.
  if (!made) return;
  if (!member) {
    vu.reset();
    try {
      cleanupDomainLocal(0, name.c_str(), handle);
    } catch (const std::exception& e) {
      trace_error("%s: the local files of domain %s: %s", fn, name.c_str(), e.what());
    }
  }
  rsp->DefineResourceResponse(&handle, warn);
  cu_rel_error_1(warn);
  if (member) try {
      rm_attribute_id_t dyn = kPddResourceDefined;
      reportDynAttributeValues(&dyn, 1, nullptr);
    } catch (const std::exception& e) {
      trace_error("%s: ResourceDefined of domain %s: %s", fn, name.c_str(), e.what());
    }
}

}  // namespace dmg
