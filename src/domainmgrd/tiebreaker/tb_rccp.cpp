/*
 * Serves the tie-breaker class of a domain: its constructor loads the definable types and the
 * resources from the versioned tables, and its methods answer the framework's requests on them. A
 * definition or removal takes the change locks, passes the domain checks, is entered into the
 * update and proposed to the domain, and is answered once the proposal has returned or failed. The
 * apply callbacks then repeat the checks that depend on the node or on the moment, and the class
 * commit rebuilds `types_`, the array used for type lookups. Enumerations and class reads hold the
 * read guards so that no change writes the tables beneath them. Without a domain the tables stay
 * null, and each request gets an empty answer or an error.
 */
#include "domainmgrd/tiebreaker/tb_rccp.h"

#include <cstdlib>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/resource_handles.h"
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_messages.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/client_identity.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<TieBreakerRccp*> pTieBreakerRccp{nullptr};

namespace {

// One byte per version field: 0x0203000A is 2, 3, 0, 10, so plain integer comparison orders
// versions. The domain's active version number is on another scale and must go through
// to_framework_version before it is compared with these.
constexpr std::uint32_t kFwVer2_3_0_10 = 0x0203000A;
constexpr std::uint32_t kFwVer2_4_1_0 = 0x02040100;

// Owns one error object until the end of its scope. It is declared ahead of the response call, so
// the error is still valid while the response reads it and is released afterwards on each way out.
// The pointer may be null, as it is for a valid handle in validateResourceHandles.
struct ErrorRelease {
  cu_error_t* e;
  ~ErrorRelease() { cu_rel_error_1(e); }
};

// The domain checks of define and undefine; null when they pass.
cu_error_t* domain_checks(const char* fn, bool version) {
  // The checks run in a fixed order, because the later ones need the domain found by the first.
  // The caller owns the returned error and must release it.
  Domain* d = pCurrentDomain.load();
  if (!d) return pkg_error(6, kMsgTbNotOnline, fn);
  // `version` is true for definitions and class changes; removals pass false and so are not held
  // to the minimum version.
  if (version && d->getNORQActiveVersionNum() <= kVer2_3_0_9)
    return pkg_error(0x20, kMsgTbVersion, fn, "2.3.0.10", d->getNORQActiveVersion().c_str());
  if (!haveQuorum(group_services().provider.load(), 0)) return pkg_error(0x21, kMsgTbNoQuorum, fn);
  return nullptr;
}

// The module's error of this thread, or message 106 with the texts.
cu_error_t* validate_error(const std::string& device, const std::string& node, const char* fn) {
  // An error with id 0 counts as no error: the module refused without giving a reason, so the
  // object is released and the general message with the device and node texts takes its place.
  // Either way the caller gets an error it must release.
  cu_error_t* err = nullptr;
  cu_get_error_1(&err);
  if (err && err->cu_error_id != 0) {
    trace_cu_error(fn, err);
    return err;
  }
  cu_rel_error_1(err);
  return pkg_error(0x18006, kMsgTbBadDevice, fn, device.c_str(), node.c_str());
}

// How many predefined types a domain at `version` may define.
unsigned count_types(std::uint32_t version) {
  // A minimum of 0 means the type is there at every version. With minimums 0, 0 and 0x02040100,
  // version 0x0203000A counts 2 types and 0x02040100 counts 3.
  unsigned n = 0;
  for (unsigned i = 0; i < numPredefinedTypes; ++i)
    if (predefinedTypes[i].min_norq_ver == 0 || version >= predefinedTypes[i].min_norq_ver) ++n;
  return n;
}

}  // namespace

// A missing response or a caller without an identity is answered as not root, so rights are
// withheld in doubt.
bool caller_is_root(norq_rmf2v::RMResponse* rsp) {
  const rmp::ClientIdentity* id = rsp ? rsp->GetClientIdentity() : nullptr;
  return id && id->is_root();
}

