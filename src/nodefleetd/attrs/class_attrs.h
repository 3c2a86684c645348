// The class-level requests every class of the node fleet manager answers the
// same way: its one persistent class attribute "Variety" (id 0, read-only,
// in row 0 of the class table) and its three dynamic class attributes
// "ResourceDefined", "ResourceUndefined" and "ConfigChanged" (quanta that
// carry the value 1 when reported). Which of them the daemon watches are the
// class control point's own notification and monitoring flags, switched by
// the framework's notification helper under the rules use_fleet_attr_rules
// sets: the class's and the resources' definitions, and the owner's lock held
// for each of those requests.
//
// Errors name the request ("getClassAttributeValues", ...) and a failure of
// the class table is logged under "<owner>::<request>". The operations take
// no lock: each class takes its own around them as its rules say. Each
// request ends its response exactly once.
#pragma once

#include <string>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace nodefleet {

class ClassAttrs {
 public:
  enum { kResourceDefined = 0, kResourceUndefined = 1, kConfigChanged = 2 };
  // `owner` names the class control point in log records ("NodeGroupRccp").
  ClassAttrs(norq_rmf2v::RMRccp* rccp, const char* owner) : rccp_(rccp), owner_(owner) {}

  void get(norq_rmf2v::RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
           norq_rmf::RMTable* classTable);
  void set(norq_rmf2v::RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
           norq_rmf::RMTable* classTable);
  // The monitored dynamic class attributes among `ids`, each once: into `rsp`,
  // or (null) as the class's change notification.
  void reportDyn(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp);
  void reportPers(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp,
                  norq_rmf::RMTable* classTable);
  // One dynamic class attribute's report without a response.
  void report(int id) { reportDyn(&id, 1, nullptr); }

 private:
  std::string logName(const char* request) const { return owner_ + "::" + request; }
  norq_rmf2v::RMRccp* rccp_;
  std::string owner_;
};

// Gives the class its attribute definitions (class: one persistent, three
// dynamic; then the resources') and the notification rules of both levels:
// ids checked against those definitions (and the resource's variety), the
// owner's lock held for each request.
void use_fleet_attr_rules(norq_rmf2v::RMRccp* rccp, const RMPersAttrDefs* persClass, const RMDynAttrDefs* dynClass,
                          const RMPersAttrDefs* persRsrc, unsigned nPersRsrc, const RMDynAttrDefs* dynRsrc,
                          unsigned nDynRsrc);

}  // namespace nodefleet

namespace nodefleet {

// The handles of the table's rows (those `select` picks, after the daemon's
// location clauses are dropped; null: all), then the completion; a failure
// of the table ends the response with its error, logged under `logName`.
void enumerate_rows(norq_rmf::RMTable* table, norq_rmf2v::RMEnumResourcesResponse* rsp, const char* select,
                    const char* logName);
// Each handle known to the class or answered with 0x10008; then the completion.
void validate_handles(norq_rmf2v::RMRccp* rccp, norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                      const kz_resource_handle_t* handles, unsigned count);
// The row filter of a class's resource table: none outside a peer domain
// (cluster name "IW"), else "NodeIDs==0x<local node id, 16 hex digits>".
std::string node_row_filter(norq_rmf2v::RMRmcp* rmcp);

}  // namespace nodefleet
