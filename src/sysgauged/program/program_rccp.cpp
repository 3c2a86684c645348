/*
 * Runs the class of monitored programs: it loads the stored ones from a table, creates and removes
 * others on request, and keeps pid lists current through two repeating timed operations. Requests
 * from clients and from match sets meet in defineResourceInt and undefineResourcesInt. A match set
 * holds a reference on its program; a program made for match sets is removed once no reference is
 * left, but not before the daemon's recovery is complete. Methods holding the class lock call
 * others that take it again, so the lock must be re-entrant within a thread.
 */
#include "sysgauged/program/program_rccp.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/common/resource_attributes.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/program/program_attrs.h"
#include "sysgauged/program/program_rcp.h"

namespace sysgauge::program {

using namespace norq_rmf2v;

// Set as the constructor's last step, so it never shows a partly built object.
ProgramRccp* pProgramRccp = nullptr;

namespace {

constexpr unsigned kScanPeriodMs = 10000;
constexpr const char* kClassTable = "/ZEQ/Program/Class";
constexpr const char* kResourceTable = "/ZEQ/Program/Resources";

// Keeps the tree mounted for a scope and unmounts it even when an exception leaves that scope. The
// flag lets off() be called early without the destructor unmounting a second time.
struct Mount {
  norq_rmf::RMTree* t;
  bool on = true;
  explicit Mount(norq_rmf::RMTree* tree) : t(tree) { t->mountTree(); }
  void off() {
    if (on) t->unmountTree();
    on = false;
  }
  ~Mount() { off(); }
};

// One of the framework's common errors, written to the error trace as the
// class's own errors are.
cu_error_t* pkg_common_error(int id, const char* function) {
  cu_error_t* e = norq_rmf::RMPkgCommonError(id, function);
  trace_error_object(619, function, e);
  return e;
}

void free_read(kz_data_type_t t, kz_value_t& v) {
  // The type decides whether the value holds a pointer at all; a plain number must not reach free.
  if (norq_rmf::rm_type_is_pointer(t)) std::free(v.ptr);
  v.ptr = nullptr;
}

}  // namespace

ProgramRccp::ProgramRccp(const char* className, rm_object_type type, SysgaugeRmcp* rmcp)
    : ClassAttributesRccp(className, type, rmcp, persClassAttrs, kNumPersClassAttrs, kNumDynClassAttrs),
      rmcp_(rmcp) {
  trace_info(610, "ProgramRccp: building");
  setAttributeDefs(persClassAttrs, kNumPersClassAttrs, persResAttrs, kNumPersResAttrs, dynClassAttrs,
                   kNumDynClassAttrs, dynResAttrs, kNumDynResAttrs);
  setResourceAttrRules(ResourceAttributes::rules(kNumPersResAttrs, kNumDynResAttrs, false));
  watch_ = procwatch::loadOPCTLke();
  norq_rmf::RMTree* tree = rmcp_->getTree();
  if (!tree) throw norq_rmf::RMOperError("ProgramRccp", __LINE__, __FILE__, "getTree", 0);
  try {
    {
      Mount mount(tree);
      classTable_ = norq_rmf::RMCreateClassTable(tree, kClassTable, persClassAttrs, kNumPersClassAttrs, "Variety");
      std::string filter;
      // Unless the cluster name is IW, only rows of this node are selected. Node id 0x1a gives
      // NodeIDs==0x000000000000001a, 27 characters, which fits the buffer.
      if (std::strcmp(rmcp_->getClusterName(), "IW") != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "NodeIDs==0x%016" PRIx64, rmcp_->getNodeId());
        filter = buf;
      }
      resourceTable_ = norq_rmf::RMCreateResourceTable(tree, kResourceTable, persResAttrs, kNumPersResAttrs,
                                                       "ResourceHandle", filter.empty() ? nullptr : filter.c_str(), 1);
      setResourceTable(resourceTable_);
      classAttrs_.setTable(classTable_);
    }
    for (const kz_resource_handle_t& h : resourceTable_->getHandles(nullptr)) {
      const char* names[] = {"ProgramName", "Filter", "Origin"};
      kz_value_t v[3] = {};
      kz_value_t* ptrs[] = {&v[0], &v[1], &v[2]};
      // A stored program that cannot be read or made fails the class rather
      // than vanish from it while its row stays.
      if (!readRow(&h, names, ptrs, 3))
        throw norq_rmf::RMOperError("ProgramRccp", __LINE__, __FILE__, "getFieldsByKey", 0);
      try {
        // The pointer is not kept here; programs are reached later through enumerateRcps and
        // findRcpByHandle. The scanner does not exist yet, so making a program must not depend on
        // it.
        new ProgramRcp(&h, this, v[0].ptr_char, v[1].ptr_char, v[2].val_uint32);
        ++loadedCount_;
      } catch (...) {
        trace_error(611, "ProgramRccp: a stored program cannot be loaded");
        free_read(KZ_CHAR_PTR, v[0]);
        free_read(KZ_CHAR_PTR, v[1]);
        throw;
      }
      free_read(KZ_CHAR_PTR, v[0]);
      free_read(KZ_CHAR_PTR, v[1]);
    }
    patterns_ = std::make_unique<MatchPatterns>();
    // The scanner's Watcher is built from this handle, so the handle has to be obtained first; -1
    // means failure.
    watchHandle_ = watch_->LOPCTL_rmassume(10, 12);
    if (watchHandle_ == -1) throw norq_rmf::RMOperError("ProgramRccp", __LINE__, __FILE__, "OPCTL_rmassume", errno);
    scanner_ = std::make_unique<ProcessScanner>(process_watch(watch_, watchHandle_));
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the tables opened
    // above are closed here.
    trace_error(612, "ProgramRccp: the class cannot be built");
    tree->closeTable(classTable_);
    tree->closeTable(resourceTable_);
    setResourceTable(nullptr);
    classTable_ = resourceTable_ = nullptr;
    throw;
  }
  pProgramRccp = this;
  trace_info(613, "ProgramRccp: built with %d stored programs", loadedCount_);
}