TieBreakerRccp::TieBreakerRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                               norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  // The attribute definitions are set in or out of a domain; the tables and types below need both
  // an update object and a current domain.
  setAttributeDefs(tieBreakerPersClassAttrs, kTbcCount, tieBreakerPersResAttrs, kTbCount, tieBreakerDynClassAttrs,
                   kTbdCount, tieBreakerDynResAttrs, kTbrCount);
  try {
    if (vu && pCurrentDomain.load()) {
      tree_ = vu->getTree();
      rmcommon::TreeMount m(tree_);
      class_table_ =
          norq_rmf::RMCreateClassTable(tree_, kTieBreakerClassTable, tieBreakerPersClassAttrs, kTbcCount, "Variety");
      class_table_->refresh();
      // A class table without a row leaves `types_` null and `num_types_` 0, so no type is
      // definable until a class change is committed.
      if (class_table_->getRowCount() > 0) {
        auto f = rmcommon::RowValues::fields(tieBreakerPersClassAttrs, {kTbcDefinableTypes});
        rmcommon::RowValues row;
        row.readRow(class_table_, 0, f);
        types_ = buildAvailableTBTypes(row.at(0).ptr_array, num_types_);
      }
      table_ = norq_rmf::RMCreateResourceTable(tree_, kTieBreakerTable, tieBreakerPersResAttrs, kTbCount,
                                               "ResourceHandle", nullptr, 1);
      setResourceTable(table_);
      auto f = rmcommon::RowValues::fields(tieBreakerPersResAttrs, {kTbResourceHandle, kTbVariety, kTbName});
      table_->refresh();
      unsigned rows = table_->getRowCount();
      for (unsigned r = 0; r < rows; ++r) {
        rmcommon::RowValues row;
        row.readRow(table_, r, f);
        // The row indices follow the order of the field list above: 0 is the handle, 1 the
        // variety, 2 the name. A row without a handle cannot be addressed as a resource and is
        // passed over.
        if (!row.at(0).ptr_rsrc_handle) continue;
        new TieBreakerRcp(row.at(0).ptr_rsrc_handle, this, row.text(2), row.at(1).val_uint32);
      }
    }
    setVerUpd(vu);
  } catch (...) {
    // C++ does not run the destructor of an object whose constructor throws, so what was acquired
    // so far is given back here before the exception goes on.
    setVerUpd(nullptr);
    std::free(types_);
    types_ = nullptr;
    if (tree_) {
      tree_->closeTable(table_);
      tree_->closeTable(class_table_);
    }
    throw;
  }
}

TieBreakerRccp::~TieBreakerRccp() {
  // The exchange clears the global pointer if it still names this object; a pointer already set to
  // another instance is left alone. It needs `me` as a variable because a failed exchange writes
  // the current value into it.
  TieBreakerRccp* me = this;
  pTieBreakerRccp.compare_exchange_strong(me, nullptr);
  setVerUpd(nullptr);
  std::free(types_);
  if (tree_) {
    tree_->closeTable(class_table_);
    tree_->closeTable(table_);
  }
}

// Attributes are matched by id and data type, so a value of an unexpected type is ignored rather
// than read through the wrong union member. A missing name becomes the empty string and a missing
// variety becomes 1.
norq_rmf2v::RMRcp* TieBreakerRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                             unsigned count) {
  std::string name;
  unsigned variety = 1;
  for (unsigned i = 0; i < count; ++i) {
    if (values[i].rm_attribute_id == kTbName && values[i].rm_data_type == KZ_CHAR_PTR && values[i].rm_value.ptr_char)
      name = values[i].rm_value.ptr_char;
    if (values[i].rm_attribute_id == kTbVariety && values[i].rm_data_type == KZ_UINT32)
      variety = values[i].rm_value.val_uint32;
  }
  return new TieBreakerRcp(handle, this, name.c_str(), variety);
}

void TieBreakerRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  try {
    // No change writes the table while its rows are read.
    VuReadGuards guards(pCurrentDomain.load() ? getVerUpd() : nullptr);
    // Outside a domain the loop is skipped and the response completes without handles: an empty
    // class, not an error.
    if (table_ && pCurrentDomain.load())
      for (const kz_resource_handle_t& h : table_->getHandles()) rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& e) {
    ErrorRelease r{norq_rmf::RMMapExceptionToError(e)};
    rsp->ResponseCompleteError(r.e);
  }
}

void TieBreakerRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                             kz_resource_handle_t* handles, unsigned count) {
  const char* fn = "TieBreakerRccp::validateResourceHandles";
  VuReadGuards guards(pCurrentDomain.load() ? getVerUpd() : nullptr);
  for (unsigned i = 0; i < count; ++i) {
    // Each handle gets its own answer, with a null error for a valid one. The domain is looked up
    // again for each handle, and `r` releases that handle's error at the end of its iteration.
    ErrorRelease r{!pCurrentDomain.load()         ? pkg_error(6, kMsgTbNotOnline, fn)
                   : findRcpByHandle(&handles[i]) ? nullptr
                                                  : norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, fn)};
    rsp->ValidateResourceHandlesResponse(&handles[i], r.e);
  }
  rsp->ResponseComplete();
}

void TieBreakerRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  // In no domain there is no tie-breaker, by a selection too (the framework
  // would refuse a selection over no table).
  if (!table_ || !pCurrentDomain.load()) return rsp->ResponseComplete();
  VuReadGuards guards(getVerUpd());
  norq_rmf2v::RMRccp::enumerateSelectResources(rsp, select);
}

void TieBreakerRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                               norq_rmf2v::RMAttributeValueResponse* rsp) {
  // The framework's own report reads the class row, so it is used when there is a domain and a
  // class table; otherwise the values come from the attribute definitions alone.
  if (pCurrentDomain.load() && class_table_) return norq_rmf2v::RMRccp::reportPersAttributeValues(ids, count, rsp);
  reportEmptyClassValues(this, tieBreakerPersClassAttrs, kTbcCount, ids, count,
                         [this](rm_attribute_id_t id) { return testNotificationFlag(id); }, rsp);
}

void TieBreakerRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

std::uint64_t TieBreakerRccp::getTargetNodeId(RMClassOps op) {
  if (op != RM_CLASS_OP_DEFINE && op != RM_CLASS_OP_UNDEFINE && op != RM_CLASS_OP_SET_ATTRS &&
      op != RM_CLASS_OP_INVOKE_ACTION && op != RM_CLASS_OP_SET_ACL && op != RM_CLASS_OP_SET_NEW_RSRC_ACL)
    return 0;
  Domain* d = pCurrentDomain.load();
  if (!d || !getRmcp() || d->getNORQActiveVersionNum() <= kVer2_3_0_9) return 0;
  std::uint64_t gl = d->getGroupLeader();
  return gl && gl != getRmcp()->getNodeId() ? gl : 0;
}

namespace {
struct NameMatch {
  const char* name;
  TieBreakerRcp* found = nullptr;
};
// Returns 1 for a name that differs and 0 once the match is stored in the token. The cast relies
// on this class holding TieBreakerRcp objects alone, as the constructor and createRCP make them.
int cmpRcpName(void* token, norq_rmf2v::RMRcp* rcp, int) {
  auto* m = static_cast<NameMatch*>(token);
  auto* t = static_cast<TieBreakerRcp*>(rcp);
  if (t->getName() != m->name) return 1;
  m->found = t;
  return 0;
}
}  // namespace

TieBreakerRcp* TieBreakerRccp::findRcpByName(const char* name) {
  if (!name) return nullptr;
  NameMatch m{name};
  enumerateRcps(cmpRcpName, &m);
  return m.found;
}

// The type is looked up in `types_`, which chgClassCommitted frees and replaces, so a result must
// not be kept across a commit of the class. getFuncTable turns an unknown type into a null table.
const TieBreakerType* TieBreakerRccp::getTypeDefSpec(const char* typeName) const {
  return typeName ? tb_find_type(types_, num_types_, typeName) : nullptr;
}

const tb_func_table* TieBreakerRccp::getFuncTable(const char* typeName) const {
  const TieBreakerType* t = getTypeDefSpec(typeName);
  return t ? t->pFuncTab : nullptr;
}

