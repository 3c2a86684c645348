// The host resource's dynamic attributes: the metrics computed from the
// metrics library on demand, their monitoring, and the two notices.
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/kz_metrics/kz_metrics.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/host/host_attrs.h"
#include "sysgauged/host/host_rccp.h"
#include "sysgauged/host/host_rcp.h"

namespace sysgauge::host {

using namespace norq_rmf2v;

namespace {

// Delay before the first HostHarvest once ConfigChanged is monitored; callback() queues the later
// ones with its own, longer period.
constexpr unsigned kFirstHarvestMs = 5;

// The data groups one report fetched, each at most once.
class Groups {
 public:
  // Every group's buffer is sized up front, but buffers_ keeps a null entry for a group until
  // need() fetches it.
  Groups() {
    for (int g = 0; g < MT_NUM_GROUPS; ++g) mem_[g].resize(static_cast<std::size_t>(mt_get_datagroup_size(g)));
  }
  // Bit g of the mask asks for group g: a mask of 5 fetches groups 0 and 2, and a later mask of 4
  // in the same report fetches nothing more. Values that share a group therefore come from one
  // snapshot of it.
  void need(std::uint16_t mask) {
    for (int g = 0; g < MT_NUM_GROUPS; ++g) {
      if (!(mask & (1u << g)) || (fetched_ & (1u << g))) continue;
      buffers_[g] = mem_[g].data();
      trace_info(120, "fetching data group %d", g);
      int rc = mt_get_datagroup(g, buffers_);
      trace_info(121, "data group %d: %d", g, rc);
      // Set whatever the fetch returned, so a group that failed is not tried again for each
      // further attribute of the same report.
      fetched_ |= 1u << g;
    }
  }
  void** buffers() { return buffers_; }

 private:
  std::vector<unsigned char> mem_[MT_NUM_GROUPS];
  void* buffers_[MT_NUM_GROUPS] = {};
  unsigned fetched_ = 0;
};

// The initializer is positional: CpuCounters takes idle, user, kernel, wait, which is not the
// order of the attribute ids (idle, wait, user, kernel). The paging and CPU group must already be
// in the buffers.
CpuCounters cpu_counters(void** buffers) {
  mt_cpu_times t{};
  mt_get_total_cputimes(buffers, &t);
  return CpuCounters{t.idle, t.user, t.kernel, t.wait};
}

// Decides by variable type which attributes the class's monitor samples, with the load average
// added by id. The id indexes dynResAttrs unchecked, so it must be in range. Starting and stopping
// both ask here, which keeps registrations and removals paired.
bool registered_with_monitor(int id) {
  tav_variable_type_t t = dynResAttrs[id].varType;
  return t == TAV_COUNTER || t == TAV_QUANTITY || id == kLoadAverage;
}

}  // namespace

// Works in two passes: startMonitoring() only collects the attributes to sample in to_register_,
// and they are registered here afterwards, so that all processor shares of one request start from
// the same counters. start_mu_ keeps two requests from mixing their lists.
void HostRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries, unsigned count) {
  std::lock_guard<std::mutex> lock(start_mu_);
  to_register_.clear();
  norq_rmf2v::RMAttrNotify(this).start(rsp, entries, count);
  std::vector<rm_monitoring_data> toRegister;
  toRegister.swap(to_register_);
  // Each monitored processor share measures its own intervals from now on.
  if (!toRegister.empty()) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(mt_get_datagroup_size(MT_GROUP_PAGING_CPU)));
    void* buffers[MT_NUM_GROUPS] = {nullptr, buf.data(), nullptr, nullptr};
    bool cpu = false;
    for (auto& m : toRegister) cpu |= is_cpu_share(m.rm_attribute_id);
    // One reading serves as the baseline of every share started below. It is fetched only if a
    // share is among the attributes, and stays all zero if the fetch fails.
    CpuCounters now{};
    if (cpu && mt_get_datagroup(MT_GROUP_PAGING_CPU, buffers) == 0) now = cpu_counters(buffers);
    for (auto& m : toRegister) {
      // The baseline is set before the attribute is registered, because the monitor samples on its
      // own thread and may ask for the share at once.
      if (is_cpu_share(m.rm_attribute_id)) cpu_.start(m.rm_attribute_id, now);
      try {
        // A negative interval becomes 0; cast directly to unsigned it would turn into a huge one.
        // The try block sits inside the loop so that one failed registration does not keep the
        // remaining attributes from being sampled.
        if (RMMonitor* mon = host()->getMonitor())
          mon->registerAttr(this, static_cast<unsigned>(m.rm_reporting_interval > 0 ? m.rm_reporting_interval : 0),
                            m.rm_attribute_id, 0);
      } catch (const std::exception& e) {
        trace_error(122, "attribute %d not sampled: %s", m.rm_attribute_id, e.what());
      }
    }
  }
}

// ConfigChanged is not computed by sampling: it needs the periodic refresh, which is queued here.
// Sampled attributes are only noted, and startMonitoringResourceAttrs() registers them while it
// still holds start_mu_.
void HostRcp::startMonitoring(rm_attribute_id_t id, int interval) {
  if (id == kConfigChanged) queueHarvest(kFirstHarvestMs);
  if (registered_with_monitor(id)) to_register_.push_back({id, interval});
}

void HostRcp::stopMonitoring(rm_attribute_id_t id) {
  // The sampling is taken out first and the share's interval dropped after it, the reverse of the
  // order used at the start.
  if (registered_with_monitor(id))
    if (RMMonitor* mon = host()->getMonitor()) mon->unregisterAttr(this, id);
  if (is_cpu_share(id)) cpu_.stop(id);
  if (id == kConfigChanged) removeHarvest();
}

