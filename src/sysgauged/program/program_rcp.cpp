/*
 * Follows the processes that run one program and reports them as the dynamic attribute Processes.
 * When monitoring of that attribute starts, the program enters the scanner's table and a first
 * scan fills its pid lists; when it stops, the program leaves the table and the lists are emptied.
 * The scanner works through addPid(), removePid() and flushPidChanges(), and a flush builds the
 * attribute value from the lists and notifies with it. The lists and the table flag change under
 * the class lock, the match-set reference count under the resource lock. Persistent attributes go
 * through one shared helper, and each attempt to set one is refused.
 */
#include "sysgauged/program/program_rcp.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/program/program_attrs.h"
#include "sysgauged/program/program_rccp.h"

namespace sysgauge::program {

using namespace norq_rmf2v;

namespace {

// The converted text arrives in a malloc'ed buffer, which is copied into the string and released
// here. A nonzero return code or a null buffer becomes an exception, which lets the constructor
// fail as a whole.
std::string to_system(SysgaugeRmcp* rmcp, const char* utf8) {
  char* out = nullptr;
  int rc = rmcp->convUtf8ToSys(utf8, &out);
  if (rc != 0 || !out) throw norq_rmf::RMOperError("ProgramRcp", __LINE__, __FILE__, "convUtf8ToSys", rc);
  std::string s = out;
  std::free(out);
  return s;
}

// An empty vector still gives a valid array with count 0; null means only that memory ran out. The
// caller releases the result with free().
kz_array_t* int64_array(const std::vector<std::int64_t>& v) {
  auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(v.size())));
  if (!a) return nullptr;
  a->count = static_cast<std::uint32_t>(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) a->elements[i].val_int64 = v[i];
  return a;
}

}  // namespace

ProgramRcp::ProgramRcp(const kz_resource_handle_t* handle, ProgramRccp* rccp, const char* name, const char* filter,
                       unsigned origin)
    : RMRcp(handle, rccp, 1), origin_(origin),
      persAttrs_(this, persResAttrs, kNumPersResAttrs, kResourceHandle, "ProgramRcp::getAttributeValues",
                 "ProgramRcp::reportPersAttributeValues") {
  // A throw here leaves nothing behind: the base leaves the class's list.
  name_ = name ? name : "";
  sysName_ = to_system(rccp->sysgauge(), name_.c_str());
  // A null filter leaves both texts unset, while an empty one is kept as text but builds no
  // ProgramFilter. In both cases filter() returns null, so only filterText() tells them apart.
  if (filter) {
    filterText_ = filter;
    sysFilter_ = to_system(rccp->sysgauge(), filter);
    if (!sysFilter_->empty()) filter_ = std::make_unique<ProgramFilter>(*sysFilter_);
  }
}

ProgramRcp::~ProgramRcp() = default;

ProgramRccp* ProgramRcp::cls() const { return static_cast<ProgramRccp*>(getRccp()); }

// ---- pid lists

bool ProgramRcp::addPid(pid_t pid) {
  // The lists get a callback so that they can have pending changes reported from inside the
  // update; it runs under the lock the caller already holds.
  return lists_.add(pid, [this] { flushPidChanges(); });
}

bool ProgramRcp::removePid(pid_t pid) {
  return lists_.remove(pid, [this] { flushPidChanges(); });
}

void ProgramRcp::flushPidChanges() {
  // With no change pending there is nothing to tell. The null response below makes the report a
  // notification instead of an answer to a request.
  if (lists_.kind() == PidLists::kNone) return;
  rm_attribute_id_t id = kProcesses;
  reportDynAttributeValues(&id, 1, nullptr);
}

void ProgramRcp::beginMonitoringProgram() {
  lockRccp guard(cls());
  if (inTable_) return;
  // Pids of an earlier monitoring must go before the program enters the table, or the first scan
  // would be compared with processes that may have ended long ago.
  lists_.clear();
  cls()->scanner().addProgram(this);
  inTable_ = true;
  int changes = 0;
  try {
    changes = cls()->checkNewProcs(0);
  } catch (const std::exception& e) {
    // The request that started the monitoring fails with the scan; the
    // program leaves the table, as it would never have been scanned.
    trace_error(600, "the first scan for %s failed: %s", name_.c_str(), e.what());
    cls()->scanner().endMonitoring(this);
    lists_.clear();
    inTable_ = false;
    throw;
  }
  // The first value carries no pending changes; other programs report what
  // the scan found for them.
  lists_.clearChanges();
  if (changes) cls()->scanner().sendChanges();
}