std::string TieBreakerRccp::definableTypeNames() const {
  std::string out;
  // The comma goes in front of each name but the first: types "Operator" and "Fail" give
  // "Operator,Fail".
  for (unsigned i = 0; i < num_types_; ++i) out += (out.empty() ? "" : ",") + std::string(types_[i].pTypeName);
  return out;
}

TbRulesContext TieBreakerRccp::rulesContext(norq_rmf2v::RMResponse* rsp) {
  // The context borrows `types_` and its name lookup captures `this`, so it is meant for use
  // within the request and must not outlive this object. The caller's identity, by contrast, is
  // evaluated once, here.
  TbRulesContext c;
  c.types = types_;
  c.numTypes = num_types_;
  c.nameExists = [this](const std::string& n) { return findRcpByName(n.c_str()) != nullptr; };
  c.nodeIdOf = [](const std::string& n, std::uint64_t* id) {
    PeerNodeRccp* pn = pPeerNodeRccp.load();
    PeerNodeRcp* r = pn ? pn->findRcpByName(n.c_str()) : nullptr;
    // `*id` is written only when the node is known; the return value tells the rules whether to
    // read it.
    if (r) *id = r->getNodeId();
    return r != nullptr;
  };
  c.callerIsRoot = caller_is_root(rsp);
  return c;
}

// ---------------------------------------------------------------- definition

void TieBreakerRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                    rm_attribute_value* values, unsigned count) {
  const char* fn = "TieBreakerRccp::defineResource";
  // Declared before the other locals and so destroyed last: the locks outlive the error object and
  // the response sent below.
  DomainChangeLocks locks;
  if (cu_error_t* e = domain_checks(fn, true)) {
    ErrorRelease r{e};
    return rsp->DefineResourceResponse(nullptr, e);
  }
  Domain* d = pCurrentDomain.load();
  {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    TbDefinition def;
    cu_error_t* err = check_definition(values, count, rulesContext(rsp), &def);
    // `def.type` stays null when the rules found no usable type, so the table has to be tested
    // before use even though `err` is tested first.
    const tb_func_table* ft = def.type ? def.type->pFuncTab : nullptr;
    // Nodes older than the version that validates on apply do not check
    // their own texts: check every node's here.
    if (!err && ft && ft->p_tb_validate && to_framework_version(d->getNORQActiveVersionNum()) < kFwVer2_4_1_0) {
      // A text that was not given reaches the module as null, one given as empty as "", so the
      // module can tell the two apart.
      const char* dev = def.hasDeviceInfo ? def.deviceInfo.c_str() : nullptr;
      const char* rep = def.hasReprobeData ? def.reprobeData.c_str() : nullptr;
      int rc = 0;
      // Without NodeInfo one call with a null node text covers all nodes. With it each entry is
      // checked in turn and the first refusal ends the loop, so the error names that entry's text.
      if (!def.hasNodeInfo) {
        rc = ft->p_tb_validate(dev, rep, nullptr);
        if (rc != 0) err = validate_error(def.deviceInfo, "", fn);
      } else {
        for (const auto& [node, info] : def.nodeInfo)
          if ((rc = ft->p_tb_validate(dev, rep, info.c_str())) != 0) {
            err = validate_error(def.deviceInfo, info, fn);
            break;
          }
      }
      if (err && chkdbglevel(8))
        debugf(8, "TieBreaker::defineResource  tb_validate(%s) error rc=%d, pError=%p", def.name.c_str(), rc,
               static_cast<void*>(err));
    }
    kz_resource_handle_t h{};
    if (!err) {
      try {
        std::uint16_t classId = 0;
        getRmcp()->getResourceClassId(kTieBreakerClass, &classId);
        int rc = makeOneResourceHandle(getRmcp(), classId, vu->getClusterRsrcId(), getRmcp()->getNodeNumber(), 0, &h);
        // Thrown inside the try so that it takes the same path as a failed proposal: mapped to an
        // error, traced and sent in the response.
        if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", rc);
        kz_value_t hv{};
        hv.ptr_rsrc_handle = &h;
        // The value list refers to `h` by pointer, so `h` and `hv` must stay in scope until
        // addResource has returned.
        def.values.add(kTbResourceHandle, KZ_RSRC_HANDLE_PTR, hv);
        vu->addResource(kObjTieBreaker, &h, def.values.data(), def.values.size(), nullptr);
        proposeDomainChange(fn, false);
        trace_info(1, "%s: tie-breaker %s defined", fn, def.name.c_str());
      } catch (const std::exception& e) {
        err = mappedError(e);
        trace_cu_error(fn, err);
      }
      // Reached after success, refusal and exception alike, so that the entries of this request do
      // not stay in the update object that the next change uses.
      vu->clearUpdates();
    }
    ErrorRelease r{err};
    rsp->DefineResourceResponse(err ? nullptr : &h, err);
  }
}