ProgramRccp::~ProgramRccp() {
  trace_info(614, "ProgramRccp: destroying");
  {
    // The order matters. The timed operations go first, so that none is left queued for a
    // destroyed object. The programs end their monitoring while the scanner still exists. The
    // scanner goes before the watch handle is given up, because its destructor still calls forget
    // with that handle.
    lockRccp guard(this);
    removeOps();
    enumerateRcps(
        [](void*, RMRcp* r, int) -> int {
          if (auto* p = dynamic_cast<ProgramRcp*>(r)) p->endMonitoringProgram();
          return 1;
        },
        nullptr);
    scanner_.reset();
  }
  if (watchHandle_ != -1) watch_->LOPCTL_rmabdicate(watchHandle_);
  if (norq_rmf::RMTree* tree = rmcp_->getTree()) {
    tree->closeTable(classTable_);
    tree->closeTable(resourceTable_);
  }
  setResourceTable(nullptr);
  if (pProgramRccp == this) pProgramRccp = nullptr;
}

bool ProgramRccp::readRow(const kz_resource_handle_t* handle, const char* const* names, kz_value_t* const* values,
                          unsigned n) {
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  return resourceTable_->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, n);
}

// ---- timed operations

void ProgramRccp::scheduleOps() {
  // The pending flags tell which operation is already queued, so repeated calls add no second one.
  // Both operations share one callback, which tells them apart by the int their argument points
  // to.
  RMSchedule* s = rmcp_->getSchedule();
  if (!s || rmcp_->stopping()) return;
  if (!checkPending_) {
    checkOp_ = s->addOperation("ProgramCheckNewProc", static_cast<RMCallback*>(this), &checkArg_,
                               RMSchedule::after(kScanPeriodMs));
    checkPending_ = true;
  }
  if (!deadPending_) {
    deadOp_ = s->addOperation("ProgramDetectDeadProc", static_cast<RMCallback*>(this), &deadArg_,
                              RMSchedule::after(kScanPeriodMs));
    deadPending_ = true;
  }
}

void ProgramRccp::removeOps() {
  RMSchedule* s = rmcp_->getSchedule();
  if (s && checkPending_) s->removeOperation(checkOp_);
  if (s && deadPending_) s->removeOperation(deadOp_);
  checkPending_ = deadPending_ = false;
}

int ProgramRccp::checkNewProcs(int timed) {
  lockRccp guard(this);
  // Changes are only counted here; reporting them is left to the caller, as callback does with
  // sendChanges.
  int changes = scanner_->checkNewProcs();
  // An untimed scan starts the periodic operations. A timed one must not: callback has just
  // cleared checkPending_, so scheduleOps would queue a check and callback then a second one,
  // whose id would overwrite the first.
  if (!timed && scanner_->programCount() > 0) scheduleOps();
  return changes;
}

