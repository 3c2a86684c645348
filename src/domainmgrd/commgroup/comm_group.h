// The class "ZEQ.CommunicationGroup": groups of interfaces that heartbeat
// each other (the topology configuration makes and changes them), with the
// checks of a group's definition and changes and the combining of groups
// that reach each other.
//
// Threads: framework request threads; the state-change thread makes and
// deletes the class while no request runs. pCommunicationGroupRccp is null
// without the class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class CommunicationGroupRccp;
extern std::atomic<CommunicationGroupRccp*> pCommunicationGroupRccp;

// When the marker file asks for it, the daemon group's leader tries to
// combine communication groups that reach each other (the marker goes once
// the try ran); the change is recorded under the lock pair. The try's
// result, or 1 without a marker.
int tryCombineCommGroups();

// ---- the checks of a group's definition and changes

// "CG" followed by decimal digits only (or nothing): the automatic groups' names.
bool isReservedCGName(const std::string& name);
// Whether the topology daemon takes `value` for the keyword ("NETWORK_SENS",
// "NETWORK_FREQ"); asks the topology program.
using CGValueCheck = std::function<bool(const char* keyword, std::uint32_t value)>;
bool topologyAcceptsValue(const char* keyword, std::uint32_t value);
// A group's interface module: none when it may be named, else 2632-037 when
// it cannot be examined (an empty path included), 2632-038 when it is not a
// program root alone may change that its owner may run (every node's topology
// daemon runs it as root: an absolute path to a root-owned regular file that
// neither its group nor others may write, with the owner-execute bit, in
// root's directories that no other user may change).
cu_error_t* checkNIMPath(const std::string& path, const char* fn);
// The checks of a define request in request order; none and *out filled
// (defaults for what the request leaves out), or the first error.
cu_error_t* checkCGDefine(const rm_attribute_value* values, unsigned count,
                          const std::function<bool(const std::string&)>& nameExists, const CGValueCheck& valueOk,
                          CGInfo* out);
// The checks of a change request of a group of `variety`: every refused
// attribute with its error (the caller releases them); the accepted values
// replace those of *working.
std::vector<std::pair<rm_attribute_id_t, cu_error_t*>> checkCGChange(const rm_attribute_value* values, unsigned count,
                                                                     unsigned variety, const CGValueCheck& valueOk,
                                                                     CGInfo* working);

// The checks of a set of the class's attributes, in request order: each
// value with its error (an unknown id, an id named again 2632-002, the
// read-only Variety); the caller releases the errors.
std::vector<std::pair<rm_attribute_id_t, cu_error_t*>> checkCGClassSet(const rm_attribute_value* values, unsigned count);

class CommunicationGroupRccp : public norq_rmf2v::RMRccp {
 public:
  CommunicationGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                         norq_rmf2v::RMVerUpd* vu);
  ~CommunicationGroupRccp() override;
  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  // The groups exist only in an online domain: without one every handle and
  // class attribute is answered with 2632-012; a class attribute asked twice
  // gets 2632-002.
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  // The rows read while no change writes them; in no domain, no group (a
  // selection included).
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  // In no domain the notified attributes report the empty values of their types.
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // Every value refused (checkCGClassSet), under the control lock.
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  norq_rmf::RMTable* getTable() const { return table_; }
  // Definition and removal are changes of the domain, made by the daemon
  // group's leader (others redirect) and committed on every online node.
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  std::uint64_t getTargetNodeId(RMClassOps op) override;
  // The group's resource of that name, or null.
  norq_rmf2v::RMRcp* findRcpByName(const char* name);
  // The Sensitivity and Period of the group with the largest product of the
  // two (0, 0 without groups).
  void GetMaxSensitivityAndPeriod(unsigned* sensitivity, unsigned* period);
  norq_rmf::RMTree* getTree() const { return tree_; }

 private:
  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
};

}  // namespace dmg
