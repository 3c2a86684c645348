// One node group: a row of the class's resource table. Its changes (by a
// client or through AddMembers and RemMembers) are checked as a whole, written
// with one write and one write-back of the cached table, then recompute its
// expanded list (and those of the groups that contain it), report the change
// and bring the monitoring daemon's node-group table up to date.
//
// set and the two member actions hold the class lock; get, the notification
// and monitoring switches hold the resource's lock. The values of the two
// dynamic attributes live for one report, under a mutex of their own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/attrs/text_array.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace nodefleet {

class NodeGroupRccp;

class NodeGroupRcp : public norq_rmf2v::RMRcp {
 public:
  NodeGroupRcp(const kz_resource_handle_t* handle, NodeGroupRccp* rccp, std::uint32_t variety);
  ~NodeGroupRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // ---- the group's row ("" or none when the row is gone)
  std::string name();
  // The Name of a group that a change starts from: throws when the row is gone.
  std::string ownName();
  std::vector<std::string> memberList();
  std::string selectStr();
  std::vector<std::string> expMemberList();
  // 1 / 0, or -1 with *err when the row cannot be read.
  int isMemListAttrSet(cu_error_t** err);
  int isSelectStrAttrSet(cu_error_t** err);
  int isValidateMembersSet(cu_error_t** err);
  int containsNG();

  // ---- expanded list
  // The group's expanded list now, or false (a nested group that does not exist).
  bool retExpandedMemberList(unsigned useSelectStr, std::vector<std::string>* out);
  void updateExpMemList(int reportConfig, int reportMembership);
  // Whether the lists differ as multisets, with what was added and removed.
  static bool getDifference(const std::vector<std::string>& oldList, const std::vector<std::string>& newList,
                            std::vector<std::string>* added, std::vector<std::string>* removed);

  // ---- reports
  void reportConfigChange();
  void reportMembershipChange(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                              const std::vector<std::string>& current);
  void notifyMembershipChange(const std::vector<std::string>& memberList);
  void notifyExpMembershipChange(const std::vector<std::string>& expMemberList);
  // Writes a new MemberList (not written back to the registry here); false
  // when the group's row is gone.
  bool writeMemberList(const std::vector<std::string>& list);

 private:
  void returnMembers(norq_rmf2v::RMActionResponse* rsp);
  void changeMembers(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  bool readRow(const std::vector<const char*>& names, std::vector<kz_value_t>* values);

  NodeGroupRccp* ng_;
  ResourceAttrs attrs_;
  std::recursive_mutex reportMu_;
  std::uint32_t configChangedValue_ = 0;
  TextArray added_, removed_, current_;
  std::vector<unsigned char> membership_;
};

}  // namespace nodefleet