void ProgramRccp::callback(void* argument) {
  if (!argument) return;
  lockRccp guard(this);
  int which = *static_cast<int*>(argument);
  RMSchedule* s = rmcp_->getSchedule();
  try {
    if (which == 1) {
      // Cleared before the work, since the operation has fired and is no longer queued. If the
      // scan throws, the cleared flag lets scheduleOps add the operation again.
      checkPending_ = false;
      if (checkNewProcs(1)) scanner_->sendChanges();
      if (scanner_->programCount() > 0 && s && !rmcp_->stopping()) {
        checkOp_ = s->addOperation("ProgramCheckNewProc", static_cast<RMCallback*>(this), &checkArg_,
                                   RMSchedule::after(kScanPeriodMs));
        checkPending_ = true;
      }
    } else if (which == 2) {
      deadPending_ = false;
      scanner_->detectDeadProcs();
      // Without a monitored program the operation is not renewed; the next untimed scan that finds
      // one starts it again.
      if (scanner_->programCount() > 0 && s && !rmcp_->stopping()) {
        deadOp_ = s->addOperation("ProgramDetectDeadProc", static_cast<RMCallback*>(this), &deadArg_,
                                  RMSchedule::after(kScanPeriodMs));
        deadPending_ = true;
      }
    }
  } catch (const std::exception& e) {
    // The operation stops until a program next starts being monitored.
    trace_error(615, "timed operation %d failed: %s", which, e.what());
  }
}

// ---- define and undefine

