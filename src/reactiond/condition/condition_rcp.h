// The resource control point of one condition: its attributes (rows of the
// class's resource table), its registration with the monitoring daemon (made
// when the first of its users, an active association or a client monitoring
// EventOccurred, wants it and dropped with the last), and its monitoring status
// and last event.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "reactiond/core/condition_support.h"

namespace reaction {

class ConditionRccp;

// regTAV / unregTAV options.
enum : int { kRegAgain = 1, kRegAudit = 2, kRegAssociation = 4, kRegClient = 8 };

// What the event callback keeps of an event.
struct EventOccur {
  int kind = 0;  // 0 event, 1 error, 2 resource no longer matched
  std::int32_t errNum = 0;
  std::string errText;
  std::int32_t flags = 0;
  std::int64_t sec = 0, usec = 0;
  bool haveHandle = false;
  kz_resource_handle_t handle{};
  std::string rsrcName, nodeName;
  std::int32_t dataType = 0;
  kz_structured_data_t* valueSd = nullptr;  // owned
};

class ConditionRcp : public norq_rmf2v::RMRcp {
 public:
  ConditionRcp(const kz_resource_handle_t* handle, ConditionRccp* rccp, int scope);
  ~ConditionRcp() override;
  ConditionRccp* conditions() const;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  // Monitoring EventOccurred registers the condition's events with the
  // monitoring daemon; its stop ends the registration.
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  int regTAV(cu_error_t** err, int opts);
  int unregTAV(cu_error_t** err, int opts);
  void regAdjust(int scope);
  void rptSessLost(int scope);
  void updateMonitorStatus(int extra);
  void updateEventOccur(EventOccur&& occur);
  // Per-node errors of the event callback.
  bool addErrorNode(const char* node);
  bool clearErrorNode(const char* node);
  void setEventError(bool on) { eventError_ = on; }

  int scope() const { return scope_.load(); }
  void setScope(int s) { scope_ = s; }
  bool registered() const { return registered_.load(); }
  int monitorStatus();
  bool isMonitored() const { return assocCount_.load() + clientCount_.load() > 0; }
  // Attribute values from the row (owned values freed with free()).
  bool readAttrs(const int* ids, unsigned n, kz_value_t* out, cu_error_t** err);
  bool checkIsLocked();
  // Removes the row (after the registration, when it was monitored).
  int undefineThisFromTable(cu_error_t** err);
  bool deleted() const { return deleted_.load(); }
  void markDeleted() { deleted_ = true; }
  std::string name();

 private:
  int regTAV_I(mc_sess_hndl_t session, cu_error_t** err);
  int unregTAV_I(mc_sess_hndl_t session, cu_error_t** err);
  void clearEvent();
  void queryEventStatus(norq_rmf2v::RMActionResponse* rsp, int actionId);

  std::recursive_mutex mu_;  // status and event fields
  std::atomic<int> scope_;
  std::atomic<int> assocCount_{0}, clientCount_{0};
  std::atomic<bool> registered_{false}, eventError_{false}, deleted_{false};
  std::atomic<std::uint32_t> regId_{0};
  std::atomic<std::uint32_t> configChanged_{0};
  int monitorStatus_ = 0;
  NodeList nodes_;
  bool occurred_ = false;
  EventOccur last_;
};

}  // namespace reaction
