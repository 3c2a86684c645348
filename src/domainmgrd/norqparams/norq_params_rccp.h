// The class "ZEQ.NORQParameters": the tuning values of the domain's topology
// and group daemons, class attributes only, with the domain's tuning file.
// Outside an online domain the class has no table and every read answers
// that the node is in no domain (2632-012); a change is the whole domain's,
// made by the daemon group's leader (norq_params_change.h).
//
// Threads: framework request threads; the state-change thread makes and
// deletes the class while no request runs. pNORQParametersRccp is null
// without the class.
#pragma once

#include <atomic>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class NORQParametersRccp;
extern std::atomic<NORQParametersRccp*> pNORQParametersRccp;

class NORQParametersRccp : public norq_rmf2v::RMRccp {
 public:
  NORQParametersRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMVerUpd* vu);
  ~NORQParametersRccp() override;
  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  // Each id checked (checkNORQParamsQuery), the others read from the class row.
  // The values a notice reports: the class table's in a domain, the empty
  // value of each type while the node is in none (there is no table then).
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  // Changes (and the class's other changing operations) run on the daemon
  // group's leader.
  std::uint64_t getTargetNodeId(RMClassOps op) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  norq_rmf::RMTree* getTree() const { return tree_; }

 private:
  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
};

}  // namespace dmg