void ProgramRccp::defineResourceInt(rm_attribute_value* attrs, unsigned count, unsigned origin, ProgramRcp** out,
                                    cu_error_t** err) {
  *out = nullptr;
  *err = nullptr;
  lockRccp guard(this);
  std::set<rm_attribute_id_t> given;
  const char* programName = nullptr;
  const char* filter = nullptr;
  bool haveNodes = false;
  // A NodeIDs that is not this node alone does not stop the checks: a later
  // attribute's refusal, or a required one missing, is what is answered.
  cu_error_t* nodesErr = nullptr;
  for (unsigned i = 0; i < count && !*err; ++i) {
    const rm_attribute_value& a = attrs[i];
    rm_attribute_id_t id = a.rm_attribute_id;
    // The range check comes first, because the id then indexes persResAttrs and serves as a shift
    // count.
    if (id < 0 || id >= kNumPersResAttrs) *err = err_bad_id();
    // Given twice in a definition: the value is refused (0x18000), not the
    // repetition of a get or set.
    else if (!given.insert(id).second) *err = make_error(kErrBadAttr, kMsgRepeated, persResAttrs[id].pName);
    else if (a.rm_data_type != persResAttrs[id].dataType) *err = err_wrong_type(persResAttrs[id].pName);
    else if (ProgramInvAttrList & (1u << id)) *err = make_error(kErrBadAttr, kMsgNotAtDefine, persResAttrs[id].pName);
    if (*err) break;
    if (id == kProgramName) programName = a.rm_value.ptr_char;
    if (id == kFilter) filter = a.rm_value.ptr_char;
    if (id == kNodeIDs) {
      haveNodes = true;
      const kz_array_t* n = a.rm_value.ptr_array;
      // Only an array of exactly one element, this node's id, passes; null, empty and longer
      // arrays are refused.
      if ((!n || n->count != 1 || n->elements[0].val_uint64 != rmcp_->getNodeId()) && !nodesErr)
        nodesErr = pkg_common_error(kErrValueNotAllowed, "ProgramRccp::defineResource");
    }
  }
  if (*err) {
    cu_rel_error_1(nodesErr);
    return;
  }
  // The attribute lists are masks with one bit per id. 0x11 has bits 0 and 4 set, so Name and
  // ProgramName must have been given; 0x46 above has bits 1, 2 and 6, which refuses
  // ResourceHandle, Variety and Origin.
  for (int id = 0; id < kNumPersResAttrs; ++id)
    if ((ProgramReqdAttrList & (1u << id)) && !given.count(id)) {
      cu_rel_error_1(nodesErr);
      *err = make_error(kErrRequired, kMsgRequired, persResAttrs[id].pName);
      return;
    }
  if (nodesErr) {
    *err = nodesErr;
    return;
  }
  try {
    kz_resource_handle_t handle{};
    if (makeResourceHandles(rmcp_->getNodeNumber(), 1, 1, &handle) != 0)
      throw norq_rmf::RMOperError("defineResource", __LINE__, __FILE__, "makeResourceHandles", 0);
    ProgramRcp* rcp = nullptr;
    try {
      rcp = new ProgramRcp(&handle, this, programName, filter, origin);
    } catch (const norq_base::CErrorException&) {
      // This type carries a library's own error, as ProgramFilter throws it for a text that does
      // not compile, so it goes on unchanged; other exceptions become an operation error.
      throw;
    } catch (const std::exception&) {
      throw norq_rmf::RMOperError("defineResource", __LINE__, __FILE__, "new ProgramRcp", 0);
    }
    // The class fills these three columns itself, and the checks above refused them in attrs, so
    // no column occurs twice. For a match set, these 3, the 3 attributes given and the NodeIDs
    // added below make up all 7 columns.
    std::vector<const char*> names = {"ResourceHandle", "Variety", "Origin"};
    std::vector<kz_value_t> vals(3);
    std::vector<kz_data_type_t> types = {KZ_RSRC_HANDLE_PTR, KZ_UINT32, KZ_UINT32};
    vals[0].ptr_rsrc_handle = &handle;
    vals[1].val_uint32 = 1;
    vals[2].val_uint32 = origin;
    for (unsigned i = 0; i < count; ++i) {
      names.push_back(persResAttrs[attrs[i].rm_attribute_id].pName);
      vals.push_back(attrs[i].rm_value);
      types.push_back(attrs[i].rm_data_type);
    }
    kz_array_t* nodes = nullptr;
    // Without a NodeIDs the program gets this node's id. The constructor selects rows by that
    // column, so a row lacking it would not be loaded at the next start.
    if (!haveNodes) {
      nodes = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
      if (!nodes) {
        rcp->deleteRcp();
        throw norq_rmf::RMOperError("defineResource", __LINE__, __FILE__, "malloc", ENOMEM);
      }
      nodes->count = 1;
      nodes->elements[0].val_uint64 = rmcp_->getNodeId();
      kz_value_t v{};
      v.ptr_array = nodes;
      names.push_back("NodeIDs");
      vals.push_back(v);
      types.push_back(KZ_UINT64_ARRAY);
    }
    // The addresses are taken only once vals is complete, since a push_back may move its elements.
    std::vector<const kz_value_t*> ptrs;
    for (auto& v : vals) ptrs.push_back(&v);
    try {
      resourceTable_->addRow(names.data(), ptrs.data(), types.data(), static_cast<unsigned>(names.size()));
    } catch (...) {
      std::free(nodes);
      // The program is made before its row, so a failed insert has to take it back; otherwise a
      // resource without a row would remain.
      rcp->deleteRcp();
      throw;
    }
    std::free(nodes);
    *out = rcp;
    trace_info(616, "program %s defined (origin %u)", programName ? programName : "", origin);
  } catch (const std::exception& e) {
    *err = norq_rmf::RMMapExceptionToError(e);
  }
}

void ProgramRccp::defineResource(RMDefineResourceResponse* rsp, kz_structured_data_t*, rm_attribute_value* values,
                                 unsigned count) {
  ProgramRcp* rcp = nullptr;
  cu_error_t* err = nullptr;
  defineResourceInt(values, count, kOriginClient, &rcp, &err);
  ErrorHolder h(err);
  if (h.e) {
    rsp->DefineResourceResponse(nullptr, h.e);
    return;
  }
  rsp->DefineResourceResponse(rcp->getResourceHandle(), nullptr);
  classAttrs_.notify(kResourceDefined);
}

void ProgramRccp::undefineResourcesInt(ProgramRcp* rcp, cu_error_t** err) {
  *err = nullptr;
  lockRccp guard(this);
  try {
    // The scanner must not keep a program that goes.
    rcp->endMonitoringProgram();
    // These entries hold the bare pointer, which stopMonitoringMatchSet and connectionChanged
    // follow, so they must go before the program is deleted.
    for (auto it = matchSets_.begin(); it != matchSets_.end();)
      it = it->rcp == rcp ? matchSets_.erase(it) : it + 1;
    // If this throws, deleteRcp is not reached: the program stays defined and the caller gets the
    // error.
    resourceTable_->deleteRowByHandle(*rcp->getResourceHandle());
    rcp->deleteRcp();
  } catch (const std::exception& e) {
    *err = norq_rmf::RMMapExceptionToError(e);
  }
}

