// The classes "ZEQ.CommunicationGroup" (groups of interfaces that heartbeat
// each other; the topology configuration makes and changes them) and
// "ZEQ.NORQParameters" (the tuning values of the topology and group daemons,
// class attributes only, with the domain's tuning file), and their records
// as the topology configuration reads and writes them.
//
// Threads: framework request threads; the state-change thread makes and
// deletes the classes while no request runs. The globals are null without
// their class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domainmgrd/topology/topology_records.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class CommunicationGroupRccp;
class NORQParametersRccp;
extern std::atomic<CommunicationGroupRccp*> pCommunicationGroupRccp;
extern std::atomic<NORQParametersRccp*> pNORQParametersRccp;

// The groups of a tree (those `select` selects), in row order.
std::vector<CGInfo> readCGInfo(norq_rmf::RMTree* tree, const char* select = nullptr);
// Writes the groups marked add, change or delete into the update as object
// 4; an added group without a handle gets one of class `classId`. Returns
// how many were written.
unsigned updateCGInfo(std::vector<CGInfo>& groups, norq_rmf2v::RMVerUpd* vu, std::uint16_t classId,
                      norq_rmf2v::RMRmcp* rmcp);

class CommunicationGroupRccp : public norq_rmf2v::RMRccp {
 public:
  CommunicationGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                         norq_rmf2v::RMVerUpd* vu);
  ~CommunicationGroupRccp() override;
  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  // The largest Sensitivity and Period of the groups (0, 0 without).
  void GetMaxSensitivityAndPeriod(unsigned* sensitivity, unsigned* period);
  norq_rmf::RMTree* getTree() const { return tree_; }

 private:
  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
};

// Changes of the tuning values are the whole domain's: the domain's life
// supplies them; without it a change is refused as for an offline node.
struct NORQParametersHooks {
  std::function<void(NORQParametersRccp*, norq_rmf2v::RMAttributeIdResponse*, rm_attribute_value*, unsigned)> set;
};
NORQParametersHooks& norq_parameters_hooks();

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

// The tuning values of a tree's class table (the defaults without one).
NORQParamsInfo getNORQParamsInfo(norq_rmf::RMTree* tree);
// The tuning file's text.
std::string norqParamsText(const NORQParamsInfo& info);
// Writes the domain's tuning file and makes it replicated file object 7.
void updateNORQParamsFile(const NORQParamsInfo& info, norq_rmf2v::RMVerUpd* vu, const std::string& domainId);

}  // namespace dmg
