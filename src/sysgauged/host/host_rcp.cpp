// The host resource's persistent attributes and their refresh.
#include "sysgauged/host/host_rcp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/host/distro_info.h"
#include "sysgauged/host/host_attrs.h"
#include "sysgauged/host/host_rccp.h"
#include "sysgauged/host/host_static.h"

namespace sysgauge::host {

using namespace norq_rmf2v;

namespace {

// The delay is counted from the end of one refresh to the start of the next, as callback() queues
// the next one only after its work; a slow refresh therefore does not overlap with its successor.
constexpr unsigned kHarvestPeriodMs = 20000;

// Pointer values from readRow() belong to the caller. Clearing the pointer makes a second call
// harmless, and a column that was never filled is null, which free() accepts.
void free_value(kz_data_type_t type, kz_value_t& v) {
  if (norq_rmf::rm_type_is_pointer(type)) std::free(v.ptr);
  v.ptr = nullptr;
}

// A missing text counts as empty, so it equals an empty text from the system and is not taken for
// a change.
std::string text_of(const kz_value_t& v) { return v.ptr_char ? v.ptr_char : ""; }

// These are the four attributes that updateConfig(0) reads again; the two lists must stay the
// same, or a query would return an old value.
bool refreshes_first(rm_attribute_id_t id) {
  return id == kName || id == kNumProcessors || id == kRealMemSize || id == kNumOnlineProcessors;
}

}  // namespace

HostRcp::HostRcp(const kz_resource_handle_t* handle, HostRccp* rccp, std::uint32_t variety)
    : RMRcp(handle, rccp, variety), variety_(variety),
      persAttrs_(this, persResAttrs, kNumPersResAttrs, kResourceHandle, "HostRcp::getAttributeValues",
                 "HostRcp::reportPersAttributeValues") {}

// The schedule holds this object as its callback, so a queued harvest must be removed before the
// object goes.
HostRcp::~HostRcp() { removeHarvest(); }

// The cast holds because the constructor accepts only a HostRccp as the owning class.
HostRccp* HostRcp::host() const { return static_cast<HostRccp*>(getRccp()); }

// Compares the stored row with the system and writes only the columns that differ, then reports
// them. If 4 processors are stored and the system has 8, one column is written and one id
// reported; with no difference nothing is written or sent. A nonzero argument adds the operating
// system and distribution texts.
void HostRcp::updateConfig(int full) {
  lockRcp guard(this);
  // The report of a changed Name refreshes again: nothing more to find then.
  if (inUpdate_) return;
  inUpdate_ = true;
  // Clears the flag on every way out. Declared after the lock guard, it is destroyed before it, so
  // the flag changes only under the lock.
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{inUpdate_};
  HostRccp* c = host();
  // The positions matter: the comparisons below use stored[0] to stored[3] for these names and
  // stored[4] to stored[7] for the ones added by a full refresh. A new name must keep that order
  // and have its type at the same position.
  std::vector<const char*> names = {"Name", "NumProcessors", "RealMemSize", "NumOnlineProcessors"};
  std::vector<kz_data_type_t> types = {KZ_CHAR_PTR, KZ_UINT32, KZ_INT64, KZ_UINT32};
  if (full) {
    for (const char* n : {"OSName", "KernelVersion", "DistributionName", "DistributionVersion"}) {
      names.push_back(n);
      types.push_back(KZ_CHAR_PTR);
    }
  }
  std::vector<kz_value_t> stored(names.size());
  std::vector<kz_value_t*> ptrs;
  // The pointers lead into stored, which must not grow after this.
  for (auto& v : stored) ptrs.push_back(&v);
  char* utf8Name = nullptr;
  char* sysName = nullptr;
  auto cleanup = [&] {
    for (std::size_t i = 0; i < stored.size(); ++i) free_value(types[i], stored[i]);
    std::free(utf8Name);
    std::free(sysName);
  };
  try {
    // Without a row there is nothing to compare with or write to, so the refresh ends quietly.
    if (!c->readRow(getResourceHandle(), names.data(), ptrs.data(), static_cast<unsigned>(names.size()))) {
      cleanup();
      return;
    }
    HostStatic now;
    now.hostName = current_host_name();
    // sysconf() returns -1 on failure; that becomes 0 here, where a bare cast would give
    // 4294967295.
    long conf = ::sysconf(_SC_NPROCESSORS_CONF), onln = ::sysconf(_SC_NPROCESSORS_ONLN);
    now.numProcessors = conf > 0 ? static_cast<std::uint32_t>(conf) : 0;
    now.numOnlineProcessors = onln > 0 ? static_cast<std::uint32_t>(onln) : 0;
    now.realMemSize = getTotalRam();

    std::vector<rm_attribute_id_t> ids;
    std::vector<const char*> cnames;
    std::vector<kz_value_t> cvals;
    std::vector<std::string> texts;  // keeps changed texts alive
    // The values keep pointers into these strings, and growing the vector could move them. At most
    // five texts can change (the name and the four of a full refresh), so eight places rule that
    // out.
    texts.reserve(8);
    auto change_text = [&](rm_attribute_id_t id, const std::string& v) {
      texts.push_back(v);
      kz_value_t x{};
      x.ptr_char = const_cast<char*>(texts.back().c_str());
      ids.push_back(id);
      cnames.push_back(persResAttrs[id].pName);
      cvals.push_back(x);
    };
    // Adds to the same three lists as change_text, which must stay in step: one position is one
    // attribute.
    auto change_num = [&](rm_attribute_id_t id, kz_value_t x) {
      ids.push_back(id);
      cnames.push_back(persResAttrs[id].pName);
      cvals.push_back(x);
    };

    SysgaugeRmcp* rmcp = c->sysgauge();
    bool nameSame = false;
    // The names are compared in the system's encoding, while the row holds UTF-8. A stored name
    // that is missing or cannot be converted counts as different; if the new name cannot be
    // converted, the stored one is left alone.
    if (stored[0].ptr_char && rmcp->convUtf8ToSys(stored[0].ptr_char, &sysName) == 0 && sysName)
      nameSame = now.hostName == sysName;
    if (!nameSame && rmcp->convSysToUtf8(now.hostName.c_str(), &utf8Name) == 0 && utf8Name)
      change_text(kName, utf8Name);
    kz_value_t x{};
    // The comma joins both steps into the one statement under the if, so x is set and recorded
    // only for a real difference.
    if (stored[1].val_uint32 != now.numProcessors) x.val_uint32 = now.numProcessors, change_num(kNumProcessors, x);
    if (stored[2].val_int64 != now.realMemSize) x.val_int64 = now.realMemSize, change_num(kRealMemSize, x);
    if (stored[3].val_uint32 != now.numOnlineProcessors)
      x.val_uint32 = now.numOnlineProcessors, change_num(kNumOnlineProcessors, x);
    if (full) {
      HostStatic s = current_static();
      Distro d = distro_info();
      if (text_of(stored[4]) != s.osName) change_text(kOSName, s.osName);
      if (text_of(stored[5]) != s.kernelVersion) change_text(kKernelVersion, s.kernelVersion);
      if (text_of(stored[6]) != d.name) change_text(kDistributionName, d.name);
      if (text_of(stored[7]) != d.version) change_text(kDistributionVersion, d.version);
    }
    if (!ids.empty()) {
      // The addresses are taken only now that cvals has stopped growing.
      std::vector<const kz_value_t*> cptrs;
      for (auto& v : cvals) cptrs.push_back(&v);
      // The row is written before anything is reported, so whoever hears of a change finds the new
      // value stored. If the write throws, nothing is reported.
      c->writeRow(getResourceHandle(), cnames.data(), cptrs.data(), static_cast<unsigned>(cnames.size()));
      trace_info(110, "HostRcp: %zu static attributes changed", ids.size());
      reportPersAttributeValues(ids.data(), static_cast<unsigned>(ids.size()), nullptr);
      if (testMonitoringFlag(kConfigChanged)) {
        // Set before the report, which takes the value and puts it back to 0.
        configChangedValue_ = 1;
        rm_attribute_id_t cc = kConfigChanged;
        reportDynAttributeValues(&cc, 1, nullptr);
      }
    }
  } catch (const std::exception& e) {
    trace_error(111, "HostRcp: the refresh failed: %s", e.what());
  }
  cleanup();
}

// A bad id or an attribute outside this variety is answered with its own error at once, while the
// good ids are collected and answered together. A good id asked for twice is answered once.
void HostRcp::getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  std::set<rm_attribute_id_t> seen;
  bool refresh = false;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || id >= kNumPersResAttrs) {
      ErrorHolder h(err_bad_id());
      rsp->AttributeValueErrorResponse(id, h.e);
    } else if (!in_variety(persResAttrs[id].varieties, variety_)) {
      ErrorHolder h(err_variety());
      rsp->AttributeValueErrorResponse(id, h.e);
    } else if (seen.insert(id).second) {
      ok.push_back(id);
      refresh |= refreshes_first(id);
    }
  }
  // One refresh before the answer is enough for all ids, and it is skipped when none of the
  // changeable attributes was asked for.
  if (refresh) updateConfig(0);
  persAttrs_.answerGet(rsp, ok);
}

