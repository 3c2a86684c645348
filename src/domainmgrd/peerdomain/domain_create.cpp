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
#include "domainmgrd/peerdomain/autostart.h"
#include "domainmgrd/peerdomain/daemon_control.h"
#include "domainmgrd/peerdomain/domain_trust.h"
#include "domainmgrd/peerdomain/local_domain.h"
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

// Upper bound for a node number given by the client. Zero is refused beside it, so the accepted
// range is 1 to 2047.
constexpr unsigned kMaxNodeNumber = 2047;

// Writes the port just when the value is in range, so on a refusal the caller's default stays and
// err is set instead. 1023 and 65001 are refused, 1024 and 65000 pass. Defaults do not come
// through here: TAVPort starts at 657, which a client could not name explicitly.
void validatePort(unsigned* port, unsigned value, const char* attrName, cu_error_t** err) {
  if (value >= 1024 && value <= 65000) {
    *port = value;
    return;
  }
  *err = pkg_error(8, 14, "PeerDomainRccp::validatePort", attrName);
}

// Ends a define with an error: a null handle goes to the client and the error is released. The
// caller gives the error away by calling fail and must not release or use it afterwards.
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
  // Taken after the class lock and held until return, remote work included. The check that the
  // name is free and the creation of the domain therefore form one step for two defines that ask
  // for the same name.
  std::lock_guard<std::mutex> define(defineMutex());

  // ---- validation
  bool seen[kPdCount] = {};
  std::string name;
  // Values in force when the client gives none. They are also written to the domain's row, so a
  // default is stored just like a given value.
  unsigned ts = 12347, gs = 12348, tav = 657, qt = 0;
  // Shallow copies: a string value still points into the client's attributes. The row written near
  // the end takes addresses of elements in this vector, so it must not grow after this loop.
  std::vector<rm_attribute_value> given;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& a = attrs[i];
    int id = a.rm_attribute_id;
    // The range check has to come first, because the id then indexes seen and persResAttrs. The
    // type check likewise comes before the value union is read.
    if (id < 0 || id >= kPdCount) return answer.fail(norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn));
    if (seen[id]) return answer.fail(pkg_error(0x18004, 2, fn, persResAttrs[id].pName));
    if (a.rm_data_type != persResAttrs[id].dataType) return answer.fail(norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, fn));
    if (rm_attr_set_has(PeerDomainInvAttrList, id)) return answer.fail(pkg_error(0x10006, 1, fn, persResAttrs[id].pName));
    cu_error_t* err = nullptr;
    if (id == kPdName) {
      name = a.rm_value.ptr_char ? a.rm_value.ptr_char : "";
      if (name.empty() || name == "IW" || name.find('/') != std::string::npos) return answer.fail(pkg_error(2, 7, fn));
      // Leaves room for 40 more characters within 4095: a name of 4055 characters passes, one of
      // 4056 is refused.
      if (name.size() + 40 > 4095) return answer.fail(pkg_error(3, 8, fn, name.c_str()));
      if (!is_valid_domain_name(name.c_str())) return answer.fail(pkg_error(2, kMsgBadNameOrId, fn, name.c_str()));
      if (findRcpByName(name.c_str())) return answer.fail(pkg_error(1, 6, fn, name.c_str()));
    } else if (id == kPdTSPort) {
      validatePort(&ts, a.rm_value.val_uint32, "TSPort", &err);
    } else if (id == kPdGSPort) {
      validatePort(&gs, a.rm_value.val_uint32, "GSPort", &err);
    } else if (id == kPdTAVPort) {
      validatePort(&tav, a.rm_value.val_uint32, "TAVPort", &err);
    } else if (id == kPdQuorumType) {
      if (!IsQuorumTypeAvailable(a.rm_value.val_uint32)) return answer.fail(pkg_error(0x2c, 116, fn));
      qt = a.rm_value.val_uint32;
    }
    if (err) return answer.fail(err);
    seen[id] = true;
    given.push_back(a);
  }
  if (!seen[kPdName]) return answer.fail(pkg_error(0x18006, 5, fn, "Name"));
  // Element 0 of the options is the list of node names and is mandatory. The tests run from the
  // outside in, so that no null array is followed.
  if (!options || options->count == 0 || !sd_is(options, 0, KZ_CHAR_PTR_ARRAY) || !options->elements[0].value.ptr_array ||
      options->elements[0].value.ptr_array->count == 0)
    return answer.fail(pkg_error(2, 41, fn));
  std::string groupName;
  if (options->count > 3 && (!sd_is(options, 3, KZ_CHAR_PTR) || !options->elements[3].value.ptr_char))
    return answer.fail(pkg_error(0x1e, 64, fn));
  if (options->count > 3) groupName = options->elements[3].value.ptr_char;
  std::uint32_t cont = 0;
  // Element 2 is optional and may be 0 or 1. With 1 the define goes on although some nodes failed,
  // as long as one is left that can carry the domain.
  if (options->count > 2 && (!sd_u32(options, 2, &cont) || cont > 1)) return answer.fail(pkg_error(0x1e, 64, fn));
  const kz_array_t* names = options->elements[0].value.ptr_array;
  if (names->count > 1024) return answer.fail(pkg_error(2, 41, fn));
  std::vector<std::uint32_t> numbers;
  if (options->count > 1) {
    if (!sd_is(options, 1, KZ_UINT32_ARRAY)) return answer.fail(pkg_error(0x1e, 65, fn));
    const kz_array_t* n = options->elements[1].value.ptr_array;
    // A null or empty number list counts as not given, and the nodes are then numbered by
    // position. Otherwise there must be exactly one number for each name.
    if (n && n->count != 0) {
      if (n->count != names->count) return answer.fail(pkg_error(0x1e, 65, fn));
      for (std::uint32_t i = 0; i < n->count; ++i) {
        std::uint32_t v = n->elements[i].val_uint32;
        // Numbers must be unique within the domain, so a repeated one is refused along with zero
        // and those above the limit.
        if (v > kMaxNodeNumber || v == 0 || std::find(numbers.begin(), numbers.end(), v) != numbers.end())
          return answer.fail(pkg_error(0x1e, 66, fn));
        numbers.push_back(v);
      }
    }
  }

  // ---- targets and harvest
  TAVTargetVector targets(8);
  unsigned highest = 0;
  for (std::uint32_t i = 0; i < names->count; ++i) {
    const char* nm = names->elements[i].ptr_char;
    if (!nm || !*nm || !is_safe_file_name(nm, 255)) return answer.fail(pkg_error(2, 41, fn));
    auto* h = new HarvestInfo(nm);
    // Without a list, three names get 1, 2 and 3. With the list 5, 2, 9 they get those numbers and
    // highest ends as 9, which is recorded later as the node number information.
    h->setNodeNumber(numbers.empty() ? i + 1 : numbers[i]);
    highest = std::max(highest, h->getNodeNumber());
    targets.addTarget(h);
  }
  kz_resource_handle_t handle{};
  std::unique_ptr<norq_rmf2v::RMVerUpd> vu;
  // member says whether this node is one of the targets. setUp tells the catch block that the
  // local setup was completed and has to be removed again.
  bool member = false, setUp = false;
  unsigned memberNumber = 0;
  std::string lowestText;
  norq_version_t lowest = 0;
  unsigned mixed = 0;
  PeerDomainRcp* created = nullptr;
  try {
    prepTargets(&targets, static_cast<int>(cont));
    harvestRemoteNodes(HarvestInfoParms::kHarvest, name, handle, ts, gs, tav, &targets);
    std::uint64_t local = getRmcp()->getNodeId();
    screenHarvestedTargets(targets, {}, nullptr, fn);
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
    // Must be done before the domain id is derived from the handle and before the handle is sent
    // anywhere; otherwise nodes would know the domain by different handles.
    if (lowest >= kVer2_3_3_0) handle.id3 |= 0x80000000u;  // a peer domain's handle
    // Harvest errors end the define unless the client allowed it to continue and at least one
    // target remains. The next test catches an empty target list that came with no error.
    if (targets.getNumErrors() && !(cont && targets.getNumTargets() > 0)) {
      cu_error_t* all = compositeError(targets, rsp, 0x15, 44, fn);
      DMGError x(fn, __LINE__, __FILE__, all);
      cu_rel_error_1(all);
      throw x;
    }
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
    in.nodeNumber = member ? memberNumber : 0;
    in.pulsarPort = ts;
    in.activeVersion = lowestText;
    std::vector<NetIfInfo> all;
    for (int i = 0; i < targets.getNumTargets(); ++i) {
      auto* t = static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)));
      // Prefers the first name the node reported about itself; the name typed by the administrator
      // serves when it reported none.
      PeerNodeRccp::addNode(vu.get(), t->getNodeNames().empty() ? t->getName() : t->getNodeNames()[0],
                            t->getResourceHandle(), t->getNodeId(), static_cast<int>(t->getNodeNumber()),
                            t->getNORQVersion(), t->getPublicKey(), t->getNodeNames());
      in.nodeNumbers[t->getNodeId()] = static_cast<int>(t->getNodeNumber());
      // Inserting at the front reverses the order: node A with a1, a2 followed by node B with b1
      // gives b1, a2, a1.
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
    std::uint16_t netIfClass = 0, cgClass = 0;
    getRmcp()->getResourceClassId(kNetworkInterfaceClass, &netIfClass);
    getRmcp()->getResourceClassId(kCommunicationGroupClass, &cgClass);
    norq_rmf2v::RMRmcp* r = getRmcp();
    // in is moved away here and must not be read afterwards. The callback puts the interfaces and
    // groups that result into the same version update as the nodes, so they are committed
    // together.
    updateTopologyConfig(vu.get(), std::move(in), [&](const TopologyResult& res) {
      std::vector<NetIfInfo> ifs = res.interfaces;
      std::vector<CGInfo> groups = res.groups;
      updateNetIfInfo(ifs, vu.get(), netIfClass, r);
      updateCGInfo(groups, vu.get(), cgClass, r);
    });
    recordNORQParamsFile(defaultNORQParams(), vu.get(), id);
    PeerNodeRccp::updNodeNumberInfo(vu.get(), highest, highest);
    unsigned char* buf = nullptr;
    unsigned len = 0;
    // The buffer belongs to the caller and is released with std::free; from here on the copy in
    // config is used.
    vu->getUpdates(&buf, &len);
    std::vector<unsigned char> config(buf, buf + len);
    std::free(buf);
    unsigned seeded = 0;
    // A member commits the configuration locally before any other node gets it. The tree is
    // mounted just for this and is unmounted on the failing path too. This node then leaves the
    // targets, so the step that follows addresses the others alone.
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
      // The configuration others get is the whole committed one.
      std::vector<unsigned char> whole = config;
      if (member) {
        unsigned char* b2 = nullptr;
        unsigned l2 = 0;
        vu->bldChanges(nullptr, 0, &b2, &l2);
        whole.assign(b2, b2 + l2);
        std::free(b2);
      }
      initConfigRemoteNodes(name, handle, lowestText, mixed, ts, gs, tav, whole, &targets, 0, qt);
      // seeded counts nodes that hold the configuration. A member already starts at 1, and since
      // the test below asks only whether the count is zero, its remote nodes need no counting.
      if (!member)
        for (int i = 0; i < targets.getNumTargets(); ++i)
          if (static_cast<HarvestInfo*>(targets.getTargetByIndex(static_cast<unsigned>(i)))->hasBeenSeeded()) ++seeded;
      // Without the permission to continue one failed node ends the define. With it, three remote
      // nodes of which one failed leave seeded at 2 for an outside originator, and the failure is
      // sent as a warning with the handle.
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
        // These four columns are in the list already with the values in force; adding the given
        // ones would name a column twice. cols and vals must stay parallel.
        if (id == kPdTSPort || id == kPdGSPort || id == kPdTAVPort || id == kPdQuorumType) continue;
        cols.push_back(persResAttrs[a.rm_attribute_id].pName);
        vals.push_back(&a.rm_value);
      }
      getTable()->addRow(cols.data(), vals.data(), nullptr, static_cast<unsigned>(cols.size()));
      if (auto* d = dynamic_cast<PeerDomainRcp*>(created)) writePrmNodeTables(d, vu.get());
      enableAutoStart();
    }
    cu_error_t* warn = targets.getNumErrors() ? compositeError(targets, rsp, 0x200, 59, fn) : nullptr;
    rsp->DefineResourceResponse(&handle, warn);
    cu_rel_error_1(warn);
    if (member) {
      rm_attribute_id_t dyn = kPddResourceDefined;
      reportDynAttributeValues(&dyn, 1, nullptr);
    } else {
      // An originator outside the domain needed the local setup just to build the configuration.
      // The version update is let go before that setup is cleaned up.
      vu.reset();
      cleanupDomainLocal(0, name.c_str(), handle);
    }
  } catch (const std::exception& e) {
    // Undoes the work from the outside in: remote nodes, version update, resource, row, local
    // setup. Failures of the guarded steps are swallowed, so that the client gets the original
    // error. With DomainMgrDebug set, the remote and local configurations are left in place for
    // inspection.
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
    if (setUp && !DomainMgrDebug) try {
        cleanupDomainLocal(member ? 1 : 0, name.c_str(), handle);
      } catch (...) {
      }
    cu_error_t* err = mappedError(e);
    answer.fail(err);
  }
}

}  // namespace dmg
