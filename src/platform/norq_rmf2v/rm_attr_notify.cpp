/*
 * Answers the requests that switch attributes' notification and monitoring on and off, for a class
 * or for one resource. A set rcp_ selects the resource's flags, lock, hooks and reports, a null
 * one the class's. A request takes the Guard, passes its ids in order through refusal, switches
 * the accepted ones in the owner's flags and closes with ResponseComplete. The enable and start
 * requests gather the ids to report and hand them to the owner in one call. The filters and
 * deliver methods serve a report: they choose its ids and send its values.
 */
#include "platform/norq_rmf2v/rm_attr_notify.h"

#include <algorithm>
#include <exception>

#include "platform/norq_rmf/rm_error_ref.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace norq_rmf2v {

namespace {

// These values index both name tables below, so the three lists must keep the same order: kStart
// is 2 and picks "startMonitoringClassAttrs" or "startMonitoringResourceAttrs".
enum Request { kEnable, kDisable, kStart, kStop };

const char* const kClassRequests[] = {"enablePersClassAttrsNotification", "disablePersClassAttrsNotification",
                                      "startMonitoringClassAttrs", "stopMonitoringClassAttrs"};
const char* const kResourceRequests[] = {"enablePersResourceAttrsNotification",
                                         "disablePersResourceAttrsNotification", "startMonitoringResourceAttrs",
                                         "stopMonitoringResourceAttrs"};

bool listed(const std::vector<rm_attribute_id_t>& l, rm_attribute_id_t id) {
  return std::find(l.begin(), l.end(), id) != l.end();
}

}  // namespace

// Holds the owner's lock for a request when the rules say so.
class RMAttrNotify::Guard {
 public:
  // The choice is made once and kept in n_, so the destructor unlocks exactly when the constructor
  // locked; a null n_ makes both do nothing.
  explicit Guard(const RMAttrNotify* n) : n_(n->rules_.lock ? n : nullptr) {
    if (n_) n_->lock();
  }
  ~Guard() {
    if (n_) n_->unlock();
  }
  // A copy would unlock a second time for a single lock.
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  const RMAttrNotify* n_;
};

RMAttrNotify::RMAttrNotify(RMRccp* rccp) : rccp_(rccp), rules_(rccp->attrRules(false)) {}

// The rules are the class's even for a resource, asked for with true to get the resource set. A
// non-null rcp_ is what the other methods test for the resource level.
RMAttrNotify::RMAttrNotify(RMRcp* rcp) : rccp_(rcp->getRccp()), rcp_(rcp), rules_(rcp->getRccp()->attrRules(true)) {}

const char* RMAttrNotify::request(int which) const { return (rcp_ ? kResourceRequests : kClassRequests)[which]; }

// A resource request takes the resource's lock and leaves its class's alone. unlock must branch
// the same way, or the pair would act on two different locks.
void RMAttrNotify::lock() const {
  if (rcp_) rcp_->lock();
  else rccp_->lock();
}

void RMAttrNotify::unlock() const {
  if (rcp_) rcp_->unlock();
  else rccp_->unlock();
}

bool RMAttrNotify::isOn(rm_attribute_id_t id, bool dynamic) const {
  RMAttrFlags& f = rcp_ ? rcp_->attrFlags() : rccp_->attrFlags();
  return dynamic ? f.testMonitoring(id) : f.testNotification(id);
}

// The result tells whether the flag was off before; enable and start act on it. The method can be
// const because the flags belong to the owner.
bool RMAttrNotify::turnOn(rm_attribute_id_t id, bool dynamic) const {
  RMAttrFlags& f = rcp_ ? rcp_->attrFlags() : rccp_->attrFlags();
  return dynamic ? f.turnOnMonitoring(id) : f.turnOnNotification(id);
}

bool RMAttrNotify::turnOff(rm_attribute_id_t id, bool dynamic) const {
  RMAttrFlags& f = rcp_ ? rcp_->attrFlags() : rccp_->attrFlags();
  return dynamic ? f.turnOffMonitoring(id) : f.turnOffNotification(id);
}