void ProgramRccp::undefineResources(RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                    kz_resource_handle_t* handles, unsigned count) {
  // Holds copies of the handles, because the programs are already deleted when the notifications
  // go out, after the lock is released.
  std::vector<kz_resource_handle_t> gone;
  {
    lockRccp guard(this);
    for (unsigned i = 0; i < count; ++i) {
      auto* rcp = dynamic_cast<ProgramRcp*>(findRcpByHandle(&handles[i]));
      ErrorHolder h;
      // A client may remove only what a client defined; a program made for match sets lives by its
      // reference count.
      if (!rcp) h.reset(err_no_handle());
      else if (rcp->origin() == kOriginMatchSet)
        h.reset(pkg_common_error(kErrNotUndefinable, "ProgramRccp::undefineResources"));
      else {
        cu_error_t* e = nullptr;
        undefineResourcesInt(rcp, &e);
        h.reset(e);
        if (!e) gone.push_back(handles[i]);
      }
      rsp->UndefineResourcesResponse(&handles[i], h.e);
    }
  }
  rsp->ResponseComplete();
  if (!gone.empty()) {
    classAttrs_.notify(kResourceUndefined);
    notifyResourcesUndefined(gone.data(), static_cast<unsigned>(gone.size()));
  }
}

void ProgramRccp::validateResourceHandles(RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                                          unsigned count) {
  // Each handle gets its own answer, so an unknown one does not stop the rest.
  for (unsigned i = 0; i < count; ++i) {
    if (findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
    } else {
      ErrorHolder h(err_no_handle());
      rsp->ValidateResourceHandlesResponse(&handles[i], h.e);
    }
  }
  rsp->ResponseComplete();
}

