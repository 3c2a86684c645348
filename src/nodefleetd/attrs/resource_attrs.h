// The attribute requests of one resource that the node fleet manager's
// classes answer alike: reads of persistent attributes from the resource's
// row (keyed by its handle in the class's resource table), the shared checks
// of a change, the switching of change notification and monitoring, and the
// reports. Which attributes the daemon watches are the resource control
// point's own flags, switched by the framework's notification helper
// (forgotten on a new connection, when the daemon asks again); the reports
// take the ids it says are on. Dynamic values come from the resource through
// `DynValue`.
//
// An attribute id is valid when it lies in its table and its definition
// lists the resource's variety: 0x10006 out of range (negative ids too),
// 0x10015 another variety. The operations take no lock; each resource takes
// its own around them as its rules say. Each request ends its response once.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace nodefleet {

class ResourceAttrs {
 public:
  // The value of dynamic attribute `id` (false: none to report now). String
  // and array values stay the resource's until the report returns.
  using DynValue = std::function<bool(int id, rm_attribute_value* out)>;

  // With `logReadErrors` a read that fails in `get` is also copied to the
  // cluster log as "<owner>::getAttributeValues".
  ResourceAttrs(norq_rmf2v::RMRcp* rcp, const char* owner, const RMPersAttrDefs* pers, unsigned nPers,
                const RMDynAttrDefs* dyn, unsigned nDyn, DynValue dynValue, bool logReadErrors = true)
      : rcp_(rcp),
        owner_(owner),
        pers_(pers),
        nPers_(nPers),
        dyn_(dyn),
        nDyn_(nDyn),
        dynValue_(std::move(dynValue)),
        logReadErrors_(logReadErrors) {}

  const RMPersAttrDefs& def(int id) const { return pers_[id]; }
  // 0, or the common error number of a persistent (dynamic) id.
  int checkPers(int id) const;
  int checkDyn(int id) const;
  // The checks every change shares, in order: range, repeated in this request
  // (`taken`), variety, read-only (0x20), data type. The error, or null.
  cu_error_t* checkChange(const rm_attribute_value& v, const std::set<int>& taken, const char* request) const;

  // Reads the requested valid ids in one read and answers each requested id
  // in order (one asked twice is answered twice). Then completes.
  void get(norq_rmf2v::RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
           norq_rmf::RMTable* table);
  void reportPers(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp,
                  norq_rmf::RMTable* table);
  void reportDyn(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp);
  void report(int id) { reportDyn(&id, 1, nullptr); }
  bool notified(int id) const { return id >= 0 && rcp_->testNotificationFlag(id); }
  bool monitored(int id) const { return id >= 0 && rcp_->testMonitoringFlag(id); }

 private:
  std::string logName(const char* request) const { return owner_ + "::" + request; }
  norq_rmf2v::RMRcp* rcp_;
  std::string owner_;
  const RMPersAttrDefs* pers_;
  unsigned nPers_;
  const RMDynAttrDefs* dyn_;
  unsigned nDyn_;
  DynValue dynValue_;
  bool logReadErrors_;
};

// Reads the named fields of the row keyed by `handle` (pointer values are new
// blocks the caller frees with free_values); false when no row has it.
bool read_row(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<const char*>& names,
              std::vector<kz_value_t>* values);
// Writes the named fields of that row.
bool write_row(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<const char*>& names,
               const std::vector<const kz_value_t*>& values);
// Releases values of pointer types read from a table.
void free_values(const std::vector<kz_data_type_t>& types, std::vector<kz_value_t>* values);
void free_value(kz_data_type_t type, kz_value_t* value);

}  // namespace nodefleet