bool RMAttrNotify::valid(rm_attribute_id_t id, bool dynamic) const {
  bool resource = rcp_ != nullptr;
  // A bound in the rules wins over the definitions, and a negative one falls back to their count.
  // With persCount 5, ids 0 to 4 pass and 5 is refused, however many attributes are defined.
  int bound = dynamic ? rules_.dynCount : rules_.persCount;
  if (bound < 0)
    bound = static_cast<int>(dynamic ? rccp_->dynAttrCount(resource) : rccp_->persAttrCount(resource));
  if (id < 0 || id >= bound) return false;
  // A class has no variety, so at that level the range check alone decides.
  if (!resource || !(dynamic ? rules_.checkDynVariety : rules_.checkPersVariety)) return true;
  const std::uint8_t* v = nullptr;
  if (dynamic) {
    if (const RMDynAttrDefs* d = rccp_->dynAttrDef(id, true)) v = d->varieties;
  } else if (const RMPersAttrDefs* d = rccp_->persAttrDef(id, true)) {
    v = d->varieties;
  }
  // An id past the definitions (a larger bound of the rules) has no set to check.
  return !v || rm_variety_has(v, rcp_->getResourceVariety());
}

// Works out the bound again after valid has failed, to tell the two causes apart: an id outside it
// gets the range error, and one inside it can only have failed on its variety.
cu_error_t* RMAttrNotify::refusal(rm_attribute_id_t id, bool dynamic, const char* request) const {
  if (valid(id, dynamic)) return nullptr;
  bool resource = rcp_ != nullptr;
  int bound = dynamic ? rules_.dynCount : rules_.persCount;
  if (bound < 0)
    bound = static_cast<int>(dynamic ? rccp_->dynAttrCount(resource) : rccp_->persAttrCount(resource));
  if (id < 0 || id >= bound)
    return rules_.badId ? rules_.badId(request) : norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, request);
  return rules_.wrongVariety ? rules_.wrongVariety(request)
                             : norq_rmf::RMPkgCommonError(RM_CERR_WRONG_VARIETY, request);
}

void RMAttrNotify::enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  Guard held(this);
  std::vector<rm_attribute_id_t> added;
  for (unsigned i = 0; i < count; ++i) {
    if (cu_error_t* refused = refusal(ids[i], false, request(kEnable))) {
      norq_rmf::RMErrorRef e(refused);
      // The new error is held by the RMErrorRef, which lives to the end of this branch and so
      // outlasts the answer that uses it.
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (turnOn(ids[i], false)) {
      // Only an id this request switched on is reported. For ids {3, 3} with 3 off, the first
      // turns it on and the second finds it on, so the list holds 3 once.
      added.push_back(ids[i]);
    }
  }
  try {
    auto n = static_cast<unsigned>(added.size());
    if (n && rcp_) rcp_->reportPersAttributeValues(added.data(), n, rsp);
    else if (n) rccp_->reportPersAttributeValues(added.data(), n, rsp);
  } catch (...) {
    // The notification stays on (the daemon gets the changes from now on, as
    // after a start whose report failed), but a client answered with nothing
    // would take the current values it never got for a success: each id of
    // the report gets its error.
    norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(std::current_exception()));
    for (rm_attribute_id_t id : added) rsp->AttributeValueErrorResponse(id, e.e);
  }
  // Reached after a failed report too, and still under the lock if the rules ask for one: the
  // Guard is the first local and is destroyed last.
  rsp->ResponseComplete();
}

void RMAttrNotify::disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  Guard held(this);
  for (unsigned i = 0; i < count; ++i) {
    if (cu_error_t* refused = refusal(ids[i], false, request(kDisable))) {
      norq_rmf::RMErrorRef e(refused);
      rsp->AttributeIdResponse(ids[i], e.e);
      continue;
    }
    // The result is ignored, since an id that was already off is answered as a success too.
    turnOff(ids[i], false);
    rsp->AttributeIdResponse(ids[i], nullptr);
  }
  rsp->ResponseComplete();
}

