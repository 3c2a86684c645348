// The class ZEQ.Host: exactly one resource, the local host, made the first
// time the class finds its resource table empty and kept in the registry.
// Its persistent attributes are the host's static data, refreshed from the
// system (fully when the class is built and on a refresh request, partly
// every 20 seconds while ConfigChanged is monitored and before queries of
// the attributes that can change); its dynamic attributes are the host's
// metrics (host_rcp.h).
//
// Requests arrive on the framework's request threads; the refresh runs on
// the daemon's timed-operation queue; the class's monitor samples metrics
// on its own thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "sysgauged/common/class_attributes_rccp.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"

namespace sysgauge::host {

class HostRcp;

class HostRccp : public ClassAttributesRccp {
 public:
  HostRccp(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);
  ~HostRccp() override;

  norq_rmf::RMTable* getClassTable() override { return classTable_; }
  norq_rmf::RMTable* getResourceTable() override { return resourceTable_; }
  norq_rmf2v::RMMonitor* getMonitor() override { return monitor_.get(); }
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void connectionChanged(rm_conn_changed state) override;

  SysgaugeRmcp* sysgauge() const { return rmcp_; }
  std::int64_t bootTime() const { return bootTime_; }

  // Reads named columns of a resource's row (pointer values newly allocated:
  // the caller frees them); false when the row is missing.
  bool readRow(const kz_resource_handle_t* handle, const char* const* names, kz_value_t* const* values, unsigned n);
  void writeRow(const kz_resource_handle_t* handle, const char* const* names, const kz_value_t* const* values,
                unsigned n);

 private:
  void createResource();
  void release();

  SysgaugeRmcp* rmcp_;
  norq_rmf::RMTable* classTable_ = nullptr;
  norq_rmf::RMTable* resourceTable_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMMonitor> monitor_;
  std::int64_t bootTime_ = 0;
  HostRcp* host_ = nullptr;
};

// The creation function of the class table.
norq_rmf2v::RMRccp* initHost(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);

}  // namespace sysgauge::host
