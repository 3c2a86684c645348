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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domainmgrd/peerdomain/daemon_control.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/domain_records.h"
#include "platform/kz_cu/cu_error.h"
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

class PeerDomainRcp;

// The two locks every change of the domain's configuration holds: the
// control point's write lock, then the domain's versioned-update write lock
// on the object obtained for the change (`lockUpdate`, once the request's
// first checks passed). The pending updates are cleared and both released in
// the reverse order on every path.
class DomainChangeLocks {
 public:
  DomainChangeLocks() = default;
  ~DomainChangeLocks();
  DomainChangeLocks(const DomainChangeLocks&) = delete;
  DomainChangeLocks& operator=(const DomainChangeLocks&) = delete;
  norq_rmf2v::RMVerUpd* lockUpdate(PeerDomainRcp* d);
  norq_rmf2v::RMVerUpd* vu() const { return vu_; }

 private:
  ControlWrLock control_;
  PeerDomainRcp* d_ = nullptr;
  norq_rmf2v::RMVerUpd* vu_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMVerUpdWrLock> wr_;
};

// Regenerates the domain's topology configuration into the pending updates
// of `vu` with the changed interfaces and groups merged in (their marks say
// what changes); `combine` lets groups that reach each other fold into one.
// False when nothing changed and `stopIfNotChanged`. Raises on any failure
// (2632-057 for a configuration that would partition the domain). The
// domain's nodes are those of the update's tree, or `nodes` when given (a
// change that adds nodes numbers them before they are committed).
bool regenerateDomainTopology(norq_rmf2v::RMVerUpd* vu, PeerDomainRcp* d, norq_rmf2v::RMRmcp* rmcp,
                              std::vector<NetIfInfo> changedIfs, std::vector<CGInfo> changedGroups, bool combine,
                              bool stopIfNotChanged, const NodeIdMap* nodes = nullptr);

// Proposes the pending updates to the daemon group; a failure raises
// norq_rmf::RMOperError "send_message".
void proposeDomainChange(const char* fn, bool withTopology);

// When the marker file asks for it, the daemon group's leader tries to
// combine communication groups that reach each other (the marker goes once
// the try ran); the change is recorded under the lock pair. The try's
// result, or 1 without a marker.
int tryCombineCommGroups();

// An error object released at the end of its scope.
struct HeldError {
  cu_error_t* e;
  ~HeldError() { cu_rel_error_1(e); }
};
// The error a client gets for an exception of a change.
cu_error_t* mappedError(const std::exception& e);
// The checks every change makes first: none, or 2632-012 without an online
// domain, 2632-072 without configuration quorum.
cu_error_t* domainChangeChecks(const char* fn);

// Whether the daemon group has configuration quorum now.
bool domainHasConfigQuorum();

// The daemon group's leader when it is another node, else 0.
std::uint64_t groupLeaderTarget(norq_rmf2v::RMRmcp* rmcp);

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
// neither its group nor others may write, with the owner-execute bit).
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

class CommunicationGroupRccp : public norq_rmf2v::RMRccp {
 public:
  CommunicationGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                         norq_rmf2v::RMVerUpd* vu);
  ~CommunicationGroupRccp() override;
  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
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
