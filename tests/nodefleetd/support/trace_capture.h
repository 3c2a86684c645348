// The node fleet manager's trace ("_NFD", its Info records on) written to a
// private file for the life of the object. One at a time per process.
#pragma once

#include "nodefleetd/common/fleet_messages.h"
#include "tests/support/component_trace_capture.h"

namespace fleettest {

class TraceCapture : public hatest::ComponentTraceCapture {
 public:
  TraceCapture()
      : ComponentTraceCapture("_NFD", categories, 2, "_NFD:Errors=1,_NFD:Info=1", nodefleet::set_trace) {}

 private:
  static constexpr norq_base::CTraceCategory categories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};
};

}  // namespace fleettest
