// The class control point of "ZEQ.NodeGroup". A group is a member-list group
// (host names of managed nodes, and other groups as "+<name>"), a
// select-string group (a selection over the managed nodes) or empty; each
// keeps ExpMemberList, the flat list of names it stands for, and the
// monitoring daemon's node-group table holds every group with that list.
//
// The class follows the managed nodes through NodeChangeListener: a removed or
// renamed node leaves (or is renamed in) the member lists of the groups that
// validate their members, and any change of nodes recomputes the groups that
// depend on nodes or on other groups one second later (a burst costs one
// recomputation).
//
// Names go into selections as quoted texts, whatever their length. Requests
// and the timed operations hold the class lock; the managed-node class's
// look-ups called from here take none of its locks. Lock order: managed-node
// class, this class, then the node-table mutex.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nodefleetd/managednode/node_listener.h"
#include "platform/kz_di/kz_di.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_table_class_rccp.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace nodefleet {

class ManagedNodeRccp;
class NodeGroupRcp;

class NodeGroupRccp : public norq_rmf2v::RMTableClassRccp, public NodeChangeListener {
 public:
  NodeGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~NodeGroupRccp() override;

  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;

  // ---- NodeChangeListener
  void nodeAddCB() override { scheduleUpdateExpMemList(); }
  void nodeAttrChangeCB() override { scheduleUpdateExpMemList(); }
  void nodeDelOrChangeCB(const char* hostname, const char* newHostname) override;
  int sendAllNodeGroupsTAVD() override;

  // ---- member checks (the caller holds the class lock)
  // 1 when every member passes; 0 with *err set.
  int validateMembers(const std::vector<std::string>& members, unsigned validateNodes, const char* groupName,
                      cu_error_t** err);
  int validateSelectStr(const char* selectString);
  int ngExist(const char* name, cu_error_t** err);
  int isMemberofOtherNG(const char* name);
  int isValidateMembersSet(const char* name, cu_error_t** err);
  // One group's direct contribution to a walk: 1, or -1 (no such group).
  int getandAddMembersToLst(const std::string& name, std::vector<std::string>* groups, std::vector<std::string>* nodes,
                            unsigned useSelectStr);
  int checkForCyclicDep(const char* groupName, const char* memberGroup, cu_error_t** err);

  // ---- expanded lists
  void updateExpMemListAll(int reportConfig, int reportMembership, const char* skipName);
  void updateExpMemListAllSlctStrNG(int reportConfig, int reportMembership, const char* skipName);
  void updateExpMemListAllmemListNG(int reportConfig, int reportMembership, const char* skipName);
  void scheduleUpdateExpMemList();
  void scheduleTableSync();

  // ---- the monitoring daemon's node-group table
  int addNodeGroupTAVD(const char* name);
  int updateNodeGroupTAVD(const char* name, const char* newName);
  int removeNodeGroupTAVD(const char* name);
  int updateTAVNGInfo(di_table_op_t op, const char* name, const std::vector<std::string>& nodes);
  std::vector<std::string> getExpMemList(const char* name);

  norq_rmf::RMCachedTable* table() const { return table_; }
  ManagedNodeRccp* managedNodes();
  // The handles of the rows whose Name is `name` (quoted in the selection).
  std::vector<kz_resource_handle_t> rowsNamed(const char* name);

 private:
  static void delayedUpdateExpList(void* self);
  static void tableSync(void* self);
  void walk(int reportConfig, int reportMembership, const char* skipName, bool selectGroups);

  norq_rmf::RMCachedTable* table_ = nullptr;
  std::mutex scheduleMu_;
  norq_rmf2v::RMScheduleHandle expMemListOp_ = 0, tableSyncOp_ = 0;
  bool ending_ = false;
  std::unique_ptr<norq_rmf2v::RMSchedule> schedule_;
};

}  // namespace nodefleet
