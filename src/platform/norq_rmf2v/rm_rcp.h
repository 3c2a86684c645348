// The resource control point: one object per resource of a class. The
// constructor joins the class's list (findRcpByHandle and enumerateRcps find
// it at once); deleteRcp leaves the list and deletes the object (deferred while
// a look-up holds a reservation: findAndReserveRcp ... unreserve).
//
// The virtual operations are the daemon's requests for this resource; they
// run on request threads, several at once when the manager started several.
// The framework takes no lock around them (except where the class's rules ask
// for it, rm_attr_notify.h); lock()/unlock() (or the scoped lockRcp) is the
// resource's re-entrant lock for the operations to take. The line above each
// slot says which thread runs it, with the tags of rm_rccp.h.
//
// Defaults (for classes with attribute definitions, from RMClassDef or
// RMRccp::setAttributeDefs): attribute reads from the class's resource table
// row keyed by the handle; sets with the read-only, type and variety checks;
// the notification and monitoring bookkeeping with flags; online, offline and
// reset answer "not supported"; actions "no such action"; getTargetNodeId 0;
// the change callbacks do nothing.
//
// Pushes (notify...) may be called from any thread; they reach the daemon only
// while the resource is bound on the current connection (isBoundTo), and
// entries whose type differs from the definition are dropped (traced).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf2v/rm_flags.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace norq_rmf2v {

class RMRccp;
class RMRmcp;

class RMRcp {
 public:
  RMRcp(const kz_resource_handle_t* handle, RMRccp* rccp, std::uint32_t variety = 1);
  // With stored values: the variety is taken from a "Variety" value when present.
  RMRcp(const kz_resource_handle_t* handle, RMRccp* rccp, const rm_attribute_value* values, unsigned count);
  virtual ~RMRcp();
  RMRcp(const RMRcp&) = delete;
  RMRcp& operator=(const RMRcp&) = delete;

  // [any]
  virtual void setResourceVariety(std::uint32_t variety);
  virtual std::uint32_t getResourceVariety();
  // [any] (undefines, commits that delete it, the manager)
  virtual void deleteRcp();
  // [request] (so are all the requests below, unless said otherwise)
  virtual void getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count);
  // [hook: setAttributeValues] Per entry an error in errors[i] (null:
  // accepted); the caller releases them.
  virtual void validateSetResourceParms(rm_attribute_value* values, cu_error_t** errors, unsigned count);
  virtual void setAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count);
  virtual void invokeAction(RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  virtual void enablePersResourceAttrsNotification(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                   unsigned count);
  virtual void disablePersResourceAttrsNotification(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids,
                                                    unsigned count);
  // [hook: enablePersResourceAttrsNotification, with rsp; any thread, without]
  virtual void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp);
  virtual void startMonitoringResourceAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                            unsigned count);
  // [hook: startMonitoringResourceAttrs] An id that was off is now monitored.
  virtual void startMonitoring(rm_attribute_id_t id, int interval);
  virtual void stopMonitoringResourceAttrs(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count);
  // [hook: stopMonitoringResourceAttrs] An id that was on is no longer monitored.
  virtual void stopMonitoring(rm_attribute_id_t id);
  // [hook: startMonitoringResourceAttrs, with rsp; monitor, and any thread, without]
  virtual void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp);
  virtual void online(RMSimpleResponse* rsp, std::uint64_t* nodeIds, unsigned count, kz_structured_data_t* options);
  virtual void offline(RMSimpleResponse* rsp, rm_offline_opts opts, kz_structured_data_t* options);
  virtual void reset(RMSimpleResponse* rsp, kz_structured_data_t* options);
  virtual void getResourceACL(RMSimpleResponse* rsp);
  virtual void setResourceACL(RMSimpleResponse* rsp);
  // [request] Before the operation `op` runs: 0 here, else the node that must.
  virtual std::uint64_t getTargetNodeId(RMResourceOps op);
  // [update] (all three) Default: nothing; chgResourceApplied throws to refuse.
  virtual void chgResourceApplied(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options);
  virtual void chgResourceCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options);
  virtual void chgResourceAborted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options);

  const kz_resource_handle_t* getResourceHandle() const { return &handle_; }
  RMRccp* getRccp() const { return rccp_; }
  RMRmcp* getRmcp() const;
  bool isBoundTo() const;

  void setNotificationFlag(rm_attribute_id_t id) { flags_.setNotification(id); }
  void clearNotificationFlag(rm_attribute_id_t id) { flags_.clearNotification(id); }
  bool testNotificationFlag(rm_attribute_id_t id) const { return flags_.testNotification(id); }
  void setMonitoringFlag(rm_attribute_id_t id) { flags_.setMonitoring(id); }
  void clearMonitoringFlag(rm_attribute_id_t id) { flags_.clearMonitoring(id); }
  bool testMonitoringFlag(rm_attribute_id_t id) const { return flags_.testMonitoring(id); }

  void notifyPersistentResourceAttrsModified(const rm_attribute_value* values, unsigned count);
  void notifyDynamicResourceAttrsModified(const rm_attribute_value* values, unsigned count);

  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }
  // 0, or 16 (EBUSY) when another thread holds the lock.
  int trylock() { return lock_.try_lock() ? 0 : 16; }
  void unreserve();

  // Framework use.
  void reserve();
  RMAttrFlags& attrFlags() { return flags_; }
  std::uint32_t tagIndex() const { return tag_index_; }
  std::uint64_t tagGeneration() const { return tag_gen_.load(); }
  void setTag(std::uint64_t gen, std::uint32_t index) {
    tag_index_ = index;
    tag_gen_ = gen;
  }
  void clearTag() { tag_gen_ = 0; }

 protected:
  // Whether `id` is a valid persistent (or dynamic) resource attribute for this
  // resource's variety: 0, or the common error number.
  int checkAttr(rm_attribute_id_t id, bool dynamic);
  // getAttributeValues for a class whose clients may name an id more than
  // once: each invalid id gets its error, each valid one its value from the
  // resource's row (read once) in a response of its own, as often as it is
  // given; a failed read is the error of every valid id.
  void getAttributeValuesEach(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count);

 private:
  friend class RMRccp;
  kz_resource_handle_t handle_;
  RMRccp* rccp_;
  std::atomic<std::uint32_t> variety_;
  std::recursive_mutex lock_;
  RMAttrFlags flags_;
  std::uint32_t tag_index_ = 0;
  std::atomic<std::uint64_t> tag_gen_{0};
  int reserved_ = 0;        // under the class's list mutex
  bool doomed_ = false;
  bool listed_ = false;
};

}  // namespace norq_rmf2v
