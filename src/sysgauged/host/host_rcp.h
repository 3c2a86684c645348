// The host resource of ZEQ.Host: its persistent attributes (the static data,
// kept in the resource's registry row and refreshed by updateConfig) and its
// 53 dynamic attributes (the host's metrics, computed on demand from the
// metrics library, and the notices ConfigChanged and ActiveMgtScopes).
//
// Threads: requests, the class's monitor and the timed refresh call in at
// once. updateConfig holds the resource's lock; the processor share state has
// a lock of its own; monitoring state is the framework's per-attribute flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "sysgauged/common/resource_attributes.h"
#include "sysgauged/host/cpu_shares.h"

namespace sysgauge::host {

class HostRccp;

class HostRcp : public norq_rmf2v::RMRcp, public norq_rmf2v::RMCallback {
 public:
  HostRcp(const kz_resource_handle_t* handle, HostRccp* rccp, std::uint32_t variety);
  ~HostRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // The framework's start; then the counters, quantities and LoadAverage
  // newly monitored are registered with the class's monitor (each processor
  // share measuring its intervals from then on).
  void startMonitoringResourceAttrs(norq_rmf2v::RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                    unsigned count) override;
  // ConfigChanged starts (ends) the refresh; a sampled attribute is noted for
  // registration (unregistered), a processor share stops measuring.
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // "HostHarvest": the partial refresh, queued again 20 seconds later.
  void callback(void* argument) override;

  // Compares the stored static data with the system's and writes and reports
  // what changed (full: also the operating system, kernel and distribution).
  // Failures are traced and leave the stored values.
  void updateConfig(int full);
  // The monitoring daemon went away: no refresh until it monitors again.
  void connectionLost();

 private:
  void queueHarvest(unsigned delayMs);
  void removeHarvest();
  HostRccp* host() const;

  std::atomic<std::uint32_t> configChangedValue_{0};
  std::uint32_t variety_;
  std::mutex harvestMu_;
  norq_rmf2v::RMScheduleHandle harvestOp_ = 0;
  bool harvestQueued_ = false;
  CpuShareMeter cpu_;
  std::mutex start_mu_;
  std::vector<rm_monitoring_data> to_register_;  // under start_mu_, during a start
  bool inUpdate_ = false;  // under the resource lock
  ResourceAttributes persAttrs_;
};

}  // namespace sysgauge::host