void TieBreakerRccp::newResourceApplied(const kz_resource_handle_t*, const rm_attribute_value* values, unsigned count,
                                        kz_structured_data_t*) {
  const char* fn = "TieBreakerRccp::newResourceApplied";
  if (chkdbglevel(8)) debugf(8, "TieBreakerRccp::newResourceApplied  Entered");
  std::string name, type, device, reprobe;
  // The two flags keep an absent text apart from an empty one, since both leave the string empty.
  bool hasDevice = false, hasReprobe = false;
  TbNodeInfo nodes;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    const char* t = v.rm_data_type == KZ_CHAR_PTR ? v.rm_value.ptr_char : nullptr;
    switch (v.rm_attribute_id) {
      case kTbName: name = t ? t : ""; break;
      case kTbType: type = t ? t : ""; break;
      case kTbDeviceInfo: device = t ? t : "", hasDevice = t != nullptr; break;
      case kTbReprobeData: reprobe = t ? t : "", hasReprobe = t != nullptr; break;
      case kTbNodeInfo:
        if (v.rm_data_type == KZ_SD_PTR_ARRAY) nodes = read_node_info(v.rm_value.ptr_array);
        break;
      default: break;
    }
  }
  // A type this node does not know, or a module without a validate function, skips the check, and
  // the new resource is accepted here.
  const tb_func_table* ft = getFuncTable(type.c_str());
  if (ft && ft->p_tb_validate) {
    std::string own;
    // The node checks only its own NodeInfo entry, found by node id; without one the module gets
    // null.
    bool hasOwn = own_node_info(nodes, getRmcp()->getNodeId(), &own);
    int rc = ft->p_tb_validate(hasDevice ? device.c_str() : nullptr, hasReprobe ? reprobe.c_str() : nullptr,
                               hasOwn ? own.c_str() : nullptr);
    if (rc != 0) {
      ErrorRelease r{validate_error(device, own, fn)};
      if (chkdbglevel(8))
        debugf(8, "TieBreaker::defineResource  tb_validate(%s) error rc=%d, pError=%p", name.c_str(), rc,
               static_cast<void*>(r.e));
      trace_error("%s: tie-breaker %s, type %s, device %s refused", fn, name.c_str(), type.c_str(), device.c_str());
      DMGException(fn, __LINE__, __FILE__, r.e);
    }
  }
  trace_info(1, "%s: tie-breaker %s, type %s, device %s", fn, name.c_str(), type.c_str(), device.c_str());
}

bool tie_breaker_in_use(const std::string& name) {
  PeerNodeRccp* pn = pPeerNodeRccp.load();
  // Before the node class exists, no tie-breaker counts as in use.
  return pn && pn->isTieBreakerInUse(name);
}

void TieBreakerRccp::delResourceApplied(const kz_resource_handle_t* handle, kz_structured_data_t*) {
  const char* fn = "TieBreakerRccp::delResourceApplied";
  auto* t = static_cast<TieBreakerRcp*>(findRcpByHandle(handle));
  // A handle with no object here is not refused: there is nothing in use to protect.
  if (!t || !tie_breaker_in_use(t->getName())) return;
  trace_error("%s: tie-breaker %s is in use: its removal is refused", fn, t->getName().c_str());
  DMGException(fn, __LINE__, __FILE__, 0x27, kMsgTbActive);
}

void TieBreakerRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                       kz_resource_handle_t* handles, unsigned count) {
  const char* fn = "TieBreakerRccp::undefineResources";
  DomainChangeLocks locks;
  // Each handle is answered once: a refused one at once, the others after the common proposal. For
  // three handles with "Operator" second, `answered[1]` is set in the loop, two removals are
  // entered and proposed together, and handles 0 and 2 then share the result.
  std::vector<bool> answered(count, false);
  Domain* d = pCurrentDomain.load();
  norq_rmf2v::RMVerUpd* vu = nullptr;
  cu_error_t* proposal = nullptr;
  try {
    unsigned entered = 0;
    for (unsigned i = 0; i < count; ++i) {
      cu_error_t* err = domain_checks(fn, false);
      // The tests form a chain in which the first error wins, and `t` is read only once it is
      // known to be non-null.
      TieBreakerRcp* t = err ? nullptr : static_cast<TieBreakerRcp*>(findRcpByHandle(&handles[i]));
      if (!err && !t) err = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, fn);
      else if (!err && (t->getName() == "Operator" || t->getName() == "Fail"))
        err = pkg_error(0x27, kMsgTbPredefined, fn, t->getName().c_str());
      else if (!err && tie_breaker_in_use(t->getName()))
        err = pkg_error(0x27, kMsgTbActive, fn);
      if (err) {
        ErrorRelease r{err};
        rsp->UndefineResourcesResponse(&handles[i], err);
        answered[i] = true;
        continue;
      }
      // The update is locked at the first handle that passes, so a request whose handles are all
      // refused does not lock it. It also means that a non-zero `entered` implies a non-null `vu`.
      if (!vu) vu = locks.lockUpdate(d);
      vu->delResource(kObjTieBreaker, &handles[i], nullptr);
      ++entered;
    }
    if (entered) {
      try {
        proposeDomainChange(fn, false);
      } catch (const std::exception& e) {
        proposal = mappedError(e);
      }
      vu->clearUpdates();
    }
  } catch (const std::exception& e) {
    // A failure inside the loop ends it early. Handles already entered and handles not yet looked
    // at are all unanswered, so the closing loop gives them this error.
    proposal = mappedError(e);
    if (vu) vu->clearUpdates();
  }
  for (unsigned i = 0; i < count; ++i)
    if (!answered[i]) rsp->UndefineResourcesResponse(&handles[i], proposal);
  // Released after the last answer because the unanswered handles share this one object; it is
  // null when the proposal succeeded.
  cu_rel_error_1(proposal);
  rsp->ResponseComplete();
}

void TieBreakerRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                             unsigned count) {
  const char* fn = "TieBreakerRccp::setClassAttributeValues";
  DomainChangeLocks locks;
  if (cu_error_t* e = domain_checks(fn, true)) {
    ErrorRelease r{e};
    if (count > 0) rsp->AttributeIdResponse(values[0].rm_attribute_id, e);
    rsp->ResponseComplete();
    return;
  }
  norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(pCurrentDomain.load());
  // Both class attributes are read-only: DefinableTypes follows the
  // domain's active version only. A request without values is entered as
  // an (empty) class change and proposed like a definition; with no value
  // to answer, a failure is only traced.
  if (count == 0) {
    try {
      vu->chgClass(kObjTieBreaker, values, 0, nullptr);
      proposeDomainChange(fn, false, 0, "DomainMgrProvider::send_message");
    } catch (const std::exception& e) {
      trace_error("%s: %s", fn, e.what());
    }
    vu->clearUpdates();
  }
  for (unsigned i = 0; i < count; ++i) {
    // The id is made signed and tested at both ends: an id from 0 to kTbcCount - 1 is refused as
    // not settable, any other as unknown.
    int id = static_cast<int>(values[i].rm_attribute_id);
    ErrorRelease r{norq_rmf::RMPkgCommonError(id >= 0 && id < kTbcCount ? RM_CERR_NOT_SETTABLE : RM_CERR_NO_ATTRIBUTE, fn)};
    rsp->AttributeIdResponse(values[i].rm_attribute_id, r.e);
  }
  rsp->ResponseComplete();
}

void TieBreakerRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                             unsigned count) {
  const char* fn = "TieBreakerRccp::getClassAttributeValues";
  const bool online = pCurrentDomain.load() != nullptr && class_table_ != nullptr;
  bool seen[kTbcCount] = {};
  std::vector<int> wanted;
  for (unsigned i = 0; i < count; ++i) {
    int id = static_cast<int>(ids[i]);
    cu_error_t* e = nullptr;
    // The range test comes first because it guards the index into `seen`. The duplicate test comes
    // before the domain test, so outside a domain a repeated id is reported as a duplicate.
    // Online, ids 0, 0 and -1 give one value, one duplicate error and one unknown-attribute error.
    if (id < 0 || id >= kTbcCount) e = norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    else if (seen[id]) e = pkg_error(0x18004, kMsgTbAttrTwice, fn, tieBreakerPersClassAttrs[id].pName);
    else if (!online) e = pkg_error(6, kMsgTbNotOnline, fn);
    if (id >= 0 && id < kTbcCount) seen[id] = true;
    if (e) {
      ErrorRelease r{e};
      rsp->AttributeValueErrorResponse(ids[i], e);
    } else {
      wanted.push_back(id);
    }
  }
  // An id gets into `wanted` only when `online` was true, so the class table is known to exist
  // here.
  if (!wanted.empty()) {
    std::vector<rm_attribute_value> v;
    VuReadGuards guards(getVerUpd());
    try {
      v = readClassRowValues(class_table_, tieBreakerPersClassAttrs, kTbcCount, wanted);
      for (rm_attribute_value& a : v) rsp->AttributeValueResponse(&a, 1);
    } catch (const std::exception& x) {
      ErrorRelease r{mappedError(x)};
      for (int id : wanted) rsp->AttributeValueErrorResponse(id, r.e);
    }
    // `v` is declared outside the try so that its values are freed after the responses, whether or
    // not reading them failed.
    freeClassRowValues(v);
  }
  rsp->ResponseComplete();
}

void TieBreakerRccp::chgClassCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t*) {
  for (unsigned i = 0; i < count; ++i) {
    if (values[i].rm_attribute_id != kTbcDefinableTypes || values[i].rm_data_type != KZ_SD_PTR_ARRAY) continue;
    // The old array is freed before the new one is built, and `num_types_` is refilled by the same
    // call, so array and count change together. Other attributes of the class change are passed
    // over.
    std::free(types_);
    types_ = buildAvailableTBTypes(values[i].rm_value.ptr_array, num_types_);
    if (chkdbglevel(8)) debugf(8, "TieBreakerRccp::chgClassCommitted  DefinableTypes %s", definableTypeNames().c_str());
  }
}

// ---------------------------------------------------------------- predefined tie-breakers

