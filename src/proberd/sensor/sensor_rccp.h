// The class control point of "ZEQ.Sensor": the sensors stored in the
// registry ("/ZEQ/Sensor/Class", "/ZEQ/Sensor/Resources" of the manager's
// tree), rebuilt at every start; definition, removal, enumeration and the
// class attributes.
//
// A definition checks every value: the name (no control characters, a
// printable character, not another sensor's), the command, the user (it must
// exist; a client other than root only has its own uid, as the kernel gave
// it, run its command), the refresh interval (0 or at least 10), the error exit setting and
// the node list (this node alone). The same name checks apply when a sensor's
// Name is changed later.
//
// Each sensor records who defined it (rmcommon/owner/resource_owner.h): only
// root or that user changes its attributes, gives it values (SetValues) or
// removes it, whatever the ACL grants on the class; a sensor from before the
// record is root's alone.
//
// Threads: one framework request thread runs the class requests; the class
// lock serialises definitions and name changes against each other. The
// sensors' runs happen on other threads (SensorRcp).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "proberd/command/sensor_command.h"

namespace prober {

class SensorRcp;

class SensorRccp : public norq_rmf2v::RMEventClassRccp {
 public:
  SensorRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~SensorRccp() override;

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getResourceTable() override { return resource_table_; }
  norq_rmf2v::RMMonitor* getMonitor() override { return monitor_.get(); }
  // Every sensor has its object: a handle without one is unknown.
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, cu_error_t** err) override;
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) override;

  // The sensor of that name (exact), or null.
  SensorRcp* findRcpByName(const std::string& name);
  static bool containsCtrlChars(const char* s);
  static bool isBlank(const char* s);
  // The look-up's result: 0 when it succeeded, also for a name no entry has.
  static int validateUserName(const char* name);
  // A definition's checks of a sensor name: 0, or the message number that
  // refuses it.
  int checkName(const char* name);

  const RunLimits& runLimits() const { return limits_; }
  void setRunLimits(const RunLimits& l) { limits_ = l; }

 private:
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* resource_table_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMMonitor> monitor_;
  RunLimits limits_;
};

// Whether the requester of a definition is known to be root: uid 0 as the
// kernel gave it to the monitoring daemon. A request without a client
// identity is not.
bool requester_is_root(norq_rmf2v::RMResponse* rsp);
// Whether the requester may have a sensor's command run as `uid`: root may
// name anybody, another user only itself (its uid as the kernel gave it on
// this node).
bool requester_may_run_as(norq_rmf2v::RMResponse* rsp, uid_t uid);

}  // namespace prober
