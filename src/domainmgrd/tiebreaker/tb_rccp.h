// The class "ZEQ.TieBreaker": the domain's tie-breakers, one TieBreakerRcp
// each, with the types that may be defined (DefinableTypes, resolved against
// the compiled-in modules). Definitions, changes and removals are versioned
// updates of the whole domain proposed by the daemon group's leader (the
// class routes them there); every node checks a new tie-breaker's device
// text through its module when the update is applied. The predefined
// "Operator" and "Fail" come with the domain's creation and cannot be
// removed, nor can the active tie-breaker (the node class's
// OpQuorumTieBreaker), which may not be changed either.
//
// The tie-breaker resource drives its module (TbOperation): activation while
// it is the active one of an online domain, reservation and release by the
// quorum evaluation on the group leader, heartbeats and release retries as
// timed operations.
//
// Threads: framework request threads, the update thread (apply and commit),
// the quorum schedule's thread (timed operations), the quorum evaluation's
// threads. Without an online domain the class has no tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "domainmgrd/tiebreaker/tb_operation.h"
#include "domainmgrd/tiebreaker/tb_rules.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "tiebreaker/tb_module.h"

namespace dmg {

class TieBreakerRccp;
extern std::atomic<TieBreakerRccp*> pTieBreakerRccp;

class TieBreakerRcp : public norq_rmf2v::RMRcp, private norq_rmf2v::RMCallback {
 public:
  TieBreakerRcp(const kz_resource_handle_t* handle, TieBreakerRccp* rccp, const char* name, unsigned variety);
  ~TieBreakerRcp() override;

  TieBreakerRccp* getRccp() const;
  const std::string& getName() const { return name_; }
  unsigned getHeartbeatPeriod() const { return op_.heartbeatPeriod(); }
  unsigned getPostReserveWaitTime() const { return op_.postReserveWaitTime(); }
  bool isReserved() const { return op_.isReserved(); }
  bool isActive() const { return op_.isActive(); }

  // The module's operations (see TbOperation); activate and deactivate throw
  // the module's failure, reserve a module error (-1).
  void activate();
  void deactivate();
  int reserve();
  void release();

  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  // ConfigChanged is a state: its value (0, nothing here changes it), not
  // the framework's refusal of a state it does not keep.
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;
  std::uint64_t getTargetNodeId(RMResourceOps op) override;
  // Every node refuses a change of the tie-breaker in use where the change
  // is applied: it may have been asked before it became the one in use.
  void chgResourceApplied(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;

 private:
  void callback(void* argument) override;
  std::string name_;
  TbOperation op_;
  std::atomic<std::uint64_t> last_timed_{0};
};

class TieBreakerRccp : public norq_rmf2v::RMRccp {
 public:
  TieBreakerRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMVerUpd* vu);
  ~TieBreakerRccp() override;

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getTable() { return table_; }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  // In no domain the notified attributes report the empty values of their types.
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  // Refused outside a domain, without quorum or below 2.3.0.10 (for the
  // first value's id); each value then: both class attributes are read-only.
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  // The class row's values; outside a domain each id gets 2632-012.
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  std::uint64_t getTargetNodeId(RMClassOps op) override;
  void newResourceApplied(const kz_resource_handle_t* handle, const rm_attribute_value* values, unsigned count,
                          kz_structured_data_t* options) override;
  // Likewise the removal of the tie-breaker in use.
  void delResourceApplied(const kz_resource_handle_t* handle, kz_structured_data_t* options) override;
  void chgClassCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;

  TieBreakerRcp* findRcpByName(const char* name);
  // The definable type of that exact name, or null.
  const TieBreakerType* getTypeDefSpec(const char* typeName) const;
  const tb_func_table* getFuncTable(const char* typeName) const;
  std::string definableTypeNames() const;

  // Enters the predefined tie-breakers (when `oldVersion` knows none and
  // `newVersion` does) and the definable types of `newVersion` into an
  // update the caller proposes; "Operator" becomes the active tie-breaker
  // when the predefined ones are made. Versions packed a byte a field.
  static void createOrUpdatePredefined(norq_rmf2v::RMVerUpd* vu, std::uint32_t oldVersion, std::uint32_t newVersion);

  // The rules' view of the domain for a request from `rsp`'s caller.
  TbRulesContext rulesContext(norq_rmf2v::RMResponse* rsp);

 private:
  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
  TieBreakerType* types_ = nullptr;
  unsigned num_types_ = 0;
};

// Whether the domain's configuration names the tie-breaker as its
// OpQuorumTieBreaker, committed or applied and not yet committed.
bool tie_breaker_in_use(const std::string& name);

// The caller's kernel identity is root (on this node, or vouched for by the
// daemon of a node that routed the request here).
bool caller_is_root(norq_rmf2v::RMResponse* rsp);

}  // namespace dmg
