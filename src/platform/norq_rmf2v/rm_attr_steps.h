// The steps that every request switching attributes' notifications or
// monitoring on and off takes, whether a class or a resource answers it and
// whatever holds its switches. Framework use, not for managers.
//
// `check(id, request)` is a new error for an id that may not be asked (the
// caller's message, recorded under `request`), null for one that may.
#pragma once

#include <exception>
#include <vector>

#include "platform/norq_rmf/rm_error_ref.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace norq_rmf2v::rm_steps {

// An enable: a refused id is answered with its error; an accepted one that
// `isOn` says is off is `turnOn`ed and reported (once) through `report(ids,
// n, rsp)`, whose failure is dropped. Then ResponseComplete.
template <class Check, class IsOn, class TurnOn, class Report>
void enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count, const char* request,
            Check check, IsOn isOn, TurnOn turnOn, Report report) {
  std::vector<rm_attribute_id_t> added;
  for (unsigned i = 0; i < count; ++i) {
    if (cu_error_t* refused = check(ids[i], request)) {
      norq_rmf::RMErrorRef e(refused);
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (!isOn(ids[i])) {
      turnOn(ids[i]);
      added.push_back(ids[i]);
    }
  }
  try {
    if (!added.empty()) report(added.data(), static_cast<unsigned>(added.size()), rsp);
  } catch (...) {
  }
  rsp->ResponseComplete();
}

// A disable or a stop: a refused id is answered with its error, an accepted
// one is `turnOff`ed and answered without one (also when it was off). Then
// ResponseComplete.
template <class Check, class TurnOff>
void disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count, const char* request,
             Check check, TurnOff turnOff) {
  for (unsigned i = 0; i < count; ++i) {
    if (cu_error_t* refused = check(ids[i], request)) {
      norq_rmf::RMErrorRef e(refused);
      rsp->AttributeIdResponse(ids[i], e.e);
    } else {
      turnOff(ids[i]);
      rsp->AttributeIdResponse(ids[i], nullptr);
    }
  }
  rsp->ResponseComplete();
}

// A start of monitoring: a refused id is answered with its error; each
// accepted entry is `turnOn(entry)`ed and its id reported through
// `report(ids, n, rsp)`, asked again or not (the daemon still needs the
// value). When a step throws, every id accepted so far is answered with the
// error. Then ResponseComplete.
template <class Check, class TurnOn, class Report>
void start(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries, unsigned count, const char* request,
           Check check, TurnOn turnOn, Report report) {
  std::vector<rm_attribute_id_t> list;
  try {
    for (unsigned i = 0; i < count; ++i) {
      rm_attribute_id_t id = entries[i].rm_attribute_id;
      if (cu_error_t* refused = check(id, request)) {
        norq_rmf::RMErrorRef e(refused);
        rsp->AttributeValueErrorResponse(id, e.e);
        continue;
      }
      turnOn(entries[i]);
      list.push_back(id);
    }
    if (!list.empty()) report(list.data(), static_cast<unsigned>(list.size()), rsp);
  } catch (const std::exception& ex) {
    norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    for (rm_attribute_id_t id : list) rsp->AttributeValueErrorResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

// The ids of a report: those `take` accepts, each once, in the order asked.
template <class Take>
std::vector<rm_attribute_id_t> to_report(const rm_attribute_id_t* ids, unsigned count, Take take) {
  std::vector<rm_attribute_id_t> out;
  for (unsigned i = 0; i < count; ++i) {
    bool seen = false;
    for (rm_attribute_id_t o : out) seen |= o == ids[i];
    if (!seen && take(ids[i])) out.push_back(ids[i]);
  }
  return out;
}

// The defaults of a class or resource control point `o`, whose switches are
// its own notification and monitoring flags and whose reports and monitoring
// starts and stops are its own virtual operations.
template <class Owner, class Check>
void enable_notified(Owner* o, RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                     const char* request, Check check) {
  enable(
      rsp, ids, count, request, check, [o](rm_attribute_id_t id) { return o->testNotificationFlag(id); },
      [o](rm_attribute_id_t id) { o->setNotificationFlag(id); },
      [o](rm_attribute_id_t* list, unsigned n, RMAttributeValueResponse* r) {
        o->reportPersAttributeValues(list, n, r);
      });
}

template <class Owner, class Check>
void disable_notified(Owner* o, RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                      const char* request, Check check) {
  disable(rsp, ids, count, request, check, [o](rm_attribute_id_t id) { o->clearNotificationFlag(id); });
}

// A start calls the owner's startMonitoring only for an id not yet monitored;
// a stop calls its stopMonitoring for every accepted id (a failure there is
// dropped).
template <class Owner, class Check>
void start_monitored(Owner* o, RMAttributeValueResponse* rsp, const rm_monitoring_data* entries, unsigned count,
                     const char* request, Check check) {
  start(
      rsp, entries, count, request, check,
      [o](const rm_monitoring_data& entry) {
        if (o->testMonitoringFlag(entry.rm_attribute_id)) return;
        o->setMonitoringFlag(entry.rm_attribute_id);
        o->startMonitoring(entry.rm_attribute_id, entry.rm_reporting_interval);
      },
      [o](rm_attribute_id_t* list, unsigned n, RMAttributeValueResponse* r) {
        o->reportDynAttributeValues(list, n, r);
      });
}

template <class Owner, class Check>
void stop_monitored(Owner* o, RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                    const char* request, Check check) {
  disable(rsp, ids, count, request, check, [o](rm_attribute_id_t id) {
    o->clearMonitoringFlag(id);
    try {
      o->stopMonitoring(id);
    } catch (...) {
    }
  });
}

// The ids of a default report: those `valid` accepts and the owner notifies.
template <class Owner, class Valid>
std::vector<rm_attribute_id_t> notified_of(const Owner* o, const rm_attribute_id_t* ids, unsigned count, Valid valid) {
  return to_report(ids, count, [o, &valid](rm_attribute_id_t id) { return valid(id) && o->testNotificationFlag(id); });
}

}  // namespace norq_rmf2v::rm_steps