void HostRcp::setAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::set<rm_attribute_id_t> seen;
  std::vector<const rm_attribute_value*> ok;
  for (unsigned i = 0; i < count; ++i) {
    // The check also receives the ids seen so far, and each refused value is answered here without
    // holding up the others.
    ErrorHolder h(check_set_value(values[i], persResAttrs, kNumPersResAttrs, &seen));
    if (h.e) rsp->AttributeIdResponse(values[i].rm_attribute_id, h.e);
    else ok.push_back(&values[i]);
  }
  bool written = false;
  if (!ok.empty()) {
    std::vector<const char*> names;
    std::vector<const kz_value_t*> ptrs;
    for (auto* v : ok) {
      names.push_back(persResAttrs[v->rm_attribute_id].pName);
      ptrs.push_back(&v->rm_value);
    }
    try {
      // The lock covers the write and its answers only, and is released before the notifications
      // below. All accepted values go into one write, so if it throws, each of them gets the same
      // error.
      lockRcp guard(this);
      host()->writeRow(getResourceHandle(), names.data(), ptrs.data(), static_cast<unsigned>(names.size()));
      written = true;
      for (auto* v : ok) rsp->AttributeIdResponse(v->rm_attribute_id, nullptr);
    } catch (const std::exception& e) {
      ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
      for (auto* v : ok) rsp->AttributeIdResponse(v->rm_attribute_id, h.e);
    }
  }
  // The request is completed before monitors are told, and when nothing was written it ends here
  // without a notification.
  rsp->ResponseComplete();
  if (!written) return;
  std::vector<rm_attribute_value> notify;
  for (auto* v : ok)
    if (testNotificationFlag(v->rm_attribute_id)) notify.push_back(*v);
  if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
  if (testMonitoringFlag(kConfigChanged)) {
    rm_attribute_id_t cc = kConfigChanged;
    reportDynAttributeValues(&cc, 1, nullptr);
  }
}