void RMAttrNotify::start(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries, unsigned count) {
  Guard held(this);
  std::vector<rm_attribute_id_t> list;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = entries[i].rm_attribute_id;
    if (cu_error_t* refused = refusal(id, true, request(kStart))) {
      norq_rmf::RMErrorRef e(refused);
      rsp->AttributeValueErrorResponse(id, e.e);
      continue;
    }
    if (turnOn(id, true)) {
      try {
        if (rcp_) rcp_->startMonitoring(id, entries[i].rm_reporting_interval);
        else rccp_->startMonitoring(id, entries[i].rm_reporting_interval);
      } catch (const std::exception& ex) {
        // The flag goes back off before the error is answered or rethrown. Left on, it would make
        // a later start skip the hook for an attribute whose monitoring never began.
        turnOff(id, true);
        if (!rules_.catchStart) throw;
        norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
        rsp->AttributeValueErrorResponse(id, e.e);
        continue;
      }
    }
    // An id that was already on is listed as well, because a start is answered with the current
    // value either way; the search keeps a repeated id to one report.
    if (!listed(list, id)) list.push_back(id);
  }
  try {
    auto n = static_cast<unsigned>(list.size());
    if (n && rcp_) rcp_->reportDynAttributeValues(list.data(), n, rsp);
    else if (n) rccp_->reportDynAttributeValues(list.data(), n, rsp);
  } catch (const std::exception& ex) {
    // Flags stay on when the report fails, because the monitoring itself has started; only the
    // answer carries the error.
    if (!rules_.catchStart) throw;
    norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    for (rm_attribute_id_t id : list) rsp->AttributeValueErrorResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

void RMAttrNotify::stop(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  Guard held(this);
  for (unsigned i = 0; i < count; ++i) {
    if (cu_error_t* refused = refusal(ids[i], true, request(kStop))) {
      norq_rmf::RMErrorRef e(refused);
      rsp->AttributeIdResponse(ids[i], e.e);
      continue;
    }
    // The flag is cleared before the hook runs, so the id stays off even when stopMonitoring
    // throws. An id that was off skips the hook and is answered without an error.
    if (turnOff(ids[i], true)) {
      try {
        if (rcp_) rcp_->stopMonitoring(ids[i]);
        else rccp_->stopMonitoring(ids[i]);
      } catch (const std::exception& ex) {
        if (!rules_.catchStop) throw;
        norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
        rsp->AttributeIdResponse(ids[i], e.e);
        continue;
      }
    }
    rsp->AttributeIdResponse(ids[i], nullptr);
  }
  rsp->ResponseComplete();
}

std::vector<rm_attribute_id_t> RMAttrNotify::notifiedOf(const rm_attribute_id_t* ids, unsigned count) const {
  std::vector<rm_attribute_id_t> out;
  // Ids that are invalid or off are dropped silently here; errors for them belong to the requests.
  // Validity is tested before the flag is read.
  for (unsigned i = 0; i < count; ++i)
    if (!listed(out, ids[i]) && valid(ids[i], false) && isOn(ids[i], false)) out.push_back(ids[i]);
  return out;
}

std::vector<rm_attribute_id_t> RMAttrNotify::monitoredOf(const rm_attribute_id_t* ids, unsigned count) const {
  std::vector<rm_attribute_id_t> out;
  for (unsigned i = 0; i < count; ++i)
    if (!listed(out, ids[i]) && valid(ids[i], true) && isOn(ids[i], true)) out.push_back(ids[i]);
  return out;
}

void RMAttrNotify::deliverPers(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const {
  auto n = static_cast<unsigned>(values.size());
  if (!n) return;
  // A given response takes the values as part of its answer; a null one means that nobody is
  // waiting and the values go out as a change notification.
  if (rsp) rsp->AttributeValueResponse(values.data(), n);
  else if (rcp_) rcp_->notifyPersistentResourceAttrsModified(values.data(), n);
  else rccp_->notifyPersistentClassAttrsModified(values.data(), n);
}

void RMAttrNotify::deliverDyn(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const {
  auto n = static_cast<unsigned>(values.size());
  if (!n) return;
  if (rsp) rsp->AttributeValueResponse(values.data(), n);
  else if (rcp_) rcp_->notifyDynamicResourceAttrsModified(values.data(), n);
  else rccp_->notifyDynamicClassAttrsModified(values.data(), n);
}

void RMAttrNotify::reportEvents(const rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) const {
  std::vector<rm_attribute_value> out;
  // The filter has already removed repeated, invalid and unmonitored ids, so each one left yields
  // exactly one value.
  for (rm_attribute_id_t id : monitoredOf(ids, count)) {
    rm_attribute_value v{id, KZ_NONE, {}};
    v.rm_value.val_uint32 = 1;
    out.push_back(v);
  }
  deliverDyn(rsp, out);
}

}  // namespace norq_rmf2v