// With a response the values answer a request; with a null one they go out as a notification. Ids
// that are out of range, repeated, not monitored or not produced are left out without an error.
void HostRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::string requested;
  for (unsigned i = 0; i < count; ++i) requested += (i ? " " : "") + std::to_string(ids[i]);
  trace_info(124, "report of the dynamic attributes [%s]%s", requested.c_str(), rsp ? " into a response" : "");
  Groups groups;
  std::set<rm_attribute_id_t> seen;
  std::vector<rm_attribute_value> out;
  std::vector<kz_array_t*> arrays;
  bool cpuSampled = false;
  CpuCounters cpuNow{};
  CpuShares requestShares{};
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    // The range test must come first, since the id indexes the attribute tables below.
    if (id < 0 || id >= kNumDynResAttrs || !seen.insert(id).second || !testMonitoringFlag(id)) continue;
    if (!produced(id)) continue;
    groups.need(dataPerAttr[id]);
    void** b = groups.buffers();
    rm_attribute_value v{id, dynResAttrs[id].dataType, {}};
    switch (id) {
      case kConfigChanged:
        // Reading the notice also clears it, in one atomic step, so a change set by updateConfig()
        // is reported as 1 once and as 0 after that.
        v.rm_value.val_uint32 = configChangedValue_.exchange(0);
        break;
      case kTotalPgSpSize:
        v.rm_value.val_int64 = mt_get_total_swap(b);
        break;
      case kTotalPgSpFree:
        v.rm_value.val_int64 = mt_get_free_swap(b);
        break;
      case kPctTotalPgSpUsed:
      case kPctTotalPgSpFree: {
        double total = static_cast<double>(mt_get_total_swap(b)), freeSwap = static_cast<double>(mt_get_free_swap(b));
        // With a total of 1000 and 250 free, used is 75 and free is 25. Without any paging space
        // both percentages are 0, so they do not add up to 100 then.
        double used = total == 0 ? 0 : (total - freeSwap) * 100.0 / total;
        v.rm_value.val_float64 = total == 0 ? 0 : (id == kPctTotalPgSpUsed ? used : 100.0 - used);
        break;
      }
      case kPctTotalTimeIdle:
      case kPctTotalTimeWait:
      case kPctTotalTimeUser:
      case kPctTotalTimeKernel: {
        // The counters are taken once per report, so that the four shares describe the same
        // moment. For a request the shares are also worked out just once, at the first share met.
        if (!cpuSampled) {
          cpuNow = cpu_counters(b);
          cpuSampled = true;
          if (rsp) requestShares = cpu_.request(cpuNow);
        }
        // A monitor's report measures that attribute's own interval; a
        // request measures the latest one without disturbing the monitors
        // (why: cpu_shares.h).
        CpuShares s = rsp ? requestShares : cpu_.periodic(id, cpuNow);
        v.rm_value.val_float64 = id == kPctTotalTimeIdle   ? s.idle
                                 : id == kPctTotalTimeWait ? s.wait
                                 : id == kPctTotalTimeUser ? s.user
                                                           : s.kernel;
        break;
      }
      case kPctRealMemFree: {
        std::int64_t total = mt_get_total_pages(b), freePages = mt_get_free_pages(b);
        // No page count (the library could not read the memory figures): 0
        // rather than a division by zero.
        v.rm_value.val_int64 = total > 0 ? static_cast<std::int64_t>(freePages * 100.0 / total) : 0;
        break;
      }
      case kVMPgInRate:
        v.rm_value.val_int64 = mt_get_pagein_count(b);
        break;
      case kVMPgOutRate:
        v.rm_value.val_int64 = mt_get_pageout_count(b);
        break;
      case kVMPgSpInRate:
        v.rm_value.val_int64 = mt_get_pgsp_pagein_count(b);
        break;
      case kVMPgSpOutRate:
        v.rm_value.val_int64 = mt_get_pgsp_pageout_count(b);
        break;
      case kLoadAverage: {
        // The array has to outlive the loop, because out holds only a pointer to it; it is kept in
        // arrays and freed after the values were handed over. If the allocation fails, the
        // attribute is left out of the report.
        auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(3)));
        if (!a) continue;
        a->count = 3;
        a->elements[0].val_float64 = mt_get_load_avg_1(b);
        a->elements[1].val_float64 = mt_get_load_avg_5(b);
        a->elements[2].val_float64 = mt_get_load_avg_15(b);
        arrays.push_back(a);
        v.rm_value.ptr_array = a;
        break;
      }
      case kNumUsers:
        v.rm_value.val_uint32 = mt_get_num_users(b);
        break;
      case kUpTime:
        // Seconds of wall-clock time since the boot time that the class read once when it was
        // built.
        v.rm_value.val_int64 = static_cast<std::int64_t>(std::time(nullptr)) - host()->bootTime();
        break;
      case kActiveMgtScopes: {
        std::uint32_t scopes = host()->sysgauge()->getActiveMgtScopes();
        // The lowest value is 1; bit 0 of the scopes adds 2 and bit 1 adds 4. Scopes of 2 give 5,
        // and scopes of 3 give 7.
        v.rm_value.val_uint32 = 1 + ((scopes & 1) ? 2 : 0) + ((scopes & 2) ? 4 : 0);
        break;
      }
      default:
        continue;
    }
    out.push_back(v);
  }
  // Nothing is sent when every id was filtered out, not even an empty response.
  if (!out.empty()) {
    if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
    else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
  }
  for (auto* a : arrays) std::free(a);
  trace_info(125, "report done: %zu values", out.size());
}

}  // namespace sysgauge::host
