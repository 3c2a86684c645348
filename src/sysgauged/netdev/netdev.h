// The four network device classes (ZEQ.EthernetDevice, ZEQ.TokenRingDevice,
// ZEQ.FDDIDevice, ZEQ.ATMDevice): one class control point type serving the
// host's interfaces of one kind of link each, one resource per interface,
// made and removed by harvests (when the class is built and on a refresh
// request); each resource reports eighteen traffic statistics of its
// interface, sampled by the class's monitor.
//
// The harvest holds the class lock; statistics reads need no lock (the
// interface handle is an atomic word).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "sysgauged/common/class_attributes_rccp.h"
#include "sysgauged/common/resource_attributes.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"
#include "sysgauged/netdev/device_harvest.h"

namespace sysgauge::netdev {

class NetDeviceRccp : public ClassAttributesRccp {
 public:
  // The lister is the interface listing (list_devices; tests give their own).
  using Lister = bool (*)(std::vector<ListedDevice>*);
  NetDeviceRccp(const char* className, rm_object_type type, SysgaugeRmcp* rmcp, const char* resourceTableName,
                const char* classTableName, const char* prefix, DeviceKind kind, Lister lister = list_devices);
  ~NetDeviceRccp() override;

  norq_rmf::RMTable* getClassTable() override { return classTable_; }
  norq_rmf::RMTable* getResourceTable() override { return resourceTable_; }
  norq_rmf2v::RMMonitor* getMonitor() override { return monitor_.get(); }
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void connectionChanged(rm_conn_changed state) override;
  void coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) override;

  // Lists the interfaces and makes the class's resources follow them; a
  // failed listing changes nothing.
  void doHarvest();
  bool readRow(const kz_resource_handle_t* handle, const char* const* names, kz_value_t* const* values, unsigned n);

 private:
  SysgaugeRmcp* rmcp_;
  std::string classTableName_, resourceTableName_;
  norq_rmf::RMTable* classTable_ = nullptr;
  norq_rmf::RMTable* resourceTable_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMMonitor> monitor_;
  std::string prefix_;
  DeviceKind kind_;
  Lister lister_;
};

class NetDeviceRcp : public norq_rmf2v::RMRcp {
 public:
  // `name`: the interface name in the process code set.
  NetDeviceRcp(const kz_resource_handle_t* handle, NetDeviceRccp* rccp, const std::string& name);

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // A statistic is sampled by the class's monitor while it is monitored.
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  const std::string& deviceName() const { return name_; }
  void setStatisticsHandle(std::uint64_t h) { statsHandle_ = h; }
  std::uint64_t statisticsHandle() const { return statsHandle_.load(); }

 private:
  NetDeviceRccp* cls() const { return static_cast<NetDeviceRccp*>(getRccp()); }
  std::string name_;
  std::atomic<std::uint64_t> statsHandle_{0};
  ResourceAttributes persAttrs_;
};

norq_rmf2v::RMRccp* initEthernetDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);
norq_rmf2v::RMRccp* initTokenRingDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);
norq_rmf2v::RMRccp* initFDDIDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);
norq_rmf2v::RMRccp* initATMDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);

}  // namespace sysgauge::netdev
