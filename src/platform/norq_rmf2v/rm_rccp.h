// The class control point: one object per resource class a manager serves.
// The base constructor registers it with the control point (findRccpByName
// finds it at once) and the base destructor deregisters it and deletes the
// resource control points still in its list. Classes still registered at
// RMRmcp::cleanup are destroyed by the framework.
//
// The virtual operations are the daemon's requests for the class and run on
// request threads (several at once when the manager started several); the
// framework takes no class lock around them. lockRccp / trylock / unlock is
// the class's re-entrant lock for the operations to take; the framework never
// holds it while it calls an operation, except where a class's rules ask for
// it (rm_attr_notify.h).
//
// Threads, as the line above each slot says ([tag]; the same for RMRcp):
//   [request] a request thread, for a daemon request; no framework lock held.
//   [any]     any thread, the framework's and the manager's (thread-safe).
//   [update]  the thread that applies, commits or aborts the linked versioned
//             update (a group's dispatch thread, a request thread, a session
//             thread), holding the update's read-for-update lock exclusively:
//             read under the read guards there (rm_verupd.h).
//   [monitor] the class monitor's thread, for its samples (RMMonitor).
//   [hook]    inside the framework's request named, on its thread, under the
//             owner's lock when the class's rules hold it.
//
// A class may keep the framework's defaults: give its attribute, action and
// define sets with the RMClassDef constructor (which also makes the class and
// resource tables "/ZEQ/<short name>/Class" and ".../Resources" in the control
// point's tree and builds one resource control point per stored row, through
// createRCP, before the class serves its first request) or with
// setAttributeDefs (and makeTables for the same tables). The defaults are
// listed at each slot below. The tables and the class's definition source are
// held equal by a test (rm_defs.h).
//
// The older form of class (without coordinatorElected) is the same base: it
// simply does not override that slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_flags.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace norq_rmf2v {

class RMRmcp;
class RMMonitor;
class RMVerUpd;

class RMRccp {
 public:
  static constexpr size_t kMaxMatchSets = 1024;
  RMRccp(const char* className, rm_object_type type, RMRmcp* rmcp);
  RMRccp(const RMClassDef* def, RMRmcp* rmcp, int);
  virtual ~RMRccp();
  RMRccp(const RMRccp&) = delete;
  RMRccp& operator=(const RMRccp&) = delete;