// A report that includes Name refreshes the row first. When updateConfig() itself made the call,
// inUpdate_ stops that inner refresh at once, so the two do not call each other endlessly.
void HostRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_id_t> list = persAttrs_.toReport(ids, count);
  if (list.empty()) return;
  if (std::find(list.begin(), list.end(), kName) != list.end()) updateConfig(0);
  persAttrs_.report(list, rsp);
}

// ---- "HostHarvest"

void HostRcp::queueHarvest(unsigned delayMs) {
  RMSchedule* s = host()->sysgauge()->getSchedule();
  if (!s) throw norq_rmf::RMOperError("HostRcp", __LINE__, __FILE__, "addOperation", 0);
  std::lock_guard<std::mutex> lock(harvestMu_);
  if (harvestQueued_) s->removeOperation(harvestOp_);
  harvestOp_ = s->addOperation("HostHarvest", static_cast<RMCallback*>(this), nullptr, RMSchedule::after(delayMs));
  harvestQueued_ = true;
}

// Does nothing if no harvest is queued. Clearing the flag also tells a callback() that is already
// running not to queue the next one.
void HostRcp::removeHarvest() {
  std::lock_guard<std::mutex> lock(harvestMu_);
  if (!harvestQueued_) return;
  if (RMSchedule* s = host()->sysgauge()->getSchedule()) s->removeOperation(harvestOp_);
  harvestQueued_ = false;
}

void HostRcp::callback(void* argument) {
  // The harvest is queued with a null argument; a call with any other is not for it.
  if (argument) return;
  trace_info(112, "HostHarvest");
  {
    std::lock_guard<std::mutex> lock(harvestMu_);
    // Removed meanwhile (monitoring stopped): not queued again.
    if (!harvestQueued_) return;
  }
  // No exception may leave here, as it would skip the queuing of the next harvest below.
  try {
    updateConfig(0);
  } catch (...) {
  }
  if (host()->sysgauge()->stopping()) return;
  // harvestMu_ is not held during the refresh, so monitoring can be stopped meanwhile; the flag is
  // therefore tested a second time before the next harvest is queued.
  std::lock_guard<std::mutex> lock(harvestMu_);
  if (!harvestQueued_) return;
  if (RMSchedule* s = host()->sysgauge()->getSchedule())
    harvestOp_ = s->addOperation("HostHarvest", static_cast<RMCallback*>(this), nullptr, RMSchedule::after(kHarvestPeriodMs));
  else
    harvestQueued_ = false;
}

// Does for all attributes at once what stopMonitoring() does for one, in an order that drops the
// samplings before the intervals of the processor shares.
void HostRcp::connectionLost() {
  removeHarvest();
  if (RMMonitor* m = host()->getMonitor()) m->unregisterAll(this);
  cpu_.stopAll();
}

}  // namespace sysgauge::host
