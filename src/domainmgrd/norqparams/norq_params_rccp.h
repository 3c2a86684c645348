// The class "ZEQ.NORQParameters": the tuning values of the domain's topology
// and group daemons, class attributes only, with the domain's tuning file.
// Outside an online domain the class has no table and answers with the
// defaults; a change is the whole domain's (norq_params_change.h).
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
  // Outside a domain there is no class table: the values in effect are the
  // defaults.
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  norq_rmf::RMTree* getTree() const { return tree_; }

 private:
  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
};

}  // namespace dmg
