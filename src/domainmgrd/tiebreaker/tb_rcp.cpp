/*
 * Runs one tie-breaker resource for the framework: starts and stops its module, reserves and
 * releases it, and answers reads and changes of its attributes. The operation itself sits in op_,
 * which reaches the quorum schedule, the domain and the traces through the callbacks built by
 * operation_env; timed work comes back through callback(). activate() reads the settings from the
 * class table and hands them to op_. Changes pass the rules of check_change and then a proposal to
 * the domain, and are refused while the tie-breaker is in use.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>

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
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_messages.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"

namespace dmg {

namespace {

// Releases the held error when the scope ends, also when an exception leaves it.
struct ErrorRelease {
  cu_error_t* e;
  ~ErrorRelease() { cu_rel_error_1(e); }
};

// Builds the callbacks by which op_ acts on its surroundings. They keep the raw pointers cb, last
// and name, so what these point to must outlive the timed operations.
TbOperation::Env operation_env(norq_rmf2v::RMCallback* cb, std::atomic<std::uint64_t>* last, const std::string* name) {
  TbOperation::Env env;
  env.schedule = [cb, last](TbOperation::Timed kind, std::uint64_t gen, unsigned seconds) -> std::uint64_t {
    norq_rmf2v::RMSchedule* s = group_services().quorumScheduler.load();
    if (!s) return 0;
    // Kind and generation share one pointer-sized argument: the kind takes bit 0, the generation
    // the bits above. Generation 5 becomes 10 or 11 by kind, and callback() shifts it back to 5. A
    // kind must therefore be 0 or 1.
    void* arg = reinterpret_cast<void*>(static_cast<std::uintptr_t>(gen << 1 | static_cast<unsigned>(kind)));
    std::uint64_t h = s->addOperation(kind == TbOperation::kHeartbeat ? "TieBreakerHeartbeat" : "TieBreakerReleaseRetry",
                                      cb, arg, norq_rmf2v::RMSchedule::after(seconds * 1000u));
    last->store(h);
    return h;
  };
  env.cancel = [](std::uint64_t h) {
    if (norq_rmf2v::RMSchedule* s = group_services().quorumScheduler.load()) s->removeOperation(h);
  };
  env.lost = [] {
    if (Domain* d = pCurrentDomain.load()) d->updateOpQuorumState();
  };
  env.note = [](int id, const char* text) {
    if (id) trace_point(id, "%s", text);
    else trace_info(1, "%s", text);
  };
  env.releasing = [name](bool begin) {
    if (begin) trace_point(525, "%s", name->c_str());
    else trace_point(526);
  };
  return env;
}

// The module's error of this thread, or a framework error naming the call.
[[noreturn]] void raise_module_error(const char* fn, const char* operation, int rc) {
  // An error with an id is thrown with its own content, and r releases it while the stack unwinds.
  // Without one, the call's name and rc are all there is to report.
  cu_error_t* err = nullptr;
  cu_get_error_1(&err);
  if (err && err->cu_error_id != 0) {
    ErrorRelease r{err};
    DMGException(fn, __LINE__, __FILE__, err);
  }
  cu_rel_error_1(err);
  throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, operation, rc);
}

}  // namespace

TieBreakerRcp::TieBreakerRcp(const kz_resource_handle_t* handle, TieBreakerRccp* rccp, const char* name,
                             unsigned variety)
    : norq_rmf2v::RMRcp(handle, rccp, variety ? variety : 1), name_(name ? name : ""),
      op_(operation_env(this, &last_timed_, &name_)) {
  trace_point(509);
  trace_point(510);
}

// Stops the operation first and waits afterwards. An exception from deactivate() is swallowed,
// since one leaving a destructor ends the process, and the wait is still reached.
TieBreakerRcp::~TieBreakerRcp() {
  trace_point(507);
  try {
    op_.deactivate();
  } catch (...) {
  }
  // A timed operation still running on the quorum schedule's thread ends first.
  if (std::uint64_t h = last_timed_.load())
    if (norq_rmf2v::RMSchedule* s = group_services().quorumScheduler.load()) s->removeOperationWait(h);
  trace_point(508);
}

TieBreakerRccp* TieBreakerRcp::getRccp() const { return static_cast<TieBreakerRccp*>(RMRcp::getRccp()); }

// Takes both kinds of timed operation from the quorum schedule. The argument is the value packed
// in operation_env: bit 0 selects heartbeat or release retry, the rest is the generation, which
// op_ gets back.
void TieBreakerRcp::callback(void* argument) {
  auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(argument));
  if ((a & 1) == TbOperation::kHeartbeat) {
    trace_point_at(2, 527, "%s", name_.c_str());
    op_.heartbeat(a >> 1);
    trace_point_at(2, 528, "%s", name_.c_str());
  } else {
    // The retry is a release: its records are the release's.
    trace_point(525, "%s", name_.c_str());
    op_.releaseRetry(a >> 1);
    trace_point(526);
  }
}

// Reads the stored row, picks this node's part of NodeInfo, finds the module of the stored type
// and starts it through op_. A missing table, row or module ends in an exception.
void TieBreakerRcp::activate() {
  const char* fn = "TieBreakerRcp::activate";
  trace_point(519, "%s", name_.c_str());
  // Records the failure on whichever exit comes before done is set, so the throws below need no
  // trace of their own.
  struct Failed {
    bool done = false;
    ~Failed() {
      if (!done) trace_point(628);
    }
  } failed;
  TieBreakerRccp* c = getRccp();
  norq_rmf::RMTable* t = c->getTable();
  if (!t) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "no table", -1);
  TbSettings s;
  TbNodeInfo nodes;
  {
    // The cells are read by position, so this list and the indexes 0 to 7 below must change
    // together.
    auto f = rmcommon::RowValues::fields(tieBreakerPersResAttrs,
                                         {kTbType, kTbDeviceInfo, kTbReprobeData, kTbReleaseRetryPeriod,
                                          kTbHeartbeatPeriod, kTbPreReserveWaitTime, kTbPostReserveWaitTime, kTbNodeInfo});
    rmcommon::RowValues row;
    t->refresh();
    if (!row.readByKey(t, getResourceHandle(), f))
      throw norq_rmf::RMCommonError(fn, __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
    s.type = row.text(0);
    s.deviceInfo = row.text(1);
    s.reprobeData = row.text(2);
    s.releaseRetryPeriod = row.at(3).val_uint32;
    s.heartbeatPeriod = row.at(4).val_uint32;
    s.preReserveWaitTime = row.at(5).val_uint32;
    s.postReserveWaitTime = row.at(6).val_uint32;
    nodes = read_node_info(row.at(7).ptr_array);
  }
  s.hasNodeInfo = own_node_info(nodes, getRmcp()->getNodeId(), &s.nodeInfo);
  const tb_func_table* ft = c->getFuncTable(s.type.c_str());
  if (!ft) DMGException(fn, __LINE__, __FILE__, 0x27, kMsgTbNoType, s.type.c_str());
  int rc = op_.activate(ft, s);
  if (rc != 0) raise_module_error(fn, "TieBreakerRccp::tb_init", rc);
  failed.done = true;
  trace_point(520);
}

void TieBreakerRcp::deactivate() {
  trace_point(521, "%s", name_.c_str());
  struct Exit {
    ~Exit() { trace_point(522); }
  } exit;
  int rc = op_.deactivate();
  if (rc != 0) norq_rmf::RMMapErrorToException("TieBreakerRcp::deactivate", "tb_term", rc);
}

// Hands op_'s result to the caller, except TB_RESERVE_ERROR, which becomes an exception. The code
// is traced before that, so a failed attempt shows it too.
int TieBreakerRcp::reserve() {
  trace_point(523, "%s", name_.c_str());
  int rc = op_.reserve();
  trace_point(524, "%d", rc);
  if (rc == TB_RESERVE_ERROR) raise_module_error("TieBreakerRcp::reserve", "tb_reserve", rc);
  return rc;
}

void TieBreakerRcp::release() {
  trace_point(525, "%s", name_.c_str());
  op_.release();
  trace_point(526);
}

// Gives the group leader's node id for attribute changes, actions and ACL changes, and 0 for other
// operations. With leader 7, node 5 returns 7 and node 7 itself returns 0; an unknown leader gives
// 0 too.
std::uint64_t TieBreakerRcp::getTargetNodeId(RMResourceOps op) {
  if (op != RM_RSRC_OP_SET_ATTRS && op != RM_RSRC_OP_INVOKE_ACTION && op != RM_RSRC_OP_SET_ACL) return 0;
  Domain* d = pCurrentDomain.load();
  if (!d || !getRmcp() || d->getNORQActiveVersionNum() <= kVer2_3_0_9) return 0;
  std::uint64_t gl = d->getGroupLeader();
  return gl && gl != getRmcp()->getNodeId() ? gl : 0;
}

// Answers bad ids at once, fetches the remaining columns in a single row read, then answers in the
// order of the request. For valid ids 3, 3, 5 the columns are 3 and 5, and the three answers use
// v[0], v[0] and v[1].
void TieBreakerRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                       unsigned count) {
  const char* fn = "TieBreakerRcp::getAttributeValues";
  std::vector<int> columns;  // each valid id once, read in one step
  for (unsigned i = 0; i < count; ++i) {
    trace_point(513, "%d", ids[i]);
    if (int e = checkAttr(ids[i], false)) {
      ErrorRelease r{norq_rmf::RMPkgCommonError(e, fn)};
      rsp->AttributeValueErrorResponse(ids[i], r.e);
    } else if (std::find(columns.begin(), columns.end(), ids[i]) == columns.end()) {
      columns.push_back(ids[i]);
    }
  }
  if (columns.empty()) return rsp->ResponseComplete();
  try {
    // A commit writes the table meanwhile: unguarded, a read could see half of it.
    VuReadGuards guards(pCurrentDomain.load() ? getRccp()->getVerUpd() : nullptr);
    rmcommon::RowValues row;
    norq_rmf::RMTable* t = getRccp()->getTable();
    if (!t || !row.readByKey(t, getResourceHandle(), rmcommon::RowValues::fields(tieBreakerPersResAttrs, columns)))
      throw norq_rmf::RMCommonError(fn, __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
    std::vector<rm_attribute_value> v = row.attributeValues(columns, kTbResourceHandle, getResourceHandle());
    // NodeInfo is stored with node ids; clients read node names (nodes no
    // longer in the domain left out).
    kz_array_t* clientInfo = nullptr;
    // Bound to the pointer by reference, so it frees what is assigned later, also on a throw. One
    // pointer is enough because columns holds kTbNodeInfo at most once. The array has to outlive
    // the responses, since v points into it.
    struct Free {
      kz_array_t*& a;
      ~Free() { std::free(a); }
    } freed{clientInfo};
    for (rm_attribute_value& a : v) {
      if (a.rm_attribute_id != kTbNodeInfo || a.rm_data_type != KZ_SD_PTR_ARRAY || !a.rm_value.ptr_array ||
          a.rm_value.ptr_array->count == 0)
        continue;
      TbNodeInfo stored = read_node_info(a.rm_value.ptr_array), kept;
      std::vector<std::string> names;
      PeerNodeRccp* pn = pPeerNodeRccp.load();
      for (const auto& e : stored)
        if (PeerNodeRcp* n = pn ? pn->findRcpByNodeId(e.first) : nullptr) {
          kept.push_back(e);
          names.push_back(n->getNodeName());
        }
      clientInfo = make_node_info(kept, &names);
      if (!clientInfo) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "malloc", ENOMEM);
      a.rm_value.ptr_array = clientInfo;
    }
    for (unsigned i = 0; i < count; ++i) {
      auto at = std::find(columns.begin(), columns.end(), ids[i]);
      if (at == columns.end() || checkAttr(ids[i], false)) continue;
      rsp->AttributeValueResponse(&v[static_cast<std::size_t>(at - columns.begin())], 1);
    }
  } catch (const std::exception& e) {
    ErrorRelease r{norq_rmf::RMMapExceptionToError(e)};
    for (unsigned i = 0; i < count; ++i)
      if (!checkAttr(ids[i], false)) rsp->AttributeValueErrorResponse(ids[i], r.e);
  }
  rsp->ResponseComplete();
}

// Reports kTbrConfigChanged alone, with the constant value 0, and only if the id is valid and
// monitored. With a response object the value goes there; without one it goes out as a
// notification.
void TieBreakerRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                             norq_rmf2v::RMAttributeValueResponse* rsp) {
  bool asked = false;
  for (unsigned i = 0; i < count && !asked; ++i)
    asked = ids[i] == kTbrConfigChanged && !checkAttr(ids[i], true) && testMonitoringFlag(ids[i]);
  if (!asked) return;
  rm_attribute_value v{kTbrConfigChanged, KZ_UINT32, {}};
  v.rm_value.val_uint32 = 0;
  if (rsp) rsp->AttributeValueResponse(&v, 1);
  else notifyDynamicResourceAttrsModified(&v, 1);
}

// Refuses by throwing, whichever values are being changed. setAttributeValues makes the same test
// before it proposes; this one looks again when the change arrives here.
void TieBreakerRcp::chgResourceApplied(const rm_attribute_value*, unsigned, kz_structured_data_t*) {
  const char* fn = "TieBreakerRcp::chgResourceApplied";
  if (!tie_breaker_in_use(name_)) return;
  trace_error("%s: tie-breaker %s is in use: its change is refused", fn, name_.c_str());
  DMGException(fn, __LINE__, __FILE__, 0x27, kMsgTbModifyActive);
}

void TieBreakerRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                       unsigned count) {
  const char* fn = "TieBreakerRcp::setAttributeValues";
  // Declared first so that it is destroyed last: what lockUpdate takes through it covers the
  // checks, the proposal and the answers.
  DomainChangeLocks locks;
  Domain* d = pCurrentDomain.load();
  cu_error_t* first = nullptr;
  // A missing domain has to be tested first, as the version test dereferences d. The first
  // condition that fails decides the error.
  if (!d) {
    first = pkg_error(6, kMsgTbNotOnline, fn);
  } else if (d->getNORQActiveVersionNum() < kVer2_3_0_10) {
    first = pkg_error(0x20, kMsgTbVersion, fn, "2.3.0.10", d->getNORQActiveVersion().c_str());
  } else if (!haveQuorum(group_services().provider.load(), 0)) {
    first = pkg_error(0x21, kMsgTbNoQuorum, fn);
  } else if (tie_breaker_in_use(name_)) {
    first = pkg_error(0x27, kMsgTbModifyActive, fn);
  }
  if (first) {
    if (count > 0) rsp->AttributeIdResponse(values[0].rm_attribute_id, first);
    cu_rel_error_1(first);
    return rsp->ResponseComplete();
  }
  {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(d);
    std::string type;
    {
      auto f = rmcommon::RowValues::fields(tieBreakerPersResAttrs, {kTbType});
      rmcommon::RowValues row;
      if (getRccp()->getTable() && row.readByKey(getRccp()->getTable(), getResourceHandle(), f)) type = row.text(0);
    }
    TbRulesContext ctx = getRccp()->rulesContext(rsp);
    auto nameExists = ctx.nameExists;
    std::string own = name_;
    // The tie-breaker's own name counts as free, so a request that repeats the present name among
    // other changes passes the uniqueness rule.
    ctx.nameExists = [nameExists, own](const std::string& n) { return n != own && nameExists(n); };
    for (unsigned i = 0; i < count; ++i) trace_point(514, "%d", values[i].rm_attribute_id);
    norq_rmf::RMValueList change;
    std::vector<cu_error_t*> errs = check_change(values, count, ctx, getRccp()->getFuncTable(type.c_str()), &change);
    bool failed = false;
    for (cu_error_t* e : errs) failed |= e != nullptr;
    if (!failed) {
      try {
        vu->chgResource(kObjTieBreaker, getResourceHandle(), change.data(), change.size(), nullptr);
        proposeDomainChange(fn, true);
      } catch (const std::exception& e) {
        cu_error_t* err = mappedError(e);
        // A request without values (proposed all the same) has no id to
        // carry the error.
        if (count > 0) errs[0] = err;
        else cu_rel_error_1(err), trace_error("%s: %s", fn, e.what());
        failed = true;
      }
      // Cleared after success and failure alike, so nothing entered here stays in vu for a later
      // change.
      vu->clearUpdates();
    }
    // Each attribute of a refused request is answered, as the other classes
    // of the domain answer theirs: a client reads every value it sent as not
    // made, not only the one that failed.
    cu_error_t* notDone = failed ? norq_rmf::RMPkgCommonError(RM_CERR_NOT_PROCESSED, fn) : nullptr;
    // A value's own error comes first, then the general one; null means the change was made. If
    // the second of three values fails the checks, the answers are not processed, its own error,
    // not processed.
    for (unsigned i = 0; i < count; ++i) rsp->AttributeIdResponse(values[i].rm_attribute_id, errs[i] ? errs[i] : notDone);
    for (cu_error_t* e : errs) cu_rel_error_1(e);
    cu_rel_error_1(notDone);
  }
  rsp->ResponseComplete();
}

}  // namespace dmg