void TieBreakerRccp::createOrUpdatePredefined(norq_rmf2v::RMVerUpd* vu, std::uint32_t oldVersion,
                                              std::uint32_t newVersion) {
  const char* fn = "TieBreakerRccp::createPredefined";
  // The method is static, so the framework object comes from the update and no class object is
  // needed.
  norq_rmf2v::RMRmcp* r = vu->getRmcp();
  std::uint16_t classId = 0;
  r->getResourceClassId(kTieBreakerClass, &classId);
  bool created = false;
  // An old version of 0 stands for a domain that had none before. Going from 0x02030009 to
  // 0x0203000A makes the two resources; going from 0x0203000A to 0x02040100 does not make them
  // again.
  if ((oldVersion == 0 || oldVersion < kFwVer2_3_0_10) && newVersion >= kFwVer2_3_0_10) {
    for (const char* name : {"Operator", "Fail"}) {
      kz_resource_handle_t h{};
      int rc = makeOneResourceHandle(r, classId, vu->getClusterRsrcId(), r->getNodeNumber(), 0, &h);
      if (rc != 0) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", rc);
      norq_rmf::RMValueList v;
      kz_value_t x{};
      x.ptr_char = const_cast<char*>(name);
      v.add(kTbName, KZ_CHAR_PTR, x);
      // The value union is cleared before each new member is set, so no bytes of the previous
      // member remain in it. Where two attributes take the same value, as the two empty texts and
      // the two zero periods do, `x` is added twice.
      x = {};
      x.ptr_rsrc_handle = &h;
      v.add(kTbResourceHandle, KZ_RSRC_HANDLE_PTR, x);
      x = {};
      x.val_uint32 = 1;
      v.add(kTbVariety, KZ_UINT32, x);
      x = {};
      x.ptr_char = const_cast<char*>(name);
      v.add(kTbType, KZ_CHAR_PTR, x);
      x = {};
      x.ptr_char = const_cast<char*>("");
      v.add(kTbDeviceInfo, KZ_CHAR_PTR, x);
      v.add(kTbReprobeData, KZ_CHAR_PTR, x);
      x = {};
      v.add(kTbReleaseRetryPeriod, KZ_UINT32, x);
      v.add(kTbHeartbeatPeriod, KZ_UINT32, x);
      vu->addResource(kObjTieBreaker, &h, v.data(), v.size(), nullptr);
    }
    created = true;
  }
  if (newVersion >= kFwVer2_3_0_10) {
    // Comparing counts is enough: each type has only a minimum version, so a higher version keeps
    // all types of a lower one, and equal counts mean equal sets. When the predefined resources
    // were just made, `before` is 0, so the types are written even if the old version had as many.
    unsigned n = count_types(newVersion), before = created ? 0 : count_types(oldVersion);
    if (n != before) {
      // One block: the array, then one two-field structured value per type.
      std::size_t head = (KZ_ARRAY_SIZE(numPredefinedTypes) + 7) & ~std::size_t{7};
      // The array head is rounded up to a multiple of 8 to align the structured values behind it,
      // for example 20 bytes to 24. The block has room for all predefined types, though some may
      // be skipped, and the zero fill gives the array its starting count of 0.
      auto* block = static_cast<char*>(std::calloc(1, head + numPredefinedTypes * KZ_SD_SIZE(2)));
      if (!block) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "malloc", ENOMEM);
      auto* a = reinterpret_cast<kz_array_t*>(block);
      for (unsigned i = 0; i < numPredefinedTypes; ++i) {
        const TieBreakerType& t = predefinedTypes[i];
        if (t.min_norq_ver != 0 && newVersion < t.min_norq_ver) continue;
        // The slot comes from the number of types entered so far, not from `i`, so a skipped type
        // leaves no gap.
        auto* sd = reinterpret_cast<kz_structured_data_t*>(block + head + a->count * KZ_SD_SIZE(2));
        sd->count = 2;
        sd->elements[0].type = KZ_CHAR_PTR;
        // The names and paths point into the static type table and are not copied, so freeing the
        // one block releases everything allocated here.
        sd->elements[0].value.ptr_char = const_cast<char*>(t.pTypeName);
        sd->elements[1].type = KZ_CHAR_PTR;
        sd->elements[1].value.ptr_char = const_cast<char*>(t.pPath);
        a->elements[a->count++].ptr_sd = sd;
        if (chkdbglevel(8))
          debugf(8, "AvailableTBType %s  norqVers=0x%x minVer=0x%x", t.pTypeName, newVersion, t.min_norq_ver);
      }
      rm_attribute_value cv{kTbcDefinableTypes, KZ_SD_PTR_ARRAY, {}};
      cv.rm_value.ptr_array = a;
      try {
        vu->chgClass(kObjTieBreaker, &cv, 1, nullptr);
      } catch (...) {
        // The block is freed on this path too, since the exception leaves the function before the
        // normal free below.
        std::free(block);
        throw;
      }
      std::free(block);
    }
  }
  // Tied to the creation of the predefined resources, so a later version change that only adds
  // types leaves the domain's chosen tie-breaker as it is.
  if (created) {
    rm_attribute_value v{kPncOpQuorumTieBreaker, KZ_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char*>("Operator");
    vu->chgClass(kObjPeerNode, &v, 1, nullptr);
  }
}

}  // namespace dmg
