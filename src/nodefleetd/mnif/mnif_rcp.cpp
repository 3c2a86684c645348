/*
 * Serves reads, writes and reports of one interface resource. Persistent attributes go through
 * attrs_ to the class's table, while the two dynamic ones come from the atomics, which attrs_
 * reads back through the callback given in the constructor. A dynamic value therefore has to be
 * stored before attrs_ is told to report it. A write reaches the row and is synced before
 * subscribers and match sets hear of it.
 */
#include "nodefleetd/mnif/mnif_rcp.h"

#include <set>
#include <vector>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace nodefleet {

MNNetworkInterfaceRcp::MNNetworkInterfaceRcp(const kz_resource_handle_t* handle, MNNetworkInterfaceRccp* rccp,
                                             std::uint32_t variety)
    : RMRcp(handle, rccp, variety),
      if_(rccp),
      attrs_(this, "MNNetworkInterfaceRcp", ifPersResAttrs, kIfPersCount, ifDynResAttrs, kIfDynCount,
             [this](int id, rm_attribute_value* out) {
               // Both dynamic attributes are KZ_UINT32, so one branch on the id is enough; another
               // dynamic attribute would need its own case here, or it would read as
               // ConfigChanged.
               out->rm_data_type = KZ_UINT32;
               out->rm_value.val_uint32 = id == kIfStatus ? status_.load() : configChangedValue_.load();
               return true;
             },
             // A failed read is answered to the client only, as a failed
             // write is: no copy in the cluster log.
             false) {
  trace_record(111);
  trace_record(112);
}

MNNetworkInterfaceRcp::~MNNetworkInterfaceRcp() {
  trace_record(109);
  trace_record(110);
}

void MNNetworkInterfaceRcp::setHeartbeat(unsigned status) {
  norq_rmf2v::lockRcp lock(this);
  // The exchange stores the new status and yields the old one in a single step: 127 then 1 is
  // reported, a second 1 is not.
  if (status_.exchange(status) == status) return;
  attrs_.report(kIfStatus);
}

void MNNetworkInterfaceRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                               unsigned count) {
  norq_rmf2v::lockRcp lock(this);
  for (unsigned i = 0; i < count; ++i) trace_record_value(115, ids[i]);
  attrs_.get(rsp, ids, count, if_->table());
}

// Values are judged one by one, but the accepted ones go out in one row write. With three values
// of which the second is refused, that one gets its own error and the other two are written
// together; should the write then fail, both of them get the write's error.
void MNNetworkInterfaceRcp::setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                               unsigned count) {
  norq_rmf2v::lockRcp lock(this);
  std::set<int> accepted;
  std::vector<const char*> names;
  std::vector<const kz_value_t*> pointers;
  norq_rmf::RMValueList notify;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    trace_record_value(116, v.rm_attribute_id);
    if (ErrorRef e{attrs_.checkChange(v, accepted, "setAttributeValues")}) {
      rsp->AttributeIdResponse(v.rm_attribute_id, e.e);
      continue;
    }
    accepted.insert(v.rm_attribute_id);
    // The id serves as an index into ifPersResAttrs, so this must stay behind checkChange.
    names.push_back(ifPersResAttrs[v.rm_attribute_id].pName);
    pointers.push_back(&v.rm_value);
    if (attrs_.notified(v.rm_attribute_id)) notify.add(v.rm_attribute_id, v.rm_data_type, v.rm_value);
  }
  bool written = false;
  if (!names.empty()) {
    try {
      // A keyed write that finds no row wrote nothing: answered as done, the
      // client would take its values for stored.
      if (!write_row(if_->table(), getResourceHandle(), names, pointers))
        throw norq_rmf::RMCommonError("MNNetworkInterfaceRcp::setAttributeValues", __LINE__, __FILE__, kErrNoResource);
      if_->table()->sync();
      // Set only after sync, so an exception from either table call suppresses the notifications
      // below.
      written = true;
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      for (int id : accepted) rsp->AttributeIdResponse(id, e.e);
    }
  }
  rsp->ResponseComplete();
  if (!written) return;
  if (notify.size()) notifyPersistentResourceAttrsModified(notify.data(), notify.size());
  getRccp()->reevaluateMatchSets(getResourceHandle(), 2);
  if (attrs_.monitored(kIfConfigChanged)) {
    // ConfigChanged is a pulse: it stands at 1 just around the report and reads 0 again
    // afterwards.
    configChangedValue_ = 1;
    attrs_.report(kIfConfigChanged);
    configChangedValue_ = 0;
  }
}

void MNNetworkInterfaceRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                      norq_rmf2v::RMAttributeValueResponse* rsp) {
  attrs_.reportPers(ids, count, rsp, if_->table());
}

void MNNetworkInterfaceRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                     norq_rmf2v::RMAttributeValueResponse* rsp) {
  attrs_.reportDyn(ids, count, rsp);
}

}  // namespace nodefleet