void ProgramRcp::endMonitoringProgram() {
  lockRccp guard(cls());
  if (!inTable_) return;
  // The scanner is told first, while currentPids() still returns the program's pids; only then are
  // the lists emptied.
  cls()->scanner().endMonitoring(this);
  lists_.clear();
  inTable_ = false;
}

int ProgramRcp::incRefCnt() {
  lockRcp guard(this);
  return ++refCount_;
}

int ProgramRcp::decRefCnt() {
  lockRcp guard(this);
  // The count stops at zero: a surplus call returns 0 again and never a negative number.
  if (refCount_ > 0) --refCount_;
  return refCount_;
}

int ProgramRcp::refCount() {
  lockRcp guard(this);
  return refCount_;
}

// ---- dynamic attributes

void ProgramRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                              unsigned count) {
  lockRccp guard(cls());
  norq_rmf2v::RMAttrNotify(this).start(rsp, entries, count);
}

void ProgramRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  lockRccp guard(cls());
  norq_rmf2v::RMAttrNotify(this).stop(rsp, ids, count);
}

void ProgramRcp::startMonitoring(rm_attribute_id_t id, int) {
  // Only Processes needs the scanner; monitoring any other attribute leaves the process table
  // alone.
  if (id == kProcesses) beginMonitoringProgram();
}

void ProgramRcp::stopMonitoring(rm_attribute_id_t id) {
  if (id == kProcesses) endMonitoringProgram();
}

void ProgramRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  lockRccp guard(cls());
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  kz_structured_data_t* sd = nullptr;
  kz_array_t* cur = nullptr;
  kz_array_t* chg = nullptr;
  bool processes = false;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    // An id that is out of range, not monitored or already handled is passed over silently.
    // Without the duplicate test a second kConfigChanged would report 0, because the first had
    // already reset the value, and a second Processes would lose the buffers of the first.
    if (id < 0 || id >= kNumDynResAttrs || !testMonitoringFlag(id) || !seen.insert(id).second) continue;
    if (id == kConfigChanged) {
      rm_attribute_value v{id, KZ_UINT32, {}};
      // Read and reset are one atomic step, so a change flagged meanwhile is either in this report
      // or left for the next.
      v.rm_value.val_uint32 = configChange_.exchange(0);
      out.push_back(v);
      continue;
    }
    cur = int64_array(lists_.current());
    chg = int64_array(lists_.changes());
    sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(4)));
    // If one allocation failed, the others are still released at the end. `processes` stays false,
    // so the pending changes are kept for a later report.
    if (!cur || !chg || !sd) {
      trace_error(602, "Processes of %s: no memory", name_.c_str());
      continue;
    }
    // The order of the four elements is fixed: current count, previous count, current list, change
    // list. With three current pids, element 0 is 3 and the array in element 2 has count 3.
    sd->count = 4;
    sd->elements[0].type = KZ_INT32;
    sd->elements[0].value.val_int32 = static_cast<std::int32_t>(lists_.current().size());
    sd->elements[1].type = KZ_INT32;
    sd->elements[1].value.val_int32 = lists_.previousCount();
    sd->elements[2].type = KZ_INT64_ARRAY;
    sd->elements[2].value.ptr_array = cur;
    sd->elements[3].type = KZ_INT64_ARRAY;
    sd->elements[3].value.ptr_array = chg;
    rm_attribute_value v{id, KZ_SD_PTR, {}};
    v.rm_value.ptr_sd = sd;
    out.push_back(v);
    processes = true;
  }
  if (!out.empty()) {
    if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
    else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
  }
  // `out` points to the structure and the structure to both arrays, so none of them may be
  // released before the call above has returned.
  std::free(sd);
  std::free(cur);
  std::free(chg);
  // Cleared only after the value was built and handed over, so each change stays pending until
  // then.
  if (processes) lists_.clearChanges();
}

// ---- persistent attributes (all read-only)

void ProgramRcp::getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  persAttrs_.get(rsp, ids, count);
}

void ProgramRcp::setAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = values[i].rm_attribute_id;
    ErrorHolder h;
    // The range test comes first because the other two errors index persResAttrs with the id. If a
    // request names id 0 twice, the first gets the read-only error and the second the repeated
    // one.
    if (id < 0 || id >= kNumPersResAttrs) h.reset(err_bad_id());
    else if (!seen.insert(id).second) h.reset(err_repeated(persResAttrs[id].pName));
    else h.reset(err_read_only(persResAttrs[id].pName));
    rsp->AttributeIdResponse(id, h.e);
  }
  rsp->ResponseComplete();
}

void ProgramRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  persAttrs_.reportPers(ids, count, rsp);
}

}  // namespace sysgauge::program
