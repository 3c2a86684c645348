// ZEQ.TestGadget: a class that keeps the framework's default operations for
// definitions, enumeration, selection, attributes, notification and match
// sets, and adds what only a manager knows: its dynamic values (operational
// state, a ping counter, a temperature sampled by the class's monitor), the
// Ping and Count actions and online/offline/reset.
#pragma once

#include <atomic>
#include <memory>

#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace rmf_testmgr {

const RMClassDef* gadget_class_def();
// The node (its id) that runs the gadgets' online, offline and reset from now
// on; 0 (the default): this one.
void gadget_state_served_on(std::uint64_t node_id);

class GadgetRccp : public norq_rmf2v::RMRccp {
 public:
  explicit GadgetRccp(norq_rmf2v::RMRmcp* rmcp);
  ~GadgetRccp() override;
  norq_rmf2v::RMMonitor* getMonitor() override { return monitor_.get(); }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override;
  using RMRccp::createRCP;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;
  unsigned resourceCount();

 private:
  std::unique_ptr<norq_rmf2v::RMMonitor> monitor_;
};

class GadgetRcp : public norq_rmf2v::RMRcp {
 public:
  GadgetRcp(const kz_resource_handle_t* handle, GadgetRccp* rccp, const rm_attribute_value* values, unsigned count);
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t* nodeIds, unsigned count,
              kz_structured_data_t* options) override;
  void offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts opts, kz_structured_data_t* options) override;
  void reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t* options) override;
  std::uint64_t getTargetNodeId(RMResourceOps op) override;
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;

 private:
  void setState(std::int32_t s);
  std::atomic<std::int32_t> state_{TAV_OPSTATE_OFFLINE};
  std::atomic<std::uint64_t> pings_{0};
  std::atomic<std::int32_t> samples_{0};
};

}  // namespace rmf_testmgr
