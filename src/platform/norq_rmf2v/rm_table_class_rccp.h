// A class whose resources are the rows of its own resource table and whose
// class attributes, which only the manager writes, are in row 0 of its class
// table; its dynamic class attributes are events (RMEventClassRccp). The base
// takes the class's attribute definitions; the class's constructor makes the
// tables with makeTables (rm_rccp.h). The notification and monitoring requests
// of the class and of its resources hold the owner's lock (RMAttrRules::lock),
// and an exception of a start or a stop of monitoring leaves the request;
// the base answers, each request ending its response once:
//   enumerateResources, enumerateSelectResources (class lock)  the handles of
//       the resource table's rows, those of a selection after the daemon's
//       location clauses are rewritten for this node; a failure of the table
//       ends the response with its error, recorded (failed)
//   validateResourceHandles (no lock)  each handle the class has a resource
//       of, the others refused with noResource
//   getClassAttributeValues (class lock)  ids in the order asked: one outside
//       the persistent class definitions refused with noAttribute, one asked
//       again with repeated; the others read from row 0 at once (a failure of
//       the read: its error for each of them, recorded)
//   setClassAttributeValues (class lock)  every value refused, nothing written:
//       noAttribute, else notSettable (an id given again too: none was taken)
//   reportPersAttributeValues  the framework's (row 0 of the class table)
// A class without resource definitions has no resource table and keeps the
// framework's enumeration and validation.
#pragma once

#include <cstdint>

#include "platform/norq_rmf2v/rm_event_class_rccp.h"

namespace norq_rmf2v {

// The manager's own errors and records of the requests above. A maker returns
// a new error (the framework releases it) for the request named; null makers
// give the framework's common errors (0x10006, 0x10005, 0x10008).
struct RMTableClassErrors {
  // Also the refusal of an id out of range in the class's and its resources'
  // notification and monitoring requests.
  cu_error_t* (*noAttribute)(const char* request) = nullptr;
  // An id of the resources' notification and monitoring requests whose
  // definition lacks the resource's variety; null: the common error 0x10015.
  cu_error_t* (*wrongVariety)(const char* request) = nullptr;
  // An id a get names again, with the attribute's name; null: the get
  // answers the id once.
  cu_error_t* (*repeated)(const char* request, const char* attribute) = nullptr;
  cu_error_t* (*notSettable)(const char* request) = nullptr;
  cu_error_t* (*noResource)(const char* request) = nullptr;
  // A failure of a table, under "<owner>::<request>"; null: not recorded.
  void (*failed)(const char* where, const cu_error_t* error) = nullptr;
  // The manager's trace record `record` of one id a get or a set names.
  void (*traced)(int record, std::int32_t id) = nullptr;
};

struct RMTableClassSetup {
  const RMPersAttrDefs* persClass = nullptr;
  unsigned nPersClass = 0;
  const RMDynAttrDefs* dynClass = nullptr;
  unsigned nDynClass = 0;
  const RMPersAttrDefs* persRsrc = nullptr;  // null: the class has no resources
  unsigned nPersRsrc = 0;
  const RMDynAttrDefs* dynRsrc = nullptr;
  unsigned nDynRsrc = 0;
  const char* owner = "";  // the class in failure records ("NodeGroupRccp")
  const RMTableClassErrors* errors = nullptr;
  // The trace records of each id of a get and of a set (0: none).
  int getRecord = 0;
  int setRecord = 0;
};

class RMTableClassRccp : public RMEventClassRccp {
 public:
  RMTableClassRccp(const char* className, rm_object_type type, RMRmcp* rmcp, const RMTableClassSetup& setup);

  void enumerateResources(RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;

  // [any] Reports the dynamic class attribute `id` (an event) when it is monitored.
  void reportClassEvent(rm_attribute_id_t id) { reportDynAttributeValues(&id, 1, nullptr); }

 private:
  void enumerateRows(RMEnumResourcesResponse* rsp, const char* select, const char* request);
  void failed(const char* request, const cu_error_t* error) const;
  void trace(int record, rm_attribute_id_t id) const;
  cu_error_t* noAttribute(const char* request) const;
  cu_error_t* repeated(const char* request, rm_attribute_id_t id) const;

  RMTableClassSetup setup_;
  RMTableClassErrors errors_;
};

}  // namespace norq_rmf2v