  // [any] Default: the class table the definition form made (else null).
  virtual norq_rmf::RMTable* getClassTable();
  // [any] Default: the table given by setResourceTable (or the definition form's).
  virtual norq_rmf::RMTable* getResourceTable();
  // [any]
  virtual RMMonitor* getMonitor();
  // [request] (a bind) Default: reads the handle's row and calls the other
  // createRCP with the "required for a resource control point" attributes;
  // 0x10008 when no row.
  virtual RMRcp* createRCP(const kz_resource_handle_t* handle, cu_error_t** err);
  // [request, update; the constructing thread at loadResources] Default: a
  // plain RMRcp of the row's variety.
  virtual RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count);
  // [any] (resource constructors and destructors)
  virtual void addRcp(RMRcp* rcp);
  virtual void removeRcp(RMRcp* rcp);
  // [any]
  virtual RMRcp* findRcpByHandle(const kz_resource_handle_t* handle);
  virtual RMRcp* findAndReserveRcp(const kz_resource_handle_t* handle);
  // [any] cb(token, rcp, isLast): non-zero goes on, 0 stops. The list stays stable
  // (resources deleted meanwhile are deleted after the walk); no lock is held
  // while `cb` runs. Returns how many were visited.
  virtual int enumerateRcps(int (*cb)(void* token, RMRcp* rcp, int isLast), void* token);
  // [request] The daemon binds a resource: find it, else createRCP(handle, err).
  virtual RMRcp* bindRCP(const kz_resource_handle_t* handle, cu_error_t** err);
  // [request]
  virtual void unbindRCP(RMRcp* rcp);
  // [request] (so are all the requests below, unless said otherwise)
  virtual void enumerateResources(RMEnumResourcesResponse* rsp);
  virtual void enumerateSelectResources(RMEnumResourcesResponse* rsp, char* select);
  virtual void validateResourceHandles(RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                                       unsigned count);
  // [request] Default: checks ids, types, the not-allowed and required sets (and the
  // property bits), calls validateDefineParms, makes a handle, writes the row
  // (through the linked versioned update when there is one), creates the
  // resource control point and tells the match sets.
  virtual void defineResource(RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                              rm_attribute_value* values, unsigned count);
  // [hook: defineResource] Set *error to refuse.
  virtual void validateDefineParms(rm_attribute_value* values, unsigned count, cu_error_t** error);
  virtual void undefineResources(RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                                 kz_resource_handle_t* handles, unsigned count);
  virtual void refreshConfig(RMSimpleResponse* rsp);
  virtual void getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count);
  // [hook: setClassAttributeValues] Per value an error in errors[i], or none.
  virtual void validateSetClassParms(rm_attribute_value* values, cu_error_t** errors, unsigned count);
  virtual void setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count);
  virtual void invokeClassAction(RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  virtual void enablePersClassAttrsNotification(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                unsigned count);
  virtual void disablePersClassAttrsNotification(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count);
  // [hook: enablePersClassAttrsNotification, with rsp; any thread, without]
  virtual void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp);
  virtual void startMonitoringClassAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries, unsigned count);
  // [hook: startMonitoringClassAttrs] An id that was off is now monitored.
  virtual void startMonitoring(rm_attribute_id_t id, int interval);
  virtual void stopMonitoringClassAttrs(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count);
  // [hook: stopMonitoringClassAttrs] An id that was on is no longer monitored.
  virtual void stopMonitoring(rm_attribute_id_t id);
  // [hook: startMonitoringClassAttrs, with rsp; any thread, without]
  virtual void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp);
  // Default: evaluates the selection over the resource table, answers the
  // members and keeps the set (at most kMaxMatchSets per class and
  // connection); define, undefine and attribute changes through the defaults
  // (or reevaluateMatchSets) send the changes.
  virtual void startMonitoringMatchSet(RMEnumResourcesResponse* rsp, char* selection, std::uint64_t matchSetId,
                                       std::uint32_t options);
  // Default: success for a set it keeps, 0x1000a for any other.
  virtual void stopMonitoringMatchSet(RMSimpleResponse* rsp, std::uint64_t matchSetId);
  // [request] The connection went (0), came (1), its recovery is complete (2).
  virtual void connectionChanged(rm_conn_changed state);
  virtual void getClassACL(RMSimpleResponse* rsp);
  virtual void setClassACL(RMSimpleResponse* rsp);
  virtual void getNewResourceACL(RMSimpleResponse* rsp);
  virtual void setNewResourceACL(RMSimpleResponse* rsp);
  // [request] Before the operation `op` runs: 0 here, else the node that must.
  virtual std::uint64_t getTargetNodeId(RMClassOps op);
  // [update] (all nine) Default: accept and do nothing; an *Applied throws to refuse.
  virtual void newResourceApplied(const kz_resource_handle_t* handle, const rm_attribute_value* values,
                                  unsigned count, kz_structured_data_t* options);
  virtual void newResourceCommitted(const kz_resource_handle_t* handle, const rm_attribute_value* values,
                                    unsigned count, kz_structured_data_t* options);
  virtual void newResourceAborted(const kz_resource_handle_t* handle, const rm_attribute_value* values,
                                  unsigned count, kz_structured_data_t* options);
  virtual void delResourceApplied(const kz_resource_handle_t* handle, kz_structured_data_t* options);
  virtual void delResourceCommitted(const kz_resource_handle_t* handle, kz_structured_data_t* options);
  virtual void delResourceAborted(const kz_resource_handle_t* handle, kz_structured_data_t* options);
  virtual void chgClassApplied(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options);
  virtual void chgClassCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options);
  virtual void chgClassAborted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options);
  // [request]
  virtual void coordinatorElected(RMSimpleResponse* rsp);

  // ---- services
  const char* getClassName() const { return name_.c_str(); }
  RMRmcp* getRmcp() const { return rmcp_; }
  rm_object_type getObjectType() const { return type_; }
  // The class id the daemon gave (0 before the first bind: then looked up in
  // the manager's class database).
  std::uint16_t getResourceClassId();
  void setResourceTable(norq_rmf::RMTable* table);
  void setVerUpd(RMVerUpd* vu);
  RMVerUpd* getVerUpd() const { return vu_; }
  // `count` new handles of this class.
  int makeResourceHandles(std::uint32_t nodeNumber, int fixed, unsigned count, kz_resource_handle_t* out);
  bool isBoundTo() const;

  void setNotificationFlag(rm_attribute_id_t id) { flags_.setNotification(id); }
  void clearNotificationFlag(rm_attribute_id_t id) { flags_.clearNotification(id); }
  bool testNotificationFlag(rm_attribute_id_t id) const { return flags_.testNotification(id); }
  void setMonitoringFlag(rm_attribute_id_t id) { flags_.setMonitoring(id); }
  void clearMonitoringFlag(rm_attribute_id_t id) { flags_.clearMonitoring(id); }
  bool testMonitoringFlag(rm_attribute_id_t id) const { return flags_.testMonitoring(id); }

  void notifyPersistentClassAttrsModified(const rm_attribute_value* values, unsigned count);
  void notifyDynamicClassAttrsModified(const rm_attribute_value* values, unsigned count);
  // Reported once per handle; handles the daemon has not bound are skipped.
  void notifyResourcesUndefined(const kz_resource_handle_t* handles, unsigned count);
  void notifyResourceMoved(const kz_resource_handle_t* handle, std::uint64_t nodeId);

  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }
  int trylock() { return lock_.try_lock() ? 0 : 16; }

  // Attribute definitions for the defaults (the tables stay the caller's).
  void setAttributeDefs(const RMPersAttrDefs* persClass, unsigned nPersClass, const RMPersAttrDefs* persRsrc,
                        unsigned nPersRsrc, const RMDynAttrDefs* dynClass, unsigned nDynClass,
                        const RMDynAttrDefs* dynRsrc, unsigned nDynRsrc);
  void setActionDefs(const RMActionDefs* classActions, unsigned nClass, const RMActionDefs* rsrcActions,
                     unsigned nRsrc);
  // The rules of the notification and monitoring requests (rm_attr_notify.h)
  // of the class attributes and of the resources' attributes. Set in the
  // class's constructor, before it serves a request.
  void setClassAttrRules(const RMAttrRules& rules) { class_rules_ = rules; }
  void setResourceAttrRules(const RMAttrRules& rules) { rsrc_rules_ = rules; }
  const RMAttrRules& attrRules(bool resource) const { return resource ? rsrc_rules_ : class_rules_; }
  const RMClassDef* getClassDef() const { return def_; }
  const RMPersAttrDefs* persAttrDef(rm_attribute_id_t id, bool resource) const;
  const RMDynAttrDefs* dynAttrDef(rm_attribute_id_t id, bool resource) const;
  unsigned persAttrCount(bool resource) const { return resource ? n_pers_rsrc_ : n_pers_class_; }
  unsigned dynAttrCount(bool resource) const { return resource ? n_dyn_rsrc_ : n_dyn_class_; }
  // Tells the default match sets that a resource was defined (1), undefined
  // (0) or changed (2: it may enter or leave a set).
  void reevaluateMatchSets(const kz_resource_handle_t* handle, int why);
  // Builds the resource control points of the stored rows (once; the framework
  // calls it before the class's first request).
  void loadResources();

  // Framework use.
  RMAttrFlags& attrFlags() { return flags_; }
  void setBound(std::uint64_t gen, std::uint16_t classId);
  void clearBound();
  std::uint64_t boundGeneration() const { return bound_gen_.load(); }
  // Assigns (or returns the current) tag index of a resource for connection `gen`.
  std::uint32_t tagFor(RMRcp* rcp, std::uint64_t gen);
  // The reserved resource bound under `index` on `gen` (null when none).
  RMRcp* reserveByTag(std::uint32_t index, std::uint64_t gen);
  RMRcp* reserveRcp(RMRcp* rcp);
  // The daemon unbound `index`: it may be given again (also when its resource
  // was removed meanwhile).
  void releaseTag(std::uint32_t index, std::uint64_t gen);
  void forgetTags();

 protected:
  // Deletes every resource control point of this class. A class whose
  // resources reach back into it while they go (its schedule, its notice
  // table, its sessions) calls this first in its own destructor, while it is
  // still whole; the framework's destructor deletes only what is left.
  void deleteRcps();
  // How makeTables makes the resource table.
  struct TableSetup {
    // In a peer domain (a cluster other than "IW") the table shows only this
    // node's rows ("NodeIDs==0x<its node id, 16 hex digits>").
    bool nodeRows = false;
    int flag = 0;           // kept by the table (RMCachedTable::getFlag)
    // Row changes stay in the table until a sync; the class syncs in its own
    // destructor and reports a failure (the closing write-back cannot).
    bool syncMode = false;
  };
  // [constructor] The tables of the definition form for the attribute
  // definitions given (setAttributeDefs): "/ZEQ/<short name>/Class" keyed by
  // "Variety" and, when there are resource definitions, ".../Resources" keyed
  // by "ResourceHandle", made under the mounted tree. getClassTable and
  // getResourceTable return them; the destructor closes them, syncing the
  // resource table first (a failure of that sync is dropped). Returns the
  // resource table (null: none); throws a table's exception, having closed
  // what it made.
  norq_rmf::RMCachedTable* makeTables(const TableSetup& setup);
  // 0, or the common error number for a class-level id.
  int checkClassAttr(rm_attribute_id_t id, bool dynamic) const;
  // The default persistent-value report over a table row (class row 0, or the
  // row of `rcp`'s handle).
  void reportPersFromTable(RMRcp* rcp, rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp);
  // The same row read once for valid ids, each id answered in a response of
  // its own as often as it is given, in the order given. Throws what the
  // table read throws (nothing was answered then).
  void reportEachFromTable(RMRcp* rcp, const rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp);
  // Writes changed attributes: through the versioned update, else the table.
  void writeAttributes(RMRcp* rcp, const rm_attribute_value* values, unsigned count);

 private:
  // Reads valid ids (each once) into `out`, in the order given; `read`: the
  // slots of `out` the table filled (their pointer values are the caller's
  // to free).
  void readPersFromTable(RMRcp* rcp, const rm_attribute_id_t* ids, unsigned count, std::vector<rm_attribute_value>* out,
                         std::vector<size_t>* read);
  friend class RMRcp;
  friend class RMRmcp;
  friend class RMMonitor;
  struct MatchSet {
    std::uint64_t id;
    std::string selection;
    std::set<std::string> members;  // handle bytes
  };
  void initDefaults();
  void closeTables();
  void unlist(RMRcp* rcp);
  std::vector<kz_resource_handle_t> evaluate(const std::string& selection);
  void sendMatchChanges(const kz_resource_handle_t& h, const std::vector<std::pair<MatchSet*, std::uint32_t>>& c);

  std::string name_;
  rm_object_type type_ = RM_OBJECT_BASIC;
  RMRmcp* rmcp_;
  const RMClassDef* def_ = nullptr;
  const RMPersAttrDefs* pers_class_ = nullptr;
  const RMPersAttrDefs* pers_rsrc_ = nullptr;
  const RMDynAttrDefs* dyn_class_ = nullptr;
  const RMDynAttrDefs* dyn_rsrc_ = nullptr;
  unsigned n_pers_class_ = 0, n_pers_rsrc_ = 0, n_dyn_class_ = 0, n_dyn_rsrc_ = 0;
  const RMActionDefs* class_actions_ = nullptr;
  const RMActionDefs* rsrc_actions_ = nullptr;
  unsigned n_class_actions_ = 0, n_rsrc_actions_ = 0;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* rsrc_table_ = nullptr;
  norq_rmf::RMCachedTable* own_rsrc_table_ = nullptr;  // the resource table makeTables made
  bool own_tables_ = false;
  RMVerUpd* vu_ = nullptr;
  RMMonitor* monitor_ = nullptr;  // the monitor made for this class, if any
  std::recursive_mutex lock_;
  RMAttrFlags flags_;
  RMAttrRules class_rules_, rsrc_rules_;
  std::mutex list_mu_;
  std::vector<RMRcp*> rcps_;
  // Tag indexes of the current connection. An index stays the daemon's until
  // it unbinds it (or the connection goes), even when its resource is removed
  // first: the daemon still holds the old handle bound there, so a new
  // resource must not get it.
  struct TagSlot {
    RMRcp* rcp = nullptr;  // null once the resource is gone
    bool held = false;
  };
  std::vector<TagSlot> tags_;
  std::atomic<std::uint64_t> bound_gen_{0};
  std::atomic<std::uint16_t> class_id_{0};
  std::mutex match_mu_;
  std::vector<MatchSet> match_sets_;
  std::once_flag loaded_;
  std::mutex undef_mu_;
  std::set<std::string> undefined_reported_;
};

}  // namespace norq_rmf2v