// This request and the next need no work here; the null error reports success at once.
void ProgramRccp::refreshConfig(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void ProgramRccp::coordinatorElected(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

// ---- match sets

ProgramRcp* ProgramRccp::findImplicit(const std::string& name, const std::string& filter) {
  // The enumeration takes a function without captures, so the search terms and the result travel
  // through the token. The function returns 1 to go on and 0 once a program is found.
  struct Find {
    const std::string& name;
    const std::string& filter;
    ProgramRcp* found = nullptr;
  } f{name, filter};
  enumerateRcps(
      [](void* token, RMRcp* r, int) -> int {
        auto* ff = static_cast<Find*>(token);
        auto* p = dynamic_cast<ProgramRcp*>(r);
        if (!p || p->origin() != kOriginMatchSet || p->programName() != ff->name) return 1;
        if (!p->filterText() || *p->filterText() != ff->filter) return 1;
        ff->found = p;
        return 0;
      },
      &f);
  return f.found;
}

void ProgramRccp::startMonitoringMatchSet(RMEnumResourcesResponse* rsp, char* selection, std::uint64_t matchSetId,
                                          std::uint32_t options) {
  lockRccp guard(this);
  std::string name, filter, failed;
  MatchPatterns::Result r = patterns_->analyse(selection, &name, &filter, &failed);
  if (r == MatchPatterns::Result::kOther) {
    RMRccp::startMonitoringMatchSet(rsp, selection, matchSetId, options);
    return;
  }
  if (r == MatchPatterns::Result::kFailed) {
    ErrorHolder h(pkg_common_error(kErrClassInit, failed.c_str()));
    rsp->ResponseCompleteError(h.e);
    return;
  }
  ProgramRcp* rcp = findImplicit(name, filter);
  if (!rcp) {
    // The resource name spells out the selection: program cron with filter exec == 1 becomes
    // ProgramName == 'cron' && Filter == 'exec == 1'.
    std::string resourceName = "ProgramName == '" + name + "'";
    if (!filter.empty()) resourceName += " && Filter == '" + filter + "'";
    rm_attribute_value attrs[3] = {};
    attrs[0] = {kName, KZ_CHAR_PTR, {}};
    attrs[0].rm_value.ptr_char = const_cast<char*>(resourceName.c_str());
    attrs[1] = {kProgramName, KZ_CHAR_PTR, {}};
    attrs[1].rm_value.ptr_char = const_cast<char*>(name.c_str());
    // Passed as an empty string, not left out, when the selection has no filter: findImplicit
    // skips programs whose filter text is null.
    attrs[2] = {kFilter, KZ_CHAR_PTR, {}};
    attrs[2].rm_value.ptr_char = const_cast<char*>(filter.c_str());
    cu_error_t* err = nullptr;
    defineResourceInt(attrs, 3, kOriginMatchSet, &rcp, &err);
    ErrorHolder h(err);
    if (h.e) {
      rsp->ResponseCompleteError(h.e);
      return;
    }
    classAttrs_.notify(kResourceDefined);
  }
  // Each entry stands for one reference, which stopMonitoringMatchSet or a disconnect gives back.
  matchSets_.insert(matchSets_.begin(), MatchSet{matchSetId, rcp});
  rcp->incRefCnt();
  rsp->EnumerateResourcesResponse(rcp->getResourceHandle());
  rsp->ResponseComplete();
  trace_info(617, "match set %" PRIu64 ": program %s (%d references)", matchSetId, name.c_str(), rcp->refCount());
}

void ProgramRccp::stopMonitoringMatchSet(RMSimpleResponse* rsp, std::uint64_t matchSetId) {
  lockRccp guard(this);
  auto it = matchSets_.begin();
  while (it != matchSets_.end() && it->id != matchSetId) ++it;
  if (it == matchSets_.end()) {
    RMRccp::stopMonitoringMatchSet(rsp, matchSetId);
    return;
  }
  ProgramRcp* rcp = it->rcp;
  matchSets_.erase(it);
  // With two match sets on one program, the first stop leaves a count of 1 and ends here. Before
  // recovery is complete even a count of 0 keeps the program, as the daemon may still ask for it
  // again; removeUnused drops it later if it does not.
  if (rcp->decRefCnt() > 0 || connState_ != RM_TAV_RECOVERY_COMPLETE) {
    rsp->SimpleResponse(nullptr);
    return;
  }
  // Copied, because undefineResourcesInt deletes the program that owns the handle and the
  // notification still needs it.
  kz_resource_handle_t handle = *rcp->getResourceHandle();
  cu_error_t* err = nullptr;
  undefineResourcesInt(rcp, &err);
  ErrorHolder h(err);
  rsp->SimpleResponse(h.e);
  // Only a resource that went is told as undefined: after a failed undefine
  // it is still there, and a client told otherwise would lose sight of it.
  if (!h.e) {
    notifyResourcesUndefined(&handle, 1);
    classAttrs_.notify(kResourceUndefined);
  }
}

void ProgramRccp::removeUnused() {
  lockRccp guard(this);
  std::vector<ProgramRcp*> unused;
  // Collects first and removes afterwards, so that no program is deleted while the enumeration is
  // still running.
  enumerateRcps(
      [](void* token, RMRcp* r, int) -> int {
        auto* p = dynamic_cast<ProgramRcp*>(r);
        if (p && p->origin() == kOriginMatchSet && p->refCount() == 0)
          static_cast<std::vector<ProgramRcp*>*>(token)->push_back(p);
        return 1;
      },
      &unused);
  for (ProgramRcp* p : unused) {
    cu_error_t* err = nullptr;
    undefineResourcesInt(p, &err);
    // One failed removal is traced and the loop goes on with the remaining programs.
    if (err) trace_error_object(618, "removeUnused", err);
    cu_rel_error_1(err);
  }
}

void ProgramRccp::connectionChanged(rm_conn_changed state) {
  lockRccp guard(this);
  connState_ = state;
  if (state == RM_TAV_DISCONNECTED) {
    // The daemon's match sets and monitoring are gone with it; it asks again
    // for what it still needs, and recovery drops what it no longer does.
    for (auto& m : matchSets_) m.rcp->decRefCnt();
    // Programs whose count fell to 0 stay defined, so findImplicit can reuse them when the daemon
    // repeats its request.
    matchSets_.clear();
    // Ends the monitoring of client-defined programs too, not just of those made for match sets.
    enumerateRcps(
        [](void*, RMRcp* r, int) -> int {
          if (auto* p = dynamic_cast<ProgramRcp*>(r)) p->endMonitoringProgram();
          return 1;
        },
        nullptr);
  } else if (state == RM_TAV_RECOVERY_COMPLETE) {
    removeUnused();
  }
}

RMRccp* initProgram(const char* className, rm_object_type type, SysgaugeRmcp* rmcp) {
  // Does not return null for a class that cannot be built: the constructor's exception reaches the
  // caller.
  return new ProgramRccp(className, type, rmcp);
}

}  // namespace sysgauge::program
