// A class control point for a console information class with a generic
// command interface (its class attributes Variety and GopherInfo, the
// dynamic class attribute ConfigChanged). No action is defined for it: every
// action id is answered as not valid. The daemon never constructs it (its
// class list names only ZEQ.LparCmd).
#pragma once

#include <memory>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace partop {

inline constexpr const char* kGopherClassTable = "/ZEQ/KvqGopher/Class";

// The command records a generic interface would carry.
extern const sr_sd_def_t* KvqNet_in_ca;
extern const sr_sd_def_t* KvqNet_out_ca;

class KvqGopherRccp : public norq_rmf2v::RMRccp {
 public:
  KvqGopherRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~KvqGopherRccp() override;
  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf2v::RMMonitor* getMonitor() override { return monitor_.get(); }
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override { rsp->SimpleResponse(nullptr); }
  void coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) override { rsp->SimpleResponse(nullptr); }
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;

 private:
  norq_rmf::RMTable* class_table_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMMonitor> monitor_;
};

}  // namespace partop
