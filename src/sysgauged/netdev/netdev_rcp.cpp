// A network device resource: its persistent attributes (all read-only) and
// its interface's statistics.
#include <cstdlib>
#include <set>
#include <vector>

#include "platform/kz_metrics/kz_metrics.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/netdev/netdev.h"
#include "sysgauged/netdev/netdev_attrs.h"

namespace sysgauge::netdev {

using namespace norq_rmf2v;

namespace {
bool is_statistic(rm_attribute_id_t id) { return id >= kFirstStatistic && id <= kLastStatistic; }
}  // namespace

NetDeviceRcp::NetDeviceRcp(const kz_resource_handle_t* handle, NetDeviceRccp* rccp, const std::string& name)
    : RMRcp(handle, rccp, 1), name_(name),
      persAttrs_(this, persResAttrs, kNumPersResAttrs, kResourceHandle, "NetDeviceRcp::getAttributeValues",
                 "NetDeviceRcp::reportPersAttributeValues") {}

void NetDeviceRcp::getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  persAttrs_.get(rsp, ids, count);
}

void NetDeviceRcp::setAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = values[i].rm_attribute_id;
    bool valid = id >= 0 && id < kNumPersResAttrs;
    ErrorHolder h;
    if (!seen.insert(id).second) h.reset(err_repeated(valid ? persResAttrs[id].pName : ""));
    else if (!valid) h.reset(err_bad_id());
    else h.reset(err_read_only(persResAttrs[id].pName));
    rsp->AttributeIdResponse(id, h.e);
  }
  rsp->ResponseComplete();
}

void NetDeviceRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  persAttrs_.reportPers(ids, count, rsp);
}

void NetDeviceRcp::startMonitoring(rm_attribute_id_t id, int interval) {
  if (!is_statistic(id)) return;
  RMMonitor* m = cls()->getMonitor();
  if (!m) throw norq_rmf::RMOperError("startMonitoring", __LINE__, __FILE__, "getMonitor", 0);
  m->registerAttr(this, static_cast<unsigned>(interval > 0 ? interval : 0), id, 0);
}

void NetDeviceRcp::stopMonitoring(rm_attribute_id_t id) {
  if (!is_statistic(id)) return;
  if (RMMonitor* m = cls()->getMonitor()) m->unregisterAttr(this, id);
}

void NetDeviceRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  std::vector<unsigned char> record;
  bool haveRecord = false;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || id >= kNumDynResAttrs || !testMonitoringFlag(id) || !seen.insert(id).second) continue;
    if (id == kConfigChanged) {
      rm_attribute_value v{id, KZ_UINT32, {}};
      v.rm_value.val_uint32 = 0;
      out.push_back(v);
      continue;
    }
    std::uint64_t h = statisticsHandle();
    if (!dataPerAttr[id] || h == 0) continue;
    if (!haveRecord) {
      record.assign(static_cast<std::size_t>(mt_get_nddstat_size()), 0);
      if (mt_get_nddstat(record.data(), h) != 0) {
        trace_error(711, "statistics of %s cannot be read: %d", name_.c_str(), errno);
        continue;  // tried again for the next statistic
      }
      haveRecord = true;
    }
    rm_attribute_value v{id, KZ_INT64, {}};
    v.rm_value.val_int64 = static_cast<std::int64_t>(statistic(record.data(), id));
    out.push_back(v);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

}  // namespace sysgauge::netdev
